// The listener, the SoundManager level object and the AnimSound animation-trigger kind.
#include <cstdio>
#include <cstring>

#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/script/symbols.h"
#include "engine_objects/animation/animtrigger.h"
#include "engine_objects/sound/soundsys.h"
#include "level/level.h"
#include "platform/audio/audio.h"

namespace {

u16 g_micType = kQTaskTypeUndefined;
// Stays -1 until SoundSysMicrophone_Init allocates it.
int g_listenerEvent = -1;
u16 g_managerType = kQTaskTypeUndefined;
ParamList* g_managerParams = nullptr;
u16 g_animSoundType = kQTaskTypeUndefined;

void Microphone_OnCreate(QTask* task, void*) {
  auto* m = QTask_As<MicrophoneTask>(task);
  m->orientation = Mat3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 0};
  m->position[0] = m->position[1] = m->position[2] = 0.0;
}

// Drives playback: each registered instance receives the listener and decides for itself, in its
// own handler, whether to play. The children run after that walk.
void Microphone_Run(QTask* task, void*) {
  SoundListenerArg arg{task, 1};
  QTaskList* list = SoundSys_GetInstanceList();
  // Refreshes neither add nor remove instances, so the list stands still during the walk.
  for (u32 i = 0; list && i < list->count; ++i) QTask_Call(list->tasks[i], g_listenerEvent, &arg);
  QTask_CallChildren(task, QTaskEvent_Run, nullptr);
}

// --- SoundManager ------------------------------------------------------------------------

void Manager_Create(QTask* task, void*) {
  auto* m = QTask_As<SoundManagerTask>(task);
  m->name[0] = 0;
  // A null handle means no sound has been started; Manager_LevelLoaded branches on it.
  m->handle = nullptr;
}
void Manager_Run(QTask* task, void*) { QTask_CallChildren(task, QTaskEvent_Run, nullptr); }
void Manager_Delete(QTask* task, void*) {
  auto* m = QTask_As<SoundManagerTask>(task);
  // Gives up the handle without stopping the sound it refers to.
  if (m->handle) QTaskHandle_Release(m->handle);
  m->handle = nullptr;
}
// Passes the position query on to the parent. With no parent the query stays empty, and a playing
// sound then uses its offset as its world position.
void Manager_Owner(QTask* task, void* param) {
  if (task->parent) QTask_Call(task->parent, SoundEvent_OwnerPosition(), param);
}
void Manager_Declarations(QTask*, void* param) { *static_cast<ParamList**>(param) = g_managerParams; }

void Manager_Play(SoundManagerTask* m) {
  // When no instance is created the handle stays null, so the next Manager_LevelLoaded tries
  // again.
  if (QTask* instance = SoundSys_CreateSound(&m->task, m->name)) m->handle = QTaskHandle_New(instance);
}

// Brings the playing sound into line with the name parameter: an empty name stops it, an unchanged
// name leaves it running, and a different one replaces it. It can be called repeatedly.
void Manager_LevelLoaded(QTask* task, void* param) {
  auto* m = QTask_As<SoundManagerTask>(task);
  // The name is filled in from outside as a level parameter, so it is terminated here before any
  // string function reads it.
  m->name[sizeof m->name - 1] = 0;
  if (!m->name[0]) {
    // The task is fetched and stopped before the handle is released, since the handle is the only
    // way to it.
    if (QTask* live = QTaskHandle_Get(m->handle)) SoundSys_Stop(live);
    if (m->handle) QTaskHandle_Release(m->handle);
    m->handle = nullptr;
    return;
  }
  // A null parameter or a zero byte passes the event on to the children. They get null in turn, so
  // a nested manager passes it on as well.
  if (!param || *static_cast<const u8*>(param) == 0) {
    for (QTask* c = QTask_FirstChild(task); c;) {
      // The next sibling is pushed before the call and taken back after it, so the loop does not
      // touch c once its handler has run.
      const int mark = QTask_WalkPush(QTask_NextSibling(c));
      QTask_Call(c, ParamEvent_LevelLoaded(), nullptr);
      c = QTask_WalkPop(mark);
    }
  }
  if (!m->handle) {
    Manager_Play(m);
    return;
  }
  QTask* live = QTaskHandle_Get(m->handle);
  if (live) {
    // Stays null when the instance has an empty name, because the name handlers then write
    // nothing; such an instance is replaced.
    char* name = nullptr;
    QTask_Call(live, SoundEvent_GetName(), &name);
    if (name && std::strcmp(name, m->name) == 0) return;
    SoundSys_Stop(live);
  }
  // Released even when the instance has already gone, because Manager_Play overwrites the handle.
  QTaskHandle_Release(m->handle);
  m->handle = nullptr;
  Manager_Play(m);
}

// --- AnimSound ----------------------------------------------------------------------------

