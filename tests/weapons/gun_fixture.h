// The level-object fixture with weapon carrying, the gun and its bullets started (when the
// start-up table does not start them already), a "Shooter" body that carries an ammo pouch, a
// rifle and its ammunition defined by script, and a "Plate" object: a wall across the x axis
// at its position that answers segment traces with its own materials and normal.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/script/scriptfile.h"
#include "game/game.h"
#include "game/hitrecord.h"
#include "game/options/material.h"
#include "game/weapons/ammo.h"
#include "game/weapons/ammopouch.h"
#include "game/weapons/weapondef.h"
#include "humans/human.h"
#include "humans/humanview.h"
#include "humans/humanweapon.h"
#include "level/level.h"
#include "tests/level_objects/levelobjects_fixture.h"
#include "weapons/gun.h"
#include "weapons/gunshot.h"
#include "world/collision.h"
#include "world/dyncubetree.h"
#include "world/trace.h"

struct Shooter {
  Human body;
  AmmoPouch pouch;
};

// A wall: the plane x = position.x for |y|, |z| below its half size, facing -x unless turned.
struct Plate {
  DynCubeObj dyn;
  GameMaterialRecord* front;
  GameMaterialRecord* back;
  Vec3f normal;
  f64 halfSize;
  u8 ground;  // answers as the terrain: no object
  std::vector<HitRecord>* hits;  // the trace of a kept record is gone: its point is in points
  std::vector<Vec3d>* points;
};

inline void ShooterPouch(QTask* t, void* p) { *static_cast<AmmoPouch**>(p) = &QTask_As<Shooter>(t)->pouch; }

inline void PlateTrace(QTask* t, void* p) {
  auto* q = static_cast<TraceQuery*>(p);
  if (!Collision_PassesFilter(t, q->filterEvent, q->filterParam)) return;
  Plate* w = QTask_As<Plate>(t);
  const Vec3d& at = w->dyn.qobj.position;
  for (i32 i = 0; i < q->count; ++i) {
    const Vec3d s = q->starts[i], e = q->ends[i];
    const f64 dx = e.x - s.x;
    if ((s.x - at.x) * (e.x - at.x) > 0 || dx == 0) continue;
    const f64 f = (at.x - s.x) / dx;
    const Vec3d hit{at.x, s.y + (e.y - s.y) * f, s.z + (e.z - s.z) * f};
    if (std::fabs(hit.y - at.y) > w->halfSize || std::fabs(hit.z - at.z) > w->halfSize) continue;
    const f64 dist = std::sqrt((hit.x - s.x) * (hit.x - s.x) + (hit.y - s.y) * (hit.y - s.y) + (hit.z - s.z) * (hit.z - s.z));
    TraceResult& r = q->results[i];
    if (r.hit && r.distance <= dist) continue;
    r = TraceResult{};
    r.task = w->ground ? nullptr : t;
    r.hitPoint = hit;
    r.worldNormal = w->normal;
    r.frontMaterial = w->front;
    r.backMaterial = w->back;
    r.hit = 1;
    r.front = 1;
    r.distance = dist;
  }
}

inline void PlateBulletHit(QTask* t, void* p) {
  Plate* w = QTask_As<Plate>(t);
  HitRecord r = *static_cast<const HitRecord*>(p);
  if (w->points) w->points->push_back(r.trace->hitPoint);
  r.trace = nullptr;
  if (w->hits) w->hits->push_back(r);
}

struct ImpactSeen {
  u32 flag;
  Vec3f vector;
  void* block;
};
inline std::vector<ImpactSeen> g_impacts;
inline void EffectImpact(QTask*, void* p) {
  const auto* r = static_cast<const GameMaterialImpactRecord*>(p);
  g_impacts.push_back({r->flag, {r->direction[0], r->direction[1], r->direction[2]}, r->block});
}

struct RaisedEvent {
  i32 type;
  i32 param;
  u32 filter;
  Vec3d position;
  QTask* source;
  QTask* actor;
};
inline std::vector<RaisedEvent> g_raised;
inline void CaptureRaise(i32 type, i32 param, u32 filter, f32, const Vec3d* position, QTask* source, QTask* actor) {
  g_raised.push_back({type, param, filter, *position, source, actor});
}

