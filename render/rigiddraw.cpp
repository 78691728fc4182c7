// "DrawRigidMesh": one object's rigid or light-mapped model, opaque parts at once and
// transparent parts through the frame's SortRender list; the linear fog fitted per part.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/error.h"
#include "core/task.h"
#include "platform/display/d3d.h"
#include "platform/display/display.h"
#include "platform/display/sortrender.h"
#include "platform/display/transcontext.h"
#include "platform/display/viewport.h"
#include "render/modelrender.h"
#include "render/modelrender_internal.h"
#include "render/objectdraw.h"
#include "render/objectlightmap.h"
#include "world/models/mesh.h"
#include "world/models/model.h"
#include "world/models/modelpack.h"
#include "world/models/virmodel.h"
#include "world/rigiddyncubeobj.h"

namespace {

// What a transparent part needs after the world walk; the object may be gone by then. The saved
// texture-animation slots follow the record.
struct DeferredPart {
  f64 position[3];
  Mat3 orientation;
  f32 scale[3];
  ModelInstance* instance;
  Mesh* mesh;
  // Instance, mesh and part are pointers into the loaded model, not copies, so the model must stay
  // loaded until the deferred callback has run. Only the pose and the animation slots are copied.
  const MeshRenderPart* part;
  u32 normalView;
  const ObjectLightmap* map;  // light-mapped parts: the level's light map, null for none
  u32 slotCount;
};

// The slots begin right behind the record, where Queue reserves four bytes for each; an instance
// with three texture animations takes sizeof(DeferredPart) + 12 bytes.
u32* SlotsOf(DeferredPart* d) { return reinterpret_cast<u32*>(d + 1); }

const ModelStateEntries& Entries() { return g_modelRender.entries; }

// Selects one entry in each of four independent state sets. A nonzero inside picks the entry with
// clipping off. Code that afterwards changes a state directly must either put it back or make the
// set forget its entry, or a later apply would rest on a stale one.
void ApplyStates(u32 texture, u32 blend, u32 lighting, bool inside) {
  D3DDriverState* s = D3D_GetState();
  RenderStateSet_Apply(s->textureStageSet, i32(texture));
  RenderStateSet_Apply(s->blendSet, i32(blend));
  RenderStateSet_Apply(s->lightingFogSet, i32(lighting));
  RenderStateSet_Apply(s->clippingSet, i32(inside ? s->clippingOffEntry : s->clippingOnEntry));
}

// Rotates v by the object's orientation and adds the f64 position. No scale is applied, so a point
// of a scaled object comes out where the unscaled model has it.
Vec3d WorldPoint(const Vec3d& p, const Mat3& o, const Vec3f& v) {
  const auto& m = o.m;
  return {p.x + m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, p.y + m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
          p.z + m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
}

// Dots the offset from the camera with the third row of the view rotation. The subtraction comes
// first and in f64, which keeps precision far from the origin. With an unrotated camera at z =
// 100, a point at z = 150 has depth 50.
f64 ViewDepth(const Vec3d& p) {
  const TransContext* c = TransContext_GetActive();
  return (p.x - c->position[0]) * c->rotation[6] + (p.y - c->position[1]) * c->rotation[7] +
         (p.z - c->position[2]) * c->rotation[8];
}

// Builds a camera-relative world matrix: the camera position is subtracted in f64 and only the
// small difference is narrowed to f32. Rotation and offset are both multiplied by the depth scale,
// so the active context and the depth scale must be the ones the part is drawn with.
void SetWorld(const Vec3d& p, const Mat3& o, const f32 scale[3]) {
  const f32 ds = D3D_GetState()->depthScale;
  const TransContext* c = TransContext_GetActive();
  Mat3 m{};
  // Scale k multiplies column k, so the object is stretched along its own axes before it is
  // rotated.
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) m.m[r][k] = o.m[r][k] * scale[k] * ds;
  const Vec3f t{f32((p.x - c->position[0]) * ds), f32((p.y - c->position[1]) * ds), f32((p.z - c->position[2]) * ds)};
  f32 matrix[16];
  D3D_BuildMatrix(matrix, m, &t);
  D3DModel_SetWorldTransform(matrix);
}

// The active camera seen with the first-person field of view, in the near depth range.
TransContext FirstPersonContext(const TransContext& c) {
  // Position and rotation stay those of the camera; only the projection changes. F acts as the
  // tangent of half the horizontal angle: at x / z = F a point lies half a viewport from the
  // centre. For 640 by 480, aspect correction 1 and F = 1, both scales are 320 and fovY is 0.75.
  // The fallback width of 1 keeps the divisions defined without a viewport.
  TransContext f = c;
  const f32 F = ObjectDraw_GetFirstPersonFactors()[0];
  const Viewport* v = Viewport_GetActive();
  const f32 vw = v && v->clip.width > 0 ? v->clip.width : 1.0f, vh = v ? v->clip.height : 0.0f;
  const f32 a = f32(Display_GetAspectCorrection());
  f.fov = F;
  f.fovY = F * vh / (a * vw);
  f.xScale = vw / 2 / F;
  f.yScale = a * f.xScale;
  f.depthLayer = 0;
  return f;
}

// A slot at or beyond the instance's texture count gives null instead of reading past the array.
TextureRecord* PartTexture(const ModelInstance* inst, const MeshRenderPart& part) {
  return part.textureSlot < inst->parts ? inst->textures[part.textureSlot] : nullptr;
}

// Null when there is no map, when the part has no light-map slot, or when the slot lies past the
// map's parts. Otherwise the result points into the map itself, so it is good only as long as the
// map is.
TextureRecord* LightmapTexture(const ObjectLightmap* map, const MeshRenderPart& part) {
  if (!map || part.lightMapSlot == kMeshNoSlot || part.lightMapSlot >= map->partCount) return nullptr;
  return &map->parts[part.lightMapSlot].texture;
}

// Meshes can start anywhere in a vertex buffer, so the two offsets add up: a mesh bound at vertex
// 1000 with a part starting at 200 draws from base vertex 1200. A mesh without a buffer draws
// nothing.
void DrawIndexed(const Mesh* mesh, const MeshRenderPart& part) {
  const MeshVertexBinding& b = mesh->links.binding;
  const auto* r = static_cast<const ModelVertexBuffer*>(b.buffer);
  if (!r) return;
  D3DModel_DrawIndexed(r->buffer, u32(b.firstVertex) + part.firstVertex, part.vertexCount, part.indices,
                       part.indexCount);
}

// Step 9's part draw: textured, or in the lit vertex colour without a texture.
void DrawPart(const Mesh* mesh, const ModelInstance* inst, const MeshRenderPart& part) {
  if (part.textureSlot != kMeshNoSlot) {
    D3DModel_SetTexture(0, PartTexture(inst, part));
    DrawIndexed(mesh, part);
    return;
  }
  // SelectArg2 passes the diffuse colour through unchanged, so the missing texture has no
  // influence. Modulate is set again after the draw because the next textured part relies on it
  // and does not set it itself.
  D3DModel_SetStageColour(0, HostGpuCombineOp::SelectArg2, HostGpuStageArg::Texture, HostGpuStageArg::Diffuse);
  D3DModel_SetTexture(0, nullptr);
  DrawIndexed(mesh, part);
  D3DModel_SetStageColour(0, HostGpuCombineOp::Modulate, HostGpuStageArg::Texture, HostGpuStageArg::Diffuse);
}

// Takes the mesh's own sphere, rotated and moved but with its radius unscaled, and fits the fog
// ramp to it.
void FogForSphere(const Vec3d& position, const Mat3& orientation, const Mesh* mesh) {
  ModelRender_FitFog(WorldPoint(position, orientation, Mesh_GetSphereCentre(mesh)), Mesh_GetSphereRadius(mesh));
}

// Stores all a transparent part needs in one record, handed to the sort list under the depth of
// the part's centre. d0 is the depth of the object's position, worked out once by the caller; only
// the rotated offset of the part's centre is added here.
void Queue(SortRenderFn callback, const RigidDynCubeObj* o, ModelInstance* inst, Mesh* mesh,
           const MeshRenderPart& part, const ObjectLightmap* map, f64 d0) {
  const TransContext* c = TransContext_GetActive();
  const Vec3f rc = Mat3_Transform(o->orientation, part.centre);
  const f32 depth = f32(d0 + c->rotation[6] * rc.x + c->rotation[7] * rc.y + c->rotation[8] * rc.z);
  u32 key;
  // The float's bits serve as the integer key. For depths from 0 up they order as the numbers do:
  // 1.0 is 0x3F800000 and 2.0 is 0x40000000. A negative depth has the top bit set and so compares
  // above every positive one.
  std::memcpy(&key, &depth, 4);
  const u32 slots = Model_GetTexAnimCount(inst);
  const u32 size = u32(sizeof(DeferredPart) + sizeof(u32) * slots);
  // Outside a viewport's draw there is no list to sort into: the part is drawn at once.
  const bool sorted = SortRender_IsOpen();
  auto* d = static_cast<DeferredPart*>(sorted ? SortRender_Add(callback, size, key) : FrameMemory_Alloc(size));
  const Vec3d& p = o->dyn.qobj.position;
  d->position[0] = p.x;
  d->position[1] = p.y;
  d->position[2] = p.z;
  d->orientation = o->orientation;
  std::memcpy(d->scale, o->scale, sizeof d->scale);
  d->instance = inst;
  d->mesh = mesh;
  d->part = &part;
  d->normalView = o->normalView;
  d->map = map;
  d->slotCount = slots;
  // The instance belongs to the model, which other objects may use too, so the animation frames of
  // this moment go into the record; by the time of the callback the instance may hold others.
  Model_SaveTexAnimState(inst, SlotsOf(d));
  if (!sorted) callback(d);
}

// Steps 1 and 5 of the deferred draws: the saved animation frames and the object's pose.
struct DeferredScope {
  // Brackets a deferred draw: the constructor brings back the saved texture frames and the
  // destructor undoes them. For a first-person part the destructor also reactivates the context
  // that Pose saved, so Pose must run before the scope ends; otherwise an empty context would
  // become active.
  DeferredPart* d;
  TransContext saved{};
  bool firstPerson;
  explicit DeferredScope(DeferredPart* part) : d(part), firstPerson(part->normalView == 0) {
    Model_LoadTexAnimState(d->instance, SlotsOf(d));
    Model_ApplyTexAnims(d->instance);
  }
  void Pose() {
    if (firstPerson) {
      saved = *TransContext_GetActive();
      const TransContext f = FirstPersonContext(saved);
      TransContext_SetActive(&f);
    }
    SetWorld(Vec3d{d->position[0], d->position[1], d->position[2]}, d->orientation, d->scale);
  }
  ~DeferredScope() {
    if (firstPerson) TransContext_SetActive(&saved);
    Model_RestoreTexAnims(d->instance);
  }
};

// The deferred draws override blending, lighting and fog directly after applying entries.
// Forgetting both sets makes the next apply set them again. The texture stage set is not forgotten
// here, which is why those draws put stage 0 back by hand.
void ForgetBlendAndLighting() {
  D3DDriverState* s = D3D_GetState();
  RenderStateSet_Forget(s->blendSet);
  RenderStateSet_Forget(s->lightingFogSet);
}

// Depth writes are off so that a transparent part does not hide what is drawn behind it later.
void TransparencyStates(const MeshRenderPart& part) {
  D3DModel_SetAlphaTest(true, 1);
  D3DModel_SetDepthWrite(false);
  // The top byte of the factor is the opacity: a transparency of 55 gives alpha 200, or
  // 0xC8000000.
  D3DModel_SetTextureFactor(u32(255 - part.transparency) << 24);
}

}  // namespace

