// The keyring through QtKeychain on a private session bus, by LUMIQUILL_KEYRING: 1, a real keyring
// daemon unlocked from a test password (headless); 2, a small stand-in service that each test
// starts as it needs it (a locked collection, a declined prompt, a write that fails); 0, no keyring
// service at all. Each test runs in a process of its own (the session bus is the process's), so
// every test starts with a fresh bus and an empty keyring.

#include "app/KeyringSetting.h"
#include "platform/desktop/qt/Keyring.h"
#include "platform/text/Cp932.h"
#include "testdoubles/VirtualEventLoop.h"
#include "tests/platform/PrivateBus.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using testsupport::SpinUntil;
using StringMap = QMap<QString, QString>;

struct ReadAnswer {
    TKeyringStatus status;
    std::string password;
};

std::optional<ReadAnswer> ReadNow(TQtKeyring& keyring, const TKeyringKey& key)
{
    std::optional<ReadAnswer> answer;
    keyring.Read(key, [&](TKeyringStatus status, const std::string& password) { answer = ReadAnswer{status, password}; });
    SpinUntil([&] { return answer.has_value(); }, 20000);
    return answer;
}

std::optional<TKeyringStatus> Do(const std::function<void(TKeyring::TDone)>& request)
{
    std::optional<TKeyringStatus> answer;
    request([&](TKeyringStatus status) { answer = status; });
    SpinUntil([&] { return answer.has_value(); }, 20000);
    return answer;
}

#if LUMIQUILL_KEYRING == 1

// The items of the keyring whose attributes include `attributes`, each with all its attributes.
std::vector<StringMap> Search(const StringMap& attributes)
{
    QDBusMessage search = QDBusMessage::createMethodCall("org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                         "org.freedesktop.Secret.Service", "SearchItems");
    search << QVariant::fromValue(attributes);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(search);
    std::vector<StringMap> items;
    if (reply.type() != QDBusMessage::ReplyMessage) return items;
    QList<QDBusObjectPath> paths = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0));
    paths += qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1));
    for (const QDBusObjectPath& path : paths) {
        QDBusMessage get = QDBusMessage::createMethodCall("org.freedesktop.secrets", path.path(),
                                                          "org.freedesktop.DBus.Properties", "Get");
        get << QStringLiteral("org.freedesktop.Secret.Item") << QStringLiteral("Attributes");
        const QDBusMessage answer = QDBusConnection::sessionBus().call(get);
        if (answer.type() != QDBusMessage::ReplyMessage) continue;
        const QDBusArgument argument = answer.arguments().at(0).value<QDBusVariant>().variant().value<QDBusArgument>();
        items.push_back(qdbus_cast<StringMap>(argument));
    }
    return items;
}

TEST(KeyringService, AnEntryIsWrittenReadFoundByItsAttributesAndDeleted)
{
    ASSERT_TRUE(TQtKeyring::ServiceAvailable());
    TQtKeyring keyring;
    const TKeyringKey key{"pop3s://mail.example:995", cp932::Text("太郎")};
    const std::string password = cp932::Text("p@ss ワード");
    EXPECT_EQ(Do([&](TKeyring::TDone done) { keyring.Write(key, password, done); }), TKeyringStatus::Ok);
    const auto read = ReadNow(keyring, key);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->status, TKeyringStatus::Ok);
    EXPECT_EQ(read->password, password);

    // What the README tells a user to look for.
    const auto found = Search({{"server", "lumiquill:pop3s://mail.example:995"}, {"user", QString::fromUtf8("太郎")}});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].value("xdg:schema"), "org.qt.keychain");
    EXPECT_EQ(found[0].value("type"), "plaintext");

    // A second write replaces the entry; a user of the same server is another entry.
    EXPECT_EQ(Do([&](TKeyring::TDone done) { keyring.Write(key, "again", done); }), TKeyringStatus::Ok);
    EXPECT_EQ(Search({{"server", "lumiquill:pop3s://mail.example:995"}}).size(), 1u);
    const TKeyringKey other{"pop3s://mail.example:995", "jiro"};
    EXPECT_EQ(ReadNow(keyring, other)->status, TKeyringStatus::NotFound);

    EXPECT_EQ(Do([&](TKeyring::TDone done) { keyring.Delete(key, done); }), TKeyringStatus::Ok);
    EXPECT_EQ(ReadNow(keyring, key)->status, TKeyringStatus::NotFound);
    EXPECT_TRUE(Search({{"server", "lumiquill:pop3s://mail.example:995"}}).empty());
}

