#include "app/wiring.h"

#include "ai/aicombat.h"
#include "ai/aidetection.h"
#include "ai/aievent.h"
#include "ai/ainav.h"
#include "ai/humanai.h"
#include "ai/humansoldier.h"
#include "app/flow.h"
#include "app/timer.h"
#include "engine_objects/physics/vehicle.h"
#include "engine_objects/sound/soundsys.h"
#include "game/computer/computer.h"
#include "game/game.h"
#include "game/menu/menumanager.h"
#include "game/shell/levelflow.h"
#include "humans/deathzone.h"
#include "humans/human.h"
#include "humans/humanattach.h"
#include "humans/humancamera.h"
#include "humans/humandamage.h"
#include "humans/humanplayer.h"
#include "humans/humanplayerstates.h"
#include "humans/humanplayeruse.h"
#include "humans/humanweapon.h"
#include "humans/pickup.h"
#include "humans/playeroverlay.h"
#include "level/level.h"
#include "level_objects/bulletimpact.h"
#include "level_objects/cabinet.h"
#include "level_objects/door.h"
#include "level_objects/levelobject.h"
#include "level_objects/physicsobjects.h"
#include "level_objects/securitycamera.h"
#include "level_objects/soundobjects.h"
#include "level_objects/switch.h"
#include "level_objects/tba.h"
#include "level_objects/terminal.h"
#include "level_objects/vehicles/train.h"
#include "level_objects/wire.h"
#include "render/effects/camerafilter.h"
#include "render/effects/raindyncubeobj.h"
#include "render/qcube.h"
#include "render/screen/cameracontrol.h"
#include "render/terrainmesh.h"
#include "weapons/binoculars.h"
#include "weapons/bullethole.h"
#include "weapons/flashbang.h"
#include "weapons/grenade.h"
#include "weapons/gun.h"
#include "weapons/gunshot.h"
#include "weapons/mine.h"
#include "weapons/mountedgun.h"
#include "weapons/sentrygun.h"
#include "world/geometry.h"
#include "world/terrain.h"

namespace {

// ---- Adapters: a service in the shape the receiving module asks for ----

void FreezeInput(QTask* human) { Human_FreezeInput(Human_Of(human)); }
void UnfreezeInput(QTask* human) { Human_UnfreezeInput(Human_Of(human)); }
void SetEnvironmentSoundView(ViewRecord* view) { EnvironmentSound_SetView(view); }
// Any task may ask (a player's killer may be a mounted gun or a mine): only a human has a
// human's fields, and what is not one is not dead and is in the world.
bool IsHuman(QTask* task) { return QTaskType_IsA(task->type, Human_GetTypeId()); }
u8 IsDead(QTask* task) { return IsHuman(task) && Human_IsDead(Human_Of(task)); }
u8 IsInWorld(QTask* task) { return !IsHuman(task) || Human_IsInWorld(Human_Of(task)); }

// The in-game menu's view of the player in game slot 0; no player counts as alive.
u8 PlayerDead() {
  QTask* player = Game_GetPlayer(0);
  return player && Human_IsDead(Human_Of(player)) ? 1 : 0;
}

// A shot-off attachment falls under the level's dynamic objects, at rest until the bullet
// that knocked it off throws it.
QTask* SpawnFallingAttachment(const char* modelName, const Vec3d* position, const Mat3* orientation) {
  QTask* parent = Level_GetDynamicRoot();
  if (!parent) return nullptr;
  const Vec3f still{0.0f, 0.0f, 0.0f};
  return GenericPhysicsObj_Spawn(parent, position, orientation, modelName, &still);
}

void LevelObjectPoint(QTask* object, i32 index, Vec3d* world) { *world = LevelObject_UsePoint(object, index); }

}  // namespace

// ---- The engine's boundaries ----

// The world takes the renderer's per-frame pools and the terrain's light ramp.
void Wiring_WorldFromRender(bool install) {
  static const TerrainRenderFunctions kTerrain{QCube_InitPools, QCube_FreePools, TerrainMesh_BuildLightRamp};
  Terrain_SetRenderFunctions(install ? &kTerrain : nullptr);
}

