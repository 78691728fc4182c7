// Physics-object types: the definition script function, the extra block of the task type, the
// extents taken from the model, the folder walk and the limits of the tables.
#include <cmath>
#include <filesystem>

#include "tests/engine_objects/physics/physics_fixture.h"

namespace {

int g_freed = 0;
// Takes the place of the type's free handler, so it must also do the freeing after it has counted
// the call.
void CountFree(QTask*, void* param) {
  ++g_freed;
  PhysicsObj_FreeTypeArgs(nullptr, param);
}
// Reports the size of the extra block: the vehicle's part and four bytes for one f32. It must
// match what VehicleParse writes.
void VehicleSize(QTask*, void* param) { *static_cast<u32*>(param) = sizeof(VehicleParams) + 4; }
void VehicleParse(QTask*, void* param) {
  auto* p = static_cast<PhysicsObjTypeParseArgs*>(param);
  // `next` is the index of the next script argument. The vehicle parser moves it past its own
  // values, so the kind's value is read after it, and the increment leaves the index behind that
  // one too.
  Vehicle_ParsePhysicsParams(p->block, &p->next, p->args);
  // A kind's own value follows the vehicle's block.
  reinterpret_cast<f32*>(static_cast<u8*>(p->block) + sizeof(VehicleParams))[0] =
      f32(Script_GetRealArg(p->args, p->next++));
}

// Adds a vehicle type with its own block handlers beside the plain test body, which has none for
// size or parsing, and counts the free calls made through the body type.
class PhysicsObjTypeTest : public PhysicsTest {
 protected:
  void SetUp() override {
    PhysicsTest::SetUp();
    g_freed = 0;
    // Deriving from the test body makes it a physics object type, which a definition requires of
    // the task type it names.
    vehicle_ = QTaskType_Define("TestVehicle", sizeof(PhysicsObj), body_, 0);
    QTaskType_SetHandler(vehicle_, PhysicsObjTypeEvent_GetArgsSize(), VehicleSize);
    QTaskType_SetHandler(vehicle_, PhysicsObjTypeEvent_ParseArgs(), VehicleParse);
    QTaskType_SetHandler(body_, PhysicsObjTypeEvent_FreeArgs(), CountFree);
    Script_RegisterIntConstant("TASKTYPE_TESTVEHICLE", vehicle_);
  }
  void TearDown() override {
    // Records of the vehicle type must go while that type and its handlers still exist; the base
    // class unloads again later and finds the table empty.
    PhysicsObjType_UnloadAll();
    Script_UnregisterSymbol("TASKTYPE_TESTVEHICLE");
    QTaskType_Undefine(vehicle_);
    PhysicsTest::TearDown();
  }
  // A definition with no contact points, of the given model and task type.
  static std::string Plain(const std::string& model, const std::string& type = "TASKTYPE_TESTBODY",
                           const std::string& extents = "1.0, 2.0, 3.0") {
    // The contact count is 0, so the two rest limits, 1.5 and 0.01, follow it directly. The
    // default extents are all non-zero, so they are used as given.
    return "DefinePhysicsObjType(" + type + ", 7, 20.0, " + extents + ", \"n\", \"t\", \"" + model +
           "\", 0, 1.5, 0.01);";
  }
  std::string Fatal(const std::string& text) {
    return CatchFatalAbandoning([&] { Script_RunText(text.c_str(), u32(text.size())); });
  }
  u16 vehicle_ = kQTaskTypeUndefined;
};

TEST_F(PhysicsObjTypeTest, DefinitionReadsEveryFieldInOrder) {
  Run(kCrateDefinition);
  Run(Plain("crate"));  // model names differ by case: another record
  ASSERT_EQ(PhysicsObjType_GetCount(), 2u);
  const PhysicsObjType* r = PhysicsObjType_FindByModel("Crate");
  // The lookup returns the table's own record, not a copy, and records keep the order in which
  // they were defined.
  ASSERT_EQ(r, PhysicsObjType_GetRecord(0));
  EXPECT_EQ(PhysicsObjType_FindByModel("crate"), PhysicsObjType_GetRecord(1));
  EXPECT_EQ(PhysicsObjType_FindByModel("CRATE"), nullptr);
  // An index past the end gives null.
  EXPECT_EQ(PhysicsObjType_GetRecord(2), nullptr);
  EXPECT_EQ(r->taskType, body_);
  EXPECT_EQ(r->mass, 50.0f);
  EXPECT_STREQ(r->name, "crate");
  EXPECT_STREQ(r->text, "a wooden crate");
  ASSERT_EQ(r->contactCount, 8);
  EXPECT_EQ(r->contacts[7].point, 7);
  EXPECT_FLOAT_EQ(r->contacts[7].restitution, 0.3f);
  EXPECT_FLOAT_EQ(r->contacts[7].friction, 0.6f);
  EXPECT_FLOAT_EQ(r->restSpeed, 100.0f);
  EXPECT_FLOAT_EQ(r->restSpin, 0.001f);
  EXPECT_EQ(r->extra, nullptr);  // the test body has no block handlers
  const PhysicsObjType* p = PhysicsObjType_GetRecord(1);
  EXPECT_EQ(p->value, 7);
  EXPECT_EQ(p->contactCount, 0);
  EXPECT_FLOAT_EQ(p->restSpeed, 1.5f);
  // Unloading visits every record through its type's free handler, block or not.
  PhysicsObjType_UnloadAll();
  EXPECT_EQ(g_freed, 2);
  EXPECT_EQ(PhysicsObjType_GetCount(), 0u);
}

TEST_F(PhysicsObjTypeTest, MissingExtentsComeFromTheContactPointsOnTheModel) {
  // The barrel's points span 2000 x 500 x 6000 model units; one zero extent replaces all three.
  Run("DefinePhysicsObjType(TASKTYPE_TESTBODY, 0, 80.0, 2.0, 0.0, 1.0, \"b\", \"\", \"Barrel\", 3,"
      " 0, 0, 0, 0.1, 0.0, 0.5,  1, 0, 0, 0.1, 0.0, 0.5,  2, 0, 0, 0.1, 0.0, 0.5, 0.0, 0.0);");
  Run(Plain("Bare", "TASKTYPE_TESTBODY", "0.0, 0.0, 0.0"));     // no points at all
  Run(Plain("Nowhere", "TASKTYPE_TESTBODY", "1.0, 0.0, 1.0"));  // no such model
  Run("DefinePhysicsObjType(TASKTYPE_TESTBODY, 0, 80.0, 0.0, 1.0, 1.0, \"b\", \"\", \"Panel\", 2,"
      " 0, 0, 0, 0.1, 0.0, 0.5,  99, 0, 0, 0.1, 0.0, 0.5, 0.0, 0.0);");  // point 99 is not on it
  // Point x runs from -1000 to 1000, y from 0 to 500 and z from -3000 to 3000. The 2.0 and 1.0
  // given for x and z are dropped along with the zero.
  const f32* e = PhysicsObjType_GetExtents(PhysicsObjType_GetRecord(0));
  EXPECT_FLOAT_EQ(e[0], 2000.0f);
  EXPECT_FLOAT_EQ(e[1], 500.0f);
  EXPECT_FLOAT_EQ(e[2], 6000.0f);
  EXPECT_EQ(PhysicsObjType_GetRecord(0)->extents[1], 500.0f);  // stored in the record
  // Records 1 and 2 have no points to measure, so all three extents become infinite, even where
  // "Nowhere" gave 1.0.
  for (u32 i : {1u, 2u}) {
    e = PhysicsObjType_GetExtents(PhysicsObjType_GetRecord(i));
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(std::isinf(e[k])) << i << " " << k;
  }
  // A point the model does not have takes no part; the one it has spans nothing.
  e = PhysicsObjType_GetExtents(PhysicsObjType_GetRecord(3));
  // One valid point is enough to avoid infinity: its smallest and largest coordinates coincide,
  // which leaves zero on each axis.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(e[k], 0.0f);
  // Extents given in full are kept.
  Run(Plain("Crate"));
  // Index 4, because four definitions were run above.
  e = PhysicsObjType_GetExtents(PhysicsObjType_GetRecord(4));
  EXPECT_EQ(e[0], 1.0f);
  EXPECT_EQ(e[2], 3.0f);
}

TEST_F(PhysicsObjTypeTest, VehicleBlockIsParsedByTheTaskType) {
  Run("DefinePhysicsObjType(TASKTYPE_TESTVEHICLE, 0, 1500.0, 2.0, 4.0, 1.5, \"car\", \"\", \"Crate\", 0,"
      " 0.0, 0.0,"
      " 1, 2, 3, 4, 5, 6, 7, 8, 9, 10,"
      " 3,  0.5, 1.0, 0.0, 0.5, 0.0, 0.0, 2.0,  0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0,"
      "     0.25, 0.0, -1.0, 0.0, 0.0, 0.0, 0.0,"
      " 4.5, 30.0, 90.0, 77.0);");
  // After the two rest limits the script goes on with the block: ten handling values, a drag point
  // count, seven numbers per drag point, a length, two angles, and the kind's own 77.0.
  const PhysicsObjType* r = PhysicsObjType_FindByModel("Crate");
  ASSERT_NE(r, nullptr);
  ASSERT_NE(r->extra, nullptr);
  const auto* v = static_cast<const VehicleParams*>(r->extra);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(v->handling[i], f32(i + 1));
  ASSERT_EQ(v->dragPointCount, 3);
  struct Drag {
    f32 c, px, py, pz, nx, ny, nz;
  };
  // Points are scaled by 4096, so 1.0 and 0.5 become 4096 and 2048. Normals are brought to unit
  // length, (0, 0, 2) becoming (0, 0, 1), while a zero normal stays zero.
  const Drag want[3] = {{0.5f, 4096, 0, 2048, 0, 0, 1}, {0, 0, 0, 0, 1, 0, 0}, {0.25f, 0, -4096, 0, 0, 0, 0}};
  for (int i = 0; i < 3; ++i) {
    const DragPoint& d = v->dragPoints[i];
    EXPECT_FLOAT_EQ(d.c, want[i].c) << i;
    EXPECT_FLOAT_EQ(d.point.x, want[i].px) << i;
    EXPECT_FLOAT_EQ(d.point.y, want[i].py) << i;
    EXPECT_FLOAT_EQ(d.point.z, want[i].pz) << i;
    EXPECT_FLOAT_EQ(d.normal.x, want[i].nx) << i;
    EXPECT_FLOAT_EQ(d.normal.z, want[i].nz) << i;
  }
  EXPECT_FLOAT_EQ(v->length, 4.5f * 4096.0f);
  // The script gives full angles in degrees and the block holds half of each in radians: 30
  // becomes 15 degrees, about 0.262, and 90 becomes 45, about 0.785.
  EXPECT_FLOAT_EQ(v->halfAngleA, 30.0f * 0.5f * 0.017453292f);
  EXPECT_FLOAT_EQ(v->halfAngleB, 90.0f * 0.5f * 0.017453292f);
  // The kind read its own value where the vehicle's block ended.
  EXPECT_EQ(reinterpret_cast<const f32*>(v + 1)[0], 77.0f);
}

TEST_F(PhysicsObjTypeTest, DefinitionsOutsideTheLimitsAreFatalAndNameTheFile) {
  Put("physicsobj/twice.qsc", Bytes{});
  struct Case {
    std::string script;
    std::string message;
  };
  std::string contacts = "DefinePhysicsObjType(TASKTYPE_TESTBODY, 0, 1.0, 1.0, 1.0, 1.0, \"\", \"\", \"Many\", 23";
  // All 23 groups are written out, so the argument list is complete and the count alone breaks the
  // limit. The drag script below does the same with nine points.
  for (int i = 0; i < 23; ++i) contacts += ", 0, 0, 0, 0.0, 0.0, 0.0";
  contacts += ", 0.0, 0.0);";
  std::string drag = "DefinePhysicsObjType(TASKTYPE_TESTVEHICLE, 0, 1.0, 1.0, 1.0, 1.0, \"\", \"\", \"Drag\", 0,"
                     " 0.0, 0.0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 9";
  for (int i = 0; i < 9; ++i) drag += ", 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0";
  drag += ", 1.0, 1.0, 1.0);";
  const std::string file = "LOCAL:physicsobj/case.qsc";
  // A negative point is refused at definition. One too high for its model is not, as point 99
  // shows in the test above, since that takes the model to find out.
  const Case cases[] = {
      {Plain("Crate") + Plain("Crate"), "Physics obj model Crate is defined multiple times."},
      {contacts, file + ": physics object type of model Many has 23 contact points, at most 22"},
      {drag, file + ": vehicle physics of model Drag has 9 drag points, at most 8"},
      {Plain("Odd", "4000"), file + ": physics object type of model Odd names task type 4000, which is no physics "
                                    "object type"},
      {Plain("Odd", "1"), file + ": physics object type of model Odd names task type 1, which is no physics "
                                 "object type"},
      {"DefinePhysicsObjType(TASKTYPE_TESTBODY, 0, 1.0, 1.0, 1.0, 1.0, \"\", \"\", \"Neg\", 1,"
       " -1, 0, 0, 0.0, 0.0, 0.0, 0.0, 0.0);",
       file + ": physics object type of model Neg: contact 0 names model point -1"},
  };
  for (const Case& c : cases) {
    // Definitions that ran before a fatal one can remain in the table, like the first "Crate", and
    // would upset later cases.
    PhysicsObjType_UnloadAll();
    Put("physicsobj/case.qsc", Bytes(c.script.begin(), c.script.end()));
    EXPECT_EQ(CatchFatalAbandoning([&] { PhysicsObjType_ParseConfigFile(file.c_str()); }), c.message) << c.script;
  }
  // The table holds 100 records; the 101st is refused before anything is written.
  PhysicsObjType_UnloadAll();
  std::string hundred;
  // The names m0 to m99 differ because a repeated model is fatal in itself.
  for (int i = 0; i < 100; ++i) hundred += Plain("m" + std::to_string(i));
  Run(hundred);
  EXPECT_EQ(PhysicsObjType_GetCount(), 100u);
  // A script run from text has no file name, so the message carries this fixed label in its place.
  EXPECT_EQ(Fatal(Plain("one_more")), "(definition script): more than 100 physics object types are defined");
  EXPECT_EQ(PhysicsObjType_GetCount(), 100u);
  EXPECT_EQ(PhysicsObjType_FindByModel("one_more"), nullptr);
  EXPECT_EQ(CatchFatal([] { PhysicsObjType_ParseConfigFile("LOCAL:physicsobj/none.qsc"); }),
            "PhysicsObjType_ParseConfigFile(): Couldn't load script: LOCAL:physicsobj/none.qsc");
}

TEST_F(PhysicsObjTypeTest, TheFolderWalkRunsEveryScriptBelowIt) {
  // Each file defines a model of its own, so the models found afterwards tell which files were
  // run.
  auto put = [](const std::string& path, const std::string& text) { Put(path, Bytes(text.begin(), text.end())); };
  put("physicsobj/a.qsc", Plain("A"));
  // The walk goes down more than one level and accepts the extension in capitals.
  put("physicsobj/deep/er/b.QSC", Plain("B"));
  put("physicsobj/deep/c.qsc", Plain("C"));
  put("physicsobj/vssver.qsc", Plain("V1"));
  // With "vssver.qsc" this shows that names containing "vssver" are passed over, wherever in the
  // name it stands.
  put("physicsobj/deep/old_vssver2.qsc", Plain("V2"));
  put("physicsobj/notes.txt", Plain("T"));
  put("physicsobj/qsc", Plain("Q"));  // only the extension: not a script
  PhysicsObjType_LoadDir("LOCAL:physicsobj");
  EXPECT_EQ(PhysicsObjType_GetCount(), 3u);
  for (const char* m : {"A", "B", "C"}) EXPECT_NE(PhysicsObjType_FindByModel(m), nullptr) << m;
  for (const char* m : {"V1", "V2", "T", "Q"}) EXPECT_EQ(PhysicsObjType_FindByModel(m), nullptr) << m;
}

}  // namespace
