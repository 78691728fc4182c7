// Least body of the weapon definitions, standing in until the module is built: a small table
// filled by hand, no enumerations, and nothing to open.
#include "weapons/weapontype.h"

namespace {
WeaponType g_types[kWeaponTypeStubMax];
u32 g_count = 0;
}  // namespace

WeaponType* WeaponType_Find(i32 id) {
  for (u32 i = 0; i < g_count; ++i)
    if (g_types[i].id == id) return &g_types[i];
  return nullptr;
}

WeaponType* WeaponTypeStub_Add(const WeaponType& definition) {
  if (g_count >= kWeaponTypeStubMax) return nullptr;
  g_types[g_count] = definition;
  return &g_types[g_count++];
}

void WeaponTypeStub_Clear() { g_count = 0; }
EnumList* WeaponType_GetKindEnum() { return nullptr; }
EnumList* WeaponType_GetSightDisplayEnum() { return nullptr; }
EnumList* WeaponType_GetAmmoDisplayEnum() { return nullptr; }
void WeaponType_OpenAll() {}
