/*
 * Runs one mission as a task: creation loads what the mission needs, Run drives the children and
 * moves on when the level is complete, and deletion takes it all down. One module record holds the
 * current task, the mission id, the events, the object lists and the registered textures and
 * sprites. The program's flow and the human code are reached through two tables of optional
 * functions. Game_DefineType comes before the first Game_New, and a texture or sprite must be
 * registered before a game is created to be loaded with it. Starting, ending and restarting a
 * level work on the game already loaded.
 */
#include "game/game.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/childforward.h"
#include "core/error.h"
#include "core/file.h"
#include "core/level/loader.h"
#include "core/math.h"
#include "core/rendermode.h"
#include "core/resource.h"
#include "core/script/symbols.h"
#include "core/staterecord.h"
#include "engine_objects/animation/cameras.h"
#include "engine_objects/animation/cutscene.h"
#include "engine_objects/physics/vehicle.h"
#include "game/computer/computer.h"
#include "game/options/gameoptions.h"
#include "game/options/material.h"
#include "game/shell/gamescreen.h"
#include "game/shell/levelflow.h"
#include "game/shell/loadingscreen.h"
#include "game/shell/missions.h"
#include "game/shell/statusmessage.h"
#include "game/shell/statusscreen.h"
#include "level/level.h"
#include "platform/audio/audio.h"
#include "platform/audio/sound.h"
#include "platform/display/d3d.h"
#include "platform/display/display.h"
#include "platform/input/inputport.h"
#include "platform/input/keyboard.h"
#include "platform/input/mouse.h"
#include "platform/settings.h"
#include "render/effects/camerafilter.h"
#include "render/effects/raindyncubeobj.h"
#include "render/screen/cameracontrol.h"
#include "render/screen/lodsettings.h"
#include "world/areagrid.h"
#include "world/bones/boneobj.h"
#include "world/geometry.h"
#include "world/models/mesh.h"
#include "world/models/modelpack.h"
#include "world/models/virmodel.h"
#include "world/terrain.h"
#include "world/world.h"

