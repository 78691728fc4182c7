// Real frames through the screen's draw pass on the Direct3D mode over OpenGL (SDL's offscreen
// driver, Mesa's llvmpipe): a letterboxed view whose fade darkens and tints what its children
// drew, the frame grabber's picture of it, and the debug console's built-in font.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/platform/d3d/d3d_fixture.h"
#include "tests/render/screen/screen_modules.h"
#include "tests/support/gl_pin.h"
#include "tests/support/workdir.h"

namespace {

const bool g_pinned = GL_PinDrivers();

constexpr u32 kW = 64, kH = 48;

class ScreenGLTest : public D3DFixture {
 protected:
  ScreenGLTest() : D3DFixture("offscreen") {}

  void SetUp() override {
    ASSERT_TRUE(g_pinned);
    D3DFixture::SetUp();
    ScreenModules_Start();
    SetMode(kW, kH, 32);
    ASSERT_TRUE(HostGpu_HasGL(D3D_GetState()->device));
    Display_SetClearColor(0, 80, 0);
    screen = Screen_Create(nullptr);
  }
  void TearDown() override {
    QTask_Delete(screen);
    ScreenModules_Stop();
    D3DFixture::TearDown();
  }
  void Render() { QTask_Call(screen, Screen_GetDrawEvent(), nullptr); }

  // Blue, green, red of pixel (x, y) of a picture of the display.
  static u32 Pixel(const std::vector<u8>& bgr, u32 x, u32 y) {
    const u8* p = &bgr[(size_t(y) * kW + x) * 3];
    return u32(p[2]) << 16 | u32(p[1]) << 8 | p[0];
  }
  static int Distance(u32 a, u32 b) {
    int worst = 0;
    for (int s = 0; s < 24; s += 8) worst = std::max(worst, std::abs(int((a >> s) & 255) - int((b >> s) & 255)));
    return worst;
  }

  WorkDir work{"tolvar-screen-gl"};
  ViewRecord view{{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 0}, {0, 0, 0}, 1.0f, 0.5f, 0, 0, 0, nullptr, {0, 0}};
  QTask* screen = nullptr;
};

// What the view's children draw: mid grey over more than the whole display, into a middle
// layer, then the fade they lie under: a blue tint and half dark. The tint, queued after the
// darkening on the same layer, runs first and is darkened with the rest.
void Paint(QTask*, void*) {
  Draw2D_Rect(-20, -20, 200, 200, 64, 64, 64, 0, 1);
  FadeOutTask* fade = FadeOut_GetOpen();
  fade->level = 127;
  fade->blue = 64;
}

TEST_F(ScreenGLTest, LetterboxedViewUnderItsFadeIsWhatTheGrabWrites) {
  const u16 painter = QTaskType_Define("Painter", sizeof(QTask), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(painter, Screen_GetDrawEvent(), Paint);
  ViewportQTask* vp = ViewportQTask_Create(screen, 0, 0, 1, 1, &view, 1.0f);
  FadeOut_CreateStart(&vp->header);
  QTask_New(&vp->header, painter, nullptr);
  FadeOut_CreateEnd(&vp->header);
  auto* grab = QTask_As<ScreenGrabTask>(QTask_New(screen, ScreenGrab_GetTypeId(), nullptr));
  std::filesystem::create_directory("grab");
  grab->record = 1;
  QTask_Call(&grab->header, ParamEvent_LevelLoaded(), nullptr);

  Render();
  const std::vector<u8> frame = Grab();
  // Letterbox of half the height: rows 12 to 35 hold the view.
  const u32 clear = 0x005000, inside = 0x404080;
  const struct {
    u32 x, y, want;
  } probes[] = {{0, 0, clear}, {63, 11, clear}, {0, 12, inside}, {32, 24, inside}, {63, 35, inside}, {10, 40, clear}};
  for (const auto& p : probes)
    EXPECT_LE(Distance(Pixel(frame, p.x, p.y), p.want), 3) << p.x << "," << p.y << ": " << std::hex << Pixel(frame, p.x, p.y);

  // The picture is the frame as drawn, first row at the top.
  std::ifstream in("grab/A0000000.tga", std::ios::binary);
  const std::vector<u8> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(file.size(), 18 + frame.size());
  EXPECT_EQ(file[12] | file[13] << 8, int(kW));
  EXPECT_EQ(file[14] | file[15] << 8, int(kH));
  EXPECT_TRUE(std::equal(frame.begin(), frame.end(), file.begin() + 18));

  grab->record = 0;
  QTask_Call(&grab->header, ParamEvent_LevelLoaded(), nullptr);
  QTaskType_Undefine(painter);
}

TEST_F(ScreenGLTest, ConsoleDrawsItsBuiltInFontOverTheDisplay) {
  App_SetDebugText(true);
  DebugText_Create(screen, 1);
  App_SetDebugText(false);
  Render();  // loads the font, makes the grid
  DebugText_SetCursor(1, 2);
  DebugText_Printf("A");
  Render();
  const std::vector<u8> frame = Grab();
  // 'A' in the cell at (8, 16), white over the clear green: its ink (the red channel, which the
  // clear colour lacks) stays inside the cell; its top row is one narrow point in the middle,
  // its bottom row two legs with a gap between them, and a row in between is the bar.
  const u32 clear = 0x005000;
  auto ink = [&](u32 x, u32 y) { return (Pixel(frame, x, y) >> 16) > 0x60; };
  std::vector<u32> rows;
  for (u32 y = 12; y < 28; ++y) {
    u32 n = 0;
    for (u32 x = 4; x < 20; ++x) {
      if (!ink(x, y)) continue;
      ++n;
      EXPECT_TRUE(x >= 8 && x < 16 && y >= 16 && y < 24) << "ink outside the cell at " << x << "," << y;
    }
    if (n) rows.push_back(y);
  }
  ASSERT_GE(rows.size(), 5u) << "no 'A' drawn";
  auto run = [&](u32 y) {
    u32 first = 99, last = 0, count = 0;
    for (u32 x = 8; x < 16; ++x)
      if (ink(x, y)) first = std::min(first, x), last = std::max(last, x), ++count;
    return std::array<u32, 3>{first, last, count};
  };
  const auto top = run(rows.front()), bottom = run(rows.back());
  EXPECT_LE(top[2], 2u);
  EXPECT_GE(top[0], 10u);
  EXPECT_LE(top[1], 13u);
  EXPECT_GE(bottom[1] - bottom[0], 3u) << "the legs stand apart";
  EXPECT_FALSE(ink((bottom[0] + bottom[1]) / 2, rows.back())) << "the gap between the legs";
  bool bar = false;
  for (size_t i = 1; i + 1 < rows.size(); ++i) bar = bar || run(rows[i])[2] >= 3;
  EXPECT_TRUE(bar);
  EXPECT_LE(Distance(Pixel(frame, 40, 40), clear), 3);  // empty cells draw nothing
}

}  // namespace
