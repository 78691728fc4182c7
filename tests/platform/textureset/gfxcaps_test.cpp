/*
 * Creates one task of each of two registered types, MipMapControl and GFXCapsViewer, and checks
 * how they answer events sent with QTask_Call. An answer comes back through the pointer passed
 * with the event. The fixture starts the script, task, parameter and level modules before the two
 * types and shuts them down in reverse order. No display is started, so the expected results are
 * those without a device.
 */
#include "platform/display/gfxcaps.h"

#include <gtest/gtest.h>

#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_enum.h"
#include "core/level/param_types.h"
#include "core/rendermode.h"
#include "core/script/symbols.h"
#include "core/task.h"
#include "level/level.h"
#include "tests/support/fatal.h"

namespace {

class GFXCapsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RenderMode_Init();
    Script_Init();
    QTask_Init();
    ParamTypes_Init();
    ParamTypes_DefineStandard();
    Level_Init();
    MipMapControl_Init();
    GFXCapsViewer_Init();
  }
  void TearDown() override {
    GFXCapsViewer_Shutdown();
    MipMapControl_Shutdown();
    Level_Shutdown();
    ParamTypes_UndefineStandard();
    ParamTypes_Shutdown();
    QTask_Shutdown();
    Script_Shutdown();
  }
  ErrorCatcher errors_;
};

TEST_F(GFXCapsTest, MipMapControlDeclaresItsFieldsInLevelFileOrder) {
  EXPECT_EQ(QTaskType_FindByName("MipMapControl"), MipMapControl_GetType());
  QTask* task = QTask_New(nullptr, MipMapControl_GetType(), nullptr);
  auto* m = QTask_As<MipMapControl>(task);
  EXPECT_EQ(m->lodBias, 0.0f);
  EXPECT_EQ(m->mipMode, 0);
  EXPECT_EQ(m->enabled, 0);
  ParamList* list = nullptr;
  QTask_Call(task, ParamEvent_GetDeclarations(), &list);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count, 4u);
  // Entries are compared by position, so swapping two declarations fails even if each is correct
  // in itself.
  const struct {
    u32 offset, type;
    f32 min, max;
  } want[] = {
      {(u32)offsetof(MipMapControl, enabled), ParamType_GetBool8(), 0, 0},
      {(u32)offsetof(MipMapControl, mipMode), ParamType_GetInt32(), 0.0f, 2.0f},
      {(u32)offsetof(MipMapControl, lodBias), ParamType_GetReal32(), -8.0f, 7.75f},
      {(u32)offsetof(MipMapControl, secondValue), ParamType_GetReal32(), -8.0f, 7.75f},
  };
  for (u32 i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list->entries[i].offset, want[i].offset);
    EXPECT_EQ(list->entries[i].type, want[i].type);
    EXPECT_EQ(list->entries[i].flags, kParamFlagsDefault);
    // A maximum of 0 marks a row without a range, so the extra data is not read for the enabled
    // field.
    if (want[i].max != 0) {
      const auto* r = static_cast<const ParamRange*>(list->entries[i].extra);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->min, want[i].min);
      EXPECT_EQ(r->max, want[i].max);
    }
  }
  // No Direct3D device: the loaded level changes nothing.
  m->lodBias = 3.5f;
  // The 3.5 is inside the declared range and differs from the start value 0, so a handler that
  // reset the field would be noticed.
  u8 loaded = 1;
  QTask_Call(task, ParamEvent_LevelLoaded(), &loaded);
  EXPECT_EQ(m->lodBias, 3.5f);
  QTask_Delete(task);

  const char* names[] = {"GR_MIPMAP_DISABLE", "GR_MIPMAP_NEAREST", "GR_MIPMAP_NEAREST_DITHER"};
  // Only the presence of the symbols is checked, not their values.
  for (const char* name : names) {
    ScriptSymbol* s = nullptr;
    Script_FindSymbol(name, &s);
    EXPECT_NE(s, nullptr) << name;
  }
}

TEST_F(GFXCapsTest, ViewerAnswersTheInfoRequestWithItsReport) {
  EXPECT_EQ(QTaskType_FindByName("GFXCapsViewer"), GFXCapsViewer_GetType());
  QTask* task = QTask_New(nullptr, GFXCapsViewer_GetType(), nullptr);
  // Starting from null separates an unanswered event from an empty report.
  const char* report = nullptr;
  QTask_Call(task, LevelEvent_GetInfo(), &report);
  ASSERT_NE(report, nullptr);
  EXPECT_STREQ(report, "");  // no render mode answers "GetGFXCaps" here
  QTask_Delete(task);
}

}  // namespace
