#include "log/EventLog.h"

#include "platform/text/Cp932.h"
#include "store/ConfigRecord.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <filesystem>
#include <limits>

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kRecordSize = sizeof(TEventRecord);

Error FileError(const std::error_code& code, const std::string& what, const std::string& path)
{
    return Error{code.value() != 0 ? code.value() : EIO, what + " " + path + ": " + code.message()};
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
    // Never through a symbolic link: one planted at the log's name would have the record written
    // into whatever file it points at.
    auto file = TLinkSafeFile::Open(FileName(), TLinkSafeFile::Mode::UpdateCreate);
    if (!file) return file.error();
    const auto size = file->Size();
    if (!size) return size.error();
    // An existing log is written in place, never truncated: the new record goes behind the last
    // whole one, over a torn tail if a crash left one.
    const std::uint64_t end = *size - *size % kRecordSize;
    if (Status written = file->WriteAt(end, std::string_view(reinterpret_cast<const char*>(&record), kRecordSize)); !written)
        return written;
    return file->Close();
}

Result<std::int32_t> TEventLog::ReadEvents(TEventArray& events) const
{
    auto file = TLinkSafeFile::Open(FileName(), TLinkSafeFile::Mode::Read);
    if (!file) {
        if (file.error().code == ENOENT) return std::int32_t{0};
        return file.error();
    }
    const auto size = file->Size();
    if (!size) return size.error();
    const auto count = std::min<std::uint64_t>(*size / kRecordSize, std::numeric_limits<std::int32_t>::max());
    // Read straight into the records: the viewer opens a log of 100,000 entries (52 MB), and
    // every further buffer would cost as much again in fresh pages and copies.
    TEventArray records(static_cast<std::size_t>(count));
    const auto read = file->ReadInto(reinterpret_cast<char*>(records.data()), records.size() * kRecordSize);
    if (!read) return read.error();
    // The file may have shrunk since its size was taken; what was read stays.
    records.resize(*read / kRecordSize);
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
    auto file = TLinkSafeFile::Open(FileName(), TLinkSafeFile::Mode::Read);
    if (!file) return file.error();
    return CopyOpenLog(*file, target);
}

Status TEventLog::CopyOpenLog(const TLinkSafeFile& file, const std::string& target)
{
    const auto size = file.Size();
    if (!size) return size.error();
    auto content = file.Read(*size);
    if (!content) return content.error();
    return WriteFileAtomically(target, *content, FileAccess::Shared, *calls_);
}

Status TEventLog::RotateLog(std::int32_t limit)
{
    // Copied and emptied through one descriptor of the log itself, never through a link: a link
    // planted at the log's name would otherwise have its target truncated.
    auto file = TLinkSafeFile::Open(FileName(), TLinkSafeFile::Mode::Update);
    if (!file) return file.error().code == ENOENT ? Status{} : Status{file.error()};  // no log, nothing to rotate
    const auto size = file->Size();
    if (!size) return size.error();
    if (*size < static_cast<std::uint64_t>(std::max<std::int32_t>(limit, 0))) return {};

    const std::string backup = BackupFileName(clock_());
    // Replacing a backup of the same second would lose the records it holds, now that the log is
    // emptied after each copy.
    std::error_code error;
    const auto standing = fs::symlink_status(backup, error).type();
    if (standing != fs::file_type::not_found) return {};
    if (Status copied = CopyOpenLog(*file, backup); !copied) return copied;
    return file->Truncate(0);
}
