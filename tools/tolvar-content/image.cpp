// Text palette images: a size, the colour of each key character, then the rows of keys.
#include <map>

#include "platform/assets2d/texture.h"
#include "tools/tolvar-content/content.h"

namespace {

// File textures are always mip-mapped, and mip-mapped sides must be powers of two.
constexpr i64 kMaxSide = 1024;

// Clearing the lowest set bit leaves nothing only for a power of two: 64 & 63 is 0, but 96 & 95 is
// 64. Zero would pass that test, hence the check on v first.
bool PowerOfTwo(i64 v) { return v > 0 && (v & (v - 1)) == 0; }

}  // namespace

TextureImage ImageSource_Read(const fs::path& path) {
  const SourceFile src(path);
  i64 width = 0, height = 0;
  std::map<char, u32> colours;
  size_t line = 0;
  for (; line < src.LineCount(); ++line) {
    const std::vector<std::string> w = src.Words(line, 1);
    if (w.empty()) continue;
    if (w[0] == "size") {
      // A width of 0 stands for no 'size' line yet, since the range below starts at 1.
      if (width) src.Fail(line, "a second 'size'");
      src.ExpectCount(line, w, 3);
      width = src.Integer(line, w, 1, 1, kMaxSide);
      height = src.Integer(line, w, 2, 1, kMaxSide);
      if (!PowerOfTwo(width) || !PowerOfTwo(height)) src.Fail(line, "texture sides must be powers of two");
    } else if (w[0] == "colour") {
      src.ExpectCount(line, w, 3);
      u32 argb;
      if (w[1].size() != 1) src.Fail(line, "a key is one character, not '" + w[1] + "'");
      if (!Content_ParseColour(w[2], &argb)) src.Fail(line, "'" + w[2] + "' is not a colour (RRGGBB or AARRGGBB)");
      if (!colours.emplace(w[1][0], argb).second) src.Fail(line, "key '" + w[1] + "' is given twice");
    } else if (w[0] == "pixels") {
      src.ExpectCount(line, w, 1);
      // Leaves line on the 'pixels' line itself; the row loop steps past it before it reads.
      break;
    } else {
      src.Fail(line, "unknown line '" + w[0] + "'");
    }
  }
  if (line == src.LineCount()) src.FailFile("no 'pixels' line");
  if (!width) src.Fail(line, "'pixels' before 'size'");

  TextureImage image;
  image.format = TextureFormat_ARGB8888;
  image.width = u16(width);
  image.height = u16(height);
  image.pitch = u32(width) * 4;
  ByteWriter texels;
  for (i64 row = 0; row < height; ++row) {
    // Here row equals the rows already read: with a height of 8 and five rows present, it reports
    // 5 of 8.
    if (++line >= src.LineCount()) src.FailFile("has " + std::to_string(row) + " of its " + std::to_string(height) + " rows");
    // The row is taken unsplit, so a blank counts as a key and an empty line between rows fails
    // the width check.
    const std::string& keys = src.Raw(line);
    if ((i64)keys.size() != width)
      src.Fail(line, "a row of " + std::to_string(keys.size()) + " keys, not " + std::to_string(width));
    for (size_t x = 0; x < keys.size(); ++x) {
      const auto c = colours.find(keys[x]);
      if (c == colours.end()) src.Fail(line, "column " + std::to_string(x + 1) + ": no colour for key '" + keys[x] + "'");
      texels.U32(c->second);
    }
  }
  // Starts after the last row; lines without words may still follow it.
  for (++line; line < src.LineCount(); ++line)
    if (!src.Words(line).empty()) src.Fail(line, "more rows than the size says");
  image.pixels = texels.Take();
  return image;
}
