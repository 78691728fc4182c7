// The brains' ground with the soldier body started: the weapon definitions, the eye, the
// bodies' weapon events, a skeleton of hierarchy 1 whose animations 0 to 95 each last a second
// (a few move their root or carry the triggers the states wait for), a floor at height 0 and a
// wall across +y that a test may place, and hooks standing in for the objects above the AI.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "ai/aisquad.h"
#include "ai/humansoldier.h"
#include "ai/soldiervariants.h"
#include "core/resource.h"
#include "game/options/material.h"
#include "game/hitrecord.h"
#include "humans/humanuse.h"
#include "humans/humanview.h"
#include "humans/humanweapon.h"
#include "tests/ai/brain_fixture.h"
#include "tests/humans/humanplayer_fixture.h"
#include "world/bones/boneanim.h"
#include "world/bones/boneobj.h"
#include "world/bones/boneplay.h"

constexpr f64 kSoldierRoot = 4096.0;      // the skeleton's root stands 1 m above the feet
constexpr u32 kSoldierAnimLength = 4800;  // one second: 30 ticks
constexpr i32 kSoldierAnimTicks = 30;
constexpr u32 kSoldierAnimCount = 96;
constexpr u32 kSlideAnimation = 40;  // moves the root 2 m forward
constexpr f64 kSlideMetres = 2.0;

inline f64 g_wallY = 1e12;  // a wall across +y at this distance, none unless placed
inline void SoldierSegments(World* w, TraceResult* r, const Vec3d* s, const Vec3d* e, i32 n, u8 f, void* p) {
  PlayerFloorSegments(w, r, s, e, n, f, p);
  for (i32 i = 0; i < n; ++i) {
    if (!(s[i].y < g_wallY && e[i].y >= g_wallY)) continue;
    const f64 t = (g_wallY - s[i].y) / (e[i].y - s[i].y);
    const f64 d = Vec3d_Length(e[i] - s[i]) * t;
    if (r[i].hit && r[i].distance <= d) continue;
    r[i].hit = 1;
    r[i].hitPoint = s[i] + (e[i] - s[i]) * t;
    r[i].worldNormal = {0, -1.0f, 0};
    r[i].distance = d;
  }
}

// The floor's material, a footstep sound name for each of its six steps.
inline GameMaterialRecord g_floorMaterial{};
inline void SoldierVertical(World* w, TraceResult* r, const Vec3d* s, i32 n, const f64* len, u8 f, void* p) {
  PlayerFloorVertical(w, r, s, n, len, f, p);
  for (i32 i = 0; i < n; ++i)
    if (r[i].hit) r[i].frontMaterial = &g_floorMaterial;
}
inline int g_walkEvents = 0;

struct SoldierHooks {
  int switches = 0, doors = 0, released = 0, grenades = 0, lastHeldTicks = -1;
};
inline SoldierHooks g_hooks;

// A usable object answering its action number and counting its use ticks.
struct UseDummy {
  QObj header;
  i32 action;
  i32 useTicks;
};

