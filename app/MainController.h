#pragma once
// TMainController: the main window's controller. It owns the POP3 and IMAP components, the timers of the
// check cycle and the per-account tables, runs the mail check cycle account by account, decides
// what the user is told, and tells it through TPresentation. The windows reach it only through
// the commands of TMainCommands and the few operations below that start-up, the settings dialog
// and the exit need.
//
// The cycle, in short: Timer_Wait (or CheckNow, or the first show) takes account 0; each account
// is connected, logged in, listed (UIDL in notify mode 1, LIST otherwise) and disconnected; 2 s
// after one account's connection has ended the next one begins; after the last one the summary
// is typed. Mail found: new-mail state, sound, maybe the mail program, and no further check until
// the bubble's OK. No mail: the bubble closes 5 s later and Timer_Wait waits for the next check.
// A connection failure skips the account; a name that does not exist or a refused login halts
// checking until RestartChecking or the settings dialog resumes it.
//
// What counts as announced (notify modes 1 and 2) is kept per position in TAccountTables
// (app/AccountTables.h): a listing with nothing new replaces the seen-mail list at once, a listing
// that shows new mail waits beside it for the bubble's OK, so mail the user has not acknowledged
// is found again by every later successful check (also after the settings dialog, an exit or a
// kill), and acknowledged mail is never announced again. An account whose check fails adds
// nothing to its cycle's summary. Every change of a list is written to its file at once.
//
// IMAP accounts (an "imap://" or "imaps://" server text in the own account file) are checked in
// the same cycle by the IMAP component: its listing (every UID of the INBOX, examined read-only)
// is kept in the UIDL form (app/ImapListing.h), and its new mail is the unseen mail the list does
// not hold. A list that cannot be compared (the server renumbered the mailbox, or the account
// changed protocol at its position) is replaced without announcing the mailbox, and logged.
//
// Sessions. Every connection the cycle starts is a session of its own, and only the session the
// cycle follows moves the cycle or touches the tables. Events of a session the cycle has given up
// (the settings dialog opened, the per-account limit expired, the table changed), and every event
// while CurrentAccount is -1 or beyond AccountCount, still show on the presentation as they
// always do, but they touch no table, write no log entry and never advance the cycle; a listing
// event still ends its connection.
//
// Push. Between checks, IMAP accounts whose servers offer IDLE keep a connection idling
// (TPushWatch, at most 16); a server's word of new mail cuts the wait to half a second when the
// cycle is idle, and is otherwise kept until it is (TCheckSoonPolicy), so a push never starts a
// second cycle beside the first and is never lost. The connections close for sleep, for a
// network that is gone and at the exit, and open again with a changed account table or settings.
//
// The desktop. After a wake or a network return the program calls CheckSoon, which cuts the
// wait to about 10 s while the cycle is idle (TCheckSoonPolicy); SetNetworkDown keeps repeated
// temporary failures from popping the bubble up while there is no network. OnMailAnnounced and
// OnAnnouncementEnded let the program mirror an announcement in a desktop notification.
//
// The code: MainController.cpp runs the cycle; MainControllerTables.cpp edits the account table
// and saves the seen-mail lists; MainControllerCommands.cpp answers the menu, the settings dialog
// and the desktop's signs.
//
// Everything runs on the loop's thread. The loop, the presentation and the transport must outlive
// the controller.

#include "app/AccountTables.h"
#include "app/CheckSoonPolicy.h"
#include "app/MailDetails.h"
#include "app/PasswordSource.h"
#include "app/PushWatch.h"
#include "app/Presentation.h"
#include "app/SeenLists.h"
#include "log/EventLog.h"
#include "platform/Result.h"
#include "platform/files/Files.h"
#include "platform/loop/EventLoop.h"
#include "platform/loop/TTimer.h"
#include "platform/network/Transport.h"
#include "imap/KorvaneIMAP.h"
#include "pop3/KorvanePOP3.h"
#include "store/AccountRecord.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

// The pause after one account's connection has ended, before the next account or the summary.
inline constexpr std::uint32_t kCheckAccountIntervalMs = 2000;
// How long the bubble stays after a check without mail.
inline constexpr std::uint32_t kCloseMessageIntervalMs = 5000;
// The longest one account's check may take, from BeginAccountCheck to its listing or failure,
// on top of the POP3 component's own connect and silence limits (a server that trickles bytes
// never meets those). When it expires the account counts as failed to connect.
inline constexpr std::chrono::milliseconds kAccountCheckLimit = std::chrono::minutes(5);
// How long the header lines of an account's new mail may take once its listing is in. Past it
// the mail is announced without what is still missing: details never fail a check.
inline constexpr std::uint32_t kMailDetailsDeadlineMs = 10000;

