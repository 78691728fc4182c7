// The blob shadow.
#include "render/blobshadow.h"

#include "world/rigiddyncubeobj.h"
#include "world/world.h"

namespace {
u16 g_type = kQTaskTypeUndefined;

// Deletes the polygon list by hand, as the task tree does not know it belongs to the shadow. The
// null pointer then stops Shadow_OnDrawPart.
void OnDelete(QTask* task, void*) {
  Shadow* s = QTask_As<Shadow>(task);
  if (s->polyList) QTask_Delete(&s->polyList->dyn.qobj.task);
  s->polyList = nullptr;
}

// The polygon refers to the shadow's own corner and colour arrays, which is why a draw rewrites
// those arrays without building the triangles again. The shadow must therefore stay at its address
// while the list exists.
void InitTriangle(Shadow* s, PolyListPolygon& p, const int corner[3], const f32 uv[3][2]) {
  p = PolyListPolygon{};
  for (int k = 0; k < 3; ++k) {
    p.vertices[k] = s->corners[corner[k]];
    p.colours[k] = s->colour;
    p.uv[k][0] = uv[k][0];
    p.uv[k][1] = uv[k][1];
    p.alpha[k] = 1.0f;
  }
  p.texture = s->texture;
}
}  // namespace

f32 Shadow_Strength(f32 height, f32 maximumHeight) {
  // With a maximum of 100, height 0 gives 0.8 and height 50 gives 0.4; from 62.5 upward the lower
  // limit of 0.3 holds.
  f32 s = (1.0f - height / maximumHeight) * 0.8f;
  // The lower limit comes first; a NaN (no maximum height) takes it too.
  if (!(s >= 0.3f)) s = 0.3f;
  return s > 1.0f ? 1.0f : s;
}

void Shadow_OnDrawPart(QTask* task, void*) {
  Shadow* s = QTask_As<Shadow>(task);
  // Visibility, height, ground direction and position are read through pointers, so the variables
  // given to Shadow_Create must outlive the shadow.
  if (!*s->visibleA || !*s->visibleB || !s->polyList) return;
  const f32 k = Shadow_Strength(*s->height, s->maximumHeight) * 0.9f;
  s->colour[0] = s->colour[1] = s->colour[2] = k;
  Mat3 m;
  Mat3_FromDirection(m, *s->groundDirection);
  // Rows 0 and 1 span the ground plane, and row 2 lifts the square along the ground normal.
  const Vec3f r0 = Mat3_Row(m, 0), r1 = Mat3_Row(m, 1), r2 = Mat3_Row(m, 2);
  const f32 h = s->halfSize;
  const f32 signs[4][2] = {{1, 1}, {-1, 1}, {1, -1}, {-1, -1}};
  for (int c = 0; c < 4; ++c) {
    const Vec3f v = r0 * (signs[c][0] * h) + r1 * (signs[c][1] * h) + r2 * kShadowLift;
    s->corners[c][0] = v.x;
    s->corners[c][1] = v.y;
    s->corners[c][2] = v.z;
  }
  PolyListDynCubeObj_SetPosition(s->polyList, s->position);
  // Copied again at each draw, so a texture changed in the shadow reaches both triangles.
  s->polygons[0].texture = s->polygons[1].texture = s->texture;
  QTask_Call(&s->polyList->dyn.qobj.task, QTaskEvent_Draw, nullptr);
}

void Shadow_DefineType() {
  g_type = QTaskType_Define("Shadow", sizeof(Shadow), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_type, RigidDynCubeObjEvent_DrawPart(), Shadow_OnDrawPart);
  // The shadow has no work per tick; its values are brought up to date when it is drawn.
  QTaskType_SetHandler(g_type, QTaskEvent_Run, QTask_NullHandler);
  QTaskType_SetHandler(g_type, QTaskEvent_Delete, OnDelete);
}

void Shadow_UndefineType() {
  if (g_type != kQTaskTypeUndefined) QTaskType_Undefine(g_type);
  g_type = kQTaskTypeUndefined;
}

u16 Shadow_GetTypeId() { return g_type; }

Shadow* Shadow_Create(QTask* parent, const Vec3d* position, const u32* visibleA, const u32* visibleB,
                      const f32* height, const Vec3f* groundDirection, f32 maximumHeight, f32 halfSize,
                      TextureRecord* texture) {
  Shadow* s = QTask_As<Shadow>(QTask_New(parent, g_type, nullptr));
  s->world = World_GetCurrent();
  s->position = position;
  s->visibleA = visibleA;
  s->visibleB = visibleB;
  s->height = height;
  s->groundDirection = groundDirection;
  s->maximumHeight = maximumHeight;
  s->halfSize = halfSize;
  s->texture = texture;
  s->colour[0] = s->colour[1] = s->colour[2] = 0;
  for (auto& c : s->corners) c[0] = c[1] = c[2] = 0;
  // The triangles share the diagonal between corners 1 and 2 and wind the same way. The indices
  // depend on the order of signs in Shadow_OnDrawPart, and a corner used twice has the same
  // texture coordinates in both.
  static constexpr int kFirst[3] = {0, 1, 2}, kSecond[3] = {1, 3, 2};
  static constexpr f32 kUvFirst[3][2] = {{0, 0}, {1, 0}, {0, 1}}, kUvSecond[3][2] = {{1, 0}, {1, 1}, {0, 1}};
  InitTriangle(s, s->polygons[0], kFirst, kUvFirst);
  InitTriangle(s, s->polygons[1], kSecond, kUvSecond);
  Mat3 identity;
  Mat3_Identity(identity);
  // The list is the shadow's own, not a child: the shadow deletes it.
  s->polyList = PolyListDynCubeObj_Create(s->world, nullptr, position, &identity, s->polygons, 2, 0, 0, 0, 0, 0);
  return s;
}
