/*
 * Brings the program's modules up in one fixed order and takes them down in the reverse, driven by
 * a constant table whose rows pair a start function with its stop. StartLayer walks the table
 * forwards and StopLayer backwards, each acting on the rows of one layer. The entry points below
 * chain those walks, so a call for a high layer first starts what lies under it, and the matching
 * shutdown runs the same chain the other way. Nothing records which layers are up: a caller must
 * pair each start with its own stop and must not start a layer twice.
 */
#include "app/startup.h"

#include <iterator>

#include "ai/config_ai.h"
#include "app/flow.h"
#include "app/timer.h"
#include "app/wiring.h"
#include "core/error.h"
#include "core/file.h"
#include "core/level/itemslots.h"
#include "core/level/param_enum.h"
#include "core/level/param_types.h"
#include "core/memory.h"
#include "core/rendermode.h"
#include "core/resource.h"
#include "core/script/symbols.h"
#include "core/task.h"
#include "core/util/lzss.h"
#include "engine_objects/animation/animobjects.h"
#include "engine_objects/animation/animtask.h"
#include "engine_objects/animation/animtrigger.h"
#include "engine_objects/animation/cameras.h"
#include "engine_objects/animation/cutscene.h"
#include "engine_objects/animation/levelcontrol.h"
#include "engine_objects/paths/splineobj.h"
#include "engine_objects/paths/splinepath.h"
#include "engine_objects/graphs/aigraph.h"
#include "engine_objects/graphs/graph.h"
#include "engine_objects/level_objects/editorrigidobj.h"
#include "engine_objects/level_objects/leveledit.h"
#include "engine_objects/level_objects/editrigidobj.h"
#include "engine_objects/physics/physicsobj.h"
#include "engine_objects/physics/simpointobj.h"
#include "engine_objects/physics/vehicle.h"
#include "engine_objects/physicsobjtype.h"
#include "engine_objects/sound/soundsys.h"
#include "game/computer/computer.h"
#include "game/computer/computeritems.h"
#include "game/computer/computermap.h"
#include "game/computer/computermenu.h"
#include "game/computer/computerpages.h"
#include "game/computer/computerstartup.h"
#include "game/computer/markers.h"
#include "game/computer/menuitem.h"
#include "game/computer/objectives.h"
#include "game/game.h"
#include "game/introscreen.h"
#include "game/menu/menuloader.h"
#include "game/menu/widgets/controlsmenu.h"
#include "game/menu/widgets/menubutton.h"
#include "game/menu/widgets/menuentry.h"
#include "game/menu/widgets/menulist.h"
#include "game/menu/widgets/menupage.h"
#include "game/menu/widgets/menutext.h"
#include "game/menu/menumanager.h"
#include "game/menu/menuwindow.h"
#include "game/options/gameoptions.h"
#include "game/options/material.h"
#include "game/shell/gamescreen.h"
#include "game/shell/levelflow.h"
#include "game/shell/levellogic.h"
#include "game/shell/missions.h"
#include "game/shell/statusmessage.h"
#include "game/shell/statusscreen.h"
#include "ai/aidetection.h"
#include "ai/humanai.h"
#include "ai/humansoldier.h"
#include "ai/soldiervariants.h"
#include "ai/patrolpath.h"
#include "humans/deathzone.h"
#include "humans/human.h"
#include "humans/humanattach.h"
#include "humans/humancamera.h"
#include "humans/humanview.h"
#include "humans/humanplayer.h"
#include "humans/humanplayerinput.h"
#include "humans/humanweapon.h"
#include "humans/pickup.h"
#include "level/level.h"
#include "weapons/binoculars.h"
#include "weapons/bullethole.h"
#include "weapons/destructible.h"
#include "weapons/explosion.h"
#include "weapons/flashbang.h"
#include "weapons/grenade.h"
#include "weapons/gun.h"
#include "weapons/gunparts.h"
#include "weapons/gunshot.h"
#include "weapons/gunweapons.h"
#include "weapons/knife.h"
#include "weapons/launchergrenade.h"
#include "weapons/mine.h"
#include "weapons/mountedgun.h"
#include "weapons/sentrygun.h"
#include "level_objects/building.h"
#include "level_objects/cabinet.h"
#include "level_objects/door.h"
#include "level_objects/elevator.h"
#include "level_objects/glass.h"
#include "level_objects/switch.h"
#include "level_objects/tba.h"
#include "level_objects/terminal.h"
#include "level_objects/wire.h"
#include "level_objects/alarmlight.h"
#include "level_objects/bulletimpact.h"
#include "level_objects/minefield.h"
#include "level_objects/physicsobjects.h"
#include "level_objects/radardish.h"
#include "level_objects/radio.h"
#include "level_objects/securitycamera.h"
#include "level_objects/siren.h"
#include "level_objects/raineffect.h"
#include "level_objects/rotatingobject.h"
#include "level_objects/smoke.h"
#include "level_objects/soundobjects.h"
#include "level_objects/vehicles/car.h"
#include "level_objects/vehicles/carai.h"
#include "level_objects/vehicles/carparts.h"
#include "level_objects/vehicles/helicopter.h"
#include "level_objects/vehicles/missile.h"
#include "level_objects/vehicles/plane.h"
#include "level_objects/vehicles/train.h"
#include "level_objects/vehicles/wheel.h"
#include "platform/assets2d/draw2d.h"
#include "platform/assets2d/palette.h"
#include "platform/assets2d/texture.h"
#include "platform/audio/audio.h"
#include "platform/display/display.h"
#include "platform/display/gfxcaps.h"
#include "platform/display/sortrender.h"
#include "platform/display/transcontext.h"
#include "platform/display/viewport.h"
#include "platform/input/inputport.h"
#include "platform/input/joypad.h"
#include "platform/input/keyboard.h"
#include "platform/input/mouse.h"
#include "platform/localfile.h"
#include "platform/movie/movie.h"
#include "platform/settings.h"
#include "render/blobshadow.h"
#include "render/effects/camerafilter.h"
#include "render/effects/dynlights.h"
#include "render/effects/glow.h"
#include "render/effects/sprite3d.h"
#include "render/bonerender.h"
#include "render/effects/particles.h"
#include "render/effects/polylist.h"
#include "render/effects/rain.h"
#include "render/effects/raindyncubeobj.h"
#include "render/fog.h"
#include "render/lighting/globallight.h"
#include "render/lights.h"
#include "render/lights_dirlight.h"
#include "render/modelrender.h"
#include "render/objectdraw.h"
#include "render/objlightmaps/lightmapinfo.h"
#include "render/qcube.h"
#include "render/rigidrender.h"
#include "render/screen/cameracontrol.h"
#include "render/screen/debugtext.h"
#include "render/screen/fadeout.h"
#include "render/screen/lodsettings.h"
#include "render/screen/screen.h"
#include "render/screen/screengrab.h"
#include "render/screen/terradraw.h"
#include "render/screen/viewporttask.h"
#include "render/sectorrender.h"
#include "render/terrain/lightmaps.h"
#include "render/terrain/texmodifiers.h"
#include "render/sky_water/flatsky.h"
#include "render/sky_water/skydome.h"
#include "render/sky_water/flatwater.h"
#include "render/sky_water/water.h"
#include "render/sky_water/watermesh.h"
#include "render/terrainmesh.h"
#include "game/weapons/ammo.h"
#include "game/weapons/ammopouch.h"
#include "game/weapons/config_weapon.h"
#include "game/weapons/weapondef.h"
#include "world/areagrid.h"
#include "world/bones/boneobj.h"
#include "world/bones/bonedyncubeobj.h"
#include "world/dyncubeobj.h"
#include "world/dyncubetree.h"
#include "world/particles/particlesystem.h"
#include "world/magicobj.h"
#include "world/models/modelpack.h"
#include "world/models/virmodel.h"
#include "world/qobj.h"
#include "world/rigiddyncubeobj.h"

