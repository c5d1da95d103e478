// "config.cfg" as it may be found: any bytes. Whatever loads must save back byte for byte, and
// the check interval must always give the wait timer a usable interval.
#include "store/ConfigFile.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    TConfigRecord record;
    std::memset(&record, 0, sizeof record);
    if (!LoadConfigBytes(record, bytes)) {
        if (size >= sizeof record) __builtin_trap();
        return 0;
    }
    if (ConfigBytes(record) != bytes.substr(0, sizeof record)) __builtin_trap();
    const std::uint32_t interval = CorrectCheckInterval(record);
    if (interval < 1 || !(record.CheckInterval > 0)) __builtin_trap();
    // A corrected value stays as it is at the next start.
    if (CorrectCheckInterval(record) != interval) __builtin_trap();
    return 0;
}
