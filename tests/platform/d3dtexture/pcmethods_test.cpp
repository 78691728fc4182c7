// The platform's method sets.
#include "platform/display/pcmethods.h"

#include <gtest/gtest.h>

#include "core/rendermode.h"
#include "tests/support/fatal.h"

namespace {

// Installs the strip methods in a new registry and removes them again; the id is kept because the
// getter returns kRenderMethodNone afterwards, while the name lookup needs it.
TEST(PCMethods, StripMethodSetCreatesAndFreesItsMethod) {
  ErrorCatcher errors;
  RenderMode_Init();
  PCStrip_InstallMethods();
  i32 id = PCStrip_GetDrawStripMethod();
  EXPECT_STREQ(Method_GetName(id), "QVertex:DrawStrip");
  PCStrip_RemoveMethods();
  EXPECT_EQ(Method_GetName(id), nullptr);
  EXPECT_EQ(PCStrip_GetDrawStripMethod(), kRenderMethodNone);
}

}  // namespace
