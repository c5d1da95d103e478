/*
 * Connect creates streams whose two ends share a Pipe. The server end is an InMemoryPeer that the
 * acceptor receives. The transport's behaviour decides whether a connect is accepted, fails at a
 * chosen stage or hangs. Connect results, receives, sends and server notifications are posted to
 * the event loop instead of being called from inside the method that causes them. Each stream's
 * token_ is set to false by Close, and every posted callback checks it before touching the stream.
 */
#include "net/InMemoryTransport.h"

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
    // Each Deliver takes bytes from the front entry only, so a single receive never joins bytes
    // from two server writes.
    std::deque<std::string> toClient;  // one entry per server write
    bool serverClosed = false;
    bool reset = false;
    bool clientClosed = false;
    // Collects everything the client sent while the server side was open; Received returns it.
    std::string fromClient;

    struct PendingReceive {
        char* buffer;
        std::size_t length;
        transport::Stream::IoDone done;
    };
    // Holds at most one outstanding receive. A new Receive replaces the previous one, and the
    // previous one's done is never called.
    std::optional<PendingReceive> receive;
    // Ensures only one Deliver is posted for each pending receive, however many Write, Close or
    // Reset calls pump in the meantime.
    bool deliveryPosted = false;

    std::function<void(std::string_view)> serverOnData;
    std::function<void()> serverOnClientClosed;

    // Completes the client's receive later, once there is something to complete it with.
    void Pump(const std::shared_ptr<Pipe>& self)
    {
        if (!receive || deliveryPosted) return;
        // There is nothing to complete the receive with yet; the next Write, Close or Reset pumps
        // again.
        if (toClient.empty() && !serverClosed && !reset) return;
        deliveryPosted = true;
        loop.Post([self] { self->Deliver(); });
    }

    void Deliver()
    {
        deliveryPosted = false;
        // Checked again because the client may have closed between the post and this call.
        if (!receive || clientClosed) return;
        auto pending = std::move(*receive);
        receive.reset();
        if (reset) {
            pending.done(ECONNRESET, 0);
            return;
        }
        // Data written before Close is still delivered first. Only an empty queue after Close
        // completes as (0, 0).
        if (toClient.empty()) {  // end of stream
            pending.done(0, 0);
            return;
        }
        auto& front = toClient.front();
        // For example, a 4-byte receive from the entry "HELLO" copies "HELL" and leaves "O" for
        // the next receive.
        const std::size_t count = std::min(pending.length, front.size());
        std::memcpy(pending.buffer, front.data(), count);
        front.erase(0, count);
        if (front.empty()) toClient.pop_front();
        pending.done(0, count);
    }
};

namespace {

class InMemoryStream final : public transport::Stream {
public:
    InMemoryStream(EventLoop& loop, std::int32_t handle) : loop_(loop), handle_(handle) {}
    ~InMemoryStream() override { Close(); }

    void Start(const transport::ConnectTarget& target, transport::ConnectHandlers handlers,
               InMemoryTransport::ConnectBehaviour behaviour, InMemoryTransport::Acceptor acceptor)
    {
        handlers_ = std::move(handlers);
        // The lambdas capture `this` together with this copy of the token. If the stream has been
        // closed or destroyed, they return before using `this`.
        auto token = token_;
        using B = InMemoryTransport::ConnectBehaviour;
        if (behaviour == B::Hang) {
            if (target.connectTimeoutMs > 0) {
                timer_ = loop_.StartTimer(target.connectTimeoutMs, [this, token] {
                    if (!*token) return;
                    // The timer is stopped from inside its own callback, so the timeout fires only
                    // once.
                    loop_.StopTimer(timer_);
                    timer_ = 0;
                    Fail(transport::ConnectFailure::Timeout, ETIMEDOUT);
                });
            }
            // With Hang and no timeout, the connect never completes.
            return;
        }
        loop_.Post([this, token, behaviour, acceptor = std::move(acceptor)] {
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
            if (!acceptor) {
                Fail(transport::ConnectFailure::Connect, ECONNREFUSED);
                return;
            }
            pipe_ = std::make_shared<Pipe>(loop_);
            // The peer is handed over before onConnected, so the server side can install its
            // handlers or queue a greeting first. The token is checked again so onConnected is
            // skipped if the stream was closed meanwhile.
            acceptor(std::make_shared<InMemoryPeer>(pipe_));
            if (!*token) return;
            auto onConnected = handlers_.onConnected;
            if (onConnected) onConnected();
        });
    }

    // Returns 0 until a connection has been accepted.
    std::int32_t Handle() const override { return pipe_ ? handle_ : 0; }

    void Receive(char* buffer, std::size_t length, IoDone done) override
    {
        // Before the connection exists or after Close, the call is ignored and done is never
        // called. Send below behaves the same way.
        if (!pipe_ || pipe_->clientClosed) return;
        pipe_->receive = Pipe::PendingReceive{buffer, length, std::move(done)};
        pipe_->Pump(pipe_);
    }

    void Send(std::string bytes, IoDone done) override
    {
        if (!pipe_ || pipe_->clientClosed) return;
        auto token = token_;
        // Send completes on a later loop turn, and the server's OnData is posted as a separate
        // turn after that.
        loop_.Post([token, pipe = pipe_, bytes = std::move(bytes), done = std::move(done)] {
            if (!*token || pipe->clientClosed) return;
            if (pipe->reset) {
                done(EPIPE, 0);
                return;
            }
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

    transport::CloseErrors Close() override
    {
        *token_ = false;
        if (timer_ != 0) loop_.StopTimer(timer_);
        timer_ = 0;
        if (pipe_ && !pipe_->clientClosed) {
            pipe_->clientClosed = true;
            // The pending receive is dropped without its done being called.
            pipe_->receive.reset();
            auto pipe = pipe_;
            loop_.Post([pipe] {
                if (pipe->serverOnClientClosed) pipe->serverOnClientClosed();
            });
        }
        return {};
    }

private:
    void Fail(transport::ConnectFailure failure, int error)
    {
        auto onFailed = handlers_.onFailed;
        if (onFailed) onFailed(failure, error);
    }

    EventLoop& loop_;
    std::int32_t handle_;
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

// The forwarders capture `this`, and the stream keeps the Pipe alive, so they are cleared here to
// stop the pipe from calling a destroyed peer.
InMemoryPeer::~InMemoryPeer()
{
    pipe_->serverOnData = nullptr;
    pipe_->serverOnClientClosed = nullptr;
}

void InMemoryPeer::Write(std::string bytes)
{
    // Empty writes are dropped because delivering an empty entry would complete a receive with (0,
    // 0), which the client reads as end of stream.
    if (pipe_->serverClosed || pipe_->reset || pipe_->clientClosed || bytes.empty()) return;
    pipe_->toClient.push_back(std::move(bytes));
    pipe_->Pump(pipe_);
}

void InMemoryPeer::Close()
{
    if (pipe_->serverClosed) return;
    pipe_->serverClosed = true;
    pipe_->Pump(pipe_);
}

void InMemoryPeer::Reset()
{
    pipe_->reset = true;
    // Queued data is discarded, so a pending receive gets ECONNRESET instead of that data.
    pipe_->toClient.clear();
    pipe_->Pump(pipe_);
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
    // Records every call, and gives each stream its own handle from nextHandle_.
    ++attempts_;
    lastTarget_ = target;
    auto stream = std::make_unique<InMemoryStream>(loop_, nextHandle_++);
    stream->Start(target, std::move(handlers), behaviour_, acceptor_);
    return stream;
}

}  // namespace inmemory
