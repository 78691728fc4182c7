// The player's ground: the humans' types with the weapon definitions, the eye and the player's
// type started, a skeleton of hierarchy 1 whose animations each hold still for a second (the
// run forward one moves its root 1 m forward over it), and a flat floor at height 0 standing in
// for the world's traces. A "TestWeapon" type is an item of a weapon definition of the test's
// choice with its rounds.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <utility>
#include <string>
#include <vector>

#include "core/level/itemslots.h"
#include "core/resource.h"
#include "game/weapons/weapondef.h"
#include "humans/humanmove.h"
#include "humans/humanplayer.h"
#include "humans/humanplayerstates.h"
#include "humans/humanview.h"
#include "humans/humanweapon.h"
#include "tests/humans/humans_fixture.h"
#include "tests/support/bone_files.h"
#include "world/bones/boneanim.h"
#include "world/bones/boneobj.h"

constexpr f64 kPlayerRoot = 4096.0;  // the test skeleton's root stands 1 m above the feet
constexpr u32 kPlayerAnimLength = 4800;  // one second
constexpr f32 kRunForwardMetres = 1.0f;

inline f64 g_floorHeight = 0.0;
inline f64 g_ceilingHeight = 1e12;  // none unless a test lowers it
// The nearer of the floor (hit from above) and the ceiling (hit from below) that the segment crosses.
inline TraceResult PlayerFloorTrace(const Vec3d& s, const Vec3d& e) {
  TraceResult r{};
  r.hitPoint = e;
  if (s.z == e.z) return r;
  for (const auto& [h, up] : {std::pair{g_floorHeight, true}, std::pair{g_ceilingHeight, false}}) {
    if (up ? !(s.z >= h && e.z < h) : !(s.z <= h && e.z > h)) continue;
    const f64 t = (s.z - h) / (s.z - e.z);
    const f64 d = Vec3d_Length(e - s) * t;
    if (r.hit && d >= r.distance) continue;
    r.hit = 1;
    r.hitPoint = s + (e - s) * t;
    r.worldNormal = {0, 0, up ? 1.0f : -1.0f};
    r.distance = d;
  }
  return r;
}
inline void PlayerFloorSegments(World*, TraceResult* r, const Vec3d* s, const Vec3d* e, i32 n, u8, void*) {
  for (i32 i = 0; i < n; ++i) r[i] = PlayerFloorTrace(s[i], e[i]);
}
inline void PlayerFloorVertical(World*, TraceResult* r, const Vec3d* s, i32 n, const f64* len, u8, void*) {
  for (i32 i = 0; i < n; ++i) r[i] = PlayerFloorTrace(s[i], {s[i].x, s[i].y, s[i].z + len[i]});
}

// Hierarchy 1: a root 1 m up with one child; every animation up to 215 holds still (the run
// forward one moves). Returns the file image, which must outlive the loaded animations' use.
inline Bytes LoadPlayerSkeleton() {
  BoneFile f;
  f.type = 1;
  f.parents = {-1, 0};
  f.offsets = {{0.0f, 0.0f, f32(kPlayerRoot)}, {0.0f, 0.0f, 2048.0f}};
  for (u32 a = 0; a <= 215; ++a) {
    BoneFileAnim anim;
    anim.index = a;
    anim.length = f32(kPlayerAnimLength);
    anim.rotations.assign(2, {BoneFile_RotKey(0, 0, 0, 1, 0)});
    const f32 forward = a == 4 ? f32(kRunForwardMetres * 4096.0) : 0.0f;
    anim.translation = {BoneFile_TransKey(0, 0, 0, 0), BoneFile_TransKey(0, forward, 0, f32(kPlayerAnimLength))};
    f.anims.push_back(anim);
  }
  Bytes image = BoneFileWriter_Build(f);
  Resource_AddMemory("anims/player.iff", u32(image.size()), image.data());
  BoneAnim_LoadFile("anims/player.iff");
  Resource_Remove("anims/player.iff");
  return image;
}

struct TestWeapon {
  QTask header;
  ItemRecord item;
  WeaponType* definition;
  i32 rounds;
  i32 pouchRounds;
  i32 triggers;       // ticks the trigger was held
  i32 shots;
  i32 secondaries;    // ticks the secondary trigger was held
  i32 reloadTicks;    // reload requests taken; the third is done
  i32 deselects;
};
// A shot leaves for each held tick while rounds last; a reload takes three ticks and fills the clip.
inline void TestWeaponTrigger(QTask* t, void* param) {
  auto* w = reinterpret_cast<TestWeapon*>(t);
  auto* rec = static_cast<WeaponTrigger*>(param);
  w->secondaries += rec->secondaryTrigger;
  if (!rec->trigger) return;
  ++w->triggers;
  // The knife stabs on every fifth tick held, from the first.
  if (w->definition->kind == WEAPONTYPE_KNIFE ? w->triggers % 5 == 1 : w->rounds > 0) {
    if (w->rounds > 0) --w->rounds;
    rec->shotFired = 1;
    ++w->shots;
  }
}
inline void TestWeaponReload(QTask* t, void* param) {
  auto* w = reinterpret_cast<TestWeapon*>(t);
  if (++w->reloadTicks < 3) return;
  w->rounds = w->definition->clipSize;
  static_cast<WeaponReloadRequest*>(param)->done = 1;
}
inline void TestWeaponDeselect(QTask* t, void*) { ++reinterpret_cast<TestWeapon*>(t)->deselects; }
// The next grenade or mine: one round from the pouch (or from nowhere when filling).
inline void TestWeaponItemReload(QTask* t, void* param) {
  auto* w = reinterpret_cast<TestWeapon*>(t);
  if (*static_cast<u8*>(param)) {
    w->rounds = 1;
  } else if (w->pouchRounds > 0) {
    --w->pouchRounds;
    ++w->rounds;
  }
}
inline void TestWeaponDefinition(QTask* t, void* out) {
  *static_cast<WeaponType**>(out) = reinterpret_cast<TestWeapon*>(t)->definition;
}
inline void TestWeaponItem(QTask* t, void* out) { *static_cast<ItemRecord**>(out) = &reinterpret_cast<TestWeapon*>(t)->item; }
inline void TestWeaponAmmo(QTask* t, void* out) {
  auto* w = reinterpret_cast<TestWeapon*>(t);
  static_cast<i32*>(out)[0] = w->rounds;
  static_cast<i32*>(out)[1] = w->pouchRounds;
}

