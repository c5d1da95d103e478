#pragma once
// The files of the data folder, and what the stores do with a file they cannot use.
//
// A stored file that exists but cannot be read, or whose content is damaged, is never silently
// lost: before the program goes on without it (and later overwrites or deletes it), its bytes are
// kept beside it as "<name>.damaged" (or "<name>.damaged.2", ... when an earlier, different copy
// is there already). A file whose bytes could be read is copied aside and stays in place; a file
// that cannot be read is renamed aside.

#include "platform/Files.h"
#include "platform/Result.h"

#include <cstddef>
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