void AnimSound_DataSize(QTask*, void* param) { *static_cast<i32*>(param) = i32(sizeof(AnimSoundData)); }
// Takes two script arguments from the trigger's position on: with index 4, the name is argument 4
// and the attach flag argument 5.
void AnimSound_Parse(QTask*, void* param) {
  auto* p = static_cast<AnimTriggerParseArgs*>(param);
  auto* d = static_cast<AnimSoundData*>(p->data);
  if (!d) return;
  Script_GetStringArg(p->args, u32(p->index), d->name, sizeof d->name);
  d->attach = u8(Script_GetIntArg(p->args, u32(p->index) + 1));
}
// With attach 0 the sound is created under the level's dynamic root and placed at the trigger's
// position; otherwise it is created on the animated object. A missing root or object means no
// sound.
void AnimSound_Fire(QTask*, void* param) {
  auto* f = static_cast<AnimTriggerFireArgs*>(param);
  const auto* d = static_cast<const AnimSoundData*>(f->data);
  if (!d) return;
  char name[kSoundNameSize];
  // The precision limits the read to the size of the field, so a name that fills it without a
  // terminator is still copied correctly.
  std::snprintf(name, sizeof name, "%.*s", int(sizeof d->name), d->name);
  if (d->attach == 0) {
    QTask* root = Level_GetDynamicRoot();
    if (!root) return;
    QTask* instance = SoundSys_CreateSound(root, name);
    // Without a position the instance keeps the offset of its definition.
    if (instance && f->position) SoundSys_SetPosition(instance, f->position);
  } else if (f->object) {
    SoundSys_CreateSound(f->object, name);
  }
}

}  // namespace

void SoundSysMicrophone_Init() {
  g_micType = QTaskType_Define("SoundSysMicrophone", sizeof(MicrophoneTask), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_micType, QTaskEvent_Create, Microphone_OnCreate);
  QTaskType_SetHandler(g_micType, QTaskEvent_Delete, QTask_NullHandler);
  QTaskType_SetHandler(g_micType, QTaskEvent_Run, Microphone_Run);
  // The playing sound types install a handler for this event when they are defined, so this must
  // run before their Init functions.
  g_listenerEvent = QTaskEvent_Allocate(QTask_GetBaseType());
}
void SoundSysMicrophone_Shutdown() {
  if (g_listenerEvent >= 0) QTaskEvent_Free(g_listenerEvent);
  g_listenerEvent = -1;
  QTaskType_Undefine(g_micType);
}

QTask* Microphone_Create(QTask* parent, void* world) { return QTask_New(parent, g_micType, world); }

// The first nine values are the matrix. The tenth is copied as raw bits into an integer counter;
// an ordinary conversion from float would change it.
void Microphone_Update(QTask* listener, const f32 orientation[10], const f64 position[3]) {
  auto* m = QTask_As<MicrophoneTask>(listener);
  std::memcpy(&m->orientation.m[0][0], orientation, sizeof(f32) * 9);
  std::memcpy(&m->orientation.counter, orientation + 9, sizeof(u32));
  std::memcpy(m->position, position, sizeof m->position);
  const f64 zero[3] = {0, 0, 0};
  Sound_SetListener(&m->orientation, m->position, zero);
}

// Points into the task, so it follows later updates and lasts no longer than the listener.
const f64* Microphone_GetPosition(QTask* listener) { return QTask_As<MicrophoneTask>(listener)->position; }
int SoundEvent_ListenerMoved() { return g_listenerEvent; }

// The event numbers are read while the handlers are set, so the sound and parameter events must be
// allocated beforehand.
void SoundManager_Init() {
  g_managerType = QTaskType_Define("SoundManager", sizeof(SoundManagerTask), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_managerType, QTaskEvent_Create, Manager_Create);
  QTaskType_SetHandler(g_managerType, QTaskEvent_Run, Manager_Run);
  QTaskType_SetHandler(g_managerType, QTaskEvent_Delete, Manager_Delete);
  QTaskType_SetHandler(g_managerType, SoundEvent_OwnerPosition(), Manager_Owner);
  QTaskType_SetHandler(g_managerType, ParamEvent_GetDeclarations(), Manager_Declarations);
  QTaskType_SetHandler(g_managerType, ParamEvent_LevelLoaded(), Manager_LevelLoaded);
  g_managerParams = ParamList_Create(1);
  SoundManagerTask proto{};
  Param_Declare(g_managerParams, &proto, &proto.name, i32(ParamType_GetString32()), kParamFlagsDefault, nullptr);
}
void SoundManager_Shutdown() {
  ParamList_Free(g_managerParams);
  g_managerParams = nullptr;
  QTaskType_Undefine(g_managerType);
}
u16 SoundManager_GetTypeId() { return g_managerType; }

// The handlers ignore their task argument and work on the trigger's data block. Scripts refer to
// this kind through the constant registered at the end.
void AnimSound_Init() {
  g_animSoundType = QTaskType_Define("AnimSound", sizeof(QTask), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_animSoundType, QTaskEvent_Create, QTask_NullHandler);
  QTaskType_SetHandler(g_animSoundType, QTaskEvent_Delete, QTask_NullHandler);
  QTaskType_SetHandler(g_animSoundType, AnimTriggerEvent_GetDataSize(), AnimSound_DataSize);
  QTaskType_SetHandler(g_animSoundType, AnimTriggerEvent_ParseArgs(), AnimSound_Parse);
  QTaskType_SetHandler(g_animSoundType, AnimTriggerEvent_Fire(), AnimSound_Fire);
  Script_RegisterIntConstant("TASKTYPE_ANIMSOUND", g_animSoundType);
}
void AnimSound_Shutdown() {
  Script_UnregisterSymbol("TASKTYPE_ANIMSOUND");
  QTaskType_Undefine(g_animSoundType);
}
u16 AnimSound_GetTypeId() { return g_animSoundType; }
