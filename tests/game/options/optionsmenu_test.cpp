/*
 * Drives the profile, graphics, sound, mission and password functions behind the options menu as a
 * menu script would, by evaluating expression text and then checking the active profile or the
 * list being filled. The fixture starts the file and script systems, registers two display devices
 * and a chain of four missions, and loads the configuration last. List functions return nothing to
 * the caller: they write into whatever ListBox_SetFilling or its siblings last named, so a test
 * sets the target, makes the calls and clears the target again before reading it.
 */
#include "game/options/optionsmenu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "core/file.h"
#include "core/resource.h"
#include "core/script/expr.h"
#include "core/script/scriptfile.h"
#include "core/script/symbols.h"
#include "game/menu/widgets/menubutton.h"
#include "game/menu/widgets/menuentry.h"
#include "game/menu/widgets/menulist.h"
#include "game/menu/widgets/menutext.h"
#include "game/options/gameoptions.h"
#include "game/shell/missions.h"
#include "platform/display/display.h"
#include "platform/localfile.h"
#include "platform/settings.h"
#include "tests/game/options/options_fixture.h"
#include "tests/support/fatal.h"
#include "tests/support/workdir.h"

namespace {

// Each test gets a fresh start with one profile, named Joe, because SetUp loads the configuration
// in a new work directory. Tests that need more profiles add them through the script functions.
class OptionsMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OptionsFixture_Start();
    App_SetPrecompiledScripts(false);
    App_SetCountry("Sweden");
    App_SetGerman(false);
    Mission_Init();
    GameOptions_Define();
    // "{A}": 640x480x32, 800x600x16, 1024x768x32; "{B}" with a description longer than a list
    // entry and no modes.
    DisplayDeviceEntry devices[2] = {};
    std::strcpy(devices[0].deviceId, "{A}");
    std::strcpy(devices[0].deviceName, "First card");
    std::strcpy(devices[1].deviceId, "{B}");
    std::strcpy(devices[1].deviceName, "A second card whose description runs on past forty characters");
    const DisplayMode modes[] = {Mode("{A}", 640, 480, 32), Mode("{A}", 800, 600, 16), Mode("{A}", 1024, 768, 32)};
    // A mode belongs to the device with the same deviceId, so all three go to "{A}" and "{B}" ends
    // up with an empty resolution list. The position in the array is the index the scripts use: 0
    // for "{A}", 1 for "{B}".
    GameOptions_FillDevices(devices, 2, modes, 3);
    // The chain 1 -> 2 -> 3 -> 4.
    std::ofstream("m.qsc") << "DefineMission(1, \"m1\", \"t1\", \"\", 2, \"\", \"\", \"\", \"\", \"\", \"p1\");\n"
                              "DefineMission(2, \"m2\", \"t2\", \"\", 3, \"\", \"\", \"\", \"\", \"\", \"p2\");\n"
                              "DefineMission(3, \"m3\", \"t3\", \"\", 4, \"\", \"\", \"\", \"\", \"\", \"p3\");\n"
                              "DefineMission(4, \"m4\", \"t4\", \"\", -1, \"\", \"\", \"\", \"\", \"\", \"p4\");\n";
    // A failure here ends SetUp and skips the test body, but TearDown still runs.
    ASSERT_TRUE(Script_RunOnce("LOCAL:m.qsc"));
    Config_Load("LOCAL:config.qsc");
  }
  void TearDown() override {
    // Stops in the reverse order of SetUp: options and missions go first, while the script and
    // file systems they were started on are still up.
    GameOptions_Shutdown();
    Mission_Shutdown();
    App_SetCountry("");
    OptionsFixture_Stop();
  }

  // Each call evaluates its text once: the functions change the profiles.
  static f64 Real(const std::string& text) {
    ScriptExprNode* tree = Script_ParseExpressionText(text.c_str());
    EXPECT_NE(tree, nullptr) << text;
    // Uses the real evaluator, so fractions survive; Call on the same text would cut them off. The
    // tree is the caller's to free, once the value has been taken out of it.
    const f64 v = Script_EvalRealExpr(tree);
    Script_FreeExpr(tree);
    return v;
  }
  // Evaluates as an integer: a function that yields a real is truncated, so a gamma of 1.75 comes
  // back as 1. Calls made only for their effect go through here too, with the result ignored.
  static i32 Call(const std::string& text) {
    ScriptExprNode* tree = Script_ParseExpressionText(text.c_str());
    EXPECT_NE(tree, nullptr) << text;
    const i32 v = Script_EvalIntExpr(tree);
    Script_FreeExpr(tree);
    return v;
  }

  // Profiles named as given, the first one active.
  static void MakeProfiles(std::initializer_list<const char*> names) {
    // New profiles start at mission 1, so 3 marks the first profile apart from the ones created
    // after it.
    Config_GetActiveProfile()->unlockedMission = 3;
    std::snprintf(Config_GetActiveProfile()->name, 32, "%s", *names.begin());
    // The first name went to the profile that already exists, so creation starts at the second.
    // The names must differ by more than case or trailing blanks, or creation returns 0 and the
    // assertion stops the helper.
    for (auto it = names.begin() + 1; it != names.end(); ++it)
      ASSERT_EQ(Call(std::string("Config_CreateNewPlayerProfile(\"") + *it + "\", 2)"), 1) << *it;
    // Every creation makes the new profile the active one, so the first has to be chosen again.
    Config_SetActiveProfileIndex(0);
  }
  static std::string Names() {
    std::string s;
    for (u32 i = 0; i < Config_GetProfileCount(); ++i) s += std::string(Config_GetProfile(i)->name) + ",";
    return s;
  }

  // Members are built before SetUp and destroyed after TearDown, so the work directory exists
  // before m.qsc is written and outlasts the shutdown of the file system.
  ErrorCatcher errors;
  WorkDir work_{"tolvar-optionsmenu"};
};

