// Spline segments: the draw handler, their detail level and view sphere, and the Direct3D
// drawing of their bent meshes through the dynamic vertex buffer.
#include <cstring>

#include "core/rendermode.h"
#include "platform/display/d3dmodel.h"
#include "platform/display/sortrender.h"
#include "platform/display/transcontext.h"
#include "platform/display/viewport.h"
#include "render/bonerender.h"
#include "render/qcube.h"
#include "render/rigidrender.h"
#include "render/fog.h"
#include "render/lights.h"
#include "render/modelrender.h"
#include "render/modelrender_internal.h"
#include "render/objectdraw.h"
#include "world/models/mesh.h"
#include "world/models/modelpack.h"
#include "world/models/virmodel.h"
#include "world/spline/splineobjsegment.h"

namespace {

// A transparent part drawn after the world walk.
struct DeferredSplinePart {
  // A copy of the segment's position, taken when the part is queued. The pointers after it are
  // borrowed: instance, mesh, part and segment must still exist when the record is drawn.
  f64 position[3];
  ModelInstance* instance;
  const Mesh* mesh;
  const MeshRenderPart* part;
  const SplineObjSegment* segment;
};

// Copies the bytes instead of casting the pointer, so a vertex field may lie at any alignment.
f32 ReadF32(const u8* p) {
  f32 v;
  std::memcpy(&v, p, 4);  // little-endian like the host
  return v;
}

// Sets a world transform with scale and translation but no rotation. The camera is subtracted in
// f64 before narrowing to f32: at 100000000 an f32 steps by 8, so an offset of 3 would vanish if
// both positions were narrowed first.
void SetWorldOffset(const f64 p[3]) {
  const f32 ds = D3D_GetState()->depthScale;
  const TransContext* c = TransContext_GetActive();
  Mat3 m{};
  m.m[0][0] = m.m[1][1] = m.m[2][2] = ds;
  const Vec3f t{f32((p[0] - c->position[0]) * ds), f32((p[1] - c->position[1]) * ds), f32((p[2] - c->position[2]) * ds)};
  f32 matrix[16];
  D3D_BuildMatrix(matrix, m, &t);
  D3DModel_SetWorldTransform(matrix);
}

// Returns null for a missing model, an empty level or a level outside the table, so callers can
// pass a selected level straight in. *inst is written only on success.
const Mesh* LevelMesh(const VirModel* m, i32 level, ModelInstance** inst) {
  if (!m || level < 0 || level >= m->levelCount || level >= (i32)kVirModelMaxLevels || !m->lod[level]) return nullptr;
  *inst = m->lod[level];
  return m->lod[level]->mesh;
}

}  // namespace

// Expects the rigid vertex layout: position at byte 0, normal at 12, texture coordinates at 24.
// The output must have room for vertexCount vertices.
void SplineMesh_DeformInto(D3DModelVertex* out, const Mesh* mesh, const SplineObjSegment* seg) {
  const MeshRenderData& rd = mesh->render;
  for (u32 i = 0; i < rd.vertexCount; ++i) {
    const u8* v = rd.vertices + (size_t)i * rd.stride;
    const Vec3f p{ReadF32(v), ReadF32(v + 4), ReadF32(v + 8)};
    const Vec3f b = SplineObjSegment_BendPoint(seg, p);
    // The normal is bent with the unbent p.x, the same place along the segment that its vertex was
    // bent from.
    const Vec3f n = SplineObjSegment_BendNormal(seg, p.x, {ReadF32(v + 12), ReadF32(v + 16), ReadF32(v + 20)});
    out[i] = {b.x, b.y, b.z, n.x, n.y, n.z, ReadF32(v + 24), ReadF32(v + 28)};
  }
}

// Returns the index of the first bent vertex in the dynamic buffer, which the part draws need as
// their base, or -1 when the buffer gives no room.
i32 SplineMesh_Deform(const Mesh* mesh, const SplineObjSegment* seg) {
  u32 first = 0;
  D3DModelVertex* out = ModelRender_LockDynamic(mesh->render.vertexCount, &first);
  if (!out) return -1;
  SplineMesh_DeformInto(out, mesh, seg);
  return (i32)first;
}

