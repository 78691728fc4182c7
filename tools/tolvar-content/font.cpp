// Fonts and pictures of words, rasterised at build time from TrueType faces with FreeType.
//
// A font becomes the engine's packed font: one glyph for each character code it shows, packed
// into one texture of white texels whose alpha is the glyph's coverage, so that the text colour
// tints it. The blanks (space and no-break space) have no glyph: the pen moves on by the
// font's default advance, the width of the face's space. A font drawn in a grid of cells
// ("cell W H") is monospaced: every glyph is centred in its cell.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "platform/assets2d/texture.h"
#include "tests/support/sprite_files.h"
#include "tools/tolvar-content/content.h"

namespace {

// Windows-1252 from 0x80 to 0x9F; from 0xA0 on every code is the Latin-1 character of the same
// number. 0: a code the page leaves unused.
constexpr u16 kHighCodes[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Works on codes and on Unicode characters alike, since 0x20 and 0xA0 have the same number in
// both.
bool IsBlank(u32 code) { return code == 0x20 || code == 0xA0; }

// The lead byte marks the length and takes the top bits; each byte after it takes six more. U+20AC
// gives E2 82 AC: 0x20AC >> 12 is 2, the middle six bits are 0x02 and the low six 0x2C.
void AppendUtf8(std::string* s, u32 c) {
  if (c < 0x80) {
    s->push_back(char(c));
  } else if (c < 0x800) {
    s->push_back(char(0xC0 | c >> 6));
    s->push_back(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    s->push_back(char(0xE0 | c >> 12));
    s->push_back(char(0x80 | (c >> 6 & 0x3F)));
    s->push_back(char(0x80 | (c & 0x3F)));
  } else {
    s->push_back(char(0xF0 | c >> 18));
    s->push_back(char(0x80 | (c >> 12 & 0x3F)));
    s->push_back(char(0x80 | (c >> 6 & 0x3F)));
    s->push_back(char(0x80 | (c & 0x3F)));
  }
}

// The character that starts at text[*at], which moves past it; false at bytes that are not
// UTF-8 (a stray continuation byte, a cut sequence, an overlong form or a surrogate).
bool NextUtf8(std::string_view text, size_t* at, u32* character) {
  // The caller must keep *at below text.size(); both loops that call this test it first.
  const u8 lead = u8(text[*at]);
  size_t n;
  u32 c;
  if (lead < 0x80) n = 1, c = lead;
  else if ((lead & 0xE0) == 0xC0) n = 2, c = lead & 0x1Fu;
  else if ((lead & 0xF0) == 0xE0) n = 3, c = lead & 0x0Fu;
  else if ((lead & 0xF8) == 0xF0) n = 4, c = lead & 0x07u;
  else return false;
  // Checked before the continuation bytes are read, so a sequence cut off by the end of the text
  // is refused and not read past.
  if (text.size() - *at < n) return false;
  for (size_t i = 1; i < n; ++i) {
    const u8 b = u8(text[*at + i]);
    if ((b & 0xC0) != 0x80) return false;
    c = c << 6 | (b & 0x3Fu);
  }
  // Indexed by the sequence length: the smallest character that needs that many bytes. C0 80
  // decodes to 0, below 0x80, and is refused as overlong. The lead bytes F5 to F7 pass the mask
  // above, but F5 80 80 80 gives 0x140000, beyond the last character 0x10FFFF.
  constexpr u32 kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kLeast[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  *at += n;
  *character = c;
  // The outputs change only on success. After a failure *at still points at the bad sequence, and
  // CodePage_FromUtf8 reports that position.
  return true;
}

// "U+00E9" for a message.
std::string UnicodeName(u32 character) {
  char name[16];
  std::snprintf(name, sizeof name, "U+%04X", character);
  return name;
}

// The code of a Unicode character, -1 where the code page has none.
i32 CodeOf(u32 character) {
  // Searches the forward mapping instead of keeping a second table, so the two directions cannot
  // drift apart. U+20AC is found at code 0x80.
  for (u32 code = 0x20; code < 256; ++code)
    if (CodePage_Unicode(u8(code)) == character) return i32(code);
  return -1;
}

// ---- faces ----

struct LibraryCloser {
  void operator()(FT_Library l) const { FT_Done_FreeType(l); }
};
struct FaceCloser {
  void operator()(FT_Face f) const { FT_Done_Face(f); }
};

// A face named in a source: a file beside the source, else one of that name in the font
// folders (TOLVAR_FONT_DIRS, a list separated by ':', then the system's).
fs::path FindFace(const SourceFile& src, size_t line, const std::string& name) {
  // An absolute name replaces the parent folder under the path operator, so it is tried as it
  // stands. The folder search below compares bare file names, so a name with a folder in it can be
  // found only here.
  const fs::path beside = src.Path().parent_path() / name;
  if (fs::is_regular_file(beside)) return beside;
  std::vector<fs::path> roots;
  if (const char* dirs = std::getenv("TOLVAR_FONT_DIRS")) {
    const std::string list = dirs;
    // Empty entries are skipped. "/a::/b" gives "/a", then nothing at 3, then "/b"; at becomes 7,
    // past the size of 6, and the loop ends.
    for (size_t at = 0; at <= list.size();) {
      size_t end = list.find(':', at);
      if (end == std::string::npos) end = list.size();
      if (end > at) roots.push_back(list.substr(at, end - at));
      at = end + 1;
    }
  }
  roots.push_back("/usr/local/share/fonts");
  roots.push_back("/usr/share/fonts");
  std::string searched;
  // The first match wins, so the folders of the environment variable come before the system's. A
  // folder that cannot be opened sets error and is passed over, which lets absent folders stand in
  // the list.
  for (const fs::path& root : roots) {
    searched += (searched.empty() ? "" : ", ") + root.string();
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error))
      if (it->path().filename() == name && it->is_regular_file(error)) return it->path();
  }
  // Fail is relied on not to return: there is no path to give back after it.
  src.Fail(line, "no face '" + name + "' beside the source or in " + searched +
                     " (fonts-dejavu-core holds the DejaVu faces)");
}

// A scalable face at a size in pixels per em, read through its Unicode character map.
class Face {
 public:
  struct Glyph {
    i32 left = 0, top = 0, advance = 0;  // from the pen on the baseline, in pixels
    u32 width = 0, rows = 0;
    std::vector<u8> coverage;  // rows x width, top row first
  };

  // Each handle goes to its owner as soon as it exists, before the next check can fail. The size
  // is set last, and the metrics and glyphs read later depend on it.
  Face(const SourceFile& src, size_t line, const std::string& name, i64 pixels) : name_(name) {
    const fs::path path = FindFace(src, line, name);
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library)) src.Fail(line, "FreeType does not start");
    library_.reset(library);
    FT_Face face = nullptr;
    if (FT_New_Face(library, path.c_str(), 0, &face)) src.Fail(line, path.string() + " is not a face FreeType reads");
    face_.reset(face);
    // A face of fixed bitmaps offers only its own sizes, while the sources ask for any size in
    // pixels.
    if (!FT_IS_SCALABLE(face)) src.Fail(line, path.string() + " is not a scalable face");
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE)) src.Fail(line, path.string() + " has no Unicode character map");
    // A width of 0 tells FreeType to use the same size as the height.
    if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixels))) src.Fail(line, path.string() + " has no size " + std::to_string(pixels));
  }

  const std::string& Name() const { return name_; }
  // FreeType gives index 0 for a character the map lacks; that index is the face's "missing"
  // glyph.
  bool Has(u32 character) const { return FT_Get_Char_Index(face_.get(), character) != 0; }
  // Whole pixels above and below the baseline that the face's lines take.
  i32 Ascender() const { return i32((face_->size->metrics.ascender + 63) >> 6); }
  // FreeType counts in 1/64 pixel and gives the descender as negative below the baseline, hence
  // the sign change. Adding 63 rounds up: -241 becomes (241 + 63) >> 6 = 4 pixels.
  i32 Descender() const { return i32((-face_->size->metrics.descender + 63) >> 6); }

  // The hinted, anti-aliased glyph of a character the face has.
  Glyph Render(const SourceFile& src, size_t line, u32 character) const {
    // The face has a single glyph slot, which the next load overwrites. That is why the result is
    // copied into a Glyph of its own, and why a Face must not be shared between threads although
    // this method is const.
    FT_Face f = face_.get();
    if (FT_Load_Char(f, character, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) || f->glyph->bitmap.pixel_mode != FT_PIXEL_MODE_GRAY)
      src.Fail(line, name_ + " does not render " + UnicodeName(character));
    const FT_Bitmap& b = f->glyph->bitmap;
    Glyph g;
    g.left = f->glyph->bitmap_left;
    g.top = f->glyph->bitmap_top;
    // Rounded to the nearest pixel from 1/64 units: 467 becomes (467 + 32) >> 6 = 7.
    g.advance = i32((f->glyph->advance.x + 32) >> 6);
    g.width = b.width;
    g.rows = b.rows;
    g.coverage.resize(size_t(b.width) * b.rows);
    // The pitch can be wider than the glyph, so rows are copied one at a time without their
    // padding. A negative pitch means the bottom row comes first in memory: of 5 rows, the top one
    // is then read at 4 times the pitch.
    const i32 pitch = b.pitch < 0 ? -b.pitch : b.pitch;
    for (u32 y = 0; y < b.rows; ++y) {
      const u8* row = b.buffer + (b.pitch < 0 ? size_t(b.rows - 1 - y) : size_t(y)) * size_t(pitch);
      std::copy(row, row + b.width, g.coverage.begin() + ptrdiff_t(size_t(y) * b.width));
    }
    return g;
  }

 private:
  std::string name_;
  // Must stay declared before face_. Members are destroyed in reverse order, and FT_Done_FreeType
  // also frees the library's faces, so closing the library first would leave FT_Done_Face a dead
  // handle.
  std::unique_ptr<FT_LibraryRec_, LibraryCloser> library_;
  std::unique_ptr<FT_FaceRec_, FaceCloser> face_;
};

