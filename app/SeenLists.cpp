/*
 * Keeps the per-position listing texts in LastListings and moves them to and from one file per
 * position in a folder. Loading walks every position below kMaxAccounts, while saving walks only
 * the positions in use. Both passes go on past a failing file and gather every failure into one
 * Status through Failures.
 */
#include "app/SeenLists.h"

#include "platform/files/Paths.h"

#include <algorithm>
#include <cerrno>

std::array<std::string, kMaxAccounts> LastListings;

namespace {

int PositionsInUse()
{
    // A negative AccountCount saves nothing, and a count above kMaxAccounts never indexes past the
    // array.
    return std::clamp<std::int32_t>(AccountCount, 0, kMaxAccounts);
}

// Collects the failures of a pass over all positions into one error; the first code stands for
// all of them.
class Failures {
public:
    explicit Failures(const char* what) : what_(what) {}
    void Add(const Error& error)
    {
        // Only the first failure's code is kept; a zero code becomes EIO, so Result never reports
        // success once Add has run.
        if (code_ == 0) code_ = error.code != 0 ? error.code : EIO;
        // For example, the failures "a" and "b" give ": a; b", which is appended to what_.
        messages_ += messages_.empty() ? ": " : "; ";
        messages_ += error.message;
    }
    Status Result() const
    {
        if (code_ == 0) return {};
        return Error{code_, what_ + messages_};
    }

private:
    std::string what_;
    std::string messages_;
    int code_ = 0;
};

}  // namespace

std::string SeenListFileName(const std::string& folder, int position)
{
    return folder + "/list_" + std::to_string(position) + ".kvml";
}

Status LoadSeenLists(const std::string& folder)
{
    Failures failures("cannot load seen-mail lists");
    for (int position = 0; position < kMaxAccounts; ++position) {
        auto content = ReadWholeFile(SeenListFileName(folder, position));
        if (!content) {
            // ENOENT is not a failure: the position simply has no file yet and its entry keeps its
            // value.
            if (content.error().code != ENOENT) failures.Add(content.error());
            continue;
        }
        std::string& text = *content;
        if (const auto zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
        LastListings[position] = std::move(text);
    }
    return failures.Result();
}

Status LoadSeenLists()
{
    return LoadSeenLists(paths::DataFolder());
}

Status SaveSeenLists(const std::string& folder, FileSystemCalls& calls)
{
    Failures failures("cannot save seen-mail lists");
    for (int position = 0; position < PositionsInUse(); ++position) {
        const Status saved =
            WriteFileAtomically(SeenListFileName(folder, position), LastListings[position], FileAccess::Shared, calls);
        if (!saved) failures.Add(saved.error());
    }
    return failures.Result();
}

Status SaveSeenLists()
{
    return SaveSeenLists(paths::DataFolder());
}

void ClearSeenLists()
{
    // The last cleared position is AccountCount, limited to between -1 and kMaxAccounts - 1. For
    // example, a count of 3 clears entries 0 to 3, and a count of -1 or lower clears none.
    const int last = std::min<std::int32_t>(std::max<std::int32_t>(AccountCount, -1), kMaxAccounts - 1);
    for (int position = 0; position <= last; ++position) LastListings[position].clear();
}
