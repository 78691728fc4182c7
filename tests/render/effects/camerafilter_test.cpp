// Camera filters: the time code, the band filter's tick, camera numbers and colours, the band
// image, the 2D overlays, and the Direct3D lines and bands written into the screen buffer.
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/assets2d/draw2d.h"
#include "platform/display/offscreen.h"
#include "core/script/symbols.h"
#include "render/effects/camerafilter.h"
#include "render/screen/screen.h"
#include "tests/render/effects/device_fixture.h"
#include "tests/support/gl_pin.h"
#include "tests/support/need.h"
#include "tests/support/sprite_files.h"
#include "tests/support/workdir.h"

namespace {

// The 2D strips, with the screen-buffer strips of the device left alone.
struct Strip {
  u32 flags;
  // A copy, since the strip passed to the method holds just a pointer to its vertices and a count,
  // while the tests look at them after the draw has returned.
  std::vector<QVertex> v;
};
std::vector<Strip> g_strips;
u32 CaptureStrip(void* a) {
  auto* s = static_cast<QVertexStrip*>(a);
  g_strips.push_back({s->flags, std::vector<QVertex>(s->vertices, s->vertices + s->count)});
  return 0;
}

// The time the filters see, in milliseconds. It stands still until a test moves it, so blink
// phases and time code steps can be foretold.
u32 g_now = 0;
u32 Clock() { return g_now; }

u32 Opaque(u32, u32) { return 0xFFFFFFFF; }

// The font the filters' style names, 8 x 8 glyphs for every character, and a battery of one
// 20 x 10 frame.
void WriteStyleFiles() {
  std::filesystem::create_directories("computer");
  std::filesystem::create_directories("common/sprites");
  FontDesc font;
  // Each character advances 8 pixels, so the tests can work out text positions: the eighth glyph
  // of a label starts 7 * 8 = 56 pixels after the first.
  font.cellWidth = font.lineHeight = font.defaultAdvance = 8;
  font.table.fill(1);
  FontGlyph g;
  g.width = g.height = g.advance = 8;
  font.glyphs = {g};
  font.textures = {TextureImage_Make(3, 8, 8, 4, Opaque)};
  ASSERT_TRUE(Bytes_WriteFile("computer/font1.fnt", FontFile_Write(font)));
  SpriteFileDesc battery;
  battery.frames = {SpriteFileFrame{TextureImage_Make(3, 20, 10, 4, Opaque)}};
  ASSERT_TRUE(Bytes_WriteFile("common/sprites/battery.spr", SpriteFile_Write(battery)));
}

class CameraFilterTest : public DeviceFixture {
 protected:
  // The video driver is a parameter so that a derived fixture can run the same set-up on a driver
  // whose frames can be read back.
  explicit CameraFilterTest(const char* videoDriver = "dummy") : DeviceFixture(videoDriver) {}
  void SetUp() override {
    // The style files are written to relative paths, so the work directory has to exist first, and
    // both come before the device fixture and any filter that looks for the files.
    work = std::make_unique<WorkDir>("tolvar-filters");
    WriteStyleFiles();
    DeviceFixture::SetUp();
    g_strips.clear();
    g_now = 0;
    CameraFilter_SetClock(Clock);
    // A method bound on the active mode reaches the dispatch table at its next activation.
    RenderMode_SetMethod(D3D_GetRenderMode(), QVertex_RegisterStripMethod, CaptureStrip);
    // Going through the offscreen mode gives the Direct3D mode a fresh activation, which makes
    // CaptureStrip take effect.
    RenderMode_Activate(OffscreenBuffer_GetRenderMode());
    RenderMode_Activate(D3D_GetRenderMode());
    parent = QTask_New(nullptr, QTask_GetBaseType(), nullptr);
  }
  // This undoes SetUp from the inside out: the filters' parent goes while the device still exists,
  // and the work directory goes last.
  void TearDown() override {
    QTask_Delete(parent);
    CameraFilter_SetClock(nullptr);
    DeviceFixture::TearDown();
    work.reset();
  }
  static void DrawEvent(QTask* filter) { QTask_Call(filter, Screen_GetDrawEvent(), nullptr); }
  static void Tick(QTask* filter) { QTask_Call(filter, QTaskEvent_Run, nullptr); }
  static void View(f32 x, f32 y, f32 w, f32 h) {
    const f32 rect[4] = {x, y, w, h};
    Viewport_SetRect(Viewport_GetActive(), rect);
  }
  // The screen buffer starts empty, every vertex marked unwritten (NaN).
  static void ClearScreenBuffer() {
    D3DVertexBuffer& vb = D3D_GetState()->screenVertexBuffer;
    // Four bytes of 0xFF read as a float are a NaN, so one memset marks every field of every
    // vertex. Setting fill to 0 makes the next batch start at vertex 0, which the fixed offsets in
    // the tests rely on.
    std::memset(vb.vertices, 0xFF, size_t(vb.capacity) * sizeof(D3DScreenVertex));
    vb.fill = 0;
  }
  static const D3DScreenVertex& Vertex(u32 i) {
    return static_cast<const D3DScreenVertex*>(D3D_GetState()->screenVertexBuffer.vertices)[i];
  }
  static bool Written(u32 i) { return !std::isnan(Vertex(i).x); }
  // The vertices written from `first` on, up to the first unwritten one.
  static std::vector<D3DScreenVertex> Run(u32 first) {
    // A batch that does not fill its space leaves NaN vertices behind it, which end the run. A
    // later batch is therefore read by passing its own start, such as 200 or 400.
    std::vector<D3DScreenVertex> out;
    for (u32 i = first; i < D3D_GetState()->screenVertexBuffer.capacity && Written(i); ++i) out.push_back(Vertex(i));
    return out;
  }
  std::unique_ptr<WorkDir> work;
  QTask* parent = nullptr;
};

TEST(CameraFilterTimeCode, FramesShowAsHoursMinutesSecondsAndFrames) {
  const struct {
    f32 frames;
    const char* text;
  } cases[] = {
      {1439.0f, "00 : 00 : 59 : 23"}, {1440.0f, "00 : 01 : 00 : 00"}, {1439.9f, "00 : 00 : 59 : 23"},
      {0.0f, "00 : 00 : 00 : 00"},    {86400.0f, "01 : 00 : 00 : 00"}, {21599.0f, "00 : 14 : 59 : 23"},
      {-5.0f, "00 : 00 : 00 : 00"},   {NAN, "00 : 00 : 00 : 00"},
  };
  // At 24 frames a second, 1439 is 59 seconds and 23 frames, and 86400 is 3600 seconds, one hour.
  // A fraction is cut off, not rounded, so 1439.9 still shows frame 23. Negative and NaN counts
  // show as zero.
  for (const auto& c : cases) {
    char text[48];
    CameraFilter_FormatTimeCode(c.frames, text, sizeof text);
    EXPECT_STREQ(text, c.text) << c.frames;
  }
}

TEST_F(CameraFilterTest, TheTimeCodeStartsWithinFifteenMinutes) {
  // The time code is one value shared by the filters, reached without naming one; its start
  // varies, so the test checks the range and not a number.
  const f32 t = *CameraFilter_TimeCode();
  EXPECT_GE(t, 0.0f);
  EXPECT_LT(t, kCameraFilterTimeCodeStart);
}

// The flicker counter runs 0..period and restarts; a burst comes on the first tick and then
// whenever the burst counter has climbed back to the period.
TEST_F(CameraFilterTest, BandTicksCycleTheFlickerAndStartBursts) {
  BandFilter* f = BandFilter_Create(parent, 614.4f, 1, 1, 1, 60, 90, 0.5f);
  std::vector<i32> flicker;
  i32 bursts = 0;
  for (int tick = 0; tick < 200; ++tick) {
    // The generator's state is copied before the tick, so the test can draw the same numbers the
    // tick will. The order matters: the first draw sets the counter's restart and the second the
    // interference.
    RandState expected = *CameraFilter_Random();
    const i32 counter = f->burstCounter;
    const f32 before = f->interference;
    Tick(&f->task);
    flicker.push_back(f->flickerCounter);
    // Between bursts the counter climbs by one and the interference fades by 4/60 a tick, stopping
    // at 0.
    if (counter < 90) {
      EXPECT_EQ(f->burstCounter, counter + 1);
      EXPECT_FLOAT_EQ(f->interference, std::fmax(before - 4.0f / 60.0f, 0.0f));
      continue;
    }
    ++bursts;
    // The restart is a random share of 70 percent of the period, cut to a whole number, so it lies
    // between 0 and 63 for a period of 90.
    const i32 restart = i32(f32(Rand_Float(expected)) * 90.0f * 0.7f);
    EXPECT_EQ(f->burstCounter, restart) << tick;
    EXPECT_FLOAT_EQ(f->interference, f32(Rand_Float(expected)) * 0.5f) << tick;
    EXPECT_LT(f->interference, 0.5f);
    // A new filter's burst counter already stands at the period, which is why the first tick is a
    // burst.
    if (tick == 0) {
      EXPECT_EQ(counter, 90);
    }
  }
  // Even after a restart at 0 the counter needs 90 ticks to climb and bursts on the next, so 200
  // ticks hold at least two bursts.
  EXPECT_GE(bursts, 2);
  // Both 0 and 60 are reached, so the cycle is 61 ticks long: 1, 2, up to 60, then 0.
  for (size_t i = 0; i < flicker.size(); ++i) EXPECT_EQ(flicker[i], i32((i + 1) % 61)) << i;
}

TEST_F(CameraFilterTest, CameraNumbersRunOneToNineAndBandsTakeTheCurrentOne) {
  EXPECT_EQ(BandFilter_GetCameraNumber(), 1);
  std::vector<i32> seen;
  for (int i = 0; i < 10; ++i) {
    // Ten steps from 1 pass the wrap from 9 back to 1 and end on 2, the number the new filter
    // below must take.
    BandFilter_NextCameraNumber();
    seen.push_back(BandFilter_GetCameraNumber());
  }
  EXPECT_EQ(seen, (std::vector<i32>{2, 3, 4, 5, 6, 7, 8, 9, 1, 2}));
  EXPECT_EQ(BandFilter_Create(parent, 1, 1, 1, 1, 60, 90, 1)->cameraNumber, 2);
}

TEST_F(CameraFilterTest, BandColoursAreHeldToZeroToOne) {
  BandFilter* f = BandFilter_Create(parent, 1, -0.5f, 0.25f, 7.0f, 60, 90, 1);
  EXPECT_EQ(f->red, 0.0f);
  EXPECT_EQ(f->green, 0.25f);
  EXPECT_EQ(f->blue, 1.0f);
  // NaN fails ordinary comparisons, so it needs its own check: it has to come out as 0, not pass
  // through the clamp.
  BandFilter_SetParams(f, 2.0f, -1.0f, NAN);
  EXPECT_EQ(f->red, 1.0f);
  EXPECT_EQ(f->green, 0.0f);
  EXPECT_EQ(f->blue, 0.0f);
}

TEST_F(CameraFilterTest, BandImageRunsHalfAndFullColourAndNoiseOnlyDarkens) {
  BandFilter* f = BandFilter_Create(parent, 1, 1.0f, 0.5f, 0.0f, 60, 90, 1);
  const u32* t = CameraFilter_TexelTable();
  BandFilter_FillBands(f);
  // The pattern changes every 32 texels. Full colour scales by 255 and cuts, so 0.5 becomes 0x7F;
  // half colour gives 0x80 for 1.0 and 0x40 for 0.5.
  for (u32 i = 0; i < kCameraFilterTexels; ++i) EXPECT_EQ(t[i], (i / 32) % 2 ? 0x00FF7F00u : 0x00804000u) << i;
  BandFilter_FillSolid(f);
  for (u32 i = 0; i < kCameraFilterTexels; ++i) ASSERT_EQ(t[i], 0x00FF7F00u) << i;
  // With no interference the noise must leave the solid image untouched. This also gives the next
  // step a known image, in which each changed texel can be counted.
  f->interference = 0;
  BandFilter_AddNoise(f);
  for (u32 i = 0; i < kCameraFilterTexels; ++i) ASSERT_EQ(t[i], 0x00FF7F00u) << i;
  f->interference = 1;
  BandFilter_AddNoise(f);
  u32 darkened = 0;
  for (u32 i = 0; i < kCameraFilterTexels; ++i) {
    EXPECT_EQ(t[i] & 0xFF0000FFu, 0u) << i;  // no alpha, and no blue from nowhere
    EXPECT_LE((t[i] >> 16) & 0xFF, 0xFFu);
    EXPECT_LE((t[i] >> 8) & 0xFF, 0x7Fu);
    // Counts texels that differ from the solid colour; without this the checks above would also
    // pass if the noise did nothing.
    darkened += t[i] != 0x00FF7F00u;
  }
  EXPECT_GT(darkened, 100u);
  // A huge interference is a bounded amount of work.
  f->interference = 1e30f;
  BandFilter_AddNoise(f);
}

TEST_F(CameraFilterTest, ALineFilterDrawsAtOnceUnlessSorted) {
  ClearScreenBuffer();
  LineFilter* now = LineFilter_Create(parent, 1, 0, 0, 700, 0);
  DrawEvent(&now->task);
  // With the last argument 0 the lines go straight into the screen buffer and nothing waits in the
  // sort list.
  EXPECT_EQ(sortList->count, 0u);
  EXPECT_TRUE(Written(0));
  ClearScreenBuffer();
  LineFilter* later = LineFilter_Create(parent, 1, 0, 0, 700, 1);
  DrawEvent(&later->task);
  ASSERT_EQ(sortList->count, 1u);
  f32 key;
  // The key is stored as the raw bits of the depth, so the bytes are copied back into a float
  // before comparing with 700.
  std::memcpy(&key, &sortList->entries[0].key, 4);
  EXPECT_EQ(key, 700.0f);
  EXPECT_FALSE(Written(0));
  RunSorted();
  EXPECT_TRUE(Written(0));
}

TEST_F(CameraFilterTest, ScanLinesEveryFourPixelsInBatchesOfTwoHundred) {
  ClearScreenBuffer();
  View(10.5f, 0, 600.7f, 480);
  LineFilter* f = LineFilter_Create(parent, 1.0f, 0.5f, 0.25f, 700, 0);
  DrawEvent(&f->task);
  // 120 lines: 100 in the first batch, 20 in the second.
  std::vector<D3DScreenVertex> v = Run(0);
  // The first batch is full, so the second follows it without a gap and one run reads both: 120
  // lines of two vertices.
  ASSERT_EQ(v.size(), 240u);
  for (u32 i = 0; i < 120; ++i) {
    const D3DScreenVertex &a = v[2 * i], &b = v[2 * i + 1];
    EXPECT_EQ(a.y, f32(4 * i));
    EXPECT_EQ(b.y, f32(4 * i));
    EXPECT_EQ(a.x, 10.0f);
    // The right edge is cut to a whole pixel after adding: 10.5 + 600.7 = 611.2 gives 611. Cutting
    // both parts first would give 610.
    EXPECT_EQ(b.x, 611.0f);
    EXPECT_EQ(a.diffuse, 0x4CFF7F3Fu);
  }
  // Each batch takes its full 200 vertices of space even when partly used, so two batches move
  // fill to 400 and not 240.
  EXPECT_EQ(D3D_GetState()->screenVertexBuffer.fill, 400u);
}

TEST_F(CameraFilterTest, DashesPerRowFollowTheAmountAndStayInTheView) {
  const struct {
    f32 amount;
    u32 dashes;  // over a view 10 rows high
    f32 rowStep;
    u32 perRow;
  } cases[] = {{0.05f, 5, 2, 1}, {0.35f, 30, 1, 3}, {0.1f, 10, 1, 1}};
  // The table fits ten times the amount as dashes per row: 0.35 gives 3.5, cut to 3, over 10 rows.
  // At 0.05 that is half a dash, so one dash is drawn on every second row, 5 in all.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.amount);
    ClearScreenBuffer();
    View(100, 20, 60, 10);
    LineFilter* f = LineFilter_Create(parent, 1, 1, 1, 700, 0);
    LineFilter_SetAmount(f, c.amount);
    DrawEvent(&f->task);
    // The view is 10 rows high, and 10 / 4 cut to a whole number gives 2 lines. They still take a
    // whole batch, so the dashes start at 200.
    EXPECT_EQ(Run(0).size(), 4u);  // two scan lines
    const std::vector<D3DScreenVertex> v = Run(200);
    ASSERT_EQ(v.size(), 2 * c.dashes);
    for (u32 i = 0; i < c.dashes; ++i) {
      const D3DScreenVertex &a = v[2 * i], &b = v[2 * i + 1];
      EXPECT_EQ(a.y, 20.0f + c.rowStep * f32(i / c.perRow));
      EXPECT_EQ(b.y, a.y);
      EXPECT_GE(a.x, 100.0f);
      EXPECT_LE(b.x, 160.0f);
      EXPECT_LE(b.x - a.x, 50.0f);
      // The amount is also the dashes' alpha: 0.35 * 255 = 89.25, cut to 89.
      EXPECT_EQ(a.diffuse >> 24, u32(c.amount * 255));
      EXPECT_EQ(a.diffuse & 0xFF, (a.diffuse >> 8) & 0xFF);  // grey
    }
  }
}

