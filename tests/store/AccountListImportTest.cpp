#include "store/AccountListImport.h"

#include "StoreTestSupport.h"
#include "platform/text/Cp932.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace storetest;

struct Table {
    std::vector<TAccountRecord> entries = std::vector<TAccountRecord>(kMaxAccounts);
    std::int32_t count = 0;
    TAccountTable span() { return TAccountTable(entries.data(), kMaxAccounts); }
};

// One 2576-byte record of the other program's list; the bytes this program does not read, and
// those behind each text, hold `filler`.
std::string ExternalRecord(std::string_view name, std::string_view server, std::string_view user,
                           std::string_view password, char filler = '\x5A')
{
    std::string record(2576, filler);
    Put(record, 0, Hex(name));
    Put(record, 772, Hex(server));
    Put(record, 1284, Hex(user));
    Put(record, 1540, Hex(password));
    return record;
}

// Each text is the whole 256-byte field as the file holds it, length byte and tail included.
void ExpectTexts(const TAccountRecord& entry, const std::string& record)
{
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(entry.AccountName.bytes), 256), record.substr(0, 256));
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(entry.POPServer.bytes), 256), record.substr(772, 256));
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(entry.UserName.bytes), 256), record.substr(1284, 256));
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(entry.Password.bytes), 256), record.substr(1540, 256));
}

// Plain texts: "home" / "pop.example" / "me" / "pw"; a Japanese name "仕事" (8E64 8E96); an empty name.
const std::string kHome = ExternalRecord("04 686F6D65", "0B 706F702E6578616D706C65", "02 6D65", "02 7077");
const std::string kWork = ExternalRecord("04 8E648E96", "01 78", "00", "00", '\xA5');
const std::string kNameless = ExternalRecord("00", "01 79", "01 7A", "00");

TEST(AccountListImport, TakesEveryRecordInFileOrderWithItsTextsAsStored)
{
    Table table;
    for (auto& entry : table.entries) entry.APOPAuth = entry.DigestMode = 1;  // left by an earlier list

    ASSERT_TRUE(ReadAccountListBytes(kHome + kWork + kNameless, table.span(), table.count));
    ASSERT_EQ(table.count, 3);
    ExpectTexts(table.entries[0], kHome);
    ExpectTexts(table.entries[1], kWork);
    ExpectTexts(table.entries[2], kNameless);
    EXPECT_EQ(table.entries[0].POPServer.Text(), "pop.example");
    EXPECT_EQ(table.entries[1].AccountName.Text(), Hex("8E648E96"));
    EXPECT_EQ(table.entries[2].AccountName.Text(), "");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(table.entries[i].APOPAuth, 0);
        EXPECT_EQ(table.entries[i].DigestMode, 0);
    }
    EXPECT_EQ(table.entries[3].APOPAuth, 1);  // entries beyond the count are not touched
}

TEST(AccountListImport, CountsWholeRecordsOnly)
{
    const struct {
        const char* name;
        std::string bytes;
        std::int32_t count;
    } cases[] = {
        {"empty file", "", 0},
        {"shorter than a record", std::string(2575, '\x01'), 0},
        {"two records and a tail", kHome + kWork + std::string(100, '\x01'), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Table table;
        table.count = 9;
        ASSERT_TRUE(ReadAccountListBytes(c.bytes, table.span(), table.count));
        EXPECT_EQ(table.count, c.count);
    }
}

TEST(AccountListImport, MoreThan256RecordsFillTheTableAndFail)
{
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += kHome;
    bytes += kWork;
    Table table;
    EXPECT_FALSE(ReadAccountListBytes(bytes, table.span(), table.count));
    EXPECT_EQ(table.count, 256);
    ExpectTexts(table.entries[255], kHome);

    TempFolder folder;
    WriteBytes(folder / "many.kvmadat", bytes + kWork);
    Table fromFile;
    EXPECT_FALSE(ReadAccountListFile(folder / "many.kvmadat", fromFile.span(), fromFile.count));
    EXPECT_EQ(fromFile.count, 256);
}

TEST(AccountListImport, ReadsTheFileAtAStoredPath)
{
    TempFolder folder;
    const std::string native = folder / "アカウント.kvmadat";
    WriteBytes(native, kHome + kWork);
    const std::string stored = *cp932::FromUtf8(native);
    ASSERT_NE(stored, native);

    Table table;
    ASSERT_TRUE(ReadAccountListFile(stored, table.span(), table.count));
    ASSERT_EQ(table.count, 2);
    ExpectTexts(table.entries[1], kWork);
}

TEST(AccountListImport, AFileThatCannotBeReadChangesNothing)
{
    TempFolder folder;
    std::filesystem::create_directory(folder / "folder.kvmadat");
    for (const std::string& path : {folder / "missing.kvmadat", folder / "folder.kvmadat", std::string()}) {
        SCOPED_TRACE(path);
        Table table;
        table.count = 5;
        table.entries[0].AccountName.Assign("kept");
        EXPECT_FALSE(ReadAccountListFile(path, table.span(), table.count));
        EXPECT_EQ(table.count, 5);
        EXPECT_EQ(table.entries[0].AccountName.Text(), "kept");
    }
}

}  // namespace
