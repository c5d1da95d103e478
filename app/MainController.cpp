#include "app/MainController.h"

#include "app/NewMail.h"
#include "platform/text/Cp932.h"
#include "store/ConfigFile.h"
#include "store/ConfigRecord.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace {

// The fixed texts of the cycle (code page 932).
struct Texts {
    std::string logListing = cp932::Text("メール一覧を確認 / ");
    std::string logNewMail = cp932::Text("新着メールを確認 / ");
    std::string logMailCount = cp932::Text("メールを確認 / ");
    std::string logCountSeparator = " :";
    std::string logLookup = cp932::Text("Lookup失敗 / ");
    std::string logAuth = cp932::Text("サーバーの認証に失敗 / ");
    std::string logConnect = cp932::Text("サーバー接続に失敗 / ");
    std::string seenListsUnsaved = cp932::Text("受信済みメールの一覧を保存できません / ");
    std::string spaceNi = cp932::Text(" に");
    std::string ni = cp932::Text("に");
    std::string comma = cp932::Text("、");
    std::string confirmExit = cp932::Text("アプリケーションを終了します。よろしいですか？");
    std::string messageCaption = cp932::Text("メッセージ");
};

const Texts& Text()
{
    static const Texts texts;
    return texts;
}

// The digest form the POP3 component starts with, used for an account whose DigestMode is
// neither 0 nor 1 (so no account inherits the form of the one checked before it).
constexpr TAPOPDigestMode kInitialDigestMode = ADM_BINARY_STR;

}  // namespace

TMainController::TMainController(EventLoop& loop, TPresentation& presentation, std::string dataFolder,
                                 transport::Transport& transport)
    : presentation_(presentation),
      dataFolder_(std::move(dataFolder)),
      eventLog_(dataFolder_),
      pop_(loop, transport),
      timerWait_(loop),
      timerCheckAccount_(loop),
      timerCloseMessage_(loop),
      timerAccountLimit_(loop)
{
    for (TTimer* timer : {&timerWait_, &timerCheckAccount_, &timerCloseMessage_, &timerAccountLimit_}) timer->SetEnabled(false);
    timerWait_.SetInterval(20000);  // replaced by ApplyCheckInterval at start-up
    timerCheckAccount_.SetInterval(kCheckAccountIntervalMs);
    timerCloseMessage_.SetInterval(kCloseMessageIntervalMs);
    timerAccountLimit_.SetInterval(static_cast<std::uint32_t>(kAccountCheckLimit.count()));

    timerWait_.OnTimer = [this](TTimer*) { Timer_WaitTimer(); PublishMenuState(); };
    timerCheckAccount_.OnTimer = [this](TTimer*) { Timer_CheckAccountTimer(); PublishMenuState(); };
    timerCloseMessage_.OnTimer = [this](TTimer*) { Timer_CloseMessageTimer(); };
    timerAccountLimit_.OnTimer = [this](TTimer*) { AccountLimitExpired(); PublishMenuState(); };

    pop_.SetDeleteOnRead(false);
    pop_.SetAPOPAuthentication(false);
    pop_.SetAPOPDigestMode(kInitialDigestMode);
    pop_.OnConnect = [this](TKorvaneClientSocketAPC*, TPOPConnectionInfo) { KorvanePOP31Connect(); };
    pop_.OnLoginSuccess = [this](TKorvanePOP3*, TKorvanePOP3HandleMode& mode, std::int32_t&) { KorvanePOP31LoginSuccess(mode); };
    const auto listing = [this](TKorvanePOP3*, std::int32_t count, const std::string& list, TKorvanePOP3HandleMode&, std::int32_t&) {
        KorvanePOP31ListingSuccess(count, list);
        PublishMenuState();
    };
    pop_.OnListSuccess = listing;
    pop_.OnUidlSuccess = listing;
    pop_.OnDisConnect = [this](TKorvaneClientSocketAPC*) { KorvanePOP31DisConnect(); PublishMenuState(); };
    pop_.OnConnectionFailed = [this](TKorvanePOP3*, int code, const std::string& message) {
        KorvanePOP31ConnectionFailed(code, message);
        PublishMenuState();
    };
    pop_.OnFailLookup = [this](void*, int, const std::string&, std::uint32_t) { KorvanePOP31FailLookup(); PublishMenuState(); };
    pop_.OnAuthenticationFailed = [this](TKorvanePOP3*) { KorvanePOP31AuthenticationFailed(); PublishMenuState(); };

    checkSoon_ = std::make_unique<TCheckSoonPolicy>(loop, timerWait_, [this] { return Idle(); });
}

