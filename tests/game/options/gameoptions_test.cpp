/*
 * Checks how player profiles and options are loaded, given defaults, written as script text and
 * kept through failed saves. The options file is a script whose GO... calls fill the profiles:
 * Config_Save writes the text, compiles it to config.qvm and deletes the text, and Config_Load
 * runs the compiled file. The display devices must be filled in before a load, because loading
 * fits each profile to a mode that a device offers. Profiles, devices, country and script settings
 * are global state, so SetUp and TearDown set them around each test.
 */
#include "game/options/gameoptions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/file.h"
#include "core/resource.h"
#include "core/script/codegen.h"
#include "core/script/qvm.h"
#include "core/script/qvm_asm.h"
#include "core/script/scriptfile.h"
#include "core/script/symbols.h"
#include "platform/display/display.h"
#include "platform/localfile.h"
#include "platform/settings.h"
#include "tests/game/options/options_fixture.h"
#include "tests/support/fatal.h"
#include "tests/support/workdir.h"

namespace fs = std::filesystem;

namespace {

// Names the source, although a load takes its profiles from config.qvm beside it.
constexpr const char* kPath = "LOCAL:config.qsc";

class GameOptionsTest : public ::testing::Test {
 protected:
  // The opcode tables, assembler and generator are started because saving and LoadText both
  // compile scripts. The devices come last, since the list is empty after GameOptions_Define.
  void SetUp() override {
    OptionsFixture_Start();
    QVM_InitOpcodeMatrix();
    QVMAsm_Init();
    Script_GenInit();
    App_SetPrecompiledScripts(true);
    App_SetCountry("Sweden");
    App_SetGerman(false);
    GameOptions_Define();
    SetDevices();
  }
  void TearDown() override {
    GameOptions_Shutdown();
    App_SetPrecompiledScripts(false);
    App_SetCountry("");
    OptionsFixture_Stop();
  }

  // Two devices: "{A}" with 640x480x32, 800x600x16, 1024x768x32 (and a mode too small to
  // offer), "{B}" with 1280x1024x32.
  static void SetDevices() {
    DisplayDeviceEntry devices[2] = {};
    std::strcpy(devices[0].deviceId, "{A}");
    std::strcpy(devices[0].deviceName, "First card");
    std::strcpy(devices[1].deviceId, "{B}");
    std::strcpy(devices[1].deviceName, "Second card");
    // Each mode names the device it belongs to by id, which is how one flat array serves both
    // devices.
    const DisplayMode modes[] = {Mode("{A}", 320, 240, 32), Mode("{A}", 640, 480, 32), Mode("{A}", 800, 600, 16),
                                 Mode("{A}", 1024, 768, 32), Mode("{B}", 1280, 1024, 32)};
    GameOptions_FillDevices(devices, 2, modes, 5);
  }

  static void Write(const std::string& name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
  }
  // A file that cannot be opened reads as empty text.
  static std::string Read(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The options text of the profiles in memory.
  static std::string Source() {
    // Config_WriteSource stops at the text and compiles nothing. The file is removed afterwards so
    // that a later step does not find it.
    EXPECT_TRUE(Config_WriteSource(kPath));
    std::string text = Read("config.qsc");
    fs::remove("config.qsc");
    return text;
  }
  // Loads a hand-written options text as the program would find it: compiled, text gone.
  static void LoadText(const std::string& text) {
    Write("config.qsc", text);
    // A failed assertion here leaves only this helper; the calling test goes on with the profiles
    // it had.
    ASSERT_TRUE(Script_Compile(kPath));
    fs::remove("config.qsc");
    Config_Load(kPath);
  }

  ErrorCatcher errors;
  WorkDir work_{"tolvar-options"};
};

// The shortest valid opening: active profile 0 and no password. Tests add their GOPlayer lines
// after it.
constexpr const char* kHeader = "GOStart(0);\nGOContentControlPW(\"\");\n";

TEST_F(GameOptionsTest, NoFileGivesTheDefaultProfileForTheCountry) {
  struct Case {
    const char* country;
    bool german;
    i32 language;
    u8 blood;
  } cases[] = {{"usa", false, Language_USA, 1}, {"Germany", true, Language_German, 0}, {"Sweden", false, Language_English, 1}};
  // No options file exists in any round, so each load builds the default profile again. The order
  // counts: the alias checked after the loop belongs to the last row, Sweden, and therefore points
  // to ENGLISH.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.country);
    App_SetCountry(c.country);
    App_SetGerman(c.german);
    Config_Load(kPath);
    ASSERT_EQ(Config_GetProfileCount(), 1u);
    const PlayerProfile* p = Config_GetActiveProfile();
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->name, "Joe");
    EXPECT_EQ(p->language, c.language);
    EXPECT_EQ(p->blood, c.blood);
    EXPECT_EQ(p->difficulty, 1);
    EXPECT_EQ(p->unlockedMission, 1);
    EXPECT_EQ(p->bindingCount, 27);
    // The default bindings are compared as raw bytes, so their order matters as well as their
    // content.
    EXPECT_EQ(0, std::memcmp(p->bindings, Config_GetDefaultBindings(), 27 * sizeof(InputBinding)));
    EXPECT_FLOAT_EQ(p->mouseSensitivity, 0.4f);
    // The empty device name takes the first device; 640x480x32 is offered there.
    EXPECT_STREQ(p->deviceName, "{A}");
    EXPECT_STREQ(p->deviceDescription, "First card");
    EXPECT_EQ(p->displayWidth, 640);
    EXPECT_EQ(p->bitsPerPixel, 32);
  }
  char alias[kFSPathSize];
  FS_ResolveAlias(alias, "LANGUAGE:x", 0);
  EXPECT_STREQ(alias, "LOCAL:language/ENGLISH/x");
}

