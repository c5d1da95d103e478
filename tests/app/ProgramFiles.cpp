// lumiquill-program-files: the end-to-end test's look at the program's files, through the same
// stores the program uses.
//
//   lumiquill-program-files log-everything DATA   settings: keep every log entry
//   lumiquill-program-files log DATA              the event log, one "category message" line each
//   lumiquill-program-files interval DATA SECONDS settings: keep every log entry, check every
//                                                 SECONDS seconds
//   lumiquill-program-files accounts DATA PROGRAM NAME=SERVER...
//                                                 the account file holds these accounts, each with
//                                                 the user name and password of the first account
//                                                 there now (the key in PROGRAM/)
//   lumiquill-program-files list DATA POSITION    the keys of a seen-mail list, one a line
//   lumiquill-program-files check DATA PROGRAM    loads the settings, the accounts (with the key
//                                                 in PROGRAM/) and the seen-mail lists; exit 0
//                                                 when every file is there and loads
#include "app/NewMail.h"
#include "app/SeenLists.h"
#include "log/EventLog.h"
#include "platform/desktop/DesktopSettings.h"
#include "platform/files/Files.h"
#include "platform/network/TrustedServers.h"
#include "platform/files/Paths.h"
#include "platform/files/UserSettings.h"
#include "platform/text/Cp932.h"
#include "store/AccountFile.h"
#include "store/AccountRecord.h"
#include "store/ConfigFile.h"
#include "store/ConfigRecord.h"
#include "store/ScrambleKey.h"

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

int Fail(const std::string& what)
{
    std::cerr << "lumiquill-program-files: " << what << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 2 ? argv[1] : "";
    const std::string data = argc > 2 ? argv[2] : "";
    if (command == "log-everything" || (command == "interval" && argc == 4)) {
        TConfigRecord config{};
        if (Status loaded = LoadConfig(config, data); !loaded) return Fail(loaded.error().message);
        config.LogMode = 0;
        if (command == "interval") config.CheckInterval = std::atof(argv[3]) / 60;
        if (Status saved = SaveConfig(config, data); !saved) return Fail(saved.error().message);
        return 0;
    }
    if (command == "log") {
        TEventLog log(data);
        TEventArray events;
        if (auto read = log.ReadEvents(events); !read) return Fail(read.error().message);
        for (const TEventRecord& event : events) {
            std::cout << cp932::ToUtf8(event.Category.Text()) << " " << cp932::ToUtf8(event.Message.Text()) << "\n";
        }
        return 0;
    }
    if (command == "accounts" && argc >= 5) {
        const Result<TScrambleKey> key = LoadScrambleKey(std::string(argv[3]) + "/");
        AccountCount = 0;
        if (Status loaded = LoadAccounts(TAccountTable(Accounts), AccountCount, data, key); !loaded || AccountCount < 1)
            return Fail("account.dat cannot be read");
        const TAccountRecord first = Accounts[0];
        std::vector<TAccountRecord> accounts;
        for (int i = 4; i < argc; ++i) {
            const std::string nameAndServer = argv[i];
            const auto equals = nameAndServer.find('=');
            if (equals == std::string::npos) return Fail("not NAME=SERVER: " + nameAndServer);
            TAccountRecord account = first;
            account.AccountName.Assign(cp932::Text(nameAndServer.substr(0, equals)));
            account.POPServer.Assign(nameAndServer.substr(equals + 1));
            accounts.push_back(account);
        }
        if (Status saved = SaveAccounts(accounts, static_cast<std::int32_t>(accounts.size()), data, key); !saved)
            return Fail(saved.error().message);
        return 0;
    }
    if (command == "list" && argc == 4) {
        const auto bytes = ReadWholeFile(SeenListFileName(data, std::atoi(argv[3])));
        if (!bytes) return Fail(bytes.error().message);
        for (const auto key : ParseListing(*bytes)) std::cout << key << "\n";
        return 0;
    }
    if (command == "check" && argc == 4) {
        const auto bytes = ReadWholeFile(data + "/config.cfg");
        if (!bytes || bytes->size() != sizeof(TConfigRecord)) return Fail("config.cfg is missing or not 1600 bytes");
        TConfigRecord config{};
        if (Status loaded = LoadConfig(config, data); !loaded) return Fail(loaded.error().message);
        // The lists are read for the positions of the account table in use, as at start.
        AccountCount = 0;
        if (Status loaded = LoadAccounts(TAccountTable(Accounts), AccountCount, data,
                                         LoadScrambleKey(std::string(argv[3]) + "/"));
            !loaded)
            return Fail(loaded.error().message);
        if (AccountCount < 1) return Fail("account.dat holds no account");
        if (Status loaded = LoadSeenLists(data); !loaded) return Fail(loaded.error().message);
        std::cout << "accounts " << AccountCount << " interval " << config.CheckInterval << " list_0 "
                  << LastListings[0].size() << "\n";
        // A list is empty until its mail was acknowledged; its file is written all the same.
        return FileExists(SeenListFileName(data, 0)) ? 0 : Fail("list_0.kvml is missing");
    }
    if (command == "desktop-notification" && argc == 4) {
        // The per-user store the program reads (under XDG_CONFIG_HOME); DATA is not used.
        UserSettings store(paths::ConfigFolder());
        DesktopSettings desktop = ReadDesktopSettings(store);
        desktop.DesktopNotification = std::string(argv[3]) == "1";
        WriteDesktopSettings(store, desktop);
        if (Status saved = store.Save(); !saved) return Fail(saved.error().message);
        return 0;
    }
    if (command == "keyring" && argc == 4) {
        // The per-user store's "passwords in the keyring"; DATA is not used.
        UserSettings store(paths::ConfigFolder());
        DesktopSettings desktop = ReadDesktopSettings(store);
        desktop.PasswordsInKeyring = std::string(argv[3]) == "1";
        WriteDesktopSettings(store, desktop);
        if (Status saved = store.Save(); !saved) return Fail(saved.error().message);
        return 0;
    }
    if (command == "password-lengths" && argc == 4) {
        // Each account's name and the length of the password its record holds (never the password).
        AccountCount = 0;
        if (Status loaded = LoadAccounts(TAccountTable(Accounts), AccountCount, data,
                                         LoadScrambleKey(std::string(argv[3]) + "/"));
            !loaded)
            return Fail(loaded.error().message);
        for (int i = 0; i < AccountCount; ++i) {
            std::cout << cp932::ToUtf8(Accounts[i].AccountName.Text()) << " " << Accounts[i].Password.Text().size() << "\n";
        }
        return 0;
    }
    if (command == "trust" && argc == 6) {
        // As the account editor trusts a server's key.
        const int port = std::atoi(argv[4]);
        if (port < 1 || port > 65535) return Fail("not a port: " + std::string(argv[4]));
        if (Status trusted = transport::TrustServer(transport::TrustedServersFile(data),
                                                    {argv[3], static_cast<std::uint16_t>(port), argv[5], false});
            !trusted)
            return Fail(trusted.error().message);
        return 0;
    }
    std::cerr << "usage: lumiquill-program-files log-everything|log DATA | interval DATA SECONDS | accounts DATA PROGRAM NAME=SERVER... | "
                 "list DATA POSITION | check DATA PROGRAM | desktop-notification DATA 0|1 | keyring DATA 0|1 | "
                 "password-lengths DATA PROGRAM | trust DATA HOST PORT KEY\n";
    return 2;
}
