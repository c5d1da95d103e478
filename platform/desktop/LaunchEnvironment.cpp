/*
 * Gives started programs the environment this program began with: RememberLaunchEnvironment copies
 * environ into a mutex-guarded snapshot, and LaunchEnvironment filters that snapshot, or the live
 * environ when none was taken, through WithoutPrivateValues. LaunchVariable looks one name up in
 * that filtered list, so lookups and started programs see the same values.
 */
#include "platform/desktop/LaunchEnvironment.h"

#include <map>
#include <mutex>
#include <set>

extern char** environ;

namespace {

constexpr const char* kPrivateList = "LUMIQUILL_PRIVATE_ENV";
constexpr const char* kOuterPrefix = "LUMIQUILL_OUTER_";

std::mutex& Guard()
{
    static std::mutex guard;
    return guard;
}

std::optional<std::vector<std::string>>& Remembered()
{
    static std::optional<std::vector<std::string>> remembered;
    return remembered;
}

std::vector<std::string> Current()
{
    std::vector<std::string> entries;
    // environ ends with a null pointer; a null environ itself gives an empty list.
    for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
    return entries;
}

std::vector<std::string> WithoutPrivateValues(const std::vector<std::string>& entries)
{
    std::map<std::string, std::string> values;  // name -> value, in name order
    std::vector<std::string> order;
    for (const auto& entry : entries) {
        const auto equals = entry.find('=');
        if (equals == std::string::npos || equals == 0) continue;
        const std::string name = entry.substr(0, equals);
        // The first entry of a name wins and later duplicates are dropped; order keeps the names
        // in first-appearance order for the output.
        if (values.emplace(name, entry.substr(equals + 1)).second) order.push_back(name);
    }
    std::set<std::string> privateNames;
    if (const auto list = values.find(kPrivateList); list != values.end()) {
        std::size_t start = 0;
        // Splits the list at ':' and skips empty pieces, so "A::B:" yields A and B.
        while (start <= list->second.size()) {
            auto end = list->second.find(':', start);
            if (end == std::string::npos) end = list->second.size();
            if (end > start) privateNames.insert(list->second.substr(start, end - start));
            start = end + 1;
        }
    }
    std::vector<std::string> result;
    for (const auto& name : order) {
        // Example: HOME=/demo, LUMIQUILL_PRIVATE_ENV=HOME and LUMIQUILL_OUTER_HOME=/home/u give
        // just HOME=/home/u; without the OUTER entry HOME is left out.
        if (name == kPrivateList || name.rfind(kOuterPrefix, 0) == 0) continue;
        if (privateNames.count(name)) {
            const auto outer = values.find(kOuterPrefix + name);
            if (outer != values.end()) result.push_back(name + "=" + outer->second);
            continue;
        }
        result.push_back(name + "=" + values[name]);
    }
    // A user's value of a private variable the starter did not set for the program.
    for (const auto& name : privateNames) {
        const auto outer = values.find(kOuterPrefix + name);
        if (!values.count(name) && outer != values.end()) result.push_back(name + "=" + outer->second);
    }
    return result;
}

}  // namespace

void RememberLaunchEnvironment()
{
    std::lock_guard lock(Guard());
    Remembered() = Current();
}

std::vector<std::string> LaunchEnvironment()
{
    std::lock_guard lock(Guard());
    return WithoutPrivateValues(Remembered() ? *Remembered() : Current());
}

std::optional<std::string> LaunchVariable(const std::string& name)
{
    // Requires '=' right after the name, so looking up PATH never matches an entry such as
    // PATHS=x.
    for (const auto& entry : LaunchEnvironment())
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=')
            return entry.substr(name.size() + 1);
    return std::nullopt;
}
