/*
 * Places a camera for a followed body each tick and submits the view. OnRun resolves the target
 * handle, calls the mode event so that the body fills c->answer, then runs the mode function that
 * sets position, orientation and lens from it. A change against previousMode tells that function
 * to reset its distance and angles. The shared g_camera holds the type, the event, the attacker
 * query and the list of bodies that may be followed. HumanCamera_Init must run before a camera is
 * spawned, and each listed body must be removed before HumanCamera_Shutdown.
 */
#include "humans/humancamera.h"


#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/error.h"
#include "game/game.h"
#include "game/options/gameoptions.h"
#include "game/shell/levelflow.h"
#include "humans/human.h"
#include "humans/humanmove.h"
#include "humans/humanview.h"
#include "platform/input/inputport.h"
#include "render/objectdraw.h"
#include "render/screen/screen.h"
#include "render/screen/viewporttask.h"
#include "world/trace.h"
#include "world/world.h"

namespace {

constexpr f32 kPriority = 300.0f;
constexpr f32 kChaseDistance = 1024.0f;
constexpr f32 kMaxDistance = 10240.0f;
constexpr f32 kMinDeathDistance = 4096.0f;
// Distance gained per tick: an orbit that starts at 1024 reaches 10240 in 27 steps, since 9216 /
// 341.33 = 27.
constexpr f32 kDistanceStep = 341.33334f;
constexpr f32 kOrbitRate = 0.69813174f;  // 40 degrees per unit of the axis
constexpr f32 kOrbitPitchLimit = 1.3089969f;
// Share of the height gap closed per tick in the chase view; about half of a sudden step is left
// after 14 ticks (0.95^14 = 0.49).
constexpr f64 kChaseHeightShare = 0.05;
constexpr f64 kSeeThroughStep = 20.48;
constexpr f64 kWallGap = 204.8;
constexpr f64 kCornerHalfWidth = 716.8;
constexpr f64 kCornerHeight = 2662.4;
constexpr f64 kProbeShare = 0.4;
constexpr f64 kProbeDepthFactor = 1.05;
constexpr f64 kAttackerRaise = 4096.0;
constexpr i32 kMaxSeeThroughPasses = 64;  // a segment crosses at most this many panes

// The list owns the handle: HumanCamera_AddHuman makes it and HumanCamera_RemoveHuman releases it.
// A camera that follows the same body holds a second handle of its own.
struct Entry {
  QTaskHandle handle;
  u8 used;
};

struct {
  u16 type = kQTaskTypeUndefined;
  int modeEvent = -1;
  Entry list[kHumanCameraListCapacity]{};
  HumanCameraAttackerQuery attacker = nullptr;
} g_camera;

[[noreturn]] void ListError() { Sys_Fatal("ERROR IN HUMANCAMERA HUMANLIST"); }

World* CurrentWorld() {
  if (World* w = Game_GetWorld()) return w;
  return World_GetCurrent();
}

// The trace takes its filter event as one byte, so an event of 254 fits, while a negative one or
// one from 255 up turns into no filter.
u8 FilterEvent(int event) { return event >= 0 && event < 255 ? u8(event) : kTraceNoFilter; }

Vec3d Column(const Mat3& m, int c) { return {m.m[0][c], m.m[1][c], m.m[2][c]}; }
Vec3d Apply(const Mat3& m, const Vec3d& v) {
  return {m.m[0][0] * v.x + m.m[0][1] * v.y + m.m[0][2] * v.z, m.m[1][0] * v.x + m.m[1][1] * v.y + m.m[1][2] * v.z,
          m.m[2][0] * v.x + m.m[2][1] * v.y + m.m[2][2] * v.z};
}

// Stops exactly at the target instead of stepping past it, so a distance does not swing around its
// goal.
f32 MoveTowards(f32 value, f32 target, f32 step) {
  if (value < target) return std::min(value + step, target);
  if (value > target) return std::max(value - step, target);
  return value;
}

// The renderer's matrix of an eye matrix: turned by -pi/2 about x.
void RendererMatrix(Mat3* out, const Mat3& eye) {
  Mat3_RotateX(*out, eye, -f32(kMathHalfPi));
  out->counter = 0;
}

// The eye-convention matrix looking from one point at another: columns side, forward, up.
void LookAt(Mat3* out, const Vec3d& from, const Vec3d& to) {
  Vec3d f = to - from;
  // Two equal points give no direction, and normalizing a zero vector would divide by zero; +y
  // stands in.
  if (Vec3d_IsZero(f)) f = {0.0, 1.0, 0.0};
  Vec3d_Normalize(f);
  // The side axis is forward crossed with world up, which keeps the horizon level. Looking along
  // (0, 1, 0) gives side (1, 0, 0) and up (0, 0, 1).
  Vec3d s{f.y, -f.x, 0.0};
  if (Vec3d_LengthSq(s) < 1e-12) s = {1.0, 0.0, 0.0};  // straight up or down
  Vec3d_Normalize(s);
  Vec3d u;
  Vec3d_Cross(u, s, f);
  const Vec3d cols[3] = {s, f, u};
  for (int c = 0; c < 3; ++c) {
    out->m[0][c] = f32(cols[c].x);
    out->m[1][c] = f32(cols[c].y);
    out->m[2][c] = f32(cols[c].z);
  }
  out->counter = 0;
}

// The point behind the eye at the orbit angles and distance, in the body's frame.
Vec3d OrbitPoint(const HumanCamera* c, const Vec3d& eye, f64 distance) {
  // Column 1 of the orbit matrix is its forward axis; taken backwards and turned into the body's
  // frame, it puts the camera behind the body when both angles are zero.
  Mat3 orbit;
  Mat3_FromAngles(orbit, c->orbitPitch, 0.0f, c->orbitYaw);
  return eye + Apply(c->answer.bodyOrientation, Column(orbit, 1) * -distance);
}

bool SeeThrough(const TraceResult& r) {
  // Takes the material of the side that was hit, or the other side's if that one is missing. A
  // surface with no material at all counts as opaque.
  const void* m = r.front ? r.frontMaterial : r.backMaterial;
  if (!m) m = r.frontMaterial ? r.frontMaterial : r.backMaterial;
  return m && static_cast<const f32*>(m)[0] > 0.0f;
}

// A sight segment that passes see-through surfaces: the distance from its start to the first
// opaque hit, or -1 when it reaches its end.
f64 OpaqueHit(QTask* body, const Vec3d& from, const Vec3d& to) {
  World* w = CurrentWorld();
  const HumanTraceFunctions* traces = Human_GetTraceFunctions();
  // Without a world or a segment trace nothing can block the view, so callers get the same -1 as
  // for a clear segment.
  if (!w || !traces || !traces->segments) return -1.0;
  const f64 length = Vec3d_Distance(from, to);
  if (length <= 0.0) return -1.0;
  const Vec3d dir = (to - from) * (1.0 / length);
  f64 travelled = 0.0;
  for (i32 pass = 0; pass < kMaxSeeThroughPasses && travelled < length; ++pass) {
    const Vec3d start = from + dir * travelled;
    TraceResult r{};
    TraceFilterRecord filter{1, body};
    traces->segments(w, &r, &start, &to, 1, FilterEvent(GameEvent_SightTraceFilter()), &filter);
    if (!r.hit) return -1.0;
    // Each pass starts further along, so its hit distance is added to what was travelled before;
    // the result is measured from the original start.
    const f64 at = travelled + Vec3d_Distance(start, r.hitPoint);
    if (!SeeThrough(r)) return at;
    // Starts the next pass a little beyond the pane, or it would hit the same pane again. A pane
    // at 300 makes the next pass start at 320.48; a wall at 700 then returns 700.
    travelled = at + kSeeThroughStep;
  }
  return -1.0;
}

// Mode 3 steps 3 to 5 from the current orbit and distance.
void PlaceOrbit(HumanCamera* c, QTask* body) {
  const Vec3d& eye = c->answer.eyePosition;
  const Vec3d want = OrbitPoint(c, eye, c->distance);
  c->position = want;
  c->lens = kHumanViewTanHalfWidth;
  const f64 hit = OpaqueHit(body, eye, want);
  if (hit >= 0.0) {
    const Vec3d& p = Human_Position(Human_Of(body));
    bool seen = false;
    // The bits of i pick a corner of a box around the body: 5 is +716.8 in x, -716.8 in y and
    // 2662.4 up. One corner in plain sight of the wanted point is enough to leave the camera
    // there, even though the eye itself is hidden.
    for (int i = 0; i < 8 && !seen; ++i) {
      const Vec3d corner{p.x + ((i & 1) ? kCornerHalfWidth : -kCornerHalfWidth),
                         p.y + ((i & 2) ? kCornerHalfWidth : -kCornerHalfWidth), p.z + ((i & 4) ? kCornerHeight : 0.0)};
      seen = OpaqueHit(body, corner, want) < 0.0;
    }
    if (!seen) {
      // The shortened distance is kept, so the following ticks ease out again from the wall
      // instead of jumping back to full length.
      c->distance = f32(hit);
      // OpaqueHit reports a hit only for a segment longer than zero, so this length can be divided
      // by. A hit at 1000 puts the camera 795.2 from the eye; a hit nearer than 204.8 puts it at
      // the eye.
      const f64 length = Vec3d_Distance(eye, want);
      c->position = eye + (want - eye) * (std::max(0.0, hit - kWallGap) / length);
    }
  }
  Mat3 look;
  LookAt(&look, c->position, eye);
  RendererMatrix(&c->orientation, look);
}

const InputPortState* Port() {
  // With no port the orbit modes keep their angles and only the distance moves.
  const InputPortRecord* port = InputPort_GetPort(0);
  return port ? &port->state : nullptr;
}

void FirstPerson(HumanCamera* c, bool changed) {
  if (changed) c->distance = 0.0f;
  c->position = c->answer.eyePosition;
  RendererMatrix(&c->orientation, c->answer.eyeOrientation);
  c->lens = c->answer.tanHalfWidth;
  // Keeps the smoothed eye current, so that a switch to the chase view starts from the real eye
  // height and not from an old one.
  c->smoothedEye = c->answer.eyePosition;
}

// Follows from straight behind, as nothing turns the orbit angles away from zero in this mode. The
// position is not traced against walls, unlike in PlaceOrbit.
void Chase(HumanCamera* c, bool changed) {
  if (changed) {
    c->distance = kChaseDistance;
    c->orbitPitch = c->orbitYaw = 0.0f;
  }
  const Vec3d& eye = c->answer.eyePosition;
  // Only the height is smoothed; x and y follow at once. This evens out steps and crouching
  // without letting the camera trail behind.
  c->smoothedEye = {eye.x, eye.y, kChaseHeightShare * eye.z + (1.0 - kChaseHeightShare) * c->smoothedEye.z};
  c->position = OrbitPoint(c, c->smoothedEye, c->distance);
  Mat3 look;
  LookAt(&look, c->position, c->smoothedEye);
  RendererMatrix(&c->orientation, look);
  c->lens = kHumanViewTanHalfWidth;
}

// Shared start of the orbit and death views: close to the body, level and behind it, with the full
// distance as the goal.
void EnterOrbit(HumanCamera* c) {
  c->distance = kChaseDistance;
  c->targetDistance = kMaxDistance;
  c->orbitPitch = c->orbitYaw = 0.0f;
}

void Orbit(HumanCamera* c, QTask* body, bool changed) {
  if (changed) EnterOrbit(c);
  // Moves before PlaceOrbit, which may cut the distance again at a wall; while the wall stays, the
  // two work against each other each tick.
  c->distance = MoveTowards(c->distance, c->targetDistance, kDistanceStep);
  if (const InputPortState* s = Port()) {
    const PlayerProfile* profile = Config_GetActiveProfile();
    const f32 y = (profile && !profile->mouseNotInverted) ? -s->y : s->y;
    // Half a unit of the axis turns by 20 degrees. Pitch stops at 75 degrees, short of looking
    // straight down; yaw has no limit.
    c->orbitPitch = std::clamp(c->orbitPitch + y * kOrbitRate, -kOrbitPitchLimit, kOrbitPitchLimit);
    c->orbitYaw -= s->x * kOrbitRate;
  }
  PlaceOrbit(c, body);
}

// The first tick of the death view: over the body at its attacker.
bool LookAtAttacker(HumanCamera* c, QTask* body) {
  // A false return leaves the camera untouched, and Death carries on with the orbit in the same
  // tick.
  if (!g_camera.attacker || body != Game_GetPlayer(0)) return false;
  QTask* attacker = g_camera.attacker(body);
  if (!attacker || Game_IsHumanDead(attacker)) return false;
  // The attacker's task is read as a QObj, so the query may only hand back tasks that begin with
  // one.
  Vec3d a = reinterpret_cast<QObj*>(attacker)->position;
  Vec3d b = Human_Position(Human_Of(body));
  a.z += kAttackerRaise;
  b.z += kAttackerRaise;
  // The camera goes to the far side of the body, on the line from the attacker. With the body at
  // the origin and the attacker at x = 3000, it stands at x = -10240, raised by 4096, and looks
  // back over the body.
  Vec3d away = b - a;
  if (Vec3d_IsZero(away)) away = {0.0, -1.0, 0.0};
  Vec3d_SetLength(away, kMaxDistance);
  Vec3d want = b + away;
  const f64 hit = OpaqueHit(body, b, want);
  if (hit >= 0.0) want = b + (want - b) * (hit / Vec3d_Distance(b, want));
  c->position = want;
  Mat3 look;
  LookAt(&look, want, a);
  RendererMatrix(&c->orientation, look);
  c->lens = kHumanViewTanHalfWidth;
  return true;
}

void Death(HumanCamera* c, QTask* body, bool changed) {
  if (changed) {
    EnterOrbit(c);
    // The bit is set on entry and cleared a few lines below, so the attacker is looked at for one
    // tick at most; the orbit takes over on the next.
    c->firstTick |= 1u;
  }
  const bool first = c->firstTick & 1u;
  c->firstTick &= ~1u;
  if (first && LookAtAttacker(c, body)) return;

  c->distance = MoveTowards(c->distance, c->targetDistance, kDistanceStep);
  if (const InputPortState* s = Port()) {
    // Unlike Orbit, this takes the vertical axis without the profile's inversion and turns yaw the
    // other way.
    c->orbitPitch = std::clamp(c->orbitPitch + s->y * kOrbitRate, -kOrbitPitchLimit, kOrbitPitchLimit);
    c->orbitYaw += s->x * kOrbitRate;
  }
  const Vec3d& eye = c->answer.eyePosition;
  const Vec3d want = OrbitPoint(c, eye, c->distance);
  Vec3d view = want - eye;
  const f64 viewLength = Vec3d_Length(view);
  World* w = CurrentWorld();
  const HumanTraceFunctions* traces = Human_GetTraceFunctions();
  if (viewLength > 0.0 && w && traces && traces->segments) {
    view = view * (1.0 / viewLength);
    Mat3 look;
    LookAt(&look, want, eye);
    const Vec3d side = Column(look, 0), up = Column(look, 2);
    // Four probes run from the eye to points left, right, above and below the wanted position, 40
    // percent of the distance away: 4096 at the full 10240.
    const f64 reach = kProbeShare * c->distance;
    const Vec3d ends[4] = {want - side * reach, want + side * reach, want + up * reach, want - up * reach};
    const Vec3d starts[4] = {eye, eye, eye, eye};
    TraceResult r[4]{};
    TraceFilterRecord filter{1, body};
    traces->segments(w, r, starts, ends, 4, FilterEvent(GameEvent_SightTraceFilter()), &filter);
    bool free = true;
    for (int i = 0; i < 4; ++i) {
      if (!r[i].hit) continue;
      // Any hit stops the distance from growing this tick, even one on a surface that the next
      // test skips.
      free = false;
      const Vec3d probe = ends[i] - eye;
      const Vec3d n{r[i].worldNormal.x, r[i].worldNormal.y, r[i].worldNormal.z};
      if (Vec3d_Dot(n, probe) >= 0.0) continue;  // a surface turned away
      const f64 depth = Vec3d_Dot(r[i].hitPoint - eye, view);
      // Depth counts along the view axis, not along the slanted probe. A depth of 6000 gives 6300;
      // 3000 gives 3150, which is raised to 4096. Setting the goal as well makes the change
      // immediate, and of several hits the last one decides.
      c->distance = c->targetDistance = f32(std::max(kProbeDepthFactor * depth, f64(kMinDeathDistance)));
    }
    if (free) c->targetDistance = std::min(c->targetDistance + kDistanceStep, kMaxDistance);
  }
  // Works out the wanted point again from the new distance, and may still cut it below the 4096
  // floor when a wall hides the body.
  PlaceOrbit(c, body);
}

void OnCreate(QTask* t, void*) {
  HumanCamera* c = HumanCamera_Of(t);
  // Clears what follows the task header, which belongs to the task system. The zero left in
  // previousMode matches no mode, so the first answered mode counts as a change and sets up its
  // distance.
  std::memset(reinterpret_cast<u8*>(c) + sizeof(QTask), 0, sizeof(HumanCamera) - sizeof(QTask));
  Mat3_Identity(c->orientation);
  c->lens = kHumanViewTanHalfWidth;
  c->tanHalfHeight = kHumanViewTanHalfHeight;
  c->targetDistance = kMaxDistance;
}

void OnDelete(QTask* t, void*) {
  HumanCamera* c = HumanCamera_Of(t);
  if (c->target) QTaskHandle_Release(c->target);
  c->target = nullptr;
}

// The old handle is released before a new one is made, so the camera holds one handle at a time.
void Follow(HumanCamera* c, QTask* human) {
  if (c->target) QTaskHandle_Release(c->target);
  c->target = human ? QTaskHandle_New(human) : nullptr;
}

void OnRun(QTask* t, void*) {
  HumanCamera* c = HumanCamera_Of(t);
  QTask* body = QTaskHandle_Get(c->target);
  if (!body) {
    // With its body gone or not yet set, the camera takes the first listed one and submits nothing
    // this tick; its view starts on the next.
    for (const Entry& e : g_camera.list) {
      if (!e.used) continue;
      QTask* first = QTaskHandle_Get(e.handle);
      // A listed body that no longer exists was deleted without leaving the list, which ends the
      // program.
      if (!first) ListError();
      Follow(c, first);
      break;
    }
    return;
  }
  c->answer = CameraModeAnswer{};
  Mat3_Identity(c->answer.eyeOrientation);
  Mat3_Identity(c->answer.bodyOrientation);
  // The old mode is filled in first, so a body that does not answer causes no mode change.
  c->answer.mode = c->previousMode;
  if (g_camera.modeEvent >= 0) QTask_Call(body, g_camera.modeEvent, &c->answer);
  const bool changed = c->answer.mode != c->previousMode;
  c->previousMode = c->answer.mode;
  switch (c->answer.mode) {
    case HumanCameraMode_FirstPerson:
    case HumanCameraMode_Mounted: FirstPerson(c, changed); break;
    case HumanCameraMode_Chase: Chase(c, changed); break;
    case HumanCameraMode_Orbit: Orbit(c, body, changed); break;
    case HumanCameraMode_Death: Death(c, body, changed); break;
    default: break;
  }
  c->tanHalfHeight = c->answer.tanHalfHeight;
  // The renderer draws the first-person models (hands, weapon) with the eye's vertical lens.
  ObjectDraw_GetFirstPersonFactors()[0] = c->tanHalfHeight;
  if (!c->viewRecord) return;
  const f32 timeOfDay = LevelFlow_GetTimeOfDay();
  // The time of day travels as the raw bits of its float in an integer argument. The last argument
  // is 1 in first person only; a mounted view passes 0.
  QObj_SubmitView(c->viewRecord, &c->position, &c->orientation, c->lens, 1.0f, kPriority,
                  i32(Screen_GetFrameCount()), t, std::bit_cast<u32>(timeOfDay),
                  c->answer.mode == HumanCameraMode_FirstPerson ? 1u : 0u);
}

}  // namespace