class SoldierTest : public BrainTest {
 protected:
  void SetUp() override {
    BrainTest::SetUp();
    BoneObj_Init();
    BoneObj_SetTickRate(30.0f);
    LoadSkeleton();
    WeaponType_Define();
    HumanView_Init();
    HumanWeapon_Init();
    HumanSoldier_Init();
    HumanSoldierPistol_Init();
    HumanSoldierRPG_Init();
    HumanSoldierFemale_Init();
    static const HumanTraceFunctions traces{SoldierSegments, SoldierVertical};
    g_walkEvents = 0;
    Human_SetFootstepEventRaise([](i32, i32, u32, f32, const Vec3d*, QTask*, QTask*) { ++g_walkEvents; });
    Human_SetTraceFunctions(&traces);
    g_floorHeight = 0.0;
    g_ceilingHeight = 1e12;
    g_wallY = 1e12;
    g_hooks = {};
    static const HumanSoldierObjectFunctions objects{
        [](QTask*) { ++g_hooks.switches; },
        [](QTask*) { ++g_hooks.doors; },
        [](QTask*, Mat3* m, Vec3d* at) {
          Mat3_RotationZ(*m, 0.0f);  // the gun points along +y
          *at = {0, 8192.0, 0};
        },
        [](QTask*) { ++g_hooks.released; },
        [](QTask*, QTask*, const f64*, const Mat3*, const f32*, const WeaponType*, i32 held) -> QTask* {
          ++g_hooks.grenades;
          g_hooks.lastHeldTicks = held;
          return nullptr;
        }};
    HumanSoldier_SetObjectFunctions(&objects);
    weapon_ = QTaskType_Define("TestWeapon", sizeof(TestWeapon), QTask_GetBaseType(), 0);
    QTaskType_SetHandler(weapon_, WeaponTypeEvent_GetDefinition(), TestWeaponDefinition);
    QTaskType_SetHandler(weapon_, ItemSlotEvent_GetItem(), TestWeaponItem);
    QTaskType_SetHandler(weapon_, ItemSlotEvent_GetAmmo(), TestWeaponAmmo);
    QTaskType_SetHandler(weapon_, HumanEvent_Trigger(), TestWeaponTrigger);
    QTaskType_SetHandler(weapon_, ItemSlotEvent_Reload(), [](QTask* t, void* fill) {
      auto* w = reinterpret_cast<TestWeapon*>(t);
      if (*static_cast<u8*>(fill)) w->rounds = w->definition->clipSize;  // a full clip, from nowhere
    });
    for (i32 id = 0; id < 4; ++id) {
      definitions_[id].weaponId = id;
      definitions_[id].clipSize = 10;
      for (i32& a : definitions_[id].viewAnim) a = -1;
      for (i32& a : definitions_[id].bodyAnim) a = -1;
    }
    useType_ = QTaskType_Define("UseDummy", sizeof(UseDummy), QObj_GetTypeId(), 0);
    QTaskType_SetHandler(useType_, GameEvent_GetUseAction(), [](QTask* t, void* p) {
      static_cast<UseActionQuery*>(p)->action = reinterpret_cast<UseDummy*>(t)->action;
    });
    QTaskType_SetHandler(useType_, GameEvent_UseStart(), [](QTask* t, void*) { ++reinterpret_cast<UseDummy*>(t)->useTicks; });
  }
  void TearDown() override {
    for (QTask* t : loose_) QTask_Delete(t);
    loose_.clear();
    if (level_) QTask_Delete(level_);
    level_ = nullptr;
    QTaskType_Undefine(useType_);
    QTaskType_Undefine(weapon_);
    HumanSoldier_SetObjectFunctions(nullptr);
    Human_SetFootstepEventRaise(nullptr);
    Human_SetTraceFunctions(nullptr);
    HumanSoldierFemale_Shutdown();
    HumanSoldierRPG_Shutdown();
    HumanSoldierPistol_Shutdown();
    HumanSoldier_Shutdown();
    HumanWeapon_Shutdown();
    HumanView_Shutdown();
    WeaponType_Shutdown();
    BoneObj_Shutdown();
    BrainTest::TearDown();
  }

  // Hierarchies 1, 2, 3 and 6 (the soldier bodies' own): a root 1 m up with one child; every
  // animation holds still for a second except the slide animation. The run (3) steps at its
  // middle, the throw (58) and the kick (70) carry their release and blow triggers there.
  void LoadSkeleton() {
    for (u32 type : {1u, 2u, 3u, 6u}) LoadSkeleton(type);
  }
  void LoadSkeleton(u32 type) {
    BoneFile f = BoneFile_WalkerSkeleton(type, kSoldierAnimCount, f32(kSoldierAnimLength), f32(kSoldierRoot), [](u32 a) {
      return a == kSlideAnimation ? f32(kSlideMetres * 4096.0) : 0.0f;
    });
    for (BoneFileAnim& anim : f.anims) {
      const u32 a = anim.index;
      const u32 trigger = a == 3 ? 1010 : a == 58 ? 11 : a == 70 ? 12 : 0;
      if (trigger) anim.events.push_back({trigger, f32(kSoldierAnimLength / 2), {0, 0, 0}});
    }
    images_.push_back(BoneFileWriter_Build(f));
    Resource_AddMemory("anims/soldier.iff", u32(images_.back().size()), images_.back().data());
    BoneAnim_LoadFile("anims/soldier.iff");
    Resource_Remove("anims/soldier.iff");
  }

