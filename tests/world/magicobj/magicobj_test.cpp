// Magic objects: the type table filled by script, parts made from a model's magic points, their
// carrying along, and the container.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <filesystem>
#include <fstream>

#include "core/file.h"
#include "core/kxff.h"
#include "core/resource.h"
#include "core/script/scriptfile.h"
#include "core/script/parser.h"
#include "core/script/symbols.h"
#include "platform/localfile.h"
#include "tests/support/bytes.h"
#include "tests/support/model_files.h"
#include "tests/support/workdir.h"
#include "platform/settings.h"
#include "tests/world/world_fixture.h"
#include "world/magicobj.h"
#include "world/models/mesh.h"
#include "world/models/modelpack.h"
#include "world/models/virmodel.h"

namespace {

// A named model over an in-memory mesh carrying the given magic points.
struct TestModel {
  // The mesh points into this buffer, the instance at the mesh and the named model at the
  // instance. A TestModel must therefore stay in place while its model is in use.
  Bytes image;
  Mesh mesh{};
  ModelInstance instance{};
  TestModel(const char* name, std::vector<MeshAttachment> points) {
    MeshDesc desc;
    desc.attachments = std::move(points);
    image = MeshFile_Write(desc);
    EXPECT_TRUE(Chunk_Validate(image.data(), image.size()));
    mesh.image = image.data();
    mesh.imageSize = (u32)image.size();
    // Finds the header inside the image itself, so no part of the mesh is held twice.
    MeshPayload header = Mesh_FindPayload(&mesh, kMeshChunkMESH);
    mesh.mesh = header.data;
    mesh.meshSize = header.size;
    mesh.links.atta = Mesh_FindPayload(&mesh, kMeshChunkATTA);
    instance.mesh = &mesh;
    VirModel* m = VirModel_Add(name);
    m->lod[0] = &instance;
    m->levelCount = 1;
  }
};

// The orientation is nine values, row by row, and defaults to the identity. A caller passing its
// own must give all nine.
MeshAttachment MagicPoint(const char* type, f32 x, f32 y, f32 z, std::vector<f32> m = {1, 0, 0, 0, 1, 0, 0, 0, 1}) {
  MeshAttachment a;
  a.type = type;
  a.position[0] = x;
  a.position[1] = y;
  a.position[2] = z;
  for (int i = 0; i < 9; ++i) a.orientation[i] = m[i];
  return a;
}

// A part type with a data block: it takes argument 3 (an integer) and argument 4 (a real).
struct PartData {
  i32 number;
  f32 real;
};
// The size is asked for while the definition is being read, when no part exists yet, hence the
// null task. The answer goes back through p.
void PartSize(QTask* task, void* p) {
  EXPECT_EQ(task, nullptr);
  *static_cast<u32*>(p) = sizeof(PartData);
}
void PartParse(QTask*, void* p) {
  // The next field is a cursor into the script arguments. It stands at 3 on entry, after the name,
  // model and task type, and each read moves it on by one, so the order of these two lines is the
  // order in the script.
  auto* d = static_cast<MagicObjDefineArgs*>(p);
  auto* data = static_cast<PartData*>(d->data);
  data->number = Script_GetIntArg(d->args, d->next++);
  data->real = (f32)Script_GetRealArg(d->args, d->next++);
}
std::vector<QTask*> g_created, g_drawn;
void PartCreated(QTask* t, void* p) {
  g_created.push_back(t);
  // The handler is bound only to the part type, whose definitions always carry a data block, so
  // the block has to arrive here.
  EXPECT_NE(static_cast<MagicObjCreateRecord*>(p)->typeData, nullptr);
}
void PartDrawn(QTask* t, void*) { g_drawn.push_back(t); }

class MagicObjTest : public WorldFixture {
 protected:
  // MagicObj's type must be defined before TestPart, which derives from it, and the rigid type
  // before its event ids are asked for. The model table is emptied first so that names from an
  // earlier test cannot be found.
  void SetUp() override {
    WorldFixture::SetUp();
    g_created.clear();
    g_drawn.clear();
    Script_Init();
    VirModel_ResetAll();
    RigidDynCubeObj_DefineType();
    MagicObj_DefineType();
    MagicObjContainer_DefineType();
    part = QTaskType_Define("TestPart", sizeof(MagicObj), MagicObj_GetTypeId(), 0);
    QTaskType_SetHandler(part, RigidDynCubeObjEvent_GetDefineArgsSize(), PartSize);
    QTaskType_SetHandler(part, RigidDynCubeObjEvent_ParseDefineArgs(), PartParse);
    QTaskType_SetHandler(part, RigidDynCubeObjEvent_CreatedFromModel(), PartCreated);
    QTaskType_SetHandler(part, RigidDynCubeObjEvent_DrawPart(), PartDrawn);
  }
  // Tasks go before their types, and types in the reverse order of definition. The warnings of an
  // abandoned run are dropped before the base fixture's teardown.
  void TearDown() override {
    for (QTask* t : tasks) QTask_Delete(t);
    tasks.clear();
    QTaskType_Undefine(part);
    MagicObjContainer_UndefineType();
    MagicObj_UndefineType();
    RigidDynCubeObj_UndefineType();
    VirModel_ResetAll();
    Script_Shutdown();
    if (abandonedRun) catcher.ClearWarnings();
    WorldFixture::TearDown();
  }

