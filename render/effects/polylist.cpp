// Polygon list objects: the type, creation and pose, the sorted draw and the Direct3D drawing.
#include "render/effects/polylist.h"

#include <cmath>
#include <cstring>

#include "core/rendermode.h"
#include "platform/display/d3d.h"
#include "platform/display/d3dmodel.h"
#include "platform/display/sortrender.h"
#include "platform/display/transcontext.h"
#include "render/lights.h"
#include "render/modelrender.h"
#include "render/objectdraw.h"
#include "world/qobj.h"
#include "world/world.h"

namespace {

// Draws a creator's array of blended triangles as one object with its own pose, and manages that
// object's life. The draw event turns the object's view depth into a sort key; the sorted callback
// later wraps the object in a primitive record, and the Direct3D method bound at start-up fills
// vertex batches from the triangles. The type, the primitive and the render state entries sit in
// one shared record, so Init must run before the first Create or draw, and Shutdown puts the
// record back to its unset values.
struct PolyListState {
  u16 type = kQTaskTypeUndefined;
  i32 primitive = kRenderMethodNone;
  i32 textureEntry = -1, blendEntry = -1, lightingEntry = -1;
};
PolyListState g_polyList;

// The range is checked before the cast, because converting an out-of-range float to an integer is
// undefined in C++. The result is truncated: 0.5 gives 127.5 and so 127.
u32 Byte(f32 v) {
  const f32 x = 255.0f * v;
  // NaN takes 0 as well.
  if (!(x > 0.0f)) return 0;
  return x >= 255.0f ? 255u : u32(x);
}

u32 PackRGB(const Vec3f& c) { return Byte(c.x) << 16 | Byte(c.y) << 8 | Byte(c.z); }

// Vertex alpha therefore has no effect on a textured triangle.
HostGpuCombineStage Stage0(bool textured) {
  // Textured: colour texture x diffuse, alpha the texture's; untextured: both the vertex's.
  const HostGpuCombineOp colour = textured ? HostGpuCombineOp::Modulate : HostGpuCombineOp::SelectArg2;
  const HostGpuCombineOp alpha = textured ? HostGpuCombineOp::SelectArg1 : HostGpuCombineOp::SelectArg2;
  return {colour, HostGpuStageArg::Texture, HostGpuStageArg::Diffuse, alpha, HostGpuStageArg::Texture,
          HostGpuStageArg::Diffuse, 0, true, HostGpuMipFilter::Point, true};
}

void TextureStates(void*) {
  // The entry leaves alpha to the diffuse colour; every batch sets stage 0 for its texture.
  HostGpuCombineStage s = Stage0(true);
  s.alphaOp = HostGpuCombineOp::SelectArg2;
  D3DModel_SetStage(0, s);
  D3DModel_SetStage(1, {HostGpuCombineOp::Disable, HostGpuStageArg::Texture, HostGpuStageArg::Current,
                        HostGpuCombineOp::Disable, HostGpuStageArg::Texture, HostGpuStageArg::Current, 0, false,
                        HostGpuMipFilter::None, false});
}

// Only makes the blend set's next user apply its own entry again.
void BlendStates(void*) {}

// Switches blending off, so a draw that blends must set its blend mode after this entry is
// applied.
void LightingStates(void*) {
  const D3DDriverState* s = D3D_GetState();
  const LightingTables* t = Lighting_GetTables();
  const u32 n = Light_GetDirectionalCount();
  // The second bound keeps the index within the light slots the device has.
  for (u32 i = 0; i < n && i < kHostGpuModelLights; ++i) {
    const DirectionalLight* l = Light_GetDirectional(i);
    D3DModel_SetDirectionalLight(i, l->colour * s->depthScale, Vec3f{-l->direction.x, -l->direction.y, -l->direction.z});
    D3DModel_EnableLight(i, true);
  }
  const f32 white[4] = {1, 1, 1, 0};
  D3DModel_SetMaterial(white, white);
  D3DModel_SetFogColour(PackRGB(t->fogColour[kLightingObjects]));
  D3DModel_SetFogDensity(t->fogDensity[kLightingObjects]);
  D3DModel_SetFogEnable(Render_GetFogEnabled() != 0);
  D3DModel_SetAmbient(PackRGB(t->ambient[kLightingObjects]));
  D3DModel_SetBlend(false, HostGpuBlend::One, HostGpuBlend::Zero);
  D3DModel_SetCullMode(HostGpuCull::Clockwise);
  D3DModel_SetDithering(true);
  D3DModel_SetAlphaTest(true, 0);
  D3DModel_SetZEnable(s->zEnable);
  // Without depth writes, overlapping blended triangles do not hide one another.
  D3DModel_SetDepthWrite(false);
}

void SetWorldTransform(const PolyListDynCubeObj* o) {
  const f32 ds = D3D_GetState()->depthScale;
  const TransContext* c = TransContext_GetActive();
  Mat3 m{};
  // Corners are in world units, so the rotation carries the same scale as the translation below;
  // scaling only one would change the object's size relative to its distance.
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) m.m[r][k] = o->orientation.m[r][k] * ds;
  const Vec3d& p = o->dyn.qobj.position;
  // The camera position is subtracted in double precision before narrowing to f32, so an object
  // far from the world origin keeps its fine offset from the camera.
  const Vec3f t{f32((p.x - c->position[0]) * ds), f32((p.y - c->position[1]) * ds), f32((p.z - c->position[2]) * ds)};
  f32 matrix[16];
  D3D_BuildMatrix(matrix, m, &t);
  D3DModel_SetWorldTransform(matrix);
}

