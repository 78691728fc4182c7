/*
 * Keeps the player profiles, the display devices and the password digest in one record, and moves
 * the profiles and digest between memory and an options script. GameOptions_Define must run before
 * Config_Load, because the options file is a script that calls the functions and constants
 * registered there. Loading runs that script to fill the profiles, then repairs what it left: a
 * missing profile, a bad active index, unbound actions and unavailable display modes. Saving
 * writes the same calls back as text, checks the text on disk and compiles it. The accessors
 * mostly work on the active profile, and shutdown unregisters the symbols and resets the record.
 */
#include "game/options/gameoptions.h"

#include <strings.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "core/error.h"
#include "core/file.h"
#include "core/rendermode.h"
#include "core/script/scriptfile.h"
#include "core/script/symbols.h"
#include "core/staterecord.h"
#include "game/options/optionsmenu.h"
#include "game/shell/missions.h"
#include "platform/assets2d/texture.h"
#include "platform/audio/audio.h"
#include "platform/display/d3d.h"
#include "platform/display/display.h"
#include "platform/host/system.h"
#include "platform/settings.h"
#include "render/objectdraw.h"
#include "render/qcube.h"

namespace {

constexpr i32 kFirstMission = 1;  // the chain starts at mission 1
constexpr u32 kMaxChain = 1000;  // bounds a walk along next-mission ids that loop

struct NamedValue {
  const char* name;
  u32 value;
};

// Each action is a bit of its own, and a binding names its action by that bit. The weapon
// categories run from bit 22 to bit 30, so every value stays positive when it is registered as a
// signed constant.
constexpr NamedValue kActions[kConfigActionCount] = {
    {"MoveLeft", 1},
    {"MoveRight", 2},
    {"MoveUp", 4},
    {"MoveDown", 8},
    {"Fire", 256},
    {"AlternateFire", 16384},
    {"Reload", 512},
    {"Activate", 1024},
    {"Crouch", 2048},
    {"Jump", 4096},
    {"NextWeapon", 8192},
    {"PrevWeapon", 524288},
    {"Peek", 32768},
    {"Binoculars", 65536},
    {"MapComputer", 131072},
    {"ToggleWalkRun", 262144},
    {"ZoomIn", 1048576},
    {"ZoomOut", 2097152},
    {"WeaponCategory1", 4194304u << 0},
    {"WeaponCategory2", 4194304u << 1},
    {"WeaponCategory3", 4194304u << 2},
    {"WeaponCategory4", 4194304u << 3},
    {"WeaponCategory5", 4194304u << 4},
    {"WeaponCategory6", 4194304u << 5},
    {"WeaponCategory7", 4194304u << 6},
    {"WeaponCategory8", 4194304u << 7},
    {"WeaponCategory9", 4194304u << 8},
};

// The numbers fit in two bits, which lets (device << 30) | key hold both in 32 bits.
constexpr NamedValue kDevices[3] = {
    {"INPUTPORT_DEVICE_KEYBOARD", 1}, {"INPUTPORT_DEVICE_JOYPAD", 2}, {"INPUTPORT_DEVICE_MOUSE", 3}};

// K(57) is 0x40000039 and M(1) is 0xC0000001; the top two bits read as device 1 and device 3.
constexpr u32 K(u32 code) { return code | (1u << 30); }
constexpr u32 M(u32 bits) { return bits | (3u << 30); }

// Key names with their script values: a keyboard key's code with bit 30, a mouse button's
// bits with bits 30 and 31; (device << 30) | key gives the same value.
constexpr NamedValue kKeys[kConfigKeyCount] = {
    {"KEY_ANGLE", K(86)},        {"KEY_ESC", K(1)},           {"KEY_A", K(30)},
    {"KEY_B", K(48)},            {"KEY_C", K(46)},            {"KEY_D", K(32)},
    {"KEY_E", K(18)},            {"KEY_F", K(33)},            {"KEY_G", K(34)},
    {"KEY_H", K(35)},            {"KEY_I", K(23)},            {"KEY_J", K(36)},
    {"KEY_K", K(37)},            {"KEY_L", K(38)},            {"KEY_M", K(50)},
    {"KEY_N", K(49)},            {"KEY_O", K(24)},            {"KEY_P", K(25)},
    {"KEY_Q", K(16)},            {"KEY_R", K(19)},            {"KEY_S", K(31)},
    {"KEY_T", K(20)},            {"KEY_U", K(22)},            {"KEY_V", K(47)},
    {"KEY_W", K(17)},            {"KEY_X", K(45)},            {"KEY_Y", K(21)},
    {"KEY_Z", K(44)},            {"KEY_0", K(11)},            {"KEY_1", K(2)},
    {"KEY_2", K(3)},             {"KEY_3", K(4)},             {"KEY_4", K(5)},
    {"KEY_5", K(6)},             {"KEY_6", K(7)},             {"KEY_7", K(8)},
    {"KEY_8", K(9)},             {"KEY_9", K(10)},            {"KEY_SEPARATOR", K(52)},
    {"KEY_DECIMAL", K(83)},      {"KEY_COMMA", K(51)},        {"KEY_COLON", K(146)},
    {"KEY_SLASH", K(53)},        {"KEY_CAPITAL", K(58)},      {"KEY_BACKSLASH", K(43)},
    {"KEY_BACKSPACE", K(14)},    {"KEY_UNDERLINE", K(147)},   {"KEY_CAPSLOCK", K(58)},
    {"KEY_NUMLOCK", K(69)},      {"KEY_SCROLL", K(70)},       {"KEY_TAB", K(15)},
    {"KEY_RETURN", K(28)},       {"KEY_LEFT_SHIFT", K(42)},   {"KEY_RIGHT_SHIFT", K(54)},
    {"KEY_LEFT_CTRL", K(29)},    {"KEY_RIGHT_CTRL", K(157)},  {"KEY_LEFT_ALT", K(56)},
    {"KEY_RIGHT_ALT", K(184)},   {"KEY_DIVIDE", K(181)},      {"KEY_MULTIPLY", K(55)},
    {"KEY_SUBTRACT", K(74)},     {"KEY_ADD", K(78)},          {"KEY_MINUS", K(12)},
    {"KEY_EQUALS", K(13)},       {"KEY_LEFT_BRACKET", K(26)}, {"KEY_RIGHT_BRACKET", K(27)},
    {"KEY_SEMICOLON", K(39)},    {"KEY_APOSTROPHE", K(40)},   {"KEY_GRAVE", K(41)},
    {"KEY_LEFT_MENU", K(56)},    {"KEY_RIGHT_MENU", K(184)},  {"KEY_LEFT_WIN", K(219)},
    {"KEY_RIGHT_WIN", K(220)},   {"KEY_SPACE", K(57)},        {"KEY_END", K(207)},
    {"KEY_HOME", K(199)},        {"KEY_LEFT", K(203)},        {"KEY_UP", K(200)},
    {"KEY_RIGHT", K(205)},       {"KEY_DOWN", K(208)},        {"KEY_INSERT", K(210)},
    {"KEY_DELETE", K(211)},      {"KEY_PAGEUP", K(201)},      {"KEY_PAGEDOWN", K(209)},
    {"KEY_F1", K(59)},           {"KEY_F2", K(60)},           {"KEY_F3", K(61)},
    {"KEY_F4", K(62)},           {"KEY_F5", K(63)},           {"KEY_F6", K(64)},
    {"KEY_F7", K(65)},           {"KEY_F8", K(66)},           {"KEY_F9", K(67)},
    {"KEY_F10", K(68)},          {"KEY_F11", K(87)},          {"KEY_F12", K(88)},
    {"KEY_F13", K(100)},         {"KEY_F14", K(101)},         {"KEY_F15", K(102)},
    {"KEY_NUMPAD0", K(82)},      {"KEY_NUMPAD1", K(79)},      {"KEY_NUMPAD2", K(80)},
    {"KEY_NUMPAD3", K(81)},      {"KEY_NUMPAD4", K(75)},      {"KEY_NUMPAD5", K(76)},
    {"KEY_NUMPAD6", K(77)},      {"KEY_NUMPAD7", K(71)},      {"KEY_NUMPAD8", K(72)},
    {"KEY_NUMPAD9", K(73)},      {"KEY_NUMPADENTER", K(156)}, {"KEY_NUMPADCOMMA", K(179)},
    {"KEY_NUMPADEQUALS", K(141)}, {"KEY_NUMPADSTAR", K(55)},  {"KEY_NUMPADMINUS", K(74)},
    {"KEY_NUMPADPLUS", K(78)},   {"KEY_NUMPADPERIOD", K(83)}, {"KEY_NUMPADSLASH", K(181)},
    {"MOUSE_BUTTON_1", M(1)},    {"MOUSE_BUTTON_2", M(2)},    {"MOUSE_BUTTON_3", M(4)},
    {"MOUSE_BUTTON_4", M(8)},    {"MOUSE_BUTTON_5", M(16)},   {"MOUSE_BUTTON_6", M(32)},
    {"MOUSE_BUTTON_7", M(64)},   {"MOUSE_BUTTON_8", M(128)},  {"MOUSE_WHEEL_UP", M(0x100)},
    {"MOUSE_WHEEL_DOWN", M(0x200)},
};

// The position is the number a name is registered with and the index Config_GetLanguageName takes,
// so the order has to agree with the Language_ values.
constexpr const char* kLanguages[kConfigLanguageCount] = {"ENGLISH", "GERMAN", "FRENCH",
                                                          "ITALIAN", "SPANISH", "USA"};
// Indexed by a profile's difficulty; the default of 1 is "GD_2".
constexpr const char* kDifficulties[3] = {"GD_1", "GD_2", "GD_3"};

constexpr u32 kKeyboard = 1, kMouse = 3;
// Holds exactly one entry for each action in kActions. The codes are bare, without the device bits
// that the kKeys values carry.
constexpr InputBinding kDefaultBindings[kConfigDefaultBindingCount] = {
    {1, kKeyboard, 203},        {2, kKeyboard, 205},       {4, kKeyboard, 200},
    {8, kKeyboard, 208},        {256, kMouse, 1},          {512, kKeyboard, 28},
    {1024, kKeyboard, 54},      {2048, kKeyboard, 157},    {4096, kKeyboard, 82},
    {8192, kMouse, 2},          {524288, kKeyboard, 24},   {16384, kKeyboard, 14},
    {32768, kKeyboard, 79},     {65536, kKeyboard, 57},    {131072, kKeyboard, 46},
    {262144, kKeyboard, 17},    {1048576, kKeyboard, 201}, {2097152, kKeyboard, 209},
    {4194304u << 0, kKeyboard, 2}, {4194304u << 1, kKeyboard, 3}, {4194304u << 2, kKeyboard, 4},
    {4194304u << 3, kKeyboard, 5}, {4194304u << 4, kKeyboard, 6}, {4194304u << 5, kKeyboard, 7},
    {4194304u << 6, kKeyboard, 8}, {4194304u << 7, kKeyboard, 9}, {4194304u << 8, kKeyboard, 10},
};

// The position ties a name to its entry in kLoaderHandlers and kLoaderArgs. The assertions compare
// only the lengths, so a new function must go to the same place in all three.
constexpr const char* kLoaders[] = {"GOStart",       "GOPlayer",         "GOActiveMission", "GOInMouInv",
                                    "GOInMouSens",   "GOInRemap",        "GOGfxDisp",       "GOGfxDevice",
                                    "GOGfxGamma",    "GOGfxPerformance", "GOGameLang",      "GOGameDiff",
                                    "GOIsBlood",     "GOSoundSpeech",    "GOSoundMusic",    "GOSoundFX",
                                    "GOContentControlPW"};
static_assert(std::size(kLoaders) == 17);

// Everything the module keeps between calls; its stop resets the whole record, so that a second
// start holds no profile, device or password of the first until the options file is read.
struct GameOptionsState {
  PlayerProfile profiles[kConfigMaxProfiles];
  // While a file loads this may reach kConfigMaxProfiles + 1, which marks that the table
  // overflowed and makes Target return null. Config_Load brings it back into range afterwards.
  u32 profileCount = 0;
  // GOStart stores it unchecked, since the profiles are not read yet at that point; Config_Load
  // then sets a value outside the profiles to 0.
  i32 activeIndex = 0;
  // With 100000 iterations the digest text is 118 characters long: 14 for the prefix, 7 for the
  // count and its separator, 33 for the salt and its separator, and 64 for the digest.
  char password[160];  // digest text, empty: none
  ConfigDevice devices[kConfigMaxDevices];
  u32 deviceCount = 0;
  // Tells ApplyLanguage and the shutdown that there is an earlier "LANGUAGE:" alias to remove.
  bool languageAliasSet = false;
  bool defined = false;
};
GameOptionsState g_options;

// Cuts a text that is too long, ends the result with a null character and takes a null pointer as
// empty text.
void Copy(char* destination, size_t size, const char* text) { std::snprintf(destination, size, "%s", text ? text : ""); }

// The profile being loaded: the last one started by GOPlayer.
PlayerProfile* Loading() {
  return g_options.profileCount ? &g_options.profiles[g_options.profileCount - 1] : nullptr;
}

bool IsUSA() { return strcasecmp(App_GetCountry(), "USA") == 0; }

// ---- password digest ----
constexpr u32 kDigestIterations = 100000;

void Pbkdf2(const char* password, const u8* salt, u32 saltSize, u32 iterations, u8 out[32]) {
  if (!HostSys_Pbkdf2Sha256(password, salt, saltSize, iterations, out))
    Sys_Fatal("Out of memory computing the password digest.");
}

void Hex(char* out, const u8* bytes, u32 count) {
  // Needs 2 * count + 1 characters, since each sprintf also writes a terminator: 33 for the salt
  // and 65 for the digest. The digits must be lower case, as Config_CheckPassword accepts no
  // others.
  for (u32 i = 0; i < count; ++i) std::sprintf(out + 2 * i, "%02x", bytes[i]);
}

// "pbkdf2-sha256$<iterations>$<salt hex>$<digest hex>".
void MakeDigest(char* out, size_t size, const char* plain) {
  // A fresh salt gives the same password a different text each time, so two digests can't be
  // compared as strings; Config_CheckPassword derives the digest again with the stored salt.
  u8 salt[16];
  if (!HostSys_GetRandomBytes(salt, sizeof salt)) Sys_Fatal("Could not read random bytes for the password digest.");
  u8 digest[32];
  Pbkdf2(plain, salt, sizeof salt, kDigestIterations, digest);
  char saltHex[33], digestHex[65];
  Hex(saltHex, salt, sizeof salt);
  Hex(digestHex, digest, sizeof digest);
  // The iteration count is stored with the digest, so texts made with another count can still be
  // checked after kDigestIterations changes.
  std::snprintf(out, size, "pbkdf2-sha256$%u$%s$%s", kDigestIterations, saltHex, digestHex);
}

// The length counts output bytes, so the text must hold twice as many characters: "0a1f" with
// length 2 gives 10 and 31.
bool ParseHex(const char* text, u32 length, u8* out) {
  for (u32 i = 0; i < length; ++i) {
    unsigned v;
    char pair[3] = {text[2 * i], text[2 * i + 1], 0};
    // Both characters are tested first because sscanf would accept a pair such as "5g" and read it
    // as 5.
    if (!isxdigit((unsigned char)pair[0]) || !isxdigit((unsigned char)pair[1])) return false;
    std::sscanf(pair, "%x", &v);
    out[i] = (u8)v;
  }
  return true;
}

}  // namespace

