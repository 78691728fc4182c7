// Pickups: the reach of a pickup from its size, the generic pickup's published state, the fall
// and bounces of a dropped weapon, what the weapon and ammunition pickups hand the body that
// touches them, the bodies' answers, and AddAmmo's one-time gift to its human.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/tasklist.h"
#include "game/computer/markers.h"
#include "game/game.h"
#include "game/shell/statusmessage.h"
#include "game/weapons/ammo.h"
#include "game/weapons/ammopouch.h"
#include "game/weapons/weapondef.h"
#include "humans/human.h"
#include "humans/humanplayer.h"
#include "humans/pickup.h"
#include "tests/level_objects/usables_fixture.h"
#include "world/dyncubetree.h"
#include "world/models/virmodel.h"

namespace {

// Positions and lengths in these tests count 4096 units to the metre, so 2 m is 8192.
constexpr f64 kMetre = 4096.0;
constexpr i32 kWeapon = 4;
constexpr i32 kAmmo = 7;
// Both the ammunition definition and the rifle carry this kind. It ties weapon 4 to ammunition 7,
// which is why the rifle's rounds turn up in the pouch under kAmmo.
constexpr i32 kAmmoKind = 20;

struct Made {
  QTask* holder;
  i32 slot, weaponId, rounds;
  u8 hidden;
};
std::vector<Made> g_made;
// Stands in for the factory that builds a weapon in a body's hands. It notes the arguments and
// returns no task, so a body that was given a weapon through it still carries none afterwards.
QTask* RecordGun(QTask* holder, i32 slot, i32 weaponId, i32 rounds, u8 hidden) {
  g_made.push_back({holder, slot, weaponId, rounds, hidden});
  return nullptr;
}

// A carried weapon that only names its definition.
struct Carried {
  // The header has to come first, because the same address is used both as a QTask and as a
  // Carried.
  QTask header;
  WeaponType* definition;
};
// The sender passes the address of a WeaponType pointer as the payload, and the answer is written
// through it.
void CarriedDefinition(QTask* t, void* out) { *static_cast<WeaponType**>(out) = QTask_As<Carried>(t)->definition; }

class PickupTest : public UsablesTest {
 protected:
  void SetUp() override {
    UsablesTest::SetUp();
    Start("AddAmmo", AddAmmo_Init, AddAmmo_Shutdown);
    Start("AmmoPickup", AmmoPickup_Init, AmmoPickup_Shutdown);
    Start("GunPickup", GunPickup_Init, GunPickup_Shutdown);
    Start("GenericPickup", GenericPickup_Init, GenericPickup_Shutdown);
    Pickup_SetGunFactory(RecordGun);
    // The record is a global and would otherwise still hold the guns of an earlier test.
    g_made.clear();
    // The pickups and status messages below live under the dynamic root, so a level with a Dynamic
    // task must exist before a test spawns anything.
    Load("Task_New(2, \"Dynamic\", \"d\");\n");
    RunScript("DefineAmmoType(" + std::to_string(kAmmo) + ", \"AMMO_ID_TESTRIFLE\", \"s\", \"l\", " +
              std::to_string(kAmmoKind) + ", 1.5, 255, 128, 0, 10, 20, 30, 0, \"wall\", \"spare\");\n");
    // The script call takes many arguments that do not matter here. The loop writes a neutral
    // value of the right kind for each position from 2 to 46: n = 2 gives an empty text, n = 5
    // gives 0 and n = 10 gives 0.0. A position listed under the wrong kind would hand the script a
    // value of the wrong type.
    std::string define = "DefineWeaponType(" + std::to_string(kWeapon) + ", \"WEAPON_ID_TESTRIFLE\"";
    auto text = [](int n) { return (n >= 1 && n <= 4) || n == 24 || n == 26 || n == 29 || n == 30 || n == 44 || n == 45; };
    auto real = [](int n) { return (n >= 10 && n <= 13) || (n >= 18 && n <= 23) || n == 25 || n == 46; };
    for (int n = 2; n <= 46; ++n) define += std::string(", ") + (text(n) ? "\"\"" : real(n) ? "0.0" : "0");
    RunScript(define + ", 385, 385);\n");
    rifle_ = WeaponType_Find(kWeapon);
    ASSERT_NE(rifle_, nullptr);
    // The fields the tests depend on are set straight on the definition, since the script left
    // them blank. The clip size of 30 is the number of rounds a dropped rifle is expected to hold.
    rifle_->ammoKind = kAmmoKind;
    rifle_->clipSize = 30;
    std::strcpy(rifle_->modelName, "door");
    std::strcpy(rifle_->hudName, "RIFLE");
    carried_ = QTaskType_Define("Carried", sizeof(Carried), QTask_GetBaseType(), 0);
    QTaskType_SetHandler(carried_, WeaponTypeEvent_GetDefinition(), CarriedDefinition);
  }
  void TearDown() override {
    Pickup_SetGunFactory(nullptr);
    // Loose tasks go in the reverse order of their making, then the level. The Carried tasks are
    // children of loose bodies, so they are gone before their type is undefined further down.
    for (auto it = loose_.rbegin(); it != loose_.rend(); ++it) QTask_Delete(*it);
    loose_.clear();
    if (level_) QTask_Delete(level_);
    level_ = nullptr;
    QTaskType_Undefine(carried_);
    UsablesTest::TearDown();
  }
  // The "wall" model's square, its surface at height z.
  void NewFloor(f64 z) {
    QTask* t = QTask_New(nullptr, RigidDynCubeObj_GetTypeId(), nullptr);
    loose_.push_back(t);
    RigidDynCubeObj_InitTransform(world_, t, VirModel_Find("wall"));
    RigidDynCubeObj* r = QTask_As<RigidDynCubeObj>(t);
    // The model's surface lies one metre above its origin, so the object is placed a metre lower:
    // a floor at z = 0 has its origin at -4096.
    const Vec3d at{0, 0, z - kMetre};
    DynCubeTree_Insert(world_, &r->dyn, &at, RigidDynCubeObj_GetRadius(r), kDynCubeCategoryObject);
  }
  Human* NewBody() {
    QTask* t = QTask_New(nullptr, Human_GetTypeId(), nullptr);
    loose_.push_back(t);
    // A task made directly with QTask_New gets no loaded event from a level load, so the helper
    // sends it.
    QTask_Call(t, ParamEvent_LevelLoaded(), nullptr);
    return Human_Of(t);
  }
  static AmmoPouch* Pouch(Human* h) { return HumanPlayer_GetPouch(h); }
  static i32 Rounds(Human* h, i32 ammoId) {
    // A body without a pouch and a pouch without this ammunition both count as 0 rounds.
    AmmoPouchEntry* e = Pouch(h) ? AmmoPouch_Find(Pouch(h), ammoId) : nullptr;
    return e ? e->rounds : 0;
  }
  // The place of the touch travels in the record, apart from the body's own position, so one body
  // that never moves can serve for every distance.
  static void Touch(QTask* pickup, QTask* toucher, Vec3d at) {
    PickupTouchRecord r{toucher, at};
    QTask_Call(pickup, GameEvent_PickupTouch(), &r);
  }
  GenericPickup* NewGeneric(const char* model, f32 scale) {
    QTask* t = QTask_New(Level_GetDynamicRoot(), GenericPickup_GetTypeId(), nullptr);
    GenericPickup* p = QTask_As<GenericPickup>(t);
    std::strcpy(p->modelName, model);
    QTask_Call(t, ParamEvent_LevelLoaded(), nullptr);
    // The scale is written after the loaded event and no tick follows before the touch, so the
    // reach has to come from the scale as it stands when the pickup is touched.
    for (f32& s : p->object.rigid.scale) s = scale;
    return p;
  }
  // This works for pickups that begin with a SectorInteriorObject. The void pointer hides the
  // type, so the compiler will not object to a struct laid out otherwise.
  static QTask* T(void* pickup) { return &static_cast<SectorInteriorObject*>(pickup)->rigid.dyn.qobj.task; }
  // Each status message becomes its text key and icon joined by a bar, in child order. A null key
  // reads as empty text, which keeps std::string from being built from a null pointer.
  static std::vector<std::string> Messages() {
    std::vector<std::string> out;
    for (QTask* t = QTask_FirstChild(Level_GetDynamicRoot()); t; t = QTask_NextSibling(t))
      if (t->type == StatusMessage_GetTypeId()) {
        const auto* m = QTask_As<StatusMessageTask>(t);
        out.push_back(std::string(m->textKey ? m->textKey : "") + "|" + m->icon);
      }
    return out;
  }
  // A handle yields null once its task is deleted, whereas a plain pointer kept by the test would
  // dangle.
  bool Alive(QTaskHandle h) { return QTaskHandle_Get(h) != nullptr; }