i32 Model_SelectLODSpline(const SplineObjSegment* seg) {
  const TransContext* c = TransContext_GetActive();
  const Vec3d& p = seg->rigid.dyn.qobj.position;
  // Depth along the camera's third axis, not straight distance: with that axis at (0, 0, 1), a
  // segment 300 to the side and 400 ahead selects its level by 400, not 500.
  const f64 d = (p.x - c->position[0]) * c->rotation[6] + (p.y - c->position[1]) * c->rotation[7] +
                (p.z - c->position[2]) * c->rotation[8];
  const ObjectDrawLOD& s = ObjectDraw_GetLODSettings();
  return Model_SelectLODAt(seg->rigid.model, d, seg->rigid.dyn.qobj.radius, 1.0, s.splineDistance, s.splineCutoff);
}

namespace {
// The segment's sphere centre in camera space, and its offset from the camera in the world.
void ViewCentre(const SplineObjSegment* seg, f32 centre[3], f64 w[3]) {
  const TransContext* c = TransContext_GetActive();
  const Vec3d& p = seg->rigid.dyn.qobj.position;
  // The offset is formed in f64 before it is rotated and narrowed. It is handed out as well
  // because the nearest depth estimate adds it to the bent vertices.
  w[0] = p.x - c->position[0];
  w[1] = p.y - c->position[1];
  w[2] = p.z - c->position[2];
  for (int r = 0; r < 3; ++r)
    centre[r] = f32(c->rotation[r * 3] * w[0] + c->rotation[r * 3 + 1] * w[1] + c->rotation[r * 3 + 2] * w[2]);
}
}  // namespace

// The result is non-zero when the sphere is excluded from the view, so the draw returns on a
// non-zero answer.
u32 Model_IsVisibleSpline(const SplineObjSegment* seg, u32* inside) {
  f32 centre[3];
  f64 w[3];
  ViewCentre(seg, centre, w);
  return View_IsSphereExcluded(centre, seg->rigid.dyn.qobj.radius, inside);
}

// Bends the mesh once and draws its opaque parts from that copy; transparent parts become records
// for the deferred draw, which bends the mesh again.
u32 ModelRender_DrawSplineMesh(void* argument) {
  const auto* record = static_cast<const ObjectDrawRecord*>(argument);
  const auto* seg = static_cast<const SplineObjSegment*>(record->object);
  if (!seg->rigid.model) return 0;
  u32 inside = 0;
  if (Model_IsVisibleSpline(seg, &inside)) return 0;
  const i32 level = Model_SelectLODSpline(seg);
  ModelInstance* inst = nullptr;
  const Mesh* mesh = LevelMesh(seg->rigid.model, level, &inst);
  // Only rigid meshes pass, because the bending reads their vertices at fixed byte offsets.
  if (!mesh || Mesh_GetFormat(mesh) != MeshFormat_Rigid || !mesh->render.vertices) return 0;
  const Vec3d& p = seg->rigid.dyn.qobj.position;
  const f64 position[3] = {p.x, p.y, p.z};
  SetWorldOffset(position);
  const i32 first = SplineMesh_Deform(mesh, seg);
  if (first < 0) return 0;
  const ModelStateEntries& e = ModelRender_GetStateEntries();
  ModelRender_ApplyStates(e.singleTexture, e.opaque, e.lit, inside != 0);
  const TransContext* c = TransContext_GetActive();
  const f32 depth = f32((p.x - c->position[0]) * c->rotation[6] + (p.y - c->position[1]) * c->rotation[7] +
                        (p.z - c->position[2]) * c->rotation[8]);
  u32 key;
  // The sort key is the bit pattern of the depth. For non-negative floats these bits order like
  // the numbers: 1.0 is 0x3F800000 and 2.0 is 0x40000000. A negative depth has the top bit set and
  // so gives a larger key than a positive one.
  std::memcpy(&key, &depth, 4);
  for (u32 i = 0; i < mesh->render.partCount; ++i) {
    const MeshRenderPart& part = mesh->render.parts[i];
    if (!part.transparent) {
      ModelRender_FogForObject(&seg->rigid, mesh);
      ModelRender_DrawDynamicPart(inst, part, (u32)first);
      continue;
    }
    // Outside a viewport's draw there is no list to sort into: the part is drawn at once.
    const bool sorted = SortRender_IsOpen();
    // Both sources give a record of the same size, so the deferred function works unchanged
    // whether the sorted list calls it later or the line below calls it now.
    auto* d = static_cast<DeferredSplinePart*>(sorted ? SortRender_Add(ModelRender_DrawSplinePartDeferred,
                                                                       sizeof(DeferredSplinePart), key)
                                                      : FrameMemory_Alloc(sizeof(DeferredSplinePart)));
    *d = {{p.x, p.y, p.z}, inst, mesh, &part, seg};
    if (!sorted) ModelRender_DrawSplinePartDeferred(d);
  }
  return 0;
}

