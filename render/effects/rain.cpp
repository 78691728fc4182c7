/*
 * Simulates one small box of falling particles and draws it repeatedly in the tiles around the
 * camera. Rain_Update moves and spawns the particles on each tick, while a draw event refreshes
 * the traced ground cells, builds the vertices and queues one sorted entry per tile that may be
 * seen. Rain_DrawTile later replays those vertices for each queued tile, cut off at the ground.
 * The particle order, the per-group heights and the vertex regions must stay in step, since
 * drawing takes a leading part of each. The module state holds the type, the random generator, the
 * current rain and trace buffers shared by all rain objects.
 */
#include "render/effects/rain.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "core/memory.h"
#include "core/random.h"
#include "core/rendermode.h"
#include "core/task.h"
#include "platform/assets2d/draw2d.h"
#include "platform/display/d3dstrip.h"
#include "platform/display/display.h"
#include "platform/display/sortrender.h"
#include "platform/display/transcontext.h"
#include "render/effects/lines3d.h"
#include "render/objectdraw.h"
#include "world/trace.h"

namespace {

// A cell is queued at most once per update, so buffers of this size hold a full retrace of the
// ring.
constexpr u32 kRingCells = kRainRing * kRainRing;
constexpr f32 kNearClip = 409.6f;
constexpr u32 kFlakeFlags = D3DStrip_DepthTest | 0x80000 | D3DStrip_Bilinear;

struct RainState {
  u16 type = kQTaskTypeUndefined;
  RandState random{};
  Rain* current = nullptr;
  bool restoreCallback = false;
  RainStats stats{};
  // One cell update's traces.
  Vec3d starts[kRingCells];
  f64 lengths[kRingCells];
  TraceResult results[kRingCells];
  Rain_Cell* traced[kRingCells];
};
RainState g_rain;

// The data of one tile's sorted entry.
struct TileEntry {
  Rain* rain;
  Rain_Cell* cell;  // the tile's first corner; the others follow at +1 row, +1 column
  f64 base;         // zb
};

// Modulo with a result in 0..n-1 for negative values too, which ring indices and tile parity need
// west or south of the origin: Mod(-1, 12) gives 11, where plain % gives -1.
i32 Mod(i64 v, i32 n) {
  const i64 m = v % n;
  return i32(m < 0 ? m + n : m);
}

Rain* RainOf(QTask* task) { return reinterpret_cast<Rain*>(task); }

void ClearCells(Rain* r) {
  for (auto& row : r->cells)
    for (Rain_Cell& c : row) c = Rain_Cell{0, 0, 0, 0, 0};
  r->cellsReady = 0;
}

// An existing block is kept, so a real reallocation needs FreeVertices first, as
// Rain_OnDeviceRestored does.
void MakeVertices(Rain* r) {
  if (!r->vertices)
    r->vertices = static_cast<D3DLitVertex*>(Mem_Alloc(sizeof(D3DLitVertex) * kRainVertices, alignof(D3DLitVertex)));
}
void FreeVertices(Rain* r) {
  Mem_Free(r->vertices);
  r->vertices = nullptr;
}

void Unlink(Rain* r) {
  if (r->world) World_RemoveFromDrawList(r->world, &r->base, -1);
}

void Rain_OnCreate(QTask* task, void*) {
  Rain* r = RainOf(task);
  // Clears only what Rain adds behind its base. The vertex pointer must be null before
  // MakeVertices tests it, and the rain starts inactive with zero fade and no particles.
  std::memset(reinterpret_cast<u8*>(r) + sizeof(DynCubeObj), 0, sizeof(Rain) - sizeof(DynCubeObj));
  DynCubeObj_Init(task);
}

// Deleted other than through Rain_Delete (a world torn down with it): nothing is left behind.
void Rain_OnDelete(QTask* task, void* param) {
  Rain* r = RainOf(task);
  if (g_rain.current == r) g_rain.current = nullptr;
  FreeVertices(r);
  Unlink(r);
  // This handler stands in for the base type's own, so the base cleanup is looked up and called
  // here, after the rain's own resources are gone.
  if (QTaskHandler parent = QTask_GetHandler(DynCubeObj_GetTypeId(), QTaskEvent_Delete)) parent(task, param);
}

void Rain_OnDraw(QTask* task, void*) {
  if (RenderMode_GetActive() == kRenderModeNone || RenderMode_GetActive() != D3D_GetRenderMode()) return;
  Rain* r = RainOf(task);
  if (r->fade == 0) {
    // Makes the first draw after a fade-out drop the old cells and trace the whole ring again,
    // since the camera may have moved far in the meantime.
    r->cellsReady = 0;
    return;
  }
  // The cells come first, because queueing classifies the window through the ring position and
  // ground flags set here.
  Rain_UpdateCells(r);
  Rain_QueueTiles(r);
}

void Append(Rain* r, u32 group, const D3DLitVertex& v) {
  // Each region holds a whole group's particles (80 x 6 = 480); never past it.
  if (r->regionFill[group] >= kRainRegion) return;
  r->vertices[group * kRainRegion + r->regionFill[group]++] = v;
}

void BuildVertices(Rain* r, const TransContext* cam) {
  for (u32 g = 0; g < kRainGroups; ++g) {
    r->regionFill[g] = 0;
    r->groups[g].count = 0;
  }
  const f32 scale = D3D_GetState()->depthScale;
  const f32* R = cam->rotation;
  if (r->particleCount > 0 && r->vertices) {
    // Particles are emitted from the highest down. Later spawns have higher indices and start
    // higher, and all fall at one speed, so stepping the index back from the top one, past 0 to
    // the last, gives falling z. Rain_DrawTile relies on this order to stop at the first particle
    // below the ground.
    i32 top = 0;
    for (i32 i = 1; i < r->particleCount; ++i)
      if (r->particles[i].z > r->particles[top].z) top = i;
    const f32 s = kRainFlake * r->fade;
    for (i32 k = 0; k < r->particleCount; ++k) {
      const Rain_Particle& p = r->particles[Mod(i64(top) - k, r->particleCount)];
      const u32 g = p.group & 3u;
      if (r->snow) {
        f32 t[3];
        // The centre is turned into camera axes so that the corner offsets lie in the view plane.
        // The same rotation in worldMatrix, applied by VertexWorld as its transpose, turns the
        // quad back into world axes.
        for (int a = 0; a < 3; ++a) t[a] = R[a * 3] * p.x + R[a * 3 + 1] * p.y + R[a * 3 + 2] * p.z;
        const D3DLitVertex c[4] = {{t[0] - s, t[1] - s, t[2], 0xFFFFFFFFu, 0, 0},
                                   {t[0] + s, t[1] - s, t[2], 0xFFFFFFFFu, 1, 0},
                                   {t[0] - s, t[1] + s, t[2], 0xFFFFFFFFu, 0, 1},
                                   {t[0] + s, t[1] + s, t[2], 0xFFFFFFFFu, 1, 1}};
        // Two triangles, 0 1 2 and 3 1 2, make six vertices per flake. The first four are the
        // distinct corners, which is why DrawRegion can read them as a strip.
        for (int v : {0, 1, 2, 3, 1, 2}) Append(r, g, c[v]);
      } else {
        // The upper end has zero alpha and the lower end carries the drop colour, so the streak
        // fades out upwards; its length grows with the fade.
        Append(r, g, {p.x, p.y, p.z + kRainStreak * r->fade, 0x00FFFFFFu, 0, 0});
        Append(r, g, {p.x, p.y, p.z, r->dropColour, 0, 0});
      }
      Rain_Heights& h = r->groups[g];
      // Heights are stored in the same order as the vertices, so the first n heights match the
      // first n particles of the region.
      if (h.count < i32(kRainParticles)) h.heights[h.count++] = p.z;
    }
  }
  // Only the rotation and scale are common to all tiles. Rain_DrawTile fills in the translation
  // before each replay.
  f32* m = r->worldMatrix;
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col)
      m[row * 4 + col] = r->snow ? R[row * 3 + col] * scale : (row == col ? scale : 0.0f);
  m[3] = m[7] = m[11] = 0.0f;
}