  // A soldier body made by code on the floor, facing +y; with a brain of level id `brainId`
  // when one is given, running the mission script given (by default one that ranks
  // TAKINGDAMAGE only).
  HumanSoldier* NewSoldierBody(Vec3d at = {0, 0, kSoldierRoot}, i32 brainId = 0,
                               const char* aiType = "AITYPE_PATROL_AK", u16 type = kQTaskTypeUndefined,
                               const std::string& mission = Ranks({"AIEVENT_TAKINGDAMAGE"})) {
    QTask* t = QTask_New(nullptr, type == kQTaskTypeUndefined ? HumanSoldier_GetTypeId() : type, nullptr);
    loose_.push_back(t);
    Human* h = Human_Of(t);
    h->startPosition = at;
    h->team = HUMAN_TEAM_BAD;
    QTask* b = nullptr;
    if (brainId) {
      WriteMission(brainId, mission);
      b = QTask_New(t, HumanAI_GetTypeId(), nullptr);
      std::snprintf(HumanAI_Of(b)->aiTypeName, sizeof HumanAI_Of(b)->aiTypeName, "%s", aiType);
      HumanAI_Of(b)->graphId = kGraphId;
      Level_SetTaskID(brainId, b);
    }
    u8 levelLoad = 1;
    QTask_Call(t, ParamEvent_LevelLoaded(), &levelLoad);
    h->bodyStates.word |= HumanCondition_OnGround;
    if (b) {
      QTask_Call(b, ParamEvent_LevelLoaded(), &levelLoad);
      Run(HumanAI_Of(b));  // its creation event ranks the events the tests count
    } else {
      Hold(HumanSoldier_Of(t), {});  // the first step enters the stand state
    }
    return HumanSoldier_Of(t);
  }
  static HumanAI* BrainOf(HumanSoldier* s) { return s->human.ai ? HumanAI_Of(s->human.ai) : nullptr; }

  // Delivers frames with the channels given set to 1 (or to their value).
  static void Step(HumanSoldier* s, std::initializer_list<std::pair<u32, f32>> on, int ticks = 1) {
    for (int i = 0; i < ticks; ++i) {
      InputFrame f{};
      for (const auto& [c, v] : on) f.channels[c] = v;
      AnimChannelRecord r{-1, f.channels};
      QTask_Call(&s->human.bone.dyn.qobj.task, AnimTaskEvent_ApplyChannels(), &r);
    }
  }
  static void Hold(HumanSoldier* s, std::initializer_list<u32> on, int ticks = 1) {
    for (int i = 0; i < ticks; ++i) {
      InputFrame f{};
      for (u32 c : on) f.channels[c] = 1.0f;
      AnimChannelRecord r{-1, f.channels};
      QTask_Call(&s->human.bone.dyn.qobj.task, AnimTaskEvent_ApplyChannels(), &r);
    }
  }
  static i32 State(HumanSoldier* s) { return s->human.bodyStates.currentState; }
  static u32 Playing(HumanSoldier* s) { return BoneObj_GetAnimIndex(&s->human.bone.bones, 0); }

  TestWeapon* GiveWeapon(HumanSoldier* s, i32 id, i32 rounds = 10) {
    auto* w = reinterpret_cast<TestWeapon*>(QTask_New(&s->human.bone.dyn.qobj.task, weapon_, nullptr));
    std::memset(reinterpret_cast<u8*>(w) + sizeof(QTask), 0, sizeof(TestWeapon) - sizeof(QTask));
    w->item.slot = 0;
    w->definition = &definitions_[id];
    w->rounds = rounds;
    return w;
  }
  UseDummy* NewUsable(i32 id, i32 action) {
    auto* u = reinterpret_cast<UseDummy*>(QTask_New(nullptr, useType_, nullptr));
    loose_.push_back(&u->header.task);
    u->action = action;
    u->useTicks = 0;
    Level_SetTaskID(id, &u->header.task);
    return u;
  }

  // A bullet of that damage striking the bone, shot along `direction` (world units).
  void Shoot(HumanSoldier* s, f32 damage, i32 bone, Vec3f direction, const WeaponType* def = nullptr,
             QTask* shooter = nullptr) {
    TraceResult trace{};
    trace.hit = 1;
    trace.bone = bone;
    trace.hitPoint = Human_Position(&s->human) + Vec3d{0, 0, -100000.0};  // far from the head
    HitRecord hit{&trace, damage, direction, shooter, def ? def : &definitions_[0], nullptr};
    QTask_Call(&s->human.bone.dyn.qobj.task, GameEvent_BulletHit(), &hit);
  }

  u16 weapon_ = kQTaskTypeUndefined;
  u16 useType_ = kQTaskTypeUndefined;
  WeaponType definitions_[4]{};
  std::vector<Bytes> images_;
};