// Bands 24 high over a view 480 high: the image in bands 1-2, 3-4, ... then the solid colour
// in 0-1, 2-3, ...; with the flicker above 45 everything moves down half a band.
TEST_F(CameraFilterTest, BandsAlternateBetweenTheTwoPasses) {
  for (i32 flicker : {45, 46}) {
    SCOPED_TRACE(flicker);
    ClearScreenBuffer();
    BandFilter* f = BandFilter_Create(parent, 614.4f, 1, 1, 1, 60, 90, 1);
    f->flickerCounter = flicker;
    // The primitive is built by hand and run directly, without the sort list, so the buffer holds
    // the bands alone.
    CameraFilterPrimitive r{{nullptr, BandFilter_GetPrimitive(), 0}, &f->task};
    BandFilter_RunPrimitive(&r);
    const f32 shift = flicker > 45 ? 12.0f : 0.0f;
    // Unshifted, the edges are 0, 0, 24, 48 and so on, so the first band is empty but still drawn.
    // Shifted, they are 0, 12, 36 up to 468 and 480, with a short band at each end. Both give 21
    // bands: 10 in the first pass and 11 in the second.
    std::vector<f32> bounds{0, shift};
    for (f32 b = shift + 24; b < 480; b += 24) bounds.push_back(b);
    bounds.push_back(480);
    for (u32 pass = 0; pass < 2; ++pass) {
      const std::vector<D3DScreenVertex> v = Run(pass * 100);
      const u32 first = pass == 0 ? 1 : 0;
      u32 quads = 0;
      for (u32 i = first; i + 1 < bounds.size(); i += 2, ++quads) {
        ASSERT_GE(v.size(), 6 * quads + 6);
        // A band is two triangles, six vertices; vertex 0 is on its top edge and vertex 2 on its
        // bottom edge.
        const D3DScreenVertex* q = &v[6 * quads];
        EXPECT_EQ(q[0].y, bounds[i]) << pass << " " << i;
        EXPECT_EQ(q[2].y, bounds[i + 1]) << pass << " " << i;
        EXPECT_EQ(q[0].x, 0.0f);
        EXPECT_EQ(q[1].x, 640.0f);
        EXPECT_EQ(q[1].u, 40.0f);
        // The image coordinate runs to 1.5 for every band, also for the short or empty ones at the
        // ends, so a clipped band squeezes the image instead of cutting it.
        EXPECT_EQ(q[2].v, 1.5f);
      }
      EXPECT_EQ(v.size(), 6 * quads) << pass;
    }
  }
}

