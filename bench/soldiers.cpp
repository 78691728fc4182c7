// One tick of 128 humans, 127 soldiers with their brains and the player among them (the list of
// all humans holds 128), as the level ticks them: the four soldier bodies (rifle, pistol, rocket
// and the female story body, 32 of each but one) patrol loops of walk, run,
// look and wait commands on an AI graph of 16 x 16 = 256 nodes 8 m apart, scan for enemies and
// dead friends, and the ones that see the player, who stands in the middle, form a squad and
// fight it. The whole start-up table runs, with the common AI scripts the game ships; the
// soldiers' skeletons are built here (every animation a second long, the gaits moving their
// root), their guns are stand-ins that fire when pulled, and the ground is a plane at height
// 0 in place of the world's collision queries. After 300 ticks of warm-up the measured ticks
// follow: "percent_of_33ms" is the part of a tick's 33.3 ms that one tick takes,
// "allocs_per_tick" the calls of malloc (operator new among them) in the measured ticks over
// their count, "engine_allocs_per_tick" the same of the engine's own heap; "bone_playbacks" the
// skeletons' playback records in use at the end (more than the 128 the content was first built
// against).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ai/aisquad.h"
#include "ai/humanai.h"
#include "ai/humansoldier.h"
#include "ai/patrolpath.h"
#include "ai/soldiervariants.h"
#include "app/startup.h"
#include "core/error.h"
#include "core/file.h"
#include "core/level/itemslots.h"
#include "core/level/loader.h"
#include "core/memory.h"
#include "core/resource.h"
#include "core/task.h"
#include "engine_objects/graphs/aigraph.h"
#include "engine_objects/graphs/graph.h"
#include "game/options/gameoptions.h"
#include "game/game.h"
#include "game/weapons/weapondef.h"
#include "humans/human.h"
#include "humans/humanmove.h"
#include "humans/humanplayer.h"
#include "humans/humanweapon.h"
#include "level/level.h"
#include "tests/support/bone_files.h"
#include "tests/support/workdir.h"
#include "world/bones/boneanim.h"
#include "world/bones/boneobj.h"
#include "world/trace.h"
#include "world/world.h"

// ---- counting malloc on this thread

namespace {
thread_local bool t_counting = false;
u64 g_mallocs = 0;
}  // namespace

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
namespace {
const bool g_hooked = __sanitizer_install_malloc_and_free_hooks(
                          [](const volatile void*, size_t) {
                            if (t_counting) ++g_mallocs;
                          },
                          [](const volatile void*) {}) != 0;
}  // namespace
#else
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* malloc(size_t n) {
  if (t_counting) ++g_mallocs;
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
  if (t_counting) ++g_mallocs;
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
  if (t_counting) ++g_mallocs;
  return __libc_realloc(p, n);
}
}
#endif

