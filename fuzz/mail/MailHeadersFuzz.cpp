// Any header block a server sends: the summary never fails and is always fit to show.

#include "mail/HeaderSummary.h"
#include "mail/HeaderText.h"
#include "mail/PlainText.h"

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void ExpectShowable(const std::string& text) {
    if (mail::PlainText(text) != text) std::abort();
}

}  // namespace

// A GLib critical warning means GMime was handed something it refuses: a finding, not noise.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_FATAL_MASK));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const mail::HeaderSummary summary = mail::SummariseHeaders(input);
    ExpectShowable(summary.sender);
    ExpectShowable(summary.subject);
    // Whatever the bytes, the raw value's conversion gives valid UTF-8 (GLib's check refuses NUL
    // bytes, which are valid, so they are left out of it).
    std::string utf8 = mail::RawHeaderToUtf8(input);
    std::erase(utf8, '\0');
    if (!g_utf8_validate_len(utf8.data(), utf8.size(), nullptr)) std::abort();
    return 0;
}