// The moves and the editor's changes, with the real keyring.
TEST(KeyringService, TheSettingMovesThePasswordsBothWaysAndEditsFollow)
{
    std::fill(std::begin(Accounts), std::end(Accounts), TAccountRecord{});
    AccountCount = 3;
    const char* servers[] = {"a.example", "imaps://b.example", "a.example"};
    for (int i = 0; i < 3; ++i) {
        Accounts[i].POPServer.Assign(servers[i]);
        Accounts[i].UserName.Assign("u");
        Accounts[i].Password.Assign(i == 1 ? "pb" : "pa");
    }
    VirtualEventLoop loop;
    TQtKeyring keyring;
    TKeyringAccounts accounts(keyring, loop);
    accounts.InUse = [](const TKeyringKey& key) {
        return std::any_of(Accounts, Accounts + AccountCount, [&](const TAccountRecord& a) { return KeyringKeyOf(a) == key; });
    };
    int fileWrites = 0;
    std::optional<bool> stored;
    TKeyringSetting setting(accounts, {[] { return true; }, [] { return TQtKeyring::ServiceAvailable(); },
                                       [&]() -> Status {
                                           ++fileWrites;
                                           return {};
                                       },
                                       [&](bool on) -> Status {
                                           stored = on;
                                           return {};
                                       }});
    setting.Start(false);
    std::optional<Status> outcome;
    ASSERT_TRUE(setting.Change(true, [&](const Status& done) { outcome = done; }));
    ASSERT_TRUE(SpinUntil([&] { return outcome.has_value(); }, 20000));
    ASSERT_TRUE(*outcome) << outcome->error().message;
    EXPECT_EQ(stored, true);
    EXPECT_EQ(fileWrites, 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Accounts[i].Password.Text(), "");
    EXPECT_EQ(ReadNow(keyring, {"imaps://b.example", "u"})->password, "pb");

    // The editor renames the server of the second account (its password field left empty) and
    // removes the third; the first still uses the entry of a.example.
    TAccountRecord renamed = Accounts[1];
    renamed.POPServer.Assign("imaps://c.example");
    accounts.AccountEdited(Accounts[1], renamed);
    Accounts[1] = renamed;
    const TAccountRecord removed = Accounts[2];
    AccountCount = 2;
    accounts.AccountRemoved(removed);
    ASSERT_TRUE(SpinUntil([&] { return ReadNow(keyring, {"imaps://b.example", "u"})->status == TKeyringStatus::NotFound; }, 20000));
    EXPECT_EQ(ReadNow(keyring, {"imaps://c.example", "u"})->password, "pb");
    EXPECT_EQ(ReadNow(keyring, {"a.example", "u"})->password, "pa");

    outcome.reset();
    ASSERT_TRUE(setting.Change(false, [&](const Status& done) { outcome = done; }));
    ASSERT_TRUE(SpinUntil([&] { return outcome.has_value(); }, 20000));
    ASSERT_TRUE(*outcome) << outcome->error().message;
    EXPECT_EQ(stored, false);
    EXPECT_EQ(Accounts[0].Password.Text(), "pa");
    EXPECT_EQ(Accounts[1].Password.Text(), "pb");
    ASSERT_TRUE(SpinUntil([&] { return Search({{"xdg:schema", "org.qt.keychain"}}).empty(); }, 20000));
    std::fill(std::begin(Accounts), std::end(Accounts), TAccountRecord{});
    AccountCount = 0;
}

#elif LUMIQUILL_KEYRING == 0

