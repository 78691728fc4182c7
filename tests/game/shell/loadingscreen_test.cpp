// The loading screen drawn into a pixel buffer that stands for the display (the OffscreenBuffer
// mode active as the display's mode), and the key queue fed with window messages.
#include "game/shell/loadingscreen.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "core/file.h"
#include "core/memory.h"
#include "core/rendermode.h"
#include "core/resource.h"
#include "platform/assets2d/draw2d.h"
#include "platform/assets2d/palette.h"
#include "platform/assets2d/texture.h"
#include "platform/display/display.h"
#include "platform/display/offscreen.h"
#include "platform/display/viewport.h"
#include "platform/localfile.h"
#include "platform/settings.h"
#include "tests/support/bytes.h"
#include "tests/support/fatal.h"
#include "tests/support/sprite_files.h"
#include "tests/support/workdir.h"

namespace {

constexpr u32 kPictureColour = 0x3366CC;

class LoadingScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_.emplace("tolvar-loading");
    Mem_Init();
    FS_Init();
    LocalDevice_Register();
    Resource_Init();
    RenderMode_Init();
    Display_Init();
    Palette_Init();
    Texture_Init();
    QVertex_Init();
    Viewport_Init();
    catcher_.emplace();
    std::filesystem::create_directories("menusystem");
    // An empty container and a 4 x 4 picture of one tile.
    ASSERT_TRUE(Bytes_WriteFile("menusystem/loadingscreen.res", IresWriter_Build({})));
    SpriteFileDesc d;
    d.frames.push_back({TextureImage_Make(3, 4, 4, 4, [](u32, u32) { return 0xFF000000u | kPictureColour; })});
    d.cellWidth = 4;
    d.lineHeight = 4;
    d.tileColumns = 1;
    d.tileRows = 1;
    d.tiles = {1};
    ASSERT_TRUE(Bytes_WriteFile("menusystem/loading.pic", SpriteFile_Write(d)));
    RenderMode_Activate(OffscreenBuffer_GetRenderMode());
  }
  void TearDown() override {
    catcher_.reset();
    OffscreenBuffer_SetTarget(nullptr);
    OffscreenBuffer_Free(&display_);
    RenderMode_Deactivate();
    QVertex_Shutdown();
    Texture_Shutdown();
    Palette_Shutdown();
    Display_Shutdown();
    Resource_Shutdown();
    LocalDevice_Unregister();
    FS_Shutdown();
    // A fatal error ends the program where it stands: what it held is not a leak.
    if (!abandoned_) {
      EXPECT_EQ(Mem_GetLiveBlockCount(), 0u);
    }
    Mem_Shutdown();
    work_.reset();
  }
  // A display of w x h pixels, all white.
  void UseDisplay(u32 w, u32 h) {
    OffscreenBuffer_Free(&display_);
    Display_GetMode()->width = w;
    Display_GetMode()->height = h;
    OffscreenBuffer_Create(&display_, w, h);
    std::fill_n(display_.pixels, w * h, 0xFFFFFFu);
    OffscreenBuffer_SetTarget(&display_);
  }
  u32 At(i32 x, i32 y) const { return display_.pixels[(size_t)y * display_.width + (size_t)x]; }

  std::optional<WorkDir> work_;
  std::optional<ErrorCatcher> catcher_;
  OffscreenPixelBuffer display_{};
  bool abandoned_ = false;
};

TEST_F(LoadingScreenTest, PictureAndBarSitInTheCentredFrameAndTheBarGrowsByItsSteps) {
  UseDisplay(800, 600);
  LoadingScreen* s = LoadingScreen_Open(9);
  i32 x = 0, y = 0, filled = -1;
  LoadingScreen_GetBar(s, &x, &y, &filled);
  EXPECT_EQ(x, 120);
  EXPECT_EQ(y, 500);
  EXPECT_EQ(filled, 0);
  // The picture at (80, 60), the rest of the display as the picture's frame left it.
  EXPECT_EQ(At(80, 60) & 0xFFFFFF, kPictureColour);
  EXPECT_EQ(At(83, 63) & 0xFFFFFF, kPictureColour);
  EXPECT_NE(At(84, 60) & 0xFFFFFF, kPictureColour);
  EXPECT_EQ(At(120, 500), kLoadingBarEmpty);
  EXPECT_EQ(At(679, 509), kLoadingBarEmpty);
  EXPECT_NE(At(680, 509), kLoadingBarEmpty);

  LoadingScreen_Advance(s, 4);
  // 560 x 4 / 9 = 248 in every row.
  for (i32 row : {500, 509}) {
    EXPECT_EQ(At(120 + 247, row), kLoadingBarFilled);
    EXPECT_EQ(At(120 + 248, row), kLoadingBarEmpty);
  }
  // Past the announced steps the bar stays full and no wider.
  LoadingScreen_Advance(s, 20);
  LoadingScreen_GetBar(s, nullptr, nullptr, &filled);
  EXPECT_EQ(filled, 560);
  EXPECT_EQ(At(679, 505), kLoadingBarFilled);
  EXPECT_EQ(At(680, 505), 0u) << "the picture's frame, black where the picture is not";

  Display_SetClearColor(1, 2, 3);
  LoadingScreen_Close(s);
  u32 r = 0, g = 0, b = 0;
  Display_GetClearColor(&r, &g, &b);
  EXPECT_EQ(r + g + b, 0u) << "the clear colour before the screen opened comes back";
}

