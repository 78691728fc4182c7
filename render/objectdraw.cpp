/*
 * Keeps the global state of object drawing, chooses detail levels and tests spheres against the
 * view. ObjectDraw_Init has to run first, since it creates the render methods and events whose
 * numbers the getters hand out. Model_SelectLOD reduces an object to a depth and a radius and
 * leaves the choice to Model_SelectLODAt. Model_IsVisibleRigid builds a camera-space sphere and
 * passes it to View_IsSphereExcluded, which brings the cached view slopes up to date before it
 * calls the active mode's method. Level choice and view tests need an active TransContext.
 */
#include "render/objectdraw.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iterator>

#include "core/error.h"
#include "core/memory.h"
#include "core/rendermode.h"
#include "core/task.h"
#include "platform/display/transcontext.h"
#include "platform/display/viewport.h"
#include "world/models/modelpack.h"
#include "world/models/virmodel.h"
#include "world/rigiddyncubeobj.h"

namespace {

struct ObjectDrawState {
  i32 drawRigid = kRenderMethodNone, drawBone = kRenderMethodNone, drawSpline = kRenderMethodNone;
  i32 exclude = kRenderMethodNone;
  int getLightmapParts = 255, freeLightmapParts = 255, lightmapOwner = 255, lightmapPrepare = 255;
  int modelReplaced = 255;
  f32 firstPerson[3] = {1.0f, 1.0f, 1.0f};
  f32 lodScale = 1.0f;
  ObjectDrawLOD lod = kObjectDrawLODStart;
  u32 rain = 1;
  i32 fog = 1;
  LightingTables lighting{};
  ViewSlopes slopes{};
  // One bit per detail level (bits 1 to 4) of each model record already warned about.
  u8 warned[MTP_nLODVirModel] = {};
};
ObjectDrawState g_draw;

// 255 marks an event that is not allocated; writing it back makes a second call do nothing.
void FreeEvent(int& event) {
  if (event != 255) QTaskEvent_Free(event);
  event = 255;
}

void FreeMethod(i32& method) {
  if (method != kRenderMethodNone) Method_Free(method);
  method = kRenderMethodNone;
}

const Mesh* LevelMesh(const VirModel* m, i32 level) {
  const ModelInstance* instance = m->lod[level];
  return instance ? instance->mesh : nullptr;
}

// The record's place in the model table picks its byte in warned and the level picks the bit:
// level 2 tests and sets 4. A model outside the table has no byte, so it is warned about each
// time.
void WarnComplexity(const VirModel* m, i32 level) {
  const VirModel* first = VirModel_GetRecord(0);
  const std::ptrdiff_t index = first ? m - first : -1;
  if (index >= 0 && index < (std::ptrdiff_t)MTP_nLODVirModel) {
    if (g_draw.warned[index] & (1u << level)) return;
    g_draw.warned[index] |= u8(1u << level);
  }
  const ModelInstance* l0 = m->lod[0];
  Sys_Warning("Detail level %d is more complex than level 0 for model %s.", level, l0 && l0->name ? l0->name : m->name);
}

void UpdateSlopes() {
  ViewSlopes& s = g_draw.slopes;
  const u32 viewports = Viewport_GetChangeCount(), contexts = TransContext_GetChangeCount();
  if (s.valid && s.viewportCount == viewports && s.contextCount == contexts) return;
  const Viewport* v = Viewport_GetActive();
  const TransContext* c = TransContext_GetActive();
  // Without a viewport the edges fall at -1 and 1, and the slopes become plus and minus the
  // field-of-view factors. With a half width of 320, a centre of 320 and a left bound of 0, left
  // is (0 - 320) / 320 = -1 times fov.
  const f32 hw = v && v->clip.halfWidth > 0 ? v->clip.halfWidth : 1.0f;
  const f32 hh = v && v->clip.halfHeight > 0 ? v->clip.halfHeight : 1.0f;
  const f32 cx = v ? v->clip.x + v->clip.halfWidth : 0.0f, cy = v ? v->clip.y + v->clip.halfHeight : 0.0f;
  const f32 left = v ? v->bounds[0] : cx - hw, top = v ? v->bounds[1] : cy - hh;
  const f32 right = v ? v->bounds[2] : cx + hw, bottom = v ? v->bounds[3] : cy + hh;
  s.left = (left - cx) / hw * c->fov;
  s.right = (right - cx) / hw * c->fov;
  s.top = (top - cy) / hh * c->fovY;
  s.bottom = (bottom - cy) / hh * c->fovY;
  // cos(atan(s)) equals 1 / sqrt(1 + s * s), the factor that turns x - s * z into the distance
  // from the edge's plane; a slope of 1 gives about 0.707.
  s.cosLeft = std::cos(std::atan(s.left));
  s.cosRight = std::cos(std::atan(s.right));
  s.cosTop = std::cos(std::atan(s.top));
  s.cosBottom = std::cos(std::atan(s.bottom));
  s.viewportCount = viewports;
  s.contextCount = contexts;
  s.valid = true;
}

}  // namespace