// Camera space of a world point.
void ToCamera(const TransContext* c, f64 x, f64 y, f64 z, f64 out[3]) {
  const f64 d[3] = {x - c->position[0], y - c->position[1], z - c->position[2]};
  for (int r = 0; r < 3; ++r) out[r] = c->rotation[r * 3] * d[0] + c->rotation[r * 3 + 1] * d[1] + c->rotation[r * 3 + 2] * d[2];
}

// Returns one bit for each screen edge the point lies beyond, or 0 if it is on screen. At or
// behind the camera plane the projection is meaningless, so the side bits come from the signs of
// the camera coordinates: x below 0 and y above 0 give 0x10 | 1 | 8 = 0x19.
u32 Outside(const TransContext* c, f64 x, f64 y, f64 z, f32* depth) {
  f64 cam[3];
  ToCamera(c, x, y, z, cam);
  *depth = f32(cam[2]);
  if (cam[2] <= 0) return 0x10u | (cam[0] < 0 ? 1u : 4u) | (cam[1] < 0 ? 2u : 8u);
  const f32 sx = c->xScale * f32(cam[0]) / f32(cam[2]) + c->centreX;
  const f32 sy = c->yScale * f32(cam[1]) / f32(cam[2]) + c->centreY;
  const DisplayMode* mode = Display_GetMode();
  const f32 w = mode ? f32(mode->width) : 0, h = mode ? f32(mode->height) : 0;
  return (sx <= 0 ? 1u : 0u) | (sy <= 0 ? 2u : 0u) | (sx >= w ? 4u : 0u) | (sy >= h ? 8u : 0u);
}

