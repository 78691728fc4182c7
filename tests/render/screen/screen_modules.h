// The modules the screen-space renderer stands on and the screen-space modules themselves,
// started after the display and its viewports and stopped before them.
#pragma once
#include "core/file.h"
#include "core/level/param_types.h"
#include "core/resource.h"
#include "core/script/symbols.h"
#include "core/task.h"
#include "level/level.h"
#include "platform/assets2d/draw2d.h"
#include "platform/assets2d/palette.h"
#include "platform/assets2d/texture.h"
#include "platform/display/sortrender.h"
#include "platform/display/transcontext.h"
#include "platform/localfile.h"
#include "render/objectdraw.h"
#include "render/screen/cameracontrol.h"
#include "render/screen/debugtext.h"
#include "render/screen/fadeout.h"
#include "render/screen/lodsettings.h"
#include "render/screen/screen.h"
#include "render/screen/screengrab.h"
#include "render/screen/viewporttask.h"

// Brings up what a screen-space test needs in one fixed order: files and resources, then textures
// and draw primitives, then scripts, tasks and levels, and the screen modules last. The stop
// function walks the same list backwards, so the two are called as a pair. The fixture calls this
// once memory, render mode, display and viewports are up, and binds its recording functions
// afterwards.
inline void ScreenModules_Start() {
  FS_Init();
  LocalDevice_Register();
  Resource_Init();
  Palette_Init();
  Texture_Init();
  QVertex_Init();
  TransContext_Init();
  SortRender_Init();
  Script_Init();
  QTask_Init();
  ObjectDraw_Init();
  ParamTypes_Init();
  Level_Init();
  Screen_Init();
  ViewportQTask_Init();
  CameraControl_Init();
  DebugText_Init();
  FadeOut_Init();
  LODSettings_Init();
  ScreenGrab_Init();
}

// A module added to the start list needs its shutdown at the mirrored place here. The fixture
// expects no live memory blocks after teardown.
inline void ScreenModules_Stop() {
  ScreenGrab_Shutdown();
  LODSettings_Shutdown();
  FadeOut_Shutdown();
  DebugText_Shutdown();
  CameraControl_Shutdown();
  ViewportQTask_Shutdown();
  Screen_Shutdown();
  Level_Shutdown();
  ParamTypes_Shutdown();
  ObjectDraw_Shutdown();
  QTask_Shutdown();
  Script_Shutdown();
  SortRender_Shutdown();
  TransContext_Shutdown();
  QVertex_Shutdown();
  Texture_Shutdown();
  Palette_Shutdown();
  Resource_Shutdown();
  LocalDevice_Unregister();
  FS_Shutdown();
}
