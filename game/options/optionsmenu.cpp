/*
 * Gives menu scripts their access to the player profiles, missions, render devices and
 * content-control password, through one table of named handlers that is registered and
 * unregistered as a whole. Fill functions put entries into the menu widgets, each with a number
 * (profile or device index, mission id or packed resolution) that a script can hand back to the
 * matching get or set function. Settings go straight into the active profile, which the handlers
 * look up on each call instead of keeping a pointer, since deleting a profile moves the records.
 * No state is kept here beyond constant tables, and nothing here writes the options file: a change
 * lasts only if it is saved elsewhere.
 */
#include "game/options/optionsmenu.h"

#include <strings.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "core/script/symbols.h"
#include "game/game.h"
#include "game/menu/widgets/menubutton.h"
#include "game/menu/widgets/menuentry.h"
#include "game/menu/widgets/menulist.h"
#include "game/menu/widgets/menutext.h"
#include "game/options/gameoptions.h"
#include "game/shell/missions.h"
#include "platform/settings.h"

namespace {

// The position in this array is the level number that scripts see. Reordering the entries changes
// what a stored level number means and which level wins a tie in
// OptionsMenu_GetPerfLevelFromFlags.
constexpr i32 kPerformanceLevels[kPerformanceLevelCount] = {414, 430, 13, 96, 77, 65, 0};
// The longest password the menu's entry box takes.
constexpr u32 kPasswordMaxLength = 31;

using Args = const ScriptArgs*;

// Int and Real set the result and pass `out` back, so a handler can end in one return. Which of
// the two a handler uses must agree with the `real` column of its row in kFunctions.
ScriptValue* Int(ScriptValue* out, i32 value) {
  ScriptValue_SetInt(out, value);
  return out;
}
ScriptValue* Real(ScriptValue* out, f64 value) {
  ScriptValue_SetReal(out, value);
  return out;
}
ScriptValue* Zero(ScriptValue* out) { return Int(out, 0); }

// Visits the missions along the chain from the first, stopping at -1, at an id without a
// mission, after `last` (when it is met) or when the chain loops back on itself.
template <typename Visit>
void WalkMissions(i32 last, Visit visit) {
  i32 id = Game_GetFirstMission();
  // The step limit is what ends a looped chain. No visited ids are remembered, so the missions of
  // a loop can be visited more than once before the limit is reached.
  for (u32 steps = 0; id != MISSION_NEXT_MISSION_UNDEFINED && steps < kMissionMax; ++steps) {
    const MissionRecord* m = Mission_Find(id);
    if (!m) return;
    // The visit comes before the test against `last`, so the last mission is itself included. If
    // `last` is not on the chain, the walk runs to the chain's end.
    visit(*m);
    if (id == last) return;
    id = m->nextMissionId;
  }
}

// A negative index is refused before the cast, which would otherwise turn -1 into 4294967295.
const ConfigDevice* Device(i32 index) { return index >= 0 ? GameOptions_GetDevice((u32)index) : nullptr; }

// ---- profiles ----
ScriptValue* FillPlayerProfileListBox(ScriptValue* out, ScriptUserData, Args) {
  // The entry's value is the profile index, the same number that the set-active and delete
  // functions take. Deleting a profile shifts the later indices down, so a list filled earlier is
  // then out of date.
  for (u32 i = 0; i < Config_GetProfileCount(); ++i) ListBox_AddEntry(Config_GetProfile(i)->name, (i32)i);
  return Zero(out);
}
ScriptValue* GetActivePlayerProfileIndex(ScriptValue* out, ScriptUserData, Args) {
  return Int(out, Config_GetActiveProfileIndex());
}
ScriptValue* SetActivePlayerProfileIndex(ScriptValue* out, ScriptUserData, Args args) {
  const i32 index = Script_GetIntArg(args, 0);
  // A refused index answers 0, so that a script can tell that nothing changed.
  if (index < 0 || (u32)index >= Config_GetProfileCount()) return Zero(out);
  Config_SetActiveProfileIndex(index);
  return Int(out, 1);
}
ScriptValue* CreateNewPlayerProfile(ScriptValue* out, ScriptUserData, Args args) {
  // The buffer has the size of PlayerProfile::name, so a name holds at most 31 characters and the
  // terminator.
  char name[32];
  Script_GetStringArg(args, 0, name, sizeof name);
  return Int(out, OptionsMenu_CreateProfile(name, Script_GetIntArg(args, 1)) ? 1 : 0);
}
ScriptValue* DeletePlayerProfile(ScriptValue* out, ScriptUserData, Args args) {
  return Int(out, OptionsMenu_DeleteProfile(Script_GetIntArg(args, 0)) ? 1 : 0);
}
ScriptValue* PlayerGetActiveMission(ScriptValue* out, ScriptUserData, Args args) {
  const i32 index = Script_GetIntArg(args, 0);
  const PlayerProfile* p = index >= 0 ? Config_GetProfile((u32)index) : nullptr;
  return Int(out, p ? p->unlockedMission : 0);
}
ScriptValue* GetNumberOfPlayerProfiles(ScriptValue* out, ScriptUserData, Args) {
  return Int(out, (i32)Config_GetProfileCount());
}

// ---- missions ----
ScriptValue* FillMissionSelectionBox(ScriptValue* out, ScriptUserData, Args) {
  // The list stops at the profile's unlocked mission. With a chain 1, 2, 3 and mission 2 unlocked,
  // 1 and 2 are listed; without an active profile only the first mission is.
  const PlayerProfile* p = Config_GetActiveProfile();
  WalkMissions(p ? p->unlockedMission : Game_GetFirstMission(),
               [](const MissionRecord& m) { ScrollListBox_AddEntry(m.name, m.id); });
  return Zero(out);
}
ScriptValue* FillMissionPictureBox(ScriptValue* out, ScriptUserData, Args) {
  // Passing the end-of-chain id as `last` can never match a visited mission, so the whole chain is
  // added, locked missions included. The mission id ties each picture to its entry in the
  // selection box.
  WalkMissions(MISSION_NEXT_MISSION_UNDEFINED, [](const MissionRecord& m) { PictureBox_AddEntry(m.picture, m.id); });
  return Zero(out);
}
ScriptValue* FillMissionTextBox(ScriptValue* out, ScriptUserData, Args) {
  WalkMissions(MISSION_NEXT_MISSION_UNDEFINED, [](const MissionRecord& m) { TextBox_AddEntry(m.text, m.id); });
  return Zero(out);
}

// ---- graphics ----
ScriptValue* FillRenderDeviceListBox(ScriptValue* out, ScriptUserData, Args) {
  for (u32 i = 0; i < GameOptions_GetDeviceCount(); ++i) ListBox_AddEntry(GameOptions_GetDevice(i)->description, (i32)i);
  return Zero(out);
}
ScriptValue* GraphicOptionsGetDevice(ScriptValue* out, ScriptUserData, Args) {
  const PlayerProfile* p = Config_GetActiveProfile();
  // The profile remembers its device by name, not by index, so the choice still holds when the
  // device table is filled in another order. When no name matches the answer is 0, the same as for
  // a match with the first device.
  for (u32 i = 0; p && i < GameOptions_GetDeviceCount(); ++i)
    if (std::strcmp(GameOptions_GetDevice(i)->name, p->deviceName) == 0) return Int(out, (i32)i);
  return Zero(out);
}
ScriptValue* GraphicOptionsSetDevice(ScriptValue* out, ScriptUserData, Args args) {
  const ConfigDevice* d = Device(Script_GetIntArg(args, 0));
  PlayerProfile* p = Config_GetActiveProfile();
  if (d && p) {
    // Both texts are copied into the profile, so they do not depend on the device table
    // afterwards. The table's 128-byte strings fit the profile's 256-byte fields uncut.
    std::snprintf(p->deviceDescription, sizeof p->deviceDescription, "%s", d->description);
    std::snprintf(p->deviceName, sizeof p->deviceName, "%s", d->name);
  }
  return Zero(out);
}
ScriptValue* FillScreenResolutionListBox(ScriptValue* out, ScriptUserData, Args args) {
  if (const ConfigDevice* d = Device(Script_GetIntArg(args, 0))) {
    for (u32 i = 0; i < d->modeCount; ++i) {
      const ConfigDisplayMode& m = d->modes[i];
      // Three 32-bit numbers of at most 11 characters each, two separators and the terminator need
      // 36 bytes, so 40 hold any mode.
      char text[40];
      std::snprintf(text, sizeof text, "%dx%dx%d", m.width, m.height, m.bitsPerPixel);
      ListBox_AddEntry(text, OptionsMenu_EncodeResolution(m.width, m.height, m.bitsPerPixel));
    }
  }
  return Zero(out);
}
ScriptValue* GraphicOptionsGetResolution(ScriptValue* out, ScriptUserData, Args args) {
  const PlayerProfile* p = Config_GetActiveProfile();
  // The profile's own resolution may not exist on this device, so the nearest mode is packed
  // instead. The result therefore equals the value of an entry that FillScreenResolutionListBox
  // adds for the same device; 0 stands for no mode.
  const ConfigDisplayMode* m = p ? Config_FindNearestMode(Device(Script_GetIntArg(args, 0)), p) : nullptr;
  return Int(out, m ? OptionsMenu_EncodeResolution(m->width, m->height, m->bitsPerPixel) : 0);
}
ScriptValue* GraphicOptionsSetResolution(ScriptValue* out, ScriptUserData, Args args) {
  // The decoded numbers go into the profile without being matched to a device's modes;
  // GraphicOptionsGetResolution does that matching when the value is read back.
  if (PlayerProfile* p = Config_GetActiveProfile())
    OptionsMenu_DecodeResolution(Script_GetIntArg(args, 0), &p->displayWidth, &p->displayHeight, &p->bitsPerPixel);
  return Zero(out);
}
ScriptValue* GraphicOptionsGetPerformanceFlags(ScriptValue* out, ScriptUserData, Args) {
  const PlayerProfile* p = Config_GetActiveProfile();
  return Int(out, p ? p->performanceFlags : 0);
}
ScriptValue* GraphicOptionsSetPerformanceFlags(ScriptValue* out, ScriptUserData, Args args) {
  // The flags are only stored in the profile here; applying them is a separate step. The answer is
  // 1 even when there is no active profile.
  if (PlayerProfile* p = Config_GetActiveProfile()) p->performanceFlags = Script_GetIntArg(args, 0);
  return Int(out, 1);
}
ScriptValue* GraphicOptionsNumPerfLevels(ScriptValue* out, ScriptUserData, Args) {
  return Int(out, (i32)kPerformanceLevelCount);
}
ScriptValue* GraphicOptionsGetPerfFlagsFromLevel(ScriptValue* out, ScriptUserData, Args args) {
  return Int(out, OptionsMenu_GetPerfFlagsFromLevel(Script_GetIntArg(args, 0)));
}
ScriptValue* GraphicOptionsGetPerfLevelFromFlags(ScriptValue* out, ScriptUserData, Args args) {
  return Int(out, OptionsMenu_GetPerfLevelFromFlags(Script_GetIntArg(args, 0)));
}
ScriptValue* ResetGraphicOptions(ScriptValue* out, ScriptUserData, Args) {
  if (PlayerProfile* p = Config_GetActiveProfile()) Config_ResetGraphicOptions(p);
  return Zero(out);
}

// ---- fields of the active profile: switches kept as bytes, reals kept as f32 ----
template <u8 PlayerProfile::*Field>
ScriptValue* GetByte(ScriptValue* out, ScriptUserData, Args) {
  const PlayerProfile* p = Config_GetActiveProfile();
  // The byte is read as signed, so a stored 255 comes back to the script as -1. SetByte keeps only
  // the low 8 bits of its argument: 256 is stored as 0.
  return Int(out, p ? (i8)(p->*Field) : 0);
}
template <u8 PlayerProfile::*Field>
ScriptValue* SetByte(ScriptValue* out, ScriptUserData, Args args) {
  if (PlayerProfile* p = Config_GetActiveProfile()) p->*Field = (u8)Script_GetIntArg(args, 0);
  return Zero(out);
}
template <f32 PlayerProfile::*Field>
ScriptValue* GetReal(ScriptValue* out, ScriptUserData, Args) {
  const PlayerProfile* p = Config_GetActiveProfile();
  return Real(out, p ? p->*Field : 0.0);
}
template <f32 PlayerProfile::*Field>
ScriptValue* SetReal(ScriptValue* out, ScriptUserData, Args args) {
  // Scripts work in double precision but the profile keeps single precision, so a value such as
  // 0.1 reads back slightly changed. No range is enforced here.
  if (PlayerProfile* p = Config_GetActiveProfile()) p->*Field = (f32)Script_GetRealArg(args, 0);
  return Zero(out);
}

// ---- input and game ----
ScriptValue* SetInvertMouse(ScriptValue* out, ScriptUserData, Args args) {
  // The profile stores the opposite of what the script asks: a nonzero argument (invert) stores 0,
  // and zero stores 1. GetInvertMouse turns it round again, so both functions must change
  // together.
  if (PlayerProfile* p = Config_GetActiveProfile()) p->mouseNotInverted = Script_GetRealArg(args, 0) == 0.0 ? 1 : 0;
  return Zero(out);
}
ScriptValue* GetInvertMouse(ScriptValue* out, ScriptUserData, Args) {
  const PlayerProfile* p = Config_GetActiveProfile();
  return Int(out, p && p->mouseNotInverted == 0 ? 1 : 0);
}
ScriptValue* SetBloodEnabled(ScriptValue* out, ScriptUserData, Args args) {
  // The argument is read as a real and then converted, unlike in SetByte, which reads an integer.
  // The matching getter is the plain GetByte on the same field.
  if (PlayerProfile* p = Config_GetActiveProfile()) p->blood = (u8)Script_RealToInt(Script_GetRealArg(args, 0));
  return Zero(out);
}
ScriptValue* IsGermany(ScriptValue* out, ScriptUserData, Args) { return Int(out, App_IsGerman() ? 1 : 0); }

// ---- content control ----
// The menu's text is always a plain password: it is cut to the entry box's 31 characters and
// digested, so that no script can store a digest of its own choosing.
void PasswordArg(Args args, char (&text)[kPasswordMaxLength + 1]) { Script_GetStringArg(args, 0, text, sizeof text); }

ScriptValue* SetContentControlPassword(ScriptValue* out, ScriptUserData, Args args) {
  // Setting and verifying both go through PasswordArg, so a longer text is cut the same way both
  // times and still matches. An empty text removes the password.
  char text[kPasswordMaxLength + 1];
  PasswordArg(args, text);
  Config_SetPassword(text);
  return Zero(out);
}
ScriptValue* GetContentControlPassword(ScriptValue* out, ScriptUserData, Args) {
  // Only a digest of the password is kept, so there is no plain text to show; the input box is
  // emptied instead.
  InputBox_SetText("");
  return Zero(out);
}
ScriptValue* VerifyContentControlPassword(ScriptValue* out, ScriptUserData, Args args) {
  char text[kPasswordMaxLength + 1];
  PasswordArg(args, text);
  return Int(out, Config_CheckPassword(text) ? 1 : 0);
}
ScriptValue* IsContentControlPasswordEnabled(ScriptValue* out, ScriptUserData, Args) {
  // An empty digest text means that no password is set, so testing its first character is enough.
  return Int(out, Config_GetPasswordDigest()[0] ? 1 : 0);
}
ScriptValue* DefineGameOptions(ScriptValue* out, ScriptUserData, Args) { return Zero(out); }

// One row of the registration table. `real` chooses between the two registration calls and must be
// true exactly for handlers that answer through Real; here those are the GetReal instances.
struct Function {
  const char* name;
  ScriptHandler handler;
  i32 argCount;
  bool real;  // the result is a real
};

// Scripts find these functions by name, so renaming a row breaks the scripts that call it. A new
// row is enough to add a function, because OptionsMenu_Define and OptionsMenu_Undefine both walk
// this table.
constexpr Function kFunctions[] = {
    {"Config_FillPlayerProfileListBox", FillPlayerProfileListBox, 0, false},
    {"Config_GetActivePlayerProfileIndex", GetActivePlayerProfileIndex, 0, false},
    {"Config_SetActivePlayerProfileIndex", SetActivePlayerProfileIndex, 1, false},
    {"Config_CreateNewPlayerProfile", CreateNewPlayerProfile, 2, false},
    {"Config_DeletePlayerProfile", DeletePlayerProfile, 1, false},
    {"Config_PlayerGetActiveMission", PlayerGetActiveMission, 1, false},
    {"Config_GetNumberOfPlayerProfiles", GetNumberOfPlayerProfiles, 1, false},
    {"Config_FillMissionSelectionBox", FillMissionSelectionBox, 0, false},
    {"Config_FillMissionPictureBox", FillMissionPictureBox, 0, false},
    {"Config_FillMissionTextBox", FillMissionTextBox, 0, false},
    {"Config_FillRenderDeviceListBox", FillRenderDeviceListBox, 0, false},
    {"Config_GraphicOptionsGetDevice", GraphicOptionsGetDevice, 0, false},
    {"Config_GraphicOptionsSetDevice", GraphicOptionsSetDevice, 1, false},
    {"Config_FillScreenResolutionListBox", FillScreenResolutionListBox, 1, false},
    {"Config_GraphicOptionsGetResolution", GraphicOptionsGetResolution, 1, false},
    {"Config_GraphicOptionsSetResolution", GraphicOptionsSetResolution, 1, false},
    {"Config_GraphicOptionsGetGamma", GetReal<&PlayerProfile::gamma>, 0, true},
    {"Config_GraphicOptionsSetGamma", SetReal<&PlayerProfile::gamma>, 1, false},
    {"Config_GraphicOptionsGetTransparency", GetByte<&PlayerProfile::transparency>, 0, false},
    {"Config_GraphicOptionsSetTransparency", SetByte<&PlayerProfile::transparency>, 1, false},
    {"Config_GraphicOptionsGetPerformanceFlags", GraphicOptionsGetPerformanceFlags, 0, false},
    {"Config_GraphicOptionsSetPerformanceFlags", GraphicOptionsSetPerformanceFlags, 1, false},
    {"Config_GraphicOptionsNumPerfLevels", GraphicOptionsNumPerfLevels, 1, false},
    {"Config_GraphicOptionsGetPerfFlagsFromLevel", GraphicOptionsGetPerfFlagsFromLevel, 1, false},
    {"Config_GraphicOptionsGetPerfLevelFromFlags", GraphicOptionsGetPerfLevelFromFlags, 1, false},
    {"Config_ResetGraphicOptions", ResetGraphicOptions, 0, false},
    {"Config_SoundOptionsGetSoundsEffects", GetByte<&PlayerProfile::sfxOn>, 0, false},
    {"Config_SoundOptionsSetSoundsEffects", SetByte<&PlayerProfile::sfxOn>, 1, false},
    {"Config_SoundOptionsGetSoundsEffectsVolume", GetReal<&PlayerProfile::sfxVolume>, 0, true},
    {"Config_SoundOptionsSetSoundsEffectsVolume", SetReal<&PlayerProfile::sfxVolume>, 1, false},
    {"Config_SoundOptionsGetMusic", GetByte<&PlayerProfile::musicOn>, 0, false},
    {"Config_SoundOptionsSetMusic", SetByte<&PlayerProfile::musicOn>, 1, false},
    {"Config_SoundOptionsGetMusicVolume", GetReal<&PlayerProfile::musicVolume>, 0, true},
    {"Config_SoundOptionsSetMusicVolume", SetReal<&PlayerProfile::musicVolume>, 1, false},
    {"Config_SoundOptionsGetSpeech", GetByte<&PlayerProfile::speechOn>, 0, false},
    {"Config_SoundOptionsSetSpeech", SetByte<&PlayerProfile::speechOn>, 1, false},
    {"Config_SoundOptionsGetSpeechVolume", GetReal<&PlayerProfile::speechVolume>, 0, true},
    {"Config_SoundOptionsSetSpeechVolume", SetReal<&PlayerProfile::speechVolume>, 1, false},
    {"Config_SoundOptionsGetReverseStereo", GetByte<&PlayerProfile::reverseStereo>, 0, false},
    {"Config_SoundOptionsSetReverseStereo", SetByte<&PlayerProfile::reverseStereo>, 1, false},
    {"Config_GameOptionsInputSetInvertMouse", SetInvertMouse, 1, false},
    {"Config_GameOptionsInputGetInvertMouse", GetInvertMouse, 0, false},
    {"Config_GameOptionsInputSetMouseSensitivity", SetReal<&PlayerProfile::mouseSensitivity>, 1, false},
    {"Config_GameOptionsInputGetMouseSensitivity", GetReal<&PlayerProfile::mouseSensitivity>, 0, true},
    {"Config_GameOptionsInputSetBloodEnabled", SetBloodEnabled, 1, false},
    {"Config_GameOptionsInputGetBloodEnabled", GetByte<&PlayerProfile::blood>, 0, false},
    {"Config_IsGermany", IsGermany, 0, false},
    {"Config_SetContentControlPassword", SetContentControlPassword, 1, false},
    {"Config_GetContentControlPassword", GetContentControlPassword, 0, false},
    {"Config_VerifyContentControlPassword", VerifyContentControlPassword, 1, false},
    {"Config_IsContentControlPasswordEnabled", IsContentControlPasswordEnabled, 0, false},
    {"DefineGameOptions", DefineGameOptions, 1, false},
};

// Trailing spaces and tabs do not count in a profile name.
size_t TrimmedLength(const char* name) {
  // Only the end is trimmed: "Joe  " has length 3, a name of blanks alone has length 0, and
  // leading blanks count. The string itself is left unchanged.
  size_t n = std::strlen(name);
  while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\t')) --n;
  return n;
}

}  // namespace