TMainController::~TMainController()
{
    // The component closes its connection as it goes; nothing of that may reach a half-destroyed
    // controller.
    pop_.OnConnect = nullptr;
    pop_.OnLoginSuccess = nullptr;
    pop_.OnListSuccess = nullptr;
    pop_.OnUidlSuccess = nullptr;
    pop_.OnDisConnect = nullptr;
    pop_.OnConnectionFailed = nullptr;
    pop_.OnFailLookup = nullptr;
    pop_.OnAuthenticationFailed = nullptr;
    // The short wait's interval goes back before Timer_Wait goes.
    checkSoon_.reset();
}

// ---- Start-up, first show, exit ----

void TMainController::ApplyCheckInterval()
{
    timerWait_.SetInterval(CorrectCheckInterval(Config));
}

void TMainController::FirstShow()
{
    if (firstShowDone_) return;
    firstShowDone_ = true;
    if (AccountCount > 0 && currentAccount_ == -1) {
        SetCurrentAccount(0);
        BeginAccountCheck(0);
    }
    publishedMenuState_ = -1;  // the menu exists now: tell it once
    PublishMenuState();
}

Status TMainController::SaveSeenListsNow()
{
    const int inUse = std::clamp<std::int32_t>(AccountCount, 0, kMaxAccounts);
    for (int position = 0; position < inUse; ++position) unsaved_.set(static_cast<std::size_t>(position));
    // The exit reports a failure itself; nothing is shown any more.
    const bool reported = std::exchange(saveFailureReported_, true);
    Status saved = SaveChangedSeenLists();
    if (!saved) saveFailureReported_ = reported;
    return saved;
}

Status TMainController::SaveChangedSeenLists()
{
    std::string failures;
    std::string firstFailure;
    int code = 0;
    for (int position = 0; position < kMaxAccounts; ++position) {
        if (!unsaved_.test(static_cast<std::size_t>(position))) continue;
        const Status written = WriteSeenList(position);
        if (written) {
            unsaved_.reset(static_cast<std::size_t>(position));
            continue;
        }
        // The position stays unsaved, so the next save tries it again.
        if (code == 0) {
            code = written.error().code != 0 ? written.error().code : EIO;
            firstFailure = written.error().message;
        }
        failures += failures.empty() ? ": " : "; ";
        failures += written.error().message;
    }
    if (code == 0) {
        // Saved after all: a notice still waiting would be out of date.
        saveFailureReported_ = false;
        saveNotice_.clear();
        return {};
    }
    // A list that stays unsaved would bring acknowledged mail back after a crash: the user hears
    // of it once (until the lists can be saved again), and every later save tries again.
    if (!saveFailureReported_) {
        saveFailureReported_ = true;
        saveNotice_ = Text().seenListsUnsaved + cp932::FromUtf8Lossy(firstFailure);
        AddLog(kLevelError, CategoryError(), saveNotice_);
        ShowSaveNotice();
    }
    return Error{code, "cannot save seen-mail lists" + failures};
}

void TMainController::ShowSaveNotice()
{
    // Not over a check's own texts or an announcement: it waits for the end of either.
    if (saveNotice_.empty() || currentAccount_ != -1 || announcing_ || settingsOpen_) return;
    presentation_.SetNavigatorState(NS_ERROR);
    presentation_.ShowMessageWindow();
    presentation_.TalkMessage(saveNotice_);
    // It stays until the user closes the bubble.
    timerCloseMessage_.SetEnabled(false);
    saveNotice_.clear();
}

