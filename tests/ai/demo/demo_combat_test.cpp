// Soldiers with brains fight in the whole program, headless on the test's clock: the demo
// mission gets an AI graph and soldiers of its own, placed by its level file as a level
// designer places them (a body, its gun and its brain running the shipped common scripts and
// the shipped weapon definitions), and the player is the enemy they see, are told of, hear or
// do not notice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ai/aicombat.h"
#include "ai/humanai.h"
#include "ai/aisquad.h"
#include "ai/humansoldier.h"
#include "ai/aistates.h"
#include "core/level/loader.h"
#include "game/game.h"
#include "game/hitrecord.h"
#include "humans/human.h"
#include "humans/humanplayer.h"
#include "humans/humanplayerinput.h"
#include "core/level/itemslots.h"
#include "core/level/param_decl.h"
#include "tests/app/driven_program.h"
#include "tests/support/bytes.h"
#include "tests/support/gl_pin.h"
#include "tests/support/graph_files.h"
#include "weapons/gun.h"
#include "weapons/grenade.h"
#include "level/level.h"

namespace {

namespace fs = std::filesystem;

const bool g_pinned = GL_PinDrivers();

constexpr f64 kMetre = 4096.0;
constexpr i32 kPlayer = 0;
constexpr i32 kGraph = 700;
constexpr i32 kInput = 190;  // the player's controller
constexpr char kRecording[] = "fire.rec";
constexpr f64 kHalfTurn = 3.1415927, kQuarterTurn = 1.5707964;

// A node of the test's graph, metres.
struct Node {
  f64 x, y;
};

// A soldier the test places: level ids of its body and brain, where it stands and which way
// it faces (radians about z, 0 along +y), its body, skeleton, model, AI type and gun, and the
// grenade it carries, if any.
struct Soldier {
  i32 body, brain;
  f64 x, y, heading;
  const char* type;
  i32 hierarchy;
  const char* model;
  const char* aiType;
  const char* gun;
  const char* weapon;
  const char* grenade = nullptr;
};

// What a soldier did, noted while the program runs.
struct Record {
  i32 firstAim = -1;    // tick the body first raised its weapon
  i32 firstShot = -1;   // tick the first round left its clip
  i32 firstHit = -1;    // tick its first bullet struck the player
  i32 rounds = 0;       // rounds that left its clip
  i32 hits = 0;         // bullets of it that struck the player
  i32 combatTicks = 0;  // ticks its brain ran a combat action
  i32 bursts = 0;       // runs of rounds apart by more than a pause
  i32 burstRounds = 0;  // rounds of the current run
  i32 longestBurst = 0;
  i32 lastShot = -1000;
  i32 reloads = 0;      // ticks its clip grew
  bool reloadAnimated = false;  // its body played the reload
  i32 firstCombat = -1;       // tick its brain began to fight
  i32 firstMoveToEvent = -1;  // tick its brain set off towards something it heard
  const AISquad* squad = nullptr;  // its attack group, the last it had
  bool followed = false;  // it moved to a free position near the player
  f64 nearest = 1e12;   // its least distance to the player
};

constexpr i32 kBurstGap = 6;  // ticks; the guns fire every two or three ticks within a burst

std::map<QTask*, Record*> g_byGun;
QTaskHandler g_playerHit = nullptr;

// Notes whose bullet struck the player and lets the player take it as it would.
void PlayerHit(QTask* t, void* param) {
  const HitRecord* hit = static_cast<const HitRecord*>(param);
  for (auto& [gun, record] : g_byGun)
    if (hit->shooter == gun->parent || hit->shooter == gun) {
      if (record->firstHit < 0) record->firstHit = i32(Game_GetTickCount());
      ++record->hits;
    }
  if (g_playerHit) g_playerHit(t, param);
}

Gun* GunOf(i32 body) {
  QTask* t = Level_GetTaskByID(body);
  if (!t) return nullptr;
  const u16 gun = Gun_GetTypeId();
  for (QTask* c = QTask_FirstChild(t); c; c = QTask_NextSibling(c))
    if (QTaskType_IsA(c->type, gun)) return Gun_Of(c);
  return nullptr;
}

class DemoCombatTest : public DrivenProgramTest {
 protected:
  DemoCombatTest() : DrivenProgramTest("tolvar-combat-demo") {}