void ClassifyCells(Rain* r, f64 zb, const TransContext* cam) {
  for (u32 i = 0; i < kRainWindow; ++i)
    for (u32 j = 0; j < kRainWindow; ++j) {
      // The largest index is 11 + 1 + 9 = 21, inside the 24 stored rows, so the window needs no
      // wrapping.
      Rain_Cell& c = r->cells[r->ringX + 1 + i][r->ringY + 1 + j];
      if (!(c.flags & kRainCellValid)) {
        // All outside bits but no valid bit: a tile touching this cell can never combine to
        // exactly kRainCellValid in Rain_QueueTiles.
        c.flags = kRainCellInvalid;
        continue;
      }
      f32 d0 = 0, d1 = 0;
      const u32 a = Outside(cam, c.x, c.y, zb, &d0);
      const u32 b = Outside(cam, c.x, c.y, zb + kRainStack, &d1);
      // A bit survives only if the foot and the top of the vertical edge lie beyond the same
      // screen side, so an edge crossing the screen is not rejected.
      c.flags = kRainCellValid | (a & b);
      c.depth = (d0 + d1) * 0.5f;
    }
}

// A world point of a vertex of the block under the tile's matrix.
Vec3d VertexWorld(const f32 m[16], const D3DLitVertex& v, const f64 camera[3], f32 scale) {
  // Undoes the depth scale and the camera-relative translation that Rain_DrawTile put into the
  // matrix.
  f64 out[3];
  for (int k = 0; k < 3; ++k)
    out[k] = (f64(v.x) * m[k] + f64(v.y) * m[4 + k] + f64(v.z) * m[8 + k] + m[12 + k]) / scale + camera[k];
  return {out[0], out[1], out[2]};
}

void Colour(u32 diffuse, f32 out[3]) {
  out[0] = f32((diffuse >> 16) & 0xFF) / 255.0f;
  out[1] = f32((diffuse >> 8) & 0xFF) / 255.0f;
  out[2] = f32(diffuse & 0xFF) / 255.0f;
}

QVertex Screen(const Vec3d& p, u32 diffuse, f32 u, f32 v, bool* front) {
  f32 sx = 0, sy = 0, z = 0;
  const f64 at[3] = {p.x, p.y, p.z};
  TransContext_ProjectPoint(&sx, &sy, &z, at);
  *front = z > kNearClip;
  return {sx, sy, z, u, v, f32(diffuse >> 24) / 255.0f, f32((diffuse >> 16) & 0xFF) / 255.0f,
          f32((diffuse >> 8) & 0xFF) / 255.0f, f32(diffuse & 0xFF) / 255.0f};
}

