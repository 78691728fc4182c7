// The real start-up table fills every hook table, service, list and cross-layer handler that a
// lower layer takes from a higher one, binds every handler of another module's event at its
// own start, and its stop takes all of it back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/startup.h"
#include "core/level/param_decl.h"
#include "core/level/param_enum.h"
#include "core/task.h"
#include "game/weapons/config_weapon.h"
#include "tests/app/wiring/wiring_checks.h"

namespace {

using namespace wiring_checks;

// Nothing draws: no window system and no sound server.
const bool kHeadless =
    (setenv("SDL_VIDEODRIVER", "dummy", 0), setenv("SDL_AUDIODRIVER", "dummy", 1), true);

// The names a parameter's enumeration offers.
std::vector<std::string> Offered(const EnumList* list) {
  struct Collect {
    EnumVisitor visitor;
    std::vector<std::string> names;
  } c{{list, [](EnumVisitor* v, const EnumOffer* o) {
         if (EnumList_Matches(v->list, o->name)) reinterpret_cast<Collect*>(v)->names.push_back(o->name);
       }, nullptr}, {}};
  list->fill(&c.visitor);
  return c.names;
}

TEST(Wiring, TheStartUpFillsEveryHookAndItsStopTakesThemBack) {
  Startup_Start();
  EXPECT_EQ(Problems(), "");
  // The weapon configuration's hearing ranges offer the AI's range constants, registered after it.
  const u16 config = WeaponConfig_GetTypeId();
  ParamList* params = nullptr;
  QTask probe{};
  probe.type = config;
  QTask_GetHandler(config, ParamEvent_GetDeclarations())(&probe, &params);
  std::vector<std::string> ranges;
  if (params && params->count > 46) ranges = Offered(static_cast<const EnumList*>(params->entries[46].extra));
  std::sort(ranges.begin(), ranges.end());
  EXPECT_EQ(ranges, (std::vector<std::string>{"HUMANAI_DETECTIONEVENT_GUNSHOT_RANGE",
                                              "HUMANAI_DETECTIONEVENT_GUNSHOT_SILENCED_RANGE"}));
  Startup_Stop();
  for (const TableCheck& t : Tables()) EXPECT_TRUE(t.empty()) << t.name << " outlives the stop";
  for (const HookCheck& h : Hooks()) EXPECT_FALSE(h.set()) << h.name << " outlives the stop";
}

}  // namespace