// ---- profiles ----
void Config_ResetGraphicOptions(PlayerProfile* p) {
  // Shared by the default profile and GOPlayer. The empty device name is replaced in
  // SnapDisplayModes, which takes the first device when no name matches.
  p->transparency = 1;
  p->graphicSwitch2 = 1;
  p->graphicSwitch3 = 1;
  p->displayWidth = 640;
  p->displayHeight = 480;
  p->bitsPerPixel = 32;
  p->deviceName[0] = 0;
  p->deviceDescription[0] = 0;
  p->gamma = 1.0f;
  p->performanceFlags = 0;
}

void Config_MakeDefaultProfile() {
  // Setting the count to 1 discards whatever profiles were there; the new one takes the first
  // place and becomes active.
  g_options.profileCount = 1;
  g_options.activeIndex = 0;
  PlayerProfile* p = &g_options.profiles[0];
  std::memset(p, 0, sizeof *p);
  Copy(p->name, sizeof p->name, "Joe");
  p->difficulty = 1;
  p->unlockedMission = kFirstMission;
  // The country is tested before the German check, so a USA setting wins if both hold. Only the
  // German branch starts with blood off.
  if (IsUSA()) {
    p->language = Language_USA;
    p->blood = 1;
  } else if (App_IsGerman()) {
    p->language = Language_German;
    p->blood = 0;
  } else {
    p->language = Language_English;
    p->blood = 1;
  }
  Config_ResetGraphicOptions(p);
  p->sfxOn = p->musicOn = p->speechOn = 1;
  p->reverseStereo = 0;
  p->sfxVolume = p->musicVolume = p->speechVolume = 1.0f;
  // The whole default table is copied, so the profile's binding array must have room for
  // kConfigDefaultBindingCount entries.
  std::memcpy(p->bindings, kDefaultBindings, sizeof kDefaultBindings);
  p->bindingCount = (i32)kConfigDefaultBindingCount;
  p->mouseNotInverted = 1;
  p->mouseSensitivity = 0.4f;
}

