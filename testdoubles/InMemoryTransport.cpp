/*
 * Joins a client stream to a server-side peer in memory, through a Pipe that both ends share;
 * every completion is posted to the event loop rather than run inside the call that caused it.
 * InMemoryTransport::Connect makes an InMemoryStream, and its Start plays the configured connect
 * outcome. On Accept, Start creates the Pipe, records it in the transport's list and hands an
 * InMemoryPeer for it to the acceptor. The peer queues writes in the pipe, and Pump and Deliver
 * complete the client's pending receive from them; client sends are added to the pipe and
 * forwarded to the peer's OnData. Each stream holds a shared token that Close clears, and the
 * posted calls and the timer that refer to the stream check it first.
 */
#include "testdoubles/InMemoryTransport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>

namespace inmemory {

// State shared by the two ends of one connection.
struct Pipe {
    explicit Pipe(EventLoop& loop) : loop(loop) {}

    EventLoop& loop;
    std::deque<std::string> toClient;  // one entry per server write
    std::size_t frontTaken = 0;        // bytes of the first entry already received
    bool serverClosed = false;
    bool reset = false;
    bool clientClosed = false;
    // Holds every byte whose send call has run; bytes sent after the server closed are not added.
    std::string fromClient;
    // Holds the size of fromClient when the TLS handshake began: 0 for implicit TLS, empty when no
    // handshake began. Once it has a value, StartTls refuses to begin another handshake.
    std::optional<std::size_t> tlsStartedAt;

    struct PendingReceive {
        char* buffer;
        std::size_t length;
        transport::Stream::IoDone done;
    };
    // At most one receive waits at a time. A new Receive replaces the earlier one, whose callback
    // is then never called.
    std::optional<PendingReceive> receive;
    // Stays set while a Deliver is posted, so several Writes made before it runs post only one.
    bool deliveryPosted = false;

    // InMemoryPeer sets these to its forwarders, and its destructor clears them.
    std::function<void(std::string_view)> serverOnData;
    std::function<void()> serverOnClientClosed;

    // Completes the client's receive later, once there is something to complete it with.
    void Pump(const std::shared_ptr<Pipe>& self)
    {
        // Nothing is posted without a waiting receive; the next Receive pumps again.
        if (!receive || deliveryPosted) return;
        // Data, end of stream and a reset are each something to complete the receive with; with
        // none of them the receive keeps waiting.
        if (toClient.empty() && !serverClosed && !reset) return;
        deliveryPosted = true;
        // The posted call holds a reference to the pipe, so the pipe lives at least until Deliver
        // has run.
        loop.Post([self] { self->Deliver(); });
    }

    void Deliver()
    {
        deliveryPosted = false;
        // A CancelReceive or Close made after the post leaves nothing to complete.
        if (!receive || clientClosed) return;
        auto pending = std::move(*receive);
        receive.reset();
        // A reset comes before queued data and end of stream; Reset also emptied the queue.
        if (reset) {
            pending.done(ECONNRESET, 0);
            return;
        }
        if (toClient.empty()) {  // end of stream
            pending.done(0, 0);
            return;
        }
        // A long write is taken from where the last receive stopped, never moved: erasing what
        // was taken would make a long answer quadratic.
        const auto& front = toClient.front();
        // With writes "HELLO" and "WORLD" queued, receives of 3 and then 10 bytes give "HEL" and
        // then only "LO", because a piece never crosses into the next write; a third receive gets
        // "WORLD".
        const std::size_t count = std::min(pending.length, front.size() - frontTaken);
        std::memcpy(pending.buffer, front.data() + frontTaken, count);
        frontTaken += count;
        if (frontTaken == front.size()) {
            toClient.pop_front();
            frontTaken = 0;
        }
        // The callback runs last, after the pipe is updated, so it may call Receive again at once.
        pending.done(0, count);
    }
};

namespace {

class InMemoryStream final : public transport::Stream {
public:
    InMemoryStream(EventLoop& loop, std::int32_t handle, InMemoryTransport::TlsBehaviour tlsBehaviour,
                   transport::CloseErrors closeErrors)
        : loop_(loop), handle_(handle), tlsBehaviour_(tlsBehaviour), closeErrors_(closeErrors)
    {
    }
    ~InMemoryStream() override { Close(); }

