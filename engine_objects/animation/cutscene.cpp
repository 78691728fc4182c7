/*
 * Turns a cut scene's tick count into one camera view and submits it at the cut scene priority.
 * Run, or a channel record through ApplyChannels, sets the tick and calls Update. Evaluate then
 * lays the child EditCameras end to end in time, blends the current one with its neighbours and
 * applies attachment, look-at and fades. Shake disturbs the result, and Filters matches the screen
 * filters to it unless channels drive the scene. Each scene keeps its last camera index to notice
 * a camera change, while the view, filter parent, tick rate and random state in g_cs serve all
 * scenes.
 */
#include "engine_objects/animation/cutscene.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/childforward.h"
#include "core/error.h"
#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_enum.h"
#include "core/level/param_types.h"
#include "core/random.h"
#include "core/script/symbols.h"
#include "engine_objects/animation/animtask.h"
#include "engine_objects/animation/cameras.h"
#include "engine_objects/animation/levelvars.h"
#include "engine_objects/level_objects/editorrigidobj.h"
#include "platform/display/display.h"
#include "render/effects/camerafilter.h"
#include "render/screen/screen.h"
#include "world/dyncubetree.h"

namespace {

struct CutSceneState {
  u16 type = kQTaskTypeUndefined;
  ParamList* params = nullptr;
  ViewRecord* view = nullptr;
  QTask* filterParent = nullptr;
  i32 rate = 30;
  RandState rand{};
  ParamRange fadeRange{0.0f, 20.0f};
} g_cs;

constexpr f64 kTwoPi = 2.0 * M_PI;
constexpr f32 kFilterDepth = 614.4f;
constexpr f32 kShakeAngle = 0.5340708f;

CutScene* Scene(QTask* t) { return QTask_As<CutScene>(t); }

QTask* Filter(CutScene* s, u32 which) { return QTaskHandle_Get(s->filters[which]); }

// Swaps the handle in the slot without deleting the task it stood for. DeleteFilter therefore
// deletes the task first and then passes null here to empty the slot.
void SetFilter(CutScene* s, u32 which, QTask* task) {
  if (s->filters[which]) QTaskHandle_Release(s->filters[which]);
  s->filters[which] = task ? QTaskHandle_New(task) : nullptr;
}

void DeleteFilter(CutScene* s, u32 which) {
  if (QTask* f = Filter(s, which)) QTask_Delete(f);
  SetFilter(s, which, nullptr);
}

void DeleteFilters(CutScene* s) {
  for (u32 i = 0; i < kCutSceneFilters; ++i) DeleteFilter(s, i);
}

// Both Export and Unexport build their table here, so the same variables are bound and unbound.
// The entries point into the scene itself, and v needs room for three.
u32 Vars(CutScene* s, LevelVar* v) {
  v[0] = {"isRun", LevelVarKind::Char, &s->run};
  v[1] = {"isFinished", LevelVarKind::Char, &s->finished};
  v[2] = {"nTick", LevelVarKind::Int, &s->tick};
  return 3;
}

LevelExpression* Expressions(CutScene* s, u32 i) {
  LevelExpression* all[] = {&s->runCondition, &s->restartCondition, &s->speed, &s->startAction, &s->stopAction};
  return all[i];
}

// Clears everything behind the task header, which must survive, and then sets the defaults that
// are not zero. A cameraIndex of -1 makes the first camera count as a change, and a stopFrame of
// -1 means no filter removal is pending.
void Create(QTask* task, void*) {
  CutScene* s = Scene(task);
  std::memset(reinterpret_cast<u8*>(s) + sizeof(QTask), 0, sizeof *s - sizeof(QTask));
  Mat3_Identity(s->orientation);
  Mat3_Identity(s->attachedOrientation);
  Mat3_Identity(s->targetOrientation);
  s->timeScale = 1.0f;
  s->letterbox = 1.0f;
  s->cameraIndex = -1;
  s->stopFrame = -1;
  for (u32 i = 0; i < 5; ++i) LevelExpression_Init(Expressions(s, i));
}

void Export(QTask* task, void*) {
  LevelVar v[3];
  LevelVars_Bind(task, v, Vars(Scene(task), v), &Scene(task)->exported);
}
void Unexport(QTask* task, void*) {
  LevelVar v[3];
  LevelVars_Unbind(task, v, Vars(Scene(task), v), &Scene(task)->exported);
}

void Delete(QTask* task, void*) {
  CutScene* s = Scene(task);
  if (Level_GetIDOfTask(task) >= 0) Unexport(task, nullptr);
  for (u32 i = 0; i < 5; ++i) LevelExpression_Free(Expressions(s, i));
  DeleteFilters(s);
}

void LevelLoaded(QTask* task, void* param) {
  CutScene* s = Scene(task);
  LevelVars_ForwardLevelLoaded(task, param);
  s->fadeIn = std::max(s->fadeIn, 0.0f);
  s->fadeOut = std::max(s->fadeOut, 0.0f);
  // The start time is in seconds: 2.0 at 30 ticks a second gives tick 60. The rate in force at
  // level load is used, so a later CutScene_SetTickRate does not convert it again.
  s->tick = Script_RealToInt(f64(g_cs.rate) * s->startTime);
  for (u32 i = 0; i < 5; ++i) LevelExpression_Compile(Expressions(s, i), task);
}

bool IsCamera(const QTask* t) { return QTaskType_IsA(t->type, EditCamera_GetTypeId()); }

// Depth first: each camera, then its own cameras, then its next sibling camera.
void Collect(CutScene* s, QTask* parent, CutSceneCamera* out, u32* n, f32* sum) {
  for (QTask* c = QTask_FirstChild(parent); c; c = QTask_NextSibling(c)) {
    // A child that is no camera is skipped together with its subtree, so cameras below it are not
    // collected.
    if (!IsCamera(c)) continue;
    if (*n >= kCutSceneMaxCameras) {
      // The flag limits the warning to one per scene, although the cameras are collected again at
      // every update.
      if (!s->warnedCameras)
        Sys_Warning("CutScene: more than %u cameras; the others are left out", kCutSceneMaxCameras);
      s->warnedCameras = 1;
      return;
    }
    EditCamera* cam = QTask_As<EditCamera>(c);
    // The start is the sum of the scaled durations before it: lengths 2, 3 and 4 at time scale 1
    // start at 0, 2 and 5. The sum grows before the recursion, so a nested camera begins when its
    // parent ends.
    out[(*n)++] = CutSceneCamera{cam, *sum};
    *sum += s->timeScale * cam->duration;
    Collect(s, c, out, n, sum);
  }
}

// All values sit in one array so that a single loop can blend them. Evaluate reads the results
// back by index, so this order, SampleOf and Evaluate must change together.
struct Sample {
  f64 v[10];  // x, y, z, alpha, beta, gamma, lens, view extra, shake, third
};

Sample SampleOf(const CutScene* s, const EditCamera* c) {
  const f32 extra = c->viewExtra < 0.0f ? s->defaultViewExtra : c->viewExtra;
  return Sample{{c->position.x, c->position.y, c->position.z, c->alpha, c->beta, c->gamma, c->lens, extra, c->shake,
                 c->thirdValue}};
}

// Blends between P[1] and P[2]; the outer points only shape the slopes. The tests for equal times
// matter because Evaluate repeats a camera at a cut or at either end of the scene. With T[1] equal
// to T[2], s is 0 and the result is exactly P[1], so a holding shot stands still.
f64 Interpolate(f64 t, const f64 T[4], const f64 P[4]) {
  const f64 m1 = T[2] != T[0] ? (T[1] - T[0]) / (T[2] - T[0]) * (P[2] - P[0]) : 0.0;
  const f64 m2 = T[3] != T[1] ? (T[2] - T[1]) / (T[3] - T[1]) * (P[3] - P[1]) : 0.0;
  const f64 s = T[2] != T[1] ? (t - T[1]) / (T[2] - T[1]) : 0.0;
  return CutScene_Hermite(P[1], P[2], m1, m2, s);
}

f32 Clamp01(f32 v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// The whole update but the submission and the filters; *changed tells a camera change.
bool Evaluate(CutScene* s, CutSceneShot* shot, bool* changed, i32* type) {
  CutSceneCamera cams[kCutSceneMaxCameras];
  const u32 n = CutScene_CollectCameras(s, cams);
  // Without cameras nothing is changed, and Update submits no view.
  if (n == 0) return false;
  f32 total = 0.0f;
  for (u32 i = 0; i < n; ++i) total += s->timeScale * cams[i].camera->duration;
  // Goes in order and writes the angles back into the cameras, so each one is unwrapped against a
  // predecessor that is already unwrapped. Blending then turns the short way round.
  for (u32 i = 1; i < n; ++i) {
    EditCamera* c = cams[i].camera;
    const EditCamera* p = cams[i - 1].camera;
    c->alpha = CutScene_Unwrap(c->alpha, p->alpha);
    c->beta = CutScene_Unwrap(c->beta, p->beta);
    c->gamma = CutScene_Unwrap(c->gamma, p->gamma);
  }
  const f32 t = f32(s->tick) / f32(g_cs.rate > 0 ? g_cs.rate : 30);
  i32 index = -1;
  for (u32 i = 0; i < n; ++i)
    if (cams[i].start <= t) index = i32(i);
  // Past the end the tick is pulled back, for example to 300 for 10 seconds at rate 30. Run adds 1
  // again, so a scene left running comes through here at each normal step. Clearing cameraIndex
  // also makes the change test below come out true. The local t keeps its overrun for this update.
  if (t > total) {
    s->finished = 1;
    s->cameraIndex = -1;
    s->tick = Script_RealToInt(f64(g_cs.rate) * total);
  }
  *changed = index != s->cameraIndex;
  if (*changed) s->cameraIndex = index;
  auto clampIndex = [&](i32 i) { return u32(std::clamp(i, 0, i32(n) - 1)); };
  // Clamping repeats the first or last camera where a neighbour is lacking. It also turns an index
  // of -1, which a negative time gives, into camera 0.
  u32 prev = clampIndex(index - 1), cur = clampIndex(index), next = clampIndex(index + 1), after = clampIndex(index + 2);
  // A camera without move ends in a cut, so no blend may reach across it. The order counts: if the
  // current camera holds, next becomes cur, and the third test then sees that same camera and
  // collapses after as well.
  if (!cams[prev].camera->move) prev = cur;
  if (!cams[cur].camera->move) next = cur;
  if (!cams[next].camera->move) after = next;
  const u32 four[4] = {prev, cur, next, after};
  f64 T[4];
  Sample S[4];
  for (int i = 0; i < 4; ++i) {
    T[i] = cams[four[i]].start;
    S[i] = SampleOf(s, cams[four[i]].camera);
  }
  f64 out[10];
  for (int q = 0; q < 10; ++q) {
    const f64 P[4] = {S[0].v[q], S[1].v[q], S[2].v[q], S[3].v[q]};
    out[q] = Interpolate(t, T, P);
  }
  const EditCamera* c = cams[cur].camera;
  const EditCamera* nc = cams[next].camera;
  shot->position = Vec3d{out[0], out[1], out[2]};
  shot->lens = f32(out[6]);
  shot->viewExtra = f32(out[7]);
  shot->shake = f32(out[8]);
  shot->third = f32(out[9]);
  const f64 d = T[2] - T[1];
  f32 f = 0.0f;
  if (d != 0.0) {
    f = f32((t - T[1]) / d);
    // With a band filter and a third value of 0, the colour arrives half a second early: in a 2
    // second shot it is reached after 1.5 seconds. Shots of half a second or less take the next
    // colour at once, which also keeps the divisor above zero.
    if (Filter(s, kCutSceneBand) && shot->third == 0.0f) f = d <= 0.5 ? 1.0f : Clamp01(f32((t - T[1]) / (d - 0.5)));
  }
  shot->colour = d == 0.0 ? c->colour
                          : Vec3f{c->colour.x + (nc->colour.x - c->colour.x) * f, c->colour.y + (nc->colour.y - c->colour.y) * f,
                                  c->colour.z + (nc->colour.z - c->colour.z) * f};
  Mat3_FromAngles(shot->orientation, f32(out[3]), f32(out[4]), f32(out[5]));
  if (c->attachId >= 0) {
    // Without keepAttached the placement is worked out once, at the camera change, and that stored
    // result replaces the blended one until the next change.
    if (*changed || c->keepAttached) {
      EditCamera_Attach(&shot->position, &shot->orientation, &c->referencePosition, &c->referenceOrientation, c->attachId);
      s->attachedPosition = shot->position;
      s->attachedOrientation = shot->orientation;
    } else {
      shot->position = s->attachedPosition;
      shot->orientation = s->attachedOrientation;
    }
  }
  // Must follow the attachment, since the look-at direction starts from the final position and
  // replaces the orientation set above.
  if (c->targetId >= 0) {
    if (*changed || c->keepLooking) {
      EditCamera_LookAt(&shot->position, &shot->orientation, c->targetId);
      s->targetOrientation = shot->orientation;
    } else {
      shot->orientation = s->targetOrientation;
    }
  }
  // With a 2 second fade in, t = 0.5 gives 0.25; the fade out mirrors this from the end. Where
  // both overlap the smaller wins, and the clamp catches the negative value of an overrun.
  const f32 fin = s->fadeIn > 0.0f && t < s->fadeIn ? t / s->fadeIn : 1.0f;
  const f32 fout = s->fadeOut > 0.0f && total - t < s->fadeOut ? (total - t) / s->fadeOut : 1.0f;
  shot->fade = Clamp01(std::min(fin, fout));
  // A fade of 0 gives 1, which means no bars, and a full fade gives the scene's own value. A
  // letterbox of 0.8 at half fade gives 0.9.
  shot->letterbox = shot->fade * s->letterbox + (1.0f - shot->fade);
  shot->camera = index;
  shot->total = total;
  *type = c->filterType;
  return true;
}

void Shake(CutSceneShot* shot) {
  if (shot->shake == 0.0f) return;
  // The offset is centred on zero and scales with the shake: a draw of 0.25 at shake 0.5 moves the
  // camera by 0.25 * 0.5 * 4096 = 512.
  shot->position.x += (0.5 - Rand_Float(g_cs.rand)) * shot->shake * 4096.0;
  shot->position.y += (0.5 - Rand_Float(g_cs.rand)) * shot->shake * 4096.0;
  shot->position.z += (0.5 - Rand_Float(g_cs.rand)) * shot->shake * 4096.0;
  f32 a[3];
  for (f32& x : a) x = f32((0.5 - Rand_Float(g_cs.rand)) * shot->shake * kShakeAngle);
  Mat3 turn, shaken;
  Mat3_FromAngles(turn, a[0], a[1], a[2]);
  // Multiplying on the right turns the camera about its own axes, not those of the world.
  Mat3_Multiply(shaken, shot->orientation, turn);
  shot->orientation = shaken;
}

void Filters(CutScene* s, const CutSceneShot& shot, bool changed, i32 type) {
  QTask* parent = g_cs.filterParent;
  if (!parent) {
    DeleteFilter(s, kCutSceneWideScreen);
    return;
  }
  const Vec3f& col = shot.colour;
  // Filters are replaced only at a camera change. The cameras are collected again to start the new
  // filter with the camera's own colour; shot.camera may be -1, hence the clamp.
  if (changed) {
    CutSceneCamera cams[kCutSceneMaxCameras];
    const u32 n = CutScene_CollectCameras(s, cams);
    const EditCamera* c = n ? cams[std::clamp(shot.camera, 0, i32(n) - 1)].camera : nullptr;
    const Vec3f cc = c ? c->colour : col;
    DeleteFilter(s, kCutSceneLine);
    if (type == 1) SetFilter(s, kCutSceneLine, &LineFilter_Create(parent, cc.x, cc.y, cc.z, kFilterDepth, 1)->task);
    // Types 2 and 3 both make a band filter; type 3 first moves the camera number on, so this must
    // precede the creation.
    if (type == 3) BandFilter_NextCameraNumber();
    DeleteFilter(s, kCutSceneBand);
    if (type == 2 || type == 3)
      SetFilter(s, kCutSceneBand, &BandFilter_Create(parent, kFilterDepth, cc.x, cc.y, cc.z, 60, 90, shot.third)->task);
    DeleteFilter(s, kCutSceneHandiCam);
    if (type == 4) SetFilter(s, kCutSceneHandiCam, &HandiCamFilter_Create(parent, cc.x, cc.y, cc.z, kFilterDepth)->task);
  }
  // Surviving filters follow the blended values at every update, not just at a change.
  if (QTask* band = Filter(s, kCutSceneBand)) BandFilter_SetParams(QTask_As<BandFilter>(band), col.x, col.y, col.z);
  if (QTask* line = Filter(s, kCutSceneLine)) LineFilter_SetAmount(QTask_As<LineFilter>(line), shot.third);
  if (shot.letterbox != 1.0f) {
    const DisplayMode* mode = Display_GetMode();
    const f32 w = f32(mode ? mode->width : 640) + 1.0f, h = f32(mode ? mode->height : 480) + 1.0f;
    // Half of the hidden height plus one: a letterbox of 0.8 with h = 481 gives 0.2 * 481 * 0.5 +
    // 1 = 49.1.
    const f32 bar = (1.0f - shot.letterbox) * h * 0.5f + 1.0f;
    // The bars follow the letterbox value while a fade moves it: made once at the first tick
    // with bars, they would keep that tick's hair-thin ones for the whole scene.
    if (QTask* wide = Filter(s, kCutSceneWideScreen))
      QTask_As<WideScreenFilter>(wide)->barHeight = bar;
    else
      SetFilter(s, kCutSceneWideScreen, &WideScreenFilter_Create(parent, 0, 0, 0, 409.6f, w, h, 0, 0, bar)->task);
  } else {
    DeleteFilter(s, kCutSceneWideScreen);
  }
}

void Update(CutScene* s) {
  CutSceneShot shot;
  bool changed = false;
  i32 type = 0;
  if (!Evaluate(s, &shot, &changed, &type)) return;
  Shake(&shot);
  if (g_cs.view)
    QObj_SubmitView(g_cs.view, &shot.position, &shot.orientation, shot.lens, 1.0f, kCutScenePriority,
                    i32(Screen_GetFrameCount()), nullptr, std::bit_cast<u32>(shot.viewExtra), 0);
  // A scene driven by channels shows its view but leaves the filters untouched.
  if (s->driven) return;
  Filters(s, shot, changed, type);
}

// An unset expression counts as false. The value is cut to a byte, so 256 is false too.
bool Truthy(LevelExpression& e, QTask* t) { return LevelExpression_IsSet(&e) && u8(Script_RealToInt(LevelExpression_Evaluate(&e, t))); }

void Run(QTask* task, void*) {
  CutScene* s = Scene(task);
  Task_RunChildren(task);
  if (LevelExpression_IsSet(&s->runCondition))
    s->run = u8(Script_RealToInt(LevelExpression_Evaluate(&s->runCondition, task)));
  // A restart goes back to tick 0, not to the level's start time.
  if (Truthy(s->restartCondition, task)) {
    s->tick = 0;
    s->finished = 0;
  }
  if (s->run) {
    s->driven = 0;
    s->stopFrame = -1;
    // Updating before the tick advances makes sure that the current tick, including tick 0, is
    // shown.
    Update(s);
    if (LevelExpression_IsSet(&s->speed))
      s->tick = std::max(0, s->tick + Script_RealToInt(f64(g_cs.rate) * LevelExpression_Evaluate(&s->speed, task)));
    else
      s->tick += 1;
  } else {
    const i32 frame = i32(Screen_GetFrameCount());
    // The frame is noted on the first pass after stopping, and the filters are deleted on a pass
    // in a different frame. Starting again before then resets stopFrame and keeps them.
    if (s->wasRunning) s->stopFrame = frame;
    // The filters go once the last picture with them has been shown.
    if (s->stopFrame >= 0 && frame != s->stopFrame) {
      DeleteFilters(s);
      s->stopFrame = -1;
    }
  }
  if (!s->wasRunning && s->run && LevelExpression_IsSet(&s->startAction))
    LevelExpression_Evaluate(&s->startAction, task);
  if (s->wasRunning && !s->run && LevelExpression_IsSet(&s->stopAction))
    LevelExpression_Evaluate(&s->stopAction, task);
  // Set last, because the stop frame and both action tests compare run with its value from the
  // previous pass.
  s->wasRunning = s->run;
}

// Takes the tick from the record and updates whatever run says. The driven mark stays until Run
// next finds the scene running.
void ApplyChannels(QTask* task, void* param) {
  CutScene* s = Scene(task);
  s->tick = static_cast<const AnimChannelRecord*>(param)->tick;
  s->driven = 1;
  Update(s);
}

}  // namespace

// At s = 0 this gives p1 and at s = 1 it gives p2; m1 and m2 are the slopes there per unit of s.
f64 CutScene_Hermite(f64 p1, f64 p2, f64 m1, f64 m2, f64 s) {
  const f64 s2 = s * s, s3 = s2 * s;
  return (2 * s3 - 3 * s2 + 1) * p1 + (s3 - 2 * s2 + s) * m1 + (-2 * s3 + 3 * s2) * p2 + (s3 - s2) * m2;
}

// Shifts a by whole turns until it lies within half a turn of previous. For a = -3.0 after 3.0,
// the difference -6.0 becomes 0.283 and the result is 3.283. Values that are not finite come back
// unchanged.
f32 CutScene_Unwrap(f32 a, f32 previous) {
  const f64 d = f64(a) - f64(previous);
  if (!std::isfinite(d)) return a;
  const f64 wrapped = d - kTwoPi * std::floor((d + M_PI) / kTwoPi);
  return f32(f64(previous) + wrapped);
}

// The caller's array must hold kCutSceneMaxCameras entries; collecting stops at that number.
u32 CutScene_CollectCameras(CutScene* scene, CutSceneCamera* out) {
  u32 n = 0;
  f32 sum = 0.0f;
  Collect(scene, &scene->header, out, &n, &sum);
  return n;
}

// This is more than a query: it stores the camera index, the held placements and, past the end,
// the tick and the finished flag. A call between two updates can thus use up a camera change, and
// the next Update would not rebuild the filters for it.
bool CutScene_Evaluate(CutScene* scene, CutSceneShot* shot) {
  bool changed = false;
  i32 type = 0;
  return Evaluate(scene, shot, &changed, &type);
}

void CutScene_Init() {
  Rand_Reset(g_cs.rand);
  g_cs.type = QTaskType_Define("CutScene", sizeof(CutScene), EditorRigidObj_GetTypeId(), 0);
  const u16 t = g_cs.type;
  QTaskType_SetHandler(t, QTaskEvent_Create, Create);
  QTaskType_SetHandler(t, QTaskEvent_Delete, Delete);
  QTaskType_SetHandler(t, QTaskEvent_Run, Run);
  QTaskType_SetHandler(t, ParamEvent_LevelLoaded(), LevelLoaded);
  QTaskType_SetHandler(t, ParamEvent_GetDeclarations(),
                       [](QTask*, void* out) { *static_cast<ParamList**>(out) = g_cs.params; });
  QTaskType_SetHandler(t, LevelEvent_ExportVars(), Export);
  QTaskType_SetHandler(t, LevelEvent_UnexportVars(), Unexport);
  // The channel handlers are set only if the animation task events exist. A scene offers no
  // channel descriptions and a state size of 0, so sampling, loading and saving do nothing.
  if (AnimTaskEvent_ApplyChannels() >= 0) {
    QTaskType_SetHandler(t, AnimTaskEvent_ApplyChannels(), ApplyChannels);
    QTaskType_SetHandler(t, AnimTaskEvent_GetChannelInfo(),
                         [](QTask*, void* q) { static_cast<AnimChannelInfoQuery*>(q)->out = nullptr; });
    QTaskType_SetHandler(t, AnimTaskEvent_GetStateSize(), [](QTask*, void* out) { *static_cast<i32*>(out) = 0; });
    for (int e : {AnimTaskEvent_SampleChannels(), AnimTaskEvent_LoadState(), AnimTaskEvent_SaveState()})
      QTaskType_SetHandler(t, e, QTask_NullHandler);
  }
  QTaskType_SetHandlerIfAllocated(t, DynCubeTreeEvent_WorldRemove(),
                                  [](QTask* task, void*) { DeleteFilters(Scene(task)); });
  CutScene c{};
  // The count must match the declarations below: 2 for placement, 3 expressions, 4 single values,
  // 3 ranged values and 2 actions make 14.
  ParamList* l = g_cs.params = ParamList_Create(14);
  Param_Declare(l, &c, &c.position, i32(ParamType_GetObjectPos()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &c, &c.orientation, i32(ParamType_GetReal32x9()), kParamFlagsDefault, nullptr);
  for (LevelExpression* e : {&c.runCondition, &c.restartCondition, &c.speed})
    Param_Declare(l, &c, &e->source, i32(ParamType_GetVarString()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &c, &c.startTime, i32(ParamType_GetReal32()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &c, &c.run, i32(ParamType_GetBool8()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &c, &c.timeScale, i32(ParamType_GetReal32()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &c, &c.letterbox, i32(ParamType_GetReal32()), kParamFlagsDefault, nullptr);
  for (f32* f : {&c.fadeIn, &c.fadeOut, &c.defaultViewExtra})
    Param_Declare(l, &c, f, i32(ParamType_GetReal32()), kParamFlagsDefault, &g_cs.fadeRange);
  for (LevelExpression* e : {&c.startAction, &c.stopAction})
    Param_Declare(l, &c, &e->source, i32(ParamType_GetVarString()), kParamFlagsDefault, nullptr);
  if (Script_IsInitialised()) Script_RegisterIntConstant("TASKTYPE_CUTSCENE", t);
}

void CutScene_Shutdown() {
  // An undefined type means there is nothing to undo, so a second call does nothing.
  if (g_cs.type == kQTaskTypeUndefined) return;
  if (Script_IsInitialised() && Script_FindSymbol("TASKTYPE_CUTSCENE", nullptr)) Script_UnregisterSymbol("TASKTYPE_CUTSCENE");
  ParamList_Free(g_cs.params);
  g_cs.params = nullptr;
  QTaskType_Undefine(g_cs.type);
  g_cs.type = kQTaskTypeUndefined;
}

u16 CutScene_GetTypeId() { return g_cs.type; }
void CutScene_SetView(ViewRecord* view) { g_cs.view = view; }
void CutScene_SetFilterParent(QTask* parent) { g_cs.filterParent = parent; }
void CutScene_SetTickRate(i32 rate) { g_cs.rate = rate; }
