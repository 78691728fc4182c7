// The content tool's AI graphs: a graph source becomes the graph file that a level's AIGraph
// reads, with the nodes where the source puts them and the route table of the shortest ways
// along the links; a faulty source is refused naming its line.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/file.h"
#include "core/level/loader.h"
#include "core/level/param_types.h"
#include "core/memory.h"
#include "core/resource.h"
#include "core/script/symbols.h"
#include "core/task.h"
#include "engine_objects/graphs/aigraph.h"
#include "engine_objects/graphs/graph.h"
#include "engine_objects/level_objects/editorrigidobj.h"
#include "level/level.h"
#include "platform/localfile.h"
#include "tests/support/fatal.h"
#include "tests/support/need.h"
#include "tests/tools/tolvar-content/content_tool.h"
#include "world/dyncubeobj.h"
#include "world/dyncubetree.h"
#include "world/qobj.h"
#include "world/world.h"

namespace {

namespace fs = std::filesystem;

// Runs the built tolvar-content on graph sources in a temporary folder and reads the result back
// through the engine's own level loader. SetUp moves the process into that folder, so the relative
// paths content, data and level.qsc all meet there, and then starts the engine's subsystems;
// TearDown stops them in the reverse order. The loading test goes through Write, Build and Load in
// that order and then compares nodes and routes with the source. The refusal test needs only
// Build's result, its error text and the absence of an output file.
class GraphSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("TOLVAR_BINARY_DIR");
    // Made absolute before the change of folder below; a relative path would then point into the
    // temporary folder.
    tool_ = fs::absolute(fs::path(bin ? bin : ".") / "tolvar-content");
    if (!fs::exists(tool_)) SKIP_MISSING("tolvar-content is not built");
    // A writable array, because mkdtemp replaces the six X characters in place.
    char pattern[] = "/tmp/tolvar-graphsource-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    old_ = fs::current_path();
    fs::current_path(dir_);
    Mem_Init();
    Script_Init();
    QTask_Init();
    QObj_DefineType();
    DynCubeObj_DefineType();
    DynCubeTree_InitEvents();
    ParamTypes_Init();
    Level_Init();
    FS_Init();
    LocalDevice_Register();
    Resource_Init();
    // Points mission paths at the tool's output folder, so the level finds the graph that was just
    // built.
    FS_SetAlias("MISSION:", "LOCAL:data/");
    EditorRigidObj_Init();
    Graph_Init();
    GraphNode_Init();
    AIGraph_Init();
    // Created after every subsystem is up; a non-null level_ also tells TearDown that there is
    // something to shut down.
    level_ = Level_New(nullptr);
    World_SetCurrent(&world_);
  }
  void TearDown() override {
    // googletest calls TearDown even when SetUp skipped or failed early; level_ is then still null
    // and no subsystem was started.
    if (!level_) return;
    // The level goes first, while the task types, the resources and the current world it was made
    // with are still in place.
    QTask_Delete(level_);
    World_SetCurrent(nullptr);
    AIGraph_Shutdown();
    GraphNode_Shutdown();
    Graph_Shutdown();
    EditorRigidObj_Shutdown();
    Resource_Shutdown();
    LocalDevice_Unregister();
    FS_Shutdown();
    Level_Shutdown();
    ParamTypes_Shutdown();
    DynCubeTree_ShutdownEvents();
    DynCubeObj_UndefineType();
    QObj_UndefineType();
    QTask_Shutdown();
    Script_Shutdown();
    Mem_Shutdown();
    // Checked after the last shutdown, so a warning raised during teardown fails the test too.
    EXPECT_EQ(catcher_.Warnings(), std::vector<std::string>{});
    // Leaves the temporary folder before deleting it, so the process does not stay in a folder
    // that is gone.
    fs::current_path(old_);
    fs::remove_all(dir_);
  }

  static void Write(const fs::path& path, const std::string& text) { ContentTool_Write(path, text); }
  int Build(std::string* err) { return ContentTool_Build(tool_, err); }

  // The graph as a level of one AIGraph with level id 7 loads it from graphs/graph7.dat.
  AIGraph* Load() {
    // The number 7 has to agree in three places: the source's name graph7.graph, the task id
    // written here and the id looked up below.
    Write("level.qsc", "Task_New(7, \"AIGraph\", \"g\", 0, 0, 0, 0,  0, 10, 0,  1.5, 2.0, 3, 1, 1, 0, 0.05);\n");
    Level_Load("LOCAL:level.qsc", 30);
    return QTask_As<AIGraph>(Level_GetTaskByID(7));
  }

  fs::path tool_, dir_, old_;
  // Built with the fixture, so it exists before SetUp starts the engine.
  ErrorCatcher catcher_;
  QTask* level_ = nullptr;
  World world_{};
};

// Four nodes round a square of 10 m, the fourth link of the square missing and the first node
// also joined to the third across the diagonal; a fifth node stands apart.
constexpr char kSquare[] =
    "# a square with a diagonal\n"
    "node 0  0 0 1   2\n"
    "node 1  10 0 1  2  90\n"
    "node 2  10 10 1 1.5  0 NODECRITERIA_DOOR\n"
    "node 3  0 10 1  2\n"
    "node 5  50 50 1 2\n"
    "link 0 1\n"
    "link 1 2\n"
    "link 2 3\n"
    "link 0 2\n";