Status TMainController::WriteSeenList(std::int32_t position)
{
    return WriteFileAtomically(SeenListFileName(dataFolder_, position), LastListings[position], FileAccess::Shared, *calls_);
}

// ---- The settings dialog ----

void TMainController::BeginSettingsDialog()
{
    settingsOpen_ = true;
    timerWait_.SetEnabled(false);
    timerCheckAccount_.SetEnabled(false);
    presentation_.StopSoundTimer();
    SetCurrentAccount(-1);
    PublishMenuState();
}

void TMainController::EndSettingsDialog()
{
    settingsOpen_ = false;
    // Lists the dialog emptied or moved are on disk before anything else can end the program.
    (void)SaveChangedSeenLists();
    // A resumed halt begins a check in 2 s, whose texts would wipe the notice: it waits for that
    // check's end then.
    if (!checkHalted_) ShowSaveNotice();
    if (checkHalted_) RestartChecking();
    timerWait_.SetEnabled(true);
    PublishMenuState();
}

// ---- The account table ----

bool TMainController::AddAccount(const TAccountRecord& account)
{
    if (AccountCount < 0 || AccountCount >= kMaxAccounts) return false;
    const std::int32_t position = AccountCount;
    Accounts[position] = account;
    // Whatever an earlier, longer table left at this position (in memory or on disk) belongs to
    // another account.
    LastListings[position].clear();
    DropPending(position);
    mailCounts_[position] = 0;
    NoteListingChanged(position);
    ++AccountCount;
    return true;
}

bool TMainController::ReplaceAccount(std::int32_t position, const TAccountRecord& account)
{
    if (position < 0 || position >= AccountCount) return false;
    Accounts[position] = account;
    return true;
}

bool TMainController::RemoveAccount(std::int32_t position)
{
    if (position < 0 || position >= AccountCount || AccountCount > kMaxAccounts) return false;
    const std::int32_t last = AccountCount - 1;
    for (std::int32_t i = position; i < last; ++i) {
        Accounts[i] = Accounts[i + 1];
        LastListings[i] = std::move(LastListings[i + 1]);
        pendingListings_[i] = std::move(pendingListings_[i + 1]);
        pending_[static_cast<std::size_t>(i)] = pending_[static_cast<std::size_t>(i) + 1];
        mailCounts_[i] = mailCounts_[i + 1];
        NoteListingChanged(i);
    }
    Accounts[last] = TAccountRecord{};
    LastListings[last].clear();
    DropPending(last);
    mailCounts_[last] = 0;
    NoteListingChanged(last);
    AccountCount = last;

    // A cycle under way keeps following its accounts: positions behind the removed one moved up.
    if (currentAccount_ > position) {
        if (session_.id != 0 && session_.account == currentAccount_) --session_.account;
        --currentAccount_;
    } else if (currentAccount_ == position && !announcing_) {
        // The account being checked is gone: its connection no longer counts, and the account
        // that took its position follows as usual.
        if (session_.id != 0 && session_.account == position) {
            AbandonSession(CloseConnection::Yes);
            if (!halted_) timerCheckAccount_.SetEnabled(true);
        }
        --currentAccount_;
    }
    PublishMenuState();
    return true;
}

void TMainController::ReplaceAccounts(std::span<const TAccountRecord> accounts, std::int32_t count)
{
    count = std::clamp<std::int32_t>(count, 0, static_cast<std::int32_t>(std::min<std::size_t>(accounts.size(), kMaxAccounts)));
    const std::int32_t before = std::clamp<std::int32_t>(AccountCount, 0, kMaxAccounts);
    std::copy_n(accounts.begin(), count, Accounts);
    std::fill(Accounts + count, Accounts + kMaxAccounts, TAccountRecord{});
    std::fill(mailCounts_.begin() + count, mailCounts_.end(), 0);
    // A position that leaves the table, or joins it, belongs to no account of the old table: its
    // list (in memory now, on disk at the next save) starts empty, so that an account that takes
    // it later is never compared with another's list.
    for (std::int32_t position = std::min(before, count); position < std::max(before, count); ++position) {
        LastListings[position].clear();
        DropPending(position);
        mailCounts_[position] = 0;
        NoteListingChanged(position);
    }
    AccountCount = count;

    // A cycle over the old table cannot go on over the new one: it starts afresh.
    if (currentAccount_ >= 0 && !announcing_) {
        SetCurrentAccount(-1);
        timerCheckAccount_.SetEnabled(false);
        if (!halted_) timerWait_.SetEnabled(true);
    }
    PublishMenuState();
}

