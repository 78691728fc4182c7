// The soldier bodies on the demo content's skeletons: the four kinds with the skeletons and
// motions the content tool generates, every animation their state tables, hit zones, actions
// and the common AI scripts name found, and each kind ticked through its states and through
// patrol, alarm, combat and death by a brain without an animation missing.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "ai/aicombat.h"
#include "ai/aistates.h"
#include "ai/patrolpath.h"
#include "tests/ai/soldier_fixture.h"
#include "tests/support/need.h"
#include "world/bones/boneanim.h"

namespace {

namespace fs = std::filesystem;

constexpr f64 kM = 4096.0;

// A kind as the demo places it: the body's type, the skeleton the level gives it, its file,
// and the AI type of its brain.
struct Kind {
  const char* name;
  const SoldierBodyKind* body;
  i32 hierarchy;
  const char* file;
  const char* aiType;
};

class DemoSoldiersTest : public SoldierTest {
 protected:
  void SetUp() override {
    SoldierTest::SetUp();
    if (IsSkipped()) return;
    const char* bin = std::getenv("TOLVAR_BINARY_DIR");
    const fs::path tool = fs::absolute(fs::path(bin ? bin : ".") / "tolvar-content");
    if (!fs::exists(tool)) SKIP_MISSING("tolvar-content is not built");
    source_ = std::getenv("TOLVAR_SOURCE_DIR") ? std::getenv("TOLVAR_SOURCE_DIR") : "";
    ASSERT_FALSE(source_.empty());
    const std::string command = tool.string() + " " + source_ + "/content demo >content.log 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "the demo content did not build";
    // The demo's skeletons take the places of the fixture's.
    kinds_ = {{"standard", &g_humanSoldierKind, 4, "soldier", "AITYPE_PATROL_AK"},
              {"pistol", &g_humanSoldierPistolKind, 3, "soldier_pistol", "AITYPE_PATROL_PISTOL"},
              {"rocket", &g_humanSoldierRPGKind, 5, "soldier_rpg", "AITYPE_RPG"},
              {"story", &g_humanSoldierFemaleKind, 6, "soldier_female", "AITYPE_VESKA"}};
    for (const Kind& k : kinds_) {
      const std::string path = std::string("LOCAL:demo/common/anims/") + k.file + ".iff";
      BoneAnim_LoadFile(path.c_str());
      ASSERT_NE(BoneObj_GetHierarchy(u32(k.hierarchy))->boneCount, 2u) << path;
    }
  }

  // Every animation a body of the kind can be asked to play: its slot tables (the standard
  // soldier's for every AI type), the hit zones' flinches and deaths, its own deaths, the
  // mounted gun, the level's default, and the actions' and common scripts' numbers.
  std::set<i32> Wanted(const Kind& k) const {
    const SoldierBodyKind& b = *k.body;
    std::set<i32> ids;
    std::vector<const HumanAnimationSlot*> tables;
    if (b.slots) tables.push_back(b.slots);
    else
      for (i32 type = -1; type < 40; ++type) tables.push_back(HumanSoldier_SlotsForAIType(type));
    for (const HumanAnimationSlot* t : tables)
      for (i32 s = 0; s < b.stateCount; ++s) ids.insert(i32(t[s].animation));
    for (u32 z = 0; z < kHumanHitZones; ++z)
      for (i32 v : b.zones[z].values) ids.insert(v);
    for (i32 v : {b.deathFront, b.deathBack, b.deathA, b.deathB, b.kneelingDeath, b.proneDeath, b.gunAnimation,
                  b.levelAnimation, b.defaultAnimation, kAIStunnedAnimation})
      if (v >= 0) ids.insert(v);
    for (i32 v : ScriptAnimations()) ids.insert(v);
    return ids;
  }

  // The animation numbers the shipped common AI scripts name: idle entries, played animations
  // and death animations given as numbers.
  std::set<i32> ScriptAnimations() const {
    std::set<i32> ids;
    for (const auto& e : fs::directory_iterator(fs::path(source_) / "content/common/ai")) {
      std::stringstream text;
      text << std::ifstream(e.path()).rdbuf();
      const std::string s = text.str();
      for (const char* call : {"AIFunction_AddAnimationEntry(", "AIAction_PlayAnimation(", "AIFunction_SetDeathAnimation("})
        for (size_t at = s.find(call); at != std::string::npos; at = s.find(call, at + 1)) {
          size_t i = at + std::strlen(call);
          while (i < s.size() && s[i] == ' ') ++i;
          if (i < s.size() && std::isdigit(u8(s[i]))) ids.insert(std::stoi(s.substr(i)));
        }
    }
    return ids;
  }

