// lumiquill-probe: one POP3 or IMAP session with the program's own components, printed event by
// event.
//
//   lumiquill-probe (--server TEXT | --host H [--port N]) --user U --password-file F
//                   [--ca-file F] [--apop hex|binary] [--list | --uidl] [--retr N] [--dele N]
//                   [--quit] [--dump FILE] [--timeout S] [--deadline S]
//
// One line per event, in order, starting with the event's name; texts in UTF-8. After the login it
// collects the listing (UIDL unless --list), then retrieves and deletes as asked, then sends QUIT
// (--quit) or disconnects as the check cycle does. It exits as soon as the session is over and
// nothing more can arrive. Exit 0 when every asked-for step succeeded, 1 on a failure event or
// when the session ended early or ran past the probe's own limit, 2 on bad usage. The password is
// read from a file, never from the command line.
//
// --server takes the account's server text as the program does ("host[:port]",
// "pop3s://host[:port]", "pop3+starttls://host[:port]", "imap://host[:port]",
// "imaps://host[:port]"). An IMAP server gets the check's session: login, EXAMINE INBOX, the
// searches for every and for unseen mail (printed as OnMailboxListed; --dump writes one line per
// message, "UID" or "UID unseen"), then with --headers N the FROM and SUBJECT lines of the N newest
// messages (OnHeaders), and LOGOUT; the POP3-only options are refused for it. --timeout S sets both the connect and
// the response time-out of the component to S seconds, --deadline S the time one answer may take
// in all.

#include "platform/loop/PollEventLoop.h"
#include "platform/network/Resolver.h"
#include "platform/network/TcpTransport.h"
#include "platform/text/Cp932.h"
#include "imap/KorvaneIMAP.h"
#include "pop3/KorvanePOP3.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string server;
    std::string host;
    std::string caFile;
    std::int32_t port = 110;
    std::string user;
    std::string passwordFile;
    std::optional<TAPOPDigestMode> apop;
    bool uidl = true;
    std::optional<std::int32_t> retr;
    std::optional<std::int32_t> dele;
    bool quit = false;
    std::string dump;
    std::optional<std::uint32_t> timeoutSeconds;
    std::optional<std::uint32_t> deadlineSeconds;
    std::optional<std::uint32_t> headers;  // IMAP: fetch the header lines of the newest N
    bool pop3Only = false;                 // an option only POP3 has was given
};

const char kUsage[] =
    "usage: lumiquill-probe (--server TEXT | --host H [--port N]) --user U --password-file F\n"
    "                       [--ca-file F] [--apop hex|binary] [--list | --uidl] [--retr N] [--dele N]\n"
    "                       [--quit] [--dump FILE] [--timeout S] [--deadline S] [--headers N]\n";