  void TearDown() override {
    g_byGun.clear();
    g_playerHit = nullptr;
    DrivenProgramTest::TearDown();
  }

  // The graph's nodes (2 m across each way) and links, and the routes along the links.
  static void WriteGraph(const std::vector<Node>& nodes, const std::vector<std::pair<i32, i32>>& links) {
    const i32 n = i32(nodes.size());
    std::vector<std::vector<f64>> cost(size_t(n), std::vector<f64>(size_t(n), 1e30));
    std::vector<std::vector<i32>> next(size_t(n), std::vector<i32>(size_t(n), -1));
    for (i32 i = 0; i < n; ++i) cost[size_t(i)][size_t(i)] = 0, next[size_t(i)][size_t(i)] = i;
    for (auto [a, b] : links) {
      const f64 d = std::hypot(nodes[size_t(a)].x - nodes[size_t(b)].x, nodes[size_t(a)].y - nodes[size_t(b)].y) * kMetre;
      cost[size_t(a)][size_t(b)] = cost[size_t(b)][size_t(a)] = d;
      next[size_t(a)][size_t(b)] = b;
      next[size_t(b)][size_t(a)] = a;
    }
    for (size_t k = 0; k < size_t(n); ++k)
      for (size_t i = 0; i < size_t(n); ++i)
        for (size_t j = 0; j < size_t(n); ++j)
          if (cost[i][k] + cost[k][j] < cost[i][j]) {
            cost[i][j] = cost[i][k] + cost[k][j];
            next[i][j] = next[i][k];
          }
    Bytes routes = GraphFile_RouteTable(n);
    for (i32 i = 0; i < n; ++i)
      for (i32 j = 0; j < n; ++j)
        if (next[size_t(i)][size_t(j)] >= 0)
          GraphFile_SetRoute(routes, n, i, j, next[size_t(i)][size_t(j)], f32(cost[size_t(i)][size_t(j)]));
    GraphFileWriter w;
    w.Magic().IntField("nMaxNodes", n).BlobField("RouteTable", routes);
    for (i32 i = 0; i < n; ++i) w.Node(i, nodes[size_t(i)].x * kMetre, nodes[size_t(i)].y * kMetre, 0, 0.0f, 2.0f, -1, "");
    for (auto [a, b] : links) w.Link(a, b, 0);
    fs::create_directories("missions/demo/graphs");
    ASSERT_TRUE(Bytes_WriteFile("missions/demo/graphs/graph" + std::to_string(kGraph) + ".dat", w.Take()));
  }

  void Compile(const std::string& file) {
    const char* binary = std::getenv("TOLVAR_BINARY_DIR");
    const std::string tool = (fs::absolute(binary ? binary : ".") / "tolvar-script").string();
    ASSERT_EQ(std::system((tool + " compile " + file + " >>content.log 2>&1").c_str()), 0) << file;
  }

