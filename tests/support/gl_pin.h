// Mesa's drivers are unloaded when the GL context goes, and the leak report at exit could then
// no longer tell their allocations (tests/support/lsan.supp excuses those) from ours: a test
// program that draws through OpenGL keeps them loaded.
#pragma once
#include <dlfcn.h>

inline bool GL_PinDrivers() {
  for (const char* lib : {"libEGL_mesa.so.0", "libGLX_mesa.so.0", "libglapi.so.0", "swrast_dri.so",
                          "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
    dlopen(lib, RTLD_NOW | RTLD_NODELETE);
  return true;
}