  // A failed ASSERT leaves only this helper; the calling test goes on.
  void Run(const std::string& text) { ASSERT_TRUE(Script_RunText(text.c_str(), (u32)text.size())) << text; }

  // Creating the carrier with a record that names a model also creates the parts for that model's
  // points. The quarter turn keeps local and world axes apart, so a part placed without the
  // carrier's rotation shows up at once.
  QTask* Carrier(const char* model, Vec3d at) {
    MagicObjCreateRecord rec{};
    rec.modelName = model;
    rec.world = world;
    rec.position = at;
    Mat3_Identity(rec.orientation);
    Mat3_RotationZ(rec.orientation, (f32)(M_PI / 2));  // model x -> world y
    QTask* t = QTask_New(nullptr, RigidDynCubeObj_GetTypeId(), &rec);
    tasks.push_back(t);
    return t;
  }

  static std::vector<QTask*> Children(QTask* t) {
    std::vector<QTask*> out;
    for (QTask* c = QTask_FirstChild(t); c; c = QTask_NextSibling(c)) out.push_back(c);
    return out;
  }

  u16 part = kQTaskTypeUndefined;
  std::vector<QTask*> tasks;
  bool abandonedRun = false;
};

// Takes the dot product of each pair of rows: 1 for a row with itself and 0 for two different
// rows.
void ExpectOrthonormal(const Mat3& m) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      f32 d = 0;
      for (int k = 0; k < 3; ++k) d += m.m[i][k] * m.m[j][k];
      EXPECT_NEAR(d, i == j ? 1.0f : 0.0f, 1e-5f) << i << "," << j;
    }
}

TEST_F(MagicObjTest, PointsBecomePartsPlacedByTheCarrierAndFirstDefinitionWins) {
  // The door's rows (2, 1, 0) and (0, 3, 0) are neither unit length nor perpendicular, so the
  // created part only passes if its orientation was cleaned up on the way. The wheel keeps the
  // identity.
  TestModel body("body", {MagicPoint("door", 2, 0, 0, {2, 1, 0, 0, 3, 0, 0, 0, 5}), MagicPoint("wheel", 0, 0, 1)});
  TestModel door("doormdl", {});
  TestModel other("othermdl", {});
  TestModel wheel("wheelmdl", {});
  Run("DefineMagicObj(\"door\", \"doormdl\", TASKTYPE_MAGICOBJ);"
      "DefineMagicObj(\"wheel\", \"wheelmdl\", TASKTYPE_MAGICOBJ);"
      "DefineMagicObj(\"door\", \"othermdl\", TASKTYPE_MAGICOBJ);");
  // The repeated "door" gets an entry of its own and replaces nothing. A lookup takes the first
  // match, which is why the part below has doormdl and not othermdl.
  ASSERT_EQ(MagicObj_GetTypeCount(), 3u);
  EXPECT_EQ(MagicObj_GetTypeEntry(0)->typeData, nullptr);

  QTask* carrier = Carrier("body", {100, 200, 300});
  auto parts = Children(carrier);
  ASSERT_EQ(parts.size(), 2u);
  auto* d = QTask_As<MagicObj>(parts[0]);
  EXPECT_EQ(parts[0]->type, MagicObj_GetTypeId());
  EXPECT_EQ(d->rigid.model, VirModel_Find("doormdl"));
  EXPECT_EQ(d->owner, carrier);
  EXPECT_NEAR(d->rigid.dyn.qobj.position.x, 100, 1e-4);
  // The door's point (2, 0, 0) turns to (0, 2, 0) in the world and is added to the carrier at
  // (100, 200, 300), giving y 202.
  EXPECT_NEAR(d->rigid.dyn.qobj.position.y, 202, 1e-4);
  EXPECT_NEAR(d->rigid.dyn.qobj.position.z, 300, 1e-4);
  // The stored offset stays in the carrier's own axes, so it is still 2 along x although the part
  // moved along world y.
  EXPECT_EQ(d->localOffset.x, 2);
  // A scaled and sheared point matrix still gives orthonormal orientations.
  ExpectOrthonormal(d->localOrientation);
  ExpectOrthonormal(d->rigid.orientation);
  EXPECT_EQ(d->localOrientation.counter, 0u);
  auto* w = QTask_As<MagicObj>(parts[1]);
  EXPECT_EQ(w->rigid.model, VirModel_Find("wheelmdl"));
  EXPECT_NEAR(w->rigid.dyn.qobj.position.z, 301, 1e-4);

  // A model with no points creates nothing.
  EXPECT_TRUE(Children(Carrier("doormdl", {0, 0, 0})).empty());
}

