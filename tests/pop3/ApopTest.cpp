// The APOP digest: RFC 1939's worked example, both digest forms, the timestamp rules of the
// greeting, and a real server accepting the hex form.

#include "pop3/Apop.h"
#include "tests/support/dovecot/Dovecot.h"
#include "tests/support/dovecot/LineClient.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

std::string Unhex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

const std::string kRfcTimestamp = "<1896.697170952@dbc.mtview.ca.us>";

TEST(ApopDigest, Rfc1939WorkedExample) {
    const auto timestamp = ApopTimestamp("+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>\r\n");
    ASSERT_EQ(timestamp, kRfcTimestamp);
    EXPECT_EQ(ApopDigest(*timestamp, "tanstaaf", ADM_HEX_STR), "c4c9334bac560ecc979e58001b3e22fb");
    EXPECT_EQ(ApopDigest(*timestamp, "tanstaaf", ADM_BINARY_STR), Unhex("c4c9334bac560ecc979e58001b3e22fb"));
}

TEST(ApopDigest, BothFormsAreTheMd5OfTimestampAndPasswordBytes) {
    struct Case {
        std::string timestamp;
        std::string password;
        std::string md5;  // of timestamp + password, from an independent MD5
    };
    const Case cases[] = {
        {kRfcTimestamp, "", "6d7379174f7df9fb329480e5c47c1f1a"},        // empty password: timestamp alone
        {"", "", "d41d8cd98f00b204e9800998ecf8427e"},                   // nothing at all
        {"<a@b>", "\x82\xa0\x82\xa2", "a9b49c56112b33ce833e2d93bfd3b8ec"},  // code page 932 bytes, not characters
        {std::string(1000, 'a'), "", "cabe45dcc9ae5b66ba86600cca6b8ba8"},   // many 64-byte blocks
        {kRfcTimestamp, "294", "cd0097a6471c700d2612b6eabdedc1c1"},     // digest holding NUL and CR
        {kRfcTimestamp, "804", "67c7116731ef005d349646c80a0e7f69"},     // digest holding NUL and LF
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.md5);
        const std::string hex = ApopDigest(c.timestamp, c.password, ADM_HEX_STR);
        EXPECT_EQ(hex, c.md5);
        EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
        const std::string binary = ApopDigest(c.timestamp, c.password, ADM_BINARY_STR);
        ASSERT_EQ(binary.size(), 16u);  // zero bytes inside are kept, never cut
        EXPECT_EQ(binary, Unhex(c.md5));
        const MD5Bytes raw = MD5Digest(c.timestamp + c.password);
        EXPECT_EQ(DigestToHex(raw.data()), c.md5);
    }
}

TEST(ApopDigest, ModeOutsideTheEnumerationLeavesThePreviousDigest) {
    std::string digest = "previous";
    UpdateApopDigest(digest, kRfcTimestamp, "tanstaaf", static_cast<TAPOPDigestMode>(2));
    EXPECT_EQ(digest, "previous");
    UpdateApopDigest(digest, kRfcTimestamp, "tanstaaf", ADM_HEX_STR);
    EXPECT_EQ(digest, "c4c9334bac560ecc979e58001b3e22fb");
    EXPECT_EQ(ApopDigest(kRfcTimestamp, "tanstaaf", static_cast<TAPOPDigestMode>(255)), "");
}

TEST(ApopTimestamp, FirstOpeningThroughFirstClosingBracketOfTheWholeReceive) {
    struct Case {
        std::string greeting;
        std::optional<std::string> timestamp;
    };
    const Case cases[] = {
        {"+OK ready <1.2@host>\r\n", "<1.2@host>"},
        {"+OK <first@a> and <second@b>\r\n", "<first@a>"},
        {"+OK <a<b> c>\r\n", "<a<b>"},                      // first "<" and first ">": IsApopTimestamp refuses it
        {"+OK <>\r\n", "<>"},
        {"+OK ready\r\n<late@host>\r\n", "<late@host>"},    // the whole first receive counts
        {"+OK ready\r\n", std::nullopt},                     // no timestamp
        {"+OK a > b <c@d>\r\n", std::nullopt},               // first ">" in front of the first "<"
        {"+OK <unterminated\r\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ApopTimestamp(c.greeting), c.timestamp) << c.greeting;
    }
}

// Only a timestamp of the message-id form is digested: a challenge the server may choose freely
// is what the known chosen-challenge attack on the MD5 digest needs to recover the password.
TEST(ApopTimestamp, OnlyTheMessageIdFormIsAccepted) {
    const std::string longest = "<" + std::string(kApopTimestampLimit - 4, 'x') + "@h>";
    const struct {
        std::string timestamp;
        bool accepted;
    } cases[] = {
        {"<1896.697170952@dbc.mtview.ca.us>", true},
        {"<12345.a1b2c3@pop.example>", true},
        {"<!#$%&'*+-/=?^_`{|}~@[127.0.0.1]>", true},  // every printable but the brackets
        {"<a@b>", true},
        {longest, true},
        {"<" + std::string(kApopTimestampLimit - 3, 'x') + "@h>", false},  // one byte beyond the limit
        {"<>", false},
        {"<nohost>", false},
        {"<@host>", false},
        {"<local@>", false},
        {"<a<b@c>", false},
        {"<a b@c>", false},
        {"<a\tb@c>", false},
        {"<ab@c\x7F>", false},
        {"<\x82\xA0@c>", false},  // a double-byte character
        {std::string("<a\0@c>", 6), false},
        {"a@b", false},
        {"<a@b", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsApopTimestamp(c.timestamp), c.accepted) << c.timestamp;
    }
}

TEST(ApopDigest, DovecotAcceptsTheHexDigestAndRefusesWrongOnes) {
    testsupport::DovecotConfig config;
    config.apop = true;
    std::string failure;
    auto dovecot = testsupport::Dovecot::Start(config, &failure);
    ASSERT_NE(dovecot, nullptr) << failure;
    ASSERT_TRUE(dovecot->AddUser("alice", "tanstaaf"));

    struct Case {
        std::string password;
        TAPOPDigestMode mode;
        bool accepted;
    };
    for (Case c : {Case{"tanstaaf", ADM_HEX_STR, true}, Case{"wrong", ADM_HEX_STR, false},
                   Case{"tanstaaf", ADM_BINARY_STR, false}}) {
        testsupport::LineClient client(dovecot->Pop3Port());
        const auto timestamp = ApopTimestamp(client.Line() + "\r\n");
        ASSERT_TRUE(timestamp.has_value());
        EXPECT_TRUE(IsApopTimestamp(*timestamp)) << *timestamp;
        const std::string answer = client.Command("APOP alice " + ApopDigest(*timestamp, c.password, c.mode));
        EXPECT_EQ(answer.rfind("+OK", 0) == 0, c.accepted) << c.password << " mode " << int(c.mode) << ": " << answer;
    }
}

}  // namespace
