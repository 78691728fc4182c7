// Terrain sources: the size and place of the terrain, the level's origin height, its base
// height and hills (a negative height makes a hollow), its materials with their textures, the
// sun, and a text map of where each material lies. The terrain writer of tests/support makes
// the files from them.
#include <algorithm>
#include <cmath>
#include <map>

#include "tests/support/terrain_build.h"
#include "tools/tolvar-content/content.h"
#include "world/terrain.h"

namespace {

constexpr size_t kNameMax = 63;

// Answers which material lies at a point of the terrain. The bounds and rows must be filled in
// before At is called, and the rows must hold known keys, or the lookup throws.
struct MaterialMap {
  std::map<char, u32> keys;
  i64 width = 0, height = 0;
  std::vector<std::string> rows;  // the highest y first
  f64 x0 = 0, y0 = 0, x1 = 1, y1 = 1;

  // The map is stretched over the whole terrain.
  u32 At(f64 x, f64 y) const {
    // The clamp takes in the far edge: with a width of 4, a point halfway gives column 2, while x1
    // itself gives 4 and is brought back to 3.
    const i64 col = std::clamp(i64(std::floor((x - x0) / (x1 - x0) * f64(width))), i64(0), width - 1);
    // Rows run from the top down while y grows upwards, hence the 1 minus. With a height of 4, y1
    // gives row 0 and y0 gives 4, clamped to 3.
    const i64 row = std::clamp(i64(std::floor((1 - (y - y0) / (y1 - y0)) * f64(height))), i64(0), height - 1);
    return keys.at(rows[size_t(row)][size_t(col)]);
  }
};

}  // namespace

