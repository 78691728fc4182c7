/*
 * Turns the frame's list of terrain patch records into indexed triangle draws. A patch is first
 * morphed, projected, fogged and culled into the scratch arrays of g_p; its layers in use are then
 * appended to one shared vertex buffer, with their indices collected in a chunk per texture and
 * blend mode. The chunks are drawn in blend mode order at the end of the frame, or earlier when
 * the buffer or a chunk fills up. All steps share g_r, whose chunk pool is set up by the
 * device-created callback, so that must have run before anything is drawn.
 */
#include "render/terrain/terrainrender.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "core/error.h"
#include "core/rendermode.h"
#include "platform/assets2d/texture.h"
#include "platform/display/d3d.h"
#include "platform/display/transcontext.h"
#include "platform/display/viewport.h"
#include "platform/host/gpu_terrain.h"
#include "render/objectdraw.h"
#include "render/qcube.h"
#include "render/terrain/terrainpatch.h"
#include "render/terrainmesh.h"

namespace {

// Working data of the patch being drawn.
struct PatchWork {
  TerrainScreenVertex screen[kTerrainCellMaxVertices];
  f32 camera[kTerrainCellMaxVertices][3];
  f32 fog[kTerrainCellMaxVertices];  // 0-255
  u8 outcode[kTerrainCellMaxVertices];
  // Set for vertices that a surviving triangle uses. DrawLayer leaves the others unwritten in the
  // buffer, since no index reaches them.
  u8 referenced[kTerrainCellMaxVertices];
  f32 morph[kTerrainCellMaxVertices];  // base vertices
  // Layer weights as packed greys, filled for base vertices; a derived vertex reaches a base
  // vertex's slots through the colour reference in its layer entry.
  u32 slots[kTerrainCellMaxVertices][8];
  u8 triangle[kTerrainMaxStripWords][3];  // P, Q, R
  // 0 draws the triangle straight from the projected vertices, kFlagCulled drops it, and anything
  // else sends it through the clipper.
  u8 flag[kTerrainMaxStripWords];
};

struct RenderState {
  const TerrainDevice* device = nullptr;  // null: Direct3D
  bool poolMade = false;  // the chunks exist while the device does
  TerrainRenderChunk* freeChunks[kTerrainChunkCount];
  u32 freeCount = 0;
  List buckets[kTerrainChunkBuckets];
  // The chunks linked into buckets at the moment; ReleaseChunks walks this list to unlink them, so
  // the two must stay in step.
  TerrainRenderChunk* used[kTerrainChunkCount];
  u32 usedCount = 0;
  HostGpuVertexBuffer* buffer = nullptr;
  TerrainScreenVertex* vertices = nullptr;  // locked for the frame
  u32 vertexCount = 0;
  TerrainFrameParams frame{};
  TerrainClipFrame clip{};
  TerrainRenderStats stats{};
  u32 blendMode = 0;
};
RenderState g_r;
PatchWork g_p;
// The chunk records: fixed storage, so that a device's lifetime takes nothing from the heap.
TerrainRenderChunk g_chunks[kTerrainChunkCount];

// Fills the stack from the highest chunk down, so the first one popped is g_chunks[0]. Chunks in
// use are taken back without being unlinked, so the buckets must be emptied along with it.
void ResetChunkPool() {
  g_r.freeCount = 0;
  for (u32 i = kTerrainChunkCount; i-- > 0;) g_r.freeChunks[g_r.freeCount++] = &g_chunks[i];
}

// Shares a byte with the outcode bits in PatchWork::flag, so no outcode may use this bit.
constexpr u32 kFlagCulled = 0x20;

void EmptyBuckets() {
  for (List& l : g_r.buckets) List_Init(&l);
}

void ReleaseChunks() {
  for (u32 i = 0; i < g_r.usedCount; ++i) {
    // A chunk left in its bucket would be found again by a later lookup for its old texture while
    // also lying on the free stack.
    List_Remove(&g_r.used[i]->node);
    g_r.freeChunks[g_r.freeCount++] = g_r.used[i];
  }
  g_r.usedCount = 0;
}

// ---- The Direct3D device ----

u32 g_fogColour = 0;

// Runs again after an early flush, not just once a frame. A null result makes the callers give up
// the rest of the frame.
TerrainScreenVertex* D3DBegin() {
  D3DDriverState* s = D3D_GetState();
  if (!s->device || !g_r.buffer) return nullptr;
  for (RenderStateSet* set : {s->textureStageSet, s->blendSet, s->lightingFogSet, s->clippingSet})
    if (set) RenderStateSet_Forget(set);
  const f32 identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  HostGpu_SetTransform(s->device, HostGpuTransform::World, identity);
  HostGpu_SetViewport(s->device, 0, 0, s->deviceWidth, s->deviceHeight, s->worldLayer.minZ, s->worldLayer.maxZ);
  HostGpu_SetRenderState(s->device, HostGpuRenderState::Clipping, 1);
  HostGpu_SetRenderState(s->device, HostGpuRenderState::ZEnable, s->zEnable);
  f32 colour[3], density;
  TerrainMesh_GetFog(colour, &density);
  // TerrainMesh_SetFog keeps the colour within 0 to 1, so no channel spills into its neighbour;
  // 0.5 becomes 127.
  g_fogColour = u32(colour[0] * 255.0f) << 16 | u32(colour[1] * 255.0f) << 8 | u32(colour[2] * 255.0f);
  return static_cast<TerrainScreenVertex*>(HostGpu_GetVertexData(g_r.buffer));
}

// There is nothing to unlock, because D3DDraw passes the vertex memory itself to the draw.
void D3DEnd() {}

void D3DSetBlendMode(u32) {}

void D3DDraw(const TextureRecord* texture, const TerrainScreenVertex* vertices, u32 vertexCount, const u16* indices,
             u32 indexCount) {
  D3DDriverState* s = D3D_GetState();
  static constexpr HostGpuTerrainBlend kBlend[] = {HostGpuTerrainBlend::Opaque, HostGpuTerrainBlend::Add,
                                                   HostGpuTerrainBlend::Multiply};
  // Fog must count once per pixel. An added layer fades to black, which adds nothing, and the
  // light map fades to white, which multiplies by one; the opaque layer takes the real fog colour
  // instead of entry 0.
  static constexpr u32 kFog[] = {0, 0x000000, 0xffffff};
  HostGpuTerrainDraw d{};
  d.vertices = vertices;
  d.vertexCount = vertexCount;
  d.indices = indices;
  d.indexCount = indexCount;
  d.texture = static_cast<HostGpuTexture*>(texture->modeData);
  d.blend = kBlend[g_r.blendMode];
  d.fog = Render_GetFogEnabled() != 0;
  d.fogColour = g_r.blendMode == 0 ? g_fogColour : kFog[g_r.blendMode];
  d.targetWidth = s->deviceWidth;
  d.targetHeight = s->deviceHeight;
  HostGpu_DrawTerrainTriangles(s->device, d);
}

constexpr TerrainDevice kD3DDevice = {D3DBegin, D3DEnd, D3DSetBlendMode, D3DDraw};

const TerrainDevice* Device() { return g_r.device ? g_r.device : &kD3DDevice; }

// ---- Chunks and flushing ----

void DrawChunks() {
  const TerrainDevice* dev = Device();
  dev->end();
  // The order of the modes matters across all patches: the opaque layers lay down the first
  // colour, the added ones complete it, and the light map then scales the finished sum.
  for (u32 mode = 0; mode < kTerrainBlendModes; ++mode) {
    TerrainMesh_SetBlendMode(mode);
    for (u32 i = g_r.usedCount; i-- > 0;) {
      TerrainRenderChunk* c = g_r.used[i];
      if (c->mode != mode || c->triangleCount == 0) continue;
      dev->draw(c->texture, g_r.vertices, g_r.vertexCount, c->indices, 3 * c->triangleCount);
      ++g_r.stats.draws;
      c->triangleCount = 0;
    }
  }
  ReleaseChunks();
}

// Draws what was collected and starts the buffer again; false when it cannot be locked.
bool FlushEarly() {
  DrawChunks();
  ++g_r.stats.flushes;
  g_r.vertexCount = 0;
  g_r.vertices = Device()->begin();
  return g_r.vertices != nullptr;
}

// ---- Per patch ----

u32 Grey(u32 c) { return c << 16 | c << 8 | c; }

void ColourBytes(u32 packed, f32 out[3]) {
  out[0] = f32((packed >> 16) & 0xff);
  out[1] = f32((packed >> 8) & 0xff);
  out[2] = f32(packed & 0xff);
}

// Returns false when nothing of the patch can be seen.
bool TransformPatch(const TerrainPatchHeader* h, const TransContext* c, u32* layerFlags) {
  const u32 t = TerrainPatch_VertexCount(h), b = TerrainPatch_BaseCount(h);
  const TerrainPatchVertex* pv = TerrainPatch_Vertices(h);
  // Scales distance by the cube's size, so each level morphs at the same distance relative to its
  // cubes. At level 22 s is 0.046875; with a view range of 128 a vertex 1536 away gets f = 0, one
  // at 1792 gets 0.5 and one at 2048 gets 1.
  const f32 s = f32(0.375 / std::ldexp(1.0, 25 - h->level));
  f32 density = 0, fogColour[3];
  TerrainMesh_GetFog(fogColour, &density);
  *layerFlags = 0;
  f32 world[kTerrainCellMaxVertices][3];
  for (u32 i = 0; i < b; ++i) {
    const f64 dx = std::fabs(pv[i].x - c->position[0]), dy = std::fabs(pv[i].y - c->position[1]),
              dz = std::fabs(pv[i].z - c->position[2]);
    const f32 m = f32(std::max(dx, std::max(dy, dz)));
    f32 f = (m * s - g_r.frame.morphOffset) * g_r.frame.morphSlope;
    f = !(f > 0) ? 0 : f > 1 ? 1 : f;
    // Near layers are needed while some vertex is not fully morphed, far layers once some vertex
    // has begun to; a patch in transition draws both.
    if (f < 0.99f) *layerFlags |= 1;
    if (f > 0.01f) *layerFlags |= 2;
    g_p.morph[i] = f;
    const f32 g = 1 - f;
    world[i][0] = pv[i].x, world[i][1] = pv[i].y, world[i][2] = pv[i].z + g * pv[i].height;
    // The greys split 255 without loss, so layers added together reach full brightness. For g =
    // 0.5, c1 is 127 and c2 is 63; slots 2 to 5 hold 64, 64, 63 and 64, and slots 6 and 7 hold 127
    // and 128. A negative sum for slot 3 would wrap to a huge number, which the test turns into 0.
    const u32 c1 = u32(255.0f * g), c2 = u32(255.0f * g * g);
    const u32 two = c1 - c2, three = 255 + c2 - 2 * c1 > 255 ? 0 : 255 + c2 - 2 * c1;
    u32* slot = g_p.slots[i];
    slot[0] = slot[1] = 0;
    slot[2] = Grey(two);
    slot[3] = Grey(three);
    slot[4] = Grey(c2);
    slot[5] = Grey(two);
    slot[6] = Grey(c1);
    slot[7] = Grey(255 - c1);
  }
  // A derived vertex slides to its parent by the parent's own factor. At f = 1 the parent's height
  // offset has faded out too, so the two coincide and the detail vanishes without a jump.
  for (u32 i = b; i < t; ++i) {
    const TerrainPatchVertex& p = pv[pv[i].parent];
    const f32 f = g_p.morph[pv[i].parent];
    world[i][0] = pv[i].x + (p.x - pv[i].x) * f;
    world[i][1] = pv[i].y + (p.y - pv[i].y) * f;
    world[i][2] = pv[i].z + (p.z - pv[i].z) * f;
  }
  bool anyBehind = false;
  const TerrainClipFrame& cf = g_r.clip;
  for (u32 i = 0; i < t; ++i) {
    f32* cam = g_p.camera[i];
    TerrainClip_ToCamera(c, world[i][0], world[i][1], world[i][2], cam);
    TerrainScreenVertex& v = g_p.screen[i];
    g_p.referenced[i] = 0;
    // A vertex before the near distance cannot be divided by its depth, so it keeps camera
    // coordinates and gets no screen position.
    if (cam[2] < cf.nearDistance) {
      g_p.outcode[i] = kTerrainOutNear;
      v.x = cam[0], v.y = cam[1], v.z = cam[2], v.rhw = 0;
      v.specular = 0xff000000u;
      g_p.fog[i] = 255;
      anyBehind = true;
      continue;
    }
    const f32 iz = 1.0f / cam[2];
    v.x = cf.centreX + cf.scaleX * cam[0] * iz;
    v.y = cf.centreY + cf.scaleY * cam[1] * iz;
    v.z = cf.depthA * iz + cf.depthB;
    v.rhw = kTerrainDeviceFactor * iz;
    // Density counts per 1000 units of depth: density 1 at depth 1000 gives 0.368, stored as 93 in
    // the top byte of specular.
    f32 fog = std::exp(-cam[2] * 0.001f * density);
    fog = !(fog > 0) ? 0 : fog > 1 ? 1 : fog;
    g_p.fog[i] = 255.0f * fog;
    v.specular = u32(255.0f * fog) << 24;
    g_p.outcode[i] = u8(TerrainClip_Outcode(cf, v.x, v.y));
  }

  // Triangles of the strips: a strip's first word names all three, later ones slide on.
  const u32 n = h->stripCount;
  bool start = true;
  f32 sign = 1;
  const f32 first = (h->flags & kTerrainPatchMirrored) ? -1.0f : 1.0f;
  bool anyVisible = false;
  for (u32 k = 0; k < n; ++k) {
    const u8* w = h->strips + 4 * k;
    u8* tri = g_p.triangle[k];
    // Each word names all three vertices, the two it shares with the last triangle of its
    // strip included; reading its own keeps a word that does not chain a triangle of its own.
    if (start) sign = first;
    tri[0] = w[2], tri[1] = w[1], tri[2] = w[0];
    start = (u32(w[3]) << 24 & kTerrainStripEnd) != 0;
    const u32 P = tri[0], Q = tri[1], R = tri[2];
    // With one vertex before the near distance the screen-space tests cannot be trusted for the
    // patch, so all its triangles go to the clipper from their camera coordinates.
    if (anyBehind) {
      g_p.flag[k] = kTerrainOutNear;
      sign = -sign;
      continue;
    }
    const u32 oP = g_p.outcode[P], oQ = g_p.outcode[Q], oR = g_p.outcode[R];
    u32 flag = (oP | oQ | oR) | kFlagCulled;
    if (!(oP & oQ & oR)) {
      const TerrainScreenVertex &vp = g_p.screen[P], &vq = g_p.screen[Q], &vr = g_p.screen[R];
      // Twice the signed area on screen. P (0,0), Q (10,0), R (0,10) gives -100, which is kept
      // with sign 1 and culled with sign -1. The sign flips at each strip word because
      // neighbouring triangles wind in opposite ways; the small threshold also drops triangles the
      // morph has collapsed.
      const f32 cross = (vq.x - vr.x) * (vp.y - vr.y) - (vp.x - vr.x) * (vq.y - vr.y);
      if (sign * cross < -0.001f) {
        flag &= ~kFlagCulled;
        g_p.referenced[P] = g_p.referenced[Q] = g_p.referenced[R] = 1;
        anyVisible = true;
      }
    }
    g_p.flag[k] = u8(flag);
    sign = -sign;
  }
  if (anyBehind) {
    for (u32 i = 0; i < t; ++i) g_p.referenced[i] = 1;
    return n > 0;
  }
  return anyVisible;
}

// One layer of the patch into its chunk; `white` draws the light map.
void DrawLayer(const TerrainPatchHeader* h, const u8* layer, u32 mode, bool white) {
  const TextureRecord* texture = TerrainLayer_Texture(layer);
  if (!texture) return;
  const u32 t = TerrainPatch_VertexCount(h), b = TerrainPatch_BaseCount(h), n = h->stripCount;
  u32 plain = 0, clipped = 0;
  for (u32 k = 0; k < n; ++k) {
    if (g_p.flag[k] == 0) ++plain;
    else if (!(g_p.flag[k] & kFlagCulled)) ++clipped;
  }
  // All t vertices get a place, referenced or not, so that a vertex's index is simply base + i.
  // Clipped triangles are counted at their worst case.
  const u32 vertexNeed = t + clipped * kTerrainClipMaxVertices;
  const u32 triangleNeed = plain + clipped * kTerrainClipMaxTriangles;
  TerrainRenderChunk* chunk = TerrainMesh_AllocRenderChunk(texture, mode);
  // Capping the need at the full capacity stops a patch too large for an empty buffer or chunk
  // from causing a pointless flush; triangles that still do not fit are counted as dropped.
  if (g_r.vertexCount + std::min(vertexNeed, kTerrainVertexBufferSize) > kTerrainVertexBufferSize ||
      chunk->triangleCount + std::min(triangleNeed, kTerrainChunkTriangles) > kTerrainChunkTriangles) {
    if (!FlushEarly()) return;
    // The flush has returned the earlier chunk to the pool, so the old pointer must not be used.
    chunk = TerrainMesh_AllocRenderChunk(texture, mode);
  }
  if (g_r.vertexCount + t > kTerrainVertexBufferSize) return;
  const TerrainLayerEntry* e = TerrainLayer_Entries(layer);
  const TerrainLayerDelta* d = TerrainLayer_Deltas(layer, t);
  const TerrainPatchVertex* pv = TerrainPatch_Vertices(h);
  TerrainScreenVertex* block = g_r.vertices + g_r.vertexCount;
  const u32 base = g_r.vertexCount;
  auto attributes = [&](u32 i, u32* diffuse, f32* u, f32* v) {
    // The low half of the reference is 32 p + 4 s: 120 gives base vertex 3, slot 6. The modulo
    // keeps the vertex inside the array.
    const u32 ref = e[i].colour & 0xffff;
    *diffuse = white ? 0xffffffu : g_p.slots[(ref >> 5) % kTerrainCellMaxVertices][(ref >> 2) & 7];
    *u = e[i].u, *v = e[i].v;
    // Texture coordinates move with the same factor as the position, so the texture stays fixed to
    // the surface while the vertex slides to its parent.
    if (i >= b) {
      const f32 f = g_p.morph[pv[i].parent];
      *u += d[i - b].du * f;
      *v += d[i - b].dv * f;
    }
  };
  for (u32 i = 0; i < t; ++i) {
    if (!g_p.referenced[i]) continue;
    block[i] = g_p.screen[i];
    attributes(i, &block[i].diffuse, &block[i].u, &block[i].v);
  }
  // Vertices made by the clipper go behind the t places reserved above, and the final count moves
  // the buffer's end past both.
  u32 blockCount = t;
  const TerrainClipOutput out{block, &blockCount, kTerrainVertexBufferSize - base, chunk->indices, &chunk->triangleCount,
                              kTerrainChunkTriangles, base, &g_r.stats.dropped};
  for (u32 k = 0; k < n; ++k) {
    const u32 flag = g_p.flag[k];
    if (flag & kFlagCulled) continue;
    const u8* tri = g_p.triangle[k];
    if (flag == 0) {
      if (chunk->triangleCount >= kTerrainChunkTriangles) {
        ++g_r.stats.dropped;
        continue;
      }
      u16* idx = chunk->indices + 3 * chunk->triangleCount++;
      // R, P, Q is a rotation of P, Q, R, so the winding is unchanged.
      idx[0] = u16(base + tri[2]);
      idx[1] = u16(base + tri[0]);
      idx[2] = u16(base + tri[1]);
      continue;
    }
    TerrainClipVertex cv[3];
    const u32 order[3] = {tri[2], tri[0], tri[1]};
    for (int j = 0; j < 3; ++j) {
      const u32 i = order[j];
      u32 diffuse;
      f32 u, v, colour[3];
      attributes(i, &diffuse, &u, &v);
      ColourBytes(diffuse, colour);
      cv[j] = TerrainClip_MakeVertex(g_r.clip, g_p.camera[i], colour, u, v, g_p.fog[i]);
    }
    TerrainMesh_ClipTriangle(g_r.clip, cv[0], cv[1], cv[2], out);
  }
  g_r.vertexCount += blockCount;
  g_r.stats.vertices += blockCount;
}

void DrawPatch(const TerrainPatchHeader* h, const TransContext* c) {
  const f64 e = std::ldexp(1.0, 30 - h->level);
  const f64 d = TerrainClip_ViewDepth(c, h->origin);
  const f32 farWorld = D3D_GetState()->farDistance > 0 ? D3D_GetState()->farDistance : 4.096e8f;
  // 1.73 half-edges is about the cube's half diagonal, so a patch is drawn only if it lies wholly
  // before the far distance. At level 22 the half-edge is 256, and the centre must be at least 443
  // nearer. The strip limit guards the arrays in g_p.
  if (!(d + 1.73 * e < farWorld) || h->stripCount > kTerrainMaxStripWords) {
    ++g_r.stats.patchesSkipped;
    return;
  }
  u32 layerFlags = 0;
  if (!TransformPatch(h, c, &layerFlags)) {
    ++g_r.stats.patchesSkipped;
    return;
  }
  ++g_r.stats.patchesDrawn;
  // The first layer that has a texture is drawn opaque and the others are added to it; a layer
  // without a texture does not use up the opaque turn.
  bool first = true;
  for (u32 g = 0; g < h->groupCount; ++g)
    for (u32 side = 0; side < 2; ++side) {
      if (!(layerFlags & (side == 0 ? 1u : 2u))) continue;
      const u8* layer = TerrainPatch_Layer(h, 2 * g + side);
      if (!TerrainLayer_Texture(layer)) continue;
      DrawLayer(h, layer, first ? 0 : 1, false);
      first = false;
      if (!g_r.vertices) return;
    }
  if (h->lightMap) DrawLayer(h, TerrainPatch_Layer(h, 2 * h->groupCount), 2, true);
}

bool DeviceDraws() { return g_r.device || RenderMode_GetActive() == D3D_GetRenderMode(); }

void RenderPatches(const TransContext* c) {
  u32 count = 0;
  TerrainPatchHeader* const* list = TerrainMesh_GetRenderList(&count);
  g_r.stats = TerrainRenderStats{};
  if (!g_r.poolMade) return;
  g_r.vertexCount = 0;
  g_r.vertices = Device()->begin();
  if (!g_r.vertices) return;
  for (u32 i = 0; i < count && g_r.vertices; ++i) DrawPatch(list[i], c);
  if (!g_r.vertices) {
    ReleaseChunks();
    return;
  }
  DrawChunks();
  g_r.vertices = nullptr;
}

}  // namespace

