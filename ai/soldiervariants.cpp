/*
 * Builds three soldier records from compile-time tables and hands them to the shared soldier code.
 * The pistol record is made during its Init from a copy of g_humanSoldierKind, while the other two
 * are written out here and only get their state table at Init. Each Init then passes its record's
 * address to HumanSoldier_DefineKind, Shutdown passes the same address to
 * HumanSoldier_UndefineKind, and the type ids are read from the records.
 */
#include "ai/soldiervariants.h"

#include <array>
#include <iterator>

namespace {

// Below 12 the factor repeats by remainder: zone 7 gives 7 % 3 = 1, so 0.75. Zones from 15 up give
// 100.
constexpr f32 Factor(u32 zone) {
  if (zone < 12) return zone % 3 == 0 ? 0.5f : zone % 3 == 1 ? 0.75f : 1.0f;
  return zone < 15 ? 1.0f : 100.0f;
}

// A hit-zone table from the flinch and head-shot death of each zone (both deaths alike).
constexpr std::array<HumanHitZoneRow, kHumanHitZones> Zones(const i32 (&flinch)[kHumanHitZones],
                                                            const i32 (&death)[kHumanHitZones]) {
  std::array<HumanHitZoneRow, kHumanHitZones> rows{};
  // The one death number fills both places after the flinch: pistol zone 14 becomes {1.0, {25, 28,
  // 28}}.
  for (u32 z = 0; z < kHumanHitZones; ++z) rows[z] = {Factor(z), {flinch[z], death[z], death[z]}};
  return rows;
}

constexpr std::array<HumanHitZoneRow, kHumanHitZones> kPistolZones =
    Zones({45, 45, 45, 48, 48, 48, 46, 46, 46, 47, 47, 47, 25, 25, 25, 25, 25},
          {26, 26, 26, 27, 27, 27, 26, 26, 26, 27, 27, 27, 27, 27, 28, 44, 24});
constexpr std::array<HumanHitZoneRow, kHumanHitZones> kRPGZones =
    Zones({13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13},
          {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 16, 18, 12});
constexpr std::array<HumanHitZoneRow, kHumanHitZones> kFemaleZones =
    Zones({6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6},
          {13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13});

// Only the second value differs between the two helpers: R(33) is {33, 1}, O(18) is {18, 0}.
constexpr HumanAnimationSlot R(u32 a) { return {a, 1}; }
constexpr HumanAnimationSlot O(u32 a) { return {a, 0}; }

// One entry per state, in state-number order. A list that is too short still compiles and leaves
// the last entries defaulted.
constexpr HumanAnimationSlot kPistolSlots[kHumanSoldierStates] = {
    R(2),  R(33), R(3),  R(4),  O(18), O(17), R(6),  O(21), O(34), O(49), O(5),  O(35), O(36),
    O(7),  O(8),  O(12), O(16), R(32), R(37), O(9),  O(20), O(19), R(11), O(22), O(10), O(15),
    O(13), O(14), O(23), R(2),  O(0),  O(31), O(0),  O(0),  O(0),  O(0),  R(39), O(2),
};
constexpr HumanAnimationSlot kRPGSlots[kSoldierRPGStates] = {
    R(2), R(3), R(4), R(6), O(5), O(7), O(9), O(8), R(11), O(19), O(10), R(2), O(0), O(0), O(0),
};
constexpr HumanAnimationSlot kFemaleSlots[kSoldierFemaleStates] = {
    R(6), R(3), R(2), R(9), O(15), O(14), O(7), O(8), R(6), O(0), O(0), O(0), O(6),
};

// Channels 2 to 9 as the soldier reads them, then the variant's own.
constexpr SoldierChannelBit kRPGChannels[] = {
    {SoldierChannel_RollLeft, SoldierCondition_RollLeft}, {SoldierChannel_RollRight, SoldierCondition_RollRight},
    {SoldierChannel_Forward, SoldierCondition_Forward},   {SoldierChannel_Backward, SoldierCondition_Backward},
    {SoldierChannel_Fire, SoldierCondition_Fire},         {SoldierChannel_AlternateFire, SoldierCondition_AlternateFire},
    {SoldierChannel_Reload, SoldierCondition_Reload},     {SoldierChannel_Activate, SoldierCondition_Activate},
    {SoldierRPGChannel_Kneel, SoldierCondition_Kneel},
};
// The first eight pairs are copied by index, so they must stay first in kRPGChannels. Its ninth is
// left out because channel 21 means kneeling there but play-animation here.
constexpr SoldierChannelBit kFemaleChannels[] = {
    kRPGChannels[0], kRPGChannels[1], kRPGChannels[2], kRPGChannels[3],
    kRPGChannels[4], kRPGChannels[5], kRPGChannels[6], kRPGChannels[7],
    {SoldierFemaleChannel_Aim, SoldierFemaleCondition_Aim},
};

// The two masks differ only in bit 0x200000, SoldierFemaleCondition_Aim, which is set here and
// clear in the female mask.
constexpr u32 kRPGKept = 0xFFE3E01C;
constexpr u32 kFemaleKept = 0xFFC3E01C;

SoldierBodyKind MakePistol() {
  // Fields not assigned below keep the soldier's values, such as the state count, which fits
  // because both pistol tables have kHumanSoldierStates entries.
  SoldierBodyKind k = g_humanSoldierKind;  // the soldier's frame and rules
  k.name = "HumanSoldierPistol";
  k.zones = kPistolZones.data();
  k.slots = kPistolSlots;
  k.states = kHumanSoldierPistolStateTable.data();
  k.hierarchyType = 3;
  k.knifeSound = 0;
  k.deathFront = 27;
  k.deathBack = 28;
  k.deathA = 26;
  k.deathB = 24;
  k.kneelingDeath = 29;
  k.proneDeath = 30;
  k.gunAnimation = 39;
  // The copy brought the soldier's own type id along, and the pistol kind must not start with it.
  k.type = kQTaskTypeUndefined;
  return k;
}

}  // namespace

