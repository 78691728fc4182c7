// The player's type, its definition script and its tick: a level places it like a Human, a
// recorded frame walks it, the weapon keys and the cycle choose its weapon, and the fading
// values and the pickups run once a tick.
#include "humans/humanplayer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/script/symbols.h"
#include "engine_objects/animation/animtask.h"
#include "game/game.h"
#include "tests/support/fatal.h"
#include "game/weapons/ammo.h"
#include "tests/humans/humanplayer_fixture.h"
#include "tests/support/need.h"

namespace {

// Gives each test the player's tables in their unscripted state and a "humanplayer" folder,
// relative to the working directory, for its script. The tables are reached without a player and
// outlive a test, and several tests write into them directly, so they are reset on both sides of
// every test.
class HumanPlayerTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    HumanPlayer_ResetTables();
  }
  void TearDown() override {
    HumanPlayer_ResetTables();
    // The folder must go as well: AMissingScriptIsFatal relies on finding no script left by an
    // earlier test.
    std::filesystem::remove_all("humanplayer");
    PlayerTest::TearDown();
  }
  // Replaces the definition script. Any .qvm of the same name is removed first, so the folder
  // holds nothing but the new text.
  static void WriteScript(const std::string& text) {
    std::filesystem::create_directories("humanplayer");
    std::filesystem::remove("humanplayer/humanplayer.qvm");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a test asks for the load.
    std::ofstream("humanplayer/humanplayer.qsc") << text;
  }
  // Builds a full general definition of 43 values: the nine given as text, then a factor for each
  // of the 17 hit zones, then 17 zeros. Zone 15 takes headFactor and the other zones take 1, so a
  // test can see that the factors land in the right rows.
  static std::string General(const std::string& first9, f32 headFactor = 100.0f) {
    std::string s = "DefineHumanPlayerGeneral(" + first9;
    for (int z = 0; z < 17; ++z) s += ", " + std::to_string(z == 15 ? headFactor : 1.0f);
    for (int i = 0; i < 17; ++i) s += ", 0.0";
    return s + ");\n";
  }
};

TEST_F(HumanPlayerTest, TheGeneralDefinitionConvertsSpeedsDistancesAndTimes) {
  // Speeds go from kilometres per hour to units per tick, at 4096 units a metre and 30 ticks a
  // second: 10 / 3.6 * 4096 / 30 = 379.259, and 20 gives twice that. Distances are metres, so 0.5
  // becomes 2048. The second 0.25 is a time in seconds: 0.25 * 30 = 7.5 ticks.
  WriteScript(General("0.9, 10.0, 20.0, 1.0, 0.5, 0.25, 0.25, 2.0, 0.1", 50.0f));
  HumanPlayer_LoadParameters();
  const HumanPlayerTables* t = HumanPlayer_GetTables();
  EXPECT_FLOAT_EQ(t->walkSpeedFactor, 0.9f);
  EXPECT_NEAR(t->jumpSpeed, 379.259f, 1e-3);
  EXPECT_NEAR(t->jumpLift, 758.519f, 1e-3);
  EXPECT_NEAR(t->airControl, 37.925926f, 1e-4);
  EXPECT_FLOAT_EQ(t->leanDistance, 2048.0f);
  EXPECT_FLOAT_EQ(t->peekHeight, 1024.0f);
  EXPECT_EQ(t->peekTicks, 7);  // 7.5 truncated
  EXPECT_FLOAT_EQ(t->damageLimit, 2.0f);
  EXPECT_FLOAT_EQ(t->fenceShockDamage, 0.1f);
  EXPECT_FLOAT_EQ(HumanPlayer_GetHitZoneTable()[15].factor, 50.0f);
  EXPECT_FLOAT_EQ(HumanPlayer_GetHitZoneTable()[0].factor, 1.0f);
  EXPECT_FLOAT_EQ(HumanPlayer_GetWalkSpeedFactor(), 0.9f);
}