class TMainController final : public TMainCommands {
public:
    // `dataFolder` is the native data folder (no trailing "/"): the event log and the seen-mail
    // list files live there. `transport` carries every POP3 connection (TCP in the program, the
    // in-memory transport in tests). All timers start disabled; Timer_Wait's interval comes from
    // ApplyCheckInterval.
    TMainController(EventLoop& loop, TPresentation& presentation, std::string dataFolder, transport::Transport& transport);
    ~TMainController() override;
    TMainController(const TMainController&) = delete;
    TMainController& operator=(const TMainController&) = delete;

    // ---- Start-up, first show, exit ----

    // Corrects Config.CheckInterval as start-up does (CorrectCheckInterval) and gives Timer_Wait
    // the resulting interval. Start-up calls it after loading the settings; the settings dialog
    // after storing a new interval.
    void ApplyCheckInterval();
    // The first show of the character window: the first check begins at once when there are
    // accounts. Only the first call does anything.
    void FirstShow();
    // Writes the list file of every position below AccountCount, and the emptied file of every
    // position vacated since the last save (each replaced atomically). For the exit.
    Status SaveSeenListsNow();
    // Writes the list files whose bytes changed since they were last written (loaded lists count
    // as written). The cycle calls it whenever a list changed, at the end of every check and when
    // checking halts; a file that could not be written is tried again each time. The first
    // failure since the last complete save is logged ("エラー") and shown once in the bubble, as
    // soon as no check or announcement holds it.
    Status SaveChangedSeenLists();

    // ---- The settings dialog ----

    // Opening ends whatever the cycle was doing: Timer_Wait, Timer_CheckAccount and the sound
    // timer stop, CurrentAccount becomes -1 (a connection still open is left to end by itself; it
    // no longer moves the cycle). Closing with OK or Cancel resumes halted checking and starts
    // Timer_Wait. After the dialog's failure exit (the other program's list unreadable) closing
    // is not called and checking stays stopped.
    void BeginSettingsDialog();
    void EndSettingsDialog();

    // ---- The account table ----
    // Meant for the settings dialog and the account editor, between BeginSettingsDialog and
    // EndSettingsDialog. A connection still under way is no longer followed by the cycle.

    // Appends an account; its position starts with an empty seen-mail list and a mail count of 0
    // (its list file is written empty at the next save). False when the table is full.
    bool AddAccount(const TAccountRecord& account);
    // Replaces the account at `position` (an edit): its list and mail count stay. False when
    // `position` is not in use.
    bool ReplaceAccount(std::int32_t position, const TAccountRecord& account);
    // Removes the account at `position`: the later accounts move up one position and take their
    // seen-mail lists and mail counts with them; the vacated last position is emptied. The list
    // files follow at the next save. False when `position` is not in use.
    bool RemoveAccount(std::int32_t position);
    // The whole table from another source: entries 0 to count - 1 of `accounts` (count is
    // clamped to 0..256). Positions in use before and after keep their lists (clear them with
    // ClearComparisonLists when the source changed); positions that leave or join the table start
    // with an empty list and a mail count of 0, and their list files are written empty at the
    // next save.
    void ReplaceAccounts(std::span<const TAccountRecord> accounts, std::int32_t count);
    // Empties the seen-mail lists (ClearSeenLists) and, for the same positions, the mail counts,
    // so that the next check of every account reports all its messages as new and nothing of the
    // old accounts is reported again.
    void ClearComparisonLists();

    // ---- The desktop's signs ----

    // The machine woke or the network came back: while the cycle is idle (no check under way,
    // checking not halted, no mail being announced, the settings dialog closed) the wait for the
    // next check is cut to about 10 s, once. Otherwise nothing changes. Returns whether it was cut.
    bool CheckSoon();
    // What the system reports about the network (true: no network). While it reports none, a
    // temporary connection failure (code 4) is logged every time, but only the first one since
    // the network went down shows the error and pops the bubble up.
    void SetNetworkDown(bool down);
    // The machine is going to sleep (true) or woke (false): the idling connections close for the
    // sleep and open again after it.
    void SetSleeping(bool sleeping);

    // ---- Push ----

