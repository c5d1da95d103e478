/*
 * Keeps a text list of servers pinned by key fingerprint and uses it only as a whole.
 * ReadTrustedServers opens the file through TLinkSafeFile and refuses it unless it belongs to the
 * effective user, is not writable by group or others, and is small. It then passes the text to
 * ParseTrustedServers, which fails on the first bad line. FindTrustedServer, TrustServer and
 * ForgetServer each read the list anew. The last two change the entries they read and hand them to
 * Write, which puts them under a fixed header or removes the file when none are left.
 */
#include "platform/network/TrustedServers.h"

#include "platform/files/Files.h"
#include "platform/files/LinkSafeFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>

namespace transport {

namespace {

// Far beyond any real list (a line is under 400 bytes); a bigger file is no list of ours.
constexpr std::uint64_t kMaxFileSize = 256 * 1024;

// Its lines start with "#", so the parser skips them when a written file is read back.
constexpr std::string_view kHeader =
    "# Servers trusted on purpose by the SHA-256 of their certificate's public key (SubjectPublicKeyInfo).\n"
    "# Written by Lumiquill's account editor: host port fingerprint host|any\n";

bool SameHost(std::string_view a, std::string_view b)
{
    // The four-iterator std::equal is false when the lengths differ. Only A to Z are folded, so
    // "Mail.Example" matches "mail.example", while bytes above 0x7F must match exactly.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

bool ValidHost(std::string_view host)
{
    // Refusing spaces keeps a host from splitting into extra fields; bytes of 0x80 and above pass.
    return !host.empty() && std::none_of(host.begin(), host.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F;
    });
}

bool ValidFingerprint(std::string_view key)
{
    // Uppercase digits are refused, so each fingerprint has a single accepted spelling.
    return key.size() == 64 &&
           std::all_of(key.begin(), key.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<std::uint16_t> ParsePort(std::string_view text)
{
    unsigned value = 0;
    // A leading zero is refused, so "0110" and "0" both fail. At most five digits fit an unsigned
    // before the range check, which still turns away "70000".
    if (text.empty() || text.size() > 5 || text.front() == '0') return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing text such as "110x".
    if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// One line's fields, split at single spaces.
std::vector<std::string_view> Fields(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const auto space = line.find(' ', start);
        // Repeated, leading or trailing spaces yield empty fields: "a  b" gives "a", "" and "b",
        // and the empty field then fails the checks in ParseTrustedServers.
        fields.push_back(line.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
        if (space == std::string_view::npos) break;
        start = space + 1;
    }
    return fields;
}

}  // namespace

Result<std::vector<TrustedServer>> ParseTrustedServers(std::string_view text, const std::string& path)
{
    std::vector<TrustedServer> servers;
    // Because the final newline is required, find in the loop below always succeeds and end is
    // never npos.
    if (!text.empty() && text.back() != '\n') return Error{EINVAL, path + " is damaged: its last line is cut off"};
    std::size_t start = 0;
    // Blank and comment lines are counted too, so the reported number is the line in the file.
    int number = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        if (line.empty() || line.front() == '#') continue;
        const auto fields = Fields(line);
        // ParsePort runs only when there are four fields, so fields[1] exists.
        const auto port = fields.size() == 4 ? ParsePort(fields[1]) : std::nullopt;
        if (fields.size() != 4 || !ValidHost(fields[0]) || !port || !ValidFingerprint(fields[2]) ||
            (fields[3] != "host" && fields[3] != "any")) {
            return Error{EINVAL, path + " is damaged in line " + std::to_string(number)};
        }
        servers.push_back({std::string(fields[0]), *port, std::string(fields[2]), fields[3] == "any"});
    }
    return servers;
}

namespace {

std::string Format(const std::vector<TrustedServer>& servers)
{
    std::string text(kHeader);
    for (const auto& server : servers) {
        text += server.host + ' ' + std::to_string(server.port) + ' ' + server.keySha256 + ' ' +
                (server.anyName ? "any" : "host") + '\n';
    }
    return text;
}

Status Write(const std::string& path, const std::vector<TrustedServer>& servers)
{
    // An empty list removes the file; a file that is already missing counts as done.
    if (servers.empty()) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Error{errno, "cannot remove " + path};
        return {};
    }
    return WriteFileAtomically(path, Format(servers), FileAccess::UserOnly);
}

}  // namespace

std::string TrustedServersFile(const std::string& dataFolder)
{
    return dataFolder + "/trusted_servers.txt";
}

Result<std::vector<TrustedServer>> ReadTrustedServers(const std::string& path)
{
    auto file = TLinkSafeFile::Open(path, TLinkSafeFile::Mode::Read);
    if (!file) {
        // A missing file is an empty list, not an error.
        if (file.error().code == ENOENT) return std::vector<TrustedServer>{};
        return file.error();
    }
    // Whoever else may change the file could make the program trust any server.
    const auto owner = file->Owner();
    if (!owner) return owner.error();
    if (owner->owner != ::geteuid()) return Error{EPERM, path + " does not belong to this user"};
    // Any write bit for group or others refuses the file, even when the owner is right.
    if ((owner->mode & (S_IWGRP | S_IWOTH)) != 0) return Error{EPERM, path + " may be written by other users"};
    const auto size = file->Size();
    if (!size) return size.error();
    if (*size > kMaxFileSize) return Error{EFBIG, path + " is too large to be a list of servers"};
    const auto text = file->Read(kMaxFileSize + 1);
    if (!text) return text.error();
    return ParseTrustedServers(*text, path);
}

std::optional<TrustedServer> FindTrustedServer(const std::string& path, const std::string& host, std::uint16_t port)
{
    const auto servers = ReadTrustedServers(path);
    // A file that cannot be read is treated as holding no entries.
    if (!servers) return std::nullopt;
    for (const auto& server : *servers) {
        if (server.port == port && SameHost(server.host, host)) return server;
    }
    return std::nullopt;
}

Status TrustServer(const std::string& path, const TrustedServer& server)
{
    if (!ValidHost(server.host) || server.port == 0 || !ValidFingerprint(server.keySha256)) {
        return Error{EINVAL, "not a server that can be trusted: " + server.host};
    }
    auto servers = ReadTrustedServers(path);
    // When the read failed, the new list starts empty, so the file ends up holding the new entry
    // alone.
    std::vector<TrustedServer> kept = servers ? std::move(*servers) : std::vector<TrustedServer>{};
    // Drops every entry with the same port and the same host in any ASCII case, then appends.
    // "Mail.example 995" thus gives way to "mail.example 995", which becomes the last line.
    std::erase_if(kept, [&](const TrustedServer& old) { return old.port == server.port && SameHost(old.host, server.host); });
    kept.push_back(server);
    return Write(path, kept);
}

Status ForgetServer(const std::string& path, const std::string& host, std::uint16_t port)
{
    auto servers = ReadTrustedServers(path);
    std::vector<TrustedServer> kept = servers ? std::move(*servers) : std::vector<TrustedServer>{};
    const auto before = kept.size();
    std::erase_if(kept, [&](const TrustedServer& old) { return old.port == port && SameHost(old.host, host); });
    // Writes only when the read failed, something was removed, or nothing is left. In the first
    // and last cases the kept list is empty, so Write removes the file.
    if (servers && kept.size() == before && !kept.empty()) return {};
    return Write(path, kept);
}

}  // namespace transport