// No script is written or loaded here, so these rows are what HumanPlayer_ResetTables leaves.
// Zones 14, 15 and 16 have one death animation in both places, while the other rows checked have
// two different ones.
TEST_F(HumanPlayerTest, TheHitZonesBeforeAnyScript) {
  const HumanHitZoneRow* z = HumanPlayer_GetHitZoneTable();
  const struct {
    u32 zone;
    f32 factor;
    i32 hit, deathA, deathB;
  } rows[] = {{0, 0.5f, 93, 201, 202},  {2, 1.0f, 93, 201, 202},   {4, 0.75f, 97, 201, 202}, {6, 0.5f, 95, 201, 202},
              {11, 1.0f, 96, 201, 202}, {13, 1.0f, 63, 201, 202},  {14, 1.0f, 63, 215, 215}, {15, 100.0f, 63, 112, 112},
              {16, 100.0f, 63, 204, 204}};
  for (const auto& r : rows) {
    EXPECT_FLOAT_EQ(z[r.zone].factor, r.factor) << r.zone;
    EXPECT_EQ(z[r.zone].values[kPlayerZoneHitAnimation], r.hit) << r.zone;
    EXPECT_EQ(z[r.zone].values[kPlayerZoneDeathAnimationA], r.deathA) << r.zone;
    EXPECT_EQ(z[r.zone].values[kPlayerZoneDeathAnimationB], r.deathB) << r.zone;
  }
}

// A category call is a run of counts, each followed by that many ids. Here 1, 7 fills category 0,
// 0 leaves category 1 empty, and 2, 8, 9 fills category 2. The ammunition call is a run of pairs,
// an id and its maximum: 1 with 300, then 5 with 4.
TEST_F(HumanPlayerTest, CycleCategoriesAndLimitsReplaceTheirTables) {
  WriteScript(
      "DefineHumanPlayerWeaponCycle(1, 2, 3);\n"
      "DefineHumanPlayerWeaponCycle(4, 5);\n"
      "DefineHumanPlayerWeaponCategory(1, 7, 0, 2, 8, 9);\n"
      "DefineHumanPlayerAmmoLimit(1, 300, 5, 4);\n");
  HumanPlayer_LoadParameters();
  const HumanPlayerTables* t = HumanPlayer_GetTables();
  ASSERT_EQ(t->weaponCycleCount, 2);  // the second call replaced the first
  EXPECT_EQ(t->weaponCycle[0], 4);
  EXPECT_EQ(t->weaponCycle[1], 5);
  EXPECT_EQ(t->weaponCategories[0].count, 1);
  EXPECT_EQ(t->weaponCategories[0].ids[0], 7);
  EXPECT_EQ(t->weaponCategories[1].count, 0);  // an empty category: the next count follows at once
  ASSERT_EQ(t->weaponCategories[2].count, 2);
  EXPECT_EQ(t->weaponCategories[2].ids[1], 9);
  for (int c = 3; c < 9; ++c) EXPECT_EQ(t->weaponCategories[c].count, 0) << c;
  ASSERT_EQ(t->ammoLimitCount, 2);
  EXPECT_EQ(t->ammoLimits[1].ammoId, 5);
  EXPECT_EQ(t->ammoLimits[1].maximum, 4);
}

