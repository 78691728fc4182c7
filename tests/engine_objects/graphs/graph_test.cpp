/*
 * Checks that graphs of nodes, links and routes are read, written, grown, queried and freed as
 * expected. Most file input is built in memory with GraphFileWriter, stored under a temporary
 * graphs directory and read back through the MISSION: alias, either by a level script that places
 * an AIGraph or by a direct GraphStream_ReadFile. The fixture starts the engine modules for each
 * test and stops them in reverse, so that tests don't see each other's state. Warnings and fatal
 * errors land in the fixture's ErrorCatcher: a test that expects warnings must clear them, or
 * TearDown fails it, unless a fatal error was caught.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/file.h"
#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/memory.h"
#include "core/resource.h"
#include "core/script/scriptfile.h"
#include "core/script/symbols.h"
#include "core/task.h"
#include "engine_objects/graphs/aigraph.h"
#include "engine_objects/graphs/graph.h"
#include "engine_objects/level_objects/editorrigidobj.h"
#include "level/level.h"
#include "platform/localfile.h"
#include "tests/support/fatal.h"
#include "tests/support/graph_files.h"
#include "world/dyncubeobj.h"
#include "world/dyncubetree.h"
#include "world/models/virmodel.h"
#include "world/qobj.h"
#include "world/rigiddyncubeobj.h"
#include "world/world.h"

namespace {

// The event handler is a plain function that can't reach the fixture, so its count is a global
// that SetUp sets back to zero.
int g_resets = 0;
// The catcher stores warnings with this heading in front, so expected texts need it to compare
// equal.
std::string W(const std::string& text) { return "Warning:\n\n" + text; }
void CountReset(QTask*, void*) { ++g_resets; }

// Runs each test with a fresh temporary directory as the process's current directory. Relative
// names such as "objects.qsc" and paths on the LOCAL: device both land there.
class GraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/tolvar-graph-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    std::filesystem::create_directory("graphs");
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
    // "MISSION:graphs/graph5.dat" now opens graphs/graph5.dat in the temporary directory.
    FS_SetAlias("MISSION:", "LOCAL:");
    EditorRigidObj_Init();
    Graph_Init();
    GraphNode_Init();
    AIGraph_Init();
    g_resets = 0;
    level = Level_New(nullptr);
    // Nodes in graph files name their material by an index into the current world's materials
    // array, which tests fill as they need.
    world = new World{};
    World_SetCurrent(world);
  }
  void TearDown() override {
    // The level takes the graphs below it along, so it has to go while their types, the world and
    // the memory system still exist.
    if (level) QTask_Delete(level);
    World_SetCurrent(nullptr);
    delete world;
    // Defined by some tests only. Undefining has to wait until the level's tasks of that type are
    // gone.
    if (counting != kQTaskTypeUndefined) QTaskType_Undefine(counting);
    if (rigid != kQTaskTypeUndefined) QTaskType_Undefine(rigid);
    // From here on the exact reverse of SetUp, so that each module stops before those it was
    // started on top of.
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
    // Looked at after Mem_Shutdown, so warnings raised while shutting down count as well. A caught
    // fatal error cuts a call short and may leave things behind, so such tests are let off.
    if (catcher.LastFatal().empty()) {
      EXPECT_EQ(catcher.Warnings(), std::vector<std::string>{});
    }
    // Step out of the directory before removing it, or the process would be left in one that no
    // longer exists.
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
  }

  // Stores the bytes under the name that a graph with this level id opens. A failing ASSERT leaves
  // only this helper; the calling test goes on.
  void PutGraph(int id, const Bytes& bytes) {
    ASSERT_TRUE(Bytes_WriteFile("graphs/graph" + std::to_string(id) + ".dat", bytes));
  }
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // anything reads it.
  void PutText(const std::string& name, const std::string& text) { std::ofstream(name) << text; }

  // An AIGraph placed by a level file: position, button, the three graph integers, then the
  // seven AIGraph values.
  AIGraph* LoadAIGraph(int id, int capacity, double viewHeight = 1.0, double real2 = 2.0) {
    // The capacity is the second of the three graph integers. to_string prints six decimals, so
    // 0.5 becomes 0.500000 and the values used here survive the trip through text.
    PutText("objects.qsc", "Task_New(" + std::to_string(id) + ", \"AIGraph\", \"g\", 1, 2, 3, 0, 0, " +
                               std::to_string(capacity) + ", 0, " + std::to_string(viewHeight) + ", " +
                               std::to_string(real2) + ", 3, 1, 1, 0, 0.05);\n");
    Level_Load("LOCAL:objects.qsc", 30);
    // Null when no task is filed under the id, which is what happens for -1.
    return QTask_As<AIGraph>(Level_GetTaskByID(id));
  }

  // Made without a level file, so the test itself decides when a graph file is read and which one.
  AIGraph* NewAIGraph() { return QTask_As<AIGraph>(QTask_New(level, AIGraph_GetTypeId(), nullptr)); }
  // Makes a Graph of a derived type, defined on first use, whose route table reset event goes to
  // CountReset. That makes each growth of the node table visible as a count.
  Graph* NewCountingGraph() {
    if (counting == kQTaskTypeUndefined) {
      counting = QTaskType_Define("CountingGraph", sizeof(Graph), Graph_GetTypeId(), 0);
      QTaskType_SetHandler(counting, GraphEvent_ResetRouteTable(), CountReset);
      // Creating a node is a fatal error for a type with no data size, so this has to come before
      // the first Add.
      GraphNode_SetDataSize(counting, sizeof(GraphNodeData));
    }
    return QTask_As<Graph>(QTask_New(level, counting, nullptr));
  }
  // By default the node lies at the origin, unturned, with no material. A radius of 1 reaches 4096
  // world units from the centre.
  static GraphNodeData* Add(Graph* g, i32 id, f64 x = 0, f64 y = 0, f64 z = 0, f32 r = 1.0f,
                            const char* criteria = "") {
    const f64 p[3] = {x, y, z};
    return GraphNode_Create(g, id, p, 0.0f, r, nullptr, criteria);
  }

  std::filesystem::path dir, old;
  ErrorCatcher catcher;
  QTask* level = nullptr;
  World* world = nullptr;
  u16 counting = kQTaskTypeUndefined;
  u16 rigid = kQTaskTypeUndefined;
};

// Needs no engine module, hence a plain TEST. The last name has bytes above 0x7F, which are
// negative where char is signed; reader and writer must fold them into the hash alike, or fields
// would not be recognised.
TEST(GraphHash, FoldsCaseAndMatchesTheWriter) {
  EXPECT_EQ(GraphStream_Hash("abc"), 63598u);
  EXPECT_EQ(GraphStream_Hash("ABC"), 63598u);
  EXPECT_EQ(GraphStream_Hash(""), 0u);
  for (const char* name : {"nMaxNodes", "tNodePosition", "RouteTable", "\xE9t\xE9"})
    EXPECT_EQ(GraphStream_Hash(name), GraphFile_Hash(name)) << name;
}

// Reads a tagged file by way of a level script and follows each value to its place in the graph,
// including the entries a reader must tolerate: an unknown field and a link to a node that isn't
// there.
TEST_F(GraphTest, TaggedFileFromTheLevelLoader) {
  Bytes routes = GraphFile_RouteTable(3);
  // The arguments are the table's node count, i, j, next node and cost: entry (2, 0) goes on to
  // node 1 at cost 7.5.
  GraphFile_SetRoute(routes, 3, 2, 0, 1, 7.5f);
  GraphFile_SetRoute(routes, 3, 1, 0, 0, 2.5f);
  GraphFileWriter w;
  // The magic selects the tagged layout; a file without it is read as the fixed one. nMaxNodes
  // stands before RouteTable because the blob's size is checked against the capacity.
  w.Magic()
      .IntField("nMaxNodes", 3)
      .BlobField("RouteTable", routes)
      .IntField("nUnknownField", 42)  // skipped as two values
      .Node(0, 10, 20, 30, 0.5f, 2.0f, 3, "NODECRITERIA_DOOR | NODECRITERIA_VIEW")
      .Node(2, -4096, 0, 0, 0.0f, 1.0f, -1, "NODECRITERIA_STAIR")
      .Link(0, 2, 7)
      .Link(0, 9, 1);  // an end that does not exist
  PutGraph(5, w.Take());
  // Node 0 carries material index 3. Only the pointer is compared, so the address of any object
  // serves as the material.
  world->materials[3] = &routes;

  AIGraph* g = LoadAIGraph(5, 77, 8192.0, 100.0);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(Graph_FindByLevelID(5), &g->graph);
  EXPECT_EQ(Graph_FindByLevelID(-1), nullptr);
  // The file's 3 replaces the 77 given in the level file.
  EXPECT_EQ(g->graph.capacity, 3);
  EXPECT_EQ(g->graph.nodeCount, 2);
  // The link to the absent node 9 is kept and counted; node 0 holds it in its second slot.
  EXPECT_EQ(g->graph.linkCount, 2);
  EXPECT_DOUBLE_EQ(g->graph.position[0], 1.0);
  // 8192 / 4096 = 2. A small value such as the 0.5 of the next test is kept as given, and real2
  // isn't converted at all.
  EXPECT_DOUBLE_EQ(g->viewHeight, 2.0);  // 8192 world units
  EXPECT_DOUBLE_EQ(g->real2, 100.0);

  GraphNodeData* n0 = Graph_GetNode(&g->graph, 0);
  GraphNodeData* n2 = Graph_GetNode(&g->graph, 2);
  ASSERT_NE(n0, nullptr);
  ASSERT_NE(n2, nullptr);
  EXPECT_EQ(Graph_GetNode(&g->graph, 1), nullptr);
  // DOOR is 1, VIEW is 2 and STAIR is 4, so the script expression for node 0 gives 1 | 2 = 3.
  EXPECT_EQ(n0->criteria, 3u);
  EXPECT_EQ(n2->criteria, 4u);
  EXPECT_TRUE(AIGraphNode_HasCriteria(n0, AIGraph_GetDoorCriteria()));
  EXPECT_FALSE(AIGraphNode_HasCriteria(n2, AIGraph_GetViewCriteria()));
  EXPECT_EQ(n0->material, &routes);
  // Index -1 stands for no material.
  EXPECT_EQ(n2->material, nullptr);
  EXPECT_FLOAT_EQ(n0->size, 4.0f);
  EXPECT_DOUBLE_EQ(n0->position[2], 30.0);
  EXPECT_EQ(n0->links[0]->id2, 2);
  EXPECT_EQ(n0->links[1]->id2, 9);
  // Both ends hold the same link object, each in its own first free slot.
  EXPECT_EQ(n2->links[0], n0->links[0]);

  // (i = 2, j = 0) is the third entry; routes without a next node are none.
  EXPECT_EQ(RouteTable_Entry(g, 2, 0), g->routeTable + 2);
  // Offset 2 means that i runs fastest; a table stored by rows of i would have put (2, 0) at
  // offset 6.
  ASSERT_NE(AIGraph_GetRoute(g, 2, 0), nullptr);
  EXPECT_EQ(AIGraph_GetRoute(g, 2, 0)->next, 1);
  EXPECT_FLOAT_EQ(AIGraph_GetRoute(g, 2, 0)->cost, 7.5f);
  EXPECT_EQ(AIGraph_GetRoute(g, 0, 2), nullptr);
  // With a capacity of 3, the ids 3 and -1 lie just outside the table on either side and must give
  // null, not a neighbouring entry.
  EXPECT_EQ(AIGraph_GetRoute(g, 3, 0), nullptr);
  EXPECT_EQ(AIGraph_GetRoute(g, -1, 0), nullptr);
}

// A missing graph file is a warning, not an error: the graph keeps the level file's capacity but
// gets no node table until a node needs one.
TEST_F(GraphTest, MissingFileKeepsTheCapacityWithoutATable) {
  AIGraph* g = LoadAIGraph(6, 50, 0.5);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(catcher.Warnings(), std::vector<std::string>{W("Unable to open MISSION:graphs/graph6.dat for reading")});
  catcher.ClearWarnings();
  EXPECT_EQ(g->graph.capacity, 50);
  EXPECT_EQ(g->graph.nodeTable, nullptr);
  EXPECT_DOUBLE_EQ(g->viewHeight, 0.5);
  // 0 and 49 are within the capacity, so null here depends on the lookup noticing the absent
  // table, not just on the range check.
  for (i32 id : {-1, 0, 49, 50}) EXPECT_EQ(Graph_GetNode(&g->graph, id), nullptr);
  for (i32 i = 0; i < 3; ++i) EXPECT_EQ(AIGraph_GetRoute(g, i, 0), nullptr);
  // The first node made on such a graph makes its table.
  EXPECT_NE(Add(&g->graph, 10), nullptr);
  // Id 10 fits into 50, so the table is made at the size already given. The route table is sized
  // to match.
  EXPECT_EQ(g->graph.capacity, 50);
  EXPECT_EQ(g->routeSize, 50);
}

// A file that ends right after the magic is a valid one without fields, so no warning is expected.
// With capacity 0, neither table is made.
TEST_F(GraphTest, OnlyTheMagicGivesAnEmptyGraph) {
  PutGraph(7, GraphFileWriter().Magic().Take());
  AIGraph* g = LoadAIGraph(7, 0);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->graph.nodeTable, nullptr);
  EXPECT_EQ(g->graph.nodeCount, 0);
  EXPECT_EQ(g->routeTable, nullptr);
}

// Capacity grows to the next full hundred above the id: 5 gives 100, 250 gives 300 and 999 gives
// 1000. That is the limit, so id 1000 is refused with null, just as -1 is.
TEST_F(GraphTest, NodeIdsGrowTheTableAndRefuseDuplicates) {
  Graph* g = NewCountingGraph();
  EXPECT_NE(Add(g, 5), nullptr);
  EXPECT_EQ(g->capacity, 100);
  EXPECT_EQ(g_resets, 1);
  g_resets = 0;
  EXPECT_NE(Add(g, 250), nullptr);
  EXPECT_EQ(g->capacity, 300);
  // One growth sends one reset, even when it spans several hundreds: the old route table no longer
  // fits the new capacity.
  EXPECT_EQ(g_resets, 1);
  // Growing must carry the existing nodes over to the new table.
  ASSERT_NE(Graph_GetNode(g, 5), nullptr);
  EXPECT_EQ(Graph_GetNode(g, 5)->id, 5);
  EXPECT_EQ(Graph_GetNode(g, 6), nullptr);
  EXPECT_EQ(Graph_GetNode(g, 300), nullptr);
  EXPECT_NE(Add(g, 999), nullptr);
  EXPECT_EQ(g->capacity, 1000);
  EXPECT_EQ(Add(g, 1000), nullptr);
  EXPECT_EQ(Add(g, -1), nullptr);
  // Nodes 5, 250 and 999; the two refused ids left the count alone.
  EXPECT_EQ(g->nodeCount, 3);
  // An id in use is a fatal error, unlike an id out of range, which just returns null.
  EXPECT_EQ(CatchFatal([&] { Add(g, 250); }), "GRAPHNODE ID ALREADY USED");
}

// A link takes a slot at both of its ends. The loop fills every slot of nodes 0 and 1, so the next
// link finds none on either side.
TEST_F(GraphTest, LinksFillSlotsAndLeaveWithTheGraph) {
  Graph* g = NewCountingGraph();
  Add(g, 0);
  Add(g, 1);
  for (int i = 0; i < kGraphNodeLinks; ++i) GraphLink_Create(g, 0, 1, i);
  EXPECT_TRUE(catcher.Warnings().empty());
  // One warning for each full end. The link is still made and belongs to the graph, which is why
  // the count goes to 64 + 1 = 65.
  GraphLink* extra = GraphLink_Create(g, 0, 1, 99);
  EXPECT_EQ(catcher.Warnings(),
            (std::vector<std::string>{W("GRAPHNODE - LINKLIMIT REACHED"), W("GRAPHNODE - LINKLIMIT REACHED")}));
  catcher.ClearWarnings();
  EXPECT_EQ(g->linkCount, 65);
  // Deleting a link empties its slot at both ends; later links are not moved down to fill the gap.
  GraphLink_Delete(Graph_GetNode(g, 0)->links[3]);
  EXPECT_EQ(Graph_GetNode(g, 0)->links[3], nullptr);
  EXPECT_EQ(Graph_GetNode(g, 1)->links[3], nullptr);
  EXPECT_EQ(g->linkCount, 64);
  (void)extra;
  // Deleting the graph frees every link, the unheld one too (the heap report stays clean).
  QTask_Delete(&g->task);
  // Deleting the task also took the graph out of the list that Graph_FindByLevelID and the count
  // rely on.
  EXPECT_EQ(Graph_GetCount(), 0u);
}

// A node covers a square of half edge h = radius * 4096 in its own turned frame, and the same
// distance up and down when height is checked. One unit past 4096 is enough to be off.
TEST_F(GraphTest, PointOnTheNode) {
  Graph* g = NewCountingGraph();
  GraphNodeData* n = Add(g, 1, 0, 0, 0, 1.0f);
  const f32 halfPi = 1.5707964f;
  struct Case {
    f64 x, y, z;
    // Counted in the units of the radius: 0.5 reaches 1.5 * 4096 = 6144, while half a world unit
    // would stop at 4096.5, short of the 4097 tested.
    f64 margin;
    bool height;
    bool on;
  } cases[] = {
      {4096, 4096, 0, 0, true, true},      // |a| = |b| = h: the edge is inside
      {4097, 0, 0, 0, true, false},
      {4097, 0, 0, 0.5, true, true},       // the margin widens the square
      {0, 0, 4096, 0, true, true},
      {0, 0, 4097, 0, true, false},
      {0, 0, 1e6, 0, false, true},         // right above the centre, no height check
  };
  for (const Case& c : cases) {
    const f64 p[3] = {c.x, c.y, c.z};
    EXPECT_EQ(GraphNode_ContainsPoint(p, n, c.margin, c.height), c.on) << c.x << " " << c.y << " " << c.z;
  }
  // A node turned by 45 degrees: the square's corner direction lies further out.
  n->gamma = halfPi / 2;
  // Along world x the turned square reaches 4096 * sqrt(2), about 5793, so 5000 is on the node
  // though it was off before the turn.
  const f64 corner[3] = {5000, 0, 0};
  EXPECT_TRUE(GraphNode_ContainsPoint(corner, n, 0, true));
  // Inside the unturned square, but its distance of about 5657 now falls along one axis of the
  // node and exceeds 4096.
  const f64 side[3] = {4000, 4000, 0};
  EXPECT_FALSE(GraphNode_ContainsPoint(side, n, 0, true));
}

// A graph created below a rigid object is attached: its own position and its nodes are local to
// that object and go through the object's orientation and position.
TEST_F(GraphTest, AttachedGraphsFollowTheirParent) {
  // SetUp doesn't define this type; TearDown undefines it through the member.
  rigid = QTaskType_Define("RigidDynCubeObj", sizeof(RigidDynCubeObj), DynCubeObj_GetTypeId(), 0);
  QTask* parent = QTask_New(level, rigid, nullptr);
  auto* body = QTask_As<RigidDynCubeObj>(parent);
  body->dyn.qobj.position = Vec3d{100, 200, 300};
  body->orientation = Mat3{{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}, 5};  // a quarter turn about z
  Graph* g = QTask_As<Graph>(QTask_New(parent, AIGraph_GetTypeId(), nullptr));
  EXPECT_EQ(g->attached, 1);
  GraphNodeData* n = Add(g, 0, 10, 0, 0);
  // Node (10, 0, 0) plus graph (0, 1, 0) is (10, 1, 0) in the parent's frame. The quarter turn
  // makes it (-1, 10, 0), and the parent's position brings it to (99, 210, 300).
  g->position[1] = 1;
  f64 w[3];
  GraphNode_GetWorldPosition(w, n);
  EXPECT_DOUBLE_EQ(w[0], 100 - 1);
  EXPECT_DOUBLE_EQ(w[1], 200 + 10);
  EXPECT_DOUBLE_EQ(w[2], 300);
  Mat3 m;
  GraphNode_GetWorldMatrix(&m, n, false);
  // The parent's counter of 5 comes out as 6, and as the node itself isn't turned, the matrix is
  // the parent's.
  EXPECT_EQ(m.counter, 6u);
  EXPECT_FLOAT_EQ(m.m[0][1], -1.0f);

}

// The inner graph is a child task of the one being read and handles the same stream events. It
// must ignore them, or the node would turn up in both.
TEST_F(GraphTest, StreamEventsReachOnlyTheGraphBeingRead) {
  GraphFileWriter w;
  // One node, capacity 2, no links. The node is followed by its two empty lists, and the route
  // blob has to match the capacity.
  w.FixedHeader(1, 2, 0).FixedNode(0, 1, 2, 3, 0.25f, 1.5f, false, false, 0, "").I32(0).I32(0).Blob(GraphFile_RouteTable(2));
  PutGraph(1, w.Data());
  AIGraph* g = NewAIGraph();
  AIGraph* inner = QTask_As<AIGraph>(QTask_New(&g->graph.task, AIGraph_GetTypeId(), nullptr));
  GraphStream_ReadFile(&g->graph, "MISSION:graphs/graph1.dat");
  EXPECT_EQ(catcher.LastFatal(), "");
  EXPECT_EQ(g->graph.nodeCount, 1);
  ASSERT_NE(Graph_GetNode(&g->graph, 0), nullptr);
  EXPECT_EQ(inner->graph.nodeCount, 0);
}

TEST_F(GraphTest, NodeTypeReservesItsModel) {
  // SetUp has already run GraphNode_Init, so it is undone to get a count without the model.
  // Running it again also leaves TearDown a matching shutdown.
  GraphNode_Shutdown();
  const u32 before = VirModel_GetCount();
  GraphNode_Init();
  EXPECT_EQ(VirModel_GetCount(), before + 1) << "reserved even with no pack that holds it";
}

// Reads the layout without magic, where nothing but the order and the counts says what a value is.
// Each value must be consumed, even for a node that is refused, or all that follows would be
// misread.
TEST_F(GraphTest, FixedLayoutWithNodeDataAndRoutes) {
  Bytes routes = GraphFile_RouteTable(4);
  GraphFile_SetRoute(routes, 4, 0, 3, 3, 1.0f);
  GraphFileWriter w;
  // Three nodes, capacity 4, one link. Each node is followed by two lists, each a count and that
  // many pairs of integers. After the nodes comes the link, from 0 to 3 with type 9, and then the
  // route blob.
  w.FixedHeader(3, 4, 1)
      .FixedNode(0, 1, 2, 3, 0.25f, 1.5f, true, true, 2, "NODECRITERIA_VIEW")
      .I32(1).I32(10).I32(11).I32(0)  // one pair, an empty second list
      .FixedNode(1000, 0, 0, 0, 0, 1, false, false, 0, "")  // refused, its data still read
      .I32(0).I32(2).I32(1).I32(2).I32(3).I32(4)
      .FixedNode(3, 0, 0, 0, 0, 1, false, false, 0, "")
      .I32(0).I32(0)
      .I32(0).I32(3).I32(9)
      .Blob(routes);
  world->materials[2] = &w;
  AIGraph* g = NewAIGraph();
  // A failed open only warns and leaves the graph usable, so the same graph can be read into
  // afterwards.
  GraphStream_ReadFile(&g->graph, "MISSION:graphs/graph1.dat");  // missing first
  EXPECT_EQ(catcher.Warnings().size(), 1u);
  catcher.ClearWarnings();
  PutGraph(1, w.Data());
  GraphStream_ReadFile(&g->graph, "MISSION:graphs/graph1.dat");
  EXPECT_EQ(g->graph.capacity, 4);
  // Still 3, although node 1000 lies beyond the capacity and only nodes 0 and 3 are expected in
  // the table.
  EXPECT_EQ(g->graph.nodeCount, 3);
  EXPECT_EQ(g->graph.linkCount, 1);
  GraphNodeData* n0 = Graph_GetNode(&g->graph, 0);
  ASSERT_NE(n0, nullptr);
  EXPECT_EQ(n0->material, &w);  // the extra float before the material is dropped
  EXPECT_FLOAT_EQ(n0->gamma, 0.25f);
  EXPECT_EQ(n0->criteria, AIGraph_GetViewCriteria());
  ASSERT_NE(Graph_GetNode(&g->graph, 3), nullptr);
  EXPECT_EQ(Graph_GetNode(&g->graph, 3)->material, nullptr);
  EXPECT_EQ(Graph_GetNode(&g->graph, 3)->links[0]->type, 9);
  ASSERT_NE(AIGraph_GetRoute(g, 0, 3), nullptr);
  EXPECT_EQ(AIGraph_GetRoute(g, 0, 3)->next, 3);
  // Routes have a direction: setting (0, 3) leaves (3, 0) without a next node.
  EXPECT_EQ(AIGraph_GetRoute(g, 3, 0), nullptr);
}

// Damaged input must end in a fatal error that names the file and the kind of damage, in the
// tagged layout as well as in the fixed one.
TEST_F(GraphTest, MalformedFilesAreFatalNamingTheFile) {
  // Sized for two nodes, so a file that declares three must refuse it.
  const Bytes routes = GraphFile_RouteTable(2);
  // The pairs give the middle part of the message and the file. Bytes 1, 2 start with a wrong tag,
  // while 5, 1 start with the integer tag but are cut off within the value. The unknown field
  // announces 200 bytes that aren't there, since even a skipped value is measured.
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"value past the end of the file", GraphFileWriter().Magic().FieldHead("nMaxNodes", 5).Take()},
      {"value with a wrong tag", Bytes{1, 2}},
      {"value past the end of the file", Bytes{5, 1}},
      {"value with a wrong tag", GraphFileWriter().Magic().FieldHead("nMaxNodes", 5).F32(1).Take()},
      {"field of an unexpected type", GraphFileWriter().Magic().FieldHead("nMaxNodes", 6).F32(1).Take()},
      {"node capacity out of range", GraphFileWriter().Magic().IntField("nMaxNodes", -1).Take()},
      {"node capacity out of range", GraphFileWriter().Magic().IntField("nMaxNodes", 1 << 30).Take()},
      {"blob of an unexpected size",
       GraphFileWriter().Magic().IntField("nMaxNodes", 3).BlobField("RouteTable", routes).Take()},
      {"material index out of range",
       GraphFileWriter().Magic().IntField("nNodeID", 1).IntField("nNodeMaterial", 32).Take()},
      {"value past the end of the file",
       GraphFileWriter().Magic().FieldHead("nUnknown", 9).Tagged8(9, 200).Take()},
      {"negative count", GraphFileWriter().FixedHeader(-1, 4, 0).Take()},
      {"node capacity out of range", GraphFileWriter().FixedHeader(0, 5000, 0).Take()},
      {"negative count",
       GraphFileWriter().FixedHeader(1, 4, 0).FixedNode(0, 0, 0, 0, 0, 1, false, false, 0, "").I32(-5).Take()},
      {"value with a wrong tag",
       GraphFileWriter().FixedHeader(1, 4, 0).I32(0).F32(1).Take()},
  };
  for (const Case& c : cases) {
    // A new graph for each case, deleted afterwards, so that nothing an aborted read left behind
    // reaches the next one.
    AIGraph* g = NewAIGraph();
    PutGraph(2, c.bytes);
    EXPECT_EQ(CatchFatal([&] { GraphStream_ReadFile(&g->graph, "MISSION:graphs/graph2.dat"); }),
              std::string("Graph file 'MISSION:graphs/graph2.dat' is corrupt: ") + c.what + ".");
    QTask_Delete(&g->graph.task);
  }
}

// The result is 0 when no node qualifies, 1 when the nearest one is found but the point isn't
// strictly within its radius, and 2 when it is. View nodes are passed over even when they are
// nearest.
TEST_F(GraphTest, NearestNodeSkipsViewNodes) {
  AIGraph* g = NewAIGraph();
  GraphNodeData* out = nullptr;
  const f64 origin[3] = {0, 0, 0};
  EXPECT_EQ(AIGraph_FindNearestNode(&out, g, origin), 0);
  // Lies exactly on the point searched from, so it would win if it were considered.
  Add(&g->graph, 4, 0, 0, 0, 1.0f, "NODECRITERIA_VIEW");
  EXPECT_EQ(AIGraph_FindNearestNode(&out, g, origin), 0);
  EXPECT_EQ(out, nullptr);
  GraphNodeData* a = Add(&g->graph, 7, 8192, 0, 0, 1.0f);
  GraphNodeData* b = Add(&g->graph, 9, 0, 8192, 0, 1.0f);  // a tie: the smaller id wins
  const f64 edge[3] = {4096, 0, 0};
  EXPECT_EQ(AIGraph_FindNearestNode(&out, g, edge), 1);  // exactly the radius away
  EXPECT_EQ(out, a);
  const f64 inside[3] = {0, 4097, 0};
  // 8192 - 4097 = 4095 world units from b, one less than its radius.
  EXPECT_EQ(AIGraph_FindNearestNode(&out, g, inside), 2);
  EXPECT_EQ(out, b);
  // Both nodes are 8192 away, outside their radius, so the nearest is still reported, but with 1.
  EXPECT_EQ(AIGraph_FindNearestNode(&out, g, origin), 1);
  EXPECT_EQ(out, a);
}

// Each criterion owns one bit of a 32-bit mask and is a constant that level scripts can combine.
// The three built-in ones hold bits 0 to 2, which leaves 29 to register.
TEST_F(GraphTest, CriteriaAreScriptConstants) {
  EXPECT_EQ(Script_EvalIntString("NODECRITERIA_DOOR"), 1);
  EXPECT_EQ(Script_EvalIntString("NODECRITERIA_VIEW"), 2);
  EXPECT_EQ(Script_EvalIntString("NODECRITERIA_STAIR"), 4);
  static char names[29][24];
  for (int i = 0; i < 29; ++i) {
    std::snprintf(names[i], sizeof names[i], "CRIT_%d", i);
    // The lowest free bit is handed out: i = 0 gives 8, and i = 28 gives the top bit, 1 << 31.
    EXPECT_EQ(NodeCriteria_Register(names[i]), u32(1) << (i + 3));
  }
  EXPECT_EQ(CatchFatal([] { NodeCriteria_Register("ONE_TOO_MANY"); }),
            "Unable to register NodeCriteria ONE_TOO_MANY");
  // ~7 covers the 29 bits taken above and spares the three built-in ones, so bit 3 is the next to
  // be given out.
  NodeCriteria_UnregisterMask(~u32(7));
  EXPECT_EQ(NodeCriteria_Register("AGAIN"), 8u);
  NodeCriteria_UnregisterMask(8);
}

TEST_F(GraphTest, RegistriesRefuseCollisionsAndOverflow) {
  // Hashes ignore case, so this name collides with the nMaxNodes field registered at start-up.
  GraphStream_RegisterField("NMAXNODES", 5, nullptr);
  EXPECT_EQ(catcher.Warnings(), std::vector<std::string>{W("GraphStream - collision in hash for NMAXNODES")});
  catcher.ClearWarnings();
  // T1 and T2 take the last two free data size elements, so T3 finds none.
  for (const char* name : {"T1", "T2"}) GraphNode_SetDataSize(QTaskType_Define(name, sizeof(Graph), Graph_GetTypeId(), 0), sizeof(GraphNodeData));
  const u16 t3 = QTaskType_Define("T3", sizeof(Graph), Graph_GetTypeId(), 0);
  EXPECT_EQ(CatchFatal([&] { GraphNode_SetDataSize(t3, sizeof(GraphNodeData)); }), "NO FREE NODESIZE ELEMENTS");
  // Creating the graph works without a data size; only its first node needs one.
  Graph* g = QTask_As<Graph>(QTask_New(level, t3, nullptr));
  EXPECT_EQ(CatchFatal([&] { Add(g, 0); }), "Undefined GraphNodeDataSize");
  // The graph has to go before its type is undefined below.
  QTask_Delete(&g->task);
  for (const char* name : {"T1", "T2", "T3"}) QTaskType_Undefine(QTaskType_FindByName(name));
}

// A GraphNode placed by a level file is a short-lived task: its first Run event removes it from
// the graph.
TEST_F(GraphTest, GraphNodeLivesUntilItsFirstTick) {
  PutText("objects.qsc", "Task_New(3, \"AIGraph\", \"g\", 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 1, 1, 0, 0.05,"
                         " Task_New(-1, \"GraphNode\", \"n\"));\n");
  Level_Load("LOCAL:objects.qsc", 30);
  catcher.ClearWarnings();  // no graph file
  QTask* g = Level_GetTaskByID(3);
  ASSERT_NE(g, nullptr);
  QTask* node = QTask_FindChild(g, GraphNode_GetTypeId());
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(QTask_As<GraphNodeTask>(node)->nodeId, -1);
  QTask_Call(node, QTaskEvent_Run, nullptr);
  // The Run call deleted the task, so the old pointer must not be used; the graph is searched
  // again instead.
  EXPECT_EQ(QTask_FindChild(g, GraphNode_GetTypeId()), nullptr);
}

}  // namespace

namespace {

// The graph answers this event by writing its own fields, here the route table, to the stream
// named in the parameter.
void WriteRouteField(QTask* task, void* param) { QTask_Call(task, GraphEvent_WriteFields(), param); }

// Writes a tagged file field by field and reads it into a second graph, so that writer and reader
// are held to the same types and order.
TEST_F(GraphTest, WrittenFieldsReadBack) {
  AIGraph* src = NewAIGraph();
  // RouteTable_Alloc sizes the table by the capacity, and with no nodes added that has to be set
  // by hand.
  src->graph.capacity = 2;
  RouteTable_Alloc(src);
  *RouteTable_Entry(src, 1, 0) = RouteTableEntry{0, 4.0f};
  GraphStream* out = GraphStream_OpenWrite("MISSION:graphs/graph8.dat");
  ASSERT_NE(out, nullptr);
  const u32 magic = kGraphMagic;
  // Written straight to the file because it is a bare number without a field header. It makes the
  // reader choose the tagged layout.
  FS_Write(out->file, &magic, 4);
  const i32 capacity = 2, id = 1, material = -1;
  const f64 pos[3] = {1, 2, 3};
  const f32 gamma = 0.5f, radius = 2.0f;
  // The type numbers must be those the reader expects: 5 is an integer, 6 a float, 8 three doubles
  // and 9 a string. The capacity goes first because the route blob is checked against it.
  GraphStream_WriteField(out, "nMaxNodes", 5, &capacity, 0);
  // Starts a node; the fields that follow describe this one.
  GraphStream_WriteField(out, "nNodeID", 5, &id, 0);
  GraphStream_WriteField(out, "tNodePosition", 8, pos, 0);
  GraphStream_WriteField(out, "vNodeGamma", 6, &gamma, 0);
  GraphStream_WriteField(out, "vNodeRadius", 6, &radius, 0);
  GraphStream_WriteField(out, "nNodeMaterial", 5, &material, 0);
  GraphStream_WriteField(out, "nNodeCriteria", 9, "NODECRITERIA_STAIR", 0);
  GraphStreamParam param{out};
  WriteRouteField(&src->graph.task, &param);
  // Closed before the file is opened again for reading.
  GraphStream_Close(out);

  AIGraph* g = NewAIGraph();
  GraphStream_ReadFile(&g->graph, "MISSION:graphs/graph8.dat");
  GraphNodeData* n = Graph_GetNode(&g->graph, 1);
  ASSERT_NE(n, nullptr);
  EXPECT_DOUBLE_EQ(n->position[1], 2.0);
  EXPECT_FLOAT_EQ(n->radius, 2.0f);
  EXPECT_EQ(n->criteria, AIGraph_GetStairCriteria());
  ASSERT_NE(AIGraph_GetRoute(g, 1, 0), nullptr);
  EXPECT_FLOAT_EQ(AIGraph_GetRoute(g, 1, 0)->cost, 4.0f);
}

TEST_F(GraphTest, AnAIGraphWithoutIdTakesTheFirstFreeOne) {
  // The loader does create the graph, but files it under an id of its own choice.
  AIGraph* g = LoadAIGraph(-1, 0);
  EXPECT_EQ(g, nullptr);  // no task under -1
  catcher.ClearWarnings();  // graph-1.dat is missing
  // The graph hangs below the dynamic root if the level has one, otherwise below the level itself,
  // so both places are tried.
  QTask* graph = QTask_FindChild(Level_GetDynamicRoot() ? Level_GetDynamicRoot() : level, AIGraph_GetTypeId());
  if (!graph) graph = QTask_FindChild(level, AIGraph_GetTypeId());
  ASSERT_NE(graph, nullptr);
  // No other task has an id, so the first free one is 0. The graph registers itself under the new
  // id, not under -1.
  EXPECT_EQ(Level_GetIDOfTask(graph), 0);
  EXPECT_EQ(QTask_As<Graph>(graph)->levelId, 0);
  EXPECT_EQ(Graph_FindByLevelID(0), QTask_As<Graph>(graph));
}

}  // namespace