// Returns the mode with the lowest score, the earlier one on a tie. The result is null for a null
// device or one without modes, so callers have to test it.
const ConfigDisplayMode* Config_FindNearestMode(const ConfigDevice* device, const PlayerProfile* p) {
  const ConfigDisplayMode* best = nullptr;
  u64 bestScore = 0;
  for (u32 m = 0; device && m < device->modeCount; ++m) {
    const ConfigDisplayMode& mode = device->modes[m];
    // The factor makes colour depth outweigh size. For a wish of 640x480 at 32 bits, 640x480 at 16
    // bits scores 16 * 16777216 = 268435456, while 1024x768 at 32 bits scores 288 + 384 = 672 and
    // wins.
    const u64 score = (u64)std::llabs((i64)mode.bitsPerPixel - p->bitsPerPixel) * (1ull << 24) +
                      (u64)std::llabs((i64)mode.height - p->displayHeight) +
                      (u64)std::llabs((i64)mode.width - p->displayWidth);
    if (!best || score < bestScore) {
      best = &mode;
      bestScore = score;
    }
  }
  return best;
}

namespace {

// Gives each action without a binding its default one and leaves existing bindings as they are. A
// profile that binds only "Fire" gains the other 26 actions, as long as the array has room.
void CompleteBindings(PlayerProfile* p) {
  if (p->bindingCount < 0) p->bindingCount = 0;
  for (const NamedValue& action : kActions) {
    bool found = false;
    // One match is enough: an action bound to some other key counts as bound and does not get its
    // default key as well.
    for (i32 i = 0; i < p->bindingCount && !found; ++i) found = p->bindings[i].actionBits == action.value;
    if (found) continue;
    // Once the array is full, the remaining actions stay unbound.
    if ((u32)p->bindingCount >= kConfigMaxBindings) return;
    for (const InputBinding& d : kDefaultBindings) {
      if (d.actionBits != action.value) continue;
      p->bindings[p->bindingCount++] = d;
      break;
    }
  }
}

// Makes each profile name a device that was found and a mode that device has. It covers all
// profiles, not just the active one, so that switching profiles later needs no further check.
void SnapDisplayModes() {
  for (u32 i = 0; i < g_options.profileCount; ++i) {
    // Tested inside the loop, so an empty device list is fatal only when there is a profile to
    // fit; Config_Load makes sure of at least one.
    if (g_options.deviceCount == 0) Sys_Fatal("No D3D drivers with hardware acceleration found.");
    PlayerProfile* p = &g_options.profiles[i];
    const ConfigDevice* device = nullptr;
    for (u32 d = 0; d < g_options.deviceCount && !device; ++d)
      if (std::strcmp(g_options.devices[d].name, p->deviceName) == 0) device = &g_options.devices[d];
    if (!device) {
      device = &g_options.devices[0];
      Copy(p->deviceName, sizeof p->deviceName, device->name);
      Copy(p->deviceDescription, sizeof p->deviceDescription, device->description);
    }
    // A device without modes gives null, and the profile then keeps the size and depth it had.
    if (const ConfigDisplayMode* best = Config_FindNearestMode(device, p)) {
      p->displayWidth = best->width;
      p->displayHeight = best->height;
      p->bitsPerPixel = best->bitsPerPixel;
    }
  }
}

void ApplyLanguage() {
  // The old alias is removed before the path is set anew, for instance to
  // "LOCAL:language/GERMAN/".
  if (g_options.languageAliasSet) FS_RemoveAlias("LANGUAGE:");
  char path[kFSPathSize];
  std::snprintf(path, sizeof path, "LOCAL:language/%s/", Config_GetLanguageName((u32)Config_GetLanguage()));
  FS_SetAlias("LANGUAGE:", path);
  g_options.languageAliasSet = true;
  // The volumes belong to the active profile as well, so they are sent to the sound system
  // together with its language.
  Sound_SetMusicVolume(Config_GetMusicVolume(), Config_GetMusicVolume());
  Sound_SetSFXVolume(Config_GetSFXVolume());
}

// ---- the profile-loading script functions ----
ScriptValue* Zero(ScriptValue* out) {
  ScriptValue_SetInt(out, 0);
  return out;
}

#define LOADER(fn) ScriptValue* fn(ScriptValue* out, ScriptUserData, const ScriptArgs* args)

LOADER(GOStart) {
  // Profiles are counted from zero again, so this call has to come before the first GOPlayer line;
  // a later one would drop the profiles read so far.
  g_options.profileCount = 0;
  g_options.activeIndex = Script_GetIntArg(args, 0);
  return Zero(out);
}
LOADER(GOPlayer) {
  if (g_options.profileCount >= kConfigMaxProfiles) {
    // Further profiles are not added; their lines must not change the last one kept.
    g_options.profileCount = kConfigMaxProfiles + 1;
    return Zero(out);
  }
  PlayerProfile* p = &g_options.profiles[g_options.profileCount++];
  // Fields a file leaves out keep the values of a fresh default profile.
  std::memset(p, 0, sizeof *p);
  p->difficulty = 1;
  p->language = Language_English;
  p->blood = 1;
  Config_ResetGraphicOptions(p);
  p->sfxOn = p->musicOn = p->speechOn = 1;
  p->sfxVolume = p->musicVolume = p->speechVolume = 1.0f;
  p->mouseNotInverted = 1;
  p->mouseSensitivity = 0.4f;
  // GOInRemap appends, so a loaded profile starts with no bindings instead of the default set.
  // CompleteBindings fills the gaps of the active profile once the script has run.
  p->bindingCount = 0;
  p->unlockedMission = 1;
  Script_GetStringArg(args, 0, p->name, sizeof p->name);
  return Zero(out);
}
// The profile a line fills; none past the table (GOPlayer counted the overflow).
PlayerProfile* Target() { return g_options.profileCount <= kConfigMaxProfiles ? Loading() : nullptr; }

LOADER(GOActiveMission) {
  // A line that comes before any GOPlayer finds no target and is ignored; the loaders below follow
  // the same rule.
  if (PlayerProfile* p = Target()) p->unlockedMission = Script_GetIntArg(args, 0);
  return Zero(out);
}
LOADER(GOInMouInv) {
  if (PlayerProfile* p = Target()) p->mouseNotInverted = Script_GetIntArg(args, 0);
  return Zero(out);
}
LOADER(GOInMouSens) {
  if (PlayerProfile* p = Target()) p->mouseSensitivity = (f32)Script_GetRealArg(args, 0);
  return Zero(out);
}
LOADER(GOInRemap) {
  PlayerProfile* p = Target();
  // Bindings beyond kConfigMaxBindings are dropped.
  if (p && (u32)p->bindingCount < kConfigMaxBindings) {
    InputBinding& b = p->bindings[p->bindingCount++];
    b.actionBits = (u32)Script_GetIntArg(args, 0);
    b.device = (u32)Script_GetIntArg(args, 1);
    // The key constants carry the device in their top two bits, and the mask leaves the bare code:
    // KEY_SPACE, 0x40000039, becomes 57. A plain number from the file passes unchanged.
    b.code = (u32)Script_GetIntArg(args, 2) & 0x3FFFFFFFu;
  }
  return Zero(out);
}
LOADER(GOGfxDisp) {
  if (PlayerProfile* p = Target()) {
    p->displayWidth = Script_GetIntArg(args, 0);
    p->displayHeight = Script_GetIntArg(args, 1);
    p->bitsPerPixel = Script_GetIntArg(args, 2);
  }
  return Zero(out);
}
LOADER(GOGfxDevice) {
  if (PlayerProfile* p = Target()) Script_GetStringArg(args, 0, p->deviceName, sizeof p->deviceName);
  return Zero(out);
}
LOADER(GOGfxGamma) {
  if (PlayerProfile* p = Target()) p->gamma = (f32)Script_GetRealArg(args, 0);
  return Zero(out);
}
LOADER(GOGfxPerformance) {
  if (PlayerProfile* p = Target()) p->performanceFlags = Script_GetIntArg(args, 0);
  return Zero(out);
}
LOADER(GOGameLang) {
  if (PlayerProfile* p = Target()) {
    i32 language = Script_GetIntArg(args, 0);
    // The country overrides the file: in the USA every language becomes Language_USA, and
    // elsewhere a stored USA becomes English.
    if (IsUSA()) language = Language_USA;
    else if (language == Language_USA) language = Language_English;
    // A value outside the table would index the language names: it reads as English.
    if (language < 0 || language >= (i32)kConfigLanguageCount) language = Language_English;
    p->language = language;
  }
  return Zero(out);
}
LOADER(GOGameDiff) {
  if (PlayerProfile* p = Target()) p->difficulty = Script_GetIntArg(args, 0);
  return Zero(out);
}
LOADER(GOIsBlood) {
  if (PlayerProfile* p = Target()) p->blood = (u8)Script_GetIntArg(args, 0);
  return Zero(out);
}
// The member pointers choose which switch and volume to fill, so the three sound loaders share one
// body.
void SetSound(const ScriptArgs* args, u8 PlayerProfile::*on, f32 PlayerProfile::*volume) {
  if (PlayerProfile* p = Target()) {
    p->*on = (u8)Script_GetIntArg(args, 0);
    p->*volume = (f32)Script_GetRealArg(args, 1);
  }
}
LOADER(GOSoundSpeech) {
  SetSound(args, &PlayerProfile::speechOn, &PlayerProfile::speechVolume);
  return Zero(out);
}
LOADER(GOSoundMusic) {
  SetSound(args, &PlayerProfile::musicOn, &PlayerProfile::musicVolume);
  return Zero(out);
}
LOADER(GOSoundFX) {
  SetSound(args, &PlayerProfile::sfxOn, &PlayerProfile::sfxVolume);
  return Zero(out);
}
LOADER(GOContentControlPW) {
  char text[sizeof g_options.password];
  Script_GetStringArg(args, 0, text, sizeof text);
  // Length tells the two forms apart. A digest text is far longer than 31 characters and is kept
  // as it is; anything up to 31 is taken as a plain password and digested, and an empty text
  // clears the password.
  if (std::strlen(text) > 31) Copy(g_options.password, sizeof g_options.password, text);
  else Config_SetPassword(text);  // a plain password from an older file
  return Zero(out);
}
#undef LOADER

constexpr ScriptHandler kLoaderHandlers[] = {
    GOStart,     GOPlayer,         GOActiveMission, GOInMouInv,    GOInMouSens,  GOInRemap,
    GOGfxDisp,   GOGfxDevice,      GOGfxGamma,      GOGfxPerformance, GOGameLang, GOGameDiff,
    GOIsBlood,   GOSoundSpeech,    GOSoundMusic,    GOSoundFX,     GOContentControlPW};
// Argument counts in the order of kLoaders: GOInRemap and GOGfxDisp take three, the sound
// functions take two and the others take one.
constexpr i32 kLoaderArgs[] = {1, 1, 1, 1, 1, 3, 3, 1, 1, 1, 1, 1, 1, 2, 2, 2, 1};
static_assert(std::size(kLoaderHandlers) == std::size(kLoaders) && std::size(kLoaderArgs) == std::size(kLoaders));

// ---- writing ----
void Append(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string* out, const char* format, ...) {
  // One call adds at most 1023 characters; vsnprintf cuts whatever goes beyond that.
  char line[1024];
  va_list list;
  va_start(list, format);
  std::vsnprintf(line, sizeof line, format, list);
  va_end(list);
  out->append(line);
}

// A text as a script string literal: quotes, backslashes and control characters escaped, so
// that no name or device text can break the file.
std::string Quoted(const char* text) {
  std::string s = "\"";
  for (const char* p = text; *p; ++p) {
    // As an unsigned value, a byte from 0x80 up is not below 0x20, so accented letters are copied
    // unchanged and not escaped as control characters.
    const unsigned char c = (unsigned char)*p;
    if (c == '"' || c == '\\') {
      s += '\\';
      s += (char)c;
    } else if (c < 0x20 || c == 0x7F) {
      // Room for four characters and the terminator: a newline becomes \x0a.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      s += hex;
    } else {
      s += (char)c;
    }
  }
  return s + "\"";
}

// The first match wins. KEY_CAPITAL and KEY_CAPSLOCK share code 58, so a binding to that key is
// saved as KEY_CAPITAL and loads back to the same number.
const char* FindName(const NamedValue* table, u32 count, u32 value) {
  for (u32 i = 0; i < count; ++i)
    if (table[i].value == value) return table[i].name;
  return nullptr;
}

// Writes each of the three values by name where a table has one and as a number otherwise. Both
// forms load alike, because the names are registered as integer constants.
void AppendRemap(std::string* out, const InputBinding& b) {
  out->append("GOInRemap(");
  if (const char* n = FindName(kActions, kConfigActionCount, b.actionBits)) Append(out, "%s,", n);
  else Append(out, "%d,", (i32)b.actionBits);
  if (const char* n = FindName(kDevices, 3, b.device)) Append(out, "%s,", n);
  else Append(out, "%d,", (i32)b.device);
  // Device 1 with code 57 gives 0x40000039, which is KEY_SPACE. A joypad binding has only bit 31
  // set on top, which no entry of kKeys has, so its code is written as a number.
  if (const char* n = FindName(kKeys, kConfigKeyCount, (b.device << 30) | b.code)) Append(out, "%s);\n", n);
  else Append(out, "%d);\n", (i32)b.code);
}

std::string FormatFile() {
  std::string out;
  // The order of the lines matters on loading: GOStart resets the profile count, and each GOPlayer
  // opens the profile that the lines after it fill.
  Append(&out, "%s(%d);\n", "GOStart", g_options.activeIndex);
  Append(&out, "%s(%s);\n", "GOContentControlPW", Quoted(g_options.password).c_str());
  for (u32 i = 0; i < g_options.profileCount; ++i) {
    const PlayerProfile& p = g_options.profiles[i];
    Append(&out, "%s(%s);\n", "GOPlayer", Quoted(p.name).c_str());
    Append(&out, "%s(%d);\n", "GOActiveMission", p.unlockedMission);
    Append(&out, "%s(%d);\n", "GOInMouInv", p.mouseNotInverted);
    Append(&out, "%s(%f);\n", "GOInMouSens", p.mouseSensitivity);
    // The count is limited on both sides so that a bad value can't make the loop read outside the
    // array.
    const i32 count = p.bindingCount < 0 ? 0 : p.bindingCount > (i32)kConfigMaxBindings ? (i32)kConfigMaxBindings : p.bindingCount;
    for (i32 b = 0; b < count; ++b) AppendRemap(&out, p.bindings[b]);
    Append(&out, "%s(%d, %d, %d);\n", "GOGfxDisp", p.displayWidth, p.displayHeight, p.bitsPerPixel);
    Append(&out, "%s(%s);\n", "GOGfxDevice", Quoted(p.deviceName).c_str());
    Append(&out, "%s(%f);\n", "GOGfxGamma", p.gamma);
    Append(&out, "%s(%d);\n", "GOGfxPerformance", p.performanceFlags);
    Append(&out, "%s(%s);\n", "GOGameLang", Config_GetLanguageName((u32)p.language));
    Append(&out, "%s(%s);\n", "GOGameDiff", Config_GetDifficultyName((u32)p.difficulty));
    Append(&out, "%s(%s);\n", "GOIsBlood", p.blood ? "TRUE" : "FALSE");
    Append(&out, "%s(%d, %f);\n", "GOSoundSpeech", p.speechOn, p.speechVolume);
    Append(&out, "%s(%d, %f);\n", "GOSoundMusic", p.musicOn, p.musicVolume);
    Append(&out, "%s(%d, %f);\n", "GOSoundFX", p.sfxOn, p.sfxVolume);
  }
  return out;
}

// True when the file holds exactly the text.
bool HoldsText(const char* path, const std::string& text) {
  u32 size = 0;
  void* data = FS_Load(path, &size);
  if (!data) return false;
  // The sizes are compared first, so memcmp never reads past the shorter of the two.
  const bool same = size == text.size() && std::memcmp(data, text.data(), size) == 0;
  FS_Unload(data);
  return same;
}

// Scratch of GameOptions_Define: the modes the devices are filled from.
DisplayMode g_collected[kDisplayModeTableSize];
// The callback receives nothing but the mode, so the results are gathered at file scope. The count
// must be set to 0 before each enumeration, and modes beyond the table are dropped.
u32 g_collectedCount = 0;
void DeviceModeCallback(DisplayMode* mode) {
  if (g_collectedCount < kDisplayModeTableSize) g_collected[g_collectedCount++] = *mode;
}

}  // namespace