    // Opens the idling connections for the accounts as they are now (closing those open first):
    // own IMAP accounts in table order whose passwords are available. FirstShow and a settings
    // dialog that changed the accounts or the settings call it; so may whoever learns a password.
    void WatchPush();
    // Closes the idling connections for good (the exit); WatchPush does nothing afterwards.
    void ClosePush();
    // The password source has learnt passwords it lacked: accounts left out of push for want of
    // theirs are taken in (the connections open afresh, once for all that arrive together).
    void PasswordsArrived();
    const TPushWatch& PushWatch() const noexcept { return push_; }
    TPushWatch& PushWatch() noexcept { return push_; }
    // Whether a push waits for the cycle to be idle.
    bool PushKept() const noexcept { return checkSoon_->PushKept(); }

    // ---- The cycle ----

    // Configures the component of the account's protocol for account `account` (0..255) and
    // starts its connection. The other program's list is always POP3.
    void BeginAccountCheck(std::int32_t account);
    // Stores an entry in the event log when Config.LogMode lets it through (OnAddLog sees every
    // entry). A failed append is not reported further.
    void AddLog(std::int32_t Level, std::string_view Category, std::string_view Message);

    // TMainCommands.
    void CheckNow() override;
    // The bubble's OK: the sound steps (TPresentation::StopSound), then the end of the
    // announcement of found mail: the announced listings become their accounts' seen-mail lists
    // (written at once), Timer_Wait on, CurrentAccount -1. Does nothing to the cycle unless mail
    // is being announced, and starts no wait while checking is halted.
    void StopSound() override;
    void LockChecking() override;
    void RestartChecking() override;
    void MenuStart() override;
    void MenuStop() override;
    void MailerRequested() override;
    void EditSettings() override;
    void ShowEventLog() override;
    void MinimizeToTray() override;
    void ConfirmExit() override;

    // ---- State, for the windows and for tests ----

    std::int32_t CurrentAccount() const noexcept { return currentAccount_; }
    bool CheckHalted() const noexcept { return checkHalted_; }
    // True once checking has actually stopped for a halt (a connection ended while CheckHalted
    // was set, or LockChecking), until RestartChecking or the settings dialog resumes it.
    bool Halted() const noexcept { return halted_; }
    // True while found mail is being announced (the OK button is waiting).
    bool Announcing() const noexcept { return announcing_; }
    const std::array<std::int32_t, kMaxAccounts>& MailCounts() const noexcept { return tables_.MailCounts(); }
    // The listing of `position` whose new mail waits for the bubble's OK, or null when none does.
    const std::string* PendingListing(std::int32_t position) const noexcept { return tables_.PendingListing(position); }

    // Whether a check asks the server, in the same session, for the header lines of the new mail
    // it found (at most kMailDetailsPerAccount per account: TOP n 0, never RETR) and the
    // announcement shows who wrote and about what (TPresentation::ShowMailDetails). Off: not one
    // command more than the listing, and the announcement as without it. Off until set.
    void SetMailDetails(bool on) noexcept { mailDetails_ = on; }
    // The detail lines the announcement on screen shows (UTF-8); empty when it shows none.
    const std::vector<std::string>& AnnouncedDetails() const noexcept { return announcedDetails_; }

    TTimer& Timer_Wait() noexcept { return timerWait_; }
    TTimer& Timer_CheckAccount() noexcept { return timerCheckAccount_; }
    TTimer& Timer_CloseMessage() noexcept { return timerCloseMessage_; }
    TKorvanePOP3& KorvanePOP31() noexcept { return pop_; }
    TKorvaneIMAP& KorvaneIMAP1() noexcept { return imap_; }
    TEventLog& EventLog() noexcept { return eventLog_; }
    const std::string& DataFolder() const noexcept { return dataFolder_; }
    // The calls the seen-mail list files are written through (tests make them fail).
    void SetFileSystemCalls(FileSystemCalls& calls) { calls_ = &calls; }
    // Where the own accounts' passwords come from (the record's field until set). Must outlive
    // the controller.
    void SetPasswordSource(TPasswordSource& source) { passwords_ = &source; }
    TPasswordSource& PasswordSource() noexcept { return *passwords_; }

    // ---- What lives outside the controller ----