TEST_F(GameOptionsTest, SavedProfilesLoadBackFromTheCompiledFileAlone) {
  Config_Load(kPath);
  PlayerProfile* joe = Config_GetActiveProfile();
  joe->difficulty = 2;
  joe->performanceFlags = 0x41;
  joe->gamma = 1.25f;
  joe->musicVolume = 0.5f;
  joe->speechOn = 0;
  joe->blood = 0;
  joe->mouseNotInverted = 0;
  joe->unlockedMission = 3;
  joe->bindings[0] = {1, 2, 7};  // joypad button bits
  // Quotes and backslashes would end or change a script string, so this name loads back only if
  // the writer escapes them.
  std::snprintf(joe->name, sizeof joe->name, "%s", "Jo \"Q\" \\ x");
  Config_Save(kPath);
  EXPECT_FALSE(fs::exists("config.qsc")) << "the text is deleted once compiled";
  ASSERT_TRUE(fs::exists("config.qvm"));

  // No such file exists, so this puts a default profile in memory. Without it the checks below
  // could pass on values left from before the save.
  Config_Load("LOCAL:none.qsc");  // something else in memory
  Config_Load(kPath);
  ASSERT_EQ(Config_GetProfileCount(), 1u);
  const PlayerProfile* p = Config_GetActiveProfile();
  EXPECT_STREQ(p->name, "Jo \"Q\" \\ x");
  EXPECT_EQ(p->difficulty, 2);
  EXPECT_EQ(p->performanceFlags, 0x41);
  EXPECT_FLOAT_EQ(p->gamma, 1.25f);
  EXPECT_FLOAT_EQ(p->musicVolume, 0.5f);
  EXPECT_EQ(p->speechOn, 0);
  EXPECT_EQ(p->blood, 0);
  EXPECT_EQ(p->mouseNotInverted, 0);
  EXPECT_EQ(p->unlockedMission, 3);
  // An action without a binding would have had its default appended on load, so 27 means that none
  // was missing.
  EXPECT_EQ(p->bindingCount, 27);
  EXPECT_EQ(p->bindings[0].device, 2u);
  EXPECT_EQ(p->bindings[0].code, 7u);
  EXPECT_STREQ(p->deviceName, "{A}");
}