// Reads the first corner of the first polygon, so the list must not be empty. That sphere is only
// the default: a living parent whose type handles the bounding sphere event can overwrite it
// before the fog is fitted.
void FitFog(const PolyListDynCubeObj* o) {
  const Vec3d& p = o->dyn.qobj.position;
  const f32* corner = o->polygons[0].vertices[0];
  QObjBoundingSphere sphere{{p.x + corner[0], p.y + corner[1], p.z + corner[2]}, kPolyListFogRadius};
  // A parent that has died is not asked.
  if (QTask* parent = QTaskHandle_Get(o->parent)) {
    const int event = QObjEvent_GetBoundingSphere();
    if (event >= 0 && QTask_GetHandler(parent->type, event)) QTask_Call(parent, event, &sphere);
  }
  ModelRender_FitFog(sphere.centre, sphere.radius);
}

void SetNearPlane(f32 nearPlane) {
  NearPlaneArgs a{nearPlane, 0};
  RenderMethod_Call(TransContext_GetNearPlaneMethod(), &a);
}

// Room for one batch: 63 triangles use 189 of the 192 vertices. Null when the lock fails.
D3DLitVertex* Reserve() {
  return static_cast<D3DLitVertex*>(D3D_LockVertices(&D3D_GetState()->litVertexBuffer, kPolyListReservedVertices));
}

// Stage 0 is set for each batch because a list may mix textured and untextured triangles, which
// need different combine operations.
void DrawBatch(const TextureRecord* texture, const D3DLitVertex* vertices, u32 triangles) {
  D3DModel_SetTexture(0, texture);
  D3DModel_SetStage(0, Stage0(texture != nullptr));
  D3DModel_DrawLit(vertices, triangles * 3);
}

}  // namespace

void PolyListDynCubeObj_Init() {
  PolyListState& g = g_polyList;
  g.type = QTaskType_Define("PolyListDynCubeObj", sizeof(PolyListDynCubeObj), DynCubeObj_GetTypeId(), 0);
  QTaskType_SetHandler(g.type, QTaskEvent_Draw, PolyListDynCubeObj_OnDraw);
  QTaskType_SetHandler(g.type, QTaskEvent_Delete, PolyListDynCubeObj_OnDelete);
  g.primitive = Primitive_Register("PolyListDynCubeObjPrimitive");
  const i32 mode = D3D_GetRenderMode();
  // The type and the primitive exist without a Direct3D mode too; the state entries then stay at
  // -1, which Shutdown takes as nothing to remove.
  if (mode == kRenderModeNone) return;
  RenderMode_SetMethod(mode, g.primitive, PolyListDynCubeObj_DrawD3D);
  D3DDriverState* s = D3D_GetState();
  if (s->textureStageSet) g.textureEntry = i32(RenderStateSet_Add(s->textureStageSet, TextureStates));
  if (s->blendSet) g.blendEntry = i32(RenderStateSet_Add(s->blendSet, BlendStates));
  if (s->lightingFogSet) g.lightingEntry = i32(RenderStateSet_Add(s->lightingFogSet, LightingStates));
}