void ObjectDraw_Init() {
  g_draw = ObjectDrawState{};
  g_draw.drawRigid = Method_Create("DrawRigidMesh");
  g_draw.drawBone = Method_Create("DrawBoneMesh");
  g_draw.drawSpline = Method_Create("DrawSplineMesh");
  g_draw.exclude = Method_Create("ExcludeObject");
  const u16 owner = QTask_GetBaseType();
  g_draw.getLightmapParts = QTaskEvent_Allocate(owner);
  g_draw.freeLightmapParts = QTaskEvent_Allocate(owner);
  g_draw.lightmapOwner = QTaskEvent_Allocate(owner);
  g_draw.lightmapPrepare = QTaskEvent_Allocate(owner);
  g_draw.modelReplaced = QTaskEvent_AllocatePlain(owner);
}

void ObjectDraw_Shutdown() {
  for (int* e : {&g_draw.modelReplaced, &g_draw.lightmapPrepare, &g_draw.lightmapOwner, &g_draw.freeLightmapParts,
                 &g_draw.getLightmapParts})
    FreeEvent(*e);
  for (i32* m : {&g_draw.exclude, &g_draw.drawSpline, &g_draw.drawBone, &g_draw.drawRigid}) FreeMethod(*m);
  g_draw = ObjectDrawState{};
}

i32 ObjectDraw_GetDrawRigidMeshMethod() { return g_draw.drawRigid; }
i32 ObjectDraw_GetDrawBoneMeshMethod() { return g_draw.drawBone; }
i32 ObjectDraw_GetDrawSplineMeshMethod() { return g_draw.drawSpline; }
i32 ObjectDraw_GetExcludeObjectMethod() { return g_draw.exclude; }
int ObjectDrawEvent_GetLightmapParts() { return g_draw.getLightmapParts; }
int ObjectDrawEvent_FreeLightmapParts() { return g_draw.freeLightmapParts; }
int ObjectDrawEvent_LightmapOwner() { return g_draw.lightmapOwner; }
int ObjectDrawEvent_LightmapPrepare() { return g_draw.lightmapPrepare; }
int ObjectDrawEvent_ModelReplaced() { return g_draw.modelReplaced; }

f32* ObjectDraw_GetFirstPersonFactors() { return g_draw.firstPerson; }
void ObjectDraw_SetLODScale(f32 scale) { g_draw.lodScale = scale; }
f32 ObjectDraw_GetLODScale() { return g_draw.lodScale; }
void ObjectDraw_SetLODSettings(const ObjectDrawLOD& settings) { g_draw.lod = settings; }
const ObjectDrawLOD& ObjectDraw_GetLODSettings() { return g_draw.lod; }

void ObjectDraw_FreeLODBuffers(void* blocks[5]) {
  for (int i = 0; i < 5; ++i)
    if (blocks[i]) {
      Mem_Free(blocks[i]);
      blocks[i] = nullptr;
    }
}

void Rain_SetEnabled(u32 on) { g_draw.rain = on; }
u32 Rain_IsEnabled() { return g_draw.rain; }
void Render_SetFogEnabled(i32 on) { g_draw.fog = on; }
i32 Render_GetFogEnabled() { return g_draw.fog; }
LightingTables* Lighting_GetTables() { return &g_draw.lighting; }
void ObjectDraw_ResetWarnings() { std::fill(std::begin(g_draw.warned), std::end(g_draw.warned), u8(0)); }

i32 Model_SelectLOD(const RigidDynCubeObj* o) {
  const VirModel* m = o->model;
  if (!m || m->levelCount < 1) return 0;
  const Mesh* mesh0 = LevelMesh(m, 0);
  if (!mesh0) return 0;
  const TransContext* c = TransContext_GetActive();
  const Vec3f centre = Mesh_GetSphereCentre(mesh0);
  const f64 forward[3] = {c->rotation[6], c->rotation[7], c->rotation[8]};
  const Vec3d& p = o->dyn.qobj.position;
  // This is the depth along the view direction, not the straight distance: an object at the edge
  // of the view gets the same level as an equal one straight ahead at the same depth.
  const f64 d = (p.x - c->position[0] + centre.x) * forward[0] + (p.y - c->position[1] + centre.y) * forward[1] +
                (p.z - c->position[2] + centre.z) * forward[2];
  const f64 r = std::max({o->scale[0], o->scale[1], o->scale[2]}) * Mesh_GetSphereRadius(mesh0);
  return Model_SelectLODAt(m, d, r, g_draw.lodScale, g_draw.lod.rigidDistance, g_draw.lod.rigidCutoff);
}

