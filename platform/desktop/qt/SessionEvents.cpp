#include "platform/desktop/qt/SessionEvents.h"

#include "platform/network/RouteWatch.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QObject>
#include <QSocketNotifier>
#include <QString>

namespace {
const QString kLoginService = QStringLiteral("org.freedesktop.login1");
const QString kLoginPath = QStringLiteral("/org/freedesktop/login1");
const QString kLoginInterface = QStringLiteral("org.freedesktop.login1.Manager");

const QString kNetworkService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kNetworkPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kNetworkInterface = QStringLiteral("org.freedesktop.NetworkManager");
}  // namespace

// Qt delivers D-Bus signals and network changes to slots of a QObject.
class SessionEvents::Receiver : public QObject {
    Q_OBJECT
public:
    explicit Receiver(SessionEvents& owner) : owner_(owner) {}
    ~Receiver() override
    {
        if (!privateName.isEmpty()) QDBusConnection::disconnectFromBus(privateName);
    }

    std::optional<QDBusConnection> bus;
    // The name of a connection of our own (to a bus given by address), closed with us.
    QString privateName;

public Q_SLOTS:
    void PrepareForSleep(bool starting) { owner_.SleepSignal(starting); }
    void NetworkStateChanged(uint state)
    {
        // A signal is newer than any answer still on its way.
        ++generation_;
        UseRoutes(false);
        owner_.SetNetwork(SessionEvents::FromNetworkManagerState(state));
    }

public:
    // Asks NetworkManager for its state once, without waiting for it: a slow or stuck service
    // must not hold up the program.
    void AskNetworkState()
    {
        QDBusMessage get = QDBusMessage::createMethodCall(kNetworkService, kNetworkPath,
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get << kNetworkInterface << QStringLiteral("State");
        // Only asked, never started: one the user stopped stays stopped.
        get.setAutoStartService(false);
        auto* watcher = new QDBusPendingCallWatcher(bus->asyncCall(get), this);
        const unsigned asked = generation_;
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, asked] {
            watcher->deleteLater();
            const QDBusPendingReply<QDBusVariant> reply = *watcher;
            if (asked != generation_) return;
            bool ok = false;
            const uint state = reply.isError() ? 0 : reply.value().variant().toUInt(&ok);
            // No NetworkManager (or none that answers): the kernel's routes tell instead.
            if (!ok) {
                UseRoutes(true);
                return;
            }
            UseRoutes(false);
            owner_.SetNetwork(SessionEvents::FromNetworkManagerState(state));
        });
    }
    // NetworkManager came onto the bus or left it.
    void NetworkServiceChanged(bool present)
    {
        ++generation_;
        if (present) AskNetworkState();
        else UseRoutes(true);
    }

    // The kernel's routes as the network state, while NetworkManager does not say it: a default
    // route is up, none is down. Where they cannot be watched (or may not be), the state is unknown.
    void UseRoutes(bool use)
    {
        if (!use) {
            routeNotifier_.reset();
            routes_.reset();
            return;
        }
        if (routes_) return;
        if (!routesAllowed) {
            owner_.SetNetwork(SessionEvents::Network::Unknown);
            return;
        }
        auto opened = RouteWatch::Open();
        if (!opened) {
            owner_.SetNetwork(SessionEvents::Network::Unknown);
            return;
        }
        routes_ = std::move(opened.value());
        routeNotifier_ = std::make_unique<QSocketNotifier>(routes_->Descriptor(), QSocketNotifier::Read);
        connect(routeNotifier_.get(), &QSocketNotifier::activated, this, [this] {
            if (routes_->Update()) owner_.SetNetwork(FromRoutes());
        });
        owner_.SetNetwork(FromRoutes());
    }

    bool routesAllowed = true;

private:
    SessionEvents::Network FromRoutes() const
    {
        return routes_->HasDefaultRoute() ? SessionEvents::Network::Up : SessionEvents::Network::Down;
    }

    SessionEvents& owner_;
    unsigned generation_ = 0;
    std::unique_ptr<RouteWatch> routes_;
    std::unique_ptr<QSocketNotifier> routeNotifier_;
};

SessionEvents::SessionEvents() : SessionEvents(Options{}) {}