  // The soldiers join the demo level's ticked group, each with a mission script that leaves
  // every event to its type's common script.
  void PlaceSoldiers(const std::vector<Soldier>& soldiers, const std::vector<Node>& nodes,
                     const std::vector<std::pair<i32, i32>>& links) {
    WriteGraph(nodes, links);
    std::ostringstream level;
    level << "  Task_New(" << kGraph << ", \"AIGraph\", \"combat_graph\", 0, 0, 0,  0,  0, "
          << nodes.size() << ", 0,  1.6, 0, 0, 1, 0, 0, 0.05),\n";
    fs::create_directories("missions/demo/AI");
    for (const Soldier& s : soldiers) {
      level << "  Task_New(" << s.body << ", \"" << s.type << "\", \"soldier_" << s.body << "\", " << s.x << ", "
            << s.y << ", 4096, " << s.heading << ", \"" << s.model << "\", 1, " << s.hierarchy << ", -1,\n"
            << "    Task_New(-1, \"" << s.gun << "\", \"gun_" << s.body << "\", \"" << s.weapon << "\", 0),\n"
            << (s.grenade ? "    Task_New(-1, \"Gun\", \"grenade_" + std::to_string(s.body) + "\", \"" +
                                std::string(s.grenade) + "\", 0),\n"
                          : std::string())
            << "    Task_New(" << s.brain << ", \"HumanAI\", \"brain_" << s.body << "\", \"" << s.aiType << "\", "
            << kGraph << ", \"\")),\n";
      const std::string script = "missions/demo/AI/" + std::to_string(s.brain) + ".qsc";
      std::ofstream(script) << "AIFunction_DefaultHandler();\n";
      Compile(script);
    }
    const std::string path = "missions/demo/objects.qsc";
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    std::string s = text.str();
    const std::string group = "Task_New(2, \"Dynamic\", \"dynamic\",\n";
    const size_t at = s.find(group);
    ASSERT_NE(at, std::string::npos) << "the demo level's ticked group";
    s.insert(at + group.size(), level.str());
    std::ofstream(path) << s;
    Compile(path);
  }

  // From the given clock read on, notes once a tick what each soldier did, holds the player
  // where it stands and takes every hit (none ends the fight), and ends the run when `done`
  // says so or at the deadline. False when the level lacks the player or a soldier's gun.
  void Watch(const std::vector<Soldier>& soldiers, u32 from, std::function<bool()> done) {
    records_.assign(soldiers.size(), Record{});
    lastClip_.assign(soldiers.size(), -1);
    soldiers_ = soldiers;
    g_drivenActions[from] = [this] {
      QTask* player = Level_GetTaskByID(kPlayer);
      placed_ = player != nullptr;
      for (size_t i = 0; i < soldiers_.size(); ++i) {
        Gun* g = GunOf(soldiers_[i].body);
        placed_ = placed_ && g;
        if (g) g_byGun[Gun_Task(g)] = &records_[i];
      }
      if (!placed_) return Flow_PostEvent(FLOW_EVENT_QUIT);
      Human_Of(player)->damage.damageLimit = 1e9f;
      g_playerHit = QTask_GetHandler(player->type, GameEvent_BulletHit());
      QTaskType_SetHandler(player->type, GameEvent_BulletHit(), PlayerHit);
      start_ = i32(Game_GetTickCount());
    };
    for (u32 read = from + 1; read < kDeadline; ++read)
      g_drivenActions[read] = [this, read, done] {
        if (read == kDeadline - 1) return Flow_PostEvent(FLOW_EVENT_QUIT);
        const i32 now = Game_GetTask() ? i32(Game_GetTickCount()) : -1;
        if (start_ < 0 || now == lastTick_) return;
        lastTick_ = now;
        Note(now);
        if (done()) Flow_PostEvent(FLOW_EVENT_QUIT);
      };
  }

