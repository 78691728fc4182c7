/*
 * Defines three task types for animation. The rigid object has no tick of its own: an AnimTask
 * sends it a channel record, RigidApply integrates the values in the sender's array and moves the
 * object, and save and load carry its placement. The scaled task reuses AnimTask's key playing but
 * decides itself how many key ticks go into a game tick. The flash runs alone through a private
 * copy of its keyframes. The Init functions need their base types, and the first two also
 * AnimTask's events or data type, to exist already.
 */
#include "engine_objects/animation/animobjects.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/error.h"
#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/memory.h"
#include "core/script/symbols.h"
#include "engine_objects/animation/levelvars.h"
#include "render/effects/dynlights.h"
#include "world/bones/bonedyncubeobj.h"
#include "world/dyncubetree.h"
#include "world/magicobj_record.h"
#include "world/models/model.h"
#include "world/models/virmodel.h"
#include "world/world.h"

namespace {

// ---- AnimRigidDynCubeObj ----

u16 g_rigidType = kQTaskTypeUndefined;
ParamList* g_rigidParams = nullptr;

constexpr f32 kHuge = 3.4e38f;
// The row is the channel number, and RigidApply reads the same positions: 0 to 2 offset, 3 to 5
// world velocity, 6 to 8 its change, 9 to 14 the same pair in object axes, 15 to 20 turn rates and
// their change, 21 the parent. Moving a row means changing the indices there.
const AnimChannelInfo kRigidChannels[kAnimRigidChannels] = {
    {"Xw", 10, -kHuge, kHuge},      {"Yw", 10, -kHuge, kHuge},      {"Zw", 10, -kHuge, kHuge},
    {"dXw", 0.1f, -kHuge, kHuge},   {"dYw", 0.1f, -kHuge, kHuge},   {"dZw", 0.1f, -kHuge, kHuge},
    {"ddXw", 0.1f, -kHuge, kHuge},  {"ddYw", 0.1f, -kHuge, kHuge},  {"ddZw", 0.1f, -kHuge, kHuge},
    {"dXo", 0.1f, -kHuge, kHuge},   {"dYo", 0.1f, -kHuge, kHuge},   {"dZo", 0.1f, -kHuge, kHuge},
    {"ddXo", 0.1f, -kHuge, kHuge},  {"ddYo", 0.1f, -kHuge, kHuge},  {"ddZo", 0.1f, -kHuge, kHuge},
    {"dAlpha", 0.1f, -kHuge, kHuge}, {"dBeta", 0.1f, -kHuge, kHuge}, {"dGamma", 0.1f, -kHuge, kHuge},
    {"ddAlpha", 0.1f, -kHuge, kHuge}, {"ddBeta", 0.1f, -kHuge, kHuge}, {"ddGamma", 0.1f, -kHuge, kHuge},
    {"Parent ID", 0.1f, -kHuge, kHuge},
};
// A turn channel of 1024 * 4096 = 4194304 comes to pi, half a turn per tick.
constexpr f64 kTurnUnit = M_PI / (1024.0 * 4096.0);

AnimRigidDynCubeObj* Obj(QTask* t) { return QTask_As<AnimRigidDynCubeObj>(t); }

// Inside a world the move must go through the tree; writing the position alone would leave the
// tree with the old place and radius.
void MoveTo(AnimRigidDynCubeObj* o, const Vec3d& at) {
  if (o->inWorld && o->rigid.world)
    DynCubeTree_Move(o->rigid.world, &o->rigid.dyn, &at, o->radius);
  else
    o->rigid.dyn.qobj.position = at;
}

// Call this once the placement is final, since tick 0 returns to what is stored here.
void TakeStart(AnimRigidDynCubeObj* o) {
  o->startPosition = o->rigid.dyn.qobj.position;
  o->startOrientation = o->rigid.orientation;
  o->localOrientation = o->rigid.orientation;
  o->radius = RigidDynCubeObj_GetRadius(&o->rigid);
}

// From a model's magic point (a creation record) as a rigid object is made; from a level file
// at the origin until the level gives its placement.
void RigidCreate(QTask* task, void* param) {
  AnimRigidDynCubeObj* o = Obj(task);
  // Clears just the members behind the rigid part, so the identity matrix has to be set after it.
  std::memset(reinterpret_cast<u8*>(o) + sizeof(RigidDynCubeObj), 0, sizeof *o - sizeof(RigidDynCubeObj));
  Mat3_Identity(o->orientation);
  if (param) {
    RigidDynCubeObj_Create(task, param);
    o->inWorld = static_cast<const MagicObjCreateRecord*>(param)->world ? 1 : 0;
  } else {
    DynCubeObj_Init(task);
    World* world = World_GetCurrent();
    RigidDynCubeObj_InitTransform(world, task, nullptr);
    o->inWorld = world ? 1 : 0;
    const Vec3d origin{0.0, 0.0, 0.0};
    if (world) DynCubeTree_Insert(world, &o->rigid.dyn, &origin, RigidDynCubeObj_GetRadius(&o->rigid), o->rigid.category);
  }
  // The level parameters start out as the created placement, so RigidLevelLoaded leaves the object
  // where it is unless the level changed them.
  o->position = o->rigid.dyn.qobj.position;
  o->orientation = o->rigid.orientation;
  TakeStart(o);
}

void RigidLevelLoaded(QTask* task, void* param) {
  AnimRigidDynCubeObj* o = Obj(task);
  // A name that fills all 16 characters has no terminator, so the last byte is forced to zero.
  o->model[sizeof o->model - 1] = 0;
  if (o->model[0]) RigidDynCubeObj_SetModel(task, VirModel_Find(o->model));
  o->rigid.orientation = o->orientation;
  // The order matters: the radius depends on the model, MoveTo hands the radius to the tree, and
  // TakeStart then records the result as the tick 0 placement.
  o->radius = RigidDynCubeObj_GetRadius(&o->rigid);
  MoveTo(o, o->position);
  TakeStart(o);
  LevelVars_ForwardLevelLoaded(task, param);
}

// The parent's placement: a rigid object's, or a bone object's; anything else is no parent.
bool ParentPlacement(i32 id, Vec3d* position, Mat3* orientation) {
  // Ids below 1 mean no parent, which is what a cleared channel 21 gives. On false the outputs are
  // untouched.
  QTask* p = id >= 1 ? Level_GetTaskByID(id) : nullptr;
  if (!p) return false;
  // Derived types count too, so one animated rigid object can be the parent of another.
  if (QTaskType_IsA(p->type, RigidDynCubeObj_GetTypeId())) {
    const RigidDynCubeObj* r = QTask_As<RigidDynCubeObj>(p);
    *position = r->dyn.qobj.position;
    *orientation = r->orientation;
    return true;
  }
  // The bone type may not be registered, and its undefined id must not enter the type test.
  if (BoneDynCubeObj_GetTypeId() != kQTaskTypeUndefined && QTaskType_IsA(p->type, BoneDynCubeObj_GetTypeId())) {
    const BoneDynCubeObj* b = QTask_As<BoneDynCubeObj>(p);
    *position = b->dyn.qobj.position;
    *orientation = b->orientation;
    return true;
  }
  return false;
}

// Plays one tick of motion. The values belong to the sender, so the sums written here are what the
// next tick starts from, and a key can overwrite them in between.
void RigidApply(QTask* task, void* param) {
  AnimRigidDynCubeObj* o = Obj(task);
  const auto* r = static_cast<const AnimChannelRecord*>(param);
  f32* v = r->values;
  // Restores the start and then goes on, so tick 0 already takes a step of its own.
  if (r->tick == 0) {
    o->rigid.orientation = o->localOrientation = o->startOrientation;
    o->radius = Model_GetRadius(o->rigid.model) * std::max({o->rigid.scale[0], o->rigid.scale[1], o->rigid.scale[2]});
    MoveTo(o, o->startPosition);
  }
  // The step uses the velocity from before this tick's acceleration: with v[3] = 1024 and v[6] =
  // 512 the first tick moves 1 unit and the second 1.5.
  Vec3d step{v[3] / 1024.0, v[4] / 1024.0, v[5] / 1024.0};
  for (int i = 0; i < 3; ++i) v[3 + i] += v[6 + i];
  const Vec3d local{v[9] / 1024.0, v[10] / 1024.0, v[11] / 1024.0};
  // Object-axis velocity is turned by the orientation as it stands before this tick's rotation.
  const Vec3d turned = Mat3_TransformVec3d(o->rigid.orientation, local);
  step = {step.x + turned.x, step.y + turned.y, step.z + turned.z};
  v[0] = f32(v[0] + step.x);
  v[1] = f32(v[1] + step.y);
  v[2] = f32(v[2] + step.z);
  for (int i = 0; i < 3; ++i) v[9 + i] += v[12 + i];
  // Turn rates take their change before they are used, so unlike velocity a change acts in the
  // same tick.
  for (int i = 0; i < 3; ++i) v[15 + i] += v[18 + i];
  Mat3 increment, turnedBy;
  Mat3_FromAngles(increment, f32(v[15] * kTurnUnit), f32(v[16] * kTurnUnit), f32(v[17] * kTurnUnit));
  Vec3d parentPos;
  Mat3 parentOrient;
  const Vec3d offset{v[0], v[1], v[2]};
  // With a parent the offset is measured from the parent in its axes and the start position plays
  // no part: an unrotated parent at (10, 0, 0) and an offset of (0, 0, 5) put the object at (10,
  // 0, 5).
  if (ParentPlacement(Script_RealToInt(v[21]), &parentPos, &parentOrient)) {
    // The object's own turn builds up in localOrientation, so the parent's rotation is applied
    // afresh each tick instead of accumulating.
    Mat3_Multiply(turnedBy, o->localOrientation, increment);
    o->localOrientation = turnedBy;
    Mat3_Multiply(o->rigid.orientation, parentOrient, o->localOrientation);
    const Vec3d d = Mat3_TransformVec3d(parentOrient, offset);
    MoveTo(o, Vec3d{parentPos.x + d.x, parentPos.y + d.y, parentPos.z + d.z});
  } else {
    // Without a parent the turns accumulate in the orientation itself and the offset counts from
    // the start position.
    Mat3_Multiply(turnedBy, o->rigid.orientation, increment);
    o->rigid.orientation = turnedBy;
    const Vec3d& s = o->startPosition;
    MoveTo(o, Vec3d{s.x + offset.x, s.y + offset.y, s.z + offset.z});
  }
}

void PutF64(u8*& p, f64 v) {
  std::memcpy(p, &v, 8);
  p += 8;
}
void PutU32Word(u8*& p, u32 v) {
  std::memcpy(p, &v, 4);
  p += 4;
}

// Writes 24 bytes of position, 36 of matrix and 4 of counter: 64 in all, which must equal
// kAnimRigidStateSize and keep the order RigidLoad reads.
void RigidSave(QTask* task, void* param) {
  AnimRigidDynCubeObj* o = Obj(task);
  auto* a = static_cast<AnimSaveStateArgs*>(param);
  u8* p = a->buffer;
  const Vec3d& at = o->rigid.dyn.qobj.position;
  for (f64 c : {at.x, at.y, at.z}) PutF64(p, c);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) PutU32Word(p, std::bit_cast<u32>(o->rigid.orientation.m[i][j]));
  PutU32Word(p, o->rigid.orientation.counter);
}

