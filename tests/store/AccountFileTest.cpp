/*
 * Checks how the account table becomes account.dat and back. Each text is scrambled with a key of
 * at least 16 characters into upper-case hex and stored as a length byte plus that text in a
 * 256-byte field; four fields and two flag bytes make a 1026-byte record. StoredRecord builds
 * records byte by byte, PlainRecord builds them in memory, and ExpectAccount compares a loaded
 * record field by field. LoadAccountsBytes and AccountsFileBytes work on bytes alone. LoadAccounts
 * and SaveAccounts add the file itself, its permissions, the kept-aside copy of a damaged file,
 * and the refusal to save over a file the program has not read. The key comes from scramble.key
 * through LoadScrambleKey.
 */
#include "store/AccountFile.h"
#include "store/KorvaneCrypt.h"

#include "StoreTestSupport.h"
#include "platform/files/Paths.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace storetest;

// A key whose characters are easy to add by hand: 'a' = 0x61 ... 'p' = 0x70.
TScrambleKey TestKey()
{
    // These sixteen characters are accepted by FromText, so value() holds a key here.
    return TScrambleKey::FromText("abcdefghijklmnop").value();
}

// An account table on the heap, zero like the program's at start.
struct Table {
    // kMaxAccounts default records, as many as the loader may fill. span() views the same storage,
    // so a load writes straight into entries, and count tracks how many it filled.
    std::vector<TAccountRecord> entries = std::vector<TAccountRecord>(kMaxAccounts);
    std::int32_t count = 0;
    TAccountTable span() { return TAccountTable(entries.data(), kMaxAccounts); }
};

// A field of "account.dat": the length byte, then the scrambled text.
std::string Field(std::string_view scrambled)
{
    // The length counts scrambled hex characters, not plain bytes: "A3" gives 2. Every scrambled
    // text used here is under 256 characters, so it fits in the char.
    return static_cast<char>(scrambled.size()) + std::string(scrambled);
}

// One 1026-byte record of "account.dat": four fields (scrambled texts written by hand), then the
// two flags as hex. The rest of each field is `filler`.
std::string StoredRecord(std::string_view name, std::string_view server, std::string_view user,
                         std::string_view password, std::string_view flags, char filler = '\0')
{
    // Fields start at 0, 256, 512 and 768 and take 256 bytes each, length byte included. The APOP
    // and digest flags are bytes 1024 and 1025, as the last two values passed to ExpectAccount
    // show for "01 01".
    std::string record(1026, filler);
    Put(record, 0, Field(name));
    Put(record, 256, Field(server));
    Put(record, 512, Field(user));
    Put(record, 768, Field(password));
    Put(record, 1024, Hex(flags));
    return record;
}

TAccountRecord PlainRecord(std::string_view name, std::string_view server, std::string_view user,
                           std::string_view password, std::uint8_t apop, std::uint8_t digest)
{
    TAccountRecord record{};
    record.AccountName.Assign(name);
    record.POPServer.Assign(server);
    record.UserName.Assign(user);
    record.Password.Assign(password);
    record.APOPAuth = apop;
    record.DigestMode = digest;
    return record;
}

void ExpectAccount(const TAccountRecord& record, std::string_view name, std::string_view server,
                   std::string_view user, std::string_view password, int apop, int digest)
{
    EXPECT_EQ(record.AccountName.Text(), name);
    EXPECT_EQ(record.POPServer.Text(), server);
    EXPECT_EQ(record.UserName.Text(), user);
    EXPECT_EQ(record.Password.Text(), password);
    EXPECT_EQ(record.APOPAuth, apop);
    EXPECT_EQ(record.DigestMode, digest);
}

