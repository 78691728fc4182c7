// Camera filters: the four task types, their ticks and draw events, the 2D overlays, the
// primitives and the band image fills.
#include "render/effects/camerafilter.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/error.h"
#include "core/rendermode.h"
#include "core/script/symbols.h"
#include "platform/assets2d/draw2d.h"
#include "platform/display/d3d.h"
#include "platform/display/display.h"
#include "platform/display/sortrender.h"
#include "platform/display/transcontext.h"
#include "render/screen/screen.h"

namespace {

// Holds its text inside the struct, so the caller's string need not outlive the call that sets it.
struct Name {
  char text[kCameraFilterNameSize];
};

// The state shared by all filters. CameraFilter_Shutdown assigns a fresh one, which also brings
// back the start styles and camera number 1.
struct CameraFilterState {
  u16 lineType = kQTaskTypeUndefined, wideType = kQTaskTypeUndefined, bandType = kQTaskTypeUndefined,
      handiType = kQTaskTypeUndefined;
  i32 linePrimitive = kRenderMethodNone, widePrimitive = kRenderMethodNone, bandPrimitive = kRenderMethodNone,
      handiPrimitive = kRenderMethodNone;
  // There is no method for the wide-screen filter, because its primitive draws through Draw2D and
  // not through the render mode.
  i32 lineMethod = kRenderMethodNone, bandMethod = kRenderMethodNone, handiMethod = kRenderMethodNone;
  RandState random{};
  // Counted in frames, 24 to the second, and shared by the hand-camera filters.
  f32 timeCode = 0;
  // One scratch table for the band image: a fill overwrites what an earlier filter left.
  u32 texels[kCameraFilterTexels] = {};
  i32 cameraNumber = 1;
  // The styles the game sets, as it sets them.
  Name bandFont{"LOCAL:computer/font1.fnt"};
  f32 bandX = 0.9f, bandY = 0.2f, bandXOffset = -50.0f, bandYOffset = 0.0f;
  Name batterySprite{"LOCAL:common/sprites/battery.spr"};
  i32 batteryX = 4, batteryY = 2;
  Name timeCodeFont{"LOCAL:computer/font1.fnt"};
  i32 timeCodeX = 117, timeCodeY = 20;
};
CameraFilterState g_filters;
// Kept outside the state, so the clock survives CameraFilter_Shutdown.
CameraFilterClock g_clock = nullptr;

constexpr struct {
  const char* name;
  i32 value;
} kConstants[] = {
    {"CAMERAFILTER_TYPE_NONE", CAMERAFILTER_TYPE_NONE},
    {"CAMERAFILTER_TYPE_LINE", CAMERAFILTER_TYPE_LINE},
    {"CAMERAFILTER_TYPE_BAND", CAMERAFILTER_TYPE_BAND},
    {"CAMERAFILTER_TYPE_BAND_UPDATE", CAMERAFILTER_TYPE_BAND_UPDATE},
    {"CAMERAFILTER_TYPE_HANDICAM", CAMERAFILTER_TYPE_HANDICAM},
};
// A burst's interference darkens at most this many texels (the table 16 times over).
constexpr u32 kNoiseMax = 16 * kCameraFilterTexels;
constexpr u32 kTextObjectFlag = 0x40000;

// Without a clock the time stays 0, so the time code and the blinking stand still.
u32 Now() { return g_clock ? g_clock() : 0; }
f32 Random() { return f32(Rand_Float(g_filters.random)); }
// Written so that a NaN fails both comparisons and gives 0.
f32 Clamp01(f32 v) { return v > 1.0f ? 1.0f : v >= 0.0f ? v : 0.0f; }

bool SetName(Name& out, const char* name, const char* what) {
  // The limit includes the terminator. A name that is too long leaves the old one in place, and
  // the setters then drop their offsets too, so a style changes as a whole or not at all.
  if (std::strlen(name) >= sizeof out.text) {
    Sys_Warning("%s: name too long: %s", what, name);
    return false;
  }
  std::snprintf(out.text, sizeof out.text, "%s", name);
  return true;
}

// The active viewport's rectangle: x, y, width, height.
struct Rect {
  f32 x, y, w, h;
};
Rect ViewRect() {
  // There must be an active viewport, as its pointer is used without a test.
  const Viewport* v = Viewport_GetActive();
  return {v->clip.x, v->clip.y, v->clip.width, v->clip.height};
}

f32 NearPlane() { return TransContext_IsActive() ? TransContext_GetActive()->nearPlane : 0.0f; }

// Files the filter's primitive in the sorted list under its depth; drawn at once while no list
// is open (outside a viewport's draw there is nothing to sort into).
void Submit(i32 primitive, QTask* filter, f32 depth, SortRenderFn sorted) {
  CameraFilterPrimitive r{{nullptr, primitive, 0}, filter};
  if (!SortRender_IsOpen()) {
    // The record may lie on the stack here, since it is used before this function returns.
    sorted(&r);
    return;
  }
  u32 key;
  // The bits of non-negative floats, read as unsigned integers, sort in the same order as the
  // floats: 1.0 is 0x3F800000 and 2.0 is 0x40000000. A negative depth would sort above all of
  // them.
  std::memcpy(&key, &depth, sizeof key);
  // The list gets its own copy, because r ends with this function while the sorted drawing comes
  // later.
  std::memcpy(SortRender_Add(sorted, sizeof r, key), &r, sizeof r);
}

// The second half of a filter's path: the primitive lands here, and the active render mode's
// method draws the filter task.
u32 CallMethod(i32 method, void* record) {
  auto* r = static_cast<CameraFilterPrimitive*>(record);
  RenderMethod_CallActive(method, r->filter);
  return 0;
}

void LineSorted(void* data) { LineFilter_RunPrimitive(data); }
void BandSorted(void* data) { BandFilter_RunPrimitive(data); }
void HandiSorted(void* data) { HandiCamFilter_RunPrimitive(data); }

// Takes the pointer by reference and clears it, so a second call does nothing.
void FreeText(TextObject*& text) {
  if (text) Text_Free(text);
  text = nullptr;
}

void FreeSprite(Sprite*& sprite) {
  if (sprite) Sprite_Destroy(sprite);
  sprite = nullptr;
}

// A text object of the filter drawn at (x, y) in colour 100 at the filter's depth.
void DrawText(TextObject* text, const char* string, f32 x, f32 y, f32 depth) {
  Text_SetString(text, string);
  text->x = x;
  text->y = y;
  text->red = text->green = text->blue = 100.0f;
  text->flags = kTextObjectFlag;
  text->depth = depth;
  Text_Draw(text);
}

u32 Texel(f32 scale, const BandFilter* f) {
  // The scale times a colour must stay below 256, or a channel would spill into the next one.
  // Scale 128 with red 1, green 0.5 and blue 0 gives 0x804000.
  return u32(scale * f->red) << 16 | u32(scale * f->green) << 8 | u32(scale * f->blue);
}

}  // namespace

