// Skeletal objects: the bone start-up step, the draw and nearest-depth handlers, and the
// Direct3D drawing of skinned meshes through the dynamic vertex buffer.
#include "render/bonerender.h"

#include <algorithm>
#include <cstring>

#include "core/error.h"
#include "core/rendermode.h"
#include "platform/display/d3dmodel.h"
#include "platform/display/transcontext.h"
#include "render/fog.h"
#include "render/lights.h"
#include "render/modelrender.h"
#include "render/modelrender_internal.h"
#include "render/objectdraw.h"
#include "render/qcube.h"
#include "world/bones/bonedyncubeobj.h"
#include "world/models/mesh.h"
#include "world/models/modelpack.h"
#include "world/models/virmodel.h"
#include "world/rigiddyncubeobj.h"

namespace {

// Widens the level 0 sphere for the view test: a radius of 100 is tested as 141.
constexpr f32 kBoneViewSphereFactor = 1.41f;

// Gives null when any link to the finest mesh is missing. The callers differ in what they make of
// that: level 0, not visible, or no depth estimate.
const Mesh* Level0(const VirModel* m) {
  return m && m->levelCount > 0 && m->lod[0] ? m->lod[0]->mesh : nullptr;
}

f32 ReadF32(const u8* p) {
  f32 v;
  // Copying bytes avoids reading a float through a pointer that may not be aligned.
  std::memcpy(&v, p, 4);  // little-endian like the host
  return v;
}
u16 ReadU16(const u8* p) { return (u16)(p[0] | p[1] << 8); }

// Camera coordinates of a world offset with the active context's rotation rows.
void ToCamera(const TransContext* c, const f64 w[3], f32 out[3]) {
  // The sum is made in double precision and narrowed only at the end.
  for (int r = 0; r < 3; ++r)
    out[r] = f32(c->rotation[r * 3] * w[0] + c->rotation[r * 3 + 1] * w[1] + c->rotation[r * 3 + 2] * w[2]);
}

// Position plus R (x, y, z) + T of a bone, times w.
void Place(const Bone& b, const u8* v, f32 w, f32 out[3]) {
  const f32 x = ReadF32(v), y = ReadF32(v + 4), z = ReadF32(v + 8);
  const auto& m = b.worldMatrix.m;
  // The weight multiplies the bone's position as well as the rotated vertex, so the weighted
  // results of several bones can simply be added.
  out[0] = w * (m[0][0] * x + m[0][1] * y + m[0][2] * z + b.position.x);
  out[1] = w * (m[1][0] * x + m[1][1] * y + m[1][2] * z + b.position.y);
  out[2] = w * (m[2][0] * x + m[2][1] * y + m[2][2] * z + b.position.z);
}

void SendDrawPart(QTask* task, void* pose) {
  const int drawPart = RigidDynCubeObjEvent_DrawPart();
  if (drawPart == 255) return;
  for (QTask* child = QTask_FirstChild(task); child;) {
    // The next sibling is taken before the call, because the child's handler may change the list.
    // The walk goes on with what QTask_WalkPop returns, not with a sibling read afterwards.
    const int mark = QTask_WalkPush(QTask_NextSibling(child));
    QTask_Call(child, drawPart, pose);
    child = QTask_WalkPop(mark);
  }
}

// The world transform of meshes computed in world axes: depthScale on every axis, the offset
// from the camera.
void SetWorldOffset(const Vec3d& p) {
  const f32 ds = D3D_GetState()->depthScale;
  const TransContext* c = TransContext_GetActive();
  Mat3 m{};
  m.m[0][0] = m.m[1][1] = m.m[2][2] = ds;
  // Subtracts in double precision before narrowing, so an object far from the world origin keeps
  // its exact place relative to a nearby camera.
  const Vec3f t{f32((p.x - c->position[0]) * ds), f32((p.y - c->position[1]) * ds), f32((p.z - c->position[2]) * ds)};
  f32 matrix[16];
  D3D_BuildMatrix(matrix, m, &t);
  D3DModel_SetWorldTransform(matrix);
}

}  // namespace

