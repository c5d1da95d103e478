// The account's server text: host, port and connection security in one string.

#include "pop3/ServerAddress.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using S = ConnectionSecurity;
// Short name for the protocol member, which only the IMAP cases set; the POP3 cases leave it out
// of the braces.
constexpr MailProtocol kImap = MailProtocol::Imap;

// Scheme names match in any case while the host keeps its case, brackets around IPv6 are dropped,
// and leading zeros in a port are accepted ("00110" is 110). Without a port the default follows
// the form: 110 for plain and pop3+starttls, 995 for pop3s, 143 for imap, 993 for imaps.
TEST(ServerAddress, ParsesEveryFormWithItsDefaultPort) {
    struct Case {
        std::string text;
        ServerAddress expected;
    };
    const Case cases[] = {
        {"mail.example.jp", {"mail.example.jp", 110, S::Plain}},
        {"mail.example.jp:1110", {"mail.example.jp", 1110, S::Plain}},
        {"127.0.0.1:65535", {"127.0.0.1", 65535, S::Plain}},
        {"localhost:1", {"localhost", 1, S::Plain}},
        {"pop3s://mail.example.jp", {"mail.example.jp", 995, S::ImplicitTls}},
        {"pop3s://mail.example.jp:9950", {"mail.example.jp", 9950, S::ImplicitTls}},
        {"POP3S://Mail.Example.JP", {"Mail.Example.JP", 995, S::ImplicitTls}},
        {"pop3+starttls://mail.example.jp", {"mail.example.jp", 110, S::StartTls}},
        {"pop3+starttls://mail.example.jp:587", {"mail.example.jp", 587, S::StartTls}},
        {"[::1]", {"::1", 110, S::Plain}},
        {"[2001:db8::1]:1110", {"2001:db8::1", 1110, S::Plain}},
        {"pop3s://[::1]", {"::1", 995, S::ImplicitTls}},
        {"pop3+starttls://[::ffff:127.0.0.1]:110", {"::ffff:127.0.0.1", 110, S::StartTls}},
        {"host:00110", {"host", 110, S::Plain}},
        {"imap://mail.example.jp", {"mail.example.jp", 143, S::StartTls, kImap}},
        {"IMAP://mail.example.jp:1143", {"mail.example.jp", 1143, S::StartTls, kImap}},
        {"imaps://mail.example.jp", {"mail.example.jp", 993, S::ImplicitTls, kImap}},
        {"imaps://[2001:db8::1]:9930", {"2001:db8::1", 9930, S::ImplicitTls, kImap}},
    };
    for (const Case& c : cases) {
        const auto parsed = ParseServerAddress(c.text);
        // ASSERT stops at the first text that fails to parse, since the lines below dereference
        // the optional.
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(*parsed, c.expected) << c.text;
        // What the account editor writes back parses to the same address.
        EXPECT_EQ(ParseServerAddress(FormatServerAddress(*parsed)), parsed) << c.text;
    }
}

// Every text must give an empty optional. Accepted ports run from 1 to 65535, so 0 and 65536 fail
// just like text that is not a number.
TEST(ServerAddress, RefusesWhatCannotBeAServer) {
    const std::string refused[] = {
        "",
        ":110",                       // empty host
        "pop3s://",
        "pop3s://:995",
        "host:",                      // empty port
        "host:0",
        "host:65536",
        "host:99999999999999999999",  // overflow must not wrap into a valid port
        "host:-1",
        "host:+110",
        "host:11a",
        "host:110/",                  // text after the port
        "host:110:995",
        "pop3s://host/",
        "[::1]x",
        "[::1]:",
        "mail host",                  // whitespace and control bytes
        " host",
        "host ",
        "host\t",
        "host\r\nUSER x",
        std::string("ho\0st", 5),
        "host\x7f",
        "pop3://host",                // schemes we do not speak
        "pop3s:/host",
        "https://host",
        "::1",                        // IPv6 without brackets
        "2001:db8::1",
        "[::1",                       // brackets
        "[]",
        "[host]",
        "[127.0.0.1]",
        "user@host",                  // not a host name
        "host/path",
        "pop3s://user@host:995",
        "imap://",
        "imaps://user@host",
        "imap+starttls://host",       // no such scheme: imap:// already means STARTTLS
        "pop3://host",
    };
    for (const std::string& text : refused) {
        // The text is printed between quotes so that a leading or trailing space or control byte
        // shows in the failure message.
        EXPECT_FALSE(ParseServerAddress(text).has_value()) << '"' << text << '"';
    }
}

// A port is written only when it differs from the default of the form that protocol and security
// choose. 995 with plain security is not plain's default, and 110 with implicit TLS is not
// pop3s's.
TEST(ServerAddress, FormatLeavesOutDefaultPortsAndBracketsIpv6) {
    EXPECT_EQ(FormatServerAddress({"mail.example.jp", 110, S::Plain}), "mail.example.jp");
    EXPECT_EQ(FormatServerAddress({"mail.example.jp", 995, S::Plain}), "mail.example.jp:995");
    EXPECT_EQ(FormatServerAddress({"mail.example.jp", 995, S::ImplicitTls}), "pop3s://mail.example.jp");
    EXPECT_EQ(FormatServerAddress({"mail.example.jp", 110, S::ImplicitTls}), "pop3s://mail.example.jp:110");
    EXPECT_EQ(FormatServerAddress({"::1", 110, S::StartTls}), "pop3+starttls://[::1]");
    EXPECT_EQ(FormatServerAddress({"mail.example.jp", 993, S::ImplicitTls, kImap}), "imaps://mail.example.jp");
    EXPECT_EQ(FormatServerAddress({"mail.example.jp", 143, S::StartTls, kImap}), "imap://mail.example.jp");
    EXPECT_EQ(FormatServerAddress({"::1", 993, S::StartTls, kImap}), "imap://[::1]:993");
    // IMAP is never plain: such an address is written as the STARTTLS form.
    EXPECT_EQ(FormatServerAddress({"mail.example.jp", 143, S::Plain, kImap}), "imap://mail.example.jp");
}

}  // namespace
