// Binoculars: a carried weapon that never fires. While the player holds them ready the eye
// zooms (alternate fire, zoom in and zoom out change the field of view) and the overlay replaces
// the weapon display: a range finder, a compass tape, twelve flickering level bars, the frame
// picture, a centre cross and turning lock-on markers over the humans in view, coloured by side.
//
// BinocularOverlay: the overlay, a child of the binoculars (or of a holder's viewport).
// BinocularOverlayHolder: a level object that shows the overlay on the game screen while its
// expression holds, for scripted scenes.
#pragma once
#include "core/level/levelexpr.h"
#include "core/math.h"
#include "core/random.h"
#include "core/task.h"
#include "core/types.h"
#include "platform/display/transcontext.h"
#include "weapons/gun.h"

struct TextObject;

constexpr i32 kBinocularFlickerBars = 12;
constexpr i32 kBinocularTracked = 10;
constexpr f32 kBinocularZoomOut = 1.04f;
constexpr f32 kBinocularZoomIn = 0.96f;
constexpr f64 kBinocularRange = 1000.0 * 4096.0;      // metres
constexpr f64 kBinocularRangeUSA = 914.4 * 4096.0;    // 3000 feet
constexpr i32 kBinocularForgetMs = 3000;
constexpr i32 kBinocularMarkerMs = 250;
constexpr i32 kBinocularTeamMarkedRed = 1;

// Half-angle tangents of the horizontal field of view.
struct BinocularArgs {
  f32 defaultTan;
  f32 minTan;
  f32 maxTan;
};

struct Binocular {
  Gun gun;
  i32 active;     // the binocular view is on
  i32 skipTick;   // set on deselection: the next trigger call does nothing
  i32 zoomToggle;
  QTaskHandle overlay;
  QTaskHandle zoomSound;
};

struct BinocularFlickerBar {
  f32 level;  // 0..1
  f32 decay;  // per draw
  i32 countdown;  // draws until the next jump
  i32 period;
};

struct BinocularTracked {
  QTaskHandle human;  // none: a free record
  i32 friendly;  // of a team other than 1
  i32 hidden;    // the line of sight is fully blocked
  i32 seen;      // in this draw
  f32 radius;    // on the screen, pixels
  f32 depth;
  i32 lastSeen;   // ms
  i32 firstSeen;  // ms
  f32 screen[2];
};

struct BinocularOverlay {
  QTask task;
  TextObject* rangeText;
  TextObject* letters[4];  // "W", "N", "E", "S"
  Mat3 orientation;        // camera: x right, y down, z forward
  Vec3d position;
  f32 tanHalfWidth;
  TransContext camera;
  Vec3d lookPoint;
  Vec3f lookDirection;
  RandState random;
  i32 humansInView;
  i32 markersDrawn;
  BinocularFlickerBar bars[kBinocularFlickerBars];
  BinocularTracked tracked[kBinocularTracked];
};

struct BinocularOverlayHolder {
  QTask task;
  LevelExpression expression;
  u8 value;
  QTaskHandle overlay;
};

void Binocular_Init();
void Binocular_Shutdown();
void BinocularOverlay_Init();
void BinocularOverlay_Shutdown();
u16 Binocular_GetTypeId();
u16 BinocularOverlay_GetTypeId();
u16 BinocularOverlayHolder_GetTypeId();

// The overlay of the binoculars, or null.
BinocularOverlay* Binocular_GetOverlay(Binocular* binoculars);
// The eye's camera for the overlay: the view's orientation turned by 270 degrees about its x
// axis (its up becomes the camera's down, its forward the camera's z).
void BinocularOverlay_CameraFromView(Mat3* out, const Mat3& view);
// Sets the camera the overlay draws with (position, orientation as above, tangent).
void BinocularOverlay_SetCamera(BinocularOverlay* overlay, const Vec3d& position, const Mat3& orientation,
                                f32 tanHalfWidth);
// The range finder's text for a hit at that distance (world units), or for none (negative).
void BinocularOverlay_FormatRange(char* out, u32 size, f64 distance, bool usa);
// The heading of a look direction on the compass, 0 to 2 pi: 0 along -x (west), pi/2 along +y.
f32 BinocularOverlay_Heading(const Vec3f& direction);
// The overlay's clock (ms); tests replace it, null restores the host's.
using BinocularClock = u32 (*)();
void BinocularOverlay_SetClock(BinocularClock clock);
BinocularClock BinocularOverlay_GetClock();