// ---- definition ----
void GameOptions_FillDevices(const DisplayDeviceEntry* devices, u32 deviceCount, const DisplayMode* modes,
                             u32 modeCount) {
  // Replaces the previous device list. The devices are entered first with no modes, because the
  // second loop assigns each mode by comparing its device id with their names.
  g_options.deviceCount = 0;
  for (u32 i = 0; i < deviceCount && g_options.deviceCount < kConfigMaxDevices; ++i) {
    ConfigDevice& d = g_options.devices[g_options.deviceCount++];
    std::memset(&d, 0, sizeof d);
    Copy(d.name, sizeof d.name, devices[i].deviceId);
    Copy(d.description, sizeof d.description, devices[i].deviceName);
  }
  for (u32 m = 0; m < modeCount; ++m) {
    const DisplayMode& mode = modes[m];
    // Modes narrower than 640 or lower than 480 are left out, so SnapDisplayModes can't choose
    // them.
    if (mode.width < 640 || mode.height < 480) continue;
    for (u32 i = 0; i < g_options.deviceCount; ++i) {
      ConfigDevice& d = g_options.devices[i];
      // The search goes on after a match, so devices with the same id each get the mode; a device
      // that already has kConfigMaxModes is passed over.
      if (std::strncmp(d.name, mode.deviceId, sizeof d.name) != 0 || d.modeCount >= kConfigMaxModes) continue;
      d.modes[d.modeCount++] = {(i32)mode.width, (i32)mode.height, (i32)mode.bitsPerPixel};
    }
  }
}