TEST_F(GameOptionsTest, LinesFollowTheFileFormat) {
  Config_Load(kPath);
  PlayerProfile* p = Config_GetActiveProfile();
  // Only the first five bindings are written, one for each way a line can come out with names or
  // plain numbers.
  p->bindingCount = 5;
  p->bindings[0] = {256, 3, 1};        // Fire on the first mouse button
  p->bindings[1] = {4096, 2, 5};       // a joypad button: a number
  p->bindings[2] = {3, 1, 58};         // no action of that value; the first name of a shared code
  // 9 << 30 is 0x240000000, of which 32 bits keep 0x40000000, the same as 1 << 30. The key
  // therefore matches the keyboard's KEY_A, while the device itself has no name and stays 9.
  p->bindings[3] = {1, 9, 30};         // an unknown device (its code reads as 32-bit (9 << 30) | key)
  p->bindings[4] = {2, 1, 0xFF};       // a key without a name
  const std::string text = Source();
  // The difficulty names count from one, so the default difficulty 1 is written as GD_2. GOStart
  // holds the index of the active profile, here 0.
  const std::string expected =
      "GOStart(0);\nGOContentControlPW(\"\");\nGOPlayer(\"Joe\");\nGOActiveMission(1);\nGOInMouInv(1);\n"
      "GOInMouSens(0.400000);\n"
      "GOInRemap(Fire,INPUTPORT_DEVICE_MOUSE,MOUSE_BUTTON_1);\n"
      "GOInRemap(Jump,INPUTPORT_DEVICE_JOYPAD,5);\n"
      "GOInRemap(3,INPUTPORT_DEVICE_KEYBOARD,KEY_CAPITAL);\n"
      "GOInRemap(MoveLeft,9,KEY_A);\n"
      "GOInRemap(MoveRight,INPUTPORT_DEVICE_KEYBOARD,255);\n"
      "GOGfxDisp(640, 480, 32);\nGOGfxDevice(\"{A}\");\nGOGfxGamma(1.000000);\nGOGfxPerformance(0);\n"
      "GOGameLang(ENGLISH);\nGOGameDiff(GD_2);\nGOIsBlood(TRUE);\nGOSoundSpeech(1, 1.000000);\n"
      "GOSoundMusic(1, 1.000000);\nGOSoundFX(1, 1.000000);\n";
  EXPECT_EQ(text, expected);
}

TEST_F(GameOptionsTest, MissingActionsGetTheirDefaultBindingAppended) {
  LoadText(std::string(kHeader) +
           "GOPlayer(\"A\");\nGOInRemap(Fire,INPUTPORT_DEVICE_KEYBOARD,KEY_F);\n");
  const PlayerProfile* p = Config_GetActiveProfile();
  // One binding from the file and defaults for the other 26 actions make 27.
  ASSERT_EQ(p->bindingCount, 27);
  EXPECT_EQ(p->bindings[0].actionBits, 256u);
  // KEY_F stands for (1 << 30) + 33: the high bits hold device 1, the keyboard, and 33 remains as
  // the code.
  EXPECT_EQ(p->bindings[0].code, 33u) << "the two high bits of the key value are cleared";
  // Fire is bound, so its default is not added; Jump's default KEY_NUMPAD0 follows in table order.
  bool jump = false;
  for (i32 i = 1; i < p->bindingCount; ++i) {
    EXPECT_NE(p->bindings[i].actionBits, 256u);
    if (p->bindings[i].actionBits == 4096) jump = p->bindings[i].device == 1 && p->bindings[i].code == 82;
  }
  EXPECT_TRUE(jump);

  // A full table stays at 64.
  std::string full = std::string(kHeader) + "GOPlayer(\"B\");\n";
  // 70 lines for one action are more than the table takes. The other 26 actions are still unbound,
  // yet their defaults must not be added past the end either.
  for (int i = 0; i < 70; ++i) full += "GOInRemap(Fire,INPUTPORT_DEVICE_KEYBOARD,KEY_F);\n";
  LoadText(full);
  EXPECT_EQ(Config_GetActiveProfile()->bindingCount, 64);
}

TEST_F(GameOptionsTest, LanguageFollowsTheCountry) {
  const std::string text = std::string(kHeader) + "GOPlayer(\"A\");\nGOGameLang(USA);\nGOPlayer(\"B\");\nGOGameLang(FRENCH);\n";
  LoadText(text);
  // USA is only a language where the country is the USA; elsewhere it becomes English, and other
  // languages stay as written.
  EXPECT_EQ(Config_GetProfile(0)->language, Language_English);
  EXPECT_EQ(Config_GetProfile(1)->language, Language_French);
  // With this country each profile gets USA, even the one whose file says FRENCH. The odd capitals
  // show that the country is compared without regard to case.
  App_SetCountry("Usa");
  LoadText(text);
  EXPECT_EQ(Config_GetProfile(0)->language, Language_USA);
  EXPECT_EQ(Config_GetProfile(1)->language, Language_USA);
}

