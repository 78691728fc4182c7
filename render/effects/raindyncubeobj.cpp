/*
 * Draws rain streaks in a grid of cubes that wraps around the camera, repeating one small set of
 * drops in each visible cube. The run event fades the rain by a level condition and the camera's
 * area, emits and moves the drops, and reports the state to a callback. The draw event records the
 * camera, re-centres the cubes, decides which are seen or under cover, and queues a line primitive
 * that Rain_RunLines later carries out. Run and draw feed each other: the area test and the
 * brightening use the camera and motion of the last draw, while drawing uses the activity and
 * drops of the last run.
 */
#include "render/effects/raindyncubeobj.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/memory.h"
#include "core/random.h"
#include "core/task.h"
#include "platform/display/transcontext.h"
#include "platform/display/viewport.h"
#include "render/effects/lines3d.h"
#include "render/effects/particles.h"
#include "render/screen/debugtext.h"
#include "world/qobj.h"

namespace {

struct LinePrimitive {
  // Must stay the first member: the viewport is given the header's address, and Rain_RunLines
  // casts the record back to the whole struct.
  PrimitiveRecord header;  // method "Line"
  RainDynCubeObj* rain;
};

struct RainModule {
  u16 type = kQTaskTypeUndefined;
  ParamList* params = nullptr;
  i32 primitive = -1;
  RandState random{};
  RainDynCubeObj* table[kRainObjects] = {};
  RainStateFn callback = nullptr;
  u32 lines = 0;
  // One draw's cover traces.
  Vec3d starts[kRainColumns];
  f64 lengths[kRainColumns];
  i32 columns[kRainColumns];
};
RainModule g_m;

RainDynCubeObj* RainOf(QTask* task) { return reinterpret_cast<RainDynCubeObj*>(task); }
RainCube& Cell(RainDynCubeObj* r, i32 i, i32 j, i32 k) {
  // The vertical index k varies fastest, so one column of cubes is contiguous.
  return r->cells[(i * kRainCubesPerAxis + j) * kRainCubesPerAxis + k];
}
f32 Random() { return f32(Rand_Float(g_m.random)); }

void Unlink(RainDynCubeObj* r) {
  if (r->inDrawList && r->world) World_RemoveFromDrawList(r->world, &r->base, 0);
  r->inDrawList = 0;
}

void Rain_OnCreate(QTask* task, void*) {
  RainDynCubeObj* r = RainOf(task);
  std::memset(reinterpret_cast<u8*>(r) + sizeof(DynCubeObj), 0, sizeof(RainDynCubeObj) - sizeof(DynCubeObj));
  DynCubeObj_Init(task);
  r->width = r->depth = 500.0;
  r->gridSize = 15.0f;
  r->intensity = 0.25f;
  r->cellBrightness = 0.5f;
  r->windX = -0.2f;
  r->windY = 0.1f;
  r->fadeTime = 1.0f;
  // The cover traces are off by default; a level turns them on by clearing this parameter.
  r->ignoreCover = 1;
  LevelExpression_Init(&r->condition);
  // A ninth object lives on but is not asked by the queries.
  for (RainDynCubeObj*& slot : g_m.table)
    if (!slot) {
      slot = r;
      break;
    }
}

void Rain_OnDelete(QTask* task, void* param) {
  RainDynCubeObj* r = RainOf(task);
  // Frees what the object owns and clears its table slot, so that the module queries no longer
  // reach it, before the base handler runs.
  LevelExpression_Free(&r->condition);
  Mem_Free(r->dropStorage);
  r->dropStorage = nullptr;
  r->dropCount = 0;
  for (RainDynCubeObj*& slot : g_m.table)
    if (slot == r) slot = nullptr;
  Unlink(r);
  if (QTaskHandler parent = QTask_GetHandler(DynCubeObj_GetTypeId(), QTaskEvent_Delete)) parent(task, param);
}

void Rain_OnDeclarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_m.params; }