void CameraFilter_Init() {
  CameraFilterState& g = g_filters;
  if (Script_IsInitialised())
    for (const auto& c : kConstants) Script_RegisterIntConstant(c.name, c.value);
  // The wide-screen filter keeps the inherited delete.
  const struct {
    u16* id;
    const char* name;
    u32 size;
    QTaskHandler draw, tick, remove;
  } types[] = {
      {&g.lineType, "LineFilter", sizeof(LineFilter), LineFilter_OnDraw, QTask_NullHandler, QTask_NullHandler},
      {&g.wideType, "WideScreenFilter", sizeof(WideScreenFilter), WideScreenFilter_OnDraw, QTask_NullHandler, nullptr},
      {&g.bandType, "BandFilter", sizeof(BandFilter), BandFilter_OnDraw, BandFilter_OnTick, BandFilter_OnDelete},
      {&g.handiType, "HandiCamFilter", sizeof(HandiCamFilter), HandiCamFilter_OnDraw, HandiCamFilter_OnTick,
       HandiCamFilter_OnDelete},
  };
  for (const auto& t : types) {
    *t.id = QTaskType_Define(t.name, t.size, QTask_GetBaseType(), 0);
    QTaskType_SetHandler(*t.id, Screen_GetDrawEvent(), t.draw);
    QTaskType_SetHandler(*t.id, QTaskEvent_Run, t.tick);
    if (t.remove) QTaskType_SetHandler(*t.id, QTaskEvent_Delete, t.remove);
  }

  g.lineMethod = Method_Create("DrawLineFilter");
  g.bandMethod = Method_Create("DrawBandFilter");
  g.handiMethod = Method_Create("DrawHandiCamFilter");
  const i32 d3d = D3D_GetRenderMode();
  // Without a Direct3D mode the methods still exist but get no implementation from here.
  if (d3d != kRenderModeNone) {
    RenderMode_SetMethod(d3d, g.lineMethod, LineFilter_DrawD3D);
    RenderMode_SetMethod(d3d, g.bandMethod, BandFilter_DrawD3D);
    RenderMode_SetMethod(d3d, g.handiMethod, HandiCamFilter_DrawD3D);
  }
  g.linePrimitive = Primitive_Register("LineFilter");
  g.widePrimitive = Primitive_Register("WideScreenFilter");
  g.bandPrimitive = Primitive_Register("BandFilter");
  g.handiPrimitive = Primitive_Register("HandiCamFilter");
  // Sorted and immediate drawing both end in these functions, so a filter looks the same by either
  // way.
  Primitive_SetImpl(g.linePrimitive, LineFilter_RunPrimitive);
  Primitive_SetImpl(g.widePrimitive, WideScreenFilter_RunPrimitive);
  Primitive_SetImpl(g.bandPrimitive, BandFilter_RunPrimitive);
  Primitive_SetImpl(g.handiPrimitive, HandiCamFilter_RunPrimitive);

  Rand_Reset(g.random);
  // Must follow the reset of the generator it draws from. The time code begins at a random point
  // of its starting range.
  g.timeCode = Random() * kCameraFilterTimeCodeStart;
}