u32 GameOptions_GetDeviceCount() { return g_options.deviceCount; }
const ConfigDevice* GameOptions_GetDevice(u32 index) {
  return index < g_options.deviceCount ? &g_options.devices[index] : nullptr;
}

void GameOptions_Define() {
  for (size_t i = 0; i < std::size(kLoaders); ++i)
    Script_RegisterIntFunction(kLoaders[i], kLoaderHandlers[i], 0, kLoaderArgs[i]);
  OptionsMenu_Define();
  for (const NamedValue& a : kActions) Script_RegisterIntConstant(a.name, (i32)a.value);
  for (const NamedValue& d : kDevices) Script_RegisterIntConstant(d.name, (i32)d.value);
  for (const NamedValue& k : kKeys) Script_RegisterIntConstant(k.name, (i32)k.value);
  for (u32 i = 0; i < kConfigLanguageCount; ++i) Script_RegisterIntConstant(kLanguages[i], (i32)i);
  for (u32 i = 0; i < 3; ++i) Script_RegisterIntConstant(kDifficulties[i], (i32)i);

  g_options.deviceCount = 0;
  // A negative render mode skips the enumeration and leaves the device list empty, which
  // SnapDisplayModes treats as fatal.
  const i32 d3d = D3D_GetRenderMode();
  if (d3d >= 0) {
    // The D3D mode is pushed for the enumeration only; the matching pop below has to be reached on
    // every path out of this block.
    RenderMode_Push(d3d);
    DisplayDeviceEntry devices[kConfigMaxDevices];
    const u32 found = Display_EnumDevices(devices, kConfigMaxDevices);
    // A copy of the current mode in which only the render mode is changed, so the live display
    // mode stays untouched.
    DisplayMode filter = *Display_GetMode();
    filter.renderMode = d3d;
    g_collectedCount = 0;
    Display_EnumModes(&filter, 8, DeviceModeCallback);
    GameOptions_FillDevices(devices, found < kConfigMaxDevices ? found : kConfigMaxDevices, g_collected,
                            g_collectedCount);
    RenderMode_Pop();
  }
  g_options.password[0] = 0;
  g_options.defined = true;
}