TEST_F(CameraFilterTest, WithoutInterferenceABandFilterIsOneTintedRectangle) {
  ClearScreenBuffer();
  View(0.5f, 10.75f, 320.9f, 200.2f);
  BandFilter* f = BandFilter_Create(parent, 614.4f, 1.0f, 0.5f, 0.25f, 60, 90, 0);
  DrawEvent(&f->task);
  RunSorted();
  EXPECT_FALSE(Written(0));  // no bands
  // A single strip also means that the camera label is left out when there is no interference.
  ASSERT_EQ(g_strips.size(), 1u);
  const Strip& s = g_strips[0];
  EXPECT_EQ(s.flags, 0x80000000u);
  EXPECT_EQ(s.v.front().x, 0.0f);
  EXPECT_EQ(s.v.front().y, 10.0f);
  // Here the position and the size are each cut before adding: 0 + 320 = 320, although 0.5 + 320.9
  // is 321.4.
  EXPECT_EQ(s.v.back().x, 320.0f);
  EXPECT_EQ(s.v.back().y, 210.0f);
  EXPECT_FLOAT_EQ(s.v.front().red * 128.0f, 128.0f);
  EXPECT_FLOAT_EQ(s.v.front().green * 128.0f, 64.0f);
  EXPECT_FLOAT_EQ(s.v.front().z, 614.4f);
}