// Settings such as gamma and key bindings are inherited, while the name and difficulty come from
// the arguments and mission progress starts over at 1. The values set on Joe differ from what a
// new profile gets, so a copy can be told from a default.
TEST_F(OptionsMenuTest, ANewProfileCopiesTheActiveOneAndBecomesActive) {
  PlayerProfile* joe = Config_GetActiveProfile();
  joe->gamma = 1.5f;
  joe->unlockedMission = 3;
  joe->bindings[0].code = 99;
  ASSERT_EQ(Call("Config_CreateNewPlayerProfile(\"Ann\", 0)"), 1);
  EXPECT_EQ(Config_GetProfileCount(), 2u);
  EXPECT_EQ(Config_GetActiveProfileIndex(), 1);
  const PlayerProfile* ann = Config_GetActiveProfile();
  EXPECT_STREQ(ann->name, "Ann");
  EXPECT_EQ(ann->difficulty, 0);
  EXPECT_EQ(ann->unlockedMission, 1);
  EXPECT_FLOAT_EQ(ann->gamma, 1.5f);
  EXPECT_EQ(ann->bindings[0].code, 99u);

  struct Case {
    const char* name;
    i32 result;
  } cases[] = {
      {"joe ", 0},        // the same name, ignoring case and trailing blanks
      {"ANN\t", 0},
      {" \t ", 0},        // nothing left
      {"", 0},
      {" Ann", 1},        // a leading blank makes another name
  };
  // The cases run on the same profiles, Joe and Ann. Only the last one adds a profile, and its
  // leading blank is kept in the stored name.
  for (const Case& c : cases)
    EXPECT_EQ(Call(std::string("Config_CreateNewPlayerProfile(\"") + c.name + "\", 1)"), c.result) << c.name;
  EXPECT_EQ(Names(), "Joe,Ann, Ann,");
}

