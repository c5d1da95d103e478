#include "platform/desktop/qt/DesktopNotifier.h"

#include "platform/text/Cp932.h"
#include "platform/text/qt/QtText.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");
// The desktop entry's name, which is also the icon's name in the theme.
const QString kDesktopEntry = QStringLiteral("lumiquill");
// Answers to our calls are not waited for, but a service that never answers must not keep a
// queued notification back for ever.
constexpr int kCallTimeoutMs = 10000;

// The most of a sender and subject line that the body carries: a subject may be kilobytes long.
constexpr qsizetype kBodyLineLimit = 200;

// `line` cut to at most `limit` UTF-16 units, ending in "…" when cut; a surrogate pair is never
// cut in two.
QString CutLine(const QString& line, qsizetype limit)
{
    if (line.size() <= limit) return line;
    qsizetype cut = limit - 1;
    if (line.at(cut - 1).isHighSurrogate()) --cut;
    return line.left(cut) + QChar(0x2026);
}

// A service that reads the body as markup would swallow "<..." and "&..." of account names.
QString EscapeMarkup(const QString& text)
{
    return text.toHtmlEscaped();
}
}  // namespace

class DesktopNotifier::Receiver : public QObject {
    Q_OBJECT
public:
    explicit Receiver(DesktopNotifier& owner) : owner_(owner) {}
    ~Receiver() override
    {
        if (!privateName.isEmpty()) QDBusConnection::disconnectFromBus(privateName);
    }

    std::optional<QDBusConnection> bus;
    QString privateName;
    // Until the service's capabilities are known, assume the common case: markup is read.
    bool bodyMarkup = true;

    // Sends `message`; `onReply` runs with the answer when it comes (never inside this call).
    void Call(QDBusMessage message, std::function<void(const QDBusMessage&)> onReply)
    {
        auto* watcher = new QDBusPendingCallWatcher(bus->asyncCall(message, kCallTimeoutMs), this);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this,
                         [watcher, onReply = std::move(onReply)] {
                             watcher->deleteLater();
                             onReply(watcher->reply());
                         });
    }

public Q_SLOTS:
    void ActionInvoked(uint id, const QString& action) { owner_.ActionInvoked(id, action.toStdString()); }
    void NotificationClosed(uint id, uint /*reason*/) { owner_.Closed(id); }

private:
    DesktopNotifier& owner_;
};

DesktopNotifier::DesktopNotifier(std::optional<std::string> sessionBusAddress)
    : receiver_(std::make_unique<Receiver>(*this))
{
    if (!sessionBusAddress) {
        receiver_->bus = QDBusConnection::sessionBus();
    } else {
        static int count = 0;
        receiver_->privateName = QStringLiteral("lumiquill-notifier-%1").arg(++count);
        receiver_->bus =
            QDBusConnection::connectToBus(QString::fromStdString(*sessionBusAddress), receiver_->privateName);
    }
    if (!Connected()) return;
    // Qt resolves the service name to its owner and takes signals from that owner only.
    receiver_->bus->connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), receiver_.get(),
                            SLOT(ActionInvoked(uint, QString)));
    receiver_->bus->connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), receiver_.get(),
                            SLOT(NotificationClosed(uint, uint)));
    // The capabilities are asked for with the first notification, not here: the bus may start a
    // notification daemon to answer, and a user who chose no notifications must not get one.
}

void DesktopNotifier::AskCapabilities()
{
    askingCapabilities_ = true;
    receiver_->Call(QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities")),
                    [this](const QDBusMessage& reply) {
                        askingCapabilities_ = false;
                        capabilitiesKnown_ = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
                        if (capabilitiesKnown_)
                            receiver_->bodyMarkup =
                                reply.arguments().at(0).toStringList().contains(QStringLiteral("body-markup"));
                        // Sent now even when the service did not say: Notify itself reports a
                        // missing service, and asking again here would never end.
                        SendWaiting();
                    });
}

DesktopNotifier::~DesktopNotifier() = default;

bool DesktopNotifier::Connected() const
{
    return receiver_->bus && receiver_->bus->isConnected();
}

std::uint32_t DesktopNotifier::CurrentId() const
{
    return current_;
}

void DesktopNotifier::Notify(const std::string& Summary, const std::string& Body, const std::vector<std::string>& Utf8Lines)
{
    if (!Connected()) {
        if (OnFailed) OnFailed(this, "no session bus for desktop notifications");
        return;
    }
    // One call at a time, so that each replaces the notification the previous one showed; texts
    // that come meanwhile wait, and only the newest of them is sent. Nothing is sent before the
    // service has said whether it reads markup: a service that does not shows the escapes as
    // they are. A service that was missing when we asked may be there now, so it is asked again.
    queued_ = Texts{Summary, Body, Utf8Lines};
    closeWanted_ = false;
    if (inFlight_ || askingCapabilities_) return;
    if (!capabilitiesKnown_) {
        AskCapabilities();
        return;
    }
    SendWaiting();
}

void DesktopNotifier::SendWaiting()
{
    if (inFlight_ || askingCapabilities_) return;
    if (queued_) {
        const Texts next = std::move(*queued_);
        queued_.reset();
        Send(next.summary, next.body, next.lines);
    } else if (closeWanted_) {
        closeWanted_ = false;
        Close();
    }
}

void DesktopNotifier::Send(const std::string& Summary, const std::string& Body, const std::vector<std::string>& Utf8Lines)
{
    static const QString label = cp932::ToQString(cp932::Text("表示"));
    QString body = cp932::ToQString(Body);
    for (const std::string& line : Utf8Lines)
        body += QLatin1Char('\n') + CutLine(QString::fromStdString(line), kBodyLineLimit);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), kDesktopEntry);
    hints.insert(QStringLiteral("category"), QStringLiteral("email.arrived"));
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));
    // Senders and subjects are never kept on disk: the service must not keep them in a history.
    hints.insert(QStringLiteral("transient"), true);
    call << QStringLiteral("Korvane Lumiquill") << static_cast<uint>(current_) << kDesktopEntry
         << cp932::ToQString(Summary) << (receiver_->bodyMarkup ? EscapeMarkup(body) : body)
         << QStringList{kDefaultAction, label} << hints << static_cast<int>(-1);
    inFlight_ = true;
    receiver_->Call(call, [this](const QDBusMessage& reply) {
        inFlight_ = false;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            if (OnFailed)
                OnFailed(this, "desktop notification not shown: " + reply.errorName().toStdString() + " " +
                                   reply.errorMessage().toStdString());
        } else {
            current_ = reply.arguments().at(0).toUInt();
        }
        if (queued_ && !capabilitiesKnown_)
            AskCapabilities();
        else
            SendWaiting();
    });
}

void DesktopNotifier::Close()
{
    queued_.reset();
    if (inFlight_ || askingCapabilities_) {
        closeWanted_ = true;
        return;
    }
    if (current_ == 0 || !Connected()) return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
    call << static_cast<uint>(current_);
    current_ = 0;
    receiver_->Call(call, [](const QDBusMessage&) {});
}

void DesktopNotifier::ActionInvoked(std::uint32_t id, const std::string& action)
{
    if (id == 0 || id != current_ || action != "default") return;
    if (OnActivated) OnActivated(this);
}

void DesktopNotifier::Closed(std::uint32_t id)
{
    if (id != 0 && id == current_) current_ = 0;
}

#include "DesktopNotifier.moc"