D3DModelVertex* ModelRender_LockDynamic(u32 count, u32* first) {
  D3DVertexBuffer& vb = D3D_GetState()->modelVertexBuffer;
  auto* p = static_cast<D3DModelVertex*>(D3D_LockVertices(&vb, count));
  // The lock returns an address, while the draw calls need an index from the buffer's start. On
  // failure first is left untouched.
  if (p) *first = u32(p - static_cast<D3DModelVertex*>(vb.vertices));
  return p;
}

void ModelRender_DrawDynamicPart(const ModelInstance* inst, const MeshRenderPart& part, u32 first) {
  const D3DVertexBuffer* vb = &D3D_GetState()->modelVertexBuffer;
  if (part.textureSlot != kMeshNoSlot) {
    D3DModel_SetTexture(0, ModelRender_PartTexture(inst, part));
    D3DModel_DrawIndexedDynamic(vb, first + part.firstVertex, part.vertexCount, part.indices, part.indexCount);
    return;
  }
  // Without a texture the stage passes the vertex colour through alone. Modulate must be put back
  // after the draw, since the textured branch above relies on it without setting it.
  D3DModel_SetStageColour(0, HostGpuCombineOp::SelectArg2, HostGpuStageArg::Texture, HostGpuStageArg::Diffuse);
  D3DModel_SetTexture(0, nullptr);
  D3DModel_DrawIndexedDynamic(vb, first + part.firstVertex, part.vertexCount, part.indices, part.indexCount);
  D3DModel_SetStageColour(0, HostGpuCombineOp::Modulate, HostGpuStageArg::Texture, HostGpuStageArg::Diffuse);
}

bool BoneMesh_SkinInto(D3DModelVertex* out, const Mesh* mesh, const BoneObj* skeleton, u32 singleBone) {
  const MeshRenderData& rd = mesh->render;
  // A skeleton without a bone array counts as having no bones, so the first vertex fails the check
  // below.
  const u32 bones = skeleton->bones ? skeleton->boneCount : 0;
  for (u32 i = 0; i < rd.vertexCount; ++i) {
    const u8* v = rd.vertices + (size_t)i * kMeshBoneVertexSize;
    const u16 bone = ReadU16(v + kMeshBoneIndexOffset);
    // The vertices before this one are already written, so after false the contents of out are
    // incomplete and must not be drawn.
    if (bone >= bones) return false;
    const Bone& b = skeleton->bones[bone];
    D3DModelVertex& o = out[i];
    f32 p[3];
    // Bytes 0, 12, 24 and 32 of a vertex hold position, normal, texture coordinates and weight.
    // With singleBone the weight is taken as 1, which puts the vertex wholly on its own bone.
    Place(b, v, singleBone ? 1.0f : ReadF32(v + 32), p);
    o.x = p[0], o.y = p[1], o.z = p[2];
    // The normal follows the vertex's first bone without a weight; the extra influences below move
    // positions alone.
    const Vec3f n = Mat3_Transform(b.worldMatrix, {ReadF32(v + 12), ReadF32(v + 16), ReadF32(v + 20)});
    o.nx = n.x, o.ny = n.y, o.nz = n.z;
    o.u = ReadF32(v + 24), o.v = ReadF32(v + 28);
  }
  if (singleBone) return true;
  for (u32 i = 0; i < rd.extraCount; ++i) {
    // The extra influences lie behind the ordinary vertices in the same array and with the same
    // stride.
    const u8* x = rd.vertices + (size_t)(rd.vertexCount + i) * kMeshBoneVertexSize;
    const u16 bone = ReadU16(x + kMeshBoneIndexOffset), target = ReadU16(x + kMeshBoneTargetOffset);
    // The target is checked too, because it is an index written to in out.
    if (bone >= bones || target >= rd.vertexCount) return false;
    f32 p[3];
    Place(skeleton->bones[bone], x, ReadF32(x + 32), p);
    // Adds to what the first loop stored, so that loop must have finished. If a vertex has x 10 at
    // weight 0.75 and x 20 at weight 0.25, it starts at 7.5 and ends at 12.5.
    out[target].x += p[0], out[target].y += p[1], out[target].z += p[2];
  }
  return true;
}

