#include "app/PushWatch.h"

#include <algorithm>

struct TPushWatch::Entry {
    Entry(EventLoop& loop, TPushAccount pushed) : account(std::move(pushed)), retry(loop), steady(loop)
    {
        retry.SetEnabled(false);
        steady.SetEnabled(false);
        steady.SetInterval(kSteadyMs);
    }

    TPushAccount account;
    State state = State::Waiting;
    std::unique_ptr<TKorvaneIMAP> imap;
    TTimer retry;   // the delay before the next connection
    TTimer steady;  // idling long enough to count as a connection that holds
    std::uint32_t nextDelay = kFirstRetryMs;
};

TPushWatch::TPushWatch(EventLoop& loop, transport::Transport& transport) : loop_(loop), transport_(&transport)
{
}

TPushWatch::~TPushWatch()
{
    StopAll();
}

bool TPushWatch::HoldsPlace(State state) noexcept
{
    return state == State::Connecting || state == State::Idling || state == State::Retrying;
}

void TPushWatch::Watch(std::vector<TPushAccount> accounts)
{
    StopAll();
    entries_.clear();
    for (TPushAccount& account : accounts) {
        auto entry = std::make_unique<Entry>(loop_, std::move(account));
        Entry* raw = entry.get();
        entry->retry.OnTimer = [this, raw](TTimer*) { Retry(*raw); };
        entry->steady.OnTimer = [raw](TTimer* timer) {
            timer->SetEnabled(false);
            raw->nextDelay = kFirstRetryMs;
        };
        entries_.push_back(std::move(entry));
    }
    Fill();
}

void TPushWatch::Close()
{
    StopAll();
    entries_.clear();
}

void TPushWatch::SetPaused(Pause reason, bool paused)
{
    const unsigned before = pauses_;
    if (paused) {
        pauses_ |= static_cast<unsigned>(reason);
    } else {
        pauses_ &= ~static_cast<unsigned>(reason);
    }
    if (before == 0 && pauses_ != 0) {
        StopAll();
    } else if (before != 0 && pauses_ == 0) {
        // Back from a pause, every account is opened at once with the first delay: the drop was
        // ours, not the server's.
        for (auto& entry : entries_) entry->nextDelay = kFirstRetryMs;
        Fill();
    }
}

void TPushWatch::Fill()
{
    // Opening one account may fail at once and free its place for the next: go round again
    // rather than calling back into ourselves.
    if (filling_) return;
    filling_ = true;
    for (bool again = true; again && pauses_ == 0;) {
        again = false;
        // The places go to the first kMaxIdling accounts that may idle, in table order: one given
        // back (after a refusal) takes its place from the last of those holding one.
        std::size_t places = 0;
        for (auto& entry : entries_) {
            const bool mayIdle = entry->state == State::Waiting || HoldsPlace(entry->state);
            if (!mayIdle) continue;
            if (places >= kMaxIdling) {
                if (HoldsPlace(entry->state)) {
                    Stop(*entry);
                    entry->state = State::Waiting;
                }
                continue;
            }
            ++places;
            if (entry->state != State::Waiting) continue;
            Open(*entry);
            if (!HoldsPlace(entry->state)) {
                --places;
                again = true;  // refused at once: its place goes to the next
            }
        }
    }
    filling_ = false;
}

void TPushWatch::Open(Entry& entry)
{
    Stop(entry);
    entry.state = State::Connecting;
    entry.imap = std::make_unique<TKorvaneIMAP>(loop_, *transport_);
    TKorvaneIMAP& imap = *entry.imap;
    imap.SetHost(entry.account.server);
    imap.SetUsername(entry.account.user);
    imap.SetPassword(entry.account.password);
    imap.SetCaFile(caFile_);
    Entry* raw = &entry;
    imap.OnMailboxListed = [this, raw](TKorvaneIMAP*, const TImapMailbox& mailbox, TKorvaneIMAPHandleMode& mode,
                                       std::vector<std::uint32_t>&) { Listed(*raw, mailbox, mode); };
    imap.OnIdleNews = [this, raw](TKorvaneIMAP*) {
        if (raw->state == State::Idling && OnNews) OnNews(this, raw->account.position);
    };
    imap.OnConnectionFailed = [this, raw](TKorvaneIMAP*, int code, const std::string&) { Failed(*raw, code); };
    imap.OnAuthenticationFailed = [this, raw](TKorvaneIMAP*) { Failed(*raw, -1); };
    imap.OnFailLookup = [this, raw](void*, int, const std::string&, std::uint32_t) { Failed(*raw, 0); };
    imap.OnDisConnect = [this, raw](TKorvaneClientSocketAPC*) { Ended(*raw); };
    imap.Connect();
}

