/*
 * Unpacks a stored terrain cell into a render record: positions, two texture layers for each
 * material in use and an optional light-map layer. TerrainPatch_Measure checks the cell, fills the
 * work struct and returns the record's size, or 0 to refuse it; TerrainPatch_ChoosePool finds a
 * pool for a size, and TerrainPatch_Write fills the memory from the same input and work without
 * checking the cell again. Base vertices come first; a derived vertex names a base vertex as its
 * parent, and its deltas hold the difference to that parent.
 */
#include "render/terrain/terrainpatch.h"

#include <cmath>
#include <cstring>

#include "core/error.h"
#include "platform/display/textureset.h"

namespace {

u32 Rd32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }
i32 Rd16(const u8* p) { return i16(u16(p[0] | p[1] << 8)); }

constexpr size_t kLayerTexture = sizeof(void*);

u32 LayerSize(u32 vertexCount, u32 baseCount) {
  const size_t bytes = kLayerTexture + sizeof(TerrainLayerEntry) * vertexCount +
                       sizeof(TerrainLayerDelta) * (vertexCount - baseCount);
  // Rounded up to a multiple of 8, so the pointer that opens the next layer stays aligned: 100
  // bytes become 104.
  return u32((bytes + 7) & ~size_t(7));
}

// Whether the mask's bit at (x, y) is set; a point outside the mask reads as clear.
bool MaskBit(const TerrainTextureModifier& m, f64 x, f64 y) {
  const f64 s = std::trunc(f64(m.scale) * (x - m.originX)), t = std::trunc(f64(m.scale) * (y - m.originY));
  const f64 side = f64(8u << m.shift);
  if (!(s >= 0) || !(t >= 0) || s >= side || t >= side) return false;
  const u32 i = u32(s), j = u32(t);
  // A row is 1 << shift bytes of eight texels each. With shift 5, texel (10, 2) is bit 2 of byte 1
  // + 64 = 65.
  return (m.mask[(i >> 3) + (size_t(j) << m.shift)] >> (i & 7)) & 1u;
}

void WarnOnce(bool* warned, const char* what, i64 value) {
  if (*warned) return;
  *warned = true;
  Sys_Warning("Terrain: %s %lld is out of range; ignored", what, static_cast<long long>(value));
}

bool g_warnedLevel = false, g_warnedShift = false, g_warnedTileMap = false, g_warnedTexture = false;

// A texture-modifier record usable as a lookup: its shift selects a row of whole bytes.
bool ModifierUsable(const TerrainTextureModifier* m) {
  if (!m || !m->mask || m->shift == 0) return false;
  if (m->shift > kTerrainMaxModifierShift) {
    WarnOnce(&g_warnedShift, "texture-modifier shift", m->shift);
    return false;
  }
  return true;
}

const TextureRecord* TileTexture(const TerrainPatchInput& in, f32 tileMapValue, u32 column, u32 row) {
  const i64 map = i64(tileMapValue);
  if (map < 0 || map >= i64(kTerrainTileMaps)) {
    WarnOnce(&g_warnedTileMap, "tile map", map);
    return nullptr;
  }
  const u8 index = in.tileMaps[map].values[(row & 7) * 8 + (column & 7)];
  if (!in.textureSet) return nullptr;
  if (index >= in.textureSet->count) {
    WarnOnce(&g_warnedTexture, "terrain texture", index);
    return nullptr;
  }
  return &in.textureSet->textures[index];
}

struct LayerPlacement {
  f32 k, ox, oy, oz;
  const TextureRecord* texture;
};