TEST_F(CameraFilterTest, TheBandLabelNamesTheCameraBesideTheView) {
  BandFilter* f = BandFilter_Create(parent, 614.4f, 1, 1, 1, 60, 90, 1);
  DrawEvent(&f->task);
  // The space counts as a glyph and has a strip of its own, which makes eight.
  ASSERT_EQ(g_strips.size(), 8u);  // "CAMERA 1"
  EXPECT_NEAR(g_strips[0].v[0].x, 640 * 0.9f - 50, 1.0f);
  EXPECT_NEAR(g_strips[0].v[0].y, 480 * 0.2f, 1.0f);
  EXPECT_NEAR(g_strips[7].v[0].x - g_strips[0].v[0].x, 56.0f, 1.0f);
  for (const Strip& s : g_strips) EXPECT_TRUE(s.flags & 0x40000u);
  RunSorted();
}

TEST_F(CameraFilterTest, HandCameraBracketsPointIntoThePicture) {
  ClearScreenBuffer();
  HandiCamFilter* f = HandiCamFilter_Create(parent, 0, 1, 0, 700);
  CameraFilterPrimitive r{{nullptr, HandiCamFilter_GetPrimitive(), 0}, &f->task};
  HandiCamFilter_RunPrimitive(&r);
  // 120 double lines, 49 to a batch of 200: three batches, then the brackets.
  const std::vector<D3DScreenVertex> lines = Run(0);
  // A double line takes 4 vertices, so 49 of them use 196 of a batch's 200. The 120 lines split
  // into 49, 49 and 22, which puts the last at 400 and the brackets at 600.
  ASSERT_EQ(lines.size(), 196u);
  EXPECT_EQ(lines[2].y, 1.0f);
  EXPECT_EQ(lines[4].y, 4.0f);
  EXPECT_EQ(Run(400).size(), 22u * 4);
  const std::vector<D3DScreenVertex> b = Run(600);
  ASSERT_EQ(b.size(), 32u);
  // The corners lie 10 percent in from the sides of the 640 x 480 view and 20 percent in from its
  // top and bottom. The signs dx and dy point from each corner into the picture.
  const struct {
    f32 x, y, dx, dy;
  } corners[] = {{64, 96, 1, 1}, {576, 96, -1, 1}, {64, 384, 1, -1}, {576, 384, -1, -1}};
  for (u32 c = 0; c < 4; ++c) {
    const D3DScreenVertex* q = &b[8 * c];
    EXPECT_EQ(q[0].x, corners[c].x) << c;
    EXPECT_EQ(q[0].y, corners[c].y) << c;
    EXPECT_EQ(q[1].x, corners[c].x + 50 * corners[c].dx) << c;
    EXPECT_EQ(q[3].y, corners[c].y + 50 * corners[c].dy) << c;
    // Each arm is drawn twice, the second time one pixel further in, to make it two pixels thick.
    EXPECT_EQ(q[4].y, corners[c].y + corners[c].dy) << c;
    EXPECT_EQ(q[0].diffuse, 0xFFFFFFFFu);
  }
}

