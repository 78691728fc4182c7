/*
 * Draws rigid objects with the parts attached to them, reports their bounding spheres, and finds
 * the nearest depth at which their surface is visible. A draw hands the model to the mesh render
 * method and then sends the object's pose to its children, where a MagicObj part runs the same
 * draw for itself. The depth search projects every vertex into one shared scratch array and clips
 * only triangles that could lower the estimate, so it must not be entered again while it runs.
 * Projection and clipping read the active camera context and viewport, which must be set
 * beforehand.
 */
#include "render/rigidrender.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/error.h"
#include "core/rendermode.h"
#include "platform/display/d3d.h"
#include "platform/display/transcontext.h"
#include "platform/display/viewport.h"
#include "render/fog.h"
#include "render/lights.h"
#include "render/objectdraw.h"
#include "render/qcube.h"
#include "world/magicobj.h"
#include "world/models/mesh.h"
#include "world/models/modelpack.h"
#include "world/models/virmodel.h"
#include "world/rigiddyncubeobj.h"

namespace {

// One level-0 mesh's vertices at a time (meshes hold at most 65535).
NearDepthVertex g_scratch[0x10000];

RigidDynCubeObj* Rigid(QTask* task) { return QTask_As<RigidDynCubeObj>(task); }

// Null when there is no model, no converted level, or no instance at level 0; callers must test
// the result.
const Mesh* Level0(const RigidDynCubeObj* o) {
  const VirModel* m = o->model;
  if (!m || m->levelCount < 1 || !m->lod[0]) return nullptr;
  return m->lod[0]->mesh;
}

template <typename Visit>
void ForEachChild(QTask* parent, Visit visit) {
  // The next sibling goes on the task system's walk stack before the visit, so the loop does not
  // have to read the child again after a visit that may have removed it.
  for (QTask* child = QTask_FirstChild(parent); child;) {
    const int mark = QTask_WalkPush(QTask_NextSibling(child));
    visit(child);
    child = QTask_WalkPop(mark);
  }
}

// The comparisons are strict, so a point on the border counts as inside. With bounds 0, 0, 640,
// 480 the point (700, -5) gets 4 | 2 = 6.
u32 SideCode(f32 sx, f32 sy, const f32 bounds[4]) {
  u32 code = 0;
  if (sx < bounds[0]) code |= 1;
  if (sy < bounds[1]) code |= 2;
  if (sx > bounds[2]) code |= 4;
  if (sy > bounds[3]) code |= 8;
  return code;
}

const f32* ClipBounds() {
  static const f32 kNone[4] = {-1e30f, -1e30f, 1e30f, 1e30f};
  const Viewport* v = Viewport_GetActive();
  return v ? v->bounds : kNone;
}

// The point of edge out-in on the plane `bit`.
NearDepthVertex OnPlane(const NearDepthVertex& out, const NearDepthVertex& in, u32 bit, f32 nearPlane) {
  // The near plane is cut in camera space, since a vertex in front of it has no screen position
  // yet. With depths 1 and 5 and the plane at 2, t is 0.25. The divisor cannot be zero, because
  // out lies beyond the plane and in does not.
  if (bit == 0x10) {
    const f32 t = (nearPlane - out.z) / (in.z - out.z);
    return NearDepth_MakeVertex(out.x + (in.x - out.x) * t, out.y + (in.y - out.y) * t, nearPlane, nearPlane);
  }
  const f32* b = ClipBounds();
  const bool onX = bit == 1 || bit == 4;
  const f32 edge = bit == 1 ? b[0] : bit == 2 ? b[1] : bit == 4 ? b[2] : b[3];
  // Sides are cut in screen space, where 1 / z, unlike z, changes linearly along an edge. Only sx,
  // sy, rz and code are valid in the result; x, y and z remain those of out.
  const f32 from = onX ? out.sx : out.sy, to = onX ? in.sx : in.sy;
  const f32 t = (edge - from) / (to - from);
  NearDepthVertex v = out;
  v.sx = onX ? edge : out.sx + (in.sx - out.sx) * t;
  v.sy = onX ? out.sy + (in.sy - out.sy) * t : edge;
  v.rz = out.rz + (in.rz - out.rz) * t;
  // The new vertex counts as inside of the plane just cut, which the recursive clipping relies on
  // to move on to the next plane.
  v.code = SideCode(v.sx, v.sy, b) & ~bit;
  return v;
}

}  // namespace

NearDepthVertex NearDepth_MakeVertex(f32 x, f32 y, f32 z, f32 nearPlane) {
  NearDepthVertex v{x, y, z, 0, 0, 0, 0};
  // Returning here avoids a division by a zero or negative depth; the screen position and rz stay
  // 0 and must not be used.
  if (z < nearPlane) {
    v.code = 0x10;
    return v;
  }
  const TransContext* c = TransContext_GetActive();
  v.rz = 1.0f / z;
  // With x = 2, z = 4, a scale of 320 and a centre of 320, sx is 480.
  v.sx = x * v.rz * c->xScale + c->centreX;
  v.sy = y * v.rz * c->yScale + c->centreY;
  v.code = SideCode(v.sx, v.sy, ClipBounds());
  return v;
}