  // A body of the kind on the floor with the demo's skeleton, its brain (level id `brainId`,
  // none when 0) running the mission script given, a weapon in its hand.
  HumanSoldier* Place(const Kind& k, Vec3d at, i32 brainId = 0, const std::string& mission = "") {
    QTask* t = QTask_New(nullptr, k.body->type, nullptr);
    loose_.push_back(t);
    Human* h = Human_Of(t);
    h->startPosition = at;
    h->team = HUMAN_TEAM_BAD;
    HumanSoldier_Of(h)->hierarchyType = k.hierarchy;
    QTask* b = nullptr;
    if (brainId) {
      WriteMission(brainId, mission);
      b = QTask_New(t, HumanAI_GetTypeId(), nullptr);
      std::snprintf(HumanAI_Of(b)->aiTypeName, sizeof HumanAI_Of(b)->aiTypeName, "%s", k.aiType);
      HumanAI_Of(b)->graphId = kGraphId;
      Level_SetTaskID(brainId, b);
    }
    // In the hand, as the brain's weapon scan puts a carried gun there (the test weapon is none).
    ItemSlot_Set(&h->items, 0, &GiveWeapon(HumanSoldier_Of(h), 0, 10)->header);
    u8 levelLoad = 1;
    QTask_Call(t, ParamEvent_LevelLoaded(), &levelLoad);
    h->bodyStates.word |= HumanCondition_OnGround;
    if (b) {
      QTask_Call(b, ParamEvent_LevelLoaded(), &levelLoad);
      HumanAI_Of(b)->hasGun = 1;
    }
    return HumanSoldier_Of(h);
  }

  // Fails the test at the first tick that played a missing animation.
  void ExpectPlaying(HumanSoldier* s, const Kind& k, const char* when) {
    EXPECT_EQ(s->animationMissing, 0) << k.name << " " << when << ": state " << State(s) << " found no animation";
    EXPECT_TRUE(BoneObj_HasAnim(&s->human.bone.bones, 0, i32(Playing(s)))) << k.name << " " << when;
  }

  // One frame with the channels given held.
  static void Frame(HumanSoldier* s, const std::vector<u32>& held) {
    InputFrame f{};
    for (u32 c : held) f.channels[c] = 1.0f;
    AnimChannelRecord r{-1, f.channels};
    QTask_Call(Human_Task(&s->human), AnimTaskEvent_ApplyChannels(), &r);
  }

  static void SetSetting(HumanAI* ai, i32 n, f32 v) { ai->settings.settings5to19[n - 5] = v; }

  void ExpectNoWarnings(const Kind& k) {
    for (const std::string& w : TakeWarnings()) ADD_FAILURE() << k.name << ": " << w;
  }

