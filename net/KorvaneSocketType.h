#pragma once
// Types shared by the socket component and its owners.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TKorvaneClientSocketAPC;

// What the socket does after a transfer (or at the start of a connection).
enum TKorvaneSocketAction : std::uint8_t {
    SA_READ = 0,   // post a receive
    SA_WRITE = 1,  // post a send
    SA_CLOSE = 2,  // close the connection
    SA_WAIT = 3,   // post nothing; the connection stays open and idle until Close
};

// The current connection, as OnConnect hands it over.
struct TConnectionInfo {
    std::int32_t Socket = 0;
    std::int32_t Reserved = 0;  // never set
    // Every byte received on this connection so far, less the lines the command step removed.
    std::string ReceivedText;
};

// The same connection seen from a completion: ReceivedText is a read-only view of the
// component's text, valid only while the event runs (copying it into every event would make a
// long answer quadratic).
struct TConnectionInfoView {
    std::int32_t Socket = 0;
    std::int32_t Reserved = 0;
    std::string_view ReceivedText;
};

// One transfer request per connection. The component owns it; owners may read it and, inside
// OnCreateSendBuffer, write its buffer, but never keep or free it.
struct TAPCClientIORequest {
    std::int32_t Socket = 0;
    TKorvaneClientSocketAPC* Owner = nullptr;
    std::int32_t Status = 0;  // 0 when an operation is posted, -1 after a zero-byte completion
    std::vector<char> Buffer;  // the connection's one transfer buffer, created by its first transfer
    std::int32_t BufferLength = 0;
    TKorvaneSocketAction Operation = SA_READ;  // SA_READ or SA_WRITE while one is posted
};
using PAPCClientIORequest = TAPCClientIORequest*;

// Handed to OnCompleteRead and OnCompleteWrite. Both views are valid while the event runs.
struct TAPCClientSocketTrans {
    TConnectionInfoView ConnectionInfo;  // taken after this transfer was accounted for
    std::string_view Text;               // exactly the bytes of this transfer
    std::int32_t BytesTransferred = 0;   // 0 when the peer closed or the transfer failed
    PAPCClientIORequest Request = nullptr;
};