std::optional<long> Number(const std::string& text, long low, long high)
{
    try {
        std::size_t used = 0;
        const long value = std::stol(text, &used);
        if (used != text.size() || value < low || value > high) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Options> Parse(const std::vector<std::string>& args)
{
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        if (arg == "--list") {
            options.uidl = false;
            options.pop3Only = true;
        } else if (arg == "--uidl") {
            options.uidl = true;
        } else if (arg == "--quit") {
            options.quit = true;
            options.pop3Only = true;
        } else if (arg == "--headers") {
            const auto v = value();
            const auto n = v ? Number(*v, 0, 10) : std::nullopt;
            if (!n) return std::nullopt;
            options.headers = static_cast<std::uint32_t>(*n);
        } else if (arg == "--server" || arg == "--host" || arg == "--port" || arg == "--user" || arg == "--password-file" ||
                   arg == "--ca-file" || arg == "--apop" || arg == "--retr" || arg == "--dele" || arg == "--dump" ||
                   arg == "--timeout" || arg == "--deadline") {
            const auto v = value();
            if (!v) return std::nullopt;
            if (arg == "--server") {
                options.server = *v;
            } else if (arg == "--host") {
                options.host = *v;
            } else if (arg == "--ca-file") {
                options.caFile = *v;
            } else if (arg == "--port") {
                const auto n = Number(*v, 0, 65535);
                if (!n) return std::nullopt;
                options.port = static_cast<std::int32_t>(*n);
            } else if (arg == "--user") {
                options.user = *v;
            } else if (arg == "--password-file") {
                options.passwordFile = *v;
            } else if (arg == "--apop") {
                options.pop3Only = true;
                if (*v == "hex") options.apop = ADM_HEX_STR;
                else if (*v == "binary") options.apop = ADM_BINARY_STR;
                else return std::nullopt;
            } else if (arg == "--retr" || arg == "--dele") {
                options.pop3Only = true;
                const auto n = Number(*v, 1, INT32_MAX);
                if (!n) return std::nullopt;
                (arg == "--retr" ? options.retr : options.dele) = static_cast<std::int32_t>(*n);
            } else if (arg == "--dump") {
                options.dump = *v;
            } else {
                const auto n = Number(*v, 1, 3600);
                if (!n) return std::nullopt;
                (arg == "--timeout" ? options.timeoutSeconds : options.deadlineSeconds) = static_cast<std::uint32_t>(*n);
            }
        } else {
            return std::nullopt;
        }
    }
    if (options.host.empty() == options.server.empty() || options.user.empty() || options.passwordFile.empty()) {
        return std::nullopt;
    }
    return options;
}

// The system's texts are code page 932; what the user types is UTF-8.
std::string FromUser(const std::string& utf8)
{
    return cp932::FromUtf8(utf8).value_or(utf8);
}

void Print(const std::string& line)
{
    std::cout << line << std::endl;
}

std::string Describe(int code, const std::string& message, std::optional<std::uint32_t> lastError = std::nullopt)
{
    std::string text = " ErrorCode=" + std::to_string(code) + " ErrorMessage=" + cp932::ToUtf8(message);
    if (lastError) text += " LastError=" + std::to_string(*lastError);
    return text;
}

// The IMAP session of a check, printed event by event. Exit status as for POP3.
int RunImap(const Options& options, const std::string& password)
{
    PollEventLoop loop;
    transport::SystemResolver resolver(loop);
    transport::TcpTransport tcp(loop, resolver);
    TKorvaneIMAP imap(loop, tcp);
    imap.SetHost(FromUser(options.server));
    imap.SetCaFile(options.caFile);
    imap.SetUsername(FromUser(options.user));
    imap.SetPassword(FromUser(password));
    if (options.timeoutSeconds) {
        imap.SetConnectTimeout(std::chrono::seconds(*options.timeoutSeconds));
        imap.SetResponseTimeout(std::chrono::seconds(*options.timeoutSeconds));
    }
    if (options.deadlineSeconds) imap.SetAnswerDeadline(std::chrono::seconds(*options.deadlineSeconds));

    bool failed = false;
    bool done = false;
    bool quitPosted = false;
    auto Report = [&](const std::string& line) {
        ::Print(line);
        if (!quitPosted && !imap.Socket().Active()) {
            quitPosted = true;
            loop.Post([&loop] { loop.Post([&loop] { loop.Quit(); }); });
        }
    };
    auto fail = [&](const std::string& line) {
        Report(line);
        // After the listing the check has what it came for; a slow LOGOUT fails nothing.
        if (!done) failed = true;
    };
    imap.OnConnect = [&](TKorvaneClientSocketAPC*, TConnectionInfo) { Report("OnConnect"); };
    imap.OnDisConnect = [&](TKorvaneClientSocketAPC*) { Report("OnDisConnect"); };
    imap.OnConnectionFailed = [&](TKorvaneIMAP*, int code, const std::string& message) { fail("OnConnectionFailed" + Describe(code, message)); };
    imap.OnFailLookup = [&](void*, int code, const std::string& message, std::uint32_t lastError) {
        fail("OnFailLookup" + Describe(code, message, lastError));
    };
    imap.OnError = [&](void* sender, int code, const std::string& message, std::uint32_t lastError) {
        Report("OnError" + Describe(code, message, lastError));
        if (sender != &imap || code != TKorvaneIMAP::ErrForcedDisconnect) failed = true;
    };
    imap.OnSocketError = [&](void*, int code, const std::string& message, std::uint32_t lastError) {
        fail("OnSocketError" + Describe(code, message, lastError));
    };
    imap.OnAuthenticationFailed = [&](TKorvaneIMAP*) { fail("OnAuthenticationFailed"); };
    imap.OnMailboxListed = [&](TKorvaneIMAP*, const TImapMailbox& mailbox, TKorvaneIMAPHandleMode& mode,
                               std::vector<std::uint32_t>& fetch) {
        Report("OnMailboxListed UidValidity=" + std::to_string(mailbox.UidValidity) + " MailCount=" + std::to_string(mailbox.All.size()) +
               " UnseenCount=" + std::to_string(mailbox.Unseen.size()));
        if (!options.dump.empty()) {
            std::ofstream out(options.dump, std::ios::binary | std::ios::trunc);
            for (const std::uint32_t uid : mailbox.All) {
                out << uid << (std::binary_search(mailbox.Unseen.begin(), mailbox.Unseen.end(), uid) ? " unseen\n" : "\n");
            }
            if (!out) {
                std::cerr << "lumiquill-probe: cannot write " << options.dump << "\n";
                failed = true;
            }
        }
        const std::size_t wanted = std::min<std::size_t>(options.headers.value_or(0), mailbox.All.size());
        fetch.assign(mailbox.All.end() - static_cast<std::ptrdiff_t>(wanted), mailbox.All.end());
        done = fetch.empty();
        mode = fetch.empty() ? KvIHM_LOGOUT : KvIHM_FETCHHEADERS;
    };
    imap.OnHeaders = [&](TKorvaneIMAP*, std::uint32_t uid, const std::string& header) {
        Report("OnHeaders Uid=" + std::to_string(uid) + " Bytes=" + std::to_string(header.size()));
    };
    imap.OnFetchDone = [&](TKorvaneIMAP*, bool refused, TKorvaneIMAPHandleMode& mode) {
        Report(std::string("OnFetchDone Refused=") + (refused ? "1" : "0"));
        if (refused) failed = true;
        done = true;
        mode = KvIHM_LOGOUT;
    };

    imap.Connect();
    // A safety net only: the connect time-out and ten answers' deadlines.
    const auto limitMs = imap.ConnectTimeout().count() + 10 * imap.AnswerDeadline().count();
    bool overLimit = false;
    loop.StartTimer(static_cast<std::uint32_t>(std::clamp<std::int64_t>(limitMs, 1, UINT32_MAX)), [&] {
        overLimit = true;
        loop.Quit();
    });
    if (!quitPosted) loop.Run();
    if (overLimit && imap.Socket().Active()) {
        ::Print("Timeout Seconds=" + std::to_string(limitMs / 1000) + " State=" + StateName(imap.State()));
        return 1;
    }
    return !failed && done ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const auto options = Parse(std::vector<std::string>(argv + 1, argv + argc));
    if (!options) {
        std::cerr << kUsage;
        return 2;
    }
    std::ifstream passwordStream(options->passwordFile, std::ios::binary);
    if (!passwordStream) {
        std::cerr << "lumiquill-probe: cannot read " << options->passwordFile << "\n";
        return 2;
    }
    std::string password((std::istreambuf_iterator<char>(passwordStream)), std::istreambuf_iterator<char>());
    while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();

    if (const auto address = ParseServerAddress(options->server); address && address->protocol == MailProtocol::Imap) {
        if (options->pop3Only) {
            std::cerr << "lumiquill-probe: --list, --quit, --apop, --retr and --dele are POP3's\n" << kUsage;
            return 2;
        }
        return RunImap(*options, password);
    }
    if (options->headers) {
        std::cerr << "lumiquill-probe: --headers is IMAP's\n" << kUsage;
        return 2;
    }

    PollEventLoop loop;
    transport::SystemResolver resolver(loop);
    transport::TcpTransport tcp(loop, resolver);
    TKorvanePOP3 pop(loop, tcp);

    // The server text goes in as the program puts an account's in; --host as the address or name.
    transport::SocketAddress numeric;
    if (!options->server.empty()) pop.SetHost(FromUser(options->server));
    else if (transport::ParseNumericAddress(options->host, 0, numeric)) pop.SetAddress(options->host);
    else pop.SetHost(options->host);
    pop.SetPort(options->port);
    pop.SetCaFile(options->caFile);
    pop.SetUsername(FromUser(options->user));
    pop.SetPassword(FromUser(password));
    if (options->apop) {
        pop.SetAPOPAuthentication(true);
        pop.SetAPOPDigestMode(*options->apop);
    }
    if (options->timeoutSeconds) {
        pop.SetConnectTimeout(std::chrono::seconds(*options->timeoutSeconds));
        pop.SetResponseTimeout(std::chrono::seconds(*options->timeoutSeconds));
    }
    if (options->deadlineSeconds) pop.SetAnswerDeadline(std::chrono::seconds(*options->deadlineSeconds));

    bool failed = false;
    bool done = false;  // every asked-for step succeeded
    // The session is over once the socket is neither connecting nor connected. Its end may still
    // be under way (a failing shutdown is reported from inside the close, before the close posts
    // the aborted receive's 4102), so the quit is posted one turn later: by then everything the
    // close queued runs first, and nothing can arrive after it.
    bool quitPosted = false;
    auto Report = [&](const std::string& line) {
        ::Print(line);
        if (!quitPosted && !pop.Socket().Active()) {
            quitPosted = true;
            loop.Post([&loop] { loop.Post([&loop] { loop.Quit(); }); });
        }
    };
    bool retrieved = false;
    bool deleted = false;

    // What comes after a step: retrieve, delete, then QUIT or the check cycle's disconnect.
    auto next = [&](TKorvanePOP3HandleMode& mode, std::int32_t& index) {
        if (options->retr && !retrieved) {
            mode = KvPHM_GETMAIL;
            index = *options->retr;
        } else if (options->dele && !deleted) {
            mode = KvPHM_DELETEMAIL;
            index = *options->dele;
        } else if (options->quit) {
            done = true;
            mode = KvPHM_QUIT;
        } else {
            done = true;
            pop.Disconnect();
        }
    };

    pop.OnConnect = [&](TKorvaneClientSocketAPC*, TPOPConnectionInfo) { Report("OnConnect"); };
    pop.OnDisConnect = [&](TKorvaneClientSocketAPC*) { Report("OnDisConnect"); };
    pop.OnConnectionFailed = [&](TKorvanePOP3*, int code, const std::string& message) {
        Report("OnConnectionFailed" + Describe(code, message));
        failed = true;
    };
    pop.OnFailLookup = [&](void*, int code, const std::string& message, std::uint32_t lastError) {
        Report("OnFailLookup" + Describe(code, message, lastError));
        failed = true;
    };
    pop.OnError = [&](void* sender, int code, const std::string& message, std::uint32_t lastError) {
        Report("OnError" + Describe(code, message, lastError));
        // Code 2 is every Disconnect, the probe's own included.
        if (sender != &pop || code != TKorvanePOP3::ErrForcedDisconnect) failed = true;
    };
    pop.OnSocketError = [&](void*, int code, const std::string& message, std::uint32_t lastError) {
        Report("OnSocketError" + Describe(code, message, lastError));
        failed = true;
    };
    pop.OnAuthenticationFailed = [&](TKorvanePOP3*) {
        Report("OnAuthenticationFailed");
        failed = true;
    };
    pop.OnLoginSuccess = [&](TKorvanePOP3*, TKorvanePOP3HandleMode& mode, std::int32_t&) {
        Report("OnLoginSuccess");
        mode = options->uidl ? KvPHM_GETUIDL : KvPHM_GETLIST;
    };
    auto listing = [&](const char* name) {
        return [&, name](TKorvanePOP3*, std::int32_t count, const std::string& list, TKorvanePOP3HandleMode& mode, std::int32_t& index) {
            Report(std::string(name) + " MailCount=" + std::to_string(count));
            if (!options->dump.empty()) {
                std::ofstream out(options->dump, std::ios::binary | std::ios::trunc);
                out.write(list.data(), static_cast<std::streamsize>(list.size()));
                if (!out) {
                    std::cerr << "lumiquill-probe: cannot write " << options->dump << "\n";
                    failed = true;
                }
            }
            next(mode, index);
        };
    };
    pop.OnListSuccess = listing("OnListSuccess");
    pop.OnUidlSuccess = listing("OnUidlSuccess");
    pop.OnGetMail = [&](TKorvanePOP3*, const TKorvaneMail& mail, TKorvanePOP3HandleMode& mode, std::int32_t& index) {
        Report("OnGetMail HeaderBytes=" + std::to_string(mail.Header.size()) + " BodyBytes=" + std::to_string(mail.Body.size()));
        retrieved = true;
        next(mode, index);
    };
    pop.OnDeleteMailSuccess = [&](TKorvanePOP3*, std::int32_t index, TKorvanePOP3HandleMode& mode, std::int32_t& mailIndex) {
        Report("OnDeleteMailSuccess DeletedIndex=" + std::to_string(index));
        deleted = true;
        next(mode, mailIndex);
    };

    try {
        pop.Connect();
    } catch (const std::exception& error) {
        std::cerr << "lumiquill-probe: " << error.what() << "\n";
        return 2;
    }
    // The component's own time-outs end every session; the probe's limit is only a safety net:
    // the connect time-out and eight answers' deadlines (greeting, STLS, login, listing, RETR,
    // DELE, QUIT).
    const auto limitMs = pop.ConnectTimeout().count() + 8 * pop.AnswerDeadline().count();
    bool overLimit = false;
    loop.StartTimer(static_cast<std::uint32_t>(std::clamp<std::int64_t>(limitMs, 1, UINT32_MAX)), [&] {
        overLimit = true;
        loop.Quit();
    });
    if (!quitPosted) loop.Run();
    if (overLimit && pop.Socket().Active()) {
        ::Print("Timeout Seconds=" + std::to_string(limitMs / 1000) + " State=" + StateName(pop.State()));
        return 1;
    }
    return !failed && done ? 0 : 1;
}
