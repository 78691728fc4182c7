/*
 * Bakes directional lights into the computed light maps of a task's objects. For each light the
 * meshes are drawn from the light's side into a buffer of texel ids, and the cells a texel covers
 * become its weight for that light. The weights times the light's colour are then summed per texel
 * and written as texel colours. LightmapBake_ComputeLight runs this chain, in which the texel id
 * ties weights, areas, normals and gathered light together. LightmapBake_Init has to come first,
 * as it creates the events and the occluder table. The scratch buffers are global, so two bakes
 * must not overlap.
 */
#include "render/objlightmaps/lightbake.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/memory.h"
#include "render/lights_dirlight.h"
#include "render/lights_source.h"
#include "render/objectlightmap.h"
#include "render/objlightmaps/lightmapinfo.h"
#include "render/objlightmaps/texelmap.h"
#include "world/models/mesh.h"
#include "world/models/modelpack.h"
#include "world/trace.h"
#include "world/world.h"

namespace {

// In a perspective view the stored depth is 1 / z, so this factor brings an occluder slightly
// nearer. In an orthographic view the stored depth is z and the factor pushes it back: 4000
// becomes about 4004, and a lit surface at the same depth wins.
constexpr f32 kOccluderBias = 1.001001f;
constexpr f32 kNearSideBias = 0.999f;
constexpr f32 kSightGap = 40.96f;  // the line of sight stops short of the surface by a centimetre
constexpr u32 kSightTrees = 9;
constexpr f64 kUnitsPerMetre = 4096.0;

// -1 means not allocated; the callers test for 0 or more before they send an event.
int g_isLight = -1, g_collect = -1, g_shoot = -1;
Mat3 g_sides[4];
u32* g_occluders = nullptr;

// Scratch of the collection, kept between computations and freed by LightmapBake_FreeBuffers.
std::vector<u32> g_items;
std::vector<f32> g_depth;
std::vector<i32> g_scratchIds;
std::vector<f32> g_scratchWeights;
// The transformed vertices of one entry: view space, and the stored depth and screen position.
struct ViewVertex {
  f32 x, y, z;
  // stored is z in an orthographic view and 1 / z in a perspective one. For a vertex before the
  // near plane it is z minus the plane's distance, so a value of 0 or less marks a triangle that
  // needs clipping.
  f32 sx, sy, stored;
  f32 lu, lv;
};
std::vector<ViewVertex> g_vertices;

f32 ReadF32(const u8* p) {
  f32 f;
  std::memcpy(&f, p, 4);
  return f;
}
u16 ReadU16(const u8* p) { return u16(p[0] | p[1] << 8); }
i16 ReadI16(const u8* p) { return i16(ReadU16(p)); }

// Rounding to cells, truncating as the conversions do: up is +0.99999 for values not
// negative, down is -0.99999 for negative ones.
i32 CellUp(f32 v) { return v >= 0.0f ? i32(v + 0.99999f) : i32(v); }
// 2.3 goes up to 3 and down to 2, -1.5 goes up to -1 and down to -2, so a span from one to the
// other holds the cells between its two edges.
i32 CellDown(f32 v) { return v >= 0.0f ? i32(v) : i32(v - 0.99999f); }

// Rounds down: 256 gives 8, 300 gives 8 as well, and both 0 and 1 give 0.
u32 Log2(u32 v) {
  u32 s = 0;
  while ((2u << s) <= v) ++s;
  return s;
}

// The drawing reads raw vertices, part records and light-map sizes without further checks, so a
// mesh has to pass all of these first.
bool HasLightmapData(const Mesh* mesh) {
  return mesh && Mesh_GetFormat(mesh) == MeshFormat_LightMapped && mesh->render.primitive != 0 &&
         mesh->render.vertices && mesh->render.lightMapCount > 0 && mesh->render.lightMaps && mesh->render.parts;
}

const Mesh* EntryMesh(const LightmapPartListEntry& e) {
  const auto* inst = static_cast<const ModelInstance*>(e.instance);
  return inst ? inst->mesh : nullptr;
}

LightmapInfo* OwnerOf(const LightmapPartList* list) {
  for (u32 i = 0; i < LightmapInfo_GetCount(); ++i) {
    LightmapInfo* l = LightmapInfo_GetRegistered(i);
    if (l && l->partList == list) return l;
  }
  return nullptr;
}

// Per texel id: the arrays of the computed maps' texels that carry it.
struct TexelRefs {
  // Each vector has one slot per id and holds null where no texel carries that id. The pointers
  // lead into the texel maps themselves, so they hold only as long as those maps do, and writing
  // through gathered or unshot changes the maps.
  u32 count = 0;
  std::vector<const f32*> area;
  std::vector<const Vec3f*> normal;
  std::vector<const Mat3*> orientation;
  std::vector<Vec3f*> gathered;
  std::vector<Vec3f*> unshot;
};

// Walks the texels of the computed maps and files each under its id. Texels with a negative id or
// one past the total are passed over; when several texels carry the same id, the last one visited
// is kept.
TexelRefs RefsOf(const LightmapInfo* info) {
  TexelRefs r;
  const LightmapPartList* list = info->partList;
  r.count = info->texelIdTotal;
  r.area.assign(r.count, nullptr);
  r.normal.assign(r.count, nullptr);
  r.orientation.assign(r.count, nullptr);
  r.gathered.assign(r.count, nullptr);
  r.unshot.assign(r.count, nullptr);
  if (!list) return r;
  for (u32 k = 0; k < list->count; ++k) {
    const LightmapPartListEntry& e = list->entries[k];
    const ObjectLightmap* m = e.map;
    if (!m || !m->texelMaps) continue;
    for (u32 p = 0; p < m->partCount; ++p) {
      LightmapTexelMap* t = m->texelMaps[p];
      if (!t) continue;
      const size_t n = size_t(m->parts[p].width) * size_t(m->parts[p].height);
      for (size_t i = 0; i < n; ++i) {
        const i32 id = t->ids[i];
        if (id < 0 || u32(id) >= r.count) continue;
        r.area[size_t(id)] = &t->area[i];
        r.normal[size_t(id)] = &t->normals[i];
        r.orientation[size_t(id)] = e.orientation;
        r.gathered[size_t(id)] = &t->gathered[i];
        r.unshot[size_t(id)] = &t->unshot[i];
      }
    }
  }
  return r;
}

Vec3f Sub(const Vec3f& a, const Vec3f& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// The outward normal of a triangle as the meshes wind them (clockwise seen from outside, as
// the renderer draws them).
Vec3f FaceNormal(const Vec3f& a, const Vec3f& b, const Vec3f& c) {
  Vec3f n;
  // The length is not 1, which is enough for the caller, as it looks only at the sign of a dot
  // product.
  Vec3f_Cross(n, Sub(c, a), Sub(b, a));
  return n;
}

// With a width of 256 and a half extent of 2048, an orthographic x of 1024 lands 64 cells right of
// the centre. In perspective u and v are divided by z along with x and y, because only then do
// they change linearly across the screen; the rasterizer divides them back.
LightmapRasterVertex Project(const LightmapRenderView& v, const LightmapViewVertex& p) {
  const f32 s = f32(v.width / 2);
  if (v.orthographic) {
    const f32 k = s / v.halfExtent;
    return {p.x * k + v.centreX, p.y * k + v.centreY, p.z, p.u, p.v};
  }
  const f32 w = 1.0f / p.z;
  return {p.x * w * s + v.centreX, p.y * w * s + v.centreY, w, p.u * w, p.v * w};
}

// The callers pass a vertex before the plane and one on or behind it, so the two depths differ and
// the division is defined. The depth is set to the plane's own value rather than interpolated,
// which keeps rounding from moving it off the plane.
LightmapViewVertex ToNear(const LightmapViewVertex& from, const LightmapViewVertex& to) {
  const f32 t = (kLightmapNearZ - from.z) / (to.z - from.z);
  auto mix = [t](f32 a, f32 b) { return a + (b - a) * t; };
  return {mix(from.x, to.x), mix(from.y, to.y), kLightmapNearZ, mix(from.u, to.u), mix(from.v, to.v)};
}

}  // namespace

int LightmapInfoEvent_IsLight() { return g_isLight; }
int LightmapInfoEvent_CollectLight() { return g_collect; }
int LightmapInfoEvent_ShootLight() { return g_shoot; }
const Mat3* LightmapBake_SideOrientations() { return g_sides; }
const u32* LightmapBake_OccluderTable() { return g_occluders; }

// Counts 4 bytes, 12 per light, and 8 per weight plus 4 for each light's record: two lights with
// 10 and 0 entries give 4 + 24 + 84 + 4 = 116. The sum is kept in 64 bits so that it can be capped
// instead of wrapping.
i32 LightList_ByteSize(const LightList* list) {
  if (!list) return 0;
  i64 size = 4 + 12 * i64(list->count);
  for (u32 i = 0; i < list->count; ++i) size += 8 * i64(list->lights[i].count) + 4;
  return size > 0x7fffffff ? 0x7fffffff : i32(size);
}

// ids and weights are allocated only for a record with entries. The records lie in the same block
// as the list, so they go with the last call and must be read before it.
void LightList_Free(LightList* list) {
  if (!list) return;
  for (u32 i = 0; i < list->count; ++i)
    if (list->lights[i].count >= 1) {
      Mem_Free(list->lights[i].weights);
      Mem_Free(list->lights[i].ids);
    }
  Mem_Free(list);
}

// Fills the triangle row by row between its long edge (top to bottom vertex) and the two short
// ones. A cell is replaced only by something strictly nearer, so at equal depth the triangle drawn
// first stays. The texture's sides have to be powers of two for the shift and the masks to address
// the right texel.
void Lightmap_RasterTriangle(const LightmapRenderView& view, const LightmapRasterVertex tri[3],
                             const LightmapTexture& texture) {
  const LightmapRasterVertex* a = &tri[0];
  const LightmapRasterVertex* b = &tri[1];
  const LightmapRasterVertex* c = &tri[2];
  // Three compare-and-swap steps leave a at the top, b in the middle and c at the bottom.
  if (b->y < a->y) std::swap(a, b);
  if (c->y < a->y) std::swap(a, c);
  if (c->y < b->y) std::swap(b, c);
  if (!(c->y > a->y)) return;  // no height (or not a number)
  const i32 y0 = std::max(CellUp(a->y), 0), y1 = std::min(CellDown(c->y), view.height - 1);
  const u32 shift = Log2(texture.width), uMask = texture.width - 1, vMask = texture.height - 1;
  auto lerp = [](const LightmapRasterVertex& p, const LightmapRasterVertex& q, f32 t) {
    return LightmapRasterVertex{p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t, p.depth + (q.depth - p.depth) * t,
                                p.u + (q.u - p.u) * t, p.v + (q.v - p.v) * t};
  };
  for (i32 y = y0; y <= y1; ++y) {
    const f32 fy = f32(y);
    // One end lies on the long edge and the other on the upper or lower short edge. When b and c
    // are level there is no lower edge to interpolate and b itself is the end. Which end is left
    // depends on the triangle, hence the swap below.
    LightmapRasterVertex l = lerp(*a, *c, (fy - a->y) / (c->y - a->y));
    LightmapRasterVertex r = fy < b->y ? lerp(*a, *b, (fy - a->y) / (b->y - a->y))
                             : c->y > b->y ? lerp(*b, *c, (fy - b->y) / (c->y - b->y))
                                           : *b;
    if (r.x < l.x) std::swap(l, r);
    const i32 x0 = std::max(CellUp(l.x), 0), x1 = std::min(CellDown(r.x), view.width - 1);
    if (x0 > x1) continue;
    const f32 span = r.x - l.x, inv = span > 0.0f ? 1.0f / span : 0.0f;
    const f32 dd = (r.depth - l.depth) * inv, du = (r.u - l.u) * inv, dv = (r.v - l.v) * inv;
    u32* items = view.items + size_t(y) * size_t(view.width);
    f32* depth = view.depth + size_t(y) * size_t(view.width);
    for (i32 x = x0; x <= x1; ++x) {
      const f32 t = f32(x) - l.x;
      const f32 d = l.depth + dd * t;
      f32 u = l.u + du * t, v = l.v + dv * t;
      if (view.orthographic) {
        if (!(d < depth[x])) continue;
      } else {
        // The buffer is cleared to 0 for perspective, standing for infinitely far, so a larger 1 /
        // z is nearer. What passes is also above 0, which makes the divisions below valid.
        if (!(d > depth[x])) continue;
        u /= d;
        v /= d;
      }
      // The masks wrap coordinates outside the texture: with a width of 256, -1 becomes 255. Row
      // 3, column 5 is then texel (3 << 8) + 5 = 773.
      const u32 iu = u32(i32(u)) & uMask, iv = u32(i32(v)) & vMask;
      items[x] = texture.texels[(iv << shift) + iu];
      depth[x] = d;
    }
  }
}

// Cuts the triangle at the near plane before projecting it, since dividing by a depth at or below
// 0 would throw vertices across the screen. Texture coordinates come in as plain texel units,
// because Project does the division by z.
void Lightmap_DrawTriangle(const LightmapRenderView& view, const LightmapViewVertex tri[3],
                           const LightmapTexture& texture) {
  bool near[3];
  u32 nears = 0;
  for (int i = 0; i < 3; ++i) nears += (near[i] = tri[i].z < kLightmapNearZ) ? 1 : 0;
  if (nears == 3) return;
  LightmapViewVertex out[4];
  u32 n = 3;
  if (nears == 0) {
    std::copy(tri, tri + 3, out);
  } else if (nears == 2) {
    // With two vertices before the plane, both slide along their edges towards the third one. Each
    // keeps its index, so the winding stays the same.
    const int far = !near[0] ? 0 : !near[1] ? 1 : 2;
    for (int i = 0; i < 3; ++i) out[i] = i == far ? tri[i] : ToNear(tri[i], tri[far]);
  } else {
    // One vertex in front of the plane: cut it off on both of its edges, a quadrilateral.
    const int o = near[0] ? 0 : near[1] ? 1 : 2;
    const LightmapViewVertex& p = tri[(o + 1) % 3];
    const LightmapViewVertex& q = tri[(o + 2) % 3];
    out[0] = ToNear(tri[o], p);
    out[1] = p;
    out[2] = q;
    out[3] = ToNear(tri[o], q);
    n = 4;
  }
  LightmapRasterVertex r[4];
  for (u32 i = 0; i < n; ++i) r[i] = Project(view, out[i]);
  Lightmap_RasterTriangle(view, r, texture);
  if (n == 4) {
    // The quadrilateral is split along the diagonal from corner 0 to corner 2; the call above has
    // drawn corners 0, 1 and 2.
    const LightmapRasterVertex second[3] = {r[0], r[2], r[3]};
    Lightmap_RasterTriangle(view, second, texture);
  }
}

void Lightmap_RenderParts(LightmapInfo* info, const LightmapRenderView& view) {
  const size_t cells = size_t(view.width) * size_t(view.height);
  // Items are cleared on every call but depths only on request. A second call can thus draw
  // against the first one's depths while its items show nothing but its own triangles.
  std::fill(view.items, view.items + cells, 0xFFFFFFFFu);
  if (view.clearDepth) std::fill(view.depth, view.depth + cells, view.orthographic ? FLT_MAX : 0.0f);
  const LightmapPartList* list = info ? info->partList : nullptr;
  if (!list) return;
  const f32 s = f32(view.width / 2);
  for (u32 k = 0; k < list->count; ++k) {
    const LightmapPartListEntry& e = list->entries[k];
    const bool own = e.level == view.lodPass;
    // A model with fewer levels than the pass is represented by its last one, so that it still
    // blocks light. With levelCount 2 in pass 3, the entry of level 1 steps in.
    const bool substitute = !own && e.levelCount <= view.lodPass && e.level + 1 == e.levelCount;
    if (!own && !substitute) continue;
    const Mesh* mesh = EntryMesh(e);
    if (!HasLightmapData(mesh) || !e.orientation || !e.position) continue;
    Mat3 combined;
    // Orientation and view basis are joined so that each vertex needs a single transform. The eye
    // is subtracted from the position in double precision, before the sum is narrowed to f32.
    Mat3_Compose(combined, view.basis, *e.orientation);
    const Vec3d rel{e.position->x - view.eye.x, e.position->y - view.eye.y, e.position->z - view.eye.z};
    const Vec3d offset = Mat3_TransformVec3d(view.basis, rel);
    const MeshRenderData& rd = mesh->render;
    g_vertices.resize(rd.vertexCount);
    for (u32 i = 0; i < rd.vertexCount; ++i) {
      const u8* src = rd.vertices + size_t(i) * kMeshLightMappedVertexSize;
      const Vec3f p = Mat3_Transform(combined, Vec3f{ReadF32(src), ReadF32(src + 4), ReadF32(src + 8)});
      ViewVertex& v = g_vertices[i];
      v.x = f32(p.x + offset.x);
      v.y = f32(p.y + offset.y);
      v.z = f32(p.z + offset.z);
      v.lu = ReadF32(src + 32);
      v.lv = ReadF32(src + 36);
      // Such a vertex has no usable screen position. The zeros are never projected, because the
      // sign of stored sends the triangle down the clipping path.
      if (v.z < kLightmapNearZ) {
        v.stored = v.z - kLightmapNearZ;
        v.sx = v.sy = 0.0f;
      } else if (view.orthographic) {
        v.stored = v.z;
        v.sx = v.x / view.halfExtent * s + view.centreX;
        v.sy = v.y / view.halfExtent * s + view.centreY;
      } else {
        v.stored = 1.0f / v.z;
        v.sx = v.x / v.z * s + view.centreX;
        v.sy = v.y / v.z * s + view.centreY;
      }
    }
    const ObjectLightmap* map = e.map;
    for (u32 b = 0; b < rd.partCount; ++b) {
      const MeshRenderPart& batch = rd.parts[b];
      if (batch.lightMapSlot >= rd.lightMapCount) continue;
      // The batch class word is the part's transparency word.
      if ((batch.transparent != 0) != (view.batchClass != 0)) continue;
      // The part's size gives the texture coordinates; its ids or texels are the texture.
      const u8* size = rd.lightMaps + size_t(batch.lightMapSlot) * kMeshLightMapEntrySize;
      const i32 pw = ReadI16(size), ph = ReadI16(size + 2);
      if (pw <= 0 || ph <= 0) continue;
      // By default a part draws from the occluder table. The cap of 256 keeps the texel index
      // below 256 * 256 = 65536, and as the table holds one value throughout, it does not matter
      // which texel is read.
      LightmapTexture own{g_occluders, std::min<u32>(u32(pw), 256), std::min<u32>(u32(ph), 256)};
      LightmapTexture occluder = own;
      const ObjectLightmapPart* part = map && batch.lightMapSlot < map->partCount ? &map->parts[batch.lightMapSlot]
                                                                                 : nullptr;
      // The map is used only when its size agrees with the mesh's, as the texture coordinates are
      // scaled by the mesh's size. Otherwise the part still blocks light but yields no ids.
      const bool fits = part && part->width == pw && part->height == ph;
      if (view.textureMode == 0) {
        const LightmapTexelMap* t = fits && map->texelMaps ? map->texelMaps[batch.lightMapSlot] : nullptr;
        if (t) own = {reinterpret_cast<const u32*>(t->ids), u32(pw), u32(ph)};
      } else if (fits && part->texels) {
        own = occluder = {part->texels, u32(pw), u32(ph)};
      }
      for (u32 i = 0; i + 2 < batch.indexCount; i += 3) {
        // Indices count from the part's first vertex. Triangles that repeat a vertex have no area
        // and are dropped, as are those that point past the vertex array.
        const u32 ia = batch.firstVertex + ReadU16(batch.indices + 2 * i);
        const u32 ib = batch.firstVertex + ReadU16(batch.indices + 2 * i + 2);
        const u32 ic = batch.firstVertex + ReadU16(batch.indices + 2 * i + 4);
        if (ia == ib || ib == ic || ia == ic) continue;
        if (ia >= rd.vertexCount || ib >= rd.vertexCount || ic >= rd.vertexCount) continue;
        const ViewVertex* t[3] = {&g_vertices[ia], &g_vertices[ib], &g_vertices[ic]};
        const bool anyNear = t[0]->stored <= 0.0f || t[1]->stored <= 0.0f || t[2]->stored <= 0.0f;
        bool away;
        if (!anyNear) {
          // Counter-clockwise on the screen, y down: the triangle shows its back.
          away = (t[1]->sx - t[0]->sx) * (t[2]->sy - t[0]->sy) - (t[2]->sx - t[0]->sx) * (t[1]->sy - t[0]->sy) < 0.0f;
        } else {
          // View space keeps the world's angles, with the eye at its origin.
          const Vec3f A{t[0]->x, t[0]->y, t[0]->z}, B{t[1]->x, t[1]->y, t[1]->z}, C{t[2]->x, t[2]->y, t[2]->z};
          Vec3f toA = A;
          Vec3f_Normalize(toA);
          away = Vec3f_Dot(toA, FaceNormal(A, B, C)) > 0.0f;
        }
        const bool occludes = substitute || (view.orthographic && away);
        if (!occludes && away) continue;
        const LightmapTexture& tex = occludes ? occluder : own;
        if (!anyNear) {
          LightmapRasterVertex r[3];
          for (int c = 0; c < 3; ++c) {
            // In perspective stored is 1 / z, so u and v go in already divided by z, as the
            // rasterizer expects.
            const f32 w = view.orthographic ? 1.0f : t[c]->stored;
            r[c] = {t[c]->sx, t[c]->sy, t[c]->stored * (occludes ? kOccluderBias : 1.0f), t[c]->lu * f32(pw) * w,
                    t[c]->lv * f32(ph) * w};
          }
          Lightmap_RasterTriangle(view, r, tex);
        } else {
          LightmapViewVertex v[3];
          for (int c = 0; c < 3; ++c) {
            f32 z = t[c]->z;
            // In perspective a z scaled by 0.999 gives 1 / z times about 1.001001, so clipped
            // occluders get the same bias as unclipped ones. For a vertex before the plane the
            // scaling applies to its distance from the plane, which leaves it on the same side.
            if (occludes) z = t[c]->stored <= 0.0f ? t[c]->stored * kOccluderBias + kLightmapNearZ : z * kNearSideBias;
            v[c] = {t[c]->x, t[c]->y, z, t[c]->lu * f32(pw), t[c]->lv * f32(ph)};
          }
          Lightmap_DrawTriangle(view, v, tex);
        }
      }
    }
  }
}

// Renders the task's meshes along the light and appends one record of texel ids and weights to the
// list. A weight is the fraction of the square view, 2R on a side, that the lit texel fills.
// Nothing is appended when there are no parts, no list to fill, or the list already holds
// kLightListMax lights.
void Lightmap_AddLightContribution(QTask* light, LightmapCollectRecord* rec, const Vec3f& direction) {
  LightmapInfo* info = rec->info;
  const LightmapPartList* list = info ? info->partList : nullptr;
  if (!list || list->count == 0 || !rec->list || *rec->lightCounter >= kLightListMax) return;
  const i32 n = std::clamp(info->lightBufferResolution, 2, 4096);
  const f32 R = list->radius > 0.0f ? list->radius : 1.0f;
  Vec3f L = direction;
  // A zero vector cannot be normalized, so a fixed direction takes its place.
  if (Vec3f_IsZero(L)) L = {0, 0, 1};
  Vec3f_Normalize(L);
  const LightmapPartListEntry& first = list->entries[0];
  Vec3d centre = first.position ? *first.position : Vec3d{0, 0, 0};
  if (first.orientation) {
    const Vec3f c = Mat3_Transform(*first.orientation, list->centre);
    centre = {centre.x + c.x, centre.y + c.y, centre.z + c.z};
  }
  LightmapRenderView view{};
  // The direction points towards the light: the eye stands one radius from the centre on that side
  // and looks back. A sphere of radius R around the centre then spans depths from 0 to 2R and just
  // fills the half extent.
  view.eye = {centre.x + R * L.x, centre.y + R * L.y, centre.z + R * L.z};
  Mat3_FromDirection(view.basis, Vec3f{-L.x, -L.y, -L.z});
  const size_t cells = size_t(n) * size_t(n);
  g_items.resize(cells);
  g_depth.resize(cells);
  view.items = g_items.data();
  view.depth = g_depth.data();
  view.width = view.height = n;
  // The cell that lies on the view axis: a resolution of 256 gives 127.5, truncated to 127. The
  // projection and the way back from cells to world positions both use it and have to agree.
  const i32 k = i32(f32(n) / 2.0f - 0.5f);
  view.centreX = view.centreY = f32(k);
  view.orthographic = true;
  view.halfExtent = R;
  view.textureMode = 0;
  const f64 cell = 2.0 * R / n;
  const Vec3f row0 = Mat3_Row(view.basis, 0), row1 = Mat3_Row(view.basis, 1);
  const u32 ids = rec->idCount;
  g_scratchIds.clear();
  g_scratchWeights.assign(ids, -1.0f);  // -1: not collected yet
  World* world = World_GetCurrent();
  u32 lastLevel = 0;
  for (u32 i = 0; i < list->count; ++i) lastLevel = std::max(lastLevel, list->entries[i].level);
  // Each cell stands for an equal part of the view square; at 256 by 256 that is 1 / 65536.
  const f32 share = 1.0f / (f32(n) * f32(n));
  auto read = [&]() {
    for (i32 j = 0; j < n; ++j)
      for (i32 i = 0; i < n; ++i) {
        const size_t at = size_t(j) * size_t(n) + size_t(i);
        const u32 id = g_items[at];
        // Empty cells and occluders both hold 0xFFFFFFFF and carry no texel, so they add no light.
        if (id == 0xFFFFFFFFu || id >= ids) continue;
        // Undoes the projection to find where the cell's ray starts on the eye plane. With R 4096
        // and n 256 a cell is 32 units wide, so column 130 starts (130 - 127) * 32 = 96 units
        // along row0.
        const Vec3d from{view.eye.x + (i - k) * cell * row0.x + (j - k) * cell * row1.x,
                         view.eye.y + (i - k) * cell * row0.y + (j - k) * cell * row1.y,
                         view.eye.z + (i - k) * cell * row0.z + (j - k) * cell * row1.z};
        // A surface closer to the eye plane than the gap leaves no line to trace and counts as
        // fully seen.
        const f64 along = f64(g_depth[at]) - kSightGap;
        f32 seen = 1.0f;
        if (world && along > 0.0) {
          const Vec3d to{from.x - L.x * along, from.y - L.y * along, from.z - L.z * along};
          f32 visibility = 1.0f;
          const u32 clear = DynCubeTree_LineOfSight(world, &from, &to, kTraceNoFilter, nullptr,
                                                    i32(0x20000000u | kTraceMaskTerrain), kSightTrees, &visibility);
          // A clear line can still be dimmed, in which case the cell counts for only part of its
          // share.
          seen = clear ? visibility : 0.0f;
        }
        if (!(seen > 0.0f)) continue;
        f32& w = g_scratchWeights[id];
        // The first cell of a texel replaces the -1 mark and lists the id, so each id enters the
        // record once however many cells it covers.
        if (w < 0.0f) {
          w = 0.0f;
          g_scratchIds.push_back(i32(id));
        }
        w += seen * share;
      }
  };
  // Detail levels above the list's last one draw only stand-ins, which carry no ids.
  for (u32 pass = 0; pass <= std::min<u32>(lastLevel, 4); ++pass) {
    view.lodPass = pass;
    // Opaque parts are drawn and read first. The transparent ones then test against their depths,
    // so they get no light where an opaque part covers them, while opaque texels behind a
    // transparent part have already been counted.
    view.batchClass = 0;
    view.clearDepth = true;
    Lightmap_RenderParts(info, view);
    read();
    view.batchClass = 1;
    view.clearDepth = false;
    Lightmap_RenderParts(info, view);
    read();
  }
  const f32 plane = 4.0f * R * R;
  for (const i32 id : g_scratchIds) {
    const f32* area = rec->areas[size_t(id)];
    if (!area || !(*area > 0.0f) || !rec->normals[size_t(id)]) continue;
    Vec3f nrm = *rec->normals[size_t(id)];
    if (rec->orientations && rec->orientations[size_t(id)]) nrm = Mat3_Transform(*rec->orientations[size_t(id)], nrm);
    const f32 full = *area / plane;
    // This is the weight of the texel if nothing shaded it: its area, foreshortened by the angle
    // to the light, over the view square's area.
    const f32 analytic = Vec3f_Dot(nrm, L) * full;
    f32& w = g_scratchWeights[size_t(id)];
    // Counting cells is coarse, so a texel that lost less than a tenth of its full share counts as
    // unshaded and takes the exact value. With full 0.01 and analytic 0.008, a count of 0.0075
    // falls short by 0.05 of full and becomes 0.008; a count of 0.005 falls short by 0.3 and
    // stays.
    if (analytic >= 0.0f && (analytic - w) / full < 0.1f) w = analytic;
  }
  // A light that reaches no texel still gets its record, with count 0 and null arrays, because its
  // second colour is added when it is shot.
  LightListRecord& out = rec->list->lights[(*rec->lightCounter)++];
  out = LightListRecord{nullptr, nullptr, 0, light};
  const u32 count = u32(g_scratchIds.size());
  if (count > 0) {
    out.ids = static_cast<i32*>(Mem_Alloc(count * sizeof(i32), 4));
    out.weights = static_cast<f32*>(Mem_Alloc(count * sizeof(f32), 4));
    for (u32 i = 0; i < count; ++i) {
      out.ids[i] = g_scratchIds[i];
      out.weights[i] = g_scratchWeights[size_t(g_scratchIds[i])];
    }
    out.count = count;
  }
  rec->list->count = *rec->lightCounter;
}

namespace {

// The caller presets the answer to 0, so a light without this handler is left out of the bake.
void Dirlight_OnIsLightmapLight(QTask*, void* param) { *static_cast<u32*>(param) = 1; }

void Dirlight_OnCollectLight(QTask* task, void* param) {
  Lightmap_AddLightContribution(task, static_cast<LightmapCollectRecord*>(param),
                                reinterpret_cast<Dirlight*>(task)->direction);
}

// The light's colour to the texels its list names; its second colour, as ambient light, to
// every texel of the task (both per unit of surface, so that the texel colour is their sum).
void Dirlight_OnShootLight(QTask* task, void* param) {
  auto* rec = static_cast<LightmapShootRecord*>(param);
  const Dirlight* d = reinterpret_cast<Dirlight*>(task);
  const LightList* list = rec->info ? static_cast<const LightList*>(rec->info->lightList) : nullptr;
  const LightmapPartList* parts = rec->info ? rec->info->partList : nullptr;
  if (!list || !parts || rec->lightIndex >= list->count) return;
  const LightListRecord& r = list->lights[rec->lightIndex];
  const f64 side = 2.0 * parts->radius / kUnitsPerMetre;
  // The view square's area in square metres; a weight times this is the lit area facing the light.
  // For a radius of 4096 the side is 2 m and k is 4, so a weight of 0.01 adds 0.04 times the
  // colour.
  const f32 k = f32(side * side);
  auto add = [](Vec3f* v, const Vec3f& c, f32 s) {
    if (!v) return;
    v->x += c.x * s;
    v->y += c.y * s;
    v->z += c.z * s;
  };
  for (u32 i = 0; i < r.count; ++i) {
    const size_t id = size_t(r.ids[i]);
    if (id >= rec->count) continue;
    add(rec->gathered[id], d->colour, k * r.weights[i]);
    add(rec->unshot[id], d->colour, k * r.weights[i]);
  }
  const f32 perSquareMetre = f32(1.0 / (kUnitsPerMetre * kUnitsPerMetre));
  // This goes by texel and not by the light's record, so texels in shadow receive the second
  // colour too.
  for (size_t id = 0; id < rec->count; ++id)
    if (rec->areas[id]) {
      add(rec->gathered[id], d->colour2, *rec->areas[id] * perSquareMetre);
      add(rec->unshot[id], d->colour2, *rec->areas[id] * perSquareMetre);
    }
}

bool HasComputedMaps(const LightmapPartList* list) {
  for (u32 k = 0; list && k < list->count; ++k)
    if (list->entries[k].map && list->entries[k].map->texelMaps) return true;
  return false;
}

// Gathered light per square metre becomes the colour of every texel of the computed maps;
// the texels are downloaded again.
void WriteTexels(const LightmapPartList* list) {
  const f32 perArea = f32(kUnitsPerMetre * kUnitsPerMetre);
  auto channel = [](f32 v) { return u32(std::clamp(v, 0.0f, 1.0f) * 255.0f); };
  for (u32 k = 0; k < list->count; ++k) {
    ObjectLightmap* m = list->entries[k].map;
    // A loaded map's image is a resource used in place and must not be written to; only computed
    // maps own their texels.
    if (!m || !m->texelMaps || m->loaded) continue;
    for (u32 p = 0; p < m->partCount; ++p) {
      const LightmapTexelMap* t = m->texelMaps[p];
      ObjectLightmapPart& part = m->parts[p];
      if (!t || !part.texels) continue;
      auto* texels = const_cast<u32*>(part.texels);  // a computed map owns its texels
      const size_t n = size_t(part.width) * size_t(part.height);
      for (size_t i = 0; i < n; ++i) {
        // Texels without an id or an area belong to no surface and keep the colour they had.
        if (t->ids[i] < 0 || !(t->area[i] > 0.0f)) continue;
        // Dividing by the texel's area in square metres undoes the scaling of the light step. A
        // texel of 0.05 square metres that gathered 0.04 comes out at 0.8, which is stored as 204.
        const f32 s = perArea / t->area[i];
        const Vec3f& g = t->gathered[i];
        texels[i] = 0xFF000000u | channel(g.x * s) << 16 | channel(g.y * s) << 8 | channel(g.z * s);
      }
      ObjectLightmapPart_Download(&part);
    }
  }
}

}  // namespace

LightList* LightmapBake_BuildLightLists(QTask* task) {
  // The task has to be the one at the start of a LightmapInfo, as the cast relies on both having
  // the same address.
  auto* info = reinterpret_cast<LightmapInfo*>(task);
  if (!info || !info->partList) return nullptr;
  TexelRefs refs = RefsOf(info);
  // Header and records share one block with room for the full number of lights, so appending never
  // moves records. The result belongs to the caller, who releases it with LightList_Free.
  const size_t size = sizeof(LightList) + kLightListMax * sizeof(LightListRecord);
  auto* list = static_cast<LightList*>(Mem_Alloc(size, 8));
  std::memset(list, 0, size);
  list->lights = reinterpret_cast<LightListRecord*>(list + 1);
  u32 counter = 0;
  LightmapCollectRecord rec{list,
                            &counter,
                            nullptr,
                            refs.area.data(),
                            nullptr,
                            refs.normal.data(),
                            info,
                            refs.orientation.data(),
                            refs.count};
  for (u32 i = 0; i < LightSource_GetCount(); ++i) {
    QTask* light = LightSource_Get(i);
    u32 isLight = 0;
    // isLight is reset for each source and stays 0 unless a handler sets it.
    if (light && g_isLight >= 0) QTask_Call(light, g_isLight, &isLight);
    if (isLight && g_collect >= 0) QTask_Call(light, g_collect, &rec);
  }
  list->count = counter;
  return list;
}

void LightmapBake_Iterate(QTask* task, i32 passes) {
  auto* info = reinterpret_cast<LightmapInfo*>(task);
  if (!info || passes < 1 || !info->partList || !info->lightList) return;
  const LightList* list = static_cast<const LightList*>(info->lightList);
  TexelRefs refs = RefsOf(info);
  // Clearing first makes the result depend only on the current light list; without it a repeated
  // call would add the same light again.
  for (size_t id = 0; id < refs.count; ++id) {
    if (refs.gathered[id]) *refs.gathered[id] = Vec3f{0, 0, 0};
    if (refs.unshot[id]) *refs.unshot[id] = Vec3f{0, 0, 0};
  }
  LightmapShootRecord rec{0, info, refs.gathered.data(), refs.unshot.data(), refs.area.data(), refs.count};
  for (u32 i = 0; i < list->count; ++i) {
    rec.lightIndex = i;
    if (list->lights[i].light && g_shoot >= 0) QTask_Call(list->lights[i].light, g_shoot, &rec);
  }
  WriteTexels(info->partList);
}

// Without computed maps or light sources it returns early and leaves the old list and texels as
// they are. The new list has to be stored in info before the last call, because both
// LightmapBake_Iterate and the lights' handlers read it from there.
void LightmapBake_ComputeLight(LightmapPartList* list) {
  if (!HasComputedMaps(list) || LightSource_GetCount() == 0) return;
  LightmapInfo* info = OwnerOf(list);
  if (!info) return;
  LightList_Free(static_cast<LightList*>(info->lightList));
  info->lightList = LightmapBake_BuildLightLists(&info->task);
  info->lightListSize = LightList_ByteSize(static_cast<LightList*>(info->lightList));
  LightmapBake_Iterate(&info->task, 1);
}

void LightmapBake_FreeBuffers() {
  // Swapping with an empty vector gives the memory back, whereas clear would keep the capacity.
  std::vector<u32>().swap(g_items);
  std::vector<f32>().swap(g_depth);
  std::vector<i32>().swap(g_scratchIds);
  std::vector<f32>().swap(g_scratchWeights);
  std::vector<ViewVertex>().swap(g_vertices);
}

void LightmapBake_Init() {
  g_isLight = QTaskEvent_Allocate(kQTaskTypeUndefined);
  g_collect = QTaskEvent_Allocate(kQTaskTypeUndefined);
  g_shoot = QTaskEvent_Allocate(kQTaskTypeUndefined);
  // The four matrices combine a quarter turn about X with turns of 0, 90, 180 and 270 degrees
  // about Y.
  for (int k = 0; k < 4; ++k) {
    Mat3 x, y;
    Mat3_RotationX(x, f32(kMathHalfPi));
    Mat3_RotationY(y, f32(k * kMathHalfPi));
    Mat3_Multiply(g_sides[k], y, x);
    g_sides[k].counter = 0;
  }
  g_occluders = static_cast<u32*>(Mem_Alloc(kLightmapOccluderTexels * sizeof(u32), 16));
  // The fill is the same value that marks an empty cell, so an occluder leaves its depth in the
  // buffer but no texel id.
  std::fill(g_occluders, g_occluders + kLightmapOccluderTexels, 0xFFFFFFFFu);
  const u16 dirlight = Dirlight_GetTypeId();
  // The handlers are attached only if the light's type already exists, so that type has to be
  // registered before this runs.
  if (dirlight != kQTaskTypeUndefined) {
    QTaskType_SetHandler(dirlight, g_isLight, Dirlight_OnIsLightmapLight);
    QTaskType_SetHandler(dirlight, g_collect, Dirlight_OnCollectLight);
    QTaskType_SetHandler(dirlight, g_shoot, Dirlight_OnShootLight);
  }
}

void LightmapBake_Shutdown() {
  LightmapBake_FreeBuffers();
  const u16 dirlight = Dirlight_GetTypeId();
  for (int* e : {&g_isLight, &g_collect, &g_shoot}) {
    if (*e < 0) continue;
    // The handler is detached while the event number is still held; freed first, the number could
    // be given out again with the old handler attached.
    if (dirlight != kQTaskTypeUndefined) QTaskType_SetHandler(dirlight, *e, nullptr);
    QTaskEvent_Free(*e);
    *e = -1;
  }
  Mem_Free(g_occluders);
  g_occluders = nullptr;
}
