// Missiles, rocket pods and cars that can be destroyed, with every module started as the program
// starts them: a helicopter's pod fires at an enemy its helicopter sees ahead, at its reload
// interval, and not past a wall; a homing missile follows a moving target into it and explodes;
// an empty one tumbles; one over nothing is removed by its probe; a car blown up by the one
// weapon that can bursts at its explosion points and becomes its wreck; a car's own eye sees
// through its doors and wheels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ai/aidetection.h"
#include "core/memory.h"
#include "core/random.h"
#include "core/script/symbols.h"
#include "core/tasklist.h"
#include "engine_objects/animation/animtask.h"
#include "engine_objects/level_objects/editrigidobj.h"
#include "engine_objects/physics/simpointobj.h"
#include "engine_objects/physicsobjtype.h"
#include "game/computer/computermap.h"
#include "game/options/gameoptions.h"
#include "game/weapons/config_weapon.h"
#include "engine_objects/level_objects/editorrigidobj.h"
#include "game/shell/levelflow.h"
#include "level_objects/vehicles/car.h"
#include "level_objects/vehicles/carparts.h"
#include "level_objects/vehicles/helicopter.h"
#include "level_objects/vehicles/missile.h"
#include "level_objects/vehicles/wheel.h"
#include "render/effects/particles.h"
#include "tests/level_objects/vehicles/car_fixture.h"
#include "tests/support/game_clock.h"
#include "tests/support/model_files.h"
#include "tests/weapons/gun_fixture.h"
#include "tests/weapons/weapons_fixture.h"
#include "weapons/explosion.h"
#include "world/magicobj.h"
#include "world/models/modelpack.h"
#include "world/qobj.h"
#include "world/trace.h"

