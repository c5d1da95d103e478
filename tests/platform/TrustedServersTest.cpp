// The file of servers trusted on purpose: what it keeps, and that a file anyone but the user could
// have shaped, or one that is damaged, stands for no trust at all.

#include "platform/network/TrustedServers.h"
#include "tests/support/files/TestFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

using transport::FindTrustedServer;
using transport::ForgetServer;
using transport::ReadTrustedServers;
using transport::TrustedServer;
using transport::TrustServer;

namespace {

// A 64-character lower-case hex string, the form a SHA-256 fingerprint must take; kKeyB has the
// same form but differs, so a replaced entry can be told apart.
const std::string kKeyA(64, 'a');
const std::string kKeyB = std::string(32, '0') + std::string(32, 'f');

// Takes one file from absent to three entries, replaces one, forgets them all, then checks entries
// that must be refused.
TEST(TrustedServers, KeepsOneKeyPerHostAndPortAndWritesAPrivateFile)
{
    testsupport::TempFolder folder;
    const std::string file = transport::TrustedServersFile(folder.path());
    EXPECT_EQ(file, folder / "trusted_servers.txt");
    // An absent file reads as an empty list with no error, unlike the damaged files of the next
    // test, which read as errors.
    ASSERT_TRUE(ReadTrustedServers(file).ok());  // no file: no entries, no error
    EXPECT_FALSE(FindTrustedServer(file, "mail.home", 993));

    ASSERT_TRUE(TrustServer(file, {"mail.home", 993, kKeyA, false}));
    ASSERT_TRUE(TrustServer(file, {"192.168.1.5", 995, kKeyA, true}));
    ASSERT_TRUE(TrustServer(file, {"::1", 995, kKeyA, false}));
    // A second trust for the same host and port replaces the first; the host's case does not count.
    ASSERT_TRUE(TrustServer(file, {"Mail.Home", 993, kKeyB, false}));

    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // Masking with 0777 drops the file-type bits, leaving only the permissions, which must allow
    // the owner alone to read and write.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const auto all = ReadTrustedServers(file);
    ASSERT_TRUE(all.ok()) << all.error().message;
    // Four trusts but three entries, because "Mail.Home" 993 replaced "mail.home" 993.
    ASSERT_EQ(all->size(), 3u);
    // The lookup ignores case, yet the stored entry keeps the host as it was last given,
    // "Mail.Home".
    EXPECT_EQ(FindTrustedServer(file, "MAIL.home", 993), (TrustedServer{"Mail.Home", 993, kKeyB, false}));
    EXPECT_EQ(FindTrustedServer(file, "192.168.1.5", 995), (TrustedServer{"192.168.1.5", 995, kKeyA, true}));
    EXPECT_FALSE(FindTrustedServer(file, "mail.home", 995));  // another port is another server
    // A trailing dot makes another host: names are compared as written, apart from case.
    EXPECT_FALSE(FindTrustedServer(file, "mail.home.", 993));

    // Forgetting also ignores case: "mail.home" removes the entry stored as "Mail.Home".
    ASSERT_TRUE(ForgetServer(file, "mail.home", 993));
    EXPECT_FALSE(FindTrustedServer(file, "mail.home", 993));
    EXPECT_TRUE(FindTrustedServer(file, "::1", 995));
    ASSERT_TRUE(ForgetServer(file, "192.168.1.5", 995));
    ASSERT_TRUE(ForgetServer(file, "::1", 995));
    // Removing the last entry deletes the file rather than leaving it empty.
    EXPECT_NE(::access(file.c_str(), F_OK), 0) << "nothing left: no file";

    // What could not be written back as it was read is refused.
    for (const TrustedServer& bad : {TrustedServer{"", 993, kKeyA, false}, TrustedServer{"a b", 993, kKeyA, false},
                                     TrustedServer{"host", 0, kKeyA, false}, TrustedServer{"host", 993, "ABCD", false},
                                     TrustedServer{"host", 993, std::string(64, 'A'), false}}) {
        // The refused entries are an empty host, a host with a space (the field separator of the
        // file), port zero, a fingerprint too short, and a full-length one in upper case.
        EXPECT_FALSE(TrustServer(file, bad)) << bad.host << " " << bad.port << " " << bad.keySha256;
    }
}

TEST(TrustedServers, AFileThatCannotBeTrustedAsAWholeStandsForNoTrust)
{
    // The baseline: a comment line, a blank line and one valid entry. Each case below spoils it in
    // exactly one way.
    const std::string good = "# comment\n\nmail.home 993 " + kKeyA + " host\n";
    struct Case {
        const char* what;
        std::function<void(const std::string& file, const std::string& folder)> make;
        // Marks cases that need a change of owner, which only root can make.
        bool rootOnly = false;
    };
    // Builds a case that writes the given text and sets owner-only mode, so the text is the only
    // thing wrong.
    const auto write = [](const std::string& text) {
        return [text](const std::string& file, const std::string&) { testsupport::WriteBytes(file, text); ::chmod(file.c_str(), 0600); };
    };
    const Case cases[] = {
        {"a line with a fourth field unknown", write(good + "other 995 " + kKeyB + " maybe\n")},
        {"a fingerprint too short", write(good + "other 995 " + kKeyB.substr(1) + " host\n")},
        {"upper-case hex", write(good + "other 995 " + std::string(64, 'A') + " host\n")},
        {"a port out of range", write(good + "other 65536 " + kKeyB + " host\n")},
        {"a port with a leading zero", write(good + "other 0995 " + kKeyB + " host\n")},
        {"two spaces", write(good + "other  995 " + kKeyB + " host\n")},
        {"a last line cut off", write(good + "other 995 " + kKeyB)},
        {"a NUL byte", write(good + std::string("oth\0er 995 ", 11) + kKeyB + " host\n")},
        {"a symbolic link to a good file",
         [&](const std::string& file, const std::string& folder) {
             testsupport::WriteBytes(folder + "/elsewhere", good);
             ::chmod((folder + "/elsewhere").c_str(), 0600);
             // The link points at a valid private file, so the refusal comes from the link itself,
             // not from what it points to.
             ASSERT_EQ(::symlink((folder + "/elsewhere").c_str(), file.c_str()), 0);
         }},
        {"a folder in its place", [](const std::string& file, const std::string&) { ::mkdir(file.c_str(), 0700); }},
        {"writable by the group",
         [&](const std::string& file, const std::string&) {
             testsupport::WriteBytes(file, good);
             ::chmod(file.c_str(), 0620);
         }},
        {"writable by everyone",
         [&](const std::string& file, const std::string&) {
             testsupport::WriteBytes(file, good);
             ::chmod(file.c_str(), 0602);
         }},
        {"another user's",
         [&](const std::string& file, const std::string&) {
             testsupport::WriteBytes(file, good);
             ::chmod(file.c_str(), 0600);
             // Gives the file to another user and group while it keeps mode 0600.
             ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
         },
         true},
        {"far too large", write(good + std::string(300 * 1024, '#') + "\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.rootOnly && ::geteuid() != 0) continue;  // only root can give a file away
        testsupport::TempFolder folder;
        const std::string file = transport::TrustedServersFile(folder.path());
        c.make(file, folder.path());
        // One bad line or property fails the whole read, and the lookup then finds nothing, not
        // even the valid mail.home entry.
        EXPECT_FALSE(ReadTrustedServers(file).ok());
        EXPECT_FALSE(FindTrustedServer(file, "mail.home", 993));
        // Trusting anew replaces it with a file that holds only the new entry; a folder stays.
        const bool folderThere = std::string(c.what) == "a folder in its place";
        // Trusting anew must succeed over every bad file and replace it; only a directory in its
        // place makes it fail.
        EXPECT_EQ(TrustServer(file, {"new.home", 995, kKeyB, false}).ok(), !folderThere);
        if (folderThere) continue;
        const auto now = ReadTrustedServers(file);
        ASSERT_TRUE(now.ok()) << now.error().message;
        EXPECT_EQ(*now, (std::vector<TrustedServer>{{"new.home", 995, kKeyB, false}}));
        if (std::string(c.what) == "a symbolic link to a good file") {
            // The link is replaced, not followed: its target still holds the good text.
            EXPECT_EQ(testsupport::ReadBytes(folder / "elsewhere"), good) << "the link's target is never written";
        }
    }
    // The good file itself is trusted: the cases above fail for what was done to it.
    testsupport::TempFolder folder;
    const std::string file = transport::TrustedServersFile(folder.path());
    // The same helper with the unchanged text, so only the changes made above can explain the
    // failures.
    write(good)(file, folder.path());
    EXPECT_TRUE(FindTrustedServer(file, "mail.home", 993));
}

TEST(TrustedServers, AnUnreadableFileStandsForNoTrust)
{
    // Root reads any file, so the chmod below would not block the read and the test would prove
    // nothing.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    testsupport::TempFolder folder;
    const std::string file = transport::TrustedServersFile(folder.path());
    ASSERT_TRUE(TrustServer(file, {"mail.home", 993, kKeyA, false}));
    // Mode 0200 gives the owner write permission but not read.
    ASSERT_EQ(::chmod(file.c_str(), 0200), 0);
    EXPECT_FALSE(FindTrustedServer(file, "mail.home", 993));
}

}  // namespace
