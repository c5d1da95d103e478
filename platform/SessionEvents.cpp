/*
 * Turns the login manager's sleep signal and Qt's network reachability into the SessionEvents
 * callbacks. The private Receiver QObject holds the bus connection and the slots, which forward to
 * SleepSignal and SetNetwork; those two decide whether to call OnCheckSoon or
 * OnNetworkDownChanged. The constructor picks the bus, subscribes to PrepareForSleep and loads the
 * network backend. The destructor removes the D-Bus subscription before the Receiver member is
 * destroyed.
 */
#include "platform/SessionEvents.h"

#include <QDBusConnection>
#include <QNetworkInformation>
#include <QObject>
#include <QString>

namespace {
const QString kLoginService = QStringLiteral("org.freedesktop.login1");
const QString kLoginPath = QStringLiteral("/org/freedesktop/login1");
const QString kLoginInterface = QStringLiteral("org.freedesktop.login1.Manager");

// Qt's five reachability levels become three: Local, Site and Online all count as up.
SessionEvents::Network FromReachability(QNetworkInformation::Reachability reachability)
{
    switch (reachability) {
    case QNetworkInformation::Reachability::Unknown:
        return SessionEvents::Network::Unknown;
    case QNetworkInformation::Reachability::Disconnected:
        return SessionEvents::Network::Down;
    case QNetworkInformation::Reachability::Local:
    case QNetworkInformation::Reachability::Site:
    case QNetworkInformation::Reachability::Online:
        // A mail server may well be on the local network.
        return SessionEvents::Network::Up;
    }
    // Reached only for a value outside the listed ones.
    return SessionEvents::Network::Unknown;
}
}  // namespace

// Qt delivers D-Bus signals and network changes to slots of a QObject.
class SessionEvents::Receiver : public QObject {
    Q_OBJECT
public:
    explicit Receiver(SessionEvents& owner) : owner_(owner) {}
    ~Receiver() override
    {
        // Only a connection made by address and name is closed; the shared systemBus() connection
        // is left alone.
        if (!privateName.isEmpty()) QDBusConnection::disconnectFromBus(privateName);
    }

    // Unset when the options ask for no bus (an empty address).
    std::optional<QDBusConnection> bus;
    // The name of a connection of our own (to a bus given by address), closed with us.
    QString privateName;

public Q_SLOTS:
    void PrepareForSleep(bool starting) { owner_.SleepSignal(starting); }
    void ReachabilityChanged(QNetworkInformation::Reachability reachability)
    {
        owner_.SetNetwork(FromReachability(reachability));
    }

private:
    SessionEvents& owner_;
};

SessionEvents::SessionEvents() : SessionEvents(Options{}) {}

SessionEvents::SessionEvents(Options options) : receiver_(std::make_unique<Receiver>(*this))
{
    if (!options.systemBusAddress) {
        receiver_->bus = QDBusConnection::systemBus();
    } else if (!options.systemBusAddress->empty()) {
        // Qt shares connections by name, so each object gets a new name; otherwise one object's
        // destructor would close another's connection.
        static int count = 0;
        receiver_->privateName = QStringLiteral("lumiquill-session-events-%1").arg(++count);
        receiver_->bus = QDBusConnection::connectToBus(QString::fromStdString(*options.systemBusAddress),
                                                       receiver_->privateName);
    }
    // No system bus (a container, a minimal session): no sleep signal, and nothing else to do.
    if (receiver_->bus && receiver_->bus->isConnected()) {
        // connect returns false when the subscription fails, so WatchingSleep then reports false
        // even with a bus.
        watchingSleep_ = receiver_->bus->connect(kLoginService, kLoginPath, kLoginInterface,
                                                 QStringLiteral("PrepareForSleep"), receiver_.get(),
                                                 SLOT(PrepareForSleep(bool)));
    }

    if (options.watchNetwork &&
        QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        QNetworkInformation* information = QNetworkInformation::instance();
        network_ = FromReachability(information->reachability());
        // Starting out down counts as a spell of down, so the first later report of up raises
        // NetworkBack.
        downSinceUp_ = network_ == Network::Down;
        QObject::connect(information, &QNetworkInformation::reachabilityChanged, receiver_.get(),
                         &Receiver::ReachabilityChanged);
    }
}

SessionEvents::~SessionEvents()
{
    // Only a subscription that succeeded is undone.
    if (receiver_->bus && watchingSleep_) {
        receiver_->bus->disconnect(kLoginService, kLoginPath, kLoginInterface, QStringLiteral("PrepareForSleep"),
                                   receiver_.get(), SLOT(PrepareForSleep(bool)));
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
    // A repeat of the current state raises nothing.
    if (state == before) return;
    network_ = state;
    const bool wasDown = before == Network::Down;
    const bool isDown = state == Network::Down;
    // A spell of "unknown" between down and up is still a return.
    if (isDown) downSinceUp_ = true;
    const bool back = state == Network::Up && downSinceUp_;
    if (state == Network::Up) downSinceUp_ = false;
    // Fires only on crossing into or out of Down: Unknown to Up changes nothing here, while Down
    // to Unknown reports down as false.
    if (wasDown != isDown && OnNetworkDownChanged) OnNetworkDownChanged(this, isDown);
    // OnNetworkDownChanged has already run when OnCheckSoon is called, so the cycle sees the
    // network as up.
    if (back && OnCheckSoon) OnCheckSoon(this, Reason::NetworkBack);
}

void SessionEvents::SleepSignal(bool starting)
{
    // Only the way back matters: going to sleep needs nothing from us.
    if (!starting && OnCheckSoon) OnCheckSoon(this, Reason::Woke);
}

#include "SessionEvents.moc"
