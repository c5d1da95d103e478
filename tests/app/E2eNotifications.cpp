// A notification service for the end-to-end test: owns org.freedesktop.Notifications on the
// session bus it is given (DBUS_SESSION_BUS_ADDRESS), prints "ready", then one line per
// notification shown: "notify SUMMARY|BODY" in UTF-8, with the body's line feeds written as "\n".
// It offers plain bodies only, as many services do, so what it prints is what a user would read.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <iostream>

namespace {

class Notifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public Q_SLOTS:
    uint Notify(const QString& /*appName*/, uint replacesId, const QString& /*icon*/, const QString& summary,
                const QString& body, const QStringList& /*actions*/, const QVariantMap& /*hints*/, int /*timeout*/)
    {
        QString shown = body;
        shown.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
        std::cout << "notify " << summary.toStdString() << "|" << shown.toStdString() << std::endl;
        return replacesId != 0 ? replacesId : ++lastId_;
    }
    void CloseNotification(uint /*id*/) {}
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion)
    {
        vendor = QStringLiteral("test");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("e2e-notifications");
    }

private:
    uint lastId_ = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    Notifications service;
    if (!bus.isConnected() ||
        !bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service, QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::cerr << "cannot serve notifications on the session bus\n";
        return 1;
    }
    std::cout << "ready" << std::endl;
    return QCoreApplication::exec();
}

#include "E2eNotifications.moc"