// The battery shows for the second half of every 1.5 s; the time code runs at 24 frames a second.
TEST_F(CameraFilterTest, TheBatteryBlinksAndTheTimeCodeRuns) {
  g_now = 1000;
  HandiCamFilter* f = HandiCamFilter_Create(parent, 0, 1, 0, 700);
  ASSERT_TRUE(f->hasBattery);
  // The battery shows once the phase passes 0.75. The phase may stand at exactly 1.5, but the next
  // 10 ms take it past the end and it restarts at 0, dropping the excess instead of keeping 0.01.
  const struct {
    u32 step;
    f32 phase;
    bool shown;
  } steps[] = {{700, 0.7f, false}, {60, 0.76f, true}, {740, 1.5f, true}, {10, 0.0f, false}, {749, 0.749f, false}};
  for (const auto& s : steps) {
    const f32 code = *CameraFilter_TimeCode();
    g_now += s.step;
    Tick(&f->task);
    EXPECT_NEAR(f->blinkPhase, s.phase, 1e-3f) << s.step;
    // 24 frames a second is 0.024 frames a millisecond, so a step of 700 ms adds 16.8.
    EXPECT_NEAR(*CameraFilter_TimeCode() - code, f32(s.step) * 0.024f, 1e-2f);
    g_strips.clear();
    DrawEvent(&f->task);
    // The time code's 17 glyphs, then the battery.
    ASSERT_EQ(g_strips.size(), 18u);
    EXPECT_NEAR(g_strips[0].v[0].x, 640 * 0.9f - 117, 1.0f);
    EXPECT_NEAR(g_strips[0].v[0].y, 480 * 0.8f - 20, 1.0f);
    const Strip& quad = g_strips.back();
    // A hidden battery is still drawn, with alpha 0, so the number of strips stays 18 in both
    // halves of the blink.
    EXPECT_EQ(quad.v[0].alpha, s.shown ? 1.0f : 0.0f) << s.step;
    EXPECT_EQ(quad.flags, 0x10c0000u);
    EXPECT_FLOAT_EQ(quad.v[0].x, 64.0f + 4.0f);
    EXPECT_FLOAT_EQ(quad.v[0].y, 96.0f + 2.0f);
    EXPECT_FLOAT_EQ(quad.v[3].x - quad.v[0].x, 44.8f);
    EXPECT_FLOAT_EQ(quad.v[3].y - quad.v[0].y, 22.4f);
  }
  RunSorted();
}