TEST_F(GameOptionsTest, DisplayModeSnapsToTheNearestOfTheDevice) {
  struct Case {
    const char* device;
    int w, h, bits;
    const char* expectDevice;
    int ew, eh, ebits;
  } cases[] = {
      // A lost device takes the first; bit depth outweighs any difference in size.
      {"{gone}", 1024, 768, 16, "{A}", 800, 600, 16},
      {"{A}", 1000, 700, 32, "{A}", 1024, 768, 32},
      {"{B}", 640, 480, 16, "{B}", 1280, 1024, 32},
  };
  // In the first row the only 16-bit mode wins over 1024x768x32, although that one has the exact
  // size asked for. In the second, 1000x700 lies nearer to 1024x768 than to 640x480. In the third,
  // {B} has a single mode, so nothing else can be chosen.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    char text[512];
    std::snprintf(text, sizeof text, "%sGOPlayer(\"A\");\nGOGfxDevice(\"%s\");\nGOGfxDisp(%d, %d, %d);\n", kHeader, c.device,
                  c.w, c.h, c.bits);
    LoadText(text);
    const PlayerProfile* p = Config_GetActiveProfile();
    EXPECT_STREQ(p->deviceName, c.expectDevice);
    EXPECT_EQ(p->displayWidth, c.ew);
    EXPECT_EQ(p->displayHeight, c.eh);
    EXPECT_EQ(p->bitsPerPixel, c.ebits);
  }
  // With no device left there is nothing to fall back on, so even a load with a valid options file
  // is fatal.
  GameOptions_FillDevices(nullptr, 0, nullptr, 0);
  EXPECT_EQ(CatchFatal([] { Config_Load(kPath); }), "No D3D drivers with hardware acceleration found.");
}

TEST_F(GameOptionsTest, ProfilesPastSixteenAreNotAdded) {
  std::string text = "GOStart(20);\nGOContentControlPW(\"\");\n";
  // Profile Pn gets mission n + 1, so a GOActiveMission line that reached the wrong profile would
  // show.
  for (int i = 0; i < 18; ++i) text += "GOPlayer(\"P" + std::to_string(i) + "\");\nGOActiveMission(" + std::to_string(i + 1) + ");\n";
  LoadText(text);
  ASSERT_EQ(Config_GetProfileCount(), 16u);
  EXPECT_STREQ(Config_GetProfile(15)->name, "P15");
  // P15 was given 16. The lines of P16 and P17 must not overwrite it with 17 or 18, although P15
  // is the last profile that was added.
  EXPECT_EQ(Config_GetProfile(15)->unlockedMission, 16) << "a dropped profile's lines change nothing";
  EXPECT_EQ(Config_GetActiveProfileIndex(), 0) << "an active index outside the profiles";
}

TEST_F(GameOptionsTest, RestartBeginsLikeAFirstStart) {
  LoadText("GOStart(1);\nGOContentControlPW(\"\");\nGOPlayer(\"A\");\nGOPlayer(\"B\");\n");
  // The index must be other than 0 here, or the checks after the restart could not tell a reset
  // value from one left over.
  ASSERT_EQ(Config_GetActiveProfileIndex(), 1);
  GameOptions_Shutdown();
  GameOptions_Define();
  // Nothing of the first run is left before the options file is read again.
  EXPECT_EQ(Config_GetProfileCount(), 0u);
  EXPECT_EQ(Config_GetActiveProfile(), nullptr);
  EXPECT_EQ(Config_GetActiveProfileIndex(), 0);
  EXPECT_STREQ(Config_GetPasswordDigest(), "");
  EXPECT_EQ(GameOptions_GetDeviceCount(), 0u);
  // A file that names no active profile starts at the first, as on a first start.
  SetDevices();
  // There is no GOStart line, so an index left from the first run would make "B" the active
  // profile.
  LoadText("GOContentControlPW(\"\");\nGOPlayer(\"A\");\nGOPlayer(\"B\");\n");
  EXPECT_EQ(Config_GetActiveProfileIndex(), 0);
  EXPECT_STREQ(Config_GetActiveProfile()->name, "A");
}

TEST_F(GameOptionsTest, PlainPasswordFromAnOlderFileIsKeptOnlyAsDigest) {
  // The password stands in plain text here, and loading turns it into a digest at once. The text
  // written back must therefore hold only the digest.
  LoadText("GOStart(0);\nGOContentControlPW(\"secret\");\nGOPlayer(\"A\");\n");
  const std::string digest = Config_GetPasswordDigest();
  EXPECT_GT(digest.size(), 31u);
  EXPECT_EQ(digest.find("secret"), std::string::npos);
  EXPECT_TRUE(Config_CheckPassword("secret"));
  // Case counts in a password.
  EXPECT_FALSE(Config_CheckPassword("Secret"));
  EXPECT_FALSE(Config_CheckPassword(""));
  const std::string text = Source();
  EXPECT_NE(text.find("GOContentControlPW(\"" + digest + "\");\n"), std::string::npos);
  EXPECT_EQ(text.find("secret"), std::string::npos);

  // The digest text reads back as it is.
  LoadText(text);
  // A digest in the file must not be digested again, or the password would stop matching after the
  // first save and load.
  EXPECT_EQ(std::string(Config_GetPasswordDigest()), digest);
  EXPECT_TRUE(Config_CheckPassword("secret"));
  // No password: only the empty text matches.
  LoadText(kHeader);
  EXPECT_TRUE(Config_CheckPassword(""));
  EXPECT_FALSE(Config_CheckPassword("secret"));
}

