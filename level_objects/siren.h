// Siren: a destructible loudspeaker. While its on expression holds it on it wails; once it has
// exploded and is still switched on it plays its damaged sound instead. Publishes "%s.isOn" and
// "%s.isLastOn" besides the parent's "%s.isExploded".
#pragma once
#include "core/level/levelexpr.h"
#include "core/task.h"
#include "core/types.h"
#include "weapons/destructible.h"

struct Siren {
  ExplodeObject base;
  char sirenSound[32];
  char damagedSound[32];
  LevelExpression onExpression;
  QTaskHandle sirenInstance;    // weak: a stopped sound deletes itself
  QTaskHandle damagedInstance;
  u8 isOn;
  u8 isLastOn;  // isOn of the previous tick
  u8 exported;
};

void Siren_Init();
void Siren_Shutdown();
u16 Siren_GetTypeId();