// The hub's model has a point of its own, so creating the car also creates the nut under the hub.
// Both have the outermost carrier as owner, not their direct parent.
TEST_F(MagicObjTest, NestedPartsFollowTheirParentsAndDeleteLeavesTheTree) {
  TestModel car("car", {MagicPoint("hub", 1, 0, 0)});
  TestModel hub("hubmdl", {MagicPoint("nut", 0, 0, 2)});
  TestModel nut("nutmdl", {});
  Run("DefineMagicObj(\"hub\", \"hubmdl\", TASKTYPE_MAGICOBJ); DefineMagicObj(\"nut\", \"nutmdl\", TASKTYPE_MAGICOBJ);");
  QTask* carrier = Carrier("car", {0, 0, 0});
  QTask* h = QTask_FirstChild(carrier);
  ASSERT_NE(h, nullptr);
  QTask* n = QTask_FirstChild(h);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(QTask_As<MagicObj>(n)->owner, carrier);

  Vec3d to{10, 0, 0};
  Mat3 turn;
  Mat3_Identity(turn);
  // Each level takes its parent's counter plus one: 4 in the pose becomes 5 on the hub and 6 on
  // the nut.
  turn.counter = 4;
  // The record only points at these locals, so they must live until the call returns.
  MagicObjParentPose pose{&to, &turn};
  // The pose stands in for a moved carrier and the carrier itself stays put. The hub goes to 10 +
  // 1 = 11 along x, then passes its own new pose on to the nut, which ends at x 11 and z 2.
  QTask_Call(h, MagicObjEvent_ParentUpdate(), &pose);
  const auto* hp = QTask_As<MagicObj>(h);
  const auto* np = QTask_As<MagicObj>(n);
  EXPECT_NEAR(hp->rigid.dyn.qobj.position.x, 11, 1e-6);
  EXPECT_EQ(hp->rigid.orientation.counter, 5u);
  EXPECT_NEAR(np->rigid.dyn.qobj.position.x, 11, 1e-6);
  EXPECT_NEAR(np->rigid.dyn.qobj.position.z, 2, 1e-6);
  EXPECT_EQ(np->rigid.orientation.counter, 6u);

  QTask_Delete(carrier);
  // The carrier is already deleted, so the list is emptied to keep TearDown from deleting it
  // again. The live count of 0 shows that both nested parts went with it.
  tasks.clear();
  EXPECT_EQ(QTask_GetLiveCount(), 0u);
}

TEST_F(MagicObjTest, UndefinedPointMissingModelAndBadDefinitions) {
  TestModel box("box", {MagicPoint("gizmo", 0, 0, 0)});
  TestModel lone("lone", {});
  // No table: the point's type is not defined.
  QTask* t = QTask_New(nullptr, RigidDynCubeObj_GetTypeId(), nullptr);
  tasks.push_back(t);
  // The model is set after a creation without a record, so no parts exist yet and
  // MagicObj_CreateFromModel can be called on its own inside the fatal catcher.
  RigidDynCubeObj_InitTransform(world, t, VirModel_Find("box"));
  EXPECT_EQ(CatchFatal([&] { MagicObj_CreateFromModel(t, t, t); }),
            "Magic object type \"gizmo\" not defined (Created from model \"box\")");

  // A part whose model is missing warns and exists without a model.
  Run("DefineMagicObj(\"gizmo\", \"nosuch\", TASKTYPE_MAGICOBJ);");
  MagicObj_CreateFromModel(t, t, t);
  ASSERT_EQ(Children(t).size(), 1u);
  EXPECT_EQ(QTask_As<MagicObj>(QTask_FirstChild(t))->rigid.model, nullptr);
  EXPECT_EQ(catcher.Warnings(), std::vector<std::string>{"Warning:\n\nVirModel \"nosuch\" not available"});
  catcher.ClearWarnings();

  // A definition naming no task type stops there (the run it ends leaves its symbol
  // references behind, as the program would).
  EXPECT_EQ(CatchFatalAbandoning([&] { Run("DefineMagicObj(\"x\", \"lone\", 999);"); }),
            "DefineMagicObj(): magic object type \"x\" names no task type (999)");
  // The refused definition leaves no entry behind; the one counted is "gizmo".
  EXPECT_EQ(MagicObj_GetTypeCount(), 1u);
  abandonedRun = true;
}