void TMainController::ClearComparisonLists()
{
    ClearSeenLists();
    const std::int32_t last = std::min<std::int32_t>(std::max<std::int32_t>(AccountCount, -1), kMaxAccounts - 1);
    for (std::int32_t position = 0; position <= last; ++position) {
        mailCounts_[position] = 0;
        DropPending(position);
        NoteListingChanged(position);
    }
}

const std::string* TMainController::PendingListing(std::int32_t position) const noexcept
{
    if (position < 0 || position >= kMaxAccounts || !pending_.test(static_cast<std::size_t>(position))) return nullptr;
    return &pendingListings_[position];
}

void TMainController::CommitListing(std::int32_t position, std::string listing)
{
    DropPending(position);
    if (LastListings[position] == listing) return;
    LastListings[position] = std::move(listing);
    NoteListingChanged(position);
    (void)SaveChangedSeenLists();
}

void TMainController::DropPending(std::int32_t position)
{
    pending_.reset(static_cast<std::size_t>(position));
    announced_.reset(static_cast<std::size_t>(position));
    pendingListings_[position].clear();
    pendingListings_[position].shrink_to_fit();
}

void TMainController::CommitAnnounced()
{
    for (int position = 0; position < kMaxAccounts; ++position) {
        if (!announced_.test(static_cast<std::size_t>(position)) || !pending_.test(static_cast<std::size_t>(position))) continue;
        LastListings[position] = std::move(pendingListings_[position]);
        DropPending(position);
        NoteListingChanged(position);
    }
    announced_.reset();
    (void)SaveChangedSeenLists();
}

// ---- The cycle ----

void TMainController::BeginAccountCheck(std::int32_t account)
{
    if (account < 0 || account >= kMaxAccounts) return;
    // A connection of an earlier session still open is closed first, while it is no longer
    // followed, so that nothing of it can pass for the new session.
    AbandonSession(CloseConnection::Yes);

    if (Config.ForceActive == 1) presentation_.ForceForeground();
    presentation_.SetNavigatorState(NS_CHECKING);
    const TAccountRecord& record = Accounts[account];
    pop_.SetAPOPAuthentication(record.APOPAuth == 1);
    switch (record.DigestMode) {
    case 0: pop_.SetAPOPDigestMode(ADM_HEX_STR); break;
    case 1: pop_.SetAPOPDigestMode(ADM_BINARY_STR); break;
    default: pop_.SetAPOPDigestMode(kInitialDigestMode); break;
    }
    pop_.SetHost(record.POPServer.Text());
    pop_.SetUsername(record.UserName.Text());
    pop_.SetPassword(record.Password.Text());
    if (!presentation_.HiddenInTray() && Config.Silent == 0) {
        presentation_.PlaceMessageWindow();
        presentation_.SetMessageText(std::string());
        presentation_.ShowMessageWindow();
    }

    // What an account reports comes from this cycle's check of it alone: one that fails now adds
    // nothing, whatever it found before.
    if (account == 0) std::fill(mailCounts_.begin(), mailCounts_.end(), 0);
    mailCounts_[account] = 0;
    if (account == 0) {
        accountsBegun_ = 0;
        listingsReceived_ = 0;
        lastFailureText_.clear();
        lastFailureQuiet_ = false;
    }
    ++accountsBegun_;
    session_ = Session{++sessionsStarted_, account, false};
    timerAccountLimit_.SetEnabled(true);
    pop_.Connect();
}

void TMainController::AddLog(std::int32_t Level, std::string_view Category, std::string_view Message)
{
    if (OnAddLog) OnAddLog(this, Level, std::string(Category), std::string(Message));
    // A log that cannot be written must not stop the cycle; the entry is lost.
    (void)eventLog_.AddLog(Level, Category, Message);
}