// Replaces exponential fog by the straight line that agrees with it at the near and far ends of
// the sphere; between them it is an approximation. f0 and f1 are the shares of the object's colour
// left at those two depths, 1 meaning no fog.
void ModelRender_FogRange(const Vec3d& centre, f32 radius, f32* start, f32* end) {
  const f64 ds = D3D_GetState()->depthScale;
  const f64 density = Lighting_GetTables()->fogDensity[kLightingObjects];
  const f64 z = ViewDepth(centre), z0 = z - radius, z1 = z + radius;
  const f64 f0 = std::exp(-ds * z0 * density), f1 = std::exp(-ds * z1 * density);
  // The device's linear ramp is (end - z) / (end - start): start and end must differ, or the
  // ramp is undefined (OpenGL fogs everything fully then).
  if (f0 == 0.0) {
    *start = -2.0e30f;  // fully fogged: the ramp lies wholly before any depth
    *end = -1.0e30f;
    return;
  }
  // Equal values arise from a zero density or a zero radius, and would make the division below one
  // by zero. With z0 * ds = 100 and f0 = 0.25 the ramp runs from 99.25 to 100.25, which gives 0.25
  // at 100.
  if (f1 - f0 == 0.0) {
    // The same fog all over the sphere: a ramp of one device unit through f0 at z0.
    if (f0 >= 1.0) {
      *start = 1.0e30f;  // no fog: the ramp lies wholly beyond any depth
      *end = 2.0e30f;
    } else {
      *end = f32(z0 * ds + f0);
      *start = *end - 1.0f;
    }
    return;
  }
  // e is where the line reaches 0 and s where it reaches 1. With z0 = 10, z1 = 20, f0 = 0.8 and f1
  // = 0.64, e is 60 and s is 60 - 50 / 0.8 = -2.5; at depth 20 the ramp gives 40 / 62.5 = 0.64
  // again. A start behind the camera is therefore normal.
  const f64 e = (f1 * z0 - f0 * z1) / (f1 - f0);
  const f64 s = e - (e - z0) / f0;
  *start = f32(s * ds);
  *end = f32(e * ds);
}

