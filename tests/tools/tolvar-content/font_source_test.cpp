// tolvar-content's fonts, pictures of words and text tables: fonts rasterised from the DejaVu
// faces draw every character of the code page as its own glyph on a shared baseline, text
// tables are stored in the code page and refused where a font that draws them lacks a
// character, and malformed sources are refused naming the file and line.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "platform/assets2d/sprite.h"
#include "platform/assets2d/text.h"
#include "tests/support/need.h"
#include "tests/support/text_ink.h"
#include "tests/support/workdir.h"

namespace {

namespace fs = std::filesystem;

constexpr u32 kW = 64, kH = 48;

class FontSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("TOLVAR_BINARY_DIR");
    bin_ = fs::absolute(bin ? bin : ".");
    if (!fs::exists(bin_ / "tolvar-content")) SKIP_MISSING("tolvar-content is not built");
    work_.emplace("fontsource");
  }
  void TearDown() override {
    for (Sprite* f : fonts_) Sprite_Destroy(f);
    ink_.reset();
    work_.reset();
  }

  static void Write(const fs::path& path, const std::string& text) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string Read(const fs::path& path) {
    std::stringstream s;
    s << std::ifstream(path, std::ios::binary).rdbuf();
    return s.str();
  }
  // Exit code and standard error of a program of the build folder.
  std::pair<int, std::string> Run(const std::string& program, const std::string& arguments) {
    const int status = std::system(((bin_ / program).string() + " " + arguments + " 2>err.txt").c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Read("err.txt")};
  }
  std::pair<int, std::string> Build() { return Run("tolvar-content", "content data"); }

  // A font of the built data, loaded as the game loads it.
  Sprite* Font(const char* name) {
    if (!ink_) ink_.emplace();
    Sprite* f = Sprite_Create((std::string("LOCAL:data/") + name).c_str());
    if (f) fonts_.push_back(f);
    return f;
  }
  static bool Shows(const Sprite* font, u8 code) { return TextGrid_GetCell(font->grid, code, 0) != 0; }
  // The rows of a drawing that hold ink: the first and the last, -1 for none.
  static std::pair<int, int> InkRows(const std::vector<u8>& ink) {
    int first = -1, last = -1;
    for (u32 y = 0; y < kH; ++y)
      for (u32 x = 0; x < kW; ++x)
        if (ink[y * kW + x] > 64) {
          if (first < 0) first = int(y);
          last = int(y);
        }
    return {first, last};
  }

  fs::path bin_;
  std::optional<WorkDir> work_;
  std::optional<TextInk> ink_;
  std::vector<Sprite*> fonts_;
};