void RigidLoad(QTask* task, void* param) {
  AnimRigidDynCubeObj* o = Obj(task);
  const u8* p = static_cast<AnimLoadStateArgs*>(param)->buffer;
  f64 at[3];
  std::memcpy(at, p, sizeof at);
  p += sizeof at;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j, p += 4) std::memcpy(&o->rigid.orientation.m[i][j], p, 4);
  std::memcpy(&o->rigid.orientation.counter, p, 4);
  // Going through MoveTo keeps the tree in step with the restored position.
  MoveTo(o, Vec3d{at[0], at[1], at[2]});
}

// ---- AnimScaleTask ----

u16 g_scaleType = kQTaskTypeUndefined;
ParamList* g_scaleParams = nullptr;

// AnimTask_Create clears the AnimTask part alone, so the two members behind it get their values
// here.
void ScaleCreate(QTask* task, void* param) {
  AnimTask_Create(task, param);
  AnimScaleTask* s = QTask_As<AnimScaleTask>(task);
  s->timeScale = 1.0f;
  s->accumulator = 0.0f;
}

// Key ticks are paid for in units of 0.1: a scale of 0.05 plays one key tick every second game
// tick, a scale of 1.0 about ten per game tick. What is left below 0.1 carries over.
void ScaleRun(QTask* task, void*) {
  AnimScaleTask* s = QTask_As<AnimScaleTask>(task);
  AnimTask* a = &s->anim;
  if (LevelExpression_IsSet(&a->condition))
    a->run = u8(Script_RealToInt(LevelExpression_Evaluate(&a->condition, task)));
  if (!a->run) return;
  s->accumulator += s->timeScale;
  // A scale that is not finite or enormous would never leave the loop: the steps of one tick
  // are bounded by what a 32-bit tick can take.
  if (!std::isfinite(s->accumulator)) s->accumulator = 0.0f;
  i32 n = 0;
  while (s->accumulator >= 0.1f && n < (1 << 20)) {
    s->accumulator -= 0.1f;
    n += 1;
  }
  AnimTask_SetTick(a, a->tick + n);
}

