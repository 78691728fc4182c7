/*
 * Computes camera placements and registers the task types that hold them. A running AnimCam turns
 * its mode, objects and displacement into a placement and submits it to its view, as an active
 * FreeCamera does with the placement it already has; EditCamera submits nothing and offers attach
 * and look-at helpers to callers. Channel records write AnimCam's fields first, and their tick
 * then decides whether it resets, moves at once or waits for its Run event. Type ids, parameter
 * lists and the default view are shared in g_cameras. CamTask_Init must precede AnimCam_Init, and
 * FreeCamera_Init must precede EditCamera_Init, which declares FreeCamera's parameters.
 */
#include "engine_objects/animation/cameras.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_enum.h"
#include "core/level/param_types.h"
#include "core/script/scriptfile.h"
#include "core/script/symbols.h"
#include "engine_objects/animation/savewords.h"
#include "engine_objects/level_objects/editorrigidobj.h"
#include "platform/input/keyboard.h"
#include "render/screen/debugtext.h"
#include "render/screen/screen.h"

namespace {

struct CameraState {
  u16 freeType = kQTaskTypeUndefined;
  u16 camType = kQTaskTypeUndefined;
  u16 editType = kQTaskTypeUndefined;
  u16 animType = kQTaskTypeUndefined;
  ParamList* animParams = nullptr;
  ParamList* freeParams = nullptr;
  ParamList* editParams = nullptr;
  EnumList filters{};
  ViewRecord* defaultView = nullptr;
};
CameraState g_cameras;

// ---- FreeCamera ----

void FreeCameraCreate(QTask* task, void*) {
  FreeCamera* c = QTask_As<FreeCamera>(task);
  Mat3_Identity(c->orientation);
  c->position = {};
  c->lens = 1.0f;
  // Inactive until something sets the flag, so FreeCameraRun submits nothing for a new camera.
  c->active = 0;
  // The default view is copied at creation; a later Cameras_SetDefaultView does not reach cameras
  // that already exist.
  c->view = g_cameras.defaultView;
}

// ---- EditCamera ----

// The object's placement through the bounds query; false when there is none or it does not
// answer.
bool GetPlacement(i32 id, QObjBounds* bounds, QTask** object = nullptr) {
  QTask* t = id >= 0 ? Level_GetTaskByID(id) : nullptr;
  if (!t || !QTask_GetHandler(t->type, QTaskEvent_GetBounds)) return false;
  // The record is cleared and given an identity turn first, so a handler that fills in only the
  // position still leaves a usable orientation.
  std::memset(bounds, 0, sizeof *bounds);
  Mat3_Identity(bounds->orientation);
  QTask_Call(t, QTaskEvent_GetBounds, bounds);
  if (object) *object = t;
  return true;
}

Vec3d Sub(const Vec3d& a, const Vec3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

void Normalise(f64 v[3]) {
  const f64 l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // A zero vector is left as it is; dividing by its length would give NaN.
  if (l == 0) return;
  for (u32 i = 0; i < 3; ++i) v[i] /= l;
}

// The frame that looks along d: d normalised (a zero d becomes +x), the horizontal right
// axis r = d x up and u = r x d, each normalised. Looking straight up or down has no
// horizontal right axis from d: +x is taken, so the frame stays a turn.
void LookFrame(f64 d[3], f64 r[3], f64 u[3]) {
  if (d[0] == 0 && d[1] == 0 && d[2] == 0) d[0] = 1;
  Normalise(d);
  // For d = (0,1,0) this gives r = (1,0,0) and then u = (0,0,1), so z is up in this frame.
  r[0] = d[1];
  r[1] = -d[0];
  r[2] = 0;
  // For d = (0,0,1) the cross product is zero; with r = (1,0,0) the up axis becomes (0,-1,0).
  if (r[0] == 0 && r[1] == 0) r[0] = 1;
  Normalise(r);
  u[0] = r[1] * d[2] - r[2] * d[1];
  u[1] = r[2] * d[0] - r[0] * d[2];
  u[2] = r[0] * d[1] - r[1] * d[0];
  Normalise(u);
}

// ---- AnimCam ----

constexpr f32 kBig = 1.0e30f;
// The position in this table is the channel number, and AnimCam_ApplyChannels and
// AnimCam_SampleChannels use the same numbers as plain indexes: 3 to 8 are the displacement and
// its change, 9 to 17 go to values, 18 to 20 to locks. Moving an entry means changing both. The
// limits only describe the channels; applying a value does not clamp it.
const AnimChannelInfo kAnimCamChannelInfo[kAnimCamChannels] = {
    {"SetMode", 0, 0, 4},          {"ObjectA", 0, -1, 1000},          {"ObjectB", 0, -1, 1000},
    {"DisplacementX", 1, -kBig, kBig}, {"DisplacementY", 1, -kBig, kBig}, {"DisplacementZ", 1, -kBig, kBig},
    {"dDisplacementX", 1, -kBig, kBig}, {"dDisplacementY", 1, -kBig, kBig}, {"dDisplacementZ", 1, -kBig, kBig},
    {"UpdateTargetFactor", 0, 0, 1}, {"Alpha", 0, -360, 360},         {"DeltaAlpha", 0, -360, 360},
    {"Beta", 0, -360, 360},        {"Delta Beta", 0, -360, 360},      {"Gamma", 0, -360, 360},
    {"Delta Gamma", 0, -360, 360}, {"Radius", 1, 1, 1000},            {"Delta Radius", 1, -1000, 1000},
    {"isLockAlpha", 0, 0, 1},      {"isLockBeta", 0, 0, 1},           {"isLockGamma", 0, 0, 1},
    {"MatrixMode", 0, 0, 100},
};
// Indexed by the mode's number, 0 to 4. "(Default)" is kept out of the table because it marks a
// camera whose mode was not chosen.
constexpr const char* kAnimCamModeNames[] = {"Flyby", "Circle", "Aim", "Relative", "(None)"};
constexpr u8 kKeyF1 = 0x3B;

Vec3d Add(const Vec3d& a, const Vec3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

// Restores the motion state only; the view, the last placement, the object ids of the parameters
// and modeName stay as they are.
void AnimCamReset(AnimCam* c) {
  c->displacement = {};
  c->displacementChange = {};
  // Nothing moves until AnimCamRun or AnimCam_ApplyChannels copies enabled into running.
  c->running = 0;
  c->enabled = 1;
  c->mode = AnimCamMode::Relative;
  c->objectA = c->objectB = -1;
  c->holdingA = c->holdingB = 0;
  for (f32& v : c->values) v = 0;
  for (u8& l : c->locks) l = 0;
  c->matrixMode = 1;
}

void AnimCamCreate(QTask* task, void*) {
  AnimCam* c = QTask_As<AnimCam>(task);
  // The clear starts behind the QTask header, so the task's own links and type survive it.
  std::memset(reinterpret_cast<u8*>(c) + sizeof(QTask), 0, sizeof(AnimCam) - sizeof(QTask));
  c->view = g_cameras.defaultView;
  Mat3_Identity(c->orientation);
  c->lens = 1.0f;
  for (i32& id : c->objectIds) id = -1;
  c->modeName = "(Default)";
  AnimCamReset(c);
}

// Point A (or B) of the aim: the displacement when no object is named, else the object's
// position (the origin when it does not answer); a lock keeps the point held first.
Vec3d AimPoint(AnimCam* c, i32 id, bool useDisplacement, u8 lock, Vec3d* held, u8* holding) {
  Vec3d p{};
  // Without an object, A falls back to the displacement, while B, called with useDisplacement
  // false, falls through to the origin.
  if (id < 0 && useDisplacement) {
    p = c->displacement;
  } else {
    QObjBounds b;
    if (GetPlacement(id, &b)) p = b.position;
  }
  // An unlocked call refreshes the held point, so setting a lock freezes the last point seen
  // before it. If nothing is held yet, the first locked call still stores its own point.
  if (lock && *holding) return *held;
  *held = p;
  *holding = 1;
  return p;
}

void AnimCamRelative(AnimCam* c) {
  QObjBounds b;
  if (GetPlacement(c->objectA, &b)) {
    Mat3 turn;
    Mat3_RotationX(turn, f32(-M_PI / 2));
    Mat3_Multiply(c->orientation, b.orientation, turn);
    // The displacement is measured along the object's own axes, before the quarter turn that only
    // the camera's orientation gets.
    c->position = Add(b.position, Mat3_TransformVec3d(b.orientation, c->displacement));
  } else {
    Mat3_Identity(c->orientation);
    // With no object to follow, the displacement is itself the world position.
    c->position = c->displacement;
  }
  c->lens = 1.0f;
  // The change is added after use: with displacement z = 2 and change z = 1, successive updates
  // place the camera at 2, 3 and 4.
  c->displacement = Add(c->displacement, c->displacementChange);
}

void AnimCamAim(AnimCam* c) {
  const Vec3d a = AimPoint(c, c->objectA, true, c->locks[0], &c->heldA, &c->holdingA);
  const Vec3d b = AimPoint(c, c->objectB, false, c->locks[1], &c->heldB, &c->holdingB);
  // If both points coincide the difference is zero, and LookFrame makes the camera face +x.
  f64 d[3] = {f32(b.x - a.x), f32(b.y - a.y), f32(b.z - a.z)};
  f64 r[3], u[3];
  LookFrame(d, r, u);
  Mat3 frame{}, turn;
  for (u32 i = 0; i < 3; ++i) {
    // The columns are right, look and up; the quarter turn below then goes on the right-hand side,
    // so it acts within this frame.
    frame.m[i][0] = f32(r[i]);
    frame.m[i][1] = f32(d[i]);
    frame.m[i][2] = f32(u[i]);
  }
  Mat3_RotationX(turn, f32(-M_PI / 2));
  Mat3_Multiply(c->orientation, frame, turn);
  // With an object A, the displacement is an offset along the camera's own axes, unlike in
  // AnimCamRelative. Without one, point A already is the displacement, and adding it again would
  // count it twice.
  c->position = c->objectA >= 0 ? Add(a, Mat3_TransformVec3d(c->orientation, c->displacement)) : a;
  c->lens = 1.0f;
  c->displacement = Add(c->displacement, c->displacementChange);
}

void AnimCamUpdate(AnimCam* c) {
  if (!c->running) return;
  switch (c->mode) {
    case AnimCamMode::Aim: AnimCamAim(c); break;
    case AnimCamMode::Relative: AnimCamRelative(c); break;
    // Clearing enabled as well keeps the next AnimCamRun from starting the camera again.
    case AnimCamMode::None: c->running = c->enabled = 0; return;
    default: break;  // Flyby and Circle move nothing
  }
  // A camera without a view has nowhere to show it.
  if (c->view)
    QObj_SubmitView(c->view, &c->position, &c->orientation, c->lens, 1.0f, kAnimCamPriority,
                    (i32)Screen_GetFrameCount(), nullptr, 0, 0);
}

void AnimCamRun(QTask* task, void*) {
  AnimCam* c = QTask_As<AnimCam>(task);
  // Releasing the key does not bring the camera back, because enabled is not set again here.
  if (Keyboard_IsDown(kKeyF1)) c->enabled = 0;
  c->running = c->enabled;
  AnimCamUpdate(c);
}

// ---- the mode state in a save: little-endian words

constexpr u8 kDefaultMode = 0xFF;

using savewords::GetU32;
using savewords::PutU32;
// The cursor is taken by reference, so each write moves the caller's position on.
void PutVec(u8*& p, const Vec3d& v) {
  for (f64 c : {v.x, v.y, v.z}) savewords::PutF64(p, c);
}
Vec3d GetVec(const u8*& p) {
  // x and y are read in separate declarators and z last, which fixes the order in which the cursor
  // moves and matches PutVec.
  const f64 x = savewords::GetF64(p), y = savewords::GetF64(p);
  return {x, y, savewords::GetF64(p)};
}
// The first argument lands in the lowest byte: 1, 0, 1, 1 gives 0x01010001.
u32 Bytes4(u8 a, u8 b, u8 c, u8 d) { return u32(a) | u32(b) << 8 | u32(c) << 16 | u32(d) << 24; }

bool DefaultMode(const AnimCam* c) { return std::strcmp(c->modeName, "(Default)") == 0; }

void AnimCamChannelInfo(QTask*, void* param) {
  auto* q = static_cast<AnimChannelInfoQuery*>(param);
  q->out = AnimCam_GetChannelInfo(q->index);
}

void FreeCameraRun(QTask* task, void*) {
  FreeCamera* c = QTask_As<FreeCamera>(task);
  // A camera without a view has nowhere to show it.
  if (!c->active || !c->view) return;
  QObj_SubmitView(c->view, &c->position, &c->orientation, c->lens, 1.0f, kFreeCameraPriority,
                  (i32)Screen_GetFrameCount(), nullptr, 0, 0);
}

void EditCameraCreate(QTask* task, void*) {
  EditCamera* c = QTask_As<EditCamera>(task);
  std::memset(reinterpret_cast<u8*>(c) + sizeof(QTask), 0, sizeof(EditCamera) - sizeof(QTask));
  Mat3_Identity(c->referenceOrientation);
  c->lens = 1.0f;
  c->attachId = -1;
  c->targetId = -1;
  c->move = 1;
  c->keepAttached = 1;
  c->keepLooking = 1;
  c->viewExtra = -1.0f;
  // The name needs 23 bytes with its terminator, which filterName must be able to hold.
  std::strcpy(c->filterName, "CAMERAFILTER_TYPE_NONE");
  c->thirdValue = 0.5f;
}

void EditCameraLevelLoaded(QTask* task, void* param) {
  EditCamera* c = QTask_As<EditCamera>(task);
  // A loaded name may fill the whole field, and the evaluation below reads up to a terminator.
  c->filterName[kEditCameraFilterNameSize - 1] = 0;
  c->filterType = Script_EvalIntString(c->filterName);
  // Written as a negated comparison so that NaN is caught too: 0 and NaN both become 0.001, and 5
  // is cut to 3 below.
  if (!(c->lens >= 0.001f)) c->lens = 0.001f;
  if (c->lens > 3.0f) c->lens = 3.0f;
  // A camera cannot look at itself, so such a target counts as none.
  if (c->targetId >= 0 && Level_GetTaskByID(c->targetId) == task) c->targetId = -1;
  c->referencePosition = {};
  Mat3_Identity(c->referenceOrientation);
  if (c->attachId >= 0) {
    QTask* object = c->attachId >= 0 ? Level_GetTaskByID(c->attachId) : nullptr;
    // Leaving out the camera itself matters: sending it the level-loaded event from here would
    // call this handler again without end.
    if (object && object != task && QTask_GetHandler(object->type, QTaskEvent_GetBounds)) {
      // Its placement must be final before the camera takes it as the reference.
      QTask_Call(object, ParamEvent_LevelLoaded(), nullptr);
      QObjBounds b;
      GetPlacement(c->attachId, &b);
      c->referencePosition = b.position;
      c->referenceOrientation = b.orientation;
    } else {
      // An object that is absent or has no bounds handler detaches the camera, and the reference
      // stays at the origin with no turn.
      c->attachId = -1;
    }
  }
  // A nonzero byte in param keeps the event from the children; null or a zero byte passes it on.
  if (!param || *static_cast<u8*>(param) == 0) QTask_CallChildren(task, ParamEvent_LevelLoaded(), nullptr);
}

void DefineEditCameraParams() {
  // This local only supplies addresses from which field positions can be told; it is gone on
  // return, so the list must not depend on it.
  EditCamera c{};
  // Matches the sixteen declarations below; keep the two in step.
  ParamList* l = g_cameras.editParams = ParamList_Create(16);
  Param_Declare(l, &c, &c.position, i32(ParamType_GetObjectPos()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &c, &c.alpha, i32(ParamType_GetAngle()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &c, &c.beta, i32(ParamType_GetAngle()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &c, &c.gamma, i32(ParamType_GetAngle()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &c, &c.lens, i32(ParamType_GetReal32()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &c, &c.duration, i32(ParamType_GetReal32()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &c, &c.attachId, i32(ParamType_GetInt32()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &c, &c.keepAttached, i32(ParamType_GetBool8()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &c, &c.targetId, i32(ParamType_GetInt32()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &c, &c.keepLooking, i32(ParamType_GetBool8()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &c, &c.move, i32(ParamType_GetBool8()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &c, &c.viewExtra, i32(ParamType_GetReal32()), kParamFlagsDefault, nullptr);
  // The list refers to the shared filter names, so they must be filled before and outlive it.
  Param_Declare(l, &c, &c.filterName, i32(ParamType_GetEnumString32()), kParamFlagsDefault, &g_cameras.filters);
  Param_Declare(l, &c, &c.thirdValue, i32(ParamType_GetReal32()), kParamFlagsDefault, ParamRange_ZeroToOne());
  Param_Declare(l, &c, &c.colour, i32(ParamType_GetRGB()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &c, &c.shake, i32(ParamType_GetReal32()), kParamFlagsDefault, ParamRange_ZeroToOne());
}

}  // namespace

void Cameras_SetDefaultView(ViewRecord* view) { g_cameras.defaultView = view; }
ViewRecord* Cameras_GetDefaultView() { return g_cameras.defaultView; }

void FreeCamera_Init() {
  g_cameras.freeType = QTaskType_Define("FreeCamera", sizeof(FreeCamera), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_cameras.freeType, QTaskEvent_Create, FreeCameraCreate);
  QTaskType_SetHandler(g_cameras.freeType, QTaskEvent_Run, FreeCameraRun);
  QTaskType_SetHandler(g_cameras.freeType, QTaskEvent_Delete, QTask_NullHandler);
}

namespace {
void DeclareFreeCameraParams() {
  // Done from EditCamera_Init instead of FreeCamera_Init, so the parameter event and types must
  // exist by that time.
  QTaskType_SetHandler(g_cameras.freeType, ParamEvent_GetDeclarations(), FreeCamera_GetParamDecl);
  FreeCamera c{};
  ParamList* l = g_cameras.freeParams = ParamList_Create(4);
  Param_Declare(l, &c, &c.position, i32(ParamType_GetObjectPos()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &c, &c.orientation, i32(ParamType_GetReal32x9()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &c, &c.lens, i32(ParamType_GetReal32()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &c, &c.active, i32(ParamType_GetBool8()), kParamFlagsDefault, nullptr);
}

void FreeFreeCameraParams() {
  if (g_cameras.freeParams) ParamList_Free(g_cameras.freeParams);
  g_cameras.freeParams = nullptr;
}
}  // namespace

void FreeCamera_Shutdown() {
  if (g_cameras.freeType != kQTaskTypeUndefined) QTaskType_Undefine(g_cameras.freeType);
  g_cameras.freeType = kQTaskTypeUndefined;
  // Cameras created after this get no view, and their Run handlers then submit nothing.
  g_cameras.defaultView = nullptr;
}

u16 FreeCamera_GetTypeId() { return g_cameras.freeType; }
// Yields null before EditCamera_Init and after EditCamera_Shutdown, which create and free this
// list.
void FreeCamera_GetParamDecl(QTask*, void* out) { *static_cast<ParamList**>(out) = g_cameras.freeParams; }

// The size is that of a bare QTask: the type adds no data and serves as AnimCam's parent.
void CamTask_Init() { g_cameras.camType = QTaskType_Define("CamTask", sizeof(QTask), QTask_GetBaseType(), 0); }
void CamTask_Shutdown() {
  if (g_cameras.camType != kQTaskTypeUndefined) QTaskType_Undefine(g_cameras.camType);
  g_cameras.camType = kQTaskTypeUndefined;
}
u16 CamTask_GetTypeId() { return g_cameras.camType; }

void AnimCam_Init() {
  g_cameras.animType = QTaskType_Define("AnimCam", sizeof(AnimCam), CamTask_GetTypeId(), 0);
  const u16 t = g_cameras.animType;
  QTaskType_SetHandler(t, QTaskEvent_Create, AnimCamCreate);
  QTaskType_SetHandler(t, QTaskEvent_Run, AnimCamRun);
  QTaskType_SetHandler(t, ParamEvent_LevelLoaded(), QTask_NullHandler);
  QTaskType_SetHandler(t, ParamEvent_GetDeclarations(),
                       [](QTask*, void* out) { *static_cast<ParamList**>(out) = g_cameras.animParams; });
  // The channel events are -1 until allocated, so they must exist before this runs for the camera
  // to receive channels or take part in saves.
  QTaskType_SetHandlerIfAllocated(t, AnimTaskEvent_ApplyChannels(), AnimCam_ApplyChannels);
  QTaskType_SetHandlerIfAllocated(t, AnimTaskEvent_GetChannelInfo(), AnimCamChannelInfo);
  QTaskType_SetHandlerIfAllocated(t, AnimTaskEvent_GetStateSize(),
                                  [](QTask*, void* out) { *static_cast<i32*>(out) = i32(kAnimCamStateSize); });
  QTaskType_SetHandlerIfAllocated(t, AnimTaskEvent_SaveState(), AnimCam_SaveState);
  QTaskType_SetHandlerIfAllocated(t, AnimTaskEvent_LoadState(), AnimCam_LoadState);
  QTaskType_SetHandlerIfAllocated(t, AnimTaskEvent_SampleChannels(), AnimCam_SampleChannels);
  AnimCam c{};
  g_cameras.animParams = ParamList_Create(kAnimCamObjectIds);
  for (i32& id : c.objectIds)
    Param_Declare(g_cameras.animParams, &c, &id, i32(ParamType_GetInt32()), kParamFlagsDefault, nullptr);
}

void AnimCam_Shutdown() {
  if (g_cameras.animType == kQTaskTypeUndefined) return;
  ParamList_Free(g_cameras.animParams);
  g_cameras.animParams = nullptr;
  QTaskType_Undefine(g_cameras.animType);
  g_cameras.animType = kQTaskTypeUndefined;
}

u16 AnimCam_GetTypeId() { return g_cameras.animType; }

const AnimChannelInfo* AnimCam_GetChannelInfo(i32 index) {
  return (index >= 0 && u32(index) < kAnimCamChannels) ? &kAnimCamChannelInfo[index] : nullptr;
}

void AnimCam_SaveState(QTask* task, void* param) {
  const AnimCam* c = QTask_As<AnimCam>(task);
  u8* p = static_cast<AnimSaveStateArgs*>(param)->buffer;
  // Kept so that the tail can be zeroed up to kAnimCamStateSize, the size reported by the
  // state-size handler.
  u8* const start = p;
  // The default is stored as 255, which AnimCam_LoadState finds out of range and turns back into
  // Relative with the name "(Default)".
  PutU32(p, DefaultMode(c) ? kDefaultMode : u32(c->mode));
  PutU32(p, u32(c->objectA));
  PutU32(p, u32(c->objectB));
  PutVec(p, c->heldA);
  PutVec(p, c->heldB);
  PutU32(p, Bytes4(c->holdingA, c->holdingB, c->enabled, c->running));
  PutVec(p, c->displacement);
  PutVec(p, c->displacementChange);
  for (f32 v : c->values) savewords::PutF32(p, v);
  PutU32(p, Bytes4(c->locks[0], c->locks[1], c->locks[2], 0));
  PutU32(p, u32(c->matrixMode));
  while (p < start + kAnimCamStateSize) PutU32(p, 0);
}

void AnimCam_LoadState(QTask* task, void* param) {
  AnimCam* c = QTask_As<AnimCam>(task);
  const u8* p = static_cast<AnimLoadStateArgs*>(param)->buffer;
  const u32 mode = GetU32(p);
  // A mode out of range (a damaged save) reads as the default.
  if (mode <= u32(AnimCamMode::None)) {
    c->mode = AnimCamMode(mode);
    c->modeName = kAnimCamModeNames[mode];
  } else {
    c->mode = AnimCamMode::Relative;
    c->modeName = "(Default)";
  }
  // The reads share one moving cursor, so their order must stay exactly that of AnimCam_SaveState.
  // The placement is not stored; the next Aim or Relative update computes it again.
  c->objectA = i32(GetU32(p));
  c->objectB = i32(GetU32(p));
  c->heldA = GetVec(p);
  c->heldB = GetVec(p);
  const u32 flags = GetU32(p);
  c->holdingA = u8(flags);
  c->holdingB = u8(flags >> 8);
  c->enabled = u8(flags >> 16);
  c->running = u8(flags >> 24);
  c->displacement = GetVec(p);
  c->displacementChange = GetVec(p);
  for (f32& v : c->values) v = savewords::GetF32(p);
  const u32 locks = GetU32(p);
  // A word of 0x00010001 sets locks 0 and 2 and clears lock 1.
  for (u32 i = 0; i < 3; ++i) c->locks[i] = u8(locks >> (8 * i));
  c->matrixMode = i32(GetU32(p));
}

void AnimCam_SampleChannels(QTask* task, void* param) {
  AnimCam* c = QTask_As<AnimCam>(task);
  f32* v = *static_cast<f32**>(param);
  // The caller's array must have room for all the camera's channels.
  for (u32 i = 0; i < kAnimCamChannels; ++i) v[i] = kAnimChannelUnchanged;
  constexpr u8 kKeyCtrl = 0x1D, kKeyAlt = 0x38, kKeyOne = 0x02;  // the digits 1 .. 9, 0 follow 1
  constexpr u8 kLockKeys[3] = {0x1E, 0x30, 0x22};                // A, B, G
  // True only on the tick a key goes down, so holding it does not flip a lock repeatedly.
  auto pressed = [](u8 key) { return Keyboard_IsDown(key) && !Keyboard_WasDown(key); };
  for (u8 d = 0; d < kAnimCamObjectIds; ++d) {
    if (!pressed(u8(kKeyOne + d))) continue;
    // Ctrl picks object A and Alt picks B, both if both are held: Ctrl with 3 takes objectIds[2].
    if (Keyboard_IsDown(kKeyCtrl)) c->objectA = c->objectIds[d];
    if (Keyboard_IsDown(kKeyAlt)) c->objectB = c->objectIds[d];
  }
  if (Keyboard_IsDown(kKeyCtrl))
    for (u32 i = 0; i < 3; ++i)
      if (pressed(kLockKeys[i])) c->locks[i] ^= 1;
  v[0] = f32(u32(c->mode));
  v[1] = f32(c->objectA);
  v[2] = f32(c->objectB);
  const f64 displacement[6] = {c->displacement.x,       c->displacement.y,       c->displacement.z,
                               c->displacementChange.x, c->displacementChange.y, c->displacementChange.z};
  for (u32 i = 0; i < 6; ++i) v[3 + i] = f32(displacement[i]);
  for (u32 i = 0; i < 9; ++i) v[9 + i] = c->values[i];
  for (u32 i = 0; i < 3; ++i) v[18 + i] = c->locks[i];
  v[21] = f32(c->matrixMode);
  // Room for three letters and the terminator; locks 1, 0, 1 print as "ag".
  char locks[4] = {};
  for (u32 i = 0, n = 0; i < 3; ++i)
    if (c->locks[i]) locks[n++] = "abg"[i];
  static constexpr const char* kMatrixModes[] = {"M:World", "M:Object", "M:Speed", "M:Angles"};
  DebugText_Printf("%s\nA:%d\nB:%d\nU:%.2f\nL:%s\n%s\n", c->modeName, int(c->objectA), int(c->objectB),
                   f64(c->values[0]), locks,
                   c->matrixMode >= 0 && c->matrixMode < 4 ? kMatrixModes[c->matrixMode] : "");
}

void AnimCam_ApplyChannels(QTask* task, void* param) {
  AnimCam* c = QTask_As<AnimCam>(task);
  const auto* r = static_cast<const AnimChannelRecord*>(param);
  const f32* v = r->values;
  // An exact comparison works because the marker is assigned as a constant, not computed.
  auto set = [&](u32 i) { return v[i] != kAnimChannelUnchanged; };
  c->running = c->enabled;
  if (set(0)) {
    // The fraction is cut off, so 2.9 selects mode 2; a number outside 0 to 4 leaves the mode
    // unchanged.
    const i32 mode = i32(v[0]);
    if (mode >= 0 && mode <= 4) {
      c->mode = AnimCamMode(mode);
      c->modeName = kAnimCamModeNames[mode];
    }
  }
  if (set(1)) c->objectA = i32(v[1]);
  if (set(2)) c->objectB = i32(v[2]);
  f64* displacement[6] = {&c->displacement.x, &c->displacement.y, &c->displacement.z,
                          &c->displacementChange.x, &c->displacementChange.y, &c->displacementChange.z};
  for (u32 i = 0; i < 6; ++i)
    if (set(3 + i)) *displacement[i] = v[3 + i];
  for (u32 i = 0; i < 9; ++i)
    if (set(9 + i)) c->values[i] = v[9 + i];
  for (u32 i = 0; i < 3; ++i)
    if (set(18 + i)) c->locks[i] = u8(i32(v[18 + i]));
  if (set(21)) c->matrixMode = i32(v[21]);
  // The tick is tested after the channels are stored: at tick 0 the reset overwrites most of them,
  // and a positive tick moves the camera right here. A live record, with tick -1, only stores
  // values and leaves the movement to AnimCamRun.
  if (r->tick == 0)
    AnimCamReset(c);
  else if (r->tick > 0)
    AnimCamUpdate(c);
}

void EditCamera_Init() {
  EnumList_Init(&g_cameras.filters);
  // Collects constants by pattern, so the filter constants must already be registered.
  EnumList_FromConstants(&g_cameras.filters, "CAMERAFILTER_TYPE_.*");
  g_cameras.editType = QTaskType_Define("EditCamera", sizeof(EditCamera), EditorRigidObj_GetTypeId(), 0);
  const u16 t = g_cameras.editType;
  QTaskType_SetHandler(t, QTaskEvent_Create, EditCameraCreate);
  QTaskType_SetHandler(t, QTaskEvent_Delete, QTask_NullHandler);
  // Only the children run; the camera itself submits no view.
  QTaskType_SetHandler(t, QTaskEvent_Run, [](QTask* task, void*) { QTask_CallChildren(task, QTaskEvent_Run, nullptr); });
  QTaskType_SetHandler(t, QTaskEvent_Draw, nullptr);
  QTaskType_SetHandler(t, ParamEvent_LevelLoaded(), EditCameraLevelLoaded);
  QTaskType_SetHandler(t, ParamEvent_GetDeclarations(), EditCamera_GetParamDecl);
  DefineEditCameraParams();
  if (g_cameras.freeType != kQTaskTypeUndefined) DeclareFreeCameraParams();
  if (Script_IsInitialised()) Script_RegisterIntConstant("TASKTYPE_EDITCAMERA", t);
}

void EditCamera_Shutdown() {
  if (g_cameras.editType == kQTaskTypeUndefined) return;
  if (Script_IsInitialised()) Script_UnregisterSymbol("TASKTYPE_EDITCAMERA");
  FreeFreeCameraParams();
  // Freed before the filter names, which its filterName entry refers to.
  ParamList_Free(g_cameras.editParams);
  g_cameras.editParams = nullptr;
  EnumList_Free(&g_cameras.filters);
  QTaskType_Undefine(g_cameras.editType);
  g_cameras.editType = kQTaskTypeUndefined;
}

u16 EditCamera_GetTypeId() { return g_cameras.editType; }
void EditCamera_GetParamDecl(QTask*, void* out) { *static_cast<ParamList**>(out) = g_cameras.editParams; }

void EditCamera_LookAt(const Vec3d* position, Mat3* orientation, i32 targetId) {
  QObjBounds b;
  // The caller's orientation stays untouched when the target gives no placement.
  if (!GetPlacement(targetId, &b)) return;
  const Vec3d dv = Sub(b.position, *position);
  f64 d[3] = {dv.x, dv.y, dv.z};
  f64 r[3], u[3];
  LookFrame(d, r, u);
  // The columns are right, down and look. A target straight along +y gives (1,0,0), (0,0,-1) and
  // (0,1,0).
  for (u32 i = 0; i < 3; ++i) {
    orientation->m[i][0] = (f32)r[i];
    orientation->m[i][1] = (f32)-u[i];
    orientation->m[i][2] = (f32)d[i];
  }
}

// Carries the camera along rigidly with the object's motion since the reference was taken. With
// the reference at the origin unturned, a camera at (0,2,0) and an object now at (10,0,0), turned
// so that +y points to -x, the camera moves to (8,0,0). The reference is not updated, so passing
// the result back in with the same one applies the motion twice.
void EditCamera_Attach(Vec3d* position, Mat3* orientation, const Vec3d* referencePosition,
                       const Mat3* referenceOrientation, i32 attachId) {
  QObjBounds b;
  if (!GetPlacement(attachId, &b)) return;
  Mat3 rt;
  // The transpose undoes the reference turn only because that matrix is a pure rotation.
  Mat3_Transpose(rt, *referenceOrientation);
  const Vec3d local = Mat3_TransformVec3d(rt, Sub(*position, *referencePosition));
  const Vec3d moved = Mat3_TransformVec3d(b.orientation, local);
  *position = {b.position.x + moved.x, b.position.y + moved.y, b.position.z + moved.z};
  Mat3 objectFromReference, result;
  Mat3_Multiply(objectFromReference, b.orientation, rt);
  // Built in a separate matrix because the old orientation is still an input of the product.
  Mat3_Multiply(result, objectFromReference, *orientation);
  *orientation = result;
}