namespace {

constexpr f32 kPi = 3.14159265f;

Missile* Of(QTask* t) { return QTask_As<Missile>(t); }

// An explosion target that keeps the blasts it is told of.
std::vector<BlastRecord> g_blasts;
Vec3d g_blastAt;
void KeepBlast(QTask*, void* param) {
  const auto* b = static_cast<const BlastRecord*>(param);
  g_blasts.push_back(*b);
  g_blastAt = {b->centre[0], b->centre[1], b->centre[2]};
}

// A square of half size h in the model's x-z plane (y = 0), seen from both sides.
MeshCollisionSet Square(f32 h) {
  MeshCollisionSet set;
  set.vertices = {{-h, 0.0f, -h}, {h, 0.0f, -h}, {-h, 0.0f, h}, {h, 0.0f, h}};
  set.triangles = {{{0, 1, 2}, 0}, {{2, 1, 3}, 0}, {{0, 2, 1}, 0}, {{2, 3, 1}, 0}};
  set.surfaces = {{-1, 0xffff}};
  return set;
}

// A box of half size h, seen from both sides.
MeshCollisionSet Box(f32 h) {
  MeshCollisionSet set;
  for (int i = 0; i < 8; ++i) set.vertices.push_back({(i & 1) ? h : -h, (i & 2) ? h : -h, (i & 4) ? h : -h});
  const u16 faces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
  for (const auto& f : faces)
    for (const auto& t : {std::array<u16, 3>{f[0], f[1], f[2]}, std::array<u16, 3>{f[0], f[2], f[3]}}) {
      set.triangles.push_back({{t[0], t[1], t[2]}, 0});
      set.triangles.push_back({{t[0], t[2], t[1]}, 0});
    }
  set.surfaces = {{-1, 0xffff}};
  return set;
}

constexpr f32 kMissileNose = 2048.0f;  // the missile's two points, 0.5 m ahead and behind
constexpr f32 kPodSide = 12288.0f;     // the pod hangs 3 m to the helicopter's right
constexpr f32 kPodDrop = 2048.0f;      // and 0.5 m below its centre
constexpr f32 kHalfWall = 4096.0f;
constexpr f32 kHalfFloor = 81920.0f;
constexpr f32 kHalfPanel = 1024.0f;
const f32 kRoof[2][3] = {{-4096.0f, -8192.0f, 4096.0f}, {4096.0f, -8192.0f, 4096.0f}};

ModelPackFiles VehiclePack() {
  ModelPackFiles f = JeepPack();
  auto add = [&f](const std::string& instance, MeshDesc d) {
    const std::string mesh = "v" + std::to_string(f.pack.meshes.size());
    f.pack.meshes.push_back(mesh);
    f.meshes[mesh] = MeshFile_Write(d);
    f.pack.instances.push_back({instance, u32(f.pack.instances.size()), {}});
  };
  // The jeep's door and wheels are solid: they hide what lies behind them.
  MeshDesc panel;
  panel.modelRadius = 3000.0f;
  panel.points = CubeCorners(100.0f);
  panel.collision = {Box(kHalfPanel)};
  f.meshes["j2"] = MeshFile_Write(panel);
  MeshDesc tyre;
  tyre.modelRadius = 2048.0f;
  tyre.points = CubeCorners(100.0f);
  tyre.collision = {Box(kHalfPanel)};
  f.meshes["j1"] = MeshFile_Write(tyre);
  MeshDesc missile;
  missile.modelRadius = 2048.0f;
  missile.points = {{{0.0f, kMissileNose, 0.0f}, 0}, {{0.0f, -kMissileNose, 0.0f}, 0}};
  add("700_10_1", missile);
  add("dud_1", missile);
  add("bomb_1", missile);
  MeshDesc chopper;
  chopper.modelRadius = 16384.0f;
  chopper.attachments = {MeshAttachment{"pod", {kPodSide, 0.0f, -kPodDrop}}};
  add("Chopper", chopper);
  MeshDesc pod;
  pod.modelRadius = 1024.0f;
  add("Pod", pod);
  MeshDesc wall;
  wall.modelRadius = kHalfWall * 1.5f;
  wall.collision = {Square(kHalfWall)};
  add("wall", wall);
  MeshDesc floor;
  floor.modelRadius = kHalfFloor * 1.5f;
  floor.collision = {Square(kHalfFloor)};
  add("floor", floor);
  MeshDesc wreck;
  wreck.modelRadius = 8192.0f;
  add("jeep_wreck", wreck);
  return f;
}

// A missile physics type: 1 kg, its two points as contacts; V1 = V5 = 10 degrees a tick, all
// smoothing 0.2, V7 = 4 (a push of 4 g: about 26 m/s against the step's damping), V8 = V9 =
// 0.05; no drag points; then the tail: smoke 0.5 m growing to 2 m, every tick, for 2 s.
std::string MissileDefinition(const char* model, int type, f32 fuel, f32 fuelUse, int smoke = MISSILE_SMOKE_NORMAL) {
  return std::string("DefinePhysicsObjType(TASKTYPE_MISSILE, 0, 1.0, 0.2, 1.0, 0.2, \"m\", \"\", \"") + model +
         "\", 2, 0, 0, 0, 0.1, 0.0, 0.5,  1, 0, 0, 0.1, 0.0, 0.5,  0.0, 0.0,"
         " 0.0, 10.0, 0.2, 0.0, 0.2, 10.0, 0.2, 4.0, 0.05, 0.05, 0, 1.0, 10.0, 10.0, " +
         std::to_string(smoke) + ", " + std::to_string(type) + ", " + std::to_string(fuel) + ", " +
         std::to_string(fuelUse) + ", 0.0, 0.5, 2.0, 1.0, 2.0, \"smoke2.spr\", \"\");";
}

class MissileTest : public GunTest {
 protected:
  void SetUp() override {
    GunTest::SetUp();
    Config_MakeDefaultProfile();
    flow_ = QTask_New(nullptr, LevelFlow_GetTypeId(), nullptr);
    clock_.emplace();  // detection counts in the game's clock
    pack_ = LoadMissingModelPack();
    ASSERT_NE(pack_, nullptr);
    ASSERT_EQ(ModelPackFiles_Write("", "vehicles", VehiclePack()), "");
    vehicles_ = ModelPack_Load("vehicles");
    ASSERT_NE(vehicles_, nullptr);
    Script_BindInt("test_active", &active_);
    RunScript(MissileDefinition("700_10_1", MISSILE_TYPE_MISSILE_BALLISTIC, 10.0f, 1.0f) + "\n" +
              MissileDefinition("dud_1", MISSILE_TYPE_BOMB, 0.0f, 1.0f) + "\n" +
              MissileDefinition("bomb_1", MISSILE_TYPE_MISSILE_DIRECT, 10.0f, 0.0f, MISSILE_SMOKE_NONE) + "\n");
    Rand_Reset(Missile_GetRandom());
  }
  void TearDown() override {
    Script_Unbind("test_active");
    for (QTask* t : own_) QTask_Delete(t);
    own_.clear();
    for (auto it = tasks_.rbegin(); it != tasks_.rend(); ++it) QTask_Delete(*it);
    tasks_.clear();
    if (level_) QTask_Delete(level_);
    level_ = nullptr;
    clock_.reset();
    if (flow_) QTask_Delete(flow_);
    flow_ = nullptr;
    Config_SetProfileCount(0);
    PhysicsObjType_UnloadAll();
    MagicObj_FreeTypeTable();
    if (vehicles_) ModelPack_Free(vehicles_);
    vehicles_ = nullptr;
    if (pack_) ModelPack_Free(pack_);
    pack_ = nullptr;
    GunTest::TearDown();
  }

  // One level tick, counted by the level flow.
  void Step() {
    ++QTask_As<LevelFlowTask>(flow_)->tickCount;
    Tick();
  }
  static i32 FlowTick() { return LevelFlow_GetTickCount(); }

  // The direct children of the level's Dynamic group of a type.
  static std::vector<QTask*> Dynamic(u16 type) {
    std::vector<QTask*> out;
    for (QTask* t = QTask_FirstChild(Level_GetDynamicRoot()); t; t = QTask_NextSibling(t))
      if (t->type == type) out.push_back(t);
    return out;
  }
  static std::vector<Missile*> Missiles() {
    std::vector<Missile*> out;
    for (QTask* t : Dynamic(Missile_GetTypeId())) out.push_back(QTask_As<Missile>(t));
    return out;
  }
  static QTask* T(Missile* m) { return &m->vehicle.physics.rigid.dyn.qobj.task; }
  static const Vec3d& Pos(Missile* m) { return m->vehicle.physics.rigid.dyn.qobj.position; }
  static const Mat3& M(Missile* m) { return m->vehicle.physics.rigid.orientation; }

