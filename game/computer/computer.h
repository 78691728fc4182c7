// The map computer: the hand-held device with the map, the objectives and the log. A mission
// loads its resources (fonts, sprites, pictures) and frees them at its end.
#pragma once
#include "core/math.h"
#include "core/task.h"
#include "core/tasklist.h"
#include "platform/assets2d/sprite.h"
#include "render/screen/viewporttask.h"
#include "world/qobj.h"
#include "world/rigiddyncubeobj.h"

struct Rain;

constexpr int kComputerHighlights = 19;

// The device's resources, loaded for a mission: its resource files, its three fonts and its
// sprites (held in place here).
struct ComputerResources {
  void* deviceResources;  // "COMPUTER:computer.res"
  void* texts;            // "LANGUAGE:computer.res"
  void* objectiveTexts;   // "LANGUAGE:objectives.res"
  Sprite* font1;
  Sprite* font3;
  Sprite* font4;
  Sprite pointer;
  Sprite arrows[4][3];
  Sprite arrowUp[3];
  Sprite arrowDown[3];
  Sprite plus[3];
  Sprite minus[3];
  Sprite sphere[3];
  Sprite objectives[2];
  Sprite highlights[kComputerHighlights];
  const char* highlightNames[kComputerHighlights];
};

// The device while the player uses it: under the carrier's body, holding the device model in
// front of the eye, with its own viewport for the map.
struct ComputerTask {
  RigidDynCubeObj rigid;
  Vec3d eyePosition;
  Mat3 eyeOrientation;
  ViewportQTask* viewport;
  ViewRecord view;
};

// What the map computer needs of the carrier (the player's body) and of the objects above this
// layer, handed in by them. A function not handed in reads as nothing (no motion, no list).
struct ComputerCarrierFunctions {
  void (*getEye)(QTask* carrier, Vec3d* position, Mat3* orientation);
  // The first two channel values of the carrier's input frame: the mouse's motion.
  void (*getMotion)(QTask* carrier, f32* dx, f32* dy);
  QTaskList* (*getPeople)();
  QTaskList* (*getMines)();
  void (*setOffMine)(QTask* mine);  // its countdown flag set, 9 ticks to go
  QTaskList* (*getCameraLenses)();
  QTaskList* (*getGunHolders)();
};
void Computer_SetCarrierFunctions(const ComputerCarrierFunctions* functions);
const ComputerCarrierFunctions* Computer_GetCarrierFunctions();

void Computer_Init();
void Computer_Shutdown();
u16 Computer_GetTypeId();
ComputerTask* Computer_New(QTask* carrier);
void Computer_DeleteCurrent();
// None without a current computer.
ViewportQTask* Computer_GetViewport();
ViewRecord* Computer_GetView();
void Computer_SetMapEnabled(u8 on);
u8 Computer_IsMapEnabled();
// The carrier's mouse motion this tick, as its input frame holds it; (0, 0) without a carrier.
void Computer_GetMotion(f32* dx, f32* dy);
// The active profile's invert-mouse word (`mouseNotInverted`; none without a
// profile). The carrier's input frame holds the vertical motion negated while it is set, so
// that the pointer, turning it back, follows the mouse either way.
bool Computer_IsMouseInverted();

// A missing file is the resource system's fatal error naming it; a malformed sprite or font its
// loader's.
void Computer_LoadResources();
void Computer_FreeResources();
ComputerResources* Computer_GetResources();
// The highlight sprite of that name ("COMPUTER:h_mine.spr" and the like); null when no highlight
// has the name or its sprite is not loaded.
Sprite* Computer_FindHighlightSprite(const char* name);
// The open map computer, or none.
QTask* Computer_GetCurrent();
// While the device is open it holds the current rain off and gives it back as it was when it
// closes. Switching that rain meanwhile (a level's rain switch) changes what it gives back
// instead of the rain; any other rain is switched at once.
void Computer_SwitchRain(Rain* rain, u8 on);
// The log becomes empty.
void ComputerLog_Clear();
// Appends a text (the pointer is kept: it must stay valid while logged); the 51st drops the oldest.
void ComputerLog_AddText(const char* text);
