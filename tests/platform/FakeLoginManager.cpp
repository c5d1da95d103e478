// A stand-in login manager for tests: connects to the system bus (DBUS_SYSTEM_BUS_ADDRESS), owns
// org.freedesktop.login1 unless started with --no-name (an impostor), prints "ready" and then,
// for each line "true" or "false" on its standard input, sends PrepareForSleep with that value
// and prints "sent". Ends at the end of its input.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <cstring>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const bool impostor = argc > 1 && std::strcmp(argv[1], "--no-name") == 0;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        std::cerr << "no system bus: " << bus.lastError().message().toStdString() << "\n";
        return 1;
    }
    if (!impostor && !bus.registerService(QStringLiteral("org.freedesktop.login1"))) {
        std::cerr << "cannot own org.freedesktop.login1\n";
        return 1;
    }
    std::cout << "ready" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line != "true" && line != "false") continue;
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        signal << (line == "true");
        bus.send(signal);
        // A round trip to the bus: the signal has left before "sent" is printed.
        bus.interface()->serviceOwner(QStringLiteral("org.freedesktop.DBus"));
        std::cout << "sent" << std::endl;
    }
    return 0;
}
