/*
 * Gives the default password source, one shared instance answering from the account record's own
 * field, and the code page 932 text for a password not available now.
 */
#include "app/PasswordSource.h"

#include "platform/text/Cp932.h"

namespace {
class RecordFieldSource final : public TPasswordSource {
public:
    std::optional<std::string> Password(const TAccountRecord& account) override { return account.Password.Text(); }
};
}  // namespace

TPasswordSource& TPasswordSource::RecordField()
{
    static RecordFieldSource source;
    return source;
}

const std::string& PasswordUnavailableText()
{
    static const std::string text = cp932::Text("キーリングからパスワードを取得できません");
    return text;
}