TEST_F(CameraFilterTest, WideScreenBarsSitAtTheTopAndBottomOfTheirArea) {
  WideScreenFilter* f = WideScreenFilter_Create(parent, 10, 20, 30, 1, 600, 400, 20, 40, 50);
  DrawEvent(&f->task);
  // The bars wait in the viewport's layer 0 and not in the sort list, so that list is run by hand.
  Primitive_RunList(&Viewport_GetActive()->layers[0]);
  const f32* bounds = Viewport_GetActive()->bounds;
  EXPECT_EQ(bounds[0], 20.0f);
  EXPECT_EQ(bounds[3], 440.0f);
  // The area starts at (20, 40) and is 600 x 400, so it ends at (620, 440). Bars 50 high cover 390
  // to 440 at the bottom, drawn first, and 40 to 90 at the top.
  ASSERT_EQ(g_strips.size(), 2u);
  EXPECT_EQ(g_strips[0].v.front().y, 390.0f);
  EXPECT_EQ(g_strips[0].v.back().y, 440.0f);
  EXPECT_EQ(g_strips[1].v.front().y, 40.0f);
  EXPECT_EQ(g_strips[1].v.back().y, 90.0f);
  EXPECT_EQ(g_strips[1].v.back().x, 620.0f);
}

// The label is 2D drawing, which the OffscreenBuffer mode does; the bands are not.
u32 g_offscreenStrips = 0;
TEST_F(CameraFilterTest, ModesWithoutTheMethodsDrawNoFilterGeometry) {
  ClearScreenBuffer();
  LineFilter* line = LineFilter_Create(parent, 1, 1, 1, 700, 0);
  BandFilter* band = BandFilter_Create(parent, 614.4f, 1, 1, 1, 60, 90, 1);
  const i32 offscreen = OffscreenBuffer_GetRenderMode();
  // The mode's own method is kept and put back at the end, so the counting one does not outlive
  // this test. It is bound before the mode is activated and so takes effect at once.
  const RenderMethodFn strips = RenderMode_GetMethod(offscreen, QVertex_RegisterStripMethod);
  RenderMode_SetMethod(offscreen, QVertex_RegisterStripMethod, [](void*) -> u32 { return ++g_offscreenStrips, 0; });
  RenderMode_Activate(offscreen);
  g_offscreenStrips = 0;
  DrawEvent(&line->task);
  DrawEvent(&band->task);
  RunSorted();
  RenderMode_SetMethod(offscreen, QVertex_RegisterStripMethod, strips);
  RenderMode_Activate(D3D_GetRenderMode());
  EXPECT_EQ(g_offscreenStrips, 8u);
  EXPECT_FALSE(Written(0));
  // Not even an empty batch may be reserved: fill would have moved although no vertex was written.
  EXPECT_EQ(D3D_GetState()->screenVertexBuffer.fill, 0u);
}

