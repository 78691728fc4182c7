// The game module without a running mission: the command-line option, the common lists, the
// script functions and the shared queries.
#include "game/game.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>

#include "core/file.h"
#include "core/memory.h"
#include "core/resource.h"
#include "core/script/scriptfile.h"
#include "core/script/symbols.h"
#include "core/task.h"
#include "platform/localfile.h"
#include "platform/settings.h"
#include "tests/support/fatal.h"
#include "tests/support/workdir.h"

namespace {

// There is no SetUp: each test calls Start itself, because the command line has to be in place
// before the game module is set up.
class GameModuleTest : public ::testing::Test {
 protected:
  void Start(const char* commandLine) {
    App_SetCommandLine(commandLine);
    // Set to true first, so that a false read afterwards can only come from the option on the
    // command line.
    App_SetShowIntro(true);
    work_ = std::make_unique<WorkDir>("tolvar-gamemodule");
    Mem_Init();
    FS_Init();
    LocalDevice_Register();
    Resource_Init();
    Script_Init();
    QTask_Init();
    Game_DefineType();
    started_ = true;
  }
  void TearDown() override {
    // A test that ends before Start has nothing to shut down. The modules go in the reverse of the
    // order in which Start brought them up.
    if (started_) {
      Game_UndefineType();
      QTask_Shutdown();
      Script_Shutdown();
      Resource_Shutdown();
      LocalDevice_Unregister();
      FS_Shutdown();
      Mem_Shutdown();
    }
    work_.reset();
    App_SetCommandLine("");
    App_SetShowIntro(true);
  }
  bool started_ = false;
  std::unique_ptr<WorkDir> work_;
  ErrorCatcher catcher_;
};

TEST_F(GameModuleTest, LevelOptionChoosesTheMissionAndSkipsTheIntro) {
  const struct {
    const char* line;
    i32 mission;
    bool intro;
  } cases[] = {
      {"Window Level3", 3, false},
      {"level12 Window", 12, false},  // the option's name is matched without case
      {"Window", 1, true},            // no option: the first mission, the intro first
  };
  // Each case needs the modules set up afresh, as the mission and the intro flag are checked
  // straight after Start with no call in between.
  for (const auto& c : cases) {
    Start(c.line);
    EXPECT_EQ(Game_GetMission(), c.mission) << c.line;
    EXPECT_EQ(App_GetShowIntro(), c.intro) << c.line;
    EXPECT_EQ(Game_GetTask(), nullptr);
    TearDown();
    // TearDown leaves the flag set, and the framework calls it once more after the test. Without
    // this line the last case's modules would be shut down twice.
    started_ = false;
  }
}

TEST_F(GameModuleTest, CommonListsKeepOneEntryPerNameAndRefuseTheTwentyFirst) {
  Start("");
  TextureRecord* a = Game_RegisterTexture("crosshair");
  EXPECT_EQ(Game_RegisterTexture("crosshair"), a);
  EXPECT_NE(Game_RegisterTexture("Crosshair"), a) << "names compare with case";
  EXPECT_EQ(Game_GetRegisteredTextureCount(), 2u);
  // A long name is kept to 23 characters; the same long name finds it again.
  Sprite* s = Game_RegisterSprite("abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(Game_RegisterSprite("abcdefghijklmnopqrstuvwxyz"), s);
  EXPECT_EQ(Game_GetRegisteredSpriteCount(), 1u);
  // The list holds two names here, so the loop adds t2 to t19 and brings it to exactly 20. That
  // makes t5 one of the names already in the full list.
  for (int i = Game_GetRegisteredTextureCount(); i < 20; ++i) Game_RegisterTexture(("t" + std::to_string(i)).c_str());
  EXPECT_EQ(Game_RegisterTexture("t5"), Game_RegisterTexture("t5")) << "a full list still finds its names";
  EXPECT_THROW(Game_RegisterTexture("one too many"), FatalError);
  EXPECT_EQ(catcher_.LastFatal(), "Fatal error:\n\nToo many common textures: 'one too many'");
}

TEST_F(GameModuleTest, ScriptsSteerTheMissionAndMusicAndReadTheConstants) {
  Start("");
  EXPECT_EQ(Script_EvalIntString("GAME_FREQUENCY"), 30);
  // The stream is a temporary, closed at the end of this statement, so the whole script is on disk
  // before it is loaded.
  std::ofstream("steer.qsc") << "Game_SetMission(5);\nGame_EnableMusic();\n";
  ScriptRecord* script = Script_LoadSource("LOCAL:steer.qsc");
  ASSERT_NE(script, nullptr);
  Script_Run(script);
  Script_Unload(script);
  // With no level option the mission starts as 1, so 5 can only come from the script.
  EXPECT_EQ(Game_GetMission(), 5);
  EXPECT_EQ(Game_IsMusicEnabled(), 1);
  // Each game event is its own number.
  const int events[] = {GameEvent_HumanProximity(), GameEvent_PickupTouch(),   GameEvent_UseOffer(),
                        GameEvent_GetUseAction(),   GameEvent_UseStart(),      GameEvent_UseHint(),
                        GameEvent_ShotTraceFilter(), GameEvent_SightTraceFilter(), GameEvent_BulletHit(),
                        GameEvent_Explosion(),      GameEvent_ElectricShock(), GameEvent_CollisionTraceFilter(),
                        GameEvent_GetGroundMotion()};
  for (size_t i = 0; i < std::size(events); ++i) {
    EXPECT_GE(events[i], 32);
    // Comparing each number with those before it covers every pair once.
    for (size_t j = 0; j < i; ++j) EXPECT_NE(events[i], events[j]);
  }
  EXPECT_EQ(Game_GetUsableList()->capacity, 512u);
  EXPECT_EQ(Game_GetOrdnanceList()->capacity, 128u);
}

// The asker at the origin looking along +y (identity orientation), best angles pi/4, 2 m range.
GameUseQuery Query() {
  // Elements 0, 4 and 8 are the diagonal of the 3x3 matrix. The best angles start as the widest
  // ones accepted, and with 8192 units to 2 m, 4096 units are one metre.
  GameUseQuery q{};
  q.orientation[0] = q.orientation[4] = q.orientation[8] = 1;
  q.bestPitch = q.bestHeading = f32(M_PI / 4);
  q.range = 8192;
  return q;
}

TEST_F(GameModuleTest, UsePointsAreOfferedInFrontWithinRangeAtSmallerAngles) {
  // These addresses only tell the two tasks apart. Nothing is allocated there, so code that read
  // through them would crash the test.
  QTask* first = reinterpret_cast<QTask*>(0x10);
  QTask* second = reinterpret_cast<QTask*>(0x20);
  const struct {
    const char* what;
    f64 point[3];
    u8 offered;
  } cases[] = {
      {"ahead", {0, 4096, 0}, 1},
      {"exactly at the range", {0, 8192, 0}, 0},
      {"beside the asker", {4096, 0, 0}, 0},
      {"behind", {0, -4096, 0}, 0},
      {"too far to the side", {4096, 2048, 0}, 0},
  };
  // A fresh query for each case, because an accepted offer tightens the best angles for the next
  // one. The last case is about 4580 units away, well within range, but its heading is atan(4096 /
  // 2048), about 63 degrees, and the limit is 45.
  for (const auto& c : cases) {
    GameUseQuery q = Query();
    EXPECT_EQ(Game_OfferUsePoint(&q, first, c.point), c.offered) << c.what;
    EXPECT_EQ(q.candidate, c.offered ? first : nullptr) << c.what;
  }
  // Two objects at the same angles: the first asked keeps the candidacy.
  GameUseQuery q = Query();
  const f64 p[3] = {512, 4096, 256};
  EXPECT_EQ(Game_OfferUsePoint(&q, first, p), 1);
  // The first offer left its own angles as the best, a heading of about 7 degrees. The same point
  // again is equal and not smaller, so it is refused: the comparison has to stay strict for the
  // first to win.
  EXPECT_EQ(Game_OfferUsePoint(&q, second, p), 0);
  EXPECT_EQ(q.candidate, first);
}

TEST_F(GameModuleTest, ExplosionDamageFallsOffBeyondTheInnerRadius) {
  const f64 centre[3] = {0, 0, 0};
  // Full damage is 100 up to 4096 units, then it falls away over the next 8192. The object's
  // radius is taken off the distance first: 6000 - 2048 = 3952 still gets 100, while 8192 with no
  // radius is 4096 into the fall-off and gets half. Past 12288 the result stays at 0 and does not
  // turn negative.
  const BlastRecord blast{nullptr, centre, 100.0f, 4096.0f, 8192.0f, kBlastShakeTicks, nullptr};
  const struct {
    f64 distance;
    f32 radius;
    f32 damage;
  } cases[] = {
      {0, 0, 100},             // at the centre
      {6000, 2048, 100},       // the surface is inside the inner radius
      {4096 + 4096, 0, 50},    // half-way through the fall-off
      {4096 + 8192, 0, 0},     // exactly at its end
      {100000, 1000, 0},
  };
  for (const auto& c : cases) {
    const f64 at[3] = {c.distance, 0, 0};
    EXPECT_FLOAT_EQ(Game_GetExplosionDamage(&blast, nullptr, at, c.radius), c.damage) << c.distance;
  }
}

TEST_F(GameModuleTest, TraceFiltersPassTheExcludedAndTheMover) {
  QTask* a = reinterpret_cast<QTask*>(0x10);
  QTask* b = reinterpret_cast<QTask*>(0x20);
  // The answer starts at 9, a value the filter is not expected to give, so the 0 below proves that
  // it was written. The excluded task sits between two nulls, so an empty slot must not end the
  // search.
  GameShotFilterRecord shot{9, {nullptr, a, nullptr}};
  Game_ShotFilterHitUnlessExcluded(a, &shot);
  EXPECT_EQ(shot.answer, 0);
  Game_ShotFilterHitUnlessExcluded(b, &shot);
  EXPECT_EQ(shot.answer, 1);
  // Unlike the shot record, this one starts at 0, so the first check shows only that meeting the
  // mover does not raise the answer.
  GameCollisionFilterRecord move{0, a};
  Game_CollisionFilterHitUnlessSelf(a, &move);
  EXPECT_EQ(move.answer, 0) << "the mover is left alone";
  Game_CollisionFilterHitUnlessSelf(b, &move);
  EXPECT_EQ(move.answer, 1);
}

}  // namespace
