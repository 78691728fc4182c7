// Sprite sets and text tables: the 2D files of the game's screens. A set names, line by line,
// the sprites, pictures, fonts and loose textures to write: sprites and textures from the .img
// images beside it (one image may stand under several names), pictures from an image or from a
// picture of words (.lettering), fonts from TrueType faces. A text table becomes a resource
// container of named texts, each checked against the fonts that draw it.
#include <algorithm>
#include <map>

#include "tests/support/bytes.h"
#include "tests/support/sprite_files.h"
#include "tests/support/texture_files.h"
#include "tools/tolvar-content/content.h"

namespace {

constexpr size_t kFileNameMax = 63;
constexpr i64 kMostFrames = 1000;

// Written beside the target and renamed over it: a failed write leaves no partial file.
void WriteOut(const SourceFile& src, size_t line, const fs::path& to, const Bytes& bytes) {
  fs::create_directories(to.parent_path());
  fs::path part = to;
  part += ".part";
  if (!Bytes_WriteFile(part.string(), bytes)) {
    std::error_code ignored;
    fs::remove(part, ignored);
    src.Fail(line, "cannot write " + to.string());
  }
  fs::rename(part, to);
}

// How a sprite of several frames runs out: frame k of n has the first k / (n - 1) of the
// image's rows (from the top) or columns (from the left) clear, so that its last is empty.
struct RunOut {
  u32 frames = 1;
  bool columns = false;
};

TextureImage Cleared(const TextureImage& image, const RunOut& out, u32 k) {
  TextureImage frame = image;
  const u32 extent = out.columns ? image.width : image.height;
  const u32 cleared = (k * extent + (out.frames - 1) / 2) / (out.frames - 1);
  const u32 texel = image.pitch / std::max<u32>(image.width, 1);
  for (u32 y = 0; y < image.height; ++y)
    for (u32 x = 0; x < image.width; ++x)
      if ((out.columns ? x : y) < cleared) std::fill_n(frame.pixels.begin() + y * image.pitch + x * texel, texel, u8(0));
  return frame;
}

Bytes Sprite(const TextureImage& image, bool picture, const RunOut& out = {}) {
  SpriteFileDesc d;
  if (out.frames == 1) d.frames.push_back({image});
  for (u32 k = 0; out.frames > 1 && k < out.frames; ++k) d.frames.push_back({Cleared(image, out, k)});
  d.cellWidth = image.width;
  d.lineHeight = image.height;
  if (picture) {  // one tile: the picture is the image
    d.tileColumns = 1;
    d.tileRows = 1;
    d.tiles = {1};
  }
  return SpriteFile_Write(d);
}

}  // namespace

void SpriteSetSource_Build(const fs::path& path, const fs::path& outFolder, const std::string& dataFolder,
                           BuiltFonts* fonts) {
  const SourceFile src(path);
  std::map<std::string, TextureImage> images;
  for (size_t line = 0; line < src.LineCount(); ++line) {
    const std::vector<std::string> w = src.Words(line);
    if (w.empty()) continue;
    const std::string& kind = w[0];
    if (kind != "sprite" && kind != "picture" && kind != "font" && kind != "texture")
      src.Fail(line, "'" + kind + "' is not sprite, picture, font or texture");
    if (w.size() < 2 || !Content_IsName(fs::path(w[1]).stem().string(), kFileNameMax) ||
        fs::path(w[1]).extension().empty())
      src.Fail(line, "'" + (w.size() < 2 ? std::string() : w[1]) + "' is not a file name");
    if (kind == "font") {
      BuiltFont font = FontSource_Build(src, line, w);
      WriteOut(src, line, outFolder / w[1], font.file);
      (*fonts)[(fs::path(dataFolder) / w[1]).generic_string()] = font.shows;
      continue;
    }
    RunOut out;
    if (kind == "sprite" && w.size() == 6 && w[3] == "frames") {
      out.frames = u32(src.Integer(line, w, 4, 2, kMostFrames));
      if (w[5] != "rows" && w[5] != "columns") src.Fail(line, "'" + w[5] + "' is not rows or columns");
      out.columns = w[5] == "columns";
    } else {
      src.ExpectCount(line, w, 3);
    }
    if (!Content_IsName(w[2], kFileNameMax)) src.Fail(line, "'" + w[2] + "' is not an image name");
    const fs::path lettering = path.parent_path() / (w[2] + ".lettering");
    if (kind == "picture" && fs::exists(lettering)) {
      if (fs::exists(path.parent_path() / (w[2] + ".img")))
        src.Fail(line, "both " + w[2] + ".img and " + w[2] + ".lettering: which is the picture?");
      WriteOut(src, line, outFolder / w[1], LetteringSource_Build(lettering));
      continue;
    }
    auto it = images.find(w[2]);
    if (it == images.end()) {
      const fs::path image = path.parent_path() / (w[2] + ".img");
      if (!fs::exists(image)) src.Fail(line, "no image " + image.string());
      it = images.emplace(w[2], ImageSource_Read(image)).first;
    }
    // A loose texture (the game's common textures) is the image as it stands.
    const Bytes bytes =
        kind == "texture" ? TextureFile_WriteV2(it->second) : Sprite(it->second, kind == "picture", out);
    WriteOut(src, line, outFolder / w[1], bytes);
  }
}

