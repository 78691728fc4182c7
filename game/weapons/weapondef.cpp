/*
 * Keeps the table of weapon definitions that the weapon scripts fill, and finds records by index,
 * id, model or task. WeaponType_Define comes first, because the scripts need its function and
 * constants; WeaponType_OpenAll then clears the table and runs the script of each folder, where
 * every DefineWeaponType call appends one record. Shot and weapon task types take part through
 * type-level events, called without a task, that size and parse their argument blocks and later
 * launch the shot. The blocks belong to the table and are freed when it is cleared.
 */
#include "game/weapons/weapondef.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/error.h"
#include "core/file.h"
#include "core/level/param_enum.h"
#include "core/memory.h"
#include "core/script/scriptfile.h"

// Int and Real entries are copied as four bytes whatever size is recorded, so a field listed with
// them must be an i32 or an f32.
#define ARG(field, kind) {u32(offsetof(WeaponType, field)), DefArgKind::kind, u32(sizeof(WeaponType::field))}
// The size counts the terminator: TEXT(modelName, 15) gives 16, the whole field, while
// TEXT(idName, 127) gives 128 and leaves the second half of the 256 bytes unused.
#define TEXT(field, chars) {u32(offsetof(WeaponType, field)), DefArgKind::Text, chars + 1}

// An entry's position is its argument number, so moving one changes what the scripts' calls mean.
// The list must have exactly kWeaponTypeFixedArgs entries: a missing one would be all zero, which
// reads as an Int at offset 0 and would overwrite weaponId.
const DefArg kWeaponTypeArgs[kWeaponTypeFixedArgs] = {
    ARG(weaponId, Int),         TEXT(idName, 127),          TEXT(hudName, 255),
    TEXT(spareText2, 255),      TEXT(spareText1, 255),      ARG(kind, Int),
    ARG(sightDisplay, Int),     ARG(ammoDisplay, Int),      ARG(spareInt1, Int),
    ARG(ammoKind, Int),         ARG(damage, Real),          ARG(penetration, Real),
    ARG(spareReal, Real),       ARG(throwSpeed, Real),      ARG(pellets, Int),
    ARG(roundsPerMinute, Int),  ARG(clipSize, Int),         ARG(burstLimit, Int),
    ARG(spreadFirst, Real),     ARG(spreadLater, Real),     ARG(recoilBase1, Real),
    ARG(recoilBase2, Real),     ARG(recoilRandom1, Real),   ARG(recoilRandom2, Real),
    TEXT(spareText3, 255),      ARG(range, Real),           TEXT(spareText4, 255),
    ARG(spareInt2, Int),        ARG(spareInt3, Int),        TEXT(modelName, 15),
    TEXT(casingModel, 15),      ARG(viewAnim[0], Int),      ARG(viewAnim[1], Int),
    ARG(viewAnim[2], Int),      ARG(viewAnim[3], Int),      ARG(viewAnim[4], Int),
    ARG(viewAnim[5], Int),      ARG(bodyAnim[0], Int),      ARG(bodyAnim[1], Int),
    // Arguments 39 to 41 fill upper-body entries 3, 4 and 2.
    ARG(bodyAnim[3], Int),      ARG(bodyAnim[4], Int),      ARG(bodyAnim[2], Int),
    ARG(bodyAnim[5], Int),      ARG(bodyAnim[6], Int),      TEXT(fireSound, 15),
    TEXT(fireSound2, 15),       ARG(aiNoiseRange, Real),    ARG(shotTaskType, Int),
};

#undef ARG
#undef TEXT

