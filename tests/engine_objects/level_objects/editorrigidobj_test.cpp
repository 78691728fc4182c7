// The level-object base types: EditorRigidObj keeps its heirs out of the world, Container
// passes the tick on, TagItem lookups, AreaActivate's box, criteria and published count, and
// EditRigidObjAttachedToBone's model binding.
#include "engine_objects/level_objects/editorrigidobj.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "tests/engine_objects/level_objects/levelobj_fixture.h"

namespace {

class BaseTypesTest : public LevelObjTest {};

// Incremented by the plain handler below, and set to zero by the test before it counts.
int g_ticks = 0;
void CountTick(QTask*, void*) { ++g_ticks; }

TEST_F(BaseTypesTest, EditorRigidObjHeirsNeverAnswerWorldEventsAndContainerTicksItsChildren) {
  // A type under EditorRigidObj that once had world handlers from its parent keeps none of them.
  const u16 heir = QTaskType_Define("Heir", sizeof(QTask), EditorRigidObj_GetTypeId(), 0);
  // The lookup goes by type, so no task has to be created. A null handler means that the heir
  // doesn't pick one up from any type above it either.
  for (int e : {int(QTaskEvent_Draw), int(QTaskEvent_GetBounds), int(QTaskEvent_HitSegment), int(QTaskEvent_TraceBatch),
                int(QTaskEvent_TraceVerticalBatch), int(QTaskEvent_PointQuery), DynCubeTreeEvent_WorldInsert(),
                DynCubeTreeEvent_WorldRemove()})
    EXPECT_EQ(QTask_GetHandler(heir, e), nullptr) << e;

  const u16 counter = QTaskType_Define("Counter", sizeof(QTask), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(counter, QTaskEvent_Run, CountTick);
  // Has no parent and so is called directly; two ticks then mean that the container passed its own
  // Run on to each child once.
  QTask* box = QTask_New(nullptr, Container_GetTypeId(), nullptr);
  QTask_New(box, counter, nullptr);
  QTask_New(box, counter, nullptr);
  g_ticks = 0;
  QTask_Call(box, QTaskEvent_Run, nullptr);
  EXPECT_EQ(g_ticks, 2);
  // Tasks first, then their types.
  QTask_Delete(box);
  QTaskType_Undefine(counter);
  QTaskType_Undefine(heir);
}

// Lookup goes through the parent's tag children in order, so with two tags named "FOV" the one
// created first, 70, is found.
TEST_F(BaseTypesTest, TagItemFindTakesTheFirstExactNameAndCreatesCutTexts) {
  QTask* parent = QTask_New(nullptr, Container_GetTypeId(), nullptr);
  EXPECT_EQ(TagItem_Find(parent, "FOV"), nullptr) << "no tag children";
  TagItemReal32* first = TagItemReal32_Create(parent, "FOV", 70.0f);
  TagItemReal32_Create(parent, "FOV", 40.0f);
  TagItemString16* s = TagItemString16_Create(parent, "Name", "a sixteen-plus character value");
  EXPECT_EQ(TagItem_Find(parent, "FOV"), &first->tag);
  EXPECT_EQ(TagItem_Find(parent, "fov"), nullptr) << "case-sensitive";
  EXPECT_EQ(TagItem_Find(parent, "FO"), nullptr) << "exact, not a prefix";
  EXPECT_EQ(first->tag.valueType, ParamType_GetReal32());
  EXPECT_STREQ(s->value, "a sixteen-plus ") << "cut to 15 characters";
  const std::string longName(400, 'n');
  TagItemReal32* cut = TagItemReal32_Create(parent, longName.c_str(), 1.0f);
  // Names are cut like values: 255 characters remain of 400.
  EXPECT_EQ(std::strlen(cut->tag.name), 255u);
  QTask_Delete(parent);
}

TEST_F(BaseTypesTest, TagItemsLoadFromTheLevelFile) {
  Load("Task_New(2, \"Dynamic\", \"d\",\n"
       "  Task_New(40, \"TagItemInt32\", \"t\", \"Count\", 7),\n"
       "  Task_New(41, \"TagItemString256\", \"t\", \"Text\", \"hello\"));\n");
  QTask* dynamic = Level_GetTaskByID(2);
  // TagItem_Find returns the part shared by the tag types; going through its header reaches the
  // whole task with the value of its own type.
  EXPECT_EQ(QTask_As<TagItemInt32>(&TagItem_Find(dynamic, "Count")->header)->value, 7);
  EXPECT_STREQ(QTask_As<TagItemString256>(&TagItem_Find(dynamic, "Text")->header)->value, "hello");
}

// Counts the test's points that lie inside the area.
std::vector<Vec3d> g_points;
// Adds to the count instead of setting it, so that several criteria of one area sum up.
void CountPoints(const AreaActivate* area, i32* count) {
  for (const Vec3d& p : g_points) *count += AreaActivate_Contains(area, p);
}

TEST_F(BaseTypesTest, AreaActivateBoxBoundsAreInclusiveAndFollowTheOrientation) {
  AreaActivate a{};
  a.position = {100, 200, 300};
  Mat3_FromAngles(a.orientation, 0, 0, f32(M_PI / 2));  // a quarter turn about z
  a.halfExtents[0] = 10;  // along the box's x, which now points along world y
  a.halfExtents[1] = 2;
  a.halfExtents[2] = 1;
  // After the turn, world y runs along the box's x and world x along its y. The corner (102, 200,
  // 301) is therefore at y = -2, z = 1 in the box, exactly on two faces, and the bounds still
  // include it.
  const struct {
    Vec3d point;
    bool inside;
  } cases[] = {
      {{100, 200, 300}, true},   // centre
      {{100, 210, 300}, true},   // on the face of the long axis
      {{100, 210.5, 300}, false},
      {{110, 200, 300}, false},  // the long axis is no longer along world x
      {{102, 200, 301}, true},   // corner
      {{100, 200, 301.01}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AreaActivate_Contains(&a, c.point), c.inside) << c.point.x << " " << c.point.y << " " << c.point.z;
}

// Follows the count from the criteria callbacks to the area and on to a script variable named
// after the type and the task id.
TEST_F(BaseTypesTest, AreaActivateCountsByItsCriteriaAndPublishesTheCountWhileExported) {
  const u32 a = AreaActivate_RegisterCriteria("CRITERIA_A", CountPoints);
  const u32 b = AreaActivate_RegisterCriteria("CRITERIA_B", CountPoints);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  // The first two points lie in the 8192 box around the origin, the third far outside.
  g_points = {{0, 0, 0}, {4096, 0, 0}, {99999, 0, 0}};
  Load("Task_New(2, \"Dynamic\", \"d\",\n"
       "  Task_New(40, \"AreaActivate\", \"both\", 0, 0, 0, 0, 0, 0, 8192, 100, 100,"
       " \"CRITERIA_A | CRITERIA_B\"),\n"
       "  Task_New(41, \"AreaActivate\", \"none\", 0, 0, 0, 0, 0, 0, 8192, 100, 100, \"\"));\n");
  catcher_.ClearWarnings();
  // Bit 1 and bit 2 from the script expression.
  EXPECT_EQ(Get<AreaActivate>(40)->criteriaMask, 3u);
  Tick();
  EXPECT_EQ(Get<AreaActivate>(40)->nActive, 4) << "two points counted by each of two criteria";
  EXPECT_EQ(Get<AreaActivate>(41)->nActive, 0);
  EXPECT_EQ(Int("AreaActivate_40.nActive"), 4);
  // Only the origin is left, seen by both criteria: 1 * 2 = 2.
  g_points.pop_back();
  g_points.pop_back();
  Tick();
  EXPECT_EQ(Int("AreaActivate_40.nActive"), 2);

  // Deleted while exported: the variable goes with it.
  QTask_Delete(Level_GetTaskByID(40));
  EXPECT_FALSE(Script_FindSymbol("AreaActivate_40.nActive", nullptr));
  AreaActivate_UnregisterCriteria(a);
  // A mask without bits frees nothing. Only a's bit is open, so the next criterion gets 1 while b
  // keeps 2.
  AreaActivate_UnregisterCriteria(0);
  EXPECT_EQ(AreaActivate_RegisterCriteria("CRITERIA_C", CountPoints), 1u) << "the freed slot is taken first";
  AreaActivate_UnregisterCriteria(1);
  AreaActivate_UnregisterCriteria(b);
  // The list is a global, so it would otherwise carry over to other tests.
  g_points.clear();
}

// The mask gives out bits 0 to 30, so 31 criteria fit. The callbacks may be null here because no
// area ever ticks.
TEST_F(BaseTypesTest, TheThirtySecondCriterionIsFatal) {
  std::vector<u32> bits;
  for (int i = 0; i < 31; ++i) bits.push_back(AreaActivate_RegisterCriteria(("CRITERIA_" + std::to_string(i)).c_str(), nullptr));
  EXPECT_EQ(bits.back(), 1u << 30);
  EXPECT_THROW(AreaActivate_RegisterCriteria("CRITERIA_MORE", nullptr), FatalError);
  EXPECT_NE(catcher_.LastFatal().find("Unable to register AreaActivate criteria"), std::string::npos);
  // Gives the bits back, so the registry is left empty.
  for (u32 bit : bits) AreaActivate_UnregisterCriteria(bit);
}

// A model name of "*" leaves the object without a model; any other name is looked up, and the
// object then holds the very model that VirModel_Find returns.
TEST_F(BaseTypesTest, AttachedToBoneBindsItsModelUnlessTheNameIsStarred) {
  Load("Task_New(2, \"Dynamic\", \"d\",\n"
       "  Task_New(40, \"EditRigidObjAttachedToBone\", \"a\", 1, 2, 3, 0, 0, 0, 5, \"*\"),\n"
       "  Task_New(41, \"EditRigidObjAttachedToBone\", \"b\", 0, 0, 0, 0, 0, 0, 0, \"crate_1\"));\n");
  auto* a = Get<EditRigidObjAttachedToBone>(40);
  EXPECT_STREQ(a->model, "*");
  EXPECT_EQ(a->rigid.model, nullptr);
  EXPECT_EQ(a->integer, 5);
  EXPECT_EQ(a->offset.y, 2.0f);
  auto* b = Get<EditRigidObjAttachedToBone>(41);
  EXPECT_STREQ(b->model, "crate_1");
  ASSERT_NE(b->rigid.model, nullptr);
  EXPECT_EQ(b->rigid.model, VirModel_Find("crate_1"));
}

}  // namespace
