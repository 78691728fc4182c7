// Camera filters: small tasks that lay a look over a view, children of the task that shows it,
// drawn on the screen's draw event.
//   LineFilter        thin coloured scan lines and random dashes
//   WideScreenFilter  cinema bars
//   BandFilter        a surveillance picture: tinted bands with interference, "CAMERA %d"
//   HandiCamFilter    a hand-held camera: double scan lines, corner brackets, a running time
//                     code and a blinking battery
// The line, band and hand-camera filters queue a primitive of their own name whose render
// method ("DrawLineFilter", "DrawBandFilter", "DrawHandiCamFilter") only the Direct3D mode
// binds; the bars, label, time code and battery are ordinary 2D drawing.
#pragma once
#include "core/random.h"
#include "core/task.h"
#include "core/types.h"
#include "platform/assets2d/sprite.h"
#include "platform/assets2d/text.h"
#include "platform/assets2d/texture.h"
#include "platform/display/viewport.h"

enum : i32 {
  CAMERAFILTER_TYPE_NONE = 0,
  CAMERAFILTER_TYPE_LINE = 1,
  CAMERAFILTER_TYPE_BAND = 2,
  CAMERAFILTER_TYPE_BAND_UPDATE = 3,  // a band filter that first advances the camera number
  CAMERAFILTER_TYPE_HANDICAM = 4,
};

constexpr u32 kCameraFilterTexels = 256;  // the band image, 16 x 16
constexpr u32 kCameraFilterNameSize = 128;
constexpr f32 kCameraFilterTimeCodeStart = 21600.0f;  // frames at 24 a second: 15 minutes
constexpr i32 kCameraFilterCameras = 9;

struct LineFilter {
  QTask task;
  f32 red, green, blue;  // 0..1
  f32 depth;             // the sorted key and the drawing depth
  f32 amount;            // strength of the random dashes
  u32 sorted;            // 0: drawn at once during the draw event
};

struct WideScreenFilter {
  QTask task;
  f32 red, green, blue;  // the 2D scale, 0 black
  f32 depth;             // stored, not used
  f32 width, height, x, y;
  f32 barHeight;
};

struct BandFilter {
  QTask task;
  f32 depth;
  f32 interference;
  f32 maxInterference;  // 0: only a tinted rectangle
  TextureRecord bandTexture;
  i32 flickerCounter, flickerPeriod;
  i32 burstCounter, burstPeriod;
  i32 cameraNumber;
  f32 red, green, blue;  // each 0..1
  Sprite* labelFont;     // null when the style's font did not load
  TextObject* label;     // made once with the filter, so that drawing allocates nothing
};

struct HandiCamFilter {
  QTask task;
  f32 red, green, blue;
  f32 depth;
  Sprite* font;  // the time code's; null when it did not load
  Sprite battery;
  u32 hasBattery;
  f32 blinkPhase;  // seconds, 0..1.5
  u32 lastTime;    // milliseconds of the clock
  TextObject* timeCode;
};

// The record of the four primitives, and of the sorted entries, which are laid out alike.
struct CameraFilterPrimitive {
  PrimitiveRecord header;
  QTask* filter;
};

using CameraFilterClock = u32 (*)();

void CameraFilter_Init();
void CameraFilter_Shutdown();
// Milliseconds for the hand camera's time code and blink; without a clock time stands still.
void CameraFilter_SetClock(CameraFilterClock clock);
CameraFilterClock CameraFilter_GetClock();

u16 LineFilter_GetTypeId();
u16 WideScreenFilter_GetTypeId();
u16 BandFilter_GetTypeId();
u16 HandiCamFilter_GetTypeId();
i32 LineFilter_GetPrimitive();
i32 WideScreenFilter_GetPrimitive();
i32 BandFilter_GetPrimitive();
i32 HandiCamFilter_GetPrimitive();

LineFilter* LineFilter_Create(QTask* parent, f32 red, f32 green, f32 blue, f32 depth, u32 sorted);
void LineFilter_SetAmount(LineFilter* filter, f32 amount);
WideScreenFilter* WideScreenFilter_Create(QTask* parent, f32 red, f32 green, f32 blue, f32 depth, f32 width, f32 height,
                                          f32 x, f32 y, f32 barHeight);
BandFilter* BandFilter_Create(QTask* parent, f32 depth, f32 red, f32 green, f32 blue, i32 flickerPeriod,
                              i32 burstPeriod, f32 maxInterference);
void BandFilter_SetParams(BandFilter* filter, f32 red, f32 green, f32 blue);
// A font name that does not fit is refused with a warning; the style stays as it was.
void BandFilter_SetStyle(const char* fontName, f32 xFraction, f32 yFraction, f32 xOffset, f32 yOffset);
void BandFilter_NextCameraNumber();
i32 BandFilter_GetCameraNumber();
HandiCamFilter* HandiCamFilter_Create(QTask* parent, f32 red, f32 green, f32 blue, f32 depth);
void HandiCamFilter_SetFont(const char* name, i32 xOffset, i32 yOffset);
void HandiCamFilter_SetBatterySprite(const char* name, i32 xOffset, i32 yOffset);

// The handlers (the draw event's take the task alone).
void LineFilter_OnDraw(QTask* filter, void* unused);
void WideScreenFilter_OnDraw(QTask* filter, void* unused);
void BandFilter_OnDraw(QTask* filter, void* unused);
void BandFilter_OnTick(QTask* filter, void* unused);
void BandFilter_OnDelete(QTask* filter, void* unused);
void HandiCamFilter_OnDraw(QTask* filter, void* unused);
void HandiCamFilter_OnTick(QTask* filter, void* unused);
void HandiCamFilter_OnDelete(QTask* filter, void* unused);

// Primitives (CameraFilterPrimitive*): the first three call the active mode's draw method.
u32 LineFilter_RunPrimitive(void* record);
u32 WideScreenFilter_RunPrimitive(void* record);
u32 BandFilter_RunPrimitive(void* record);
u32 HandiCamFilter_RunPrimitive(void* record);

// The shared time code (frames at 24 a second) and its text, "hh : mm : ss : ff".
f32* CameraFilter_TimeCode();
void CameraFilter_FormatTimeCode(f32 timeCode, char* out, u32 size);
// The generator of the interference, the dashes and the time-code start.
RandState* CameraFilter_Random();

// The band image shared by all band filters, 0xAARRGGBB, rewritten on every band draw.
u32* CameraFilter_TexelTable();
void BandFilter_FillBands(const BandFilter* filter);
void BandFilter_FillSolid(const BandFilter* filter);
void BandFilter_AddNoise(const BandFilter* filter);

// The Direct3D mode's methods (the filter task).
u32 LineFilter_DrawD3D(void* filter);
u32 BandFilter_DrawD3D(void* filter);
u32 HandiCamFilter_DrawD3D(void* filter);