// ---- FlashTask ----

u16 g_flashType = kQTaskTypeUndefined;

// A flash without a light still runs through its keyframes and ends on time.
void WriteLight(FlashTask* f) {
  if (!f->light) return;
  f->light->colour = Vec3f{f->current[0], f->current[1], f->current[2]};
  DynLight_Update(f->world, f->light, &f->position, f->current[3]);
}

// index is the keyframe the segment being played runs to; its duration is the ticks of the
// keyframe before it.
void FlashRun(QTask* task, void*) {
  FlashTask* f = QTask_As<FlashTask>(task);
  if (f->index >= f->count) return;
  // holding means no segment is under way and sends the run straight to the set-up below; index >
  // 0 keeps index - 1 in range.
  if (!f->holding && f->index > 0 && f->tick < f->keyframes[f->index - 1].ticks) {
    for (int i = 0; i < 4; ++i) f->current[i] += f->delta[i];
    f->tick += 1;
    WriteLight(f);
    return;
  }
  const FlashKeyframe& k = f->keyframes[f->index];
  if (f->index + 1 < f->count) {
    const FlashKeyframe& n = f->keyframes[f->index + 1];
    const f32 from[4] = {k.a, k.b, k.c, k.d}, to[4] = {n.a, n.b, n.c, n.d};
    for (int i = 0; i < 4; ++i) {
      // From 0 to 1 over 4 ticks the delta is 0.25: this run shows 0, the next four show 0.25 to
      // 1, and the one after begins the following segment or ends the list.
      f->delta[i] = (to[i] - from[i]) / f32(k.ticks);
      // Starting from the keyframe's own value drops the rounding error the previous segment built
      // up.
      f->current[i] = from[i];
    }
    f->index += 1;
    f->tick = 0;
    f->holding = 0;
    WriteLight(f);
    return;
  }
  if (k.ticks != -1) {
    // The delete may take this task with it, so nothing of f is touched afterwards.
    QTask_Delete(f->deleteAtEnd ? f->deleteAtEnd : task);
    return;
  }
  // No light is written on this run; the next one sets up the segment from keyframe 0 again.
  f->index = 0;
  f->tick = 0;
  f->holding = 1;
}