// `k` and the offsets must agree on scale: 256 << (22 - level) equals the half size 2^(30 -
// level), so a shift one larger goes with a kFactor of 0.5.
LayerPlacement Place(const TerrainPatchInput& in, f32 scale, f32 tileMap, f32 kFactor, i32 shift) {
  const f64 e = std::ldexp(1.0, 30 - in.level);
  LayerPlacement p{};
  p.k = f32(scale * kFactor / e);
  u32 t[3];
  for (int a = 0; a < 3; ++a) {
    const i64 v = i64(std::trunc(f64(scale) * in.centre[a]));
    // The low 8 bits place the centre within a texture tile and the next 3 pick the tile-map cell;
    // height picks none. A shifted value of 771 gives 3 and 3, so an offset of 4 / 256 in column
    // 3.
    t[a] = u32(v >> shift) & (a == 2 ? 0xffu : 0x7ffu);
  }
  p.ox = f32((t[0] & 0xff) + 1) / 256.0f;
  p.oy = f32((t[1] & 0xff) + 1) / 256.0f;
  p.oz = f32((t[2] & 0xff) + 1) / 256.0f;
  p.texture = TileTexture(in, tileMap, t[0] >> 8, t[1] >> 8);
  return p;
}

// Selector 0 projects from above, the others from the side with z as v. An odd quarter turn
// exchanges x and y, so `swapped` flips the choice of horizontal axis.
void Project(const LayerPlacement& p, u32 selector, u32 swapped, const f32 r[3], f32* u, f32* v) {
  if (selector == 0) {
    *u = r[0] * p.k + p.ox;
    *v = r[1] * p.k + p.oy;
    return;
  }
  if ((selector ^ swapped) & 1u) *u = r[1] * p.k + p.oy;
  else *u = r[0] * p.k + p.ox;
  *v = r[2] * p.k + p.oz;
}

}  // namespace

TerrainCellVertex TerrainCell_DecodeVertex(u32 word, u32 orientation) {
  i32 a = i32((word >> 26) & 63) - 24;
  const i32 b = i32((word >> 20) & 63) - 24;
  const i32 c = i32((word >> 14) & 63) - 24;
  // The mirror has to come before the quarter turn, as the reverse order gives another result.
  // Fields 30 and 20 decode to a = 6, b = -4; orientation 5 makes a -6 and then gives x = 4, y =
  // -6.
  if (orientation & 4u) a = -a;
  TerrainCellVertex v{};
  switch (orientation & 3u) {
    case 1: v.x = -b, v.y = a; break;
    case 2: v.x = -a, v.y = -b; break;
    case 3: v.x = b, v.y = -a; break;
    default: v.x = a, v.y = b; break;
  }
  v.z = c;
  v.nearSelector = (word >> 8) & 3u;
  v.farSelector = (word >> 6) & 3u;
  v.parent = word & 63u;
  return v;
}

