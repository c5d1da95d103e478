#pragma once
#include "app/MainController.h"
#include "app/ProgramLife.h"
#include "app/program/PasswordKeyring.h"
#include "dialogs/SettingsHost.h"
#include "platform/network/TrustedServers.h"
#include "ui/bubble/UnitFukidashi.h"
#include "ui/character/CharacterWindow.h"
#include "ui/character/NavigatorTable.h"
#include "ui/presentation/DesktopPresentation.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

// What the settings dialog and the account editor reach: the character window, the bubble and
// the controller, whose table operations keep every per-position table with its account.
class TProgramSettingsHost final : public TSettingsHost {
public:
    TProgramSettingsHost(EventLoop& loop, TMainController& controller, TProgramLife& life, TCharacterWindow& character,
                         TForm_Msg& bubble, TDesktopPresentation& presentation, std::string programFolder,
                         std::string dataFolder)
        : loop_(loop),
          controller_(controller),
          life_(life),
          character_(character),
          bubble_(bubble),
          presentation_(presentation),
          programFolder_(std::move(programFolder)),
          dataFolder_(std::move(dataFolder))
    {
    }

    // Whether the dialog put a whole new table in place since the last call.
    bool TakeTableReplaced() noexcept { return std::exchange(tableReplaced_, false); }

    std::vector<std::string> ColorThemeNames() const override;
    std::vector<TNavigatorChoice> Navigators() const override;
    void BeginSettings() override { controller_.BeginSettingsDialog(); }
    void EndSettings() override { controller_.EndSettingsDialog(); }
    void SetCharacterTranslucency(int percent) override { character_.SetCharacterTranslucency(percent); }
    void SetMessageTranslucency(int percent) override { bubble_.SetMessageTranslucency(percent); }
    void SetWaitInterval(std::uint32_t milliseconds) override { controller_.Timer_Wait().SetInterval(milliseconds); }
    void ApplyColorTheme() override
    {
        presentation_.ApplyColorTheme();
        bubble_.RepaintMessageWindow();
    }
    void LoadNavigator(int index) override
    {
        if (character_.LoadNavigator(index)) NavigatorIndex = index;
    }
    void SetNavigatorState(TNavigatorState state) override { presentation_.SetNavigatorState(state); }
    void AddAccount(const TAccountRecord& account) override;
    void ReplaceAccount(int index, const TAccountRecord& account) override;
    void RemoveAccount(int index) override;
    void ReplaceAccountTable(std::span<const TAccountRecord> accounts, std::int32_t count) override
    {
        life_.ReplaceAccounts(accounts, count);
        tableReplaced_ = true;
    }
    void ClearSeenLists() override { controller_.ClearComparisonLists(); }
    Status LoadOwnAccounts(TAccountTable accounts, std::int32_t& count) override;
    Status SaveAccounts(std::span<const TAccountRecord> accounts, std::int32_t count) override;
    EventLoop& Loop() override { return loop_; }
    std::string TrustedServersFile() const override { return transport::TrustedServersFile(dataFolder_); }

    // The special page's desktop settings live in the per-user settings store; the store is read
    // afresh each time, so the window position written at exit and these never overwrite each other.
    std::optional<TDesktopOptions> DesktopOptions() const override;
    Status ApplyDesktopOptions(const TDesktopOptions& options) override;
    std::optional<TPushStatus> PushStatus() const override;
    void SetProgramPath(std::string path) { programPath_ = std::move(path); }
    // The own accounts' passwords in the keyring: the editor's changes keep its entries right,
    // and no password reaches "account.dat" while the setting is on. Must outlive this host.
    void SetPasswordKeyring(TPasswordKeyring& keyring) { keyring_ = &keyring; }

private:
    std::string programPath_;
    EventLoop& loop_;
    TMainController& controller_;
    TProgramLife& life_;
    TCharacterWindow& character_;
    TForm_Msg& bubble_;
    TDesktopPresentation& presentation_;
    std::string programFolder_;
    std::string dataFolder_;
    bool tableReplaced_ = false;
    TPasswordKeyring* keyring_ = nullptr;
};