void ModelRender_FitFog(const Vec3d& centre, f32 radius) {
  f32 start, end;
  ModelRender_FogRange(centre, radius, &start, &end);
  D3DModel_SetFogRange(start, end);
}

void ModelRender_FogForObject(const RigidDynCubeObj* o, const Mesh* mesh) {
  FogForSphere(o->dyn.qobj.position, o->orientation, mesh);
}

// Checks visibility, picks a detail level, then goes through the mesh's parts once: opaque ones
// are drawn, transparent ones queued. Of the record only the object is read. The result is 0 on
// every path, drawn or not.
u32 ModelRender_DrawRigidMesh(void* argument) {
  const auto* record = static_cast<const ObjectDrawRecord*>(argument);
  auto* o = static_cast<RigidDynCubeObj*>(record->object);
  VirModel* m = o->model;
  if (!m) return 0;
  if (m->levelCount == 0) Sys_Fatal("model %s not converted", m->name);
  u32 inside = 0;
  i32 level = 0;
  // First-person objects (normalView 0) skip both culling and detail choice, and so use level 0
  // with clipping on. Model_IsVisibleRigid ends the draw when it returns nonzero, the reverse of
  // what its name suggests.
  if (o->normalView) {
    if (Model_IsVisibleRigid(o, &inside)) return 0;
    level = Model_SelectLOD(o);
    if (level < 0) return 0;
  }
  ModelInstance* inst = m->lod[level];
  Mesh* mesh = inst ? inst->mesh : nullptr;
  // Not loaded into this mode, or not converted into a buffer yet.
  if (!mesh || mesh->links.renderData != &g_modelRender || !mesh->links.binding.buffer) return 0;
  const u32 format = Mesh_GetFormat(mesh);
  if (format != MeshFormat_Rigid && format != MeshFormat_LightMapped) return 0;

  // From here there must be no early return: the texture animations, and for first-person objects
  // the switched context, are undone only at the end of the function.
  Model_ApplyTexAnims(inst);
  TransContext saved{};
  if (!o->normalView) {
    saved = *TransContext_GetActive();
    const TransContext f = FirstPersonContext(saved);
    TransContext_SetActive(&f);
  }
  const Vec3d& p = o->dyn.qobj.position;
  SetWorld(p, o->orientation, o->scale);
  const f64 d0 = ViewDepth(p);
  const ModelStateEntries& e = Entries();
  const MeshRenderData& rd = mesh->render;

  // Every opaque part is fogged over the same sphere: fitted once, before the first of them.
  bool fogFitted = false;
  const ObjectLightmap* map = nullptr;
  if (format == MeshFormat_LightMapped) {
    // The prepare event goes out before lightMaps is read, so that a handler can still set the
    // maps up. If this level has no entry, map stays null and the mesh is drawn lit with a single
    // texture below.
    QTask_Call(&o->dyn.qobj.task, ObjectDrawEvent_LightmapPrepare(), nullptr);
    const auto* entries = static_cast<const LightmapPartListEntry*>(o->lightMaps);
    if (entries && u32(level) < entries->levelCount) map = entries[level].map;
    ModelRender_RefreshLightmapUVs(mesh, map);
  }
  if (map) {
    ApplyStates(e.twoStageLightmap, e.opaqueLightmapped, e.unlitLightmapped, inside != 0);
    for (u32 i = 0; i < rd.partCount; ++i) {
      const MeshRenderPart& part = rd.parts[i];
      if (part.textureSlot == kMeshNoSlot) continue;
      if (part.transparent) {
        Queue(ModelRender_DrawLightmappedPartDeferred, o, inst, mesh, part, map, d0);
        continue;
      }
      // Fitted only when an opaque part turns up; a mesh with nothing but transparent parts needs
      // no fog here, since each deferred draw fits its own.
      if (!fogFitted) ModelRender_FogForObject(o, mesh);
      fogFitted = true;
      D3DModel_SetTexture(0, PartTexture(inst, part));
      D3DModel_SetTexture(1, LightmapTexture(map, part));
      DrawIndexed(mesh, part);
    }
  } else {
    ApplyStates(e.singleTexture, e.opaque, e.lit, inside != 0);
    // A light-mapped mesh without a map still uses the light-mapped callback, which accepts a null
    // map and then lights the part by its vertices.
    const SortRenderFn deferred =
        format == MeshFormat_Rigid ? ModelRender_DrawRigidPartDeferred : ModelRender_DrawLightmappedPartDeferred;
    for (u32 i = 0; i < rd.partCount; ++i) {
      const MeshRenderPart& part = rd.parts[i];
      if (part.transparent) {
        Queue(deferred, o, inst, mesh, part, nullptr, d0);
        continue;
      }
      if (!fogFitted) ModelRender_FogForObject(o, mesh);
      fogFitted = true;
      DrawPart(mesh, inst, part);
    }
  }

  if (!o->normalView) TransContext_SetActive(&saved);
  Model_RestoreTexAnims(inst);
  return 0;
}