TEST_F(FontSourceTest, FontDrawsEveryCharacterOfTheCodePageAsItsOwnGlyphOnOneBaseline) {
  Write("content/m/m.sprites", "font f.fnt DejaVuSans.ttf 16\nfont cells.fnt DejaVuSansMono.ttf 8 cell 8 8\n");
  const auto [code, err] = Build();
  ASSERT_EQ(code, 0) << err;
  Sprite* font = Font("m/f.fnt");
  ASSERT_NE(font, nullptr);
  EXPECT_FALSE(Sprite_IsMonospaced(font));
  EXPECT_GE(Sprite_GetHeight(font), 17);
  EXPECT_LE(Sprite_GetHeight(font), 22);

  // Every printable code has a glyph of its own: no two draw the same, but for the soft hyphen,
  // which shows as the hyphen.
  std::set<std::vector<u8>> drawings;
  u32 shown = 0;
  for (u32 c = 0x21; c < 0x100; ++c) {
    if (c == 0x7F || c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D || c == 0xA0) {
      EXPECT_FALSE(Shows(font, u8(c))) << c;
      continue;
    }
    ASSERT_TRUE(Shows(font, u8(c))) << c;
    const char text[2] = {char(c), 0};
    const std::vector<u8> ink = TextInk::Draw(font, text, kW, kH, 8, 8);
    EXPECT_NE(InkRows(ink).first, -1) << "no ink for code " << c;
    if (c == 0xAD) continue;
    drawings.insert(ink);
    ++shown;
  }
  EXPECT_EQ(drawings.size(), shown);

  // The blanks have no glyph and advance by the space's width; narrow letters are narrow.
  EXPECT_FALSE(Shows(font, ' '));
  EXPECT_GT(Text_GetWidth(font, " "), 2);
  EXPECT_EQ(Text_GetWidth(font, "A B"), Text_GetWidth(font, "A") + Text_GetWidth(font, " ") + Text_GetWidth(font, "B"));
  EXPECT_LT(2 * Text_GetWidth(font, "i"), Text_GetWidth(font, "W"));

  // An accented letter is its base letter on the same baseline with its mark above it.
  for (auto [base, accented] : {std::pair<const char*, const char*>{"E", "\xC9"}, {"e", "\xE9"}, {"u", "\xFC"}, {"n", "\xF1"}}) {
    const auto plain = InkRows(TextInk::Draw(font, base, kW, kH, 8, 8));
    const auto marked = InkRows(TextInk::Draw(font, accented, kW, kH, 8, 8));
    EXPECT_EQ(plain.second, marked.second) << base;
    EXPECT_LT(marked.first, plain.first - 1) << base;
  }
  // A descender reaches below the baseline, a capital stands above the x-height.
  EXPECT_GT(InkRows(TextInk::Draw(font, "g", kW, kH, 8, 8)).second, InkRows(TextInk::Draw(font, "a", kW, kH, 8, 8)).second);
  EXPECT_LT(InkRows(TextInk::Draw(font, "H", kW, kH, 8, 8)).first, InkRows(TextInk::Draw(font, "a", kW, kH, 8, 8)).first);

  // A font in cells is monospaced: each glyph inside its own cell's columns.
  Sprite* cells = Font("m/cells.fnt");
  ASSERT_NE(cells, nullptr);
  EXPECT_TRUE(Sprite_IsMonospaced(cells));
  EXPECT_EQ(Sprite_GetWidth(cells), 8);
  EXPECT_EQ(Sprite_GetHeight(cells), 8);
  for (const char* text : {"M", "W", "m", "@", "|", "\xC6"}) {
    const std::vector<u8> ink = TextInk::Draw(cells, text, kW, kH, 16, 16);
    for (u32 y = 0; y < kH; ++y)
      for (u32 x = 0; x < kW; ++x) {
        if (ink[y * kW + x] > 64) {
          EXPECT_TRUE(x >= 16 && x < 24) << text << " at column " << x;
        }
      }
  }
}

// A text table is stored in the code page and checked against the fonts its "fonts" line names.
TEST_F(FontSourceTest, TextTablesAreStoredInTheCodePageAndDrawnOnlyInFontsThatShowThem) {
  Write("content/m/m.sprites", "font f.fnt DejaVuSans.ttf 12\nfont ascii.fnt DejaVuSans.ttf 12 characters 32-126\n");
  Write("content/lang/t.texts",
        "names LOCAL:X/\nfonts m/f.fnt\nback Zurück\nprice 5 €\nquote «Oui» — œuvre\n\"Pick a key\" Taste wählen\n");
  auto [code, err] = Build();
  ASSERT_EQ(code, 0) << err;
  const std::string res = Read("data/lang/t.res");
  for (const char* want : {"Zur\xFC" "ck", "5 \x80", "\xABOui\xBB \x97 \x9Cuvre"})
    EXPECT_NE(res.find(want), std::string::npos) << want;
  EXPECT_NE(res.find("LOCAL:X/back"), std::string::npos);
  // A quoted key keeps its words; its text starts after the closing quote.
  EXPECT_NE(res.find("LOCAL:X/Pick a key"), std::string::npos);
  EXPECT_NE(res.find("Taste w\xE4hlen"), std::string::npos);
  EXPECT_EQ(res.find("\""), std::string::npos);

  const struct {
    const char* texts;
    const char* error;  // after "content/lang/t.texts"
  } cases[] = {
      {"fonts m/ascii.fnt\nok Start\nback Zurück\n", ":3: '\xC3\xBC' (code 252) has no glyph in m/ascii.fnt"},
      {"fonts m/f.fnt m/ascii.fnt\nback Zurück\n", ":2: '\xC3\xBC' (code 252) has no glyph in m/ascii.fnt"},
      {"back Back\n", ":1: a text before the 'fonts' line"},
      {"fonts m/none.fnt\n", ":1: no font m/none.fnt is built"},
      {"fonts\n", ":1: 'fonts' wants the fonts that draw the texts"},
      {"fonts m/f.fnt\nback Zur\xFC" "ck\n", ":2: byte 4 of the text is not UTF-8"},
      {"fonts m/f.fnt\narrow a → b\n", ":2: '\xE2\x86\x92' (U+2192) is not a character of the game's code page"},
      {"fonts m/f.fnt\ntab a\tb\n", ":2: U+0009 is not a character of the game's code page"},
      {"fonts m/f.fnt\n\"Pick a key Taste\n", ":2: a quoted key wants its closing quote"},
      {"fonts m/f.fnt\n\"\" Leer\n", ":2: a quoted key wants its closing quote"},
      {"fonts m/f.fnt\n\"Zurück\" Zurück\n", ":2: a quoted key holds printable ASCII only"},
      {"fonts m/f.fnt\n\"back\" Zurück\nback Back\n", ":3: 'back' is given twice"},
  };
  for (const auto& c : cases) {
    fs::remove_all("data");
    Write("content/lang/t.texts", c.texts);
    std::tie(code, err) = Build();
    EXPECT_EQ(code, 1) << c.texts;
    EXPECT_NE(err.find(std::string("content/lang/t.texts") + c.error), std::string::npos) << err << "\nwanted: " << c.error;
    EXPECT_FALSE(fs::exists("data/lang/t.res")) << c.error;
  }
}