i32 Model_SelectLODAt(const VirModel* m, f64 d, f64 r, f64 lambda, f32 distanceFactor, f32 cutoffFactor) {
  if (!m || m->levelCount < 1) return 0;
  const Mesh* mesh0 = LevelMesh(m, 0);
  if (!mesh0) return 0;
  const f64 phi = TransContext_GetActive()->fov;
  const i32 last = m->levelCount - 1;
  if (m->explicitDistances == 1) {
    // e is the scaled depth of the sphere's nearest point. With last = 2 and distances starting
    // 10, 20, an e of 25 passes both and gives level 2; beyond distances[4] the answer is -1.
    const f64 e = phi * (d - r) * lambda;
    if (e > m->distances[4]) return -1;
    // A first distance of 0 rules out level 0 even when e is 0 or less, where the loop alone would
    // stay on it. A model with a single level still gets level 0.
    i32 level = m->distances[0] == 0.0f ? std::min(last, 1) : 0;
    while (level < last && e > m->distances[level]) ++level;
    return level;
  }

  const ObjectDrawLOD& s = g_draw.lod;
  // A blend of 1 makes n the radius itself, a blend of 0 makes it the reference distance whatever
  // the object's size.
  const f64 n = r + (s.referenceDistance - r) * (1.0 - s.blend);
  const f64 e = (d - n) * lambda;
  if (e <= 0.0) return 0;
  // Level 0 qualifies when phi / (K n) <= 1 / e, level i when phi x (c_i / c_0)^2 / (K n) <= 1 / e;
  // compared without dividing, so that a factor or a complexity of 0 gives no infinity.
  const f64 kn = f64(distanceFactor) * n;
  const f64 c0 = Mesh_GetComplexity(mesh0);
  i32 chosen = -1;
  // The loop runs on after a level is chosen, so that the complexity check reaches the coarser
  // levels as well.
  for (i32 i = 0; i <= last; ++i) {
    f64 ci = c0;
    if (i > 0) {
      const Mesh* mesh = LevelMesh(m, i);
      ci = mesh ? Mesh_GetComplexity(mesh) : 0.0;
      if (ci > c0) WarnComplexity(m, i);
    }
    // With phi 1, K 50 and n 1000, level 0 fits up to e = 50000. A level of half the complexity
    // has a quarter of the square and fits up to 200000.
    const bool fits = i == 0 ? phi * e <= kn : c0 > 0.0 && phi * ci * ci * e <= kn * c0 * c0;
    if (chosen < 0 && fits) chosen = i;
  }
  if (chosen < 0) chosen = last;
  // The cut-off applies to the coarsest level alone: with phi 1, C 1000 and n 1000 it lies at e =
  // 1000000.
  if (chosen == last && phi * e > f64(cutoffFactor) * n) return -1;
  return chosen;
}

u32 View_IsSphereExcluded(const f32 centre[3], f32 radius, u32* inside) {
  UpdateSlopes();
  // inside is left to the mode's method; without a mode or that method it keeps the caller's value
  // and the sphere counts as visible.
  ExcludeObjectArgs args{centre, radius, inside, 0};
  if (RenderMode_GetActive() == kRenderModeNone || !RenderMethod_Call(g_draw.exclude, &args)) return 0;
  return args.result;
}

const ViewSlopes& View_GetSlopes() {
  UpdateSlopes();
  return g_draw.slopes;
}

bool Model_GetRigidViewSphere(const RigidDynCubeObj* o, f32 centre[3], f32* radius) {
  const VirModel* m = o->model;
  if (!m || m->levelCount < 1) return false;
  const Mesh* mesh0 = LevelMesh(m, 0);
  if (!mesh0) return false;
  const TransContext* c = TransContext_GetActive();
  const Vec3f sc = Mesh_GetSphereCentre(mesh0);
  const auto& om = o->orientation.m;
  const Vec3d& p = o->dyn.qobj.position;
  // The camera position is subtracted in double precision before anything is narrowed to f32, so
  // that objects far from the world's origin keep their accuracy.
  const f64 w[3] = {p.x - c->position[0] + om[0][0] * sc.x + om[0][1] * sc.y + om[0][2] * sc.z,
                    p.y - c->position[1] + om[1][0] * sc.x + om[1][1] * sc.y + om[1][2] * sc.z,
                    p.z - c->position[2] + om[2][0] * sc.x + om[2][1] * sc.y + om[2][2] * sc.z};
  for (int r = 0; r < 3; ++r)
    centre[r] = f32(c->rotation[r * 3] * w[0] + c->rotation[r * 3 + 1] * w[1] + c->rotation[r * 3 + 2] * w[2]);
  *radius = std::max({o->scale[0], o->scale[1], o->scale[2]}) * Mesh_GetSphereRadius(mesh0);
  return true;
}

u32 Model_IsVisibleRigid(const RigidDynCubeObj* o, u32* inside) {
  f32 centre[3], radius;
  if (!Model_GetRigidViewSphere(o, centre, &radius)) return 1;
  return View_IsSphereExcluded(centre, radius, inside);
}