  // Facing +x (a quarter turn to the right).
  static Mat3 FacingX() {
    Mat3 m;
    Mat3_RotationZ(m, -kPi / 2);
    return m;
  }

  QTask* Wall(const Vec3d& at, const Mat3& turn, const char* model = "wall") {
    return EditRigidObj_Spawn(Level_GetDynamicRoot(), model, at, turn, {1, 1, 1}, {0, 0, 0});
  }

  static void SetSource(LevelExpression& e, const char* text) {
    const size_t n = std::strlen(text) + 1;
    e.source = static_cast<char*>(Mem_Alloc(n, 1));
    std::memcpy(e.source, text, n);
  }

  QTask* flow_ = nullptr;
  std::optional<LevelFlowGameClock> clock_;
  ModelPack* pack_ = nullptr;
  ModelPack* vehicles_ = nullptr;
  std::vector<QTask*> own_;
  i32 active_ = 1;
};

// --- the rocket pod ---

class PodTest : public MissileTest {
 protected:
  void SetUp() override {
    MissileTest::SetUp();
    RunScript(
        "DefineMagicObj(\"pod\", \"Pod\", TASKTYPE_ROCKETPOD, 1);\n"
        "DefinePhysicsObjType(TASKTYPE_HELI, 0, 2000.0, 3.0, 3.0, 3.0, \"heli\", \"\", \"Chopper\", 0, 0.0, 0.0,"
        " 200.0, 20.0, 0.5, 20.0, 0.5, 10.0, 0.5, 0.0, 0.01, 0.02, 0, 10.0, 30.0, 30.0, 0, 0);\n");
  }
  // Hovering (held at its height) 10 m up, facing +y, looking out while test_active holds.
  Heli* NewHeli() {
    QTask* t = QTask_New(Level_GetDynamicRoot(), Heli_GetTypeId(), nullptr);
    Heli* h = QTask_As<Heli>(t);
    SetSource(h->detectionExpression, "test_active");
    h->vehicle.physics.startPosition = kHeliAt;
    std::strcpy(h->vehicle.physics.modelName, "Chopper");
    h->upright = 1;
    Heli_Load(t, nullptr);
    return h;
  }
  RocketPod* PodOf(Heli* h) {
    QTask* parts = &h->vehicle.physics.rigid.attachments->task;
    for (QTask* c = QTask_FirstChild(parts); c; c = QTask_NextSibling(c))
      if (c->type == RocketPod_GetTypeId()) return QTask_As<RocketPod>(c);
    return nullptr;
  }
  // A level tick, then the frame that runs the helicopter's parts.
  void Fly(Heli* h) {
    Step();
    f32 v[kHeliChannelCount] = {0, 0, 0, -1, 0};
    AnimChannelRecord rec{FlowTick(), v};
    Heli_DriveStep(&h->vehicle.physics.rigid.dyn.qobj.task, &rec);
  }
  // The ticks at which the pod fired over `ticks` ticks (its timer jumps up by a reload time).
  std::vector<i32> Launches(Heli* h, i32 ticks) {
    std::vector<i32> out;
    RocketPod* pod = PodOf(h);
    for (i32 i = 0; i < ticks; ++i) {
      const i32 before = pod->reloadTimer;
      Fly(h);
      if (pod->reloadTimer > before) out.push_back(FlowTick());
    }
    return out;
  }
  static constexpr Vec3d kHeliAt{0.0, 0.0, 40960.0};
  // On the ground 10 m ahead of the pod.
  static constexpr Vec3d kTargetAt{kPodSide, 40960.0, 0.0};
};

TEST_F(PodTest, ItFiresAtAnEnemyAheadAtItsReloadIntervalAndNotPastAWall) {
  Heli* h = NewHeli();
  RocketPod* pod = PodOf(h);
  ASSERT_NE(pod, nullptr);
  ASSERT_NE(pod->reloadTicks, nullptr);
  EXPECT_EQ(*pod->reloadTicks, 30);
  EXPECT_GE(pod->reloadTimer, 0);
  EXPECT_LT(pod->reloadTimer, 30);
  Shooter* enemy = NewShooter(kTargetAt, HUMAN_TEAM_GOOD);
  QTask* target = &enemy->body.bone.dyn.qobj.task;
  const std::vector<i32> fired = Launches(h, 240);
  ASSERT_GE(fired.size(), 3u);
  for (size_t i = 1; i < fired.size(); ++i) {
    // Armed again after one to two reload times.
    EXPECT_GE(fired[i] - fired[i - 1], 31) << i;
    EXPECT_LE(fired[i] - fired[i - 1], 61) << i;
  }
  // The first missile: 0.5 m ahead of the pod, at 5 m/s more than the helicopter's own speed,
  // aimed at the target, and its launchers are the pod.
  for (QTask* t : Dynamic(Missile_GetTypeId())) QTask_Delete(t);
  // Caught in the tick it is fired, before its own run.
  for (int i = 0; i < 62 && Launches(h, 1).empty(); ++i) {
  }
  std::vector<Missile*> m = Missiles();
  ASSERT_FALSE(m.empty());
  Missile* first = m[0];
  EXPECT_EQ(QTaskHandle_Get(first->owner), &pod->magic.rigid.dyn.qobj.task);
  EXPECT_EQ(QTaskHandle_Get(first->shooter), &pod->magic.rigid.dyn.qobj.task);
  EXPECT_NEAR(first->targetPoint.x, kTargetAt.x, 1e-6);
  EXPECT_NEAR(first->targetPoint.y, kTargetAt.y, 1e-6);
  EXPECT_STREQ(first->vehicle.physics.modelName, kMissilePodModel);
  (void)target;

  // A wall across the pod's line of sight (but not its helicopter's eye's) stops it firing.
  for (QTask* t : Dynamic(Missile_GetTypeId())) QTask_Delete(t);
  Mat3 upright;
  Mat3_Identity(upright);
  // 0.2 of the way from the pod to the target's feet; the eye's ray passes 1.4 m from the pod's.
  Wall({kPodSide, 8192.0, (kHeliAt.z - kPodDrop) * 0.8}, upright);
  EXPECT_TRUE(Launches(h, 120).empty());
  DetectionSlot* slot = AIDetection_FindSlot(&h->detection, target);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->visible, 1) << "the helicopter still sees it";
}

