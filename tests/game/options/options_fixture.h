// Shared by the options suites: a display mode as the platform offers one, and the file and
// script systems the options need, started and stopped together.
#pragma once
#include <cstdio>

#include "core/file.h"
#include "core/resource.h"
#include "core/script/symbols.h"
#include "platform/display/display.h"
#include "platform/localfile.h"

inline DisplayMode Mode(const char* device, u32 w, u32 h, u32 bits) {
  DisplayMode m{};
  m.width = w;
  m.height = h;
  m.bitsPerPixel = bits;
  std::snprintf(m.deviceId, sizeof m.deviceId, "%s", device);
  return m;
}

inline void OptionsFixture_Start() {
  FS_Init();
  LocalDevice_Register();
  Resource_Init();
  Script_Init();
}

inline void OptionsFixture_Stop() {
  Script_Shutdown();
  Resource_Shutdown();
  LocalDevice_Unregister();
  FS_Shutdown();
}
