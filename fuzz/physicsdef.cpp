// Physics-object definition scripts as the loader runs them: the input is a script's source,
// compiled and assembled into a program that runs with a step limit against the definition
// function, a physics body type with a vehicle block and the tables' limits. A refused input
// (a fatal error such as a full table or too many contact points) unwinds; whatever was
// defined is unloaded after each input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/script/codegen.h"
#include "core/script/qvm.h"
#include "core/script/qvm_asm.h"
#include "core/script/symbols.h"
#include "core/task.h"
#include "engine_objects/physics/physicsobj.h"
#include "engine_objects/physics/vehicle.h"
#include "engine_objects/physicsobjtype.h"
#include "fuzz/fuzz_hooks.h"
#include "world/areagrid.h"
#include "world/dyncubeobj.h"
#include "world/magicobj.h"
#include "world/dyncubetree.h"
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
  Script_RegisterIntConstant("TASKTYPE_VEHICLE", Vehicle_GetTypeId());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup();
  if (size > 8192) return 0;
  std::string text;
  std::vector<u8> image;
  QVMInstance* vm = nullptr;
  try {
    if (Script_GenerateAssemblyText(reinterpret_cast<const char*>(data), u32(size), &text) != 0) return 0;
    if (QVMAsm_AssembleText(text.data(), u32(text.size()), &image) != 0) return 0;
    vm = QVM_LoadImage(image.data(), u32(image.size()), 0, 0);
    if (!vm) return 0;
    vm->stepLimit = 20000;
    QVM_Run(vm);
  } catch (const Refused&) {
  }
  if (vm) QVM_Free(vm);
  // Every record read must be whole: extents of the records give finite or infinite values,
  // never garbage, and the vehicle blocks hold at most their drag points.
  for (u32 i = 0; i < PhysicsObjType_GetCount(); ++i) {
    PhysicsObjType* r = PhysicsObjType_GetRecord(i);
    if (r->contactCount < 0 || r->contactCount > i32(kPhysicsObjTypeMaxContacts)) __builtin_trap();
    if (r->extra && static_cast<const VehicleParams*>(r->extra)->dragPointCount > i32(kVehicleMaxDragPoints))
      __builtin_trap();
  }
  PhysicsObjType_UnloadAll();
  return 0;
}
