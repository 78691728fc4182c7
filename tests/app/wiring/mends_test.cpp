// What the program hands its lower layers, seen working in the running game on the wiring
// test's level: the in-game menu knows whether the player is dead, the map computer marks and
// picks the level's cameras, mines and sentry guns and what the containers hold, the rain stays
// off while the device holds it, a shot-off cap falls as a physics object and a switch takes no
// bullet holes.
#include <gtest/gtest.h>
#include <SDL.h>

#include <algorithm>
#include <string>

#include "ai/humansoldier.h"
#include "core/level/loader.h"
#include "core/script/symbols.h"
#include "core/tasklist.h"
#include "engine_objects/level_objects/editorrigidobj.h"
#include "game/computer/computer.h"
#include "game/computer/computermap.h"
#include "game/computer/markers.h"
#include "game/game.h"
#include "game/hitrecord.h"
#include "game/menu/menumanager.h"
#include "game/shell/levellogic.h"
#include "humans/human.h"
#include "humans/humanattach.h"
#include "level/level.h"
#include "level_objects/physicsobjects.h"
#include "level_objects/securitycamera.h"
#include "platform/display/display.h"
#include "platform/host/window.h"
#include "platform/settings.h"
#include "render/effects/rain.h"
#include "weapons/bullethole.h"
#include "weapons/mine.h"
#include "weapons/sentrygun.h"
#include "world/trace.h"
#include "tests/app/wiring/wiring_level.h"
#include "tests/support/gl_pin.h"

