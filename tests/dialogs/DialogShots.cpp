// lumiquill-dialog-shots: shows the settings dialog (each page in turn) and the account editor
// with sample settings and accounts, for people to look at and for the user manual's pictures.
//
//   lumiquill-dialog-shots                          opens the settings dialog on the desktop
//   lumiquill-dialog-shots --screenshot-dir DIR     saves settings-general.png (one picture per
//                                                   page), account-editor.png,
//                                                   account-editor-imap.png (an IMAP account) and
//                                                   account-editor-result.png (with a connection
//                                                   test's result) and
//                                                   account-editor-certificate.png (a home server's
//                                                   certificate of its own, refused, offered for
//                                                   trust), account-editor-trusted.png (once
//                                                   trusted) into DIR, exits
//
// With --screenshot-dir it also checks that every page and the editor hold their controls
// within their fixed sizes in the fonts of this machine, and exits 1 when one does not.

#include "dialogs/UnitAccount.h"
#include "dialogs/UnitConfig.h"
#include "store/ConfigFile.h"
#include "tests/dialogs/FakeSettingsHost.h"
#include "tests/dialogs/SettingsControls.h"
#include "tests/support/files/TestFiles.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QLabel>
#include <QLayout>
#include <QTabWidget>
#include <QTreeWidget>

#include <cstdio>
#include <cstring>

namespace {

void FillSamples(dialogtest::FakeSettingsHost& host)
{
    for (const char* name : {"スタンダードな白地", "青枠", "スカイブルー", "有名なセピア", "スマートブラック", "モスグリーン",
                             "ライトブルー", "ファンシーワイン", "セピア[R]", "αRED", "鮮烈なる赤", "Korvane Tessaril 5 Standard",
                             "Korvane Tessaril 5 BLUE", "バナナイエロー", "ファンシーピンク", "ファンシーアクア"}) {
        host.themes.push_back(cp932::Text(name));
    }
    host.navigators = {{cp932::Text("メールアイコン"), "MAIL-ICON-KORVANE"}, {cp932::Text("ふくろうのポスト"), "OWL-POST"}};
    host.desktop = TDesktopOptions{false, true};
    host.push = TPushStatus{{cp932::Text("会社"), cp932::Text("自宅")}, {cp932::Text("古いサーバー")}};

    std::memset(&Config, 0, sizeof Config);
    SetDefaultConfig(Config, "/usr/lib/lumiquill/", DefaultMainWindowFont());
    Config.NotifyMode = 1;
    Config.CharacterTranslucency = 10;
    Config.ExecApp.Assign("/usr/bin/thunderbird");
    AccountCount = 0;
    Accounts[AccountCount++] = dialogtest::MakeAccount("仕事", "pop3s://mail.example.co.jp", "taro.yamada", "kumo-no-ue7");
    Accounts[AccountCount++] = dialogtest::MakeAccount("自宅", "pop.example.net", "taro", "x", 1, 0);
    Accounts[AccountCount++] = dialogtest::MakeAccount("メーリングリスト", "pop3+starttls://lists.example.org:1110", "ml", "x");
    Accounts[AccountCount++] = dialogtest::MakeAccount("携帯と共用", "imaps://imap.example.ne.jp", "taro@example.ne.jp", "x");
}

// Whether the widget's layout fits the widget's fixed size; says which does not.
bool Fits(QWidget* widget, const char* name)
{
    const QSize needed = widget->layout() ? widget->layout()->minimumSize() : widget->minimumSizeHint();
    if (needed.width() <= widget->width() && needed.height() <= widget->height()) return true;
    std::fprintf(stderr, "%s needs %dx%d but has %dx%d\n", name, needed.width(), needed.height(), widget->width(),
                 widget->height());
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    // The stored default face stands for a Japanese proportional Gothic font.
    QFont::insertSubstitution(QString::fromUtf8("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic"));

    QString folder;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--screenshot-dir") == 0 && i + 1 < argc) {
            folder = QString::fromLocal8Bit(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: lumiquill-dialog-shots [--screenshot-dir DIR]\n");
            return 2;
        }
    }

    testsupport::TempFolder data("lumiquill-dialog-shots");
    dialogtest::FakeSettingsHost host(data.path());
    dialogtest::FakePrompts prompts;
    FillSamples(host);
    TForm2 dialog(host, prompts);

    if (folder.isEmpty()) {
        TQtDialogPrompts real;
        TForm2 live(host, real);
        live.EditSettings();
        return 0;
    }