  WeaponType* rifle_ = nullptr;
  u16 carried_ = kQTaskTypeUndefined;
  std::vector<QTask*> loose_;
};

// At scale 0.05 the door's radius is 0.1 m, so the 0.7 m minimum decides. At full scale 1.4 m on
// both axes is 1.98 m away and inside, while 1.42 m is 2.01 m and outside. The height has its own
// limit: 1.2 m below is refused although it is well within 2 m.
TEST_F(PickupTest, ItIsTakenWithinItsRadiusOrSeventyCentimetresAndLessThanAMetreApartInHeight) {
  struct Case {
    const char* what;
    f32 scale;  // of the door's 2 m radius
    Vec3d toucher;
    bool taken;
  };
  const Case cases[] = {
      {"small, within 0.7 m", 0.05f, {0.69 * kMetre, 0, 0}, true},
      {"small, beyond 0.7 m", 0.05f, {0.71 * kMetre, 0, 0}, false},
      {"large, within 2 m", 1.0f, {1.4 * kMetre, 1.4 * kMetre, 0}, true},
      {"large, beyond 2 m", 1.0f, {1.42 * kMetre, 1.42 * kMetre, 0}, false},
      {"standing 1.2 m below", 1.0f, {0, 0, -1.2 * kMetre}, false},
      {"standing 0.9 m below", 1.0f, {0, 0, -0.9 * kMetre}, true},
  };
  Human* body = NewBody();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GenericPickup* p = NewGeneric("door", c.scale);
    Touch(T(p), Human_Task(body), c.toucher);
    EXPECT_EQ(p->pickedUp, c.taken ? 1 : 0);
    QTask_Delete(T(p));
  }
}

