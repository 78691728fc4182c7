// BoneMagicObj: made from a creation record, rides on its parent, leaves itself and its owner
// out of traces, and draws its parts once per frame.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/world/bones/skinned_fixture.h"
#include "world/bones/boneplay.h"

namespace {

std::vector<QTask*> g_drawn;
int g_bodyDraws = 0;

// Stands in for the renderer's bone hook: it draws the mesh and then the children.
void HookDraw(QTask* task, void*) {
  ++g_bodyDraws;
  for (QTask* child = QTask_FirstChild(task); child; child = QTask_NextSibling(child))
    QTask_Call(child, RigidDynCubeObjEvent_DrawPart(), nullptr);
}
void RecordPart(QTask* task, void*) { g_drawn.push_back(task); }

class BoneMagicObjTest : public SkinnedTest {
 protected:
  void SetUp() override {
    SkinnedTest::SetUp();
    g_drawn.clear();
    g_bodyDraws = 0;
    VirModel_ResetAll();
    AddSquare(mesh, 2, 1);
    model = std::make_unique<SkinModel>(SkinMeshFile(mesh));
    VirModel* v = VirModel_Add("arm");
    v->lod[0] = &model->instance;
    v->levelCount = 1;
    part = QTaskType_Define("TestPart", sizeof(QTask), QTask_GetBaseType(), 0);
    QTaskType_SetHandler(part, RigidDynCubeObjEvent_DrawPart(), RecordPart);
  }
  void TearDown() override {
    for (QTask* t : objects) QTask_Delete(t);
    objects.clear();
    QTaskType_Undefine(part);
    VirModel_ResetAll();
    SkinnedTest::TearDown();
  }

  QTask* Make(QTask* owner, const char* modelName = "arm", QTask* parent = nullptr) {
    MagicObjCreateRecord rec{};
    rec.modelName = modelName;
    rec.world = world;
    rec.position = {10, 0, 0};
    rec.localOffset = {10, 0, 0};
    Mat3_Identity(rec.orientation);
    Mat3_Identity(rec.localOrientation);
    rec.owner = owner;
    rec.typeData = &def;
    QTask* t = QTask_New(parent, BoneMagicObj_GetTypeId(), &rec);
    if (!parent) objects.push_back(t);
    return t;
  }

  SkinMesh mesh;
  std::unique_ptr<SkinModel> model;
  BoneMagicObjDef def{kSkinHierarchy, 0};
  u16 part = kQTaskTypeUndefined;
};

TEST_F(BoneMagicObjTest, CreatedPosedAndFiledAtTheRecordsPlace) {
  QTask* owner = QTask_New(nullptr, plain, nullptr);
  QTask* t = Make(owner);
  auto* o = QTask_As<BoneMagicObj>(t);
  EXPECT_EQ(o->owner, owner);
  ASSERT_NE(o->bone.dyn.node, nullptr);
  EXPECT_NE(BoneObj_GetAnimState(&o->bone.bones, 0), nullptr);
  // The pose was evaluated: the square stands 2 out from the part.
  const TraceResult r = Trace({0, 0.5, 0.5}, {20, 0.5, 0.5});
  ASSERT_EQ(r.hit, 1u);
  EXPECT_EQ(r.task, t);
  EXPECT_NEAR(r.hitPoint.x, 12.0, 1e-5);

  // Leaves out itself and its owner, nothing else.
  for (auto [excluded, answer] : {std::pair<QTask*, u8>{t, 0}, {owner, 0}, {nullptr, 1}}) {
    TraceFilterRecord f{9, excluded};
    QTask_Call(t, QTaskEvent_TraceExclude, &f);
    EXPECT_EQ(f.answer, answer);
  }
  QTask_Delete(owner);
}

TEST_F(BoneMagicObjTest, FollowsItsParent) {
  QTask* t = Make(nullptr);
  auto* o = QTask_As<BoneMagicObj>(t);
  Mat3 turn;
  Mat3_Identity(turn);
  turn.m[0][0] = 0, turn.m[0][1] = -1, turn.m[1][0] = 1, turn.m[1][1] = 0;  // a quarter about z
  turn.counter = 4;
  Vec3d parent{100, 0, 0};
  MagicObjParentPose pose{&parent, &turn};
  QTask_Call(t, MagicObjEvent_ParentUpdate(), &pose);
  EXPECT_NEAR(o->bone.dyn.qobj.position.x, 100.0, 1e-9);
  EXPECT_NEAR(o->bone.dyn.qobj.position.y, 10.0, 1e-9);
  EXPECT_EQ(o->bone.orientation.counter, 5u);
  EXPECT_NEAR(o->bone.orientation.m[1][0], 1.0f, 1e-6);
}

TEST_F(BoneMagicObjTest, DrawsItsPartsOncePerFrame) {
  QTask* t = Make(nullptr);
  QTask* child = QTask_New(t, part, nullptr);
  // Without a renderer the part draws its children itself.
  QTask_Call(t, RigidDynCubeObjEvent_DrawPart(), nullptr);
  EXPECT_EQ(g_drawn, std::vector<QTask*>{child});
  // With the bone hook the hook draws them, and the part does not again.
  g_drawn.clear();
  QTaskType_SetHandler(BoneDynCubeObj_GetTypeId(), QTaskEvent_Draw, HookDraw);
  QTask_Call(t, RigidDynCubeObjEvent_DrawPart(), nullptr);
  EXPECT_EQ(g_bodyDraws, 1);
  EXPECT_EQ(g_drawn, std::vector<QTask*>{child});
  // The plain draw event stays off for the type.
  QTask_Call(t, QTaskEvent_Draw, nullptr);
  EXPECT_EQ(g_bodyDraws, 1);
}

TEST_F(BoneMagicObjTest, AnUnknownModelIsFatal) {
  QTask* holder = QTask_New(nullptr, plain, nullptr);
  EXPECT_EQ(CatchFatal([&] { Make(nullptr, "nosuch", holder); }), "VirModel \"nosuch\" not available");
  QTask_Delete(holder);
}

}  // namespace