    QDir().mkpath(folder);
    bool ok = true;
    const TConfigPages& pages = TForm2Controls::Of(dialog);
    dialog.PrepareForEdit();
    pages.Account.ListView1->setCurrentItem(pages.Account.ListView1->topLevelItem(0));
    dialog.show();
    for (int page = 0; page < pages.PageControl1->count(); ++page) {
        pages.PageControl1->setCurrentIndex(page);
        for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
        ok = Fits(pages.PageControl1->currentWidget(), qPrintable(pages.PageControl1->tabText(page))) && ok;
        static const char* const names[] = {"general", "navigator", "mailer", "accounts", "log", "other"};
        const QString file = folder + QStringLiteral("/settings-%1.png").arg(QLatin1String(names[page]));
        if (!dialog.grab().save(file)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    ok = Fits(&dialog, "settings dialog") && ok;
    dialog.hide();

    TForm4& editor = dialog.AccountEditor();
    editor.LoadAccount(Accounts[0]);
    editor.PrepareForUse(true);
    editor.show();
    for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
    ok = Fits(&editor, "account editor") && ok;
    const QString file = folder + QStringLiteral("/account-editor.png");
    if (!editor.grab().save(file)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        return 1;
    }

    // An IMAP account: two securities, the APOP controls disabled.
    editor.LoadAccount(Accounts[3]);
    editor.PrepareForUse(true);
    for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
    ok = Fits(&editor, "account editor with an IMAP account") && ok;
    const QString imapFile = folder + QStringLiteral("/account-editor-imap.png");
    if (!editor.grab().save(imapFile)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(imapFile));
        return 1;
    }

    // A connection test's result of three lines is shown whole (of the POP3 account: the test is
    // offered for POP3 only).
    editor.LoadAccount(Accounts[0]);
    editor.PrepareForUse(true);
    TConnectionTestResult result;
    result.Text = cp932::Text("ログインできませんでした: ユーザーネームかパスワードが違います\n"
                              "サーバーの応答: -ERR [AUTH] Authentication failed.\n"
                              "ユーザーネームとパスワードを確かめてください");
    editor.ConnectionTest().OnFinished(result);
    for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
    ok = Fits(&editor, "account editor with a test result") && ok;
    const QLabel* label = editor.Label_TestResult;
    if (label->height() < label->heightForWidth(label->width())) {
        std::fprintf(stderr, "the test result needs %d pixels but has %d\n", label->heightForWidth(label->width()),
                     label->height());
        ok = false;
    }
    const QString resultFile = folder + QStringLiteral("/account-editor-result.png");
    if (!editor.grab().save(resultFile)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(resultFile));
        return 1;
    }

    // A home server's certificate of its own making, refused by the test and offered for trust.
    editor.LoadAccount(dialogtest::MakeAccount("自宅サーバー", "imaps://mail.home", "taro", "x"));
    editor.PrepareForUse(true);
    TConnectionTestResult refused;
    refused.Text = cp932::Text("接続テストに失敗しました: サーバー証明書を確認できませんでした");
    transport::ServerCertificate certificate;
    certificate.host = "mail.home";
    certificate.port = 993;
    certificate.subject = "CN=mail.home,O=Yamada family";
    certificate.issuer = certificate.subject;
    certificate.notBefore = 1767225600;  // 2026-01-01
    certificate.notAfter = 2082758400;   // 2036-01-01
    certificate.keySha256 = "3f9a1c0e7b2d45a8916c0fe2d3b4a5968778695a4b3c2d1e0f1a2b3c4d5e6f70";
    certificate.madeForHost = true;
    certificate.problem = transport::CertificateProblem::SelfSigned;
    refused.Certificate = certificate;
    editor.ConnectionTest().OnFinished(refused);
    for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
    ok = Fits(&editor, "account editor with a refused certificate") && ok;
    const QString certificateFile = folder + QStringLiteral("/account-editor-certificate.png");
    if (!editor.grab().save(certificateFile)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(certificateFile));
        return 1;
    }

    // The same server once its key is trusted: the editor says so and offers to forget it.
    if (Status trusted = transport::TrustServer(host.TrustedServersFile(), {"mail.home", 993, certificate.keySha256, false});
        !trusted) {
        std::fprintf(stderr, "%s\n", trusted.error().message.c_str());
        return 1;
    }
    editor.PrepareForUse(true);
    for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
    ok = Fits(&editor, "account editor with a trusted server") && ok;
    const QString trustedFile = folder + QStringLiteral("/account-editor-trusted.png");
    if (!editor.grab().save(trustedFile)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(trustedFile));
        return 1;
    }
    return ok ? 0 : 1;
}
