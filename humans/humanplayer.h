// HumanPlayer: the player's body, a Human driven by the controls. The level places one with a
// HumanPlayerInput child; each tick the child's frame arrives and the player's update turns the
// channels into condition bits, steps the body state table (humans/humanplayerstates.h) and the
// weapon state table (humans/humanplayerweapon.h), then runs the shared movement, eye and
// weapon updates.
//
// The tuning tables come from "LOCAL:humanplayer/humanplayer.qsc" (four script functions), read
// once when the flow starts; the command-line option UnlimitedAmmo sets their ammunition flag.
#pragma once
#include "core/task.h"
#include "core/types.h"
#include "humans/human.h"
#include "humans/humandamage.h"

constexpr u32 kHumanPlayerListCapacity = 8;
constexpr u32 kHumanPlayerCycleMax = 31;
constexpr u32 kHumanPlayerCategories = 9;
constexpr u32 kHumanPlayerCategoryMax = 8;
constexpr u32 kHumanPlayerAmmoLimitMax = 32;
constexpr u32 kHumanPlayerChannelInfoRows = 21;
constexpr u32 kHumanPlayerGeneralArgs = 43;
// km/h to units per tick: 4096 units a metre, 1000 metres a kilometre, 3600 s an hour, 30 ticks a second.
constexpr f32 kHumanPlayerKmhToUnits = 4096000.0f * 9.259259e-6f;

// Sent with GameEvent_PickupTouch to every pickup each tick.
struct PickupTouchRecord {
  QTask* toucher;
  Vec3d position;
};

struct HumanPlayer {
  Human human;
  StateTableRunner weaponStates;
  u8 specialAction;  // a use, ladder, fence, wire or death runs: the weapon is held down
  u8 walkMode;
  i32 cyclePosition;    // index in weaponCycle, -1 at creation
  i32 requestedWeapon;  // weapon id to change to, -1 none
  i32 lastCategory;     // -1 at creation
  i32 categoryPosition;
  i32 weaponAnimation;  // last code of HumanPlayer_PlayWeaponAnimation
  i32 posture;          // 0 none, 1 standing, 2 walking, 3 running, 4 crouching, 5 crouch-walking
  i32 actionTicks;
  i32 actionElapsed;
  u8 showActionProgress;
  i32 healDelay;
  // The sounds are held weakly: a sound instance that ends deletes itself.
  QTaskHandle actionSound;
  i32 searchPhase;
  u8 ladderRequest, onLadder, ladderExit, ladderFromTop;
  i32 ladderRungs, ladderRung, climbStep;
  f32 climbMarker;  // -1 when none
  i32 climbSoundIndex;
  u8 fenceRequest, onFence, fenceExit;
  u8 hangRequest, onHang;
  f32 hangMarker;
  i32 hangSoundIndex;
  u8 slideRequest, onSlide;
  Vec3f slideDirection;
  f32 slideSpeed;
  QTaskHandle slideSound;
  QTaskHandle tinnitusSound;
  f32 tinnitusLevel;  // 0 to 1
  f32 hitFlash[4];    // alphas of the four screen corners
  f32 whiteFlash;
  i32 shockDelay;
  QTaskHandle heldBeforeBinoculars;  // the weapon the binoculars replaced in the hand
  QTaskHandle killer;
};

inline HumanPlayer* HumanPlayer_Of(QTask* task) { return reinterpret_cast<HumanPlayer*>(task); }
inline HumanPlayer* HumanPlayer_Of(Human* h) { return reinterpret_cast<HumanPlayer*>(h); }

struct HumanPlayerCategory {
  i32 count;
  i32 ids[kHumanPlayerCategoryMax];
};
struct HumanPlayerAmmoLimit {
  i32 ammoId;
  i32 maximum;
};
struct HumanPlayerTables {
  f32 walkSpeedFactor;
  f32 jumpSpeed;   // units per tick
  f32 jumpLift;    // units per tick
  f32 airControl;  // units per tick
  f32 leanDistance;
  f32 peekHeight;
  i32 peekTicks;
  f32 damageLimit;
  f32 fenceShockDamage;
  i32 weaponCycleCount;
  i32 weaponCycle[kHumanPlayerCycleMax];
  HumanPlayerCategory weaponCategories[kHumanPlayerCategories];
  i32 ammoLimitCount;
  HumanPlayerAmmoLimit ammoLimits[kHumanPlayerAmmoLimitMax];
  u8 unlimitedAmmo;
};

// The three values of a row of the player's hit-zone table.
enum : u32 { kPlayerZoneHitAnimation = 0, kPlayerZoneDeathAnimationA = 1, kPlayerZoneDeathAnimationB = 2 };

// The type (after Human), its list of live players, the parameter list, the script functions
// and the UnlimitedAmmo option; and their release.
void HumanPlayer_DefineType();
void HumanPlayer_Shutdown();
// Runs "LOCAL:humanplayer/humanplayer.qsc" once. A data folder without the script (in either
// form) keeps the tables as they are; a script that is there and does not load is fatal.
void HumanPlayer_LoadParameters();
u16 HumanPlayer_GetTypeId();
// What the map computer reads of the body that carries it: the eye's pose (left as it was
// without a body or an eye) and the first two channel values of the body's input frame, the
// mouse's motion ((0, 0) without a body).
void HumanPlayer_GetComputerEye(QTask* carrier, Vec3d* position, Mat3* orientation);
void HumanPlayer_GetComputerMotion(QTask* carrier, f32* dx, f32* dy);
f32 HumanPlayer_GetWalkSpeedFactor();
QTaskList* HumanPlayer_GetList();
HumanPlayerTables* HumanPlayer_GetTables();
HumanHitZoneRow* HumanPlayer_GetHitZoneTable();
// Puts the tables back to their state before any script ran.
void HumanPlayer_ResetTables();

// AnimTaskEvent_ApplyChannels: takes the frame (unless frozen) and runs the update.
void HumanPlayer_OnInputFrame(QTask* task, void* param);
void HumanPlayer_Update(Human* h);
// Sets dead and the killed bit once the damage reached the limit, unless the running game has
// damage switched off.
void Human_CheckDeath(Human* h);

// The step operation of the weapon table: its condition bits from the frame and the eye.
void HumanPlayer_WeaponStep(StateTableRunner* runner, QTask* owner);

void HumanPlayer_UpdateCategoryKeys(HumanPlayer* p);
void HumanPlayer_UpdateWeaponCycle(HumanPlayer* p, u8 force);
bool HumanPlayer_HasUsableAmmo(QTask* weapon);
void HumanPlayer_TouchPickups(HumanPlayer* p);
void HumanPlayer_UpdateTinnitus(HumanPlayer* p);
void HumanPlayer_FadeHitFlash(HumanPlayer* p);
void HumanPlayer_FadeWhiteFlash(HumanPlayer* p);
void HumanPlayer_CountShockDelay(HumanPlayer* p);
// The ammunition pouch the body answers for itself (AmmoPouch_GetEventId), or null.
struct AmmoPouch;
AmmoPouch* HumanPlayer_GetPouch(Human* h);
// A sound created on the body's eye (on the body without one), so that it follows the eye.
QTask* HumanPlayer_CreateEyeSound(Human* h, const char* name);
