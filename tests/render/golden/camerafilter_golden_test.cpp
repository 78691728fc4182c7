// Camera filters over a view of the boxes through the game's whole draw path on the offscreen
// driver, the filters children of the viewport task as the cut scenes make them:
//   camerafilter_handicam: the hand-held camera's double scan lines in its colour, the four
//     corner brackets, the time code 00 : 01 : 00 : 20 at the lower right and the battery (a
//     green block) at the upper left;
//   camerafilter_band: the surveillance picture's bands (two rows of half colour, two of full)
//     tinting the view green and "CAMERA 1" at the upper right;
//   camerafilter_tint: a band filter without interference: one green tint over the view.
// The font is a small one of 3 x 5 digits, a colon and the letters of "CAMERA".
#include <gtest/gtest.h>

#include <filesystem>

#include "render/effects/camerafilter.h"
#include "render/screen/viewporttask.h"
#include "tests/render/golden/golden_fixture.h"
#include "tests/support/scene_props.h"
#include "tests/support/sprite_files.h"

namespace {

// Glyph k lies in texels 4k to 4k + 2 of rows 1 to 5.
constexpr const char* kGlyphChars = "0123456789:CAMER";
constexpr const char* kGlyphRows[16][5] = {
    {"###", "#.#", "#.#", "#.#", "###"}, {".#.", "##.", ".#.", ".#.", "###"}, {"###", "..#", "###", "#..", "###"},
    {"###", "..#", "###", "..#", "###"}, {"#.#", "#.#", "###", "..#", "..#"}, {"###", "#..", "###", "..#", "###"},
    {"###", "#..", "###", "#.#", "###"}, {"###", "..#", "..#", "..#", "..#"}, {"###", "#.#", "###", "#.#", "###"},
    {"###", "#.#", "###", "..#", "###"}, {"...", ".#.", "...", ".#.", "..."}, {"###", "#..", "#..", "#..", "###"},
    {"###", "#.#", "###", "#.#", "#.#"}, {"#.#", "###", "###", "#.#", "#.#"}, {"###", "#..", "##.", "#..", "###"},
    {"##.", "#.#", "##.", "#.#", "#.#"}};

u32 GlyphTexel(u32 x, u32 y) {
  const u32 k = x / 4, cx = x % 4;
  if (k >= 16 || cx >= 3 || y < 1 || y > 5) return 0;
  return kGlyphRows[k][y - 1][cx] == '#' ? 0xFFFFFFFFu : 0;
}
u32 BatteryTexel(u32, u32) { return 0xFF40E040u; }

void WriteStyleFiles() {
  std::filesystem::create_directories("computer");
  std::filesystem::create_directories("common/sprites");
  FontDesc font;
  font.cellWidth = 4;
  font.lineHeight = 6;
  font.defaultAdvance = 4;
  font.textures = {TextureImage_Make(3, 64, 8, 4, GlyphTexel)};
  for (u32 k = 0; k < 16; ++k) {
    FontGlyph g;
    g.width = 4;
    g.height = 6;
    g.advance = 4;
    g.leftU = f32(4 * k) / 64;
    g.rightU = f32(4 * k + 4) / 64;
    g.topV = 0;
    g.bottomV = 6.0f / 8;
    font.glyphs.push_back(g);
    font.table[u8(kGlyphChars[k])] = u8(k + 1);
  }
  ASSERT_TRUE(Bytes_WriteFile("computer/font1.fnt", FontFile_Write(font)));
  SpriteFileDesc battery;
  battery.frames = {SpriteFileFrame{TextureImage_Make(3, 16, 8, 4, BatteryTexel)}};
  ASSERT_TRUE(Bytes_WriteFile("common/sprites/battery.spr", SpriteFile_Write(battery)));
}

u32 g_now = 0;
u32 Clock() { return g_now; }

class CameraFilterGoldenTest : public GoldenTest {
 protected:
  void SetUp() override {
    GoldenTest::SetUp();
    WriteStyleFiles();
    ASSERT_EQ(SceneProps_Build(scene, SceneKind::Opaque), "");
    g_now = 0;
    CameraFilter_SetClock(Clock);
  }
  void TearDown() override {
    if (filter_) QTask_Delete(filter_);
    CameraFilter_SetClock(nullptr);
    GoldenTest::TearDown();
  }
  QTask* View() const { return &scene.viewport()->header; }

  QTask* filter_ = nullptr;
};

TEST_F(CameraFilterGoldenTest, HandCameraShowsLinesBracketsTimeCodeAndBattery) {
  // The time code at the right edge less 60 pixels, so that its 17 characters fit.
  HandiCamFilter_SetFont("LOCAL:computer/font1.fnt", 60, 0);
  HandiCamFilter* f = HandiCamFilter_Create(View(), 1.0f, 0.8f, 0.6f, 700.0f);
  filter_ = &f->task;
  ASSERT_NE(f->timeCode, nullptr) << "the font did not load";
  ASSERT_EQ(f->hasBattery, 1u);
  *CameraFilter_TimeCode() = 1439.0f;
  g_now = 900;  // 21.6 frames on: 1460.6, and the battery's blink is on
  QTask_Call(filter_, QTaskEvent_Run, nullptr);
  Expect("camerafilter_handicam");
}

TEST_F(CameraFilterGoldenTest, BandFilterTintsTheViewInBandsUnderItsCameraNumber) {
  BandFilter* f = BandFilter_Create(View(), 700.0f, 0.3f, 1.0f, 0.4f, 60, 90, 0.6f);
  filter_ = &f->task;
  ASSERT_NE(f->label, nullptr) << "the font did not load";
  Expect("camerafilter_band");
}

TEST_F(CameraFilterGoldenTest, BandFilterWithoutInterferenceIsOneTint) {
  filter_ = &BandFilter_Create(View(), 700.0f, 0.3f, 1.0f, 0.4f, 60, 90, 0.0f)->task;
  Expect("camerafilter_tint");
}

}  // namespace
