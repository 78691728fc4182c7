/*
 * Moves a world object along a smooth curve through a path's nodes, one step per tick. Loading a
 * node makes its path collect its child nodes, derive tangents, lengths and times, and then the
 * node frames; the guide relies on these stored values. A guide finds its path and object by level
 * id when it needs them, turns speed into a step of the curve parameter, places and turns the
 * object, and then sends it the moved event. Paths with fewer than three nodes are neither built
 * nor travelled. The type ids, the events and the list of guides are shared through g_paths.
 */
#include "engine_objects/paths/splinepath.h"

#include <cmath>
#include <cstring>

#include "core/error.h"
#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "world/dyncubetree.h"
#include "world/qobj.h"
#include "world/rigiddyncubeobj.h"
#include "world/world.h"

namespace {

// With 4096 units to the metre and 30 ticks to the second, 1 km/h is about 37.9 units per tick; 60
// km/h moves an object about 2276 units, or 0.56 m, in one tick.
constexpr f32 kUnitsPerTickPerKmh = 4096000.0f / (3600.0f * 30.0f);
constexpr f32 kKmhToMetresPerSecond = 0.2777778f;
constexpr f32 kNodeRadius = 20480.0f;  // 5 m
// Number of straight chords used to measure a whole curve; the constant below is the number for
// one tenth of it. More chords follow the bends more closely but make a build slower.
constexpr u32 kLengthSteps = 500;
constexpr u32 kTenthSteps = 100;

struct Module {
  u16 nodeType = kQTaskTypeUndefined;
  u16 pathType = kQTaskTypeUndefined;
  u16 guideType = kQTaskTypeUndefined;
  ParamList* nodeParams = nullptr;
  ParamList* guideParams = nullptr;
  int movedEvent = -1;
  int attachedEvent = -1;
  // Slots 0 to guideCount - 1 are in use and the rest are null. The order carries no meaning,
  // since removal moves the last entry into the gap.
  SplinePathGuideQTask* guides[kSplinePathMaxGuides] = {};
  u32 guideCount = 0;
};
Module g_paths;

bool IsA(const QTask* task, u16 type) { return task && type != kQTaskTypeUndefined && QTaskType_IsA(task->type, type); }

SplinePathDynCubeObj* PathOf(QTask* node) {
  QTask* parent = node->parent;
  return IsA(parent, g_paths.pathType) ? reinterpret_cast<SplinePathDynCubeObj*>(parent) : nullptr;
}

SplinePathDynCubeObj* PathParentOrWarn(QTask* node) {
  SplinePathDynCubeObj* path = PathOf(node);
  if (!path) Sys_Warning("Parent must be of type SplinePathDynCubeObj");
  return path;
}

f64 Length(const Vec3d& a, const Vec3d& b) {
  const f64 dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// A zero vector comes back unchanged, so a degenerate direction does not turn into NaN.
Vec3f Unit(Vec3f v) {
  const f32 l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return l > 0.0f ? Vec3f{v.x / l, v.y / l, v.z / l} : v;
}

Vec3f Cross(const Vec3f& a, const Vec3f& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// Writes the three vectors as columns, that is, as the object's x, y and z axes. The matrix's
// counter is not touched.
void SetColumns(Mat3& m, const Vec3f& c0, const Vec3f& c1, const Vec3f& c2) {
  const Vec3f c[3] = {c0, c1, c2};
  for (int k = 0; k < 3; ++k) {
    m.m[0][k] = c[k].x;
    m.m[1][k] = c[k].y;
    m.m[2][k] = c[k].z;
  }
}

void RegisterGuide(SplinePathGuideQTask* g) {
  // The array has a fixed size, so the limit is tested before the write, and exceeding it is a
  // fatal error.
  if (g_paths.guideCount >= kSplinePathMaxGuides)
    Sys_Fatal("Too many SplinePathGuideQTasks (at most %u)", kSplinePathMaxGuides);
  g_paths.guides[g_paths.guideCount++] = g;
}

void UnregisterGuide(SplinePathGuideQTask* g) {
  for (u32 i = 0; i < g_paths.guideCount; ++i)
    if (g_paths.guides[i] == g) {
      // Fills the gap with the last guide: removing A from A, B, C leaves C, B. A guide that is
      // not listed changes nothing.
      g_paths.guides[i] = g_paths.guides[--g_paths.guideCount];
      g_paths.guides[g_paths.guideCount] = nullptr;
      return;
    }
}

// ---- node ----

void NodeCreate(QTask* task, void*) {
  PathParentOrWarn(task);
  auto* n = QTask_As<SplinePathNodeQTask>(task);
  // Clears everything behind the task header. The orientation and quaternion are then set to
  // identity because all zeros is not a rotation.
  std::memset(reinterpret_cast<u8*>(n) + sizeof(QTask), 0, sizeof *n - sizeof(QTask));
  Mat3_Identity(n->orientation);
  Quat_Identity(n->quaternion);
  n->autoTangent = 1;
}

void NodeLevelLoaded(QTask* task, void*) {
  SplinePathDynCubeObj* path = PathParentOrWarn(task);
  if (!path) return;
  auto* n = QTask_As<SplinePathNodeQTask>(task);
  // Corrected before the build, which works out travel times from the node speeds.
  if (!(n->speed > 0.0f)) n->speed = 0.0f;  // NaN too
  // The order matters: the build needs the collected list, and the frames need the tangents the
  // build derives. The whole path is redone for every node that loads, so the last one to load
  // leaves the complete result.
  SplinePath_CollectNodes(path);
  SplinePath_Build(path);
  SplinePath_UpdateNodeFrames(path);
}

void NodeDelete(QTask* task, void*) {
  // A node under anything but a path was never in a path's list.
  if (SplinePathDynCubeObj* path = PathOf(task)) SplinePath_RemoveNode(path, QTask_As<SplinePathNodeQTask>(task));
}

void NodeBounds(QTask* task, void* param) {
  auto* n = QTask_As<SplinePathNodeQTask>(task);
  auto* b = static_cast<QObjBounds*>(param);
  b->position = n->position;
  b->words[0] = b->words[1] = b->words[2] = 0;
  b->orientation = n->orientation;
  b->radius = kNodeRadius;
  if (b->label) std::strcpy(b->label, "SplinePathNode");
}

// ---- path ----

void PathCreate(QTask* task, void*) {
  DynCubeObj_Init(task);
  auto* p = reinterpret_cast<SplinePathDynCubeObj*>(task);
  std::memset(p->nodes, 0, sizeof p->nodes);
  p->nodeCount = 0;
  p->reserved = 0;
}

// ---- guide ----

void GuideCreate(QTask* task, void*) {
  auto* g = QTask_As<SplinePathGuideQTask>(task);
  std::memset(reinterpret_cast<u8*>(g) + sizeof(QTask), 0, sizeof *g - sizeof(QTask));
  // An id of -1 means that no path or object is assigned. The speed factor starts at 1 because it
  // is not among the declared parameters and would otherwise stay 0, holding the object still.
  g->pathId = -1;
  g->objectId = -1;
  g->speedFactor = 1.0f;
  RegisterGuide(g);
}

void GuideDelete(QTask* task, void*) { UnregisterGuide(QTask_As<SplinePathGuideQTask>(task)); }

void GuideLevelLoaded(QTask* task, void*) {
  auto* g = QTask_As<SplinePathGuideQTask>(task);
  if (!(g->start > 0.0f)) g->start = 0.0f;  // NaN too
  if (g->start > 1.0f) g->start = 1.0f;
  // Reads the lengths stored by SplinePath_Build, so the path's nodes have to be loaded first. A
  // start of 0 needs no search, as segment and t are already zero from creation.
  if (g->start > 0.0f) SplinePathGuide_SetStart(g);
  // The running bit follows startRunning in both directions, so reloading can also stop a guide;
  // the other flag bits are kept.
  g->flags = g->startRunning ? (g->flags | kSplinePathGuideRunning) : (g->flags & ~kSplinePathGuideRunning);
  if (!(g->speedFactor > 0.0f)) g->speedFactor = 0.0f;
  if (g->objectId > 0)
    if (QTask* object = Level_GetTaskByID(g->objectId)) QTask_Call(object, g_paths.attachedEvent, nullptr);
}

SplinePathDynCubeObj* GuidePath(const SplinePathGuideQTask* g) {
  // Looked up by id at each use, so a guide holds no pointer to a path that might be deleted. An
  // id that names another kind of task gives null.
  QTask* t = g->pathId >= 0 ? Level_GetTaskByID(g->pathId) : nullptr;
  return IsA(t, g_paths.pathType) ? reinterpret_cast<SplinePathDynCubeObj*>(t) : nullptr;
}

}  // namespace

// ---- definitions ----

void SplinePathNodeQTask_Init() {
  u16 t = g_paths.nodeType = QTaskType_Define("SplinePathNodeQTask", sizeof(SplinePathNodeQTask), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(t, QTaskEvent_Create, NodeCreate);
  QTaskType_SetHandler(t, QTaskEvent_Delete, NodeDelete);
  QTaskType_SetHandler(t, ParamEvent_LevelLoaded(), NodeLevelLoaded);
  QTaskType_SetHandler(t, ParamEvent_GetDeclarations(),
                       [](QTask*, void* out) { *static_cast<ParamList**>(out) = g_paths.nodeParams; });
  QTaskType_SetHandler(t, QTaskEvent_GetBounds, NodeBounds);
  SplinePathNodeQTask n{};
  // The count matches the six declarations below. The local n is a throwaway that just supplies
  // the addresses of a struct and its fields.
  ParamList* l = g_paths.nodeParams = ParamList_Create(6);
  Param_Declare(l, &n, &n.position, i32(ParamType_GetObjectPos()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &n, &n.orientation, i32(ParamType_GetReal32x9()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &n, &n.speed, i32(ParamType_GetReal32()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &n, &n.time, i32(ParamType_GetReal32()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &n, &n.tangent, i32(ParamType_GetObjectPos()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &n, &n.autoTangent, i32(ParamType_GetBool8()), kParamFlagsDefault, nullptr);
}

void SplinePathNodeQTask_Shutdown() {
  if (g_paths.nodeParams) ParamList_Free(g_paths.nodeParams);
  g_paths.nodeParams = nullptr;
  if (g_paths.nodeType != kQTaskTypeUndefined) QTaskType_Undefine(g_paths.nodeType);
  g_paths.nodeType = kQTaskTypeUndefined;
}

void SplinePathDynCubeObj_Init() {
  u16 t = g_paths.pathType =
      QTaskType_Define("SplinePathDynCubeObj", sizeof(SplinePathDynCubeObj), DynCubeObj_GetTypeId(), 0);
  QTaskType_SetHandler(t, QTaskEvent_Create, PathCreate);
  QTaskType_SetHandler(t, QTaskEvent_Delete, QTask_NullHandler);
  // A path has no parameters of its own; its shape comes entirely from its child nodes.
  QTaskType_SetHandler(t, ParamEvent_GetDeclarations(), [](QTask*, void* out) { *static_cast<ParamList**>(out) = nullptr; });
}

void SplinePathDynCubeObj_Shutdown() {
  if (g_paths.pathType != kQTaskTypeUndefined) QTaskType_Undefine(g_paths.pathType);
  g_paths.pathType = kQTaskTypeUndefined;
}

void SplinePathGuideQTask_Init() {
  u16 t = g_paths.guideType =
      QTaskType_Define("SplinePathGuideQTask", sizeof(SplinePathGuideQTask), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(t, QTaskEvent_Run, SplinePathGuide_Run);
  QTaskType_SetHandler(t, QTaskEvent_Create, GuideCreate);
  QTaskType_SetHandler(t, ParamEvent_GetDeclarations(),
                       [](QTask*, void* out) { *static_cast<ParamList**>(out) = g_paths.guideParams; });
  QTaskType_SetHandler(t, ParamEvent_LevelLoaded(), GuideLevelLoaded);
  QTaskType_SetHandler(t, QTaskEvent_Delete, GuideDelete);
  // Both event ids are -1 until allocated here, and shutdown uses that to tell whether there is
  // anything to free.
  g_paths.movedEvent = QTaskEvent_Allocate(0);
  g_paths.attachedEvent = QTaskEvent_Allocate(0);
  g_paths.guideCount = 0;
  SplinePathGuideQTask g{};
  ParamList* l = g_paths.guideParams = ParamList_Create(5);
  Param_Declare(l, &g, &g.pathId, i32(ParamType_GetInt32()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &g, &g.objectId, i32(ParamType_GetInt32()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &g, &g.repeat, i32(ParamType_GetInt32()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &g, &g.startRunning, i32(ParamType_GetInt32()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &g, &g.start, i32(ParamType_GetReal32()), kParamFlagsDefault, nullptr);
}

void SplinePathGuideQTask_Shutdown() {
  if (g_paths.guideParams) ParamList_Free(g_paths.guideParams);
  g_paths.guideParams = nullptr;
  if (g_paths.movedEvent >= 0) QTaskEvent_Free(g_paths.movedEvent);
  if (g_paths.attachedEvent >= 0) QTaskEvent_Free(g_paths.attachedEvent);
  g_paths.movedEvent = g_paths.attachedEvent = -1;
  std::memset(g_paths.guides, 0, sizeof g_paths.guides);
  g_paths.guideCount = 0;
  if (g_paths.guideType != kQTaskTypeUndefined) QTaskType_Undefine(g_paths.guideType);
  g_paths.guideType = kQTaskTypeUndefined;
}

u16 SplinePathNodeQTask_GetTypeId() { return g_paths.nodeType; }
u16 SplinePathDynCubeObj_GetTypeId() { return g_paths.pathType; }
u16 SplinePathGuideQTask_GetTypeId() { return g_paths.guideType; }
int SplinePathGuide_GetMovedEvent() { return g_paths.movedEvent; }
int SplinePathGuide_GetAttachedEvent() { return g_paths.attachedEvent; }

// ---- the path ----

void SplinePath_CollectNodes(SplinePathDynCubeObj* path) {
  path->nodeCount = 0;
  // Child order is path order. Children of other types are skipped, nodes beyond
  // kSplinePathMaxNodes are ignored, and unused slots are set to null.
  for (QTask* c = QTask_FirstChild(&path->dyn.qobj.task); c && path->nodeCount < i32(kSplinePathMaxNodes);
       c = QTask_NextSibling(c))
    if (IsA(c, g_paths.nodeType)) path->nodes[path->nodeCount++] = QTask_As<SplinePathNodeQTask>(c);
  for (i32 i = path->nodeCount; i < i32(kSplinePathMaxNodes); ++i) path->nodes[i] = nullptr;
}

void SplinePath_RemoveNode(SplinePathDynCubeObj* path, SplinePathNodeQTask* node) {
  for (i32 i = 0; i < path->nodeCount; ++i)
    if (path->nodes[i] == node) {
      // Shifts the later nodes down so that the path keeps its order: removing B from A, B, C, D
      // leaves A, C, D. The tangents and lengths next to the gap depended on the removed node,
      // hence the rebuild.
      std::memmove(&path->nodes[i], &path->nodes[i + 1], sizeof(path->nodes[0]) * size_t(path->nodeCount - i - 1));
      path->nodes[--path->nodeCount] = nullptr;
      SplinePath_Build(path);
      return;
    }
}

void SplinePath_HermitePoint(Vec3d* out, const SplinePathDynCubeObj* path, i32 i, f32 tf) {
  const SplinePathNodeQTask* a = path->nodes[i];
  const SplinePathNodeQTask* b = path->nodes[i + 1];
  const f64 t = tf, t2 = t * t, t3 = t2 * t;
  // Hermite weights. At t = 0 the point is node i and at t = 1 it is node i + 1; at 0.5 the
  // weights are 0.5, 0.125, 0.5 and -0.125, the midpoint shifted by an eighth of the difference of
  // the tangents. Node i + 1 has to exist, so i must stay below nodeCount - 1.
  const f64 h0 = 2 * t3 - 3 * t2 + 1, h1 = t3 - 2 * t2 + t, h2 = -2 * t3 + 3 * t2, h3 = t3 - t2;
  out->x = h0 * a->position.x + h1 * a->tangent.x + h2 * b->position.x + h3 * b->tangent.x;
  out->y = h0 * a->position.y + h1 * a->tangent.y + h2 * b->position.y + h3 * b->tangent.y;
  out->z = h0 * a->position.z + h1 * a->tangent.z + h2 * b->position.z + h3 * b->tangent.z;
}

void SplinePath_HermiteTangent(f32 out[3], const SplinePathDynCubeObj* path, i32 i, f32 tf) {
  const SplinePathNodeQTask* a = path->nodes[i];
  const SplinePathNodeQTask* b = path->nodes[i + 1];
  const f64 t = tf, t2 = t * t;
  // Derivatives of the weights above by t. At t = 0 and t = 1 the result is the tangent of the
  // node there. Its length is the speed of the curve in t, so callers that want a direction have
  // to normalise it.
  const f64 h0 = 6 * t2 - 6 * t, h1 = 3 * t2 - 4 * t + 1, h2 = -6 * t2 + 6 * t, h3 = 3 * t2 - 2 * t;
  out[0] = f32(h0 * a->position.x + h1 * a->tangent.x + h2 * b->position.x + h3 * b->tangent.x);
  out[1] = f32(h0 * a->position.y + h1 * a->tangent.y + h2 * b->position.y + h3 * b->tangent.y);
  out[2] = f32(h0 * a->position.z + h1 * a->tangent.z + h2 * b->position.z + h3 * b->tangent.z);
}

void SplinePath_Build(SplinePathDynCubeObj* path) {
  const i32 count = path->nodeCount;
  if (count < 3) return;
  SplinePathNodeQTask** n = path->nodes;
  auto diff = [](const Vec3d& a, const Vec3d& b, f64 scale) {
    return Vec3d{(a.x - b.x) * scale, (a.y - b.y) * scale, (a.z - b.z) * scale};
  };
  // An inner node gets half the step between its neighbours, an end node the full step to its one
  // neighbour. Nodes at x = 0, 100 and 300 get tangents of 100, 150 and 200. Nodes with
  // autoTangent off keep their own.
  for (i32 i = 0; i < count; ++i) {
    if (!n[i]->autoTangent) continue;
    if (i == 0)
      n[i]->tangent = diff(n[1]->position, n[0]->position, 1.0);
    else if (i == count - 1)
      n[i]->tangent = diff(n[i]->position, n[i - 1]->position, 1.0);
    else
      n[i]->tangent = diff(n[i + 1]->position, n[i - 1]->position, 0.5);
  }
  for (i32 i = 0; i + 1 < count; ++i) {
    Vec3d prev, next;
    f64 length = 0;
    SplinePath_HermitePoint(&prev, path, i, 0.0f);
    for (u32 k = 1; k <= kLengthSteps; ++k) {
      SplinePath_HermitePoint(&next, path, i, f32(k) / f32(kLengthSteps));
      length += Length(prev, next);
      prev = next;
    }
    n[i]->length = f32(length);
    // Equal steps of t do not cover equal distances on a curve, so each tenth is measured
    // separately. SplinePath_GetParamRate uses these lengths to keep the travel speed even.
    for (u32 tenth = 0; tenth < kSplinePathTenths; ++tenth) {
      f64 sum = 0;
      SplinePath_HermitePoint(&prev, path, i, f32(tenth) / 10.0f);
      for (u32 k = 1; k <= kTenthSteps; ++k) {
        SplinePath_HermitePoint(&next, path, i, f32(tenth * kTenthSteps + k) / f32(kSplinePathTenths * kTenthSteps));
        sum += Length(prev, next);
        prev = next;
      }
      n[i]->tenthLengths[tenth] = f32(sum);
    }
  }
  n[0]->time = 0.0f;
  for (i32 i = 0; i + 1 < count; ++i) {
    // Arrival time in seconds, from the mean speed of the two nodes; it overwrites the declared
    // time. Speeds of 36 and 72 km/h average 15 m/s, so a 30 m curve takes 2 s. When both speeds
    // are zero, the time is set to 0 instead of dividing by zero.
    const f32 v = (n[i]->speed + n[i + 1]->speed) * 0.5f * kKmhToMetresPerSecond;
    n[i + 1]->time = v > 0.0f ? n[i]->time + (n[i]->length / 4096.0f) / v : 0.0f;
  }
  // No curve starts at the last node. Its length of 0 also keeps SplinePathGuide_Run from carrying
  // an overshoot past the end.
  n[count - 1]->length = 0.0f;
  std::memset(n[count - 1]->tenthLengths, 0, sizeof n[count - 1]->tenthLengths);
}

void SplinePathNode_FrameFromTangent(SplinePathNodeQTask* node) {
  const Vec3f t{f32(node->tangent.x), f32(node->tangent.y), f32(node->tangent.z)};
  if (t.x == 0.0f && t.y == 0.0f && t.z == 0.0f) {
    Mat3_Identity(node->orientation);
    return;
  }
  // The node's current z axis serves as up, so a roll set on the node survives. The y axis becomes
  // the path direction and x its side: a tangent of (0, 1, 0) with up at (0, 0, 1) gives the
  // identity. A zero tangent has no direction and was reset above.
  const Vec3f up = Mat3_Column(node->orientation, 2);
  Vec3f a = Cross(t, up);
  if (a.x == 0.0f && a.y == 0.0f && a.z == 0.0f) {
    // Along the up axis: any horizontal side will do; (0, 1, 0) when the path runs along x.
    Vec3f e{1.0f, 0.0f, 0.0f};
    Vec3f et = Cross(e, t);
    if (et.x == 0.0f && et.y == 0.0f && et.z == 0.0f) et = Cross(Vec3f{0.0f, 1.0f, 0.0f}, t);
    a = Cross(t, et);
  }
  SetColumns(node->orientation, Unit(a), Unit(t), Unit(Cross(a, t)));
}

// Must follow SplinePath_Build, which sets the automatic tangents. The quaternions stored here are
// what SplinePath_Orientation blends between nodes.
void SplinePath_UpdateNodeFrames(SplinePathDynCubeObj* path) {
  for (i32 i = 0; i < path->nodeCount; ++i) {
    SplinePathNodeQTask* n = path->nodes[i];
    SplinePathNode_FrameFromTangent(n);
    Quat_FromMat3(n->quaternion, n->orientation);
  }
}

f32 SplinePath_GetParamRate(const SplinePathNodeQTask* node, f32 t) {
  // Gives the change of t per unit of distance. A tenth that is 4096 units long gives 1 / 40960,
  // so a step of 2048 units advances t by 0.05. From t = 0.95 the rounding gives 10, which is held
  // at 9, the last tenth.
  i32 k = i32(std::lround(f64(t) * 10.0));
  if (k < 0) k = 0;
  if (k > 9) k = 9;
  const f32 tenth = node->tenthLengths[k];
  if (tenth > 0.0f) return 1.0f / (tenth * 10.0f);
  // A tenth of no length (the curve stands still there): the curve's mean rate, or across at once.
  return node->length > 0.0f ? 1.0f / node->length : 1.0f;
}

void SplinePath_Orientation(const SplinePathDynCubeObj* path, Mat3* out, i32 i, f32 t) {
  const Quat q = Quat_Slerp(path->nodes[i]->quaternion, path->nodes[i + 1]->quaternion, t);
  // This is the z axis of the blended quaternion. The blend supplies just the roll; the direction
  // comes from the curve itself, so the object faces exactly along its travel. The columns have
  // the same meaning as in SplinePathNode_FrameFromTangent.
  const Vec3f up{2 * q.x * q.z + 2 * q.y * q.w, 2 * q.y * q.z - 2 * q.x * q.w, 1 - 2 * q.x * q.x - 2 * q.y * q.y};
  f32 d[3];
  SplinePath_HermiteTangent(d, path, i, t);
  const Vec3f f = Unit(Vec3f{d[0], d[1], d[2]});
  const Vec3f r = Unit(Cross(f, up));
  const Vec3f v = Unit(Cross(r, f));
  SetColumns(*out, r, f, v);
  out->counter = q.counter;
}

// ---- the guide ----

void SplinePathGuide_SetStart(SplinePathGuideQTask* g) {
  const SplinePathDynCubeObj* path = GuidePath(g);
  if (!path || path->nodeCount < 3) return;
  f64 total = 0;
  for (i32 i = 0; i + 1 < path->nodeCount; ++i) total += path->nodes[i]->length;
  // Turns the start fraction into a distance and uses up whole curves until it fits in one. With
  // lengths 100 and 300 and a start of 0.5, the target of 200 leaves 100 for the second curve, so
  // segment is 1 and t is 1 / 3.
  f64 target = f64(g->start) * total;
  for (i32 i = 0; i + 1 < path->nodeCount; ++i) {
    const f64 length = path->nodes[i]->length;
    if (target <= length) {
      g->segment = i;
      g->t = length > 0 ? f32(target / length) : 0.0f;
      return;
    }
    target -= length;
  }
}

void SplinePathGuide_Run(QTask* task, void*) {
  auto* g = QTask_As<SplinePathGuideQTask>(task);
  if (!(g->flags & kSplinePathGuideRunning)) return;
  SplinePathDynCubeObj* path = GuidePath(g);
  QTask* object = g->objectId >= 0 ? Level_GetTaskByID(g->objectId) : nullptr;
  // Only a world object is moved or turned.
  if (!path || !IsA(object, DynCubeObj_GetTypeId()) || path->nodeCount < 3) return;
  const i32 count = path->nodeCount;
  if (g->segment < 0 || g->segment + 1 >= count) return;
  const SplinePathNodeQTask* a = path->nodes[g->segment];
  const SplinePathNodeQTask* b = path->nodes[g->segment + 1];
  // The speed is blended between the two nodes by t and converted to units for this tick, so an
  // object gains or loses speed gradually along the curve.
  const f32 s = (a->speed + g->t * (b->speed - a->speed)) * g->speedFactor * kUnitsPerTickPerKmh;
  // A curve of no length is crossed at once.
  g->t = a->length > 0.0f ? g->t + s * SplinePath_GetParamRate(a, g->t) : 1.0f;
  if (!(g->t >= 0.0f)) g->t = 0.0f;  // NaN speeds stand still
  // The overshoot is turned into a distance and then into the next curve's t, so no travel is lost
  // at a node. A t of 1.1 on a curve of 1000 followed by one of 2000 becomes 0.05.
  if (g->t >= 1.0f) {
    const f32 next = b->length;
    g->t = next > 0.0f ? (g->t - 1.0f) * a->length / next : 0.0f;
    ++g->segment;
    // At the end a repeating guide starts again at the first node. Otherwise it is held at t = 1
    // on the last curve and stops running, but the code below still puts the object on the final
    // point in this tick.
    if (g->segment >= count - 1) {
      if (g->repeat) {
        g->t = 0.0f;
        g->segment = 0;
      } else {
        g->t = 1.0f;
        g->segment = count - 2;
        g->flags &= ~kSplinePathGuideRunning;
      }
    }
  }
  // A step longer than the whole next curve is cut to its end, so at most one node is passed in a
  // tick.
  if (g->t > 1.0f) g->t = 1.0f;
  if (IsA(object, RigidDynCubeObj_GetTypeId()))
    SplinePath_Orientation(path, &reinterpret_cast<RigidDynCubeObj*>(object)->orientation, g->segment, g->t);
  Vec3d p;
  SplinePath_HermitePoint(&p, path, g->segment, g->t);
  QObj* o = reinterpret_cast<QObj*>(object);
  // Taken before the object is moved, because the difference from its old position is what the
  // moved event reports.
  f32 moved[3] = {f32(p.x - o->position.x), f32(p.y - o->position.y), f32(p.z - o->position.z)};
  DynCubeObj* d = DynCubeObj_Of(object);
  World* world = World_GetCurrent();
  // An object that sits in the tree has to be moved through it so that the tree stays in step; one
  // without a node just gets the new position.
  if (world && d->node)
    DynCubeTree_Move(world, d, &p, o->radius);
  else
    o->position = p;
  // Sent last, so the handler runs after the object has been moved. The displacement is a local
  // array and is gone once the call returns.
  QTask_Call(object, g_paths.movedEvent, moved);
}
