// Weapon and ammunition definition scripts as their loaders run them: the input is a script's
// source, compiled and assembled into a program that runs with a step limit against the two
// definition functions and a shot task type that reads a block of its own. A refused input
// (a fatal error such as a full table or a missing argument) unwinds; the tables are emptied
// after each input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "core/script/codegen.h"
#include "core/script/qvm_asm.h"
#include "core/script/symbols.h"
#include "core/task.h"
#include "fuzz/fuzz_hooks.h"
#include "fuzz/fuzz_script.h"
#include "game/weapons/ammo.h"
#include "game/weapons/ammopouch.h"
#include "game/weapons/weapondef.h"

namespace {

u16 g_shotType = kQTaskTypeUndefined;

// A block of three integers; the count the type takes comes from the script, as a real shot
// type's would from its own arguments.
void ShotSize(QTask*, void* p) { *static_cast<i32*>(p) = 3 * sizeof(i32); }
void ShotParse(QTask*, void* p) {
  auto* r = static_cast<ArgsParseRecord*>(p);
  i32* block = static_cast<i32*>(r->block);
  for (int i = 0; i < 3; ++i) block[i] = Script_GetIntArg(r->call, u32(r->index++));
}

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
  AmmoPouch_Init();
  Script_RegisterIntFunction("DefineAmmoType", AmmoType_ScriptDefine, 0, -1);
  WeaponType_Define();
  g_shotType = QTaskType_Define("FuzzShot", sizeof(QTask), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_shotType, WeaponTypeEvent_GetShotArgsSize(), ShotSize);
  QTaskType_SetHandler(g_shotType, WeaponTypeEvent_ParseShotArgs(), ShotParse);
  Script_RegisterIntConstant("TASKTYPE_FUZZSHOT", g_shotType);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup();
  if (size > 8192) return 0;
  Fuzz_RunScriptSource(data, size, 20000);
  if (WeaponType_GetCount() > kWeaponTypeMax || AmmoType_GetCount() > kAmmoTypeMax) __builtin_trap();
  for (u32 i = 0; i < WeaponType_GetCount(); ++i) {
    const WeaponType* w = WeaponType_Get(i);
    // Every text of a record is terminated inside its field.
    for (const char* t : {w->idName, w->hudName, w->spareText4, w->modelName, w->casingModel, w->fireSound2})
      if (!std::memchr(t, 0, t == w->modelName || t == w->casingModel || t == w->fireSound2 ? 16 : 256))
        __builtin_trap();
    if (w->shotArgs && w->shotTaskType != g_shotType) __builtin_trap();
  }
  // Emptied as at shutdown: the blocks are freed and the id constants unregistered.
  WeaponType_Shutdown();
  WeaponType_Define();
  QTaskType_SetHandler(g_shotType, WeaponTypeEvent_GetShotArgsSize(), ShotSize);
  QTaskType_SetHandler(g_shotType, WeaponTypeEvent_ParseShotArgs(), ShotParse);
  AmmoType_Clear();
  return 0;
}
