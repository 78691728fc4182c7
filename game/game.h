// The running game: the Game task is one running mission. The flow creates it for the game
// request; its creation loads the current mission (world, terrain, model packs, sounds, common
// sprites and textures, the in-game screen, the Level, the camera control and the level file)
// and its tick ticks the level until the level's LevelFlow reports the mission complete. There
// is at most one at a time, the current game, which the accessors below read.
//
// The module also owns the protocols by which the game's objects find each other: the game
// events, six task lists, the shared queries, and the script functions that steer the game.
//
// The flow (app) and the humans, AI and level objects sit above this layer: they hand their
// services in through Game_SetFlowFunctions and Game_SetHumanFunctions. A service not handed
// in is skipped.
#pragma once
#include "core/random.h"
#include "core/task.h"
#include "core/tasklist.h"
#include "core/types.h"
#include "engine_objects/sound/soundsys.h"
#include "platform/assets2d/sprite.h"
#include "platform/assets2d/texture.h"
#include "world/qobj.h"

struct World;

constexpr u32 kGameSeed = 0x19111911;
constexpr u32 kGamePlayerSlots = 4;
constexpr u32 kGameCommonEntries = 20;
constexpr u32 kGameCommonNameSize = 24;
// "LOCAL:", a data folder of up to 255 characters and "/".
constexpr u32 kGameMissionPathSize = 264;
constexpr i32 kGameFirstMission = 1;
constexpr u32 kGameTickRate = 30;

struct GameTask {
  QTask header;
  World* world;
  void* commonModelPack;
  RandState random;        // everything that affects play
  RandState visualRandom;  // visual effects only
  QTask* gameScreen;
  QTask* level;
  QTaskHandle cameraControl;
  QTask* humanCamera;
  ViewRecord view;
  QTaskHandle players[kGamePlayerSlots];
  u8 paused;
  u8 damageDisabled;
  u32 humanCounter;
  void* spritesResource;
  void* texturesResource;
  SoundEmitter music;
};

struct GameTextureEntry {
  char name[kGameCommonNameSize];
  TextureRecord texture;
};
struct GameSpriteEntry {
  char name[kGameCommonNameSize];
  Sprite sprite;
};

// The flow's services, handed in by the flow's type definition.
struct GameFlowFunctions {
  void (*resetClock)(u32 rate);
  void (*pauseClock)();
  void (*resumeClock)();
  QTask* (*getScreen)();
  void (*postRequest)(u32 request);
  u32 (*tickCount)();  // the logic ticks since the flow's clock was reset
};
// The flow requests the game posts.
constexpr u32 kGameRequestMainMenu = 3;
constexpr u32 kGameRequestGame = 4;
constexpr u32 kGameRequestOutro = 7;

// The humans', AI's and level objects' services.
struct GameHumanFunctions {
  void (*resetAI)();  // the AI's state of one mission (human monitors, the last shout)
  QTask* (*spawnCamera)(QTask* parent, ViewRecord* view);    // the human camera
  void (*setCameraTarget)(QTask* camera, QTask* target);
  void (*freezeInput)(QTask* human);
  void (*unfreezeInput)(QTask* human);
  void (*setEnvironmentSoundView)(ViewRecord* view);
  QTask* (*getCameraTarget)(QTask* camera);  // the human the camera follows, or none
  u8 (*isDead)(QTask* human);
  u8 (*isInWorld)(QTask* human);
};

void Game_SetFlowFunctions(const GameFlowFunctions* functions);
// What the flow handed in (every function null before it did), for the screens of the game shell.
const GameFlowFunctions* Game_GetFlowFunctions();
// The program's own clock, which the objects of a mission count in (0 until the flow hands it in):
// unlike the level flow's tick count it runs in every level.
u32 Game_GetTickCount();
void Game_SetHumanFunctions(const GameHumanFunctions* functions);
const GameHumanFunctions* Game_GetHumanFunctions();
// The rain's report of whether it rains at the camera (the renderer's rain state callback).
struct RainStateRecord;
void Game_OnWeatherChange(const RainStateRecord* state);

// The type, its events, lists, constants, script functions and the command-line option Level.
void Game_DefineType();
void Game_UndefineType();
u16 Game_GetTypeId();

// Creates the Game task under the flow task: the mission loads at once.
QTask* Game_New(QTask* parent);
// Reloads the running mission's level in place; world, packs, sounds and resources stay.
void Game_Restart();
// Per-level reset and clean-up, called by the level's LevelFlow at its creation and deletion.
void Game_StartLevel();
void Game_EndLevel();

