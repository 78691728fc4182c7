#include "tests/support/terrain_build.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "render/terrain/terrainpatch.h"
#include "tests/support/terrain_files.h"
#include "tests/support/textureset_files.h"
#include "world/terrain.h"
#include "world/terrain_collision.h"

namespace {

constexpr f64 kUnitsPerMetre = 4096.0;
constexpr i64 kCellSide = i64(1) << (kTerrainLeafLevel + 1);  // 32768: a leaf cube's edge
constexpr i32 kFieldsPerHalfEdge = 24;
constexpr i32 kFieldMax = 63;
// Quads per side of every cell: 16 vertices keep a record of two materials within the walk's
// small frame-data records (1600 bytes).
constexpr i32 kCellQuads = 3;
constexpr i32 kCoarsestDepth = 7;  // the render walk stops no higher up
constexpr u32 kNoCell = 0xffffffffu;
constexpr u32 kMaxNodes = 0xffff;  // children are u16

class Builder {
 public:
  explicit Builder(const TerrainBuildDesc& d) : d_(d) {
    x0_ = f64(d.cornerX), y0_ = f64(d.cornerY);
    x1_ = x0_ + f64(d.cellsX * kCellSide), y1_ = y0_ + f64(d.cellsY * kCellSide);
  }

  std::string Check() const {
    if (d_.cellsX < 1 || d_.cellsY < 1 || d_.cellsX > 256 || d_.cellsY > 256) return "cells are 1 to 256 per side";
    if (d_.cornerX % kCellSide || d_.cornerY % kCellSide)
      return "the corner is not a multiple of " + std::to_string(kCellSide) + " units";
    if (d_.materials.empty() || d_.materials.size() > kTerrainMaterials) return "1 to 32 materials";
    for (const TerrainBuildMaterial& m : d_.materials) {
      if (m.texture >= d_.textures.size()) return "a material names a texture the set has not";
      if (!(m.nearRepeat >= 0.25 && m.farRepeat >= 0.25)) return "a texture repeat is at least 0.25 metres";
    }
    if (!(d_.sun[2] > 0)) return "the sun must stand above the horizon";
    if (d_.boxLevel < 8 || d_.boxLevel > 15) return "the box level is 8 to 15";
    for (const u32 s : {d_.lightMapSize, d_.maskSize})
      if (s < 8 || s > 256 || (s & (s - 1))) return "light-map and mask sizes are 8, 16, 32, 64, 128 or 256";
    if (d_.originZ < 0 || d_.originZ > (i64(1) << 28) || d_.originZ % kCellSide)
      return "the origin's z is a multiple of " + std::to_string(kCellSide) + " units from 0 to 2^28";
    // Every sample of a leaf cell must fit a layer of cubes above the trees' zero, at most the
    // one above the world's zero.
    const f64 lowest = f64(-d_.originZ) / kUnitsPerMetre;
    for (i64 j = 0; j <= d_.cellsY * kCellQuads; ++j)
      for (i64 i = 0; i <= d_.cellsX * kCellQuads; ++i) {
        const f64 x = x0_ + f64(i) * kCellSide / kCellQuads, y = y0_ + f64(j) * kCellSide / kCellQuads;
        const f64 h = TerrainBuild_Height(d_, x, y) / kUnitsPerMetre;
        if (!(h >= lowest && h <= kTerrainBuildMaxHeight)) {
          char m[160];
          std::snprintf(m, sizeof m, "the height at %.1f, %.1f metres is %.2f; the terrain holds %g to %.1f metres",
                        x / kUnitsPerMetre, y / kUnitsPerMetre, h, lowest, kTerrainBuildMaxHeight);
          return m;
        }
      }
    // A cell that dips below zero lies in a lower layer, which must hold its highest sample too.
    for (i64 j = 0; j < d_.cellsY; ++j)
      for (i64 i = 0; i < d_.cellsX; ++i) {
        f64 low, high;
        const f64 floor = CellFloor(i, j, &low, &high);
        if (high <= floor + kTerrainBuildMaxHeight * kUnitsPerMetre) continue;
        char m[200];
        std::snprintf(m, sizeof m,
                      "the cell at %.1f, %.1f metres runs from %.2f to %.2f metres; one that dips below zero holds "
                      "%g to %.1f metres",
                      (x0_ + f64(i * kCellSide)) / kUnitsPerMetre, (y0_ + f64(j * kCellSide)) / kUnitsPerMetre,
                      low / kUnitsPerMetre, high / kUnitsPerMetre, floor / kUnitsPerMetre,
                      floor / kUnitsPerMetre + kTerrainBuildMaxHeight);
        return m;
      }
    return "";
  }

