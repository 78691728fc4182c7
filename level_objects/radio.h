// Radio and Generator: destructible devices switched by a level expression.
// A Radio plays one of four tunes at random while on, waits 5 to 10 s after each, and plays its
// off sound when it goes off; the map computer shows it with the terminal's marker.
// A Generator plays its running sound while on and its stop sound when it goes off; with
// backup it switches itself back on for good a set time after it first went off.
// Both publish "%s.isOn" (the generator also "%s.nBackupTimer") beside "%s.isExploded".
#pragma once
#include "core/level/levelexpr.h"
#include "core/task.h"
#include "core/types.h"
#include "weapons/destructible.h"

constexpr i32 kRadioTunes = 4;
constexpr i32 kRadioPauseTicks = 150;  // and up to 149 more, drawn after each tune
constexpr i32 kGeneratorBackupNotStarted = -1;

struct Radio {
  ExplodeObject base;
  QTaskHandle tune;  // the tune playing, or none
  i32 pause;         // ticks to wait before the next tune, counted once the tune has ended
  u8 isOn;
  u8 exported;
  LevelExpression onExpression;
  char tuneSounds[kRadioTunes][16];
  char offSound[16];
};

struct Generator {
  ExplodeObject base;
  QTaskHandle running;  // the running sound, or none
  u8 isOn;
  u8 exported;
  LevelExpression onExpression;
  char runningSound[16];
  char stopSound[16];
  f32 backupDelay;  // seconds
  u8 backup;
  i32 backupTimer;  // ticks, kGeneratorBackupNotStarted until it first goes off
};

void Radio_Init();
void Radio_Shutdown();
u16 Radio_GetTypeId();
void Generator_Init();
void Generator_Shutdown();
u16 Generator_GetTypeId();