  void Note(i32 now) {
    // The player stands its ground where the soldiers are placed around it: the push of each
    // bullet that strikes it is taken off before it moves.
    Human* player = Human_Of(Level_GetTaskByID(kPlayer));
    player->pushVelocity = Vec3f{};
    for (size_t i = 0; i < soldiers_.size(); ++i) {
      Record& r = records_[i];
      QTask* body = Level_GetTaskByID(soldiers_[i].body);
      HumanAI* brain = HumanAI_Of(Level_GetTaskByID(soldiers_[i].brain));
      Gun* g = GunOf(soldiers_[i].body);
      if (!body || !brain || !g) continue;
      const i32 state = Human_Of(body)->bodyStates.currentState;
      if (r.firstAim < 0 && state == SoldierState_Aim) r.firstAim = now;
      if (state == SoldierState_Reload) r.reloadAnimated = true;
      const i32 clip = g->clipRounds, last = lastClip_[i];
      if (last >= 0 && clip < last) {
        r.rounds += last - clip;
        if (r.firstShot < 0) r.firstShot = now;
        if (now - r.lastShot > kBurstGap) ++r.bursts, r.burstRounds = 0;
        r.burstRounds += last - clip;
        r.longestBurst = std::max(r.longestBurst, r.burstRounds);
        r.lastShot = now;
      }
      if (last >= 0 && clip > last) ++r.reloads;
      lastClip_[i] = clip;
      const AIAction* top = HumanAI_GetTopAction(brain);
      if (top && top->end == AICombat_End && r.firstCombat < 0) r.firstCombat = now;
      if (top && top->end == AICombat_End) ++r.combatTicks;
      if (top && top->run == AICombat_Follow) r.followed = true;
      if (top && top->begin == AIMoveToEvent_Begin && r.firstMoveToEvent < 0) r.firstMoveToEvent = now;
      r.squad = brain->squad ? brain->squad : r.squad;
      r.nearest = std::min(r.nearest, Vec3d_Distance(Human_Position(Human_Of(body)), Human_Position(player)));
    }
  }