void Rain_OnLevelLoaded(QTask* task, void*) {
  RainDynCubeObj* r = RainOf(task);
  r->camera = {0, 0, 0};
  // Spreads the grid over cubes of equal edge; the default size of 15 gives about 8777 units.
  r->cubeSize = r->gridSize * 4096.0f / 7.0f;
  r->colour = {104, 112, 127};
  r->spread = 0.15707964f;
  r->dropSpeed = 16384.0f / 3.0f;
  r->streakFactor = 1.5f;
  r->emissionFactor = 2.0f;
  // Storage from an earlier load is reused. The drops are reached through pointers, so removing
  // one swaps two pointers and leaves the records in place.
  if (!r->dropStorage) {
    r->dropStorage = static_cast<RainDrop*>(Mem_Alloc(sizeof(RainDrop) * kRainDrops, alignof(RainDrop)));
    for (i32 i = 0; i < kRainDrops; ++i) r->drops[i] = &r->dropStorage[i];
    r->dropCount = 0;
  }
  // Leaves the old world's list before the world pointer is replaced, so a repeated load does not
  // add the object twice.
  Unlink(r);
  DynCubeObj_ClearDrawParam(task);
  r->world = World_GetCurrent();
  if (r->world) {
    World_AddToDrawList(r->world, &r->base, 0);
    r->inDrawList = 1;
  }
  LevelExpression_Compile(&r->condition, task);
  const TransContext* c = TransContext_GetActive();
  const Vec3d cam{c->position[0], c->position[1], c->position[2]};
  const f64 s = r->cubeSize;
  for (i32 i = 0; i < kRainCubesPerAxis; ++i)
    for (i32 j = 0; j < kRainCubesPerAxis; ++j)
      for (i32 k = 0; k < kRainCubesPerAxis; ++k)
        Cell(r, i, j, k) = {{cam.x - 3 * s + i * s, cam.y - 3 * s + j * s, cam.z - 3 * s + k * s}, 0.0f, 1};
  r->fadeLevel = 0;
}

void EmitDrop(RainDynCubeObj* r, const Vec3f& d) {
  const f32 px = (0.5f - Random()) * r->cubeSize, py = (0.5f - Random()) * r->cubeSize;
  const f32 a = Random(), b = Random();
  const Vec3f dir = Particles_ConeDirection(d, r->spread, a, b);
  const f32 c = Random(), e = Random();
  // The random numbers are drawn before this test, so the sequence advances equally whether or not
  // the drop fits.
  if (!r->dropStorage || r->dropCount >= kRainDrops) return;  // the 21st is not made
  RainDrop* drop = r->drops[r->dropCount++];
  // Drops start on the cube's top face, at a random place across it, and fall at 75 to 100 percent
  // of dropSpeed.
  drop->position = {px, py, 0.5f * r->cubeSize};
  drop->velocity = dir * ((0.75f + 0.25f * c) * r->dropSpeed);
  drop->streak = drop->velocity * r->streakFactor;
  drop->brightness = 0.7f + 0.3f * e;
}

bool CameraInArea(const RainDynCubeObj* r) {
  // A negative width means rain everywhere. Otherwise the area extends half its size each way: a
  // width of 500 reaches 500 x 2048 = 1024000 units to either side.
  if (r->width < 0) return true;
  // The camera is zeroed at level load, so this counts as not drawn yet and outside the area.
  if (r->camera.x + r->camera.y + r->camera.z == 0) return false;
  const f64 hx = r->width * 2048.0, hy = r->depth * 2048.0;
  return r->camera.x >= r->area.x - hx && r->camera.x <= r->area.x + hx && r->camera.y >= r->area.y - hy &&
         r->camera.y <= r->area.y + hy;
}