void Register(u32 kind, u32 flags, u32 count, QVertex* v, TextureRecord* texture) {
  QVertexStrip strip{kind, flags, -1, count, v};
  // The texture and palette travel in globals beside the strip, so they must be set before the
  // register call.
  QVertex_StripTexture = texture;
  QVertex_StripPalette = nullptr;
  RenderMethod_CallActive(QVertex_RegisterStripMethod, &strip);
}

// Draws the first n particles of a group's region with the tile's matrix, at once (the sorted
// list is being run): flakes as camera-facing quads, streaks as 3D lines cut at the near plane.
void DrawRegion(Rain* r, u32 group, i32 n) {
  const TransContext* cam = TransContext_GetActive();
  const f32 scale = D3D_GetState()->depthScale;
  const D3DLitVertex* v = r->vertices + group * kRainRegion;
  const u32 per = r->snow ? 6 : 2;
  // Takes the leading n particles, six vertices per flake or two per streak, and no more than the
  // region really holds.
  const u32 count = std::min(u32(n) * per, r->regionFill[group]);
  for (u32 k = 0; k + per <= count; k += per) {
    if (r->snow) {
      QVertex q[4];
      bool ok = true;
      for (int c = 0; c < 4; ++c) {
        bool front = false;
        q[c] = Screen(VertexWorld(r->worldMatrix, v[k + c], cam->position, scale), v[k + c].diffuse, v[k + c].u,
                      v[k + c].v, &front);
        ok = ok && front;
      }
      // A flake with one corner at or before the near limit is dropped whole, since its projected
      // corners would not form a usable quad.
      if (ok) Register(QVertexStrip_Strip, kFlakeFlags, 4, q, r->texture);
    } else {
      const Vec3d a = VertexWorld(r->worldMatrix, v[k], cam->position, scale);
      const Vec3d b = VertexWorld(r->worldMatrix, v[k + 1], cam->position, scale);
      f32 ca[3], cb[3];
      Colour(v[k].diffuse, ca);
      Colour(v[k + 1].diffuse, cb);
      Line3D_DrawNow(&a, &b, ca, f32(v[k].diffuse >> 24) / 255.0f, cb, f32(v[k + 1].diffuse >> 24) / 255.0f);
    }
  }
}

}  // namespace

void Rain_Init() {
  g_rain.type = QTaskType_Define("Rain", sizeof(Rain), DynCubeObj_GetTypeId(), 0);
  QTaskType_SetHandler(g_rain.type, QTaskEvent_Create, Rain_OnCreate);
  QTaskType_SetHandler(g_rain.type, QTaskEvent_Draw, Rain_OnDraw);
  QTaskType_SetHandler(g_rain.type, QTaskEvent_Delete, Rain_OnDelete);
  Rand_Reset(g_rain.random);
  g_rain.current = nullptr;
  g_rain.stats = {};
  D3D_AddRestoreCallback(Rain_OnDeviceRestored);
  // Remembers that the callback was added, so that Rain_Shutdown removes it once only.
  g_rain.restoreCallback = true;
}

void Rain_Shutdown() {
  if (g_rain.restoreCallback) D3D_RemoveRestoreCallback(Rain_OnDeviceRestored);
  g_rain.restoreCallback = false;
  if (g_rain.type != kQTaskTypeUndefined) QTaskType_Undefine(g_rain.type);
  g_rain.type = kQTaskTypeUndefined;
  g_rain.current = nullptr;
}

u16 Rain_GetTypeId() { return g_rain.type; }
Rain* Rain_GetCurrent() { return g_rain.current; }
RainStats* Rain_GetStats() { return &g_rain.stats; }

Rain* Rain_Create(World* world, TextureRecord* texture, u32 rainFlag, f64 startHeight, f64 depthBelow) {
  Rain* r = RainOf(QTask_New(nullptr, g_rain.type, nullptr));
  r->world = world;
  World_AddToDrawList(world, &r->base, -1);
  // A zero rainFlag selects snow. The object is created inactive, so nothing shows until
  // Rain_SetActive and then Rain_Update have raised the fade.
  r->snow = rainFlag == 0 ? 1 : 0;
  r->texture = texture;
  r->startHeight = startHeight;
  // Traces start startHeight above the camera, so adding depthBelow makes them end that far
  // beneath it.
  r->traceLength = startHeight + depthBelow;
  ClearCells(r);
  Rain_SetAlpha(r, 0.3125f);
  MakeVertices(r);
  // The newest rain becomes the current one. An earlier object is not deleted here, but device
  // restores no longer reach it.
  g_rain.current = r;
  return r;
}