i32 BoneMesh_Skin(const Mesh* mesh, const VirModel* model, const BoneObj* skeleton, u32 singleBone) {
  const u32 count = mesh->render.vertexCount;
  if (count > kD3DModelVertexCount)
    Sys_Fatal("Bone model too large. Model %s has %d vertices.", model ? model->name : "", (int)count);
  u32 first = 0;
  D3DModelVertex* out = ModelRender_LockDynamic(count, &first);
  if (!out || !BoneMesh_SkinInto(out, mesh, skeleton, singleBone)) return -1;
  return (i32)first;
}

i32 Model_SelectLODBone(const BoneDynCubeObj* o) {
  const VirModel* m = o->model;
  const Mesh* mesh0 = Level0(m);
  if (!mesh0) return 0;
  const TransContext* c = TransContext_GetActive();
  const Vec3f centre = Mesh_GetSphereCentre(mesh0);
  const Vec3d& p = o->dyn.qobj.position;
  // The depth along the view axis, from the third rotation row. The sphere's centre is added
  // without the object's orientation.
  const f64 d = (p.x - c->position[0] + centre.x) * c->rotation[6] + (p.y - c->position[1] + centre.y) * c->rotation[7] +
                (p.z - c->position[2] + centre.z) * c->rotation[8];
  const ObjectDrawLOD& s = ObjectDraw_GetLODSettings();
  return Model_SelectLODAt(m, d, o->radius, 1.0, s.boneDistance, s.boneCutoff);
}

// Nonzero means that the sphere lies outside the view, so the caller skips the object; a model
// without a level 0 mesh counts as outside. The sphere is placed at the object's position, not at
// the mesh's own centre.
u32 Model_IsVisibleBone(const BoneDynCubeObj* o, u32* inside) {
  const Mesh* mesh0 = Level0(o->model);
  if (!mesh0) return 1;
  const TransContext* c = TransContext_GetActive();
  const Vec3d& p = o->dyn.qobj.position;
  const f64 w[3] = {p.x - c->position[0], p.y - c->position[1], p.z - c->position[2]};
  f32 centre[3];
  ToCamera(c, w, centre);
  return View_IsSphereExcluded(centre, Mesh_GetSphereRadius(mesh0) * kBoneViewSphereFactor, inside);
}

u32 ModelRender_DrawBoneMesh(void* argument) {
  const auto* record = static_cast<const ObjectDrawRecord*>(argument);
  auto* o = static_cast<BoneDynCubeObj*>(record->object);
  VirModel* m = o->model;
  if (!m || m->levelCount <= 0) return 0;
  u32 inside = 0;
  i32 level = 0;
  // Without normalView the object is neither tested against the view nor given a coarser level: it
  // is drawn at level 0.
  if (o->normalView) {
    if (Model_IsVisibleBone(o, &inside)) return 0;
    level = Model_SelectLODBone(o);
    if (level < 0) return 0;
  }
  ModelInstance* inst = m->lod[level];
  const Mesh* mesh = inst ? inst->mesh : nullptr;
  // BoneMesh_SkinInto reads the bone vertex layout, so a mesh of another format must not get past
  // here.
  if (!mesh || Mesh_GetFormat(mesh) != MeshFormat_Bone || !mesh->render.vertices) return 0;

  TransContext saved{};
  if (!o->normalView) {
    saved = *TransContext_GetActive();
    const TransContext f = ModelRender_FirstPersonContext(saved);
    // The context has to change before SetWorldOffset, which takes the camera position from the
    // active one.
    TransContext_SetActive(&f);
  }
  const Vec3d& p = o->dyn.qobj.position;
  SetWorldOffset(p);
  ModelRender_FitFog(p, Mesh_GetSphereRadius(mesh));
  // Level 0 is weighted; coarser levels follow one bone per vertex.
  const i32 first = BoneMesh_Skin(mesh, m, &o->bones, (u32)level);
  if (first >= 0) {
    const ModelStateEntries& e = ModelRender_GetStateEntries();
    ModelRender_ApplyStates(e.singleTexture, e.opaque, e.lit, inside != 0);
    for (u32 i = 0; i < mesh->render.partCount; ++i) ModelRender_DrawDynamicPart(inst, mesh->render.parts[i], (u32)first);
  }
  // Stands outside the test on first, so the caller's context comes back even when skinning
  // failed.
  if (!o->normalView) TransContext_SetActive(&saved);
  return 0;
}