// The task owns both the light it was given and its keyframe copy, so they go with it.
void FlashDelete(QTask* task, void*) {
  FlashTask* f = QTask_As<FlashTask>(task);
  if (f->light) DynLight_Remove(f->world, f->light);
  f->light = nullptr;
  Mem_Free(f->keyframes);
  f->keyframes = nullptr;
}

}  // namespace

void AnimRigidDynCubeObj_Init() {
  g_rigidType = QTaskType_Define("AnimRigidDynCubeObj", sizeof(AnimRigidDynCubeObj), RigidDynCubeObj_GetTypeId(), 0);
  const u16 t = g_rigidType;
  QTaskType_SetHandler(t, QTaskEvent_Create, RigidCreate);
  // Movement comes from channel records alone, so the object's own tick does nothing.
  QTaskType_SetHandler(t, QTaskEvent_Run, QTask_NullHandler);
  // The delete stays the inherited one, which takes the object out of its tree.
  QTaskType_SetHandler(t, ParamEvent_LevelLoaded(), RigidLevelLoaded);
  QTaskType_SetHandler(t, ParamEvent_GetDeclarations(),
                       [](QTask*, void* out) { *static_cast<ParamList**>(out) = g_rigidParams; });
  QTaskType_SetHandler(t, AnimTaskEvent_ApplyChannels(), RigidApply);
  QTaskType_SetHandler(t, AnimTaskEvent_GetChannelInfo(), [](QTask*, void* param) {
    auto* q = static_cast<AnimChannelInfoQuery*>(param);
    q->out = AnimRigidDynCubeObj_GetChannelInfo(q->index);
  });
  QTaskType_SetHandler(t, AnimTaskEvent_GetStateSize(),
                       [](QTask*, void* out) { *static_cast<i32*>(out) = kAnimRigidStateSize; });
  QTaskType_SetHandler(t, AnimTaskEvent_SaveState(), RigidSave);
  QTaskType_SetHandler(t, AnimTaskEvent_LoadState(), RigidLoad);
  // This object only lends a base address and its members' addresses to the declarations; it is
  // gone once Init returns.
  AnimRigidDynCubeObj o{};
  g_rigidParams = ParamList_Create(3);
  Param_Declare(g_rigidParams, &o, &o.position, i32(ParamType_GetObjectPos()), kParamFlagsDefault, nullptr);
  Param_Declare(g_rigidParams, &o, &o.orientation, i32(ParamType_GetReal32x9()), kParamFlagsDefault, nullptr);
  Param_Declare(g_rigidParams, &o, &o.model, i32(ParamType_GetString16()), kParamFlagsDefault, nullptr);
}