void Rain_Delete(Rain* rain, World*) {
  // The delete handler clears the current rain, frees the vertex block and leaves the list.
  QTask_Delete(&rain->base.qobj.task);
}

void Rain_SetActive(Rain* rain, u8 on) { rain->active = on; }

void Rain_SetAlpha(Rain* rain, f32 alpha) {
  const f32 a = std::clamp(alpha, 0.0f, 1.0f);
  // The alpha is truncated, not rounded: 0.3125 gives 79.6875, stored as 79, so the colour becomes
  // 0x4FFFFFFF.
  rain->dropColour = u32(255.0f * a) << 24 | 0x00FFFFFFu;
}

void Rain_OnDeviceRestored() {
  if (Rain* r = g_rain.current) {
    FreeVertices(r);
    // The new block needs no contents, as BuildVertices rewrites it on each draw before the tiles
    // are queued.
    MakeVertices(r);
  }
}

void Rain_Update(Rain* r) {
  const f32 speed = r->snow ? kRainSnowSpeed : kRainFallSpeed;
  // A full fade takes about 60 ticks either way. At zero the particles stop where they are and go
  // on from there when the rain is activated again.
  r->fade = r->active ? std::min(1.0f, r->fade + kRainFadeStep) : std::max(0.0f, r->fade - kRainFadeStep);
  if (r->fade == 0) return;
  const f32 C = kRainTile;
  for (i32 i = 0; i < r->particleCount; ++i) {
    Rain_Particle& p = r->particles[i];
    p.z -= speed;
    // One addition is enough, because both fall speeds are far below the layer height.
    if (p.z < 0) p.z += kRainLayer;
    if (!r->snow) continue;
    const i32 before = p.timer--;
    // The test uses the value before the decrement. A new flake has timer 0, so it falls straight
    // for one tick and gets its first drift on the second.
    if (before < 0) {
      p.timer += i32(Rand_Int(g_rain.random, 30)) + 30;
      p.driftX = (f32(Rand_Float(g_rain.random)) - 0.5f) * kRainDrift;
      p.driftY = (f32(Rand_Float(g_rain.random)) - 0.5f) * kRainDrift;
    }
    p.x += p.driftX;
    p.y += p.driftY;
    // A flake that leaves the box on x enters the next tile along x, whose group differs in
    // bit 0 of the number (the group is (tile y parity) x 2 + tile x parity); along y, bit 1.
    if (p.x < 0 || p.x > C) {
      p.x += p.x < 0 ? C : -C;
      p.group ^= 1u;
    }
    if (p.y < 0 || p.y > C) {
      p.y += p.y < 0 ? C : -C;
      p.group ^= 2u;
    }
  }
  r->accumulator += speed;
  // Spawns one particle per kRainSpacing of fall. The first rain tick adds 2048, which makes six
  // particles and leaves 204.8 for the next tick. A full box holds 80 x 307.2 = 24576, exactly one
  // layer, so the stacked copies join without a gap.
  while (r->accumulator > kRainSpacing && r->particleCount < i32(kRainParticles)) {
    Rain_Particle& p = r->particles[r->particleCount++];
    p.x = f32(Rand_Float(g_rain.random)) * C;
    p.y = f32(Rand_Float(g_rain.random)) * C;
    p.timer = 0;
    p.driftX = p.driftY = 0;
    // The part of this tick's fall that has not been spent yet places the particle, so that
    // those born in one tick lie one spacing apart like those born in different ticks.
    p.z = kRainLayer - r->accumulator;
    p.group = Rand_Int(g_rain.random, kRainGroups);
    r->accumulator -= kRainSpacing;
  }
  // A full box stops spawning; what it would have spawned is not carried.
  if (r->particleCount >= i32(kRainParticles)) r->accumulator = std::fmod(r->accumulator, kRainSpacing);
}

