// Two small task types around the menu manager: MenuLoader, a level object that loads a menu
// script into the running game's screen or removes it, and BackgroundFX, the main menu's
// background of slowly turning and breathing figures of thin green lines.
#pragma once
#include "core/task.h"
#include "core/types.h"
#include "game/menu/menumanager.h"

struct MenuLoaderTask {
  QTask header;
  char path[kMenuPathSize];
  u8 loadButton;    // never filled from level files
  u8 unloadButton;
};

struct BackgroundFXTask {
  QTask header;
  f32 time;  // ticks
};

void MenuLoader_DefineType();
void MenuLoader_Shutdown();
u16 MenuLoader_GetTypeId();
void MenuLoader_OnLevelLoaded(QTask* task, void* param);

void BackgroundFX_DefineType();
void BackgroundFX_Shutdown();
u16 BackgroundFX_GetTypeId();
QTask* BackgroundFX_New(QTask* parent);
void BackgroundFX_Draw(QTask* task, void* param);
// All three figures for time t (the draw calls it for t and t + 1).
void BackgroundFX_DrawFigures(f32 t);