TEST_F(GraphSourceTest, NodesLoadWhereTheSourcePutsThemAndRoutesTakeTheShortestWay) {
  Write("content/graphs/graph7.graph", kSquare);
  std::string err;
  ASSERT_EQ(Build(&err), 0) << err;
  AIGraph* g = Load();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->graph.nodeCount, 5);
  // Capacity follows the highest id, not the count: ids 0, 1, 2, 3 and 5 are five nodes in six
  // slots, with slot 4 left empty.
  EXPECT_EQ(g->graph.capacity, 6) << "ids 0 to 5";
  const GraphNodeData* n2 = Graph_GetNode(&g->graph, 2);
  ASSERT_NE(n2, nullptr);
  // 10 metres at 4096 units to the metre give 40960.
  EXPECT_EQ(n2->position[0], 40960.0);
  EXPECT_EQ(n2->position[1], 40960.0);
  EXPECT_EQ(n2->position[2], 4096.0) << "metres become world units";
  EXPECT_FLOAT_EQ(n2->radius, 1.5f);
  EXPECT_STREQ(n2->criteriaText, "NODECRITERIA_DOOR");
  EXPECT_NEAR(Graph_GetNode(&g->graph, 1)->gamma, 1.5707964f, 1e-6f) << "degrees become radians";
  EXPECT_EQ(Graph_GetNode(&g->graph, 4), nullptr) << "an id the source skips is no node";

  struct Way {
    i32 from, to, next;
    f32 metres;
  };
  const f32 diagonal = 10.0f * std::sqrt(2.0f);
  // The expected ways rest on comparing lengths. From 0 to 2 the diagonal is about 14.14 m against
  // 20 m round by node 1; from 0 to 3 it is 24.14 m through node 2 against 30 m by nodes 1 and 2;
  // from 1 to 3 it is 20 m by node 2 against 34.14 m by nodes 0 and 2.
  const Way ways[] = {
      {0, 1, 1, 10},                // along its link
      {1, 0, 0, 10},                // links go both ways
      {0, 2, 2, diagonal},          // across the diagonal, not round by node 1
      {0, 3, 2, diagonal + 10},     // through the diagonal, the square's fourth side missing
      {3, 0, 2, diagonal + 10},
      {1, 3, 2, 20},
  };
  for (const Way& w : ways) {
    const RouteTableEntry* r = AIGraph_GetRoute(g, w.from, w.to);
    ASSERT_NE(r, nullptr) << w.from << " to " << w.to;
    // The entry holds the first step out of the start node, not the one before the goal: both 0 to
    // 3 and 3 to 0 step to node 2.
    EXPECT_EQ(r->next, w.next) << w.from << " to " << w.to;
    // Costs are in world units, so 20 m is 81920; the tolerance of one unit leaves room for float
    // rounding.
    EXPECT_NEAR(r->cost, w.metres * 4096.0f, 1.0f) << w.from << " to " << w.to;
  }
  EXPECT_EQ(AIGraph_GetRoute(g, 0, 5), nullptr) << "a node without links is out of reach";
  EXPECT_EQ(AIGraph_GetRoute(g, 5, 0), nullptr);
  EXPECT_EQ(AIGraph_GetRoute(g, 0, 0), nullptr) << "no way from a node to itself";
}

TEST_F(GraphSourceTest, MalformedGraphsAreRefusedNamingFileAndLine) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"node 0 0 0 0 1\nnode 0 1 1 0 1\n", "g.graph:2: node 0 given twice"},
      {"node 0 0 0 0 1\nlink 0 1\n", "g.graph:2: a link joins two nodes given before it"},
      {"node 0 0 0 0 1\nlink 0 0\n", "g.graph:2: a link joins two different nodes"},
      {"node 0 0 0 0 0\n", "g.graph:1: a node's radius is above 0"},
      {"node 0 0 0 1\n", "g.graph:1: node ID X Y Z RADIUS [HEADING] [CRITERIA]"},
      {"node 512 0 0 0 1\n", "g.graph:1: '512' is outside 0 to 511"},
      {"node 0 0 0 0 1\nedge 0 1\n", "g.graph:2: unknown line 'edge'"},
      {"# nothing\n", "g.graph: has no node"},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so the check for g.dat below speaks of this run alone.
    fs::remove_all("data");
    Write("content/graphs/g.graph", c.text);
    std::string err;
    EXPECT_EQ(Build(&err), 1) << c.text;
    // Searches for the message instead of comparing the whole text, so other output around it does
    // not matter. A fault of the whole file, such as having no node, is expected without a line
    // number.
    EXPECT_NE(err.find(std::string("content/graphs/") + c.error), std::string::npos) << err << "\nwanted: " << c.error;
    EXPECT_FALSE(fs::exists("data/graphs/g.dat")) << c.error;
  }
}

}  // namespace
