/*
 * Edits one mail account's name, server, user name, password and APOP options, checks them at OK,
 * and runs a connection test that can add or remove certificate trust. Each text field keeps the
 * bytes it was loaded with and the text shown for them, so a field the user leaves alone is stored
 * byte for byte as loaded. The host, port, protocol and security controls become one server text
 * through ComposedServer; until the user touches them, the loaded server text is returned
 * unchanged. The expected order is LoadAccount or the previous use, then PrepareForUse, then exec,
 * and after an accepted OK, StoreInto. The loading_ flag keeps updates made in code from counting
 * as user edits.
 */
#include "dialogs/UnitAccount.h"

#include "dialogs/CertificateTrust.h"
#include "dialogs/DialogTexts.h"
#include "store/AccountFile.h"
#include "ui/controls/DesktopPlace.h"

#include <openssl/x509_vfy.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <string_view>

namespace {

// Fixed width of the dialog; FitResult computes only the height for it, and the window never
// resizes sideways.
constexpr int kClientWidth = 454;
constexpr int kLabelGap = 8;

// The placeholder host name of a new form: a name reserved for examples, so nothing real is ever
// contacted by mistake.
constexpr const char* kPlaceholderHost = "pop.example.com";

// Every character of the password is shown as "#".
class PasswordStyle final : public QProxyStyle {
public:
    // Only the password-character hint is answered here; every other hint goes to the wrapped
    // style.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter) return '#';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// Follows the order of the protocol box's items: item 1 is IMAP, and any other index, including −1
// for no selection, is POP3.
MailProtocol ProtocolOfItem(int item)
{
    return item == 1 ? MailProtocol::Imap : MailProtocol::Pop3;
}

// The inverse of ProtocolOfItem, used to select the box's item when showing a protocol.
int ProtocolItem(MailProtocol protocol)
{
    return protocol == MailProtocol::Imap ? 1 : 0;
}

// The security box's items for a protocol, each holding its ConnectionSecurity. IMAP has no plain
// item: its login would cross the network in clear.
void FillSecurityItems(QComboBox& box, MailProtocol protocol)
{
    // Blocking the box's signals means refilling it never runs SecurityChanged, which would mark
    // the server touched and might move the port.
    const QSignalBlocker quiet(box);
    box.clear();
    if (protocol == MailProtocol::Pop3) {
        box.addItem(Caption("なし (POP3)"), static_cast<int>(ConnectionSecurity::Plain));
        box.addItem(Caption("TLS (POP3S)"), static_cast<int>(ConnectionSecurity::ImplicitTls));
    } else {
        box.addItem(Caption("TLS (IMAPS)"), static_cast<int>(ConnectionSecurity::ImplicitTls));
    }
    // STARTTLS sits at a different index for each protocol (third for POP3, second for IMAP), so
    // callers always find an item by its data, never by its index.
    box.addItem(Caption("STARTTLS"), static_cast<int>(ConnectionSecurity::StartTls));
}

// A port that some protocol and security use by default is not one the user chose.
bool IsUsualPort(int port)
{
    // FollowDefaultPort moves only these ports; a port the user typed, such as 1234, survives a
    // change of protocol or security.
    return port == kPop3Port || port == kPop3sPort || port == kImapPort || port == kImapsPort;
}

const char* ServerLabel(MailProtocol protocol)
{
    return protocol == MailProtocol::Imap ? "IMAPサーバー" : "POPサーバー";
}

// Whether the host field holds more than a host: a scheme, brackets, or a port after the host
// (an unbracketed text with several colons is an IPv6 literal, a host).
bool IsWholeServerText(std::string_view text)
{
    if (text.find("://") != std::string_view::npos) return true;
    if (!text.empty() && text.front() == '[') return true;
    return text.find(':') != std::string_view::npos && text.find(':') == text.rfind(':');
}

// Whether a server text names its port.
bool HasExplicitPort(std::string_view text)
{
    const auto scheme = text.find("://");
    if (scheme != std::string_view::npos) text.remove_prefix(scheme + 3);
    // For a bracketed literal, only text after the closing bracket can be a port: "[::1]" has
    // none, while "[::1]:1234" does.
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        return close != std::string_view::npos && close + 1 < text.size();
    }
    return text.find(':') != std::string_view::npos;
}

// The server the controls stand for. The host field may hold a whole server text: its scheme and
// port then win over the other controls (a text without a port takes the default of its scheme).
// An unbracketed IPv6 literal is a host. Nothing when the result would not parse back to the same
// server (a host with characters a server text cannot carry).
std::optional<ServerAddress> InterpretServerControls(const std::string& hostField, std::uint16_t port,
                                                     MailProtocol protocol, ConnectionSecurity security)
{
    // An empty host field never stands for a server; CheckedServer then asks for one.
    if (hostField.empty()) return std::nullopt;
    ServerAddress address;
    if (IsWholeServerText(hostField)) {
        const auto parsed = ParseServerAddress(hostField);
        if (!parsed) return std::nullopt;
        address = *parsed;
        // Without a scheme, the protocol and security boxes decide, and the spin box supplies the
        // port unless the text names one; with a scheme, the parsed values are kept whole.
        if (hostField.find("://") == std::string::npos) {
            address.protocol = protocol;
            address.security = security;
            if (!HasExplicitPort(hostField)) address.port = port;
        }
    } else {
        address.host = hostField;
        address.port = port;
        address.protocol = protocol;
        address.security = security;
    }
    // Formatting the address and parsing it again must give back the same address; if it does not,
    // the form refuses it, so the stored text always parses to what the controls showed.
    const auto back = ParseServerAddress(FormatServerAddress(address));
    if (!back || !(*back == address)) return std::nullopt;
    return address;
}

bool HasControlCharacter(const std::string& bytes)
{
    // Bytes below 0x20 and the byte 0x7F count; the check runs only for fields where CheckedText
    // is asked for plain text.
    return std::any_of(bytes.begin(), bytes.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

const std::string& MessageCaption()
{
    // Converted once, on first use, and shared by every warning the form shows.
    static const std::string text = cp932::Text("メッセージ");
    return text;
}

}  // namespace

// test_ is given trustFile_, which must already be constructed; members are initialised in
// declaration order, not in the order this list gives.
TForm4::TForm4(TSettingsHost& host, TDialogPrompts& prompts, QWidget* parent)
    : QDialog(parent),
      host_(host),
      prompts_(prompts),
      trustFile_(host.TrustedServersFile()),
      test_(std::make_unique<TConnectionTest>(host.Loop(), trustFile_))
{
    setWindowTitle(Caption("アカウントの追加/編集"));
    QFont font(Caption("ＭＳ Ｐゴシック"));
    font.setPixelSize(12);
    setFont(font);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(true);

    // These starting texts become the fields' first baselines in the loop further down.
    LabeledEdit_AccountName = new QLineEdit(Caption("新規アカウント"), this);
    LabeledEdit_POPServer = new QLineEdit(this);
    SpinEdit_Port = new QSpinBox(this);
    SpinEdit_Port->setRange(1, 65535);
    // The spin box starts on the POP3 port, matching the POP3 item selected first and the POP3
    // security items filled just below.
    SpinEdit_Port->setValue(kPop3Port);
    ComboBox_Protocol = new QComboBox(this);
    ComboBox_Protocol->addItems({QStringLiteral("POP3"), QStringLiteral("IMAP")});
    ComboBox_Security = new QComboBox(this);
    FillSecurityItems(*ComboBox_Security, MailProtocol::Pop3);
    LabeledEdit_UserName = new QLineEdit(QStringLiteral("UserName"), this);
    LabeledEdit_Password = new QLineEdit(this);
    LabeledEdit_Password->setEchoMode(QLineEdit::Password);
    // The form owns the style; the destructor takes it off the edit before the unique pointer
    // destroys it.
    passwordStyle_ = std::make_unique<PasswordStyle>();
    LabeledEdit_Password->setStyle(passwordStyle_.get());
    CheckBox_APOPAuth = new QCheckBox(Caption("APOP認証で接続する"), this);
    ComboBox_DigestMode = new QComboBox(this);
    ComboBox_DigestMode->addItems({Caption("HEX String (標準的)"), Caption("Binary String")});
    ComboBox_DigestMode->setCurrentIndex(0);
    Button_Test = new QPushButton(Caption("接続テスト"), this);
    Label_TestResult = new QLabel(this);
    Label_TestResult->setWordWrap(true);
    Label_TestResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Label_Certificate = new QLabel(this);
    Label_Certificate->setWordWrap(true);
    Label_Certificate->setTextFormat(Qt::PlainText);
    Label_Certificate->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Label_Certificate->setFrameShape(QFrame::StyledPanel);
    Label_Certificate->setMargin(4);
    Label_Certificate->hide();
    Button_TrustCertificate = new QPushButton(Caption("この証明書を信頼する"), this);
    Button_TrustCertificate->hide();
    Button_ForgetTrust = new QPushButton(Caption("証明書の信頼を取り消す"), this);
    Button_ForgetTrust->hide();
    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setDefault(true);
    Button2 = new QPushButton(QStringLiteral("Cancel"), this);

    auto* fields = new QGridLayout;
    fields->setHorizontalSpacing(kLabelGap);
    fields->setVerticalSpacing(6);
    // Giving each label a buddy means the label's mnemonic moves focus to its field.
    auto label = [this](const char* utf8, QWidget* buddy) {
        auto* text = new QLabel(Caption(utf8), this);
        text->setBuddy(buddy);
        return text;
    };
    fields->addWidget(label("アカウント名", LabeledEdit_AccountName), 0, 0);
    fields->addWidget(LabeledEdit_AccountName, 0, 1, 1, 3);
    // Kept as a member so ShowProtocol can rename it between POP and IMAP server.
    serverLabel_ = label(ServerLabel(MailProtocol::Pop3), LabeledEdit_POPServer);
    fields->addWidget(serverLabel_, 1, 0);
    fields->addWidget(LabeledEdit_POPServer, 1, 1);
    fields->addWidget(label("ポート", SpinEdit_Port), 1, 2);
    fields->addWidget(SpinEdit_Port, 1, 3);
    // The protocol comes first: it decides which securities the second box offers.
    fields->addWidget(label("プロトコル", ComboBox_Protocol), 2, 0);
    auto* connection = new QHBoxLayout;
    connection->setSpacing(kLabelGap);
    connection->addWidget(ComboBox_Protocol);
    connection->addSpacing(kLabelGap);
    connection->addWidget(label("接続の保護", ComboBox_Security));
    connection->addWidget(ComboBox_Security, 1);
    fields->addLayout(connection, 2, 1, 1, 3);
    fields->addWidget(label("ユーザーネーム", LabeledEdit_UserName), 3, 0);
    fields->addWidget(LabeledEdit_UserName, 3, 1, 1, 3);
    fields->addWidget(label("パスワード", LabeledEdit_Password), 4, 0);
    fields->addWidget(LabeledEdit_Password, 4, 1, 1, 3);
    fields->addWidget(CheckBox_APOPAuth, 5, 1);
    auto* digest = new QHBoxLayout;
    digest->setSpacing(kLabelGap);
    // Kept as a member so ShowProtocol can disable it together with the APOP controls.
    digestLabel_ = label("ダイジェスト送信モード", ComboBox_DigestMode);
    digest->addWidget(digestLabel_);
    digest->addWidget(ComboBox_DigestMode, 1);
    fields->addLayout(digest, 6, 1, 1, 3);
    fields->setColumnStretch(1, 1);

    auto* test = new QHBoxLayout;
    test->setSpacing(kLabelGap);
    test->addWidget(Button_Test, 0, Qt::AlignTop);
    test->addWidget(Label_TestResult, 1);

    auto* trustButtons = new QHBoxLayout;
    trustButtons->setSpacing(kLabelGap);
    trustButtons->addStretch(1);
    trustButtons->addWidget(Button_TrustCertificate);
    trustButtons->addWidget(Button_ForgetTrust);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 10);
    layout->addLayout(fields);
    layout->addSpacing(4);
    layout->addLayout(test);
    layout->addWidget(Label_Certificate);
    layout->addLayout(trustButtons);
    layout->addStretch(1);
    layout->addWidget(line);
    layout->addLayout(buttons);

    connect(Button1, &QPushButton::clicked, this, &TForm4::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
    connect(Button_Test, &QPushButton::clicked, this, &TForm4::Button_TestClick);
    connect(Button_TrustCertificate, &QPushButton::clicked, this, &TForm4::Button_TrustCertificateClick);
    connect(Button_ForgetTrust, &QPushButton::clicked, this, &TForm4::Button_ForgetTrustClick);
    connect(LabeledEdit_POPServer, &QLineEdit::textEdited, this, &TForm4::ServerTextEdited);
    connect(LabeledEdit_POPServer, &QLineEdit::editingFinished, this, &TForm4::ServerEditingFinished);
    // While ShowServer or a split sets the value, loading_ stops this from counting as an edit,
    // but the trust display is still refreshed for the new port.
    connect(SpinEdit_Port, &QSpinBox::valueChanged, this, [this] {
        if (!loading_) serverTouched_ = true;
        RefreshTrust();
    });
    connect(ComboBox_Protocol, &QComboBox::currentIndexChanged, this, &TForm4::ProtocolChanged);
    connect(ComboBox_Security, &QComboBox::currentIndexChanged, this, &TForm4::SecurityChanged);
    // The callback captures this; the destructor clears it.
    test_->OnFinished = [this](const TConnectionTestResult& result) { TestFinished(result); };

    name_.edit = LabeledEdit_AccountName;
    user_.edit = LabeledEdit_UserName;
    password_.edit = LabeledEdit_Password;
    // A starting text that code page 932 cannot hold is given empty loaded bytes.
    for (TextField* field : {&name_, &user_, &password_}) {
        field->shown = field->edit->text();
        field->loaded = cp932::FromQString(field->shown).value_or(std::string());
    }
    // The placeholder becomes loadedServer_ and stays untouched, so a new account accepted without
    // any server edit stores exactly that text.
    ShowServer(kPlaceholderHost);

    // Called last, because the height needs the finished layout.
    FitResult();
}

void TForm4::FitResult()
{
    // The width stays; the height follows the test's result, which may run to several lines
    // (a refusal and the server's own words), so that it is read whole.
    QLayout* box = layout();
    box->activate();
    // The wrapping labels make the height depend on the width, so the height is asked for at
    // kClientWidth when the layout supports that.
    const int height = box->hasHeightForWidth() ? box->totalHeightForWidth(kClientWidth) : box->totalSizeHint().height();
    setFixedSize(kClientWidth, std::max(height, box->totalMinimumSize().height()));
}

TForm4::~TForm4()
{
    // Cleared first so that a test finishing during teardown cannot call TestFinished on a form
    // that is being destroyed.
    test_->OnFinished = nullptr;
    // Detached before passwordStyle_ is destroyed, so the edit never keeps a style that no longer
    // exists.
    LabeledEdit_Password->setStyle(nullptr);
}

void TForm4::ShowServer(const std::string& serverText)
{
    // Suppresses the touched marking in the spin box handler, ProtocolChanged and SecurityChanged
    // while the controls are set from the text.
    loading_ = true;
    loadedServer_ = serverText;
    // Untouched means ComposedServer returns serverText exactly, even when it does not parse;
    // CheckedServer then refuses it at OK.
    serverTouched_ = false;
    if (const auto address = ParseServerAddress(serverText)) {
        LabeledEdit_POPServer->setText(cp932::ToQString(address->host));
        ShowProtocol(address->protocol, address->security);
        SpinEdit_Port->setValue(address->port);
    } else {
        // A text that does not parse is shown as it is; OK asks for a correction.
        LabeledEdit_POPServer->setText(cp932::ToQString(serverText));
        ShowProtocol(MailProtocol::Pop3, ConnectionSecurity::Plain);
        SpinEdit_Port->setValue(kPop3Port);
    }
    loading_ = false;
}

// Each field keeps the stored bytes as loaded and their shown conversion as shown; an unchanged
// edit later gives back the stored bytes, even if the conversion does not return them exactly.
void TForm4::LoadAccount(const TAccountRecord& account)
{
    auto load = [](TextField& field, const ShortString& text) {
        field.loaded = text.Text();
        field.shown = cp932::ToQString(field.loaded);
        field.edit->setText(field.shown);
    };
    load(name_, account.AccountName);
    load(user_, account.UserName);
    load(password_, account.Password);
    ShowServer(account.POPServer.Text());
    // Only a stored 1 checks the box; StoreInto writes back 0 or 1.
    CheckBox_APOPAuth->setChecked(account.APOPAuth == 1);
    // Another stored value leaves no item selected, and OK then keeps it.
    ComboBox_DigestMode->setCurrentIndex(account.DigestMode <= 1 ? account.DigestMode : -1);
}

// listWithUidl is passed on to every test started until the next call; a test still running from
// an earlier use is cancelled, and its result and refused certificate are cleared.
void TForm4::PrepareForUse(bool listWithUidl)
{
    listWithUidl_ = listWithUidl;
    if (test_->Running()) test_->Cancel();
    Label_TestResult->clear();
    refused_.reset();
    CentreOnDesktop(*this, parentWidget());
    Button_Test->setText(Caption("接続テスト"));
    // What the form holds now is the baseline of "untouched", whether it came from LoadAccount
    // or from the form's last use. A text left behind that code page 932 cannot hold stays
    // "touched", so that OK refuses it instead of storing an empty text in its place.
    for (TextField* field : {&name_, &user_, &password_}) {
        // A field whose text still equals its shown text keeps its old baseline bytes.
        if (field->edit->text() == field->shown) continue;
        if (auto bytes = cp932::FromQString(field->edit->text())) {
            field->shown = field->edit->text();
            field->loaded = std::move(*bytes);
        }
    }
    // A server edited in the last use is shown again from its composed text and becomes untouched;
    // if it cannot be composed, it stays touched and OK reports it.
    if (serverTouched_) {
        if (const auto composed = ComposedServer()) ShowServer(*composed);
    }
    // Needed because the refused certificate was just cleared and the server may have been shown
    // again.
    RefreshTrust();
    LabeledEdit_AccountName->setFocus();
    LabeledEdit_AccountName->selectAll();
}

void TForm4::ServerTextEdited(const QString&)
{
    // Any typed change makes ComposedServer build the server from the controls instead of
    // returning the loaded text.
    serverTouched_ = true;
    RefreshTrust();
}

void TForm4::ServerEditingFinished()
{
    // A whole server text typed or pasted into the host field is split into the three controls
    // once the user leaves the field (not while typing, so "host:9" is not split before "95").
    const auto bytes = cp932::FromQString(LabeledEdit_POPServer->text().trimmed());
    if (!bytes || !IsWholeServerText(*bytes)) return;
    const auto address = InterpretServerControls(*bytes, static_cast<std::uint16_t>(SpinEdit_Port->value()),
                                                 ChosenProtocol(), ChosenSecurity());
    // A text that does not compose stays in the field as typed, and OK shows the correction
    // message.
    if (!address) return;
    // serverTouched_ stays set from the edit; loading_ only keeps the port update from being
    // treated as a new edit.
    loading_ = true;
    LabeledEdit_POPServer->setText(cp932::ToQString(address->host));
    ShowProtocol(address->protocol, address->security);
    SpinEdit_Port->setValue(address->port);
    loading_ = false;
    RefreshTrust();
}

MailProtocol TForm4::ChosenProtocol() const
{
    return ProtocolOfItem(ComboBox_Protocol->currentIndex());
}

ConnectionSecurity TForm4::ChosenSecurity() const
{
    // With no item selected, the data is invalid and Plain is assumed.
    const QVariant security = ComboBox_Security->currentData();
    return security.isValid() ? static_cast<ConnectionSecurity>(security.toInt()) : ConnectionSecurity::Plain;
}

void TForm4::ShowProtocol(MailProtocol protocol, ConnectionSecurity security)
{
    {
        // Blocked so that setting the item does not run ProtocolChanged again from inside it.
        const QSignalBlocker quiet(ComboBox_Protocol);
        ComboBox_Protocol->setCurrentIndex(ProtocolItem(protocol));
    }
    FillSecurityItems(*ComboBox_Security, protocol);
    {
        const QSignalBlocker quiet(ComboBox_Security);
        // Example: an IMAP account loaded with Plain finds no item (−1), and STARTTLS is selected
        // instead.
        const int item = ComboBox_Security->findData(static_cast<int>(security));
        // IMAP has no plain connection: STARTTLS, the upgrade of the same port, stands in for it.
        ComboBox_Security->setCurrentIndex(
            item >= 0 ? item : ComboBox_Security->findData(static_cast<int>(ConnectionSecurity::StartTls)));
    }
    serverLabel_->setText(Caption(ServerLabel(protocol)));
    // APOP is POP3's: for IMAP its controls keep their values (stored again as they are) unused.
    const bool pop3 = protocol == MailProtocol::Pop3;
    CheckBox_APOPAuth->setEnabled(pop3);
    ComboBox_DigestMode->setEnabled(pop3);
    digestLabel_->setEnabled(pop3);
}

void TForm4::FollowDefaultPort()
{
    // Example: switching to IMAP while the spin box shows kPop3Port gives the IMAP default for the
    // chosen security; a custom port is not changed.
    if (IsUsualPort(SpinEdit_Port->value())) SpinEdit_Port->setValue(DefaultPort(ChosenProtocol(), ChosenSecurity()));
}

void TForm4::ProtocolChanged(int item)
{
    if (loading_) return;
    serverTouched_ = true;
    // The security chosen before the switch is passed on, so it stays selected if the new protocol
    // offers it, and becomes STARTTLS otherwise.
    ShowProtocol(ProtocolOfItem(item), ChosenSecurity());
    FollowDefaultPort();
    RefreshTrust();
}

void TForm4::SecurityChanged(int)
{
    if (loading_) return;
    serverTouched_ = true;
    FollowDefaultPort();
    RefreshTrust();
}

std::optional<std::string> TForm4::ComposedServer() const
{
    // Untouched, the loaded text is returned as stored, unparsed; touched, nothing is returned
    // when the host cannot be held in code page 932 or the controls give no valid server.
    if (!serverTouched_) return loadedServer_;
    const auto host = cp932::FromQString(LabeledEdit_POPServer->text().trimmed());
    if (!host) return std::nullopt;
    const auto address = InterpretServerControls(*host, static_cast<std::uint16_t>(SpinEdit_Port->value()),
                                                 ChosenProtocol(), ChosenSecurity());
    if (!address) return std::nullopt;
    return FormatServerAddress(*address);
}

void TForm4::Tell(const std::string& text, QWidget* field)
{
    // A null field shows only the warning; otherwise focus moves to the field, and a line edit's
    // text is selected so it can be retyped.
    prompts_.MessageBox(this, text, MessageCaption(), TMessageButtons::Ok, TMessageIcon::Warning);
    if (field) {
        field->setFocus();
        if (auto* edit = qobject_cast<QLineEdit*>(field)) edit->selectAll();
    }
}

std::optional<std::string> TForm4::CheckedText(const TextField& field, const char* labelUtf8, bool plainText,
                                               bool required)
{
    const std::string label = cp932::Text(labelUtf8);
    std::string bytes;
    // Untouched fields skip conversion but still go through the required, length and
    // control-character checks below.
    if (field.edit->text() == field.shown) {
        bytes = field.loaded;  // untouched: exactly what was loaded
    } else if (auto typed = cp932::FromQString(field.edit->text())) {
        bytes = std::move(*typed);
    } else {
        // The checks run in this order, and only the first failure is shown; nothing is returned
        // then.
        Tell(cp932::Text("「") + label + cp932::Text("」に使えない文字が含まれています"), field.edit);
        return std::nullopt;
    }
    if (required && bytes.empty()) {
        Tell(cp932::Text("「") + label + cp932::Text("」を入力してください"), field.edit);
        return std::nullopt;
    }
    if (bytes.size() > kMaxAccountTextLength) {
        Tell(cp932::Text("「") + label + cp932::Text("」は127バイト (全角で63文字) 以内にしてください"), field.edit);
        return std::nullopt;
    }
    if (plainText && HasControlCharacter(bytes)) {
        Tell(cp932::Text("「") + label + cp932::Text("」に制御文字は使えません"), field.edit);
        return std::nullopt;
    }
    return bytes;
}

std::optional<std::string> TForm4::CheckedServer()
{
    const bool imap = ChosenProtocol() == MailProtocol::Imap;
    // The label names POP or IMAP according to the protocol chosen now, matching the label on the
    // form.
    const std::string label = cp932::Text("「") + cp932::Text(ServerLabel(ChosenProtocol())) + cp932::Text("」");
    const auto server = ComposedServer();
    // Parsing again also catches an untouched loaded text that never parsed.
    if (!server || !ParseServerAddress(*server)) {
        Tell(label + cp932::Text(imap ? "の指定が正しくありません。サーバー名 (または imaps://サーバー名:ポート の形) を入力してください"
                                      : "の指定が正しくありません。サーバー名 (または pop3s://サーバー名:ポート の形) を入力してください"),
             LabeledEdit_POPServer);
        return std::nullopt;
    }
    // The length covers the whole composed text, with scheme and port, since that is what the
    // record stores.
    if (server->size() > kMaxAccountTextLength) {
        Tell(label + cp932::Text("は、ポートと接続の保護を含めて127バイト以内にしてください"), LabeledEdit_POPServer);
        return std::nullopt;
    }
    return server;
}

// Fields are checked top to bottom, and the first failure stops the chain with focus on that
// field; the accepted values change only when every check passes, and StoreInto reads them
// afterwards.
void TForm4::Button1Click()
{
    const auto name = CheckedText(name_, "アカウント名", false, true);
    if (!name) return;
    const auto server = CheckedServer();
    if (!server) return;
    const auto user = CheckedText(user_, "ユーザーネーム", true, false);
    if (!user) return;
    const auto password = CheckedText(password_, "パスワード", true, false);
    if (!password) return;
    acceptedName_ = *name;
    acceptedServer_ = *server;
    acceptedUser_ = *user;
    acceptedPassword_ = *password;
    accept();
}

// Call only after an accepted OK, since it stores the accepted values that Button1Click saved.
void TForm4::StoreInto(TAccountRecord& account)
{
    account.AccountName.Assign(acceptedName_);
    account.POPServer.Assign(acceptedServer_);
    account.UserName.Assign(acceptedUser_);
    account.Password.Assign(acceptedPassword_);
    account.APOPAuth = CheckBox_APOPAuth->isChecked() ? 1 : 0;
    const int digest = ComboBox_DigestMode->currentIndex();
    // With no item selected, the record's stored digest mode is kept unchanged.
    if (digest == 0 || digest == 1) account.DigestMode = static_cast<std::uint8_t>(digest);

    // The accepted values are the form's new baseline: the next Add shows them as they stand.
    name_.loaded = acceptedName_;
    name_.shown = LabeledEdit_AccountName->text();
    user_.loaded = acceptedUser_;
    user_.shown = LabeledEdit_UserName->text();
    password_.loaded = acceptedPassword_;
    password_.shown = LabeledEdit_Password->text();
    // ShowServer also clears serverTouched_, so the stored server text is the new untouched
    // baseline.
    ShowServer(acceptedServer_);
}

void TForm4::Button_TestClick()
{
    // The same button cancels a running test; its text changes to show this.
    if (test_->Running()) {
        test_->Cancel();
        return;
    }
    // The same checks as OK apart from the account name, which the test does not use.
    const auto server = CheckedServer();
    if (!server) return;
    const auto user = CheckedText(user_, "ユーザーネーム", true, false);
    if (!user) return;
    const auto password = CheckedText(password_, "パスワード", true, false);
    if (!password) return;

    TConnectionTestAccount account;
    account.Server = *server;
    account.UserName = *user;
    account.Password = *password;
    account.APOPAuth = CheckBox_APOPAuth->isChecked();
    const int digest = ComboBox_DigestMode->currentIndex();
    // With no digest item selected, 0xFF is passed instead of an index.
    account.DigestMode = digest >= 0 ? static_cast<std::uint8_t>(digest) : 0xFF;
    account.UseUidl = listWithUidl_;
    Label_TestResult->setText(cp932::ToQString(TConnectionTest::RunningText()));
    // Any earlier refusal is cleared and its trust offer hidden while the new test runs.
    refused_.reset();
    RefreshTrust();
    Button_Test->setText(Caption("中止"));
    test_->Start(account);
}

void TForm4::TestFinished(const TConnectionTestResult& result)
{
    Label_TestResult->setText(cp932::ToQString(result.Text));
    // Takes the result's refused certificate, or none; RefreshTrust then drops it if the controls
    // now name another server.
    refused_ = result.Certificate;
    RefreshTrust();
    Button_Test->setText(Caption("接続テスト"));
}

std::optional<std::pair<std::string, std::uint16_t>> TForm4::TrustTarget() const
{
    const auto server = ComposedServer();
    const auto address = server ? ParseServerAddress(*server) : std::nullopt;
    // A plain connection has no certificate, so there is nothing to trust or forget.
    if (!address || address->security == ConnectionSecurity::Plain) return std::nullopt;
    return std::make_pair(address->host, address->port);
}

void TForm4::RefreshTrust()
{
    // Called while the constructor builds the controls, before the trust controls exist.
    if (Label_Certificate == nullptr) return;
    const auto target = TrustTarget();
    // Looked up again on every refresh, so the display follows the file after a trust or forget.
    trusted_ = target ? transport::FindTrustedServer(trustFile_, target->first, target->second) : std::nullopt;
    // A certificate refused for another server than the one the controls name now is not offered.
    if (refused_ && (!target || refused_->host != target->first || refused_->port != target->second)) refused_.reset();
    QString text;
    if (refused_) {
        text = RefusedCertificateText(*refused_, trusted_);
    } else if (trusted_) {
        text = TrustedServerText(*trusted_);
    }
    Label_Certificate->setText(text);
    Label_Certificate->setVisible(!text.isEmpty());
    // A key too weak for the session is refused even when trusted: offering to trust it would
    // only fail again.
    Button_TrustCertificate->setVisible(refused_.has_value() && refused_->verifyError != X509_V_ERR_EE_KEY_TOO_SMALL);
    Button_ForgetTrust->setVisible(trusted_.has_value());
    FitResult();
}

void TForm4::Button_TrustCertificateClick()
{
    if (!refused_) return;
    // The entry takes the refused certificate's host, port and key hash from the test's refusal.
    const transport::TrustedServer server{refused_->host, refused_->port, refused_->keySha256, !refused_->madeForHost};
    // On failure, the refusal stays offered so the user can try again.
    if (Status trusted = transport::TrustServer(trustFile_, server); !trusted) {
        Tell(cp932::Text("証明書の信頼を保存できませんでした: ") + cp932::FromUtf8Lossy(trusted.error().message), nullptr);
        return;
    }
    refused_.reset();
    RefreshTrust();
    // The test again, so that the user sees the server accepted.
    if (!test_->Running()) Button_TestClick();
}

void TForm4::Button_ForgetTrustClick()
{
    const auto target = TrustTarget();
    if (!target) return;
    // A failure is reported, and the display is still refreshed from what the file holds now.
    if (Status forgotten = transport::ForgetServer(trustFile_, target->first, target->second); !forgotten) {
        Tell(cp932::Text("証明書の信頼を取り消せませんでした: ") + cp932::FromUtf8Lossy(forgotten.error().message), nullptr);
    }
    RefreshTrust();
}

void TForm4::done(int result)
{
    // Closing the form, by any way, ends a test under way.
    if (test_->Running()) test_->Cancel();
    QDialog::done(result);
}