    // Arms the connect time-out first, so that the time-out also ends a Hang. The outcome itself
    // is decided in a posted call, so Connect returns the stream before any handler runs.
    void Start(const transport::ConnectTarget& target, transport::ConnectHandlers handlers,
               InMemoryTransport::ConnectBehaviour behaviour, InMemoryTransport::Acceptor acceptor,
               std::vector<std::shared_ptr<Pipe>>& pipes)
    {
        handlers_ = std::move(handlers);
        // The posted calls and the timer each hold their own copy of the token; once Close sets it
        // false, they return without touching the stream.
        auto token = token_;
        using B = InMemoryTransport::ConnectBehaviour;
        if (target.connectTimeoutMs > 0) {
            timer_ = loop_.StartTimer(target.connectTimeoutMs, [this, token] {
                if (!*token) return;
                StopTimer();
                Fail(transport::ConnectFailure::Timeout, ETIMEDOUT);
            });
        }
        // Hang posts nothing; with a time-out of 0 the attempt never ends.
        if (behaviour == B::Hang) return;
        const bool tls = target.tls;
        // pipes is captured by reference, so the transport must outlive this posted call.
        loop_.Post([this, token, behaviour, tls, &pipes, acceptor = std::move(acceptor)] {
            if (!*token) return;
            switch (behaviour) {
            case B::FailLookup:
                Fail(transport::ConnectFailure::Lookup, 0);
                return;
            case B::FailLookupTemporary:
                Fail(transport::ConnectFailure::LookupTemporary, 0);
                return;
            case B::FailSocket:
                Fail(transport::ConnectFailure::Socket, EMFILE);
                return;
            case B::Refuse:
            case B::Hang:
                Fail(transport::ConnectFailure::Connect, ECONNREFUSED);
                return;
            case B::Accept:
                break;
            }
            // Accept without an acceptor acts as a refused connect.
            if (!acceptor) {
                Fail(transport::ConnectFailure::Connect, ECONNREFUSED);
                return;
            }
            pipe_ = std::make_shared<Pipe>(loop_);
            // The pipe is recorded before the acceptor runs, so TlsStartedAt counts this
            // connection even if the acceptor closes the stream.
            pipes.push_back(pipe_);
            acceptor(std::make_shared<InMemoryPeer>(pipe_));
            // The acceptor may have closed the stream; in that case neither Connected nor a
            // handshake follows.
            if (!*token) return;
            if (tls) {
                // Implicit TLS begins before any byte is sent, so the count is 0.
                pipe_->tlsStartedAt = 0;
                Handshake([this](transport::TlsOutcome outcome, int error) {
                    if (outcome == transport::TlsOutcome::Established) {
                        Connected();
                        return;
                    }
                    Fail(outcome == transport::TlsOutcome::CertificateChanged  ? transport::ConnectFailure::TlsCertificateChanged
                         : outcome == transport::TlsOutcome::CertificateFailed ? transport::ConnectFailure::TlsCertificate
                                                                               : transport::ConnectFailure::TlsHandshake,
                         error);
                });
                return;
            }
            Connected();
        });
    }

    void StartTls(const transport::TlsSettings&, TlsDone done) override
    {
        // A stream with no connection, a closed stream, or one whose handshake already began
        // (implicit TLS included, because its 0 is a value) gets HandshakeFailed with EINVAL,
        // still through a posted call.
        if (!pipe_ || pipe_->clientClosed || pipe_->tlsStartedAt) {
            loop_.Post([token = token_, done = std::move(done)] {
                if (*token) done(transport::TlsOutcome::HandshakeFailed, EINVAL);
            });
            return;
        }
        // What the server wrote before the handshake and the client has not read goes nowhere.
        pipe_->toClient.clear();
        pipe_->frontTaken = 0;
        // Counts only sends whose posted call has already run; a Send still waiting in the queue
        // is counted as made after the handshake.
        pipe_->tlsStartedAt = pipe_->fromClient.size();
        Handshake(std::move(done));
    }