TEST_F(PickupTest, AGenericPickupReadsPickedUpOnceTouchedLeavesTheWorldAndStays) {
  Load("Task_New(2, \"Dynamic\", \"d\",\n  Task_New(40, \"GenericPickup\", \"doc\", 0, 0, 0,  0, 0, 0, \"door\"));\n");
  GenericPickup* p = Get<GenericPickup>(40);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->object.rigid.model, VirModel_Find("door"));
  EXPECT_EQ(Read("GenericPickup_40.isPickedUp"), 0);
  EXPECT_NE(QTask_GetHandler(GenericPickup_GetTypeId(), ComputerObject_GetDrawEventId()), nullptr)
      << "shown on the map computer, whose markers start after the pickups";
  // The list pointer is kept and read again after the level is deleted, to show that the pickup
  // took itself off the list.
  const QTaskList* list = Game_GetPickupList();
  ASSERT_EQ(list->count, 1u);
  Tick();
  EXPECT_NE(p->object.rigid.dyn.node, nullptr);
  // The touch sets the published flag at once, but the object leaves the world during the
  // following tick.
  Touch(T(p), Human_Task(NewBody()), {0, 0, 0});
  EXPECT_EQ(Read("GenericPickup_40.isPickedUp"), 1);
  Tick();
  EXPECT_EQ(p->inWorld, 0);
  EXPECT_EQ(p->object.rigid.dyn.node, nullptr) << "it left the world";
  Tick(5);
  EXPECT_EQ(Get<GenericPickup>(40), p) << "the task stays";
  EXPECT_EQ(Read("GenericPickup_40.isPickedUp"), 1);
  // A world insert brings back only a pickup not taken.
  DynCubeTreeInsertParam in{0, world_, 2};
  QTask_Call(T(p), DynCubeTreeEvent_WorldInsert(), &in);
  EXPECT_EQ(p->inWorld, 0);
  QTask_Delete(level_);
  // Cleared so that TearDown does not delete the level a second time.
  level_ = nullptr;
  EXPECT_EQ(list->count, 0u);
}