class PlayerTest : public HumansTest {
 protected:
  void SetUp() override {
    HumansTest::SetUp();
    BoneObj_Init();
    BoneObj_SetTickRate(30.0f);
    LoadSkeleton();
    WeaponType_Define();
    HumanView_Init();
    HumanWeapon_Init();
    HumanPlayer_DefineType();
    static const HumanTraceFunctions floor{PlayerFloorSegments, PlayerFloorVertical};
    Human_SetTraceFunctions(&floor);
    g_floorHeight = 0.0;
    g_ceilingHeight = 1e12;
    weapon_ = QTaskType_Define("TestWeapon", sizeof(TestWeapon), QTask_GetBaseType(), 0);
    QTaskType_SetHandler(weapon_, WeaponTypeEvent_GetDefinition(), TestWeaponDefinition);
    QTaskType_SetHandler(weapon_, ItemSlotEvent_GetItem(), TestWeaponItem);
    QTaskType_SetHandler(weapon_, ItemSlotEvent_GetAmmo(), TestWeaponAmmo);
    QTaskType_SetHandler(weapon_, HumanEvent_Trigger(), TestWeaponTrigger);
    QTaskType_SetHandler(weapon_, HumanEvent_Reload(), TestWeaponReload);
    QTaskType_SetHandler(weapon_, ItemSlotEvent_Deselect(), TestWeaponDeselect);
    QTaskType_SetHandler(weapon_, ItemSlotEvent_Reload(), TestWeaponItemReload);
    for (i32 id = 0; id < 10; ++id) {
      definitions_[id].weaponId = id;
      definitions_[id].clipSize = 10;
      for (i32& a : definitions_[id].viewAnim) a = -1;
      for (i32& a : definitions_[id].bodyAnim) a = -1;
    }
  }
  void TearDown() override {
    if (level_) QTask_Delete(level_);
    level_ = nullptr;
    for (QTask* t : loose_) QTask_Delete(t);
    loose_.clear();
    QTaskType_Undefine(weapon_);
    Human_SetTraceFunctions(nullptr);
    HumanPlayer_Shutdown();
    HumanWeapon_Shutdown();
    HumanView_Shutdown();
    WeaponType_Shutdown();
    BoneObj_Shutdown();
    HumansTest::TearDown();
  }

  void LoadSkeleton() { image_ = LoadPlayerSkeleton(); }

  // The player with its controller, loaded from level text.
  HumanPlayer* LoadPlayer(const std::string& input = "0, 0, \"\", \"\"", Vec3d at = {0, 0, kPlayerRoot}) {
    Load("Task_New(2, \"Dynamic\", \"d\",\n  Task_New(5, \"HumanPlayer\", \"player\", " + std::to_string(at.x) + ", " +
         std::to_string(at.y) + ", " + std::to_string(at.z) + ", 0.0, \"\", 0,\n    Task_New(6, \"HumanPlayerInput\", \"input\", " +
         input + ")\n  )\n);\n");
    return HumanPlayer_Of(Level_GetTaskByID(5));
  }
  // A player made by code, driven by Step; standing on the floor.
  HumanPlayer* NewPlayer(Vec3d at = {0, 0, kPlayerRoot}) {
    QTask* t = QTask_New(nullptr, HumanPlayer_GetTypeId(), nullptr);
    loose_.push_back(t);
    Human* h = Human_Of(t);
    h->startPosition = at;
    h->team = HUMAN_TEAM_GOOD;
    QTask_Call(t, ParamEvent_LevelLoaded(), nullptr);
    h->bodyStates.word |= HumanCondition_OnGround;
    return HumanPlayer_Of(t);
  }
  // Delivers a frame with the channels given set to 1 (and the others 0).
  static void Step(HumanPlayer* p, std::initializer_list<u32> on = {}, int ticks = 1) {
    for (int i = 0; i < ticks; ++i) {
      InputFrame f{};
      f.channels[InputChannel_WeaponSelect] = -1.0f;
      for (u32 c : on) f.channels[c] = 1.0f;
      AnimChannelRecord r{-1, f.channels};
      QTask_Call(Human_Task(&p->human), AnimTaskEvent_ApplyChannels(), &r);
    }
  }
  TestWeapon* GiveWeapon(HumanPlayer* p, i32 id, i32 rounds = 10, i32 pouch = 0) {
    auto* w = reinterpret_cast<TestWeapon*>(QTask_New(Human_Task(&p->human), weapon_, nullptr));
    std::memset(reinterpret_cast<u8*>(w) + sizeof(QTask), 0, sizeof(TestWeapon) - sizeof(QTask));
    w->item.slot = 0;
    w->definition = &definitions_[id];
    w->rounds = rounds;
    w->pouchRounds = pouch;
    return w;
  }
  static i32 State(HumanPlayer* p) { return p->human.bodyStates.currentState; }

  u16 weapon_ = kQTaskTypeUndefined;
  WeaponType definitions_[10]{};
  Bytes image_;
};
