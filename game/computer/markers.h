// Map markers: while the map screen is open objects mark themselves over the map picture. The
// marker record carries the map camera; an object points it at its own place and turn and
// calls the drawing functions here: a sprite, an outline shape turned with its heading, or a
// label that depends on the zoom level. ComputerHilight objects let a level mark chosen objects.
// Here too: the map projection and the word-wrapping text the objectives and log pages use.
#pragma once
#include "core/level/levelexpr.h"
#include "core/math.h"
#include "core/task.h"
#include "core/types.h"

struct Sprite;

struct MapMarkerRecord {
  const f64* cameraPosition;
  const Mat3* cameraOrientation;
  f32 lens;
  const f64* objectPosition;
  const Mat3* objectOrientation;
  f32 radius;
  Sprite* sprite;
  i32 kind;    // -1 none
  i32 colour;  // -1 none
  const char* label1;  // text resource name, zoom level 1
  const char* label2;  // zoom levels 2 and 3
};
void MapMarkerRecord_Reset(MapMarkerRecord* record);

constexpr u32 kComputerHilightIds = 64;

struct ComputerHilight {
  QTask header;
  f64 position[3];
  LevelExpression condition;
  char* spriteName;  // heap, or none
  char idList[256];
  i32 idCount;
  i32 ids[kComputerHilightIds];
  Sprite* sprite;
  char kindText[32];
  i32 kind;
  char colourText[32];
  i32 colour;
  char label1[256];
  char label2[256];
};

// The marker drawer's events. They are allocated at the start of the game's type list, before
// any type that draws itself on the map is defined, so that each binds its handler at its own
// start; freed at the end of the stop.
void ComputerObject_DefineEvents();
void ComputerObject_FreeEvents();
int ComputerObject_GetDrawEventId();
int ComputerObjectEvent_DrawDetail();
int ComputerObjectEvent_DrawLine();

// The marker drawer under the map page: at each screen draw it sends the objects its filter
// bits select the draw-on-map event with a record carrying the map camera.
constexpr u32 kComputerMarkPeople = 0x01, kComputerMarkVehicles = 0x02, kComputerMarkHilights = 0x04,
              kComputerMarkCameras = 0x08, kComputerMarkProximity = 0x10;
struct ComputerObject {
  QTask header;
  u32 filter;
};
void ComputerObject_Init();
void ComputerObject_Shutdown();
u16 ComputerObject_GetTypeId();
QTask* ComputerObject_New(QTask* parent);
void ComputerObject_SetFilter(QTask* drawer, u32 bits);

void ComputerHilight_Init();
void ComputerHilight_Shutdown();
u16 ComputerHilight_GetTypeId();
struct QTaskList* ComputerHilight_GetList();
// Numbers and ranges a-b separated by spaces; at most 64 ids, each number bounded.
i32 ComputerHilight_ParseIds(const char* text, i32 out[kComputerHilightIds]);

// The map projection: a camera-space vector to the screen, and a world point through the
// record's camera (depth: its camera-space z, the height above the point for the map camera).
void Computer_WorldToMap(f32* x, f32* y, const f32 camera[3], const MapMarkerRecord* record);
void Computer_ProjectPoint(f32* x, f32* y, f32* depth, const f64 point[3], const MapMarkerRecord* record);
// The heading the marker shape turns with: from the horizontal part of the forward (y) axis;
// 0 when that is zero.
f32 ComputerMap_MarkerHeading(const Mat3* orientation);

void ComputerMap_DrawMarkerSprite(const MapMarkerRecord* record);
// The record's sprite at one of its frames (the frame number wraps at the sprite's frame count),
// centred on the object's place on the map.
void ComputerMap_DrawMarkerFrame(const MapMarkerRecord* record, u32 frame);
// How many markers the drawer's last pass drew with that sprite (at most 64 are counted).
u32 ComputerMap_CountMarkersDrawn(const Sprite* sprite);
void ComputerMap_DrawMarker(const MapMarkerRecord* record);
void ComputerMap_DrawMarkerLabel(const MapMarkerRecord* record, i32 zoomLevel);
// Words wrapped to the width; the y below the last line.
i32 ComputerText_DrawWrapped(i32 x, i32 y, f32 depth, i32 width, i32 ignored, const char* text, Sprite* font,
                             i32 colour);
// The map computer's text tints (0 to 128 per channel); an index outside the table is held to it.
void Computer_GetTextColour(i32 index, f32 out[3]);