namespace {

constexpr u32 kEventCount = 13;
constexpr u32 kListCount = 6;
// In the order of ListIndex: kUsable holds 512 tasks, kProximity 64, and so on to kOrdnance with
// 128.
constexpr u32 kListCapacity[kListCount] = {512, 64, 256, 256, 16, 128};
enum ListIndex { kUsable, kProximity, kPickup, kExplosionTarget, kVehicle, kOrdnance };
constexpr u32 kWorldNodes = 3500;
constexpr u32 kTrees = 6;

// Everything the module keeps between calls; its type's stop resets the record (the mission id
// and the common lists' names survive a mission, as the type definitions filled them).
struct GameState {
  u16 type = kQTaskTypeUndefined;
  // Needs one -1 per event: an element left out would start at 0, which Game_UndefineType takes
  // for an allocated event.
  int events[kEventCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  QTaskList* lists[kListCount] = {};
  // Set by Game_Create once the mission is known to exist. Run and Delete do nothing for a task
  // that is not this one.
  GameTask* current = nullptr;
  i32 mission = kGameFirstMission;
  char missionPath[kGameMissionPathSize] = {};
  u8 musicEnabled = 0;
  u8 raining = 0;
  GameTextureEntry textures[kGameCommonEntries] = {};
  u32 textureCount = 0;
  GameSpriteEntry sprites[kGameCommonEntries] = {};
  u32 spriteCount = 0;
};
GameState g_game;

GameFlowFunctions g_flow = {};
GameHumanFunctions g_humans = {};

// ---- the flow's and the humans' services, skipped when not handed in ----

void PauseClock() {
  if (g_flow.pauseClock) g_flow.pauseClock();
}
void ResumeClock() {
  if (g_flow.resumeClock) g_flow.resumeClock();
}
void ResetAI() {
  if (g_humans.resetAI) g_humans.resetAI();
}

GameTask* Current() { return g_game.current; }

// Both states get the same fixed seed, so each level start repeats the same sequences. They are
// separate so that drawing from one does not advance the other.
void SeedRandomStates(GameTask* g) {
  Rand_Seed(g->random, kGameSeed);
  Rand_Seed(g->visualRandom, kGameSeed);
}

void ReleasePlayers(GameTask* g) {
  // Empty slots are skipped and released ones are nulled, so this can be called again at once, as
  // Game_StartLevel may do after Game_EndLevel.
  for (QTaskHandle& h : g->players) {
    if (h) QTaskHandle_Release(h);
    h = nullptr;
  }
}

// Deletes every terrain light map below root, at any depth.
void DeleteLightMaps(QTask* root) {
  if (!root || !QTaskType_Exists("TerrainLightMap")) return;
  const u16 type = QTaskType_FindByName("TerrainLightMap");
  QTask* child = QTask_FirstChild(root);
  while (child) {
    // Taken first, because the child may be gone after the next step.
    QTask* next = QTask_NextSibling(child);
    if (child->type == type)
      QTask_Delete(child);
    else
      DeleteLightMaps(child);
    child = next;
  }
}

void BuildAreaGrids(World* world) {
  for (u32 tree = 0; tree < kTrees; ++tree) DynCubeTree_BuildAreaGrids(world, tree);
}

void LoadLevelFile() {
  // The detail settings are applied before each load, whether the game is new or restarted.
  ModelLODSettings_Apply();
  Level_LoadMission(g_game.missionPath, (i32)kGameTickRate);
}

// The common resource holds the registered sprites or textures; a data folder without it has
// them as single files, or has none.
void* LoadCommonResource(const char* path) { return Resource_Exists(path) ? Resource_Load(path, nullptr) : nullptr; }

// ---- Game task ----

void Game_Create(QTask* task, void*) {
  // The order matters: the world before terrain and models, the packs before the models' render
  // method, and the view and camera control before the level file, whose objects use them.
  GameTask* g = QTask_As<GameTask>(task);
  if (g_flow.resetClock) g_flow.resetClock(kGameTickRate);
  const MissionRecord* mission = Mission_Find(g_game.mission);
  if (!mission) Sys_Fatal("The mission ID %d does not exist.", g_game.mission);
  // The clock stands still during the load, so that loading time does not turn into game ticks.
  // ResumeClock at the end is the counterpart.
  PauseClock();
  std::snprintf(g_game.missionPath, sizeof g_game.missionPath, "LOCAL:%s/", mission->dataFolder);
  // From here on MISSION:sounds means the sounds in this mission's data folder.
  FS_SetAlias("MISSION:", g_game.missionPath);

  // A fresh task's memory is not cleared.
  std::memset(reinterpret_cast<u8*>(g) + sizeof(QTask), 0, sizeof(GameTask) - sizeof(QTask));
  g_game.current = g;
  ResetAI();
  QObj_ResetView(&g->view);
  // Until a camera fills it, the view looks along +z with a unit lens, not through a zero one.
  Mat3_Identity(g->view.orientation);
  g->view.lensA = g->view.lensB = 1.0f;

  Game_ApplyDisplaySettings();
  Config_ApplyPerformanceFlags();

  // Nine steps, one for each LoadingScreen_Advance call below; a step added or removed has to
  // change this number.
  LoadingScreen* loading = LoadingScreen_Open(9);

  g->world = World_Create(kWorldNodes);
  g->humanCounter = 0;
  GameMaterial_SetWorldMaterials(g->world);
  World_SetCurrent(g->world);

  // A mission without a terrain folder has no terrain.
  char base[kGameMissionPathSize + 16];
  // The added 16 bytes hold the 15 characters of terrain/terrain and the final zero.
  std::snprintf(base, sizeof base, "%sterrain/terrain", g_game.missionPath);
  char script[sizeof base + 8];
  std::snprintf(script, sizeof script, "%s.qsc", base);
  char compiled[sizeof base + 8];
  std::snprintf(compiled, sizeof compiled, "%s.qvm", base);
  // Either form of the script is enough for the terrain to be loaded.
  if (Resource_Exists(script) || Resource_Exists(compiled)) {
    Terrain_LoadTextures(g->world, base);
    Terrain_Load(g->world, base);
  }

  Texture_SetActiveTMU(0);
  // Both model packs are loaded between the begin and end of this texture list.
  Texture_BeginList(1, 899136);

  char path[kGameMissionPathSize + 8];
  VirModel_ResetToBaseCount();
  std::snprintf(path, sizeof path, "LOCAL:%s/", mission->firstModelFolder);
  Models_SetPath(path);
  Anims_SetPath("LOCAL:common/");
  // This pack belongs to the task, which frees it in Game_Delete. The second is handed to the
  // level module and goes with Level_FreeModelPack.
  g->commonModelPack = ModelPack_Load(mission->firstModelPack);
  LoadingScreen_Advance(loading, 1);

  std::snprintf(path, sizeof path, "LOCAL:%s/", mission->secondModelFolder);
  Models_SetPath(path);
  Level_SetModelPack(ModelPack_Load(mission->secondModelPack));
  LoadingScreen_Advance(loading, 1);

  Texture_EndList();
  Texture_SetActiveTMU(0xFFFFFFFFu);
  RenderMethod_CallActive(Models_GetInitModelsMethod(), nullptr);

  SoundFiles_Load("LOCAL:common/sounds");
  SoundFiles_Load("MISSION:sounds");
  LoadingScreen_Advance(loading, 1);

  g->spritesResource = LoadCommonResource("LOCAL:common/sprites/sprites.res");
  // The common resource has to be in memory first, since the registered names are then loaded by
  // their paths.
  Game_LoadRegisteredSprites();
  LoadingScreen_Advance(loading, 1);
  g->texturesResource = LoadCommonResource("LOCAL:common/textures/textures.res");
  Game_LoadRegisteredTextures();
  LoadingScreen_Advance(loading, 1);

  Computer_LoadResources();
  LoadingScreen_Advance(loading, 1);
  StatusMessageScreen_LoadTexts();
  LoadingScreen_Advance(loading, 1);

  g->gameScreen = GameScreen_Spawn(g_flow.getScreen ? g_flow.getScreen() : nullptr);
  g->level = Level_New(task);
  LoadingScreen_Advance(loading, 1);

  SoundSys_LoadDefinitions(task, "LOCAL:common/sounds/");
  SoundSys_LoadDefinitions(task, "MISSION:sounds/");

  QTask* cameraControl = CameraControl_Create(task, &g->view);
  // A handle is kept instead of a pointer; users fetch the task through it and check for null.
  g->cameraControl = QTaskHandle_New(cameraControl);
  CameraControl_AttachMicrophone(task, cameraControl, g->world);

  BoneObj_SetTickRate(30.0f);

  if (Keyboard_IsPresent()) {
    PlayerProfile* p = Config_GetActiveProfile();
    // The active profile's bindings take precedence; without a profile the general configuration
    // supplies them.
    InputPort_Configure(0, p ? (u32)p->bindingCount : Config_GetBindingCount(),
                        p ? p->bindings : Config_GetBindings(), Mouse_IsPresent() ? 3 : 0, 0.1f, 0.036666665f,
                        0.036666665f, 0.1f, 0.036666665f, 0.036666665f, 0.1f, 0.036666665f, 0.036666665f, 0.1f,
                        0.036666665f, 0.036666665f);
    InputPort_GetPort(0)->enabled = 1;
  }

  if (g_humans.setEnvironmentSoundView) g_humans.setEnvironmentSoundView(&g->view);
  // Cameras that the level places show their view in the game's.
  Cameras_SetDefaultView(&g->view);

  // Set before the level file is loaded, as are the default view and the camera control. The
  // pointers lead into this task, so Game_Delete clears them.
  CutScene_SetView(&g->view);
  CutScene_SetTickRate((i32)kGameTickRate);
  CutScene_SetFilterParent(g->gameScreen ? GameScreen_GetViewport(g->gameScreen) : nullptr);

  LoadLevelFile();
  LoadingScreen_Advance(loading, 1);

  // Done after each level load, here and in Game_Restart, so that the grids cover what the level
  // has placed.
  BuildAreaGrids(g->world);

  char name[] = "game_music";
  g->music.hash101 = Sound_HashName101(name);
  g->music.hash = Sound_HashName(name);
  g->music.serial = 0;
  g->music.flags = 0x30;
  SoundParams_Reset(&g->music.params);

  LoadingScreen_Close(loading);
  ResumeClock();
}

void Game_Run(QTask* task, void*) {
  GameTask* g = QTask_As<GameTask>(task);
  // A task whose creation did not finish, or that has been replaced as the current one, does
  // nothing.
  if (g_game.current != g) return;
  if (LevelFlow_IsComplete()) {
    LoadingScreen* loading = LoadingScreen_Open(1);
    const MissionRecord* done = Mission_Find(g_game.mission);
    // The new id stays in the module record, where the next Game_Create finds it. A mission that
    // is unknown or has no successor leads to the outro instead.
    g_game.mission = done ? done->nextMissionId : MISSION_NEXT_MISSION_UNDEFINED;
    if (g_game.mission == MISSION_NEXT_MISSION_UNDEFINED) {
      if (g_flow.postRequest) g_flow.postRequest(kGameRequestOutro);
    } else {
      // The unlock is written to the configuration file before the next game is requested, so
      // progress is kept even if that game fails to load.
      Config_UnlockMission(g_game.mission);
      Config_Save("LOCAL:config.qsc");
      if (g_flow.postRequest) g_flow.postRequest(kGameRequestGame);
    }
    // The task deletes itself, so neither task nor g may be touched after this line; the loading
    // screen is closed through its own pointer.
    QTask_Delete(task);
    LoadingScreen_Close(loading);
    return;
  }
  // Pausing stops the children only: the completion test above and the music below go on.
  if (!g->paused) Task_RunChildren(task);
  if (g_game.musicEnabled)
    SoundSys_PlayEmitter(&g->music);
  else
    g->music.serial = 0;
}

void Game_Delete(QTask* task, void*) {
  GameTask* g = QTask_As<GameTask>(task);
  // A game whose creation ended in a fatal error (a test's) holds nothing yet.
  if (g_game.current != g) return;
  SoundSys_StopAll();
  // The level goes first, while the world, the view and the models its objects use still exist.
  Level_Unload();
  if (g->cameraControl) QTaskHandle_Release(g->cameraControl);
  g->cameraControl = nullptr;
  ReleasePlayers(g);
  if (g->gameScreen) QTask_Delete(g->gameScreen);
  g->gameScreen = nullptr;
  // These modules hold pointers to the view inside this task and must let go before its memory
  // does.
  Cameras_SetDefaultView(nullptr);
  CutScene_SetView(nullptr);
  CutScene_SetFilterParent(nullptr);
  if (g_humans.setEnvironmentSoundView) g_humans.setEnvironmentSoundView(nullptr);
  // The sprites are unloaded before the resource they may have come from is flushed; the textures
  // below follow the same order.
  Game_FreeRegisteredSprites();
  if (g->spritesResource) Resource_Flush(g->spritesResource);
  Game_FreeRegisteredTextures();
  if (g->texturesResource) Resource_Flush(g->texturesResource);
  Computer_FreeResources();
  StatusMessageScreen_FreeTexts();
  // The render method lets go of the models before the packs that hold them are freed.
  RenderMethod_CallActive(Models_GetDeinitModelsMethod(), nullptr);
  Level_FreeModelPack();
  SoundFiles_Unload("MISSION:sounds");
  SoundFiles_Unload("LOCAL:common/sounds");
  BoneObj_FreeAllHierarchies();
  if (g->commonModelPack) ModelPack_Free(static_cast<ModelPack*>(g->commonModelPack));
  g->commonModelPack = nullptr;
  World_SetCurrent(nullptr);
  World_Destroy(g->world);
  g->world = nullptr;
  FS_RemoveAlias("MISSION:");
  // Cleared last, so the Game_ getters still answer while the level and the screens are being
  // deleted.
  if (g_game.current == g) g_game.current = nullptr;
}

// ---- script functions ----

ScriptValue* Default(ScriptValue* out) {
  // Each of the script functions below answers the integer 1.
  ScriptValue_SetInt(out, 1);
  return out;
}

ScriptValue* Script_SetMission(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  // Only stores the id: the mission now loaded goes on, and the next game created uses the new
  // one.
  g_game.mission = Script_GetIntArg(args, 0);
  return Default(out);
}
ScriptValue* Script_UpdateVolume(ScriptValue* out, ScriptUserData, const ScriptArgs*) {
  if (const PlayerProfile* p = Config_GetActiveProfile()) {
    Sound_SetMusicVolume(p->musicVolume, p->musicVolume);
    Sound_SetSFXVolume(p->sfxVolume);
  }
  return Default(out);
}
void ForEachPlayer(void (*fn)(QTask*)) {
  // fn is null when the human code has not handed in that function; the script call then has no
  // effect.
  if (!fn || !Current()) return;
  for (u32 i = 0; i < kGamePlayerSlots; ++i)
    if (QTask* p = Game_GetPlayer(i)) fn(p);
}
ScriptValue* Script_DisablePlayerInput(ScriptValue* out, ScriptUserData, const ScriptArgs*) {
  ForEachPlayer(g_humans.freezeInput);
  return Default(out);
}
ScriptValue* Script_EnablePlayerInput(ScriptValue* out, ScriptUserData, const ScriptArgs*) {
  ForEachPlayer(g_humans.unfreezeInput);
  return Default(out);
}
ScriptValue* Script_SetMusicVolume(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  const f32 v = (f32)Script_GetRealArg(args, 0);
  Sound_SetMusicVolume(v, v);
  return Default(out);
}
ScriptValue* Script_SetSFXVolume(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  Sound_SetSFXVolume((f32)Script_GetRealArg(args, 0));
  return Default(out);
}
ScriptValue* Script_EnableMusic(ScriptValue* out, ScriptUserData, const ScriptArgs*) {
  g_game.musicEnabled = 1;
  return Default(out);
}
ScriptValue* Script_DisableMusic(ScriptValue* out, ScriptUserData, const ScriptArgs*) {
  g_game.musicEnabled = 0;
  return Default(out);
}
ScriptValue* Script_CutsceneDelete(ScriptValue* out, ScriptUserData, const ScriptArgs*) {
  QTaskList* list = g_game.lists[kOrdnance];
  // Each deletion removes its task from the list.
  while (list && list->count > 0) QTask_Delete(list->tasks[0]);
  return Default(out);
}

// One table serves both registration and removal, so a new row is enough to have a function added
// and taken away again.
struct ScriptFunctionRow {
  const char* name;
  ScriptHandler handler;
  i32 args;
};
const ScriptFunctionRow kScriptFunctions[] = {
    {"Game_SetMission", Script_SetMission, 1},
    {"Game_UpdateVolume", Script_UpdateVolume, 0},
    {"Game_DisablePlayerInput", Script_DisablePlayerInput, 0},
    {"Game_EnablePlayerInput", Script_EnablePlayerInput, 0},
    {"Game_SetMusicVolume", Script_SetMusicVolume, 1},
    {"Game_SetSFXVolume", Script_SetSFXVolume, 1},
    {"Game_EnableMusic", Script_EnableMusic, 0},
    {"Game_DisableMusic", Script_DisableMusic, 0},
    {"Game_CutsceneDelete", Script_CutsceneDelete, 1},
};

// Scripts are given the address of these two, so they have to outlive the registration and cannot
// be locals.
f64 g_worldMeter = 4096.0;
f64 g_mathPi = 3.1415926535897944;

template <typename Entry>
Entry* Register(Entry* entries, u32& count, const char* name, const char* what) {
  // Names are cut to the entry's size before they are compared, so two names that differ only
  // after the cut share one entry.
  char key[kGameCommonNameSize] = {};
  std::strncpy(key, name ? name : "", kGameCommonNameSize - 1);
  for (u32 i = 0; i < count; ++i)
    if (std::strcmp(entries[i].name, key) == 0) return &entries[i];
  // Reached only by a new name: registering a known one again returns its entry and uses no room.
  if (count >= kGameCommonEntries) Sys_Fatal("Too many common %s: '%s'", what, key);
  Entry* e = &entries[count++];
  std::memset(e, 0, sizeof *e);
  std::memcpy(e->name, key, sizeof key);
  return e;
}

}  // namespace

// The table is copied, so the caller's need not live on; a null pointer removes all the functions.
void Game_SetFlowFunctions(const GameFlowFunctions* functions) { g_flow = functions ? *functions : GameFlowFunctions{}; }
const GameFlowFunctions* Game_GetFlowFunctions() { return &g_flow; }
u32 Game_GetTickCount() { return g_flow.tickCount ? g_flow.tickCount() : 0; }
void Game_SetHumanFunctions(const GameHumanFunctions* functions) {
  g_humans = functions ? *functions : GameHumanFunctions{};
}
const GameHumanFunctions* Game_GetHumanFunctions() { return &g_humans; }

void Game_OnWeatherChange(const RainStateRecord* state) { g_game.raining = state ? state->raining : 0; }

void Game_OnLevelOption(const char* text) {
  // Reads leading digits: 12abc gives 12, while text without a number gives 0. No check is made
  // here, so an id that does not exist is fatal when the game is created.
  g_game.mission = (i32)std::strtol(text ? text : "", nullptr, 10);
  App_SetShowIntro(false);
}

void Game_DefineType() {
  App_ScanOption("Level", Game_OnLevelOption);
  g_game.type = QTaskType_Define("Game", sizeof(GameTask), QTask_GetBaseType(), 0);
  // Allocation follows the array order, and the GameEvent_ getters below pick their event by
  // index.
  for (int& e : g_game.events) e = QTaskEvent_Allocate(g_game.type);
  QTaskType_SetHandler(g_game.type, QTaskEvent_Create, Game_Create);
  QTaskType_SetHandler(g_game.type, QTaskEvent_Run, Game_Run);
  QTaskType_SetHandler(g_game.type, QTaskEvent_Delete, Game_Delete);
  // The lists belong to the type and not to one game, so they exist before the first mission and
  // stay between missions.
  for (u32 i = 0; i < kListCount; ++i) g_game.lists[i] = QTaskList_Create(kListCapacity[i]);
  Script_RegisterIntConstant("GAME_FREQUENCY", (i32)kGameTickRate);
  Script_RegisterReal("WORLD_METER", &g_worldMeter);
  Script_RegisterReal("MATH_PI", &g_mathPi);
  for (const ScriptFunctionRow& r : kScriptFunctions) Script_RegisterIntFunction(r.name, r.handler, 0, r.args);
  HandiCamFilter_SetFont("LOCAL:computer/font1.fnt", 117, 20);
  HandiCamFilter_SetBatterySprite("LOCAL:common/sprites/battery.spr", 4, 2);
  BandFilter_SetStyle("LOCAL:computer/font1.fnt", 0.9f, 0.2f, -50.0f, 0.0f);
}

void Game_UndefineType() {
  for (const ScriptFunctionRow& r : kScriptFunctions) Script_UnregisterSymbol(r.name);
  Script_UnregisterSymbol("MATH_PI");
  Script_UnregisterSymbol("WORLD_METER");
  Script_UnregisterSymbol("GAME_FREQUENCY");
  for (int& e : g_game.events) {
    if (e >= 0) QTaskEvent_Free(e);
    e = -1;
  }
  QTaskType_Undefine(g_game.type);
  for (QTaskList*& l : g_game.lists) {
    if (l) QTaskList_Destroy(l);
    l = nullptr;
  }
  // Comes last, because it wipes the record that the steps above read. The mission id and the
  // registered names are gone after it.
  StateRecord_Reset(&g_game);
}

u16 Game_GetTypeId() { return g_game.type; }

QTask* Game_New(QTask* parent) {
  QTask_New(parent, g_game.type, nullptr);
  // Answers the current game instead of what QTask_New returned, so the result is null if creation
  // did not get as far as becoming current.
  return Game_GetTask();
}

// Reloads the level only; the world, models, sounds, sprites and textures stay as Game_Create
// loaded them.
void Game_Restart() {
  GameTask* g = Current();
  if (!g) return;
  PauseClock();
  // Five steps, matching the five advances below.
  LoadingScreen* loading = LoadingScreen_Open(5);
  SoundSys_StopAll();
  ResetAI();
  LoadingScreen_Advance(loading, 1);
  if (QTask* status = StatusScreen_GetCurrent()) StatusMessageScreen_RemoveAll(status);
  ComputerLog_Clear();
  LoadingScreen_Advance(loading, 1);
  Level_Unload();
  LoadingScreen_Advance(loading, 1);
  // The level's new LevelFlow starts the level: it seeds both random states anew.
  LoadLevelFile();
  LoadingScreen_Advance(loading, 1);
  BuildAreaGrids(g->world);
  LoadingScreen_Advance(loading, 1);
  LoadingScreen_Close(loading);
  ResumeClock();
}

void Game_StartLevel() {
  GameTask* g = Current();
  if (!g) return;
  // Resets what the previous attempt may have left behind: random sequences, pause, disabled
  // damage and player handles.
  SeedRandomStates(g);
  g->paused = 0;
  g->damageDisabled = 0;
  ReleasePlayers(g);
  // The task with level id 0 is taken as the player. Without one, the slots stay empty and the
  // camera gets no target.
  if (QTask* player = Level_GetTaskByID(0)) g->players[0] = QTaskHandle_New(player);
  QTask* cameraControl = QTaskHandle_Get(g->cameraControl);
  g->humanCamera = (g_humans.spawnCamera && cameraControl) ? g_humans.spawnCamera(cameraControl, &g->view) : nullptr;
  if (g->humanCamera && g_humans.setCameraTarget && Game_GetPlayer(0))
    g_humans.setCameraTarget(g->humanCamera, Game_GetPlayer(0));
  // Scripts can change the volumes during a level, so the profile's values are put back at each
  // start.
  if (const PlayerProfile* p = Config_GetActiveProfile()) {
    Sound_SetMusicVolume(p->musicVolume, p->musicVolume);
    Sound_SetSFXVolume(p->sfxVolume);
  }
  if (!App_GetTerrainLightMaps()) DeleteLightMaps(Level_GetStaticRoot());
}

void Game_EndLevel() {
  GameTask* g = Current();
  if (!g) return;
  if (QTask* status = StatusScreen_GetCurrent()) StatusMessageScreen_RemoveAll(status);
  // The human camera was spawned with the camera control as its parent and goes with these
  // children, so the plain pointer to it is cleared next.
  if (QTask* cameraControl = QTaskHandle_Get(g->cameraControl)) QTask_DeleteChildren(cameraControl);
  g->humanCamera = nullptr;
  ReleasePlayers(g);
}

TextureRecord* Game_RegisterTexture(const char* name) {
  return &Register(g_game.textures, g_game.textureCount, name, "textures")->texture;
}
Sprite* Game_RegisterSprite(const char* name) {
  return &Register(g_game.sprites, g_game.spriteCount, name, "sprites")->sprite;
}

void Game_LoadRegisteredTextures() {
  char path[64];
  // Loads the names registered so far; one registered later waits for the next game.
  for (u32 i = 0; i < g_game.textureCount; ++i) {
    std::snprintf(path, sizeof path, "LOCAL:common/textures/%s", g_game.textures[i].name);
    Texture_Load(&g_game.textures[i].texture, nullptr, path);
  }
}
void Game_LoadRegisteredSprites() {
  char path[64];
  for (u32 i = 0; i < g_game.spriteCount; ++i) {
    std::snprintf(path, sizeof path, "LOCAL:common/sprites/%s", g_game.sprites[i].name);
    Sprite_Load(&g_game.sprites[i].sprite, path);
  }
}
// Frees the textures but keeps names and count, so the next mission loads the same set again.
void Game_FreeRegisteredTextures() {
  for (u32 i = 0; i < g_game.textureCount; ++i) Texture_Free(&g_game.textures[i].texture);
}
void Game_FreeRegisteredSprites() {
  for (u32 i = 0; i < g_game.spriteCount; ++i) Sprite_Unload(&g_game.sprites[i].sprite);
}
u32 Game_GetRegisteredTextureCount() { return g_game.textureCount; }
u32 Game_GetRegisteredSpriteCount() { return g_game.spriteCount; }

namespace {

void CopyCut(char* to, size_t toSize, const char* from, size_t fromSize) {
  // One byte is kept for the final zero: ten characters into a buffer of 8 leave 7. The source may
  // lack a zero, as its own size bounds the search; toSize must be at least 1.
  const size_t n = std::min(strnlen(from, fromSize), toSize - 1);
  std::memcpy(to, from, n);
  to[n] = 0;
}

}  // namespace

void Game_ApplyDisplaySettings() {
  const PlayerProfile* p = Config_GetActiveProfile();
  // Without a profile the display stays as it is.
  if (!p) return;
  DisplayMode mode{};
  mode.width = (u32)p->displayWidth;
  mode.height = (u32)p->displayHeight;
  mode.bitsPerPixel = (u32)p->bitsPerPixel;
  mode.backBufferCount = 1;
  mode.requestFlag = 1;
  mode.renderMode = D3D_GetRenderMode();
  // The options keep longer texts than the mode holds: cut them to the mode's size.
  CopyCut(mode.deviceId, sizeof mode.deviceId, p->deviceName, sizeof p->deviceName);
  CopyCut(mode.deviceName, sizeof mode.deviceName, p->deviceDescription, sizeof p->deviceDescription);
  Display_SetMode(&mode);
  Display_SetClearColor(170, 132, 132);
}

QTask* Game_GetTask() { return g_game.current ? &g_game.current->header : nullptr; }
GameTask* Game_GetGame() { return g_game.current; }
World* Game_GetWorld() { return Current() ? Current()->world : nullptr; }
ViewRecord* Game_GetView() { return Current() ? &Current()->view : nullptr; }
QTask* Game_GetPlayer(u32 slot) {
  return (Current() && slot < kGamePlayerSlots) ? QTaskHandle_Get(Current()->players[slot]) : nullptr;
}
QTask* Game_GetCameraTarget() {
  GameTask* g = Current();
  if (!g || !g->humanCamera) return nullptr;
  // Without a function to ask the camera, the first player stands for its target.
  return g_humans.getCameraTarget ? g_humans.getCameraTarget(g->humanCamera) : Game_GetPlayer(0);
}
u8 Game_IsHumanDead(QTask* human) { return (human && g_humans.isDead) ? g_humans.isDead(human) : 0; }
// The default differs from the one above: a null human, or a missing function, counts as in the
// world, but not as dead.
u8 Game_IsHumanInWorld(QTask* human) { return (human && g_humans.isInWorld) ? g_humans.isInWorld(human) : 1; }
RandState* Game_GetRandom() { return Current() ? &Current()->random : nullptr; }
RandState* Game_GetVisualRandom() { return Current() ? &Current()->visualRandom : nullptr; }
u8 Game_IsPaused() { return Current() ? Current()->paused : 0; }
void Game_SetPaused(u8 paused) {
  if (Current()) Current()->paused = paused;
}
u8 Game_IsDamageDisabled() { return Current() ? Current()->damageDisabled : 0; }
// The byte is read as signed, so 0xFF comes out as -1.
i32 Game_IsRaining() { return (i32)(i8)g_game.raining; }
// Counts up from 0 for each game; without a game the answer is 0 as well.
u32 Game_NextHumanId() { return Current() ? Current()->humanCounter++ : 0; }
i32 Game_GetFirstMission() { return kGameFirstMission; }
i32 Game_GetMission() { return g_game.mission; }
void Game_SetMission(i32 id) { g_game.mission = id; }
const char* Game_GetMissionPath() { return g_game.missionPath; }
u8 Game_IsMusicEnabled() { return g_game.musicEnabled; }

// Holds -1 until Game_DefineType has run and again after Game_UndefineType, like the other events
// here.
int GameEvent_HumanProximity() { return g_game.events[0]; }
int GameEvent_PickupTouch() { return g_game.events[1]; }
int GameEvent_UseOffer() { return g_game.events[2]; }
int GameEvent_GetUseAction() { return g_game.events[3]; }
int GameEvent_UseStart() { return g_game.events[4]; }
int GameEvent_UseHint() { return g_game.events[5]; }
int GameEvent_ShotTraceFilter() { return g_game.events[6]; }
int GameEvent_SightTraceFilter() { return g_game.events[7]; }
int GameEvent_BulletHit() { return g_game.events[8]; }
int GameEvent_Explosion() { return g_game.events[9]; }
int GameEvent_ElectricShock() { return g_game.events[10]; }
int GameEvent_CollisionTraceFilter() { return g_game.events[11]; }
int GameEvent_GetGroundMotion() { return g_game.events[12]; }

QTaskList* Game_GetUsableList() { return g_game.lists[kUsable]; }
QTaskList* Game_GetProximityList() { return g_game.lists[kProximity]; }
QTaskList* Game_GetPickupList() { return g_game.lists[kPickup]; }
QTaskList* Game_GetExplosionTargetList() { return g_game.lists[kExplosionTarget]; }
QTaskList* Game_GetVehicleList() { return g_game.lists[kVehicle]; }
QTaskList* Game_GetOrdnanceList() { return g_game.lists[kOrdnance]; }

u8 Game_OfferUsePoint(GameUseQuery* query, QTask* task, const f64 point[3]) {
  const f64 d[3] = {point[0] - query->position[0], point[1] - query->position[1], point[2] - query->position[2]};
  // Written as a negation so that a distance that is not a number is refused as well. A point
  // exactly at the range is out.
  if (!(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) < query->range)) return 0;
  // Component i is column i of the orientation dotted with d.
  Vec3d l{};
  f64* lc[3] = {&l.x, &l.y, &l.z};
  for (u32 i = 0; i < 3; ++i)
    *lc[i] = query->orientation[0 * 3 + i] * d[0] + query->orientation[1 * 3 + i] * d[1] +
             query->orientation[2 * 3 + i] * d[2];
  // The local y axis points forward, so points beside or behind the user are refused.
  if (!(l.y > 0)) return 0;
  const f32 pitch = (f32)std::fabs(Math_VectorPitch(l));
  const f32 heading = (f32)std::fabs(Math_VectorHeading(l));
  // Both angles have to improve. With best pitch 0.3 and heading 0.4, an offer of 0.1 and 0.5 is
  // refused and one of 0.1 and 0.2 is taken. The values the query starts with thus act as limits,
  // and the outcome can depend on the order of offers.
  if (pitch < query->bestPitch && heading < query->bestHeading) {
    query->bestHeading = heading;
    query->bestPitch = pitch;
    query->candidate = task;
    // Means the best so far; a later offer may still replace it.
    return 1;
  }
  return 0;
}