void TextsSource_Build(const fs::path& path, const fs::path& outFolder, const BuiltFonts& fonts) {
  const SourceFile src(path);
  std::vector<IresEntry> entries;
  std::map<std::string, size_t> seen;
  // "names PREFIX" before the first text: every entry is named PREFIX and its key (the menus
  // look their texts up as "LOCAL:language/key").
  std::string prefix;
  // "fonts FILE ..." before the first text: the fonts (paths below the data folder) that the
  // screens draw these texts in.
  std::vector<std::pair<std::string, const CharacterSet*>> drawnIn;
  for (size_t line = 0; line < src.LineCount(); ++line) {
    const std::vector<std::string> w = src.Words(line);
    if (w.empty()) continue;
    if (w[0] == "names" && entries.empty() && prefix.empty()) {
      src.ExpectCount(line, w, 2);
      prefix = w[1];
      continue;
    }
    if (w[0] == "fonts" && entries.empty() && drawnIn.empty()) {
      if (w.size() < 2) src.Fail(line, "'fonts' wants the fonts that draw the texts");
      for (size_t i = 1; i < w.size(); ++i) {
        const auto font = fonts.find(w[i]);
        if (font == fonts.end()) src.Fail(line, "no font " + w[i] + " is built (a 'font' line of a .sprites set makes it)");
        drawnIn.emplace_back(w[i], &font->second);
      }
      continue;
    }
    // A key is a name, or any words in double quotes (the game looks some texts up by
    // their English wording).
    const std::string& raw = src.Raw(line);
    const size_t first = raw.find(w[0]);
    std::string key = w[0];
    size_t keyEnd = first + w[0].size();
    if (raw[first] == '"') {
      const size_t close = raw.find('"', first + 1);
      if (close == std::string::npos || close == first + 1) src.Fail(line, "a quoted key wants its closing quote");
      key = raw.substr(first + 1, close - first - 1);
      keyEnd = close + 1;
      for (const char c : key)
        if (u8(c) < 0x20 || u8(c) > 0x7E) src.Fail(line, "a quoted key holds printable ASCII only");
      if (key.size() > kFileNameMax) src.Fail(line, "the quoted key is longer than " + std::to_string(kFileNameMax));
    } else if (!Content_IsName(w[0], kFileNameMax)) {
      src.Fail(line, "'" + w[0] + "' is not a text key");
    }
    if (!seen.emplace(key, line).second) src.Fail(line, "'" + key + "' is given twice");
    if (drawnIn.empty()) src.Fail(line, "a text before the 'fonts' line that names the fonts drawing the texts");
    // The text is the rest of the line as written, from the first word after the key, in the
    // game's code page.
    const size_t start = raw.find_first_not_of(" \t", keyEnd);
    std::string text, error;
    if (!CodePage_FromUtf8(start == std::string::npos ? "" : std::string_view(raw).substr(start), &text, &error))
      src.Fail(line, error);
    for (const char c : text)
      for (const auto& [name, shows] : drawnIn)
        if (!(*shows)[u8(c)]) src.Fail(line, CodePage_Describe(u8(c)) + " has no glyph in " + name);
    entries.push_back(IresWriter_Text(prefix + key, text));
  }
  WriteOut(src, 0, outFolder / (path.stem().string() + ".res"), IresWriter_Build(entries));
}