// ---- the glyph texture ----

constexpr u32 kGap = 1;              // clear texels around every glyph: no neighbour bleeds in
// Also the longest side of a lettering picture.
constexpr u32 kMaxTextureSide = 1024;

// The top left texel of the glyph itself, with the gap outside it.
struct Placement {
  u32 x = 0, y = 0;
};

// Shelves of glyphs, the tallest first, in a texture `width` wide; the height they take.
u32 Shelve(const std::vector<Face::Glyph>& glyphs, u32 width, std::vector<Placement>* at) {
  // Indices are sorted, not the glyphs, so (*at)[i] still belongs to glyphs[i]. The stable sort
  // keeps glyphs of equal height in code order, which makes the layout repeatable.
  std::vector<size_t> order(glyphs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return glyphs[a].rows > glyphs[b].rows; });
  at->assign(glyphs.size(), {});
  u32 x = kGap, y = kGap, shelf = 0;
  for (size_t i : order) {
    const Face::Glyph& g = glyphs[i];
    // No shelf can hold this glyph at this width. The placements are then incomplete, and the
    // caller moves on to a wider texture.
    if (g.width + 2 * kGap > width) return ~0u;
    // The glyph and its right gap must fit; otherwise a new shelf starts below the tallest glyph
    // of this one. In a width of 16, two glyphs of 6 x 8 land at x 1 and 8, and a third of 5 x 7
    // would end at 15 + 5 + 1 = 21, so it goes to (1, 10).
    if (x + g.width + kGap > width) {
      x = kGap;
      y += shelf + kGap;
      shelf = 0;
    }
    (*at)[i] = {x, y};
    x += g.width + kGap;
    shelf = std::max(shelf, g.rows);
  }
  return y + shelf + kGap;
}