void GameOptions_Shutdown() {
  // Kept apart from the test of defined, because the alias is set by ApplyLanguage and not by
  // GameOptions_Define.
  if (g_options.languageAliasSet) FS_RemoveAlias("LANGUAGE:");
  if (g_options.defined) {
    // Symbols are removed in the reverse order of their groups in GameOptions_Define, and only if
    // that function ran.
    for (const char* name : kDifficulties) Script_UnregisterSymbol(name);
    for (const char* name : kLanguages) Script_UnregisterSymbol(name);
    for (const NamedValue& k : kKeys) Script_UnregisterSymbol(k.name);
    for (const NamedValue& d : kDevices) Script_UnregisterSymbol(d.name);
    for (const NamedValue& a : kActions) Script_UnregisterSymbol(a.name);
    OptionsMenu_Undefine();
    for (const char* name : kLoaders) Script_UnregisterSymbol(name);
  }
  // Comes last, since the steps above still read the flags that it clears.
  StateRecord_Reset(&g_options);
}

// ---- load and save ----
void Config_Load(const char* path) {
  // The compiled form first: a text left behind by an interrupted save is never compiled
  // over the last good program here.
  char qvm[kFSPathSize];
  ScriptRecord* script = nullptr;
  // If the extension can't be replaced or there is no compiled program, the text at the given path
  // is loaded instead.
  if (Script_ReplaceExtension(qvm, sizeof qvm, path, ".qvm")) script = Script_LoadCompiled(qvm);
  if (!script) script = Script_Load(path);
  // Cleared here as well as in GOStart, so that a missing file or a script without GOStart does
  // not keep the old profiles.
  g_options.profileCount = 0;
  if (script) {
    Script_Run(script);
    Script_Unload(script);
  }
  // Takes back the overflow mark of GOPlayer before anything uses the count as an array bound.
  if (g_options.profileCount > kConfigMaxProfiles) g_options.profileCount = kConfigMaxProfiles;
  if (g_options.profileCount == 0) Config_MakeDefaultProfile();
  // An active index outside the profiles would leave no active profile to read.
  if (g_options.activeIndex < 0 || (u32)g_options.activeIndex >= g_options.profileCount) g_options.activeIndex = 0;
  // These steps need a valid count and active index, so they follow the repairs above. The
  // language comes last because it reads the active profile.
  CompleteBindings(Config_GetActiveProfile());
  SnapDisplayModes();
  ApplyLanguage();
}