// Lists longer than their tables are cut and not refused: 40 cycle ids keep the first 31, and a
// category of 10 keeps 8. The reader must still step over ids 9 and 10, or it would take one of
// them for the next category's count and lose the 42. A general call with two values changes only
// those two.
TEST_F(HumanPlayerTest, OverlongListsAndShortCallsKeepTheTablesWhole) {
  std::string cycle = "DefineHumanPlayerWeaponCycle(";
  for (int i = 0; i < 40; ++i) cycle += (i ? ", " : "") + std::to_string(i);
  WriteScript(cycle + ");\nDefineHumanPlayerWeaponCategory(10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 42);\n" +
              "DefineHumanPlayerGeneral(0.5, 10.0);\n");
  HumanPlayer_LoadParameters();
  const HumanPlayerTables* t = HumanPlayer_GetTables();
  EXPECT_EQ(t->weaponCycleCount, 31);
  EXPECT_EQ(t->weaponCycle[30], 30);
  EXPECT_EQ(t->weaponCategories[0].count, 8);
  EXPECT_EQ(t->weaponCategories[0].ids[7], 8);
  ASSERT_EQ(t->weaponCategories[1].count, 1);  // the cut ids were still read past
  EXPECT_EQ(t->weaponCategories[1].ids[0], 42);
  EXPECT_FLOAT_EQ(t->walkSpeedFactor, 0.5f);
  EXPECT_FLOAT_EQ(t->damageLimit, 1.0f);  // not given: unchanged
  // One warning is expected for each of the three calls, which are the two overlong lists and the
  // short general definition.
  EXPECT_EQ(catcher_.Warnings().size(), 3u);
  catcher_.ClearWarnings();
}

// Nothing is written beforehand, so the load has to stop with this exact message instead of
// carrying on with the tables as they are.
TEST_F(HumanPlayerTest, AMissingScriptIsFatal) {
  EXPECT_EQ(CatchFatal([] { HumanPlayer_LoadParameters(); }),
            "HumanPlayer_LoadParameters: Couldn't load script \"LOCAL:humanplayer/humanplayer.qsc\"");
}

// The shipped definition over the shipped weapons and ammunition: every name it uses is defined.
TEST_F(HumanPlayerTest, TheShippedDefinitionLoads) {
  const char* source = std::getenv("TOLVAR_SOURCE_DIR");
  if (!source) SKIP_MISSING("TOLVAR_SOURCE_DIR is not set");
  // The folders are copied into the working directory, where the loaders look. TearDown removes
  // only "humanplayer", so the other two are removed at the end of this test.
  for (const char* folder : {"weapons", "ammo", "humanplayer"})
    std::filesystem::copy(std::filesystem::path(source) / "content" / folder, folder,
                          std::filesystem::copy_options::recursive);
  // Order matters from here on: the ammunition types and the stand-alone constants must exist
  // before the weapon scripts that name them are opened, and the weapons before the player's
  // script, which names their ids.
  AmmoType_Init();
  // The bullets' and the grenade's task types and the soldiers' hearing ranges live above the
  // bodies: the definitions name them.
  const char* const above[] = {"TASKTYPE_GUNSHOT", "TASKTYPE_GRENADE", "HUMANAI_DETECTIONEVENT_GUNSHOT_RANGE",
                               "HUMANAI_DETECTIONEVENT_GUNSHOT_SILENCED_RANGE"};
  // Only the names have to resolve. Their value plays no part in what is checked below, so all
  // four get the same one.
  for (const char* name : above) Script_RegisterIntConstant(name, kQTaskTypeUndefined);
  WeaponType_OpenAll();
  HumanPlayer_LoadParameters();
  const HumanPlayerTables* t = HumanPlayer_GetTables();
  EXPECT_EQ(t->weaponCycleCount, 8);
  EXPECT_EQ(t->weaponCycle[0], Script_EvalIntString("WEAPON_ID_M16A2"));
  EXPECT_EQ(t->weaponCategories[6].ids[0], Script_EvalIntString("WEAPON_ID_BINOCULARS"));
  EXPECT_EQ(t->ammoLimitCount, 8);
  EXPECT_EQ(t->ammoLimits[7].ammoId, Script_EvalIntString("AMMO_ID_GRENADE"));
  EXPECT_EQ(t->peekTicks, 7);
  EXPECT_FLOAT_EQ(t->damageLimit, 1.0f);
  EXPECT_TRUE(catcher_.Warnings().empty());
  // The fixture does not start the ammunition or register these names, so its TearDown would not
  // undo them for the tests that follow.
  AmmoType_Shutdown();
  for (const char* name : above) Script_UnregisterSymbol(name);
  for (const char* folder : {"weapons", "ammo"}) std::filesystem::remove_all(folder);
}