TEST_F(LoadingScreenTest, SmallDisplaysAndZeroStepsAreSafe) {
  // Below 640 x 480 the frame hangs over the display's edges: only what lies on it is drawn.
  for (auto [w, h] : {std::pair<u32, u32>{320, 200}, {100, 460}, {640, 480}}) {
    UseDisplay(w, h);
    LoadingScreen* s = LoadingScreen_Open(0);
    LoadingScreen_Advance(s, 0);
    i32 filled = -1;
    LoadingScreen_GetBar(s, nullptr, nullptr, &filled);
    EXPECT_EQ(filled, 0) << w;
    LoadingScreen_Advance(s, 1);
    LoadingScreen_GetBar(s, nullptr, nullptr, &filled);
    EXPECT_EQ(filled, 560) << "a step done of none announced fills the bar";
    LoadingScreen_Close(s);
  }
  EXPECT_EQ(At(40, 440), kLoadingBarFilled) << "at 640 x 480 the bar is at (40, 440)";
}

TEST_F(LoadingScreenTest, AMissingPictureIsTheLoadersFatalError) {
  UseDisplay(640, 480);
  std::filesystem::remove("menusystem/loading.pic");
  abandoned_ = true;
  EXPECT_NE(CatchFatalAbandoning([] { LoadingScreen_Open(1); }).find("loading.pic"), std::string::npos);
}

class KeyQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { KeyQueue_Clear(); }
  static void Key(u32 vk) { KeyQueue_OnMessage(nullptr, HostMsg_KeyDown, vk, 0); }
  static void Char(u32 c) { KeyQueue_OnMessage(nullptr, HostMsg_Char, c, 0); }
  static std::vector<i32> Drain() {
    std::vector<i32> v;
    while (KeyQueue_HasKey()) v.push_back(KeyQueue_Read());
    return v;
  }
};

TEST_F(KeyQueueTest, KeysAndCharactersQueueInOrder) {
  Char('a');
  Key(HostKey_Left);
  Char('b');
  // Backspace, Return and Escape arrive as both messages and are queued once, as keys.
  for (u32 k : {HostKey_Back, HostKey_Return, HostKey_Escape}) {
    Key(k);
    Char(k);
  }
  Key(HostKey_F1);  // not a queue key
  Key(0x2E);
  Key(HostKey_Tab);
  EXPECT_EQ(Drain(), (std::vector<i32>{97, -1, 98, -5, -7, -8, -6, -11}));
  EXPECT_EQ(KeyQueue_Read(), 0);
  EXPECT_EQ(KeyQueue_HasKey(), 0);
  EXPECT_EQ(KeyQueue_OnMessage(nullptr, HostMsg_KeyUp, HostKey_Left, 0), 1) << "every message goes on";
}

TEST_F(KeyQueueTest, AtMostThirtyOneCodesWaitAndTheRingWraps) {
  for (int round = 0; round < 3; ++round) {
    for (i32 i = 1; i <= 40; ++i) Char((u32)('0' + i));
    std::vector<i32> got = Drain();
    ASSERT_EQ(got.size(), 31u);
    EXPECT_EQ(got.front(), '1');
    EXPECT_EQ(got.back(), '0' + 31);
    Char('x');  // the head has moved on: one more goes round the ring
    Char('y');
    EXPECT_EQ(Drain(), (std::vector<i32>{'x', 'y'}));
  }
}

}  // namespace