void Rain_OnRun(QTask* task, void*) {
  RainDynCubeObj* r = RainOf(task);
  // Fade time in seconds at 30 ticks each. The lower limit of 1 avoids a division by zero, and
  // whole ticks let the countdown by 1 land exactly on the 0 tested below.
  const f32 fadeTicks = std::max(1.0f, std::trunc(r->fadeTime * 30.0f));
  // Ranges from 4 for a still camera to 0 once the motion reaches 16384. It slows the brightening
  // of cubes below.
  const f32 stillness = std::max(0.0f, (16384.0f - Vec3f_Length(r->motion)) / 4096.0f);
  r->active = CameraInArea(r) ? 1 : 0;
  const bool condition = r->condition.source && LevelExpression_Evaluate(&r->condition, task) != 0.0;
  if (!condition || !r->active) {
    // Once fully faded out the run ends here, so drops stay where they are and the callback is not
    // called.
    if (r->fadeLevel == 0) return;
    r->fadeLevel -= 1;
  } else if (r->fadeLevel < fadeTicks) {
    r->fadeLevel = std::min(fadeTicks, r->fadeLevel + 1);
  }
  const f32 len = std::sqrt(r->windX * r->windX + r->windY * r->windY + 1.0f);
  const Vec3f d{r->windX / len, r->windY / len, -1.0f / len};
  // Collects fractions of a drop. With full fade and the default intensity, 0.25 x 2 = 0.5 is
  // added per tick, so one drop is emitted every second tick.
  r->accumulator += r->fadeLevel / fadeTicks * r->intensity * r->emissionFactor;
  while (r->accumulator >= 1.0f) {
    EmitDrop(r, d);
    r->accumulator -= 1.0f;
  }
  for (RainCube& c : r->cells)
    if (c.brightness < r->cellBrightness) c.brightness += r->cellBrightness / (2.0f * stillness + 1.0f);
  for (i32 i = 0; i < r->dropCount;) {
    RainDrop* drop = r->drops[i];
    drop->position += drop->velocity;
    if (drop->position.z < -0.5f * r->cubeSize) {
      // The last live drop takes the slot (it has not moved yet) and the record goes behind.
      r->drops[i] = r->drops[r->dropCount - 1];
      r->drops[r->dropCount - 1] = drop;
      --r->dropCount;
      continue;
    }
    ++i;
  }
  if (g_m.callback) {
    const RainStateRecord state{u8(r->active && condition ? 1 : 0), u8(r->rainingAtCamera ? 1 : 0)};
    g_m.callback(&state);
  }
}

// Brings an offset into -g/2 up to but not including g/2 by whole steps of g: with g = 100, 60
// becomes -40. A cube left behind thus reappears on the opposite side.
f64 Wrap(f64 offset, f64 g) { return offset - std::floor(offset / g + 0.5) * g; }

// Hides cubes under a roof or in the ground with one downward trace per column that has a visible
// cube. The column number is saved beside each trace because skipped columns make the two counts
// differ.
void CoverTest(RainDynCubeObj* r) {
  i32 n = 0;
  const f64 top = r->cubeSize * 0.5;
  for (i32 i = 0; i < kRainCubesPerAxis; ++i)
    for (i32 j = 0; j < kRainCubesPerAxis; ++j) {
      bool any = false;
      for (i32 k = 0; k < kRainCubesPerAxis; ++k) any = any || Cell(r, i, j, k).visible;
      if (!any) continue;
      const Vec3d& c = Cell(r, i, j, kRainCubesPerAxis - 1).centre;
      g_m.starts[n] = {c.x, c.y, c.z + kRainCoverAbove};
      g_m.lengths[n] = -kRainCoverLength;
      g_m.columns[n++] = i * kRainCubesPerAxis + j;
    }
  // Results land at the same index as their starts, so splitting the traces into batches does not
  // disturb the match with the columns.
  for (i32 at = 0; at < n && r->world; at += kRainTraceBatch)
    DynCubeTree_TraceVerticalMaterial(r->world, r->groundHits + at, g_m.starts + at, std::min(kRainTraceBatch, n - at),
                                      g_m.lengths + at, kTraceNoFilter, nullptr, kTraceMaskAll);
  for (i32 t = 0; t < n && r->world; ++t) {
    if (!r->groundHits[t].hit) continue;
    const i32 i = g_m.columns[t] / kRainCubesPerAxis, j = g_m.columns[t] % kRainCubesPerAxis;
    for (i32 k = 0; k < kRainCubesPerAxis; ++k) {
      RainCube& c = Cell(r, i, j, k);
      // A cube is hidden as soon as its bottom face is below the hit. With an edge of 8000 and a
      // centre at 10000 the face is at 6000, so a hit at 7000 hides it.
      if (c.centre.z - top < r->groundHits[t].hitPoint.z) c.visible = 0;
    }
  }
  r->groundHitCount = r->world ? n : 0;
}

