#include "app/PasswordSource.h"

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