    // Returns 0 until a connection exists, so a stream that is still connecting, or one that
    // failed, has no handle.
    std::int32_t Handle() const override { return pipe_ ? handle_ : 0; }

    void Receive(char* buffer, std::size_t length, IoDone done) override
    {
        // On a stream that is not connected, or was closed, the receive is dropped and done is
        // never called.
        if (!pipe_ || pipe_->clientClosed) return;
        pipe_->receive = Pipe::PendingReceive{buffer, length, std::move(done)};
        pipe_->Pump(pipe_);
    }

    void Send(std::string bytes, IoDone done) override
    {
        if (!pipe_ || pipe_->clientClosed) return;
        auto token = token_;
        // The send completes in this posted call; the peer's OnData gets the bytes in a later
        // posted call, by which time fromClient already holds them.
        loop_.Post([token, pipe = pipe_, bytes = std::move(bytes), done = std::move(done)] {
            if (!*token || pipe->clientClosed) return;
            if (pipe->reset) {
                done(EPIPE, 0);
                return;
            }
            // After the server closed, the bytes are dropped, yet done still reports all of them
            // as sent.
            if (!pipe->serverClosed) {
                pipe->fromClient += bytes;
                pipe->loop.Post([pipe, bytes] {
                    if (pipe->serverOnData) pipe->serverOnData(bytes);
                });
            }
            // Like TCP, writing to a peer that has only closed its side still succeeds.
            done(0, bytes.size());
        });
    }

    void CancelReceive() override
    {
        // A delivery already posted finds no receive and hands out nothing.
        if (pipe_) pipe_->receive.reset();
    }

    // Reports closeErrors_ only for the first Close of a connected stream; a repeat, or a stream
    // that never connected, reports none. The destructor calls Close, so destroying a connected
    // stream also notifies the server.
    transport::CloseErrors Close() override
    {
        *token_ = false;
        if (timer_ != 0) loop_.StopTimer(timer_);
        timer_ = 0;
        if (pipe_ && !pipe_->clientClosed) {
            pipe_->clientClosed = true;
            pipe_->receive.reset();
            auto pipe = pipe_;
            // The server learns of the close in a posted call, never during Close itself.
            loop_.Post([pipe] {
                if (pipe->serverOnClientClosed) pipe->serverOnClientClosed();
            });
            return closeErrors_;
        }
        return {};
    }

private:
    // Ends the played handshake later, as the transport's TLS behaviour says.
    void Handshake(TlsDone done)
    {
        using T = InMemoryTransport::TlsBehaviour;
        // With Hang nothing is posted and done is never called.
        if (tlsBehaviour_ == T::Hang) return;
        loop_.Post([this, token = token_, done = std::move(done)] {
            if (!*token) return;
            switch (tlsBehaviour_) {
            case T::Accept:
                done(transport::TlsOutcome::Established, 0);
                return;
            case T::FailHandshake:
                done(transport::TlsOutcome::HandshakeFailed, 0);
                return;
            case T::FailCertificate:
            case T::Hang:
                done(transport::TlsOutcome::CertificateFailed, 0);
                return;
            case T::FailCertificateChanged:
                done(transport::TlsOutcome::CertificateChanged, 0);
                return;
            }
        });
    }

    void Connected()
    {
        StopTimer();
        // The handler is copied before it is called, so it stays alive even if it destroys the
        // stream or replaces the stream's handlers.
        auto onConnected = handlers_.onConnected;
        if (onConnected) onConnected();
    }

    void StopTimer()
    {
        if (timer_ != 0) loop_.StopTimer(timer_);
        timer_ = 0;
    }