void PolyListDynCubeObj_Shutdown() {
  PolyListState& g = g_polyList;
  if (D3D_GetRenderMode() != kRenderModeNone) {
    D3DDriverState* s = D3D_GetState();
    if (s->lightingFogSet && g.lightingEntry >= 0) RenderStateSet_Remove(s->lightingFogSet, u32(g.lightingEntry));
    if (s->blendSet && g.blendEntry >= 0) RenderStateSet_Remove(s->blendSet, u32(g.blendEntry));
    if (s->textureStageSet && g.textureEntry >= 0) RenderStateSet_Remove(s->textureStageSet, u32(g.textureEntry));
  }
  if (g.type != kQTaskTypeUndefined) QTaskType_Undefine(g.type);
  if (g.primitive != kRenderMethodNone) Primitive_Unregister(g.primitive);
  // Brings back the unset values tested above, so a second call finds nothing to undo.
  g = PolyListState{};
}

u16 PolyListDynCubeObj_GetTypeId() { return g_polyList.type; }
i32 PolyListDynCubeObj_GetPrimitive() { return g_polyList.primitive; }

// Position and orientation are copied and must not be null. The polygon array is only pointed to,
// so it must stay valid for as long as the object can be drawn with a count above zero.
PolyListDynCubeObj* PolyListDynCubeObj_Create(World* world, QTask* parent, const Vec3d* position,
                                              const Mat3* orientation, PolyListPolygon* polygons, i32 count,
                                              u32 flags, u32 addToDrawList, u32 lit, u32 wordA, u32 wordB) {
  auto* o = QTask_As<PolyListDynCubeObj>(QTask_New(parent, g_polyList.type, nullptr));
  o->world = world;
  o->polygons = polygons;
  o->count = count;
  o->flags = flags;
  o->inDrawList = addToDrawList;
  o->lit = lit;
  o->words[0] = wordA;
  o->words[1] = wordB;
  o->tag = 0;
  o->parent = parent ? QTaskHandle_New(parent) : nullptr;
  o->dyn.qobj.position = *position;
  o->orientation = *orientation;
  if (addToDrawList && world) World_AddToDrawList(world, &o->dyn, 0);
  return o;
}

void PolyListDynCubeObj_SetPosition(PolyListDynCubeObj* o, const Vec3d* position) { o->dyn.qobj.position = *position; }
void PolyListDynCubeObj_SetTag(PolyListDynCubeObj* o, u32 tag) { o->tag = tag; }

// Takes the object off the world's draw list, which would otherwise keep a pointer to it. The
// cleared fields make a repeated call do nothing.
void PolyListDynCubeObj_OnDelete(QTask* task, void*) {
  auto* o = QTask_As<PolyListDynCubeObj>(task);
  if (o->inDrawList && o->world) World_RemoveFromDrawList(o->world, &o->dyn, 0);
  o->inDrawList = 0;
  if (o->parent) QTaskHandle_Release(o->parent);
  o->parent = nullptr;
}

void PolyListDynCubeObj_OnDraw(QTask* task, void*) {
  auto* o = QTask_As<PolyListDynCubeObj>(task);
  // A negative count draws nothing either.
  if (o->count <= 0 || !o->polygons || !TransContext_IsActive()) return;
  const TransContext* c = TransContext_GetActive();
  const Vec3d& p = o->dyn.qobj.position;
  // The distance along the camera's third rotation row, taken at the object's origin. With a row
  // of (0, 0, 1), a camera at z 100 and an object at z 350 the depth is 250. The list sorts as a
  // whole by this one value; its triangles keep their array order.
  const f32 depth = f32(f64(c->rotation[6]) * (p.x - c->position[0]) + f64(c->rotation[7]) * (p.y - c->position[1]) +
                        f64(c->rotation[8]) * (p.z - c->position[2]));
  if (!SortRender_IsOpen()) {
    // Outside a viewport's draw there is no list to sort into: drawn at once.
    PolyListDynCubeObj_RunSorted(&o);
    return;
  }
  u32 key;
  // The bits of non-negative floats order like unsigned integers: 1.0 is 0x3F800000 and 2.0 is
  // 0x40000000, so no conversion is needed.
  std::memcpy(&key, &depth, sizeof key);
  void* data = SortRender_Add(PolyListDynCubeObj_RunSorted, sizeof o, key);
  // The entry stores the pointer, not the object, so the object must still exist when the sorted
  // list runs.
  std::memcpy(data, &o, sizeof o);
}

void PolyListDynCubeObj_RunSorted(void* data) {
  PolyListPrimitive r{{nullptr, g_polyList.primitive, 0}, nullptr};
  std::memcpy(&r.object, data, sizeof r.object);
  Primitive_Call(&r.header);
}