  static constexpr u32 kDeadline = 6000;  // clock reads: a minute of game time
  std::vector<Soldier> soldiers_;
  std::vector<Record> records_;
  std::vector<i32> lastClip_;
  bool placed_ = false;
  i32 start_ = -1, lastTick_ = -1;
};

TEST_F(DemoCombatTest, SoldiersThatSeeThePlayerOrAreToldOfItFightItOneThatDoesNotHoldsFire) {
  // The player stands at (0, -2 m) facing +y. The rifleman is 12 m behind it, facing its back;
  // a mate with a shotgun 4 m beside him faces away and can only be told; a soldier with a
  // submachine gun 24 m off to the player's side faces it, beyond the distance he fights from;
  // the last stands 18 m off to the player's front right, facing away, out of earshot.
  enum { kSeer, kMate, kFar, kBlind };
  const std::vector<Soldier> soldiers = {
      {701, 702, 0, -14 * kMetre, 0, "HumanSoldier", 4, "soldier_1", "AITYPE_PATROL_AK", "Gun", "WEAPON_ID_M16A2"},
      {703, 704, 4 * kMetre, -14 * kMetre, kHalfTurn, "HumanSoldierPistol", 3, "soldier_pis_1", "AITYPE_PATROL_PISTOL",
       "Gun", "WEAPON_ID_SPAS12"},
      {705, 706, 24 * kMetre, -2 * kMetre, kQuarterTurn, "HumanSoldierFemale", 6, "soldier_fem_1", "AITYPE_VESKA", "Gun",
       "WEAPON_ID_MP5SD"},
      {707, 708, 12 * kMetre, 12 * kMetre, 0, "HumanSoldier", 4, "soldier_1", "AITYPE_PATROL_AK", "Gun",
       "WEAPON_ID_M16A2"}};
  // The graph: a node under the player and under each soldier, and one between the far
  // soldier and the player; the blind soldier's node is joined to none.
  const std::vector<Node> nodes = {{0, -2}, {0, -14}, {4, -14}, {24, -2}, {12, 12}, {12, -2}};
  ASSERT_NO_FATAL_FAILURE(PlaceSoldiers(soldiers, nodes, {{0, 1}, {1, 2}, {0, 2}, {0, 5}, {5, 3}}));

  const auto& r = records_;
  Watch(soldiers, 60, [&] {
    return r[kSeer].hits > 0 && r[kSeer].reloads > 1 && r[kSeer].bursts > 2 && r[kMate].rounds > 0 &&
           r[kFar].rounds > 0 && r[kFar].followed;
  });
  std::string err;
  EXPECT_EQ(Run({"Window", "Level3"}, &err), 0);
  ASSERT_TRUE(placed_) << "the level's player, the soldiers and their guns";
  EXPECT_EQ(err, "") << "no warning, no leak report";

  // The rifleman aims and fires bursts at the player, and its bullets strike it within a few
  // seconds; it reloads when its clip runs out and fights on.
  const Record& seer = r[kSeer];
  EXPECT_GE(seer.firstAim, 0) << "the rifleman raised his weapon";
  EXPECT_GE(seer.firstShot, seer.firstAim) << "rounds left his gun once aimed";
  ASSERT_GE(seer.firstHit, 0) << "his bullets struck the player";
  EXPECT_LT(seer.firstHit - start_, 5 * 30) << "within a few seconds";
  EXPECT_GT(seer.bursts, 2) << "bursts, not one long stream";
  EXPECT_LT(seer.longestBurst, 30) << "none of them a whole clip";
  // Its reloads alternate: the first is instant, the second played by the body.
  EXPECT_GT(seer.reloads, 1);
  EXPECT_TRUE(seer.reloadAnimated);
  // Told by the rifleman's alert, his mate joins the attack on the same enemy and fires too.
  EXPECT_NE(r[kMate].firstCombat, -1) << "the mate fought";
  EXPECT_EQ(r[kMate].squad, seer.squad) << "in one attack group";
  EXPECT_NE(seer.squad, nullptr);
  EXPECT_GT(r[kMate].rounds, 0) << "the mate fired";
  // The far soldier takes a free position nearer the player and fires.
  EXPECT_TRUE(r[kFar].followed) << "it followed to a free position";
  EXPECT_LT(r[kFar].nearest, 15 * kMetre);
  EXPECT_GT(r[kFar].rounds, 0) << "it fired";
  // The soldier that sees nothing holds its fire.
  const Record& blind = r[kBlind];
  EXPECT_EQ(blind.combatTicks, 0) << "no fight";
  EXPECT_EQ(blind.rounds, 0) << "no round left its gun";
}

// The player fires its rifle; a soldier 13 m off with the player behind him sees nothing but
// hears the shots (the rifle is heard 30 m off), turns to set off towards them, and seeing the
// player then fights it.
TEST_F(DemoCombatTest, ASoldierThatHearsThePlayerFireRunsThereAndFights) {
  const std::vector<Soldier> soldiers = {
      {711, 712, 8 * kMetre, -12 * kMetre, -kQuarterTurn, "HumanSoldier", 4, "soldier_1", "AITYPE_PATROL_AK", "Gun",
       "WEAPON_ID_M16A2"}};
  ASSERT_NO_FATAL_FAILURE(PlaceSoldiers(soldiers, {{0, -2}, {8, -12}}, {{0, 1}}));
  // After the opening cut scene the player holds the trigger of its rifle for half a second.
  constexpr u32 kFire = 1000;
  InputFrame frame{};
  frame.channels[InputChannel_WeaponSelect] = -1.0f;
  frame.channels[InputChannel_Fire] = 1.0f;
  {
    std::ofstream f(kRecording, std::ios::binary);
    for (int i = 0; i < 15; ++i) f.write(reinterpret_cast<const char*>(&frame), sizeof frame);
  }
  i32 quiet = -1, fired = -1;  // the soldier's fights before the shots; the tick the player fired
  Gun* rifle = nullptr;
  i32 rifleClip = -1;
  Watch(soldiers, 60, [&] {
    if (Game_GetTickCount() < 1) return false;
    QTask* player = Level_GetTaskByID(kPlayer);
    rifle = nullptr;
    if (QTask* held = ItemSlot_Get(&Human_Of(player)->items, 0); held && Gun_IsGun(held)) rifle = Gun_Of(held);
    if (rifle && rifleClip >= 0 && rifle->clipRounds < rifleClip && fired < 0) fired = i32(Game_GetTickCount());
    if (rifle) rifleClip = rifle->clipRounds;
    return records_[0].rounds > 0 && records_[0].firstMoveToEvent >= 0;
  });
  g_drivenActions[kFire] = [&, inner = g_drivenActions[kFire]] {
    if (inner) inner();
    quiet = records_[0].combatTicks;
    QTask* t = Level_GetTaskByID(kInput);
    if (!t || t->type != HumanPlayerInput_GetTypeId()) return;
    auto* in = QTask_As<HumanPlayerInput>(t);
    in->playback = 1;
    std::snprintf(in->fileName, sizeof in->fileName, "%s", kRecording);
    QTask_SendEvent(t, ParamEvent_LevelLoaded(), nullptr);
  };
  std::string err;
  EXPECT_EQ(Run({"Window", "Level3"}, &err), 0);
  ASSERT_TRUE(placed_) << "the level's player, the soldier and its gun";
  EXPECT_EQ(err, "") << "no warning, no leak report";
  const Record& heard = records_[0];
  EXPECT_EQ(quiet, 0) << "no fight before the shots";
  ASSERT_GE(fired, 0) << "the player's rifle fired";
  EXPECT_GE(heard.firstMoveToEvent, fired) << "the soldier set off towards the shots";
  EXPECT_LT(heard.firstMoveToEvent - fired, 30);
  EXPECT_GT(heard.firstCombat, heard.firstMoveToEvent) << "saw the player and fought it";
  EXPECT_GT(heard.firstShot, heard.firstCombat) << "firing at it";
}


// A rifleman 14 m behind the player who carries a grenade as well fights it and throws the
// grenade when his clip runs dry: it flies to the player and goes off there once it has landed,
// its fuse shortened only by the moment he held it.
TEST_F(DemoCombatTest, ASoldierWithAGrenadeThrowsItAtThePlayerWhereItGoesOff) {
  const std::vector<Soldier> soldiers = {{711, 712, 0, -16 * kMetre, 0, "HumanSoldier", 4, "soldier_1",
                                          "AITYPE_PATROL_AK", "Gun", "WEAPON_ID_M16A2", "WEAPON_ID_GRENADE"}};
  ASSERT_NO_FATAL_FAILURE(PlaceSoldiers(soldiers, {{0, -2}, {0, -16}}, {{0, 1}}));
  i32 throwState = -1, thrown = -1, gone = -1;
  bool landed = false;
  Vec3d last{}, thrower{}, player{};
  Watch(soldiers, 60, [&] {
    const i32 now = i32(Game_GetTickCount());
    Human* body = Human_Of(Level_GetTaskByID(711));
    if (throwState < 0 && body->bodyStates.currentState == SoldierState_Grenade) throwState = now;
    const Grenade* grenade = nullptr;
    for (QTask* c = QTask_FirstChild(Level_GetDynamicRoot()); c; c = QTask_NextSibling(c))
      if (c->type == Grenade_GetTypeId()) grenade = QTask_As<Grenade>(c);
    if (grenade) {
      if (thrown < 0) thrown = now, thrower = Human_Position(body);
      last = grenade->physics.rigid.dyn.qobj.position;
      player = Human_Position(Human_Of(Level_GetTaskByID(kPlayer)));
      landed = landed || grenade->bounced;
    } else if (thrown >= 0 && gone < 0) {
      gone = now;
    }
    return gone >= 0;
  });
  std::string err;
  EXPECT_EQ(Run({"Window", "Level3"}, &err), 0);
  ASSERT_TRUE(placed_) << "the level's player, the soldier and its gun";
  EXPECT_EQ(err, "") << "no warning, no leak report";
  EXPECT_GT(records_[0].rounds, 0) << "he fought with his rifle";
  ASSERT_GE(throwState, 0) << "his body threw";
  ASSERT_GE(thrown, throwState) << "a grenade left his hand";
  ASSERT_GT(gone, thrown) << "it went off";
  // The demo grenade's fuse is 2.5 s; he holds it 0.7 s at most.
  EXPECT_GE(gone - thrown, 50) << "its fuse ran from the throw";
  EXPECT_TRUE(landed) << "it landed before it went off";
  EXPECT_LT(Vec3d_Distance(Vec3d{last.x, last.y, player.z}, player), 5 * kMetre) << "it went off by the player";
  EXPECT_GT(Vec3d_Distance(last, thrower), 8 * kMetre) << "away from the thrower";
}

}  // namespace