SoldierBodyKind g_humanSoldierPistolKind{};

// The values are positional, so their order must follow the fields of SoldierBodyKind. The nullptr
// is the state table, and the two -1 after the play-animation channel stand where the female
// record names its use-object and change-weapon channels.
SoldierBodyKind g_humanSoldierRPGKind{
    "HumanSoldierRPG", kRPGZones.data(), kRPGSlots, nullptr, kSoldierRPGStates,
    2, 2, 2,
    kRPGKept, kRPGChannels, u32(std::size(kRPGChannels)),
    SoldierRPGChannel_PlayAnimation, -1, -1,
    SoldierRPGCondition_PlayAnimation, 0,
    1, 0, 1, 0, 0,
    15, 16, 14, 12, -1, -1,
    -1, -1, -1,
    kQTaskTypeUndefined};

SoldierBodyKind g_humanSoldierFemaleKind{
    "HumanSoldierFemale", kFemaleZones.data(), kFemaleSlots, nullptr, kSoldierFemaleStates,
    6, -1, 6,
    kFemaleKept, kFemaleChannels, u32(std::size(kFemaleChannels)),
    SoldierFemaleChannel_PlayAnimation, SoldierFemaleChannel_UseObject, SoldierFemaleChannel_ChangeWeapon,
    SoldierFemaleCondition_PlayAnimation, SoldierFemaleCondition_UseObject,
    0, 0, 0, 1, 1,
    13, 13, 13, 13, -1, -1,
    SoldierFemaleState_OpenDoor, -1, -1,
    kQTaskTypeUndefined};

// The record must be complete before its address is handed over.
void HumanSoldierPistol_Init() {
  g_humanSoldierPistolKind = MakePistol();
  HumanSoldier_DefineKind(&g_humanSoldierPistolKind);
}
void HumanSoldierPistol_Shutdown() { HumanSoldier_UndefineKind(&g_humanSoldierPistolKind); }
void HumanSoldierRPG_Init() {
  g_humanSoldierRPGKind.states = kHumanSoldierRPGStateTable;  // tables of another unit: set at start
  HumanSoldier_DefineKind(&g_humanSoldierRPGKind);
}
void HumanSoldierRPG_Shutdown() { HumanSoldier_UndefineKind(&g_humanSoldierRPGKind); }
void HumanSoldierFemale_Init() {
  g_humanSoldierFemaleKind.states = kHumanSoldierFemaleStateTable;
  HumanSoldier_DefineKind(&g_humanSoldierFemaleKind);
}
void HumanSoldierFemale_Shutdown() { HumanSoldier_UndefineKind(&g_humanSoldierFemaleKind); }
u16 HumanSoldierPistol_GetTypeId() { return g_humanSoldierPistolKind.type; }
u16 HumanSoldierRPG_GetTypeId() { return g_humanSoldierRPGKind.type; }
u16 HumanSoldierFemale_GetTypeId() { return g_humanSoldierFemaleKind.type; }
