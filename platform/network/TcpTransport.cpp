/*
 * Turns a ConnectTarget into a connected stream: a numeric address is raced directly, a host name
 * is looked up first, and an implicit TLS handshake runs before onConnected. Afterwards Receive
 * and Send each arm a one-shot readiness watch, and a TLS session sits between them and the
 * socket. All of this shares a single `watch_`, one connect timer and `token_`, which callbacks
 * posted to the loop check before touching the stream. Start must come first: Receive, Send and
 * StartTls do nothing useful until the connection is up.
 */
#include "platform/network/TcpTransport.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/network/ConnectRace.h"
#include "platform/network/TlsClient.h"

#include <cerrno>

namespace transport {

namespace {

// Every callback this stream hands the loop either checks `token_` or is cancelled through a
// handle or id that Release drops, so none reaches a stream that has failed, closed or been
// destroyed.
class TcpStream final : public Stream {
public:
    TcpStream(EventLoop& loop, Resolver& resolver, std::string trustFile)
        : loop_(loop), resolver_(resolver), trustFile_(std::move(trustFile))
    {
    }
    ~TcpStream() override { Release(); }

    // The outcome never arrives inside this call. The numeric paths answer through Post, and the
    // lookup path relies on the Resolver's promise to answer later.
    void Start(const ConnectTarget& target, ConnectHandlers handlers)
    {
        handlers_ = std::move(handlers);
        implicitTls_ = target.tls;
        tlsSettings_ = target.tlsSettings;
        port_ = target.port;
        if (target.connectTimeoutMs > 0) {
            // The timer stops itself and zeroes `timeout_` before Fail, so Release does not stop
            // the same timer a second time.
            timeout_ = loop_.StartTimer(target.connectTimeoutMs, [this] {
                loop_.StopTimer(timeout_);
                timeout_ = 0;
                Fail(ConnectFailure::Timeout, ETIMEDOUT);
            });
        }
        if (!target.address.empty()) {
            // A numeric address needs no lookup. One that is not an address at all surfaces as a
            // connect failure, as an unusable dotted address always did.
            SocketAddress address;
            if (!ParseNumericAddress(target.address, target.port, address)) {
                // The token captured here is the one current now. A Release before the post runs
                // sets it to false, so the post then does nothing.
                loop_.Post([this, token = token_] {
                    if (*token) Fail(ConnectFailure::Connect, EINVAL);
                });
                return;
            }
            loop_.Post([this, token = token_, address] {
                if (*token) Race({address});
            });
            return;
        }
        // No token is needed here: the callback is cancelled by destroying the handle in
        // `lookup_`, which Release and the destructor both do.
        lookup_ = resolver_.Resolve(target.hostName, target.port, [this](ResolveResult result) {
            lookup_.reset();
            if (result.status != ResolveResult::Status::Ok) {
                Fail(result.status == ResolveResult::Status::Temporary ? ConnectFailure::LookupTemporary : ConnectFailure::Lookup,
                     result.error);
                return;
            }
            Race(result.addresses);
        });
    }

    // Before the connection is up, and again after Release, the owner sees 0 rather than a
    // descriptor.
    std::int32_t Handle() const override { return connected_ ? fd_ : 0; }

    void Receive(char* buffer, std::size_t length, IoDone done) override
    {
        // Called before the connection is up, the request is dropped and `done` never runs.
        if (!connected_) return;
        if (tls_) {
            receive_ = {buffer, length, std::move(done)};
            if (tls_->Pending()) {
                // Decrypted bytes are already here: the socket may never become readable for them.
                loop_.Post([this, token = token_] {
                    if (*token) TlsRead();
                });
            } else {
                WaitFor(EventLoop::IoInterest::Read, &TcpStream::TlsRead);
            }
            return;
        }
        // The watch stays armed across spurious wake-ups until recv gives a real answer. A peer
        // that has closed yields n == 0 and arrives as error 0 with 0 bytes.
        watch_ = loop_.WatchFd(fd_, EventLoop::IoInterest::Read, [this, buffer, length, done = std::move(done)] {
            const auto n = ::recv(fd_, buffer, length, 0);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
            const int error = n < 0 ? errno : 0;
            // The watch is stopped before the handler runs, so the handler can start the next
            // receive at once.
            StopWatching();
            const auto onDone = done;  // the stream may be destroyed by the handler
            onDone(error, n < 0 ? 0 : static_cast<std::size_t>(n));
        });
    }

