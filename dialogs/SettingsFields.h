#pragma once
// How the settings dialog shows stored values in its controls and reads them back: the item
// mappings of the mode boxes, numbers in the user's locale, and texts that must fit a stored
// field in code page 932.

#include <QLocale>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

// The notify-mode box lists the comparing mode first: item 0 is mode 1, item 1 is mode 0, item 2
// is mode 2. −1 (no item) for any other stored value; nothing for an item that is not listed.
int NotifyModeItem(std::uint8_t notifyMode);
std::optional<std::uint8_t> NotifyModeOfItem(int item);

// The log-mode buttons stand top to bottom for modes 1, 0, 2.
int LogModeButton(std::uint8_t logMode);  // 0, 1, 2 from the top; −1 for another value
std::optional<std::uint8_t> LogModeOfButton(int button);

// The check interval as the dialog shows it: general format, up to 15 significant digits, the
// locale's decimal separator.
QString FormatCheckInterval(double minutes, const QLocale& locale);

// A decimal number typed by the user: the locale's form, or with "." as the decimal separator;
// full-width digits count; surrounding spaces are ignored; group separators, infinity and NaN
// are refused.
std::optional<double> ParseDecimal(const QString& text, const QLocale& locale);
// A whole decimal number, optionally signed; full-width digits count; spaces around it ignored.
std::optional<std::int64_t> ParseWholeNumber(const QString& text);

// What the dialog accepts for the numbers it stores.
inline constexpr double kMinCheckInterval = 0.001;      // minutes (60 ms)
inline constexpr double kMaxCheckInterval = 71582.788;  // minutes; the wait timer holds 4294967295 ms
inline constexpr std::int64_t kMinSoundCount = 0;       // 0: the sound never plays
inline constexpr std::int64_t kMaxSoundCount = 2147483647;
inline constexpr std::int64_t kMinLogSizeKb = 1;
inline constexpr std::int64_t kMaxLogSizeKb = 2147483647 / 1024;  // × 1024 fits the stored int32

// A text for a stored field: its code page 932 bytes, or why it cannot be stored as it stands.
struct TStoredText {
    enum class Problem { None, NotRepresentable, TooLong };
    Problem problem = Problem::None;
    std::string bytes;
};
TStoredText ToStoredText(const QString& text, std::size_t maxBytes);
// The same for a path to a file: a text whose code page 932 bytes do not convert back to the
// same path is not representable either, because the stored bytes would name another file (a
// few characters, "〜" among them, convert one way only).
TStoredText ToStoredPath(const QString& text, std::size_t maxBytes);