// The camera control moves the sound system's listener with each tick's view.
void Wiring_RenderFromEngineObjects(bool install) {
  static const CameraControlMicrophoneFunctions kMicrophone{Microphone_Create, Microphone_Update};
  CameraControl_SetMicrophoneFunctions(install ? &kMicrophone : nullptr);
}

// The camera filters' hand camera runs on the game clock's millisecond timer.
void Wiring_RenderFromApp(bool install) { CameraFilter_SetClock(install ? Timer_GetElapsed : nullptr); }

// ---- The game's boundaries ----

// Floor probes ask what they meet through the game's collision filter (the prober is left out).
void Wiring_WorldFromGame(bool install) {
  World_SetProbeFilterEvent(install ? u8(GameEvent_CollisionTraceFilter()) : kTraceNoFilter);
}

// The running game learns whether it rains at the camera.
void Wiring_RenderFromGame(bool install) { RainDynCubeObj_SetStateCallback(install ? Game_OnWeatherChange : nullptr); }

// The vehicles join the running game's vehicle list.
void Wiring_EngineObjectsFromGame(bool install) { Vehicle_SetList(install ? Game_GetVehicleList() : nullptr); }

void Wiring_GameFromApp(bool install) {
  static const GameFlowFunctions kGameFlow{Flow_ResetClock, Flow_PauseClock,  Flow_ResumeClock,
                                           Flow_GetScreen,  Flow_PostEvent,   Flow_GetTickCount};
  Game_SetFlowFunctions(install ? &kGameFlow : nullptr);
  static const MenuFlowFunctions kMenuFlow{Flow_PostEvent, Flow_ResetClock, Flow_GetTickRate};
  MenuManager_SetFlowFunctions(install ? &kMenuFlow : nullptr);
}

// The running game, its in-game menu and the map computer ask the bodies, the brains, the
// weapons and the level objects through these.
void Wiring_GameFromAbove(bool install) {
  static const GameHumanFunctions kHumans{HumanAI_StartMission,  HumanCamera_Spawn,       HumanCamera_SetTarget,
                                          FreezeInput,           UnfreezeInput,           SetEnvironmentSoundView,
                                          HumanCamera_GetTarget, IsDead,                  IsInWorld};
  Game_SetHumanFunctions(install ? &kHumans : nullptr);
  static const MenuGameFunctions kMenuGame{LevelFlow_IsFailed, PlayerDead};
  MenuManager_SetGameFunctions(install ? &kMenuGame : nullptr);
  static const ComputerCarrierFunctions kCarrier{HumanPlayer_GetComputerEye, HumanPlayer_GetComputerMotion,
                                                 Human_GetAll,               Mine_GetList,
                                                 Mine_SetOff,                SCamera_GetLensList,
                                                 AIStationaryGunHolder_GetList};
  Computer_SetCarrierFunctions(install ? &kCarrier : nullptr);
}

// The bodies ask the brains for their graph and detection, and raise the brains' world events.
void Wiring_HumansFromAI(bool install) {
  static const HumanBrainFunctions kBrain{AIDetection_AddTarget,    AIDetection_RemoveTarget, HumanAI_HasGraph,
                                          HumanAI_GetNodeMaterial,  HumanAI_GetNodeHeight,    HumanAI_GetFirstWaypoint,
                                          HumanAI_GetGraphCarrier,  HumanAI_IsInvulnerable};
  Human_SetBrainFunctions(install ? &kBrain : nullptr);
  Human_SetFootstepEventRaise(install ? HumanAI_RaiseWorldEvent : nullptr);
  HumanPlayer_SetWorldEventRaise(install ? HumanAI_RaiseWorldEvent : nullptr);
  HumanWeapon_SetWorldEventRaise(install ? HumanAI_RaiseWorldEvent : nullptr);
  // Every body passes the world events on to its children, the brain among them.
  QTaskType_SetHandler(Human_GetTypeId(), HumanAI_GetWorldEventId(), install ? HumanAI_ForwardWorldEvent : nullptr);
}

