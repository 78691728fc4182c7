// What the program hands its lower layers, read back from the modules that hold it: the hook
// records (walked member by member), the single hooks and lists, and the handlers that types
// take for events of modules started after them or of a higher layer.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "ai/aicombat.h"
#include "ai/aidetection.h"
#include "ai/aievent.h"
#include "ai/humanai.h"
#include "ai/humansoldier.h"
#include "app/startup.h"
#include "core/level/param_decl.h"
#include "core/level/param_enum.h"
#include "core/task.h"
#include "engine_objects/physics/vehicle.h"
#include "game/computer/computer.h"
#include "game/computer/markers.h"
#include "game/game.h"
#include "game/menu/menumanager.h"
#include "game/weapons/config_weapon.h"
#include "humans/deathzone.h"
#include "humans/human.h"
#include "humans/humanattach.h"
#include "humans/humandamage.h"
#include "humans/humanmove.h"
#include "humans/humanplayerstates.h"
#include "humans/humanplayeruse.h"
#include "humans/humanweapon.h"
#include "humans/pickup.h"
#include "render/effects/camerafilter.h"
#include "render/effects/raindyncubeobj.h"
#include "render/screen/cameracontrol.h"
#include "weapons/binoculars.h"
#include "weapons/bullethole.h"
#include "weapons/flashbang.h"
#include "weapons/gunshot.h"
#include "world/geometry.h"
#include "world/terrain.h"
#include "world/trace.h"

#include "tests/support/hook_table.h"

