// A missile model's physics definition as the loader reads it: the input is the arguments of a
// DefinePhysicsObjType call of the missile task type after its common part (contact points and
// rest thresholds), so that the vehicle block and the missile's own tail (smoke and steering
// kinds, fuel, the trail's sizes, interval and life, the sprite and flight sound names) are read
// from whatever follows. The call runs as a script with a step limit; a refused input unwinds.
// Every block read must be whole, and whatever was defined is unloaded after each input.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/level/param_types.h"
#include "core/script/codegen.h"
#include "core/script/qvm.h"
#include "core/script/qvm_asm.h"
#include "core/script/symbols.h"
#include "core/task.h"
#include "engine_objects/physics/physicsobj.h"
#include "engine_objects/physics/vehicle.h"
#include "engine_objects/physicsobjtype.h"
#include "fuzz/fuzz_hooks.h"
#include "fuzz/fuzz_script.h"
#include "level_objects/vehicles/missile.h"
#include "world/areagrid.h"
#include "world/dyncubeobj.h"
#include "world/dyncubetree.h"
#include "world/magicobj.h"
#include "world/qobj.h"

namespace {

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  Fuzz_InstallHooks();
  Script_Init();
  Script_SetWarningLevelValue(SCRIPT_WARNINGLEVEL_NO_WARNINGS);
  QVM_InitOpcodeMatrix();
  QVMAsm_Init();
  Script_GenInit();
  QTask_Init();
  ParamTypes_Init();
  ParamTypes_DefineStandard();
  QObj_DefineType();
  DynCubeObj_DefineType();
  DynCubeTree_InitEvents();
  AreaGrid_Init();
  RigidDynCubeObj_DefineType();
  MagicObj_DefineType();
  MagicObjContainer_DefineType();
  PhysicsObjType_Init();
  PhysicsObj_Init();
  PhysicsMagicObj_Init();
  Vehicle_Init();
  Missile_Init();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup();
  if (size > 4096) return 0;
  // The common part of a missile "m" with one contact point, then the input as the rest.
  std::string text = "DefinePhysicsObjType(TASKTYPE_MISSILE, 0, 1.0, 0.2, 1.0, 0.2, \"m\", \"\", \"m\", 1,"
                     " 0, 0, 0, 0.1, 0.0, 0.5, 0.0, 0.0, ";
  text.append(reinterpret_cast<const char*>(data), size);
  text += ");";
  Fuzz_RunScriptSource(reinterpret_cast<const uint8_t*>(text.data()), text.size(), 20000);
  for (u32 i = 0; i < PhysicsObjType_GetCount(); ++i) {
    const PhysicsObjType* r = PhysicsObjType_GetRecord(i);
    const auto* b = static_cast<const MissileBlock*>(r->extra);
    if (!b) continue;
    if (b->vehicle.dragPointCount < 0 || b->vehicle.dragPointCount > i32(kVehicleMaxDragPoints)) __builtin_trap();
    // The names are terminated within their fields.
    if (strnlen(b->smokeSprite, sizeof b->smokeSprite) == sizeof b->smokeSprite) __builtin_trap();
    if (strnlen(b->flightSound, sizeof b->flightSound) == sizeof b->flightSound) __builtin_trap();
  }
  PhysicsObjType_UnloadAll();
  return 0;
}