class GunTest : public LevelObjectsTest {
 protected:
  static constexpr i32 kRifle = 4;
  static constexpr i32 kRifleAmmo = 7;
  static constexpr i32 kRifleKind = 20;

  void SetUp() override {
    LevelObjectsTest::SetUp();
    if (HumanEvent_NearMiss() == 255) {
      HumanWeapon_Init();
      stops_.push_back(HumanWeapon_Shutdown);
    }
    Start("HumanView", HumanView_Init, HumanView_Shutdown);
    Start("GunShot", GunShot_Init, GunShot_Shutdown);
    Start("Gun", Gun_Init, Gun_Shutdown);
    if (!Level_GetDynamicRoot()) QTask_New(level_, Dynamic_GetType(), nullptr);
    Rand_Reset(*Gun_GetRandom());
    GunShot_ResetSounds();
    shooter_ = QTaskType_Define("Shooter", sizeof(Shooter), Human_GetTypeId(), 0);
    QTaskType_SetHandler(shooter_, AmmoPouch_GetEventId(), ShooterPouch);
    plate_ = QTaskType_Define("Plate", sizeof(Plate), DynCubeObj_GetTypeId(), 0);
    QTaskType_SetHandler(plate_, QTaskEvent_TraceBatch, PlateTrace);
    QTaskType_SetClassFlags(plate_, kRigidDynCubeObjClassFlag);  // traces ask objects by class
    QTaskType_SetHandler(plate_, GameEvent_BulletHit(), PlateBulletHit);
    effect_ = QTaskType_Define("TestImpact", sizeof(QTask), QTask_GetBaseType(), 0);
    QTaskType_SetHandler(effect_, GameMaterialEvent_Impact(), EffectImpact);
    g_impacts.clear();
    g_raised.clear();
    RunScript("DefineAmmoType(" + std::to_string(kRifleAmmo) + ", \"AMMO_ID_TESTRIFLE\", \"s\", \"l\", " +
              std::to_string(kRifleKind) + ", 1.5, 255, 128, 0, 10, 20, 30, 0, \"clip\", \"spare\");\n");
    RunScript(Definition(kRifle, "WEAPON_ID_TESTRIFLE"));
    rifle_ = WeaponType_Find(kRifle);
    ASSERT_NE(rifle_, nullptr);
    rifle_->ammoKind = kRifleKind;
    rifle_->pellets = 1;
    rifle_->roundsPerMinute = 600;
    rifle_->clipSize = 30;
    rifle_->burstLimit = 1000;  // automatic
    rifle_->range = 100.0f;
    rifle_->damage = 25.0f;
    rifle_->penetration = 1.0f;
    rifle_->aiNoiseRange = 122880.0f;
  }
  void TearDown() override {
    for (auto it = tasks_.rbegin(); it != tasks_.rend(); ++it) QTask_Delete(*it);
    tasks_.clear();
    if (level_) QTask_Delete(level_);
    level_ = nullptr;
    QTaskType_Undefine(effect_);
    QTaskType_Undefine(plate_);
    QTaskType_Undefine(shooter_);
    for (auto it = stops_.rbegin(); it != stops_.rend(); ++it) (*it)();
    LevelObjectsTest::TearDown();
  }
  void Start(const char* type, void (*init)(), void (*stop)()) {
    if (QTaskType_Exists(type)) return;
    init();
    stops_.push_back(stop);
  }
  // Arguments 0 to 46 are 0 or "" but the id and its name; then the GunShot as the shot type
  // and the weapon task type with its arguments (none).
  static std::string Definition(i32 id, const std::string& name, const std::string& weaponType = "385") {
    auto text = [](int n) { return (n >= 1 && n <= 4) || n == 24 || n == 26 || n == 29 || n == 30 || n == 44 || n == 45; };
    auto real = [](int n) { return (n >= 10 && n <= 13) || (n >= 18 && n <= 23) || n == 25 || n == 46; };
    std::string s = "DefineWeaponType(" + std::to_string(id) + ", \"" + name + "\"";
    for (int n = 2; n <= 46; ++n) s += std::string(", ") + (text(n) ? "\"\"" : real(n) ? "0.0" : "0");
    return s + ", " + std::to_string(GunShot_GetTypeId()) + ", " + weaponType + ");\n";
  }