// Gives 1 for 0. The value must not exceed 2^31, or p would shift out to 0 and the loop would
// never end.
u32 PowerOfTwoAtLeast(u32 v) {
  u32 p = 1;
  while (p < v) p <<= 1;
  return p;
}

// An ARGB texture of white texels: the alpha is the colour's coverage.
TextureImage WhiteImage(u32 width, u32 height) {
  // The clear texels are white too, so filtering at a glyph's edge fades the alpha without pulling
  // in a dark colour.
  TextureImage image;
  image.format = TextureFormat_ARGB8888;
  image.width = u16(width);
  image.height = u16(height);
  image.pitch = width * 4;
  image.pixels.assign(size_t(image.pitch) * height, 0);
  for (size_t i = 0; i < image.pixels.size(); i += 4) image.pixels[i] = image.pixels[i + 1] = image.pixels[i + 2] = 0xFF;
  return image;
}

// Alpha is the fourth byte of a texel. The position is not checked; it must lie inside the image.
u8& AlphaAt(TextureImage& image, u32 x, u32 y) { return image.pixels[size_t(y) * image.pitch + size_t(x) * 4 + 3]; }

// Parses "A-B" or "A" (codes 0 to 255) into `first` and `last`.
bool ParseRange(const std::string& word, u32* first, u32* last) {
  // Only the first dash splits, so "1-2-3" leaves "2-3" as the second number, which the digit
  // check refuses. "5-" fails on the empty half.
  const size_t dash = word.find('-');
  const std::string a = word.substr(0, dash), b = dash == std::string::npos ? a : word.substr(dash + 1);
  const auto number = [](const std::string& s, u32* out) {
    // At most three digits reach stoul, so it can neither throw nor overflow; 256 to 999 are
    // turned down by the comparison after it.
    if (s.empty() || s.size() > 3 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    *out = u32(std::stoul(s));
    return *out < 256;
  };
  return number(a, first) && number(b, last) && *first <= *last;
}

}  // namespace