TEST(KeyringWithoutService, NothingIsThereToAskAndNothingIsKept)
{
    EXPECT_FALSE(TQtKeyring::ServiceAvailable());
    TQtKeyring keyring;
    const TKeyringKey key{"a.example", "u"};
    EXPECT_EQ(Do([&](TKeyring::TDone done) { keyring.Write(key, "p", done); }), TKeyringStatus::Unavailable);
    const auto read = ReadNow(keyring, key);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->status, TKeyringStatus::Unavailable);
}

#else

// The stand-in service (tests/platform/FakeSecretService.cpp) with `options`, until the test ends.
class StandIn {
public:
    explicit StandIn(const QStringList& options)
    {
        process_.start(QStringLiteral(LUMIQUILL_FAKE_SECRET_SERVICE), options);
        SpinUntil([this] { return Output().find("ready") != std::string::npos; }, 10000);
    }
    ~StandIn()
    {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000)) process_.kill();
    }
    // What it has printed so far.
    const std::string& Output()
    {
        output_ += process_.readAllStandardOutput().toStdString();
        return output_;
    }

private:
    QProcess process_;
    std::string output_;
};

// Three own accounts in the table in use, and a setting whose file and store steps are counted.
class KeyringStandIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::fill(std::begin(Accounts), std::end(Accounts), TAccountRecord{});
        AccountCount = 3;
        const char* servers[] = {"a.example", "b.example", "c.example"};
        for (int i = 0; i < 3; ++i) {
            Accounts[i].POPServer.Assign(servers[i]);
            Accounts[i].UserName.Assign("u");
            Accounts[i].Password.Assign(std::string("p") + servers[i][0]);
        }
    }
    void TearDown() override
    {
        std::fill(std::begin(Accounts), std::end(Accounts), TAccountRecord{});
        AccountCount = 0;
    }
    static std::vector<std::string> Fields()
    {
        std::vector<std::string> fields;
        for (int i = 0; i < AccountCount; ++i) fields.push_back(Accounts[i].Password.Text());
        return fields;
    }
    // Turns the setting on or off and waits for its end.
    std::optional<Status> Change(bool on)
    {
        std::optional<Status> outcome;
        if (Status started = setting.Change(on, [&](const Status& done) { outcome = done; }); !started) return started;
        SpinUntil([&] { return outcome.has_value(); }, 20000);
        return outcome;
    }

    VirtualEventLoop loop;
    TQtKeyring keyring;
    TKeyringAccounts accounts{keyring, loop};
    int fileWrites = 0;
    std::vector<bool> stored;
    TKeyringSetting setting{accounts, {[] { return true; }, [] { return TQtKeyring::ServiceAvailable(); },
                                       [this]() -> Status {
                                           ++fileWrites;
                                           return {};
                                       },
                                       [this](bool on) -> Status {
                                           stored.push_back(on);
                                           return {};
                                       }}};
};

// The keyring is locked: the desktop's prompt unlocks it while the program's loop goes on.
TEST_F(KeyringStandIn, ALockedKeyringIsUnlockedByItsPromptWhileTheLoopGoesOn)
{
    StandIn service({"--locked", "--prompt-ms", "600"});
    ASSERT_NE(service.Output().find("ready"), std::string::npos);
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(50);
    const auto outcome = Change(true);
    ASSERT_TRUE(outcome && *outcome) << (outcome ? outcome->error().message : std::string("no answer"));
    EXPECT_GE(ticks, 8) << "the loop stood still while the prompt was up";
    EXPECT_NE(service.Output().find("prompt unlocks"), std::string::npos);
    EXPECT_EQ(Fields(), (std::vector<std::string>{"", "", ""}));
    EXPECT_EQ(stored, (std::vector<bool>{true}));
    const auto read = ReadNow(keyring, {"b.example", "u"});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->status, TKeyringStatus::Ok);
    EXPECT_EQ(read->password, "pb");
}