TEST_F(GameOptionsTest, PerformanceFlagsSwitchTheLightMaps) {
  Config_Load(kPath);
  struct Case {
    i32 flags;
    bool terrain, object;
  } cases[] = {{0, true, true}, {4, false, true}, {8, true, false}, {12 | 0x1F3, false, false}};
  // Bit 4 turns the terrain light maps off and bit 8 those of objects. The last row, 12 | 0x1F3 =
  // 0x1FF, sets seven more bits, which must not disturb either.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    Config_GetActiveProfile()->performanceFlags = c.flags;
    // The flags are only a number in the profile until this call carries them over to the
    // application settings.
    Config_ApplyPerformanceFlags();
    EXPECT_EQ(App_GetTerrainLightMaps(), c.terrain);
    EXPECT_EQ(App_GetObjectLightMaps(), c.object);
  }
}

TEST_F(GameOptionsTest, LanguageChangeMovesTheAliasAndKeysTablesAnswer) {
  Config_Load(kPath);
  Config_SetLanguage(Language_Italian);
  char alias[kFSPathSize];
  FS_ResolveAlias(alias, "LANGUAGE:t", 0);
  EXPECT_STREQ(alias, "LOCAL:language/ITALIAN/t");
  // The language must stay Italian, since an index outside the table has no folder for the alias
  // to point to.
  Config_SetLanguage(17);  // outside the table: unchanged
  EXPECT_EQ(Config_GetLanguage(), Language_Italian);

  u32 value = 0;
  const char* name = nullptr;
  Config_GetKeyEntry(1, &value, &name);
  EXPECT_STREQ(name, "KEY_ESC");
  // A key value holds the device in its top two bits and the code below them: keyboard 1, code 1.
  EXPECT_EQ(value, (1u << 30) + 1);
  // The name may be left out with a null pointer. The value is device 3 with code 0x200.
  Config_GetKeyEntry(126, &value, nullptr);
  EXPECT_EQ(value, 0xC0000200u);
  // Index 26 is the last of the 27 actions. Its value is 1 << 30, a plain action bit and not a
  // device number as in the key table.
  Config_GetActionEntry(26, &value, &name);
  EXPECT_STREQ(name, "WeaponCategory9");
  EXPECT_EQ(value, 1073741824u);
  Config_GetActionEntry(27, &value, &name);  // outside: untouched
  EXPECT_EQ(value, 1073741824u);
}

// ---- the previous profiles survive every failed save ----

class GameOptionsSaveTest : public GameOptionsTest {
 protected:
  // The compiled file holds profile "Old"; the profiles in memory are named "New".
  void SaveOldThenRename() {
    // Leaves "Old" on disk and "New" in memory, so a save that wrongly went through would show by
    // its name. The bytes of the compiled file are kept for comparison.
    Config_Load(kPath);
    std::strcpy(Config_GetActiveProfile()->name, "Old");
    Config_Save(kPath);
    ASSERT_TRUE(fs::exists("config.qvm"));
    qvm_ = Read("config.qvm");
    std::strcpy(Config_GetActiveProfile()->name, "New");
  }
  void ExpectOldProfiles() {
    // The bytes are compared before the load. Afterwards the profile in memory is "Old" again, so
    // a test that goes on to save must rename it first.
    EXPECT_EQ(Read("config.qvm"), qvm_);
    Config_Load(kPath);
    ASSERT_EQ(Config_GetProfileCount(), 1u);
    EXPECT_STREQ(Config_GetActiveProfile()->name, "Old");
  }
  std::string qvm_;
};

TEST_F(GameOptionsSaveTest, FailedCompileKeepsTheCompiledFile) {
  SaveOldThenRename();
  // A directory of this name blocks the file that the compiler writes first. The old program is
  // replaced only once the new one is complete, so a failure at this point leaves it alone.
  fs::create_directory("config.qvm.new");  // the new program cannot be assembled
  std::string fatal = CatchFatalAbandoning([] { Config_Save(kPath); });
  fs::remove_all("config.qvm.new");
  // Only the fact of a fatal error is checked, not its wording.
  EXPECT_NE(fatal, "<no fatal error>");
  ExpectOldProfiles();
}