  // The floor (world z) of the layer of cubes that holds leaf cell (i, j): the world's zero, or
  // the whole layer step below it that its lowest sample needs; with its lowest and highest
  // samples.
  f64 CellFloor(i64 i, i64 j, f64* low, f64* high) const {
    *low = HUGE_VAL, *high = -HUGE_VAL;
    for (i32 b = 0; b <= kCellQuads; ++b)
      for (i32 a = 0; a <= kCellQuads; ++a) {
        const f64 h = Height(x0_ + f64(i * kCellSide) + f64(a) * kCellSide / kCellQuads,
                             y0_ + f64(j * kCellSide) + f64(b) * kCellSide / kCellQuads);
        *low = std::min(*low, h);
        *high = std::max(*high, h);
      }
    return *low >= 0 ? 0.0 : std::floor(*low / kCellSide) * kCellSide;
  }

  f64 Height(f64 x, f64 y) const { return TerrainBuild_Height(d_, x, y); }
  u32 MaterialAt(f64 x, f64 y) const {
    const u32 m = d_.material ? d_.material(x, y) : 0;
    return m < d_.materials.size() ? m : 0;
  }
  bool Inside(f64 x, f64 y) const { return x >= x0_ && x < x1_ && y >= y0_ && y < y1_; }

  // The cell of a cube: a grid over the part of its square that the terrain covers, out to
  // whole field steps, so that a coarse cube whose steps are larger than the terrain still
  // draws it; triangles counter-clockwise seen from above, each a strip of its own.
  u32 AddCell(const std::array<i64, 3>& centre, i32 level) {
    const f64 e = std::ldexp(1.0, level);
    const f64 unit = e / kFieldsPerHalfEdge;
    i32 lo[2], hi[2];
    const f64 t0[2] = {x0_, y0_}, t1[2] = {x1_, y1_};
    for (int a = 0; a < 2; ++a) {
      const f64 low = f64(centre[a]) - e;
      lo[a] = i32(std::floor((std::max(t0[a], low) - low) / unit + 1e-9));
      hi[a] = i32(std::ceil((std::min(t1[a], f64(centre[a]) + e) - low) / unit - 1e-9));
      if (hi[a] <= lo[a]) hi[a] = lo[a] + 1;
    }
    const i32 qx = std::min(kCellQuads, hi[0] - lo[0]), qy = std::min(kCellQuads, hi[1] - lo[1]);
    TerrainLeafDesc cell;
    const f64 floor = f64(centre[2]) - e - f64(d_.originZ);  // the world's z
    for (i32 j = 0; j <= qy; ++j)
      for (i32 i = 0; i <= qx; ++i) {
        const i32 fx = lo[0] + (hi[0] - lo[0]) * i / qx, fy = lo[1] + (hi[1] - lo[1]) * j / qy;
        const f64 x = f64(centre[0]) - e + fx * unit, y = f64(centre[1]) - e + fy * unit;
        const i32 fz = i32(std::lround((Height(x, y) - floor) / unit));
        cell.vertices.push_back({u8(fx), u8(fy), u8(std::clamp(fz, 0, kFieldMax))});
      }
    for (i32 j = 0; j < qy; ++j)
      for (i32 i = 0; i < qx; ++i) {
        const u8 v00 = u8(j * (qx + 1) + i), v10 = u8(v00 + 1), v01 = u8(v00 + qx + 1), v11 = u8(v01 + 1);
        cell.triangles.push_back({v00, v10, v11});
        cell.triangles.push_back({v00, v11, v01});
      }
    Bytes bytes = TerrainFile_Leaf(cell);
    for (size_t k = 0; k < cell.triangles.size(); ++k) bytes[8 + 4 * k + 3] = u8(kTerrainStripEnd >> 24);
    const u32 offset = u32(leaves_.size());
    leaves_.insert(leaves_.end(), bytes.begin(), bytes.end());
    ++cells_;
    return offset;
  }

