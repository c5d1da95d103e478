#include "app/NewMail.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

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

// SipHash-1-3 (Aumasson and Bernstein): a keyed hash made for hash tables fed by others.
class SipHash13 {
public:
    SipHash13(std::uint64_t k0, std::uint64_t k1) : k0_(k0), k1_(k1) {}

    std::uint64_t operator()(std::string_view bytes) const noexcept
    {
        std::uint64_t v0 = k0_ ^ 0x736f6d6570736575ULL;
        std::uint64_t v1 = k1_ ^ 0x646f72616e646f6dULL;
        std::uint64_t v2 = k0_ ^ 0x6c7967656e657261ULL;
        std::uint64_t v3 = k1_ ^ 0x7465646279746573ULL;
        auto round = [&] {
            v0 += v1;
            v1 = std::rotl(v1, 13);
            v1 ^= v0;
            v0 = std::rotl(v0, 32);
            v2 += v3;
            v3 = std::rotl(v3, 16);
            v3 ^= v2;
            v0 += v3;
            v3 = std::rotl(v3, 21);
            v3 ^= v0;
            v2 += v1;
            v1 = std::rotl(v1, 17);
            v1 ^= v2;
            v2 = std::rotl(v2, 32);
        };
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
        const std::size_t whole = bytes.size() & ~std::size_t{7};
        for (std::size_t i = 0; i < whole; i += 8) {
            const std::uint64_t m = Little(data + i, 8);
            v3 ^= m;
            round();
            v0 ^= m;
        }
        const std::uint64_t last = (static_cast<std::uint64_t>(bytes.size()) << 56) | Little(data + whole, bytes.size() - whole);
        v3 ^= last;
        round();
        v0 ^= last;
        v2 ^= 0xff;
        round();
        round();
        round();
        return v0 ^ v1 ^ v2 ^ v3;
    }

private:
    // Up to eight bytes as a little-endian number.
    static std::uint64_t Little(const unsigned char* bytes, std::size_t count) noexcept
    {
        std::uint64_t value = 0;
        if constexpr (std::endian::native == std::endian::little) {
            if (count > 0) std::memcpy(&value, bytes, count);
        } else {
            for (std::size_t i = 0; i < count; ++i) value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
        }
        return value;
    }

    std::uint64_t k0_;
    std::uint64_t k1_;
};

const SipHash13& ProcessKeyedHash()
{
    static const SipHash13 hash = [] {
        // The system's random source (getrandom behind std::random_device on this platform).
        std::random_device random;
        auto word = [&random] { return (static_cast<std::uint64_t>(random()) << 32) ^ random(); };
        const std::uint64_t k0 = word();
        const std::uint64_t k1 = word();
        return SipHash13(k0, k1);
    }();
    return hash;
}

// The keys of a listing, as views into its text, in one flat open-addressing table: no allocation
// per key and short probe runs, so building and probing stay linear and close to memory speed
// for 100,000 keys. Runs stay short only while a server cannot aim its keys at one slot: the
// keyed hash sees to that.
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
        const std::size_t hash = hash_(key);
        Slot& slot = slots_[Find(key, hash)];
        if (slot.data != nullptr) return;
        slot = Slot{key.data(), key.size(), hash};
        if (2 * ++count_ > slots_.size()) Grow();
    }

    bool Contains(std::string_view key) const
    {
        return slots_[Find(key, hash_(key))].data != nullptr;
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

    const SipHash13& hash_ = ProcessKeyedHash();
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

std::vector<std::int32_t> NewestNewMessageNumbers(std::string_view newResponse, std::string_view previousResponse,
                                                  std::size_t limit)
{
    KeySet oldKeys(std::min<std::size_t>(previousResponse.size() / 24, 1 << 17));
    ForEachKey(previousResponse, [&](std::string_view key) { oldKeys.Insert(key); });

    // The highest distinct numbers so far, highest first: a listing that names one number twice
    // must not have one message's header asked for twice. `limit` is small, so this stays linear.
    std::vector<std::int32_t> numbers;
    const auto keep = [&](std::int32_t number) {
        const auto at = std::lower_bound(numbers.begin(), numbers.end(), number, std::greater<>());
        if (at != numbers.end() && *at == number) return;
        if (numbers.size() == limit && at == numbers.end()) return;
        numbers.insert(at, number);
        if (numbers.size() > limit) numbers.pop_back();
    };
    ForEachLine(newResponse, [&](std::string_view line) {
        if (line.front() == '.' || line.find("+OK") != std::string_view::npos) return;
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos || oldKeys.Contains(line.substr(space + 1))) return;
        std::int32_t number = 0;
        const std::string_view digits = line.substr(0, space);
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        if (error == std::errc() && end == digits.data() + digits.size() && number > 0) keep(number);
    });
    return numbers;
}

std::uint64_t ListingKeyHash(std::string_view key) noexcept
{
    return ProcessKeyedHash()(key);
}