TEST_F(PodTest, ItLeavesTargetsBehindItOrFarToItsSideAlone) {
  Heli* h = NewHeli();
  // Behind the pod, and 1.3 radians off its axis: seen, never fired at.
  const f64 side = 40960.0 * std::tan(1.3);
  NewShooter({kPodSide, -40960.0, 0.0}, HUMAN_TEAM_GOOD);
  NewShooter({kPodSide - side - 10.0, 40960.0, 0.0}, HUMAN_TEAM_GOOD);
  EXPECT_TRUE(Launches(h, 120).empty());
  EXPECT_EQ(List_First(&h->detection.enemies)->next != nullptr, true);
  // Just inside the angle it fires.
  NewShooter({kPodSide - 40960.0 * std::tan(1.29), 40960.0, 0.0}, HUMAN_TEAM_GOOD);
  EXPECT_FALSE(Launches(h, 120).empty());
}

TEST_F(PodTest, AReloadTimeUnderOneSecondIsRefused) {
  const std::string text = "DefineMagicObj(\"pod0\", \"Pod\", TASKTYPE_ROCKETPOD, 0);";
  EXPECT_EQ(CatchFatalAbandoning([&] { Script_RunText(text.c_str(), u32(text.size())); }),
            "DefineMagicObj (line 1): RocketPod reload time 0 is less than one second");
}

// --- the missile ---