u32 TerrainPatch_Measure(const TerrainPatchInput& in, TerrainPatchWork* w) {
  if (in.level < kTerrainPatchMinLevel || in.level > kTerrainPatchMaxLevel) {
    WarnOnce(&g_warnedLevel, "cube level", in.level);
    return 0;
  }
  const u8* cell = in.cell;
  if (!cell) return 0;
  const i32 strips = Rd16(cell), offset = Rd16(cell + 2), base = Rd16(cell + 4), derived = Rd16(cell + 6);
  if (strips < 0 || offset < 0 || base < 0 || derived < 0) return 0;
  const u32 total = u32(base) + u32(derived);
  if (total == 0 || total > kTerrainCellMaxVertices) return 0;
  w->vertexCount = total;
  w->baseCount = u32(base);
  w->stripCount = u32(strips);
  w->strips = cell + 8;
  for (i32 s = 0; s < strips; ++s) {
    // Checked here because TerrainPatch_Write only stores the pointer; the strips are not copied,
    // so the cell must outlive the record.
    const u8* sw = w->strips + 4 * s;
    if (sw[0] >= total || sw[1] >= total || sw[2] >= total) return 0;
  }
  const u8* words = cell + 8 + offset;
  // Decoded coordinates of -24 to 24 span the cube: at level 16, 24 steps make 2^14 = 16384 units.
  const f64 unit = std::ldexp(1.0, 30 - in.level) / 24.0;
  const TerrainHeightModifier* hm = in.level >= 14 && in.height && in.height->grid ? in.height : nullptr;
  const TerrainPatchLightMap* lm = in.lightMap && in.lightMap->texture ? in.lightMap : nullptr;
  w->materialSet = 0;
  for (u32 i = 0; i < total; ++i) {
    const u32 word = Rd32(words + 4 * i);
    const TerrainCellVertex v = TerrainCell_DecodeVertex(word, in.orientation);
    const bool isBase = i < w->baseCount;
    // TerrainPatch_Write reads the parent's entry to form the deltas, so the parent has to be a
    // base vertex.
    if (!isBase && v.parent >= w->baseCount) return 0;
    w->word[i] = word;
    w->parent[i] = u8(isBase ? i : v.parent);
    const f64 rx = v.x * unit, ry = v.y * unit;
    f64 rz = v.z * unit;
    const f64 x = in.centre[0] + rx, y = in.centre[1] + ry;
    f64 h = 0;
    if (hm) {
      // A sample of 64 is neutral; 66 gives 512. At level 14 base vertices keep the change apart
      // in `height`, while the others have it added to z directly.
      const f64 d = (Terrain_SampleHeight(*hm, x, y) - 64.0) * 256.0;
      if (isBase && in.level == 14) h = d;
      else rz += d;
    }
    w->rel[i][0] = f32(rx);
    w->rel[i][1] = f32(ry);
    w->rel[i][2] = f32(rz);
    w->height[i] = f32(h);
    if (lm) {
      w->lu[i] = f32((x - lm->originX) * lm->scale / 256.0 + lm->offset / 256.0);
      w->lv[i] = f32((y - lm->originY) * lm->scale / 256.0 + lm->offset / 256.0);
    }
    u8 m1 = 0;
    for (u32 k = 0; k < in.textureCount && k < kTerrainPatchTextureModifiers; ++k) {
      const TerrainTextureModifier* tm = in.textures[k];
      // The first mask covering the vertex wins, and an unusable entry ends the list, hiding those
      // after it. Without a hit the material is 0.
      if (!ModifierUsable(tm)) break;
      if (MaskBit(*tm, x, y)) {
        m1 = tm->material < kTerrainMaterials ? tm->material : 0;
        break;
      }
    }
    w->m1[i] = m1;
    w->materialSet |= 1u << m1;
  }
  for (u32 i = 0; i < total; ++i) {
    const u8 pm = w->m1[w->parent[i]];
    // A derived vertex whose parent has another material takes that one as its second, so it
    // counts in both groups.
    w->m2[i] = i < w->baseCount || pm == w->m1[i] ? kTerrainNoMaterial : pm;
  }
  w->groupCount = u32(__builtin_popcount(w->materialSet));
  const u32 layer = LayerSize(total, w->baseCount);
  // Room for the light-map layer is counted even without a light map: three materials need seven
  // layers.
  return u32(sizeof(TerrainPatchHeader) + sizeof(TerrainPatchVertex) * total + size_t(layer) * (2 * w->groupCount + 1));
}