// A body picking up a weapon it does not carry gets a new gun, blood leaves its decals through
// the bullet holes, and the player is blinded and deafened by flash bangs.
void Wiring_HumansFromWeapons(bool install) {
  Pickup_SetGunFactory(install ? Gun_Create : nullptr);
  Human_SetBloodDecalFunction(install ? BulletHole_Request : nullptr);
  QTaskType_SetHandler(HumanPlayer_GetTypeId(), FlashBang_GetEventId(), install ? HumanPlayer_OnFlashBang : nullptr);
}

// The player's use actions, shot-off attachments and death zones ask the level objects.
void Wiring_HumansFromLevelObjects(bool install) {
  static const HumanPlayerUseFunctions kUse{
      Switch_Press,          Door_IsLocked,              Door_IsUsableWhenLocked,    Door_ToggleDirection,
      Door_SetPicked,        Door_GetPickTime,           Cabinet_GetUseTransform,    Cabinet_GetSearchTime,
      Cabinet_SetSearched,   Cabinet_CloseDrawer,        GenericTBA_GetUseTransform, GenericTBA_GetUseTime,
      GenericTBA_GetUseAnimation, Terminal_SetHacked,    PlaceExplosiveTBA_GetExplosiveId, StationaryGun_Release,
      Wire_IsSloped,         Wire_GetDirection,          Ladder_GetRungCount,        LevelObjectPoint};
  HumanPlayer_SetUseFunctions(install ? &kUse : nullptr);
  HumanAttach_SetSpawnFunction(install ? SpawnFallingAttachment : nullptr);
  static const DeathZoneTrainFunctions kTrains{Train_Of, Train_GetSpeed, Train_GetVelocity};
  DeathZone_SetTrainFunctions(install ? &kTrains : nullptr);
}

// The brains and soldier bodies use level objects and mounted guns and throw grenades.
void Wiring_AIFromAbove(bool install) {
  static const HumanSoldierObjectFunctions kSoldier{Switch_Press, Door_ToggleDirection, Cabinet_GetUseTransform,
                                                    StationaryGun_Release, Grenade_Spawn};
  HumanSoldier_SetObjectFunctions(install ? &kSoldier : nullptr);
  static const AICombatGunFunctions kGuns{StationaryGun_MuzzlePose, StationaryGun_Frame, StationaryGun_Limits,
                                          StationaryGun_GetWeapon};
  AICombat_SetGunFunctions(install ? &kGuns : nullptr);
  static const HumanAIObjectFunctions kObjects{AlarmControl_IsAlarmOn, AlarmControl_WasAlarmOn, StationaryGun_IsManned};
  HumanAI_SetObjectFunctions(install ? &kObjects : nullptr);
}

// Bullets ask the impact effects whether they leave a hole.
void Wiring_WeaponsFromLevelObjects(bool install) {
  GunShot_SetHoleTextureQuery(install ? GunShotEffect_NamesHoleTexture : nullptr);
}

// The binoculars' overlay animates on the game clock's millisecond timer.
void Wiring_WeaponsFromApp(bool install) { BinocularOverlay_SetClock(install ? Timer_GetElapsed : nullptr); }

void Wiring_InstallEngine() {
  Wiring_WorldFromRender(true);
  Wiring_RenderFromEngineObjects(true);
  Wiring_RenderFromApp(true);
}

void Wiring_UninstallEngine() {
  Wiring_RenderFromApp(false);
  Wiring_RenderFromEngineObjects(false);
  Wiring_WorldFromRender(false);
}

namespace {
void InstallGame(bool install) {
  Wiring_WorldFromGame(install);
  Wiring_RenderFromGame(install);
  Wiring_EngineObjectsFromGame(install);
  Wiring_GameFromApp(install);
  Wiring_GameFromAbove(install);
  Wiring_HumansFromAI(install);
  Wiring_HumansFromWeapons(install);
  Wiring_HumansFromLevelObjects(install);
  Wiring_AIFromAbove(install);
  Wiring_WeaponsFromLevelObjects(install);
  Wiring_WeaponsFromApp(install);
}
}  // namespace

void Wiring_InstallGame() { InstallGame(true); }
void Wiring_UninstallGame() { InstallGame(false); }