// Follows the data block from end to end: the size handler says how much to allocate, the parse
// handler fills it from the script, the table entry keeps it, and the create record hands it to
// the part.
TEST_F(MagicObjTest, TypeDataIsParsedFromTheDefinitionAndHandedToTheCreatedPart) {
  TestModel gun("gun", {MagicPoint("clip", 0, 0, 0)});
  TestModel clip("clipmdl", {});
  // The test type has no name in the script language, so its number is written into the text.
  Run("DefineMagicObj(\"clip\", \"clipmdl\", " + std::to_string(part) + ", 42, 2.5);");
  const auto* e = MagicObj_GetTypeEntry(0);
  ASSERT_NE(e->typeData, nullptr);
  EXPECT_EQ(static_cast<PartData*>(e->typeData)->number, 42);
  EXPECT_EQ(static_cast<PartData*>(e->typeData)->real, 2.5f);
  QTask* carrier = Carrier("gun", {0, 0, 0});
  ASSERT_EQ(g_created.size(), 1u);
  EXPECT_EQ(g_created[0], QTask_FirstChild(carrier));

  // A container forwards the part draw to each of its parts.
  QTask* box = MagicObjContainer_Create(nullptr, carrier);
  tasks.push_back(box);
  EXPECT_EQ(QTask_As<MagicObjContainer>(box)->owner, carrier);
  // Each call adds one clip to the container, so two calls give two parts. The carrier's own clip
  // is not under the container and must not be drawn.
  MagicObj_CreateFromModel(box, carrier, carrier);
  MagicObj_CreateFromModel(box, carrier, carrier);
  QTask_Call(box, RigidDynCubeObjEvent_DrawPart(), nullptr);
  EXPECT_EQ(g_drawn, Children(box));
  EXPECT_EQ(g_drawn.size(), 2u);
}

TEST_F(MagicObjTest, ConfigFolderRunsItsScriptsOnly) {
  WorkDir work("tolvar-magicobj");
  FS_Init();
  LocalDevice_Register();
  Resource_Init();
  // With compiled scripts in use only the programs are taken.
  ASSERT_TRUE(App_GetCompileScripts());
  App_SetPrecompiledScripts(false);
  // A directory with a script's extension, which must not be opened as one.
  std::filesystem::create_directories("magicobj/sub.qvm");
  std::ofstream("magicobj/parts.qsc") << "DefineMagicObj(\"door\", \"doormdl\", TASKTYPE_MAGICOBJ);\n";
  // This source is left uncompiled, so its definition must not reach the table.
  std::ofstream("magicobj/lone.qsc") << "DefineMagicObj(\"src\", \"x\", TASKTYPE_MAGICOBJ);\n";
  ASSERT_TRUE(Script_Compile("LOCAL:magicobj/parts.qsc"));
  // The upper-case extension and the copies below all hold the same program. A repeated definition
  // adds an entry, so a count of exactly 1 means that just one of these files was run.
  std::filesystem::rename("magicobj/parts.qvm", "magicobj/parts.QVM");
  std::filesystem::copy_file("magicobj/parts.QVM", "magicobj/vssver2.qvm");
  std::filesystem::copy_file("magicobj/parts.QVM", "magicobj/qvm");
  std::filesystem::copy_file("magicobj/parts.QVM", "magicobj/notes.txt");
  RigidDynCubeObj_LoadDir("LOCAL:magicobj");
  ASSERT_EQ(MagicObj_GetTypeCount(), 1u);
  EXPECT_STREQ(MagicObj_GetTypeEntry(0)->modelName, "doormdl");
  EXPECT_EQ(CatchFatal([] { RigidDynCubeObj_ParseConfigFile("LOCAL:magicobj/gone.qsc"); }),
            "RigidDynCubeObj_ParseConfigFile(): Couldn't load script: LOCAL:magicobj/gone.qsc");
  // Taken down in the reverse order of the setup above, before the fixture's own teardown.
  Resource_Shutdown();
  LocalDevice_Unregister();
  FS_Shutdown();
}

}  // namespace
