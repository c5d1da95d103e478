// Arbitrary server bytes, split at points the fuzzer chooses, through the IMAP framing with small
// limits, and every complete response through each reading the session does. Besides crashes
// and sanitizer reports it checks the framing's bounds: no literal keeps more than its limit, no
// response holds more literals or text than allowed.
#include "imap/ImapAnswers.h"
#include "imap/ImapResponses.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Check(bool condition)
{
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    FuzzedDataProvider data(bytes, size);
    imap::ResponseLimits limits;
    limits.text = data.ConsumeIntegralInRange<std::size_t>(1, 512);
    limits.searchText = data.ConsumeIntegralInRange<std::size_t>(1, 4096);
    limits.literalBytes = data.ConsumeIntegralInRange<std::size_t>(0, 4096);
    limits.literalKept = data.ConsumeIntegralInRange<std::size_t>(0, 64);
    limits.literals = data.ConsumeIntegralInRange<std::size_t>(0, 4);
    imap::ResponseReader reader(limits);
    reader.AllowLongSearch(data.ConsumeBool());

    while (data.remaining_bytes() > 0) {
        const std::string piece = data.ConsumeBytesAsString(data.ConsumeIntegralInRange<std::size_t>(1, 64));
        std::string_view input = piece;
        while (!input.empty()) {
            imap::Response response;
            const auto before = input.size();
            const auto result = reader.Take(input, response);
            Check(input.size() <= before);
            if (result == imap::ResponseReader::Result::NeedMore) {
                Check(input.empty());
                break;
            }
            if (result != imap::ResponseReader::Result::Complete) {
                // Broken framing ends the connection; a fresh one starts clean.
                Check(!reader.Pending());
                break;
            }
            Check(response.literals.size() <= limits.literals);
            Check(response.text.size() <= std::max(limits.text, limits.searchText));
            std::size_t literalBytes = 0;
            for (const auto& literal : response.literals) {
                Check(literal.kept.size() <= limits.literalKept && literal.kept.size() <= literal.size);
                literalBytes += literal.size;
            }
            Check(literalBytes <= limits.literalBytes);
            if (response.kind == imap::ResponseKind::Tagged) Check(!response.tag.empty());

            // Everything the session reads from a response.
            (void)imap::StatusOf(response.text);
            const auto code = imap::ResponseCode(response.text);
            (void)imap::ResponseCodeName(code);
            (void)imap::ParseNumber(imap::AfterName(code));
            imap::Capabilities capabilities;
            capabilities.Take(imap::AfterName(response.text));
            std::vector<std::uint32_t> uids;
            if (imap::ParseSearch(imap::AfterName(response.text), uids)) {
                for (const auto uid : uids) Check(uid != 0);
            }
            if (const auto fetched = imap::ParseFetch(response)) {
                Check(fetched->hasBody || fetched->body.empty());
            }
        }
    }
    return 0;
}
