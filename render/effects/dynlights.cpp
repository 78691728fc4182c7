/*
 * Registers the task types for point lights, spotlights, lens flares, flare items, the sky and
 * shadows, and supplies their event handlers. A light sits in the dynamic cube tree and holds a
 * handle from its kind's pool; its draw event adds it to the light system and its draw-end event
 * takes it out again, both depending on that handle. Flares and the sky join the current world's
 * draw list on creation and leave it on deletion. Once the level is loaded, a flare copies
 * direction and colour from a directional light and an item picks its texture. Each shutdown
 * resets its module state, so the matching init can run again.
 */
#include "render/effects/dynlights.h"

#include <cstring>

#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/memory.h"
#include "render/lights.h"
#include "render/lights_dirlight.h"
#include "world/dyncubetree.h"
#include "world/world.h"

namespace {

// One light type with the pool its handles come from. The created flag tells whether the pool
// exists, so tearing down a kind that was not set up leaves the pool alone.
struct LightKind {
  u16 type = kQTaskTypeUndefined;
  RecordPool handles{};
  bool created = false;
};
LightKind g_point;
LightKind g_spot;

DynLight* LightOf(QTask* t) { return reinterpret_cast<DynLight*>(t); }
// Any type other than the spotlight's falls to the point kind. Before init both ids are undefined,
// so the undefined id matches the spotlight first.
LightKind& KindOf(u16 type) { return type == g_spot.type ? g_spot : g_point; }

// Clearing the handle makes a second call do nothing. That matters because DynLight_Remove frees
// it before deleting the task, and the delete handler frees it again.
void FreeHandle(DynLight* l) {
  if (!l->handle) return;
  Pool_Free(&KindOf(l->base.qobj.task.type).handles, l->handle);
  l->handle = nullptr;
}

// The pool slot points back at its light. If the pool gives no slot the light still exists, but
// its draw handlers skip it. The radius stays zero until it is set, for example by
// DynLight_Update.
void DynLight_OnCreate(QTask* task, void*) {
  DynLight* l = LightOf(task);
  DynCubeObj_Init(task);
  l->colour = Vec3f{1.0f, 1.0f, 1.0f};
  l->radius = 0.0f;
  l->handle = static_cast<DynLight**>(Pool_Alloc(&KindOf(task->type).handles));
  if (l->handle) *l->handle = l;
  // The cone lies in the larger spotlight record, beyond what a point light has, so the type test
  // must guard this write.
  if (task->type == g_spot.type) {
    auto* s = QTask_As<SpotlightDynCubeObj>(task);
    s->cone = SpotlightCone{Vec3f{0.0f, 0.0f, -1.0f}, 0.0f};
  }
}

// This handler replaces the one inherited from DynCubeObj, so the base handler is looked up and
// called by hand; without that the base's own cleanup would be skipped.
void DynLight_OnDelete(QTask* task, void* param) {
  FreeHandle(LightOf(task));
  if (QTaskHandler base = QTask_GetHandler(DynCubeObj_GetTypeId(), QTaskEvent_Delete)) base(task, param);
}

void Pointlight_Render(QTask* task, void*) {
  DynLight* l = LightOf(task);
  if (!l->handle) return;
  Light_AddPoint(&l->base.qobj.position, &l->colour, l->radius);
}

void Spotlight_Render(QTask* task, void*) {
  auto* s = QTask_As<SpotlightDynCubeObj>(task);
  if (!s->light.handle) return;
  Light_AddSpot(&s->light.base.qobj.position, &s->light.colour, s->light.radius, &s->cone.direction, s->cone.angle);
}

// The light system counts every add, pushed or not, and pops only what its add pushed.
void DynLight_EndDraw(QTask* task, void*) {
  // The test matches the one in both render handlers, which keeps adds and removes paired. A
  // handle must therefore not be gained or lost between a light's draw and draw-end events.
  if (LightOf(task)->handle) Light_Remove();
}

// A light's extent is a sphere of its radius, so the orientation is plain identity. A null label
// means the caller wants no name.
void Bounds(QTask* task, void* param, const char* name) {
  DynLight* l = LightOf(task);
  auto* b = static_cast<QObjBounds*>(param);
  b->position = l->base.qobj.position;
  b->words[0] = b->words[1] = b->words[2] = 0;
  Mat3_Identity(b->orientation);
  b->radius = l->radius;
  if (b->label) std::strcpy(b->label, name);
}
void Pointlight_GetBounds(QTask* task, void* param) { Bounds(task, param, "Pointlight"); }
void Spotlight_GetBounds(QTask* task, void* param) { Bounds(task, param, "Spotlight"); }

// The type is defined first because the handlers attach to its id. DynCubeObj must already be
// registered, since its id is passed as the parent type.
void DefineKind(LightKind& kind, const char* name, u32 size, QTaskHandler render, QTaskHandler bounds) {
  kind.type = QTaskType_Define(name, size, DynCubeObj_GetTypeId(), 0);
  QTaskType_SetHandler(kind.type, QTaskEvent_Create, DynLight_OnCreate);
  QTaskType_SetHandler(kind.type, QTaskEvent_Delete, DynLight_OnDelete);
  QTaskType_SetHandler(kind.type, QTaskEvent_Draw, render);
  QTaskType_SetHandler(kind.type, QTaskEvent_DrawEnd, DynLight_EndDraw);
  QTaskType_SetHandler(kind.type, QTaskEvent_GetBounds, bounds);
  Pool_Create(&kind.handles, sizeof(DynLight*), kDynLightHandles, alignof(DynLight*));
  kind.created = true;
}

// Resetting to a fresh LightKind restores the undefined id and the cleared flag, so a repeated
// shutdown passes through both tests without effect.
void UndefineKind(LightKind& kind) {
  if (kind.created) Pool_Destroy(&kind.handles);
  if (kind.type != kQTaskTypeUndefined) QTaskType_Undefine(kind.type);
  kind = LightKind{};
}

// Lens flares, flare items, the sky and shadow tasks.
struct FlareModule {
  u16 flare = kQTaskTypeUndefined;
  u16 item = kQTaskTypeUndefined;
  u16 sky = kQTaskTypeUndefined;
  u16 shadow = kQTaskTypeUndefined;
  // Minus one means the parameter type is not defined; Lensflare_Shutdown undefines it for values
  // from zero up.
  i32 rangeReal32 = -1;
  ParamList* flareParams = nullptr;
  ParamList* itemParams = nullptr;
  ParamList* skyParams = nullptr;
  ParamList* shadowParams = nullptr;
  // No flare textures are loaded: every slot stays empty.
  const void* textures[kLensflareTextures] = {};
};
FlareModule g_f;

// The flare and the sky task share the link at the record's start.
void LinkToDrawList(QTask* task, World* world) {
  // The link is cleared even when there is no world, so a task created without one has no stale
  // neighbours. The final 0 must match the one used for removal in Lensflare_OnDelete.
  auto* link = DynCubeObj_Of(task);
  link->prev = link->next = nullptr;
  link->node = nullptr;
  if (world) World_AddToDrawList(world, link, 0);
}
// Returns a reference so that the delete handler can clear the stored pointer in either record.
World*& WorldOf(QTask* task) {
  return task->type == g_f.sky ? QTask_As<SkyTask>(task)->world : QTask_As<Lensflare>(task)->world;
}

void Lensflare_OnCreate(QTask* task, void*) {
  auto* f = QTask_As<Lensflare>(task);
  f->world = World_GetCurrent();
  f->direction = Vec3f{0.0f, 0.0f, 1.0f};
  f->colour = Vec3f{1.0f, 1.0f, 1.0f};
  // Minus one selects the parent task as the light source when the level has loaded.
  f->dirlightId = -1;
  f->words[0] = f->words[1] = f->words[2] = f->words[3] = 0;
  LinkToDrawList(task, f->world);
}

// Serves the sky task too, through WorldOf. Clearing the world afterwards keeps a second call from
// unlinking twice.
void Lensflare_OnDelete(QTask* task, void*) {
  World*& world = WorldOf(task);
  // The world may have gone first; a flare without one is in no list.
  if (world) World_RemoveFromDrawList(world, DynCubeObj_Of(task), 0);
  world = nullptr;
}

// The values are copied, so later changes to the light do not reach the flare by themselves. If
// the source is missing or is not a directional light, the flare keeps its own direction and
// colour; the type test also guards the cast.
void Lensflare_OnLevelLoaded(QTask* task, void*) {
  auto* f = QTask_As<Lensflare>(task);
  QTask* source = f->dirlightId == -1 ? task->parent : Level_GetTaskByID(f->dirlightId);
  if (!source || source->type != Dirlight_GetTypeId()) return;
  const Dirlight* d = QTask_As<Dirlight>(source);
  f->direction = d->direction;
  f->colour = d->colour;
}

// An item notes the world but joins no draw list, which is why its delete handler can be empty.
void LensflareItem_OnCreate(QTask* task, void*) {
  auto* i = QTask_As<LensflareItem>(task);
  i->world = World_GetCurrent();
  i->size = 64.0f;
  i->position = 0.0f;
  i->colour = Vec3f{1.0f, 1.0f, 1.0f};
  i->texture = nullptr;
  i->textureNumber = 0;
}

void LensflareItem_OnLevelLoaded(QTask* task, void*) {
  auto* i = QTask_As<LensflareItem>(task);
  // The number is clamped to the table before it is used as an index: -3 becomes slot 0, and
  // kLensflareTextures becomes the last slot.
  if (i->textureNumber < 0) i->textureNumber = 0;
  if (i->textureNumber > i32(kLensflareTextures) - 1) i->textureNumber = i32(kLensflareTextures) - 1;
  i->texture = g_f.textures[i->textureNumber];
}

void SkyTask_OnCreate(QTask* task, void*) {
  auto* s = QTask_As<SkyTask>(task);
  s->world = World_GetCurrent();
  s->value = 0.0f;
  s->angle = 0.0f;
  LinkToDrawList(task, s->world);
}

// The sky takes a place in the draw list but draws nothing itself.
void SkyTask_OnDraw(QTask*, void*) {}

// The declaration handlers hand out the module's own list, not a copy; it stays owned here and is
// freed at shutdown.
void FlareDeclarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_f.flareParams; }
void ItemDeclarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_f.itemParams; }
void SkyDeclarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_f.skyParams; }
void ShadowDeclarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_f.shadowParams; }
void EmptyHandler(QTask*, void*) {}

