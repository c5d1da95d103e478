// Arbitrary server bytes, split at points the fuzzer chooses and spread over virtual time, into
// one IMAP session on the in-memory transport: greeting, CAPABILITY, STARTTLS or implicit TLS,
// login, EXAMINE, the searches, then whatever the fuzzer's choices steer it to (fetching headers,
// LOGOUT, staying idle, IDLE with its renewals, disconnecting, LOGOUT from idle). Besides crashes and sanitizer reports it checks that no
// login goes out before TLS stands, that nothing that could change the mailbox is ever sent,
// that listings are ascending and headers within their limit, and that a session ended by
// Disconnect leaves nothing open.
#include "imap/KorvaneIMAP.h"
#include "testdoubles/InMemoryTransport.h"
#include "testdoubles/VirtualEventLoop.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

void Check(bool condition)
{
    if (!condition) std::abort();
}

bool StrictlyAscending(const std::vector<std::uint32_t>& uids)
{
    return std::adjacent_find(uids.begin(), uids.end(), [](std::uint32_t a, std::uint32_t b) { return a >= b; }) == uids.end();
}

TKorvaneIMAPHandleMode Choose(FuzzedDataProvider& data)
{
    return data.PickValueInArray({KvIHM_FETCHHEADERS, KvIHM_FETCHHEADERS, KvIHM_IDLE, KvIHM_IDLE, KvIHM_LOGOUT, KvIHM_WAIT, KvIHM_DISCONNECT});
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

    auto imap = std::make_unique<TKorvaneIMAP>(loop, transport);
    const bool startTls = data.ConsumeBool();
    imap->SetHost(startTls ? "imap://mail.example" : "imaps://mail.example:9993");
    imap->SetUsername(data.ConsumeBool() ? "alice" : "\x83\x41\x83\x8A\x83\x58");
    imap->SetPassword(data.ConsumeBool() ? "se\"cr\\et" : "\x83\x70\x83\x58");
    imap->Socket().SetBufferSize(data.ConsumeIntegralInRange<std::int32_t>(1, 64));

    imap->OnMailboxListed = [&](TKorvaneIMAP*, const TImapMailbox& mailbox, TKorvaneIMAPHandleMode& mode,
                                std::vector<std::uint32_t>& uids) {
        Check(StrictlyAscending(mailbox.All) && StrictlyAscending(mailbox.Unseen));
        mode = Choose(data);
        uids = mailbox.Unseen;
        if (data.ConsumeBool()) uids.push_back(data.ConsumeIntegral<std::uint32_t>());
    };
    imap->OnHeaders = [&](TKorvaneIMAP*, std::uint32_t uid, const std::string& header) {
        Check(uid != 0);
        Check(header.size() <= kImapHeaderLimit);
    };
    imap->OnFetchDone = [&](TKorvaneIMAP*, bool, TKorvaneIMAPHandleMode& mode) { mode = Choose(data); };
    // News comes only while idling, which only a server that offered IDLE ever reaches.
    imap->OnIdleNews = [&](TKorvaneIMAP* sender) {
        Check(sender->ServerCanIdle());
        if (data.ConsumeIntegralInRange<int>(0, 15) == 0) sender->Disconnect();
    };
    // Now and then a handler ends the session itself.
    imap->OnConnectionFailed = [&](TKorvaneIMAP* sender, int code, const std::string& text) {
        Check(!text.empty());
        Check(code >= 1);
        if (data.ConsumeBool()) sender->Disconnect();
    };

    imap->Connect();
    loop.Advance(0);
    while (data.remaining_bytes() > 0) {
        const auto length = data.ConsumeIntegralInRange<std::size_t>(1, 64);
        const std::string piece = data.ConsumeBytesAsString(length);
        if (peer) peer->Write(piece);
        // Mostly at once, sometimes long enough for a time-out, now and then past an IDLE's
        // renewal or its silence bound; and now and then the owner logs out.
        switch (data.ConsumeIntegralInRange<int>(0, 7)) {
        case 0:
        case 1:
        case 2:
        case 3: loop.Advance(0); break;
        case 4:
        case 5: loop.Advance(data.ConsumeIntegralInRange<std::int64_t>(1, 70000)); break;
        case 6: loop.Advance(data.ConsumeIntegralInRange<std::int64_t>(1, 2 * 60 * 60 * 1000)); break;
        case 7: imap->Logout(); loop.Advance(0); break;
        }
    }
    if (peer && !imap->Socket().Active()) Check(imap->State() == TIMAPState::WaitGreeting);

    if (peer) {
        const std::string sent = peer->Received();
        // A login only ever follows the upgrade.
        const auto tlsAt = transport.TlsStartedAt();
        for (const char* command : {" LOGIN ", " AUTHENTICATE "}) {
            const auto at = sent.find(command);
            if (at != std::string::npos && startTls) Check(tlsAt.has_value() && *tlsAt <= at);
        }
        // The mailbox is only ever examined.
        for (const char* command : {" SELECT ", " STORE ", " EXPUNGE", " CLOSE", " COPY ", " MOVE "}) {
            Check(sent.find(command) == std::string::npos);
        }
        // DONE only ever ends an IDLE sent before it.
        const auto done = sent.find("\r\nDONE\r\n");
        if (done != std::string::npos) Check(sent.rfind(" IDLE\r\n", done) != std::string::npos);
    }

    imap->Disconnect();
    Check(!imap->Socket().Active());
    loop.Advance(100000);
    imap.reset();
    loop.Advance(100000);
    return 0;
}