TEST_F(HumanPlayerTest, ChannelInformationCoversTheTwentyOnePlayerChannels) {
  HumanPlayer* p = NewPlayer();
  // Samples both ends of the range, 0 and 20, and some between. The weapon select channel has a
  // maximum of 100 because it carries a weapon id and not an on or off value.
  const struct {
    i32 index;
    const char* name;
    f32 max;
  } rows[] = {{0, "Analog X", 1.0f}, {6, "Fire", 1.0f}, {14, "Activate map computer", 1.0f},
              {15, "Weapon select", 100.0f}, {20, "Toggle fly", 1.0f}};
  for (const auto& r : rows) {
    AnimChannelInfoQuery q{r.index, nullptr};
    QTask_Call(Human_Task(&p->human), AnimTaskEvent_GetChannelInfo(), &q);
    ASSERT_NE(q.out, nullptr) << r.index;
    EXPECT_STREQ(q.out->name, r.name);
    EXPECT_EQ(q.out->min, 0.0f);
    EXPECT_EQ(q.out->max, r.max);
  }
  // 21 is the first index past the end. The query starts with a non-null answer, so the handler
  // must write null itself; leaving the field untouched would fail.
  for (i32 index : {21, -1, 40}) {
    static const AnimChannelInfo before{"before", 0, 0, 0};
    AnimChannelInfoQuery q{index, &before};
    QTask_Call(Human_Task(&p->human), AnimTaskEvent_GetChannelInfo(), &q);
    EXPECT_EQ(q.out, nullptr) << index;
  }
}

TEST_F(HumanPlayerTest, ALevelPlacesThePlayerWithAHumansParameters) {
  HumanPlayer* p = LoadPlayer("0, 0, \"\", \"\"", {4096, 8192, kPlayerRoot});
  ASSERT_NE(p, nullptr);
  Human* h = &p->human;
  EXPECT_EQ(Human_Position(h).x, 4096.0);
  EXPECT_EQ(Human_Position(h).y, 8192.0);
  EXPECT_EQ(h->team, 0);
  EXPECT_TRUE(QTaskType_IsA(Human_Task(h)->type, Human_GetTypeId()));
  EXPECT_EQ(QTaskType_GetClassFlags(Human_Task(h)->type) & 1u, 1u);
  // The player enters the list when the level creates it and must leave when its task is deleted,
  // as the last check shows.
  ASSERT_EQ(HumanPlayer_GetList()->count, 1u);
  EXPECT_EQ(HumanPlayer_GetList()->tasks[0], Human_Task(h));
  EXPECT_EQ(h->groundCheck + h->wallCheck + h->bodyCheck, 3);
  // -1 stands for none in these three fields. 0 could not, being a valid cycle position, weapon id
  // and category.
  EXPECT_EQ(p->cyclePosition, -1);
  EXPECT_EQ(p->requestedWeapon, -1);
  EXPECT_EQ(p->lastCategory, -1);
  EXPECT_EQ(h->bodyStates.currentState, PlayerBodyState_Stand);
  EXPECT_EQ(p->weaponStates.currentState, 1);
  EXPECT_EQ(p->human.damage.damageLimit, 1.0f);
  QTask_Delete(level_);
  // Cleared so that TearDown does not delete the level a second time.
  level_ = nullptr;
  EXPECT_EQ(HumanPlayer_GetList()->count, 0u);
}