TEST_F(FontSourceTest, MalformedFontsAndLetteringsAreRefusedNamingFileAndLine) {
  const struct {
    const char* file;
    const char* text;
    const char* error;  // after "content/"
  } cases[] = {
      {"m/m.sprites", "font f.fnt Missing.ttf 12\n", "m/m.sprites:1: no face 'Missing.ttf'"},
      {"m/m.sprites", "font f.fnt DejaVuSans.ttf\n", "m/m.sprites:1: 'font' wants a file name, a face and a size"},
      {"m/m.sprites", "font f.fnt DejaVuSans.ttf 2\n", "m/m.sprites:1: '2' is outside 4 to 128"},
      {"m/m.sprites", "font f.fnt DejaVuSans.ttf 12 cell 8\n", "m/m.sprites:1: 'cell' wants a width and a height"},
      {"m/m.sprites", "font f.fnt DejaVuSans.ttf 12 characters 90-80\n", "m/m.sprites:1: '90-80' is not a code or a range"},
      {"m/m.sprites", "font f.fnt DejaVuSans.ttf 12 characters 65 129\n",
       "m/m.sprites:1: code 129 is no character of the game's code page"},
      {"m/m.sprites", "font f.fnt DejaVuSans.ttf 12 bold\n", "m/m.sprites:1: unexpected 'bold'"},
      {"m/m.sprites", "# a face that is no face\nfont f.fnt m.sprites 12\n", "m/m.sprites:2: content/m/m.sprites is not a face"},
      {"m/w.lettering", "face DejaVuSans.ttf 12\n", "m/w.lettering:1: 'size' first"},
      {"m/w.lettering", "size 64 48\n", "m/w.lettering:1: the sides are multiples of 32"},
      {"m/w.lettering", "size 64 32\ntext 1 20 left Hi\n", "m/w.lettering:2: no 'face' before it"},
      {"m/w.lettering", "size 64 32\nface DejaVuSans.ttf 12\ntext 1 20 middle Hi\n",
       "m/w.lettering:3: 'middle' is not left, centre or right"},
      {"m/w.lettering", "size 64 32\nface DejaVuSans.ttf 12\ntext 40 20 left Far too wide\n",
       "m/w.lettering:3: the words run past the picture's edge"},
      {"m/w.lettering", "size 64 32\nface DejaVuSans.ttf 12\ntext 1 20 left \xE2\x80\xBD\xE4\xB8\xAD\n",
       "m/w.lettering:3: DejaVuSans.ttf has no glyph for '\xE4\xB8\xAD'"},
      {"m/w.lettering", "size 64 32\n", "m/w.lettering: the picture is clear"},
      {"m/w.img", "size 1 1\ncolour x ff0000\npixels\nx\n", "m/m.sprites:2: both w.img and w.lettering"},
  };
  for (const auto& c : cases) {
    fs::remove_all("content");
    fs::remove_all("data");
    Write("content/m/m.sprites", "sprite s.spr s\npicture w.pic w\n");
    Write("content/m/s.img", "size 1 1\ncolour x ff0000\npixels\nx\n");
    Write("content/m/w.lettering", "size 64 32\nface DejaVuSans.ttf 12\ntext 32 20 centre Hi\n");
    Write(fs::path("content") / c.file, c.text);
    const auto [code, err] = Build();
    EXPECT_EQ(code, 1) << c.file << ": " << c.text;
    EXPECT_NE(err.find(std::string("content/") + c.error), std::string::npos) << err << "\nwanted: " << c.error;
    EXPECT_FALSE(fs::exists("data/m/f.fnt")) << c.error;
    EXPECT_FALSE(fs::exists("data/m/w.pic")) << c.error;
  }
}

