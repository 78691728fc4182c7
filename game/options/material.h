// Game materials: 32 surface slots that join the engine's material values (read by the
// world's collision and tracing code) with the game's own description of the surface: name,
// tuning values, footstep, ricochet and other sound names, and two impact effects, each an
// effect task type with an argument block that the type parsed from the definition itself.
// "LOCAL:material/material.qsc" fills the table once at start-up.
#pragma once
#include "core/types.h"

struct ScriptArgs;
struct TraceResult;
struct World;

constexpr u32 kGameMaterialCount = 32;
constexpr u32 kGameMaterialNameSize = 32;

struct GameMaterialRecord {
  // The engine's material record, as the world code reads it.
  f32 engine[8];
  char name[kGameMaterialNameSize];
  f32 tuning[3];
  u8 tuningByte;
  f32 footstepNoiseRange;  // metres
  char footstepSounds[6][kGameMaterialNameSize];
  char soundName7[kGameMaterialNameSize];
  char soundName8[kGameMaterialNameSize];
  char ricochetSounds[6][kGameMaterialNameSize];
  char furtherNames[2][kGameMaterialNameSize];
  u16 effect1Type;
  void* effect1Args;
  u16 effect2Type;
  void* effect2Args;
  u8 defined;
};

// Event records, sent at type level (no task) to an effect task type.
struct GameMaterialArgsSizeRecord {
  u32 size;  // written by the handler
};
struct GameMaterialParseArgsRecord {
  void* block;
  const ScriptArgs* args;
  u32 firstArg;
  u32 argsRead;  // written by the handler
};
struct GameMaterialImpactRecord {
  const TraceResult* trace;
  void* block;
  f32 direction[3];
  u32 flag;
};

void GameMaterial_Define();
void GameMaterial_Shutdown();
// Runs "LOCAL:material/material.qsc" once.
void GameMaterial_LoadParameters();
// Hands the world a pointer to every slot, defined or not.
void GameMaterial_SetWorldMaterials(World* world);
void GameMaterial_CreateImpactEffect(u16 effectType, void* block, const TraceResult* trace, u32 flag,
                                     const f32* direction);

int GameMaterialEvent_GetArgsSize();
int GameMaterialEvent_ParseArgs();
int GameMaterialEvent_Impact();

// Slot 0 .. 31, or null.
GameMaterialRecord* GameMaterial_Get(i32 slot);
i32 GameMaterial_GetActive();