void PolyList_LightColour(u32 lit, Vec3f* light, Vec3f* ambient) {
  *light = {1, 1, 1};
  *ambient = {0, 0, 0};
  if (!lit) return;
  Vec3f sum{0, 0, 0};
  const u32 n = Light_GetDirectionalCount();
  for (u32 i = 0; i < n; ++i) {
    const DirectionalLight* l = Light_GetDirectional(i);
    // Lights without this flag add nothing to the vertex colours.
    if (l->flags[1]) sum = sum + l->colour;
  }
  *light = sum * 0.5f;
  *ambient = Lighting_GetTables()->ambient[kLightingObjects];
  f32* c[3] = {&light->x, &light->y, &light->z};
  const f32 a[3] = {ambient->x, ambient->y, ambient->z};
  // With ambient 0.3 and light 0.9 the light is cut to 0.7, so a full vertex colour reaches
  // exactly 1.
  for (int k = 0; k < 3; ++k)
    if (a[k] + *c[k] > 1.0f) *c[k] = 1.0f - a[k];
}

// Alpha is not lit. Colour 0.5 with light 0.7 and ambient 0.3 gives 0.65, stored as 165.
u32 PolyList_VertexColour(const f32 colour[3], f32 alpha, const Vec3f& light, const Vec3f& ambient) {
  return Byte(alpha) << 24 | Byte(colour[0] * light.x + ambient.x) << 16 | Byte(colour[1] * light.y + ambient.y) << 8 |
         Byte(colour[2] * light.z + ambient.z);
}

u32 PolyListDynCubeObj_DrawD3D(void* record) {
  PolyListDynCubeObj* o = static_cast<PolyListPrimitive*>(record)->object;
  D3DDriverState* s = D3D_GetState();
  if (!o || o->count <= 0 || !o->polygons || !s->device || !TransContext_IsActive()) return 0;
  Vec3f light, ambient;
  PolyList_LightColour(o->lit, &light, &ambient);

  const PolyListState& g = g_polyList;
  RenderStateSet_Apply(s->textureStageSet, g.textureEntry);
  RenderStateSet_Apply(s->blendSet, g.blendEntry);
  RenderStateSet_Apply(s->lightingFogSet, g.lightingEntry);
  RenderStateSet_Apply(s->clippingSet, i32(s->clippingOnEntry));
  FitFog(o);

  // The light is already worked into the vertex colours, so the device must not light them again.
  // This and the blend mode come after the state entries, since the lighting entry turns blending
  // off.
  D3DModel_SetLighting(false);
  SetWorldTransform(o);
  if (o->flags & kPolyListAdditive) D3DModel_SetBlend(true, HostGpuBlend::One, HostGpuBlend::One);
  else if (o->flags & kPolyListDarkening) D3DModel_SetBlend(true, HostGpuBlend::Zero, HostGpuBlend::InvSrcColour);
  else D3DModel_SetBlend(true, HostGpuBlend::SrcAlpha, HostGpuBlend::InvSrcAlpha);
  const f32 nearBefore = s->nearPlane;
  // With a usual perspective projection, a near plane 1% farther out gives slightly smaller
  // depths, so triangles lying on a surface pass the depth test against it. The old value is put
  // back after the loop, also when a lock fails.
  SetNearPlane(nearBefore * 1.01f);

  // A failed lock skips the polygons not yet drawn.
  D3DLitVertex* batch = Reserve();
  u32 triangles = 0;
  const u32 count = u32(o->count);
  for (u32 i = 0; batch && i < count; ++i) {
    const PolyListPolygon& p = o->polygons[i];
    for (int k = 0; k < 3; ++k) {
      D3DLitVertex& v = batch[triangles * 3 + u32(k)];
      const f32* corner = p.vertices[k];
      v.x = corner[0];
      v.y = corner[1];
      v.z = corner[2];
      v.diffuse = PolyList_VertexColour(p.colours[k], p.alpha[k], light, ambient);
      v.u = p.uv[k][0];
      v.v = p.uv[k][1];
    }
    ++triangles;
    const bool last = i + 1 == count;
    // Testing for the last polygon first keeps the look-ahead inside the array. A batch ends when
    // the texture changes or at 63 triangles: 64 with one texture become draws of 63 and 1.
    if (!last && o->polygons[i + 1].texture == p.texture && triangles < kPolyListBatchTriangles) continue;
    DrawBatch(p.texture, batch, triangles);
    // The next reservation; after the last polygon it stays empty.
    batch = Reserve();
    triangles = 0;
  }
  SetNearPlane(nearBefore);
  return 0;
}