namespace {

WeaponType g_types[kWeaponTypeMax];
// The id constant each record registered: the weapon configuration may rename a record.
char g_registered[kWeaponTypeMax][128];
// Records 0 to g_count - 1 are in use. The array does not move, so a record pointer stays valid
// while others are added, until ClearTable lets the slots be used again.
u32 g_count = 0;
i32 g_maxId = 0;

int g_evShotSize = -1, g_evShotParse = -1, g_evLaunch = -1, g_evWeaponSize = -1, g_evWeaponParse = -1,
    g_evDefinition = -1, g_evGrip = -1;
// One list serves both allocation and release, so an event added here is covered in
// WeaponType_Define and WeaponType_Shutdown alike.
int* const kEvents[] = {&g_evShotSize, &g_evShotParse,  &g_evLaunch, &g_evWeaponSize,
                        &g_evWeaponParse, &g_evDefinition, &g_evGrip};

EnumList g_kindEnum, g_sightEnum, g_ammoDisplayEnum, g_idEnum;

struct Constant {
  const char* name;
  i32 value;
};
constexpr Constant kConstants[] = {
    {"WEAPONTYPE_GUN", WEAPONTYPE_GUN},
    {"WEAPONTYPE_PISTOL", WEAPONTYPE_PISTOL},
    {"WEAPONTYPE_SHOTGUN", WEAPONTYPE_SHOTGUN},
    {"WEAPONTYPE_KNIFE", WEAPONTYPE_KNIFE},
    {"WEAPONTYPE_GRENADE", WEAPONTYPE_GRENADE},
    {"WEAPONTYPE_BINOCULAR", WEAPONTYPE_BINOCULAR},
    {"WEAPONTYPE_MEDIPACK", WEAPONTYPE_MEDIPACK},
    {"WEAPONTYPE_PROXIMITYMINE", WEAPONTYPE_PROXIMITYMINE},
    {"SIGHTDISPLAYTYPE_NONE", SIGHTDISPLAYTYPE_NONE},
    {"SIGHTDISPLAYTYPE_CROSSHAIR", SIGHTDISPLAYTYPE_CROSSHAIR},
    {"AMMODISPLAYTYPE_NONE", AMMODISPLAYTYPE_NONE},
    {"AMMODISPLAYTYPE_NORMAL", AMMODISPLAYTYPE_NORMAL},
    {"AMMODISPLAYTYPE_CLIP", AMMODISPLAYTYPE_CLIP},
    {"AMMODISPLAYTYPE_BARREL", AMMODISPLAYTYPE_BARREL},
    {"AMMODISPLAYTYPE_SHELL", AMMODISPLAYTYPE_SHELL},
    {"AMMODISPLAYTYPE_GRENADE", AMMODISPLAYTYPE_GRENADE},
};

DefScript g_script{"weapon definition script"};

// Frees the blocks and forgets the records with their id constants.
void ClearTable() {
  for (u32 i = 0; i < g_count; ++i) {
    WeaponType& r = g_types[i];
    for (void** block : {&r.weaponArgs, &r.shotArgs}) {
      if (*block) Mem_Free(*block);
      *block = nullptr;
    }
    DefScript_UnregisterSymbol(g_registered[i]);
    g_registered[i][0] = 0;
  }
  g_count = 0;
}

// Asks the task type for its block size and lets it parse its arguments from `index` on; the
// block or null. `index` is left at the first argument the type did not read.
void* ParseBlock(i32 type, int sizeEvent, int parseEvent, const ScriptArgs* args, i32* index) {
  QTaskHandler size = DefScript_TypeHandler(type, sizeEvent);
  // A type without a size handler, or one that reports no bytes, is not asked to parse either. The
  // index then stays where it was, and the caller takes that argument as the next item.
  if (!size) return nullptr;
  i32 bytes = 0;
  size(nullptr, &bytes);
  if (bytes <= 0) return nullptr;
  void* block = Mem_Alloc(size_t(bytes), 8);
  // Fields that the parser leaves alone read as zero, and so does the whole block when the type
  // has no parse handler.
  std::memset(block, 0, size_t(bytes));
  ArgsParseRecord record{block, args, *index};
  if (QTaskHandler parse = DefScript_TypeHandler(type, parseEvent)) parse(nullptr, &record);
  *index = record.index;
  return block;
}

}  // namespace

