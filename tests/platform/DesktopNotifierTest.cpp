#include "platform/desktop/qt/DesktopNotifier.h"
#include "platform/text/Cp932.h"
#include "tests/platform/PrivateBus.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <vector>

namespace {

using testsupport::PrivateBus;
using testsupport::SpinFor;
using testsupport::SpinUntil;

// A stand-in notification service: owns org.freedesktop.Notifications on the private bus, keeps
// every call, and sends the signals a real one sends when the user acts.
class NotificationService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown {
        QString appName;
        uint replacesId;
        QString icon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        uint id;
    };

    NotificationService(const std::string& address, QStringList capabilities, const QString& name = "service")
        : bus_(QDBusConnection::connectToBus(QString::fromStdString(address), name)),
          name_(name),
          capabilities_(std::move(capabilities))
    {
        bus_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this, QDBusConnection::ExportAllSlots);
    }
    ~NotificationService() override { QDBusConnection::disconnectFromBus(name_); }
    bool Own() { return bus_.registerService(QStringLiteral("org.freedesktop.Notifications")); }

    void Emit(const QString& signalName, const QList<QVariant>& arguments)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"), signalName);
        signal.setArguments(arguments);
        bus_.send(signal);
    }

    // Answers the capability query that holdCapabilities kept back.
    void AnswerCapabilities() { bus_.send(heldQuery_.createReply(capabilities_)); }

    std::vector<Shown> shown;
    std::vector<uint> closed;
    int capabilityQueries = 0;
    // A slow service: the capability query is answered only by AnswerCapabilities.
    bool holdCapabilities = false;

public Q_SLOTS:
    uint Notify(const QString& appName, uint replacesId, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int /*timeout*/)
    {
        const uint id = replacesId != 0 ? replacesId : ++lastId_;
        shown.push_back({appName, replacesId, icon, summary, body, actions, hints, id});
        return id;
    }
    void CloseNotification(uint id) { closed.push_back(id); }
    QStringList GetCapabilities()
    {
        ++capabilityQueries;
        if (holdCapabilities) {
            setDelayedReply(true);
            heldQuery_ = message();
        }
        return capabilities_;
    }

private:
    QDBusConnection bus_;
    QString name_;
    QStringList capabilities_;
    QDBusMessage heldQuery_;
    uint lastId_ = 40;
};

struct Notified {
    int activated = 0;
    std::vector<std::string> failures;
    void Attach(DesktopNotifier& notifier)
    {
        notifier.OnActivated = [this](DesktopNotifier*) { ++activated; };
        notifier.OnFailed = [this](DesktopNotifier*, const std::string& message) { failures.push_back(message); };
    }
};

const QStringList kMarkupService{"actions", "body", "body-markup"};