void CameraFilter_Shutdown() {
  CameraFilterState& g = g_filters;
  // Ids still at their start value are skipped, so calling this without CameraFilter_Init, or
  // twice, releases nothing that was not registered.
  for (i32 p : {g.linePrimitive, g.widePrimitive, g.bandPrimitive, g.handiPrimitive})
    if (p != kRenderMethodNone) Primitive_Unregister(p);
  for (i32 m : {g.lineMethod, g.bandMethod, g.handiMethod})
    if (m != kRenderMethodNone) Method_Free(m);
  for (u16 t : {g.lineType, g.wideType, g.bandType, g.handiType})
    if (t != kQTaskTypeUndefined) QTaskType_Undefine(t);
  // Looks each constant up first, because the script system may have been started only after
  // CameraFilter_Init and so not know them.
  if (Script_IsInitialised())
    for (const auto& c : kConstants)
      if (Script_FindSymbol(c.name, nullptr)) Script_UnregisterSymbol(c.name);
  g = CameraFilterState{};
}

void CameraFilter_SetClock(CameraFilterClock clock) { g_clock = clock; }
CameraFilterClock CameraFilter_GetClock() { return g_clock; }

u16 LineFilter_GetTypeId() { return g_filters.lineType; }
u16 WideScreenFilter_GetTypeId() { return g_filters.wideType; }
u16 BandFilter_GetTypeId() { return g_filters.bandType; }
u16 HandiCamFilter_GetTypeId() { return g_filters.handiType; }
i32 LineFilter_GetPrimitive() { return g_filters.linePrimitive; }
i32 WideScreenFilter_GetPrimitive() { return g_filters.widePrimitive; }
i32 BandFilter_GetPrimitive() { return g_filters.bandPrimitive; }
i32 HandiCamFilter_GetPrimitive() { return g_filters.handiPrimitive; }
f32* CameraFilter_TimeCode() { return &g_filters.timeCode; }
RandState* CameraFilter_Random() { return &g_filters.random; }
u32* CameraFilter_TexelTable() { return g_filters.texels; }