void Triangle_ClipNearestDepth(const NearDepthVertex& a0, const NearDepthVertex& b0, const NearDepthVertex& c0,
                               f32* nearest, f32 nearPlane) {
  NearDepthVertex v[3] = {a0, b0, c0};
  // A bit shared by all three vertices means that the whole triangle lies beyond one plane.
  if (v[0].code & v[1].code & v[2].code) return;
  // The near plane comes first because the side cuts need screen positions, which vertices in
  // front of it lack.
  for (u32 bit : {0x10u, 1u, 2u, 4u, 8u}) {
    int outside = 0, lone = -1, in = -1;
    for (int i = 0; i < 3; ++i) {
      if (v[i].code & bit) {
        ++outside;
        lone = i;
      } else {
        in = i;
      }
    }
    if (outside == 0) continue;
    if (outside == 3) return;
    // Both outside vertices slide along their edges to the one inside, which leaves a single
    // triangle. Their new codes may now share a side, hence the second rejection test.
    if (outside == 2) {
      for (int i = 0; i < 3; ++i)
        if (i != in) v[i] = OnPlane(v[i], v[in], bit, nearPlane);
      if (v[0].code & v[1].code & v[2].code) return;
      continue;
    }
    // One vertex outside: two triangles whose new vertices lie on the plane.
    const NearDepthVertex& p = v[lone];
    const NearDepthVertex& a = v[(lone + 1) % 3];
    const NearDepthVertex& b = v[(lone + 2) % 3];
    // Cutting off p leaves the quad a, b, pb, pa, split along the diagonal from a to pb.
    const NearDepthVertex pa = OnPlane(p, a, bit, nearPlane), pb = OnPlane(p, b, bit, nearPlane);
    Triangle_ClipNearestDepth(a, b, pb, nearest, nearPlane);
    Triangle_ClipNearestDepth(a, pb, pa, nearest, nearPlane);
    return;
  }
  // Only a triangle wholly inside gets here. As 1 / z is linear across the screen, its least depth
  // is at a corner.
  for (const NearDepthVertex& x : v) {
    const f32 z = 1.0f / x.rz;
    if (z < *nearest) *nearest = z;
  }
}

void RigidDynCubeObj_Draw(QTask* task, void*) {
  RigidDynCubeObj* o = Rigid(task);
  ObjectDrawRecord record{task, nullptr, 0, nullptr, 0};
  record.lights = Light_SnapshotLights(&record.lightCount);
  Fog_SnapshotLayers(&record.fogLayers, &record.fogLayerCount);
  RenderMethod_Call(ObjectDraw_GetDrawRigidMeshMethod(), &record);
  // The pose points at the object's own position and orientation, so it is valid only during these
  // calls.
  RigidParentMovedParam pose{&o->dyn.qobj.position, &o->orientation};
  const int drawPart = RigidDynCubeObjEvent_DrawPart();
  ForEachChild(task, [&](QTask* child) { QTask_Call(child, drawPart, &pose); });
  if (o->attachments)
    ForEachChild(&o->attachments->task, [&](QTask* child) { QTask_Call(child, drawPart, &pose); });
}

// The parent's pose is ignored; the part is drawn at its own.
void MagicObj_DrawPart(QTask* task, void*) { RigidDynCubeObj_Draw(task, nullptr); }

void RigidDynCubeObj_GetBoundingSphere(QTask* task, void* param) {
  RigidDynCubeObj* o = Rigid(task);
  const VirModel* m = o->model;
  // Without a model or a level-0 mesh the caller's sphere is left as it was.
  if (!m) return;
  if (m->levelCount == 0) Sys_Fatal("model %s not converted", m->name);
  const Mesh* mesh = Level0(o);
  if (!mesh) return;
  auto* out = static_cast<QObjBoundingSphere*>(param);
  const Vec3f c = Mat3_Transform(o->orientation, Mesh_GetSphereCentre(mesh));
  const Vec3d& p = o->dyn.qobj.position;
  out->centre = {p.x + c.x, p.y + c.y, p.z + c.z};
  out->radius = Mesh_GetSphereRadius(mesh);
}