void HumanCamera_Init() {
  g_camera.type = QTaskType_Define("HumanCamera", sizeof(HumanCamera), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_camera.type, QTaskEvent_Create, OnCreate);
  QTaskType_SetHandler(g_camera.type, QTaskEvent_Run, OnRun);
  QTaskType_SetHandler(g_camera.type, QTaskEvent_Delete, OnDelete);
  g_camera.modeEvent = QTaskEvent_Allocate(g_camera.type);
  for (Entry& e : g_camera.list) e = Entry{};
}

void HumanCamera_Shutdown() {
  // Does nothing when the module has no type, so a second call is harmless.
  if (g_camera.type == kQTaskTypeUndefined) return;
  for (const Entry& e : g_camera.list)
    if (e.used) Sys_Fatal("HumanCamera humanlist not empty");
  if (g_camera.modeEvent >= 0) QTaskEvent_Free(g_camera.modeEvent);
  g_camera.modeEvent = -1;
  QTaskType_Undefine(g_camera.type);
  g_camera.type = kQTaskTypeUndefined;
  g_camera.attacker = nullptr;
}

u16 HumanCamera_GetTypeId() { return g_camera.type; }
int HumanCameraEvent_GetMode() { return g_camera.modeEvent; }

QTask* HumanCamera_Spawn(QTask* parent, ViewRecord* view) {
  if (g_camera.type == kQTaskTypeUndefined) return nullptr;
  QTask* t = QTask_New(parent, g_camera.type, nullptr);
  // Stored after QTask_New, because OnCreate zeroes the field.
  HumanCamera_Of(t)->viewRecord = view;
  return t;
}