SessionEvents::SessionEvents(Options options) : receiver_(std::make_unique<Receiver>(*this))
{
    if (!options.systemBusAddress) {
        receiver_->bus = QDBusConnection::systemBus();
    } else if (!options.systemBusAddress->empty()) {
        static int count = 0;
        receiver_->privateName = QStringLiteral("lumiquill-session-events-%1").arg(++count);
        receiver_->bus = QDBusConnection::connectToBus(QString::fromStdString(*options.systemBusAddress),
                                                       receiver_->privateName);
    }
    // No system bus (a container, a minimal session): no sleep signal, and the network from the
    // routes alone (below).
    if (receiver_->bus && receiver_->bus->isConnected()) {
        watchingSleep_ = receiver_->bus->connect(kLoginService, kLoginPath, kLoginInterface,
                                                 QStringLiteral("PrepareForSleep"), receiver_.get(),
                                                 SLOT(PrepareForSleep(bool)));
    }

    receiver_->routesAllowed = options.routesWithoutNetworkManager;
    if (options.watchNetwork && receiver_->bus && receiver_->bus->isConnected()) {
        watchingNetwork_ = receiver_->bus->connect(kNetworkService, kNetworkPath, kNetworkInterface,
                                                   QStringLiteral("StateChanged"), receiver_.get(),
                                                   SLOT(NetworkStateChanged(uint)));
        if (watchingNetwork_) {
            auto* service = new QDBusServiceWatcher(kNetworkService, *receiver_->bus,
                                                    QDBusServiceWatcher::WatchForOwnerChange, receiver_.get());
            QObject::connect(service, &QDBusServiceWatcher::serviceOwnerChanged, receiver_.get(),
                             [receiver = receiver_.get()](const QString&, const QString&, const QString& owner) {
                                 receiver->NetworkServiceChanged(!owner.isEmpty());
                             });
            receiver_->AskNetworkState();
        }
    }
    if (options.watchNetwork && !watchingNetwork_) receiver_->UseRoutes(true);
}

SessionEvents::~SessionEvents()
{
    if (receiver_->bus && watchingSleep_) {
        receiver_->bus->disconnect(kLoginService, kLoginPath, kLoginInterface, QStringLiteral("PrepareForSleep"),
                                   receiver_.get(), SLOT(PrepareForSleep(bool)));
    }
    if (receiver_->bus && watchingNetwork_) {
        receiver_->bus->disconnect(kNetworkService, kNetworkPath, kNetworkInterface, QStringLiteral("StateChanged"),
                                   receiver_.get(), SLOT(NetworkStateChanged(uint)));
    }
}

bool SessionEvents::WatchingNetwork() const
{
    return watchingNetwork_;
}

SessionEvents::Network SessionEvents::FromNetworkManagerState(unsigned state)
{
    switch (state) {
    case 10:  // asleep: networking is switched off
    case 20:  // disconnected
    case 30:  // disconnecting
        return Network::Down;
    case 50:  // connected, local only: a mail server may well be on the local network
    case 60:  // connected, site
    case 70:  // connected, global
        return Network::Up;
    default:  // unknown, and connecting (nothing active yet, but on its way)
        return Network::Unknown;
    }
}

bool SessionEvents::WatchingSleep() const
{
    return watchingSleep_;
}

SessionEvents::Network SessionEvents::NetworkState() const
{
    return network_;
}

void SessionEvents::SetNetwork(Network state)
{
    const Network before = network_;
    if (state == before) return;
    network_ = state;
    const bool wasDown = before == Network::Down;
    const bool isDown = state == Network::Down;
    // A spell of "unknown" between down and up is still a return.
    if (isDown) downSinceUp_ = true;
    const bool back = state == Network::Up && downSinceUp_;
    if (state == Network::Up) downSinceUp_ = false;
    if (wasDown != isDown && OnNetworkDownChanged) OnNetworkDownChanged(this, isDown);
    if (back && OnCheckSoon) OnCheckSoon(this, Reason::NetworkBack);
}

void SessionEvents::SleepSignal(bool starting)
{
    // Going to sleep: connections kept open would be dead on waking, so their owners close them.
    if (OnSleepChanged) OnSleepChanged(this, starting);
    if (!starting && OnCheckSoon) OnCheckSoon(this, Reason::Woke);
}

#include "SessionEvents.moc"