TEST(DesktopNotifier, SendsTheTextsAndReplacesItsOwnNotification)
{
    PrivateBus bus;
    NotificationService service(bus.address(), kMarkupService);
    ASSERT_TRUE(service.Own());
    DesktopNotifier notifier(bus.address());
    ASSERT_TRUE(notifier.Connected());
    Notified notified;
    notified.Attach(notifier);

    // The second replaces the first; the lines after its body (senders and subjects, in UTF-8,
    // with characters code page 932 lacks) are plain text as much as the body. A line of a
    // subject kilobytes long is cut to 200 UTF-16 units with "…", never inside a surrogate pair
    // (the emoji straddles the cut) nor inside an escape.
    notifier.Notify(cp932::Text("新着メール"), cp932::Text("仕事 & 個人 <家> に3通のメールが来ています"));
    ASSERT_TRUE(SpinUntil([&] { return service.shown.size() == 1; }));
    const std::string longLine = std::string(197, 'a') + "<😀" + std::string(16 * 1024, 'b');
    notifier.Notify(cp932::Text("新着メール"), cp932::Text("仕事に4通のメールが来ています"),
                    {"Zoë — <b>Hi</b> 😀", "안녕", longLine});
    ASSERT_TRUE(SpinUntil([&] { return service.shown.size() == 2; }));

    const auto& first = service.shown[0];
    EXPECT_EQ(first.appName, "Korvane Lumiquill");
    EXPECT_EQ(first.replacesId, 0u);
    EXPECT_EQ(first.icon, "lumiquill");
    EXPECT_EQ(first.summary, QString::fromUtf8("新着メール"));
    EXPECT_EQ(first.body, QString::fromUtf8("仕事 &amp; 個人 &lt;家&gt; に3通のメールが来ています"));
    ASSERT_GE(first.actions.size(), 2);
    EXPECT_EQ(first.actions[0], "default");
    EXPECT_EQ(first.hints.value("desktop-entry").toString(), "lumiquill");
    EXPECT_EQ(first.hints.value("category").toString(), "email.arrived");
    // Senders and subjects must not end up in the service's saved history.
    EXPECT_EQ(first.hints.value("transient").metaType().id(), QMetaType::Bool);
    EXPECT_TRUE(first.hints.value("transient").toBool());

    EXPECT_EQ(service.shown[1].replacesId, first.id);
    EXPECT_EQ(service.shown[1].body,
              QString::fromUtf8("仕事に4通のメールが来ています\nZoë — &lt;b&gt;Hi&lt;/b&gt; 😀\n안녕\n") +
                  QString(197, 'a') + "&lt;…");
    ASSERT_TRUE(SpinUntil([&] { return notifier.CurrentId() == first.id; }));

    notifier.Close();
    ASSERT_TRUE(SpinUntil([&] { return !service.closed.empty(); }));
    EXPECT_EQ(service.closed, (std::vector<uint>{first.id}));
    EXPECT_EQ(notifier.CurrentId(), 0u);
    EXPECT_TRUE(notified.failures.empty());
}

TEST(DesktopNotifier, ABodyIsLeftAsItIsForAServiceWithoutMarkup)
{
    PrivateBus bus;
    NotificationService service(bus.address(), {"actions", "body"});
    ASSERT_TRUE(service.Own());
    DesktopNotifier notifier(bus.address());
    notifier.Notify(cp932::Text("新着"), cp932::Text("A & B <x>"));
    ASSERT_TRUE(SpinUntil([&] { return service.shown.size() == 1; }));
    EXPECT_EQ(service.shown[0].body.toStdString(), "A & B <x>");
}

// The program makes its notifier at every start, with notifications chosen or not. Asking the
// service anything may start a notification daemon: only a notification asks, once.
TEST(DesktopNotifier, TheServiceIsAskedNothingBeforeTheFirstNotification)
{
    PrivateBus bus;
    NotificationService service(bus.address(), kMarkupService);
    ASSERT_TRUE(service.Own());
    DesktopNotifier notifier(bus.address());
    ASSERT_TRUE(notifier.Connected());
    SpinFor(300);
    EXPECT_EQ(service.capabilityQueries, 0);
    EXPECT_TRUE(service.shown.empty());

    // While the answer is awaited only the newest text waits.
    notifier.Notify(cp932::Text("新着"), cp932::Text("本文 1"));
    notifier.Notify(cp932::Text("新着"), cp932::Text("本文 2"));
    ASSERT_TRUE(SpinUntil([&] { return service.shown.size() == 1; }));
    EXPECT_EQ(service.shown[0].body, "本文 2");
    ASSERT_TRUE(SpinUntil([&] { return notifier.CurrentId() == service.shown[0].id; }));

    // Two in a row once it is known: the second waits for the first one's id and replaces it.
    notifier.Notify(cp932::Text("新着"), cp932::Text("本文 3"));
    notifier.Notify(cp932::Text("新着"), cp932::Text("本文 4"));
    ASSERT_TRUE(SpinUntil([&] { return service.shown.size() == 3; }));
    EXPECT_EQ(service.shown[2].body, "本文 4");
    EXPECT_EQ(service.shown[2].replacesId, service.shown[0].id);
    EXPECT_EQ(service.capabilityQueries, 1);
}