// ---- Line filter

LineFilter* LineFilter_Create(QTask* parent, f32 red, f32 green, f32 blue, f32 depth, u32 sorted) {
  auto* f = QTask_As<LineFilter>(QTask_New(parent, g_filters.lineType, nullptr));
  f->red = red;
  f->green = green;
  f->blue = blue;
  f->depth = depth;
  f->amount = 0;
  f->sorted = sorted;
  return f;
}

void LineFilter_SetAmount(LineFilter* f, f32 amount) { f->amount = amount; }

void LineFilter_OnDraw(QTask* task, void*) {
  auto* f = QTask_As<LineFilter>(task);
  if (f->sorted) {
    Submit(g_filters.linePrimitive, task, f->depth, LineSorted);
    return;
  }
  // The unsorted way needs no list entry: the record is used at once and dropped.
  CameraFilterPrimitive r{{nullptr, g_filters.linePrimitive, 0}, task};
  LineFilter_RunPrimitive(&r);
}

u32 LineFilter_RunPrimitive(void* record) { return CallMethod(g_filters.lineMethod, record); }

// ---- Wide-screen filter

WideScreenFilter* WideScreenFilter_Create(QTask* parent, f32 red, f32 green, f32 blue, f32 depth, f32 width, f32 height,
                                          f32 x, f32 y, f32 barHeight) {
  auto* f = QTask_As<WideScreenFilter>(QTask_New(parent, g_filters.wideType, nullptr));
  f->red = red;
  f->green = green;
  f->blue = blue;
  f->depth = depth;
  f->width = width;
  f->height = height;
  f->x = x;
  f->y = y;
  f->barHeight = barHeight;
  return f;
}

void WideScreenFilter_OnDraw(QTask* task, void*) {
  auto* f = QTask_As<WideScreenFilter>(task);
  // Taken from frame memory, since the viewport's list refers to the record after this function
  // has returned.
  auto* r = static_cast<CameraFilterPrimitive*>(FrameMemory_Alloc(sizeof(CameraFilterPrimitive)));
  *r = {{nullptr, g_filters.widePrimitive, 0}, task};
  Viewport_AddPrimitive(0, &r->header);
  ClipWindowPrimitive clip{{nullptr, Display_GetClipWindowPrimitive(), 0}, f->x, f->y, f->width, f->height,
                           f->width * 0.5f, f->height * 0.5f};
  // Comes after the filter's own primitive, whose bars are thus queued ahead of the new clip
  // window.
  Viewport_AddClipWindow(&clip, 0);
}

u32 WideScreenFilter_RunPrimitive(void* record) {
  const auto* f = QTask_As<WideScreenFilter>(static_cast<CameraFilterPrimitive*>(record)->filter);
  const f32 rect[4] = {f->x, f->y, f->width, f->height};
  Viewport_SetRect(Viewport_GetActive(), rect);
  // The bars lie inside the filter's rectangle: with y 0, height 480 and bars of 60, the lower one
  // starts at 420 and the upper one at 0.
  Draw2D_RectDepth(f->x, f->y + f->height - f->barHeight, f->width, f->barHeight, f->red, f->green, f->blue, 0, -1, 1.0f);
  Draw2D_RectDepth(f->x, f->y, f->width, f->barHeight, f->red, f->green, f->blue, 0, -1, 1.0f);
  return 0;
}

// ---- Band filter

