// The file of servers trusted on purpose, as read from the data folder: any bytes are a list or
// an error, and what is taken as a list holds only entries that could have been written.

#include "platform/network/TrustedServers.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto servers = transport::ParseTrustedServers(text, "trusted_servers.txt");
    if (!servers) return 0;
    for (const auto& server : *servers) {
        if (server.host.empty() || server.port == 0 || server.keySha256.size() != 64) std::abort();
        for (const char c : server.host)
            if (static_cast<unsigned char>(c) <= 0x20) std::abort();
    }
    return 0;
}