void BoneDynCubeObj_Draw(QTask* task, void*) {
  BoneDynCubeObj* o = BoneDynCubeObj_Of(task);
  ObjectDrawRecord record{task, nullptr, 0, nullptr, 0};
  record.lights = Light_SnapshotLights(&record.lightCount);
  Fog_SnapshotLayers(&record.fogLayers, &record.fogLayerCount);
  RenderMethod_Call(ObjectDraw_GetDrawBoneMeshMethod(), &record);
  // The pose lives on the stack and points into the object, so a child may use it during the call
  // but must not keep it.
  RigidParentMovedParam pose{&o->dyn.qobj.position, &o->orientation};
  SendDrawPart(task, &pose);
}

void BoneDynCubeObj_NearestDepth(QTask* task, void* param) {
  BoneDynCubeObj* o = BoneDynCubeObj_Of(task);
  auto* estimate = static_cast<QCubeNearestDepth*>(param);
  const TransContext* c = TransContext_GetActive();
  const f32 nearPlane = c->nearPlane;
  const Mesh* mesh0 = Level0(o->model);
  if (o->normalView != 1 || !mesh0) return;
  // The sphere's centre is turned with the object here, unlike in Model_SelectLODBone.
  const Vec3f sc = Mat3_Transform(o->orientation, Mesh_GetSphereCentre(mesh0));
  const Vec3d& p = o->dyn.qobj.position;
  const f64 w[3] = {p.x + sc.x - c->position[0], p.y + sc.y - c->position[1], p.z + sc.z - c->position[2]};
  f32 centre[3];
  ToCamera(c, w, centre);
  const f32 sphere = Mesh_GetSphereRadius(mesh0);
  // The largest of the three scales bounds the object: radius 2 with scales 1, 3 and 2 is tested
  // as 6.
  const f32 test = std::max({o->scale[0], o->scale[1], o->scale[2]}) * sphere;
  if (View_IsSphereExcluded(centre, test, nullptr)) return;
  const f32 d = centre[2] - sphere;
  // The estimate can only fall, and not below the near plane through this object: a sphere
  // reaching behind the camera gives the near plane itself.
  if (d <= estimate->nearest) estimate->nearest = std::max(d, nearPlane);
}

void BoneRender_Init() {
  // The type must exist before its id is read and handlers are attached to it.
  BoneDynCubeObj_DefineType();
  const u16 type = BoneDynCubeObj_GetTypeId();
  QTaskType_SetHandler(type, QTaskEvent_Draw, BoneDynCubeObj_Draw);
  QTaskType_SetHandlerIfAllocated(type, QCubeEvent_NearestDepth(), BoneDynCubeObj_NearestDepth);
}

void BoneRender_Shutdown() { BoneDynCubeObj_UndefineType(); }

void BoneModelRender_InitD3D() {
  const i32 mode = D3D_GetRenderMode();
  // Without a Direct3D mode there is no table to bind to, and both methods are left unbound.
  if (mode == kRenderModeNone) return;
  RenderMode_SetMethod(mode, ObjectDraw_GetDrawBoneMeshMethod(), ModelRender_DrawBoneMesh);
  RenderMode_SetMethod(mode, ObjectDraw_GetDrawSplineMeshMethod(), ModelRender_DrawSplineMesh);
}