void OptionsMenu_Define() {
  for (const Function& f : kFunctions) {
    if (f.real) Script_RegisterRealFunction(f.name, f.handler, 0, f.argCount);
    else Script_RegisterIntFunction(f.name, f.handler, 0, f.argCount);
  }
}

// Walking the same table as OptionsMenu_Define removes exactly the names that were registered
// there.
void OptionsMenu_Undefine() {
  for (const Function& f : kFunctions) Script_UnregisterSymbol(f.name);
}

// Packs a mode into one integer so that it can serve as a list entry's value: 6 bits of depth on
// top, then 13 bits of width and 13 of height. 640 x 480 x 16 becomes 16 * 67108864 + 640 * 8192 +
// 480 = 1078985184. Widths and heights above 8191 and depths above 63 lose their upper bits. A
// depth of 32 sets the sign bit, so such values are negative and must not be tested with `> 0`.
i32 OptionsMenu_EncodeResolution(i32 width, i32 height, i32 bits) {
  return (i32)((((u32)bits & 0x3Fu) << 26) | (((u32)width & 0x1FFFu) << 13) | ((u32)height & 0x1FFFu));
}

void OptionsMenu_DecodeResolution(i32 value, i32* width, i32* height, i32* bits) {
  // Masked, so that 32 bits per pixel (the sign bit of the value) decodes as 32.
  const u32 v = (u32)value;
  *bits = (i32)((v >> 26) & 0x3Fu);
  *width = (i32)((v >> 13) & 0x1FFFu);
  *height = (i32)(v & 0x1FFFu);
}

