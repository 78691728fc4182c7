/*
 * Lets a script replace weapon definitions through two task types, a container and the items under
 * it. WeaponConfig_Load runs the script and then sends the level-loaded event to the container's
 * children; each item looks up the WeaponType with its weaponId, overwrites it and notifies the
 * handlers of its weapon and shot task types. The parameter lists that describe the tasks' fields
 * are built once and handed out by the declaration handlers. WeaponConfig_DefineType must
 * therefore come before a load, and WeaponConfig_Shutdown after the last one.
 */
#include "game/weapons/config_weapon.h"

#include <cstdio>
#include <cstring>

#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_enum.h"
#include "core/level/param_types.h"

namespace {

u16 g_containerType = kQTaskTypeUndefined;
u16 g_itemType = kQTaskTypeUndefined;
ParamList* g_containerParams = nullptr;
ParamList* g_itemParams = nullptr;
int g_event = -1;
EnumList g_hearingEnum;
EnumList g_taskTypeEnum;
char g_currentPath[256];

void Container_Create(QTask* task, void*) {
  WeaponConfigContainerTask* c = QTask_As<WeaponConfigContainerTask>(task);
  c->pushButton = 0;
  std::snprintf(c->path, sizeof c->path, "%s", g_currentPath);
}

void Container_Declarations(QTask*, void* param) { *static_cast<ParamList**>(param) = g_containerParams; }

void Item_Create(QTask* task, void*) {
  WeaponConfigTask* item = QTask_As<WeaponConfigTask>(task);
  std::memset(&item->definition, 0, sizeof item->definition);
  // Two fields need a start value other than zero: an id left at 0 would name weapon 0, and
  // usableWhenEmpty is on unless the item's parameter turns it off.
  item->definition.weaponId = -1;
  item->definition.usableWhenEmpty = 1;
}

void Item_Declarations(QTask*, void* param) { *static_cast<ParamList**>(param) = g_itemParams; }

// The handler of a defined task type for the weapon-configuration event, or null.
QTaskHandler EventHandler(i32 type) {
  // The number comes from an item's parameters, so it is checked before it indexes the type table
  // and before the cast to u16 could wrap it into another type's id.
  if (type < 0 || type >= kQTaskMaxTypes || !g_QTaskTypes[type].defined) return nullptr;
  return QTask_GetHandler(u16(type), g_event);
}

// Copies the whole record, not just the parameters a script sets: a field left out still
// overwrites the definition with what the item holds. An item whose weaponId matches no definition
// changes nothing and calls no handler.
void Item_LevelLoaded(QTask* task, void*) {
  WeaponConfigTask* item = QTask_As<WeaponConfigTask>(task);
  WeaponType* definition = WeaponType_Find(item->definition.weaponId);
  if (!definition) return;
  // The definition keeps the extra-argument blocks that its task types parsed.
  void* shotArgs = definition->shotArgs;
  void* weaponArgs = definition->weaponArgs;
  *definition = item->definition;
  definition->shotArgs = shotArgs;
  definition->weaponArgs = weaponArgs;
  WeaponConfigEventRecord record{item, definition};
  // The handlers run without a task, hence the null, and only after the definition is complete, so
  // they can read the new values from the record. If both task types are the same, its handler is
  // called twice.
  if (QTaskHandler h = EventHandler(item->definition.weaponTaskType)) h(nullptr, &record);
  if (QTaskHandler h = EventHandler(item->definition.shotTaskType)) h(nullptr, &record);
}

void DeclareItemParams() {
  // This item is only a pattern for the addresses of the fields. It is gone when the function
  // returns, while the list lives on.
  WeaponConfigTask item{};
  WeaponType& d = item.definition;
  ParamList* l = g_itemParams;
  // The offsets in kWeaponTypeArgs count from the start of WeaponType, so the base is the
  // definition inside the item, not the item itself.
  u8* base = reinterpret_cast<u8*>(&d);
  const i32 tInt = i32(ParamType_GetInt32()), tReal = i32(ParamType_GetReal32());
  const i32 tS256 = i32(ParamType_GetString256()), tS16 = i32(ParamType_GetString16());
  const i32 tEnumInt = i32(ParamType_GetEnumInt32()), tEnumReal = i32(ParamType_GetEnumReal32());
  // Parameters 1 to 48 set the fields of DefineWeaponType's arguments 0 to 47, in that order.
  for (u32 a = 0; a < kWeaponTypeFixedArgs; ++a) {
    const DefArg& arg = kWeaponTypeArgs[a];
    // What is neither Int nor Real is declared as text, and the field's size picks the type: 16
    // bytes give String16, anything larger String256.
    i32 type = arg.kind == DefArgKind::Int ? tInt : arg.kind == DefArgKind::Real ? tReal : arg.size > 16 ? tS256 : tS16;
    const void* extra = nullptr;
    // The cases are argument indexes, one less than the parameter numbers: case 47 is parameter
    // 48. If rows of kWeaponTypeArgs move, these cases must move with them, or an enumeration list
    // ends up on the wrong field.
    switch (a) {
      case 5: type = tEnumInt, extra = WeaponType_GetKindEnum(); break;
      case 6: type = tEnumInt, extra = WeaponType_GetSightDisplayEnum(); break;
      case 7: type = tEnumInt, extra = WeaponType_GetAmmoDisplayEnum(); break;
      case 46: type = tEnumReal, extra = &g_hearingEnum; break;
      case 47: type = tEnumInt, extra = &g_taskTypeEnum; break;
      default: break;
    }
    Param_Declare(l, &item, base + arg.offset, type, a < 2 ? 3 : kParamFlagsDefault, extra);
  }
  Param_Declare(l, &item, &d.weaponTaskType, tEnumInt, kParamFlagsDefault, &g_taskTypeEnum);  // 49
  Param_Declare(l, &item, &d.usableWhenEmpty, i32(ParamType_GetBool8()), kParamFlagsDefault, nullptr);  // 50
}

}  // namespace

