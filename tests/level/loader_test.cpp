/*
 * Writes small level scripts into a work directory, loads them and checks the task trees that
 * result. Each Task_New call in a script creates a task, fills its declared parameters from the
 * arguments and builds the nested calls as its children. The test type Door declares such
 * parameters, and its handlers log the export and loaded events in a global list, whose order the
 * tests compare. The file system, local device and resources must be running before a script can
 * be loaded.
 */
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/file.h"
#include "core/level/leveldump.h"
#include "core/level/param_decl.h"
#include "core/resource.h"
#include "core/script/scriptfile.h"
#include "platform/localfile.h"
#include "tests/level/level_fixture.h"
#include "tests/support/workdir.h"

namespace {

struct Door {
  // First in the struct, because the loader's QTask pointers are cast to Door.
  QTask task;
  i32 locked;
  f64 pos[3];
  i32 seenOnCreate;  // what the door saw of its parent's parameters when it was created
};

ParamList* g_doorParams = nullptr;
std::vector<std::string> g_events;

// Hands out the fixture's list without giving it away; TearDown frees it.
void DoorDeclarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_doorParams; }
void DoorCreate(QTask* t, void*) {
  Door* d = reinterpret_cast<Door*>(t);
  // No script here uses -7, so a door that still shows it was never filled.
  d->locked = -7;
  d->pos[0] = d->pos[1] = d->pos[2] = 0;
  d->seenOnCreate = 0;
  // Looks at the parent's type before the cast, since a door directly under Dynamic or Static has
  // a parent that is no Door.
  if (t->parent && QTaskType_GetName(t->parent->type) == std::string("Door"))
    d->seenOnCreate = reinterpret_cast<Door*>(t->parent)->locked;
}
void DoorLoaded(QTask* t, void* p) {
  char name[64];
  Task_GetDisplayName(t, name);
  // The payload is a byte that must be 1. Anything else, null included, shows as a question mark
  // in the log.
  g_events.push_back(std::string("loaded ") + name + (p && *static_cast<u8*>(p) == 1 ? " 1" : " ?"));
}
void DoorExport(QTask* t, void*) {
  char name[64];
  Task_GetDisplayName(t, name);
  g_events.push_back(std::string("export ") + name);
}

class LoaderTest : public LevelFixture {
 protected:
  void SetUp() override {
    LevelFixture::SetUp();
    FS_Init();
    LocalDevice_Register();
    Resource_Init();
    g_events.clear();
    door = Define("Door", sizeof(Door));
    QTaskType_SetHandler(door, QTaskEvent_Create, DoorCreate);
    QTaskType_SetHandler(door, ParamEvent_GetDeclarations(), DoorDeclarations);
    QTaskType_SetHandler(door, ParamEvent_LevelLoaded(), DoorLoaded);
    QTaskType_SetHandler(door, LevelEvent_ExportVars(), DoorExport);
    // Lends its addresses so that the place of each field inside a Door can be worked out. It is
    // gone when SetUp returns, while the list lives on.
    Door proto{};
    g_doorParams = ParamList_Create(3);
    Param_Declare(g_doorParams, &proto, &proto.locked, (i32)ParamType_GetInt32(), kParamFlagsDefault, nullptr);
    Param_Declare(g_doorParams, &proto, &proto.seenOnCreate, (i32)ParamType_GetInt32(), 0x06, nullptr);  // not read
    // One declaration takes three script arguments, so a Door needs four values after its name:
    // locked and the three coordinates.
    Param_Declare(g_doorParams, &proto, &proto.pos, (i32)ParamType_GetReal64x3(), kParamFlagsDefault, nullptr);
    level = Level_New(nullptr);
  }
  void TearDown() override {
    if (level) QTask_Delete(level);
    // The list is freed after the level, whose doors may still ask for it until they are deleted.
    ParamList_Free(g_doorParams);
    Resource_Shutdown();
    LocalDevice_Unregister();
    FS_Shutdown();
    LevelFixture::TearDown();
  }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // script is loaded.
  void Put(const char* name, const std::string& text) { std::ofstream(name) << text; }
  Door* DoorByID(i32 id) { return reinterpret_cast<Door*>(Level_GetTaskByID(id)); }

  WorkDir work{"tolvar-level"};
  u16 door = 0;
  QTask* level = nullptr;
};