TEST_F(CameraFilterTest, FilterTypesAnswerTheScriptConstants) {
  const char* names[] = {"CAMERAFILTER_TYPE_NONE", "CAMERAFILTER_TYPE_LINE", "CAMERAFILTER_TYPE_BAND",
                         "CAMERAFILTER_TYPE_BAND_UPDATE", "CAMERAFILTER_TYPE_HANDICAM"};
  for (const char* n : names) EXPECT_NE(Script_FindSymbol(n, nullptr), nullptr) << n;
}

// Real frames through Mesa.
const bool g_pinned = GL_PinDrivers();

class CameraFilterFrame : public CameraFilterTest {
 protected:
  CameraFilterFrame() : CameraFilterTest("offscreen") {}
  void SetUp() override {
    CameraFilterTest::SetUp();
    // The offscreen driver can start without OpenGL; the frame tests are then skipped, as there
    // would be no pixels to check.
    if (!HostGpu_HasGL(D3D_GetState()->device)) SKIP_MISSING("no OpenGL here");
  }
  // Red, green, blue at a pixel of the back buffer.
  std::array<int, 3> Pixel(u32 x, u32 y) {
    std::vector<u8> frame(640 * 480 * 3);
    Display_Snapshot(frame.data());
    // The snapshot stores blue, green, red, so the channels are turned round here.
    const u8* p = &frame[(size_t(y) * 640 + x) * 3];
    return {p[2], p[1], p[0]};
  }
  // This hides the vertex-reading Run of the base class. It goes through the primitive's
  // registered number, where the buffer tests call the filter's function directly.
  static void Run(QTask* filter, i32 primitive) {
    CameraFilterPrimitive r{{nullptr, primitive, 0}, filter};
    Primitive_Call(&r.header);
  }
};

