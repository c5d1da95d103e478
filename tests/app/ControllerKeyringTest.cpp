// An own account whose password is not available now (a keyring still locked): the check fails
// with its own text and skips the account, nothing is sent in its place, checking never halts,
// and the bubble pops up for it once, not at every check.

#include "tests/app/ControllerFixture.h"

#include <optional>
#include <set>

namespace cycletest {
namespace {

class MissingPasswords final : public TPasswordSource {
public:
    std::set<std::string> missing;  // server texts whose password is not available
    std::optional<std::string> Password(const TAccountRecord& account) override
    {
        if (missing.contains(account.POPServer.Text())) return std::nullopt;
        return account.Password.Text();
    }
};

const std::string kUnavailable = "10 エラー キーリングからパスワードを取得できません / 乙";

TEST_F(ControllerTest, APasswordNotAvailableSkipsTheAccountWithoutSendingAndPopsUpOnce)
{
    Config.Silent = 1;  // only failures and found mail bring the bubble up
    Account("甲", "a.example");
    Account("乙", "b.example");
    routes->Serve("a.example", {Check(Uidl({})), Check(Uidl({})), Check(Uidl({})), Check(Uidl({}))});
    routes->Serve("b.example", {Check(Uidl({}))});
    MissingPasswords source;
    source.missing = {"b.example"};
    controller->SetPasswordSource(source);
    const auto failures = [this] { return std::count(log.begin(), log.end(), kUnavailable); };
    const auto shown = [this] { return screen->Matching("Show").size(); };

    controller->FirstShow();
    Run(100000);  // two checks
    EXPECT_EQ(failures(), 2);
    EXPECT_EQ(routes->Attempts("b.example"), 0);
    EXPECT_FALSE(controller->CheckHalted());
    EXPECT_EQ(screen->Matching("Set キーリングからパスワードを取得できません").size(), 2u);
    EXPECT_EQ(shown(), 1u);
    EXPECT_EQ(screen->checkStarts.size(), 4u);  // 甲, 乙, 甲, 乙: the cycle went on

    // Available again, then not: the next failure is news again.
    source.missing.clear();
    Run(64000);
    EXPECT_EQ(routes->Attempts("b.example"), 1);
    EXPECT_TRUE(routes->Server("b.example").Finished());
    EXPECT_TRUE(routes->Server("b.example").Mismatches().empty());
    source.missing = {"b.example"};
    Run(64000);
    EXPECT_EQ(failures(), 3);
    EXPECT_EQ(shown(), 2u);
}

// The other program's list keeps its own passwords: the source is never asked for them.
TEST_F(ControllerTest, TheOtherProgramsListNeverAsksThePasswordSource)
{
    Config.AccountMode = 1;
    Account("乙", "b.example");
    routes->Serve("b.example", {Check(Uidl({}))});
    MissingPasswords source;
    source.missing = {"b.example"};
    controller->SetPasswordSource(source);
    controller->FirstShow();
    Run(3000);
    EXPECT_EQ(routes->Attempts("b.example"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), kUnavailable), 0);
}

}  // namespace
}  // namespace cycletest
