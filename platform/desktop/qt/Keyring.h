#pragma once
// The desktop's keyring through QtKeychain: the desktop's Secret Service (through libsecret, which
// QtKeychain loads when the program runs), or on a KDE desktop its wallet. Requests run
// asynchronously; a locked keyring is unlocked by the desktop's own prompt while the program goes
// on, and the answer comes when the user has answered it.
//
// An entry's attributes, as the keyring shows them: "server" = "lumiquill:" + the account's
// server text, "user" = its user name (both UTF-8), with QtKeychain's own "xdg:schema" =
// "org.qt.keychain" and "type" = "plaintext". Its label is the "server" text. Passwords are
// stored as UTF-8 text.
//
// Runs on the Qt event loop of the thread that made it; answers still due when it is destroyed
// never come.

#include "app/Keyring.h"

#include <QObject>
#include <QString>

class TQtKeyring final : public QObject, public TKeyring {
public:
    explicit TQtKeyring(QObject* parent = nullptr);

    void Read(const TKeyringKey& key, TReadDone done) override;
    void Write(const TKeyringKey& key, const std::string& password, TDone done) override;
    void Delete(const TKeyringKey& key, TDone done) override;

    // Whether a Secret Service is on the session bus: the name org.freedesktop.secrets owned now
    // or activatable. Asks only the bus daemon, never the service.
    static bool ServiceAvailable();
    // The "server" attribute of an entry (UTF-8).
    static QString ServiceName(const TKeyringKey& key);
};
