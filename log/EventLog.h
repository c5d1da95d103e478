#pragma once
// The event log store: "event.kvlg" in a folder (the data folder in the program), a file of
// 520-byte records to which every entry is appended, copied to a dated backup
// "event[yyyy-mm-dd-hhnnss].log" once it has grown to the set size.
//
// No file stays open between calls, so other programs may read or copy the log at any time.
// The log is never opened through a symbolic link: one standing at its name is an error, and
// neither it nor the file it points at is written, read, copied or truncated.
// A file whose size is not a multiple of 520 (a crash in the middle of a write) keeps its whole
// records: reading ignores the torn tail and the next append overwrites it.

#include "log/EventRecord.h"
#include "log/LocalTime.h"
#include "platform/Result.h"
#include "platform/files/Files.h"
#include "platform/files/LinkSafeFile.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

// The levels the program logs with; below kLevelInformation are the error and system entries.
constexpr std::int32_t kLevelSystem = 0;
constexpr std::int32_t kLevelError = 10;
constexpr std::int32_t kLevelInformation = 1000;
constexpr std::int32_t kLevelCheck = 1000;
constexpr std::int32_t kLevelNewMail = 1001;
constexpr std::int32_t kLevelMailCount = 1002;

// The four category texts, code page 932.
const std::string& CategorySystem();  // "システム情報"
const std::string& CategoryAction();  // "動作情報"
const std::string& CategoryMail();    // "メール情報"
const std::string& CategoryError();   // "エラー"

class TEventLog {
public:
    // `folder` is a native path without a trailing "/"; the folder must exist for entries to be
    // stored.
    explicit TEventLog(std::string folder, TLocalClock clock = LocalNow);

    const std::string& Folder() const { return folder_; }
    void SetFolder(std::string folder) { folder_ = std::move(folder); }
    const TLocalClock& Clock() const { return clock_; }
    void SetClock(TLocalClock clock) { clock_ = std::move(clock); }
    // The calls through which copies are written (tests make them fail).
    void SetFileSystemCalls(FileSystemCalls& calls) { calls_ = &calls; }

    // Folder() + "/event.kvlg".
    std::string FileName() const;
    // Folder() + "/event[yyyy-mm-dd-hhnnss].log" for the local date-time `when`.
    std::string BackupFileName(double when) const;

    // Stores an entry when Config.LogMode lets `Level` through (0 and unknown values: all,
    // 1: levels below 1000, 2: none): a record with the clock's date-time and both texts cut to
    // 255 bytes is appended; then, when Config.LogCut is 1, RotateLog(Config.MaxLogSize).
    // The error is that of the append; a filtered entry is a success.
    Status AddLog(std::int32_t Level, std::string_view Category, std::string_view Message);

    // Writes the record behind the last whole record of the log, creating the file when it does
    // not exist. On failure the entry is lost and the error says why; records already in the file
    // are never touched.
    Status AppendEvent(const TEventRecord& record);

    // Replaces `events` with the whole records of the log, in file order, and returns their
    // number. No log: 0, with `events` left untouched. A log that cannot be opened or read is an
    // error, again with `events` untouched.
    Result<std::int32_t> ReadEvents(TEventArray& events) const;

    // Deletes the log. A missing log is a success; callers need not look at the result.
    Status ClearLog();

    // Replaces `target` (a native path) with a copy of the log, atomically: a failed copy leaves
    // an existing target as it was. No log: nothing happens (an error with code ENOENT). Callers
    // need not look at the result.
    Status CopyLog(const std::string& target);

    // When the log is at least `limit` bytes long, copies it to the backup named for the clock's
    // date-time and then empties it, so the log starts afresh instead of being copied again with
    // every further entry. A backup of that name made earlier (in the same second) is never
    // replaced: the log is kept whole and rotates with a later entry. A failed copy leaves the log
    // as it is. Callers need not look at the result.
    Status RotateLog(std::int32_t limit);

private:
    Status CopyOpenLog(const TLinkSafeFile& file, const std::string& target);

    std::string folder_;
    TLocalClock clock_;
    FileSystemCalls* calls_ = &FileSystemCalls::Real();
};
