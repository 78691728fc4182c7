/*
 * Exercises the application settings by putting a command line in place, running the scans or the
 * country check, and reading the results back through getters. The settings and the command line
 * outlive a single test, so the fixture resets both before and after each one. Scan results arrive
 * through a plain function pointer and are therefore gathered in a file-level list. The country
 * tests depend on order: start options come first, then the country check, then the late options.
 */
#include "platform/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/host/system.h"

namespace {

// The scan callback gets only the rest of the token and no context pointer, so its results have to
// land in a global.
std::vector<std::string> g_hits;
void Record(const char* rest) { g_hits.emplace_back(rest); }

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App_ResetSettings();
    App_SetCommandLine("");
    g_hits.clear();
  }
  void TearDown() override {
    App_ResetSettings();
    App_SetCommandLine("");
  }
};

TEST_F(SettingsTest, StartValues) {
  EXPECT_TRUE(App_IsFullScreen());
  EXPECT_TRUE(App_IsActive());
  EXPECT_FALSE(App_GetWinInput());
  EXPECT_FALSE(App_IsGerman());
  EXPECT_STREQ(App_GetCountry(), "");
  EXPECT_TRUE(App_GetShowIntro());
  EXPECT_TRUE(App_GetCompileScripts());
  EXPECT_FALSE(App_GetPrecompiledScripts());
  EXPECT_FALSE(App_GetDebugText());
  EXPECT_TRUE(App_GetObjectLightMaps());
  EXPECT_TRUE(App_GetTerrainLightMaps());
}

TEST_F(SettingsTest, ScanMatchesPrefixesWithoutCaseInOrder) {
  struct Case {
    const char* line;
    const char* option;
    std::vector<std::string> hits;
  };
  // Tokens end at blanks or tabs, and the callback gets what follows the name: the third line
  // yields "3" and then "7", while a bare "level" still counts and yields an empty string.
  const Case cases[] = {
      {"Level12", "Level", {"12"}},
      {"level", "Level", {""}},
      {"  Windowed\tLEVEL3  level7 ", "Level", {"3", "7"}},
      {"Windowed", "Window", {"ed"}},
      {"Win", "Window", {}},  // shorter than the name
      {"XLevel1", "Level", {}},  // the name must start the token
      {"", "Level", {}},
      {"\t \t", "Level", {}},
      {"a[b] Level{} Lev", "Level", {"{}"}},
  };
  for (const Case& c : cases) {
    g_hits.clear();
    App_SetCommandLine(c.line);
    App_ScanOption(c.option, Record);
    EXPECT_EQ(g_hits, c.hits) << "line \"" << c.line << "\"";
  }
}

TEST_F(SettingsTest, ScanHandlesALongCommandLine) {
  // One token of 100000 characters precedes the match, so the scan may neither rely on a small
  // fixed token buffer nor stop early.
  std::string line(100000, 'x');
  line += " Level99";
  App_SetCommandLine(line.c_str());
  App_ScanOption("Level", Record);
  EXPECT_EQ(g_hits, std::vector<std::string>{"99"});
}

TEST_F(SettingsTest, StartAndLateOptions) {
  App_SetCommandLine("window wininput usa");
  App_ScanStartOptions();
  EXPECT_FALSE(App_IsFullScreen());
  EXPECT_TRUE(App_GetWinInput());
  // Upper case, whatever the token's case: the locale is not read afterwards.
  EXPECT_STREQ(App_GetCountry(), "USA");
  EXPECT_TRUE(App_IsCountryUSA());
  App_CheckCountry();
  EXPECT_STREQ(App_GetCountry(), "USA");
  EXPECT_FALSE(App_IsGerman());
}

TEST_F(SettingsTest, GermanyThenHardcoreGerman) {
  // HardcoreGerman acts only in the late scan. Until then Germany keeps the German flag set;
  // afterwards the flag is off but the country name stays.
  App_SetCommandLine("Germany HardcoreGerman");
  App_ScanStartOptions();
  EXPECT_STREQ(App_GetCountry(), "Germany");
  EXPECT_TRUE(App_IsGerman());
  App_CheckCountry();  // engine start: the country stays, German stays set
  EXPECT_TRUE(App_IsGerman());
  App_ScanLateOptions();
  EXPECT_STREQ(App_GetCountry(), "Germany");
  EXPECT_FALSE(App_IsGerman());
}

