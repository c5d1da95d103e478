#pragma once
// Servers the user trusts on purpose: for one host and port, the SHA-256 fingerprint of the
// public key its certificate carries. The TLS layer consults them only after the normal
// verification failed (TlsClient), and only the account editor adds or removes them.
//
// The file is text, one server a line: host, port, fingerprint (64 lowercase hex digits) and
// "host" or "any" (whether the host name is still checked, or the user trusted a certificate
// made for another name), separated by one space; lines starting with "#" are comments. It lives
// in the data folder, is written atomically with mode 0600, and counts only when it can be read
// as trusted: a file that is damaged in any line, cannot be read, is a symbolic link or not a
// regular file, does not belong to the user or may be written by others stands for no trust at
// all, never for part of it.

#include "platform/Result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace transport {

struct TrustedServer {
    std::string host;  // as the server text names it; compared without regard to ASCII case
    std::uint16_t port = 0;
    std::string keySha256;  // 64 lowercase hex digits
    bool anyName = false;   // trusted although the certificate was not made for `host`
    bool operator==(const TrustedServer&) const = default;
};

// The file in `dataFolder`.
std::string TrustedServersFile(const std::string& dataFolder);

// The entries of a file's text; an error (naming `name` and the line) when any line is damaged.
Result<std::vector<TrustedServer>> ParseTrustedServers(std::string_view text, const std::string& name);

// Every entry; an empty list when the file does not exist. An error (UTF-8 message) when the
// file is there but cannot be trusted as a whole.
Result<std::vector<TrustedServer>> ReadTrustedServers(const std::string& path);

// The entry for `host` and `port`; nothing when there is none or the file cannot be trusted.
std::optional<TrustedServer> FindTrustedServer(const std::string& path, const std::string& host, std::uint16_t port);

// Adds `server`, replacing an entry for the same host and port. A file that cannot be trusted is
// replaced by one that holds only the new entry (it stood for no trust anyway). Refuses a host
// with spaces or control characters, port 0 and a fingerprint that is not 64 hex digits.
Status TrustServer(const std::string& path, const TrustedServer& server);

// Removes the entry for `host` and `port`, if any; the file goes when nothing is left. A file
// that cannot be trusted is removed.
Status ForgetServer(const std::string& path, const std::string& host, std::uint16_t port);

}  // namespace transport
