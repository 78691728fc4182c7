// Player profiles and the options file "LOCAL:config.qsc".
//
// The file is a data script of GO* calls. It is written as text, compiled at once to its
// ".qvm" and the text deleted; at start the compiled form is run. A save that cannot be
// written completely or does not compile leaves the previous ".qvm", and so every profile
// saved before, in place.
#pragma once
#include "core/types.h"
#include "platform/input/inputport.h"

constexpr u32 kConfigMaxProfiles = 16;
constexpr u32 kConfigMaxBindings = 64;
constexpr u32 kConfigMaxDevices = 5;
constexpr u32 kConfigMaxModes = 64;
constexpr u32 kConfigActionCount = 27;
constexpr u32 kConfigKeyCount = 127;
constexpr u32 kConfigLanguageCount = 6;
constexpr u32 kConfigDefaultBindingCount = 27;

enum : i32 { Language_English, Language_German, Language_French, Language_Italian, Language_Spanish, Language_USA };

struct PlayerProfile {
  i32 difficulty;
  i32 language;
  u8 blood;
  i32 displayWidth;
  i32 displayHeight;
  i32 bitsPerPixel;
  i32 performanceFlags;
  u8 transparency;
  u8 graphicSwitch2;
  u8 graphicSwitch3;
  char deviceName[256];
  char deviceDescription[256];
  f32 gamma;
  f32 sfxVolume;
  f32 musicVolume;
  f32 speechVolume;
  u8 sfxOn;
  u8 musicOn;
  u8 speechOn;
  u8 reverseStereo;
  InputBinding bindings[kConfigMaxBindings];
  i32 bindingCount;
  i32 mouseNotInverted;
  f32 mouseSensitivity;
  char name[32];
  i32 unlockedMission;
};

struct ConfigDisplayMode {
  i32 width, height, bitsPerPixel;
};

struct ConfigDevice {
  char name[128];
  char description[128];
  ConfigDisplayMode modes[kConfigMaxModes];
  u32 modeCount;
};

// Registers the profile-loading functions, the options-menu functions and the constants;
// fills the render-device table from the Direct3D mode; clears the password.
void GameOptions_Define();
void GameOptions_Shutdown();
// The device table from a device list and a mode list (the platform's entries): modes
// smaller than 640 x 480 are skipped, at most 5 devices and 64 modes each are kept.
struct DisplayDeviceEntry;
struct DisplayMode;
void GameOptions_FillDevices(const DisplayDeviceEntry* devices, u32 deviceCount, const DisplayMode* modes,
                             u32 modeCount);
u32 GameOptions_GetDeviceCount();
const ConfigDevice* GameOptions_GetDevice(u32 index);

void Config_Load(const char* path);
void Config_Save(const char* path);
// The text of the options file alone (Config_Save's first step): false, with a warning and
// no file left, when it could not be written completely.
bool Config_WriteSource(const char* path);

PlayerProfile* Config_GetActiveProfile();
u32 Config_GetProfileCount();
PlayerProfile* Config_GetProfile(u32 index);
i32 Config_GetActiveProfileIndex();
void Config_SetActiveProfileIndex(i32 index);
// The profile count, held to 16; the records beyond it keep their contents.
void Config_SetProfileCount(u32 n);
// One profile "Joe" with every default, made active; the profiles before are gone.
void Config_MakeDefaultProfile();
// Transparency and the two further switches on, 640 x 480 x 32, no device, gamma 1, no flags.
void Config_ResetGraphicOptions(PlayerProfile* p);
// The device's mode nearest to the profile's: bit-depth difference x 2^24 plus the width and
// height differences, the first of equal scores; null for a device without modes.
const ConfigDisplayMode* Config_FindNearestMode(const ConfigDevice* device, const PlayerProfile* p);

InputBinding* Config_GetBindings();
u32 Config_GetBindingCount();
void Config_SetBindingCount(u32 n);
f32 Config_GetSFXVolume();
f32 Config_GetMusicVolume();
i32 Config_GetLanguage();
void Config_SetLanguage(i32 language);

u32 Config_GetActionCount();
void Config_GetActionEntry(u32 index, u32* value, const char** name);
u32 Config_GetKeyCount();
void Config_GetKeyEntry(u32 index, u32* value, const char** name);
const InputBinding* Config_GetDefaultBindings();

u32 Config_GetLanguageCount();
const char* Config_GetLanguageName(u32 index);
const char* Config_GetDifficultyName(u32 index);

void Config_UnlockMission(i32 id);
void Config_ApplyPerformanceFlags();

// Content-control password, kept only as a salted PBKDF2-HMAC-SHA256 digest text (more than
// 31 characters; empty: no password).
const char* Config_GetPasswordDigest();
// Stores the digest of a plain password (empty: no password).
void Config_SetPassword(const char* plain);
// True when the plain text matches the stored digest (an empty text matches no password).
bool Config_CheckPassword(const char* plain);