TEST_F(CameraFilterFrame, HandCameraLinesAndBracketsReachTheFrame) {
  HostGpu_Clear(D3D_GetState()->device, 0x000000, 1.0f, 0);
  HandiCamFilter* f = HandiCamFilter_Create(parent, 1, 0, 0, 700);
  Run(&f->task, HandiCamFilter_GetPrimitive());
  using P = std::array<int, 3>;
  // Rows 200 and 201 are one double line, as 200 is a multiple of 4; row 202 is in the gap and
  // stays black.
  for (u32 y : {200u, 201u}) {
    const P p = Pixel(300, y);
    EXPECT_NEAR(p[0], 76, 3) << y;  // 0x4C of red over black
    EXPECT_EQ(p[1], 0) << y;
  }
  EXPECT_EQ(Pixel(300, 202), (P{0, 0, 0}));
  // White, within what dithering takes off.
  auto white = [](const P& p) { return p[0] >= 250 && p[1] >= 250 && p[2] >= 250; };
  // The points lie on both thicknesses of the top left corner's arms and, with row 383, on the
  // inner line of the bottom right bracket. The point (70, 102) below is between two arms and must
  // not be white.
  for (auto [x, y] : {std::pair{64u, 96u}, {100u, 96u}, {100u, 97u}, {64u, 130u}, {65u, 130u}, {560u, 383u}})
    EXPECT_TRUE(white(Pixel(x, y))) << x << "," << y;
  EXPECT_FALSE(white(Pixel(70, 102)));
}

TEST_F(CameraFilterFrame, BandsMultiplyTheView) {
  HostGpu_Clear(D3D_GetState()->device, 0x808080, 1.0f, 0);
  BandFilter* f = BandFilter_Create(parent, 614.4f, 1, 1, 1, 60, 90, 1);
  Run(&f->task, BandFilter_GetPrimitive());
  // The half-colour rows; the device may hold the image in 4 bits a channel.
  EXPECT_NEAR(Pixel(300, 1)[0], 66, 5);
  EXPECT_NEAR(Pixel(300, 3)[0], 128, 2);  // its full-colour rows
  EXPECT_NEAR(Pixel(300, 30)[0], 128, 2);  // a solid band
}

}  // namespace