bool HumanCamera_IsCamera(QTask* task) {
  return task && g_camera.type != kQTaskTypeUndefined && QTaskType_IsA(task->type, g_camera.type);
}

void HumanCamera_SetTarget(QTask* camera, QTask* human) {
  if (!HumanCamera_IsCamera(camera)) return;
  // The level's object 0 need not be a body: such a player is not followed.
  if (!human || Human_GetTypeId() == kQTaskTypeUndefined || !QTaskType_IsA(human->type, Human_GetTypeId())) return;
  for (const Entry& e : g_camera.list) {
    // An entry whose task is gone yields null and cannot match.
    if (e.used && human && QTaskHandle_Get(e.handle) == human) {
      Follow(HumanCamera_Of(camera), human);
      return;
    }
  }
  ListError();
}

QTask* HumanCamera_GetTarget(QTask* camera) {
  return HumanCamera_IsCamera(camera) ? QTaskHandle_Get(HumanCamera_Of(camera)->target) : nullptr;
}

i32 HumanCamera_GetMode(QTask* camera) { return HumanCamera_IsCamera(camera) ? HumanCamera_Of(camera)->previousMode : 0; }

bool HumanCamera_FollowsInFirstPerson(QTask* body) {
  GameTask* g = Game_GetGame();
  if (!g || !body || !HumanCamera_IsCamera(g->humanCamera)) return false;
  HumanCamera* c = HumanCamera_Of(g->humanCamera);
  // Uses the mode of the camera's last tick, so a switch shows here only after the camera has run.
  if (QTaskHandle_Get(c->target) != body || c->previousMode != HumanCameraMode_FirstPerson) return false;
  // Inside a viewport's draw, only the viewport that shows this camera counts.
  const ViewRecord* drawn = ViewportQTask_GetActiveView();
  return !drawn || drawn->owner == g->humanCamera;
}

