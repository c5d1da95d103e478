/*
 * Reads the [Desktop Entry] group of a desktop file and handles its Exec line in both directions.
 * ParseDesktopEntry walks the text line by line, decodes each value's string escapes with
 * DecodeStringValue and keeps Name, Exec, Icon and Terminal; ReadDesktopEntry only supplies the
 * file's text. SplitExecArguments then undoes the Exec quoting, and CommandOfEntry replaces field
 * codes in the split arguments, so string escapes are always removed before the quoting is read.
 * QuoteExecArgument goes the other way, adding quotes only when NeedsQuoting finds a character
 * from its reserved list.
 */
#include "platform/desktop/DesktopEntry.h"

#include "platform/files/Files.h"

#include <cerrno>

namespace {

// Strips spaces, tabs and carriage returns at both ends, so CRLF lines and indented keys parse
// like plain ones; an all-blank line gives an empty view.
std::string_view Trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The escapes every string value of a desktop file may hold.
std::string DecodeStringValue(std::string_view value)
{
    std::string decoded;
    decoded.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash that ends the value has nothing to escape and is kept as it is. For example,
        // a\sb becomes "a b".
        if (value[i] != '\\' || i + 1 == value.size()) {
            decoded += value[i];
            continue;
        }
        // Moves onto the escaped character; the loop's own ++i then steps past it.
        switch (value[++i]) {
            case 's': decoded += ' '; break;
            case 'n': decoded += '\n'; break;
            case 't': decoded += '\t'; break;
            case 'r': decoded += '\r'; break;
            case '\\': decoded += '\\'; break;
            // Anything else is not a string escape: it stays for the Exec quoting rules.
            default:
                // For example, \$ stays \$ here so that SplitExecArguments can read it inside
                // quotes.
                decoded += '\\';
                decoded += value[i];
        }
    }
    return decoded;
}

bool NeedsQuoting(std::string_view argument)
{
    // An empty argument must be quoted: written bare it would vanish between separators, while a
    // pair of quotes splits back to one empty argument.
    if (argument.empty()) return true;
    for (const char c : argument) {
        switch (c) {
            case ' ': case '\t': case '\n': case '"': case '\'': case '\\': case '>': case '<':
            case '~': case '|': case '&': case ';': case '$': case '*': case '?': case '#':
            case '(': case ')': case '`': case '%':
                return true;
            default:
                break;
        }
    }
    return false;
}

}  // namespace

Result<TDesktopEntry> ParseDesktopEntry(std::string_view content, const std::string& location)
{
    TDesktopEntry entry;
    entry.Location = location;
    // inGroup holds only while the lines are under a [Desktop Entry] header, so keys of every
    // other group are skipped. sawGroup records that the group appeared at all, even if it held no
    // keys.
    bool inGroup = false;
    bool sawGroup = false;
    bool sawExec = false;
    std::size_t start = 0;
    // The <= bound runs one more round when the text ends in a newline. That round sees an empty
    // last line and skips it, and start then passes the size and ends the loop.
    while (start <= content.size()) {
        auto end = content.find('\n', start);
        if (end == std::string_view::npos) end = content.size();
        const std::string_view line = Trim(content.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            inGroup = line == "[Desktop Entry]";
            sawGroup = sawGroup || inGroup;
            continue;
        }
        if (!inGroup) continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = Trim(line.substr(0, equals));
        const std::string value = DecodeStringValue(Trim(line.substr(equals + 1)));
        // A key given twice keeps its last value. Localised keys such as Name[de] do not match and
        // are ignored, as are all keys other than these four.
        if (key == "Name") {
            entry.Name = value;
        } else if (key == "Exec") {
            entry.Exec = value;
            sawExec = true;
        } else if (key == "Icon") {
            entry.Icon = value;
        } else if (key == "Terminal") {
            // Only the exact text true counts; anything else, True included, leaves Terminal
            // false.
            entry.Terminal = value == "true";
        }
    }
    if (!sawGroup) return Error{EINVAL, "no [Desktop Entry] group in " + location};
    if (!sawExec) return Error{EINVAL, "no Exec line in " + location};
    return entry;
}

Result<TDesktopEntry> ReadDesktopEntry(const std::string& path)
{
    auto content = ReadWholeFile(path);
    if (!content) return content.error();
    return ParseDesktopEntry(*content, path);
}

Result<std::vector<std::string>> SplitExecArguments(std::string_view exec)
{
    std::vector<std::string> arguments;
    std::size_t i = 0;
    while (true) {
        while (i < exec.size() && (exec[i] == ' ' || exec[i] == '\t')) ++i;
        if (i == exec.size()) break;
        std::string argument;
        while (i < exec.size() && exec[i] != ' ' && exec[i] != '\t') {
            // Quotes may start mid-argument and join the text around them: a"b c"d gives the
            // single argument ab cd. Outside quotes every character, a backslash too, is taken as
            // it is.
            if (exec[i] != '"') {
                argument += exec[i++];
                continue;
            }
            ++i;
            bool closed = false;
            while (i < exec.size()) {
                const char c = exec[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                // Before any other character the backslash stays, so "\n" keeps both characters.
                if (c == '\\' && i < exec.size() &&
                    (exec[i] == '"' || exec[i] == '`' || exec[i] == '$' || exec[i] == '\\')) {
                    argument += exec[i++];
                    continue;
                }
                argument += c;
            }
            if (!closed) return Error{EINVAL, "unterminated quote in the command " + std::string(exec)};
        }
        // An empty pair of quotes still pushes an empty argument.
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

Result<std::vector<std::string>> CommandOfEntry(const TDesktopEntry& entry)
{
    auto split = SplitExecArguments(entry.Exec);
    if (!split) return split.error();
    std::vector<std::string> command;
    for (const std::string& argument : *split) {
        // A field code standing alone is replaced by what it stands for, or removed.
        if (argument.size() == 2 && argument[0] == '%') {
            switch (argument[1]) {
                case 'i':
                    // With no icon, %i vanishes entirely rather than leaving --icon without a
                    // value.
                    if (!entry.Icon.empty()) {
                        command.push_back("--icon");
                        command.push_back(entry.Icon);
                    }
                    continue;
                case 'f': case 'F': case 'u': case 'U': case 'd': case 'D': case 'n': case 'N':
                case 'v': case 'm':
                    continue;
                default:
                    break;
            }
        }
        // Inside a longer argument, codes are expanded in place and %i or file codes are dropped.
        // For example, "%%f" gives "%f", "x%cy" with Name Mail gives "xMaily", and a lone % at the
        // end is kept.
        std::string expanded;
        for (std::size_t i = 0; i < argument.size(); ++i) {
            if (argument[i] != '%' || i + 1 == argument.size()) {
                expanded += argument[i];
                continue;
            }
            switch (argument[++i]) {
                case '%': expanded += '%'; break;
                case 'c': expanded += entry.Name; break;
                case 'k': expanded += entry.Location; break;
                default: break;  // no file or address to put in, and unknown codes are dropped
            }
        }
        command.push_back(std::move(expanded));
    }
    // This also fails when every argument was a dropped field code, or when the program argument
    // expanded to nothing.
    if (command.empty() || command.front().empty())
        return Error{EINVAL, "empty command in " + entry.Location};
    return command;
}

std::string QuoteExecArgument(std::string_view argument)
{
    if (!NeedsQuoting(argument)) return std::string(argument);
    std::string quoted = "\"";
    for (const char c : argument) {
        // Escapes exactly the four characters that SplitExecArguments unescapes inside quotes: a$b
        // is written as "a\$b".
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}