void TerrainMesh_SetDevice(const TerrainDevice* device) { g_r.device = device; }

// The morph factor runs from 0 at scaled distance D to 1 about 0.375 (V - 64) further on: for V =
// 128 from 72 to 96.
void TerrainMesh_MorphParams(i32 v, f32* offset, f32* slope) {
  *offset = f32(i32(f32(v + 64) * 0.375f));
  *slope = 2.6666667f / f32(v - 64);
}

u32 TerrainMesh_ChunkBucket(const TextureRecord* texture, u32 mode) {
  // The low 32 bits of the pointer are enough, as a shared bucket is settled by comparing texture
  // and mode. Address 1000 with mode 1 gives 203511, bucket 420.
  const u32 address = u32(reinterpret_cast<uintptr_t>(texture));
  return (mode * 46511u + address * 157u) % kTerrainChunkBuckets;
}

TerrainRenderChunk* TerrainMesh_AllocRenderChunk(const TextureRecord* texture, u32 mode) {
  List& bucket = g_r.buckets[TerrainMesh_ChunkBucket(texture, mode)];
  for (ListNode* n = List_First(&bucket); n->next; n = n->next) {
    // The cast relies on node being the first member of the chunk.
    auto* c = reinterpret_cast<TerrainRenderChunk*>(n);
    if (c->texture == texture && c->mode == mode) return c;
  }
  if (!g_r.poolMade || g_r.freeCount == 0) Sys_Fatal("Out of terrain renderchunks");
  TerrainRenderChunk* c = g_r.freeChunks[--g_r.freeCount];
  c->triangleCount = 0;
  c->texture = texture;
  c->mode = mode;
  List_AddHead(&bucket, &c->node);
  g_r.used[g_r.usedCount++] = c;
  return c;
}