// The common lists: the entry of that name (case-sensitive), added at the end when new.
// Names are cut to 23 characters; a 21st name is fatal.
TextureRecord* Game_RegisterTexture(const char* name);
Sprite* Game_RegisterSprite(const char* name);
void Game_LoadRegisteredTextures();
void Game_LoadRegisteredSprites();
void Game_FreeRegisteredTextures();
void Game_FreeRegisteredSprites();
u32 Game_GetRegisteredTextureCount();
u32 Game_GetRegisteredSpriteCount();

void Game_ApplyDisplaySettings();

// The command-line option's handler: the text is the mission id; the intro is skipped.
void Game_OnLevelOption(const char* text);

// ---- Accessors. All but Game_GetTask need a running game. ----
QTask* Game_GetTask();
GameTask* Game_GetGame();
World* Game_GetWorld();
ViewRecord* Game_GetView();
QTask* Game_GetPlayer(u32 slot);
// The human that the running game's human camera follows (player 0 when the humans gave no
// answer of their own); none without a camera or a player.
QTask* Game_GetCameraTarget();
// A human's state through the humans' services: not dead and in the world when none is handed in.
u8 Game_IsHumanDead(QTask* human);
u8 Game_IsHumanInWorld(QTask* human);
RandState* Game_GetRandom();
RandState* Game_GetVisualRandom();
u8 Game_IsPaused();
void Game_SetPaused(u8 paused);
u8 Game_IsDamageDisabled();
i32 Game_IsRaining();
u32 Game_NextHumanId();
i32 Game_GetFirstMission();
i32 Game_GetMission();
void Game_SetMission(i32 id);
// "LOCAL:<data folder>/" of the running mission.
const char* Game_GetMissionPath();
u8 Game_IsMusicEnabled();

// ---- Events ----
int GameEvent_HumanProximity();
int GameEvent_PickupTouch();
int GameEvent_UseOffer();
int GameEvent_GetUseAction();
int GameEvent_UseStart();
int GameEvent_UseHint();
int GameEvent_ShotTraceFilter();
int GameEvent_SightTraceFilter();
int GameEvent_BulletHit();
int GameEvent_Explosion();
int GameEvent_ElectricShock();
int GameEvent_CollisionTraceFilter();
int GameEvent_GetGroundMotion();

// ---- Task lists ----
QTaskList* Game_GetUsableList();
QTaskList* Game_GetProximityList();
QTaskList* Game_GetPickupList();
QTaskList* Game_GetExplosionTargetList();
QTaskList* Game_GetVehicleList();
QTaskList* Game_GetOrdnanceList();

// ---- Shared queries ----
// The record of GameEvent_UseOffer, filled by the asking human.
struct GameUseQuery {
  f64 position[3];    // the asker's eye
  f32 orientation[9]; // 3 x 3, row-major; its columns are the asker's axes
  f32 bestPitch;      // radians
  f32 bestHeading;    // radians
  f64 range;          // world units
  QTask* candidate;   // the best offer so far
};
// 1 when the use point becomes the query's candidate: inside the range, in front, and at
// smaller pitch and heading than the best so far (both strictly).
u8 Game_OfferUsePoint(GameUseQuery* query, QTask* task, const f64 point[3]);

// The blast record of GameEvent_Explosion, made by an explosion's burst and sent to every
// explosion target; each receiver works out its own damage with Game_GetExplosionDamage.
struct WeaponType;
constexpr u32 kBlastShakeTicks = 90;
struct BlastRecord {
  QTask* source;              // the explosion's first fireball, or none
  const f64* centre;          // 3 doubles
  f32 damage;                 // at full strength
  f32 innerRadius;            // full-damage radius
  f32 falloffRange;           // beyond the inner radius, over which the damage falls to 0
  u32 shakeTicks;             // how long a view shake from this blast lasts
  const WeaponType* weapon;   // the weapon that caused it, or none
};
// d = |centre - point| - radius - innerRadius: the full damage when d < 0, falling linearly to
// 0 over the falloff range, else 0. The target is not read.
f32 Game_GetExplosionDamage(const BlastRecord* blast, QTask* target, const f64 point[3], f32 radius);

// Trace-filter records: the answer first, 1 = may be hit, 0 = passed through.
struct GameShotFilterRecord {
  u8 answer;
  QTask* excluded[3];
};
struct GameCollisionFilterRecord {
  u8 answer;
  QTask* mover;  // excluded
};
// 0 for the three excluded tasks, else 1.
void Game_ShotFilterHitUnlessExcluded(QTask* task, void* record);
// 1 unless the task is the mover (the answer is then left as it was).
void Game_CollisionFilterHitUnlessSelf(QTask* task, void* record);
