// AlarmLight: a rotating warning lamp switched by a level expression. While on it plays its
// alarm sound and its reflector parts (AlarmLightReflector, made from the lamp's model) turn
// about their own axis and throw a glow towards a viewer in front; a bullet or a blast destroys
// it with a small explosion, after which it shows its wrecked model and stays dark. Publishes
// "%s.isOn" and "%s.isDestroyed".
#pragma once
#include "core/level/levelexpr.h"
#include "core/math.h"
#include "core/task.h"
#include "core/types.h"
#include "world/magicobj.h"
#include "world/sectors/sector.h"

constexpr f32 kAlarmLightSpinStep = 0.10471976f;  // radians a tick: one turn in 2 s
constexpr f32 kAlarmLightGlowSize = 6144.0f;      // half-size of the glow, world units

struct AlarmLight {
  SectorInteriorObject object;
  Vec3d position;
  Mat3 orientation;
  char offModel[16];
  char onModel[16];
  char wreckedModel[16];
  char alarmSound[16];
  char destructionSound[16];
  u8 isOn;
  u8 isDestroyed;
  u8 exported;
  LevelExpression onExpression;
  QTaskHandle alarmSoundInstance;  // weak: a stopped sound deletes itself
  u8 inWorld;
};

struct AlarmLightReflector {
  MagicObj part;  // its local pose is the part definition's
  QTask* lamp;
  f32 spin;       // radians
};

void AlarmLight_Init();
void AlarmLight_Shutdown();
u16 AlarmLight_GetTypeId();
u16 AlarmLightReflector_GetTypeId();