void RigidDynCubeObj_NearestDepth(QTask* task, void* param) {
  RigidDynCubeObj* o = Rigid(task);
  auto* estimate = static_cast<QCubeNearestDepth*>(param);
  const Mesh* mesh = Level0(o);
  if (o->normalView != 1 || !mesh) return;
  f32 centre[3], radius;
  if (!Model_GetRigidViewSphere(o, centre, &radius)) return;
  // A sphere whose front is already behind the estimate cannot lower it. Returning here also
  // passes over the attachments.
  if (View_IsSphereExcluded(centre, radius, nullptr) || centre[2] - radius > estimate->nearest) return;

  const u32 format = Mesh_GetFormat(mesh);
  const MeshRenderData& rd = mesh->render;
  if ((format == MeshFormat_Rigid || format == MeshFormat_LightMapped) && rd.vertices && rd.vertexCount) {
    const TransContext* c = TransContext_GetActive();
    // Camera = R (O diag(s) v + (p - c)): one matrix and one offset for all vertices.
    struct Affine {
      f64 m[3][3], t[3];
      const MeshRenderData* rd;
    } a;
    // The callback is a plain function pointer and its lambda cannot capture, so matrix and mesh
    // data travel through the user pointer.
    a.rd = &rd;
    const Vec3d& p = o->dyn.qobj.position;
    const f64 d[3] = {p.x - c->position[0], p.y - c->position[1], p.z - c->position[2]};
    for (int r = 0; r < 3; ++r) {
      a.t[r] = 0;
      for (int k = 0; k < 3; ++k) {
        a.m[r][k] = 0;
        for (int j = 0; j < 3; ++j) a.m[r][k] += f64(c->rotation[r * 3 + j]) * o->orientation.m[j][k] * o->scale[k];
        a.t[r] += f64(c->rotation[r * 3 + k]) * d[k];
      }
    }
    NearDepth_OfMesh(rd, &estimate->nearest, [](u32 i, f32 cam[3], const void* user) {
      const auto* a = static_cast<const Affine*>(user);
      f32 v[3];
      // The position is the first 12 bytes of each vertex; the copy avoids any demand on
      // alignment.
      std::memcpy(v, a->rd->vertices + size_t(i) * a->rd->stride, sizeof v);
      for (int r = 0; r < 3; ++r) cam[r] = f32(a->m[r][0] * v[0] + a->m[r][1] * v[1] + a->m[r][2] * v[2] + a->t[r]);
    }, &a);
  }
  if (o->attachments)
    ForEachChild(&o->attachments->task, [&](QTask* child) { QTask_Call(child, QCubeEvent_NearestDepth(), estimate); });
}

void NearDepth_OfMesh(const MeshRenderData& rd, f32* nearest, NearDepthToCamera toCamera, const void* user) {
  const f32 nearPlane = D3D_GetState()->nearPlane;
  const u32 count = std::min<u32>(rd.vertexCount, u32(sizeof g_scratch / sizeof g_scratch[0]));
  f32 least = *nearest;
  for (u32 i = 0; i < count; ++i) {
    f32 cam[3];
    toCamera(i, cam, user);
    g_scratch[i] = NearDepth_MakeVertex(cam[0], cam[1], cam[2], nearPlane);
    if (g_scratch[i].code == 0 && cam[2] < *nearest) *nearest = cam[2];
    least = std::min(least, cam[2]);
  }
  // After the loop least is below *nearest only if some vertex outside the view is nearer than
  // everything visible. With visible vertices from 20 and a hidden one at 30 the search ends; with
  // a hidden one at 8 the triangles must be clipped.
  if (!(least < *nearest)) return;
  for (u32 pi = 0; pi < rd.partCount; ++pi) {
    const MeshRenderPart& part = rd.parts[pi];
    const NearDepthVertex* base = g_scratch + part.firstVertex;
    for (u32 k = 0; k + 2 < part.indexCount; k += 3) {
      const u8* ip = part.indices + 2 * k;
      // Indices are 16-bit, low byte first (0x34, 0x12 is 0x1234), and count from the part's first
      // vertex.
      const u32 ia = u32(ip[0] | ip[1] << 8), ib = u32(ip[2] | ip[3] << 8), ic = u32(ip[4] | ip[5] << 8);
      if (part.firstVertex + std::max({ia, ib, ic}) >= count) continue;
      const NearDepthVertex& a = base[ia];
      const NearDepthVertex& b = base[ib];
      const NearDepthVertex& cv = base[ic];
      // Triangles wholly inside were settled by their vertices; those beyond one plane show
      // nothing.
      if ((a.code | b.code | cv.code) == 0 || (a.code & b.code & cv.code) != 0) continue;
      if (a.z < *nearest || b.z < *nearest || cv.z < *nearest) Triangle_ClipNearestDepth(a, b, cv, nearest, nearPlane);
    }
  }
}

void RigidModelRender_InitD3D() {
  // The type must be defined first, as its id is needed to install the handlers.
  RigidDynCubeObj_DefineType();
  const u16 type = RigidDynCubeObj_GetTypeId();
  QTaskType_SetHandler(type, QTaskEvent_Draw, RigidDynCubeObj_Draw);
  QTaskType_SetHandler(type, QObjEvent_GetBoundingSphere(), RigidDynCubeObj_GetBoundingSphere);
  QTaskType_SetHandlerIfAllocated(type, QCubeEvent_NearestDepth(), RigidDynCubeObj_NearestDepth);
}

void RigidModelRender_ShutdownD3D() { RigidDynCubeObj_UndefineType(); }

void MagicObjRender_Init() {
  MagicObj_DefineType();
  QTaskType_SetHandler(MagicObj_GetTypeId(), RigidDynCubeObjEvent_DrawPart(), MagicObj_DrawPart);
}

void MagicObjRender_Shutdown() { MagicObj_UndefineType(); }
