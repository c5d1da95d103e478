#include "app/ProgramLife.h"

#include "app/MainController.h"
#include "app/SeenLists.h"
#include "platform/files/UserSettings.h"
#include "platform/text/Cp932.h"
#include "store/AccountFile.h"
#include "store/AccountListImport.h"
#include "store/AccountRecord.h"
#include "store/ConfigFile.h"
#include "store/ConfigRecord.h"
#include "store/ScrambleKey.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace {

constexpr std::int32_t kErrorLevel = 10;

const std::string& ErrorCategory()
{
    static const std::string text = cp932::Text("エラー");
    return text;
}

}  // namespace

TProgramLife::TProgramLife(TMainController& controller, std::string programFolder, std::string dataFolder,
                           std::string configFolder, std::string programPath)
    : controller_(controller),
      programFolder_(std::move(programFolder)),
      dataFolder_(std::move(dataFolder)),
      configFolder_(std::move(configFolder)),
      programPath_(std::move(programPath))
{
}

std::string TProgramLife::Failure(const char* whatUtf8, const Error& error)
{
    return cp932::Text(whatUtf8) + cp932::FromUtf8Lossy(error.message);
}

std::vector<std::string> TProgramLife::LoadState()
{
    std::vector<std::string> problems;
    // A folder that cannot be made is no reason to stop: every file operation in it then fails
    // and says so on its own.
    if (Status made = CreateFolderPath(dataFolder_, FileAccess::UserOnly); !made) {
        problems.push_back(Failure("データフォルダを作成できません: ", made.error()));
    }
    SetDefaultConfig(Config, programFolder_, DefaultMainWindowFont());
    AccountCount = 0;
    if (Status loaded = LoadConfig(Config, dataFolder_); !loaded) {
        problems.push_back(Failure("設定ファイルを読み込めません: ", loaded.error()));
    }
    tableFromAccountFile_ = false;
    if (Config.AccountMode == 0) {
        const Result<TScrambleKey> key = LoadScrambleKey(programFolder_);
        const Status loaded = LoadAccounts(TAccountTable(Accounts), AccountCount, dataFolder_, key);
        if (!loaded && loaded.error().code == ENOKEY) {
            // Without the key the file was not read; it must not be replaced either.
            problems.push_back(ScrambleKeyProblemText());
        } else {
            // Damaged records were left out and the file kept aside: what was read is the list.
            tableFromAccountFile_ = true;
            if (!loaded) problems.push_back(Failure("アカウントファイルを読み込めません: ", loaded.error()));
        }
    } else if (Config.AccountMode == 1) {
        // An unreadable list leaves no accounts, so nothing is checked: the user must know why.
        listsAwaitTable_ = false;
        if (Status read = ReadAccountListFile(Config.AccountListFile.Text()); !read) {
            problems.push_back(Failure("Korvane Ferrowinのアカウントリストを読み込めません: ", read.error()));
            listsAwaitTable_ = true;
        }
    }
    if (Status loaded = LoadSeenLists(dataFolder_); !loaded) {
        problems.push_back(Failure("受信メール一覧を読み込めません: ", loaded.error()));
    }
    controller_.ApplyCheckInterval();
    return problems;
}

void TProgramLife::ReplaceAccounts(std::span<const TAccountRecord> accounts, std::int32_t count)
{
    if (!std::exchange(listsAwaitTable_, false)) {
        controller_.ReplaceAccounts(accounts, count);
        return;
    }
    // The first table read since start is the one whose lists were loaded then: its positions
    // keep them, where the controller would start a joining position afresh. The controller marks
    // them for writing, which writes the same bytes again.
    const std::int32_t before = std::clamp<std::int32_t>(AccountCount, 0, kMaxAccounts);
    const auto available = static_cast<std::int32_t>(std::min<std::size_t>(accounts.size(), kMaxAccounts));
    const std::int32_t after = std::clamp<std::int32_t>(count, 0, available);
    std::vector<std::string> kept;
    for (std::int32_t position = before; position < after; ++position) kept.push_back(LastListings[position]);
    controller_.ReplaceAccounts(accounts, count);
    for (std::int32_t position = before; position < after; ++position) {
        LastListings[position] = std::move(kept[static_cast<std::size_t>(position - before)]);
    }
}

void TProgramLife::AccountTableReplaced()
{
    tableFromAccountFile_ = Config.AccountMode == 0;
}

std::vector<std::string> TProgramLife::RunExitSequence(const std::optional<TWindowPlace>& place,
                                                       const std::function<void()>& removeTray)
{
    if (exited_) return {};
    exited_ = true;
    std::vector<std::string> failures;
    const auto note = [&](const char* whatUtf8, const Status& status) {
        if (status) return;
        std::string text = Failure(whatUtf8, status.error());
        controller_.AddLog(kErrorLevel, ErrorCategory(), text);
        failures.push_back(std::move(text));
    };

    UserSettings values(configFolder_);
    values.WriteString("Path", programPath_);
    if (place) {
        values.WriteInteger("Left", place->Left);
        values.WriteInteger("Top", place->Top);
    }
    note("ウィンドウ位置を保存できません: ", values.Save());
    note("設定ファイルを保存できません: ", SaveConfig(Config, dataFolder_, *calls_));
    if (Config.AccountMode == 0 && tableFromAccountFile_) {
        note("アカウントファイルを保存できません: ",
             SaveAccounts(std::span<const TAccountRecord>(Accounts), AccountCount, dataFolder_,
                          LoadScrambleKey(programFolder_), *calls_));
    }
    note("受信メール一覧を保存できません: ", controller_.SaveSeenListsNow());
    if (removeTray) removeTray();
    controller_.AddLog(0, cp932::Text("システム情報"), cp932::Text("アプリケーション終了"));
    return failures;
}