BandFilter* BandFilter_Create(QTask* parent, f32 depth, f32 red, f32 green, f32 blue, i32 flickerPeriod,
                              i32 burstPeriod, f32 maxInterference) {
  auto* f = QTask_As<BandFilter>(QTask_New(parent, g_filters.bandType, nullptr));
  f->depth = depth;
  f->interference = 0;
  f->maxInterference = maxInterference;
  // Cleared before the allocation, because BandFilter_OnDelete judges by its pointers whether
  // there is a texture to free.
  f->bandTexture = TextureRecord{};
  f->flickerCounter = 0;
  f->flickerPeriod = flickerPeriod;
  // The first tick starts a burst.
  f->burstCounter = burstPeriod;
  f->burstPeriod = burstPeriod;
  // Copied at creation, so BandFilter_NextCameraNumber changes the number of later filters and not
  // of this one.
  f->cameraNumber = g_filters.cameraNumber;
  BandFilter_SetParams(f, red, green, blue);
  Texture_Alloc(&f->bandTexture, nullptr, 64, 16, 16, TextureFormat_ARGB8888, 0, 0);
  f->labelFont = Sprite_Create(g_filters.bandFont.text);
  // A missing font leaves the label null, and the filter is then drawn without its text.
  f->label = f->labelFont ? Text_Create(f->labelFont, 0, 0, "") : nullptr;
  return f;
}

void BandFilter_SetParams(BandFilter* f, f32 red, f32 green, f32 blue) {
  f->red = Clamp01(red);
  f->green = Clamp01(green);
  f->blue = Clamp01(blue);
}

// The font takes effect in filters created afterwards, while the fractions and offsets are read at
// each draw and so move existing labels too.
void BandFilter_SetStyle(const char* fontName, f32 xFraction, f32 yFraction, f32 xOffset, f32 yOffset) {
  CameraFilterState& g = g_filters;
  if (!SetName(g.bandFont, fontName, "BandFilter_SetStyle")) return;
  g.bandX = xFraction;
  g.bandY = yFraction;
  g.bandXOffset = xOffset;
  g.bandYOffset = yOffset;
}

void BandFilter_NextCameraNumber() {
  i32& n = g_filters.cameraNumber;
  // Runs from 1 to kCameraFilterCameras and then starts again at 1.
  n = n >= kCameraFilterCameras ? 1 : n + 1;
}

i32 BandFilter_GetCameraNumber() { return g_filters.cameraNumber; }

void BandFilter_OnDelete(QTask* task, void*) {
  auto* f = QTask_As<BandFilter>(task);
  // The text goes before the font it was created with.
  FreeText(f->label);
  FreeSprite(f->labelFont);
  if (f->bandTexture.modeData || f->bandTexture.pixels) Texture_Free(&f->bandTexture);
}

void BandFilter_OnTick(QTask* task, void*) {
  auto* f = QTask_As<BandFilter>(task);
  // With a period of 100 a tick takes off 0.04, so an interference of 1 fades in about 25 ticks. A
  // period of 0 divides to infinity, and the test below turns the result into 0.
  f->interference -= 4.0f / f32(f->flickerPeriod);
  if (!(f->interference > 0.0f)) f->interference = 0.0f;
  // Counts from 0 up to and including the period, so a period of 3 repeats after four ticks.
  f->flickerCounter = f->flickerCounter >= f->flickerPeriod ? 0 : f->flickerCounter + 1;
  if (f->burstCounter < f->burstPeriod) {
    ++f->burstCounter;
    return;
  }
  // Restarting at up to 70% of the period makes the gaps between bursts uneven. With a period of
  // 100 and a random value of 0.5 the count starts at 35, and the next burst comes on the 66th
  // tick.
  f->burstCounter = i32(Random() * f32(f->burstPeriod) * 0.7f);
  // Set after the fading above, so a new burst is seen at its full strength first.
  f->interference = Random() * f->maxInterference;
}

