#include "log/EventLog.h"

#include "platform/Cp932.h"
#include "store/ConfigRecord.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kRecordSize = sizeof(TEventRecord);

Error FileError(int code, const std::string& what, const std::string& path)
{
    if (code == 0) code = EIO;
    return Error{code, what + " " + path + ": " + std::strerror(code)};
}

Error FileError(const std::error_code& code, const std::string& what, const std::string& path)
{
    return Error{code.value() != 0 ? code.value() : EIO, what + " " + path + ": " + code.message()};
}

enum class Presence { Missing, RegularFile, Other };

Presence PresenceOf(const std::string& path, std::error_code& error)
{
    const fs::file_status status = fs::status(path, error);
    if (status.type() == fs::file_type::not_found) {
        error.clear();
        return Presence::Missing;
    }
    if (error) return Presence::Other;
    return status.type() == fs::file_type::regular ? Presence::RegularFile : Presence::Other;
}

bool Stored(std::int32_t level, std::uint8_t logMode)
{
    switch (logMode) {
    case 1: return level < kLevelInformation;
    case 2: return false;
    default: return true;
    }
}

}  // namespace

const std::string& CategorySystem()
{
    static const std::string text = cp932::Text("システム情報");
    return text;
}
const std::string& CategoryAction()
{
    static const std::string text = cp932::Text("動作情報");
    return text;
}
const std::string& CategoryMail()
{
    static const std::string text = cp932::Text("メール情報");
    return text;
}
const std::string& CategoryError()
{
    static const std::string text = cp932::Text("エラー");
    return text;
}

TEventLog::TEventLog(std::string folder, TLocalClock clock) : folder_(std::move(folder)), clock_(std::move(clock)) {}

std::string TEventLog::FileName() const
{
    return folder_ + "/event.kvlg";
}

std::string TEventLog::BackupFileName(double when) const
{
    return folder_ + "/event[" + FormatStamp(when) + "].log";
}

Status TEventLog::AddLog(std::int32_t Level, std::string_view Category, std::string_view Message)
{
    if (!Stored(Level, Config.LogMode)) return {};
    TEventRecord record{};
    record.DateTime = clock_();
    record.Category.Assign(Category);
    record.Message.Assign(Message);
    Status appended = AppendEvent(record);
    if (!appended) return appended;
    if (Config.LogCut == 1) RotateLog(Config.MaxLogSize);
    return {};
}

Status TEventLog::AppendEvent(const TEventRecord& record)
{
    const std::string path = FileName();
    std::error_code error;
    const Presence presence = PresenceOf(path, error);
    if (error) return FileError(error, "cannot open", path);
    if (presence == Presence::Other) return FileError(EISDIR, "not a file:", path);

    // An existing log is opened for update, never truncated: the new record goes behind the last
    // whole one, over a torn tail if a crash left one.
    errno = 0;
    std::fstream file(path, presence == Presence::RegularFile ? std::ios::in | std::ios::out | std::ios::binary
                                                              : std::ios::out | std::ios::binary);
    if (!file) return FileError(errno, "cannot open", path);
    file.seekp(0, std::ios::end);
    const std::streamoff size = file.tellp();
    if (size < 0) return FileError(errno, "cannot position in", path);
    file.seekp(size - size % static_cast<std::streamoff>(kRecordSize));
    file.write(reinterpret_cast<const char*>(&record), kRecordSize);
    file.flush();
    if (!file) return FileError(errno, "cannot write", path);
    file.close();
    if (file.fail()) return FileError(errno, "cannot write", path);
    return {};
}

Result<std::int32_t> TEventLog::ReadEvents(TEventArray& events) const
{
    const std::string path = FileName();
    std::error_code error;
    const Presence presence = PresenceOf(path, error);
    if (error) return FileError(error, "cannot open", path);
    if (presence == Presence::Missing) return std::int32_t{0};
    if (presence == Presence::Other) return FileError(EISDIR, "not a file:", path);

    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file) return FileError(errno, "cannot open", path);
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    file.seekg(0);
    if (size < 0 || !file) return FileError(errno, "cannot read", path);

    const auto count = std::min<std::uintmax_t>(static_cast<std::uintmax_t>(size) / kRecordSize,
                                                std::numeric_limits<std::int32_t>::max());
    TEventArray records(count);
    file.read(reinterpret_cast<char*>(records.data()), static_cast<std::streamsize>(count * kRecordSize));
    if (file.bad()) return FileError(errno, "cannot read", path);
    // The file may have shrunk since its size was taken; what was read stays.
    records.resize(static_cast<std::uintmax_t>(file.gcount()) / kRecordSize);
    events = std::move(records);
    return static_cast<std::int32_t>(events.size());
}

Status TEventLog::ClearLog()
{
    const std::string path = FileName();
    std::error_code error;
    fs::remove(path, error);
    if (error) return FileError(error, "cannot delete", path);
    return {};
}

Status TEventLog::CopyLog(const std::string& target)
{
    const std::string path = FileName();
    auto content = ReadWholeFile(path);
    if (!content) return content.error();
    return WriteFileAtomically(target, *content, FileAccess::Shared, *calls_);
}

Status TEventLog::RotateLog(std::int32_t limit)
{
    const std::string path = FileName();
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    if (error) return {};  // no log, nothing to rotate
    if (size < static_cast<std::uintmax_t>(std::max<std::int32_t>(limit, 0))) return {};

    const std::string backup = BackupFileName(clock_());
    // Replacing a backup of the same second would lose the records it holds, now that the log is
    // emptied after each copy.
    if (fs::exists(backup, error) || error) return {};
    if (Status copied = CopyLog(backup); !copied) return copied;
    fs::resize_file(path, 0, error);
    if (error) return FileError(error, "cannot empty", path);
    return {};
}