  std::string source_;
  std::vector<Kind> kinds_;
};

TEST_F(DemoSoldiersTest, EveryAnimationTheBodiesActionsAndScriptsNameIsInTheDemoSkeletons) {
  EXPECT_FALSE(ScriptAnimations().empty()) << "the scripts' idle fidget at least";
  for (const Kind& k : kinds_) {
    const std::set<i32> ids = Wanted(k);
    EXPECT_GT(ids.size(), 10u) << k.name;
    for (i32 id : ids)
      EXPECT_NE(BoneAnim_Get(u32(k.hierarchy), u32(id)), nullptr) << k.name << " (type " << k.hierarchy
                                                                  << ") lacks animation " << id;
  }
}

// Each kind wanders through its states on channel frames that change every few ticks, flinching
// at hits, falling off a ledge, using a door and a mounted gun where it can, and dies standing,
// kneeling and prone: at no tick does a state find its animation missing.
TEST_F(DemoSoldiersTest, EveryKindPlaysEveryStateWithItsOwnAnimations) {
  NewUsable(70, 3);  // a door
  NewUsable(71, 6);  // a mounted gun
  for (const Kind& k : kinds_) {
    const bool full = k.body->stateCount == kHumanSoldierStates;
    const bool female = k.body == &g_humanSoldierFemaleKind;
    const bool rocket = k.body == &g_humanSoldierRPGKind;
    // The channels that move the kind's machine: a posture held for a while (with the values
    // the channels are set to) and an action within it every few ticks.
    using Channels = std::vector<std::pair<u32, f32>>;
    std::vector<Channels> postures, actions;
    const Channels none;
    if (full) {
      postures = {none, {{SoldierChannel_Kneel, 1}}, {{SoldierChannel_LieDown, 1}}, {{SoldierChannel_Aim, 1}},
                  {{SoldierChannel_Kneel, 1}, {SoldierChannel_Aim, 1}},
                  {{SoldierChannel_AdvanceAiming, 1}, {SoldierChannel_Forward, 1}}, {{SoldierChannel_Forward, 1}},
                  {{SoldierChannel_Forward, 1}, {SoldierChannel_Panic, 1}}};
      actions = {none, {{SoldierChannel_Fire, 1}}, {{SoldierChannel_Reload, 1}}, {{SoldierChannel_RollLeft, 1}},
                 {{SoldierChannel_RollRight, 1}}, {{SoldierChannel_Grenade, 1}}, {{SoldierChannel_Kick, 1}},
                 {{SoldierChannel_ToggleWalk, 1}}, {{SoldierChannel_PlayAnimation, 1}},
                 {{SoldierChannel_PlayAnimation, 38}}, {{SoldierChannel_UseObject, 70}},
                 {{SoldierChannel_UseObject, 71}}};
    } else if (rocket) {
      postures = {none, {{SoldierRPGChannel_Kneel, 1}}, {{SoldierChannel_Forward, 1}}};
      actions = {none, {{SoldierChannel_Fire, 1}}, {{SoldierChannel_Reload, 1}}, {{SoldierChannel_ToggleWalk, 1}},
                 {{SoldierRPGChannel_PlayAnimation, 1}}, {{SoldierRPGChannel_PlayAnimation, 38}}};
    } else {
      postures = {none, {{SoldierFemaleChannel_Aim, 1}}, {{SoldierChannel_Forward, 1}}};
      actions = {none, {{SoldierChannel_Fire, 1}}, {{SoldierChannel_Reload, 1}}, {{SoldierChannel_ToggleWalk, 1}},
                 {{SoldierFemaleChannel_PlayAnimation, 1}}, {{SoldierFemaleChannel_PlayAnimation, 38}},
                 {{SoldierFemaleChannel_UseObject, 70}}};
    }
    HumanSoldier* s = Place(k, {0, 0, kSoldierRoot});
    *Human_GetDamageLimit(Human_Task(&s->human)) = 1e9f;  // hits flinch, none kills here
    std::set<i32> seen;
    u32 seed = 12345;
    auto next = [&](u32 n) {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 16) % n;
    };
    // The states to get round to: all but those no rule of the tables enters.
    const std::vector<i32> wanted =
        full ? std::vector<i32>{0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 15, 16, 17, 18,
                                19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 35, 36, 37}
        : rocket ? std::vector<i32>{0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 14}
                 : std::vector<i32>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12};
    auto round = [&] { return std::all_of(wanted.begin(), wanted.end(), [&](i32 w) { return seen.count(w) > 0; }); };
    InputFrame frame{};
    const Channels* posture = &none;
    for (int tick = 0; tick < 60000 && !round(); ++tick) {
      if (tick % 60 == 0) posture = &postures[next(u32(postures.size()))];
      if (tick % 24 == 0) {
        frame = InputFrame{};
        for (const auto& [c, v] : *posture) frame.channels[c] = v;
        for (const auto& [c, v] : actions[next(u32(actions.size()))]) frame.channels[c] = v;
      }
      if (tick % 97 == 50) Shoot(s, 0.4f, 2, {0, 4096.0f, 0});  // the chest, from behind
      if (tick % 1500 == 700) Human_Position(&s->human).z += 0.6 * kM;  // off a ledge
      // Objects are used from the stand only, as the brains ask for them, and a request is
      // consumed.
      const u32 use = female ? u32(SoldierFemaleChannel_UseObject) : u32(SoldierChannel_UseObject);
      const bool manning = full && State(s) == SoldierState_MountedGun;
      if (State(s) != SoldierState_Stand && !manning) frame.channels[use] = 0;
      AnimChannelRecord r{-1, frame.channels};
      QTask_Call(Human_Task(&s->human), AnimTaskEvent_ApplyChannels(), &r);
      frame.channels[use] = 0;
      seen.insert(State(s));
      ExpectPlaying(s, k, "wandering");
      if (s->animationMissing) break;
    }
    std::string states;
    for (i32 state : seen) states += " " + std::to_string(state);
    for (i32 state : wanted) EXPECT_TRUE(seen.count(state)) << k.name << " never reached state " << state << "; seen" << states;