f32 Game_GetExplosionDamage(const BlastRecord* blast, QTask*, const f64 point[3], f32 radius) {
  const f64 d[3] = {blast->centre[0] - point[0], blast->centre[1] - point[1], blast->centre[2] - point[2]};
  // The gap between the object's surface and the inner radius. With distance 5, radius 1 and inner
  // radius 2 it is 2; a falloff range of 4 then turns damage 100 into 100 * (4 - 2) / 4 = 50.
  const f64 e = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) - radius - blast->innerRadius;
  if (e < 0) return blast->damage;
  // With a falloff range of 0 this branch is not entered, so there is no division by zero.
  if (e < blast->falloffRange) return (f32)(blast->damage * (blast->falloffRange - e) / blast->falloffRange);
  return 0.0f;
}

void Game_ShotFilterHitUnlessExcluded(QTask* task, void* record) {
  auto* r = static_cast<GameShotFilterRecord*>(record);
  // Answer 0 lets the shot pass through. An empty exclusion slot may be null, since the task asked
  // is not.
  r->answer = (task == r->excluded[0] || task == r->excluded[1] || task == r->excluded[2]) ? 0 : 1;
}

void Game_CollisionFilterHitUnlessSelf(QTask* task, void* record) {
  auto* r = static_cast<GameCollisionFilterRecord*>(record);
  // The probe's record starts at 1 (hit): the mover must be answered 0 to be passed through.
  r->answer = task != r->mover ? 1 : 0;
}