// Works in two passes over one line counter: settings up to the 'map' line, then the map's rows to
// the end of the file. The settings may come in any order before the map, so checks that depend on
// several of them wait until the first loop is done.
fs::path TerrainSource_Build(const fs::path& path, const fs::path& outFolder) {
  const SourceFile src(path);
  const std::string name = path.stem().string();
  if (!Content_IsName(name, kNameMax)) src.FailFile("'" + name + "' is not a terrain name");

  TerrainBuildDesc d;
  MaterialMap map;
  std::vector<std::string> textures;
  bool haveCells = false, haveCorner = false, haveMap = false;
  size_t line = 0;
  for (; line < src.LineCount() && !haveMap; ++line) {
    // The second word is exempt from the comment rule, so that '#' can serve as a map key in a
    // 'key' line.
    const std::vector<std::string> w = src.Words(line, 1);
    if (w.empty()) continue;
    const std::string& k = w[0];
    if (k == "cells") {
      src.ExpectCount(line, w, 3);
      d.cellsX = src.Integer(line, w, 1, 1, 256);
      d.cellsY = src.Integer(line, w, 2, 1, 256);
      haveCells = true;
    } else if (k == "corner") {
      src.ExpectCount(line, w, 3);
      constexpr i64 kReach = i64(1) << 28;
      d.cornerX = src.Integer(line, w, 1, -kReach, kReach);
      d.cornerY = src.Integer(line, w, 2, -kReach, kReach);
      // The remainder of a negative corner is negative or zero, so testing for non-zero works on
      // both sides: -32768 passes and -40000 leaves -7232.
      if (d.cornerX % 32768 || d.cornerY % 32768) src.Fail(line, "the corner is not a multiple of 32768 units");
      haveCorner = true;
    } else if (k == "origin") {
      src.ExpectCount(line, w, 2);
      d.originZ = src.Integer(line, w, 1, 0, i64(1) << 28);
      if (d.originZ % 32768) src.Fail(line, "the origin is not a multiple of 32768 units");
    } else if (k == "base") {
      src.ExpectCount(line, w, 2);
      d.base = src.Real(line, w, 1);
    } else if (k == "hill") {
      src.ExpectCount(line, w, 5);
      const TerrainBuildHill h{src.Real(line, w, 1), src.Real(line, w, 2), src.Real(line, w, 3), src.Real(line, w, 4)};
      if (!(h.radius > 0)) src.Fail(line, "a hill's radius must be above 0");
      d.hills.push_back(h);
    } else if (k == "material") {
      src.ExpectCount(line, w, 5);
      if (d.materials.size() == kTerrainMaterials) src.Fail(line, "more than 32 materials");
      if (!Content_IsName(w[1], kNameMax)) src.Fail(line, "'" + w[1] + "' is not a texture name");
      // Materials may share a texture. This list of names runs parallel to d.textures, so a
      // position found here is also the index of the image there, and an image is read once
      // however many materials name it.
      auto found = std::find(textures.begin(), textures.end(), w[1]);
      if (found == textures.end()) {
        const fs::path image = path.parent_path() / "textures" / (w[1] + ".img");
        if (!fs::is_regular_file(image)) src.Fail(line, "no image source " + image.string());
        d.textures.push_back(ImageSource_Read(image));
        textures.push_back(w[1]);
        found = textures.end() - 1;
      }
      const TerrainBuildMaterial m{u32(found - textures.begin()), src.Real(line, w, 2), src.Real(line, w, 3),
                                   u32(src.Integer(line, w, 4, 0, 255))};
      if (!(m.nearRepeat >= 0.25 && m.farRepeat >= 0.25)) src.Fail(line, "a repeat must be at least 0.25 metres");
      d.materials.push_back(m);
    } else if (k == "sun") {
      src.ExpectCount(line, w, 4);
      const f64 v[3] = {src.Real(line, w, 1), src.Real(line, w, 2), src.Real(line, w, 3)};
      const f64 len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      // A height above 0 also means that the length is not 0, so the division below is sound. A
      // sun of 3 0 4 has length 5 and becomes 0.6 0 0.8.
      if (!(v[2] > 0)) src.Fail(line, "the sun must stand above the horizon");
      for (int a = 0; a < 3; ++a) d.sun[a] = v[a] / len;
    } else if (k == "ambient") {
      src.ExpectCount(line, w, 2);
      d.ambient = f64(src.Integer(line, w, 1, 0, 255));
    } else if (k == "boxes") {
      src.ExpectCount(line, w, 4);
      d.boxLevel = i32(src.Integer(line, w, 1, 8, 15));
      d.lightMapSize = u32(src.Integer(line, w, 2, 8, 256));
      d.maskSize = u32(src.Integer(line, w, 3, 8, 256));
      // A power of two shares no bit with the number below it: 64 & 63 is 0, while 96 & 95 is 64
      // and fails. The ranges above have already kept out 0.
      for (u32 s : {d.lightMapSize, d.maskSize})
        if (s & (s - 1)) src.Fail(line, "light-map and mask sizes are 8, 16, 32, 64, 128 or 256");
    } else if (k == "key") {
      src.ExpectCount(line, w, 3);
      if (w[1].size() != 1) src.Fail(line, "a key is one character");
      // This checks against the most materials there can be, not those named so far, so a key may
      // come before its material. The map rows check against the real count.
      const u32 m = u32(src.Integer(line, w, 2, 0, kTerrainMaterials - 1));
      if (!map.keys.emplace(w[1][0], m).second) src.Fail(line, "key '" + w[1] + "' is given twice");
    } else if (k == "map") {
      src.ExpectCount(line, w, 3);
      map.width = src.Integer(line, w, 1, 1, 1024);
      map.height = src.Integer(line, w, 2, 1, 1024);
      // Ends the loop after its increment, so that line already stands on the first map row when
      // the second loop begins.
      haveMap = true;
    } else {
      src.Fail(line, "unknown line '" + k + "'");
    }
  }
  if (!haveCells) src.FailFile("gives no 'cells'");
  if (!haveCorner) src.FailFile("gives no 'corner'");
  if (d.materials.empty()) src.FailFile("names no material");
  if (!haveMap) src.FailFile("has no 'map'");
  for (; line < src.LineCount(); ++line) {
    // Rows are taken raw because their characters are keys: splitting into words would cut a row
    // at a '#'.
    const std::string& row = src.Raw(line);
    // Once the map is full, blank lines and comments may follow. Before that they are not skipped:
    // an empty line counts as a row of 0 keys and fails.
    if (i64(map.rows.size()) == map.height) {
      if (!src.Words(line).empty()) src.Fail(line, "more map rows than " + std::to_string(map.height));
      continue;
    }
    if (i64(row.size()) != map.width)
      src.Fail(line, "a map row of " + std::to_string(row.size()) + " keys, not " + std::to_string(map.width));
    for (char c : row) {
      auto key = map.keys.find(c);
      if (key == map.keys.end()) src.Fail(line, std::string("key '") + c + "' has no material");
      // By now the materials are all known, so a key that points past the last one is caught here.
      // Keys that no row uses are not checked.
      if (key->second >= d.materials.size())
        src.Fail(line, std::string("key '") + c + "' names material " + std::to_string(key->second) + " of " +
                           std::to_string(d.materials.size()));
    }
    map.rows.push_back(row);
  }
  if (i64(map.rows.size()) != map.height)
    src.FailFile("has " + std::to_string(map.rows.size()) + " map rows, not " + std::to_string(map.height));
  // A cell is 32768 units wide, so a corner at 0 with 4 cells puts the far edge at 131072.
  map.x0 = f64(d.cornerX), map.y0 = f64(d.cornerY);
  map.x1 = map.x0 + f64(d.cellsX) * 32768, map.y1 = map.y0 + f64(d.cellsY) * 32768;
  // The function holds a reference to the local map, so it must not be called after this method
  // returns. TerrainBuild_Make runs while the map is still alive.
  d.material = [&map](f64 x, f64 y) { return map.At(x, y); };

  // A fault in the description comes back as text in files.error, which is turned into an error on
  // the source before a folder or file is made.
  TerrainBuildFiles files = TerrainBuild_Make(d);
  if (!files.error.empty()) src.FailFile(files.error);
  files.qsc = "// The terrain's materials and tile maps, built from " + path.filename().string() + ".\n" + files.qsc;
  fs::create_directories(outFolder);
  const fs::path base = outFolder / name;
  const std::string failed = TerrainBuild_Write(files, base.string());
  if (!failed.empty()) throw ContentError(failed, 0, "cannot be written");
  return base.string() + ".ctr";
}
