// The layered start and stop of every module of the engine and of the game.
//
// One ordered table holds every module's start and stop function. The order is fixed: it
// decides the task type ids (a type gets the first free type record), the allocated event
// numbers and that every parent type is defined before its children. The layers nest: a
// layer's start first starts the layer below it and then runs its own rows; its stop first
// stops its own rows in reverse and then the layer below. Layer 3 has no rows of its own: it
// starts the core and then layer 4, and stops layer 4 and then the core.
//
//   Game_DefineAllTypes      list G, then the model base count
//    EngineTypes_Init        the AI graph layer
//     EngineTypeList_Init    list E
//      EngineLayer1_Init .. EngineLayer2_Init, EngineLayer3_Init
//        EngineCore_Init -> EngineSystem_Init -> EnginePlatform_Init
//        EngineLayer4_Init -> EngineLayer5_Init -> EngineLayer6_Init -> EngineLayer7_Init
//
// So the executed start order is: platform, system, core, layers 7 to 4, layers 2 and 1,
// list E, the AI graph layer, list G; the stop order is its exact reverse, skipping the rows
// that have no stop.
#pragma once

#include <span>

#include "core/types.h"

enum class StartupLayer : u8 {
  Platform,
  System,
  Core,
  Layer7,
  Layer6,
  Layer5,
  Layer4,
  Layer2,
  Layer1,
  EngineList,  // list E, the engine's types
  AIGraph,
  GameList,  // list G, the game's types
  Last,      // after every definition
};

using StartupFn = void (*)();

struct StartupStep {
  StartupLayer layer;
  // The entries of the order this row stands for, separated by spaces: the task types a start
  // function defines, or the start function itself where it defines no type.
  const char* entries;
  const char* startName;
  StartupFn start;  // null: a stop step without a start step
  const char* stopName;
  StartupFn stop;  // null: a start step without a stop step
};

// The rows in start order.
std::span<const StartupStep> Startup_GetSteps();

// Called with each row's function name just before it runs (start = true for a start step).
using StartupTraceHook = void (*)(const char* function, bool start);
void Startup_SetTraceHook(StartupTraceHook hook);

// Everything: called once by Game_Init and Game_Shutdown.
void Game_DefineAllTypes();
void Game_UndefineAllTypes();
// The same two, under the names the program entry uses.
void Startup_Start();
void Startup_Stop();

void EngineTypes_Init();
void EngineTypes_Shutdown();
// Every type above the screen's layer: for a program part (a test's scene) that started the
// layers up to the screen itself.
void Startup_StartAboveScreen();
void Startup_StopAboveScreen();
void EngineTypeList_Init();
void EngineTypeList_Shutdown();
void EngineLayer1_Init();
void EngineLayer1_Shutdown();
void EngineLayer2_Init();
void EngineLayer2_Shutdown();
void EngineLayer3_Init();
void EngineLayer3_Shutdown();
void EngineLayer4_Init();
void EngineLayer4_Shutdown();
void EngineLayer5_Init();
void EngineLayer5_Shutdown();
void EngineLayer6_Init();
void EngineLayer6_Shutdown();
void EngineLayer7_Init();
void EngineLayer7_Shutdown();
void EngineCore_Init();
void EngineCore_Shutdown();
void EngineSystem_Init();
void EngineSystem_Shutdown();
void EnginePlatform_Init();
void EnginePlatform_Shutdown();
