// Seen-mail list files of any content, missing or unreadable (a folder in their place): loading
// never crashes, takes each readable file up to its first zero byte, keeps the other entries, and
// a save followed by a load gives the same entries back.
#include "app/SeenLists.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

struct Folder {
    Folder()
    {
        // tmpfs where there is one: the saves flush the folder to disk.
        char pattern[] = "/dev/shm/lumiquill-fuzz-lists-XXXXXX";
        if (::mkdtemp(pattern) != nullptr) {
            path = pattern;
            return;
        }
        std::strcpy(pattern, "/tmp/lumiquill-fuzz-lists-XXXXXX");
        path = ::mkdtemp(pattern);
    }
    ~Folder() { fs::remove_all(path); }
    std::string path;
};

void Check(bool condition)
{
    if (!condition) std::abort();
}

enum class Kind { Missing, File, Unreadable };

// Flushing to disk proves nothing here and would make each run a hundred times slower.
class NoSync : public FileSystemCalls {
public:
    int Sync(int) override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Folder folder;
    FuzzedDataProvider input(data, size);
    AccountCount = input.ConsumeIntegralInRange<std::int32_t>(0, 4);
    std::vector<Kind> kinds;
    std::vector<std::string> expected;
    for (int i = 0; i < 5; ++i) {
        const std::string file = SeenListFileName(folder.path, i);
        fs::remove_all(file);
        const auto kind = static_cast<Kind>(input.ConsumeIntegralInRange(0, 2));
        std::string content = input.ConsumeRandomLengthString(4096);
        if (kind == Kind::File) std::ofstream(file, std::ios::binary) << content;
        if (kind == Kind::Unreadable) fs::create_directory(file);
        LastListings[i] = "before load " + std::to_string(i);
        kinds.push_back(kind);
        // Every file there is loaded, whatever AccountCount says.
        if (kind == Kind::File) content.resize(std::min(content.size(), content.find('\0')));
        else content = LastListings[i];
        expected.push_back(content);
    }

    const Status loaded = LoadSeenLists(folder.path);
    bool unreadable = false;
    bool unwritable = false;  // only positions in use are saved
    for (int i = 0; i < 5; ++i) {
        Check(LastListings[i] == expected[i]);
        unreadable = unreadable || kinds[i] == Kind::Unreadable;
        unwritable = unwritable || (i < AccountCount && kinds[i] == Kind::Unreadable);
    }
    Check(loaded.ok() == !unreadable);

    static NoSync calls;
    const Status saved = SaveSeenLists(folder.path, calls);
    Check(saved.ok() == !unwritable);
    for (auto& entry : LastListings) entry = "after save";
    LoadSeenLists(folder.path);
    for (int i = 0; i < AccountCount; ++i) {
        if (kinds[i] == Kind::Unreadable) continue;
        // An entry holding a zero byte is saved whole but loads only up to that byte.
        Check(LastListings[i] == expected[i].substr(0, expected[i].find('\0')));
    }
    return 0;
}