void Rain_OnDraw(QTask* task, void*) {
  RainDynCubeObj* r = RainOf(task);
  const TransContext* tc = TransContext_GetActive();
  const Vec3d cam{tc->position[0], tc->position[1], tc->position[2]};
  // Skips the motion on the first draw after a load, when the zeroed camera would give a huge
  // false jump.
  if (r->camera.x != 0) {
    const Vec3d m = cam - r->camera;
    auto limit = [](f64 v) { return f32(std::clamp(v, -f64(kRainMotionLimit), f64(kRainMotionLimit)) * 0.5); };
    r->motion = {limit(m.x), limit(m.y), limit(m.z)};
  }
  r->camera = cam;
  r->forward = {tc->rotation[6], tc->rotation[7], tc->rotation[8]};

  const f64 s = r->cubeSize, g = kRainCubesPerAxis * s;
  i32 visible = 0;
  for (RainCube& c : r->cells) {
    if (g > 0)
      c.centre = {cam.x + Wrap(c.centre.x - cam.x, g), cam.y + Wrap(c.centre.y - cam.y, g),
                  cam.z + Wrap(c.centre.z - cam.z, g)};
    const Vec3d d = c.centre - cam;
    const f64 dist = Vec3d_Length(d);
    // Cubes this close may surround the camera, where the angle to their centre says nothing about
    // visibility, so they count as seen.
    bool seen = dist < s;
    if (!seen && dist > 0) {
      const f64 cosine = (d.x * r->forward.x + d.y * r->forward.y + d.z * r->forward.z) / dist;
      // Rounding can push the cosine slightly beyond 1, for which acos returns NaN, hence the
      // clamp.
      seen = std::acos(std::clamp(cosine, -1.0, 1.0)) <= kRainViewAngle;
    }
    c.visible = seen ? 1 : 0;
  }
  // Runs after the view test and before the count below, since it can only clear visible flags.
  if (r->ignoreCover == 0) {
    CoverTest(r);
    r->rainingAtCamera = 0;
    for (const RainCube& c : r->cells)
      if (c.visible && std::fabs(cam.x - c.centre.x) <= s / 2 && std::fabs(cam.y - c.centre.y) <= s / 2 &&
          std::fabs(cam.z - c.centre.z) <= s / 2)
        r->rainingAtCamera = 1;
  }
  for (const RainCube& c : r->cells) visible += c.visible;
  DebugText_Printf("Visible Cubes: %d\n", visible);
  if (r->active && Viewport_GetActive()) {
    // The record comes from frame memory and is not freed here; it holds only a pointer, so the
    // drops are read when the primitive runs.
    auto* p = static_cast<LinePrimitive*>(FrameMemory_Alloc(sizeof(LinePrimitive)));
    p->header = {nullptr, g_m.primitive, 0};
    p->rain = r;
    Viewport_AddPrimitive(0, &p->header);
  }
}

u32 Rain_RunLines(void* record) {
  RainDynCubeObj* r = static_cast<LinePrimitive*>(record)->rain;
  const f32 colour[3] = {r->colour.x / 127.0f, r->colour.y / 127.0f, r->colour.z / 127.0f};
  for (const RainCube& c : r->cells) {
    if (!c.visible) continue;
    // Each drop is drawn once per visible cube, so the line count is the drops times the visible
    // cubes.
    for (i32 i = 0; i < r->dropCount; ++i) {
      const RainDrop* d = r->drops[i];
      const Vec3d start = c.centre + Vec3d_FromVec3f(d->position);
      // Subtracting the camera motion slants the streaks as a moving viewer would see them. The
      // start is transparent and the end carries the drop's brightness scaled by the cube's.
      const Vec3d end = start + Vec3d_FromVec3f(d->streak - r->motion);
      Line3D_DrawNow(&start, &end, colour, 0.0f, colour, d->brightness * c.brightness);
      ++g_m.lines;
    }
  }
  return 0;
}

void Rain_GetBounds(QTask* task, void* param) {
  RainDynCubeObj* r = RainOf(task);
  auto* b = static_cast<QObjBounds*>(param);
  // Caps the larger side at 800 so that a wide area does not lift the reported position too far.
  const f64 larger = std::min(800.0, std::max(r->width, r->depth));
  b->position = {r->area.x, r->area.y, r->area.z + larger * 4096.0};
  b->words[0] = b->words[1] = b->words[2] = 0;
  Mat3_Identity(b->orientation);
  b->radius = f32(r->width * 4096.0);
  if (b->label) std::strcpy(b->label, "RainDynCubeObj");
}

}  // namespace

