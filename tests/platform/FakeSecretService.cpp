// A small Secret Service for tests, on the session bus (DBUS_SESSION_BUS_ADDRESS): one collection
// (the alias "default"), secrets sent in the clear (it refuses every other session algorithm, so
// the client falls back to "plain"), kept in memory. Prints "ready" once it owns
// org.freedesktop.secrets, and one line per request that changes or reads a secret
// ("create <server attribute>", "refused create ...", "secret ...", "delete ..."). Ends at the end of
// its input.
//
//   --locked        the collection starts locked: reads and writes need an unlock, which answers
//                   with a prompt
//   --decline       the prompt is dismissed, as when the user declines it (default: it unlocks)
//   --prompt-ms N   the prompt answers N ms after it was shown (default 300), as a user would
//   --fail-create N the N-th item written is refused with an error (1 = the first)

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMap>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

#include <cstring>
#include <iostream>
#include <map>
#include <string>

namespace {

// The Secret Service's wire form of a secret: the session it belongs to, the session parameters
// (empty for plain), the secret bytes and their content type. Both operators below marshal the
// fields in this order.
struct Secret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

// Writes a Secret as one D-Bus structure, field by field. main registers it with
// qDBusRegisterMetaType, so QVariant::fromValue can send a Secret or a SecretMap.
QDBusArgument& operator<<(QDBusArgument& argument, const Secret& secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

// Reads the same structure back. Collection uses it, through qdbus_cast<Secret>, on the secret
// argument of CreateItem.
const QDBusArgument& operator>>(const QDBusArgument& argument, Secret& secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

}  // namespace

using StringMap = QMap<QString, QString>;
using SecretMap = QMap<QDBusObjectPath, Secret>;
// Declared outside the namespace so that QVariant and qdbus_cast can name these types.
Q_DECLARE_METATYPE(Secret)
Q_DECLARE_METATYPE(SecretMap)

namespace {

// Every object lives under kRoot, and handleMessage routes on these paths. kAlias is routed
// exactly like kCollection, so the alias answers as the collection.
const QString kRoot = QStringLiteral("/org/freedesktop/secrets");
const QString kCollection = kRoot + QStringLiteral("/collection/test");
const QString kAlias = kRoot + QStringLiteral("/aliases/default");
// The only session: OpenSession returns it, and every Secret sent back carries it.
const QString kSession = kRoot + QStringLiteral("/session/plain");

// One stored entry, kept in items_ under its object path.
struct Item {
    StringMap attributes;
    QByteArray value;
    QString label;
};

// It is registered with SubPath, so every path below kRoot reaches handleMessage. main sets the
// public fields from the command line before registering it.
class SecretService final : public QDBusVirtualObject {
public:
    // Only a prompt that completes without a decline turns this back to false. failCreate counts
    // down in Collection.
    bool locked = false;
    bool decline = false;
    int promptMs = 300;
    int failCreate = 0;

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        // Kept for the helpers and for the prompt's timer, which sends Completed later, outside
        // any call to handleMessage.
        bus_ = connection;
        const QString path = message.path();
        const QString member = message.member();
        const QString interface = message.interface();
        // Checked before the path, so Get and GetAll on any object go to Properties.
        if (interface == QLatin1String("org.freedesktop.DBus.Properties")) return Properties(message);
        if (path == kRoot) return Service(message, member);
        if (path == kCollection || path == kAlias) return Collection(message, member);
        // These paths come from NewPrompt.
        if (path.startsWith(kRoot + QStringLiteral("/prompt/"))) return Prompt(message, member);
        // Item paths are keys of items_. After a Delete, that path falls through to UnknownObject.
        if (items_.contains(path)) return ItemCall(message, path, member);
        return Error(message, "org.freedesktop.DBus.Error.UnknownObject", "no such object");
    }

private:
    // Reply and Error both return true: a message counts as handled once it has been answered,
    // even with an error.
    bool Reply(const QDBusMessage& message, const QVariantList& arguments)
    {
        bus_.send(message.createReply(arguments));
        return true;
    }
    bool Error(const QDBusMessage& message, const char* name, const char* text)
    {
        bus_.send(message.createErrorReply(QString::fromLatin1(name), QString::fromLatin1(text)));
        return true;
    }
    // Wraps path strings as QDBusObjectPath values so they marshal as an array of object paths.
    static QVariant Paths(const QStringList& paths)
    {
        QList<QDBusObjectPath> list;
        for (const QString& path : paths) list.append(QDBusObjectPath(path));
        return QVariant::fromValue(list);
    }
    // Finds every item whose attributes hold each key and value of wanted, so an empty wanted
    // matches all items. QMap::value gives an empty string for an absent key. For example,
    // {server: a} matches {server: a, user: u}. Results follow items_'s path order.
    QStringList Matching(const StringMap& wanted) const
    {
        QStringList found;
        for (auto it = items_.begin(); it != items_.end(); ++it) {
            bool all = true;
            for (auto want = wanted.begin(); want != wanted.end(); ++want) all = all && it->second.attributes.value(want.key()) == want.value();
            if (all) found.append(it->first);
        }
        return found;
    }
    // A prompt for an unlock; it answers by itself once shown (Prompt).
    QString NewPrompt()
    {
        // For example, the first call gives ".../prompt/p1" and the next ".../prompt/p2". The
        // counter is never reset.
        return kRoot + QStringLiteral("/prompt/p") + QString::number(++prompts_);
    }

    bool Service(const QDBusMessage& message, const QString& member)
    {
        const QVariantList arguments = message.arguments();
        if (member == QLatin1String("OpenSession")) {
            // The reply's output is an empty variant, since plain needs no key exchange.
            if (arguments.value(0).toString() != QLatin1String("plain")) {
                return Error(message, "org.freedesktop.DBus.Error.NotSupported", "only plain");
            }
            return Reply(message, {QVariant::fromValue(QDBusVariant(QString())), QVariant::fromValue(QDBusObjectPath(kSession))});
        }
        if (member == QLatin1String("SearchItems")) {
            const StringMap wanted = qdbus_cast<StringMap>(arguments.value(0));
            const QStringList found = Matching(wanted);
            // When open, the matches go in the first (unlocked) list. When locked, they go in the
            // second (locked) list, so the client has to Unlock before it can read them.
            return Reply(message, {Paths(locked ? QStringList() : found), Paths(locked ? found : QStringList())});
        }
        if (member == QLatin1String("Unlock")) {
            // When open, the requested objects are echoed back as unlocked, with "/" meaning no
            // prompt. When locked, nothing is unlocked yet and the client gets a new prompt to
            // call.
            if (!locked) return Reply(message, {arguments.value(0), QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")))});
            return Reply(message, {Paths({}), QVariant::fromValue(QDBusObjectPath(NewPrompt()))});
        }
        if (member == QLatin1String("GetSecrets")) {
            SecretMap secrets;
            // While locked, the reply is an empty map rather than an error. Paths that are not
            // items are skipped without complaint.
            if (!locked) {
                for (const QDBusObjectPath& path : qdbus_cast<QList<QDBusObjectPath>>(arguments.value(0))) {
                    const auto found = items_.find(path.path());
                    if (found == items_.end()) continue;
                    secrets.insert(path, Secret{QDBusObjectPath(kSession), {}, found->second.value, QStringLiteral("text/plain")});
                    Say("secret " + found->second.attributes.value(QStringLiteral("server")));
                }
            }
            return Reply(message, {QVariant::fromValue(secrets)});
        }
        // Any alias name resolves to the one collection.
        if (member == QLatin1String("ReadAlias")) return Reply(message, {QVariant::fromValue(QDBusObjectPath(kCollection))});
        return Error(message, "org.freedesktop.DBus.Error.UnknownMethod", "not here");
    }

    bool Collection(const QDBusMessage& message, const QString& member)
    {
        if (member != QLatin1String("CreateItem")) return Error(message, "org.freedesktop.DBus.Error.UnknownMethod", "not here");
        // Argument 0 holds the item's properties and argument 1 the secret. No further argument is
        // read.
        const QVariantMap properties = qdbus_cast<QVariantMap>(message.arguments().value(0));
        const Secret secret = qdbus_cast<Secret>(message.arguments().value(1));
        const QVariant attributesValue = properties.value(QStringLiteral("org.freedesktop.Secret.Item.Attributes"));
        // The attributes property may arrive still marshalled, as a QDBusArgument, or already as a
        // StringMap; both are accepted.
        const StringMap attributes = attributesValue.canConvert<QDBusArgument>()
                                         ? qdbus_cast<StringMap>(attributesValue.value<QDBusArgument>())
                                         : attributesValue.value<StringMap>();
        const QString server = attributes.value(QStringLiteral("server"));
        // The lock is checked before the failure countdown, so a write refused for the lock does
        // not use up --fail-create.
        if (locked) {
            Say("refused create " + server + " (locked)");
            return Error(message, "org.freedesktop.Secret.Error.IsLocked", "the collection is locked");
        }
        // With --fail-create 2, the first write brings the count to 1 and goes through, and the
        // second brings it to 0 and is refused. After that the count stays 0 and nothing fails
        // again.
        if (failCreate > 0 && --failCreate == 0) {
            Say("refused create " + server + " (failure)");
            return Error(message, "org.freedesktop.DBus.Error.Failed", "the disk is full");
        }
        QString path;
        const QStringList same = Matching(attributes);
        // An item already holding all these attributes keeps its path and is overwritten.
        // Otherwise the item gets the next number, as in ".../collection/test/1"; numbers are not
        // reused after a Delete.
        path = same.isEmpty() ? kCollection + QStringLiteral("/") + QString::number(++created_) : same.front();
        items_[path] = Item{attributes, secret.value, properties.value(QStringLiteral("org.freedesktop.Secret.Item.Label")).toString()};
        Say("create " + server);
        // The second path, "/", tells the client that no prompt is needed.
        return Reply(message, {QVariant::fromValue(QDBusObjectPath(path)), QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")))});
    }

    bool ItemCall(const QDBusMessage& message, const QString& path, const QString& member)
    {
        if (member == QLatin1String("Delete")) {
            if (locked) return Error(message, "org.freedesktop.Secret.Error.IsLocked", "the collection is locked");
            // The line is printed before the erase, because the server name comes from the item
            // being removed.
            Say("delete " + items_[path].attributes.value(QStringLiteral("server")));
            items_.erase(path);
            return Reply(message, {QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")))});
        }
        if (member == QLatin1String("GetSecret")) {
            if (locked) return Error(message, "org.freedesktop.Secret.Error.IsLocked", "the collection is locked");
            return Reply(message, {QVariant::fromValue(Secret{QDBusObjectPath(kSession), {}, items_[path].value, QStringLiteral("text/plain")})});
        }
        return Error(message, "org.freedesktop.DBus.Error.UnknownMethod", "not here");
    }

    // Dismiss is just acknowledged. Prompt is answered at once, and Completed follows promptMs
    // later, so the client's event loop keeps running while the "user" decides.
    bool Prompt(const QDBusMessage& message, const QString& member)
    {
        const QString path = message.path();
        if (member == QLatin1String("Dismiss")) return Reply(message, {});
        if (member != QLatin1String("Prompt")) return Error(message, "org.freedesktop.DBus.Error.UnknownMethod", "not here");
        Reply(message, {});
        Say(decline ? "prompt declined" : "prompt unlocks");
        QTimer::singleShot(promptMs, [this, path] {
            // The lock is cleared before Completed goes out, so calls the client makes on
            // receiving it find the collection open. A decline leaves the lock as it was.
            if (!decline) locked = false;
            QDBusMessage completed =
                QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.Secret.Prompt"), QStringLiteral("Completed"));
            // Completed carries whether it was dismissed, then a variant with the unlocked paths,
            // which is empty when declined.
            completed << decline
                      << QVariant::fromValue(QDBusVariant(decline ? Paths({}) : Paths({kCollection})));
            bus_.send(completed);
        });
        return true;
    }

    // Collects every property of the object at the path, ignoring the interface argument; an
    // unknown path yields none. It then answers Get or GetAll, and anything else, such as Set,
    // gets PropertyReadOnly.
    bool Properties(const QDBusMessage& message)
    {
        const QString path = message.path();
        QVariantMap all;
        if (path == kRoot) {
            all.insert(QStringLiteral("Collections"), Paths({kCollection}));
        } else if (path == kCollection || path == kAlias) {
            QStringList paths;
            // Items lists every item, whether locked or not.
            for (const auto& [itemPath, item] : items_) paths.append(itemPath);
            all.insert(QStringLiteral("Items"), Paths(paths));
            all.insert(QStringLiteral("Locked"), locked);
            all.insert(QStringLiteral("Label"), QStringLiteral("Test"));
        } else if (items_.contains(path)) {
            all.insert(QStringLiteral("Locked"), locked);
            all.insert(QStringLiteral("Label"), items_[path].label);
            all.insert(QStringLiteral("Attributes"), QVariant::fromValue(items_[path].attributes));
        }
        if (message.member() == QLatin1String("GetAll")) return Reply(message, {all});
        if (message.member() == QLatin1String("Get")) {
            // Argument 1 is the property name.
            const QString name = message.arguments().value(1).toString();
            if (!all.contains(name)) return Error(message, "org.freedesktop.DBus.Error.InvalidArgs", "no such property");
            return Reply(message, {QVariant::fromValue(QDBusVariant(all.value(name)))});
        }
        return Error(message, "org.freedesktop.DBus.Error.PropertyReadOnly", "read only");
    }

    // std::endl flushes, so a test reading the pipe sees each line as soon as it happens.
    static void Say(const QString& line) { std::cout << line.toStdString() << std::endl; }

    // Starts unconnected and is set by the first handleMessage.
    QDBusConnection bus_{QString()};
    std::map<QString, Item> items_;
    // Counters behind the item and prompt path numbers.
    int created_ = 0;
    int prompts_ = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // Registered before any message can be marshalled.
    qDBusRegisterMetaType<Secret>();
    qDBusRegisterMetaType<SecretMap>();
    qDBusRegisterMetaType<StringMap>();
    SecretService service;
    // Options may come in any order. The two options taking a number read the next argument and
    // are ignored when they come last. atoi turns text that is not a number into 0, which for
    // --fail-create means no failure.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--locked") == 0) service.locked = true;
        if (std::strcmp(argv[i], "--decline") == 0) service.decline = true;
        if (std::strcmp(argv[i], "--prompt-ms") == 0 && i + 1 < argc) service.promptMs = std::atoi(argv[++i]);
        if (std::strcmp(argv[i], "--fail-create") == 0 && i + 1 < argc) service.failCreate = std::atoi(argv[++i]);
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The object is registered before the name is owned, so a client finding the name always
    // reaches live paths. If either step fails, the program exits with 1 and never prints "ready".
    if (!bus.isConnected() || !bus.registerVirtualObject(kRoot, &service, QDBusConnection::SubPath) ||
        !bus.registerService(QStringLiteral("org.freedesktop.secrets"))) {
        std::cerr << "cannot serve org.freedesktop.secrets" << std::endl;
        return 1;
    }
    std::cout << "ready" << std::endl;
    // What is read from standard input is thrown away. End of input (read returns 0) or an error
    // quits the loop.
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        if (::read(0, buffer, sizeof buffer) <= 0) QCoreApplication::quit();
    });
    return application.exec();
}
