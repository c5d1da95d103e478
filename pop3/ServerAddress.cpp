/*
 * Turns a user's server setting into protocol, security, host and port, and turns such an address
 * back into text. Parsing reads an optional scheme that fixes the protocol, the security and the
 * default port. It then reads a host, either a bracketed IPv6 literal or a name up to the first
 * colon, and then an optional ":port". Any text it cannot place makes the result empty rather than
 * partly filled. Formatting writes the scheme, brackets any host that holds a colon, and adds the
 * port only when it differs from DefaultPort, so parsing supplies that port again.
 */
#include "pop3/ServerAddress.h"

#include <algorithm>

namespace {

constexpr std::string_view kImplicitTlsScheme = "pop3s://";
constexpr std::string_view kStartTlsScheme = "pop3+starttls://";
constexpr std::string_view kImapScheme = "imap://";
constexpr std::string_view kImapsScheme = "imaps://";

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

bool IsSpaceOrControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7f;
}

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Decimal digits only, 1 to 65535.
std::optional<std::uint16_t> ParsePort(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // This is checked after each digit, so value stays at most 65535 and value * 10 + 9 cannot
        // overflow. Leading zeros pass, so "0110" gives 110, while "0" and "" are refused.
        if (value > 65535) return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// What may stand between brackets: hex digits and colons, with an optional dotted IPv4 tail.
// The resolver checks the address itself; this only keeps other text out of the brackets.
bool LooksLikeIpv6(std::string_view text) {
    // At least two colons are required, so "::1" passes, while a bare IPv4 address or a name
    // inside brackets is refused.
    if (std::count(text.begin(), text.end(), ':') < 2) return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return IsHex(c) || c == ':' || c == '.'; });
}

bool IsHostName(std::string_view text) {
    if (text.empty()) return false;
    // This refuses empty names and characters that belong to other parts of a URL. It makes no
    // check of labels or length.
    return text.find_first_of("/@?#\\[]:") == std::string_view::npos;
}

}  // namespace

std::optional<ServerAddress> ParseServerAddress(std::string_view popServer) {
    // Spaces and control characters anywhere refuse the whole text; they are not trimmed away.
    if (std::any_of(popServer.begin(), popServer.end(), IsSpaceOrControl)) return std::nullopt;

    ServerAddress address;
    std::string_view rest = popServer;
    if (StartsWithNoCase(rest, kImplicitTlsScheme)) {
        address.security = ConnectionSecurity::ImplicitTls;
        address.port = kPop3sPort;
        rest.remove_prefix(kImplicitTlsScheme.size());
    } else if (StartsWithNoCase(rest, kStartTlsScheme)) {
        address.security = ConnectionSecurity::StartTls;
        address.port = kPop3Port;
        rest.remove_prefix(kStartTlsScheme.size());
    } else if (StartsWithNoCase(rest, kImapsScheme)) {
        address.protocol = MailProtocol::Imap;
        address.security = ConnectionSecurity::ImplicitTls;
        address.port = kImapsPort;
        rest.remove_prefix(kImapsScheme.size());
    } else if (StartsWithNoCase(rest, kImapScheme)) {
        address.protocol = MailProtocol::Imap;
        address.security = ConnectionSecurity::StartTls;
        address.port = kImapPort;
        rest.remove_prefix(kImapScheme.size());
    } else if (rest.find("://") != std::string_view::npos) {
        return std::nullopt;  // a scheme we do not speak
    } else {
        address.security = ConnectionSecurity::Plain;
        address.port = kPop3Port;
    }

    std::string_view host;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        // An unclosed bracket is refused. For "[::1]:1100", host becomes "::1" and rest becomes
        // ":1100".
        if (close == std::string_view::npos) return std::nullopt;
        host = rest.substr(1, close - 1);
        if (!LooksLikeIpv6(host)) return std::nullopt;
        rest.remove_prefix(close + 1);
    } else {
        // The host ends at the first colon, so an unbracketed "::1" gives an empty host and is
        // refused.
        host = rest.substr(0, rest.find(':'));
        if (!IsHostName(host)) return std::nullopt;
        rest.remove_prefix(host.size());
    }

    if (!rest.empty()) {
        // "host:" reaches ParsePort with empty text and is refused, so a trailing colon never
        // falls back to the default port.
        if (rest.front() != ':') return std::nullopt;  // text after the host
        const auto port = ParsePort(rest.substr(1));
        if (!port) return std::nullopt;
        address.port = *port;
    }
    address.host = std::string(host);
    return address;
}

// Only ImplicitTls chooses the TLS port; StartTls and Plain share the other port, as
// ParseServerAddress assigns them.
std::uint16_t DefaultPort(MailProtocol protocol, ConnectionSecurity security) {
    const bool tls = security == ConnectionSecurity::ImplicitTls;
    if (protocol == MailProtocol::Imap) return tls ? kImapsPort : kImapPort;
    return tls ? kPop3sPort : kPop3Port;
}

std::string FormatServerAddress(const ServerAddress& address) {
    std::string text;
    const std::uint16_t defaultPort = DefaultPort(address.protocol, address.security);
    if (address.protocol == MailProtocol::Imap) {
        text = address.security == ConnectionSecurity::ImplicitTls ? kImapsScheme : kImapScheme;
    } else {
        switch (address.security) {
            case ConnectionSecurity::Plain: break;
            case ConnectionSecurity::ImplicitTls: text = kImplicitTlsScheme; break;
            case ConnectionSecurity::StartTls: text = kStartTlsScheme; break;
        }
    }
    // Only an IPv6 host contains a colon, and it needs brackets so that its colons stay apart from
    // the port's.
    if (address.host.find(':') != std::string::npos) {
        text += '[';
        text += address.host;
        text += ']';
    } else {
        text += address.host;
    }
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about "literal" + std::string&&.
    if (address.port != defaultPort) {
        text += ':';
        text += std::to_string(address.port);
    }
    return text;
}