// 0 stands for "no character": the control codes, 0x7F and the unused places of the table. Callers
// test for it before using the result.
u32 CodePage_Unicode(u8 code) {
  if (code < 0x20 || code == 0x7F) return 0;
  if (code < 0x80 || code >= 0xA0) return code;
  return kHighCodes[code - 0x80];
}

// Stops at the first character it cannot convert. The output then holds the part before it, and
// error is written only in that case.
bool CodePage_FromUtf8(std::string_view utf8, std::string* out, std::string* error) {
  out->clear();
  for (size_t at = 0; at < utf8.size();) {
    u32 c = 0;
    if (!NextUtf8(utf8, &at, &c)) {
      *error = "byte " + std::to_string(at + 1) + " of the text is not UTF-8";
      return false;
    }
    const i32 code = CodeOf(c);
    if (code < 0) {
      std::string shown;
      // A control character is named by its number alone, since printing it would garble the
      // message.
      if (c >= 0x20) AppendUtf8(&shown, c);
      *error = (shown.empty() ? UnicodeName(c) : "'" + shown + "' (" + UnicodeName(c) + ")") +
               " is not a character of the game's code page";
      return false;
    }
    out->push_back(char(code));
  }
  return true;
}

// Code 233 reads "'é' (code 233)"; a code without a character, such as 129, is just "code 129".
std::string CodePage_Describe(u8 code) {
  const u32 c = CodePage_Unicode(code);
  if (!c) return "code " + std::to_string(code);
  std::string s = "'";
  AppendUtf8(&s, c);
  return s + "' (code " + std::to_string(code) + ")";
}

