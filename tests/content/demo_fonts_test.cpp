// The demo's words and the fonts that draw them: every character of every text table of every
// language has a glyph that draws ink (or is a blank that moves the pen) in each font that a
// screen draws that table in, as the game loads the built content. The screens' fonts are the
// game's own choices: the menus take their entries, labels and toggles from the menu fonts, the
// status messages font1 (typed) and font4 (at once), the map computer's objectives page font4
// for the texts and font3 for its tabs, headings and labels, its start-up lines its own font3,
// the heads-up display the computer's font1, the debug console the built-in font.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/resource.h"
#include "game/options/gameoptions.h"
#include "platform/assets2d/sprite.h"
#include "platform/assets2d/text.h"
#include "render/screen/debugtext.h"
#include "tests/support/need.h"
#include "tests/support/text_ink.h"

namespace {

namespace fs = std::filesystem;

constexpr u32 kW = 64, kH = 64;

struct Screen {
  const char* what;
  const char* table;  // below language/LANGUAGE/
  std::vector<const char*> fonts;
};

const Screen kScreens[] = {
    {"the menus' entries, labels, lists and toggles", "menusystem.res",
     {"menusystem/font1.fnt", "menusystem/font2.fnt", "menusystem/font4.fnt"}},
    {"the missions' names and texts in the menus", "missions.res", {"menusystem/font1.fnt", "menusystem/font2.fnt"}},
    {"the status messages and the map computer's log", "messages.res", {"menusystem/font1.fnt", "menusystem/font4.fnt"}},
    {"the map computer's objectives", "objectives.res", {"menusystem/font4.fnt", "menusystem/font1.fnt"}},
    {"the map computer's tabs, headings, labels and start-up lines", "computer.res",
     {"menusystem/font3.fnt", "computer/font3.fnt"}},
};

class DemoFontsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* binary = std::getenv("TOLVAR_BINARY_DIR");
    data_ = fs::absolute(fs::path(binary ? binary : ".") / "demo_data");
    if (!fs::exists(data_ / ".built")) SKIP_MISSING("the demo content is not built (the demo_data target)");
    // The game runs in its data folder; the test only reads it.
    previous_ = fs::current_path();
    fs::current_path(data_);
    ink_.emplace();
  }
  void TearDown() override {
    for (auto& [name, font] : fonts_) Sprite_Destroy(font);
    fonts_.clear();
    ink_.reset();
    if (!previous_.empty()) fs::current_path(previous_);
  }

  Sprite* Font(const std::string& name) {
    auto it = fonts_.find(name);
    if (it == fonts_.end()) it = fonts_.emplace(name, Sprite_Create(name.c_str())).first;
    return it->second;
  }

  // The characters of `text` that the font neither draws with ink nor moves the pen for.
  std::string Missing(Sprite* font, const std::string& text) {
    std::string missing;
    for (const char c : text) {
      if (checked_[font].count(u8(c))) continue;
      checked_[font].insert(u8(c));
      const char one[2] = {c, 0};
      bool shown;
      if (c == ' ' || u8(c) == 0xA0) {
        shown = Text_GetWidth(font, one) > 0;  // a blank needs no ink, only to move the pen
      } else if (!TextGrid_GetCell(font->grid, u8(c), 0)) {
        shown = false;
      } else {
        const std::vector<u8> ink = TextInk::Draw(font, one, kW, kH, 16, 16);
        shown = std::any_of(ink.begin(), ink.end(), [](u8 v) { return v > 64; });
      }
      if (!shown) missing += c;
    }
    return missing;
  }

  fs::path data_, previous_;
  std::optional<TextInk> ink_;
  std::map<std::string, Sprite*> fonts_;
  std::map<Sprite*, std::set<u8>> checked_;
};

// A loaded container's texts by entry name.
void CollectTexts(ResourceRecord* r, void* out) {
  if (r->kind != ResourceKind_Entry || !r->data) return;
  const char* text = static_cast<const char*>(r->data);
  (*static_cast<std::map<std::string, std::string>*>(out))[r->name] = std::string(text, strnlen(text, r->size));
}