bool TMainController::FollowedSession() const noexcept
{
    return session_.id != 0 && currentAccount_ == session_.account && currentAccount_ >= 0 && currentAccount_ < AccountCount &&
           currentAccount_ < kMaxAccounts;
}

std::string TMainController::CurrentName() const
{
    return Accounts[currentAccount_].AccountName.Text();
}

void TMainController::EndSession()
{
    session_.ended = true;
    timerAccountLimit_.SetEnabled(false);
}

void TMainController::AbandonSession(CloseConnection close)
{
    session_ = Session{};
    timerAccountLimit_.SetEnabled(false);
    if (close == CloseConnection::Yes && pop_.Socket().Active()) pop_.Disconnect();
}

void TMainController::SetCurrentAccount(std::int32_t account)
{
    const bool announcementEnds = account == -1 && announcing_;
    if (account == -1) {
        announcing_ = false;
        // Ended any other way than by the OK: nothing was acknowledged, and what is pending is
        // announced again by the next summary that lists its account.
        announced_.reset();
        AbandonSession(CloseConnection::No);
        // The check is over or given up: what it counted must not decide how a later summary
        // ends (with no accounts left, that one has nothing to report but "no mail").
        accountsBegun_ = 0;
        listingsReceived_ = 0;
        lastFailureText_.clear();
        lastFailureQuiet_ = false;
    }
    currentAccount_ = account;
    // The OK button hides itself when pressed; ended any other way, the announcement takes it
    // along, so that no OK stands under a later text that announces nothing.
    if (announcementEnds && !acknowledging_) presentation_.SetOkButtonVisible(false);
    if (announcementEnds && OnAnnouncementEnded) OnAnnouncementEnded(this);
}

void TMainController::KorvanePOP31Connect()
{
    presentation_.SetMessageText(presentation_.Messages().MsgConnected);
}

void TMainController::KorvanePOP31LoginSuccess(TKorvanePOP3HandleMode& HandleMode)
{
    HandleMode = Config.NotifyMode == 1 ? KvPHM_GETUIDL : KvPHM_GETLIST;
    presentation_.SetMessageText(presentation_.Messages().MsgCheckingList);
    presentation_.RepaintMessageWindow();
    if (FollowedSession() && !session_.ended) AddLog(kLevelCheck, CategoryAction(), Text().logListing + CurrentName());
}

void TMainController::KorvanePOP31ListingSuccess(std::int32_t MailCount, const std::string& List)
{
    if (!FollowedSession() || session_.ended) {
        pop_.Disconnect();
        return;
    }
    timerAccountLimit_.SetEnabled(false);
    ++listingsReceived_;
    const std::int32_t i = currentAccount_;
    const std::string name = CurrentName();
    const TMessageSlots& messages = presentation_.Messages();

    if (Config.NotifyMode == 0) {
        // Only the server's count is reported here. The list is kept for a later change of mode,
        // by the same rule as in the comparing modes: mail that is not in it waits for the OK, so
        // that a switch to comparing before the OK still finds it new.
        std::int32_t unseen = 0;
        CountNewEntries(List, LastListings[i], unseen);
        if (unseen > 0) {
            pendingListings_[i] = List;
            pending_.set(static_cast<std::size_t>(i));
        } else {
            CommitListing(i, List);
        }
        if (MailCount == 0) {
            mailCounts_[i] = 0;
            presentation_.TalkMessage(name + " " + messages.MsgNoNewMail);
            presentation_.SetNavigatorState(NS_NOMAIL);
        } else {
            presentation_.TalkMessage(name + Text().spaceNi + std::to_string(MailCount) + messages.MsgCounterWord + messages.MsgNewMail);
            mailCounts_[i] = MailCount;
            AddLog(kLevelMailCount, CategoryMail(), Text().logMailCount + std::to_string(MailCount) + Text().logCountSeparator + name);
            presentation_.SetNavigatorState(NS_NEWMAIL);
        }
    } else {
        std::int32_t newCount = 0;
        CountNewEntries(List, LastListings[i], newCount);
        if (newCount > 0) {
            // The seen-mail list stays as it is until the user acknowledges this mail.
            pendingListings_[i] = List;
            pending_.set(static_cast<std::size_t>(i));
            const std::string text = name + Text().spaceNi + std::to_string(newCount) + messages.MsgCounterWord + messages.MsgNewMail;
            presentation_.SetNavigatorState(NS_NEWMAIL);
            mailCounts_[i] = newCount;
            // The entry names the server's message count, the bubble the new ones.
            AddLog(kLevelNewMail, CategoryMail(), Text().logNewMail + std::to_string(MailCount) + Text().logCountSeparator + name);
            presentation_.TalkMessage(text);
        } else {
            CommitListing(i, List);
            presentation_.SetNavigatorState(NS_NOMAIL);
            mailCounts_[i] = 0;
            presentation_.TalkMessage(name + " " + messages.MsgNoNewMail);
        }
    }
    pop_.Disconnect();
}

