/*
 * Reads, writes and deletes account passwords in the desktop keyring through QtKeychain jobs, each
 * addressed by the "lumiquill:" + server service name and the UTF-8 user name as key. Every job is
 * parented to this object and deletes itself once it has finished. Its error becomes a
 * TKeyringStatus through StatusOf, which asks the bus daemon whether a Secret Service exists
 * before calling an unclassified error a failure. A read that finds nothing also asks the default
 * collection whether it is locked, so a declined unlock prompt reads as Unavailable rather than
 * NotFound. Passwords travel as code page 932 inside the program and as UTF-8 in the keyring.
 */
#include "platform/desktop/qt/Keyring.h"

#include "platform/text/Cp932.h"
#include "platform/text/qt/QtText.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QPointer>

#include <qt6keychain/keychain.h>

namespace {

constexpr const char* kSecretsName = "org.freedesktop.secrets";

// Declared ahead because StatusOf uses it; its body needs TQtKeyring, which is defined further
// down.
bool ServiceOnBus();

TKeyringStatus StatusOf(const QKeychain::Job& job)
{
    switch (job.error()) {
    case QKeychain::NoError: return TKeyringStatus::Ok;
    case QKeychain::EntryNotFound: return TKeyringStatus::NotFound;
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
    case QKeychain::NoBackendAvailable: return TKeyringStatus::Unavailable;
    default:
        // Without a service libsecret only says that D-Bus found nobody to ask; a keyring may
        // still come (the desktop's session starting), so it counts as not available now.
        return ServiceOnBus() ? TKeyringStatus::Failed : TKeyringStatus::Unavailable;
    }
}

// The job's key, and so the entry's "user" attribute: the account's code page 932 user name as
// UTF-8.
QString User(const TKeyringKey& key)
{
    return QString::fromStdString(cp932::ToUtf8(key.User));
}

// A declined unlock prompt reaches QtKeychain as "no such entry", which a move must not take for
// a password that is gone: the default collection's lock tells which it was.
void TellNotFoundFromLocked(QObject* context, std::function<void(TKeyringStatus)> done)
{
    QDBusMessage get = QDBusMessage::createMethodCall(QString::fromLatin1(kSecretsName),
                                                      QStringLiteral("/org/freedesktop/secrets/aliases/default"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    // The watcher belongs to `context`, so `done` is dropped, not called, when that object goes
    // first.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(get, 10000), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [done](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        // Only a valid reply saying Locked is false yields NotFound. A failed call, a missing
        // collection or a collection still locked after a declined prompt all yield Unavailable.
        const bool unlocked = reply.isValid() && !reply.value().variant().toBool();
        done(unlocked ? TKeyringStatus::NotFound : TKeyringStatus::Unavailable);
    });
}

bool ServiceOnBus()
{
    return TQtKeyring::ServiceAvailable();
}

}  // namespace

TQtKeyring::TQtKeyring(QObject* parent) : QObject(parent) {}

QString TQtKeyring::ServiceName(const TKeyringKey& key)
{
    return QStringLiteral("lumiquill:") + QString::fromStdString(cp932::ToUtf8(key.Server));
}

bool TQtKeyring::ServiceAvailable()
{
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    if (!bus) return false;
    // Owned now is enough; otherwise an activatable name also counts, because D-Bus can start that
    // service on the first request.
    const QDBusReply<bool> owned = bus->isServiceRegistered(QString::fromLatin1(kSecretsName));
    if (owned.isValid() && owned.value()) return true;
    const QDBusReply<QStringList> activatable = bus->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(QString::fromLatin1(kSecretsName));
}

void TQtKeyring::Read(const TKeyringKey& key, TReadDone done)
{
    auto* job = new QKeychain::ReadPasswordJob(ServiceName(key), this);
    // Parented to this as well, so a job still running when the keyring is destroyed goes with it
    // and its answer never comes.
    job->setAutoDelete(true);
    job->setKey(User(key));
    connect(job, &QKeychain::Job::finished, this, [this, done](QKeychain::Job* finished) {
        const TKeyringStatus status = StatusOf(*finished);
        if (status == TKeyringStatus::NotFound) {
            // The status from the lock check replaces NotFound, and the password is always empty.
            TellNotFoundFromLocked(this, [done](TKeyringStatus told) { done(told, std::string()); });
            return;
        }
        if (status != TKeyringStatus::Ok) return done(status, std::string());
        const auto password = cp932::FromQString(static_cast<QKeychain::ReadPasswordJob*>(finished)->textData());
        // A password the server could not be sent as it is stored.
        if (!password) return done(TKeyringStatus::Failed, std::string());
        done(TKeyringStatus::Ok, *password);
    });
    job->start();
}

void TQtKeyring::Write(const TKeyringKey& key, const std::string& password, TDone done)
{
    auto* job = new QKeychain::WritePasswordJob(ServiceName(key), this);
    job->setAutoDelete(true);
    job->setKey(User(key));
    // Stored as UTF-8. Read converts it back and reports Failed when the text has no code page 932
    // form.
    job->setTextData(QString::fromStdString(cp932::ToUtf8(password)));
    connect(job, &QKeychain::Job::finished, this, [done](QKeychain::Job* finished) { done(StatusOf(*finished)); });
    job->start();
}

void TQtKeyring::Delete(const TKeyringKey& key, TDone done)
{
    auto* job = new QKeychain::DeletePasswordJob(ServiceName(key), this);
    job->setAutoDelete(true);
    job->setKey(User(key));
    connect(job, &QKeychain::Job::finished, this, [done](QKeychain::Job* finished) { done(StatusOf(*finished)); });
    job->start();
}