namespace {

// The platform's stop ends by clearing the application's activation callback; it has no start.
void App_ClearActivateCallback() { App_SetActivateCallback(nullptr, nullptr); }

// VirModel_SetBaseCount answers the count, which the order does not use.
void FixModelBaseCount() { VirModel_SetBaseCount(); }

// Builds a row with both halves. The # operator turns the function's identifier into the name
// given to the trace hook, so the traced name follows the function when it is renamed. The entries
// text is separate and written by hand: the FadeOut_Init row lists "FadeOutStart FadeOutEnd"
// there, while the hook is given "FadeOut_Init".
#define STEP(layer, entries, start, stop) \
  { StartupLayer::layer, entries, #start, start, #stop, stop }
// For a module with nothing to undo. The null stop makes StopLayer pass over the row, so Layer5
// runs five starts but four stops: TerrainMesh_Init has no counterpart.
#define START_ONLY(layer, entries, start) \
  { StartupLayer::layer, entries, #start, start, nullptr, nullptr }
// For an action that belongs to shutdown alone. Its null start makes StartLayer pass over the row.
// Because stops run from the bottom up, placing such a row first in its layer makes it the last
// stop of that layer, which is how App_ClearActivateCallback comes after Movie_Exit, Mem_Shutdown
// and the rest of the platform.
#define STOP_ONLY(layer, stop) \
  { StartupLayer::layer, "", nullptr, nullptr, #stop, stop }

// Every row in start order. A module joins at its place in the order once it exists; the
// order itself must not change, since it fixes the type ids and event numbers.
constexpr StartupStep kSteps[] = {
    // Platform. Error hooks, country, render-mode registry and viewports have no stop.
    STOP_ONLY(Platform, App_ClearActivateCallback),
    START_ONLY(Platform, "App_ResetErrorHooks", App_ResetErrorHooks),
    START_ONLY(Platform, "App_CheckCountry", App_CheckCountry),
    STEP(Platform, "Mem_Init", Mem_Init, Mem_Shutdown),
    STEP(Platform, "FS_Init", FS_Init, FS_Shutdown),
    STEP(Platform, "LocalDevice_Register", LocalDevice_Register, LocalDevice_Unregister),
    START_ONLY(Platform, "RenderMode_Init", RenderMode_Init),
    STEP(Platform, "Display_Init", Display_Init, Display_Shutdown),
    STEP(Platform, "Resource_Init", Resource_Init, Resource_Shutdown),
    STEP(Platform, "Palette_Init", Palette_Init, Palette_Shutdown),
    STEP(Platform, "Texture_Init", Texture_Init, Texture_Shutdown),
    STEP(Platform, "Audio_Init", Audio_Init, Audio_Shutdown),
    STEP(Platform, "QVertex_Init", QVertex_Init, QVertex_Shutdown),
    STEP(Platform, "Keyboard_Init", Keyboard_Init, Keyboard_Shutdown),
    STEP(Platform, "Mouse_Init", Mouse_Init, Mouse_Shutdown),
    STEP(Platform, "Joypad_Init", Joypad_Init, Joypad_Shutdown),
    START_ONLY(Platform, "Viewport_Init", Viewport_Init),
    STEP(Platform, "TransContext_Init", TransContext_Init, TransContext_Shutdown),
    // The timer is reset once more by the platform's stop.
    STEP(Platform, "Timer_Reset", Timer_Reset, Timer_Reset),
    STEP(Platform, "SortRender_Init", SortRender_Init, SortRender_Shutdown),
    STEP(Platform, "Movie_Init", Movie_Init, Movie_Exit),

    // System.
    STEP(System, "Script_Init", Script_Init, Script_Shutdown),

    // Core: the task system, whose stop reports leftover types and events.
    STEP(Core, "QTask", QTask_Init, QTask_Shutdown),

    // Layer 7: the world object base types.
    STEP(Layer7, "QObj", QObj_DefineType, QObj_UndefineType),
    STEP(Layer7, "QObj_InitViewListeners", QObj_InitViewListeners, QObj_ShutdownViewListeners),
    STEP(Layer7, "DynCubeObj", DynCubeObj_DefineType, DynCubeObj_UndefineType),
    STEP(Layer7, "BoneObj_Init", BoneObj_Init, BoneObj_Shutdown),
    STEP(Layer7, "Light_InitDirectionalPool", Light_InitDirectionalPool, Light_FreeDirectionalPool),

    // Layer 6: the world trees' events and the area grids.
    STEP(Layer6, "DynCubeTree_InitEvents", DynCubeTree_InitEvents, DynCubeTree_ShutdownEvents),
    STEP(Layer6, "AreaGrid_Init", AreaGrid_Init, AreaGrid_Shutdown),

    // Layer 5: the render walk's types.
    STEP(Layer5, "QCube_Init", QCube_Init, QCube_Shutdown),
    START_ONLY(Layer5, "TerrainMesh_Init", TerrainMesh_Init),
    STEP(Layer5, "WaterMesh_Init", WaterMesh_Init, WaterMesh_Shutdown),
    STEP(Layer5, "Hazinglayers", Hazinglayers_DefineType, Hazinglayers_Shutdown),
    STEP(Layer5, "TransparencyList", TransparencyList_Init, TransparencyList_Shutdown),

    // Layer 4: models, then the world object types and their renderers.
    STEP(Layer4, "Models_Init", Models_Init, Models_Shutdown),
    STEP(Layer4, "PointlightDynCubeObj SpotlightDynCubeObj", PointlightDynCubeObj_Init, PointlightDynCubeObj_Shutdown),
    START_ONLY(Layer4, "Sky_LoadModel", Sky_LoadModel),
    STEP(Layer4, "Glow_Init", Glow_Init, Glow_Shutdown),
    STEP(Layer4, "Sprite3D", Sprite3D_Init, Sprite3D_Shutdown),
    STEP(Layer4, "RigidModelRender_InitD3D RigidDynCubeObj", RigidModelRender_InitD3D, RigidModelRender_ShutdownD3D),
    STEP(Layer4, "MagicObj", MagicObjRender_Init, MagicObjRender_Shutdown),
    STEP(Layer4, "BoneRender_Init BoneDynCubeObj", BoneRender_Init, BoneRender_Shutdown),
    STEP(Layer4, "PolyListDynCubeObj", PolyListDynCubeObj_Init, PolyListDynCubeObj_Shutdown),
    STEP(Layer4, "SplineObjSegment", SplineRender_Init, SplineRender_Shutdown),
    STEP(Layer4, "Shadow", Shadow_DefineType, Shadow_UndefineType),
    STEP(Layer4, "ObjectDraw_Init", ObjectDraw_Init, ObjectDraw_Shutdown),
    STEP(Layer4, "BoneMagicObj", BoneMagicObj_Init, BoneMagicObj_Shutdown),
    STEP(Layer4, "Sector SectorObject SectorInteriorObject", SectorRender_Init, SectorRender_Shutdown),
    STEP(Layer4, "MagicObjContainer", MagicObjContainer_DefineType, MagicObjContainer_UndefineType),
    STEP(Layer4, "Rain", Rain_Init, Rain_Shutdown),
    START_ONLY(Layer4, "SkyDome_AddRestoreCallback", SkyDome_AddRestoreCallback),
    STEP(Layer4, "ModelRender_InitD3D", ModelRender_InitD3D, ModelRender_ShutdownD3D),

    // Layer 2.
    STEP(Layer2, "SoundSysController SoundSysDef SoundSysDefParent", SoundSys_Init, SoundSys_Shutdown),
    STEP(Layer2, "SoundSysMicrophone", SoundSysMicrophone_Init, SoundSysMicrophone_Shutdown),
    STEP(Layer2, "SoundDefGroup", SoundDefGroup_Init, SoundDefGroup_Shutdown),
    STEP(Layer2, "SoundDefSound", SoundDefSound_Init, SoundDefSound_Shutdown),
    STEP(Layer2, "SoundDefGraph", SoundDefGraph_Init, SoundDefGraph_Shutdown),
    STEP(Layer2, "SoundDefTriggerOnce", SoundDefTriggerOnce_Init, SoundDefTriggerOnce_Shutdown),
    STEP(Layer2, "Screen", Screen_Init, Screen_Shutdown),
    STEP(Layer2, "ViewportQTask", ViewportQTask_Init, ViewportQTask_Shutdown),
    STEP(Layer2, "TerraDrawTask", TerraDraw_Init, TerraDraw_Shutdown),
    STEP(Layer2, "CameraControlTask", CameraControl_Init, CameraControl_Shutdown),
    STEP(Layer2, "FreeCamera", FreeCamera_Init, FreeCamera_Shutdown),
    STEP(Layer2, "DebugText", DebugText_Init, DebugText_Shutdown),
    STEP(Layer2, "FadeOutStart FadeOutEnd", FadeOut_Init, FadeOut_Shutdown),
    STEP(Layer2, "GlowTask", GlowTask_Init, GlowTask_Shutdown),
    STEP(Layer2, "ParticleSystemDynCubeObj", ParticleSystemDynCubeObj_Init, ParticleSystemDynCubeObj_Shutdown),
    STEP(Layer2, "SpriteParticleSystemDynCubeObj", SpriteParticleSystemDynCubeObj_Init,
         SpriteParticleSystemDynCubeObj_Shutdown),
    STEP(Layer2, "FlashTask", FlashTask_Init, FlashTask_Shutdown),
    STEP(Layer2, "LineFilter WideScreenFilter BandFilter HandiCamFilter", CameraFilter_Init, CameraFilter_Shutdown),
    // What the world and the renderer take from the layers above them.
    STEP(Layer2, "Wiring_InstallEngine", Wiring_InstallEngine, Wiring_UninstallEngine),

    // Layer 1. The codec's registration has no stop.
    STEP(Layer1, "StateTable_AllocEvent", StateTable_AllocEvent, StateTable_FreeEvent),
    STEP(Layer1, "AnimTrigger_Init", AnimTrigger_Init, AnimTrigger_Shutdown),
    START_ONLY(Layer1, "Lzss_Register", Lzss_Register),

    // List E, the engine's types.
    STEP(EngineList, "Particle2DDynCubeObjTask", Particle2D_Init, Particle2D_Shutdown),
    STEP(EngineList, "CamTask", CamTask_Init, CamTask_Shutdown),
    STEP(EngineList, "ButtonState_InitEvent", ButtonState_InitEvent, ButtonState_FreeEvent),
    STEP(EngineList, "InputPort", InputPort_Init, InputPort_Shutdown),
    STEP(EngineList, "Sync", Sync_Init, Sync_Shutdown),
    STEP(EngineList, "MenuItemTask", MenuItemTask_Init, MenuItemTask_Shutdown),
    STEP(EngineList, "MenuItem", MenuItem_Init, MenuItem_Shutdown),
    STEP(EngineList, "PushButton", PushButton_Init, PushButton_Shutdown),
    STEP(EngineList, "ItemSlots_Init", ItemSlots_Init, ItemSlots_Shutdown),
    STEP(EngineList, "SimBoneDynCubeObj", SimBoneDynCubeObj_Init, SimBoneDynCubeObj_Shutdown),
    STEP(EngineList, "ParamTypes_Init", ParamTypes_Init, ParamTypes_Shutdown),
    STEP(EngineList, "Level Static Dynamic Idle CameraBase", Level_Init, Level_Shutdown),
    STEP(EngineList, "EnumParamTypes_Init", EnumParamTypes_Init, EnumParamTypes_Shutdown),
    STEP(EngineList, "LevelScript", LevelScript_Init, LevelScript_Shutdown),
    STEP(EngineList, "SkyTask", SkyTask_Init, SkyTask_Shutdown),
    STEP(EngineList, "PhysicsObjType_Init", PhysicsObjType_Init, PhysicsObjType_Shutdown),
    STEP(EngineList, "PhysicsObj", PhysicsObj_Init, PhysicsObj_Shutdown),
    STEP(EngineList, "PhysicsMagicObj", PhysicsMagicObj_Init, PhysicsMagicObj_Shutdown),
    STEP(EngineList, "EditorRigidObj", EditorRigidObj_Init, EditorRigidObj_Shutdown),
    STEP(EngineList, "DiscardTerrain", DiscardTerrain_Init, DiscardTerrain_Shutdown),
    STEP(EngineList, "DiscardTerrainArea", DiscardTerrainArea_Init, DiscardTerrainArea_Shutdown),
    STEP(EngineList, "CubeModifier", CubeModifier_Init, CubeModifier_Shutdown),
    STEP(EngineList, "AnimTask", AnimTask_Init, AnimTask_Shutdown),
    STEP(EngineList, "TagItem TagItemInt32 TagItemReal32 TagItemString16 TagItemString256", TagItem_Init,
         TagItem_Shutdown),
    STEP(EngineList, "SplineObj SplineObjWaypoint", SplineObj_Init, SplineObj_Shutdown),
    STEP(EngineList, "AnimTask_DefineHandlers", AnimTask_DefineHandlers, AnimTask_UndefineHandlers),
    STEP(EngineList, "EditRigidObj", EditRigidObj_Init, EditRigidObj_Shutdown),
    STEP(EngineList, "TextureModifier", TextureModifier_Init, TextureModifier_Shutdown),
    STEP(EngineList, "Water", Water_Init, Water_Shutdown),
    STEP(EngineList, "EditHazinglayer", EditHazinglayer_Init, EditHazinglayer_Shutdown),
    STEP(EngineList, "LODSettings ModelLODSettings ModelLODSettingsContainer", LODSettings_Init, LODSettings_Shutdown),
    STEP(EngineList, "EditRigidObjAttachedToBone", EditRigidObjAttachedToBone_Init,
         EditRigidObjAttachedToBone_Shutdown),
    STEP(EngineList, "CutScene", CutScene_Init, CutScene_Shutdown),
    STEP(EngineList, "AnimScaleTask", AnimScaleTask_Init, AnimScaleTask_Shutdown),
    STEP(EngineList, "AnimRigidDynCubeObj", AnimRigidDynCubeObj_Init, AnimRigidDynCubeObj_Shutdown),
    STEP(EngineList, "Graph", Graph_Init, Graph_Shutdown),
    STEP(EngineList, "GraphNode", GraphNode_Init, GraphNode_Shutdown),
    STEP(EngineList, "AnimCam", AnimCam_Init, AnimCam_Shutdown),
    STEP(EngineList, "AreaActivate", AreaActivate_Init, AreaActivate_Shutdown),
    STEP(EngineList, "Vehicle", Vehicle_Init, Vehicle_Shutdown),
    STEP(EngineList, "GlobalLight GlobalLightKeyframe", GlobalLight_Init, GlobalLight_Shutdown),
    STEP(EngineList, "Dirlight DirlightKeyframe", Dirlight_Init, Dirlight_Shutdown),
    STEP(EngineList, "LightmapInfo", LightmapInfo_Init, LightmapInfo_Shutdown),
    STEP(EngineList, "Lensflare LensflareItem", Lensflare_Init, Lensflare_Shutdown),
    STEP(EngineList, "Container", Container_Init, Container_Shutdown),
    STEP(EngineList, "Origo", Origo_Init, Origo_Shutdown),
    STEP(EngineList, "NoiseQTask", NoiseQTask_Init, NoiseQTask_Shutdown),
    STEP(EngineList, "MoveRigidObj", MoveRigidObj_Init, MoveRigidObj_Shutdown),
    STEP(EngineList, "SmoothQTask", SmoothQTask_Init, SmoothQTask_Shutdown),
    STEP(EngineList, "MipMapControl", MipMapControl_Init, MipMapControl_Shutdown),
    STEP(EngineList, "ScreenGrab", ScreenGrab_Init, ScreenGrab_Shutdown),
    STEP(EngineList, "FlatSky FlatSkyLayer", FlatSky_Init, FlatSky_Shutdown),
    STEP(EngineList, "FlatWater FlatWaterLayer", FlatWater_Init, FlatWater_Shutdown),
    STEP(EngineList, "SoundManager", SoundManager_Init, SoundManager_Shutdown),
    STEP(EngineList, "EditCamera", EditCamera_Init, EditCamera_Shutdown),
    STEP(EngineList, "LevelTimer", LevelTimer_Init, LevelTimer_Shutdown),
    STEP(EngineList, "EditorMagicObj", EditorMagicObj_Init, EditorMagicObj_Shutdown),
    STEP(EngineList, "AnimSound", AnimSound_Init, AnimSound_Shutdown),
    STEP(EngineList, "RainDynCubeObj", RainDynCubeObj_Init, RainDynCubeObj_Shutdown),
    STEP(EngineList, "TerrainLightMap", TerrainLightMap_Init, TerrainLightMap_Shutdown),
    STEP(EngineList, "SimpointObjContainer SimpointObj", SimpointObj_Init, SimpointObj_Shutdown),
    STEP(EngineList, "SplinePathNodeQTask", SplinePathNodeQTask_Init, SplinePathNodeQTask_Shutdown),
    STEP(EngineList, "SplinePathDynCubeObj", SplinePathDynCubeObj_Init, SplinePathDynCubeObj_Shutdown),
    STEP(EngineList, "SplinePathGuideQTask", SplinePathGuideQTask_Init, SplinePathGuideQTask_Shutdown),
    STEP(EngineList, "HeightMap", HeightMap_Init, HeightMap_Shutdown),
    STEP(EngineList, "ShadowTask", ShadowTask_Init, ShadowTask_Shutdown),
    STEP(EngineList, "GFXCapsViewer", GFXCapsViewer_Init, GFXCapsViewer_Shutdown),

    // The AI graph layer.
    STEP(AIGraph, "AIGraph", AIGraph_Init, AIGraph_Shutdown),

    // List G, the game's types. The map computer's marker events come first: every type that
    // draws itself on the map, or passes the drawing on to what it holds, binds them at its own
    // start.
    STEP(GameList, "ComputerObject_DefineEvents", ComputerObject_DefineEvents, ComputerObject_FreeEvents),
    STEP(GameList, "AIDetection_Init", AIDetection_Init, AIDetection_Shutdown),
    STEP(GameList, "GameMaterial_Define", GameMaterial_Define, GameMaterial_Shutdown),
    STEP(GameList, "LevelFlow", LevelFlow_Init, LevelFlow_Shutdown),
    STEP(GameList, "GameOptions_Define", GameOptions_Define, GameOptions_Shutdown),
    STEP(GameList, "Game", Game_DefineType, Game_UndefineType),
    STEP(GameList, "Flow", Flow_DefineType, Flow_UndefineType),
    STEP(GameList, "EditVariable", EditVariable_Init, EditVariable_Shutdown),
    STEP(GameList, "SubLevel", SubLevel_Init, SubLevel_Shutdown),
    STEP(GameList, "GuardGenerator", GuardGenerator_Init, GuardGenerator_Shutdown),
    STEP(GameList, "ConditionalContainer", ConditionalContainer_Init, ConditionalContainer_Shutdown),
    STEP(GameList, "IntroScreen", IntroScreen_DefineType, IntroScreen_Shutdown),
    STEP(GameList, "StatusScreen", StatusScreen_Init, StatusScreen_Shutdown),
    STEP(GameList, "StatusMessageScreen", StatusMessageScreen_Init, StatusMessageScreen_Shutdown),
    STEP(GameList, "StatusMessage", StatusMessage_Init, StatusMessage_Shutdown),
    STEP(GameList, "GameScreen", GameScreen_Init, GameScreen_Shutdown),
    STEP(GameList, "Mission_Init", Mission_Init, Mission_Shutdown),
    STEP(GameList, "HumanCamera", HumanCamera_Init, HumanCamera_Shutdown),
    STEP(GameList, "ExplodeObject", ExplodeObject_Init, ExplodeObject_Shutdown),
    STEP(GameList, "Explosion0 FireBall Fragment ExplosionSmoke", Explosion_Init, Explosion_Shutdown),
    STEP(GameList, "FlashBang", FlashBang_Init, FlashBang_Shutdown),
    STEP(GameList, "BulletHole", BulletHole_Init, BulletHole_Shutdown),
    STEP(GameList, "AmmoPouch_Init", AmmoPouch_Init, AmmoPouch_Shutdown),
    STEP(GameList, "AmmoType_Init", AmmoType_Init, AmmoType_Shutdown),
    STEP(GameList, "WeaponType_Define", WeaponType_Define, WeaponType_Shutdown),
    STEP(GameList, "WeaponConfigContainer WeaponConfig", WeaponConfig_DefineType, WeaponConfig_Shutdown),
    STEP(GameList, "GunShot", GunShot_Init, GunShot_Shutdown),
    STEP(GameList, "Gun GunCasing", Gun_Init, Gun_Shutdown),
    STEP(GameList, "GunFlame GunClip GunMovingPart", GunParts_Init, GunParts_Shutdown),
    STEP(GameList, "Grenade", Grenade_Init, Grenade_Shutdown),
    STEP(GameList, "M203", M203_Init, M203_Shutdown),
    STEP(GameList, "Mine", Mine_Init, Mine_Shutdown),
    STEP(GameList, "ProximityMine", ProximityMine_Init, ProximityMine_Shutdown),
    STEP(GameList, "StationaryGun", StationaryGun_Init, StationaryGun_Shutdown),
    STEP(GameList, "GunMP5SD", GunMP5SD_Init, GunMP5SD_Shutdown),
    STEP(GameList, "GunM16A2", GunM16A2_Init, GunM16A2_Shutdown),
    STEP(GameList, "GunDRAGUNOV", GunDRAGUNOV_Init, GunDRAGUNOV_Shutdown),
    STEP(GameList, "GunSPAS12", GunSPAS12_Init, GunSPAS12_Shutdown),
    STEP(GameList, "GunCABarrel GunCAClip", GunCAParts_Init, GunCAParts_Shutdown),
    STEP(GameList, "BinocularOverlay BinocularOverlayHolder", BinocularOverlay_Init, BinocularOverlay_Shutdown),
    STEP(GameList, "Binocular", Binocular_Init, Binocular_Shutdown),
    STEP(GameList, "Medipack", Medipack_Init, Medipack_Shutdown),
    STEP(GameList, "AIStationaryGun", AIStationaryGun_Init, AIStationaryGun_Shutdown),
    STEP(GameList, "AIStationaryGunHolder", AIStationaryGunHolder_Init, AIStationaryGunHolder_Shutdown),
    STEP(GameList, "KnifeStab", KnifeStab_Init, KnifeStab_Shutdown),
    STEP(GameList, "Gunx2", Gunx2_Init, Gunx2_Shutdown),
    STEP(GameList, "AddAmmo", AddAmmo_Init, AddAmmo_Shutdown),
    STEP(GameList, "AmmoPickup", AmmoPickup_Init, AmmoPickup_Shutdown),
    STEP(GameList, "GunPickup", GunPickup_Init, GunPickup_Shutdown),
    STEP(GameList, "GenericPickup", GenericPickup_Init, GenericPickup_Shutdown),
    STEP(GameList, "Computer", Computer_Init, Computer_Shutdown),
    STEP(GameList, "ComputerTextItem", ComputerTextItem_Init, ComputerTextItem_Shutdown),
    STEP(GameList, "ComputerButtonItem", ComputerButtonItem_Init, ComputerButtonItem_Shutdown),
    STEP(GameList, "ComputerMenu", ComputerMenu_Init, ComputerMenu_Shutdown),
    STEP(GameList, "ComputerMap", ComputerMap_Init, ComputerMap_Shutdown),
    STEP(GameList, "ComputerObjectives", ComputerObjectives_Init, ComputerObjectives_Shutdown),
    STEP(GameList, "ComputerLog", ComputerLog_Init, ComputerLog_Shutdown),
    STEP(GameList, "ComputerHilight", ComputerHilight_Init, ComputerHilight_Shutdown),
    STEP(GameList, "ComputerObject", ComputerObject_Init, ComputerObject_Shutdown),
    STEP(GameList, "DefineComputerObjective", DefineComputerObjective_Init, DefineComputerObjective_Shutdown),
    STEP(GameList, "DefineComputerLimit", DefineComputerLimit_Init, DefineComputerLimit_Shutdown),
    STEP(GameList, "ComputerStartup", ComputerStartup_Init, ComputerStartup_Shutdown),
    STEP(GameList, "DeathZone", DeathZone_Init, DeathZone_Shutdown),
    STEP(GameList, "HumanAttach", HumanAttach_Init, HumanAttach_Shutdown),
    STEP(GameList, "HumanView", HumanView_Init, HumanView_Shutdown),
    STEP(GameList, "Human", Human_Init, Human_Shutdown),
    STEP(GameList, "HumanWeapon_Init", HumanWeapon_Init, HumanWeapon_Shutdown),
    STEP(GameList, "HumanPlayer", HumanPlayer_DefineType, HumanPlayer_Shutdown),
    STEP(GameList, "HumanPlayerInput", HumanPlayerInput_Init, HumanPlayerInput_Shutdown),
    STEP(GameList, "HumanSoldier", HumanSoldier_Init, HumanSoldier_Shutdown),
    STEP(GameList, "HumanSoldierPistol", HumanSoldierPistol_Init, HumanSoldierPistol_Shutdown),
    STEP(GameList, "HumanSoldierRPG", HumanSoldierRPG_Init, HumanSoldierRPG_Shutdown),
    STEP(GameList, "HumanSoldierFemale", HumanSoldierFemale_Init, HumanSoldierFemale_Shutdown),
    STEP(GameList, "AIDetection_InitHumans", AIDetection_InitHumans, AIDetection_ShutdownHumans),
    STEP(GameList, "PatrolPath", PatrolPath_Init, PatrolPath_Shutdown),
    STEP(GameList, "PatrolPathCommand", PatrolPathCommand_Init, PatrolPathCommand_Shutdown),
    STEP(GameList, "HumanAI", HumanAI_Init, HumanAI_Shutdown),
    STEP(GameList, "HumanAIConfig HumanAIConfigItem", HumanAIConfig_DefineType, HumanAIConfig_Shutdown),
    STEP(GameList, "AmbientArea", AmbientArea_Init, AmbientArea_Shutdown),
    STEP(GameList, "GlassShatter", GlassShatter_Init, GlassShatter_Shutdown),
    STEP(GameList, "Glass", Glass_Init, Glass_Shutdown),
    STEP(GameList, "Siren", Siren_Init, Siren_Shutdown),
    STEP(GameList, "RadarDish", RadarDish_Init, RadarDish_Shutdown),
    STEP(GameList, "Building", Building_Init, Building_Shutdown),
    STEP(GameList, "GenericTBA", GenericTBA_Init, GenericTBA_Shutdown),
    STEP(GameList, "Door", Door_Init, Door_Shutdown),
    STEP(GameList, "Switch", Switch_Init, Switch_Shutdown),
    STEP(GameList, "Cabinet Drawer", Cabinet_Init, Cabinet_Shutdown),
    STEP(GameList, "Terminal", Terminal_Init, Terminal_Shutdown),
    STEP(GameList, "SCamera SCameraLens SCameraLensViewCone", SCamera_Init, SCamera_Shutdown),
    STEP(GameList, "SCameraControl", SCameraControl_Init, SCameraControl_Shutdown),
    STEP(GameList, "AlarmControl", AlarmControl_Init, AlarmControl_Shutdown),
    STEP(GameList, "Ladder", Ladder_Init, Ladder_Shutdown),
    STEP(GameList, "Fence", Fence_Init, Fence_Shutdown),
    STEP(GameList, "Wire", Wire_Init, Wire_Shutdown),
    STEP(GameList, "GenericPhysicsObj", GenericPhysicsObj_Init, GenericPhysicsObj_Shutdown),
    STEP(GameList, "GenericPhysicsMagicObj", GenericPhysicsMagicObj_Init, GenericPhysicsMagicObj_Shutdown),
    STEP(GameList, "Elevator", Elevator_Init, Elevator_Shutdown),
    STEP(GameList, "ElevatorFloorIndicator", ElevatorFloorIndicator_Init, ElevatorFloorIndicator_Shutdown),
    STEP(GameList, "ExplodeMagicObj", ExplodeMagicObj_Init, ExplodeMagicObj_Shutdown),
    STEP(GameList, "SimpointObjGenerator", SimpointObjGenerator_Init, SimpointObjGenerator_Shutdown),
    STEP(GameList, "Generator", Generator_Init, Generator_Shutdown),
    STEP(GameList, "Radio", Radio_Init, Radio_Shutdown),
    STEP(GameList, "MineField", MineField_Init, MineField_Shutdown),
    STEP(GameList, "AlarmLight AlarmLightReflector", AlarmLight_Init, AlarmLight_Shutdown),
    STEP(GameList, "RotatingObject", RotatingObject_Init, RotatingObject_Shutdown),
    STEP(GameList, "PlaceExplosiveTBA", PlaceExplosiveTBA_Init, PlaceExplosiveTBA_Shutdown),
    STEP(GameList, "GunShotEffect", GunShotEffect_Init, GunShotEffect_Shutdown),
    STEP(GameList, "Smoke", Smoke_Init, Smoke_Shutdown),
    STEP(GameList, "EnvironmentSound", EnvironmentSound_Init, EnvironmentSound_Shutdown),
    STEP(GameList, "RainEffect", RainEffect_Init, RainEffect_Shutdown),
    STEP(GameList, "Rudder", Rudder_Init, Rudder_Shutdown),
    STEP(GameList, "Hatch", Hatch_Init, Hatch_Shutdown),
    STEP(GameList, "Gear", Gear_Init, Gear_Shutdown),
    STEP(GameList, "CockpitShield", CockpitShield_Init, CockpitShield_Shutdown),
    STEP(GameList, "Plane", Plane_Init, Plane_Shutdown),
    STEP(GameList, "Heli", Heli_Init, Heli_Shutdown),
    STEP(GameList, "Wheel", Wheel_Init, Wheel_Shutdown),
    STEP(GameList, "Wheel_InitPhysicsArgs", Wheel_InitPhysicsArgs, Wheel_ShutdownPhysicsArgs),
    STEP(GameList, "Car", Car_Init, Car_Shutdown),
    STEP(GameList, "Car_InitPhysicsArgs", Car_InitPhysicsArgs, Car_ShutdownPhysicsArgs),
    STEP(GameList, "Rotor", Rotor_Init, Rotor_Shutdown),
    STEP(GameList, "Afterburner", Afterburner_Init, Afterburner_Shutdown),
    STEP(GameList, "Train", Train_Init, Train_Shutdown),
    STEP(GameList, "Missile", Missile_Init, Missile_Shutdown),
    STEP(GameList, "HitZone", HitZone_Init, HitZone_Shutdown),
    STEP(GameList, "RocketPod", RocketPod_Init, RocketPod_Shutdown),
    STEP(GameList, "HeliDoor", HeliDoor_Init, HeliDoor_Shutdown),
    STEP(GameList, "HeliWheel", HeliWheel_Init, HeliWheel_Shutdown),
    STEP(GameList, "CarDoor", CarDoor_Init, CarDoor_Shutdown),
    STEP(GameList, "CarAI", CarAI_Init, CarAI_Shutdown),
    STEP(GameList, "ConditionalSound", ConditionalSound_Init, ConditionalSound_Shutdown),
    STEP(GameList, "MenuManager", MenuManager_DefineType, MenuManager_Shutdown),
    STEP(GameList, "Cursor", Cursor_Init, Cursor_Shutdown),
    STEP(GameList, "MenuWindow", MenuWindow_Init, MenuWindow_Shutdown),
    STEP(GameList, "ControlsMenu", ControlsMenu_DefineType, ControlsMenu_Shutdown),
    STEP(GameList, "ModelViewBox", ModelViewBox_DefineType, ModelViewBox_Shutdown),
    STEP(GameList, "MenuFrame", MenuFrame_DefineType, MenuFrame_Shutdown),
    STEP(GameList, "MenuScreen", MenuScreen_DefineType, MenuScreen_Shutdown),
    STEP(GameList, "MenuButton", MenuButton_DefineType, MenuButton_Shutdown),
    STEP(GameList, "MenuText", MenuText_DefineType, MenuText_Shutdown),
    STEP(GameList, "MenuTextConditional", MenuTextConditional_DefineType, MenuTextConditional_Shutdown),
    STEP(GameList, "SlideBar", SlideBar_DefineType, SlideBar_Shutdown),
    STEP(GameList, "ListBox", ListBox_DefineType, ListBox_Shutdown),
    STEP(GameList, "ToggleBox", ToggleBox_DefineType, ToggleBox_Shutdown),
    STEP(GameList, "InputBox", InputBox_DefineType, InputBox_Shutdown),
    STEP(GameList, "AsciiBox", AsciiBox_DefineType, AsciiBox_Shutdown),
    STEP(GameList, "ScrollListBox", ScrollListBox_DefineType, ScrollListBox_Shutdown),
    STEP(GameList, "PictureBox", PictureBox_DefineType, PictureBox_Shutdown),
    STEP(GameList, "TextBox", TextBox_DefineType, TextBox_Shutdown),
    STEP(GameList, "TypeWriterBox", TypeWriterBox_DefineType, TypeWriterBox_Shutdown),
    STEP(GameList, "DialogWindow", DialogWindow_DefineType, DialogWindow_Shutdown),
    STEP(GameList, "BackgroundFX", BackgroundFX_DefineType, BackgroundFX_Shutdown),
    STEP(GameList, "MenuLoader", MenuLoader_DefineType, MenuLoader_Shutdown),

    // Last: everything the game's layers take from the layers above them, once all exist; the
    // models the type definitions reserved survive every mission (no stop).
    STEP(Last, "Wiring_InstallGame", Wiring_InstallGame, Wiring_UninstallGame),
    {StartupLayer::Last, "VirModel_SetBaseCount", "VirModel_SetBaseCount", FixModelBaseCount, nullptr, nullptr},
};

#undef STEP
#undef START_ONLY
#undef STOP_ONLY

// Null means no tracing. Neither starting nor stopping changes it, so a hook set before startup
// stays in force through shutdown until it is replaced. It is a plain global without a lock, so
// set it from the thread that runs the steps.
StartupTraceHook g_traceHook = nullptr;

// Runs the starts of one layer in row order. Lower layers are not pulled in: the caller must have
// started them. Nothing marks the layer as started either, so a second call runs each of its start
// functions again. For Layer6 the sequence is DynCubeTree_InitEvents, then AreaGrid_Init.
void StartLayer(StartupLayer layer) {
  // The whole table is scanned for each layer, so the order inside a layer comes from the rows,
  // while the order between layers comes from the callers. The two agree because the entry points
  // visit the layers in the order the table lists them. Giving a row another layer value therefore
  // moves its start, even if the row stays where it is.
  for (const StartupStep& s : kSteps) {
    // Rows of other layers and stop-only rows are skipped before the hook is reached, so they
    // leave no trace entry. The null test must stay ahead of the call: the first platform row has
    // no start function.
    if (s.layer != layer || !s.start) continue;
    // The hook runs before the step, so if a start function crashes or hangs, the last name traced
    // is the one at fault. The flag is true for a start and false for a stop; it is needed because
    // Timer_Reset is both halves of its row and shows the same name both times.
    if (g_traceHook) g_traceHook(s.startName, true);
    // Steps hand nothing back here, so the walk cannot notice a failure and goes on to the next
    // row. A start function that can fail has to deal with it itself.
    s.start();
  }
}

// Undoes one layer by running its stops from the last row to the first, so a module is still up
// while those that started after it are being stopped. It does not check that the starts ever ran;
// call it just for a layer that is fully up. For Layer6 the sequence is AreaGrid_Shutdown, then
// DynCubeTree_ShutdownEvents.
void StopLayer(StartupLayer layer) {
  // The index is a signed int because the loop ends when it drops to -1. With the unsigned type
  // that std::size returns, the test i >= 0 would always hold and the index would wrap past zero
  // to a huge value.
  for (int i = int(std::size(kSteps)) - 1; i >= 0; --i) {
    const StartupStep& s = kSteps[i];
    // Start-only rows drop out here. In Layer1 the walk meets Lzss_Register first and skips it,
    // then runs AnimTrigger_Shutdown and StateTable_FreeEvent.
    if (s.layer != layer || !s.stop) continue;
    // Traced ahead of the call, as in StartLayer, but with the stop function's name and false. A
    // trace of a complete run is therefore not an exact mirror: start-only rows appear once with
    // true, and App_ClearActivateCallback appears once with false.
    if (g_traceHook) g_traceHook(s.stopName, false);
    // As with the starts, no result is looked at, and the remaining stops run whatever this one
    // met.
    s.stop();
  }
}

}  // namespace

// Gives a view of the constant table itself, with no copy, so the span stays valid for the whole
// run and can be read before anything has been started. It covers all layers in start order.
// Readers must expect null in the start pair of a stop-only row and in the stop pair of a
// start-only row.
std::span<const StartupStep> Startup_GetSteps() { return kSteps; }
// Takes effect from the next step, since the walks read the pointer anew for each row. Set it
// before the first start to see the platform's steps as well; pass null to end tracing. The names
// given to the hook are string literals, so the hook may keep the pointers without copying the
// text.
void Startup_SetTraceHook(StartupTraceHook hook) { g_traceHook = hook; }

// The bottom of the chain, which relies on no other layer. Order matters within it too: the error
// hooks and the country check come before Mem_Init, and Mem_Init comes before FS_Init and the
// devices. It runs 20 starts, of which four have no stop.
void EnginePlatform_Init() { StartLayer(StartupLayer::Platform); }
// Must come after all the other layers are down. It runs 17 stops, from Movie_Exit up to
// App_ClearActivateCallback: the 16 paired ones and the one stop-only row. Mem_Shutdown is second
// to last, so the file system, display, audio and input stops before it run while Mem_Init's work
// still stands.
void EnginePlatform_Shutdown() { StopLayer(StartupLayer::Platform); }

// Starts the platform and then the script system. It is a complete start from nothing, so do not
// call EnginePlatform_Init beforehand, or the platform's starts would run twice.
void EngineSystem_Init() {
  EnginePlatform_Init();
  // Comes second so that Script_Init runs with Mem_Init and FS_Init already done.
  StartLayer(StartupLayer::System);
}
// Mirror of EngineSystem_Init: Script_Shutdown runs first, while the platform is still up.
void EngineSystem_Shutdown() {
  StopLayer(StartupLayer::System);
  // Takes the platform down as part of this call, so a caller must not follow it with
  // EnginePlatform_Shutdown, which would run those stops a second time.
  EnginePlatform_Shutdown();
}

// Extends the chain to platform, script system and task system, in that order. With these three
// up, world types can be defined, but none has been yet: that begins with EngineLayer7_Init.
void EngineCore_Init() {
  EngineSystem_Init();
  StartLayer(StartupLayer::Core);
}
// Everything defined on top of the task system must be gone by now. QTask_Shutdown reports the
// types and events that are left, so calling this with a higher layer still up would list that
// layer's types as leftovers.
void EngineCore_Shutdown() {
  StopLayer(StartupLayer::Core);
  EngineSystem_Shutdown();
}

// Begins a second chain, which does not reach down to the platform: unlike EngineCore_Init, it
// starts just its own rows. QTask_Init must have run before, since the first step here is
// QObj_DefineType. EngineLayer3_Init joins the two chains in the right order.
void EngineLayer7_Init() { StartLayer(StartupLayer::Layer7); }
// Ends the upper chain and leaves the task system, script system and platform running. The light
// pool is freed first and QObj is undefined last, after the DynCubeObj type defined on top of it
// in the order.
void EngineLayer7_Shutdown() { StopLayer(StartupLayer::Layer7); }

// Starts Layer7 and then its own two rows, so the world object base types exist before
// DynCubeTree_InitEvents and AreaGrid_Init run. The core layers must already be up, because this
// chain does not start them.
void EngineLayer6_Init() {
  EngineLayer7_Init();
  StartLayer(StartupLayer::Layer6);
}
// Runs its own stops before handing on to Layer7. Swapping the two calls would undefine the base
// types while the trees' events and the area grids were still set up.
void EngineLayer6_Shutdown() {
  StopLayer(StartupLayer::Layer6);
  EngineLayer7_Shutdown();
}

// Adds the render walk's types above layers 7 and 6. The numbers count downwards as the chain
// climbs, so the layers started by this call run in the order 7, 6, 5.
void EngineLayer5_Init() {
  EngineLayer6_Init();
  StartLayer(StartupLayer::Layer5);
}
// Four stops run here, from TransparencyList_Shutdown back to QCube_Shutdown, before layers 6 and
// 7 follow.
void EngineLayer5_Shutdown() {
  StopLayer(StartupLayer::Layer5);
  EngineLayer6_Shutdown();
}

// The top of the upper chain: after this call layers 7, 6, 5 and 4 are up. Models_Init is the
// first of the new rows, so the model system is ready before the renderers that follow it in the
// same layer. It still expects the core layers to have been started separately.
void EngineLayer4_Init() {
  EngineLayer5_Init();
  StartLayer(StartupLayer::Layer4);
}
// Stops the 16 stoppable rows of the layer, ModelRender_ShutdownD3D first and Models_Shutdown
// last, then goes down through 5, 6 and 7. Sky_LoadModel and SkyDome_AddRestoreCallback have no
// stop of their own in the table.
void EngineLayer4_Shutdown() {
  StopLayer(StartupLayer::Layer4);
  EngineLayer5_Shutdown();
}

// The task system must exist before any world type is defined.
void EngineLayer3_Init() {
  // Layer 3 has no rows of its own; this function is where the two chains meet. The first call
  // brings up platform, script system and task system, the second layers 7 to 4. From here upwards
  // each init in the chain is a complete start from nothing.
  EngineCore_Init();
  EngineLayer4_Init();
}
// Takes the world types down before the task system that holds them. In the other order
// QTask_Shutdown would report types that are still in proper use, and their undefine functions
// would then run against a task system that is gone.
void EngineLayer3_Shutdown() {
  EngineLayer4_Shutdown();
  EngineCore_Shutdown();
}

// Adds the sound system, the screen, cameras and effects. Its last row, Wiring_InstallEngine, must
// stay at the end of the layer, because it hands what these rows set up to the world and the
// renderer below. A caller that wants to run the rest separately can follow this with
// Startup_StartAboveScreen.
void EngineLayer2_Init() {
  EngineLayer3_Init();
  StartLayer(StartupLayer::Layer2);
}
// Wiring_UninstallEngine is the first stop to run, so the lower layers let go of what they were
// given while the modules behind it still exist. The sound system, started first in this layer, is
// stopped last.
void EngineLayer2_Shutdown() {
  StopLayer(StartupLayer::Layer2);
  EngineLayer3_Shutdown();
}

// Adds three rows above the screen layer: the state table's event, the animation triggers and the
// codec registration. They come before the engine's type list, whose definitions run next in the
// chain.
void EngineLayer1_Init() {
  EngineLayer2_Init();
  StartLayer(StartupLayer::Layer1);
}
// Only two stops run for the layer itself, since the codec registration stays in place; then the
// screen layer and all below it go down.
void EngineLayer1_Shutdown() {
  StopLayer(StartupLayer::Layer1);
  EngineLayer2_Shutdown();
}

// Adds the engine's type list, from Particle2D_Init to GFXCapsViewer_Init. A module inserted in
// the middle of that list shifts the ids handed out after it, so the list may be extended but its
// existing rows must keep their relative order.
void EngineTypeList_Init() {
  EngineLayer1_Init();
  StartLayer(StartupLayer::EngineList);
}
// Undefines the engine's types from GFXCapsViewer_Shutdown back to Particle2D_Shutdown, then takes
// down the rest. The game's types and the AI graph must already be gone, as this function does not
// stop them.
void EngineTypeList_Shutdown() {
  StopLayer(StartupLayer::EngineList);
  EngineLayer1_Shutdown();
}

// Completes the engine side. The AI graph sits in a layer of its own, after the whole engine list,
// so the Graph and GraphNode rows have run by the time AIGraph_Init does, and it is in place
// before any game type is defined.
void EngineTypes_Init() {
  EngineTypeList_Init();
  StartLayer(StartupLayer::AIGraph);
}
// Removes the AI graph while the engine's types are still defined, then goes down through the
// whole engine to the platform. Expects the game's layers to be down.
void EngineTypes_Shutdown() {
  StopLayer(StartupLayer::AIGraph);
  EngineTypeList_Shutdown();
}

// The full start. The nested calls unroll to Platform, System, Core, layers 7, 6, 5, 4, 2 and 1,
// EngineList, AIGraph, GameList, Last. This is the same order as the table's rows, and the type
// ids and event numbers depend on it.
void Game_DefineAllTypes() {
  EngineTypes_Init();
  StartLayer(StartupLayer::GameList);
  // Must follow the whole game list: Wiring_InstallGame passes on what those rows have created,
  // and the model base count is taken after it so that it covers the models reserved by all the
  // type definitions. A model reserved later would fall outside that count.
  StartLayer(StartupLayer::Last);
}

// The full stop, exact mirror of the start order. It expects a complete Game_DefineAllTypes before
// it, since a stop function runs whether or not its start did.
void Game_UndefineAllTypes() {
  // The one stop in this layer is Wiring_UninstallGame. It comes first so that the layers below no
  // longer hold anything from the game when the game's types start to disappear.
  StopLayer(StartupLayer::Last);
  // Begins with MenuLoader_Shutdown and ends with ComputerObject_FreeEvents. The marker events
  // therefore outlive the types that bound them at their own start.
  StopLayer(StartupLayer::GameList);
  EngineTypes_Shutdown();
}

// Starts the upper part alone, on top of an EngineLayer2_Init that has already run. The two calls
// together run the same steps in the same order as Startup_Start, which keeps the ids and event
// numbers equal, and leave room for the caller to do something between them.
void Startup_StartAboveScreen() {
  // The layers are started one by one rather than through EngineTypes_Init, because that function
  // chains down to the platform and would start the lower layers a second time.
  StartLayer(StartupLayer::Layer1);
  StartLayer(StartupLayer::EngineList);
  StartLayer(StartupLayer::AIGraph);
  StartLayer(StartupLayer::GameList);
  StartLayer(StartupLayer::Last);
}

// Undoes Startup_StartAboveScreen and leaves platform, core, world layers and screen running. A
// full stop then needs EngineLayer2_Shutdown after it. Startup_Stop is no substitute at that
// point, as it would run the upper stops again.
void Startup_StopAboveScreen() {
  // Same sequence as the upper part of Game_UndefineAllTypes: the game's wiring is withdrawn
  // before the types it refers to are undefined, and each later line removes the layer that the
  // one before it stood on.
  StopLayer(StartupLayer::Last);
  StopLayer(StartupLayer::GameList);
  StopLayer(StartupLayer::AIGraph);
  StopLayer(StartupLayer::EngineList);
  StopLayer(StartupLayer::Layer1);
}

// Starts everything from nothing in a single call. Use either this or the pair of
// EngineLayer2_Init and Startup_StartAboveScreen, never both in the same run without a full stop
// between them.
void Startup_Start() { Game_DefineAllTypes(); }
// Stops everything, the platform included, so memory, files and display are gone on return. It
// also ends a start made in two parts, provided both parts had run, because the layers then up are
// the same.
void Startup_Stop() { Game_UndefineAllTypes(); }
