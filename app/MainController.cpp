// TMainController's check cycle: construction and the first show, one account after the other
// through the POP3 or IMAP component's events, the timers between them, the summary and the halt.
#include "app/MainController.h"

#include "app/ImapListing.h"
#include "app/NewMail.h"
#include "mail/HeaderSummary.h"
#include "platform/text/Cp932.h"
#include "store/ConfigFile.h"
#include "store/ConfigRecord.h"

#include <algorithm>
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
    std::string spaceNi = cp932::Text(" に");
    std::string ni = cp932::Text("に");
    std::string comma = cp932::Text("、");
    // The seen-mail list no longer fits the mailbox; it is replaced without announcing the mailbox.
    std::string logSwitchedToPop3 = cp932::Text("POP3に切り替えたため既読一覧を作り直し / ");
    std::string logSwitchedToImap = cp932::Text("IMAPに切り替えたため既読一覧を作り直し / ");
    std::string logUidValidity = cp932::Text("メールボックスが作り直されたため既読一覧を作り直し / ");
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
      imap_(loop, transport),
      timerWait_(loop),
      timerCheckAccount_(loop),
      timerCloseMessage_(loop),
      timerAccountLimit_(loop),
      timerDetails_(loop),
      loop_(loop),
      push_(loop, transport)
{
    for (TTimer* timer : {&timerWait_, &timerCheckAccount_, &timerCloseMessage_, &timerAccountLimit_, &timerDetails_})
        timer->SetEnabled(false);
    timerWait_.SetInterval(20000);  // replaced by ApplyCheckInterval at start-up
    timerCheckAccount_.SetInterval(kCheckAccountIntervalMs);
    timerCloseMessage_.SetInterval(kCloseMessageIntervalMs);
    timerAccountLimit_.SetInterval(static_cast<std::uint32_t>(kAccountCheckLimit.count()));
    timerDetails_.SetInterval(kMailDetailsDeadlineMs);

    timerWait_.OnTimer = [this](TTimer*) { Timer_WaitTimer(); PublishMenuState(); };
    timerCheckAccount_.OnTimer = [this](TTimer*) { Timer_CheckAccountTimer(); PublishMenuState(); };
    timerCloseMessage_.OnTimer = [this](TTimer*) { Timer_CloseMessageTimer(); };
    timerAccountLimit_.OnTimer = [this](TTimer*) { AccountLimitExpired(); PublishMenuState(); };
    timerDetails_.OnTimer = [this](TTimer*) { EndDetails(); };

    pop_.SetDeleteOnRead(false);
    pop_.SetAPOPAuthentication(false);
    pop_.SetAPOPDigestMode(kInitialDigestMode);
    pop_.OnConnect = [this](TKorvaneClientSocketAPC*, TPOPConnectionInfo) { KorvanePOP31Connect(); };
    pop_.OnLoginSuccess = [this](TKorvanePOP3*, TKorvanePOP3HandleMode& mode, std::int32_t&) { KorvanePOP31LoginSuccess(mode); };
    const auto listing = [this](TKorvanePOP3*, std::int32_t count, const std::string& list, TKorvanePOP3HandleMode& mode,
                                std::int32_t& index) {
        KorvanePOP31ListingSuccess(count, list, mode, index);
        PublishMenuState();
    };
    pop_.OnTop = [this](TKorvanePOP3*, std::int32_t top, bool refused, const std::string& header, TKorvanePOP3HandleMode& mode,
                        std::int32_t& index) { KorvanePOP31Top(top, refused, header, mode, index); };
    pop_.OnListSuccess = listing;
    pop_.OnUidlSuccess = listing;
    pop_.OnDisConnect = [this](TKorvaneClientSocketAPC*) { KorvanePOP31DisConnect(); PublishMenuState(); };
    pop_.OnConnectionFailed = [this](TKorvanePOP3*, int code, const std::string& message) {
        KorvanePOP31ConnectionFailed(code, message);
        PublishMenuState();
    };
    pop_.OnFailLookup = [this](void*, int, const std::string&, std::uint32_t) { KorvanePOP31FailLookup(); PublishMenuState(); };
    pop_.OnAuthenticationFailed = [this](TKorvanePOP3*) { KorvanePOP31AuthenticationFailed(); PublishMenuState(); };

    imap_.OnConnect = [this](TKorvaneClientSocketAPC*, TConnectionInfo) { KorvanePOP31Connect(); };
    imap_.OnMailboxListed = [this](TKorvaneIMAP*, const TImapMailbox& mailbox, TKorvaneIMAPHandleMode& mode,
                                   std::vector<std::uint32_t>& fetchUids) {
        ImapListed(mailbox, mode, fetchUids);
        PublishMenuState();
    };
    imap_.OnHeaders = [this](TKorvaneIMAP*, std::uint32_t uid, const std::string& header) { ImapHeaders(uid, header); };
    imap_.OnFetchDone = [this](TKorvaneIMAP*, bool, TKorvaneIMAPHandleMode& mode) { ImapFetchDone(mode); };
    imap_.OnDisConnect = [this](TKorvaneClientSocketAPC*) { KorvanePOP31DisConnect(); PublishMenuState(); };
    imap_.OnConnectionFailed = [this](TKorvaneIMAP*, int code, const std::string& message) {
        ConnectionFailed(code, message);
        PublishMenuState();
    };
    imap_.OnFailLookup = [this](void*, int, const std::string&, std::uint32_t) { KorvanePOP31FailLookup(); PublishMenuState(); };
    imap_.OnAuthenticationFailed = [this](TKorvaneIMAP*) { KorvanePOP31AuthenticationFailed(); PublishMenuState(); };

    checkSoon_ = std::make_unique<TCheckSoonPolicy>(loop, timerWait_, [this] { return Idle(); });
    push_.OnNews = [this](TPushWatch*, std::int32_t) { checkSoon_->Pushed(); };
    push_.OnIdleStarted = [this](TPushWatch*, std::int32_t position, const TImapMailbox& mailbox) { PushOpened(position, mailbox); };
}