TEST_F(LoaderTest, NestedLevelBuildsTheTreeWithIdsParametersAndEvents) {
  Put("objects.qsc",
      "Task_New(-1, \"Dynamic\", \"dyn\",\n"
      "  Task_New(12, \"Door\", \"front\", 1, 1.5, 2.5, 3.5,\n"
      "    Task_New(13, \"Door\", \"inner\", 0, 0, 0, 0)),\n"
      "  Task_New(12, \"Door\", \"twin\", 5, 0, 0, 0));\n");
  Level_Load("LOCAL:objects.qsc", 30);
  QTask* dyn = Level_GetDynamicRoot();
  ASSERT_NE(dyn, nullptr);
  EXPECT_EQ(dyn->parent, level);
  ASSERT_EQ(QTask_ChildCount(dyn), 2u);
  Door* front = DoorByID(12);
  ASSERT_NE(front, nullptr);
  EXPECT_EQ(front->task.parent, dyn);
  EXPECT_EQ(front->locked, 1);
  EXPECT_EQ(front->pos[2], 3.5);
  Door* inner = DoorByID(13);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->task.parent, &front->task);
  EXPECT_EQ(inner->seenOnCreate, 1);  // the child saw its parent's parameters filled
  // The twin is found through the tree because its id was refused: 12 already belonged to the
  // first door.
  Door* twin = reinterpret_cast<Door*>(QTask_LastChild(dyn));
  EXPECT_EQ(twin->locked, 5);
  char name[64];
  Task_GetDisplayName(&twin->task, name);
  EXPECT_STREQ(name, "Door_-1");  // a duplicate id keeps the first
  // Exports come as each object is made; the loaded event only once all exist.
  EXPECT_EQ(g_events, (std::vector<std::string>{"export Door_12", "export Door_13", "loaded Door_12 1",
                                                "loaded Door_13 1", "loaded Door_-1 1"}));
  EXPECT_EQ(Level_GetTick(), 0);
  // Deleting a door takes its child along, so both ids become free.
  QTask_Delete(&front->task);
  EXPECT_EQ(Level_GetTaskByID(12), nullptr);
  EXPECT_EQ(Level_GetTaskByID(13), nullptr);
  EXPECT_EQ(Level_FirstFreeID(), 0);
  Level_Unload();
  // Unloading removes the children but keeps the level task itself.
  EXPECT_EQ(QTask_ChildCount(level), 0u);
}

TEST_F(LoaderTest, TheDumpListsTypesIdsNamesAndParameters) {
  Put("objects.qsc", "Task_New(-1, \"Static\", \"s\", Task_New(7, \"Door\", \"d\", 3, 1.5, -2, 0.25));\n");
  Level_Load("LOCAL:objects.qsc", 30);
  // The second Int32 is the parameter that scripts do not fill. The dump lists it all the same,
  // with the 0 left by creation under a parent that is no Door.
  EXPECT_EQ(LevelDump_Tree(level),
            "Level id=-1 name=Level_-1\n"
            "  Static id=-1 name=Static_-1\n"
            "    Door id=7 name=Door_7 Int32=3 Int32=0 Real64x3=1.500000, -2.000000, 0.250000\n");
}

TEST_F(LoaderTest, TaskNewReturnsItsArgumentCount) {
  Put("count.qsc", "i = Task_New(-1, \"Dynamic\", \"dyn\");\n");
  i32 i = 0;
  Script_BindInt("i", &i);
  QTask* dyn = Level_RunScript(level, "LOCAL:count.qsc", 0);
  ASSERT_NE(dyn, nullptr);
  EXPECT_EQ(Level_GetIDOfTask(dyn), -1);
  // The three arguments are the id, the type and the name.
  EXPECT_EQ(i, 3);
  Script_Unbind("i");
}

TEST_F(LoaderTest, TooFewParametersBeforeAChildCallIsFatalWithItsLine) {
  Put("short.qsc", "\n\nTask_New(1, \"Door\", \"d\", 1,\n  Task_New(2, \"Door\", \"child\", 0, 0, 0, 0));\n");
  // Running from source keeps the line numbers that the message needs.
  ScriptRecord* r = Script_LoadSource("LOCAL:short.qsc");
  ASSERT_NE(r, nullptr);
  Level_BindTaskNew(level);
  Level_SetLoadContext("LOCAL:short.qsc", 1, 0, 0);
  EXPECT_EQ(CatchFatalAbandoning([&] { Script_Run(r); }), "Too few parameters in line 3 of file 'LOCAL:short.qsc'");
  Script_Unload(r);
  // The fatal error broke off the run, so the load context is put back by hand.
  Level_SetLoadContext("", 1, 0, 0);
}