void TMainController::KorvanePOP31DisConnect()
{
    if (!FollowedSession()) return;
    const bool alreadyMovedOn = session_.ended;
    EndSession();
    if (checkHalted_) {
        Halt();
        return;
    }
    if (!alreadyMovedOn && !halted_) timerCheckAccount_.SetEnabled(true);
}

void TMainController::ConnectionFailed(int ErrorCode, const std::string& ErrorMessage)
{
    const TMessageSlots& messages = presentation_.Messages();
    // While the system reports no network, a temporary failure pops the bubble up only the first
    // time. The character still shows the error: the check did fail, and it must not stay in its
    // checking pose.
    const bool show = checkSoon_->FailureShowsBubble(ErrorCode);
    // A login the server refused only for now says why in its own words; the account is skipped
    // like one that could not be reached, and checking goes on.
    const bool refusedForNow = ErrorCode == TKorvanePOP3::FailMailboxInUse || ErrorCode == TKorvanePOP3::FailLoginDelay ||
                               ErrorCode == TKorvanePOP3::FailServerTemporary;
    const std::string& text = refusedForNow ? ErrorMessage : messages.MsgConnectFailed;
    presentation_.SetNavigatorState(NS_ERROR);
    if (show) presentation_.ShowMessageWindow();
    presentation_.SetMessageText(text);
    if (!FollowedSession() || session_.ended) return;
    lastFailureText_ = text;
    lastFailureQuiet_ = !show;
    AddLog(kLevelError, CategoryError(), refusedForNow ? ErrorMessage + " / " + CurrentName() : Text().logConnect + CurrentName());
    EndSession();
    if (!halted_) timerCheckAccount_.SetEnabled(true);
}

void TMainController::KorvanePOP31ConnectionFailed(int ErrorCode, const std::string& ErrorMessage)
{
    ConnectionFailed(ErrorCode, ErrorMessage);
}

void TMainController::KorvanePOP31FailLookup()
{
    const bool followed = FollowedSession();
    if (followed) checkHalted_ = true;
    presentation_.SetNavigatorState(NS_ERROR);
    presentation_.ShowMessageWindow();
    presentation_.SetMessageText(presentation_.Messages().MsgLookupFailed);
    if (!followed) return;
    lastFailureText_ = presentation_.Messages().MsgLookupFailed;
    lastFailureQuiet_ = false;
    AddLog(kLevelError, CategoryError(), Text().logLookup + CurrentName());
}

void TMainController::KorvanePOP31AuthenticationFailed()
{
    const bool followed = FollowedSession() && !session_.ended;
    if (followed) {
        checkHalted_ = true;
        lastFailureText_ = presentation_.Messages().MsgAuthFailed;
        lastFailureQuiet_ = false;
        AddLog(kLevelError, CategoryError(), Text().logAuth + CurrentName());
    }
    presentation_.SetNavigatorState(NS_ERROR);
    presentation_.TalkMessage(presentation_.Messages().MsgAuthFailed);
    presentation_.ShowMessageWindow();
}