void RainDynCubeObj_Init() {
  // Resets the whole module, the state callback included, so a callback must be set after this
  // call.
  g_m = RainModule{};
  g_m.type = QTaskType_Define("RainDynCubeObj", sizeof(RainDynCubeObj), DynCubeObj_GetTypeId(), 0);
  QTaskType_SetHandler(g_m.type, QTaskEvent_Create, Rain_OnCreate);
  QTaskType_SetHandler(g_m.type, QTaskEvent_Run, Rain_OnRun);
  QTaskType_SetHandler(g_m.type, QTaskEvent_Delete, Rain_OnDelete);
  QTaskType_SetHandler(g_m.type, QTaskEvent_Draw, Rain_OnDraw);
  QTaskType_SetHandler(g_m.type, QTaskEvent_GetBounds, Rain_GetBounds);
  QTaskType_SetHandler(g_m.type, ParamEvent_LevelLoaded(), Rain_OnLevelLoaded);
  QTaskType_SetHandler(g_m.type, ParamEvent_GetDeclarations(), Rain_OnDeclarations);
  // A temporary object whose base and field addresses are passed together to declare each level
  // parameter.
  RainDynCubeObj r{};
  g_m.params = ParamList_Create(15);
  const u8 f = kParamFlagsDefault;
  Param_Declare(g_m.params, &r, &r.area, i32(ParamType_GetObjectPos()), f, nullptr);
  Param_Declare(g_m.params, &r, &r.width, i32(ParamType_GetReal64()), f, nullptr);
  Param_Declare(g_m.params, &r, &r.depth, i32(ParamType_GetReal64()), f, nullptr);
  Param_Declare(g_m.params, &r, &r.gridSize, i32(ParamType_GetReal32()), f, nullptr);
  Param_Declare(g_m.params, &r, &r.intensity, i32(ParamType_GetReal32()), f, nullptr);
  Param_Declare(g_m.params, &r, &r.cellBrightness, i32(ParamType_GetReal32()), f, nullptr);
  Param_Declare(g_m.params, &r, &r.windX, i32(ParamType_GetReal32()), f, nullptr);
  Param_Declare(g_m.params, &r, &r.windY, i32(ParamType_GetReal32()), f, nullptr);
  Param_Declare(g_m.params, &r, &r.fadeTime, i32(ParamType_GetReal32()), f, nullptr);
  Param_Declare(g_m.params, &r, &r.ignoreCover, i32(ParamType_GetBool8()), f, nullptr);
  Param_Declare(g_m.params, &r, &r.condition.source, i32(ParamType_GetVarString()), f, nullptr);
  g_m.primitive = Primitive_Register("Line");
  Primitive_SetImpl(g_m.primitive, Rain_RunLines);
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  Rand_Seed(g_m.random, u32(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
}

void RainDynCubeObj_Shutdown() {
  if (g_m.primitive >= 0) Primitive_Unregister(g_m.primitive);
  ParamList_Free(g_m.params);
  if (g_m.type != kQTaskTypeUndefined) QTaskType_Undefine(g_m.type);
  // Clears the type, the table and the callback, so later queries find no objects.
  g_m = RainModule{};
}

u16 RainDynCubeObj_GetTypeId() { return g_m.type; }
void RainDynCubeObj_SetStateCallback(RainStateFn callback) { g_m.callback = callback; }
RainStateFn RainDynCubeObj_GetStateCallback() { return g_m.callback; }
u32* RainDynCubeObj_GetLineCount() { return &g_m.lines; }

// Returns 1.0 if the point lies in a visible cube of a registered object, otherwise 0.0.
// Visibility is that of the last draw, so points outside the view then read as dry unless close to
// the camera.
f64 RainDynCubeObj_GetRainAt(const Vec3d* p) {
  for (RainDynCubeObj* r : g_m.table) {
    if (!r) continue;
    const f64 half = r->cubeSize * 0.5;
    for (const RainCube& c : r->cells)
      if (c.visible && std::fabs(p->x - c.centre.x) <= half && std::fabs(p->y - c.centre.y) <= half &&
          std::fabs(p->z - c.centre.z) <= half)
        return 1.0;
  }
  return 0.0;
}

void RainDynCubeObj_GetGroundHits(const TraceResult** results, i32* counts, i32* number) {
  i32 n = 0;
  for (RainDynCubeObj* r : g_m.table) {
    if (!r) continue;
    // Entries are packed without gaps for empty slots, so both caller arrays need room for
    // kRainObjects. The pointers refer to storage inside the objects and are valid only while
    // those live.
    results[n] = r->groundHits;
    counts[n] = r->groundHitCount;
    ++n;
  }
  *number = n;
}