// The limit is 16 including the profile that loading provides, so 15 creations fill it. The
// refused one changes neither the count nor the active index, which stays at 15, the last created.
TEST_F(OptionsMenuTest, TheSeventeenthProfileIsRefused) {
  for (int i = 1; i < 16; ++i)
    ASSERT_EQ(Call("Config_CreateNewPlayerProfile(\"P" + std::to_string(i) + "\", 1)"), 1);
  EXPECT_EQ(Call("Config_GetNumberOfPlayerProfiles(0)"), 16);
  EXPECT_EQ(Call("Config_CreateNewPlayerProfile(\"Extra\", 1)"), 0);
  EXPECT_EQ(Config_GetProfileCount(), 16u);
  EXPECT_EQ(Config_GetActiveProfileIndex(), 15);
}

TEST_F(OptionsMenuTest, DeletingMovesTheLaterProfilesDownAndKeepsTheLastOne) {
  struct Case {
    i32 active, deleted, result, activeAfter;
    const char* names;
  } cases[] = {
      {2, 2, 1, 1, "A,B,D,"},   // the active one goes: the one before it is active
      {0, 0, 1, 0, "B,C,D,"},   // the first active one goes: the former second is active
      {3, 1, 1, 2, "A,C,D,"},   // the active profile stays active
      {1, 3, 1, 1, "A,B,C,"},
      {1, 4, 0, 1, "A,B,C,D,"}, // not a profile
      {1, -1, 0, 1, "A,B,C,D,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deleted);
    // Loading again brings back the single starting profile. Without it the second case would
    // still hold A, B and D, and MakeProfiles would fail on creating B a second time.
    Config_Load("LOCAL:config.qsc");
    MakeProfiles({"A", "B", "C", "D"});
    Config_SetActiveProfileIndex(c.active);
    EXPECT_EQ(Call("Config_DeletePlayerProfile(" + std::to_string(c.deleted) + ")"), c.result);
    // The active index follows the profile, not the number: with D active at 3, deleting 1 moves D
    // down to 2. Deleting a later profile, as 3 with 1 active, leaves the index alone.
    EXPECT_EQ(Config_GetActiveProfileIndex(), c.activeAfter);
    EXPECT_EQ(Names(), c.names);
  }
  // Down to one profile, which is never deleted: the game always has an active profile.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Call("Config_DeletePlayerProfile(0)"), 1);
  EXPECT_EQ(Call("Config_DeletePlayerProfile(0)"), 0);
  EXPECT_EQ(Names(), "D,");
  EXPECT_NE(Config_GetActiveProfile(), nullptr);
}

TEST_F(OptionsMenuTest, TheActiveIndexChangesOnlyToAProfileAndSaysSo) {
  MakeProfiles({"A", "B", "C"});
  struct Case {
    i32 index, result, active;
  } cases[] = {{2, 1, 2}, {3, 0, 2}, {-1, 0, 2}, {0, 1, 0}};
  // The cases build on each other: after 2 is chosen, the refused 3 and -1 must leave 2 active.
  for (const Case& c : cases) {
    EXPECT_EQ(Call("Config_SetActivePlayerProfileIndex(" + std::to_string(c.index) + ")"), c.result) << c.index;
    EXPECT_EQ(Call("Config_GetActivePlayerProfileIndex()"), c.active);
  }
  // The argument is a profile index, not a mission. Profile 0 has the 3 set by MakeProfiles,
  // profile 1 the starting 1, and index 3 names no profile and yields 0.
  EXPECT_EQ(Call("Config_PlayerGetActiveMission(0)"), 3);
  EXPECT_EQ(Call("Config_PlayerGetActiveMission(1)"), 1);
  EXPECT_EQ(Call("Config_PlayerGetActiveMission(3)"), 0);
}

TEST_F(OptionsMenuTest, ListFillsAddEachIdOnceAndCutLongTexts) {
  MakeProfiles({"Joe", "Ann"});
  ListBoxEntries list{};
  ListBox_SetFilling(&list);
  Call("Config_FillPlayerProfileListBox()");
  // Entry ids are profile or device indices, and an id already in the list is skipped. A repeated
  // fill therefore adds nothing, and neither does a different kind of list with the same ids.
  Call("Config_FillPlayerProfileListBox()");
  Call("Config_FillRenderDeviceListBox()");  // ids 0 and 1 are taken by the profiles
  ListBox_SetFilling(nullptr);
  ASSERT_EQ(list.count, 2);
  EXPECT_STREQ(list.entries[0].text, "Joe");
  EXPECT_STREQ(list.entries[1].text, "Ann");
  EXPECT_EQ(list.entries[1].id, 1);

  // Emptying the list frees ids 0 and 1, so the two devices can now be added.
  list = {};
  ListBox_SetFilling(&list);
  Call("Config_FillRenderDeviceListBox()");
  ListBox_SetFilling(nullptr);
  ASSERT_EQ(list.count, 2);
  EXPECT_STREQ(list.entries[0].text, "First card");
  // The entry holds 39 characters and the terminator; a longer text is cut, not refused.
  EXPECT_EQ(std::strlen(list.entries[1].text), 39u);
  EXPECT_EQ(std::string(list.entries[1].text), std::string("A second card whose description runs on past").substr(0, 39));

  Call("Config_FillPlayerProfileListBox()");  // outside a fill: nowhere to go, no harm
  EXPECT_EQ(list.count, 2);
}

TEST_F(OptionsMenuTest, ResolutionsTravelAsOneValue) {
  ListBoxEntries list{};
  ListBox_SetFilling(&list);
  Call("Config_FillScreenResolutionListBox(0)");
  Call("Config_FillScreenResolutionListBox(1)");  // no modes
  Call("Config_FillScreenResolutionListBox(7)");  // no device
  ListBox_SetFilling(nullptr);
  ASSERT_EQ(list.count, 3);
  EXPECT_STREQ(list.entries[1].text, "800x600x16");
  // The id packs the whole mode: bits per pixel from bit 26 up, width from bit 13, height in the
  // low 13 bits. 800x600x16 gives 1080296024.
  EXPECT_EQ(list.entries[1].id, (16 << 26) | (800 << 13) | 600);
  EXPECT_STREQ(list.entries[2].text, "1024x768x32");

  PlayerProfile* p = Config_GetActiveProfile();
  struct Case {
    i32 value, width, height, bits;
  } cases[] = {
      {(16 << 26) | (800 << 13) | 600, 800, 600, 16},
      {list.entries[2].id, 1024, 768, 32},  // 32 << 26 is the sign bit: the bits are masked
      {list.entries[0].id, 640, 480, 32},
  };
  for (const Case& c : cases) {
    Call("Config_GraphicOptionsSetResolution(" + std::to_string(c.value) + ")");
    EXPECT_EQ(p->displayWidth, c.width);
    EXPECT_EQ(p->displayHeight, c.height);
    EXPECT_EQ(p->bitsPerPixel, c.bits);
  }
  // The nearest mode: a bit-depth difference outweighs any size difference.
  p->displayWidth = 1024;
  p->displayHeight = 768;
  p->bitsPerPixel = 16;
  // 1024x768 exists only with 32 bits, so the request for 16 bits settles on 800x600x16 although
  // its size is further off. A device without modes, or no device at all, gives 0.
  EXPECT_EQ(Call("Config_GraphicOptionsGetResolution(0)"), list.entries[1].id);
  EXPECT_EQ(Call("Config_GraphicOptionsGetResolution(1)"), 0);
  EXPECT_EQ(Call("Config_GraphicOptionsGetResolution(5)"), 0);
}

TEST_F(OptionsMenuTest, DeviceChoiceAndGraphicReset) {
  PlayerProfile* p = Config_GetActiveProfile();
  EXPECT_EQ(Call("Config_GraphicOptionsGetDevice()"), 0);
  // The profile keeps the device's id string, not its index or description; the getter looks the
  // index up again from that string.
  Call("Config_GraphicOptionsSetDevice(1)");
  EXPECT_STREQ(p->deviceName, "{B}");
  EXPECT_EQ(Call("Config_GraphicOptionsGetDevice()"), 1);
  Call("Config_GraphicOptionsSetDevice(2)");  // no such device: nothing changes
  EXPECT_STREQ(p->deviceName, "{B}");

  Call("Config_GraphicOptionsSetGamma(1.75)");
  Call("Config_GraphicOptionsSetTransparency(0)");
  EXPECT_EQ(Call("Config_GraphicOptionsSetPerformanceFlags(77)"), 1);
  // The same getter read both ways: as an integer 1.75 is truncated to 1, not rounded to 2.
  EXPECT_EQ(Call("Config_GraphicOptionsGetGamma()"), 1);
  EXPECT_DOUBLE_EQ(Real("Config_GraphicOptionsGetGamma()"), 1.75);
  Call("Config_ResetGraphicOptions()");
  EXPECT_STREQ(p->deviceName, "");
  EXPECT_EQ(p->transparency, 1);
  EXPECT_EQ(p->performanceFlags, 0);
  EXPECT_FLOAT_EQ(p->gamma, 1.0f);
  EXPECT_EQ(Call("Config_GraphicOptionsGetDevice()"), 0);  // no device of that name
}

TEST_F(OptionsMenuTest, PerformanceLevelsAndFlags) {
  struct Case {
    i32 flags, level;
  } toLevel[] = {{0, 6}, {414, 0}, {12, 2}, {430, 1}, {65, 5}, {73, 4}, {-1, 0}};  // 73: one bit from 77 and 65
  // Flags that match no level exactly go to the one with the fewest differing bits, and a tie goes
  // to the lower level. 73 is one bit from both 77 (level 4) and 65 (level 5), so it gives 4.
  for (const Case& c : toLevel)
    EXPECT_EQ(Call("Config_GraphicOptionsGetPerfLevelFromFlags(" + std::to_string(c.flags) + ")"), c.level) << c.flags;
  struct Level {
    i32 level, flags;
  } toFlags[] = {{0, 414}, {3, 96}, {6, 0}, {7, 0}, {-1, 0}};
  // Levels run from 0 to 6. A level outside that range gives 0, the same flags as level 6.
  for (const Level& l : toFlags)
    EXPECT_EQ(Call("Config_GraphicOptionsGetPerfFlagsFromLevel(" + std::to_string(l.level) + ")"), l.flags) << l.level;
  EXPECT_EQ(Call("Config_GraphicOptionsNumPerfLevels(0)"), 7);
}

TEST_F(OptionsMenuTest, SwitchesReadBackAsBytesAndRealsAsReals) {
  PlayerProfile* p = Config_GetActiveProfile();
  // Switches are stored in one byte. 255 fits, but reads back as -1, and 257 keeps only its low
  // byte, 1.
  Call("Config_SoundOptionsSetMusic(255)");
  EXPECT_EQ(p->musicOn, 255);
  EXPECT_EQ(Call("Config_SoundOptionsGetMusic()"), -1);  // sign-extended
  Call("Config_SoundOptionsSetReverseStereo(257)");
  EXPECT_EQ(Call("Config_SoundOptionsGetReverseStereo()"), 1);
  Call("Config_SoundOptionsSetSpeechVolume(0.25)");
  EXPECT_FLOAT_EQ(p->speechVolume, 0.25f);
  EXPECT_DOUBLE_EQ(Real("Config_SoundOptionsGetSpeechVolume()"), 0.25);

  struct Case {
    const char* arg;
    i32 notInverted, inverted;
  } mouse[] = {{"0.0", 1, 0}, {"1.0", 0, 1}, {"0.5", 0, 1}};
  // The field holds the opposite of what the script sets. Any value other than zero inverts the
  // mouse: 0.5 counts as on and is not first truncated to 0.
  for (const Case& c : mouse) {
    Call(std::string("Config_GameOptionsInputSetInvertMouse(") + c.arg + ")");
    EXPECT_EQ(p->mouseNotInverted, c.notInverted) << c.arg;
    EXPECT_EQ(Call("Config_GameOptionsInputGetInvertMouse()"), c.inverted);
  }
  Call("Config_GameOptionsInputSetBloodEnabled(1.9)");
  EXPECT_EQ(p->blood, 1);
  Call("Config_GameOptionsInputSetBloodEnabled(0.0)");
  EXPECT_EQ(Call("Config_GameOptionsInputGetBloodEnabled()"), 0);
  EXPECT_EQ(Call("Config_IsGermany()"), 0);
  App_SetGerman(true);
  EXPECT_EQ(Call("Config_IsGermany()"), 1);
  App_SetGerman(false);
}

// The selection list stops at the unlocked mission, giving three entries, while the pictures and
// texts cover all four, the locked one included.
TEST_F(OptionsMenuTest, MissionBoxesWalkTheChain) {
  // Unlocked: mission 3 of 1 -> 2 -> 3 -> 4.
  Config_GetActiveProfile()->unlockedMission = 3;
  ScrollListEntries scroll{};
  PictureBoxEntries pictures{};
  TextBoxEntries texts{};
  ScrollListBox_SetFilling(&scroll);
  PictureBox_SetFilling(&pictures);
  TextBox_SetFilling(&texts);
  // The second pass must add nothing, since each box skips ids it already holds.
  for (int twice = 0; twice < 2; ++twice) {
    Call("Config_FillMissionSelectionBox()");
    Call("Config_FillMissionPictureBox()");
    Call("Config_FillMissionTextBox()");
  }
  ScrollListBox_SetFilling(nullptr);
  PictureBox_SetFilling(nullptr);
  TextBox_SetFilling(nullptr);
  ASSERT_EQ(scroll.count, 3);
  EXPECT_STREQ(scroll.entries[2].textKey, "m3");
  EXPECT_EQ(scroll.entries[2].id, 3);
  ASSERT_EQ(pictures.count, 4);
  EXPECT_STREQ(pictures.entries[3].spriteName, "p4");
  ASSERT_EQ(texts.count, 4);
  EXPECT_STREQ(texts.entries[0].textKey, "t1");
}

TEST_F(OptionsMenuTest, ATextBoxTakesThirtyTwoEntries) {
  TextBoxEntries texts{};
  TextBox_SetFilling(&texts);
  // The ids all differ, so no entry is dropped as a duplicate. The first 32 are kept and the last
  // 8 are ignored.
  for (int i = 0; i < 40; ++i) TextBox_AddEntry(std::to_string(i).c_str(), 100 + i);
  TextBox_SetFilling(nullptr);
  EXPECT_EQ(texts.count, 32);
  EXPECT_STREQ(texts.entries[31].textKey, "31");
}

TEST_F(OptionsMenuTest, TheMenuPasswordIsAlwaysDigested) {
  // With no password set the check is off, and the empty text verifies.
  EXPECT_EQ(Call("Config_IsContentControlPasswordEnabled()"), 0);
  EXPECT_EQ(Call("Config_VerifyContentControlPassword(\"\")"), 1);
  // A text the length of a digest is still a password here, cut to the entry box's 31
  // characters: a script cannot plant a digest of its own.
  const std::string longText = "pbkdf2-sha256$1$00000000000000000000000000000000$" + std::string(64, '0');
  Call("Config_SetContentControlPassword(\"" + longText + "\")");
  EXPECT_EQ(Call("Config_IsContentControlPasswordEnabled()"), 1);
  EXPECT_NE(std::string(Config_GetPasswordDigest()), longText);
  // The kept part is the 16 characters up to the second dollar sign and 15 zeros.
  EXPECT_TRUE(Config_CheckPassword(longText.substr(0, 31).c_str()));
  EXPECT_EQ(Call("Config_VerifyContentControlPassword(\"" + longText + "\")"), 1);  // cut the same way
  EXPECT_EQ(Call("Config_VerifyContentControlPassword(\"\")"), 0);

  // Starts with a text so that the test can tell an emptied box from one left untouched: neither
  // the password nor its digest is shown.
  char shown[kInputBoxTextSize] = "stale";
  InputBox_SetFilling(shown);
  Call("Config_GetContentControlPassword()");
  InputBox_SetFilling(nullptr);
  EXPECT_STREQ(shown, "");

  // Setting an empty password removes the protection instead of storing a digest of nothing.
  Call("Config_SetContentControlPassword(\"\")");
  EXPECT_EQ(Call("Config_IsContentControlPasswordEnabled()"), 0);
}

}  // namespace