  Shooter* NewShooter(Vec3d at = {}, i32 team = HUMAN_TEAM_BAD) {
    QTask* t = QTask_New(nullptr, shooter_, nullptr);
    tasks_.push_back(t);
    Shooter* s = QTask_As<Shooter>(t);
    AmmoPouch_Clear(&s->pouch);
    s->body.startPosition = at;
    s->body.team = team;
    QTask_Call(t, ParamEvent_LevelLoaded(), nullptr);
    return s;
  }
  // A gun in the shooter's hand, filled at its first tick.
  Gun* Arm(Shooter* s, i32 rounds = kGunFillAtFirstTick) {
    QTask* t = Gun_Create(&s->body.bone.dyn.qobj.task, 0, kRifle, rounds, 1);
    ItemSlot_Set(&s->body.items, 0, t);
    Gun* g = Gun_Of(t);
    if (rounds == kGunFillAtFirstTick) QTask_Call(t, QTaskEvent_Run, nullptr);
    return g;
  }
  Plate* NewPlate(Vec3d at, GameMaterialRecord* front, GameMaterialRecord* back = nullptr, Vec3f normal = {-1, 0, 0},
                  f64 half = 40960.0) {
    QTask* t = QTask_New(nullptr, plate_, nullptr);
    tasks_.push_back(t);
    Plate* p = QTask_As<Plate>(t);
    p->front = front;
    p->back = back;
    p->normal = normal;
    p->halfSize = half;
    p->ground = 0;
    p->hits = &hits_;
    p->points = &points_;
    DynCubeTree_Insert(world_, &p->dyn, &at, f32(half * 1.5), kDynCubeCategoryObject);
    return p;
  }
  static GameMaterialRecord Material(f32 hardness, f32 ricochetDegrees) {
    GameMaterialRecord m{};
    m.tuning[0] = hardness;
    m.tuning[1] = ricochetDegrees;
    m.defined = 1;
    return m;
  }
  // A trigger record from the origin along +x (the eye's frame: second column forward).
  struct Aim {
    Vec3d position{0, 0, 0};
    Mat3 orientation{{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}, 0};
  };
  WeaponTrigger Trigger(Aim& aim, u8 held, Human* shooter = nullptr) {
    WeaponTrigger t{};
    t.trigger = held;
    t.firePosition = &aim.position;
    t.fireOrientation = &aim.orientation;
    t.weaponRaised = 1;
    t.accuracy = 1.0f;
    t.shooter = shooter;
    return t;
  }
  // One tick of a gun held by the test: the trigger call, then the gun's tick.
  WeaponTrigger Pull(Gun* g, Aim& aim, u8 held, Human* shooter = nullptr) {
    WeaponTrigger t = Trigger(aim, held, shooter);
    QTask_Call(Gun_Task(g), HumanEvent_Trigger(), &t);
    QTask_Call(Gun_Task(g), QTaskEvent_Run, nullptr);
    return t;
  }
  static GunShot* ShotOf(Gun* g) { return QTask_As<GunShot>(QTaskHandle_Get(g->gunShot)); }
  static void FlyBullets(Gun* g) { QTask_Call(&ShotOf(g)->task, QTaskEvent_Run, nullptr); }

  u16 shooter_ = kQTaskTypeUndefined, plate_ = kQTaskTypeUndefined, effect_ = kQTaskTypeUndefined;
  WeaponType* rifle_ = nullptr;
  std::vector<QTask*> tasks_;
  std::vector<HitRecord> hits_;
  std::vector<Vec3d> points_;
  std::vector<void (*)()> stops_;
};