namespace {

namespace fs = std::filesystem;

constexpr f64 kM = 4096.0;
constexpr i32 kSide = 16;  // nodes along each side of the graph
constexpr i32 kNodes = kSide * kSide;
constexpr f64 kSpacing = 8.0 * kM;
constexpr i32 kGraphId = 900;
constexpr i32 kPathIdBase = 3000;
constexpr i32 kPaths = 32;
constexpr i32 kSoldiers = 127;  // and the player
constexpr i32 kPlayerId = 4000;
constexpr f64 kRoot = 4096.0;  // the skeletons' root stands 1 m above the feet
constexpr u32 kAnimLength = 4800;  // a second

u32 g_tick = 0;
u32 g_warnings = 0;

// ---- the ground: a plane at height 0

TraceResult FloorTrace(const Vec3d& s, const Vec3d& e) {
  TraceResult r{};
  if (!(s.z >= 0.0 && e.z < 0.0)) return r;
  const f64 t = s.z / (s.z - e.z);
  r.hit = 1;
  r.hitPoint = s + (e - s) * t;
  r.worldNormal = {0, 0, 1.0f};
  r.distance = Vec3d_Length(e - s) * t;
  return r;
}
void FloorSegments(World*, TraceResult* r, const Vec3d* s, const Vec3d* e, i32 n, u8, void*) {
  for (i32 i = 0; i < n; ++i) r[i] = FloorTrace(s[i], e[i]);
}
void FloorVertical(World*, TraceResult* r, const Vec3d* s, i32 n, const f64* length, u8, void*) {
  for (i32 i = 0; i < n; ++i) r[i] = FloorTrace(s[i], {s[i].x, s[i].y, s[i].z + length[i]});
}
const HumanTraceFunctions kFloor{FloorSegments, FloorVertical};

// ---- a stand-in gun: fires while pulled and rounds last, reloads to a full clip

struct BenchGun {
  QTask header;
  ItemRecord item;
  WeaponType* definition;
  i32 rounds;
};
BenchGun* Gun(QTask* t) { return reinterpret_cast<BenchGun*>(t); }
WeaponType g_rifle{};
u16 g_gunType = kQTaskTypeUndefined;

void DefineGun() {
  g_rifle.kind = WEAPONTYPE_GUN;
  g_rifle.clipSize = 30;
  g_rifle.burstLimit = 3;
  for (i32& a : g_rifle.viewAnim) a = -1;
  for (i32& a : g_rifle.bodyAnim) a = -1;
  g_gunType = QTaskType_Define("BenchGun", sizeof(BenchGun), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_gunType, WeaponTypeEvent_GetDefinition(),
                       [](QTask* t, void* out) { *static_cast<WeaponType**>(out) = Gun(t)->definition; });
  QTaskType_SetHandler(g_gunType, ItemSlotEvent_GetItem(),
                       [](QTask* t, void* out) { *static_cast<ItemRecord**>(out) = &Gun(t)->item; });
  QTaskType_SetHandler(g_gunType, ItemSlotEvent_GetAmmo(), [](QTask* t, void* out) {
    static_cast<i32*>(out)[0] = Gun(t)->rounds;
    static_cast<i32*>(out)[1] = 0;
  });
  QTaskType_SetHandler(g_gunType, HumanEvent_Trigger(), [](QTask* t, void* param) {
    auto* rec = static_cast<WeaponTrigger*>(param);
    if (rec->trigger && Gun(t)->rounds > 0) {
      --Gun(t)->rounds;
      rec->shotFired = 1;
    }
  });
  QTaskType_SetHandler(g_gunType, ItemSlotEvent_Reload(),
                       [](QTask* t, void*) { Gun(t)->rounds = Gun(t)->definition->clipSize; });
}

// ---- the skeletons: hierarchy 1 (the player's and the rifle soldier's, 216 animations) and
// 2, 3 and 6 (96 each); a root 1 m up with one child; the gaits move the root 2 m a second.

std::vector<Bytes> g_skeletons;

void LoadSkeleton(u32 type, u32 count) {
  const BoneFile f = BoneFile_WalkerSkeleton(type, count, f32(kAnimLength), f32(kRoot), [](u32 a) {
    const bool gait = a == 3 || a == 4 || a == 9 || a == 32 || a == 33 || a == 34 || a == 48 || a == 57;
    return gait ? f32(2.0 * kM) : 0.0f;
  });
  g_skeletons.push_back(BoneFileWriter_Build(f));
  Resource_AddMemory("anims/bench.iff", u32(g_skeletons.back().size()), g_skeletons.back().data());
  BoneAnim_LoadFile("anims/bench.iff");
  Resource_Remove("anims/bench.iff");
}

// ---- the graph: a square of nodes joined to their four neighbours; routes along x, then y

Vec3d NodePosition(i32 id) { return {f64(id % kSide) * kSpacing, f64(id / kSide) * kSpacing, 0.0}; }

AIGraph* BuildGraph(QTask* level) {
  AIGraph* g = QTask_As<AIGraph>(QTask_New(level, AIGraph_GetTypeId(), nullptr));
  g->graph.capacity = kNodes;
  for (i32 id = 0; id < kNodes; ++id) {
    const Vec3d p = NodePosition(id);
    const f64 at[3] = {p.x, p.y, p.z};
    GraphNode_Create(&g->graph, id, at, 0.0f, 3.0f, nullptr, "");
    if (id % kSide) GraphLink_Create(&g->graph, id - 1, id, 0);
    if (id >= kSide) GraphLink_Create(&g->graph, id - kSide, id, 0);
  }
  RouteTable_Alloc(g);
  for (i32 i = 0; i < kNodes; ++i)
    for (i32 j = 0; j < kNodes; ++j) {
      if (i == j) continue;
      const i32 xi = i % kSide, yi = i / kSide, xj = j % kSide, yj = j / kSide;
      const i32 next = xi != xj ? i + (xj > xi ? 1 : -1) : i + (yj > yi ? kSide : -kSide);
      const f32 cost = f32((std::abs(xi - xj) + std::abs(yi - yj)) * kSpacing);
      *RouteTable_Entry(g, i, j) = RouteTableEntry{next, cost};
    }
  Level_SetTaskID(kGraphId, &g->graph.task);
  return g;
}

// Path p: a loop around a block of 3 x 3 nodes from its corner node, walked, run, looked
// along and waited at; neighbouring loops share their sides.
i32 PathCorner(i32 p) { return (p % 7) * 2 + (p / 7) * 2 * kSide; }
void BuildPath(QTask* level, i32 p) {
  const i32 c = PathCorner(p);
  const i32 commands[][2] = {
      {PATROLPATHCOMMAND_WALKTO, c + 2},          {PATROLPATHCOMMAND_LOOKATNODE, c + 2 + 2 * kSide},
      {PATROLPATHCOMMAND_RUNTO, c + 2 + 2 * kSide}, {PATROLPATHCOMMAND_DELAY, 20},
      {PATROLPATHCOMMAND_WALKTO, c + 2 * kSide},  {PATROLPATHCOMMAND_WALKTO, c},
  };
  QTask* path = QTask_New(level, PatrolPath_GetTypeId(), nullptr);
  for (const auto& [command, parameter] : commands) {
    auto* pc = reinterpret_cast<PatrolPathCommand*>(QTask_New(path, PatrolPathCommand_GetTypeId(), nullptr));
    pc->command = command;
    pc->parameter = parameter;
  }
  Level_SetTaskID(kPathIdBase + p, path);
  u8 one = 1;
  QTask_Call(path, ParamEvent_LevelLoaded(), &one);
}

// ---- the soldiers

struct Kind {
  u16 (*type)();
  const char* aiType;
};
const Kind kKinds[4] = {{HumanSoldier_GetTypeId, "AITYPE_PATROL_AK"},
                        {HumanSoldierPistol_GetTypeId, "AITYPE_PATROL_PISTOL"},
                        {HumanSoldierRPG_GetTypeId, "AITYPE_RPG"},
                        {HumanSoldierFemale_GetTypeId, "AITYPE_VESKA"}};

// The mission script of soldier i: patrol its path when idle, the common script for the rest.
void WriteMission(i32 id, i32 path) {
  std::ofstream("mission/AI/" + std::to_string(id) + ".qsc")
      << "if (AIFunction_GetCurrentEventType() == AIEVENT_IDLE) AIAction_Patrol(" << kPathIdBase + path
      << ", 0, AIACTIONFLAG_NONE);\nelse AIFunction_DefaultHandler();\n";
}

Human* NewSoldier(QTask* dynamic, i32 i) {
  const Kind& kind = kKinds[i % 4];
  const i32 path = i % kPaths;
  const i32 id = 100 + i;
  WriteMission(id, path);
  QTask* t = QTask_New(dynamic, kind.type(), nullptr);
  Human* h = Human_Of(t);
  // Four to a path, spread along its loop's first side.
  const Vec3d corner = NodePosition(PathCorner(path));
  h->startPosition = {corner.x + f64(i / kPaths) * 1.5 * kM, corner.y + 0.5 * kM, kRoot};
  h->team = HUMAN_TEAM_BAD;
  QTask* brain = QTask_New(t, HumanAI_GetTypeId(), nullptr);
  HumanAI* ai = HumanAI_Of(brain);
  std::snprintf(ai->aiTypeName, sizeof ai->aiTypeName, "%s", kind.aiType);
  ai->graphId = kGraphId;
  Level_SetTaskID(id, brain);
  u8 levelLoad = 1;
  QTask_Call(t, ParamEvent_LevelLoaded(), &levelLoad);
  h->bodyStates.word |= HumanCondition_OnGround;
  QTask* gun = QTask_New(t, g_gunType, nullptr);
  std::memset(reinterpret_cast<u8*>(gun) + sizeof(QTask), 0, sizeof(BenchGun) - sizeof(QTask));
  Gun(gun)->definition = &g_rifle;
  Gun(gun)->rounds = g_rifle.clipSize;
  ItemSlot_Set(&h->items, 0, gun);
  QTask_Call(brain, ParamEvent_LevelLoaded(), &levelLoad);
  ai->hasGun = 1;
  return h;
}

struct Yard {
  std::unique_ptr<WorkDir> work;
  World* world = nullptr;
  QTask* level = nullptr;
  QTask* root = nullptr;  // the AI configuration's parent
  std::vector<Human*> soldiers;
  Human* player = nullptr;
};

void Tick(Yard& y) {
  ++g_tick;
  QTask_Call(y.level, QTaskEvent_Run, nullptr);
}

bool SetUp(Yard& y) {
  const fs::path source = TOLVAR_SOURCE_DIR;
  y.work = std::make_unique<WorkDir>("tolvar-bench-soldiers");
  fs::create_directories("common/ai");
  for (const auto& e : fs::directory_iterator(source / "content/common/ai"))
    fs::copy_file(e.path(), fs::path("common/ai") / e.path().filename());
  fs::create_directories("mission/AI");
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  Startup_Start();
  Sys_SetWarningHook([](const char*) { ++g_warnings; });
  Config_Load("LOCAL:config.qsc");  // the default profile, whose difficulty the AI settings read
  static GameFlowFunctions clock{};
  clock.tickCount = [] { return g_tick; };
  Game_SetFlowFunctions(&clock);
  FS_SetAlias("MISSION:", "LOCAL:mission/");
  y.world = World_Create(512);
  World_SetCurrent(y.world);
  y.level = Level_New(nullptr);
  std::ofstream("level.qsc") << "Task_New(2, \"Dynamic\", \"d\");\n";
  Level_Load("LOCAL:level.qsc", 30);
  QTask* dynamic = Level_GetDynamicRoot();
  if (!dynamic) return false;
  y.root = QTask_New(nullptr, QTask_GetBaseType(), nullptr);
  HumanAIConfig_Load(y.root);
  LoadSkeleton(1, 216);
  for (u32 type : {2u, 3u, 6u}) LoadSkeleton(type, 96);
  Human_SetTraceFunctions(&kFloor);
  DefineGun();
  BuildGraph(y.level);
  for (i32 p = 0; p < kPaths; ++p) BuildPath(y.level, p);
  for (i32 i = 0; i < kSoldiers; ++i) y.soldiers.push_back(NewSoldier(dynamic, i));
  QTask* player = QTask_New(dynamic, HumanPlayer_GetTypeId(), nullptr);
  y.player = Human_Of(player);
  y.player->startPosition = {7.5 * kSpacing, 7.5 * kSpacing, kRoot};
  y.player->team = HUMAN_TEAM_GOOD;
  Level_SetTaskID(kPlayerId, player);
  QTask_Call(player, ParamEvent_LevelLoaded(), nullptr);
  y.player->bodyStates.word |= HumanCondition_OnGround;
  return true;
}

void TearDown(Yard& y) {
  if (y.level) QTask_Delete(y.level);
  if (y.root) QTask_Delete(y.root);
  World_SetCurrent(nullptr);
  if (y.world) World_Destroy(y.world);
  Human_SetTraceFunctions(nullptr);
  QTaskType_Undefine(g_gunType);
  Game_SetFlowFunctions(nullptr);
  Startup_Stop();
  Sys_SetWarningHook(nullptr);
  y.work.reset();
}

void BM_SoldiersTick(benchmark::State& state) {
  Yard y;
  if (!SetUp(y)) {
    state.SkipWithError("the level did not load");
    TearDown(y);
    return;
  }
  for (int i = 0; i < 300; ++i) Tick(y);
  const u64 engineBefore = Mem_GetAllocCount();
  const u64 mallocsBefore = g_mallocs;
  t_counting = true;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) Tick(y);
  const f64 seconds = std::chrono::duration<f64>(std::chrono::steady_clock::now() - start).count();
  t_counting = false;
  const f64 ticks = f64(state.iterations());
  state.counters["percent_of_33ms"] = seconds / ticks * 30.0 * 100.0;
  state.counters["allocs_per_tick"] = f64(g_mallocs - mallocsBefore) / ticks;
  state.counters["engine_allocs_per_tick"] = f64(Mem_GetAllocCount() - engineBefore) / ticks;
  // What the soldiers were doing at the end: moving along a path, in the player's squad.
  i32 moving = 0, inSquad = 0, alive = 0;
  for (Human* h : y.soldiers) {
    HumanAI* ai = h->ai ? HumanAI_Of(h->ai) : nullptr;
    if (!ai) continue;
    alive += Human_IsDead(h) ? 0 : 1;
    moving += List_IsEmpty(&ai->movementQueue) ? 0 : 1;
    inSquad += ai->squad ? 1 : 0;
  }
  state.counters["moving"] = moving;
  state.counters["in_squad"] = inSquad;
  state.counters["alive"] = alive;
  state.counters["warnings"] = g_warnings;
  state.counters["bone_playbacks"] = BoneObj_PoolUsedCount(BonePool::Playback);
  TearDown(y);
}

}  // namespace

// One yard per run: the iterations are fixed so that it is built once.
BENCHMARK(BM_SoldiersTick)->Iterations(600)->Unit(benchmark::kMicrosecond);
