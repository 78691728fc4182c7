// Model LOD settings: the tuning that lod.qsc writes, the explicit distances of single models,
// the missing file and the shipped file.
#include <cstdlib>
#include <filesystem>

#include "render/objectdraw.h"
#include "tests/render/screen/screen_fixture.h"

namespace {

class LODTest : public ScreenFixture {
 protected:
  void SetUp() override {
    ScreenFixture::SetUp();
    VirModel_ResetAll();
    // Records as a loaded pack leaves them: named, with levels.
    crate = VirModel_Add("crate");
    crate->levelCount = 2;
    missing = VirModel_Add("missing");
    missing->levelCount = 1;
  }
  void TearDown() override {
    if (container) QTask_Delete(container);
    VirModel_ResetAll();
    ScreenFixture::TearDown();
  }
  void Start() { container = QTask_New(nullptr, ModelLODSettingsContainer_GetTypeId(), nullptr); }

  VirModel* crate = nullptr;
  VirModel* missing = nullptr;
  QTask* container = nullptr;
};

TEST_F(LODTest, SettingsScaleIntoTheTuningAndTheLastOneWins) {
  Put("lod.qsc",
      "Task_New(-1, \"LODSettings\", \"first\", 1, 1, 1, 1, 1, 1, 0.1, 1);\n"
      "Task_New(-1, \"LODSettings\", \"second\", 50, 100, 150, 200, 250, 300, 0.5, 4);\n");
  Start();
  EXPECT_EQ(ModelLODSettings_GetContainer(), container);
  EXPECT_EQ(QTask_ChildCount(container), 2u);
  const ObjectDrawLOD& t = ObjectDraw_GetLODSettings();
  EXPECT_FLOAT_EQ(t.splineDistance, 1.0f);
  EXPECT_FLOAT_EQ(t.rigidDistance, 2.0f);
  EXPECT_FLOAT_EQ(t.boneDistance, 3.0f);
  EXPECT_FLOAT_EQ(t.splineCutoff, 4.0f);
  EXPECT_FLOAT_EQ(t.rigidCutoff, 5.0f);
  EXPECT_FLOAT_EQ(t.boneCutoff, 6.0f);
  EXPECT_FLOAT_EQ(t.blend, 0.5f);
  EXPECT_FLOAT_EQ(t.referenceDistance, 16384.0f);
  EXPECT_EQ(catcher->Warnings(), std::vector<std::string>{});
  QTask_Delete(container);
  container = nullptr;
  EXPECT_EQ(ModelLODSettings_GetContainer(), nullptr);
  ModelLODSettings_Apply();  // no container: nothing
}

TEST_F(LODTest, ModelDistancesBecomeNonDecreasingAndLeaveWithTheirTask) {
  Put("lod.qsc",
      "Task_New(-1, \"ModelLODSettings\", \"c\", \"crate\", 10, 5, 20, 15, 30);\n"
      "Task_New(-1, \"ModelLODSettings\", \"g\", \"ghost\", 1, 2, 3, 4, 5);\n");
  Start();
  EXPECT_EQ(crate->explicitDistances, 1u);
  const f32 want[5] = {10, 10, 20, 20, 30};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(crate->distances[i], want[i] * 4096) << i;
  // A model no pack holds is not replaced by the stand-in "missing".
  EXPECT_EQ(missing->explicitDistances, 0u);

  // A pack load relinks every record and clears the mark; applying sets it again.
  VirModel_LinkLODs(crate);
  crate->levelCount = 2;
  EXPECT_EQ(crate->explicitDistances, 0u);
  ModelLODSettings_Apply();
  EXPECT_EQ(crate->explicitDistances, 1u);

  QTask_Delete(QTask_FirstChild(container));
  EXPECT_EQ(crate->explicitDistances, 0u);
}

TEST_F(LODTest, MissingFileWarnsAndLeavesTheStartValues) {
  Start();
  ASSERT_EQ(catcher->Warnings().size(), 1u);
  EXPECT_EQ(catcher->Warnings()[0], "Warning:\n\nLOCAL:lod.qsc not found: models keep the default detail levels");
  EXPECT_EQ(QTask_ChildCount(container), 0u);
  const ObjectDrawLOD& t = ObjectDraw_GetLODSettings();
  EXPECT_EQ(t.rigidDistance, kObjectDrawLODStart.rigidDistance);
  EXPECT_EQ(t.rigidCutoff, kObjectDrawLODStart.rigidCutoff);
}

TEST_F(LODTest, ShippedFileLoadsWithoutComplaintAndKeepsModelsInView) {
  const char* source = std::getenv("TOLVAR_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  std::filesystem::copy_file(std::string(source) + "/content/lod.qsc", "lod.qsc");
  Start();
  EXPECT_EQ(catcher->Warnings(), std::vector<std::string>{});
  ASSERT_EQ(QTask_ChildCount(container), 1u);
  const ObjectDrawLOD& t = ObjectDraw_GetLODSettings();
  // The finest level well beyond the model's own size, the coarsest far beyond that.
  for (f32 distance : {t.rigidDistance, t.boneDistance, t.splineDistance}) EXPECT_GE(distance, 10.0f);
  for (f32 cutoff : {t.rigidCutoff, t.boneCutoff, t.splineCutoff}) EXPECT_GE(cutoff, 100.0f);
  EXPECT_EQ(t.blend, 1.0f);
}

}  // namespace