bool Config_WriteSource(const char* path) {
  const std::string text = FormatFile();
  FSFile* file = FS_Open(path, "w");
  if (!file) Sys_Fatal("Could not create config file %s.", path);
  // The result is judged by the byte count and the stream's error state, and after closing by
  // reading the file back, when buffered data has been written out.
  const u32 written = FS_Write(file, text.data(), (u32)text.size());
  const bool failed = written != text.size() || FS_GetError(file);
  FS_Close(file);
  if (!failed && HoldsText(path, text)) return true;
  // A damaged text is removed so that a later Config_Load can't fall back on it.
  FS_Delete(path);
  Sys_Warning("Could not write config file %s.", path);
  return false;
}

void Config_Save(const char* path) {
  // Only a complete text is compiled, and Script_Compile keeps the previous ".qvm" when the
  // new one does not load: the profiles saved last survive every failure here.
  if (!Config_WriteSource(path)) return;
  // The text serves only as input for the compiler. It is deleted afterwards, and the next load
  // reads the ".qvm" file.
  Script_Compile(path);
  FS_Delete(path);
}

// ---- accessors ----
PlayerProfile* Config_GetActiveProfile() {
  if (g_options.profileCount == 0) return nullptr;
  // The cast turns a negative index into a large number, so one comparison covers both ends and a
  // bad index yields the first profile.
  return &g_options.profiles[(u32)g_options.activeIndex < g_options.profileCount ? g_options.activeIndex : 0];
}
u32 Config_GetProfileCount() { return g_options.profileCount; }
PlayerProfile* Config_GetProfile(u32 index) {
  return index < g_options.profileCount ? &g_options.profiles[index] : nullptr;
}
i32 Config_GetActiveProfileIndex() { return g_options.activeIndex; }
void Config_SetActiveProfileIndex(i32 index) {
  if (index >= 0 && (u32)index < g_options.profileCount) g_options.activeIndex = index;
}
// Raising the count exposes entries as they stand in the array, so the caller has to fill them.
void Config_SetProfileCount(u32 n) { g_options.profileCount = n < kConfigMaxProfiles ? n : kConfigMaxProfiles; }

