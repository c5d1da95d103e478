// Arbitrary server bytes, split at points the fuzzer chooses and spread over virtual time, into
// one POP3 session on the in-memory transport: greeting, login (USER/PASS or APOP, plain or
// STARTTLS), then whatever steps the fuzzer's choices steer it to (LIST, UIDL, RETR, DELE, QUIT).
// Besides crashes and sanitizer reports it checks that no login command ever goes out before an
// upgrade the session asked for, and that a session ended by Disconnect leaves nothing open.
#include "pop3/KorvanePOP3.h"
#include "testdoubles/InMemoryTransport.h"
#include "testdoubles/VirtualEventLoop.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

void Check(bool condition)
{
    if (!condition) std::abort();
}

// The next step as the fuzzer chooses it.
void Steer(FuzzedDataProvider& data, TKorvanePOP3HandleMode& mode, std::int32_t& index)
{
    static constexpr TKorvanePOP3HandleMode kModes[] = {KvPHM_GETUIDL, KvPHM_GETLIST, KvPHM_GETMAIL, KvPHM_DELETEMAIL,
                                                        KvPHM_QUIT,    KvPHM_WAIT,    KvPHM_DISCONNECT};
    mode = data.PickValueInArray(kModes);
    index = data.ConsumeIntegralInRange<std::int32_t>(1, 3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    FuzzedDataProvider data(bytes, size);
    VirtualEventLoop loop;
    inmemory::InMemoryTransport transport(loop);
    std::shared_ptr<inmemory::InMemoryPeer> peer;
    transport.SetAcceptor([&peer](std::shared_ptr<inmemory::InMemoryPeer> accepted) { peer = std::move(accepted); });
    using T = inmemory::InMemoryTransport::TlsBehaviour;
    transport.SetTlsBehaviour(data.PickValueInArray({T::Accept, T::Accept, T::FailHandshake, T::FailCertificate}));

    auto pop = std::make_unique<TKorvanePOP3>(loop, transport);
    static const char* const kServers[] = {"mail.example", "pop3+starttls://mail.example", "pop3s://mail.example:9950"};
    const std::string server = data.PickValueInArray(kServers);
    const bool startTls = server.rfind("pop3+starttls", 0) == 0;
    pop->SetHost(server);
    pop->SetUsername("alice");
    pop->SetPassword("secret");
    pop->SetAPOPAuthentication(data.ConsumeBool());
    pop->SetAPOPDigestMode(data.ConsumeBool() ? ADM_HEX_STR : ADM_BINARY_STR);
    pop->SetDeleteOnRead(data.ConsumeBool());

    pop->OnLoginSuccess = [&](TKorvanePOP3*, TKorvanePOP3HandleMode& mode, std::int32_t& index) { Steer(data, mode, index); };
    const auto listing = [&](TKorvanePOP3*, std::int32_t count, const std::string&, TKorvanePOP3HandleMode& mode, std::int32_t& index) {
        Check(count >= 0);
        Steer(data, mode, index);
    };
    pop->OnListSuccess = listing;
    pop->OnUidlSuccess = listing;
    pop->OnGetMail = [&](TKorvanePOP3*, const TKorvaneMail& mail, TKorvanePOP3HandleMode& mode, std::int32_t& index) {
        Check(mail.Header.size() + mail.Body.size() == mail.Text.size());
        Steer(data, mode, index);
    };
    pop->OnDeleteMailSuccess = [&](TKorvanePOP3*, std::int32_t, TKorvanePOP3HandleMode& mode, std::int32_t& index) {
        Steer(data, mode, index);
    };
    // Now and then a handler ends the session itself.
    pop->OnConnectionFailed = [&](TKorvanePOP3* sender, int, const std::string&) {
        if (data.ConsumeBool()) sender->Disconnect();
    };

    pop->Connect();
    loop.Advance(0);
    while (data.remaining_bytes() > 0) {
        const auto length = data.ConsumeIntegralInRange<std::size_t>(1, 64);
        const std::string piece = data.ConsumeBytesAsString(length);
        if (peer) peer->Write(piece);
        // Mostly at once, sometimes long enough for a time-out.
        loop.Advance(data.ConsumeBool() ? 0 : data.ConsumeIntegralInRange<std::int64_t>(1, 70000));
    }
    if (peer && !pop->Socket().Active()) Check(pop->State() == TPOP3State::WaitGreeting);

    if (peer && startTls) {
        // A login command may only follow the upgrade.
        const std::string sent = peer->Received();
        const auto tlsAt = transport.TlsStartedAt();
        for (const char* command : {"USER ", "APOP ", "PASS "}) {
            const auto at = sent.find(command);
            if (at != std::string::npos) Check(tlsAt.has_value() && *tlsAt <= at);
        }
    }

    pop->Disconnect();
    Check(!pop->Socket().Active());
    loop.Advance(100000);
    pop.reset();
    loop.Advance(100000);
    return 0;
}