namespace {

// Initialised at namespace scope, so the drivers are pinned during static initialisation, ahead of
// the fixtures' SetUp.
const bool g_pinned = GL_PinDrivers();

// Task ids as the wiring level's scripts give them; a change of id there must be made here too.
// kCounter and kReserveCall name variable tasks, which the tests write to steer the level's flow
// and the guard generator.
constexpr i32 kMine = 291, kCamera = 310, kSentry = 312, kGuard = 110, kCap = 113, kCounter = 202;
constexpr i32 kCrate = 32, kSwitch = 271, kReserve = 204, kReserveCall = 217;

// A null list or a null task counts as not contained, so callers can pass on the result of a
// failed lookup unchecked.
bool Contains(const QTaskList* list, const QTask* task) {
  for (u32 i = 0; list && task && i < list->count; ++i)
    if (list->tasks[i] == task) return true;
  return false;
}

// The map computer lists and selects a camera's lens, not the camera, so the tests need the lens
// task whose parent is the given camera. Null when no listed lens has that parent.
QTask* LensOf(QTask* camera) {
  const QTaskList* lenses = SCamera_GetLensList();
  for (u32 i = 0; lenses && i < lenses->count; ++i)
    if (lenses->tasks[i]->parent == camera) return lenses->tasks[i];
  return nullptr;
}

// The in-game menu is open once it leaves its idle state.
bool MenuOpen() {
  const MenuManager* m = MenuManager_GetCurrent();
  return m && m->state != MENUMANAGER_IDLE;
}

// Queues the key event under the program's own window id, as if typed there. Only the scancode is
// filled in. A press stays down until a second call with down false queues its release.
void PushKey(SDL_Scancode key, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.windowID = SDL_GetWindowID(HostWindow_GetSDLWindow(App_GetWindow()));
  e.key.keysym.scancode = key;
  SDL_PushEvent(&e);
}

// The level fails as soon as its counter passes 100 (its flow's failure expression).
void FailTheLevel() { QTask_As<EditVariableTask>(Level_GetTaskByID(kCounter))->value = 1000; }

// Does nothing without a player. Callers poll Human_IsDead or Game_IsHumanDead on later reads
// instead of counting on the death within this call.
void KillThePlayer() {
  if (QTask* player = Game_GetPlayer(0)) Human_AddZoneDamage(Human_Of(player), 13, 10000.0f);
}

// The tests share one pattern: RunLevel calls the lambda at clock reads, so one tick may come
// several times and another may be passed over. Steps therefore compare ticks with >= and note the
// tick they ran at, -1 meaning not yet, so that they run once. The results are checked after the
// run, since it can also end at the read limit.
class WiringMendsTest : public WiringLevelTest {};

TEST_F(WiringMendsTest, AfterAFailedLevelTheMenuOpensByItselfWhileThePlayerLives) {
  i32 failedAt = -1, openedAt = -1;
  std::string err;
  RunLevel(
      [&](i32 tick) {
        // The level gets 30 ticks to settle before it is failed. Failed at tick 30, it must open
        // its menu between ticks 180 and 190.
        if (tick >= 30 && failedAt < 0) {
          FailTheLevel();
          failedAt = tick;
        }
        if (failedAt >= 0 && openedAt < 0 && MenuOpen()) openedAt = tick;
        // The limit of 400 ticks ends a run whose menu stays closed; openedAt is then still -1 and
        // the first assertion reports it before any difference is taken.
        return openedAt >= 0 || tick > 400;
      },
      &err);
  ASSERT_GE(openedAt, 0) << "the menu never opened";
  EXPECT_GE(openedAt - failedAt, 150) << "it waits 150 ticks";
  EXPECT_LE(openedAt - failedAt, 160);
  EXPECT_EQ(err, "");
}

// The death view asks whether the player's last attacker is dead, and the attacker may be a
// mine or a sentry gun: only a body is read as one.
TEST_F(WiringMendsTest, TheGameAsksABodyWhetherItIsDeadAndTakesAnythingElseForAlive) {
  // 9 stands for not asked, as the answers compared below are 0 or 1; an object that was not found
  // therefore fails its expectation.
  u8 dead[3] = {9, 9, 9}, inWorld[3] = {9, 9, 9};
  std::string err;
  RunLevel(
      [&](i32 tick) {
        if (tick < 30) return false;
        // The first pass questions all three while the player still lives, then kills the player
        // and lets the game tick on.
        if (dead[0] == 9) {
          QTask* tasks[3] = {Level_GetTaskByID(kMine), Level_GetTaskByID(kSentry), Game_GetPlayer(0)};
          for (int i = 0; i < 3; ++i) {
            EXPECT_NE(tasks[i], nullptr) << i;
            if (!tasks[i]) continue;
            dead[i] = Game_IsHumanDead(tasks[i]);
            inWorld[i] = Game_IsHumanInWorld(tasks[i]);
          }
          KillThePlayer();
          return false;
        }
        // Replaces the living player's answer until it turns to 1. inWorld[2] is not asked again,
        // so it keeps the answer from before the kill.
        dead[2] = Game_IsHumanDead(Game_GetPlayer(0));
        return dead[2] == 1 || tick > 200;
      },
      &err);
  EXPECT_EQ(dead[0], 0) << "the mine";
  EXPECT_EQ(inWorld[0], 1);
  EXPECT_EQ(dead[1], 0) << "the sentry gun";
  EXPECT_EQ(inWorld[1], 1);
  EXPECT_EQ(dead[2], 1) << "the player, killed";
  EXPECT_EQ(inWorld[2], 1);
}

TEST_F(WiringMendsTest, ADeadPlayersSpaceOpensTheMenuWhichAFailedLevelLeavesClosed) {
  i32 deadAt = -1, spaceAt = -1, openedAt = -1;
  bool openedEarly = false, released = false;
  std::string err;
  RunLevel(
      [&](i32 tick) {
        // Both happen in the same read, so the failed level's own wait runs with the player
        // already dying.
        if (tick >= 30 && deadAt < 0) {
          KillThePlayer();
          FailTheLevel();
          deadAt = tick;
        }
        const bool dead = Game_GetPlayer(0) && Human_IsDead(Human_Of(Game_GetPlayer(0)));
        if (spaceAt < 0) {
          // Gathers any opening before Space is pressed, even one that has closed again by the
          // time of the key press.
          openedEarly |= MenuOpen();
          // 200 ticks are well past the 150 to 160 after which a living player's failed level
          // opens the menu. Failed at tick 30, it would have opened by 190, and Space is pressed
          // at 230 at the earliest.
          if (dead && tick >= deadAt + 200) {
            PushKey(SDL_SCANCODE_SPACE, true);
            spaceAt = tick;
          }
        } else if (openedAt < 0) {
          // Space stays down for three ticks, and the flag keeps later reads from queueing the
          // release again.
          if (tick >= spaceAt + 3 && !released) {
            PushKey(SDL_SCANCODE_SPACE, false);
            released = true;
          }
          if (MenuOpen()) openedAt = tick;
        }
        return openedAt >= 0 || tick > 600;
      },
      &err);
  ASSERT_GE(deadAt, 0);
  ASSERT_GE(spaceAt, 0) << "the player did not die";
  EXPECT_FALSE(openedEarly) << "a dead player's failed level opened the menu by itself";
  ASSERT_GE(openedAt, 0) << "Space did not open the menu";
  EXPECT_LE(openedAt - spaceAt, 10);
  EXPECT_EQ(err, "");
}

// The mark counts are the highest seen in one read, and 2 in the rain fields means not read, since
// the expected values are 0 and 1.
struct MapSeen {
  bool listed = false;
  u32 cameraMarks = 0, offCameraMarks = 0, sentryMarks = 0, heldCabinetMarks = 0;
  bool mineSetOff = false;
  bool cameraSelected = false;
  u8 rainWhileOpen = 2, rainAfterClosing = 2;
};

TEST_F(WiringMendsTest, TheMapComputerMarksAndPicksTheLevelsCamerasMinesAndSentryGuns) {
  MapSeen s;
  // phase 0 centres the map on the mine, 1 picks it and moves to the lens, 2 picks the lens, 3
  // reads the rain and closes the device. Opened at tick 30, and with every tick seen, the steps
  // fall on ticks 120, 125, 130 and 135, and the last rain reading on 140.
  i32 openedAt = -1, closedAt = -1, phase = 0, phaseAt = -1;
  std::string err;
  RunLevel(
      [&](i32 tick) {
        ComputerMap* page = ComputerMap_GetCurrent();
        if (tick >= 30 && openedAt < 0) {
          Computer_SetMapEnabled(1);
          Computer_New(Game_GetPlayer(0));
          openedAt = tick;
          // Cameras show from zoom level 1 on.
          ScriptSymbol* zoom = nullptr;
          // The zoom level is a 16-bit script variable found by name, so it must be written
          // through an i16 pointer.
          if (Script_FindSymbol("Computer_nZoomLevel", &zoom)) *reinterpret_cast<i16*>(zoom->userData) = 1;
          return false;
        }
        // Must stand before the test for a missing page: once the device is deleted there may be
        // no current page, and the run would then not reach its end.
        if (closedAt >= 0) {
          if (tick < closedAt + 5) return false;
          if (Rain* rain = Rain_GetCurrent()) s.rainAfterClosing = rain->active;
          return true;
        }
        if (openedAt < 0 || !page) return false;
        const ComputerCarrierFunctions* f = Computer_GetCarrierFunctions();
        QTask* mine = Level_GetTaskByID(kMine);
        QTask* lens = LensOf(Level_GetTaskByID(kCamera));
        // All three lists must hold their object in the same read; until they do, each read from
        // the tenth tick on tries again.
        if (tick >= openedAt + 10 && !s.listed)
          s.listed = Contains(f->getMines(), mine) && Contains(f->getCameraLenses(), lens) &&
                     Contains(f->getGunHolders(), Level_GetTaskByID(kSentry));
        // The markers come back stage by stage as the device's start-up sequence runs.
        if (tick > openedAt && tick <= openedAt + 90) {
          // Keeping the maximum bridges reads in which a marker is not drawn yet, and it still
          // catches duplicates: a single read with two markers makes the expected 1 fail.
          s.cameraMarks =
              std::max(s.cameraMarks, ComputerMap_CountMarkersDrawn(Computer_FindHighlightSprite(kSCameraMarkerOn)));
          s.offCameraMarks = std::max(s.offCameraMarks,
                                      ComputerMap_CountMarkersDrawn(Computer_FindHighlightSprite(kSCameraMarkerOff)));
          s.sentryMarks = std::max(
              s.sentryMarks, ComputerMap_CountMarkersDrawn(Computer_FindHighlightSprite("COMPUTER:h_sentrygun.spr")));
          // The level's highlight names a crate, which draws nothing, and the conditional
          // container holding a cabinet.
          s.heldCabinetMarks = std::max(
              s.heldCabinetMarks, ComputerMap_CountMarkersDrawn(Computer_FindHighlightSprite("COMPUTER:h_cabinet.spr")));
        }
        // Picking straight below the map camera once it has moved over the mine, then the lens.
        const DisplayMode* mode = Display_GetMode();
        // The object the map is centred on lies under the middle of the screen, so that is where
        // the picks go; a 1024 x 768 mode gives (512, 384).
        const f32 cx = f32(mode->width) / 2, cy = f32(mode->height) / 2;
        if (tick >= openedAt + 90 && phase == 0 && mine) {
          ComputerMap_CentreAt(page, &QTask_As<QObj>(mine)->position);
          phase = 1, phaseAt = tick;
        } else if (phase == 1 && tick >= phaseAt + 5) {
          // The pick comes before the map moves on to the lens, and its effect on the mine is read
          // straight away, so the mine must be triggered within the call.
          ComputerMap_Pick(page, cx, cy);
          s.mineSetOff = QTask_As<Mine>(mine)->triggered != 0;
          if (lens) ComputerMap_CentreAt(page, &QTask_As<QObj>(lens)->position);
          phase = 2, phaseAt = tick;
        } else if (phase == 2 && tick >= phaseAt + 5) {
          ComputerMap_Pick(page, cx, cy);
          // The selection is compared with the lens task, since that is what the camera list
          // holds.
          s.cameraSelected = ComputerMap_GetSelectedCamera(page) == lens;
          phase = 3, phaseAt = tick;
        } else if (phase == 3 && tick >= phaseAt + 5) {
          // Read before the device is deleted, as this is the value while the device still holds
          // the rain.
          if (Rain* rain = Rain_GetCurrent()) s.rainWhileOpen = rain->active;
          Computer_DeleteCurrent();
          closedAt = tick;
        }
        return false;
      },
      &err);
  EXPECT_TRUE(s.listed) << "the map computer's mine, camera-lens and sentry-gun lists";
  EXPECT_EQ(s.cameraMarks, 1u) << "the switched-on camera's lens";
  EXPECT_EQ(s.offCameraMarks, 1u) << "the switched-off camera's lens";
  EXPECT_EQ(s.sentryMarks, 1u);
  EXPECT_EQ(s.heldCabinetMarks, 1u) << "the cabinet in the conditional container";
  EXPECT_TRUE(s.mineSetOff) << "a picked mine goes off";
  EXPECT_TRUE(s.cameraSelected);
  EXPECT_EQ(s.rainWhileOpen, 0) << "the level's rain switch, on every tick, turned the held rain back on";
  EXPECT_EQ(s.rainAfterClosing, 1) << "what the switch said while the device was open";
  EXPECT_EQ(err, "");
}

TEST_F(WiringMendsTest, AShotOffCapFallsAsAPhysicsObject) {
  u32 before = 0, after = 0;
  bool capGone = false;
  i32 shotAt = -1;
  std::string err;
  // Counts only direct children of the dynamic root, which is where the fallen cap is expected.
  // Comparing the counts before and after leaves out objects that were already loose: 3 before
  // must become 4.
  auto loose = [] {
    u32 n = 0;
    for (QTask* t = QTask_FirstChild(Level_GetDynamicRoot()); t; t = QTask_NextSibling(t))
      n += t->type == GenericPhysicsObj_GetTypeId() ? 1 : 0;
    return n;
  };
  RunLevel(
      [&](i32 tick) {
        if (tick >= 30 && shotAt < 0) {
          QTask* cap = Level_GetTaskByID(kCap);
          // Ends the run with shotAt still -1, which the assertion below reports as a missing cap.
          if (!cap) return true;
          before = loose();
          // No gun is fired: a made-up trace says that the cap was hit at its own position. The
          // trace and the hit record are locals, valid only during the event call.
          TraceResult trace{};
          trace.task = cap;
          trace.hit = 1;
          trace.hitPoint = QTask_As<QObj>(cap)->position;
          HitRecord hit{&trace, 0.1f, {0, 4096, 0}, nullptr, nullptr, nullptr};
          QTask_Call(cap, GameEvent_BulletHit(), &hit);
          // Counted right after the call, so the physics object must be created inside the event
          // handler and not on a later tick.
          after = loose();
          shotAt = tick;
        }
        if (shotAt >= 0 && tick >= shotAt + 5) {
          // The guard must still exist, or the cap could have vanished merely because its wearer
          // did.
          capGone = Level_GetTaskByID(kCap) == nullptr && Level_GetTaskByID(kGuard) != nullptr;
          return true;
        }
        return false;
      },
      &err);
  ASSERT_GE(shotAt, 0) << "the guard has no cap";
  EXPECT_EQ(after, before + 1) << "a generic physics object under the level's dynamic objects";
  EXPECT_TRUE(capGone);
  EXPECT_EQ(err, "");
}

// A spawned reserve is drawn on the map through its generator, which draws nothing before.
TEST_F(WiringMendsTest, TheGuardGeneratorPassesTheMapDrawingOnToTheReserveItSpawned) {
  // Both start at the value that fails, so a run that ends early cannot pass.
  bool drawnBefore = true, drawnAfter = false;
  i32 calledAt = -1;
  std::string err;
  // What the generator's map handler fills of a fresh record; the humans draw from zoom level 1 on.
  auto draw = [](QTask* generator) {
    ScriptSymbol* zoom = nullptr;
    if (Script_FindSymbol("Computer_nZoomLevel", &zoom)) *reinterpret_cast<i16*>(zoom->userData) = 1;
    MapMarkerRecord record{};  // no map camera: the marker is placed, not drawn
    MapMarkerRecord_Reset(&record);
    // The handler is called directly on the reset record. If it places no marker, or the type has
    // no handler, objectPosition stays as the reset left it.
    if (QTaskHandler h = QTask_GetHandler(generator->type, ComputerObject_GetDrawEventId())) h(generator, &record);
    return record.objectPosition;
  };
  RunLevel(
      [&](i32 tick) {
        QTask* generator = Level_GetTaskByID(kReserve);
        if (!generator) return true;
        if (tick >= 30 && calledAt < 0) {
          // Asked before the variable is set, while the generator has no reserve to pass the event
          // on to.
          drawnBefore = draw(generator) != nullptr;
          QTask_As<EditVariableTask>(Level_GetTaskByID(kReserveCall))->value = 1;
          calledAt = tick;
        }
        // The reserve appears as the generator's first child some time after the call, so each
        // read looks again and checks the type before treating it as a soldier.
        QTask* reserve = QTask_FirstChild(generator);
        if (calledAt >= 0 && reserve && reserve->type == HumanSoldier_GetTypeId()) {
          // Compares addresses, not coordinates: the record must point at the reserve's own
          // position, which a copy with equal values would not satisfy.
          drawnAfter = draw(generator) == &Human_Position(Human_Of(reserve)).x;
          return true;
        }
        // Gives up 300 ticks after the call; the second condition keeps the initial -1 from
        // counting as a call.
        return tick > calledAt + 300 && calledAt >= 0;
      },
      &err);
  ASSERT_GE(calledAt, 0) << "the level has no guard generator";
  EXPECT_FALSE(drawnBefore) << "nothing spawned yet";
  EXPECT_TRUE(drawnAfter) << "the reserve's own marker";
  EXPECT_EQ(err, "");
}

TEST_F(WiringMendsTest, ASwitchTakesNoBulletHolesWhereACrateDoes) {
  // 2 means no answer, and shoot also returns it for a missing object, so neither expectation can
  // pass by accident.
  u8 onSwitch = 2, onCrate = 2;
  bool switchHolder = true;
  std::string err;
  RunLevel(
      [&](i32 tick) {
        if (tick < 30) return false;
        // Both objects get the same kind of made-up hit, at their own position with an upward
        // normal, so a different answer comes from the object and not from the shot.
        auto shoot = [](QTask* object) {
          if (!object) return u8(2);
          TraceResult trace{};
          trace.task = object;
          trace.hit = 1;
          trace.hitPoint = QTask_As<QObj>(object)->position;
          trace.worldNormal = trace.modelNormal = {0, 0, 1};
          return BulletHole_Request(&trace, nullptr, 10.0f);
        };
        onSwitch = shoot(Level_GetTaskByID(kSwitch));
        onCrate = shoot(Level_GetTaskByID(kCrate));
        // Looked up after the request, so it also shows that the refused hole left no holder
        // behind on the switch.
        switchHolder = BulletHole_FindHolder(Level_GetTaskByID(kSwitch)) != nullptr;
        return true;
      },
      &err);
  EXPECT_EQ(onSwitch, 0) << "the switch answered the bullet-hole request";
  EXPECT_FALSE(switchHolder);
  EXPECT_EQ(onCrate, 1) << "a rigid object takes them";
  EXPECT_EQ(err, "");
}

}  // namespace