InputBinding* Config_GetBindings() {
  PlayerProfile* p = Config_GetActiveProfile();
  return p ? p->bindings : nullptr;
}
// A negative count reads as 0, so callers can use the result directly as a loop bound.
u32 Config_GetBindingCount() {
  PlayerProfile* p = Config_GetActiveProfile();
  return p && p->bindingCount > 0 ? (u32)p->bindingCount : 0;
}
void Config_SetBindingCount(u32 n) {
  if (PlayerProfile* p = Config_GetActiveProfile()) p->bindingCount = (i32)(n < kConfigMaxBindings ? n : kConfigMaxBindings);
}
f32 Config_GetSFXVolume() {
  PlayerProfile* p = Config_GetActiveProfile();
  return p ? p->sfxVolume : 1.0f;
}
f32 Config_GetMusicVolume() {
  PlayerProfile* p = Config_GetActiveProfile();
  return p ? p->musicVolume : 1.0f;
}
i32 Config_GetLanguage() {
  PlayerProfile* p = Config_GetActiveProfile();
  return p ? p->language : Language_English;
}
void Config_SetLanguage(i32 language) {
  if (PlayerProfile* p = Config_GetActiveProfile()) {
    // An unknown language leaves the stored one unchanged, and the alias and volumes are still
    // applied again.
    if (language >= 0 && language < (i32)kConfigLanguageCount) p->language = language;
  }
  ApplyLanguage();
}

u32 Config_GetActionCount() { return kConfigActionCount; }
// An index past the table leaves both outputs unwritten, and either pointer may be null when that
// part is not wanted.
void Config_GetActionEntry(u32 index, u32* value, const char** name) {
  if (index >= kConfigActionCount) return;
  if (value) *value = kActions[index].value;
  if (name) *name = kActions[index].name;
}
u32 Config_GetKeyCount() { return kConfigKeyCount; }
// The value includes the device bits, so it has to be split before it is compared with the code of
// an InputBinding.
void Config_GetKeyEntry(u32 index, u32* value, const char** name) {
  if (index >= kConfigKeyCount) return;
  if (value) *value = kKeys[index].value;
  if (name) *name = kKeys[index].name;
}
const InputBinding* Config_GetDefaultBindings() { return kDefaultBindings; }

u32 Config_GetLanguageCount() { return kConfigLanguageCount; }
// An index out of range gives the first name, so the result can always be printed or put into a
// path.
const char* Config_GetLanguageName(u32 index) { return kLanguages[index < kConfigLanguageCount ? index : 0]; }
const char* Config_GetDifficultyName(u32 index) { return kDifficulties[index < 3 ? index : 0]; }

// Moves the unlocked mission forward along the chain and never back. With a chain 1, 2, 3 and
// mission 2 unlocked, id 3 is stored, while id 1 or 2 changes nothing.
void Config_UnlockMission(i32 id) {
  PlayerProfile* p = Config_GetActiveProfile();
  if (!p) return;
  bool passedUnlocked = false;
  // The chain is bounded by the mission table: a loop in the next-mission ids ends the walk.
  i32 current = kFirstMission;
  for (u32 steps = 0; current != MISSION_NEXT_MISSION_UNDEFINED && steps <= kMaxChain; ++steps) {
    if (current == id) {
      if (passedUnlocked) p->unlockedMission = id;
      return;
    }
    // Set after the comparison with id, so only missions behind the unlocked one count. If the
    // unlocked mission is not met on the way to id, nothing changes.
    if (current == p->unlockedMission) passedUnlocked = true;
    const MissionRecord* m = Mission_Find(current);
    if (!m) return;
    current = m->nextMissionId;
  }
}

void Config_ApplyPerformanceFlags() {
  PlayerProfile* p = Config_GetActiveProfile();
  if (!p) return;
  const i32 f = p->performanceFlags;
  // Where two bits control one setting, one takes precedence: 1 over 2, 16 over 32 and 128 over
  // 64. The light map and rain bits switch their feature off. Flags of 100 (4 + 32 + 64) give
  // level 0, no terrain light maps, a view range of 129 and a scale of 1.5.
  u32 level = (f & 1) ? 1 : (f & 2) ? 2 : 0;
  RenderMethod_Call(Texture_GetSetLODMethod(), &level);
  App_SetTerrainLightMaps(!(f & 4));
  App_SetObjectLightMaps(!(f & 8));
  QCube_SetViewRange((f & 16) ? 96 : (f & 32) ? 129 : 163);
  ObjectDraw_SetLODScale((f & 128) ? 2.0f : (f & 64) ? 1.5f : 1.0f);
  Rain_SetEnabled(!(f & 256));
}

// ---- password ----
const char* Config_GetPasswordDigest() { return g_options.password; }

void Config_SetPassword(const char* plain) {
  // A null or empty text removes the password, after which only an empty entry passes
  // Config_CheckPassword.
  if (!plain || !plain[0]) g_options.password[0] = 0;
  else MakeDigest(g_options.password, sizeof g_options.password, plain);
}

bool Config_CheckPassword(const char* plain) {
  if (!plain) plain = "";
  if (!g_options.password[0]) return plain[0] == 0;
  unsigned iterations = 0;
  char saltHex[33] = {}, digestHex[65] = {};
  // The field widths match the buffers less their terminators, and the length tests then reject
  // shorter fields. The limit on iterations keeps a damaged text from starting an extremely long
  // computation.
  if (std::sscanf(g_options.password, "pbkdf2-sha256$%u$%32[0-9a-f]$%64[0-9a-f]", &iterations, saltHex,
                  digestHex) != 3 ||
      std::strlen(saltHex) != 32 || std::strlen(digestHex) != 64 || iterations == 0 || iterations > 10000000)
    return false;  // a digest this program did not make matches nothing
  u8 salt[16], expected[32], actual[32];
  if (!ParseHex(saltHex, 16, salt) || !ParseHex(digestHex, 32, expected)) return false;
  // Uses the stored iteration count and not kDigestIterations, since the digest only comes out the
  // same with the count it was made with.
  Pbkdf2(plain, salt, sizeof salt, iterations, actual);
  u8 diff = 0;
  // The differences of all 32 bytes are gathered before the test, so the loop takes the same
  // number of steps wherever the digests differ.
  for (int i = 0; i < 32; ++i) diff |= (u8)(actual[i] ^ expected[i]);
  return diff == 0;
}
