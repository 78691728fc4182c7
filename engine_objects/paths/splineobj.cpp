/*
 * Defines the spline and waypoint task types and answers distance queries along the finished path.
 * On loading, the spline first applies changes of angle and offset to its waypoints, then passes
 * the event to its children, where a waypoint settles its pose and builds the segment from the
 * waypoint before it. Path order is sibling order in the task tree, so creating, reloading or
 * deleting a waypoint also touches its neighbour's segment. Evaluation walks the same siblings
 * with a cursor over segment samples. Type ids and parameter lists live in g_spl, so
 * SplineObj_Init must run before a spline can be recognised.
 */
#include "engine_objects/paths/splineobj.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_enum.h"
#include "core/level/param_types.h"
#include "world/childforward.h"
#include "world/dyncubeobj.h"
#include "world/dyncubetree.h"
#include "world/models/model.h"
#include "world/models/virmodel.h"
#include "world/qobj.h"
#include "world/spline/splineobjsegment.h"
#include "world/world.h"

namespace {

constexpr f32 kPi = 3.14159265358979f;

struct Module {
  u16 splineType = kQTaskTypeUndefined;
  u16 waypointType = kQTaskTypeUndefined;
  ParamList* splineParams = nullptr;
  ParamList* waypointParams = nullptr;
  char info[256] = {};
};
Module g_spl;
ParamRange g_subdivisionRange{2.0f, 20.0f};

bool IsA(const QTask* task, u16 type) { return task && type != kQTaskTypeUndefined && QTaskType_IsA(task->type, type); }
SplineObjWaypoint* Waypoint(QTask* t) { return reinterpret_cast<SplineObjWaypoint*>(t); }
QTask* Task(SplineObjWaypoint* w) { return &w->rigid.dyn.qobj.task; }

// Null when the waypoint hangs under something other than a spline. The handlers carry on in that
// case with defaults, such as a segment setting of 0 and 20 subdivisions, so check the result
// before using it.
SplineObj* SplineOf(SplineObjWaypoint* w) {
  QTask* p = Task(w)->parent;
  return IsA(p, g_spl.splineType) ? QTask_As<SplineObj>(p) : nullptr;
}
SplineObjWaypoint* Prev(SplineObjWaypoint* w) {
  QTask* t = QTask_FindPrevSibling(Task(w), g_spl.waypointType);
  return t ? Waypoint(t) : nullptr;
}
SplineObjWaypoint* Next(SplineObjWaypoint* w) {
  QTask* t = QTask_FindNextSibling(Task(w), g_spl.waypointType);
  return t ? Waypoint(t) : nullptr;
}
SplineObjWaypoint* First(QTask* spline) {
  QTask* t = QTask_FindChild(spline, g_spl.waypointType);
  return t ? Waypoint(t) : nullptr;
}
SplineObj* SplineById(i32 id) {
  QTask* t = Level_GetTaskByID(id);
  return IsA(t, g_spl.splineType) ? QTask_As<SplineObj>(t) : nullptr;
}

// Extent of the model along the segment, as opposed to the length of the curve. Without a segment,
// as on the first waypoint, the default stands in: about 34.5 m at 4096 units to the metre.
f32 ModelLength(const SplineObjSegment* s) { return s ? s->extentEnd - s->extentStart : kSplineDefaultModelLength; }
Vec3d SegmentPosition(const SplineObjSegment* s) { return s->rigid.dyn.qobj.position; }

Vec3d Add(const Vec3d& a, const Vec3f& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
f64 Distance2(const Vec3d& a, const Vec3d& b) {
  const f64 x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
  return x * x + y * y + z * z;
}
// The test is written as l > 0 so that a zero vector and a NaN length both end in the fallback
// instead of a division.
Vec3f UnitOr(Vec3f v, Vec3f fallback) {
  const f32 l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return l > 0.0f ? Vec3f{v.x / l, v.y / l, v.z / l} : fallback;
}
Vec3f Cross(const Vec3f& a, const Vec3f& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// Summed in double and rounded once at the end. The first waypoint has no segment and adds
// nothing. SplineObj_Evaluate wraps distances by this stored total, so it has to be refreshed
// after segments are rebuilt.
void RecomputeTotal(SplineObj* s) {
  f64 total = 0;
  for (SplineObjWaypoint* w = First(&s->header); w; w = Next(w))
    if (w->segment) total += w->segment->length;
  s->totalLength = f32(total);
}

// The repair is skipped until the matrix's counter has passed kMathCounterLimit; the reset starts
// the count afresh.
void Orthonormalise(Mat3& m) {
  if (m.counter > kMathCounterLimit) {
    Mat3_Orthonormalize(m);
    m.counter = 0;
  }
}

// ---- segments ----

void BuildSegment(SplineObj* s, SplineObjWaypoint* from, SplineObjWaypoint* to) {
  // A segment belongs to the waypoint it leads to, so changing a pose affects two of them: the
  // waypoint's own and the next one's. An existing segment is rebuilt in place, which keeps the
  // pointer in to->segment valid; otherwise a new one is created under the waypoint's task.
  const i32 setting = s ? s->segmentSetting : 0;
  if (to->segment) {
    SplineObj_Build(to->segment, from->position, to->position, from->orientation, to->orientation,
                    to->effectiveStraight, to->segmentMode, to->subdivisions, setting, to->secondModel);
  } else {
    to->segment = SplineObjSegment_Create(Task(to), to->world, from->position, to->position, from->orientation,
                                          to->orientation, to->effectiveStraight, to->segmentMode, to->subdivisions,
                                          setting, to->secondModel);
  }
}

void MoveInTrees(SplineObjWaypoint* w) {
  // The waypoint's own position is the master copy and the object's is brought into line here. The
  // trees are told of the move just for a waypoint that was inserted, which inTrees records.
  if (w->inTrees && w->world) DynCubeTree_Move(w->world, &w->rigid.dyn, &w->position, RigidDynCubeObj_GetRadius(&w->rigid));
  w->rigid.dyn.qobj.position = w->position;
}

// The straight run through w (or through its next waypoint): evenly spaced on the line from
// its start to its end, all turned along it.
void StraightenRun(SplineObj* s, SplineObjWaypoint* w) {
  // Needs w to be straight or to have a next waypoint, as the caller ensures. The straight flag
  // describes the segment leading to a waypoint, so the run starts one waypoint before the first
  // flagged one. With waypoints 0 to 4 and flags on 2 and 3, a becomes 1 and b becomes 3.
  SplineObjWaypoint* n = Next(w);
  SplineObjWaypoint* from = w->straight ? w : n;
  SplineObjWaypoint* a = from;
  while (a->straight && Prev(a)) a = Prev(a);
  SplineObjWaypoint* b = from;
  while (Next(b) && Next(b)->straight) b = Next(b);
  // k counts the segments of the run, not its waypoints: 2 in the example above, which puts
  // waypoint 2 exactly halfway. A run of a single waypoint has no direction and is left as it is.
  i32 k = 0;
  for (SplineObjWaypoint* p = a; p != b; p = Next(p)) ++k;
  if (a == b || k == 0) return;
  const Vec3d d{b->position.x - a->position.x, b->position.y - a->position.y, b->position.z - a->position.z};
  f32 pitch = 0.0f, heading = 0.0f;
  Vec3f_GetAngles({f32(d.x), f32(d.y), f32(d.z)}, pitch, heading);
  Mat3 run;
  Mat3_FromAngles(run, 0.0f, pitch, heading);
  i32 i = 1;
  // Goes from start to end so that the waypoint before p already has its final place when the
  // segment between them is built. The start a keeps its own position and orientation.
  for (SplineObjWaypoint* p = Next(a); p && p != b; p = Next(p), ++i) {
    p->position = {a->position.x + d.x * i / k, a->position.y + d.y * i / k, a->position.z + d.z * i / k};
    p->orientation = run;
    p->rigid.orientation = run;
    MoveInTrees(p);
    if (SplineObjWaypoint* q = Prev(p)) BuildSegment(s, q, p);
  }
  // The far end stays where it is but is turned along the run. That changes the pose at which the
  // following segment begins, so that segment is rebuilt as well, if it exists.
  b->orientation = run;
  b->rigid.orientation = run;
  if (SplineObjWaypoint* q = Prev(b)) BuildSegment(s, q, b);
  if (SplineObjWaypoint* after = Next(b); after && after->segment) BuildSegment(s, b, after);
}

// ---- spline handlers ----

void SplineCreate(QTask* task, void*) {
  SplineObj* s = QTask_As<SplineObj>(task);
  // Clears everything behind the task header, which is already in use by the task system. Any
  // field added to SplineObj therefore starts at zero unless it is set below.
  std::memset(reinterpret_cast<u8*>(s) + sizeof(QTask), 0, sizeof *s - sizeof(QTask));
  // Both angles start at the same value, so the first load sees no difference and does not turn
  // the waypoints.
  s->appliedAngle = s->angle = kPi;
  s->subdivisions = 20;
  for (f32& c : s->colourA) c = 1.0f;
}

void SplineLevelLoaded(QTask* task, void* param) {
  SplineObj* s = QTask_As<SplineObj>(task);
  // A true flag in param says the waypoints already stand where angle and offset put them. The
  // values are then recorded as applied, nothing is moved, and the event is not passed on to the
  // children.
  const bool placed = param && *static_cast<u8*>(param);
  if (placed) {
    std::memcpy(s->appliedOffset, s->offset, sizeof s->offset);
    s->appliedAngle = s->angle;
  }
  SplineObjWaypoint* first = First(task);
  // Just the difference from the applied angle is turned, so loading again with the same angle
  // changes nothing. Going from 180 to 270 degrees turns the path by 90. The pivot is the first
  // waypoint, whose relative vector is zero and which therefore stays in place.
  if (s->angle != s->appliedAngle && first) {
    Mat3 r;
    Mat3_RotationZ(r, s->angle - s->appliedAngle);
    const Vec3d f = first->position;
    for (SplineObjWaypoint* w = first; w; w = Next(w)) {
      const Vec3f rel{f32(w->position.x - f.x), f32(w->position.y - f.y), f32(w->position.z - f.z)};
      w->position = Add(f, Mat3_Transform(r, rel));
      Mat3 turned;
      Mat3_Multiply(turned, r, w->orientation);
      w->orientation = turned;
      Orthonormalise(w->orientation);
    }
  }
  s->appliedAngle = s->angle;
  // The offset is measured in the spline's own axes, so its change is turned by the full angle
  // before it is added. At an angle of 90 degrees, raising the first component by 4096 shifts the
  // path one metre along the world's y axis, not x.
  if (s->offset[0] != s->appliedOffset[0] || s->offset[1] != s->appliedOffset[1] || s->offset[2] != s->appliedOffset[2]) {
    Mat3 r;
    Mat3_RotationZ(r, s->angle);
    const Vec3f move = Mat3_Transform(
        r, {s->offset[0] - s->appliedOffset[0], s->offset[1] - s->appliedOffset[1], s->offset[2] - s->appliedOffset[2]});
    for (SplineObjWaypoint* w = first; w; w = Next(w)) w->position = Add(w->position, move);
    std::memcpy(s->appliedOffset, s->offset, sizeof s->offset);
  }
  if (s->segmentSetting < 0) s->segmentSetting = 0;
  // Runs last because the waypoints build their segments from the positions and orientations
  // changed above.
  if (!placed) QTask_CallChildren(task, ParamEvent_LevelLoaded(), nullptr);
}

void SplineBounds(QTask* task, void* param) {
  auto* b = static_cast<QObjBounds*>(param);
  SplineObjWaypoint* w = First(task);
  // A spline without waypoints still reports bounds: the world origin with a radius of 4096 units,
  // one metre.
  b->position = w ? w->position : Vec3d{};
  b->radius = w ? RigidDynCubeObj_GetRadius(&w->rigid) : 4096.0f;
  Mat3_Identity(b->orientation);
  b->words[0] = b->words[1] = b->words[2] = 0;
}

// ---- waypoint handlers ----

void WaypointCreate(QTask* task, void*) {
  SplineObjWaypoint* w = Waypoint(task);
  SplineObj* s = SplineOf(w);
  World* world = World_GetCurrent();
  DynCubeObj_Init(task);
  RigidDynCubeObj_InitTransform(world, task, nullptr);
  // Clears from segment to the end of the struct and so spares the rigid part that the two calls
  // above have set up. This relies on segment being the first field after rigid; a field placed
  // before it would not be cleared.
  std::memset(&w->segment, 0, sizeof *w - offsetof(SplineObjWaypoint, segment));
  Mat3_Identity(w->orientation);
  auto along = [](const Mat3& m, f32 length, f32 sign) {
    const Vec3f x = UnitOr(Mat3_Column(m, 0), {1.0f, 0.0f, 0.0f});
    return Vec3f{x.x * length * sign, x.y * length * sign, x.z * length * sign};
  };
  // A new waypoint takes its looks and direction from the previous one, or from the next when it
  // is put at the front, and stands one model length away along that neighbour's x axis. With no
  // neighbour it keeps the identity orientation and a zero position.
  SplineObjWaypoint* prev = Prev(w);
  SplineObjWaypoint* next = prev ? nullptr : Next(w);
  if (prev) {
    std::memcpy(w->model, prev->model, sizeof w->model);
    std::memcpy(w->secondModel, prev->secondModel, sizeof w->secondModel);
    w->orientation = prev->orientation;
    w->straight = prev->straight;
    w->position = Add(prev->position, along(prev->orientation, ModelLength(prev->segment), 1.0f));
  } else if (next) {
    std::memcpy(w->model, next->model, sizeof w->model);
    std::memcpy(w->secondModel, next->secondModel, sizeof w->secondModel);
    w->orientation = next->orientation;
    w->straight = next->straight;
    w->autoOrient = next->autoOrient;
    w->position = Add(next->position, along(next->orientation, ModelLength(next->segment), -1.0f));
  }
  w->effectiveStraight = s ? s->straight : 0;
  w->subdivisions = s ? s->subdivisions : 20;
  w->world = world;
  w->model[15] = w->secondModel[15] = 0;
  // A leading '*' marks a name whose lookup has already failed, so it is not searched for again.
  // The transform is then set up a second time, now with the model, or null if there is none.
  VirModel* model = w->model[0] && w->model[0] != '*' ? VirModel_Find(w->model) : nullptr;
  RigidDynCubeObj_InitTransform(world, task, model);
  w->rigid.dyn.qobj.position = w->position;
  // The next waypoint was first until now and had nothing before it to connect to. Running its
  // load handler builds the segment from the new waypoint to it.
  if (next) QTask_Call(Task(next), ParamEvent_LevelLoaded(), nullptr);
}

void WaypointLevelLoaded(QTask* task, void*) {
  SplineObjWaypoint* w = Waypoint(task);
  SplineObj* s = SplineOf(w);
  SplineObjWaypoint* p = Prev(w);
  SplineObjWaypoint* n = Next(w);
  w->model[15] = w->secondModel[15] = 0;
  const u8 splineStraight = s ? s->straight : 0;
  // Automatic orientation needs at least one neighbour to give a direction. It is skipped on a
  // straight spline.
  if (((s && s->autoOrient) || w->autoOrient) && (p || n) && !splineStraight) {
    Vec3f d{0, 0, 0};
    // Adds the step from the previous waypoint and the step to the next; between two neighbours
    // this sum is parallel to the line joining them. Steps of (4096, 0, 0) and (0, 4096, 0) give a
    // heading halfway between x and y. The sum is zero when both neighbours share a place, and the
    // x axis is used then.
    if (p) d = {d.x + f32(w->position.x - p->position.x), d.y + f32(w->position.y - p->position.y),
                d.z + f32(w->position.z - p->position.z)};
    if (n) d = {d.x + f32(n->position.x - w->position.x), d.y + f32(n->position.y - w->position.y),
                d.z + f32(n->position.z - w->position.z)};
    Vec3f a = (d.x == 0 && d.y == 0 && d.z == 0) ? Vec3f{1, 0, 0} : d;
    // Builds a frame without roll: b starts as the horizontal side of the path, with the y axis
    // standing in on a vertical path, and two more cross products square the axes up. For a = (1,
    // 0, 0), b starts as (0, -1, 0), c becomes (0, 0, 1), b turns into (0, 1, 0), and the result
    // is the identity.
    Vec3f b = UnitOr({a.y, -a.x, 0.0f}, {0.0f, 1.0f, 0.0f});
    Vec3f c = Cross(b, a);
    a = UnitOr(a, {1, 0, 0});
    b = UnitOr(Cross(c, a), {0, 1, 0});
    c = UnitOr(Cross(a, b), {0, 0, 1});
    for (int r = 0; r < 3; ++r) {
      const f32 ra[3] = {a.x, a.y, a.z}, rb[3] = {b.x, b.y, b.z}, rc[3] = {c.x, c.y, c.z};
      w->orientation.m[r][0] = ra[r];
      w->orientation.m[r][1] = rb[r];
      w->orientation.m[r][2] = rc[r];
    }
    w->orientation.counter = 0;
  }
  w->effectiveStraight = (splineStraight || w->straight) ? 1 : 0;
  // The smallest of the waypoint's value, the spline's value and 20 wins: 16 on the waypoint and
  // 10 on the spline give 10. It is written back to the field, so raising the spline's value later
  // does not bring the 16 back.
  i32 sub = w->subdivisions;
  if (s && s->subdivisions < sub) sub = s->subdivisions;
  w->subdivisions = sub > 20 ? 20 : sub;
  // Slides the waypoint along the line from the previous one until their distance equals the
  // model's length. With a distance of 8192 and a model of 4096, k is 0.5 and the waypoint moves
  // to the midpoint. The model is measured on the existing segment, so a waypoint without one is
  // not adjusted; coinciding waypoints give no direction and are left alone.
  if (s && s->fitToModel && p && w->segment) {
    const f64 dist = std::sqrt(Distance2(w->position, p->position));
    const f64 length = ModelLength(w->segment);
    if (dist > 0.0) {
      const f64 k = length / dist;
      w->position = {p->position.x + (w->position.x - p->position.x) * k, p->position.y + (w->position.y - p->position.y) * k,
                     p->position.z + (w->position.z - p->position.z) * k};
    }
  }
  const bool collidable = s && s->collidable;
  // inTrees keeps insertion and removal paired: reloading a collidable waypoint does not insert it
  // twice, and switching collidable off takes it out once.
  if (collidable && !w->inTrees && w->world) {
    DynCubeTree_Insert(w->world, &w->rigid.dyn, &w->position, RigidDynCubeObj_GetRadius(&w->rigid), kDynCubeCategoryObject);
    w->inTrees = 1;
  } else if (w->inTrees && !collidable) {
    if (w->world) DynCubeTree_Remove(w->world, &w->rigid.dyn);
    w->inTrees = 0;
  }
  w->rigid.orientation = w->orientation;
  // A failed name is shifted right by one to make room for the mark: "fence" becomes "*fence". A
  // name that fills all 15 characters loses its last one.
  if (w->model[0] && w->model[0] != '*') {
    if (VirModel* model = VirModel_Find(w->model)) {
      w->rigid.model = model;
    } else {
      // Marked so that it is not looked up again, cut to the field.
      std::memmove(w->model + 1, w->model, sizeof w->model - 2);
      w->model[0] = '*';
      w->model[sizeof w->model - 1] = 0;
    }
  }
  MoveInTrees(w);
  // A waypoint with nothing before it has no stretch of path to own, so a segment left over from
  // an earlier order is deleted.
  if (p)
    BuildSegment(s, p, w);
  else if (w->segment) {
    QTask_Delete(&w->segment->rigid.dyn.qobj.task);
    w->segment = nullptr;
  }
  // The next segment starts at this waypoint's pose and has to follow it. If it does not exist
  // yet, it is left to the next waypoint's own load handler.
  if (n && n->segment) BuildSegment(s, w, n);
  // Has to come after the builds above and before the total: it may move waypoints and rebuild
  // their segments, which changes the lengths being summed.
  if (w->straight || (n && n->straight)) StraightenRun(s, w);
  if (s) RecomputeTotal(s);
  if (s && w->segment) RigidDynCubeObj_SetColours(&w->segment->rigid, s->colourA, s->colourB);
}

void WaypointDelete(QTask* task, void*) {
  SplineObjWaypoint* w = Waypoint(task);
  SplineObj* s = SplineOf(w);
  SplineObjWaypoint* p = Prev(w);
  SplineObjWaypoint* n = Next(w);
  w->segment = nullptr;  // a child: it goes with the waypoint
  // The siblings are still linked at this point, so both neighbours can be found. With one on each
  // side, the gap is closed by building the next waypoint's segment from the previous one; with
  // nothing before, the next waypoint becomes the first and gives up its segment.
  if (n && p) {
    BuildSegment(s, p, n);
  } else if (n && n->segment) {
    QTask_Delete(&n->segment->rigid.dyn.qobj.task);
    n->segment = nullptr;
  }
  if (w->inTrees && w->world) DynCubeTree_Remove(w->world, &w->rigid.dyn);
  w->inTrees = 0;
}

void WaypointBounds(QTask* task, void* param) {
  SplineObjWaypoint* w = Waypoint(task);
  auto* b = static_cast<QObjBounds*>(param);
  b->position = w->position;
  Mat3_Identity(b->orientation);
  b->radius = RigidDynCubeObj_GetRadius(&w->rigid);
  b->words[0] = b->words[1] = b->words[2] = 0;
}

void WaypointInfo(QTask* task, void* out) {
  SplineObjWaypoint* w = Waypoint(task);
  // Without a segment the caller's pointer is left untouched. Otherwise it receives the shared
  // buffer in g_spl, whose text lasts until the next call, so copy it if it must be kept.
  if (!w->segment || !out) return;
  char first[128];
  std::snprintf(first, sizeof first, "Segment length: %f meter\n", f64(w->segment->length) / 4096.0);
  std::snprintf(g_spl.info, sizeof g_spl.info, "%sModel length: %f meter\n", first, f64(ModelLength(w->segment)) / 4096.0);
  *static_cast<const char**>(out) = g_spl.info;
}

// The trees' queries answer as a rigid object's would, for a collidable spline only.
template <int Event>
void Collide(QTask* task, void* param) {
  // The event is a template argument because a handler is not told which event it was called for.
  // The base handler is looked up at the time of the call, and a missing one is passed over.
  SplineObj* s = SplineOf(Waypoint(task));
  if (!s || !s->collidable) return;
  if (QTaskHandler h = QTask_GetHandler(RigidDynCubeObj_GetTypeId(), Event)) h(task, param);
}

// ---- evaluation ----

// A sub-segment of the path: samples k - 1 and k of a waypoint's segment, starting s0 along it.
struct Cursor {
  // k runs from 1 to the segment's n, since piece k needs sample k - 1 as its start. s0 is
  // measured from the start of the whole path, not of the segment.
  SplineObjWaypoint* w;
  i32 k;
  f64 s0;
  const SplineObjSegment* seg() const { return w->segment; }
  f32 length() const { return w->segment->chords[k]; }
};

SplineObjWaypoint* NextWithSegment(SplineObjWaypoint* w) {
  for (w = Next(w); w && !w->segment; w = Next(w)) {
  }
  return w;
}
SplineObjWaypoint* PrevWithSegment(SplineObjWaypoint* w) {
  for (w = Prev(w); w && !w->segment; w = Prev(w)) {
  }
  return w;
}
bool StepForward(Cursor& c) {
  // The length is read before moving, since s0 grows by the piece being left. With pieces of 100
  // and 80, stepping off the first takes s0 from 0 to 100. At the end of the path the cursor is
  // left unchanged and the result is false.
  const f32 l = c.length();
  if (c.k < c.seg()->n) {
    ++c.k;
  } else {
    SplineObjWaypoint* n = NextWithSegment(c.w);
    if (!n) return false;
    c.w = n;
    c.k = 1;
  }
  c.s0 += l;
  return true;
}
bool StepBack(Cursor& c) {
  if (c.k > 1) {
    --c.k;
  } else {
    SplineObjWaypoint* p = PrevWithSegment(c.w);
    if (!p) return false;
    c.w = p;
    c.k = p->segment->n;
  }
  // Mirrors StepForward, but s0 shrinks by the piece just entered, so the length is read after the
  // cursor has moved.
  c.s0 -= c.length();
  return true;
}

Vec3d Sample(const Cursor& c, i32 index, const f32* offset) {
  // Samples are stored as floats relative to the segment's position, and the sum is made in double
  // to stay precise far from the origin. An offset is turned by the frame of that sample, so it
  // follows the bends of the path.
  Vec3d p = Add(SegmentPosition(c.seg()), c.seg()->points[index]);
  if (offset) p = Add(p, Mat3_Transform(c.seg()->frames[index], {offset[0], offset[1], offset[2]}));
  return p;
}

void SlerpFrames(Mat3* out, const Mat3& a, const Mat3& b, f32 t) {
  Quat q0, q1;
  Quat_FromMat3(q0, a);
  Quat_FromMat3(q1, b);
  const Quat q = Quat_Slerp(q0, q1, t);
  Quat_ToMat3(*out, q);
  out->counter = q.counter;
}

Vec3d Lerp(const Vec3d& a, const Vec3d& b, f64 u) {
  return {a.x + u * (b.x - a.x), a.y + u * (b.y - a.y), a.z + u * (b.z - a.z)};
}

// Rounding can push a cosine or sine slightly past 1, for which acos and asin would return NaN.
f64 Clamp1(f64 v) { return v < -1.0 ? -1.0 : v > 1.0 ? 1.0 : v; }

// Where on the sub-segment B0-B1 the sphere of radius r about P is crossed, as a fraction from
// B0, when rIn lies inside the sphere and rOut outside (the law of sines in the triangle P-In-
// crossing). Degenerate triangles fall back to the straight blend of the two distances.
f64 Crossing(f64 rIn, f64 rOut2, f64 length, f64 r, bool inAtB0) {
  const f64 rOut = std::sqrt(rOut2);
  const f64 linear = rOut != rIn ? (r - rIn) / (rOut - rIn) : 0.0;
  if (rIn <= 0.0 || length <= 0.0 || r <= 0.0) return inAtB0 ? linear : 1.0 - linear;
  // beta is the angle at the inner end, from the law of cosines. Take rIn 3, length 10, rOut2 109
  // and r 5: beta is 90 degrees, sin(gamma) is 0.8, and the crossing lies 4 from the inner end, a
  // fraction of 0.4 from B0, or 0.6 when the inner end is B1.
  const f64 beta = std::acos(Clamp1((rOut2 - rIn * rIn - length * length) / (-2.0 * rIn * length)));
  // asin yields the acute angle. That is the right one because rIn does not exceed r, so alpha
  // lies opposite the shorter side.
  const f64 alpha = std::asin(Clamp1(rIn * std::sin(beta) / r));
  const f64 gamma = kPi - beta - alpha;
  const f64 sinBeta = std::sin(beta);
  f64 u;
  if (gamma <= 0.001 || sinBeta == 0.0)
    u = inAtB0 ? linear : 1.0 - linear;
  else
    u = inAtB0 ? r * std::sin(gamma) / sinBeta / length : 1.0 - r * std::sin(gamma) / sinBeta / length;
  return u < 0.0 ? 0.0 : u > 1.0 ? 1.0 : u;
}

}  // namespace

// ---- definitions ----

void SplineObj_Init() {
  u16 t = g_spl.splineType = QTaskType_Define("SplineObj", sizeof(SplineObj), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(t, QTaskEvent_Create, SplineCreate);
  QTaskType_SetHandler(t, QTaskEvent_Delete, QTask_NullHandler);
  QTaskType_SetHandler(t, ParamEvent_LevelLoaded(), SplineLevelLoaded);
  QTaskType_SetHandler(t, ParamEvent_GetDeclarations(),
                       [](QTask*, void* out) { *static_cast<ParamList**>(out) = g_spl.splineParams; });
  QTaskType_SetHandler(t, QTaskEvent_GetBounds, SplineBounds);
  QTaskType_SetHandler(t, RigidDynCubeObjEvent_ParentMoved(), Task_ForwardParentMoveToChildren);
  SplineObj s{};
  // The count matches the ten declarations that follow, and the waypoint list's 8 matches its own;
  // keep them in step when adding a parameter. The local s is a throwaway that just supplies the
  // addresses of a struct and its fields.
  ParamList* l = g_spl.splineParams = ParamList_Create(10);
  Param_Declare(l, &s, &s.straight, i32(ParamType_GetBool8()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &s, &s.collidable, i32(ParamType_GetBool8()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &s, &s.fitToModel, i32(ParamType_GetBool8()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &s, &s.autoOrient, i32(ParamType_GetBool8()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &s, &s.subdivisions, i32(ParamType_GetInt32()), kParamFlagsDefault, &g_subdivisionRange);
  Param_Declare(l, &s, &s.segmentSetting, i32(ParamType_GetInt32()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &s, &s.offset, i32(ParamType_GetReal32x3()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &s, &s.angle, i32(ParamType_GetAngle()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &s, &s.colourA, i32(ParamType_GetRGB()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &s, &s.colourB, i32(ParamType_GetRGB()), kParamFlagsDefault, nullptr);

  // Derives from the rigid object's type, which must already be defined when this runs.
  t = g_spl.waypointType =
      QTaskType_Define("SplineObjWaypoint", sizeof(SplineObjWaypoint), RigidDynCubeObj_GetTypeId(), 0);
  QTaskType_SetHandler(t, QTaskEvent_Create, WaypointCreate);
  QTaskType_SetHandler(t, QTaskEvent_Delete, WaypointDelete);
  QTaskType_SetHandler(t, ParamEvent_LevelLoaded(), WaypointLevelLoaded);
  QTaskType_SetHandler(t, ParamEvent_GetDeclarations(),
                       [](QTask*, void* out) { *static_cast<ParamList**>(out) = g_spl.waypointParams; });
  QTaskType_SetHandler(t, QTaskEvent_GetBounds, WaypointBounds);
  QTaskType_SetHandler(t, LevelEvent_GetInfo(), WaypointInfo);
  QTaskType_SetHandler(t, RigidDynCubeObjEvent_ParentMoved(), QTask_NullHandler);
  QTaskType_SetHandler(t, QTaskEvent_HitSegment, Collide<QTaskEvent_HitSegment>);
  QTaskType_SetHandler(t, QTaskEvent_TraceBatch, Collide<QTaskEvent_TraceBatch>);
  QTaskType_SetHandler(t, QTaskEvent_TraceVerticalBatch, Collide<QTaskEvent_TraceVerticalBatch>);
  QTaskType_SetHandler(t, QTaskEvent_PointQuery, Collide<QTaskEvent_PointQuery>);
  SplineObjWaypoint w{};
  l = g_spl.waypointParams = ParamList_Create(8);
  Param_Declare(l, &w, &w.orientation, i32(ParamType_GetReal32x9()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &w, &w.position, i32(ParamType_GetObjectPos()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &w, &w.model, i32(ParamType_GetString16()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &w, &w.secondModel, i32(ParamType_GetString16()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &w, &w.subdivisions, i32(ParamType_GetInt32()), kParamFlagsDefault, &g_subdivisionRange);
  Param_Declare(l, &w, &w.straight, i32(ParamType_GetBool8()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &w, &w.segmentMode, i32(ParamType_GetBool8()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &w, &w.autoOrient, i32(ParamType_GetBool8()), kParamFlagsDefault, nullptr);
}

void SplineObj_Shutdown() {
  // Handles are reset after release, so a second call finds nothing to free or undefine.
  if (g_spl.splineParams) ParamList_Free(g_spl.splineParams);
  if (g_spl.waypointParams) ParamList_Free(g_spl.waypointParams);
  g_spl.splineParams = g_spl.waypointParams = nullptr;
  if (g_spl.waypointType != kQTaskTypeUndefined) QTaskType_Undefine(g_spl.waypointType);
  if (g_spl.splineType != kQTaskTypeUndefined) QTaskType_Undefine(g_spl.splineType);
  g_spl.waypointType = g_spl.splineType = kQTaskTypeUndefined;
}

u16 SplineObj_GetTypeId() { return g_spl.splineType; }
u16 SplineObjWaypoint_GetTypeId() { return g_spl.waypointType; }

// ---- queries ----

void SplineObj_Evaluate(i32 id, Mat3* orientations, Vec3d* positions, u8* ok, f32 distance, i32 n, const f32* chords,
                        const f32* offsetIn) {
  *ok = 0;
  // A negative count is treated as none, which still yields the point at the distance itself.
  if (n < 0) n = 0;
  SplineObj* s = SplineById(id);
  SplineObjWaypoint* first = s ? First(&s->header) : nullptr;
  if (!first || !(distance == distance)) return;  // no path, or NaN
  const f32* offset = orientations ? offsetIn : nullptr;
  f64 d = distance;
  const f64 total = s->totalLength;
  // The wrap is arithmetic: any distance, however far, lands on the path at once.
  if (total != 0.0) {
    // fmod keeps the sign, so negative distances are lifted by one lap: on a path of 100, 250
    // becomes 50 and -30 becomes 70. A tiny negative value can round up to the total itself, which
    // the last test turns into 0.
    d = std::fmod(d, total);
    if (d < 0.0) d += total;
    if (d >= total) d = 0.0;
  }
  auto fill = [&](const Vec3d& p, const Mat3& m) {
    for (i32 i = 0; i <= n; ++i) positions[i] = p;
    if (orientations) orientations[0] = m;
    *ok = 1;
  };
  if (d == 0.0) return fill(first->position, first->orientation);
  // A negative distance can remain here just when the total is 0 and no wrap took place.
  if (d < 0.0) return;
  // The waypoint whose segment holds the distance.
  SplineObjWaypoint* w = first;
  f64 a = 0.0;
  // Stops at the first segment whose running end reaches d. With lengths 100 and 50 and d = 120, a
  // goes to 100 and then 150, so the second segment is taken and starts at 100.
  do {
    w = NextWithSegment(w);
    if (!w) return;
    a += w->segment->length;
  } while (a < d);
  const SplineObjSegment* seg = w->segment;
  f64 sPos = a - seg->length;
  Cursor c{w, 0, 0.0};
  if (d == sPos) {
    c.k = 1;
    return fill(Sample(c, 0, nullptr), seg->frames[0]);
  }
  // The same search over the pieces. If that segment's pieces measure 10, 15 and 25, sPos passes
  // 110 and stops at 125 with k = 2, so s0 is 110 and t is 10 / 15. The piece found has a length
  // above zero, because adding it carried sPos from below d to d or beyond.
  i32 k = 0;
  while (sPos < d) {
    if (k == seg->n) {  // the sub-segment lengths add up to less than the segment's
      c.k = seg->n;
      return fill(Sample(c, seg->n, nullptr), seg->frames[seg->n]);
    }
    sPos += seg->chords[k + 1];
    ++k;
  }
  c.k = k;
  c.s0 = sPos - seg->chords[k];
  const f64 t = (d - c.s0) / seg->chords[k];
  Mat3 frame = seg->frames[k - 1];
  if (orientations) {
    SlerpFrames(&frame, seg->frames[k - 1], seg->frames[k], f32(t));
    orientations[0] = frame;
  }
  Vec3d p = Lerp(Sample(c, k - 1, nullptr), Sample(c, k, nullptr), t);
  if (offset) p = Add(p, Mat3_Transform(frame, {offset[0], offset[1], offset[2]}));
  positions[0] = p;

  f64 running = d;
  for (i32 i = 1; i <= n; ++i) {
    // Without chords the distance is 0 and a further point stays where the one before it is.
    const f64 chord = chords ? chords[i - 1] : 0.0;
    running += chord;
    const f64 r = std::fabs(chord);
    const Vec3d P = positions[i - 1];
    f64 u = 0.0;
    bool atEnd = false;
    if (chord >= 0.0) {
      // If the end of the current piece is farther from P than the chord, the new point lies on
      // this same straight piece and the distance along the path gives the fraction. With s0 110,
      // length 15 and running 123, u is 13 / 15.
      if (Distance2(Sample(c, c.k, offset), P) > r * r) {
        u = (running - c.s0) / c.length();
      } else {
        // Past a bend, distance along the path and straight-line distance differ, so pieces are
        // searched for the one that leaves the sphere of radius r about P: start inside, end
        // outside. Chords do not wrap; the search stops at the end of the path.
        for (;;) {
          if (!StepForward(c)) {
            atEnd = true;
            break;
          }
          const f64 r0 = std::sqrt(Distance2(Sample(c, c.k - 1, offset), P));
          const f64 r1sq = Distance2(Sample(c, c.k, offset), P);
          if (r0 <= r && r1sq > r * r) {
            u = Crossing(r0, r1sq, c.length(), r, true);
            break;
          }
        }
      }
      if (atEnd) {  // the path ends first: its last sample
        positions[i] = Sample(c, c.k, offset);
        if (orientations) orientations[i] = c.seg()->frames[c.k];
        continue;
      }
    } else {
      // The same for points behind, with the ends swapped: the piece's start has to be the far
      // one, and Crossing is told that the inner end is B1.
      if (Distance2(Sample(c, c.k - 1, offset), P) > r * r) {
        u = (running - c.s0) / c.length();
      } else {
        for (;;) {
          if (!StepBack(c)) {
            atEnd = true;
            break;
          }
          const f64 r1 = std::sqrt(Distance2(Sample(c, c.k, offset), P));
          const f64 r0sq = Distance2(Sample(c, c.k - 1, offset), P);
          if (r1 <= r && r0sq > r * r) {
            u = Crossing(r1, r0sq, c.length(), r, false);
            break;
          }
        }
      }
      if (atEnd) {  // the path begins first: its first sample
        positions[i] = Sample(c, c.k - 1, offset);
        if (orientations) orientations[i] = c.seg()->frames[c.k - 1];
        continue;
      }
    }
    // Written so that a NaN, as from a piece of no length, becomes 0 as well.
    if (!(u >= 0.0)) u = 0.0;
    if (u > 1.0) u = 1.0;
    positions[i] = Lerp(Sample(c, c.k - 1, offset), Sample(c, c.k, offset), u);
    if (orientations) SlerpFrames(&orientations[i], c.seg()->frames[c.k - 1], c.seg()->frames[c.k], f32(u));
  }
  *ok = 1;
}

f32 SplineObj_GetTotalLength(i32 id) {
  SplineObj* s = SplineById(id);
  if (!s) return 0.0f;
  // Adds up the segments at the time of the call and does not read the stored totalLength.
  f64 total = 0;
  for (SplineObjWaypoint* w = First(&s->header); w; w = Next(w))
    if (w->segment) total += w->segment->length;
  return f32(total);
}

i32 SplineObj_GetWaypointCount(i32 id) {
  SplineObj* s = SplineById(id);
  i32 count = 0;
  if (s)
    for (SplineObjWaypoint* w = First(&s->header); w; w = Next(w)) ++count;
  return count;
}

f32 SplineObj_GetLengthToWaypoint(i32 id, i32 i) {
  SplineObj* s = SplineById(id);
  if (!s) return 0.0f;
  f64 total = 0;
  i32 index = 0;
  // The first waypoint adds nothing, so index 0 gives 0. With segments of 100 and 50, index 1
  // gives 100 and index 2 gives 150; a larger index also gives 150, and a negative one gives 0.
  for (SplineObjWaypoint* w = First(&s->header); w && index <= i; w = Next(w), ++index)
    if (w->segment) total += w->segment->length;
  return f32(total);
}

bool SplineObj_GetWaypointPosition(Vec3d* out, i32 id, i32 i) {
  SplineObj* s = SplineById(id);
  if (!s || i < 0) return false;
  i32 index = 0;
  for (SplineObjWaypoint* w = First(&s->header); w; w = Next(w), ++index)
    if (index == i) {
      *out = w->position;
      return true;
    }
  return false;
}