// Two accounts and a removed one; the second has no user name and no password. Scrambled with
// the test key: "A" -> A3, "AA" -> A3A4, "AAA" -> A3A4A5 (0x41 plus 'b', 'c', 'd'); "あ" 82A0 -> E403.
const std::string kFirst = StoredRecord("A3", "A3A4", "A3", "A3A4A5", "01 01");
// The removed record has an empty account name. The loader skips it even though its server field
// and flags hold data, so it never takes a slot.
const std::string kRemoved = StoredRecord("", "ZZ", "", "", "01 00");
const std::string kSecond = StoredRecord("E403", "A3", "", "", "00 00");

// Each plain byte is added to a key character modulo 256 and written as two upper-case hex digits;
// byte 1 pairs with key character 2, and the pairing wraps every 16 bytes. Byte 15 gives 'A' 0x41
// + 'p' 0x70 = 0xB1, byte 16 gives 0x41 + 'a' 0x61 = 0xA2, and 0xFF + 'c' 0x63 = 0x162 keeps only
// 0x62.
TEST(KorvaneCrypt, ScramblesEachBytePlusItsKeyCharacterAsUpperCaseHex)
{
    const std::string a17(17, 'A');
    const struct {
        const char* name;
        std::string text;
        std::string scrambled;
    } cases[] = {
        {"empty", "", ""},
        {"one byte pairs with key character 2", "A", "A3"},
        {"byte 16 pairs with key character 1, byte 17 with 2 again", a17, "A3A4A5A6A7A8A9AAABACADAEAFB0B1A2A3"},
        {"a double-byte character, byte by byte, modulo 256", Hex("82A0"), "E403"},
        {"every byte value", Hex("00FF"), "6262"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Decoding each expected text back checks that the two directions are inverses for these
        // inputs.
        EXPECT_EQ(TKorvane_Crypt::EncodeText(TestKey(), c.text), c.scrambled);
        EXPECT_EQ(TKorvane_Crypt::DecodeText(TestKey(), c.scrambled), c.text);
    }
    // 65 paired with a key character of 200 gives (65 + 200) mod 256 = 9.
    const auto key200 = TScrambleKey::FromText("a\xC8" "cdefghijklmnop").value();
    EXPECT_EQ(TKorvane_Crypt::EncodeText(key200, "A"), "09");
    EXPECT_EQ(TKorvane_Crypt::DecodeText(key200, "09"), "A");
}

TEST(KorvaneCrypt, DecodingTakesEitherCaseAnOddLastDigitAndRefusesOtherCharacters)
{
    EXPECT_EQ(TKorvane_Crypt::DecodeText(TestKey(), "a3A4"), "AA");
    // A single last digit is decoded as a whole byte, and 0x0A minus 0x63 wraps to 0xA7.
    EXPECT_EQ(TKorvane_Crypt::DecodeText(TestKey(), "A3A"), "A" + Hex("A7"));  // 0x0A - 'c'
    // Any character outside 0-9, a-f and A-F, whether a space, a sign, an 'x' or a byte above
    // 0x7F, makes the whole decode fail.
    for (const char* bad : {"G3", "A3 4", "+1", "0x", "A3\xA4"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(TKorvane_Crypt::DecodeText(TestKey(), bad), std::nullopt);
    }
}

TEST(ScrambleKey, NeedsSixteenCharactersOfAKeyFileBesideTheProgram)
{
    // Fifteen characters are one short.
    EXPECT_FALSE(TScrambleKey::FromText("abcdefghijklmno"));

    TempFolder folder;
    const std::string programFolder = folder.path() + "/";
    // The path ends in '/', and the key file is looked for as that prefix plus "scramble.key". A
    // missing file gives ENOKEY and a message with the full path.
    auto missing = LoadScrambleKey(programFolder);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOKEY);
    EXPECT_NE(missing.error().message.find(programFolder + "scramble.key"), std::string::npos);

    // Ten characters before the newline fall short of 16, which also gives ENOKEY.
    WriteBytes(folder / "scramble.key", "short#_key\n");
    auto tooShort = LoadScrambleKey(programFolder);
    ASSERT_FALSE(tooShort);
    EXPECT_EQ(tooShort.error().code, ENOKEY);
    EXPECT_NE(tooShort.error().message.find("fewer than 16"), std::string::npos) << tooShort.error().message;

    // The line ending is not part of the key: this key scrambles like the test key.
    WriteBytes(folder / "scramble.key", "abcdefghijklmnopXYZ\r\n");
    auto key = LoadScrambleKey(programFolder);
    ASSERT_TRUE(key);
    EXPECT_EQ(TKorvane_Crypt::EncodeText(*key, std::string(17, 'A')), "A3A4A5A6A7A8A9AAABACADAEAFB0B1A2A3");
}

TEST(ScrambleKey, TheBuildInstallsTheKeyFileBesideTheProgram)
{
    ASSERT_TRUE(LoadScrambleKey(paths::ProgramFolder())) << "the build copies scramble.key beside each program";
    const std::string line = ReadBytes(paths::ProgramFolder() + "scramble.key");
    // Only the text before the first newline is checked: it must be 33 bytes long and hold three
    // "#_" separators.
    const std::string key = line.substr(0, line.find('\n'));
    EXPECT_EQ(key.size(), 33u);
    int joins = 0;
    // Each search starts two bytes past the last match, so the matches are counted without
    // overlap.
    for (std::size_t at = key.find("#_"); at != std::string::npos; at = key.find("#_", at + 2)) ++joins;
    EXPECT_EQ(joins, 3);
}

TEST(AccountFile, AKnownFileLoadsItsNamedRecordsInOrder)
{
    Table table;
    const TAccountFileDamage damage =
        LoadAccountsBytes(kFirst + kRemoved + kSecond + std::string(100, '\x33'), TestKey(), table.span(), table.count);
    EXPECT_FALSE(damage.Any());
    ASSERT_EQ(table.count, 2);
    // The removed record between them takes no slot, so the second account lands at index 1.
    ExpectAccount(table.entries[0], "A", "AA", "A", "AAA", 1, 1);
    // An empty password after an account with a password stays empty.
    ExpectAccount(table.entries[1], Hex("82A0"), "A", "", "", 0, 0);
}

TEST(AccountFile, SavingGivesTheKnownBytes)
{
    const TAccountRecord accounts[] = {PlainRecord("A", "AA", "A", "AAA", 1, 1), PlainRecord(Hex("82A0"), "A", "", "", 0, 0)};
    // The output is exactly the two records in order; a removed record is never in memory, so it
    // cannot be written.
    auto bytes = AccountsFileBytes(accounts, 2, TestKey());
    ASSERT_TRUE(bytes);
    EXPECT_SAME_BYTES(*bytes, kFirst + kSecond);
}

TEST(AccountFile, EverySaveZeroesTheBytesBehindEachScrambledText)
{
    // A file an earlier version wrote: the bytes behind every field's length are left over from
    // longer texts. Loading and saving it keeps the texts and the flags and cleans the tails.
    const std::string file = StoredRecord("A3", "A3A4", "A3", "A3A4A5", "01 00", '\x7E') +
                             StoredRecord("E403", "", "", "", "00 01", '\x81');
    // The filler bytes 0x7E and 0x81 behind each text are ignored on load. The expected save is
    // built without filler, so those bytes must be zero.
    Table table;
    ASSERT_FALSE(LoadAccountsBytes(file, TestKey(), table.span(), table.count).Any());
    ASSERT_EQ(table.count, 2);
    auto saved = AccountsFileBytes(table.entries, table.count, TestKey());
    ASSERT_TRUE(saved);
    EXPECT_SAME_BYTES(*saved, StoredRecord("A3", "A3A4", "A3", "A3A4A5", "01 00") +
                                  StoredRecord("E403", "", "", "", "00 01"));

    // Lower-case digits load alike; the save writes upper case.
    const std::string lower = StoredRecord("a3", "a3a4", "A3", "a3A4a5", "01 00", '\x7E');
    Table again;
    ASSERT_FALSE(LoadAccountsBytes(lower, TestKey(), again.span(), again.count).Any());
    ExpectAccount(again.entries[0], "A", "AA", "A", "AAA", 1, 0);
}

// A changed password or user name leaves nothing of the old one in the file: the record in
// memory holds the old plain text behind the new one's length, and none of it may be written.
TEST(AccountFile, AShorterTextLeavesNothingOfTheOldOneInTheFile)
{
    TempFolder folder;
    const std::string oldPassword = "CorrectHorseBatteryStaple";
    const std::string oldUser = "someone.with.a.long.name";
    Table table;
    // The long texts are saved and loaded once, so the record in memory holds their bytes before
    // shorter texts are assigned over them.
    table.entries[0] = PlainRecord("Home mail", "pop.example.org", oldUser, oldPassword, 0, 0);
    table.count = 1;
    ASSERT_TRUE(SaveAccounts(table.entries, table.count, folder.path(), TestKey()));
    ASSERT_TRUE(LoadAccounts(table.span(), table.count, folder.path(), TestKey()));

    table.entries[0].Password.Assign("abc");
    table.entries[0].UserName.Assign("me");
    table.entries[0].AccountName.Assign("H");
    table.entries[0].POPServer.Assign("p");
    ASSERT_TRUE(SaveAccounts(table.entries, table.count, folder.path(), TestKey()));

    const std::string saved = ReadBytes(folder / "account.dat");
    // One account gives exactly one 1026-byte record.
    ASSERT_EQ(saved.size(), 1026u);
    const struct {
        const char* name;
        std::size_t offset;
        std::string text;
    } fields[] = {{"account name", 0, "H"}, {"server", 256, "p"}, {"user name", 512, "me"}, {"password", 768, "abc"}};
    for (const auto& f : fields) {
        SCOPED_TRACE(f.name);
        const std::string scrambled = TKorvane_Crypt::EncodeText(TestKey(), f.text);
        // Each field must be its length byte, the new scrambled text, then zeros up to 256 bytes:
        // for "abc" that is 1 + 6 + 249.
        EXPECT_SAME_BYTES(saved.substr(f.offset, 256), Field(scrambled) + std::string(255 - scrambled.size(), '\0'));
    }
    // These are plain-text tails of the old texts, past the new lengths; "me mail" is part of what
    // "H" leaves of "Home mail".
    for (const char* old : {"HorseBatteryStaple", "with.a.long.name", "example.org", "me mail"})
        EXPECT_EQ(saved.find(old), std::string::npos) << old;

    Table loaded;
    ASSERT_TRUE(LoadAccounts(loaded.span(), loaded.count, folder.path(), TestKey()));
    ExpectAccount(loaded.entries[0], "H", "p", "me", "abc", 0, 0);
}

TEST(AccountFile, TextsOf127BytesGoThroughTheFileAndLongerOnesAreRefused)
{
    TempFolder folder;
    std::string longest;
    // 63 two-byte characters plus one byte make 127. Scrambled, that is 254 hex characters, and
    // with the length byte the field uses 255 of its 256 bytes.
    for (int i = 0; i < 63; ++i) longest += Hex("82A0");  // "あ"
    longest += "z";
    ASSERT_EQ(longest.size(), 127u);

    Table table;
    table.entries[0] = PlainRecord(longest, longest, longest, longest, 0, 0);
    table.count = 1;
    ASSERT_TRUE(SaveAccounts(table.entries, table.count, folder.path(), TestKey()));
    Table loaded;
    ASSERT_TRUE(LoadAccounts(loaded.span(), loaded.count, folder.path(), TestKey()));
    ASSERT_EQ(loaded.count, 1);
    ExpectAccount(loaded.entries[0], longest, longest, longest, longest, 0, 0);

    const std::string saved = ReadBytes(folder / "account.dat");
    // One more byte gives 256 hex characters, which with the length byte cannot fit in a 256-byte
    // field.
    table.entries[0].Password.Assign(longest + "y");
    const Status status = SaveAccounts(table.entries, table.count, folder.path(), TestKey());
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().message.find("password is 128 bytes"), std::string::npos) << status.error().message;
    // The refused save leaves the file exactly as the last good save wrote it.
    EXPECT_SAME_BYTES(ReadBytes(folder / "account.dat"), saved);
}

