// The special page's desktop settings: shown from the host, handed back at OK after every other
// step, a failure told with its reason without taking the rest back, and no trace of them with a
// host that keeps none. And its word on which IMAP accounts are told of at once.

#include "tests/dialogs/DialogFixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QGroupBox>
#include <QLabel>
#include <QSlider>

#include <gmock/gmock.h>

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace dialogtest {
namespace {

// The fixture adds nothing to DialogFixture, so each test starts from its SetUp: a zeroed Config
// and account table, a new FakeSettingsHost whose desktop options are a default TDesktopOptions,
// and a new TForm2 on that host.
class DesktopOptions : public DialogFixture {};

TEST_F(DesktopOptions, StoredValuesShowAndOnlyAChangeIsHandedBackLastAtOk)
{
    // Each case gives the host's stored options and the boxes ticked before OK, positionally as
    // StartAtLogin, DesktopNotification, MailDetails; the expected call strings show that order,
    // e.g. {true,false,true} becomes "start=1 notify=0 details=1".
    const struct {
        const char* name;
        TDesktopOptions stored;
        TDesktopOptions chosen;
        // The expected last calls of OK in order; where a DesktopOptions call is expected it sits
        // between NavigatorState and EndSettings, and where nothing changed the last two calls are
        // NavigatorState and EndSettings alone.
        std::vector<std::string> calls;  // from OK on
    } cases[] = {
        {"untouched, all off", {false, false, false}, {false, false, false}, {"NavigatorState 0", "EndSettings"}},
        {"untouched, all on", {true, true, true}, {true, true, true}, {"NavigatorState 0", "EndSettings"}},
        {"start at login turned on", {false, false, true}, {true, false, true},
         {"NavigatorState 0", "DesktopOptions start=1 notify=0 details=1 keyring=0", "EndSettings"}},
        {"notification turned on, start at login kept", {true, false, true}, {true, true, true},
         {"NavigatorState 0", "DesktopOptions start=1 notify=1 details=1 keyring=0", "EndSettings"}},
        {"both turned off", {true, true, true}, {false, false, true},
         {"NavigatorState 0", "DesktopOptions start=0 notify=0 details=1 keyring=0", "EndSettings"}},
        {"mail details turned off, the others kept", {false, true, true}, {false, true, false},
         {"NavigatorState 0", "DesktopOptions start=0 notify=1 details=0 keyring=0", "EndSettings"}},
        {"mail details turned back on", {true, false, false}, {true, false, true},
         {"NavigatorState 0", "DesktopOptions start=1 notify=0 details=1 keyring=0", "EndSettings"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's SetUp has already run once before the loop, so each case tears down and
        // rebuilds to get a new host, dialog and Config; the last case's objects go in the
        // fixture's own TearDown.
        TearDown();
        SetUp();
        // Set before Open so that the page, checked just below, shows the stored values.
        host->desktop = c.stored;
        Open();
        EXPECT_FALSE(Pages().Special.GroupBox_Desktop->isHidden());
        EXPECT_EQ(Pages().Special.CheckBox_StartAtLogin->isChecked(), c.stored.StartAtLogin);
        EXPECT_EQ(Pages().Special.CheckBox_DesktopNotification->isChecked(), c.stored.DesktopNotification);
        EXPECT_EQ(Pages().Special.CheckBox_MailDetails->isChecked(), c.stored.MailDetails);
        Pages().Special.CheckBox_StartAtLogin->setChecked(c.chosen.StartAtLogin);
        Pages().Special.CheckBox_DesktopNotification->setChecked(c.chosen.DesktopNotification);
        Pages().Special.CheckBox_MailDetails->setChecked(c.chosen.MailDetails);
        // Cleared so that only the calls OK makes are compared.
        host->calls.clear();
        ASSERT_TRUE(ClickOk());
        // Keeps the last min(recorded, expected) calls: with 3 expected and 7 recorded it keeps
        // calls 5 to 7; with fewer recorded than expected the tail is shorter and the comparison
        // fails rather than reading before begin().
        const std::vector<std::string> tail(host->calls.end() - std::min(host->calls.size(), c.calls.size()), host->calls.end());
        EXPECT_EQ(tail, c.calls);
        EXPECT_TRUE(prompts.messages.empty());
        // Holds both ways: after a DesktopOptions call the fake stores the options, and when
        // nothing changed the stored options already equal the chosen ones.
        EXPECT_EQ(host->desktop->StartAtLogin, c.chosen.StartAtLogin);
        EXPECT_EQ(host->desktop->DesktopNotification, c.chosen.DesktopNotification);
        EXPECT_EQ(host->desktop->MailDetails, c.chosen.MailDetails);
    }
}

// The keyring's box: shown as stored, disabled with the reason below it when it cannot change now,
// and a change handed back like the others.
TEST_F(DesktopOptions, TheKeyringBoxSaysWhyItCannotChangeAndHandsBackAChange)
{
    // Kept as UTF-8; it reaches the host through cp932::Text and the label is expected to show it
    // back as the same UTF-8.
    const std::string why = "デスクトップのキーリング (Secret Service) が見つからないため使えません";
    const struct {
        const char* name;
        bool stored;
        std::string note;  // UTF-8
        bool enabled;
        std::vector<std::string> calls;
    } cases[] = {
        {"off, a keyring there: ticked", false, "", true, {"DesktopOptions start=0 notify=0 details=1 keyring=1"}},
        {"on: unticked", true, "", true, {"DesktopOptions start=0 notify=0 details=1 keyring=0"}},
        {"off, no keyring: it cannot be ticked", false, why, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // Designated initializers leave the other fields at their defaults; the expected calls'
        // "start=0 notify=0 details=1" show those defaults: MailDetails on, the other two off.
        host->desktop = TDesktopOptions{.PasswordsInKeyring = c.stored, .KeyringNote = cp932::Text(c.note)};
        Open();
        QCheckBox* box = Pages().Special.CheckBox_PasswordsInKeyring;
        EXPECT_EQ(box->isChecked(), c.stored);
        EXPECT_EQ(box->isEnabled(), c.enabled);
        // The label is hidden exactly when the note is empty, and its text equals the note in
        // every case.
        EXPECT_EQ(Pages().Special.Label_KeyringNote->isHidden(), c.note.empty());
        EXPECT_EQ(Pages().Special.Label_KeyringNote->text().toStdString(), c.note);
        // A user clicks it (a disabled box does not change).
        box->click();
        // Cleared after the click so that only OK's calls count; a disabled box changes nothing,
        // so no DesktopOptions call is expected for it.
        host->calls.clear();
        ASSERT_TRUE(ClickOk());
        EXPECT_EQ(host->CallsStartingWith("DesktopOptions"), c.calls);
    }
}

TEST_F(DesktopOptions, AFailureIsToldWithItsReasonAndTheOtherSettingsStay)
{
    // With this set, ApplyDesktopOptions records its call, then returns the error without storing
    // the options.
    host->desktopFailure = Error{EINVAL, "the program path holds a control character, which a desktop entry cannot hold"};
    Open();
    // A general and a special setting change alongside start at login, to show they are kept
    // although the desktop step fails.
    Pages().General.TrackBar2->setValue(40);
    Pages().Special.CheckBox2->setChecked(true);
    Pages().Special.CheckBox_StartAtLogin->setChecked(true);
    host->calls.clear();
    ASSERT_TRUE(ClickOk());
    // Config holds both other changes; the ticked CheckBox2 is stored as ForceActive 1.
    EXPECT_EQ(Config.MessageTranslucency, 40);
    EXPECT_EQ(Config.ForceActive, 1);
    // Exactly one message, with the error icon, holding both the dialog's own wording and the host
    // error's text.
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_THAT(prompts.messages[0].text, HasSubstr("デスクトップの設定を反映できませんでした"));
    EXPECT_THAT(prompts.messages[0].text, HasSubstr("control character"));
    EXPECT_EQ(prompts.messages[0].icon, TMessageIcon::Error);
    // Checking resumes all the same.
    EXPECT_EQ(host->calls.back(), "EndSettings");

    // The next opening shows what is in effect, not what was asked for.
    host->desktopFailure.reset();
    // The failed apply left host->desktop as stored, so the box is unticked again.
    Open();
    EXPECT_FALSE(Pages().Special.CheckBox_StartAtLogin->isChecked());
}

TEST_F(DesktopOptions, CancelOrAFailedAccountListReadHandsNothingBack)
{
    // Cancel hands nothing back; the calls are not cleared afterwards, so the checks at the end
    // cover this opening as well.
    Open();
    Pages().Special.CheckBox_DesktopNotification->setChecked(true);
    Pages().Special.CheckBox_MailDetails->setChecked(false);
    ClickCancel();

    // The other program's list cannot be read at OK: nothing at all is stored.
    Open();
    Choose(Pages().Account.ComboBox1, 1);
    Pages().Special.CheckBox_StartAtLogin->setChecked(true);
    ASSERT_TRUE(ClickOk());
    // prompts.messages collects across both openings, so a single message also means the Cancel
    // showed none.
    ASSERT_EQ(prompts.messages.size(), 1u);

    // No DesktopOptions call in either opening, and host->desktop keeps the fixture's default:
    // start and notify off, MailDetails on.
    EXPECT_THAT(host->CallsStartingWith("DesktopOptions"), ElementsAre());
    EXPECT_FALSE(host->desktop->StartAtLogin || host->desktop->DesktopNotification);
    EXPECT_TRUE(host->desktop->MailDetails);
}

TEST_F(DesktopOptions, AHostWithoutDesktopSettingsShowsNoneAndIsNeverAsked)
{
    // With no value, DesktopOptions() returns nothing, as a host without desktop settings does.
    host->desktop.reset();
    Open();
    EXPECT_TRUE(Pages().Special.GroupBox_Desktop->isHidden());
    // Only the desktop group is hidden; the rest of the special page, such as CheckBox2, still
    // shows.
    EXPECT_FALSE(Pages().Special.CheckBox2->isHidden());
    host->calls.clear();
    ASSERT_TRUE(ClickOk());
    EXPECT_THAT(host->CallsStartingWith("DesktopOptions"), ElementsAre());
    EXPECT_EQ(host->calls.back(), "EndSettings");
}

TEST_F(DesktopOptions, ThePageNamesThePushedAccountsAndThoseLeftToTheInterval)
{
    const struct {
        const char* name;
        // The fields are positional: the accounts told of at once, those left to the interval,
        // then a flag for having no network.
        std::optional<TPushStatus> status;
        std::vector<std::string> says;  // UTF-8 pieces of the text
    } cases[] = {
        {"a host that does not push", std::nullopt, {}},
        {"no IMAP account", TPushStatus{}, {"IMAPのアカウントはありません"}},
        {"two pushed, one left", TPushStatus{{cp932::Text("仕事"), cp932::Text("家")}, {cp932::Text("古い")}},
         {"すぐに知らせるアカウント: 仕事、家", "確認の間隔ごとにだけ確認するアカウント: 古い"}},
        {"none pushed", TPushStatus{{}, {cp932::Text("古い")}}, {"すぐに知らせるアカウント: なし"}},
        {"no network", TPushStatus{{}, {cp932::Text("古い")}, true}, {"ネットワークがないため"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        host->push = c.status;
        Open();
        // The group is hidden exactly when the host gives no push status.
        EXPECT_EQ(Pages().Special.GroupBox_Push->isHidden(), !c.status.has_value());
        const std::string text = Pages().Special.Label_Push->text().toStdString();
        // Each piece is looked for anywhere in the label; the first case has none, so only the
        // group's visibility and tooltip are checked there.
        for (const std::string& piece : c.says) EXPECT_THAT(text, HasSubstr(piece));
        // The tooltip is checked in every case, including the one where the group is hidden.
        EXPECT_THAT(Pages().Special.GroupBox_Push->toolTip().toStdString(), HasSubstr("16アカウントまで"));
    }
}

}  // namespace
}  // namespace dialogtest