void Undefine(u16& type) {
  if (type != kQTaskTypeUndefined) QTaskType_Undefine(type);
  type = kQTaskTypeUndefined;
}
void Free(ParamList*& list) {
  ParamList_Free(list);
  list = nullptr;
}

}  // namespace

void PointlightDynCubeObj_Init() {
  DefineKind(g_point, "PointlightDynCubeObj", sizeof(PointlightDynCubeObj), Pointlight_Render, Pointlight_GetBounds);
  DefineKind(g_spot, "SpotlightDynCubeObj", sizeof(SpotlightDynCubeObj), Spotlight_Render, Spotlight_GetBounds);
}

void PointlightDynCubeObj_Shutdown() {
  UndefineKind(g_spot);
  UndefineKind(g_point);
}

u16 Pointlight_GetTypeId() { return g_point.type; }
u16 Spotlight_GetTypeId() { return g_spot.type; }

// Gives 0 before init and after shutdown, when there is no pool to ask.
u32 DynLight_GetHandleCount(u16 type) {
  LightKind& kind = KindOf(type);
  return kind.created ? Pool_UsedCount(&kind.handles) : 0;
}

// The radius goes to two places: the light's own field feeds rendering and bounds, while the tree
// gets it for placement.
void DynLight_Update(World* world, DynLight* light, const Vec3d* position, f32 radius) {
  light->radius = radius;
  DynCubeTree_Move(world, &light->base, position, radius);
}

