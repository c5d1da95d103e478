/*
 * Fills the settings record with defaults, moves it to and from its file as a raw byte image, and
 * repairs the check interval at start. LoadConfig records the path as saveable or refused in the
 * shared refusal registry and copies short files aside; SaveConfig consults that registry before
 * writing.
 */
#include "store/ConfigFile.h"

#include "platform/files/Paths.h"
#include "platform/text/Cp932.h"
#include "store/DataFiles.h"

#include <cerrno>
#include <cmath>
#include <cstring>

// The font is built on the first call, and every later call returns that same object.
const TMainWindowFont& DefaultMainWindowFont()
{
    // The main window was designed with this face at 12 pixels on 96 dpi, that is 9 points.
    static const TMainWindowFont font{cp932::Text("ＭＳ Ｐゴシック"), 9};
    return font;
}

void SetDefaultConfig(TConfigRecord& config, std::string_view programFolder, const TMainWindowFont& font)
{
    config.CheckInterval = kDefaultCheckInterval;
    config.AccountMode = 0;
    config.AccountListFile.Assign("");
    // ToStored gives nothing when the path has no code page 932 form, and SoundFile is then left
    // empty.
    const auto soundFile = paths::ToStored(std::string(programFolder) + "bell.wav");
    config.SoundFile.Assign(soundFile ? *soundFile : std::string());
    config.FontName.Assign(font.Name);
    config.FontSize = font.Size;
    config.Placement = 0;
    config.NavigatorId.Assign("MAIL-ICON-KORVANE");
    config.ForceActive = 0;
    config.CharacterTranslucency = 0;
    config.MessageTranslucency = 0;
    config.SoundStop = 0;
    config.SoundCount = 10;
    config.MailerMode = 0;
    config.AutoMailerExec = 0;
    config.ExecApp.Assign("");
    config.StartURL.Assign(kMakerHomePage);
    config.Silent = 0;
    config.LogMode = 1;
    config.LogCut = 1;
    config.MaxLogSize = 1048576;
}

void SetDefaultConfig()
{
    SetDefaultConfig(Config, paths::ProgramFolder(), DefaultMainWindowFont());
}

std::string ConfigBytes(const TConfigRecord& config)
{
    // Padding and text tails are copied too, so a record loaded and saved again gives identical
    // bytes.
    return std::string(reinterpret_cast<const char*>(&config), sizeof config);
}

Status LoadConfigBytes(TConfigRecord& config, std::string_view bytes)
{
    if (bytes.size() < sizeof config)
        return Error{0, "the settings are " + std::to_string(bytes.size()) + " bytes long, shorter than a record of " +
                            std::to_string(sizeof config)};
    std::memcpy(&config, bytes.data(), sizeof config);
    return {};
}

Status LoadConfig(TConfigRecord& config, const std::string& dataFolder)
{
    const std::string path = dataFolder + "/" + kConfigFileName;
    // A file longer than one record is read only up to the record's size; its extra bytes are
    // neither loaded nor kept by the next save.
    auto content = ReadFileStart(path, sizeof config);
    if (!content) {
        if (content.error().code == ENOENT) {
            AllowSavesOf(path);
            return {};
        }
        // Settings that may only be unreadable for a while (too many open files, a file left
        // behind by another user, a failing disk) are neither moved nor replaced this run.
        RefuseSavesOf(path, content.error());
        return Error{content.error().code, content.error().message +
                                               "; the default settings are in use, and the file is left as it is and "
                                               "not saved over until the next start"};
    }
    // Clearing any earlier refusal lets a second LoadConfig in the same run turn saving back on
    // once the file reads again.
    AllowSavesOf(path);
    Status loaded = LoadConfigBytes(config, *content);
    if (!loaded) {
        // Only a copy is made: the short file stays in place until SaveConfig replaces it.
        auto aside = CopyDamagedFileAside(path, *content, FileAccess::Shared);
        return Error{0, path + ": " + loaded.error().message + "; the default settings are in use; " +
                            (aside ? "a copy was kept as " + *aside : aside.error().message)};
    }
    return {};
}

Status LoadConfig()
{
    return LoadConfig(Config, paths::DataFolder());
}

Status SaveConfig(const TConfigRecord& config, const std::string& dataFolder, FileSystemCalls& calls)
{
    const std::string path = dataFolder + "/" + kConfigFileName;
    if (const auto refused = SavesRefused(path))
        return Error{refused->code, "the settings were not saved: " + path + " could not be read at start (" +
                                        refused->message + ")"};
    if (Status folder = PrepareDataFolder(dataFolder); !folder) return folder;
    return WriteFileAtomically(path, ConfigBytes(config), FileAccess::Shared, calls);
}

Status SaveConfig()
{
    return SaveConfig(Config, paths::DataFolder());
}

std::uint32_t CorrectCheckInterval(TConfigRecord& config)
{
    double minutes = config.CheckInterval;
    // The negated test also catches NaN, since every comparison with NaN is false.
    if (!(minutes > 0)) minutes = kDefaultCheckInterval;
    // Halves round to even (nearbyint in the default rounding mode), as the settings always did.
    double milliseconds = std::nearbyint(minutes * 1000 * 60);
    // For example 0.000005 minutes is 0.3 ms, which rounds to 0, so the interval is reset to 0.5
    // minutes and 30000 ms.
    if (milliseconds < 1) {
        minutes = kDefaultCheckInterval;
        milliseconds = kDefaultCheckInterval * 1000 * 60;
    } else if (milliseconds > kMaxWaitTimerInterval) {
        minutes = kMaxWaitTimerInterval / 60000.0;
        milliseconds = kMaxWaitTimerInterval;
    }
    config.CheckInterval = minutes;
    // The value lies between 1 and 4294967295 here, so the conversion keeps it exactly.
    return static_cast<std::uint32_t>(milliseconds);
}