// A plate across x, moving sideways a little every tick.
TEST_F(MissileTest, AHomingMissileFollowsAMovingTargetIntoItAndExplodes) {
  Plate* plate = NewPlate({81920.0, 0.0, 0.0}, nullptr, nullptr, {-1, 0, 0}, 8192.0);
  const u16 listener = QTaskType_Define("BlastListener", sizeof(QTask), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(listener, GameEvent_Explosion(), KeepBlast);
  QTask* ear = QTask_New(nullptr, listener, nullptr);
  QTaskList_Add(Game_GetExplosionTargetList(), ear);
  g_blasts.clear();
  // Ground far below, so that its probe keeps it.
  Mat3 flat;
  Mat3_RotationX(flat, kPi / 2);
  Wall({61440, 0, -204800}, flat, "floor");
  WeaponType* law = rifle_;
  Missile* m = Of(Missile_Launch(Level_GetDynamicRoot(), nullptr, nullptr, {0, 0, 4096}, FacingX(), 20.0f, nullptr,
                                 &plate->dyn.qobj.task, "700_10_1", law));
  ASSERT_NE(m, nullptr);
  EXPECT_NEAR(m->vehicle.physics.body.velocity.x, 20.0f * kMissileSpeedToUnits, 1e-2f);
  EXPECT_EQ(m->fuelLeft, 10.0f);
  const QTaskHandle h = QTaskHandle_New(T(m));
  Vec3d last = Pos(m);
  int ticks = 0;
  for (; QTaskHandle_Get(h) && ticks < 300; ++ticks) {
    // The target slides 5 cm a tick along y.
    Vec3d at = plate->dyn.qobj.position;
    at.y += 204.8;
    DynCubeTree_Move(world_, &plate->dyn, &at, plate->dyn.qobj.radius);
    Step();
    if (QTaskHandle_Get(h)) last = Pos(m);
    if (QTaskHandle_Get(h)) {
      EXPECT_NEAR(m->targetPoint.y, at.y, 1e-6) << "homing on the target's position";
    }
  }
  ASSERT_EQ(QTaskHandle_Get(h), nullptr) << "it exploded";
  QTaskHandle_Release(h);
  EXPECT_GT(last.y, 1024.0) << "it turned after the target";
  // The explosion burst in the tick it was made: its blast, fireballs and debris tell its values.
  ASSERT_EQ(g_blasts.size(), 1u);
  const BlastRecord& x = g_blasts[0];
  EXPECT_NEAR(g_blastAt.x, 81920.0, 4096.0);
  EXPECT_NEAR(g_blastAt.y, plate->dyn.qobj.position.y, 8192.0);
  EXPECT_EQ(x.damage, 5.0f);
  EXPECT_EQ(x.innerRadius, 10240.0f);
  EXPECT_EQ(x.falloffRange, 7168.0f);
  EXPECT_EQ(x.weapon, law);
  EXPECT_EQ(Dynamic(FireBall_GetTypeId()).size(), 5u);
  size_t fragments = 0;
  for (QTask* d : Dynamic(SimpointObjContainer_GetTypeId())) fragments += QTask_ChildCount(d);
  EXPECT_EQ(fragments, 10u);
  QTaskList_Remove(Game_GetExplosionTargetList(), ear);
  QTask_Delete(ear);
  QTaskType_Undefine(listener);
}

TEST_F(MissileTest, ASmokingMissileLaysItsTrailOverEachTicksPath) {
  Missile* m = Of(Missile_Launch(Level_GetDynamicRoot(), nullptr, nullptr, {0, 0, 409600}, FacingX(), 30.0f,
                                 nullptr, nullptr, "700_10_1", nullptr));
  auto* trail = reinterpret_cast<Particle2DDynCubeObjTask*>(QTaskHandle_Get(m->smokeTrail));
  ASSERT_NE(trail, nullptr);
  EXPECT_EQ(trail->capacity, i32(kMissileTrailCapacity));
  // 30 m/s is 4096 units a tick, two trail sizes of 0.5 m: two puffs a tick.
  Step();
  EXPECT_EQ(trail->count, 2);
  // Without the missile the trail lives on until its particles are gone.
  const QTaskHandle t = QTaskHandle_New(&trail->base.qobj.task);
  QTask_Delete(T(m));
  Step();
  EXPECT_NE(QTaskHandle_Get(t), nullptr);
  for (int i = 0; i < 200 && QTaskHandle_Get(t); ++i) Step();
  EXPECT_EQ(QTaskHandle_Get(t), nullptr);
  QTaskHandle_Release(t);
}

TEST_F(MissileTest, WithoutFuelItTumblesAndNeitherPushesNorSmokes) {
  Missile* m = Of(Missile_Launch(Level_GetDynamicRoot(), nullptr, nullptr, {0, 0, 409600}, FacingX(), 10.0f, nullptr,
                                 nullptr, "dud_1", nullptr));
  auto* trail = reinterpret_cast<Particle2DDynCubeObjTask*>(QTaskHandle_Get(m->smokeTrail));
  RandState r = Missile_GetRandom();
  for (int i = 0; i < 5; ++i) {
    Mat3 expected, turn;
    const f32 r1 = f32(Rand_Float(r)), r2 = f32(Rand_Float(r)), r3 = f32(Rand_Float(r));
    Mat3_FromAngles(turn, (0.5f - r1) * 0.1f, (0.7f - r2) * 0.1f, (0.3f - r3) * 0.1f);
    Mat3_Multiply(expected, M(m), turn);
    const f32 before = Vec3f_Length(m->vehicle.physics.body.velocity);
    Step();
    for (int row = 0; row < 3; ++row)
      for (int col = 0; col < 3; ++col) EXPECT_NEAR(M(m).m[row][col], expected.m[row][col], 1e-5f) << i;
    EXPECT_LT(Vec3f_Length(m->vehicle.physics.body.velocity), before + 45.0f) << "no push";
  }
  ASSERT_NE(trail, nullptr);
  EXPECT_EQ(trail->count, 0);
  EXPECT_EQ(m->fuelLeft, 0.0f);
}

TEST_F(MissileTest, OverNothingItIsRemovedAtTheNextThirtySecondTickAndOverGroundItFliesOn) {
  const Vec3d high{0, 0, 409600};
  Missile* lost = Of(Missile_Launch(Level_GetDynamicRoot(), nullptr, nullptr, high, FacingX(), 1.0f, nullptr, nullptr,
                                    "dud_1", nullptr));
  // The other flies over a floor 50 m below.
  Mat3 flat;
  Mat3_RotationX(flat, kPi / 2);
  const Vec3d aside{0, 409600, 409600};
  Wall({0, 409600, 409600 - 204800}, flat, "floor");
  Missile* kept = Of(Missile_Launch(Level_GetDynamicRoot(), nullptr, nullptr, aside, FacingX(), 1.0f, nullptr, nullptr,
                                    "dud_1", nullptr));
  const QTaskHandle a = QTaskHandle_New(T(lost)), b = QTaskHandle_New(T(kept));
  while (FlowTick() % 32 != 31) {
    Step();
    ASSERT_NE(QTaskHandle_Get(a), nullptr) << FlowTick();
  }
  Step();
  EXPECT_EQ(QTaskHandle_Get(a), nullptr);
  EXPECT_NE(QTaskHandle_Get(b), nullptr);
  QTaskHandle_Release(a);
  QTaskHandle_Release(b);
}

TEST_F(MissileTest, TheSteeringRulesAimWhereTheyShould) {
  // Ballistic: an eighth of the distance above the target; antitank: 25 m above a target over
  // 30 m away, then as ballistic.
  const struct {
    int type;
    f64 distance;  // ahead, along +x
    f64 aimAbove;
  } cases[] = {{MISSILE_TYPE_MISSILE_BALLISTIC, 40960.0, 5120.0},
               {MISSILE_TYPE_MISSILE_ANTITANK, 31 * 4096.0, 102400.0},
               {MISSILE_TYPE_MISSILE_ANTITANK, 30 * 4096.0, 30 * 512.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    SCOPED_TRACE(c.distance);
    PhysicsObjType* type = nullptr;
    for (u32 i = 0; i < PhysicsObjType_GetCount(); ++i)
      if (std::strcmp(PhysicsObjType_GetRecord(i)->model, "700_10_1") == 0) type = PhysicsObjType_GetRecord(i);
    ASSERT_NE(type, nullptr);
    static_cast<MissileBlock*>(type->extra)->missileType = c.type;
    const Vec3d target{c.distance, 0, 409600};
    Missile* m = Of(Missile_Launch(Level_GetDynamicRoot(), nullptr, nullptr, {0, 0, 409600}, FacingX(), 0.0f, &target,
                                   nullptr, "700_10_1", nullptr));
    own_.push_back(T(m));
    ++QTask_As<LevelFlowTask>(flow_)->tickCount;  // not a tick of the off-world probe
    Missile_Run(T(m), nullptr);
    Missile check = *m;
    check.vehicle.physics.rigid.dyn.qobj.position = {0, 0, 409600};
    Mat3 facing = FacingX();
    check.vehicle.physics.rigid.orientation = facing;
    Missile_SteerTo(&check, {c.distance, 0, 409600 + c.aimAbove});
    EXPECT_GT(check.vehicle.requested[kMissilePitch], -1.0f);
    EXPECT_NEAR(m->vehicle.requested[kMissilePitch], check.vehicle.requested[kMissilePitch], 1e-6f);
  }
}

TEST_F(MissileTest, AWeaponsShotIsAMissileOfTheModelItNamesAndTheConfigurationKeepsItsOwn) {
  WeaponType* law = rifle_;
  law->shotTaskType = Missile_GetTypeId();
  law->throwSpeed = 40.0f;
  char model[16] = "700_10_1";
  void* kept = law->shotArgs;
  law->shotArgs = model;
  Shooter* s = NewShooter({0, 0, 409600});
  const f64 muzzle[3] = {0, 0, 409600};
  const Mat3 facing = FacingX();
  const f32 still[3] = {0, 0, 0};
  WeaponType_LaunchShot(&s->body.bone.dyn.qobj.task, &s->body.bone.dyn.qobj.task, muzzle, &facing, still, &facing,
                        law, nullptr, 1.0f);
  law->shotArgs = kept;
  std::vector<Missile*> m = Missiles();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0]->weapon, law);
  EXPECT_NEAR(m[0]->vehicle.physics.body.velocity.x, 40.0f * kMissileSpeedToUnits, 1e-2f);
  EXPECT_EQ(QTaskHandle_Get(m[0]->shooter), &s->body.bone.dyn.qobj.task);
  // The configuration's tag item is made with its default and its text kept for the definition.
  QTask* item = QTask_New(nullptr, WeaponConfig_GetTypeId(), nullptr);
  own_.push_back(item);
  WeaponConfigEventRecord rec{QTask_As<WeaponConfigTask>(item), law};
  QTask_Call(item, WeaponConfig_GetEvent(), &rec);
  QTaskHandler config = QTask_GetHandler(Missile_GetTypeId(), WeaponConfig_GetEvent());
  ASSERT_NE(config, nullptr);
  config(nullptr, &rec);
  EXPECT_STREQ(Missile_GetConfiguredModel(law), kMissileConfigModel);
  std::strcpy(reinterpret_cast<TagItemString16*>(TagItem_Find(item, "Missile - Model"))->value, "other_1");
  config(nullptr, &rec);
  EXPECT_STREQ(Missile_GetConfiguredModel(law), "other_1");
}