TEST_F(PickupTest, ADroppedWeaponFallsBouncesAtHalfSpeedAndSettlesJustAboveTheFloor) {
  NewFloor(0.0);
  Mat3 held;
  Mat3_Identity(held);
  GunPickup* p = QTask_As<GunPickup>(GunPickup_Spawn(Level_GetDynamicRoot(), {0, 0, 2 * kMetre}, held, kWeapon));
  EXPECT_NEAR(p->restPosition.z, kGunPickupRestLift, 1e-3);
  EXPECT_EQ(p->rounds, 30);
  EXPECT_EQ(p->object.rigid.model, VirModel_Find("door"));
  Mat3 side;
  Mat3_FromAngles(side, 0.0f, 1.5707964f, 0.0f);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(p->orientation.m[r][c], side.m[r][c], 1e-5f) << "on its side";
  int bounces = 0;
  for (int i = 0; i < 300; ++i) {
    // Speed and height are taken before the tick. A tick that starts below the rest height turns
    // the speed round at half its size and then adds gravity: -100 becomes 50 + kGunPickupGravity.
    const f64 before = p->fallSpeed;
    const bool below = p->position.z < p->restPosition.z;
    Tick();
    if (below) {
      ++bounces;
      // Later bounces are not held to the formula, because the weapon ends with a speed of exactly
      // 0.
      if (bounces == 1) {
        EXPECT_DOUBLE_EQ(p->fallSpeed, -0.5 * before + kGunPickupGravity);
      }
    }
  }
  EXPECT_GE(bounces, 2);
  EXPECT_NEAR(p->position.z, kGunPickupRestLift, 1e-3);
  EXPECT_EQ(p->fallSpeed, 0.0);
  EXPECT_EQ(p->object.rigid.dyn.qobj.position.z, p->position.z) << "the object follows";
}

TEST_F(PickupTest, AWeaponDroppedOverTooDeepADropOrOfNoDefinitionStaysWhereItWasDropped) {
  NewFloor(-60 * kMetre);
  Mat3 held;
  Mat3_Identity(held);
  const Vec3d at{0, 0, kMetre};
  // Weapon 4 has its floor 61 m below the drop point and does not fall. Weapon 99 has no
  // definition, so it has neither a model nor rounds.
  for (i32 id : {kWeapon, 99}) {
    SCOPED_TRACE(id);
    GunPickup* p = QTask_As<GunPickup>(GunPickup_Spawn(Level_GetDynamicRoot(), at, held, id));
    Tick(30);
    EXPECT_EQ(p->position.z, kMetre);
    EXPECT_EQ(p->rounds, id == kWeapon ? 30 : 0);
    EXPECT_EQ(p->object.rigid.model == nullptr, id != kWeapon);
    QTask_Delete(T(p));
  }
}

TEST_F(PickupTest, AWeaponPickupGivesTheWeaponOrItsRoundsAndGoesAtItsNextTick) {
  Human* body = NewBody();
  for (bool carries : {false, true}) {
    SCOPED_TRACE(carries ? "carries it" : "new weapon");
    g_made.clear();
    if (carries) {
      // The second pass makes the body a carrier before the touch. The rifle's 30 rounds then go
      // to the pouch and the factory is not called.
      QTask* w = QTask_New(Human_Task(body), carried_, nullptr);
      QTask_As<Carried>(w)->definition = rifle_;
    }
    Mat3 held;
    Mat3_Identity(held);
    QTask* t = GunPickup_Spawn(Level_GetDynamicRoot(), {0, 0, 0}, held, kWeapon);
    QTaskHandle h = QTaskHandle_New(t);
    Touch(t, Human_Task(body), {0, 0, 0});
    Touch(t, Human_Task(body), {0, 0, 0});  // taken once
    if (carries) {
      EXPECT_TRUE(g_made.empty());
      EXPECT_EQ(Rounds(body, kAmmo), 30);
    } else {
      ASSERT_EQ(g_made.size(), 1u);
      EXPECT_EQ(g_made[0].holder, Human_Task(body));
      EXPECT_EQ(g_made[0].slot, 0);
      EXPECT_EQ(g_made[0].weaponId, kWeapon);
      EXPECT_EQ(g_made[0].rounds, 30);
      EXPECT_EQ(g_made[0].hidden, 1);
      EXPECT_EQ(Rounds(body, kAmmo), 0);
    }
    EXPECT_EQ(Messages(), std::vector<std::string>{"PICKEDUPWEAPONRIFLE|"});
    EXPECT_TRUE(Alive(h));
    Tick();
    EXPECT_FALSE(Alive(h));
    QTaskHandle_Release(h);
    for (QTask* m = QTask_FirstChild(Level_GetDynamicRoot()); m;) {
      // The next sibling is read first, since deleting the message takes its links with it.
      // Without this clearing the second pass would find two messages.
      QTask* next = QTask_NextSibling(m);
      if (m->type == StatusMessage_GetTypeId()) QTask_Delete(m);
      m = next;
    }
  }
}