TEST_F(GameOptionsSaveTest, TextThatCannotBeCreatedIsFatalAndKeepsTheCompiledFile) {
  SaveOldThenRename();
  // A directory in place of the text file makes creating it fail, before anything is compiled.
  fs::create_directory("config.qsc");
  EXPECT_EQ(CatchFatal([] { Config_Save(kPath); }), "Could not create config file LOCAL:config.qsc.");
  fs::remove_all("config.qsc");
  ExpectOldProfiles();
}

TEST_F(GameOptionsSaveTest, TextLeftByAnInterruptedSaveNeverReplacesTheCompiledFile) {
  SaveOldThenRename();
  // A crash after part of the text: a newer, truncated source beside the program, in both
  // script settings.
  for (bool precompiled : {true, false}) {
    SCOPED_TRACE(precompiled);
    App_SetPrecompiledScripts(precompiled);
    Write("config.qsc", "GOStart(0);\nGOContentControlPW(\"\");\nGOPlayer(\"Ne");
    // The text is made an hour newer than the program, so a loader that compared file times would
    // choose the truncated text.
    fs::last_write_time("config.qsc", fs::last_write_time("config.qvm") + std::chrono::hours(1));
    ExpectOldProfiles();
    fs::remove("config.qsc");
  }
  // The next save goes through and replaces both.
  std::strcpy(Config_GetActiveProfile()->name, "New");
  // Text left over from earlier is overwritten by the save and never read. The loop has left the
  // precompiled setting off, so this also shows that saving compiles the options regardless of it.
  Write("config.qsc", "garbage(");
  Config_Save(kPath);
  EXPECT_FALSE(fs::exists("config.qsc"));
  Config_Load(kPath);
  EXPECT_STREQ(Config_GetActiveProfile()->name, "New");
}

// A device that takes half of every write, as a full disk would.
std::vector<std::string> g_shortOps;
// One handle serves for each open, so only one file on this device can be in use at a time.
FSFile g_shortFile;
FSFile* ShortOpen(u32 id, const char* path, u32 mode) {
  g_shortOps.push_back("open " + std::string(path) + " " + std::to_string(mode));
  g_shortFile.deviceId = id;
  return &g_shortFile;
}
// Reports half the bytes as written, which is fewer than asked for whenever there is anything to
// write.
u32 ShortWrite(u32, FSFile*, const void*, u32 count) { return count / 2; }
bool ShortError(u32, FSFile*) { return true; }
void ShortClose(u32, FSFile*) { g_shortOps.push_back("close"); }
i32 ShortDelete(u32, const char* path) {
  g_shortOps.push_back("delete " + std::string(path));
  return 0;
}
// Called by FS_AddDevice with the device name; it returns the new device id after setting the
// functions that the save path needs.
u32 ShortSetup(const char* name) {
  u32 id = FS_AllocDeviceId();
  FS_SetDeviceOpen(id, ShortOpen);
  FS_SetDeviceWrite(id, ShortWrite);
  FS_SetDeviceError(id, ShortError);
  FS_SetDeviceClose(id, ShortClose);
  FS_SetDeviceDelete(id, ShortDelete);
  FS_SetDeviceName(id, name);
  return id;
}

TEST_F(GameOptionsSaveTest, ShortWriteIsNeverCompiledAndLeavesNoText) {
  SaveOldThenRename();
  // The log is global, so it is emptied before the operations that are compared below.
  g_shortOps.clear();
  FS_AddDevice("SHORT:", ShortSetup);
  Config_Save("SHORT:config.qsc");
  // The device sees the path without its "SHORT:" prefix. The text is closed before it is deleted,
  // and no second open follows, which is how a compile would show.
  EXPECT_EQ(g_shortOps, (std::vector<std::string>{"open config.qsc 2", "close", "delete config.qsc"}))
      << "nothing is compiled from a half-written text";
  // A short write gives a warning and not a fatal error, so the program goes on with its profiles
  // in memory. The warning is cleared because the test expects it.
  ASSERT_EQ(errors.Warnings().size(), 1u);
  EXPECT_NE(errors.Warnings()[0].find("Could not write config file SHORT:config.qsc."), std::string::npos);
  errors.ClearWarnings();
  ExpectOldProfiles();
}

}  // namespace