TEST_F(MissileTest, AMissingModelIsFatal) {
  EXPECT_EQ(CatchFatal([&] {
              Missile_Launch(Level_GetDynamicRoot(), nullptr, nullptr, {0, 0, 0}, FacingX(), 1.0f, nullptr, nullptr,
                             "", nullptr);
            }),
            "VirModel \"\" not available");
  // A model with no missile physics type.
  EXPECT_EQ(CatchFatal([&] {
              Missile_Launch(Level_GetDynamicRoot(), nullptr, nullptr, {0, 0, 0}, FacingX(), 1.0f, nullptr, nullptr,
                             "Pod", nullptr);
            }),
            "Missile: model \"Pod\" has no missile physics type");
}

TEST_F(MissileTest, APlacedMissileFallsAsABombAndExplodesOnTheGround) {
  Mat3 flat;
  Mat3_RotationX(flat, kPi / 2);
  Wall({0, 0, 0}, flat, "floor");
  Load("Task_New(400, \"Dynamic\", \"d2\",\n  Task_New(41, \"Missile\", \"bomb\", 0, 0, 20480, 0, 0, 0, \"dud_1\"));\n");
  Missile* m = Get<Missile>(41);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(Pos(m).z, 20480.0);
  EXPECT_EQ(m->vehicle.current[kMissileThrust], 0.0f);
  EXPECT_EQ(QTaskHandle_Get(m->smokeTrail), nullptr);
  const QTaskHandle h = QTaskHandle_New(T(m));
  for (int i = 0; i < 120 && QTaskHandle_Get(h); ++i) Step();
  EXPECT_EQ(QTaskHandle_Get(h), nullptr);
  QTaskHandle_Release(h);
  EXPECT_EQ(Dynamic(Explosion0_GetTypeId()).size() + Dynamic(FireBall_GetTypeId()).size() > 0, true);
}