// A declined prompt: nothing moves either way, and a read says "not available", never "gone".
TEST_F(KeyringStandIn, ADeclinedPromptLeavesEverythingAsItWas)
{
    StandIn service({"--locked", "--decline", "--prompt-ms", "50"});
    ASSERT_NE(service.Output().find("ready"), std::string::npos);
    const auto on = Change(true);
    ASSERT_TRUE(on);
    EXPECT_FALSE(*on);
    EXPECT_FALSE(setting.On());
    EXPECT_EQ(Fields(), (std::vector<std::string>{"pa", "pb", "pc"}));
    EXPECT_EQ(fileWrites, 0);
    EXPECT_TRUE(stored.empty());
    EXPECT_EQ(service.Output().find("\ncreate "), std::string::npos);

    const auto read = ReadNow(keyring, {"a.example", "u"});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->status, TKeyringStatus::Unavailable);

    // Kept in the keyring already (the file holds none): turning it off keeps it on.
    for (int i = 0; i < AccountCount; ++i) Accounts[i].Password.Assign(std::string());
    setting.Start(true);
    const auto off = Change(false);
    ASSERT_TRUE(off);
    EXPECT_FALSE(*off);
    EXPECT_TRUE(setting.On());
    EXPECT_EQ(fileWrites, 0);
}

// The second of three writes fails: the move stops there, the file and the setting stay as they
// were, and every password is still in the records.
TEST_F(KeyringStandIn, AWriteThatFailsInTheMiddleLosesNothing)
{
    StandIn service({"--fail-create", "2"});
    ASSERT_NE(service.Output().find("ready"), std::string::npos);
    const auto outcome = Change(true);
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(*outcome);
    EXPECT_FALSE(setting.On());
    EXPECT_EQ(Fields(), (std::vector<std::string>{"pa", "pb", "pc"}));
    EXPECT_EQ(fileWrites, 0);
    EXPECT_TRUE(stored.empty());
    const std::string& said = service.Output();
    EXPECT_NE(said.find("create lumiquill:a.example"), std::string::npos);
    EXPECT_NE(said.find("refused create lumiquill:b.example"), std::string::npos);
    EXPECT_EQ(said.find("create lumiquill:c.example"), std::string::npos) << "the move went on after a failure";
}

#endif

// The keyring daemon on the private bus, unlocked from a test password, with its files in a
// folder of its own.
class KeyringDaemon {
public:
    explicit KeyringDaemon(const std::string& folder)
    {
        int input[2];
        if (::pipe(input) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(input[0], 0);
            ::close(input[0]);
            ::close(input[1]);
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) ::dup2(null, 2);
            ::setenv("HOME", folder.c_str(), 1);
            ::setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
            ::execlp("gnome-keyring-daemon", "gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(input[0]);
        const char password[] = "lumiquill-test";
        (void)!::write(input[1], password, std::strlen(password));
        ::close(input[1]);
    }
    ~KeyringDaemon()
    {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const bool listing = ::testing::GTEST_FLAG(list_tests);
    // The desktop's own bus and keyring are never touched, and QtKeychain picks the Secret Service
    // whatever desktop the tests run on.
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "KDE_SESSION_VERSION",
                             "GNOME_DESKTOP_SESSION_ID"}) {
        ::unsetenv(name);
    }
    std::unique_ptr<testsupport::PrivateBus> bus;
    std::unique_ptr<testsupport::TempFolder> folder;
    std::unique_ptr<KeyringDaemon> daemon;
    if (!listing) {
        bus = std::make_unique<testsupport::PrivateBus>();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
#if LUMIQUILL_KEYRING == 1
        folder = std::make_unique<testsupport::TempFolder>("lumiquill-keyring");
        ::chmod(folder->path().c_str(), 0700);
        daemon = std::make_unique<KeyringDaemon>(folder->path());
#endif
    }
    QCoreApplication application(argc, argv);
    qDBusRegisterMetaType<StringMap>();
#if LUMIQUILL_KEYRING == 1
    if (!listing && !SpinUntil([] { return TQtKeyring::ServiceAvailable(); }, 10000)) {
        std::fprintf(stderr, "the keyring daemon did not come up (is gnome-keyring installed?)\n");
        return 1;
    }
#endif
    const int result = RUN_ALL_TESTS();
    daemon.reset();
    bus.reset();
    return result;
}