void BandFilter_OnDraw(QTask* task, void*) {
  auto* f = QTask_As<BandFilter>(task);
  Submit(g_filters.bandPrimitive, task, f->depth, BandSorted);
  const Rect v = ViewRect();
  // A filter that can have interference shows the camera label; one with a maximum of 0 gets a
  // flat tint over the view instead.
  if (f->maxInterference != 0.0f) {
    if (!f->label) return;
    char text[32];
    std::snprintf(text, sizeof text, "CAMERA %d", f->cameraNumber);
    const CameraFilterState& g = g_filters;
    // With the start style and a view 640 wide at x 0, the label stands at 576 - 50 = 526.
    DrawText(f->label, text, v.x + v.w * g.bandX + g.bandXOffset, v.y + v.h * g.bandY + g.bandYOffset, f->depth);
    return;
  }
  const f32 nearPlane = NearPlane();
  // The depth is held at the near plane or beyond, and the rectangle is cut to whole pixels.
  Draw2D_RectDepth(std::trunc(v.x), std::trunc(v.y), std::trunc(v.w), std::trunc(v.h), 128.0f * f->red,
                   128.0f * f->green, 128.0f * f->blue, 0x80000000u, 0, f->depth > nearPlane ? f->depth : nearPlane);
}

u32 BandFilter_RunPrimitive(void* record) { return CallMethod(g_filters.bandMethod, record); }

void BandFilter_FillBands(const BandFilter* f) {
  const u32 a = Texel(128.0f, f), b = Texel(255.0f, f);
  // The colour changes every 32 texels: 0 to 31 are dark, 32 to 63 bright, 64 to 95 dark again.
  for (u32 i = 0; i < kCameraFilterTexels; ++i) g_filters.texels[i] = (i / 32) % 2 ? b : a;
}

void BandFilter_FillSolid(const BandFilter* f) {
  const u32 b = Texel(255.0f, f);
  for (u32& t : g_filters.texels) t = b;
}

void BandFilter_AddNoise(const BandFilter* f) {
  const f32 want = f->interference * f32(kCameraFilterTexels);
  // Limits the number while it is still a float, because converting one too large for a u32 is
  // undefined. A NaN or a negative value gives 0.
  const u32 n = want > 0.0f ? (want < f32(kNoiseMax) ? u32(want) : kNoiseMax) : 0;
  for (u32 i = 0; i < n; ++i) {
    // The remainder keeps the index in the table even if the random value is 1 after rounding to
    // f32. A texel may be picked more than once and is then scaled again.
    u32& t = g_filters.texels[u32(Random() * f32(kCameraFilterTexels)) % kCameraFilterTexels];
    const f32 r = Random();
    // One factor for all three channels darkens the texel without changing its hue much.
    const u32 red = u32(f32((t >> 16) & 0xFF) * r), green = u32(f32((t >> 8) & 0xFF) * r), blue = u32(f32(t & 0xFF) * r);
    t = red << 16 | green << 8 | blue;
  }
}

// ---- Hand-camera filter

HandiCamFilter* HandiCamFilter_Create(QTask* parent, f32 red, f32 green, f32 blue, f32 depth) {
  auto* f = QTask_As<HandiCamFilter>(QTask_New(parent, g_filters.handiType, nullptr));
  f->red = red;
  f->green = green;
  f->blue = blue;
  f->depth = depth;
  f->blinkPhase = 0;
  // Starts at the present, so the first tick does not count the time before the filter existed.
  f->lastTime = Now();
  f->font = Sprite_Create(g_filters.timeCodeFont.text);
  f->timeCode = f->font ? Text_Create(f->font, 0, 0, "") : nullptr;
  f->battery = Sprite{};
  // Remembers whether the load worked, for both the drawing and HandiCamFilter_OnDelete, which
  // must not unload a sprite that was not loaded.
  f->hasBattery = Sprite_Load(&f->battery, g_filters.batterySprite.text) != nullptr;
  return f;
}

// As with the band style, the font reaches filters created later, while the offsets act from the
// next draw on.
void HandiCamFilter_SetFont(const char* name, i32 xOffset, i32 yOffset) {
  if (!SetName(g_filters.timeCodeFont, name, "HandiCamFilter_SetFont")) return;
  g_filters.timeCodeX = xOffset;
  g_filters.timeCodeY = yOffset;
}