// Relies on nothing left over from the segment's first draw: states, world transform and bent
// vertices are all set up again, since other objects may have been drawn in between.
void ModelRender_DrawSplinePartDeferred(void* record) {
  const auto* d = static_cast<const DeferredSplinePart*>(record);
  const ModelStateEntries& e = ModelRender_GetStateEntries();
  ModelRender_ApplyStates(e.singleTexture, e.opaque, e.lit, true);
  ModelRender_ForgetBlendAndLighting();
  const MeshRenderPart& part = *d->part;
  // Ordinary parts are lit, fogged and mixed by alpha: at alpha 0.25 the result is a quarter of
  // the part and three quarters of the background. Additive parts add their texture colour to the
  // background: 0.2 over 0.5 gives 0.7.
  if (!(part.flags & kMeshPartFlagAdditive)) {
    D3DModel_SetLighting(true);
    D3DModel_SetStageColour(0, HostGpuCombineOp::Modulate, HostGpuStageArg::Texture, HostGpuStageArg::Diffuse);
    D3DModel_SetBlend(true, HostGpuBlend::SrcAlpha, HostGpuBlend::InvSrcAlpha);
    const Vec3f c = Mesh_GetSphereCentre(d->mesh);
    // The fog is fitted to the mesh's own sphere, moved to the segment's position; the bend is not
    // applied to its centre.
    ModelRender_FitFog({d->position[0] + c.x, d->position[1] + c.y, d->position[2] + c.z}, Mesh_GetSphereRadius(d->mesh));
  } else {
    D3DModel_SetLighting(false);
    D3DModel_SetStageColour(0, HostGpuCombineOp::SelectArg1, HostGpuStageArg::Texture, HostGpuStageArg::Diffuse);
    D3DModel_SetBlend(true, HostGpuBlend::One, HostGpuBlend::One);
    // With One/One blending a fogged part would add the fog colour to the picture and brighten it,
    // so fog is off here.
    D3DModel_SetFogEnable(false);
  }
  ModelRender_TransparencyStates(part);
  SetWorldOffset(d->position);
  // The dynamic buffer may have been reused since the segment was drawn: bent again.
  const i32 first = SplineMesh_Deform(d->mesh, d->segment);
  if (first >= 0) ModelRender_DrawDynamicPart(d->instance, part, (u32)first);
  // Puts stage 0 back to texture times diffuse, which the additive branch replaced. This runs even
  // when the bend failed.
  D3DModel_SetStageColour(0, HostGpuCombineOp::Modulate, HostGpuStageArg::Texture, HostGpuStageArg::Diffuse);
}

