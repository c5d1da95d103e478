/*
 * Finds navigators in character-set libraries and loads one navigator's data.
 * ScanCharacterLibraries opens each listed .so, drops those whose probe shows a missing required
 * export, and turns every navigator with a name and id into a table entry; ScanNavigators then
 * publishes that scan in the globals. LoadNavigatorData reopens one library, decodes its eight
 * frames into opaque RGB32 images of one size, copies messages 0..11 and reads the interval,
 * returning at the first failure. Library texts and bytes are copied while the library is still
 * open, since they go with it.
 */
#include "ui/character/NavigatorLoad.h"
#include "ui/character/NavigatorTable.h"

#include "charsets/CharacterSetLibrary.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <cstring>

TNavigatorEntry NavigatorTable[kNavigatorCapacity];
int NavigatorCount = 0;
int NavigatorIndex = 0;
std::string NavigatorFolder;

namespace {

// A library text, copied with a bound; nothing for a null pointer.
std::optional<std::string> CopyText(const char* text)
{
    if (text == nullptr) return std::nullopt;
    // strnlen never reads past kMaxLibraryText bytes, so an unterminated text is cut at 4096
    // instead of being read on.
    return std::string(text, strnlen(text, kMaxLibraryText));
}

std::string FileName(const std::string& path)
{
    const auto slash = path.rfind('/');
    // For "/x/char.so" this gives "char.so"; a path without a slash is returned whole.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

TNavigatorEntry MakeEntry(const std::string& name, const std::string& id, const std::string& file, std::int32_t index)
{
    TNavigatorEntry entry;
    std::memset(&entry, 0, sizeof entry);
    entry.Name.Assign(name);
    entry.Id.Assign(id);
    entry.LibraryFile.Assign(file);
    entry.LibraryIndex = index;
    return entry;
}

Result<QImage> DecodeFrame(const void* bytes, std::int32_t size, int frame)
{
    const std::string which = "frame " + std::to_string(frame);
    if (bytes == nullptr || size <= 0) return Error{0, which + " is missing"};
    if (size > kMaxFrameBytes) return Error{0, which + " is too large"};
    // A copy: the library's bytes go when it is released.
    QByteArray data(static_cast<const char*>(bytes), size);
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    // size() comes from the PNG header, so a picture declaring 5000 × 5000 is turned down before
    // read() decodes and allocates its pixels.
    QImageReader reader(&buffer, "png");
    const QSize declared = reader.size();
    if (!declared.isValid() || declared.width() > kMaxFrameSide || declared.height() > kMaxFrameSide) {
        return Error{0, which + " is not a picture of a usable size"};
    }
    QImage image = reader.read();
    if (image.isNull()) return Error{0, which + " cannot be read: " + reader.errorString().toStdString()};
    if (image.hasAlphaChannel()) {
        // Frames are drawn opaque: whatever the picture leaves transparent shows the window's white.
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
        painter.end();
        return flat;
    }
    // Without alpha the frame is converted too, so every frame ends up in the same RGB32 format.
    return image.convertToFormat(QImage::Format_RGB32);
}

}  // namespace

std::uint32_t ProbeCharacterLibrary(const DynamicLibrary& library)
{
    std::uint32_t status = 0;
    // Each missing required export sets all of kProbeUnusable plus a low bit, so a library lacking
    // only GetCharID gives 0xF0000004; a missing GetAnimationInterval sets only 0x10, which leaves
    // the library usable.
    if (library.Symbol("GetCharCount") == nullptr) status |= 0xF0000001u;
    if (library.Symbol("GetCharName") == nullptr) status |= 0xF0000002u;
    if (library.Symbol("GetCharID") == nullptr) status |= 0xF0000004u;
    if (library.Symbol("GetCharGraphic") == nullptr) status |= 0xF0000008u;
    if (library.Symbol("GetCharMessage") == nullptr) status |= 0xF000000Fu;
    if (library.Symbol("GetAnimationInterval") == nullptr) status |= kProbeNoInterval;
    return status;
}

TNavigatorScan ScanCharacterLibraries(const std::string& folder, const std::string& navigatorId)
{
    TNavigatorScan scan;
    for (const std::string& path : ListLoadableLibraries(folder, ".so")) {
        // Checked before opening, so no further library is loaded once the table is full.
        if (static_cast<int>(scan.Entries.size()) >= kNavigatorCapacity) break;
        auto library = DynamicLibrary::Open(path);
        if (!library) continue;
        if ((ProbeCharacterLibrary(*library) & kProbeUnusable) != 0) continue;
        const auto getCount = library->Find<TGetCharCount>("GetCharCount");
        const auto getName = library->Find<TGetCharName>("GetCharName");
        const auto getId = library->Find<TGetCharID>("GetCharID");
        // More navigators than the table holds cannot be listed anyway; the bound also keeps a
        // library that reports an absurd count from holding up the start.
        const std::int32_t count = std::min<std::int32_t>(getCount(), kNavigatorCapacity);
        // Navigators are numbered from 1 inside a library, as LibraryIndex records.
        for (std::int32_t i = 1; i <= count; ++i) {
            if (static_cast<int>(scan.Entries.size()) >= kNavigatorCapacity) break;
            const char* name = nullptr;
            const char* id = nullptr;
            // The pointers start null, so a getter that sets nothing makes CopyText fail and the
            // navigator is skipped.
            getName(i, &name);
            getId(i, &id);
            const auto nameText = CopyText(name);
            const auto idText = CopyText(id);
            if (!nameText || !idText) continue;
            scan.Entries.push_back(MakeEntry(*nameText, *idText, FileName(path), i));
            // Compared as stored: at most 255 bytes.
            if (scan.Entries.back().Id.Text() == navigatorId) scan.Index = static_cast<int>(scan.Entries.size()) - 1;
        }
    }
    return scan;
}

void ScanNavigators(const std::string& folder, const std::string& navigatorId)
{
    TNavigatorScan scan = ScanCharacterLibraries(folder, navigatorId);
    NavigatorCount = static_cast<int>(scan.Entries.size());
    // Only the first NavigatorCount slots are overwritten; later slots keep what they held.
    for (int i = 0; i < NavigatorCount; ++i) NavigatorTable[i] = scan.Entries[static_cast<std::size_t>(i)];
    NavigatorIndex = scan.Index;
    // A "/" is added unless the folder is empty or already ends in one.
    NavigatorFolder = folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

Result<TNavigatorData> LoadNavigatorData(const std::string& path, std::int32_t libraryIndex)
{
    auto library = DynamicLibrary::Open(path);
    if (!library) return library.error();
    const std::uint32_t probe = ProbeCharacterLibrary(*library);
    if ((probe & kProbeUnusable) != 0) return Error{0, path + " lacks a required export"};

    TNavigatorData data;
    const auto getGraphic = library->Find<TGetCharGraphic>("GetCharGraphic");
    for (int frame = 0; frame < 8; ++frame) {
        const void* bytes = nullptr;
        // The getter returns the byte count and points `bytes` at the library's PNG data, which
        // DecodeFrame copies.
        const std::int32_t size = getGraphic(libraryIndex, frame, &bytes);
        auto image = DecodeFrame(bytes, size, frame);
        if (!image) return image.error();
        // Every frame must match frame 0, whose size becomes the navigator's Width and Height.
        if (frame > 0 && image->size() != data.Frames[0].size()) {
            return Error{0, "frame " + std::to_string(frame) + " is not the size of frame 0"};
        }
        data.Frames[static_cast<std::size_t>(frame)] = std::move(*image);
    }

    const auto getMessage = library->Find<TGetCharMessage>("GetCharMessage");
    for (int number = 0; number <= 11; ++number) {
        const char* message = nullptr;
        getMessage(libraryIndex, number, &message);
        auto text = CopyText(message);
        if (!text) return Error{0, "message " + std::to_string(number) + " is missing"};
        // Messages 0..10 fill the slots; message 11 must also be present but goes to Message11.
        if (number <= 10) {
            *data.Messages.Slot(number) = std::move(*text);
        } else {
            data.Message11 = std::move(*text);
        }
    }

    if ((probe & kProbeNoInterval) == 0) {
        const std::int32_t interval = library->Find<TGetAnimationInterval>("GetAnimationInterval")();
        // A zero or negative interval is stored as 0: −5 gives 0, while 200 stays 200.
        data.AnimationInterval = interval > 0 ? static_cast<std::uint32_t>(interval) : 0;
    }
    return data;
}
