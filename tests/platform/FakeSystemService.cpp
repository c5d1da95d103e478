// A stand-in for the system services the session events listen to, for tests. Connects to the
// system bus (DBUS_SYSTEM_BUS_ADDRESS) and prints "ready"; with --no-name it owns no name (an
// impostor sending the same signals). Ends at the end of its input.
//
// As the login manager (the default): owns org.freedesktop.login1 and, for each line "true" or
// "false" on its standard input, sends PrepareForSleep with that value and prints "sent".
//
// As NetworkManager (--network-manager N): owns org.freedesktop.NetworkManager with its State
// property at N; for each line "state M" sets it to M, sends StateChanged(M) and prints "sent";
// the line "leave" gives up the name and prints "sent".

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QObject>
#include <QSocketNotifier>

#include <unistd.h>

#include <cstring>
#include <iostream>
#include <string>

namespace {

class NetworkManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager")
    Q_PROPERTY(uint State READ State)
public:
    uint State() const { return state; }
    uint state = 0;
};

// A round trip to the bus: what was sent has left before "sent" is printed.
void Sent(QDBusConnection& bus)
{
    bus.interface()->serviceOwner(QStringLiteral("org.freedesktop.DBus"));
    std::cout << "sent" << std::endl;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    bool impostor = false;
    bool networkManager = false;
    NetworkManager network;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-name") == 0) impostor = true;
        if (std::strcmp(argv[i], "--network-manager") == 0 && i + 1 < argc) {
            networkManager = true;
            network.state = static_cast<uint>(std::stoul(argv[++i]));
        }
    }
    const QString service = networkManager ? QStringLiteral("org.freedesktop.NetworkManager")
                                           : QStringLiteral("org.freedesktop.login1");
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        std::cerr << "no system bus: " << bus.lastError().message().toStdString() << "\n";
        return 1;
    }
    if (networkManager && !bus.registerObject(QStringLiteral("/org/freedesktop/NetworkManager"), &network,
                                              QDBusConnection::ExportAllProperties)) {
        std::cerr << "cannot register the NetworkManager object\n";
        return 1;
    }
    if (!impostor && !bus.registerService(service)) {
        std::cerr << "cannot own " << service.toStdString() << "\n";
        return 1;
    }
    const auto take = [&](const std::string& line) {
        if (networkManager && line.rfind("state ", 0) == 0) {
            network.state = static_cast<uint>(std::stoul(line.substr(6)));
            QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/NetworkManager"),
                                                             QStringLiteral("org.freedesktop.NetworkManager"),
                                                             QStringLiteral("StateChanged"));
            signal << network.state;
            bus.send(signal);
            Sent(bus);
        } else if (networkManager && line == "leave") {
            bus.unregisterService(service);
            Sent(bus);
        } else if (!networkManager && (line == "true" || line == "false")) {
            QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                             QStringLiteral("org.freedesktop.login1.Manager"),
                                                             QStringLiteral("PrepareForSleep"));
            signal << (line == "true");
            bus.send(signal);
            Sent(bus);
        }
    };
    std::string pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            take(line);
        }
    });
    std::cout << "ready" << std::endl;
    return QCoreApplication::exec();
}

#include "FakeSystemService.moc"