// Takes the words of a 'font' line: face at 2, size at 3, options after. The wanted codes are
// rendered into glyphs, shelved into the smallest texture that holds them, and then written with
// their offsets as one packed font. Any error ends in Fail with the line's index.
BuiltFont FontSource_Build(const SourceFile& src, size_t index, const std::vector<std::string>& words) {
  if (words.size() < 4) src.Fail(index, "'font' wants a file name, a face and a size in pixels");
  const i64 pixels = src.Integer(index, words, 3, 4, 128);
  u32 cellWidth = 0, cellHeight = 0;
  CharacterSet asked;
  for (size_t i = 4; i < words.size();) {
    if (words[i] == "cell") {
      if (i + 2 >= words.size()) src.Fail(index, "'cell' wants a width and a height");
      cellWidth = u32(src.Integer(index, words, i + 1, 1, 256));
      cellHeight = u32(src.Integer(index, words, i + 2, 1, 256));
      i += 3;
    } else if (words[i] == "characters") {
      if (i + 1 == words.size()) src.Fail(index, "'characters' wants codes or ranges of codes");
      // Takes all remaining words, so 'cell' has to come before 'characters'; after it, "cell"
      // would be refused as a range.
      for (++i; i < words.size(); ++i) {
        u32 first = 0, last = 0;
        if (!ParseRange(words[i], &first, &last)) src.Fail(index, "'" + words[i] + "' is not a code or a range of codes (0 to 255)");
        for (u32 code = first; code <= last; ++code) {
          // A code listed by hand must have a character. The default set below instead leaves such
          // codes out silently.
          if (!CodePage_Unicode(u8(code))) src.Fail(index, "code " + std::to_string(code) + " is no character of the game's code page");
          asked.set(code);
        }
      }
    } else {
      src.Fail(index, "unexpected '" + words[i] + "'");
    }
  }
  // Without 'characters' the font asks for the whole page: 218 codes, the two blanks included.
  if (asked.none())
    for (u32 code = 0; code < 256; ++code) asked.set(code, CodePage_Unicode(u8(code)) != 0);

  const Face face(src, index, words[2], pixels);
  BuiltFont built;
  std::vector<Face::Glyph> glyphs;
  std::vector<u8> codes;
  for (u32 code = 0; code < 256; ++code) {
    if (!asked[code]) continue;
    const u32 character = CodePage_Unicode(u8(code));
    // Blanks are exempt because they are never drawn, so a face without a no-break space still
    // serves.
    if (!IsBlank(code) && !face.Has(character))
      src.Fail(index, face.Name() + " has no glyph for " + CodePage_Describe(u8(code)));
    // Set before the blanks and inkless characters are skipped: the font shows them although they
    // get no glyph.
    built.shows.set(code);
    if (IsBlank(code)) continue;
    Face::Glyph g = face.Render(src, index, character);
    // A character without ink (a format mark) advances like a blank.
    if (std::none_of(g.coverage.begin(), g.coverage.end(), [](u8 a) { return a != 0; })) continue;
    glyphs.push_back(std::move(g));
    // Runs in step with glyphs: codes[i] is the code of glyphs[i], which the table below relies
    // on.
    codes.push_back(u8(code));
  }
  // The table holds frame + 1 in a byte.
  if (glyphs.size() > 255) src.Fail(index, "more than 255 glyphs");

  // Tries widths from 16 up, doubling, and takes the first whose height, rounded to a power of
  // two, is no greater. The three glyphs of 6 x 8, 6 x 8 and 5 x 7 need 18 rows at width 16, which
  // rounds to 32 and is too tall; at width 32 they share one shelf of 10 rows, giving 32 x 16.
  u32 width = 16, height = ~0u;
  std::vector<Placement> at;
  for (; width <= kMaxTextureSide; width *= 2) {
    const u32 used = Shelve(glyphs, width, &at);
    // The test for ~0u must come first: PowerOfTwoAtLeast would not end on that value.
    if (used != ~0u && PowerOfTwoAtLeast(used) <= width) {
      height = PowerOfTwoAtLeast(used);
      break;
    }
  }
  if (width > kMaxTextureSide) src.Fail(index, "the glyphs do not fit one texture of 1024 x 1024 texels");

  FontDesc font;
  // With ascender 13, descender 4 and a cell 20 high, the baseline lies 13 + (20 - 17) / 2 = 14
  // pixels below the top.
  const i32 ascender = face.Ascender(), descender = face.Descender();
  // The baseline: the face's lines centred in a cell's height.
  const i32 baseline = cellHeight ? ascender + (i32(cellHeight) - ascender - descender) / 2 : ascender;
  TextureImage texture = WhiteImage(width, height);
  i32 widest = 0;
  for (size_t i = 0; i < glyphs.size(); ++i) {
    const Face::Glyph& g = glyphs[i];
    for (u32 y = 0; y < g.rows; ++y)
      for (u32 x = 0; x < g.width; ++x) AlphaAt(texture, at[i].x + x, at[i].y + y) = g.coverage[size_t(y) * g.width + x];
    FontGlyph frame;
    // Texture coordinates run from edge to edge of the glyph, without the gap: x 8 and width 6 in
    // a texture of 32 give 0.25 to 0.4375.
    frame.leftU = f32(at[i].x) / f32(width);
    frame.topV = f32(at[i].y) / f32(height);
    frame.rightU = f32(at[i].x + g.width) / f32(width);
    frame.bottomV = f32(at[i].y + g.rows) / f32(height);
    frame.width = i16(g.width);
    frame.height = i16(g.rows);
    frame.advance = i16(cellWidth ? i32(cellWidth) : g.advance);
    // Centres the advance, not the ink, so the face's own side bearings survive. Cell 10, advance
    // 7 and left 1 give 1 + 3 / 2 = 2.
    frame.xOffset = i16(g.left + (cellWidth ? (i32(cellWidth) - g.advance) / 2 : 0));
    // Turns FreeType's height above the baseline into a distance down from the line's top:
    // baseline 14 and top 9 give 5.
    frame.yOffset = i16(baseline - g.top);
    widest = std::max(widest, g.advance);
    font.glyphs.push_back(frame);
    font.table[codes[i]] = u8(i + 1);
  }
  // Measured even when the space was not asked for, since the default advance needs it. A face
  // without a space gets a third of the size: 6 for 20 pixels.
  const i32 space = face.Has(' ') ? face.Render(src, index, ' ').advance : i32(pixels / 3);
  font.proportional = cellWidth ? 0 : 1;
  font.defaultAdvance = u32(cellWidth ? i32(cellWidth) : space);
  font.cellWidth = u32(cellWidth ? i32(cellWidth) : std::max(widest, space));
  font.lineHeight = u32(cellHeight ? i32(cellHeight) : ascender + descender);
  font.textures.push_back(std::move(texture));
  built.file = FontFile_Write(font);
  return built;
}