void TMainController::AccountLimitExpired()
{
    timerAccountLimit_.SetEnabled(false);
    if (!FollowedSession() || session_.ended) return;
    // Not a failure of the network: it always shows.
    ConnectionFailed(0, std::string());
    AbandonSession(CloseConnection::Yes);
}

void TMainController::Timer_WaitTimer()
{
    timerWait_.SetEnabled(false);
    if (halted_) return;
    if (AccountCount > 0 && currentAccount_ == -1) {
        SetCurrentAccount(0);
        BeginAccountCheck(0);
    } else if (AccountCount <= 0 && currentAccount_ == -1) {
        timerWait_.SetEnabled(true);  // keeps polling for accounts
    }
}

void TMainController::Timer_CheckAccountTimer()
{
    timerCheckAccount_.SetEnabled(false);
    if (halted_) return;
    if (currentAccount_ < AccountCount - 1) {
        SetCurrentAccount(currentAccount_ + 1);
        BeginAccountCheck(currentAccount_);
    } else {
        Summary();
    }
}

void TMainController::Timer_CloseMessageTimer()
{
    presentation_.CloseMessageWindow();
    timerCloseMessage_.SetEnabled(false);
    presentation_.SetNavigatorState(NS_NORMAL);
}

void TMainController::Summary()
{
    const TMessageSlots& messages = presentation_.Messages();
    std::string text;
    const int inUse = std::clamp<std::int32_t>(AccountCount, 0, kMaxAccounts);
    for (int i = 0; i < inUse; ++i) {
        if (mailCounts_[i] <= 0) continue;
        text += Accounts[i].AccountName.Text() + Text().ni + std::to_string(mailCounts_[i]) + messages.MsgCounterWord + Text().comma;
    }

    // Nothing was checked, and the failure that says so was not to be shown again. Only that
    // failure text stays quiet: found mail, or a check that found none, is shown as always.
    const bool quiet = lastFailureQuiet_ && text.empty() && accountsBegun_ > 0 && listingsReceived_ == 0;
    bool announced = false;
    bool characterWasHidden = false;
    if (!text.empty()) {
        text.resize(text.size() - Text().comma.size());
        characterWasHidden = !presentation_.IsMainWindowVisible();
        if (characterWasHidden) presentation_.RestoreFromTray();
        if (Config.Silent == 1) presentation_.ShowMessageWindow();
        text += messages.MsgMailArrived;
        presentation_.SetNavigatorState(NS_NEWMAIL);
        presentation_.SetOkButtonVisible(true);
        presentation_.StartSound();
        if (Config.AutoMailerExec == 1) presentation_.StartMailer();
        // Nothing may close the announcement or start the next check before the OK button; a
        // resume from a halt may have enabled both timers.
        timerWait_.SetEnabled(false);
        timerCloseMessage_.SetEnabled(false);
        announcing_ = true;
        announced = true;
        for (int i = 0; i < inUse; ++i) {
            if (mailCounts_[i] > 0 && pending_.test(static_cast<std::size_t>(i))) announced_.set(static_cast<std::size_t>(i));
        }
    } else if (accountsBegun_ > 0 && listingsReceived_ == 0) {
        // Nothing was checked: saying "no mail" would report a failure as success.
        text = !lastFailureText_.empty() ? lastFailureText_ : messages.MsgConnectFailed;
        presentation_.SetNavigatorState(NS_ERROR);
        if (!quiet && !presentation_.IsMessageWindowVisible()) presentation_.ShowMessageWindow();
        timerWait_.SetEnabled(true);
        SetCurrentAccount(-1);
    } else {
        text = messages.MsgNoMail;
        presentation_.SetNavigatorState(NS_NOMAIL);
        timerCloseMessage_.SetEnabled(true);
        timerWait_.SetEnabled(true);
        SetCurrentAccount(-1);
    }
    if (!quiet && Config.Silent != 1 && !presentation_.IsMessageWindowVisible() && !presentation_.HiddenInTray())
        presentation_.ShowMessageWindow();
    presentation_.TalkMessage(text);
    (void)SaveChangedSeenLists();
    ShowSaveNotice();
    if (announced && OnMailAnnounced) OnMailAnnounced(this, text, characterWasHidden);
    if (OnSummary) {
        std::array<std::int32_t, kMaxAccounts> counts{};
        if (announced) std::copy_n(mailCounts_.begin(), inUse, counts.begin());
        OnSummary(this, counts);
    }
}