    // Fail and Connected both stop the timer first, so no time-out can follow an outcome.
    void Fail(transport::ConnectFailure failure, int error)
    {
        StopTimer();
        auto onFailed = handlers_.onFailed;
        if (onFailed) onFailed(failure, error);
    }

    EventLoop& loop_;
    std::int32_t handle_;
    InMemoryTransport::TlsBehaviour tlsBehaviour_;
    transport::CloseErrors closeErrors_;
    transport::ConnectHandlers handlers_;
    std::shared_ptr<Pipe> pipe_;
    std::shared_ptr<bool> token_ = std::make_shared<bool>(true);
    EventLoop::TimerId timer_ = 0;
};

}  // namespace

InMemoryPeer::InMemoryPeer(std::shared_ptr<Pipe> pipe) : pipe_(std::move(pipe))
{
    // The pipe calls the peer's handlers through these forwarders, so that a handler assigned
    // after construction is seen.
    pipe_->serverOnData = [this](std::string_view bytes) {
        if (OnData) OnData(bytes);
    };
    pipe_->serverOnClientClosed = [this] {
        if (OnClientClosed) OnClientClosed();
    };
}

// The pipe lives on with the stream and the transport; clearing the forwarders keeps it from
// calling into this destroyed peer.
InMemoryPeer::~InMemoryPeer()
{
    pipe_->serverOnData = nullptr;
    pipe_->serverOnClientClosed = nullptr;
}

void InMemoryPeer::Write(std::string bytes)
{
    // An empty write is ignored because Deliver would hand it out as a zero-byte receive, which
    // the client reads as end of stream.
    if (pipe_->serverClosed || pipe_->reset || pipe_->clientClosed || bytes.empty()) return;
    pipe_->toClient.push_back(std::move(bytes));
    pipe_->Pump(pipe_);
}

void InMemoryPeer::Close()
{
    // A second Close changes nothing. Pump lets a waiting receive be completed: with writes still
    // queued it gets them first, and end of stream once the queue is empty.
    if (pipe_->serverClosed) return;
    pipe_->serverClosed = true;
    pipe_->Pump(pipe_);
}

void InMemoryPeer::Reset()
{
    // Queued bytes are dropped and frontTaken is reset, so Unread reports 0 afterwards.
    pipe_->reset = true;
    pipe_->toClient.clear();
    pipe_->frontTaken = 0;
    pipe_->Pump(pipe_);
}

std::size_t InMemoryPeer::Unread() const
{
    std::size_t unread = 0;
    for (const std::string& write : pipe_->toClient) unread += write.size();
    // frontTaken counts bytes of the first write, which is still in the queue: with "HELLO" and
    // "WORLD" queued and 3 bytes taken, this gives 10 - 3 = 7.
    return unread - pipe_->frontTaken;
}

bool InMemoryPeer::ClientClosed() const
{
    return pipe_->clientClosed;
}

const std::string& InMemoryPeer::Received() const
{
    return pipe_->fromClient;
}

std::unique_ptr<transport::Stream> InMemoryTransport::Connect(const transport::ConnectTarget& target,
                                                              transport::ConnectHandlers handlers)
{
    // Counts every attempt, including those that fail, and each attempt takes the next handle,
    // counting up from 1000.
    ++attempts_;
    lastTarget_ = target;
    auto stream = std::make_unique<InMemoryStream>(loop_, nextHandle_++, tlsBehaviour_, closeErrors_);
    stream->Start(target, std::move(handlers), behaviour_, acceptor_, pipes_);
    return stream;
}

std::optional<std::size_t> InMemoryTransport::TlsStartedAt(int connection) const
{
    if (pipes_.empty()) return std::nullopt;
    // A negative index means the last connection made. An index past the end gives nothing:
    // connection 2 when only two exist, for example.
    if (connection < 0) return pipes_.back()->tlsStartedAt;
    if (connection >= static_cast<int>(pipes_.size())) return std::nullopt;
    return pipes_[static_cast<std::size_t>(connection)]->tlsStartedAt;
}

}  // namespace inmemory