void TerrainPatch_Write(const TerrainPatchInput& in, const TerrainPatchWork& w, void* record) {
  auto* h = static_cast<TerrainPatchHeader*>(record);
  const u32 t = w.vertexCount, b = w.baseCount;
  for (int a = 0; a < 3; ++a) h->origin[a] = in.centre[a] - in.origin[a];
  h->counts = b << 16 | t;
  h->level = in.level;
  h->flags = in.orientation & kTerrainPatchMirrored;
  h->groupCount = w.groupCount;
  h->stripCount = w.stripCount;
  h->layerSize = LayerSize(t, b);
  h->strips = w.strips;
  h->lightMap = in.lightMap ? in.lightMap->texture : nullptr;

  TerrainPatchVertex* v = TerrainPatch_Vertices(h);
  for (u32 i = 0; i < t; ++i) {
    v[i].x = f32(h->origin[0] + w.rel[i][0]);
    v[i].y = f32(h->origin[1] + w.rel[i][1]);
    v[i].z = f32(h->origin[2] + w.rel[i][2]);
    if (i < b) v[i].height = w.height[i];
    else v[i].parent = w.parent[i];
  }

  const u32 swapped = in.orientation & 1u;
  const TerrainMaterial* materials = in.materials;
  u32 layerIndex = 0;
  for (u32 m = 0; m < kTerrainMaterials; ++m) {
    if (!(w.materialSet >> m & 1u)) continue;
    const f32* entry = materials[m].layers[in.level & 31];
    const LayerPlacement place[2] = {Place(in, entry[5], entry[6], 1.0f, 22 - in.level),
                                     Place(in, entry[3], entry[4], 0.5f, 23 - in.level)};
    for (int side = 0; side < 2; ++side, ++layerIndex) {
      u8* layer = TerrainPatch_Layer(h, layerIndex);
      const TextureRecord* texture = place[side].texture;
      std::memcpy(layer, &texture, sizeof texture);
      auto* e = const_cast<TerrainLayerEntry*>(TerrainLayer_Entries(layer));
      auto* d = const_cast<TerrainLayerDelta*>(TerrainLayer_Deltas(layer, t));
      for (u32 i = 0; i < t; ++i) {
        const u32 selector = side == 0 ? (w.word[i] >> 8) & 3u : (w.word[i] >> 6) & 3u;
        Project(place[side], selector, swapped, w.rel[i], &e[i].u, &e[i].v);
        // Slots run from 0 to 7, even for the first layer and odd for the second: 0 where the
        // vertex lacks this material, 2 where it is the second, 4 where it is the main one beside
        // a second, 6 where it is the only one. Parent 5 with slot 6 gives 160 + 24 = 184 in the
        // low half and 5 in the high half.
        u32 slot = 0;
        if (m == w.m2[i]) slot = 2;
        else if (m == w.m1[i]) slot = w.m2[i] != kTerrainNoMaterial ? 4 : 6;
        if (side == 1) slot = slot == 0 ? 1 : slot + 1;
        const u32 p = w.parent[i];
        e[i].colour = 32 * p + 4 * slot + (p << 16);
      }
      // Parents are base vertices, written before any derived one.
      for (u32 i = b; i < t; ++i) {
        d[i - b].du = e[w.parent[i]].u - e[i].u;
        d[i - b].dv = e[w.parent[i]].v - e[i].v;
      }
    }
  }
  // layerIndex is now twice the group count, the last layer of the measured size. lu and lv are
  // filled, as TerrainPatch_Measure tests the same texture pointer.
  if (h->lightMap) {
    u8* layer = TerrainPatch_Layer(h, layerIndex);
    std::memcpy(layer, &h->lightMap, sizeof h->lightMap);
    auto* e = const_cast<TerrainLayerEntry*>(TerrainLayer_Entries(layer));
    auto* d = const_cast<TerrainLayerDelta*>(TerrainLayer_Deltas(layer, t));
    for (u32 i = 0; i < t; ++i) {
      const u32 p = w.parent[i];
      e[i] = {32 * p | p << 16, w.lu[i], w.lv[i]};
    }
    for (u32 i = b; i < t; ++i) d[i - b] = {w.lu[w.parent[i]] - w.lu[i], w.lv[w.parent[i]] - w.lv[i]};
  }
}

// Takes the lowest pool with room if the record is smaller than its record size; otherwise only
// pools 1 and 2 are tried, and only when they come after that first one. A size equal to the
// record size counts as not fitting.
u32 TerrainPatch_ChoosePool(u32 size, const u32 freeCounts[kTerrainPoolCount]) {
  auto room = [&](u32 k) { return freeCounts[k] >= kTerrainPoolRoom; };
  u32 first = kTerrainPoolNone;
  for (u32 k = 0; k < kTerrainPoolCount && first == kTerrainPoolNone; ++k)
    if (room(k)) first = k;
  if (first == kTerrainPoolNone) return kTerrainPoolNone;
  if (size < kTerrainPoolRecordSizes[first]) return first;
  if (first == 0 && size < kTerrainPoolRecordSizes[1] && room(1)) return 1;
  if (first <= 1 && size < kTerrainPoolRecordSizes[2] && room(2)) return 2;
  return kTerrainPoolNone;
}
