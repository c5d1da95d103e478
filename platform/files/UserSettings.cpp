/*
 * Keeps the settings as an in-memory map from name to value, loaded once from registry.ini by the
 * constructor and written back whole by Save. Reads and writes touch only the map; nothing reaches
 * disk until Save.
 */
#include "platform/files/UserSettings.h"

#include "platform/files/Files.h"
#include "platform/files/Paths.h"

#include <cerrno>
#include <charconv>

UserSettings::UserSettings(std::string folder) : folder_(folder.empty() ? paths::ConfigFolder() : std::move(folder))
{
    auto content = ReadWholeFile(folder_ + "/registry.ini");
    if (!content) {
        // A missing file is an ordinary empty store; any other read error is kept so that Save
        // refuses to replace the file.
        if (content.error().code != ENOENT) readFailure_ = content.error();
        return;
    }
    std::size_t pos = 0;
    const std::string& text = *content;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        const auto equals = line.find('=');
        // The name ends at the first '=', so "a=b=c" sets a to "b=c"; lines without '=' or
        // starting with it are skipped, a later line with the same name wins, and a '\r' before
        // the '\n' stays in the value.
        if (equals == std::string::npos || equals == 0) continue;
        values_[line.substr(0, equals)] = line.substr(equals + 1);
    }
}

std::optional<std::string> UserSettings::ReadString(const std::string& name) const
{
    auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::int32_t> UserSettings::ReadInteger(const std::string& name) const
{
    auto text = ReadString(name);
    if (!text) return std::nullopt;
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    // The whole text must be the number: "-7" gives -7, while "12 ", "+3", "" or a value beyond 32
    // bits give nothing.
    if (error != std::errc{} || end != text->data() + text->size()) return std::nullopt;
    return value;
}

void UserSettings::WriteString(const std::string& name, const std::string& value)
{
    // A line break inside a value would make a second value on reading.
    std::string clean;
    // Each break character becomes one space, so "a\r\nb" becomes "a  b".
    for (char c : value) clean += (c == '\n' || c == '\r') ? ' ' : c;
    values_[name] = clean;
}

void UserSettings::WriteInteger(const std::string& name, std::int32_t value)
{
    values_[name] = std::to_string(value);
}

Status UserSettings::ReadStatus() const
{
    if (!readFailure_) return {};
    return Error{readFailure_->code, "not saved: " + folder_ + "/registry.ini could not be read (" +
                                         readFailure_->message + ")"};
}

Status UserSettings::Save() const
{
    if (Status readable = ReadStatus(); !readable) return readable;
    // The program uses the folder only while nobody else may write it, whatever the umask.
    if (auto created = CreateFolderPath(folder_, FileAccess::UserOnly); !created) return created;
    std::string text;
    // The map keeps names sorted, so the file is rewritten in name order with every value,
    // including those read in and never changed.
    for (const auto& [name, value] : values_) text += name + "=" + value + "\n";
    return WriteFileAtomically(folder_ + "/registry.ini", text);
}