  // The octree: the path of every leaf cube from the root; the nodes from the coarsest depth
  // the walk draws down to the leaves carry cells.
  std::string Nodes(Bytes* out) {
    nodes_.assign(2, {});
    depth_.assign(2, 0);
    centre_.assign(2, {0, 0, 0});
    nodes_[1].leafOffset = kNoCell;
    for (i64 j = 0; j < d_.cellsY; ++j)
      for (i64 i = 0; i < d_.cellsX; ++i) {
        f64 low, high;
        const i64 floor = i64(CellFloor(i, j, &low, &high)) + d_.originZ;  // the trees' z
        const i64 p[3] = {d_.cornerX + i * kCellSide + kCellSide / 2, d_.cornerY + j * kCellSide + kCellSide / 2,
                          floor + kCellSide / 2};
        if (!Path(p)) return "the terrain needs more than 65535 octree nodes";
      }
    for (size_t n = 2; n < nodes_.size(); ++n)
      if (depth_[n] >= kCoarsestDepth) {
        nodes_[n].leafOffset = AddCell(centre_[n], 30 - depth_[n]);
        cellList_.push_back({nodes_[n].leafOffset, depth_[n], centre_[n]});
      }
    *out = TerrainFile_Nodes(nodes_);
    return "";
  }
  const Bytes& Leaves() const { return leaves_; }
  u32 NodeCount() const { return u32(nodes_.size()); }
  u32 CellCount() const { return cells_; }
  const std::vector<TerrainBuildCell>& CellList() const { return cellList_; }

  f64 BoxSide() const { return std::ldexp(1.0, 31 - d_.boxLevel); }
  std::vector<std::array<f64, 2>> Boxes() const {
    const f64 side = BoxSide();
    std::vector<std::array<f64, 2>> out;
    for (f64 y = std::floor(y0_ / side) * side; y < y1_; y += side)
      for (f64 x = std::floor(x0_ / side) * side; x < x1_; x += side) out.push_back({x, y});
    return out;
  }

  // The sun's Lambert light, shadowed by the hills between, over the ambient floor.
  u8 Light(f64 x, f64 y) const {
    const f64 d = 0.25 * kUnitsPerMetre;
    const f64 dx = (Height(x + d, y) - Height(x - d, y)) / (2 * d), dy = (Height(x, y + d) - Height(x, y - d)) / (2 * d);
    const f64* s = d_.sun;
    f64 lambert = std::max(0.0, (-dx * s[0] - dy * s[1] + s[2]) / std::sqrt(dx * dx + dy * dy + 1));
    const f64 top = (kTerrainBuildMaxHeight + 1) * kUnitsPerMetre;
    const f64 h0 = Height(x, y) + 0.1 * kUnitsPerMetre;
    for (f64 t = kUnitsPerMetre; lambert > 0; t += kUnitsPerMetre) {
      const f64 pz = h0 + s[2] * t;
      if (pz > top) break;
      if (Height(x + s[0] * t, y + s[1] * t) > pz) lambert = 0;
    }
    const f64 ambient = std::clamp(d_.ambient, 0.0, 255.0);
    return u8(std::lround(ambient + (255 - ambient) * lambert));
  }

 private:
  bool Path(const i64 p[3]) {
    u32 node = 1;
    std::array<i64, 3> c = {0, 0, 0};
    for (i32 level = 30; level > kTerrainLeafLevel; --level) {
      u32 g = 0;
      for (int a = 0; a < 3; ++a) g |= u32(((u64(p[a]) ^ (u64(1) << 30)) >> level) & 1u) << a;
      const i64 h = i64(1) << (level - 1);
      for (int a = 0; a < 3; ++a) c[a] += (g >> a & 1u) ? h : -h;
      if (!(nodes_[node].childBits >> g & 1u)) {
        if (nodes_.size() >= kMaxNodes) return false;
        TerrainNodeDesc child;
        child.leafOffset = kNoCell;
        nodes_.push_back(child);
        depth_.push_back(31 - level);
        centre_.push_back(c);
        nodes_[node].child[g] = u16(nodes_.size() - 1);
        nodes_[node].childBits |= u8(1u << g);
      }
      node = nodes_[node].child[g];
    }
    return true;
  }

  const TerrainBuildDesc& d_;
  f64 x0_, y0_, x1_, y1_;
  Bytes leaves_;
  u32 cells_ = 0;
  std::vector<TerrainBuildCell> cellList_;
  std::vector<TerrainNodeDesc> nodes_;
  std::vector<i32> depth_;
  std::vector<std::array<i64, 3>> centre_;
};

// 32 layers of seven values, one per cube level: {0, 0, 0, far scale x 2, far tile map, near
// scale x 2, near tile map}. A layer's scale is the texture's repeats per half edge of a cube
// of that level.
std::string MaterialCall(u32 index, const TerrainBuildMaterial& m) {
  std::string s = "CreateTerrainMaterial(" + std::to_string(index) + ", " + std::to_string(m.game);
  char buf[96];
  for (u32 level = 0; level < kTerrainMaterialLayers; ++level) {
    const f64 e = std::ldexp(1.0, 30 - i32(level));
    const f64 nearScale = e / (m.nearRepeat * kUnitsPerMetre), farScale = 2 * e / (m.farRepeat * kUnitsPerMetre);
    std::snprintf(buf, sizeof buf, ",\n  0, 0.0, 0.0, %.9g, %u, %.9g, %u", 2 * farScale, index, 2 * nearScale, index);
    s += buf;
  }
  return s + ");\n";
}

}  // namespace

