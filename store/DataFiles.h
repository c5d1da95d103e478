#pragma once
// The files of the data folder, and what the stores do with a file they cannot use.
//
// A stored file is never silently lost:
// - damaged content (bytes that were read but cannot be used) is kept beside it as
//   "<name>.damaged" (or "<name>.damaged.2", ... when an earlier, different copy is there
//   already) before the program goes on without it; the file itself stays in place;
// - a file that cannot be read at all (permission, too many open files, a folder standing at its
//   name, a failing disk) is left exactly as it is, and every later save of it is refused for
//   the rest of the run: the program never replaces what it could not read, however passing the
//   reason may be.

#include "platform/Result.h"
#include "platform/files/Files.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

inline constexpr const char* kConfigFileName = "config.cfg";
inline constexpr const char* kAccountFileName = "account.dat";

// Creates the data folder with its parents; the folder itself is for the user alone (0700),
// also when it already existed with wider access. Every save goes through it.
Status PrepareDataFolder(const std::string& dataFolder);

// Up to `limit` bytes from the start of the file at `path` (native). An error when it cannot be
// opened or read; code ENOENT when it does not exist. Messages are UTF-8.
Result<std::string> ReadFileStart(const std::string& path, std::size_t limit);

// Keeps `bytes`, the content of the file at `path`, as "<path>.damaged" with the given access;
// nothing new is written when an identical copy is there already. The path of the copy.
Result<std::string> CopyDamagedFileAside(const std::string& path, std::string_view bytes, FileAccess access);

// Renames the file (or whatever stands) at `path` to "<path>.damaged". The new path.
Result<std::string> MoveDamagedFileAside(const std::string& path);

// Remembers for the rest of the run that the file at `path` could not be read, and why; a later
// successful read (AllowSavesOf) lifts it.
void RefuseSavesOf(const std::string& path, const Error& reason);
void AllowSavesOf(const std::string& path);
// Why saves of `path` are refused; nothing when they are not.
std::optional<Error> SavesRefused(const std::string& path);