// Takes one call from its argument list to a table slot: the fixed arguments, the shot type's own,
// the weapon task type and that type's own. If the shot type reads three arguments, they are 48 to
// 50, the weapon task type is argument 51 and its arguments start at 52. The checks of table
// space, count, id and name all come before a slot is taken.
ScriptValue* WeaponType_ScriptDefine(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  const char* file = g_script.FileName();
  if (g_count >= kWeaponTypeMax) Sys_Fatal("%s: more than %u weapon types are defined", file, kWeaponTypeMax);
  // Every fixed argument and the weapon task type.
  if (args->count < kWeaponTypeFixedArgs + 1)
    Sys_Fatal("%s: DefineWeaponType has %u arguments, at least %u", file, args->count, kWeaponTypeFixedArgs + 1);
  const i32 id = Script_GetIntArg(args, 0);
  for (u32 i = 0; i < g_count; ++i)
    if (g_types[i].weaponId == id) Sys_Fatal("Weapon ID %d not unique", id);

  WeaponType r{};
  DefScript_ReadArgs(&r, args, kWeaponTypeArgs, kWeaponTypeFixedArgs);
  // The argument table has no entry for this field, so each scripted record starts with it set.
  r.usableWhenEmpty = 1;
  DefScript_RegisterConstant(g_script, r.idName, id);
  if (id > g_maxId) g_maxId = id;

  // Counted before the task types parse, so that their blocks are freed with the table even
  // when a later argument is refused.
  std::memcpy(g_registered[g_count], r.idName, sizeof g_registered[g_count]);  // at most 127 and a 0
  WeaponType& slot = g_types[g_count++];
  slot = r;
  i32 next = i32(kWeaponTypeFixedArgs);
  // Without a shot type, next stays at 48 and the weapon task type is read from there.
  if (slot.shotTaskType != kQTaskTypeUndefined)
    slot.shotArgs = ParseBlock(slot.shotTaskType, g_evShotSize, g_evShotParse, args, &next);
  // The count check at the top could not know how many arguments the shot type would take, so the
  // index is checked again before it is used.
  if (next < 0 || u32(next) >= args->count)
    Sys_Fatal("%s: DefineWeaponType of %s has no weapon task type after its shot arguments", file, slot.idName);
  slot.weaponTaskType = Script_GetIntArg(args, u32(next));
  if (slot.weaponTaskType != kQTaskTypeUndefined) {
    // Steps past the type number, so that the parser starts at its own first argument.
    ++next;
    slot.weaponArgs = ParseBlock(slot.weaponTaskType, g_evWeaponSize, g_evWeaponParse, args, &next);
  }
  ScriptValue_SetInt(out, 1);
  return out;
}

void WeaponType_Define() {
  for (int* e : kEvents) *e = QTaskEvent_AllocatePlain(QTask_GetBaseType());
  // The handler itself checks for the least count, 49 arguments.
  Script_RegisterIntFunction("DefineWeaponType", WeaponType_ScriptDefine, 0, -1);
  // The constants are registered before the lists that pick them out by name pattern.
  for (const Constant& c : kConstants) Script_RegisterIntConstant(c.name, c.value);
  EnumList_Init(&g_kindEnum);
  EnumList_FromConstants(&g_kindEnum, "WEAPONTYPE_.*");
  EnumList_Init(&g_sightEnum);
  EnumList_FromConstants(&g_sightEnum, "SIGHTDISPLAYTYPE_.*");
  EnumList_Init(&g_ammoDisplayEnum);
  EnumList_FromConstants(&g_ammoDisplayEnum, "AMMODISPLAYTYPE_.*");
  EnumList_Init(&g_idEnum);
  EnumList_FromConstants(&g_idEnum, "WEAPON_ID_.*");
}

void WeaponType_Shutdown() {
  for (EnumList* l : {&g_idEnum, &g_ammoDisplayEnum, &g_sightEnum, &g_kindEnum}) EnumList_Free(l);
  ClearTable();
  // With the ids back at -1, DefScript_TypeHandler and WeaponType_FromTask answer null from here
  // on.
  for (int* e : kEvents) {
    if (*e >= 0) QTaskEvent_Free(*e);
    *e = -1;
  }
  for (const Constant& c : kConstants) DefScript_UnregisterSymbol(c.name);
  DefScript_UnregisterSymbol("DefineWeaponType");
}

