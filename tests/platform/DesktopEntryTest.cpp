/*
 * Checks how desktop entry files become commands: splitting an Exec line by its quoting rules,
 * quoting arguments so a split gives them back, reading keys from the Desktop Entry group only,
 * and expanding field codes into an argument list. Each case goes from text in, through the parser
 * or splitter, to the exact strings expected out.
 */
#include "platform/desktop/DesktopEntry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Arguments = std::vector<std::string>;

TEST(DesktopEntry, ExecLinesSplitByTheQuotingRules)
{
    const struct {
        const char* exec;
        Arguments arguments;
    } cases[] = {
        {"mail -compose", {"mail", "-compose"}},
        {"  mail\t \t-x  ", {"mail", "-x"}},
        {"\"/opt/My Mail/mail\" \"a b\"", {"/opt/My Mail/mail", "a b"}},
        {"mail \"q\\\"uote\" \"\\$HOME\" \"\\`x\\`\" \"back\\\\slash\"", {"mail", "q\"uote", "$HOME", "`x`", "back\\slash"}},
        // Inside quotes only " ` $ \ are escaped; any other backslash stays.
        {"mail \"a\\nb\"", {"mail", "a\\nb"}},
        {"mail \"\"", {"mail", ""}},
        {"mail pre\"mid dle\"post", {"mail", "premid dlepost"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        auto split = SplitExecArguments(c.exec);
        ASSERT_TRUE(split) << c.exec;
        EXPECT_EQ(*split, c.arguments) << c.exec;
    }
    // An unclosed quote makes the split fail instead of guessing where the argument ends.
    EXPECT_FALSE(SplitExecArguments("mail \"open"));
}

TEST(DesktopEntry, QuotedArgumentsComeBackUnchanged)
{
    // Each of these must come back unchanged after quoting and splitting, including an empty
    // string, shell metacharacters and a field-code-like %u.
    const Arguments hostile = {"plain", "", "a b", "\"", "\\", "$(rm -rf ~)", "`id`", "a;b|c&d", "%u", "it's", "tab\there"};
    std::string line;
    for (const auto& argument : hostile) line += QuoteExecArgument(argument) + " ";
    auto split = SplitExecArguments(line);
    ASSERT_TRUE(split);
    EXPECT_EQ(*split, hostile);
    EXPECT_EQ(QuoteExecArgument("plain"), "plain");
}

TEST(DesktopEntry, OnlyTheDesktopEntryGroupCountsAndStringEscapesAreDecoded)
{
    auto entry = ParseDesktopEntry(
        "# comment\n[Other]\nExec=wrong\n[Desktop Entry]\nName=Mail Client\nName[ja]=メール\n"
        "Icon=mail\nExec=\"/opt/a\\sb/mail\" %U --title %c %i %k 100%%\n[Desktop Action New]\nExec=other\n",
        "/usr/share/applications/mail.desktop");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->Name, "Mail Client");
    // The \s string escape is already decoded to a space here, while the quotes and the %% are
    // kept for the later split and expansion.
    EXPECT_EQ(entry->Exec, "\"/opt/a b/mail\" %U --title %c %i %k 100%%");
    EXPECT_FALSE(entry->Terminal);
    auto command = CommandOfEntry(*entry);
    ASSERT_TRUE(command);
    // Expansion as traced: %U drops out, %c becomes the Name, %i becomes --icon followed by the
    // Icon value, %k becomes the file's path, and %% becomes a single %.
    EXPECT_EQ(*command, (Arguments{"/opt/a b/mail", "--title", "Mail Client", "--icon", "mail",
                                   "/usr/share/applications/mail.desktop", "100%"}));

    // Only "true" is true; the key of another group does not count.
    for (const auto& [text, terminal] : std::vector<std::pair<std::string, bool>>{
             {"[Desktop Entry]\nExec=mutt\nTerminal=true\n", true},
             {"[Desktop Entry]\nExec=mutt\nTerminal = true\n", true},
             {"[Desktop Entry]\nExec=mutt\nTerminal=false\n", false},
             {"[Desktop Entry]\nExec=mutt\n[Desktop Action New]\nTerminal=true\n", false}}) {
        auto parsed = ParseDesktopEntry(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(parsed->Terminal, terminal) << text;
    }

    // There is no entry without an Exec in the Desktop Entry group, or without that group at all.
    EXPECT_FALSE(ParseDesktopEntry("[Desktop Entry]\nName=x\n"));
    EXPECT_FALSE(ParseDesktopEntry("[Other]\nExec=x\n"));
    // A command that is only a field code is no command.
    auto empty = ParseDesktopEntry("[Desktop Entry]\nExec=%u\n");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(CommandOfEntry(*empty));
}

}  // namespace