TMainController::~TMainController()
{
    // The component closes its connection as it goes; nothing of that may reach a half-destroyed
    // controller.
    pop_.OnConnect = nullptr;
    pop_.OnLoginSuccess = nullptr;
    pop_.OnListSuccess = nullptr;
    pop_.OnUidlSuccess = nullptr;
    pop_.OnTop = nullptr;
    pop_.OnDisConnect = nullptr;
    pop_.OnConnectionFailed = nullptr;
    pop_.OnFailLookup = nullptr;
    pop_.OnAuthenticationFailed = nullptr;
    imap_.OnConnect = nullptr;
    imap_.OnMailboxListed = nullptr;
    imap_.OnHeaders = nullptr;
    imap_.OnFetchDone = nullptr;
    imap_.OnDisConnect = nullptr;
    imap_.OnConnectionFailed = nullptr;
    imap_.OnFailLookup = nullptr;
    imap_.OnAuthenticationFailed = nullptr;
    // The short wait's interval goes back before Timer_Wait goes.
    checkSoon_.reset();
}

// ---- Start-up and the first show ----

void TMainController::ApplyCheckInterval()
{
    timerWait_.SetInterval(CorrectCheckInterval(Config));
}

void TMainController::FirstShow()
{
    if (firstShowDone_) return;
    firstShowDone_ = true;
    WatchPush();
    if (AccountCount > 0 && currentAccount_ == -1) {
        SetCurrentAccount(0);
        BeginAccountCheck(0);
    }
    publishedMenuState_ = -1;  // the menu exists now: tell it once
    PublishMenuState();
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
    const auto address = ParseServerAddress(record.POPServer.Text());
    const MailProtocol protocol =
        Config.AccountMode != 1 && address && address->protocol == MailProtocol::Imap ? MailProtocol::Imap : MailProtocol::Pop3;
    // The other program's list keeps its own passwords. The keyring's source may not have the
    // password yet: the account then fails below, and nothing is sent in its place.
    TPasswordSource& source = Config.AccountMode == 1 ? TPasswordSource::RecordField() : *passwords_;
    const std::optional<std::string> available = source.Password(record);
    const std::string password = available.value_or(std::string());
    const std::string passwordOwner = record.POPServer.Text() + '\0' + record.UserName.Text();
    if (available) passwordMissingShown_.erase(passwordOwner);
    imap_.SetHost(record.POPServer.Text());
    imap_.SetUsername(record.UserName.Text());
    imap_.SetPassword(password);
    pop_.SetAPOPAuthentication(record.APOPAuth == 1);
    switch (record.DigestMode) {
    case 0: pop_.SetAPOPDigestMode(ADM_HEX_STR); break;
    case 1: pop_.SetAPOPDigestMode(ADM_BINARY_STR); break;
    default: pop_.SetAPOPDigestMode(kInitialDigestMode); break;
    }
    pop_.SetHost(record.POPServer.Text());
    pop_.SetUsername(record.UserName.Text());
    pop_.SetPassword(password);
    if (!presentation_.HiddenInTray() && Config.Silent == 0) {
        presentation_.PlaceMessageWindow();
        presentation_.SetMessageText(std::string());
        presentation_.ShowMessageWindow();
    }

    // What an account reports comes from this cycle's check of it alone: one that fails now adds
    // nothing, whatever it found before.
    if (account == 0) checkSoon_->CycleBegan();
    if (account == 0) tables_.ClearMailCounts();
    if (account == 0) details_.fill(TAccountDetails{});
    details_[static_cast<std::size_t>(account)] = TAccountDetails{};
    tables_.SetMailCount(account, 0);
    if (account == 0) tally_ = CheckTally{};
    ++tally_.accountsBegun;
    session_ = Session{++sessionsStarted_, account, false, false, protocol};
    // The pause before an account is over once the account begins: left running (a check asked
    // for during the pause that followed a resume), it would move the cycle on under this session.
    timerCheckAccount_.SetEnabled(false);
    timerAccountLimit_.SetEnabled(true);
    if (!available) {
        // Skipped like an account that could not be reached; no halt, the keyring may answer by
        // the next check. The bubble pops up for it once until the password came.
        missingPasswordNews_ = passwordMissingShown_.insert(passwordOwner).second;
        ConnectionFailed(kFailPasswordUnavailable, PasswordUnavailableText());
    } else if (protocol == MailProtocol::Imap) {
        imapFetch_.clear();
        imap_.Connect();
    } else {
        pop_.Connect();
    }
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
    timerDetails_.SetEnabled(false);
}