// --- the car ---

class CarBlastTest : public MissileTest {
 protected:
  void SetUp() override {
    MissileTest::SetUp();
    RunScript("DefineMagicObj(\"door\", \"DoorPanel\", TASKTYPE_CARDOOR, 0, 90.0, 90.0);\n"
              "DefineMagicObj(\"wheel\", \"Tyre\", TASKTYPE_WHEEL);\n" +
              std::string(kTyreDefinition) + "\n");
    RunScript(Definition(12, "WEAPON_ID_LAW80"));
    law_ = WeaponType_Find(12);
    ASSERT_NE(law_, nullptr);
  }
  // The jeep, with or without two explosion points at its roof corners 4 and 5.
  Car* NewCar(bool points) {
    std::string d = JeepDefinition();
    const std::string tail = "\"\", 0, \"\");";
    d.replace(d.find(tail), tail.size(), points ? "\"\", 2, 4, 5, \"jeep_wreck\");" : "\"\", 0, \"jeep_wreck\");");
    RunScript(d + "\n");
    QTask* t = QTask_New(Level_GetDynamicRoot(), Car_GetTypeId(), nullptr);
    Car* c = QTask_As<Car>(t);
    c->vehicle.physics.startPosition = kAt;
    std::strcpy(c->vehicle.physics.modelName, "Jeep");
    c->collide = 1;
    Car_Load(t, nullptr);
    // Outside a running game the car is in no list of it: the test enters it.
    QTaskList_Add(Game_GetExplosionTargetList(), t);
    return c;
  }
  void Blast(const WeaponType* weapon, f64 dx) {
    const f64 at[3] = {kAt.x + dx, kAt.y, kAt.z};
    Explosion_Spawn(at, 1, 1, 1.0f, 4096.0f, 4096.0f, 0.0f, 0, 1, nullptr, "1009_01_1", "", kExplosionNoAIEvent, 0,
                    0.0f, weapon);
  }
  static QTask* T(Car* c) { return &c->vehicle.physics.rigid.dyn.qobj.task; }
  // The car's run of a tick of its own: the explosions it spawns have not run yet.
  void StartDestruction(Car* c) {
    ++QTask_As<LevelFlowTask>(flow_)->tickCount;
    Car_Run(T(c), nullptr);
  }
  std::vector<const Explosion0*> CarExplosions() {
    std::vector<const Explosion0*> out;
    for (QTask* t : Dynamic(Explosion0_GetTypeId()))
      if (QTask_As<Explosion0>(t)->innerRadius != 4096.0f) out.push_back(QTask_As<Explosion0>(t));
    return out;
  }
  static constexpr Vec3d kAt{16384.0, 16384.0, 20480.0};
  WeaponType* law_ = nullptr;
};

TEST_F(CarBlastTest, OnlyTheRocketWeaponsBlastDestroysItAndItBurstsAtItsPointsBeforeItsWreckComes) {
  Car* c = NewCar(true);
  QTaskList_Remove(Game_GetExplosionTargetList(), T(c));
  QTaskList_Add(Game_GetExplosionTargetList(), T(c));
  // A rifle's blast right on it, or the rocket's blast out of reach: nothing.
  Blast(rifle_, 0.0);
  Blast(law_, 30000.0);
  Step();
  EXPECT_EQ(c->destroyed, 0);
  Blast(law_, 8192.0);
  Step();
  ASSERT_EQ(c->destroyed, 1);
  StartDestruction(c);
  const std::vector<const Explosion0*> e = CarExplosions();
  ASSERT_EQ(e.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    bool found = false;
    for (const Explosion0* x : e)
      found |= std::fabs(x->centre[0] - (kAt.x + kRoof[k][0])) < 1.0 && std::fabs(x->centre[1] - (kAt.y + kRoof[k][1])) < 1.0;
    EXPECT_TRUE(found) << "point " << k + 4;
  }
  for (const Explosion0* x : e) {
    EXPECT_EQ(x->innerRadius, 12288.0f);
    EXPECT_EQ(x->falloffRange, 3072.0f);
    EXPECT_EQ(x->fireballCount, 2);
    EXPECT_EQ(x->fragmentCount, 3);
    EXPECT_LT(x->pulseTimer, 30);
    EXPECT_STREQ(x->soundName, "explo_03_l");
  }
  for (int i = 0; i < 29; ++i) {
    EXPECT_EQ(c->isExploded, 0) << i;
    Step();
  }
  Step();
  EXPECT_EQ(c->isExploded, 1);
  EXPECT_EQ(c->vehicle.physics.rigid.dyn.node, nullptr);
  EXPECT_EQ(c->vehicle.physics.rigid.attachments, nullptr);
  bool wreck = false;
  for (QTask* t : Dynamic(EditRigidObj_GetTypeId())) {
    const EditRigidObj* w = QTask_As<EditRigidObj>(t);
    wreck |= std::strcmp(w->model, "jeep_wreck") == 0 && w->rigid.dyn.qobj.position.x == c->vehicle.physics.rigid.dyn.qobj.position.x;
  }
  EXPECT_TRUE(wreck);
  QTaskList_Remove(Game_GetExplosionTargetList(), T(c));
}