void TerrainMesh_SetBlendMode(u32 mode) {
  if (mode >= kTerrainBlendModes) Sys_Fatal("Unknown blendmode");
  g_r.blendMode = mode;
  Device()->setBlendMode(mode);
}

// Uses the clip frame and morph values left by the last TerrainMesh_RenderFrame.
void TerrainMesh_RenderPatches() { RenderPatches(TransContext_GetActive()); }

void TerrainMesh_RenderFrame(const TransContext* context, const TerrainClipFrame& clip, i32 viewRange) {
  g_r.clip = clip;
  g_r.frame.centreX = clip.centreX;
  g_r.frame.centreY = clip.centreY;
  g_r.frame.scaleX = clip.scaleX;
  g_r.frame.scaleY = clip.scaleY;
  TerrainMesh_MorphParams(viewRange, &g_r.frame.morphOffset, &g_r.frame.morphSlope);
  u32 count = 0;
  TerrainMesh_GetRenderList(&count);
  // With an empty list the counters keep the values of the last frame drawn.
  if (count > 0 && DeviceDraws()) RenderPatches(context);
}

void TerrainMesh_Render(World*) {
  const TransContext* c = TransContext_GetActive();
  const Viewport* v = Viewport_GetActive();
  if (!c || !v || !TransContext_IsActive()) return;
  TerrainClipFrame clip{};
  TerrainClip_FrameFromContext(c, v, &clip);
  TerrainMesh_RenderFrame(c, clip, QCube_GetFrameViewRange());
}

