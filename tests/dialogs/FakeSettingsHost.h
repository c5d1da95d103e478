#pragma once
// A settings host for tests and the screenshot tool: it records every call in order, keeps the
// account table operations' effect on per-position lists and mail counts (so that tests can see
// lists move with their accounts), and keeps the own account file in a folder of its own.
// Message boxes, file and font choices are answered by FakePrompts.

#include "dialogs/DialogPrompts.h"
#include "dialogs/SettingsHost.h"
#include "platform/loop/qt/QtEventLoop.h"
#include "platform/network/TrustedServers.h"
#include "platform/text/Cp932.h"
#include "store/AccountFile.h"
#include "store/ScrambleKey.h"

#include <array>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace dialogtest {

class FakeSettingsHost final : public TSettingsHost {
public:
    explicit FakeSettingsHost(std::string dataFolder);

    std::vector<std::string> ColorThemeNames() const override { return themes; }
    std::vector<TNavigatorChoice> Navigators() const override { return navigators; }
    void BeginSettings() override { calls.push_back("BeginSettings"); }
    void EndSettings() override { calls.push_back("EndSettings"); }
    void SetCharacterTranslucency(int percent) override { calls.push_back("CharacterTranslucency " + std::to_string(percent)); }
    void SetMessageTranslucency(int percent) override { calls.push_back("MessageTranslucency " + std::to_string(percent)); }
    void SetWaitInterval(std::uint32_t ms) override { calls.push_back("WaitInterval " + std::to_string(ms)); }
    void ApplyColorTheme() override { calls.push_back("ApplyColorTheme"); }
    void LoadNavigator(int index) override { calls.push_back("LoadNavigator " + std::to_string(index)); }
    void SetNavigatorState(TNavigatorState state) override { calls.push_back("NavigatorState " + std::to_string(state)); }

    void AddAccount(const TAccountRecord& account) override;
    void ReplaceAccount(int index, const TAccountRecord& account) override;
    void RemoveAccount(int index) override;
    void ReplaceAccountTable(std::span<const TAccountRecord> accounts, std::int32_t count) override;
    void ClearSeenLists() override;
    Status LoadOwnAccounts(TAccountTable accounts, std::int32_t& count) override;
    Status SaveAccounts(std::span<const TAccountRecord> accounts, std::int32_t count) override;
    EventLoop& Loop() override { return loop; }
    std::string TrustedServersFile() const override { return transport::TrustedServersFile(dataFolder); }
    std::optional<TDesktopOptions> DesktopOptions() const override { return desktop; }
    Status ApplyDesktopOptions(const TDesktopOptions& options) override
    {
        calls.push_back(std::string("DesktopOptions start=") + (options.StartAtLogin ? "1" : "0") +
                        " notify=" + (options.DesktopNotification ? "1" : "0") + " details=" + (options.MailDetails ? "1" : "0") +
                        " keyring=" + (options.PasswordsInKeyring ? "1" : "0"));
        if (desktopFailure) return *desktopFailure;
        desktop = options;
        return {};
    }

    std::optional<TPushStatus> PushStatus() const override { return push; }

    // The calls that change something, without the ones every opening makes.
    std::vector<std::string> CallsStartingWith(std::string_view prefix) const;

    std::vector<std::string> themes;             // code page 932
    std::vector<TNavigatorChoice> navigators;
    std::vector<std::string> calls;
    std::array<std::string, kMaxAccounts> lists;  // stands for LastListings
    std::array<std::int32_t, kMaxAccounts> mailCounts{};
    std::string dataFolder;
    Result<TScrambleKey> key;
    std::optional<Error> saveFailure;  // SaveAccounts fails with it when set
    std::optional<TDesktopOptions> desktop = TDesktopOptions{};  // nothing: a host without them
    std::optional<Error> desktopFailure;  // ApplyDesktopOptions fails with it (and stores nothing) when set
    std::optional<TPushStatus> push;              // nothing: a host that does not push
    QtEventLoop loop;
};

// Answers the dialogs' questions from queues and records what was asked.
class FakePrompts final : public TDialogPrompts {
public:
    struct Message {
        std::string text;     // UTF-8, for readable expectations
        std::string caption;  // UTF-8
        TMessageButtons buttons;
        TMessageIcon icon;
    };

    TMessageAnswer MessageBox(QWidget*, const std::string& text, const std::string& caption, TMessageButtons buttons,
                              TMessageIcon icon) override
    {
        messages.push_back({cp932::ToUtf8(text), cp932::ToUtf8(caption), buttons, icon});
        if (answers.empty()) return buttons == TMessageButtons::Ok ? TMessageAnswer::Ok : TMessageAnswer::No;
        const TMessageAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::optional<QString> OpenFileName(QWidget*, const QString& filter, const QString&) override
    {
        filters.push_back(filter);
        return chosenFile;
    }
    std::optional<QFont> ChooseFont(QWidget*, const QFont& initial) override
    {
        fontOffered = initial;
        return chosenFont;
    }

    std::vector<Message> messages;
    std::deque<TMessageAnswer> answers;
    std::vector<QString> filters;
    std::optional<QString> chosenFile;
    std::optional<QFont> chosenFont;
    QFont fontOffered;
};

// A named account (code page 932 texts from UTF-8).
TAccountRecord MakeAccount(std::string_view nameUtf8, std::string_view server, std::string_view user = "user",
                           std::string_view password = "secret", std::uint8_t apop = 0, std::uint8_t digest = 0);

}  // namespace dialogtest