    // Runs the settings dialog modally; true when it closed with OK or Cancel, false after its
    // failure exit. EditSettings wraps it in BeginSettingsDialog / EndSettingsDialog.
    std::function<bool(TMainController* Sender)> OnRunSettingsDialog;
    std::function<void(TMainController* Sender)> OnShowEventLog;
    std::function<void(TMainController* Sender)> OnMinimizeToTray;
    // The user confirmed the exit: close the main window and run the exit sequence.
    std::function<void(TMainController* Sender)> OnCloseRequested;
    // The summary found mail and announces it. `Summary` is the bubble's whole text (code page
    // 932); `CharacterWasHidden` tells whether the character was off screen (in the tray or
    // minimised) when the mail was found, before the summary brought it back. Raised after the
    // announcement's own steps.
    std::function<void(TMainController* Sender, const std::string& Summary, bool CharacterWasHidden)> OnMailAnnounced;
    // The announcement of found mail is over (the bubble's OK, the settings dialog, Start).
    std::function<void(TMainController* Sender)> OnAnnouncementEnded;
    // Every summary, after its text was typed: `Counts` holds what it reported per position (the
    // accounts listed successfully in its cycle; all 0 when it announced nothing).
    std::function<void(TMainController* Sender, const std::array<std::int32_t, kMaxAccounts>& Counts)> OnSummary;
    // Every entry given to AddLog, stored or filtered out (the log viewer may refresh on it).
    std::function<void(TMainController* Sender, std::int32_t Level, const std::string& Category, const std::string& Message)> OnAddLog;

private:
    // How a session of the cycle stands.
    struct Session {
        std::uint64_t id = 0;       // 0: the cycle follows no session
        std::int32_t account = -1;  // the position it was started for
        bool ended = false;         // its listing, failure or end has been taken; it advances no more
        bool listed = false;        // its listing is in; what follows only fetches details
        MailProtocol protocol = MailProtocol::Pop3;
    };

    // The cycle (MainController.cpp): handlers of the component's events and of the timers.
    void KorvanePOP31Connect();
    void KorvanePOP31LoginSuccess(TKorvanePOP3HandleMode& HandleMode);
    void KorvanePOP31ListingSuccess(std::int32_t MailCount, const std::string& List, TKorvanePOP3HandleMode& HandleMode,
                                    std::int32_t& MailIndex);
    void KorvanePOP31Top(std::int32_t Index, bool Refused, const std::string& Header, TKorvanePOP3HandleMode& HandleMode,
                         std::int32_t& MailIndex);
    void KorvanePOP31DisConnect();
    void KorvanePOP31ConnectionFailed(int ErrorCode, const std::string& ErrorMessage);
    void KorvanePOP31FailLookup();
    void KorvanePOP31AuthenticationFailed();
    void ImapListed(const TImapMailbox& mailbox, TKorvaneIMAPHandleMode& mode, std::vector<std::uint32_t>& fetchUids);
    void ImapHeaders(std::uint32_t uid, const std::string& header);
    void ImapFetchDone(TKorvaneIMAPHandleMode& mode);
    // The IMAP session's way from its listing to its end (details or not): it logs out within
    // kMailDetailsDeadlineMs, and nothing after the listing fails the check.
    void ImapAfterListing(TKorvaneIMAPHandleMode& mode, std::vector<std::uint32_t>& fetchUids);
    void Timer_WaitTimer();
    void Timer_CheckAccountTimer();
    void Timer_CloseMessageTimer();
    void AccountLimitExpired();
    // The listing of the account under way is in: `listing` becomes its seen-mail list at once, or
    // waits for the OK when `newCount` (mail not in the list) is above 0. Mode 0 reports
    // `serverCount`, the comparing modes `newCount`; the log entry of new mail names `listedCount`.
    void TakeListing(const std::string& listing, std::int32_t newCount, std::int32_t serverCount, std::int32_t listedCount);
    // The listing cannot be compared with the seen-mail list (the account changed protocol, the
    // server renumbered its mailbox): it replaces the list, nothing counts as new, and `why` (with
    // the account's name) is logged. Mode 0 still reports `serverCount`, which no list decides.
    void TakeReplacedListing(const std::string& listing, const std::string& why, std::int32_t serverCount,
                             std::int32_t listedCount);
    // After the listing of the account at `position` found new mail: the first TOP of the mail
    // whose details are wanted; false when none is (the session then ends as before).
    bool AskForDetails(std::int32_t position, std::int32_t mailCount, const std::string& list,
                       TKorvanePOP3HandleMode& mode, std::int32_t& index);
    // The details are in, or will not come: the session ends, and the cycle moves on.
    void EndDetails();