const TerrainRenderStats& TerrainMesh_GetStats() { return g_r.stats; }

// The driver empties its callback lists when its render mode is made, so each start-up
// registers anew.
void TerrainMesh_RegisterDeviceCallbacks() {
  D3D_AddCreateCallback(TerrainMesh_OnDeviceCreated);
  D3D_AddReleaseCallback(TerrainMesh_OnDeviceReleased);
  D3D_AddRestoreCallback(TerrainMesh_OnDeviceRestored);
  // The buckets must be valid lists before a device exists, because a chunk lookup walks its
  // bucket before it checks the pool.
  EmptyBuckets();
}

namespace {
void CreateBuffer() {
  D3DDriverState* s = D3D_GetState();
  if (!s->device) return;
  const bool systemMemory = !s->hasHardwareTnL;
  if (HostGpu_CreateVertexBuffer(s->device, sizeof(TerrainScreenVertex), kTerrainVertexBufferSize, systemMemory,
                                 &g_r.buffer) != HostGpu_Ok)
    g_r.buffer = nullptr;
}
void ReleaseBuffer() {
  if (g_r.buffer) HostGpu_ReleaseVertexBuffer(g_r.buffer);
  g_r.buffer = nullptr;
}
}  // namespace

void TerrainMesh_OnDeviceCreated() {
  CreateBuffer();
  // Set even when the vertex buffer could not be made; D3DBegin then returns null and nothing is
  // drawn.
  g_r.poolMade = true;
  EmptyBuckets();
  g_r.usedCount = 0;
  ResetChunkPool();
}

void TerrainMesh_OnDeviceReleased() {
  g_r.poolMade = false;
  EmptyBuckets();
  g_r.usedCount = 0;
  ReleaseBuffer();
}

// Replaces the vertex buffer alone; the chunk pool lives in ordinary memory and stays as it is.
void TerrainMesh_OnDeviceRestored() {
  ReleaseBuffer();
  CreateBuffer();
}