void TPushWatch::Stop(Entry& entry)
{
    entry.retry.SetEnabled(false);
    entry.steady.SetEnabled(false);
    if (!entry.imap) return;
    // Closing raises the component's last events: none of them may move the entry now.
    std::unique_ptr<TKorvaneIMAP> imap = std::move(entry.imap);
    imap->OnMailboxListed = nullptr;
    imap->OnIdleNews = nullptr;
    imap->OnConnectionFailed = nullptr;
    imap->OnAuthenticationFailed = nullptr;
    imap->OnFailLookup = nullptr;
    imap->OnDisConnect = nullptr;
    imap.reset();
}

void TPushWatch::StopAll()
{
    for (auto& entry : entries_) {
        Stop(*entry);
        if (HoldsPlace(entry->state)) entry->state = State::Waiting;
    }
}

void TPushWatch::Listed(Entry& entry, const TImapMailbox& mailbox, TKorvaneIMAPHandleMode& mode)
{
    if (entry.state != State::Connecting) {
        mode = KvIHM_DISCONNECT;
        return;
    }
    if (!entry.imap->ServerCanIdle()) {
        entry.state = State::NoIdle;
        mode = KvIHM_LOGOUT;
        Fill();
        return;
    }
    entry.state = State::Idling;
    mode = KvIHM_IDLE;
    entry.steady.SetEnabled(true);
    if (OnIdleStarted) OnIdleStarted(this, entry.account.position, mailbox);
}

void TPushWatch::Failed(Entry& entry, int code)
{
    if (!HoldsPlace(entry.state) || entry.state == State::Retrying) return;
    switch (code) {
    case -1:                                      // the login was refused
    case TKorvaneIMAP::FailNoAddress:             // nothing to connect to
    case TKorvaneIMAP::FailServerText:            // no IMAP server text
    case TKorvaneIMAP::FailLoginDisabled:
    case TKorvaneIMAP::FailNoInbox:
    case TKorvaneIMAP::FailCertificate:  // a certificate that does not verify, now or in 5 minutes
    case TKorvaneIMAP::FailCertificateChanged:  // another key than the one trusted for the server
    case TKorvaneIMAP::FailStls:          // STARTTLS not offered: the login is never sent
        // Trying again would only knock on the same door (and a refused password, many times,
        // may lock the account): the check reports it, and its next success tries once more.
        entry.state = State::Refused;
        entry.steady.SetEnabled(false);
        Fill();
        return;
    case TKorvaneIMAP::FailNoIdle:
        entry.state = State::NoIdle;
        entry.steady.SetEnabled(false);
        Fill();
        return;
    default: Ended(entry); return;
    }
}

void TPushWatch::Ended(Entry& entry)
{
    if (entry.state != State::Connecting && entry.state != State::Idling) return;
    entry.state = State::Retrying;
    entry.steady.SetEnabled(false);
    entry.retry.SetInterval(entry.nextDelay);
    entry.retry.SetEnabled(true);
    entry.nextDelay = std::min(entry.nextDelay * 2, kLastRetryMs);
}

void TPushWatch::Retry(Entry& entry)
{
    entry.retry.SetEnabled(false);
    if (entry.state != State::Retrying || pauses_ != 0) return;
    Open(entry);
    // Refused at once (it cannot be now, but a changed world may): its place goes on.
    if (!HoldsPlace(entry.state)) Fill();
}

void TPushWatch::AccountChecked(std::int32_t position)
{
    for (auto& entry : entries_) {
        if (entry->account.position == position && entry->state == State::Refused) {
            entry->state = State::Waiting;
            entry->nextDelay = kFirstRetryMs;
            Fill();
            return;
        }
    }
}

const TPushWatch::Entry* TPushWatch::Find(std::int32_t position) const
{
    for (const auto& entry : entries_) {
        if (entry->account.position == position) return entry.get();
    }
    return nullptr;
}

TPushWatch::State TPushWatch::StateOf(std::int32_t position) const
{
    const Entry* entry = Find(position);
    return entry ? entry->state : State::Waiting;
}

std::vector<std::int32_t> TPushWatch::IdlingPositions() const
{
    std::vector<std::int32_t> positions;
    for (const auto& entry : entries_) {
        if (entry->state == State::Idling) positions.push_back(entry->account.position);
    }
    return positions;
}

std::vector<std::int32_t> TPushWatch::PushedPositions() const
{
    std::vector<std::int32_t> positions;
    for (const auto& entry : entries_) {
        if (HoldsPlace(entry->state)) positions.push_back(entry->account.position);
    }
    return positions;
}

std::uint32_t TPushWatch::NextRetryMs(std::int32_t position) const
{
    const Entry* entry = Find(position);
    return entry ? entry->nextDelay : kFirstRetryMs;
}