// Markup escapes sent to a service that does not read markup show as they are, so the body is
// never sent before the service that shows it has said which it is.
TEST(DesktopNotifier, TheBodyWaitsForTheCapabilitiesOfTheServiceThatShowsIt)
{
    {
        SCOPED_TRACE("a slow service");
        PrivateBus bus;
        NotificationService service(bus.address(), {"actions", "body"});
        service.holdCapabilities = true;
        ASSERT_TRUE(service.Own());
        DesktopNotifier notifier(bus.address());
        notifier.Notify(cp932::Text("新着"), cp932::Text("A & B <x>"));
        ASSERT_TRUE(SpinUntil([&] { return service.capabilityQueries == 1; }));
        SpinFor(200);
        EXPECT_TRUE(service.shown.empty());
        service.AnswerCapabilities();
        ASSERT_TRUE(SpinUntil([&] { return service.shown.size() == 1; }));
        EXPECT_EQ(service.shown[0].body.toStdString(), "A & B <x>");
    }
    {
        SCOPED_TRACE("a service that starts after the program");
        PrivateBus bus;
        DesktopNotifier notifier(bus.address());
        SpinFor(200);
        NotificationService service(bus.address(), {"actions", "body"});
        ASSERT_TRUE(service.Own());
        Notified notified;
        notified.Attach(notifier);
        notifier.Notify(cp932::Text("新着"), cp932::Text("A & B <x>"));
        ASSERT_TRUE(SpinUntil([&] { return service.shown.size() == 1; }));
        EXPECT_EQ(service.shown[0].body.toStdString(), "A & B <x>");
        EXPECT_TRUE(notified.failures.empty());
    }
}

TEST(DesktopNotifier, ClickingTheNotificationRestoresTheCharacter)
{
    PrivateBus bus;
    NotificationService service(bus.address(), kMarkupService);
    ASSERT_TRUE(service.Own());
    NotificationService impostor(bus.address(), kMarkupService, "impostor");
    DesktopNotifier notifier(bus.address());
    Notified notified;
    notified.Attach(notifier);
    notifier.Notify(cp932::Text("新着"), cp932::Text("本文"));
    ASSERT_TRUE(SpinUntil([&] { return notifier.CurrentId() != 0; }));
    const uint id = notifier.CurrentId();

    // Another program on the bus, another notification, another action: none of them restores.
    impostor.Emit("ActionInvoked", {id, QStringLiteral("default")});
    service.Emit("ActionInvoked", {id + 1, QStringLiteral("default")});
    service.Emit("ActionInvoked", {id, QStringLiteral("other")});
    SpinFor(300);
    EXPECT_EQ(notified.activated, 0);

    service.Emit("ActionInvoked", {id, QStringLiteral("default")});
    ASSERT_TRUE(SpinUntil([&] { return notified.activated == 1; }));

    // Once the service closed it, a late click on it does nothing.
    service.Emit("NotificationClosed", {id, 2u});
    ASSERT_TRUE(SpinUntil([&] { return notifier.CurrentId() == 0; }));
    service.Emit("ActionInvoked", {id, QStringLiteral("default")});
    SpinFor(200);
    EXPECT_EQ(notified.activated, 1);
}

TEST(DesktopNotifier, AMissingServiceOrBusIsReportedNotWaitedFor)
{
    PrivateBus bus;
    {
        DesktopNotifier notifier(bus.address());
        Notified notified;
        notified.Attach(notifier);
        notifier.Notify(cp932::Text("新着"), cp932::Text("本文"));
        EXPECT_TRUE(notified.failures.empty()) << "reported later, never inside the call";
        ASSERT_TRUE(SpinUntil([&] { return !notified.failures.empty(); }));
        EXPECT_NE(notified.failures[0].find("ServiceUnknown"), std::string::npos) << notified.failures[0];
        EXPECT_EQ(notifier.CurrentId(), 0u);
    }
    DesktopNotifier unconnected("unix:path=/nonexistent/lumiquill/bus");
    EXPECT_FALSE(unconnected.Connected());
    Notified notified;
    notified.Attach(unconnected);
    unconnected.Notify(cp932::Text("新着"), cp932::Text("本文"));
    EXPECT_EQ(notified.failures.size(), 1u);
    unconnected.Close();
}

}  // namespace

#include "DesktopNotifierTest.moc"