void ModelRender_DrawRigidPartDeferred(void* record) {
  auto* d = static_cast<DeferredPart*>(record);
  DeferredScope scope(d);
  const ModelStateEntries& e = Entries();
  // The entries give a known starting state; the calls after the forget then change it for this
  // part. That order matters, as applying an entry later would overwrite the changes.
  ApplyStates(e.singleTexture, e.opaque, e.lit, true);
  ForgetBlendAndLighting();
  const MeshRenderPart& part = *d->part;
  const Vec3d position{d->position[0], d->position[1], d->position[2]};
  if (!(part.flags & kMeshPartFlagAdditive)) {
    D3DModel_SetLighting(true);
    D3DModel_SetStageColour(0, HostGpuCombineOp::Modulate, HostGpuStageArg::Texture, HostGpuStageArg::Diffuse);
    D3DModel_SetBlend(true, HostGpuBlend::SrcAlpha, HostGpuBlend::InvSrcAlpha);
    FogForSphere(position, d->orientation, d->mesh);
  } else {
    // An additive part adds its texture, unlit, to the picture. Fog is turned off because the fog
    // colour itself would be added too.
    D3DModel_SetLighting(false);
    D3DModel_SetStageColour(0, HostGpuCombineOp::SelectArg1, HostGpuStageArg::Texture, HostGpuStageArg::Diffuse);
    D3DModel_SetBlend(true, HostGpuBlend::One, HostGpuBlend::One);
    D3DModel_SetFogEnable(false);
  }
  TransparencyStates(part);
  scope.Pose();
  DrawPart(d->mesh, d->instance, part);
  // The stage goes back to what the texture entry set, so that the cached entry stays true.
  D3DModel_SetStageColour(0, HostGpuCombineOp::Modulate, HostGpuStageArg::Texture, HostGpuStageArg::Diffuse);
}