TEST_F(DemoFontsTest, EveryCharacterOfEveryTextTableHasAGlyphInTheFontsItsScreensUse) {
  std::set<std::string> languages;
  for (const fs::directory_entry& e : fs::directory_iterator("language")) languages.insert(e.path().filename().string());
  for (const char* l : {"ENGLISH", "GERMAN", "FRENCH", "ITALIAN", "SPANISH"}) EXPECT_TRUE(languages.count(l)) << l;

  u32 texts = 0;
  std::set<u8> accented;
  for (const std::string& language : languages)
    for (const Screen& screen : kScreens) {
      const std::string table = "LOCAL:language/" + language + "/" + screen.table;
      ASSERT_NE(Resource_Load(table.c_str(), nullptr), nullptr) << table;
      std::map<std::string, std::string> entries;
      Resource_ForEach(CollectTexts, &entries);
      Resource_Unload(table.c_str());
      EXPECT_FALSE(entries.empty()) << table;
      for (const char* name : screen.fonts) {
        Sprite* font = Font(std::string("LOCAL:") + name);
        ASSERT_NE(font, nullptr) << name;
        for (const auto& [key, text] : entries) {
          EXPECT_EQ(Missing(font, text), "") << key << " of " << table << " in " << name << ", for " << screen.what;
          for (const char c : text) {
            if (u8(c) >= 0xC0) accented.insert(u8(c));
          }
          ++texts;
        }
      }
    }
  EXPECT_GT(texts, 200u);
  EXPECT_GE(accented.size(), 8u) << "the languages' accented letters";

  // What the game writes itself in English and digits: the heads-up display's time and weapon
  // names, and the debug console's lines.
  std::string ascii;
  for (char c = ' '; c < 127; ++c) ascii += c;
  EXPECT_EQ(Missing(Font("LOCAL:computer/font1.fnt"), ascii), "");
  u32 size = 0;
  const u8* image = DebugFont_GetImage(&size);
  Resource_AddMemory("LOCAL:debug.fnt", size, const_cast<u8*>(image));
  Sprite* debug = Font("LOCAL:debug.fnt");
  ASSERT_NE(debug, nullptr);
  EXPECT_TRUE(Sprite_IsMonospaced(debug));
  EXPECT_EQ(Missing(debug, ascii), "");
}

// The menus look texts up by the names the code gives: the controls page's actions, keys and
// buttons, and its prompt; the Yes and No of a toggle. Every language has each of them.
TEST_F(DemoFontsTest, TheMenusFindEveryTextTheyAskForInEveryLanguage) {
  std::vector<std::string> asked = {"Select a key or button", "Yes", "No"};
  for (u32 i = 0; i < Config_GetActionCount(); ++i) {
    const char* name = "";
    Config_GetActionEntry(i, nullptr, &name);
    asked.emplace_back(name);
  }
  for (u32 i = 0; i < Config_GetKeyCount(); ++i) {
    const char* name = "";
    Config_GetKeyEntry(i, nullptr, &name);
    asked.emplace_back(name);
  }
  for (const fs::directory_entry& e : fs::directory_iterator("language")) {
    const std::string language = e.path().filename().string();
    const std::string table = "LOCAL:language/" + language + "/menusystem.res";
    ASSERT_NE(Resource_Load(table.c_str(), nullptr), nullptr) << table;
    std::map<std::string, std::string> entries;
    Resource_ForEach(CollectTexts, &entries);
    Resource_Unload(table.c_str());
    for (const std::string& name : asked) {
      std::string entry = "LOCAL:" + language + "/" + name;  // the resources' names are lower case
      std::transform(entry.begin(), entry.end(), entry.begin(), [](unsigned char c) { return std::tolower(c); });
      EXPECT_TRUE(entries.count(entry)) << "no \"" << name << "\" in " << table;
    }
  }
}

}  // namespace