void TMainController::Halt()
{
    halted_ = true;
    timerCheckAccount_.SetEnabled(false);
    (void)SaveChangedSeenLists();
}

// ---- Commands ----

void TMainController::CheckNow()
{
    timerCloseMessage_.SetEnabled(false);
    timerWait_.SetEnabled(false);
    if (!halted_) {
        if (AccountCount > 0 && currentAccount_ == -1) {
            SetCurrentAccount(0);
            BeginAccountCheck(0);
        } else if (AccountCount <= 0 && currentAccount_ == -1) {
            timerWait_.SetEnabled(true);
        }
    }
    PublishMenuState();
}

void TMainController::StopSound()
{
    presentation_.StopSound();
    if (announcing_) {
        CommitAnnounced();
        if (!halted_) timerWait_.SetEnabled(true);
        acknowledging_ = true;
        SetCurrentAccount(-1);  // ends the announcement
        acknowledging_ = false;
        ShowSaveNotice();
    }
    PublishMenuState();
}

void TMainController::LockChecking()
{
    checkHalted_ = true;
    timerWait_.SetEnabled(false);
    Halt();
    PublishMenuState();
}

void TMainController::RestartChecking()
{
    checkHalted_ = false;
    halted_ = false;
    // While found mail is announced, its OK button resumes the cycle; while an account's
    // connection is still under way, its end moves the cycle on. Either way only the halt goes.
    const bool sessionUnderWay = FollowedSession() && !session_.ended;
    if (!announcing_ && !sessionUnderWay) {
        timerCheckAccount_.SetEnabled(true);
        timerCloseMessage_.SetEnabled(true);
        timerWait_.SetEnabled(true);
    }
    PublishMenuState();
}

void TMainController::MenuStart()
{
    SetCurrentAccount(-1);
    timerWait_.SetEnabled(true);
    PublishMenuState();
}

void TMainController::MenuStop()
{
    timerWait_.SetEnabled(false);
    timerCheckAccount_.SetEnabled(false);
    presentation_.StopSoundTimer();
    PublishMenuState();
}

void TMainController::MailerRequested()
{
    presentation_.StartMailer();
}

void TMainController::EditSettings()
{
    BeginSettingsDialog();
    const bool resume = OnRunSettingsDialog ? OnRunSettingsDialog(this) : true;
    if (resume) EndSettingsDialog();
    // After the failure exit checking stays stopped, but the dialog is closed all the same: once
    // the user starts checking again, a wake may shorten the wait as usual.
    settingsOpen_ = false;
}

void TMainController::ShowEventLog()
{
    if (OnShowEventLog) OnShowEventLog(this);
}

void TMainController::MinimizeToTray()
{
    if (OnMinimizeToTray) OnMinimizeToTray(this);
}

void TMainController::ConfirmExit()
{
    const auto answer =
        presentation_.MessageBox(Text().confirmExit, Text().messageCaption, TMessageButtons::YesNo, TMessageIcon::Information);
    if (answer == TMessageAnswer::Yes && OnCloseRequested) OnCloseRequested(this);
}

// ---- The desktop's signs ----

bool TMainController::Idle() const noexcept
{
    return currentAccount_ == -1 && !checkHalted_ && !halted_ && !announcing_ && !settingsOpen_;
}

bool TMainController::CheckSoon()
{
    return checkSoon_->CheckSoon();
}

void TMainController::SetNetworkDown(bool down)
{
    checkSoon_->SetNetworkDown(down);
}

void TMainController::PublishMenuState()
{
    const bool restartVisible = checkHalted_;
    const bool startEnabled = !timerWait_.Enabled();
    const int state = (restartVisible ? 1 : 0) + (startEnabled ? 2 : 0);
    if (state == publishedMenuState_) return;
    publishedMenuState_ = state;
    presentation_.SetCheckMenuState(restartVisible, startEnabled);
}