// The light leaves the tree while its record is still valid; a null node means it is in none. With
// the handle gone the draw handlers ignore it, and the caller must not use the pointer after the
// delete.
void DynLight_Remove(World* world, DynLight* light) {
  if (light->base.node) DynCubeTree_Remove(world, &light->base);
  FreeHandle(light);
  QTask_Delete(&light->base.qobj.task);
}

void Lensflare_Init() {
  // Defined first because the item's position parameter below is declared with this type.
  g_f.rangeReal32 = ParamType_Define("RangeReal32", i32(ParamType_GetReal32()));

  g_f.flare = QTaskType_Define("Lensflare", sizeof(Lensflare), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_f.flare, QTaskEvent_Create, Lensflare_OnCreate);
  QTaskType_SetHandler(g_f.flare, QTaskEvent_Delete, Lensflare_OnDelete);
  QTaskType_SetHandler(g_f.flare, QTaskEvent_Draw, nullptr);
  QTaskType_SetHandler(g_f.flare, ParamEvent_LevelLoaded(), Lensflare_OnLevelLoaded);
  QTaskType_SetHandler(g_f.flare, ParamEvent_GetDeclarations(), FlareDeclarations);

  g_f.item = QTaskType_Define("LensflareItem", sizeof(LensflareItem), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_f.item, QTaskEvent_Create, LensflareItem_OnCreate);
  QTaskType_SetHandler(g_f.item, QTaskEvent_Delete, EmptyHandler);
  QTaskType_SetHandler(g_f.item, ParamEvent_LevelLoaded(), LensflareItem_OnLevelLoaded);
  QTaskType_SetHandler(g_f.item, ParamEvent_GetDeclarations(), ItemDeclarations);

  // The local record only lends addresses, record and member, to locate each field. A live flare's
  // starting values come from Lensflare_OnCreate.
  const Lensflare f{};
  // The count matches the three declarations below; keep them in step when adding a parameter.
  g_f.flareParams = ParamList_Create(3);
  Param_Declare(g_f.flareParams, &f, &f.direction, i32(ParamType_GetReal32x3()), kParamFlagsDefault, nullptr);
  Param_Declare(g_f.flareParams, &f, &f.colour, i32(ParamType_GetRGB()), kParamFlagsDefault, nullptr);
  Param_Declare(g_f.flareParams, &f, &f.dirlightId, i32(ParamType_GetInt32()), kParamFlagsDefault, nullptr);
  const LensflareItem i{};
  g_f.itemParams = ParamList_Create(4);
  Param_Declare(g_f.itemParams, &i, &i.colour, i32(ParamType_GetRGB()), kParamFlagsDefault, nullptr);
  Param_Declare(g_f.itemParams, &i, &i.position, g_f.rangeReal32, kParamFlagsDefault, nullptr);
  Param_Declare(g_f.itemParams, &i, &i.size, i32(ParamType_GetReal32()), kParamFlagsDefault, nullptr);
  Param_Declare(g_f.itemParams, &i, &i.textureNumber, i32(ParamType_GetInt32()), kParamFlagsDefault, nullptr);
}

