#include "app/NewMail.h"

#include <algorithm>
#include <functional>
#include <limits>

namespace {

// Bytes are compared unsigned: the lead and trail bytes of double-byte characters are above 127
// and must never be trimmed.
bool IsBlank(char byte) noexcept
{
    return static_cast<unsigned char>(byte) <= 32;
}

std::string_view Trim(std::string_view line) noexcept
{
    std::size_t begin = 0;
    std::size_t end = line.size();
    while (begin < end && IsBlank(line[begin])) ++begin;
    while (end > begin && IsBlank(line[end - 1])) --end;
    return line.substr(begin, end - begin);
}

// Calls `take` with every non-empty trimmed line, in order, in one pass over the text.
template <typename Take>
void ForEachLine(std::string_view text, Take&& take)
{
    for (;;) {
        const std::size_t feed = text.find('\n');
        const std::string_view line = Trim(text.substr(0, feed));
        if (!line.empty()) take(line);
        if (feed == std::string_view::npos) return;
        text.remove_prefix(feed + 1);
    }
}

template <typename Take>
void ForEachKey(std::string_view text, Take&& take)
{
    ForEachLine(text, [&](std::string_view line) {
        if (line.front() == '.' || line.find("+OK") != std::string_view::npos) return;
        const std::size_t space = line.find(' ');
        take(space == std::string_view::npos ? line : line.substr(space + 1));
    });
}

// The keys of a listing, as views into its text, in one flat open-addressing table: no allocation
// per key and short probe runs, so building and probing stay linear and close to memory speed
// for 100,000 keys.
class KeySet {
public:
    explicit KeySet(std::size_t expected)
    {
        std::size_t size = 16;
        while (size < 2 * expected) size *= 2;
        slots_.resize(size);
    }

    void Insert(std::string_view key)
    {
        const std::size_t hash = std::hash<std::string_view>{}(key);
        Slot& slot = slots_[Find(key, hash)];
        if (slot.data != nullptr) return;
        slot = Slot{key.data(), key.size(), hash};
        if (2 * ++count_ > slots_.size()) Grow();
    }

    bool Contains(std::string_view key) const
    {
        return slots_[Find(key, std::hash<std::string_view>{}(key))].data != nullptr;
    }

private:
    // Keys are never empty, so a slot without data is free.
    struct Slot {
        const char* data = nullptr;
        std::size_t size = 0;
        std::size_t hash = 0;
    };

    // The index of the slot holding `key`, or of the free slot where it belongs. The table is
    // never more than half full, so the search ends.
    std::size_t Find(std::string_view key, std::size_t hash) const
    {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (slot.data == nullptr) return i;
            if (slot.hash == hash && std::string_view(slot.data, slot.size) == key) return i;
        }
    }

    void Grow()
    {
        std::vector<Slot> old(2 * slots_.size());
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.data == nullptr) continue;
            std::size_t i = slot.hash & mask;
            while (slots_[i].data != nullptr) i = (i + 1) & mask;
            slots_[i] = slot;
        }
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

}  // namespace

std::vector<std::string_view> SplitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    ForEachLine(text, [&](std::string_view line) { lines.push_back(line); });
    return lines;
}

std::vector<std::string_view> ParseListing(std::string_view text)
{
    std::vector<std::string_view> keys;
    ForEachKey(text, [&](std::string_view key) { keys.push_back(key); });
    return keys;
}

int CountNewEntries(std::string_view newResponse, std::string_view previousResponse, std::int32_t& count)
{
    // One hash set of the previous keys, probed once per new key: two 100,000-entry listings
    // compare in linear time, where comparing every pair would take seconds. A UIDL line takes
    // about 24 bytes, which sizes the set for common listings without growing it on the way; the
    // cap keeps a huge response of a few long lines from reserving memory it never uses.
    KeySet oldKeys(std::min<std::size_t>(previousResponse.size() / 24, 1 << 17));
    ForEachKey(previousResponse, [&](std::string_view key) { oldKeys.Insert(key); });

    std::int64_t found = 0;
    ForEachKey(newResponse, [&](std::string_view key) {
        if (!oldKeys.Contains(key)) ++found;
    });
    count = static_cast<std::int32_t>(std::min<std::int64_t>(found, std::numeric_limits<std::int32_t>::max()));
    return count > 0 ? 1 : 0;
}