TEST(AccountFile, NoAccountsDeletesTheFileAndAMissingFileChangesNothing)
{
    TempFolder folder;
    WriteBytes(folder / "account.dat", kFirst);
    Table table;
    // A count of zero deletes the file instead of writing an empty one.
    ASSERT_TRUE(SaveAccounts(table.entries, 0, folder.path(), TestKey()));
    EXPECT_FALSE(std::filesystem::exists(folder / "account.dat"));

    table.entries[0] = PlainRecord("kept", "", "", "", 0, 0);
    table.count = 1;
    // With no file, LoadAccounts succeeds and leaves the table as it was, both the count and the
    // record.
    ASSERT_TRUE(LoadAccounts(table.span(), table.count, folder.path(), TestKey()));
    EXPECT_EQ(table.count, 1);
    EXPECT_EQ(table.entries[0].AccountName.Text(), "kept");
}

TEST(AccountFile, TheFileAndItsFolderAreForTheUserAlone)
{
    TempFolder folder;
    const std::string data = folder / "share/Korvane/Lumiquill";
    std::filesystem::create_directories(data);
    // Permissions start wider than the save allows: 0755 on the folder and 0644 on an empty file.
    std::filesystem::permissions(data, std::filesystem::perms(0755));
    WriteBytes(data + "/account.dat", "");
    std::filesystem::permissions(data + "/account.dat", std::filesystem::perms(0644));

    Table table;
    table.entries[0] = PlainRecord("A", "AA", "A", "AAA", 1, 1);
    table.count = 1;
    ASSERT_TRUE(SaveAccounts(table.entries, table.count, data, TestKey()));
    // The save narrows both permissions, the folder to 0700 and the file to 0600, and writes the
    // new bytes.
    EXPECT_EQ(Mode(data), 0700u);
    EXPECT_EQ(Mode(data + "/account.dat"), 0600u);
    EXPECT_SAME_BYTES(ReadBytes(data + "/account.dat"), kFirst);
}

