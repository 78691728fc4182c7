/*
 * Fills a fixed table of ammunition types from scripts and finds records by id or kind.
 * AmmoType_LoadAll empties the table and passes what it finds in the ammunition folder to
 * AmmoType_Open; the scripts call AmmoType_ScriptDefine, which appends a record and registers its
 * name as a constant. g_types and g_registered run in step, with g_count entries in use.
 */
#include "game/weapons/ammo.h"

#include <cstdio>

#include "core/error.h"
#include "core/file.h"
#include "core/level/param_enum.h"
#include "core/script/scriptfile.h"
#include "core/task.h"
#include "game/weapons/ammopouch.h"

#define ARG(field, kind) {u32(offsetof(AmmoType, field)), DefArgKind::kind, 0}
#define TEXT(field) {u32(offsetof(AmmoType, field)), DefArgKind::Text, u32(sizeof(AmmoType::field))}

// A row's index is the argument number, not the field's place in the struct: ammoKind is the
// second field of AmmoType but argument 4.
const DefArg kAmmoTypeArgTable[kAmmoTypeArgs] = {
    ARG(ammoId, Int),
    {0, DefArgKind::Skip, 0},  // 1: the name, registered as a constant, not kept
    TEXT(shortName),
    TEXT(longText),
    ARG(ammoKind, Int),
    ARG(spareReal, Real),
    ARG(tracerStartColour[0], Int),
    ARG(tracerStartColour[1], Int),
    ARG(tracerStartColour[2], Int),
    ARG(tracerEndColour[0], Int),
    ARG(tracerEndColour[1], Int),
    ARG(tracerEndColour[2], Int),
    ARG(tracers, Int),
    TEXT(pickupModel),
    TEXT(spareModel),
};

#undef ARG
#undef TEXT

namespace {

AmmoType g_types[kAmmoTypeMax];
char g_registered[kAmmoTypeMax][128];  // each record's id constant
u32 g_count = 0;
DefScript g_script{"ammunition definition script"};

}  // namespace

ScriptValue* AmmoType_ScriptDefine(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  const char* file = g_script.FileName();
  // Tested before anything is stored, because a 33rd type would write past the end of both arrays.
  if (g_count >= kAmmoTypeMax) Sys_Fatal("%s: more than %u ammunition types are defined", file, kAmmoTypeMax);
  if (args->count < kAmmoTypeArgs)
    Sys_Fatal("%s: DefineAmmoType has %u arguments, at least %u", file, args->count, kAmmoTypeArgs);
  AmmoType r{};
  DefScript_ReadArgs(&r, args, kAmmoTypeArgTable, kAmmoTypeArgs);
  char name[128];
  Script_GetStringArg(args, 1, name, sizeof name);
  DefScript_RegisterConstant(g_script, name, r.ammoId);
  // The name is kept beside the record because AmmoType_Clear needs it to unregister the constant.
  std::snprintf(g_registered[g_count], sizeof g_registered[g_count], "%s", name);
  g_types[g_count++] = r;
  ScriptValue_SetInt(out, 1);
  return out;
}

void AmmoType_Init() {
  // The function must be known before AmmoType_LoadAll, whose scripts call it.
  Script_RegisterIntFunction("DefineAmmoType", AmmoType_ScriptDefine, 0, -1);
  AmmoType_LoadAll();
}

void AmmoType_Shutdown() {
  AmmoType_Clear();
  DefScript_UnregisterSymbol("DefineAmmoType");
}

void AmmoType_LoadAll() {
  AmmoType_Clear();
  FS_FindFiles("LOCAL:ammo", [](const FSFindEntry* e, void*) { AmmoType_Open(e); }, nullptr);
}

void AmmoType_Open(const FSFindEntry* entry) {
  DefScript_OpenFolder(g_script, entry, "ammo.qsc", "AmmoType_Open");
}

void AmmoType_Clear() {
  for (u32 i = 0; i < g_count; ++i) {
    DefScript_UnregisterSymbol(g_registered[i]);
    g_registered[i][0] = 0;
  }
  g_count = 0;
}

u32 AmmoType_GetCount() { return g_count; }

// The pointer leads into the shared table, so after a reload the same slot may hold another type.
// If two records have the same id, the one defined first is found.
AmmoType* AmmoType_Find(i32 ammoId) {
  for (u32 i = 0; i < g_count; ++i)
    if (g_types[i].ammoId == ammoId) return &g_types[i];
  return nullptr;
}

AmmoType* AmmoType_FindByOtherId(i32 kind) {
  for (u32 i = 0; i < g_count; ++i)
    if (g_types[i].ammoKind == kind) return &g_types[i];
  return nullptr;
}

// A null name gives 0; otherwise the name is evaluated as a script expression, which is how a
// registered constant turns into its id.
i32 AmmoType_IdFromName(const char* name) { return name ? Script_EvalIntString(name) : 0; }
EnumList* AmmoType_GetIdEnum() { return AmmoPouch_GetIdEnum(); }