f64 TerrainBuild_Height(const TerrainBuildDesc& d, f64 x, f64 y) {
  const f64 mx = x / kUnitsPerMetre, my = y / kUnitsPerMetre;
  f64 h = d.base;
  for (const TerrainBuildHill& hill : d.hills) {
    const f64 r = std::hypot(mx - hill.x, my - hill.y);
    if (r < hill.radius) h += hill.height * 0.5 * (1 + std::cos(M_PI * r / hill.radius));
  }
  return h * kUnitsPerMetre;
}

TerrainBuildFiles TerrainBuild_Make(const TerrainBuildDesc& d) {
  TerrainBuildFiles f;
  Builder b(d);
  f.error = b.Check();
  if (!f.error.empty()) return f;
  f.error = b.Nodes(&f.ctr);
  if (!f.error.empty()) return f;
  f.cmd = b.Leaves();
  f.nodes = b.NodeCount();
  f.cells = b.CellCount();
  f.cellList = b.CellList();
  f.tex = TextureSetFile_Write(9, d.textures, 0, std::nullopt);

  const f64 side = b.BoxSide();
  f.boxes = b.Boxes();
  // Light-map texel (i, j) lies at the box's corner plus i + 1/2 and j + 1/2 texels; rows go
  // along +y.
  std::vector<std::pair<u32, Bytes>> blocks;
  const u32 ln = d.lightMapSize;
  for (const auto& box : f.boxes) {
    Bytes texels(size_t(ln) * ln);
    for (u32 j = 0; j < ln; ++j)
      for (u32 i = 0; i < ln; ++i)
        texels[size_t(j) * ln + i] = b.Light(box[0] + (i + 0.5) * side / ln, box[1] + (j + 0.5) * side / ln);
    blocks.emplace_back(ln, std::move(texels));
  }
  f.lmp = TerrainFile_LightMaps(blocks);

  std::vector<u32> sizes;
  std::vector<Bytes> masks;
  const u32 mn = d.maskSize;
  for (u32 m = 1; m < d.materials.size(); ++m)
    for (const auto& box : f.boxes) {
      Bytes mask(size_t(mn) * mn / 8, 0);
      bool any = false;
      for (u32 j = 0; j < mn; ++j)
        for (u32 i = 0; i < mn; ++i) {
          const f64 x = box[0] + (i + 0.5) * side / mn, y = box[1] + (j + 0.5) * side / mn;
          if (!b.Inside(x, y) || b.MaterialAt(x, y) != m) continue;
          mask[size_t(j) * (mn / 8) + i / 8] |= u8(1u << (i & 7));
          any = true;
        }
      if (!any) continue;
      if (sizes.size() == kTerrainModifierEntries) {
        f.error = "the materials need more than 256 masks";
        return f;
      }
      sizes.push_back(mn);
      masks.push_back(std::move(mask));
    }
  f.bit = TerrainFile_ModifierTable(sizes, masks);

  for (u32 m = 0; m < d.materials.size(); ++m) {
    f.qsc += MaterialCall(m, d.materials[m]);
    f.qsc += "CreateTerrainTileMap(" + std::to_string(m);
    for (u32 k = 0; k < kTerrainTileMapSize; ++k) f.qsc += ", " + std::to_string(d.materials[m].texture);
    f.qsc += ");\n";
  }
  return f;
}

std::string TerrainBuild_Write(const TerrainBuildFiles& f, const std::string& base) {
  const std::pair<const char*, const Bytes*> files[] = {{".tex", &f.tex}, {".lmp", &f.lmp}, {".bit", &f.bit},
                                                        {".cmd", &f.cmd}, {".ctr", &f.ctr}};
  // Written beside the file and renamed over it: a failed write leaves no partial file under
  // the file's name.
  auto put = [](const std::string& path, const void* data, size_t size) {
    const std::string part = path + ".part";
    {
      std::ofstream out(part, std::ios::binary | std::ios::trunc);
      out.write(static_cast<const char*>(data), std::streamsize(size));
      if (!out) return false;
    }
    return std::rename(part.c_str(), path.c_str()) == 0;
  };
  for (const auto& [ext, bytes] : files)
    if (!put(base + ext, bytes->data(), bytes->size())) return base + ext;
  if (!put(base + ".qsc", f.qsc.data(), f.qsc.size())) return base + ".qsc";
  return "";
}
