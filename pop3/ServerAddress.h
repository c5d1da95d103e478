#pragma once
// The account's server text (`POPServer`) carries host, port and connection security, so the
// account file keeps its record layout:
//
//   host, host:port                   plain POP3, port 110 by default
//   pop3s://host[:port]               TLS from the first byte, port 995 by default
//   pop3+starttls://host[:port]       plain connection upgraded with STLS, port 110 by default
//   imap://host[:port]                IMAP upgraded with STARTTLS (required), port 143 by default
//   imaps://host[:port]               IMAP over TLS from the first byte, port 993 by default
//
// IMAP has no plain form: a login never crosses the network in clear.
//
// IPv6 literals are written in brackets ("[::1]", "pop3s://[2001:db8::1]:9950"). Scheme names
// are matched without regard to case.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class ConnectionSecurity { Plain, ImplicitTls, StartTls };
enum class MailProtocol { Pop3, Imap };

struct ServerAddress {
    std::string host;  // a name or an address; IPv6 literals without their brackets
    std::uint16_t port = 110;
    ConnectionSecurity security = ConnectionSecurity::Plain;
    MailProtocol protocol = MailProtocol::Pop3;

    bool operator==(const ServerAddress&) const = default;
};

inline constexpr std::uint16_t kPop3Port = 110;
inline constexpr std::uint16_t kPop3sPort = 995;
inline constexpr std::uint16_t kImapPort = 143;
inline constexpr std::uint16_t kImapsPort = 993;

// The port a server text without one means.
std::uint16_t DefaultPort(MailProtocol protocol, ConnectionSecurity security);

// Parses a server text. Refused (nothing): an empty host; a port that is empty, 0, above 65535
// or not all decimal digits; anything after the port; spaces or control bytes anywhere; a
// scheme other than the four above; an unbracketed ":" that does not start a port; brackets
// around anything but an IPv6 literal; "/", "@", "?", "#" or "\" in a host name.
std::optional<ServerAddress> ParseServerAddress(std::string_view popServer);

// The shortest server text that parses back to `address` (default ports are left out). An IMAP
// address with Plain security has no text of its own: it is written as imap:// (STARTTLS).
std::string FormatServerAddress(const ServerAddress& address);