TEST_F(SettingsTest, CountryFromTheLocale) {
  const char* saved[3];
  const char* vars[3] = {"LC_ALL", "LC_CTYPE", "LANG"};
  // The texts are copied because a pointer from getenv may become invalid once the environment
  // changes. After that, saved only tells whether a variable existed.
  std::string keep[3];
  for (int i = 0; i < 3; ++i) {
    saved[i] = std::getenv(vars[i]);
    if (saved[i]) keep[i] = saved[i];
    unsetenv(vars[i]);
  }
  setenv("LANG", "de_DE.UTF-8", 1);
  App_CheckCountry();
  EXPECT_STREQ(App_GetCountry(), "Germany");
  EXPECT_TRUE(App_IsGerman());

  // The check keeps a country that is already set, so without this reset "Germany" would remain.
  // LANG still says de_DE here, which shows that LC_ALL takes precedence.
  App_ResetSettings();
  setenv("LC_ALL", "en_US", 1);
  App_CheckCountry();
  EXPECT_STREQ(App_GetCountry(), "United States");
  EXPECT_FALSE(App_IsCountryUSA());  // only the option gives "USA"

  // A variable that was absent is removed again, not set to an empty string, which a program can
  // tell apart.
  for (int i = 0; i < 3; ++i) {
    if (saved[i])
      setenv(vars[i], keep[i].c_str(), 1);
    else
      unsetenv(vars[i]);
  }
}

TEST_F(SettingsTest, LocaleNames) {
  struct Case {
    const char* locale;
    const char* name;
  };
  // A name needs a language, an underscore and exactly two country letters in either case,
  // followed by the end, a dot or an at sign. "en_USA" fails on its third letter, and "xx_QQ" is
  // well formed but unknown.
  const Case cases[] = {
      {"de_DE.UTF-8", "Germany"}, {"en_GB", "United Kingdom"}, {"fr_fr@euro", "France"},
      {"sv_SE.ISO-8859-1", "Sweden"}, {"C", ""}, {"POSIX", ""}, {"en_", ""}, {"en_U", ""},
      {"en_USA", ""}, {"xx_QQ", ""}, {"", ""},
  };
  for (const Case& c : cases) EXPECT_STREQ(HostSys_CountryNameFromLocale(c.locale), c.name) << c.locale;
  EXPECT_STREQ(HostSys_CountryNameFromLocale(nullptr), "");
}

TEST_F(SettingsTest, CountryIsCutTo255Characters) {
  std::string longName(400, 'c');
  App_SetCountry(longName.c_str());
  EXPECT_EQ(std::string(App_GetCountry()), std::string(255, 'c'));
}

std::vector<std::pair<bool, void*>> g_calls;
void OnActivate(bool active, void* data) { g_calls.emplace_back(active, data); }

TEST_F(SettingsTest, SetActiveCallsTheCallbackAndCheckCountryClearsIt) {
  int tag = 0;
  App_SetActivateCallback(OnActivate, &tag);
  App_SetActive(false);
  App_SetActive(true);
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0], std::make_pair(false, (void*)&tag));
  EXPECT_EQ(g_calls[1], std::make_pair(true, (void*)&tag));
  // With a country already set, the check does not consult the locale, so the machine's
  // environment plays no part here.
  App_SetCountry("X");
  App_CheckCountry();
  EXPECT_EQ(App_GetActivateCallback(), nullptr);
  // The active flag still changes without a callback, while the count stays at 2.
  App_SetActive(false);
  EXPECT_EQ(g_calls.size(), 2u);
  EXPECT_FALSE(App_IsActive());
}

TEST_F(SettingsTest, CommandLineFromArgs) {
  char a0[] = "tolvar", a1[] = "Window", a2[] = "Level3";
  char* argv[] = {a0, a1, a2};
  // The program name in the first argument is dropped and the others are joined by one space, so
  // an argument count of 1 gives an empty line.
  App_SetCommandLineFromArgs(3, argv);
  EXPECT_STREQ(App_GetCommandLine(), "Window Level3");
  App_SetCommandLineFromArgs(1, argv);
  EXPECT_STREQ(App_GetCommandLine(), "");
}

}  // namespace