TEST(AccountFile, WithoutAKeyNothingIsLoadedSavedOrDeleted)
{
    TempFolder folder;
    WriteBytes(folder / "account.dat", kFirst);
    // There is no scramble.key in this folder, so noKey holds the ENOKEY error; LoadAccounts and
    // SaveAccounts take the Result as it is.
    const Result<TScrambleKey> noKey = LoadScrambleKey(folder.path() + "/");
    ASSERT_FALSE(noKey);

    Table table;
    table.entries[0] = PlainRecord("other", "", "", "", 0, 0);
    table.count = 1;
    const Status load = LoadAccounts(table.span(), table.count, folder.path(), noKey);
    ASSERT_FALSE(load);
    EXPECT_EQ(load.error().code, ENOKEY);
    EXPECT_NE(load.error().message.find("scramble.key"), std::string::npos) << load.error().message;
    // The failed load leaves the table in memory untouched, so the unrelated record and its count
    // survive.
    EXPECT_EQ(table.count, 1);
    EXPECT_EQ(table.entries[0].AccountName.Text(), "other");

    // With no key both saves fail, including the zero-count save that would otherwise delete the
    // file.
    EXPECT_FALSE(SaveAccounts(table.entries, 1, folder.path(), noKey));
    EXPECT_FALSE(SaveAccounts(table.entries, 0, folder.path(), noKey));
    EXPECT_SAME_BYTES(ReadBytes(folder / "account.dat"), kFirst);

    // The key back, the table still holds none of the file's accounts: no save replaces them
    // until the file has been read.
    const Status later = SaveAccounts(table.entries, 1, folder.path(), TestKey());
    ASSERT_FALSE(later);
    EXPECT_NE(later.error().code, ENOKEY);  // the key is not what is missing now
    EXPECT_FALSE(SaveAccounts(table.entries, 0, folder.path(), TestKey()));
    EXPECT_SAME_BYTES(ReadBytes(folder / "account.dat"), kFirst);
    // A successful load with the key replaces the table with the file's accounts, and after that
    // saving is allowed again.
    ASSERT_TRUE(LoadAccounts(table.span(), table.count, folder.path(), TestKey()));
    EXPECT_TRUE(SaveAccounts(table.entries, table.count, folder.path(), TestKey()));

    // Without a file there is nothing to lose: once the key is back, saving works.
    TempFolder empty;
    ASSERT_FALSE(LoadAccounts(table.span(), table.count, empty.path(), noKey));
    EXPECT_TRUE(SaveAccounts(table.entries, 1, empty.path(), TestKey()));
}

