#pragma once
// What the dialog tests share: a fresh Config and account table per test, the fake host and
// prompts, and a way to act inside a modal dialog once it runs.

#include "dialogs/UnitAccount.h"
#include "dialogs/UnitConfig.h"
#include "tests/dialogs/SettingsControls.h"
#include "store/ConfigFile.h"
#include "tests/dialogs/FakeSettingsHost.h"
#include "tests/support/files/TestFiles.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace dialogtest {

inline std::string ConfigImage(const TConfigRecord& config)
{
    return std::string(reinterpret_cast<const char*>(&config), sizeof config);
}

// Runs `act` once `dialog` is shown (that is, inside its modal loop), from the loop.
inline void WhenShown(QDialog& dialog, std::function<void()> act)
{
    auto* poll = new QTimer(&dialog);
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, &dialog, [poll, &dialog, act] {
        if (!dialog.isVisible()) return;
        poll->stop();
        poll->deleteLater();
        act();
    });
    poll->start();
}

// Chooses an item of a combo box as the user does (the box's activated signal follows).
inline void Choose(QComboBox* box, int item)
{
    box->setCurrentIndex(item);
    emit box->activated(item);
}

class DialogFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::memset(&Config, 0, sizeof Config);
        SetDefaultConfig(Config, "/opt/lumiquill/", DefaultMainWindowFont());
        std::memset(Accounts, 0, sizeof Accounts);
        AccountCount = 0;
        host = std::make_unique<FakeSettingsHost>(folder.path());
        host->themes = {cp932::Text("スタンダードな白地"), cp932::Text("青枠"), cp932::Text("スカイブルー")};
        host->navigators = {{cp932::Text("メールアイコン"), "MAIL-ICON-KORVANE"}, {cp932::Text("ふくろう"), "OWL"}};
        dialog = std::make_unique<TForm2>(*host, prompts);
    }
    void TearDown() override
    {
        dialog.reset();
        host.reset();
    }

    TConfigPages& Pages() const { return TForm2Controls::Of(*dialog); }

    // Opens the dialog as EditSettings does, without its modal loop.
    void Open()
    {
        dialog->PrepareForEdit();
        dialog->show();
    }
    // OK as the user clicks it: true when the dialog accepted and applied.
    bool ClickOk()
    {
        Pages().Button5->click();
        if (dialog->isVisible()) return false;
        dialog->Conclude(dialog->result() == QDialog::Accepted);
        return true;
    }
    void ClickCancel()
    {
        Pages().Button6->click();
        dialog->Conclude(false);
    }
    void SetOwnAccounts(std::initializer_list<TAccountRecord> accounts)
    {
        AccountCount = 0;
        for (const auto& account : accounts) Accounts[AccountCount++] = account;
    }

    testsupport::TempFolder folder{"lumiquill-dialogs"};
    std::unique_ptr<FakeSettingsHost> host;
    FakePrompts prompts;
    std::unique_ptr<TForm2> dialog;
};

}  // namespace dialogtest