// The item list goes before the range type that one of its parameters uses.
void Lensflare_Shutdown() {
  Free(g_f.itemParams);
  Free(g_f.flareParams);
  if (g_f.rangeReal32 >= 0) ParamType_Undefine(g_f.rangeReal32);
  g_f.rangeReal32 = -1;
  Undefine(g_f.item);
  Undefine(g_f.flare);
}

u16 Lensflare_GetTypeId() { return g_f.flare; }
u16 LensflareItem_GetTypeId() { return g_f.item; }

void SkyTask_Init() {
  g_f.sky = QTaskType_Define("SkyTask", sizeof(SkyTask), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_f.sky, QTaskEvent_Create, SkyTask_OnCreate);
  QTaskType_SetHandler(g_f.sky, QTaskEvent_Draw, SkyTask_OnDraw);
  // Sharing the flare's handler works because WorldOf recognises the sky's id. Sky tasks must
  // therefore be deleted before SkyTask_Shutdown resets that id, or their record would be read as
  // a flare's.
  QTaskType_SetHandler(g_f.sky, QTaskEvent_Delete, Lensflare_OnDelete);
  QTaskType_SetHandler(g_f.sky, ParamEvent_LevelLoaded(), EmptyHandler);
  QTaskType_SetHandler(g_f.sky, ParamEvent_GetDeclarations(), SkyDeclarations);
  const SkyTask s{};
  g_f.skyParams = ParamList_Create(2);
  Param_Declare(g_f.skyParams, &s, &s.value, i32(ParamType_GetReal32()), kParamFlagsDefault, nullptr);
  Param_Declare(g_f.skyParams, &s, &s.angle, i32(ParamType_GetAngle()), kParamFlagsDefault, nullptr);
}

void SkyTask_Shutdown() {
  Free(g_f.skyParams);
  Undefine(g_f.sky);
}

u16 SkyTask_GetTypeId() { return g_f.sky; }

// Shadow tasks just carry parameters: no create, draw or delete handler is set here, and they join
// no draw list.
void ShadowTask_Init() {
  g_f.shadow = QTaskType_Define("ShadowTask", sizeof(ShadowTask), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_f.shadow, ParamEvent_GetDeclarations(), ShadowDeclarations);
  QTaskType_SetHandler(g_f.shadow, ParamEvent_LevelLoaded(), EmptyHandler);
  const ShadowTask s{};
  g_f.shadowParams = ParamList_Create(2);
  Param_Declare(g_f.shadowParams, &s, &s.direction, i32(ParamType_GetReal32x3()), kParamFlagsDefault, nullptr);
  Param_Declare(g_f.shadowParams, &s, &s.value, i32(ParamType_GetReal32()), kParamFlagsDefault, nullptr);
}

void ShadowTask_Shutdown() {
  Free(g_f.shadowParams);
  Undefine(g_f.shadow);
}

u16 ShadowTask_GetTypeId() { return g_f.shadow; }