void TMainController::DisconnectSession(MailProtocol protocol)
{
    if (protocol == MailProtocol::Imap) {
        if (imap_.Socket().Active()) imap_.Disconnect();
    } else if (pop_.Socket().Active()) {
        pop_.Disconnect();
    }
}

void TMainController::AbandonSession(CloseConnection close)
{
    // Past its listing a session only reads header lines, which nobody waits for any more: left
    // open, it would end in a silence or failure shown as the check's, though the check succeeded.
    const bool onlyDetailsLeft = session_.listed && !session_.ended;
    const MailProtocol protocol = session_.protocol;
    session_ = Session{};
    timerAccountLimit_.SetEnabled(false);
    timerDetails_.SetEnabled(false);
    topQueue_.clear();
    imapFetch_.clear();
    if (close == CloseConnection::Yes) {
        // Whatever connection is still open belongs to a session nobody follows any more.
        DisconnectSession(MailProtocol::Pop3);
        DisconnectSession(MailProtocol::Imap);
    } else if (onlyDetailsLeft) {
        DisconnectSession(protocol);
    }
}

void TMainController::SetCurrentAccount(std::int32_t account)
{
    const bool announcementEnds = account == -1 && announcing_;
    if (account == -1) {
        announcing_ = false;
        // Ended any other way than by the OK: nothing was acknowledged, and what is pending is
        // announced again by the next summary that lists its account.
        tables_.ForgetAnnounced();
        AbandonSession(CloseConnection::No);
        // The check is over or given up: what it counted must not decide how a later summary
        // ends (with no accounts left, that one has nothing to report but "no mail").
        tally_ = CheckTally{};
    }
    currentAccount_ = account;
    // The OK button hides itself when pressed; ended any other way, the announcement takes it
    // along, so that no OK stands under a later text that announces nothing.
    if (announcementEnds && !acknowledging_) presentation_.SetOkButtonVisible(false);
    if (announcementEnds && !announcedDetails_.empty()) {
        announcedDetails_.clear();
        presentation_.ShowMailDetails({});
    }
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

void TMainController::KorvanePOP31ListingSuccess(std::int32_t MailCount, const std::string& List,
                                                 TKorvanePOP3HandleMode& HandleMode, std::int32_t& MailIndex)
{
    if (!FollowedSession() || session_.ended) {
        pop_.Disconnect();
        return;
    }
    const std::int32_t i = currentAccount_;
    if (ListingOrigin(LastListings[i]).kind == TListingOrigin::Kind::Imap) {
        // The account was switched from IMAP at this position: its UIDs are no POP3 unique ids,
        // and the whole mailbox is not news.
        TakeReplacedListing(List, Text().logSwitchedToPop3, MailCount, MailCount);
        pop_.Disconnect();
        return;
    }
    std::int32_t newCount = 0;
    CountNewEntries(List, LastListings[i], newCount);
    TakeListing(List, newCount, MailCount, MailCount);
    if (!AskForDetails(i, MailCount, List, HandleMode, MailIndex)) pop_.Disconnect();
}

void TMainController::TakeListing(const std::string& listing, std::int32_t newCount, std::int32_t serverCount,
                                  std::int32_t listedCount)
{
    timerAccountLimit_.SetEnabled(false);
    ++tally_.listingsReceived;
    const std::int32_t i = currentAccount_;
    const std::string name = CurrentName();
    const TMessageSlots& messages = presentation_.Messages();

    // Mail that is not in the seen-mail list waits for the OK, in every mode: in mode 0 too, so
    // that a switch to comparing before the OK still finds it new.
    if (newCount > 0) {
        tables_.HoldPending(i, listing);
    } else {
        CommitListing(i, listing);
    }
    if (Config.NotifyMode == 0) {
        // Only the server's count is reported here.
        if (serverCount == 0) {
            tables_.SetMailCount(i, 0);
            presentation_.TalkMessage(name + " " + messages.MsgNoNewMail);
            presentation_.SetNavigatorState(NS_NOMAIL);
        } else {
            presentation_.TalkMessage(name + Text().spaceNi + std::to_string(serverCount) + messages.MsgCounterWord + messages.MsgNewMail);
            tables_.SetMailCount(i, serverCount);
            AddLog(kLevelMailCount, CategoryMail(), Text().logMailCount + std::to_string(serverCount) + Text().logCountSeparator + name);
            presentation_.SetNavigatorState(NS_NEWMAIL);
        }
    } else if (newCount > 0) {
        const std::string text = name + Text().spaceNi + std::to_string(newCount) + messages.MsgCounterWord + messages.MsgNewMail;
        presentation_.SetNavigatorState(NS_NEWMAIL);
        tables_.SetMailCount(i, newCount);
        // The entry names the server's message count, the bubble the new ones.
        AddLog(kLevelNewMail, CategoryMail(), Text().logNewMail + std::to_string(listedCount) + Text().logCountSeparator + name);
        presentation_.TalkMessage(text);
    } else {
        presentation_.SetNavigatorState(NS_NOMAIL);
        tables_.SetMailCount(i, 0);
        presentation_.TalkMessage(name + " " + messages.MsgNoNewMail);
    }
}

void TMainController::TakeReplacedListing(const std::string& listing, const std::string& why, std::int32_t serverCount,
                                          std::int32_t listedCount)
{
    AddLog(kLevelCheck, CategoryAction(), why + CurrentName());
    // Nothing counts as new; the count on the server (mode 0) is reported as always.
    TakeListing(listing, 0, serverCount, listedCount);
}

void TMainController::ImapListed(const TImapMailbox& mailbox, TKorvaneIMAPHandleMode& mode, std::vector<std::uint32_t>& fetchUids)
{
    if (!FollowedSession() || session_.ended || session_.protocol != MailProtocol::Imap) {
        mode = KvIHM_DISCONNECT;
        return;
    }
    const std::int32_t i = currentAccount_;
    // What refused the account's idling connection let this check through.
    push_.AccountChecked(i);
    presentation_.SetMessageText(presentation_.Messages().MsgCheckingList);
    AddLog(kLevelCheck, CategoryAction(), Text().logListing + CurrentName());
    const std::string listing = FormatImapListing(mailbox.UidValidity, mailbox.All);
    const auto count = [](std::size_t n) { return static_cast<std::int32_t>(std::min<std::size_t>(n, INT32_MAX)); };
    switch (CompareImapListing(LastListings[i], mailbox.UidValidity)) {
    case TImapComparison::ProtocolChanged:
        TakeReplacedListing(listing, Text().logSwitchedToImap, count(mailbox.Unseen.size()), count(mailbox.All.size()));
        ImapAfterListing(mode, fetchUids);
        return;
    case TImapComparison::ValidityChanged:
        TakeReplacedListing(listing, Text().logUidValidity, count(mailbox.Unseen.size()), count(mailbox.All.size()));
        ImapAfterListing(mode, fetchUids);
        return;
    case TImapComparison::Comparable: break;
    }
    const std::vector<std::int32_t> fresh = NewUnseenMessages(LastListings[i], mailbox.UidValidity, mailbox.All, mailbox.Unseen);
    TakeListing(listing, count(fresh.size()), count(mailbox.Unseen.size()), count(mailbox.All.size()));

    const std::int32_t found = tables_.MailCounts()[static_cast<std::size_t>(i)];
    if (mailDetails_ && found > 0) {
        details_[static_cast<std::size_t>(i)].NewCount = found;
        std::vector<std::int32_t> numbers;
        if (Config.NotifyMode == 0) {
            // The unseen count is reported: its newest messages stand for it.
            for (auto it = mailbox.Unseen.rbegin(); it != mailbox.Unseen.rend() && numbers.size() < kMailDetailsPerAccount; ++it) {
                const auto at = std::lower_bound(mailbox.All.begin(), mailbox.All.end(), *it);
                if (at != mailbox.All.end() && *at == *it) numbers.push_back(static_cast<std::int32_t>(at - mailbox.All.begin() + 1));
            }
        } else {
            numbers.assign(fresh.begin(), fresh.begin() + static_cast<std::ptrdiff_t>(std::min(fresh.size(), kMailDetailsPerAccount)));
        }
        for (const std::int32_t number : numbers) {
            imapFetch_.emplace_back(mailbox.All[static_cast<std::size_t>(number - 1)], number);
        }
    }
    ImapAfterListing(mode, fetchUids);
}

void TMainController::ImapAfterListing(TKorvaneIMAPHandleMode& mode, std::vector<std::uint32_t>& fetchUids)
{
    session_.listed = true;
    timerDetails_.SetEnabled(true);
    if (imapFetch_.empty()) {
        mode = KvIHM_LOGOUT;
        return;
    }
    for (const auto& [uid, number] : imapFetch_) fetchUids.push_back(uid);
    mode = KvIHM_FETCHHEADERS;
}

void TMainController::ImapHeaders(std::uint32_t uid, const std::string& header)
{
    if (!FollowedSession() || session_.ended || !session_.listed || session_.protocol != MailProtocol::Imap) return;
    const auto asked = std::find_if(imapFetch_.begin(), imapFetch_.end(), [uid](const auto& entry) { return entry.first == uid; });
    if (asked == imapFetch_.end()) return;
    const mail::HeaderSummary summary = mail::SummariseHeaders(header);
    details_[static_cast<std::size_t>(currentAccount_)].Headers.push_back({asked->second, summary.sender, summary.subject});
    imapFetch_.erase(asked);  // each message once, whatever the server repeats
}

void TMainController::ImapFetchDone(TKorvaneIMAPHandleMode& mode)
{
    imapFetch_.clear();
    if (!FollowedSession() || session_.ended || !session_.listed || session_.protocol != MailProtocol::Imap) {
        mode = KvIHM_DISCONNECT;
        return;
    }
    // The details are in; the logout's end moves the cycle on, within the details' deadline.
    mode = KvIHM_LOGOUT;
}

bool TMainController::AskForDetails(std::int32_t position, std::int32_t mailCount, const std::string& list,
                                    TKorvanePOP3HandleMode& mode, std::int32_t& index)
{
    const std::int32_t found = tables_.MailCounts()[static_cast<std::size_t>(position)];
    if (!mailDetails_ || found <= 0) return false;
    details_[static_cast<std::size_t>(position)].NewCount = found;
    topQueue_.clear();
    if (Config.NotifyMode == 0) {
        // Only the server's count is known: its newest messages stand for it.
        for (std::int32_t n = mailCount; n > 0 && topQueue_.size() < kMailDetailsPerAccount; --n) topQueue_.push_back(n);
    } else {
        // The seen-mail list is still the one the new mail was counted against.
        topQueue_ = NewestNewMessageNumbers(list, LastListings[position], kMailDetailsPerAccount);
    }
    if (topQueue_.empty()) return false;
    std::reverse(topQueue_.begin(), topQueue_.end());  // taken from the back, newest first
    session_.listed = true;
    timerDetails_.SetEnabled(true);
    mode = KvPHM_GETTOP;
    index = topQueue_.back();
    topQueue_.pop_back();
    return true;
}

void TMainController::KorvanePOP31Top(std::int32_t Index, bool Refused, const std::string& Header,
                                      TKorvanePOP3HandleMode& HandleMode, std::int32_t& MailIndex)
{
    if (!FollowedSession() || session_.ended || !session_.listed) {
        pop_.Disconnect();
        return;
    }
    if (!Refused) {
        const mail::HeaderSummary summary = mail::SummariseHeaders(Header);
        details_[static_cast<std::size_t>(currentAccount_)].Headers.push_back({Index, summary.sender, summary.subject});
    }
    // A server without TOP refuses every one: the first refusal ends the asking.
    if (Refused || topQueue_.empty()) {
        EndDetails();
        return;
    }
    HandleMode = KvPHM_GETTOP;
    MailIndex = topQueue_.back();
    topQueue_.pop_back();
}

void TMainController::EndDetails()
{
    timerDetails_.SetEnabled(false);
    topQueue_.clear();
    // The disconnect that follows moves the cycle on, as after a listing without details.
    imapFetch_.clear();
    if (FollowedSession() && !session_.ended && session_.listed) DisconnectSession(session_.protocol);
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
    // Once the listing is in, the check has succeeded: a failure while fetching details only
    // leaves them out, and the disconnect that follows moves the cycle on.
    if (FollowedSession() && !session_.ended && session_.listed) {
        timerDetails_.SetEnabled(false);
        topQueue_.clear();
        return;
    }
    const TMessageSlots& messages = presentation_.Messages();
    // While the system reports no network, a temporary failure pops the bubble up only the first
    // time. The character still shows the error: the check did fail, and it must not stay in its
    // checking pose.
    // A password still locked in the keyring pops the bubble up once, not at every check.
    const bool show = ErrorCode == kFailPasswordUnavailable ? missingPasswordNews_ : checkSoon_->FailureShowsBubble(ErrorCode);
    // A login the server refused only for now says why in its own words; the account is skipped
    // like one that could not be reached, and checking goes on.
    const bool refusedForNow = ErrorCode == kFailPasswordUnavailable || ErrorCode == TKorvanePOP3::FailMailboxInUse ||
                               ErrorCode == TKorvanePOP3::FailLoginDelay || ErrorCode == TKorvanePOP3::FailServerTemporary ||
                               // A trusted server's key changed: said plainly, never as a mere
                               // failure to connect.
                               ErrorCode == TKorvanePOP3::FailCertificateChanged ||
                               // What only IMAP knows (login disabled, no INBOX, the server's BYE,
                               // answers that are no IMAP) is said in the component's words too.
                               (session_.protocol == MailProtocol::Imap &&
                                (ErrorCode == TKorvaneIMAP::FailStls || ErrorCode >= TKorvaneIMAP::FailLoginDisabled));
    const std::string& text = refusedForNow ? ErrorMessage : messages.MsgConnectFailed;
    presentation_.SetNavigatorState(NS_ERROR);
    if (show) presentation_.ShowMessageWindow();
    presentation_.SetMessageText(text);
    if (!FollowedSession() || session_.ended) return;
    tally_.lastFailureText = text;
    tally_.lastFailureQuiet = !show;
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
    tally_.lastFailureText = presentation_.Messages().MsgLookupFailed;
    tally_.lastFailureQuiet = false;
    AddLog(kLevelError, CategoryError(), Text().logLookup + CurrentName());
}

void TMainController::KorvanePOP31AuthenticationFailed()
{
    const bool followed = FollowedSession() && !session_.ended;
    if (followed) {
        checkHalted_ = true;
        tally_.lastFailureText = presentation_.Messages().MsgAuthFailed;
        tally_.lastFailureQuiet = false;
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
    const auto& found = tables_.MailCounts();
    for (int i = 0; i < inUse; ++i) {
        if (found[i] <= 0) continue;
        text += Accounts[i].AccountName.Text() + Text().ni + std::to_string(found[i]) + messages.MsgCounterWord + Text().comma;
    }

    // Nothing was checked, and the failure that says so was not to be shown again. Only that
    // failure text stays quiet: found mail, or a check that found none, is shown as always.
    const bool nothingListed = tally_.accountsBegun > 0 && tally_.listingsReceived == 0;
    const bool quiet = tally_.lastFailureQuiet && text.empty() && nothingListed;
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
        tables_.MarkAnnounced(inUse);
    } else if (nothingListed) {
        // Nothing was checked: saying "no mail" would report a failure as success.
        text = !tally_.lastFailureText.empty() ? tally_.lastFailureText : messages.MsgConnectFailed;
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
    if (announced) {
        // Who wrote and about what, below the summary, for the accounts it names.
        std::vector<TAccountDetails> named;
        for (int i = 0; i < inUse; ++i) {
            if (found[i] <= 0) continue;
            named.push_back(details_[static_cast<std::size_t>(i)]);
            named.back().NewCount = found[i];
        }
        std::vector<std::string> lines = MailDetailLines(named);
        if (!lines.empty() || !announcedDetails_.empty()) presentation_.ShowMailDetails(lines);
        announcedDetails_ = std::move(lines);
    }
    (void)SaveChangedSeenLists();
    ShowSaveNotice();
    if (announced && OnMailAnnounced) OnMailAnnounced(this, text, characterWasHidden);
    if (OnSummary) {
        std::array<std::int32_t, kMaxAccounts> counts{};
        if (announced) std::copy_n(found.begin(), inUse, counts.begin());
        OnSummary(this, counts);
    }
}

void TMainController::Halt()
{
    halted_ = true;
    timerCheckAccount_.SetEnabled(false);
    (void)SaveChangedSeenLists();
}