    // True when the event that is being handled belongs to the session the cycle follows, for an
    // account in use.
    bool FollowedSession() const noexcept;
    // The AccountName of CurrentAccount (which must be in use).
    std::string CurrentName() const;
    // The session is over for the cycle: no later event of it moves the cycle.
    void EndSession();
    // Closes the connection of the session's protocol, when open.
    void DisconnectSession(MailProtocol protocol);
    // The cycle lets go of its session; a connection still open is closed when `close` says so.
    enum class CloseConnection { No, Yes };
    void AbandonSession(CloseConnection close);
    void SetCurrentAccount(std::int32_t account);
    // The connection-failure steps (error text, log entry, next account after 2 s).
    void ConnectionFailed(int ErrorCode, const std::string& ErrorMessage);
    void Summary();
    void Halt();

    // The tables (MainControllerTables.cpp).
    // `listing` becomes the seen-mail list of `position` (written at once when it changed).
    void CommitListing(std::int32_t position, std::string listing);
    // The bubble's OK acknowledged the announcement: its listings become seen-mail lists.
    void CommitAnnounced();
    // Shows the text of a failed save of the lists once the bubble is free for it.
    void ShowSaveNotice();

    // The commands and the desktop (MainControllerCommands.cpp).
    // Whether the cycle is waiting between checks with nothing else in the way.
    bool Idle() const noexcept;
    // Keeps the popup menu's check items current, and lets a kept push cut the wait once the
    // cycle is idle; called after every change of the cycle's state.
    void PublishMenuState();
    // Push (MainControllerPush.cpp).
    // What the accounts and settings are now, to tell whether the settings dialog changed them.
    std::string PushSnapshot() const;
    // An idling connection examined its INBOX: mail the lists do not hold yet counts as a push.
    void PushOpened(std::int32_t position, const TImapMailbox& mailbox);

    TPresentation& presentation_;
    std::string dataFolder_;
    TEventLog eventLog_;
    TKorvanePOP3 pop_;
    TKorvaneIMAP imap_;
    TTimer timerWait_;
    TTimer timerCheckAccount_;
    TTimer timerCloseMessage_;
    TTimer timerAccountLimit_;
    TTimer timerDetails_;
    FileSystemCalls* calls_ = &FileSystemCalls::Real();
    TPasswordSource* passwords_ = &TPasswordSource::RecordField();

    std::int32_t currentAccount_ = -1;
    bool checkHalted_ = false;
    bool halted_ = false;
    bool announcing_ = false;
    bool acknowledging_ = false;  // the bubble's OK is ending the announcement
    bool firstShowDone_ = false;
    bool settingsOpen_ = false;
    // The accounts (server and user name) whose missing password the bubble told of, until it came.
    std::set<std::string> passwordMissingShown_;
    bool missingPasswordNews_ = false;

    Session session_;
    std::uint64_t sessionsStarted_ = 0;
    // Of the check under way: accounts begun and listings received, and the last failure text
    // shown (the ending when no account answered with a listing).
    struct CheckTally {
        int accountsBegun = 0;
        int listingsReceived = 0;
        std::string lastFailureText;
        // The last failure of the check was one the user was not shown again (no network).
        bool lastFailureQuiet = false;
    };
    CheckTally tally_;

    // Mail counts, listings waiting for the OK and unsaved list files, per position.
    TAccountTables tables_;
    // The new mails' details: wanted at all, what this check read per position, the message
    // numbers still to ask of the account under way, and the lines the announcement shows.
    bool mailDetails_ = false;
    std::array<TAccountDetails, kMaxAccounts> details_{};
    std::vector<std::int32_t> topQueue_;
    // The IMAP messages whose headers are asked for, with their message (sequence) numbers.
    std::vector<std::pair<std::uint32_t, std::int32_t>> imapFetch_;
    std::vector<std::string> announcedDetails_;
    // A failed save was logged (until a save succeeds again), and its text waits to be shown.
    bool saveFailureReported_ = false;
    std::string saveNotice_;

    // What the popup menu was last told: -1 unknown, else restartVisible + 2 * startEnabled.
    int publishedMenuState_ = -1;

    // What the accounts and settings were when the settings dialog opened.
    std::string pushSnapshot_;
    // The positions WatchPush gave the watch, and whether a look at newly known passwords waits.
    std::vector<std::int32_t> pushPositions_;
    bool passwordsLookPending_ = false;
    bool pushClosed_ = false;  // ClosePush: for good
    EventLoop& loop_;

    // Holds on to Timer_Wait, so it is made after it and destroyed before it.
    std::unique_ptr<TCheckSoonPolicy> checkSoon_;
    // Declared last: destroyed first, so that no push reaches a controller half gone.
    TPushWatch push_;
};