TEST(AccountFile, DamagedRecordsAreLeftOutAndTheFileIsKeptAside)
{
    const struct {
        const char* name;
        std::string record;
    } cases[] = {
        {"odd length", StoredRecord("A3A4A", "", "", "", "00 00")},
        {"not a hex digit", StoredRecord("A3", "A3G4", "", "", "00 00")},
        {"a space", StoredRecord("A3", "", "", "A3 4", "00 00")},
        {"a double-byte character", StoredRecord("A3", "", "\x82\xA0", "", "00 00")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case, so each kept-aside copy belongs to one case.
        TempFolder folder;
        const std::string file = kFirst + c.record + kSecond;
        WriteBytes(folder / "account.dat", file);

        Table table;
        const Status status = LoadAccounts(table.span(), table.count, folder.path(), TestKey());
        ASSERT_FALSE(status);
        // The load fails and reports one damaged record, yet still fills the table with the two
        // good records around it.
        EXPECT_NE(status.error().message.find("1 damaged"), std::string::npos) << status.error().message;
        ASSERT_EQ(table.count, 2);
        ExpectAccount(table.entries[0], "A", "AA", "A", "AAA", 1, 1);
        ExpectAccount(table.entries[1], Hex("82A0"), "A", "", "", 0, 0);
        // The original stays where it is, and a byte-identical copy with owner-only permissions is
        // written beside it.
        EXPECT_SAME_BYTES(ReadBytes(folder / "account.dat"), file);
        EXPECT_SAME_BYTES(ReadBytes(folder / "account.dat.damaged"), file);
        EXPECT_EQ(Mode(folder / "account.dat.damaged"), 0600u);

        // The next start meets the same file: no second copy.
        EXPECT_FALSE(LoadAccounts(table.span(), table.count, folder.path(), TestKey()));
        // Only account.dat and account.dat.damaged.
        EXPECT_EQ(EntriesIn(folder.path()), 2u);
    }
}

TEST(AccountFile, TheFirst256NamedRecordsAreLoadedAndTheRestKeptAside)
{
    TempFolder folder;
    std::string file;
    // At index 10 the removed record comes before the eleventh copy of kFirst, so 257 records hold
    // 256 named ones. The two kSecond records after them are beyond the limit.
    for (int i = 0; i < 256; ++i) file += (i == 10 ? kRemoved : "") + kFirst;
    file += kSecond + kSecond;
    WriteBytes(folder / "account.dat", file);

    Table table;
    const TAccountFileDamage damage = LoadAccountsBytes(file, TestKey(), table.span(), table.count);
    // Records past the limit are counted apart from damaged ones, and the removed record counts as
    // neither.
    EXPECT_EQ(damage.RecordsBeyondLimit, 2);
    EXPECT_EQ(damage.DamagedRecords, 0);
    EXPECT_EQ(table.count, 256);
    ExpectAccount(table.entries[255], "A", "AA", "A", "AAA", 1, 1);

    Table fromFile;
    // Through the file, the same limit makes the load fail and keeps the whole file aside, while
    // the table still holds 256 accounts.
    const Status status = LoadAccounts(fromFile.span(), fromFile.count, folder.path(), TestKey());
    ASSERT_FALSE(status);
    EXPECT_EQ(fromFile.count, 256);
    EXPECT_SAME_BYTES(ReadBytes(folder / "account.dat.damaged"), file);
}

// A file that cannot be read is left as it is: neither the save at exit nor a save of no
// accounts (which deletes the file) may replace accounts the program never saw.
TEST(AccountFile, AFileThatCannotBeReadIsLeftAsItIsAndNeverSavedOverOrDeleted)
{
    for (const auto how : kUnreadable) {
        SCOPED_TRACE(Name(how));
        TempFolder folder;
        Table table;
        Status status;
        // A folder at the file's name gives EISDIR. Otherwise the load runs with no free file
        // descriptors and gets EMFILE.
        if (how == Unreadable::FolderAtItsName) {
            std::filesystem::create_directory(folder / "account.dat");
            WriteBytes(folder / "account.dat/inside", "kept");
            status = LoadAccounts(table.span(), table.count, folder.path(), TestKey());
        } else {
            WriteBytes(folder / "account.dat", kFirst + kSecond);
            WithoutFreeDescriptors([&] { status = LoadAccounts(table.span(), table.count, folder.path(), TestKey()); });
        }
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().code, how == Unreadable::FolderAtItsName ? EISDIR : EMFILE);
        EXPECT_EQ(table.count, 0);

        // Both a save of one record and a zero-count save, which would delete the file, fail with
        // the load's error code.
        for (const std::int32_t count : {0, 1}) {
            table.entries[0] = PlainRecord("A", "A", "A", "A", 0, 0);
            const Status saved = SaveAccounts(table.entries, count, folder.path(), TestKey());
            ASSERT_FALSE(saved);
            EXPECT_EQ(saved.error().code, status.error().code);
        }
        // Nothing was created beside account.dat.
        EXPECT_EQ(EntriesIn(folder.path()), 1u);
        if (how == Unreadable::FolderAtItsName) {
            EXPECT_EQ(ReadBytes(folder / "account.dat/inside"), "kept");
        } else {
            EXPECT_SAME_BYTES(ReadBytes(folder / "account.dat"), kFirst + kSecond);
        }
    }
}

TEST(AccountFile, ASaveThatFailsAtAnyStepKeepsTheOldFileWholeAndSaysWhy)
{
    Table table;
    table.entries[0] = PlainRecord(Hex("82A0"), "A", "", "", 0, 0);
    table.entries[1] = PlainRecord("A", "AA", "A", "AAA", 1, 1);
    table.count = 2;
    for (const auto& failure : kSaveFailures) {
        SCOPED_TRACE(failure.name);
        TempFolder folder;
        WriteBytes(folder / "account.dat", kFirst + kSecond);
        // The FailingCalls object built from each kSaveFailures entry is handed to SaveAccounts,
        // so the chosen step fails with that entry's error code.
        FailingCalls calls(failure.step, failure.nth, failure.error, kWriteCut);
        const Status status = SaveAccounts(table.entries, table.count, folder.path(), TestKey(), calls);
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().code, failure.error);
        // Whichever step failed, the old file is unchanged and is alone in the folder.
        EXPECT_SAME_BYTES(ReadBytes(folder / "account.dat"), kFirst + kSecond);
        EXPECT_EQ(EntriesIn(folder.path()), 1u);
    }
}

}  // namespace