TEST_F(CarBlastTest, WithoutPointsItBurstsOnceAndIsReplacedAfterTenTicksAndAResetBringsItBack) {
  Car* c = NewCar(false);
  QTask_Call(T(c), VehicleEvent_Destroy(), nullptr);
  EXPECT_EQ(c->destroyed, 1);
  const f32 R = RigidDynCubeObj_GetRadius(&c->vehicle.physics.rigid);
  StartDestruction(c);
  const std::vector<const Explosion0*> e = CarExplosions();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0]->centre[0], kAt.x);
  EXPECT_FLOAT_EQ(e[0]->innerRadius, R * 0.25f);
  EXPECT_FLOAT_EQ(e[0]->falloffRange, R * 0.05f);
  EXPECT_EQ(e[0]->fireballCount, 1);
  for (i32 i = 0; i < 9; ++i) {
    EXPECT_EQ(c->isExploded, 0) << i;
    Step();
  }
  Step();
  EXPECT_EQ(c->isExploded, 1);
  EXPECT_EQ(c->vehicle.physics.rigid.dyn.node, nullptr);
  Step();  // does nothing more
  f32 v[kCarChannelCount] = {0, 0, 0, -1, 0};
  AnimChannelRecord reset{0, v};
  Car_DriveStep(T(c), &reset);
  EXPECT_EQ(c->isExploded, 0);
  EXPECT_EQ(c->destroyed, 0);
  EXPECT_NE(c->vehicle.physics.rigid.dyn.node, nullptr);  // back in the world
  QTaskList_Remove(Game_GetExplosionTargetList(), T(c));
}

TEST_F(CarBlastTest, ItsOwnEyeSeesThroughItsDoorsAndWheelsAndOthersDoNot) {
  Car* c = NewCar(false);
  QTaskList_Remove(Game_GetExplosionTargetList(), T(c));
  // Rays from its centre through its door (at its +x side) and its front-left wheel.
  QTask* door = nullptr;
  QTask* wheel = nullptr;
  for (QTask* p = QTask_FirstChild(&c->vehicle.physics.rigid.attachments->task); p; p = QTask_NextSibling(p)) {
    if (p->type == CarDoor_GetTypeId()) door = p;
    if (!wheel && QTaskType_IsA(p->type, Wheel_GetTypeId())) wheel = p;
  }
  ASSERT_NE(door, nullptr);
  ASSERT_NE(wheel, nullptr);
  Shooter* s = NewShooter({0, 0, 0}, HUMAN_TEAM_GOOD);
  QTask* target = &s->body.bone.dyn.qobj.task;
  QTask* stranger = QTask_New(nullptr, QTask_GetBaseType(), nullptr);
  own_.push_back(stranger);
  for (QTask* part : {door, wheel}) {
    const Vec3d& p = QTask_As<QObj>(part)->position;
    const Vec3d from = kAt;
    const Vec3d to{from.x + (p.x - from.x) * 3.0, from.y + (p.y - from.y) * 3.0, from.z + (p.z - from.z) * 3.0};
    f32 visibility = 0.0f;
    SightRayRecord own{1, T(c), T(c), target};
    EXPECT_EQ(DynCubeTree_LineOfSight(world_, &from, &to, AIDetection_GetSightRayEventId(), &own, -1,
                                      kTraceMaskAll, &visibility),
              1u);
    SightRayRecord other{1, stranger, stranger, target};
    EXPECT_EQ(DynCubeTree_LineOfSight(world_, &from, &to, AIDetection_GetSightRayEventId(), &other, -1,
                                      kTraceMaskAll, &visibility),
              0u);
    // Aimed at the part itself, nobody's ray is stopped by it.
    SightRayRecord at{1, stranger, stranger, part};
    EXPECT_EQ(DynCubeTree_LineOfSight(world_, &from, &to, AIDetection_GetSightRayEventId(), &at, -1,
                                      kTraceMaskAll, &visibility),
              1u);
  }
  // The map computer may track it.
  u8 trackable = 0;
  QTask_Call(T(c), ComputerMapEvent_IsTrackable(), &trackable);
  EXPECT_EQ(trackable, 1);
}

}  // namespace
