#pragma once
// TConfigRecord: all user settings, and byte for byte the content of "config.cfg" (1600 bytes,
// little-endian, the alignment gaps included). The record is kept as an exact image so that a
// load followed by a save gives back the same bytes, padding and text tails included.

#include "store/ShortString.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct TConfigRecord {
    std::uint8_t NotifyMode;              // 0 count on server, 1 compare UIDL, 2 compare LIST
    std::uint8_t pad1[7];
    double CheckInterval;                 // minutes between check rounds
    std::uint8_t AccountMode;             // 0 own account file, 1 the other program's list
    ShortString AccountListFile;
    std::uint8_t CheckNewMail;            // reserved flag, kept by the settings dialog
    ShortString SoundFile;
    std::uint8_t pad2[2];
    std::int32_t ColorTheme;              // 0..15
    ShortString FontName;
    std::int32_t FontSize;
    std::int32_t Placement;               // 0 top right, 1 bottom right, 2 top left, 3 bottom left, 4 saved
    ShortString NavigatorId;
    std::uint8_t ForceActive;
    std::uint8_t pad3[3];
    std::int32_t CharacterTranslucency;   // percent
    std::int32_t MessageTranslucency;     // percent
    std::uint8_t SoundStop;
    std::uint8_t pad4[3];
    std::int32_t SoundCount;
    std::uint8_t MailerMode;              // 0 default mail program, 1 ExecApp, 2 StartURL
    std::uint8_t AutoMailerExec;
    ShortString ExecApp;
    ShortString StartURL;
    std::uint8_t Silent;
    std::uint8_t LogMode;                 // 0 all, 1 errors and system entries, 2 none
    std::uint8_t LogCut;
    std::uint8_t pad5[3];
    std::int32_t MaxLogSize;              // bytes
};

static_assert(std::is_standard_layout_v<TConfigRecord> && std::is_trivially_copyable_v<TConfigRecord>);
static_assert(sizeof(TConfigRecord) == 1600);
static_assert(offsetof(TConfigRecord, NotifyMode) == 0);
static_assert(offsetof(TConfigRecord, CheckInterval) == 8);
static_assert(offsetof(TConfigRecord, AccountMode) == 16);
static_assert(offsetof(TConfigRecord, AccountListFile) == 17);
static_assert(offsetof(TConfigRecord, CheckNewMail) == 273);
static_assert(offsetof(TConfigRecord, SoundFile) == 274);
static_assert(offsetof(TConfigRecord, ColorTheme) == 532);
static_assert(offsetof(TConfigRecord, FontName) == 536);
static_assert(offsetof(TConfigRecord, FontSize) == 792);
static_assert(offsetof(TConfigRecord, Placement) == 796);
static_assert(offsetof(TConfigRecord, NavigatorId) == 800);
static_assert(offsetof(TConfigRecord, ForceActive) == 1056);
static_assert(offsetof(TConfigRecord, CharacterTranslucency) == 1060);
static_assert(offsetof(TConfigRecord, MessageTranslucency) == 1064);
static_assert(offsetof(TConfigRecord, SoundStop) == 1068);
static_assert(offsetof(TConfigRecord, SoundCount) == 1072);
static_assert(offsetof(TConfigRecord, MailerMode) == 1076);
static_assert(offsetof(TConfigRecord, AutoMailerExec) == 1077);
static_assert(offsetof(TConfigRecord, ExecApp) == 1078);
static_assert(offsetof(TConfigRecord, StartURL) == 1334);
static_assert(offsetof(TConfigRecord, Silent) == 1590);
static_assert(offsetof(TConfigRecord, LogMode) == 1591);
static_assert(offsetof(TConfigRecord, LogCut) == 1592);
static_assert(offsetof(TConfigRecord, MaxLogSize) == 1596);

// The one settings record of the running program; zero until SetDefaultConfig.
extern TConfigRecord Config;
