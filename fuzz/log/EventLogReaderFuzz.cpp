// Any bytes as "event.kvlg": reading yields exactly the whole records, in order, and never
// crashes; an append then lands behind the last whole record and leaves those records alone.
#include "log/EventLog.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

struct Folder {
    Folder()
    {
        char pattern[] = "/tmp/lumiquill-fuzz-log-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~Folder() { std::filesystem::remove_all(path); }
    std::string path;
};

void Check(bool condition)
{
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Folder folder;
    static TEventLog log(folder.path, [] { return 46370.5; });
    std::ofstream(log.FileName(), std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);

    const std::size_t whole = size / sizeof(TEventRecord);
    TEventArray events;
    const auto count = log.ReadEvents(events);
    Check(count.ok() && static_cast<std::size_t>(*count) == whole && events.size() == whole);
    Check(whole == 0 || std::memcmp(events.data(), data, whole * sizeof(TEventRecord)) == 0);
    for (const TEventRecord& event : events) {
        // What the viewer will do with every record.
        Check(FormatStamp(event.DateTime).size() == 17);
        Check(event.Category.Text().size() <= 255 && event.Message.Text().size() <= 255);
    }

    TEventRecord added{};
    added.DateTime = 1.0;
    added.Message.Assign("appended");
    Check(log.AppendEvent(added).ok());
    TEventArray after;
    Check(*log.ReadEvents(after) == static_cast<std::int32_t>(whole + 1));
    Check(whole == 0 || std::memcmp(after.data(), data, whole * sizeof(TEventRecord)) == 0);
    Check(std::memcmp(&after.back(), &added, sizeof added) == 0);
    return 0;
}