// Lowers the estimate to the nearest bent vertex of this segment. It uses level 0 whatever the
// distance, so the level selection plays no part.
void SplineObjSegment_NearestDepth(QTask* task, void* param) {
  const auto* seg = reinterpret_cast<const SplineObjSegment*>(task);
  auto* estimate = static_cast<QCubeNearestDepth*>(param);
  ModelInstance* inst = nullptr;
  const Mesh* mesh = LevelMesh(seg->rigid.model, 0, &inst);
  if (!mesh || Mesh_GetFormat(mesh) != MeshFormat_Rigid || !mesh->render.vertices || !mesh->render.vertexCount) return;
  const TransContext* c = TransContext_GetActive();
  f32 centre[3];
  f64 w[3];
  ViewCentre(seg, centre, w);
  const f32 radius = seg->rigid.dyn.qobj.radius;
  // The sphere's nearest point is centre depth minus radius. With depth 500, radius 100 and an
  // estimate of 300, nothing in the segment can be nearer than 400, so its vertices need not be
  // bent.
  if (View_IsSphereExcluded(centre, radius, nullptr) || centre[2] - radius > estimate->nearest) return;
  // Camera = R (bent v + (p - c)), the vertices bent as the draw bends them.
  struct Bent {
    // What the callback needs, passed through the user pointer because the lambda captures
    // nothing. It lives on this stack frame, so it is valid only during the NearDepth_OfMesh call.
    const SplineObjSegment* seg;
    const MeshRenderData* rd;
    const f32* rotation;
    f64 offset[3];
  } b{seg, &mesh->render, c->rotation, {w[0], w[1], w[2]}};
  NearDepth_OfMesh(mesh->render, &estimate->nearest, [](u32 i, f32 cam[3], const void* user) {
    const auto* b = static_cast<const Bent*>(user);
    const u8* v = b->rd->vertices + size_t(i) * b->rd->stride;
    const Vec3f q = SplineObjSegment_BendPoint(b->seg, Vec3f{ReadF32(v), ReadF32(v + 4), ReadF32(v + 8)});
    // The bent vertex is relative to the segment; adding the f64 offset makes it relative to the
    // camera before the rotation.
    const f64 x = q.x + b->offset[0], y = q.y + b->offset[1], z = q.z + b->offset[2];
    for (int r = 0; r < 3; ++r)
      cam[r] = f32(b->rotation[r * 3] * x + b->rotation[r * 3 + 1] * y + b->rotation[r * 3 + 2] * z);
  }, &b);
}

// Draws the segment through the render method, then passes the draw on to its child tasks.
void SplineObjSegment_Draw(QTask* task, void*) {
  SplineObjSegment* seg = SplineObjSegment_Of(task);
  ObjectDrawRecord record{task, nullptr, 0, nullptr, 0};
  // Lights and fog layers are put into the record before the render method is called, as it
  // receives nothing but this record.
  record.lights = Light_SnapshotLights(&record.lightCount);
  Fog_SnapshotLayers(&record.fogLayers, &record.fogLayerCount);
  RenderMethod_Call(ObjectDraw_GetDrawSplineMeshMethod(), &record);
  Mat3 identity;
  Mat3_Identity(identity);
  // Children get the segment's position and an identity orientation. The pose points at the live
  // position and a local matrix, so it must not be kept beyond the call.
  RigidParentMovedParam pose{&seg->rigid.dyn.qobj.position, &identity};
  const int drawPart = RigidDynCubeObjEvent_DrawPart();
  // 255 stands for no event, and the children are then left alone.
  if (drawPart == 255) return;
  for (QTask* child = QTask_FirstChild(task); child;) {
    // The next sibling is pushed before the child runs, so the walk does not read the child again
    // after its handler returns.
    const int mark = QTask_WalkPush(QTask_NextSibling(child));
    QTask_Call(child, drawPart, &pose);
    child = QTask_WalkPop(mark);
  }
}

void SplineRender_Init() {
  // The type must be defined first, as the handler is attached through its id.
  SplineObjSegment_DefineType();
  QTaskType_SetHandler(SplineObjSegment_GetTypeId(), QTaskEvent_Draw, SplineObjSegment_Draw);
}

void SplineRender_Shutdown() { SplineObjSegment_UndefineType(); }