namespace wiring_checks {

// Every hook record a lower layer is handed, read back from the module that holds it: the
// members left unset ("" when none).
struct TableCheck {
  const char* name;
  std::function<std::string()> unset;
  std::function<bool()> empty;
};
template <HookTable T>
inline TableCheck Table(const char* name, const T* (*get)()) {
  return {name, [get] { return HookTable_Unset(*get()); }, [get] { return HookTable_IsEmpty(*get()); }};
}
inline std::vector<TableCheck> Tables() {
  return {
      Table("GameFlowFunctions", Game_GetFlowFunctions),
      Table("GameHumanFunctions", Game_GetHumanFunctions),
      {"MenuFlowFunctions", [] { return HookTable_Unset(MenuManager_GetFlowFunctions()); },
       [] { return HookTable_IsEmpty(MenuManager_GetFlowFunctions()); }},
      Table("MenuGameFunctions", MenuManager_GetGameFunctions),
      Table("ComputerCarrierFunctions", Computer_GetCarrierFunctions),
      Table("HumanBrainFunctions", Human_GetBrainFunctions),
      Table("HumanPlayerUseFunctions", HumanPlayer_GetUseFunctions),
      Table("DeathZoneTrainFunctions", DeathZone_GetTrainFunctions),
      Table("HumanSoldierObjectFunctions", HumanSoldier_GetObjectFunctions),
      Table("AICombatGunFunctions", AICombat_GetGunFunctions),
      Table("HumanAIObjectFunctions", HumanAI_GetObjectFunctions),
      Table("TerrainRenderFunctions", Terrain_GetRenderFunctions),
      Table("CameraControlMicrophoneFunctions", CameraControl_GetMicrophoneFunctions),
  };
}

// The single functions a lower layer is handed.
struct HookCheck {
  const char* name;
  std::function<bool()> set;
};
inline std::vector<HookCheck> Hooks() {
  return {
      {"Pickup_SetGunFactory", [] { return Pickup_GetGunFactory() != nullptr; }},
      {"Human_SetBloodDecalFunction", [] { return Human_GetBloodDecalFunction() != nullptr; }},
      {"GunShot_SetHoleTextureQuery", [] { return GunShot_GetHoleTextureQuery() != nullptr; }},
      {"HumanAttach_SetSpawnFunction", [] { return HumanAttach_GetSpawnFunction() != nullptr; }},
      {"Human_SetFootstepEventRaise", [] { return Human_GetFootstepEventRaise() != nullptr; }},
      {"HumanPlayer_SetWorldEventRaise", [] { return HumanPlayer_GetWorldEventRaise() != nullptr; }},
      {"HumanWeapon_SetWorldEventRaise", [] { return HumanWeapon_GetWorldEventRaise() != nullptr; }},
      {"CameraFilter_SetClock", [] { return CameraFilter_GetClock() != nullptr; }},
      {"BinocularOverlay_SetClock", [] { return BinocularOverlay_GetClock() != nullptr; }},
      {"RainDynCubeObj_SetStateCallback", [] { return RainDynCubeObj_GetStateCallback() != nullptr; }},
      {"Vehicle_SetList", [] { return Vehicle_GetList() != nullptr && Vehicle_GetList() == Game_GetVehicleList(); }},
      {"World_SetProbeFilterEvent",
       [] {
         return World_GetProbeFilterEvent() != kTraceNoFilter &&
                World_GetProbeFilterEvent() == u8(GameEvent_CollisionTraceFilter());
       }},
  };
}

// Handlers the Parts bind on types for events of a module started later, or of a higher layer.
struct Binding {
  const char* type;
  int (*event)();
  bool bound;  // false: the type answers the event with no handler of its own
};
inline int MapDraw() { return ComputerObject_GetDrawEventId(); }
inline int MapDetail() { return ComputerObjectEvent_DrawDetail(); }
inline int WorldEvent() { return HumanAI_GetWorldEventId(); }
inline int BulletHoles() { return BulletHole_GetEventId(); }
inline int Flash() { return FlashBang_GetEventId(); }
const Binding kBindings[] = {
    // Everything the map computer's marker drawer sends its event to, and what passes it on.
    {"Human", MapDraw, true},          {"HumanPlayer", MapDraw, true},   {"HumanSoldier", MapDraw, true},
    {"GenericPickup", MapDraw, true},  {"Vehicle", MapDraw, true},       {"Car", MapDraw, true},
    {"Heli", MapDraw, true},           {"Mine", MapDraw, true},          {"AIStationaryGunHolder", MapDraw, true},
    {"SCameraLens", MapDraw, true},    {"SCameraLens", MapDetail, true}, {"Terminal", MapDraw, true},
    {"Radio", MapDraw, true},          {"Cabinet", MapDraw, true},       {"Switch", MapDraw, true},
    {"Door", MapDraw, true},           {"Building", MapDraw, true},      {"ComputerHilight", MapDraw, true},
    {"ConditionalContainer", MapDraw, true}, {"GuardGenerator", MapDraw, true},
    // The brains hear the world through their bodies.
    {"Human", WorldEvent, true},       {"HumanSoldier", WorldEvent, true}, {"HumanPlayer", WorldEvent, true},
    // The player is blinded and deafened by flash bangs.
    {"HumanPlayer", Flash, true},
    // A switch takes no bullet holes; the rigid objects it derives from do.
    {"Switch", BulletHoles, false},    {"EditRigidObj", BulletHoles, true},
};

// Everything of the above that is not as the program must have it, one line each ("" when all
// is installed and bound).
inline std::string Problems() {
  std::string out;
  for (const TableCheck& t : Tables())
    if (const std::string unset = t.unset(); !unset.empty())
      out += std::string(t.name) + ": members " + unset + " unset\n";
  for (const HookCheck& h : Hooks())
    if (!h.set()) out += std::string(h.name) + ": not installed\n";
  if (QTaskType_GetSkippedBindingCount() != 0)
    out += std::string("bound before its event existed, first by ") + QTaskType_GetFirstSkippedBinding() + "\n";
  for (const Binding& b : kBindings) {
    const int event = b.event();
    const u16 type = QTaskType_FindByName(b.type);
    if (event < 0 || (QTask_GetHandler(type, event) != nullptr) != b.bound)
      out += std::string(b.type) + (b.bound ? ": no handler" : ": a handler") + " of event " + std::to_string(event) +
             "\n";
  }
  return out;
}

}  // namespace wiring_checks
