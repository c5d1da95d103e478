#pragma once
// TForm4, the account editor: a small modal form in which one account is entered or changed.
// It is created once and reused: its fields keep what the last use left. The settings dialog
// fills it (LoadAccount), shows it, and on OK stores it (StoreInto) through the account-table
// operations.
//
// The server text (POPServer) is shown as four controls, host, port, protocol (POP3 or IMAP) and
// connection security, which compose the stored text; a text that the user left untouched is
// stored again byte for byte, and a whole server text pasted into the host field is split into
// the four. IMAP offers TLS and STARTTLS only, and leaves the APOP controls disabled with their
// values kept. OK checks every field and keeps the form open, with a message, on the first that
// cannot be stored.
//
// "接続テスト" runs one real check with the values as typed (TConnectionTest) and shows its result
// in the form; it changes nothing stored, can be cancelled, and is cancelled when the form closes.
// It is offered only for the protocols TConnectionTest speaks (ConnectionTestSpeaks).
//
// A test that fails because the server's certificate does not verify shows that certificate
// (issuer, validity, its key's fingerprint, whether it was made for the server's name) and offers
// "この証明書を信頼する": the key is then trusted for the server's host and port
// (TrustedServers) and the test runs again. While a key is trusted for the server the controls
// name, the form says so and offers to forget it.

#include "dialogs/ConnectionTest.h"
#include "dialogs/DialogPrompts.h"
#include "dialogs/SettingsHost.h"
#include "platform/network/TrustedServers.h"
#include "pop3/ServerAddress.h"
#include "store/AccountRecord.h"

#include <QDialog>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStyle;

class TForm4 : public QDialog {
    Q_OBJECT

public:
    TForm4(TSettingsHost& host, TDialogPrompts& prompts, QWidget* parent = nullptr);
    ~TForm4() override;

    // The fields get the account's values (Edit). Without it, the form shows what it holds (Add).
    void LoadAccount(const TAccountRecord& account);
    // Before each show: whether the connection test lists with UIDL (notify mode 1) or LIST.
    // Clears the last test's result; what the form holds now counts as untouched.
    void PrepareForUse(bool listWithUidl);
    // The fields into `account`: the four texts (checked at OK to fit), APOPAuth, and DigestMode
    // (kept as it was when no digest item is selected). Bytes behind each text's length stay.
    void StoreInto(TAccountRecord& account);

    // The server text the server controls stand for now (code page 932): the loaded text as it was
    // while they are untouched. Nothing when they do not compose a text.
    std::optional<std::string> ComposedServer() const;

    TConnectionTest& ConnectionTest() noexcept { return *test_; }

    // The form's controls, as the handlers and tests use them.
    QLineEdit* LabeledEdit_AccountName;
    QLineEdit* LabeledEdit_POPServer;
    QSpinBox* SpinEdit_Port;
    QComboBox* ComboBox_Protocol;  // items in the order of MailProtocol
    QComboBox* ComboBox_Security;  // each item's data is its ConnectionSecurity
    QLineEdit* LabeledEdit_UserName;
    QLineEdit* LabeledEdit_Password;
    QCheckBox* CheckBox_APOPAuth;
    QComboBox* ComboBox_DigestMode;
    QPushButton* Button_Test;
    QLabel* Label_TestResult;
    QLabel* Label_Certificate = nullptr;  // the refused certificate, or the trust given; hidden when neither
    QPushButton* Button_TrustCertificate = nullptr;  // "この証明書を信頼する"
    QPushButton* Button_ForgetTrust = nullptr;
    QPushButton* Button1;  // OK
    QPushButton* Button2;  // Cancel

    void done(int result) override;

private:
    // One text field and what was loaded into it: an untouched field gives back its loaded bytes.
    struct TextField {
        QLineEdit* edit = nullptr;
        std::string loaded;
        QString shown;
    };

    void Button1Click();
    void Button_TestClick();
    void ServerTextEdited(const QString& text);
    void ServerEditingFinished();
    void ProtocolChanged(int item);
    void SecurityChanged(int item);
    MailProtocol ChosenProtocol() const;
    ConnectionSecurity ChosenSecurity() const;
    // Sets the protocol and security controls and what depends on the protocol (the security
    // items, the server label, the APOP controls, the test button), without touching the port.
    void ShowProtocol(MailProtocol protocol, ConnectionSecurity security);
    // The port follows the chosen protocol and security while it is one of the usual ports.
    void FollowDefaultPort();
    void ShowServer(const std::string& serverText);
    void TestFinished(const TConnectionTestResult& result);
    // The host and port whose trust the form shows: those of the server the controls name, when
    // it speaks TLS.
    std::optional<std::pair<std::string, std::uint16_t>> TrustTarget() const;
    // Shows the refused certificate and the trust given to the server the controls name.
    void RefreshTrust();
    void Button_TrustCertificateClick();
    void Button_ForgetTrustClick();
    void FitResult();
    // The bytes a field stands for, or nothing (with the field focused and the user told) when it
    // cannot be stored: not code page 932, longer than 127 bytes, control characters (when
    // `plainText`), empty (when `required`).
    std::optional<std::string> CheckedText(const TextField& field, const char* labelUtf8, bool plainText, bool required);
    std::optional<std::string> CheckedServer();
    void Tell(const std::string& text, QWidget* field);

    TSettingsHost& host_;
    TDialogPrompts& prompts_;
    std::string trustFile_;
    std::unique_ptr<TConnectionTest> test_;
    std::optional<transport::ServerCertificate> refused_;  // from the last test, while it applies
    std::optional<transport::TrustedServer> trusted_;       // for the server the controls name
    std::unique_ptr<QStyle> passwordStyle_;
    QLabel* serverLabel_ = nullptr;
    QLabel* digestLabel_ = nullptr;
    TextField name_;
    TextField user_;
    TextField password_;
    std::string loadedServer_;  // the server text the three controls were last set from
    bool serverTouched_ = false;
    bool loading_ = false;
    bool listWithUidl_ = true;
    // What OK accepted, written by StoreInto.
    std::string acceptedName_;
    std::string acceptedServer_;
    std::string acceptedUser_;
    std::string acceptedPassword_;
};
