// Weapon configuration: the WeaponConfigContainer that "LOCAL:weapons/weaponconfig.qsc"
// makes under the flow task, whose WeaponConfig items each replace the weapon definition of
// their weapon id once loaded, and give the weapon's task types a chance to read their own
// tweak values from the item (the weapon-configuration event).
#pragma once
#include "core/task.h"
#include "core/types.h"
#include "game/weapons/weapondef.h"

constexpr u32 kWeaponConfigParams = 50;

struct WeaponConfigContainerTask {
  QTask header;
  u8 pushButton;
  char path[256];
};

struct WeaponConfigTask {
  QTask header;
  WeaponType definition;
};

// The record of the weapon-configuration event, sent at type level.
struct WeaponConfigEventRecord {
  WeaponConfigTask* item;
  WeaponType* definition;
};

void WeaponConfig_DefineType();
void WeaponConfig_Shutdown();
u16 WeaponConfigContainer_GetTypeId();
u16 WeaponConfig_GetTypeId();
// Runs the script at path under the parent; the container it made, or null.
QTask* WeaponConfig_Load(QTask* parent, const char* path);
int WeaponConfig_GetEvent();
