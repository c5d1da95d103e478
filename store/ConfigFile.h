#pragma once
// The settings record's defaults, the settings file "config.cfg" and the start-up correction of
// the check interval.
//
// Failures are values (Status from platform/Result.h); nothing here throws. Error messages are
// UTF-8 texts for the event log (convert with cp932::FromUtf8Lossy before storing them there).

#include "platform/Result.h"
#include "platform/files/Files.h"
#include "store/ConfigRecord.h"

#include <cstdint>
#include <string>
#include <string_view>

// The face name (code page 932) and size in points of the main window's font, the defaults of
// FontName and FontSize.
struct TMainWindowFont {
    std::string Name;
    std::int32_t Size;
};
const TMainWindowFont& DefaultMainWindowFont();  // "ＭＳ Ｐゴシック", 9

// The maker's home page: the default of StartURL and the address the menu opens.
inline constexpr const char* kMakerHomePage = "https://www.korvane.example/lumiquill/";

// Gives every field its default. NotifyMode, CheckNewMail, ColorTheme and the padding are left
// as they are (zero in a record that nothing has filled). `programFolder` is the native program
// folder with its trailing "/"; SoundFile becomes programFolder + "bell.wav" as stored text, or
// stays empty when code page 932 cannot represent that path.
void SetDefaultConfig(TConfigRecord& config, std::string_view programFolder, const TMainWindowFont& font);
// The same for Config, with paths::ProgramFolder() and DefaultMainWindowFont().
void SetDefaultConfig();

// The record's exact 1600-byte image, as the settings file holds it.
std::string ConfigBytes(const TConfigRecord& config);

// Takes the first 1600 bytes of `bytes` into `config`, every byte (padding and text tails
// included), unchecked. Fewer than 1600 bytes: an error, and `config` is unchanged.
Status LoadConfigBytes(TConfigRecord& config, std::string_view bytes);

// Reads dataFolder + "/config.cfg" into `config`.
// - No such file: success, `config` keeps what it had.
// - A file shorter than 1600 bytes: `config` keeps what it had, the file is copied aside as
//   "config.cfg.damaged" (it stays in place until the next save replaces it), and the error says so.
// - A file that cannot be read (whatever the reason): `config` keeps what it had, the file is
//   left as it is, every later SaveConfig into this folder is refused for the run, and the error
//   says so.
// In both failure cases the defaults stay in use and the caller may go on.
Status LoadConfig(TConfigRecord& config, const std::string& dataFolder);
// The same for Config and paths::DataFolder().
Status LoadConfig();

// Replaces dataFolder + "/config.cfg" atomically with the record's 1600 bytes, creating the data
// folder (user-only) when needed. Refused, with nothing written, when the file could not be read
// by LoadConfig in this run. On failure the old file stays whole and the error says why
// (its code is the errno, ENOSPC for a full disk).
Status SaveConfig(const TConfigRecord& config, const std::string& dataFolder,
                  FileSystemCalls& calls = FileSystemCalls::Real());
// The same for Config and paths::DataFolder().
Status SaveConfig();

inline constexpr double kDefaultCheckInterval = 0.5;                 // minutes
inline constexpr std::uint32_t kMaxWaitTimerInterval = 4294967295u;  // ms

// The start-up correction: makes config.CheckInterval usable and returns the wait timer's
// interval in milliseconds (CheckInterval × 1000 × 60, rounded to the nearest, halves to even).
// - not greater than 0 (NaN included): CheckInterval := 0.5 (30000 ms);
// - positive but rounding to 0 ms: CheckInterval := 0.5 as well (a damaged value, not a
//   setting anyone can make in the dialog);
// - beyond what the timer holds (over 4294967295 ms, about 71582.79 minutes, infinity included):
//   CheckInterval := 4294967295 / 60000 minutes and the timer gets 4294967295 ms.
// The corrected value stays in the record and is saved at exit.
std::uint32_t CorrectCheckInterval(TConfigRecord& config);