TEST_F(PickupTest, AnAmmoPickupFillsThePouchAndADeadBodyTakesNothing) {
  Human* body = NewBody();
  Human* dead = NewBody();
  dead->dead = 1;
  auto spawn = [&] {
    QTask* t = QTask_New(Level_GetDynamicRoot(), AmmoPickup_GetTypeId(), nullptr);
    AmmoPickup* p = QTask_As<AmmoPickup>(t);
    std::strcpy(p->ammoIdText, "AMMO_ID_TESTRIFLE");
    p->count = 12;
    // The text and count must be in place before this event, which turns the text into the
    // ammunition's id and picks the model.
    QTask_Call(t, ParamEvent_LevelLoaded(), nullptr);
    return p;
  };
  AmmoPickup* p = spawn();
  EXPECT_EQ(p->ammoId, kAmmo);
  EXPECT_EQ(p->object.rigid.model, VirModel_Find("wall")) << "the ammunition's model";
  Touch(T(p), Human_Task(body), {0, 0, 0});
  EXPECT_EQ(Rounds(body, kAmmo), 12);
  EXPECT_EQ(Messages(), std::vector<std::string>{"PICKEDUPAMMO|STATUSSCREEN:ammo.spr"});
  Touch(T(spawn()), Human_Task(dead), {0, 0, 0});
  EXPECT_EQ(Rounds(dead, kAmmo), 0);
  GunPickupRecord gun{kWeapon, 5};
  // The event is sent straight to the dead body, so its own refusal is tested without a pickup in
  // between.
  QTask_Call(Human_Task(dead), GunPickup_GetEventId(), &gun);
  EXPECT_TRUE(g_made.empty());
  Tick();
  EXPECT_EQ(Game_GetPickupList()->count, 0u) << "both went at their next tick";
}

TEST_F(PickupTest, AddAmmoGivesItsHumanOnceAndAnythingElseNothing) {
  Human* body = NewBody();
  QTask* other = QTask_New(Level_GetDynamicRoot(), QTask_GetBaseType(), nullptr);
  for (QTask* parent : {Human_Task(body), other}) {
    QTask* t = QTask_New(parent, AddAmmo_GetTypeId(), nullptr);
    AddAmmo* a = QTask_As<AddAmmo>(t);
    std::strcpy(a->ammoIdText, "AMMO_ID_TESTRIFLE");
    a->count = 40;
    QTask_Call(t, ParamEvent_LevelLoaded(), nullptr);
    EXPECT_EQ(a->ammoId, kAmmo);
    QTaskHandle h = QTaskHandle_New(t);
    // The run event is sent to the task itself, and the task deletes itself while handling it. The
    // handle is what lets the test look afterwards.
    QTask_Call(t, QTaskEvent_Run, nullptr);
    EXPECT_FALSE(Alive(h)) << "it lives one tick";
    QTaskHandle_Release(h);
  }
  // Exactly 40 shows that the human was given its rounds once and that the second parent added
  // none.
  EXPECT_EQ(Rounds(body, kAmmo), 40);
  EXPECT_EQ(QTask_FirstChild(other), nullptr);
}

}  // namespace