void HandiCamFilter_SetBatterySprite(const char* name, i32 xOffset, i32 yOffset) {
  if (!SetName(g_filters.batterySprite, name, "HandiCamFilter_SetBatterySprite")) return;
  g_filters.batteryX = xOffset;
  g_filters.batteryY = yOffset;
}

void HandiCamFilter_OnDelete(QTask* task, void*) {
  auto* f = QTask_As<HandiCamFilter>(task);
  if (f->hasBattery) Sprite_Unload(&f->battery);
  f->hasBattery = 0;
  FreeText(f->timeCode);
  FreeSprite(f->font);
}

void HandiCamFilter_OnTick(QTask* task, void*) {
  auto* f = QTask_As<HandiCamFilter>(task);
  const u32 now = Now();
  // Unsigned subtraction stays right when the clock wraps: from 0xFFFFFFF0 to 0x10 it gives 32.
  const u32 elapsed = now - f->lastTime;
  // 1000 clock units add 24 frames, which CameraFilter_FormatTimeCode shows as one second.
  g_filters.timeCode += f32(elapsed) * 0.024f;
  f->blinkPhase += f32(elapsed) * 0.001f;
  // The phase runs from 0 to 1.5; the battery is hidden in the first half and shown in the second.
  if (f->blinkPhase > 1.5f) f->blinkPhase = 0;
  f->lastTime = now;
}

void CameraFilter_FormatTimeCode(f32 timeCode, char* out, u32 size) {
  // Beyond the largest whole frame count a word holds the code stands at it.
  const i64 f = timeCode >= 2147483647.0f ? 2147483647 : timeCode > 0.0f ? i64(timeCode) : 0;
  // Hours, minutes, seconds and frames, with 1440 frames to the minute. 87869 frames are 3661
  // seconds and 5 frames, printed as "01 : 01 : 01 : 05".
  std::snprintf(out, size, "%2.2d : %2.2d : %2.2d : %2.2d", int(f / 1440 / 60), int(f / 1440 % 60), int(f / 24 % 60),
                int(f % 24));
}

void HandiCamFilter_OnDraw(QTask* task, void*) {
  auto* f = QTask_As<HandiCamFilter>(task);
  Submit(g_filters.handiPrimitive, task, f->depth, HandiSorted);
  const Rect v = ViewRect();
  const CameraFilterState& g = g_filters;
  if (f->timeCode) {
    char text[48];
    CameraFilter_FormatTimeCode(g.timeCode, text, sizeof text);
    DrawText(f->timeCode, text, v.x + v.w * 0.9f - f32(g.timeCodeX), v.y + v.h * 0.8f - f32(g.timeCodeY), f->depth);
  }
  // Comes after the time code, so a missing battery sprite does not suppress the text. The checks
  // protect the access to the first frame and the division by its width.
  if (!f->hasBattery || f->battery.frameCount == 0 || f->battery.frames[0].width <= 0) return;
  const SpriteFrame& frame = f->battery.frames[0];
  const f32 alpha = f->blinkPhase >= 0.75f ? 1.0f : 0.0f;
  const f32 x0 = v.x + v.w * 0.1f + f32(g.batteryX), y0 = v.y + v.h * 0.2f + f32(g.batteryY);
  // The width is 7% of the view and the height follows the frame's proportions: in a view 640
  // wide, a 32 by 16 frame becomes 44.8 by 22.4.
  const f32 w = 0.07f * v.w, h = f32(frame.height) * w / f32(frame.width);
  Draw2D_SpriteQuadAlphaDepth(&f->battery, x0, y0, x0 + w, y0, x0, y0 + h, x0 + w, y0 + h, 128.0f, 128.0f, 128.0f,
                              f->depth, alpha, 0, 0x10c0000u, 0);
}

u32 HandiCamFilter_RunPrimitive(void* record) { return CallMethod(g_filters.handiMethod, record); }
