#pragma once
// The small per-user settings store that stands in for the registry key
// HKEY_CURRENT_USER\Software\Korvane\Lumiquill: named string and integer values ("Path", "Left",
// "Top"), kept in ConfigFolder()/"registry.ini" as "name=value" lines and replaced atomically.

#include "platform/Result.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

class UserSettings {
public:
    // Reads the store in `folder` (ConfigFolder() by default); a missing or unreadable file gives
    // an empty store. An unreadable one is never overwritten by Save: values of other kinds kept
    // there would be lost with it.
    explicit UserSettings(std::string folder = {});

    std::optional<std::string> ReadString(const std::string& name) const;
    // A missing or non-numeric value is nothing.
    std::optional<std::int32_t> ReadInteger(const std::string& name) const;
    void WriteString(const std::string& name, const std::string& value);
    void WriteInteger(const std::string& name, std::int32_t value);

    // Fine unless the file was there but could not be read (then with the reason).
    Status ReadStatus() const;
    // Writes the values to disk, creating the folder when missing; refused (with the reason) when
    // the file was there but could not be read.
    Status Save() const;

private:
    std::string folder_;
    std::map<std::string, std::string> values_;
    std::optional<Error> readFailure_;
};