TEST_F(HumanPlayerTest, ARecordedFrameRunsThePlayerForwardAndTheToggleWalks) {
  // Forward held for 40 ticks; the walk toggle pressed at tick 20 and held on.
  std::vector<u8> bytes;
  // The recording is plain InputFrame structures one after another, one for each tick. The held
  // values are 4 and 262144 instead of the 1 that Step sends, so a channel counts as on at those
  // values too.
  for (int i = 0; i < 40; ++i) {
    InputFrame f{};
    f.channels[InputChannel_MoveUp] = 4.0f;
    // Ids start at 0, so a channel left at 0 would ask for weapon 0; -1 asks for nothing.
    f.channels[InputChannel_WeaponSelect] = -1.0f;
    if (i >= 20) f.channels[InputChannel_ToggleWalkRun] = 262144.0f;
    const u8* b = reinterpret_cast<const u8*>(&f);
    bytes.insert(bytes.end(), b, b + sizeof f);
  }
  std::ofstream("walk.rec", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  HumanPlayer* p = LoadPlayer("0, 1, \"walk.rec\", \"\"");
  Human* h = &p->human;
  const f64 y0 = Human_Position(h).y;
  Tick(19);
  EXPECT_EQ(State(p), PlayerBodyState_RunForward);
  // The forward animation moves the root 4096 units in 30 ticks, about 2594 in 19 at full pace.
  // The bound of 1000 leaves room for the start of the run.
  EXPECT_GT(Human_Position(h).y, y0 + 1000.0);  // the run's root motion carried it forward
  EXPECT_NEAR(Human_Position(h).z, kPlayerRoot, 1.0);
  EXPECT_NEAR(Human_Position(h).x, 0.0, 1e-6);
  // This brings the total to 22 ticks, past the frame where the toggle first goes on. The 15 that
  // follow end at 37, still inside the 40 recorded frames.
  Tick(3);
  EXPECT_EQ(p->walkMode, 1);
  EXPECT_EQ(State(p), PlayerBodyState_WalkForward);
  Tick(15);  // the toggle is held: it flipped once
  EXPECT_EQ(p->walkMode, 1);
}

// The cycle position starts at -1, so the first tick searches from the front: weapon 1 is not
// carried, 2 is empty, and 3 at position 2 is requested.
TEST_F(HumanPlayerTest, TheFirstTickStepsToTheFirstUsableCarriedWeaponOfTheCycle) {
  HumanPlayerTables* t = HumanPlayer_GetTables();
  t->weaponCycleCount = 3;
  t->weaponCycle[0] = 1;
  t->weaponCycle[1] = 2;
  t->weaponCycle[2] = 3;
  HumanPlayer* p = NewPlayer();
  GiveWeapon(p, 2, 0, 0);  // empty and not usable when empty: passed over
  GiveWeapon(p, 3, 5);
  Step(p);
  EXPECT_EQ(p->requestedWeapon, 3);
  EXPECT_EQ(p->cyclePosition, 2);
  // Next steps on round to 3 again (1 is not carried, 2 has nothing): no new request.
  p->requestedWeapon = -1;
  // Puts weapon 3 in the hand directly, as if the request had been carried out. The search then
  // goes all the way round and comes back to the weapon already held.
  ItemSlot_Set(&p->human.items, 0, QTask_FirstChild(Human_Task(&p->human)) ? WeaponType_FindChildTask(Human_Task(&p->human), 3) : nullptr);
  Step(p, {InputChannel_NextWeapon});
  EXPECT_EQ(p->requestedWeapon, -1);
  definitions_[2].usableWhenEmpty = 1;
  // A tick with no key on releases the next key, so the following step counts as a fresh press.
  // Going backwards from position 2 then reaches weapon 2 at position 1, now allowed although
  // empty.
  Step(p);
  Step(p, {InputChannel_PrevWeapon, InputChannel_NextWeapon});  // both: backwards wins
  EXPECT_EQ(p->requestedWeapon, 2);
  EXPECT_EQ(p->cyclePosition, 1);
}

TEST_F(HumanPlayerTest, AnEmptyCycleDoesNothingAndChannelThirteenSelects) {
  HumanPlayer* p = NewPlayer();
  GiveWeapon(p, 4, 0);
  GiveWeapon(p, 5, 3);
  Step(p, {InputChannel_NextWeapon});
  EXPECT_EQ(p->requestedWeapon, -1);
  // 3e30 does not fit an i32, so it has to be rejected before any conversion, which would be
  // undefined. -2e9 does fit but is no weapon id. Only 5, carried and with rounds, gives a
  // request.
  for (const auto& [select, expected] :
       {std::pair{4.0f, -1}, std::pair{7.0f, -1}, std::pair{3e30f, -1}, std::pair{-2e9f, -1}, std::pair{5.0f, 5}}) {
    p->requestedWeapon = -1;
    // The frame is built by hand because Step can only set channels to 1 and keeps weapon select
    // at -1.
    InputFrame f{};
    f.channels[InputChannel_WeaponSelect] = select;
    AnimChannelRecord r{-1, f.channels};
    QTask_Call(Human_Task(&p->human), AnimTaskEvent_ApplyChannels(), &r);
    EXPECT_EQ(p->requestedWeapon, expected) << select;  // 4 is empty, 7 not carried, no such ids
  }
}

TEST_F(HumanPlayerTest, CategoryKeysCycleTheCarriedWeaponsOfTheHighestCategoryPressed) {
  HumanPlayerTables* t = HumanPlayer_GetTables();
  t->weaponCategories[1] = {3, {1, 2, 3}};
  t->weaponCategories[4] = {1, {6}};
  HumanPlayer* p = NewPlayer();
  GiveWeapon(p, 1);
  GiveWeapon(p, 3);
  GiveWeapon(p, 6);
  // Keys and categories both count from 0 here, so the second key goes with weaponCategories[1].
  const u32 key2 = InputChannel_WeaponCategory1 + 1;
  i32 picks[4];
  for (i32& pick : picks) {
    Step(p, {key2});
    pick = p->requestedWeapon;
    // The pick is put in the hand and the request cleared, so the next press continues from the
    // weapon now held and its own request can be told apart.
    ItemSlot_Set(&p->human.items, 0, WeaponType_FindChildTask(Human_Task(&p->human), pick));
    p->requestedWeapon = -1;
    Step(p);  // released
  }
  EXPECT_EQ(picks[0], 1);
  EXPECT_EQ(picks[1], 3);  // 2 is not carried: passed over in the same press
  EXPECT_EQ(picks[2], 1);
  EXPECT_EQ(picks[3], 3);
  EXPECT_EQ(p->lastCategory, 1);
  // With categories 1 and 4 pressed together the higher one wins, whichever was used last.
  Step(p, {key2, InputChannel_WeaponCategory1 + 4});
  EXPECT_EQ(p->requestedWeapon, 6);
  EXPECT_EQ(p->lastCategory, 4);
}

TEST_F(HumanPlayerTest, AFrozenBodyStillUpdatesWithNoChannelOn) {
  HumanPlayer* p = NewPlayer();
  Step(p, {InputChannel_MoveUp}, 3);
  ASSERT_EQ(State(p), PlayerBodyState_RunForward);
  Human_FreezeInput(&p->human);
  // The keys stay held while the input is frozen. The body must still be updated, with every
  // channel read as off: if the update were skipped, it would stay in the run state.
  Step(p, {InputChannel_MoveUp, InputChannel_Fire}, 2);
  EXPECT_EQ(State(p), PlayerBodyState_Stand);
  EXPECT_EQ(p->weaponStates.currentState, 1);
  EXPECT_EQ(p->human.bodyStates.word & (PlayerCondition_MoveUp | PlayerCondition_Fire), 0u);
}

// The limit is 1.0 with no script loaded, and the comparison includes it: 0.99 leaves the player
// alive and exactly 1.0 kills.
TEST_F(HumanPlayerTest, DeathNeedsDamageAtTheLimit) {
  HumanPlayer* p = NewPlayer();
  Human* h = &p->human;
  p->human.damage.damageTaken = 0.99f;
  Human_CheckDeath(h);
  EXPECT_EQ(h->dead, 0);
  p->human.damage.damageTaken = 1.0f;
  Human_CheckDeath(h);
  EXPECT_EQ(h->dead, 1);
  EXPECT_TRUE(h->bodyStates.word & HumanCondition_Killed);
}

TEST_F(HumanPlayerTest, FlashesTinnitusAndTheShockDelayFadeOncePerTick) {
  HumanPlayer* p = NewPlayer();
  p->hitFlash[0] = 1.0f;
  p->hitFlash[2] = 0.01f;
  p->whiteFlash = 1.0f;
  p->shockDelay = 2;
  // Slightly more than 1/150, so that the second tick has to end at exactly 0 and not below it.
  p->tinnitusLevel = 1.0f / 150.0f + 1e-4f;
  Step(p);
  EXPECT_NEAR(p->hitFlash[0], 1.0f - 1.0f / 45.0f, 1e-6);
  EXPECT_EQ(p->hitFlash[1], 0.0f);
  EXPECT_EQ(p->hitFlash[2], 0.0f);  // clamped at 0
  EXPECT_NEAR(p->whiteFlash, 1.0f - 1.0f / 60.0f, 1e-6);
  Step(p);
  EXPECT_NEAR(p->whiteFlash, 1.0f - 1.0f / 60.0f - 1.0f / 90.0f, 1e-6);  // below 1.0: slower
  EXPECT_EQ(p->shockDelay, 0);
  EXPECT_EQ(p->tinnitusLevel, 0.0f);
  // A third tick shows that the shock delay stops at 0 and does not count on to -1.
  Step(p);
  EXPECT_EQ(p->shockDelay, 0);
}

// A pickup that is taken at its first touch and leaves the list.
std::vector<QTask*> g_touched;
// Records the touch in a global, as a handler is a plain function with no place for the test's own
// data, and takes the pickup off the list while the player is still going through it.
void TouchAndLeave(QTask* t, void* param) {
  g_touched.push_back(t);
  EXPECT_NE(static_cast<PickupTouchRecord*>(param)->toucher, nullptr);
  QTaskList_Remove(Game_GetPickupList(), t);
}

TEST_F(HumanPlayerTest, EveryPickupIsToldEvenWhenOneLeavesTheListOnItsTouch) {
  // The pickup list and its touch event belong to the game type, which the fixture does not start.
  Game_DefineType();
  const u16 type = QTaskType_Define("TestPickup", sizeof(QTask), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(type, GameEvent_PickupTouch(), TouchAndLeave);
  QTask* a = QTask_New(nullptr, type, nullptr);
  QTask* b = QTask_New(nullptr, type, nullptr);
  QTaskList_Add(Game_GetPickupList(), a);
  QTaskList_Add(Game_GetPickupList(), b);
  g_touched.clear();
  HumanPlayer* p = NewPlayer();
  Step(p);
  // If removing a moves b into its place, a walk by rising index would step past b. Both must be
  // told, in list order.
  EXPECT_EQ(g_touched, (std::vector<QTask*>{a, b}));
  p->human.dead = 1;
  g_touched.clear();
  // The first touch took a off the list, so it is put back; otherwise an empty list would explain
  // the silence.
  QTaskList_Add(Game_GetPickupList(), a);
  Step(p);
  EXPECT_TRUE(g_touched.empty());  // the dead touch nothing
  // The player is deleted here, before the types are undefined, so it must leave loose_ or
  // TearDown would delete it again. The erase comes first because both lines reach the task
  // through p.
  std::erase(loose_, Human_Task(&p->human));
  QTask_Delete(Human_Task(&p->human));
  QTask_Delete(a);
  QTask_Delete(b);
  QTaskType_Undefine(type);
  Game_UndefineType();
}

}  // namespace
