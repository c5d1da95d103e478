/*
 * Converts between stored setting values and what the settings dialog's controls show. The mode
 * mappings swap stored modes 0 and 1 in display order, and each is undone by its inverse for modes
 * 0 to 2. Typed numbers are normalised with NFKC and trimmed before parsing. Texts become code
 * page 932 bytes, tagged with a problem when they cannot be stored.
 */
#include "dialogs/SettingsFields.h"

#include "platform/files/Paths.h"
#include "platform/text/qt/QtText.h"

#include <cmath>
#include <optional>

int NotifyModeItem(std::uint8_t notifyMode)
{
    switch (notifyMode) {
    // Stored mode 1 shows as item 0, and mode 0 as item 1.
    case 1: return 0;
    case 0: return 1;
    case 2: return 2;
    default: return -1;
    }
}

std::optional<std::uint8_t> NotifyModeOfItem(int item)
{
    switch (item) {
    case 0: return 1;
    case 1: return 0;
    case 2: return 2;
    default: return std::nullopt;
    }
}

int LogModeButton(std::uint8_t logMode)
{
    switch (logMode) {
    case 1: return 0;
    case 0: return 1;
    case 2: return 2;
    default: return -1;
    }
}

std::optional<std::uint8_t> LogModeOfButton(int button)
{
    return NotifyModeOfItem(button);  // the same order: 1, 0, 2
}

QString FormatCheckInterval(double minutes, const QLocale& locale)
{
    QLocale shown = locale;
    // Without group separators, 1500 shows as "1500", which ParseDecimal accepts back because it
    // refuses group separators.
    shown.setNumberOptions(QLocale::OmitGroupSeparator);
    return shown.toString(minutes, 'g', 15);
}

namespace {

// Full-width digits, signs and separators (typed with a Japanese input method) as their ASCII
// forms, and the text without the spaces around it.
QString Normalized(const QString& text)
{
    return text.normalized(QString::NormalizationForm_KC).trimmed();
}

}  // namespace

std::optional<double> ParseDecimal(const QString& text, const QLocale& locale)
{
    const QString normalized = Normalized(text);
    if (normalized.isEmpty()) return std::nullopt;
    // The user's locale is tried first, then C. For example, in a locale with a comma decimal
    // separator, "1.5" fails first and then parses under C as 1.5.
    for (QLocale candidate : {locale, QLocale::c()}) {
        candidate.setNumberOptions(QLocale::RejectGroupSeparator);
        bool ok = false;
        const double value = candidate.toDouble(normalized, &ok);
        if (ok) {
            // A successful parse to infinity or NaN is refused at once, without trying C.
            if (!std::isfinite(value)) return std::nullopt;
            return value;
        }
    }
    return std::nullopt;
}

std::optional<std::int64_t> ParseWholeNumber(const QString& text)
{
    const QString normalized = Normalized(text);
    if (normalized.isEmpty()) return std::nullopt;
    bool ok = false;
    // Base 10 with an optional sign; a value outside the qlonglong range sets ok to false.
    const qlonglong value = normalized.toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

namespace {

// The stored form of converted bytes: none when the text could not be converted, and too long
// beyond `maxBytes`.
TStoredText Stored(std::optional<std::string> bytes, std::size_t maxBytes)
{
    TStoredText stored;
    if (!bytes) {
        stored.problem = TStoredText::Problem::NotRepresentable;
        return stored;
    }
    // A too-long text keeps its bytes, so the caller still gets the converted form.
    if (bytes->size() > maxBytes) stored.problem = TStoredText::Problem::TooLong;
    stored.bytes = std::move(*bytes);
    return stored;
}

}  // namespace

TStoredText ToStoredText(const QString& text, std::size_t maxBytes)
{
    return Stored(cp932::FromQString(text), maxBytes);
}

TStoredText ToStoredPath(const QString& text, std::size_t maxBytes)
{
    // The path is passed as UTF-8; when paths::ToStored returns nothing, the path is
    // NotRepresentable.
    const QByteArray native = text.toUtf8();
    return Stored(paths::ToStored(std::string_view(native.constData(), static_cast<std::size_t>(native.size()))), maxBytes);
}