void Rain_UpdateCells(Rain* r) {
  const TransContext* cam = TransContext_GetActive();
  const f64 C = kRainTile;
  const f64 camX = cam->position[0], camY = cam->position[1], camZ = cam->position[2];
  // Works out as the camera's tile number minus 5. The ring then covers tiles -5 to +6 around the
  // camera, and the window that skips its first row and column has the camera's tile in the
  // middle.
  const i64 ix = i64(std::floor((camX - 5.5 * C) / C + 0.5));
  const i64 iy = i64(std::floor((camY - 5.5 * C) / C + 0.5));
  r->ringX = Mod(ix, kRainRing);
  r->ringY = Mod(iy, kRainRing);
  u32 budget = kRainFullBudget;
  if (!r->cellsReady) {
    // After a full fade-out (or at the start) nothing of the old ground is trusted.
    for (auto& row : r->cells)
      for (Rain_Cell& c : row) c.flags = 0;
  } else {
    // Each tile of movement along an axis exposes one ring row of 12 cells, so the budget is 12
    // traces per tile moved, rounded up: a tenth of a tile gives ceil(1.2) = 2. Cells over the
    // budget stay invalid and are tried again in later updates.
    const f64 bx = std::ceil(std::fabs(camX - r->lastCamera[0]) / C * kRainRing);
    const f64 by = std::ceil(std::fabs(camY - r->lastCamera[1]) / C * kRainRing);
    const f64 b = bx + by;
    budget = b < f64(kRainFullBudget) ? u32(b) : kRainFullBudget;
  }
  r->lastCamera[0] = camX;
  r->lastCamera[1] = camY;
  r->lastCamera[2] = camZ;
  r->cellsReady = 1;

  u32 n = 0;
  for (i32 i = 0; i < i32(kRainRing); ++i)
    for (i32 j = 0; j < i32(kRainRing); ++j) {
      // Rows before ringX belong to the next turn of the ring. With ix = 14 and ringX = 2, rows 2
      // to 11 hold tiles 14 to 23, and rows 0 and 1 hold 24 and 25.
      const f64 X = f64(ix - r->ringX + i) * C + (i < r->ringX ? kRainRing * C : 0.0);
      const f64 Y = f64(iy - r->ringY + j) * C + (j < r->ringY ? kRainRing * C : 0.0);
      Rain_Cell& c = r->cells[i][j];
      // Exact comparison works because C comes from an f32, so its products with ordinary tile
      // numbers are exact in f64 whichever way the position was formed.
      if ((c.flags & kRainCellValid) && c.x == X && c.y == Y) continue;
      c.flags = 0;
      if (n >= budget) continue;
      c.x = X;
      c.y = Y;
      g_rain.starts[n] = {X, Y, camZ + r->startHeight};
      // The negative length makes the trace run downwards.
      g_rain.lengths[n] = -r->traceLength;
      g_rain.traced[n++] = &c;
    }
  if (n > 0 && r->world)
    DynCubeTree_TraceVerticalMaterial(r->world, g_rain.results, g_rain.starts, i32(n), g_rain.lengths, kTraceNoFilter,
                                      nullptr, kRainTraceMask);
  for (u32 k = 0; k < n; ++k) {
    // Without a world the ground is put at the lower end of the trace.
    g_rain.traced[k]->groundZ = r->world ? g_rain.results[k].hitPoint.z : g_rain.starts[k].z - r->traceLength;
    g_rain.traced[k]->flags = kRainCellValid;
  }
  g_rain.stats.traced = n;
  for (u32 i = 0; i < kRainRing; ++i)
    for (u32 j = 0; j < kRainRing; ++j) {
      const Rain_Cell& c = r->cells[i][j];
      // Repeats the cell in the other three quarters of the array, untraced cells included, so the
      // window reads current flags everywhere. Depth is left out because ClassifyCells sets it for
      // each valid window cell.
      for (const auto& [a, b] : {std::pair{i + kRainRing, j}, std::pair{i, j + kRainRing}, std::pair{i + kRainRing, j + kRainRing}}) {
        Rain_Cell& copy = r->cells[a][b];
        copy.x = c.x;
        copy.y = c.y;
        copy.groundZ = c.groundZ;
        copy.flags = c.flags;
      }
    }
}