    // Deaths: standing (a head shot, a shotgun from the front and from behind), kneeling, prone.
    definitions_[1].kind = WEAPONTYPE_SHOTGUN;
    struct Death {
      std::vector<u32> hold;
      i32 bone;
      Vec3f from;
      const WeaponType* weapon;
    };
    std::vector<Death> deaths = {{{}, 4, {0, 4096, 0}, nullptr},
                                 {{}, 2, {0, -4096, 0}, &definitions_[1]},
                                 {{}, 2, {0, 4096, 0}, &definitions_[1]}};
    if (full) {
      deaths.push_back({{SoldierChannel_Kneel}, 2, {0, 4096, 0}, nullptr});
      deaths.push_back({{SoldierChannel_LieDown}, 2, {0, 4096, 0}, nullptr});
    }
    if (rocket) deaths.push_back({{SoldierRPGChannel_Kneel}, 2, {0, 4096, 0}, nullptr});
    for (const Death& d : deaths) {
      HumanSoldier* v = Place(k, {0, 0, kSoldierRoot});
      for (int i = 0; i < 90; ++i) Frame(v, d.hold);
      Shoot(v, 200.0f, d.bone, d.from, d.weapon);
      for (int i = 0; i < 90 && !v->human.deathFinished; ++i) {
        Frame(v, d.hold);
        ExpectPlaying(v, k, "dying");
      }
      EXPECT_TRUE(v->human.deathFinished) << k.name << " dies to the end of its fall";
    }
    ExpectNoWarnings(k);
  }
}