void HumanCamera_SetAttackerQuery(HumanCameraAttackerQuery query) { g_camera.attacker = query; }

// Takes the first free slot without looking for duplicates: a body added twice has to be removed
// twice. With all 128 slots in use the body stays unlisted.
void HumanCamera_AddHuman(QTask* human) {
  for (Entry& e : g_camera.list) {
    if (e.used) continue;
    e.handle = QTaskHandle_New(human);
    e.used = 1;
    return;
  }
}

// Has to run while the body's task still exists, since entries are matched by the live task. A
// body that is not listed is ignored.
void HumanCamera_RemoveHuman(QTask* human) {
  for (Entry& e : g_camera.list) {
    if (!e.used) continue;
    QTask* t = QTaskHandle_Get(e.handle);
    if (!t) ListError();
    if (t != human) continue;
    QTaskHandle_Release(e.handle);
    e = Entry{};
    return;
  }
}

void HumanCamera_AnswerMode(QTask* body, void* param) {
  auto* a = static_cast<CameraModeAnswer*>(param);
  Human* h = Human_Of(body);
  const HumanView* v = h->view;
  a->bodyOrientation = h->bone.orientation;
  a->tanHalfWidth = HumanView_GetTanHalfWidth(v);
  a->tanHalfHeight = v ? v->tanHalfHeight : kHumanViewTanHalfHeight;
  if (v && v->mountedView) {
    a->eyePosition = v->mountedPosition;
    a->eyeOrientation = v->mountedOrientation;
    a->mode = HumanCameraMode_Mounted;
  } else {
    HumanView_GetPosition(&a->eyePosition, v);
    // Without a view there is no eye, so the body's own position serves.
    if (!v) a->eyePosition = Human_Position(h);
    HumanView_GetOrientation(&a->eyeOrientation, v);
    a->mode = h->cameraMode;
  }
  // The press is found by comparing two input frames, so asking twice with the same frames would
  // flip the toggle twice.
  if (InputFrame_IsPress(h->currentFrame, h->previousFrame, InputChannel_ToggleThirdPerson)) h->thirdPerson ^= 1;
  // Comes last, so the chase view wins over the mounted and death modes; the eye filled in above
  // stays as it is.
  if (h->thirdPerson) a->mode = HumanCameraMode_Chase;
}
