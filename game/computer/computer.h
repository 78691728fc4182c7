// The map computer: the hand-held device with the map, the objectives and the log. A mission
// loads its resources (fonts, sprites, pictures) and frees them at its end.
#pragma once
#include "core/task.h"
#include "platform/assets2d/sprite.h"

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

void Computer_LoadResources();
void Computer_FreeResources();
ComputerResources* Computer_GetResources();
// The open map computer, or none.
QTask* Computer_GetCurrent();
// The log becomes empty.
void ComputerLog_Clear();
// Appends a text (the pointer is kept: it must stay valid while logged); the 51st drops the oldest.
void ComputerLog_AddText(const char* text);
