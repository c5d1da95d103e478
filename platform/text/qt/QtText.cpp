/*
 * Bridges code page 932 byte strings and QString by way of UTF-8, using the cp932 conversions in
 * both directions.
 */
#include "platform/text/qt/QtText.h"

#include "platform/text/Cp932.h"

namespace cp932 {
QString ToQString(std::string_view text)
{
    const std::string utf8 = ToUtf8(text);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::optional<std::string> FromQString(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return FromUtf8(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}
}  // namespace cp932