// A level outside the table answers 0, which is also the flag value of the last level.
i32 OptionsMenu_GetPerfFlagsFromLevel(i32 level) {
  return level >= 0 && level < (i32)kPerformanceLevelCount ? kPerformanceLevels[level] : 0;
}

// Finds the level whose flags differ from the given ones in the fewest bits, so a hand-made
// combination still maps to a level. Flags 12 differ from 13 (level 2) in one bit and from each
// other level in two or more, so the answer is 2.
i32 OptionsMenu_GetPerfLevelFromFlags(i32 flags) {
  i32 best = 0;
  // One more than the 32 bits that can differ, so the first level is always taken as a starting
  // point.
  int bestDistance = 33;
  for (i32 level = 0; level < (i32)kPerformanceLevelCount; ++level) {
    const int distance = std::popcount((u32)(flags ^ kPerformanceLevels[level]));
    // The strict comparison keeps the earlier level on a tie: flags 1 are one bit away from both
    // 65 (level 5) and 0 (level 6), and level 5 is returned.
    if (distance < bestDistance) {
      best = level;
      bestDistance = distance;
    }
  }
  return best;
}

// Adds a profile and makes it active. It answers false, with nothing changed, when all 16 places
// are taken, when the name is null, empty or blank, or when the name is already in use.
bool OptionsMenu_CreateProfile(const char* name, i32 difficulty) {
  const u32 count = Config_GetProfileCount();
  if (count >= kConfigMaxProfiles) return false;
  char given[32];
  // The name is cut to its stored length before the checks, so two long names that differ only
  // after the 31st character count as equal.
  std::snprintf(given, sizeof given, "%s", name ? name : "");
  const size_t length = TrimmedLength(given);
  if (length == 0) return false;
  for (u32 i = 0; i < count; ++i) {
    const char* other = Config_GetProfile(i)->name;
    // The lengths are compared first because strncasecmp looks at `length` characters only and
    // would take "Joe" and "Joel" as the same. Case and trailing blanks make no difference: "JOE "
    // is refused beside "Joe".
    if (TrimmedLength(other) == length && strncasecmp(other, given, length) == 0) return false;
  }
  PlayerProfile* p;
  // With no profile yet there is nothing to copy settings from, so the first one starts from the
  // defaults; later ones inherit the active profile's settings.
  if (count == 0) {
    Config_MakeDefaultProfile();
    p = Config_GetProfile(0);
  } else {
    // The count is raised first so that index `count` is a valid profile when its record is
    // fetched. The copy has to come before the active index changes, or the new record would be
    // copied onto itself.
    Config_SetProfileCount(count + 1);
    p = Config_GetProfile(count);
    *p = *Config_GetActiveProfile();
    // Progress is not inherited with the settings: the new player starts at the first mission.
    p->unlockedMission = Game_GetFirstMission();
    Config_SetActiveProfileIndex((i32)count);
  }
  // Name and difficulty are written last because both branches fill the whole record, name
  // included. The name is stored as given, trailing blanks too; they are ignored only in
  // comparisons.
  std::snprintf(p->name, sizeof p->name, "%s", given);
  p->difficulty = difficulty;
  return true;
}

bool OptionsMenu_DeleteProfile(i32 index) {
  const u32 count = Config_GetProfileCount();
  // The last profile stays: without one there is no active profile for the game to read.
  if (index < 0 || (u32)index >= count || count <= 1) return false;
  // Read before the records move, because the new active index is worked out from the old one.
  const i32 active = Config_GetActiveProfileIndex();
  // Closes the gap by copying each later record one place down, while the old count still covers
  // the last record. A PlayerProfile pointer at or after `index` that was fetched earlier now
  // shows another player's data.
  for (u32 i = (u32)index; i + 1 < count; ++i) *Config_GetProfile(i) = *Config_GetProfile(i + 1);
  Config_SetProfileCount(count - 1);
  // Keeps the same player active when an earlier profile is deleted: with 2 active, deleting 1
  // gives 1. Deleting the active profile selects the one before it, or, when index 0 was active,
  // the one that moved into its place. The result always lies below the reduced count if the old
  // index was valid.
  Config_SetActiveProfileIndex(active >= index && active > 0 ? active - 1 : active);
  return true;
}
