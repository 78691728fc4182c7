// The map screen, page 1 of the map computer: the computer's viewport shows the mission area
// from straight above through a camera this page steers, 225 m over the terrain, at one of
// four zoom levels; buttons pan and zoom, a click picks what lies under the pointer. A level
// may confine the camera to a square with a DefineComputerLimit.
#pragma once
#include "core/math.h"
#include "core/task.h"
#include "core/types.h"

struct ComputerStartup;
struct LineFilter;
struct MenuItemTask;

constexpr i32 kComputerZoomLevels = 4;
constexpr f64 kComputerMapHeight = 921600.0;  // 225 m

struct ComputerMap {
  QTask header;
  Mat3 orientation;
  Mat3 baseOrientation;
  f32 lens;
  LineFilter* lineFilter;
  f32 noiseAmount;
  i32 noiseCountdown;
  i32 clickTimer;
  i32 secondTimer;
  f32 clickX, clickY;
  QTaskHandle tracked;
  ComputerStartup* startup;
  QTask* markerDrawer;
  QTaskHandle selectedCamera;  // weak: a lens deleted while selected is dropped
  u32 previousMouse;
  MenuItemTask* itemTask;
};

// A level object that holds only a position and the side of its square.
struct DefineComputerLimit {
  QTask header;
  f64 position[3];
  f32 size;  // metres
};

struct ComputerLimit {
  Vec3d position;
  f32 size;  // metres
};

void ComputerMap_Init();
void ComputerMap_Shutdown();
u16 ComputerMap_GetTypeId();
void DefineComputerLimit_Init();
void DefineComputerLimit_Shutdown();
u16 DefineComputerLimit_GetTypeId();

ComputerMap* ComputerMap_New(QTask* parent);
ComputerMap* ComputerMap_GetCurrent();
// The zoom level held to 0..3 (scripts may write any value into it).
i32 ComputerMap_GetZoomLevel();
void ComputerMap_ResetZoom();
void ComputerMap_SetPlayer(QTask* player);
QTask* ComputerMap_GetPlayer();
int ComputerMapEvent_IsTrackable();
void ComputerMap_SetLens(ComputerMap* page, f32 lens);
void ComputerMap_Track(ComputerMap* page, QTask* object);
const ComputerLimit* ComputerLimit_GetActive();
// The security camera lens picked last on the page, while it exists.
QTask* ComputerMap_GetSelectedCamera(const ComputerMap* page);

// The camera position, world units; it outlives pages.
Vec3d* ComputerMap_GetCameraPosition();
// tan of the half view angle of a zoom level (held to 0..3).
f32 ComputerMap_GetZoomLens(i32 level);
// Camera 225 m above the point; on an object: above the position its bounds start with.
void ComputerMap_CentreAt(ComputerMap* page, const Vec3d* point);
void ComputerMap_CentreOn(ComputerMap* page, QTask* object);
// x and y held inside the active limit's square.
void ComputerMap_KeepInLimit(Vec3d* position);
// Picks at a pointer position inside the computer's viewport.
void ComputerMap_Pick(ComputerMap* page, f32 px, f32 py);