void WeaponConfig_DefineType() {
  g_event = QTaskEvent_Allocate(0);
  g_containerType =
      QTaskType_Define("WeaponConfigContainer", sizeof(WeaponConfigContainerTask), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_containerType, QTaskEvent_Create, Container_Create);
  QTaskType_SetHandler(g_containerType, ParamEvent_GetDeclarations(), Container_Declarations);
  QTaskType_SetHandler(g_containerType, ParamEvent_LevelLoaded(), QTask_NullHandler);
  g_itemType = QTaskType_Define("WeaponConfig", sizeof(WeaponConfigTask), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_itemType, QTaskEvent_Create, Item_Create);
  QTaskType_SetHandler(g_itemType, ParamEvent_GetDeclarations(), Item_Declarations);
  QTaskType_SetHandler(g_itemType, ParamEvent_LevelLoaded(), Item_LevelLoaded);

  EnumList_Init(&g_hearingEnum);
  EnumList_FromConstants(&g_hearingEnum, "HUMANAI_DETECTIONEVENT_.*_RANGE");
  EnumList_Init(&g_taskTypeEnum);
  EnumList_FromConstants(&g_taskTypeEnum, "TASKTYPE_.*");

  WeaponConfigContainerTask container{};
  g_containerParams = ParamList_Create(2);
  Param_Declare(g_containerParams, &container, &container.pushButton, i32(ParamType_GetPushButton()), 6, nullptr);
  Param_Declare(g_containerParams, &container, container.path, i32(ParamType_GetString256()), 2, nullptr);
  // The list must exist before DeclareItemParams, which adds to it through g_itemParams.
  g_itemParams = ParamList_Create(kWeaponConfigParams);
  DeclareItemParams();
}

// Releases everything WeaponConfig_DefineType made and puts the ids, the event and the list
// pointers back to their starting values.
void WeaponConfig_Shutdown() {
  EnumList_Free(&g_taskTypeEnum);
  EnumList_Free(&g_hearingEnum);
  ParamList_Free(g_itemParams);
  ParamList_Free(g_containerParams);
  g_itemParams = g_containerParams = nullptr;
  QTaskType_Undefine(g_itemType);
  QTaskType_Undefine(g_containerType);
  g_itemType = g_containerType = kQTaskTypeUndefined;
  QTaskEvent_Free(g_event);
  g_event = -1;
}

u16 WeaponConfigContainer_GetTypeId() { return g_containerType; }
u16 WeaponConfig_GetTypeId() { return g_itemType; }
int WeaponConfig_GetEvent() { return g_event; }

QTask* WeaponConfig_Load(QTask* parent, const char* path) {
  // Set before the script runs, because Container_Create copies it while the script builds the
  // container. The copy is cut to 255 characters, but the script is run from the full path; path
  // must not be null.
  std::snprintf(g_currentPath, sizeof g_currentPath, "%s", path);
  QTask* container = Level_RunScript(parent, path, 0);
  // Without a container there are no items to apply, so the definitions stay as they were and the
  // caller gets null.
  if (!container) return nullptr;
  // Each child's own handler, not its subtree (an item's children are its tweak values).
  QTask_CallChildren(container, ParamEvent_LevelLoaded(), nullptr);
  return container;
}