// Resetting both globals makes a second call, or one without Init, do nothing.
void AnimRigidDynCubeObj_Shutdown() {
  if (g_rigidParams) ParamList_Free(g_rigidParams);
  g_rigidParams = nullptr;
  if (g_rigidType != kQTaskTypeUndefined) QTaskType_Undefine(g_rigidType);
  g_rigidType = kQTaskTypeUndefined;
}

u16 AnimRigidDynCubeObj_GetTypeId() { return g_rigidType; }
const AnimChannelInfo* AnimRigidDynCubeObj_GetChannelInfo(i32 index) {
  return index >= 0 && u32(index) < kAnimRigidChannels ? &kRigidChannels[index] : nullptr;
}

void AnimScaleTask_Init() {
  g_scaleType = QTaskType_Define("AnimScaleTask", sizeof(AnimScaleTask), AnimTask_GetTypeId(), 0);
  QTaskType_SetHandler(g_scaleType, QTaskEvent_Create, ScaleCreate);
  QTaskType_SetHandler(g_scaleType, QTaskEvent_Run, ScaleRun);
  QTaskType_SetHandler(g_scaleType, ParamEvent_GetDeclarations(),
                       [](QTask*, void* out) { *static_cast<ParamList**>(out) = g_scaleParams; });
  g_scaleParams = ParamList_Create(6);
  // Without the two buttons AnimTask declares six parameters, the number the list was created for.
  AnimTask_DeclareParams(g_scaleParams, false);
}

void AnimScaleTask_Shutdown() {
  if (g_scaleParams) ParamList_Free(g_scaleParams);
  g_scaleParams = nullptr;
  if (g_scaleType != kQTaskTypeUndefined) QTaskType_Undefine(g_scaleType);
  g_scaleType = kQTaskTypeUndefined;
}

u16 AnimScaleTask_GetTypeId() { return g_scaleType; }

void FlashTask_Init() {
  g_flashType = QTaskType_Define("FlashTask", sizeof(FlashTask), QTask_GetBaseType(), 2);
  QTaskType_SetHandler(g_flashType, QTaskEvent_Run, FlashRun);
  QTaskType_SetHandler(g_flashType, QTaskEvent_Delete, FlashDelete);
}

void FlashTask_Shutdown() {
  if (g_flashType != kQTaskTypeUndefined) QTaskType_Undefine(g_flashType);
  g_flashType = kQTaskTypeUndefined;
}

u16 FlashTask_GetTypeId() { return g_flashType; }

// The list is checked before anything is created, so after a null return the light still belongs
// to the caller; on success the task takes it over.
FlashTask* FlashTask_Create(QTask* parent, const FlashTaskParam* p) {
  if (!p || !p->keyframes || p->count == 0) {
    Sys_Warning("FlashTask: no keyframes; the flash is not created");
    return nullptr;
  }
  // The deltas divide by the ticks of every keyframe but the last.
  for (u32 i = 0; i + 1 < p->count; ++i)
    if (p->keyframes[i].ticks == 0) {
      Sys_Warning("FlashTask: keyframe %u lasts 0 ticks; the flash is not created", i);
      return nullptr;
    }
  QTask* task = QTask_New(parent, g_flashType, nullptr);
  FlashTask* f = QTask_As<FlashTask>(task);
  // FlashTask_Init registers no create handler, so the members behind the task header are cleared
  // and filled here.
  std::memset(reinterpret_cast<u8*>(f) + sizeof(QTask), 0, sizeof *f - sizeof(QTask));
  f->light = p->light;
  f->world = p->world;
  f->position = p->position;
  f->keyframes = static_cast<FlashKeyframe*>(Mem_Alloc(sizeof(FlashKeyframe) * p->count, alignof(FlashKeyframe)));
  std::memcpy(f->keyframes, p->keyframes, sizeof(FlashKeyframe) * p->count);
  f->count = p->count;
  f->deleteAtEnd = p->deleteAtEnd;
  // The first tick starts the segment from keyframe 0.
  f->holding = 1;
  return f;
}