TEST_F(LoaderTest, RunScriptRestoresTheBindingAndReportsMissingFiles) {
  QTask* holder = QTask_New(level, Idle_GetType(), nullptr);
  Level_BindTaskNew(level);
  // A missing file is an ordinary failure for Level_RunScript, whereas Level_Load below treats it
  // as fatal. Either way the earlier parent for Task_New must be back in place.
  EXPECT_EQ(Level_RunScript(holder, "LOCAL:missing.qsc", 0), nullptr);
  EXPECT_EQ(Level_GetTaskNewParent(), level);
  Put("two.qsc", "Task_New(-1, \"Dynamic\", \"a\"); Task_New(-1, \"Static\", \"b\");\n");
  QTask* first = Level_RunScript(holder, "LOCAL:two.qsc", 1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->type, Dynamic_GetType());
  EXPECT_EQ(QTask_FirstChild(holder), first);  // at the head, then the tail
  EXPECT_EQ(QTask_LastChild(holder)->type, Static_GetType());
  EXPECT_EQ(Level_GetTaskNewParent(), level);
  EXPECT_EQ(CatchFatal([] { Level_Load("LOCAL:nothing.qsc", 30); }), "Level_Load(): Couldn't load script: LOCAL:nothing.qsc");
  // The first 45 characters are the fixed text and the first of the 300 letters of the path.
  EXPECT_EQ(CatchFatal([] { Level_LoadMission(std::string(300, 'm').c_str(), 30); }).substr(0, 45),
            "Level_LoadMission(): mission path too long: m");
}

TEST_F(LoaderTest, MessagesAfterAMissionLoadStillNameItsFile) {
  std::filesystem::create_directory("m");
  Put("m/objects.qsc", "Task_New(-1, \"Dynamic\", \"dyn\");\n");
  // The mission's file name is put together inside the call, yet later messages still use it, so
  // it must not be kept as a pointer to text that ends with the call.
  Level_LoadMission("LOCAL:m", 30);
  // A script run without a context of its own: the last file is named, as it was formed.
  Put("short.qsc", "Task_New(1, \"Door\", \"d\", 1);\n");
  ScriptRecord* s = Script_LoadSource("LOCAL:short.qsc");
  ASSERT_NE(s, nullptr);
  Level_BindTaskNew(level);
  EXPECT_EQ(CatchFatalAbandoning([&] { Script_Run(s); }), "Too few parameters in line 1 of file 'LOCAL:m/objects.qsc'");
  Script_Unload(s);
}

QTask* g_spawned = nullptr;
// Runs a second script while the outer Task_New call is still creating this task.
void SpawnerCreate(QTask* t, void*) { g_spawned = Level_RunScript(t, "LOCAL:sub.qsc", 0); }

TEST_F(LoaderTest, AScriptRunFromATypesHandlerLeavesTheOuterLoadAsItWas) {
  u16 spawner = Define("Spawner", sizeof(QTask));
  QTaskType_SetHandler(spawner, QTaskEvent_Create, SpawnerCreate);
  Put("sub.qsc", "Task_New(-1, \"Idle\", \"inner\");\n");
  Put("outer.qsc", "Task_New(-1, \"Spawner\", \"s\");\nTask_New(-1, \"Door\", \"d\", 1);\n");
  QTask* holder = QTask_New(level, Static_GetType(), nullptr);
  QTask* first = nullptr;
  // The failing call comes after the nested script has finished. That the message names outer.qsc
  // shows that the outer context was restored.
  EXPECT_EQ(CatchFatalAbandoning([&] { first = Level_RunScript(holder, "LOCAL:outer.qsc", 0); }),
            "Too few parameters in line 0 of file 'LOCAL:outer.qsc'");  // run compiled
  QTask* s = QTask_FirstChild(holder);
  ASSERT_NE(s, nullptr);
  ASSERT_NE(g_spawned, nullptr);
  EXPECT_EQ(g_spawned->parent, s);
  Put("outer.qsc", "Task_New(-1, \"Spawner\", \"s\");\n");
  // Empties the holder of what the broken-off run left, so that its first child is the one the
  // next run makes.
  QTask_DeleteChildren(holder);
  Level_SetLoadContext("", 1, 0, 0);
  first = Level_RunScript(holder, "LOCAL:outer.qsc", 0);
  EXPECT_EQ(first, QTask_FirstChild(holder));  // not the task the nested script made
  EXPECT_EQ(first->type, spawner);
}

TEST_F(LoaderTest, UnknownTypeAndOutOfTableIds) {
  Put("bad.qsc", "Task_New(-1, \"Nope\", \"x\");\n");
  EXPECT_EQ(CatchFatalAbandoning([] { Level_Load("LOCAL:bad.qsc", 30); }), "QTask type \"Nope\" not defined");
  Put("big.qsc", "Task_New(5000, \"Door\", \"x\", 1, 0, 0, 0);\n");
  Level_Load("LOCAL:big.qsc", 30);
  QTask* d = QTask_FirstChild(level);
  ASSERT_NE(d, nullptr);
  // An id beyond the table is no fatal error during a load: the task is made, but without an id.
  EXPECT_EQ(Level_GetIDOfTask(d), -1);
}

}  // namespace
