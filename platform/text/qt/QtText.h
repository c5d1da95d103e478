#pragma once
// Code page 932 texts where Qt shows or edits them.

#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace cp932 {
QString ToQString(std::string_view text);
// Nothing when some character has no code page 932 form.
std::optional<std::string> FromQString(const QString& text);
}  // namespace cp932