void ModelRender_DrawLightmappedPartDeferred(void* record) {
  auto* d = static_cast<DeferredPart*>(record);
  const MeshRenderPart& part = *d->part;
  // Tested before the scope is made, so a part without a texture touches neither the animation
  // state nor the device.
  if (part.textureSlot == kMeshNoSlot) return;
  DeferredScope scope(d);
  const ModelStateEntries& e = Entries();
  if (d->map) ApplyStates(e.twoStageLightmap, e.opaque, e.unlitAlphaTested, true);
  else ApplyStates(e.singleTexture, e.opaque, e.litAlphaTested, true);
  ForgetBlendAndLighting();
  FogForSphere(Vec3d{d->position[0], d->position[1], d->position[2]}, d->orientation, d->mesh);
  if (part.flags & kMeshPartFlagAdditive) {
    D3DModel_SetLighting(false);
    D3DModel_SetStageColour(0, HostGpuCombineOp::SelectArg1, HostGpuStageArg::Texture, HostGpuStageArg::Diffuse);
    D3DModel_SetBlend(true, HostGpuBlend::One, HostGpuBlend::One);
  } else {
    // With a map the light comes from stage 1, so vertex lighting is off and stage 0 passes the
    // texture alone; without one, lighting is on and the texture is modulated by the vertex
    // colour.
    D3DModel_SetLighting(d->map == nullptr);
    if (d->map)
      D3DModel_SetStageColour(0, HostGpuCombineOp::SelectArg1, HostGpuStageArg::Texture, HostGpuStageArg::Diffuse);
    else
      D3DModel_SetStageColour(0, HostGpuCombineOp::Modulate, HostGpuStageArg::Texture, HostGpuStageArg::Diffuse);
    D3DModel_SetBlend(true, HostGpuBlend::SrcAlpha, HostGpuBlend::InvSrcAlpha);
  }
  TransparencyStates(part);
  scope.Pose();
  D3DModel_SetTexture(0, PartTexture(d->instance, part));
  if (d->map) D3DModel_SetTexture(1, LightmapTexture(d->map, part));
  DrawIndexed(d->mesh, part);
  // Back to what the cached texture entry set.
  if (d->map)
    D3DModel_SetStageColour(0, HostGpuCombineOp::SelectArg1, HostGpuStageArg::Texture, HostGpuStageArg::Diffuse);
  else
    D3DModel_SetStageColour(0, HostGpuCombineOp::Modulate, HostGpuStageArg::Texture, HostGpuStageArg::Diffuse);
}

// The helpers the skinned and spline drawing share with the rigid drawing.
void ModelRender_ApplyStates(u32 texture, u32 blend, u32 lighting, bool inside) {
  ApplyStates(texture, blend, lighting, inside);
}
TransContext ModelRender_FirstPersonContext(const TransContext& c) { return FirstPersonContext(c); }
TextureRecord* ModelRender_PartTexture(const ModelInstance* inst, const MeshRenderPart& part) {
  return PartTexture(inst, part);
}
void ModelRender_ForgetBlendAndLighting() { ForgetBlendAndLighting(); }
void ModelRender_TransparencyStates(const MeshRenderPart& part) { TransparencyStates(part); }