    // `outgoing_` and `sent_` carry progress across wake-ups. For example, 10000 bytes of which
    // 6000 go out before EAGAIN are finished by the next writable wake-up (4000 more), and then
    // done(0, 10000) runs.
    void Send(std::string bytes, IoDone done) override
    {
        if (!connected_) return;
        outgoing_ = std::move(bytes);
        sent_ = 0;
        if (tls_) {
            sendDone_ = std::move(done);
            WaitFor(EventLoop::IoInterest::Write, &TcpStream::TlsWrite);
            return;
        }
        watch_ = loop_.WatchFd(fd_, EventLoop::IoInterest::Write, [this, done = std::move(done)] {
            while (sent_ < outgoing_.size()) {
                const auto n = ::send(fd_, outgoing_.data() + sent_, outgoing_.size() - sent_, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
                if (n < 0) {
                    const int error = errno;
                    StopWatching();
                    const auto onDone = done;
                    onDone(error, 0);
                    return;
                }
                sent_ += static_cast<std::size_t>(n);
            }
            StopWatching();
            const auto total = outgoing_.size();
            const auto onDone = done;
            onDone(0, total);
        });
    }

    void CancelReceive() override
    {
        // Only ever called with no send under way, so the one watch is the receive's. Nothing
        // has been read for it yet: every byte stays in the kernel or in the TLS session's
        // buffer, where the next receive finds it.
        StopWatching();
        receive_ = {};
    }

    void StartTls(const TlsSettings& settings, TlsDone done) override
    {
        // A second TLS layer, or TLS before the connection exists, is refused with HandshakeFailed
        // and EINVAL, posted like every other answer.
        if (!connected_ || tls_) {
            loop_.Post([token = token_, done = std::move(done)] {
                if (*token) done(TlsOutcome::HandshakeFailed, EINVAL);
            });
            return;
        }
        // This drops any plain receive watch, whose recv would otherwise take the handshake's
        // bytes straight off the socket.
        StopWatching();
        // The server speaks no TLS before our ClientHello, so whatever is readable now was sent
        // after its "+OK" in plain text: an injection or a confused server. It goes nowhere.
        char discard[4096];
        while (::recv(fd_, discard, sizeof discard, MSG_DONTWAIT) > 0) {
        }
        BeginTls(settings, std::move(done));
    }

    std::optional<ServerCertificate> RefusedCertificate() const override { return refused_; }

    // The order matters: close_notify goes out while the socket is still open, the session is
    // dropped before the descriptor is, and only a connected socket is shut down. Errors from
    // shutdown and close are reported rather than raised.
    CloseErrors Close() override
    {
        CloseErrors errors;
        StopWatching();
        // close_notify, best effort and without waiting: the session ends either way.
        if (tls_ && connected_) tls_->Shutdown();
        tls_.reset();
        if (fd_ >= 0 && connected_ && ::shutdown(fd_, SHUT_RDWR) != 0) {
            // A peer that is already gone is not a failure of ours to close.
            if (errno != ENOTCONN) errors.shutdownError = errno;
        }
        if (fd_ >= 0 && ::close(fd_) != 0) errors.closeError = errno;
        // With the descriptor already closed here, Release does not close it a second time.
        fd_ = -1;
        Release();
        return errors;
    }

private:
    // Races the addresses (ConnectRace); the winner's socket becomes the stream's.
    void Race(const std::vector<SocketAddress>& addresses)
    {
        // `connector_` is passed along for the race to use. Whichever attempt wins hands over its
        // socket; the race object itself is dropped before `fd_` takes it.
        race_ = std::make_unique<ConnectRace>(loop_, connector_);
        race_->Start(
            addresses,
            [this](int fd) {
                race_.reset();
                fd_ = fd;
                Connected();
            },
            [this](ConnectFailure failure, int error) { Fail(failure, error); });
    }

    void Connected()
    {
        // `connected_` is set before any implicit handshake, so Close sends close_notify and shuts
        // the socket down even when the handshake is still running.
        connected_ = true;
        if (implicitTls_) {
            // The connect time-out keeps running: the handshake is part of connecting.
            BeginTls(tlsSettings_, [this](TlsOutcome outcome, int error) {
                if (outcome == TlsOutcome::Established) {
                    Established();
                    return;
                }
                // CertificateChanged, CertificateFailed and any other handshake failure map one to
                // one onto the three TLS connect failures.
                Fail(outcome == TlsOutcome::CertificateChanged  ? ConnectFailure::TlsCertificateChanged
                     : outcome == TlsOutcome::CertificateFailed ? ConnectFailure::TlsCertificate
                                                                : ConnectFailure::TlsHandshake,
                     error);
            });
            return;
        }
        Established();
    }

    void Established()
    {
        if (timeout_ != 0) loop_.StopTimer(timeout_);
        timeout_ = 0;
        // The handler is copied before it runs, because it may destroy the stream and with it
        // `handlers_`.
        const auto onConnected = handlers_.onConnected;
        if (onConnected) onConnected();
    }

    void Fail(ConnectFailure failure, int error)
    {
        // Release runs first, so nothing of the attempt can fire once the owner has heard of the
        // failure. Release leaves `handlers_` as they are, which is why they are still there to
        // call.
        Release();
        const auto onFailed = handlers_.onFailed;
        if (onFailed) onFailed(failure, error);
    }

    // Creates the TLS session and drives its handshake from the loop; `done` once at the end.
    void BeginTls(const TlsSettings& settings, TlsDone done)
    {
        tlsDone_ = std::move(done);
        // This keeps a certificate refused by an earlier handshake from being reported for this
        // one.
        refused_.reset();
        auto created = TlsClient::Create(fd_, TlsOptions{settings.verifyName, settings.caFile, port_, trustFile_});
        if (!created) {
            // No session to be had (an unreadable CA file, a broken installation).
            loop_.Post([this, token = token_] {
                if (*token) FinishTls(TlsOutcome::HandshakeFailed, 0);
            });
            return;
        }
        tls_ = std::move(*created);
        // The client speaks first (ClientHello), so the handshake begins once the socket is
        // writable.
        WaitFor(EventLoop::IoInterest::Write, &TcpStream::Handshake);
    }

    void Handshake()
    {
        // Every wait re-arms this same method through WaitFor, until the session reports Done or
        // Failed.
        switch (tls_->Handshake()) {
        case TlsStep::Done:
            FinishTls(TlsOutcome::Established, 0);
            return;
        case TlsStep::WantRead:
            WaitFor(EventLoop::IoInterest::Read, &TcpStream::Handshake);
            return;
        case TlsStep::WantWrite:
            WaitFor(EventLoop::IoInterest::Write, &TcpStream::Handshake);
            return;
        case TlsStep::Failed: {
            // The refused certificate is taken before FinishTls, whose callback may Release and so
            // drop `tls_`. `refused_` survives that.
            refused_ = tls_->RefusedCertificate();
            const TlsFailure failure = tls_->Failure();
            FinishTls(failure == TlsFailure::CertificateChanged ? TlsOutcome::CertificateChanged
                      : failure == TlsFailure::Certificate      ? TlsOutcome::CertificateFailed
                                                                : TlsOutcome::HandshakeFailed,
                      0);
            return;
        }
        }
    }

    void FinishTls(TlsOutcome outcome, int error)
    {
        // `tlsDone_` is emptied before the call, so it runs at most once and a callback that
        // begins a new handshake can set its own.
        const auto done = std::move(tlsDone_);
        tlsDone_ = nullptr;
        if (done) done(outcome, error);  // the stream may be gone afterwards
    }

    void TlsRead()
    {
        // An empty `receive_.done` means no receive is pending.
        if (!receive_.done) return;  // dropped (CancelReceive) after this was posted
        const auto io = tls_->Read(receive_.buffer, receive_.length);
        switch (io.step) {
        case TlsStep::Done: {
            const auto done = std::move(receive_.done);
            receive_ = {};
            // A Done step with no positive byte count is passed on as 0 bytes.
            done(0, static_cast<std::size_t>(io.bytes > 0 ? io.bytes : 0));
            return;
        }
        case TlsStep::WantRead:
            WaitFor(EventLoop::IoInterest::Read, &TcpStream::TlsRead);
            return;
        // The session may need to write before it can read; the read is retried once the socket is
        // writable.
        case TlsStep::WantWrite:
            WaitFor(EventLoop::IoInterest::Write, &TcpStream::TlsRead);
            return;
        case TlsStep::Failed: {
            const auto done = std::move(receive_.done);
            receive_ = {};
            done(EPROTO, 0);
            return;
        }
        }
    }

    void TlsWrite()
    {
        // Partial writes add to `sent_`, and the loop keeps going until the whole of `outgoing_`
        // has been taken by the session.
        while (sent_ < outgoing_.size()) {
            const auto io = tls_->Write(outgoing_.data() + sent_, outgoing_.size() - sent_);
            switch (io.step) {
            case TlsStep::Done:
                sent_ += static_cast<std::size_t>(io.bytes);
                continue;
            case TlsStep::WantRead:
                WaitFor(EventLoop::IoInterest::Read, &TcpStream::TlsWrite);
                return;
            case TlsStep::WantWrite:
                WaitFor(EventLoop::IoInterest::Write, &TcpStream::TlsWrite);
                return;
            case TlsStep::Failed: {
                const auto done = std::move(sendDone_);
                sendDone_ = nullptr;
                done(EPROTO, 0);
                return;
            }
            }
        }
        const auto done = std::move(sendDone_);
        sendDone_ = nullptr;
        done(0, outgoing_.size());
    }

    // Calls `retry` once when the socket is ready for `interest`.
    void WaitFor(EventLoop::IoInterest interest, void (TcpStream::*retry)())
    {
        // This keeps a single watch at a time. The callback stops its own watch before retrying,
        // so the retry is free to set a new one.
        StopWatching();
        watch_ = loop_.WatchFd(fd_, interest, [this, retry] {
            StopWatching();
            (this->*retry)();
        });
    }

    void StopWatching()
    {
        if (watch_ != 0) loop_.UnwatchFd(watch_);
        watch_ = 0;
    }

    // Lets go of everything: nothing of this stream runs afterwards.
    void Release()
    {
        *token_ = false;
        // The fresh token starts out false, so anything posted after Release is dropped as well,
        // not only what was posted before.
        token_ = std::make_shared<bool>(false);
        StopWatching();
        lookup_.reset();
        race_.reset();
        if (timeout_ != 0) loop_.StopTimer(timeout_);
        timeout_ = 0;
        tls_.reset();
        tlsDone_ = nullptr;
        sendDone_ = nullptr;
        receive_ = {};
        // The descriptor is closed here when a failure comes after the race handed it over. Close
        // sets `fd_` to -1 first, so the two never close it twice.
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        connected_ = false;
    }

    EventLoop& loop_;
    Resolver& resolver_;
    const std::string trustFile_;
    ConnectHandlers handlers_;
    std::unique_ptr<ResolveHandle> lookup_;
    TcpConnector connector_{loop_};
    std::unique_ptr<ConnectRace> race_;
    int fd_ = -1;
    bool connected_ = false;
    EventLoop::WatchId watch_ = 0;
    EventLoop::TimerId timeout_ = 0;
    // The bool is shared with posted callbacks and outlives the stream, so a callback can still
    // check it after the stream is gone.
    std::shared_ptr<bool> token_ = std::make_shared<bool>(true);
    std::string outgoing_;
    // How many bytes of `outgoing_` have been handed to the socket or the TLS session so far.
    std::size_t sent_ = 0;

    bool implicitTls_ = false;
    TlsSettings tlsSettings_;
    std::uint16_t port_ = 0;
    std::optional<ServerCertificate> refused_;  // what the last handshake refused, kept after Release
    std::unique_ptr<TlsClient> tls_;
    TlsDone tlsDone_;
    // An empty `done` means no TLS receive is pending.
    struct PendingReceive {
        char* buffer = nullptr;
        std::size_t length = 0;
        IoDone done;
    } receive_;
    IoDone sendDone_;
};

}  // namespace

std::unique_ptr<Stream> TcpTransport::Connect(const ConnectTarget& target, ConnectHandlers handlers)
{
    // The stream comes back at once; its outcome reaches the handlers later, from the loop.
    auto stream = std::make_unique<TcpStream>(loop_, resolver_, trustFile_);
    stream->Start(target, std::move(handlers));
    return stream;
}

}  // namespace transport