// A sprite that runs out: as many frames as asked, the first the whole image, each later one
// with more of its rows or columns clear, the last empty; a count below two or a way that is
// neither rows nor columns is refused.
TEST_F(FontSourceTest, ASpriteOfFramesRunsOutOverItsRowsOrColumns) {
  Write("content/m/m.sprites", "sprite down.spr s frames 3 rows\nsprite across.spr s frames 5 columns\n");
  Write("content/m/s.img", "size 4 2\ncolour x ff0000\npixels\nxxxx\nxxxx\n");
  const auto [code, err] = Build();
  ASSERT_EQ(code, 0) << err;
  Sprite* down = Font("m/down.spr");
  Sprite* across = Font("m/across.spr");
  ASSERT_TRUE(down && across);
  EXPECT_EQ(down->frameCount, 3);
  EXPECT_EQ(across->frameCount, 5);
  for (const char* line : {"sprite r.spr s frames 1 rows\n", "sprite r.spr s frames 3 sideways\n"}) {
    Write("content/m/m.sprites", line);
    const auto [refused, why] = Build();
    EXPECT_EQ(refused, 1) << line;
    EXPECT_NE(why.find("content/m/m.sprites:1: "), std::string::npos) << why;
  }
}

// A picture of words: its lines in their ink at their places, in tiles that a picture loads.
TEST_F(FontSourceTest, LetteringBecomesAPictureOfItsWordsInTheirInk) {
  Write("content/m/m.sprites", "picture w.pic w\n");
  Write("content/m/w.lettering",
        "size 96 64\nink 30C030\nframe 0 0 96 64 1\nface DejaVuSans-Bold.ttf 20\ntext 48 40 centre Tolvar\n");
  const auto [code, err] = Build();
  ASSERT_EQ(code, 0) << err;
  if (!ink_) ink_.emplace();
  TextObject* picture = Picture_Load("LOCAL:data/m/w.pic");
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(Picture_GetWidth(picture), 96);
  EXPECT_EQ(Picture_GetHeight(picture), 64);
  const std::vector<u32> pixels = TextInk::Pixels(picture, 96, 64);
  Picture_Free(picture);
  // The frame's corners and edges, and the words between x 10 and 86 on and above the baseline.
  for (auto [x, y] : {std::pair<u32, u32>{0, 0}, {95, 63}, {48, 0}, {0, 32}}) EXPECT_EQ(pixels[y * 96 + x], 0x30C030u) << x << "," << y;
  u32 inside = 0, left = 96, right = 0, top = 64, bottom = 0;
  for (u32 y = 2; y < 62; ++y)
    for (u32 x = 2; x < 94; ++x) {
      const u32 p = pixels[y * 96 + x];
      if (!p) continue;
      ++inside;
      EXPECT_EQ(p >> 16 & 0xFF, p & 0xFF) << "ink of the words' colour";
      left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    }
  EXPECT_GT(inside, 150u);
  EXPECT_LT(left, 20u);
  EXPECT_GT(right, 76u);
  EXPECT_LE(bottom, 41u);
  EXPECT_GE(top, 20u);
  EXPECT_LE(top, 28u);
}

// The font maker writes the same font as the content tool, as the bytes of an array.
TEST_F(FontSourceTest, FontMakerWritesTheContentToolsFontAsArrayBytes) {
  if (!fs::exists(bin_ / "tolvar-fontmake")) SKIP_MISSING("tolvar-fontmake is not built");
  Write("content/m/m.sprites", "font f.fnt DejaVuSansMono.ttf 8 cell 8 8\n");
  ASSERT_EQ(Build().first, 0);
  ASSERT_EQ(Run("tolvar-fontmake", "content/m/m.sprites made.inc").first, 0);
  std::string bytes;
  std::istringstream in(Read("made.inc"));
  for (std::string word; in >> word;) bytes.push_back(char(std::stoul(word, nullptr, 16)));
  EXPECT_EQ(bytes, Read("data/m/f.fnt"));

  Write("two.sprites", "font a.fnt DejaVuSans.ttf 8\nfont b.fnt DejaVuSans.ttf 8\n");
  const auto [code, err] = Run("tolvar-fontmake", "two.sprites two.inc");
  EXPECT_EQ(code, 1);
  EXPECT_NE(err.find("two.sprites:2: a second font"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists("two.inc"));
}

}  // namespace
