#pragma once
// How two listing responses (UIDL or LIST) of one account are compared to find new mail.
//
// A response is split into lines at line feeds; each line is trimmed of every leading and trailing
// byte of 32 or below (so CR LF and LF line ends read alike, while a lone CR stays inside its line).
// Status lines (any line containing "+OK") and the "." terminator are not entries. The key of an
// entry is what follows its first space (the unique id of a UIDL line, the size of a LIST line),
// or the whole line when it has no space. Keys compare byte for byte, case-sensitive.
//
// The views returned below point into the text passed in; they live as long as that text.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// The non-empty trimmed lines of `text`, in order.
std::vector<std::string_view> SplitLines(std::string_view text);

// The keys of the entries of a listing response, in order, duplicates included.
std::vector<std::string_view> ParseListing(std::string_view text);

// Counts the keys of `newResponse`, each occurrence separately, that are not among the keys of
// `previousResponse`; stores the number in `count` and returns 1 when it is above 0, else 0.
// Linear in the size of both texts, whatever keys the server chose. Message numbers and vanished
// messages play no part, so a listing that shrank or kept only old keys gives 0.
int CountNewEntries(std::string_view newResponse, std::string_view previousResponse, std::int32_t& count);

// The message numbers of the entries CountNewEntries counts as new (the number before a line's
// first space; an entry without one, or whose number is not a positive Integer, has none), the
// highest first, each once, at most `limit` of them. Linear in the size of both texts for a small limit.
std::vector<std::int32_t> NewestNewMessageNumbers(std::string_view newResponse, std::string_view previousResponse,
                                                  std::size_t limit);

// The hash by which CountNewEntries finds keys: SipHash-1-3 under a key drawn at random once per
// process, so that a server cannot choose ids that collide (with a hash anyone can compute, a
// listing of such ids would make the comparison quadratic).
std::uint64_t ListingKeyHash(std::string_view key) noexcept;