// ---- pictures of words ----

namespace {

constexpr u32 kTile = 32;

// Source-over of a colour at a coverage onto an ARGB texel (colours not premultiplied).
u32 Over(u32 below, u32 colour, u32 coverage) {
  // Ink alpha and coverage multiply, so half-covered, half-transparent ink counts about a quarter.
  const f32 a = f32(colour >> 24) / 255.0f * f32(coverage) / 255.0f;
  const f32 b = f32(below >> 24) / 255.0f;
  const f32 out = a + b * (1 - a);
  // Both layers are clear; going on would divide by zero below.
  if (out <= 0) return 0;
  u32 result = u32(out * 255.0f + 0.5f) << 24;
  for (u32 shift = 0; shift < 24; shift += 8) {
    // Dividing by the resulting alpha keeps the colour unpremultiplied: ink on a clear texel keeps
    // its full colour and only its alpha drops. White at alpha 0x80 over opaque black gives
    // 0xFF808080.
    const f32 c = (f32(colour >> shift & 0xFF) * a + f32(below >> shift & 0xFF) * b * (1 - a)) / out;
    result |= u32(std::clamp(c + 0.5f, 0.0f, 255.0f)) << shift;
  }
  return result;
}

}  // namespace

// Runs the source line by line as drawing commands on one canvas, so later lines paint over
// earlier ones and 'face' and 'ink' hold until changed. The finished canvas is then cut into tiles
// for a sprite file.
Bytes LetteringSource_Build(const fs::path& path) {
  const SourceFile src(path);
  i64 width = 0, height = 0;
  std::vector<u32> canvas;
  std::unique_ptr<Face> face;
  u32 ink = 0xFFFFFFFF;
  // A width of 0 means no 'size' line has been read, as the smallest accepted side is 32.
  const auto need = [&](size_t line, bool wantFace) {
    if (!width) src.Fail(line, "'size' first");
    if (wantFace && !face) src.Fail(line, "no 'face' before it");
  };
  for (size_t line = 0; line < src.LineCount(); ++line) {
    const std::vector<std::string> w = src.Words(line);
    if (w.empty()) continue;
    if (w[0] == "size") {
      if (width) src.Fail(line, "a second 'size'");
      src.ExpectCount(line, w, 3);
      width = src.Integer(line, w, 1, kTile, kMaxTextureSide);
      height = src.Integer(line, w, 2, kTile, kMaxTextureSide);
      if (width % kTile || height % kTile) src.Fail(line, "the sides are multiples of " + std::to_string(kTile));
      canvas.assign(size_t(width * height), 0);
    } else if (w[0] == "ground") {
      need(line, false);
      src.ExpectCount(line, w, 2);
      u32 colour;
      if (!Content_ParseColour(w[1], &colour)) src.Fail(line, "'" + w[1] + "' is not a colour (RRGGBB or AARRGGBB)");
      // Replaces every texel without blending, so a 'ground' after other drawing wipes it out.
      std::fill(canvas.begin(), canvas.end(), colour);
    } else if (w[0] == "face") {
      need(line, false);
      src.ExpectCount(line, w, 3);
      face = std::make_unique<Face>(src, line, w[1], src.Integer(line, w, 2, 4, 512));
    } else if (w[0] == "ink") {
      src.ExpectCount(line, w, 2);
      if (!Content_ParseColour(w[1], &ink)) src.Fail(line, "'" + w[1] + "' is not a colour (RRGGBB or AARRGGBB)");
    } else if (w[0] == "frame") {
      need(line, false);
      src.ExpectCount(line, w, 6);
      const i64 x0 = src.Integer(line, w, 1, 0, width - 1), y0 = src.Integer(line, w, 2, 0, height - 1);
      // The right and bottom edges are exclusive and at most the canvas size, so the loops below
      // need no bounds check.
      const i64 x1 = src.Integer(line, w, 3, x0 + 1, width), y1 = src.Integer(line, w, 4, y0 + 1, height);
      // At the shorter side's full length the border meets itself and the frame becomes a filled
      // box.
      const i64 thick = src.Integer(line, w, 5, 1, std::min(x1 - x0, y1 - y0));
      for (i64 y = y0; y < y1; ++y)
        for (i64 x = x0; x < x1; ++x)
          if (x < x0 + thick || x >= x1 - thick || y < y0 + thick || y >= y1 - thick)
            canvas[size_t(y * width + x)] = Over(canvas[size_t(y * width + x)], ink, 255);
    } else if (w[0] == "text") {
      need(line, true);
      if (w.size() < 5) src.Fail(line, "'text' wants x, the baseline's y, left, centre or right, and the words");
      const i64 x = src.Integer(line, w, 1, 0, width), baseline = src.Integer(line, w, 2, 0, height);
      if (w[3] != "left" && w[3] != "centre" && w[3] != "right") src.Fail(line, "'" + w[3] + "' is not left, centre or right");
      // The words are the rest of the line as written.
      const std::string& raw = src.Raw(line);
      // The alignment word is looked up in the raw line because the split words carry no
      // positions. Cutting the text there keeps runs of spaces between the words.
      size_t start = raw.find(w[3]);
      start = raw.find_first_not_of(" \t", start + w[3].size());
      const std::string_view text = std::string_view(raw).substr(start);
      // All glyphs are rendered before any is drawn, because centre and right need the total
      // advance to place the pen.
      std::vector<Face::Glyph> glyphs;
      i64 advance = 0;
      for (size_t at = 0; at < text.size();) {
        u32 c = 0;
        if (!NextUtf8(text, &at, &c)) src.Fail(line, "the words are not UTF-8");
        if (!face->Has(c)) {
          std::string shown;
          AppendUtf8(&shown, c);
          src.Fail(line, face->Name() + " has no glyph for '" + shown + "'");
        }
        glyphs.push_back(face->Render(src, line, c));
        advance += glyphs.back().advance;
      }
      // With x 200 and a total advance of 101, left starts at 200, centre at 150 and right at 99.
      i64 pen = w[3] == "left" ? x : w[3] == "centre" ? x - advance / 2 : x - advance;
      for (const Face::Glyph& g : glyphs) {
        for (u32 gy = 0; gy < g.rows; ++gy)
          for (u32 gx = 0; gx < g.width; ++gx) {
            const u8 coverage = g.coverage[size_t(gy) * g.width + gx];
            // Skipped before the edge check, so a glyph's empty margin may hang over the picture's
            // edge; only ink there is an error.
            if (!coverage) continue;
            // Rows count downwards while top counts up from the baseline: baseline 40 and top 9
            // put the first row at 31.
            const i64 px = pen + g.left + gx, py = baseline - g.top + gy;
            if (px < 0 || py < 0 || px >= width || py >= height) src.Fail(line, "the words run past the picture's edge");
            u32& texel = canvas[size_t(py * width + px)];
            texel = Over(texel, ink, coverage);
          }
        pen += g.advance;
      }
    } else {
      src.Fail(line, "unknown line '" + w[0] + "'");
    }
  }
  if (!width) src.FailFile("no 'size' line");

  // Tiles of the canvas, the same tile once; a clear tile is an empty cell.
  SpriteFileDesc picture;
  picture.cellWidth = kTile;
  picture.lineHeight = kTile;
  picture.tileColumns = u32(width / kTile);
  picture.tileRows = u32(height / kTile);
  // Maps to the frame's number plus 1, leaving 0 for the clear tile.
  std::map<std::string, u8> seen;  // a tile's texels as the key
  for (u32 row = 0; row < picture.tileRows; ++row)
    for (u32 column = 0; column < picture.tileColumns; ++column) {
      TextureImage tile;
      tile.format = TextureFormat_ARGB8888;
      tile.width = tile.height = u16(kTile);
      tile.pitch = kTile * 4;
      ByteWriter texels;
      bool clear = true;
      for (u32 y = 0; y < kTile; ++y)
        for (u32 x = 0; x < kTile; ++x) {
          const u32 texel = canvas[size_t(row * kTile + y) * size_t(width) + column * kTile + x];
          // Only alpha counts: a tile whose texels carry colour at alpha 0 is still empty.
          clear = clear && (texel >> 24) == 0;
          texels.U32(texel);
        }
      tile.pixels = texels.Take();
      if (clear) {
        picture.tiles.push_back(0);
        continue;
      }
      const std::string key(tile.pixels.begin(), tile.pixels.end());
      auto it = seen.find(key);
      if (it == seen.end()) {
        // The check comes before the insertion, so the largest number stored is 255, the most a u8
        // holds.
        if (picture.frames.size() == 255) src.FailFile("more than 255 different tiles of " + std::to_string(kTile) + " pixels");
        it = seen.emplace(key, u8(picture.frames.size() + 1)).first;
        picture.frames.push_back({tile, i16(kTile), 0, 0});
      }
      // One entry for each cell, clear ones included, row by row from the top left; a cell's
      // position in the picture follows from this order alone.
      picture.tiles.push_back(it->second);
    }
  if (picture.frames.empty()) src.FailFile("the picture is clear: nothing to draw");
  return SpriteFile_Write(picture);
}
