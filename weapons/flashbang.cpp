/*
 * Carries out a stun burst in two steps. The spawn places the task, hands the flash record to the
 * humans at once and asks for the burn mark; the task's first run adds the smoke, sound and AI
 * event, then deletes the task. Init must come before a spawn, which needs its event and type.
 */
#include "weapons/flashbang.h"

#include <cstring>

#include "ai/aievent.h"
#include "core/random.h"
#include "core/tasklist.h"
#include "engine_objects/sound/soundsys.h"
#include "game/game.h"
#include "humans/human.h"
#include "level/level.h"
#include "render/effects/particles.h"
#include "weapons/bullethole.h"
#include "weapons/explosion.h"
#include "world/trace.h"
#include "world/world.h"

namespace {

u16 g_type = kQTaskTypeUndefined;
int g_event = -1;
TextureRecord* g_burn = nullptr;
Sprite* g_smoke = nullptr;

FlashBang* Flash(QTask* t) { return QTask_As<FlashBang>(t); }
f32 Draw() { return f32(Rand_Float(Explosion_GetRandom())); }

// The spawn fills in the position after QTask_New, so the smoke object is made at the origin and
// its puffs are placed by the run. It hangs under the dynamic root because this task is gone after
// one run. Without a world it stays null.
void FlashBang_Create(QTask* task, void*) {
  FlashBang* f = Flash(task);
  std::memset(f->position, 0, sizeof f->position);
  f->smoke = nullptr;
  World* world = Game_GetWorld();
  if (!world) world = World_GetCurrent();
  if (!world) return;
  const f32 zero[3] = {0, 0, 0};
  const f32 colour[3] = {127, 127, 127};
  const f32 size[2] = {2457.6f, 2457.6f};
  f->smoke = Particles_Create(Level_GetDynamicRoot(), world, g_smoke, zero, colour, size, 819200.0f, 0x1000008, 0,
                              0.014583333f, 0.0f, 20, nullptr);
  Particles_SetAutoDelete(f->smoke, 1);
}

void FlashBang_Run(QTask* task, void*) {
  FlashBang* f = Flash(task);
  const Vec3d at{f->position[0], f->position[1], f->position[2]};
  // Three numbers are drawn per puff even without a smoke object, so the shared random state
  // advances by nine either way.
  for (int i = 0; i < 3; ++i) {
    const f32 up = (Draw() + 1.0f) * 1.5f * 4096000.0f * 0.000009259259f;
    const f32 brightness = (Draw() + 1.0f) * 0.25f;
    // Draws of 0, 0.5 and 1 give about -0.023, 0.020 and 0.064: either direction, but leaning to
    // the positive.
    const f32 spin = ((Draw() - 0.5f) * 2.0f) * 0.04363323f + 0.020362176f;
    const f32 velocity[3] = {0, 0, up};
    if (f->smoke) Particles_Add(f->smoke, at, velocity, brightness, spin, 0.0f, 1.0f, 90, 30);
  }
  if (QTask* sound = SoundSys_CreateSound(Level_GetDynamicRoot(), "explo_flash"))
    SoundSys_SetPosition(sound, f->position);
  const AIWorldEvent event{AIEVENT_FLASHBANG, -1, AIEventFilter_InView | AIEventFilter_InRange, 40960.0f, &at, task,
                           nullptr};
  HumanAI_BroadcastWorldEvent(&event);
  // Deletion comes last, as the event names this task as its source.
  QTask_Delete(task);
}

}  // namespace

int FlashBang_GetEventId() { return g_event; }
u16 FlashBang_GetTypeId() { return g_type; }

QTask* FlashBang_Spawn(const f64 position[3], const TraceResult* surface, f32 radius) {
  QTask* task = QTask_New(Level_GetDynamicRoot(), g_type, nullptr);
  FlashBang* f = Flash(task);
  for (int i = 0; i < 3; ++i) f->position[i] = position[i];
  // The record points into the task, so the position must be filled in first.
  FlashRecord record{f->position, radius};
  if (QTaskList* humans = Human_GetAll()) {
    for (u32 i = 0; i < humans->count; ++i) QTask_Call(humans->tasks[i], g_event, &record);
  }
  BulletHole_Request(surface, g_burn, kFlashBangBurnSize);
  return task;
}

void FlashBang_Init() {
  g_event = QTaskEvent_Allocate(QTask_GetBaseType());
  g_type = QTaskType_Define("FlashBang", sizeof(FlashBang), QTask_GetBaseType(), 4);
  QTaskType_SetHandler(g_type, QTaskEvent_Create, FlashBang_Create);
  QTaskType_SetHandler(g_type, QTaskEvent_Run, FlashBang_Run);
  QTaskType_SetHandler(g_type, QTaskEvent_Delete, QTask_NullHandler);
  g_burn = Game_RegisterTexture("burn1.tex");
  g_smoke = Game_RegisterSprite("smoke1.spr");
}

// The checks and resets let this run twice, or without an init.
void FlashBang_Shutdown() {
  if (g_event >= 0) QTaskEvent_Free(g_event);
  g_event = -1;
  if (g_type != kQTaskTypeUndefined) QTaskType_Undefine(g_type);
  g_type = kQTaskTypeUndefined;
  g_burn = nullptr;
  g_smoke = nullptr;
}