// Each kind with a brain: it patrols a path (walking, its idle animation, running on), runs to
// its post when the alarm sounds, takes up the fight with an enemy it sees, and dies when shot.
TEST_F(DemoSoldiersTest, EachKindPatrolsAnswersTheAlarmFightsAndDies) {
  // Beyond the ground's own node 0 (20 m across): the path's two nodes and the alarm post.
  AddNode(graph_, 1, 0, 24 * kM, 0, 1.0f);
  AddNode(graph_, 2, 6 * kM, 24 * kM, 0, 1.0f);
  AddNode(graph_, 3, 24 * kM, 0, 0, 1.0f);
  AddChain(graph_, {0, 1, 2, 3});
  // The patrol (path 50) and the run to the alarm post (path 51).
  auto path = [&](i32 id, const std::vector<std::pair<i32, i32>>& commands) {
    QTask* p = QTask_New(level_, PatrolPath_GetTypeId(), nullptr);
    for (auto [command, parameter] : commands) {
      auto* c = reinterpret_cast<PatrolPathCommand*>(QTask_New(p, PatrolPathCommand_GetTypeId(), nullptr));
      c->command = command;
      c->parameter = parameter;
    }
    Level_SetTaskID(id, p);
    u8 one = 1;
    QTask_Call(p, ParamEvent_LevelLoaded(), &one);
  };
  path(50, {{PATROLPATHCOMMAND_WALKTO, 1}, {PATROLPATHCOMMAND_ANIMATION, 1}, {PATROLPATHCOMMAND_RUNTO, 2},
            {PATROLPATHCOMMAND_END, 0}});
  path(51, {{PATROLPATHCOMMAND_RUNTO, 3}, {PATROLPATHCOMMAND_END, 0}});
  const std::string mission =
      Ranks({"AIEVENT_DEAD", "AIEVENT_ENEMYDETECTION", "AIEVENT_ALARMON", "AIEVENT_DOOR"}) +
      On("AIEVENT_DOOR", "AIAction_Patrol(50, 0, AIACTIONFLAG_NONE);") +
      On("AIEVENT_ALARMON", "AIAction_Patrol(51, 0, AIACTIONFLAG_NONE);") +
      On("AIEVENT_ENEMYDETECTION", "AIAction_Combat(AIACTIONFLAG_NONE);") +
      On("AIEVENT_DEAD", "AIAction_Dead(AIACTIONFLAG_NONE);");
  i32 id = 100;
  for (const Kind& k : kinds_) {
    HumanSoldier* s = Place(k, {0, 0, kSoldierRoot}, ++id, mission);
    HumanAI* ai = BrainOf(s);
    ASSERT_NE(ai, nullptr);
    std::set<i32> seen;
    auto tick = [&](int ticks, const char* phase) {
      for (int i = 0; i < ticks && !s->animationMissing; ++i) {
        SetTick(Now() + 1);
        QTask_Call(Human_Task(&s->human), QTaskEvent_Run, nullptr);
        seen.insert(State(s));
        ExpectPlaying(s, k, phase);
      }
    };
    SetTick(0);
    tick(2, "starting");
    HumanAI_SendSimpleEvent(&ai->header, AIEVENT_DOOR, 0);
    tick(1200, "patrolling");
    const Vec3d patrolled = Human_Position(&s->human);
    EXPECT_LT(std::hypot(patrolled.x - 6 * kM, patrolled.y - 24 * kM), 1.5 * kM) << k.name << " walked its path";
    HumanAI_SendSimpleEvent(&ai->header, AIEVENT_ALARMON, 0);
    tick(600, "running to its post");
    const Vec3d post = Human_Position(&s->human);
    EXPECT_LT(std::hypot(post.x - 24 * kM, post.y), 1.5 * kM) << k.name << " reached node 3";
    // An enemy beyond the post, ahead of the soldier as it came: seen, fought.
    SetSetting(ai, 5, 0.0f);   // no evading
    SetSetting(ai, 19, 0.0f);  // no grenades
    Human* enemy = NewBody({30 * kM, -8 * kM, 0}, HUMAN_TEAM_GOOD);
    Human_Position(enemy) = Vec3d{30 * kM, -8 * kM, kSoldierRoot - 2048.0};
    enemy->inWorld = 1;
    s->human.inWorld = 1;
    // It aims and fires bursts at it: the states count down a burst's shots as rounds leave.
    const auto* weapon = reinterpret_cast<const TestWeapon*>(ItemSlot_Get(&s->human.items, 0));
    ASSERT_NE(weapon, nullptr) << k.name;
    const i32 shotsBefore = weapon->shots;
    i32 burst = 0;
    for (int i = 0; i < 300; ++i) {
      tick(1, "fighting");
      burst = std::max(burst, ai->combat.shotsLeft);
    }
    const AIAction* fight = HumanAI_GetTopAction(ai);
    ASSERT_NE(fight, nullptr) << k.name;
    EXPECT_EQ(fight->end, AICombat_End) << k.name << " fights the enemy it saw";
    ASSERT_NE(ai->combat.targetSlot, nullptr) << k.name;
    EXPECT_TRUE(ai->combat.targetSlot->visible) << k.name;
    EXPECT_GT(burst, 0) << k.name << " prepared a burst";
    EXPECT_GT(weapon->shots, shotsBefore) << k.name << " fired at the enemy";
    DeleteBody(enemy);
    Shoot(s, 200.0f, 2, {0, 4096, 0});
    tick(90, "dying");
    EXPECT_TRUE(s->human.deathFinished) << k.name;
    // Walking, running and the standing death, by the kind's own numbers.
    const bool full = k.body->stateCount == kHumanSoldierStates, rocket = k.body == &g_humanSoldierRPGKind;
    const std::vector<i32> states = full     ? std::vector<i32>{3, 2, 32}
                                    : rocket ? std::vector<i32>{2, 1, 13}
                                             : std::vector<i32>{2, 1, 10};
    for (i32 state : states) EXPECT_TRUE(seen.count(state)) << k.name << " never reached state " << state;
    ExpectNoWarnings(k);
  }
}

}  // namespace