void WeaponType_OpenAll() {
  // Without this, loading a second time would stop at the first weapon, whose id would no longer
  // be unique. Argument blocks taken from earlier records are freed here and must not be used
  // afterwards.
  ClearTable();
  FS_FindFiles("LOCAL:weapons", [](const FSFindEntry* e, void*) { WeaponType_Open(e); }, nullptr);
}

void WeaponType_Open(const FSFindEntry* entry) {
  DefScript_OpenFolder(g_script, entry, "weapon.qsc", "WeaponType_Open");
}

WeaponType* WeaponType_Get(u32 index) { return index < g_count ? &g_types[index] : nullptr; }
u32 WeaponType_GetCount() { return g_count; }
i32 WeaponType_GetMaxId() { return g_maxId; }

// DefineWeaponType refuses a repeated id, so the scripts cannot produce a second match.
WeaponType* WeaponType_Find(i32 weaponId) {
  for (u32 i = 0; i < g_count; ++i)
    if (g_types[i].weaponId == weaponId) return &g_types[i];
  return nullptr;
}

// Model names are not checked for being unique: of two weapons that share one, the weapon defined
// first is returned. The comparison is case-sensitive.
WeaponType* WeaponType_FindByModel(const char* name) {
  if (!name) return nullptr;
  for (u32 i = 0; i < g_count; ++i)
    if (std::strcmp(g_types[i].modelName, name) == 0) return &g_types[i];
  return nullptr;
}

// The task's type answers by writing its record's address into the pointer it is given; a type
// without a handler, or a handler that writes nothing, gives null.
WeaponType* WeaponType_FromTask(QTask* task) {
  if (!task || g_evDefinition < 0) return nullptr;
  QTaskHandler h = QTask_GetHandler(task->type, g_evDefinition);
  if (!h) return nullptr;
  WeaponType* definition = nullptr;
  h(task, &definition);
  return definition;
}

// Looks at direct children only, and passes over those that answer with no definition.
QTask* WeaponType_FindChildTask(QTask* task, i32 weaponId) {
  if (!task) return nullptr;
  for (QTask* c = QTask_FirstChild(task); c; c = QTask_NextSibling(c)) {
    const WeaponType* d = WeaponType_FromTask(c);
    if (d && d->weaponId == weaponId) return c;
  }
  return nullptr;
}

void WeaponType_LaunchShot(QTask* firer, QTask* holder, const f64* muzzlePoint, const Mat3* firerOrientation,
                           const f32* holderVelocity, const Mat3* shotOrientation, const WeaponType* definition,
                           const AmmoType* ammoType, f32 hitChance) {
  if (!definition || definition->shotTaskType == kQTaskTypeUndefined) return;
  QTaskHandler h = DefScript_TypeHandler(definition->shotTaskType, g_evLaunch);
  if (!h) return;
  // The record lives on this stack and carries the caller's pointers, so a launch handler must
  // copy whatever it needs after the call.
  ShotRecord shot{firer,          holder, muzzlePoint, firerOrientation,     holderVelocity, shotOrientation, 0, 0,
                  definition,     ammoType, definition->shotArgs, hitChance};
  h(nullptr, &shot);
}

EnumList* WeaponType_GetKindEnum() { return &g_kindEnum; }
EnumList* WeaponType_GetSightDisplayEnum() { return &g_sightEnum; }
EnumList* WeaponType_GetAmmoDisplayEnum() { return &g_ammoDisplayEnum; }
EnumList* WeaponType_GetIdEnum() { return &g_idEnum; }

int WeaponTypeEvent_GetShotArgsSize() { return g_evShotSize; }
int WeaponTypeEvent_ParseShotArgs() { return g_evShotParse; }
int WeaponTypeEvent_LaunchShot() { return g_evLaunch; }
int WeaponTypeEvent_GetWeaponArgsSize() { return g_evWeaponSize; }
int WeaponTypeEvent_ParseWeaponArgs() { return g_evWeaponParse; }
int WeaponTypeEvent_GetDefinition() { return g_evDefinition; }
int WeaponTypeEvent_GetGripPoints() { return g_evGrip; }