void Rain_QueueTiles(Rain* r) {
  const TransContext* cam = TransContext_GetActive();
  // Snaps the stack to whole layers so the rain does not move with the camera's height. The camera
  // ends up in the middle layer: at height 30000 the base is 0, and the layers span 0 to 73728.
  const f64 zb = std::floor((cam->position[2] - kRainBaseOffset) / kRainLayer + 0.5) * kRainLayer;
  BuildVertices(r, cam);
  ClassifyCells(r, zb, cam);
  g_rain.stats.tiles = 0;
  if (!SortRender_IsOpen()) return;
  for (u32 i = 0; i + 1 < kRainWindow; ++i)
    for (u32 j = 0; j + 1 < kRainWindow; ++j) {
      Rain_Cell* c = &r->cells[r->ringX + 1 + i][r->ringY + 1 + j];
      const Rain_Cell* corners[4] = {c, c + 1, c + kRainCells, c + kRainCells + 1};
      u32 all = ~0u;
      f32 depth = corners[0]->depth;
      for (const Rain_Cell* k : corners) {
        all &= k->flags;
        depth = std::max(depth, k->depth);
      }
      // A tile is skipped if a corner is invalid or all four lie beyond the same side. Flags 0x21,
      // 0x21, 0x21 and 0x20 combine to 0x20 and are queued; four times 0x21 is not.
      if (all != kRainCellValid) continue;
      u32 key = 0;
      // Non-negative floats keep their order when their bits are read as unsigned integers, so the
      // farthest corner's depth serves directly as the sort key.
      std::memcpy(&key, &depth, 4);
      auto* e = static_cast<TileEntry*>(SortRender_Add(Rain_DrawTile, sizeof(TileEntry), key));
      *e = {r, c, zb};
      ++g_rain.stats.tiles;
    }
}

void Rain_DrawTile(void* data) {
  if (!Rain_IsEnabled()) return;
  const TileEntry& e = *static_cast<const TileEntry*>(data);
  Rain* r = e.rain;
  const Rain_Cell* c = e.cell;
  const Rain_Cell* corners[4] = {c, c + 1, c + kRainCells, c + kRainCells + 1};
  f64 ground = corners[0]->groundZ;
  // The highest corner cuts the whole tile, so no particle is drawn under the ground at a corner.
  for (const Rain_Cell* k : corners) ground = std::max(ground, k->groundZ);
  f64 h = ground - e.base - kRainStack;
  const f64 C = kRainTile;
  // The group follows from the parity of the world tile numbers, so a tile keeps its particles as
  // the camera moves. Tile (3, 2) gets 0 x 2 + 1 = 1.
  const u32 group = u32(Mod(i64(std::floor(c->y / C)), 2) * 2 + Mod(i64(std::floor(c->x / C)), 2));
  const TransContext* cam = TransContext_GetActive();
  const f32 scale = D3D_GetState()->depthScale;
  r->worldMatrix[12] = f32((c->x - cam->position[0]) * scale);
  r->worldMatrix[13] = f32((c->y - cam->position[1]) * scale);
  f64 tz = (e.base - cam->position[2] + kRainStack) * scale;
  r->worldMatrix[15] = 1.0f;
  const Rain_Heights& heights = r->groups[group];
  // Goes from the top layer down, with h as the ground height above the layer's floor. For ground
  // 30000 above the base, h is -19152 in the top layer, which is drawn whole; 5424 in the middle
  // one, which keeps particles above that; and 30000 in the lowest, which exceeds the layer and
  // draws nothing.
  for (int layer = 0; layer < 3; ++layer) {
    tz -= kRainLayer * scale;
    h += kRainLayer;
    i32 n = 0;
    if (h < 0)
      n = heights.count;
    else if (h <= kRainLayer)
      while (n < heights.count && heights.heights[n] > h) ++n;
    if (n <= 0) continue;
    r->worldMatrix[14] = f32(tz);
    ++g_rain.stats.drawCalls;
    g_rain.stats.drawn += u32(n);
    DrawRegion(r, group, n);
  }
}
