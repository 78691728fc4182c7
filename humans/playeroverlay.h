// The player's answers to harm and its screen overlays: bullets, blasts, punches and electric
// fences hurt the player's body with the difficulty of the active profile applied, shake its
// eye, push it and flash the screen red; blasts and flash bangs make its ears ring and flash the
// screen white. The heads-up display adds the progress bar of a timed action and the two
// flashes; the map computer marks the player at every zoom level.
#pragma once
#include "core/math.h"
#include "core/task.h"
#include "humans/humanplayer.h"

// The record of the flash event of a flash bang, sent to every human.
struct PlayerFlashRecord {
  const f64* position;  // 3 doubles
  f32 radius;           // an eye nearer than this is blinded
};

constexpr f32 kPlayerPushBullet = 189.62962f;    // 1.39 m/s
constexpr f32 kPlayerPushBlast = 758.5185f;      // 5.56 m/s
constexpr f64 kPlayerHearingReach = 102400.0;    // 25 m
constexpr i32 kPlayerShockDelay = 45;
constexpr u32 kPlayerOverlayFlags = 0x80000;

// 0.75, 1.0, 1.25 for the active profile's difficulty 0, 1, 2; 1.0 with the warning
// "Difficulty level not defined %d" for another value (and without a profile).
f32 HumanPlayer_DifficultyFactor();
// A flash draw of the running game's visual random state: 0.4 to 0.8.
f32 HumanPlayer_FlashDraw();
// The red flash of a bullet: the four corner alphas from the segment (end minus start) seen in
// the eye's frame, v at the corners the bullet came towards and v / 2 at the others.
void HumanPlayer_HitFlash(f32 out[4], const Mat3& eye, const Vec3f& segment, f32 v);
// The eye's shake of a hit: 0.25 to 1 of 204.8 units and 0.75 degrees, for 15 ticks.
void HumanPlayer_HitShake(Human* h);

// Handlers of HumanPlayer: GameEvent_BulletHit (HitRecord), GameEvent_Explosion (BlastRecord),
// HumanEvent_Punched (HumanPunch), GameEvent_ElectricShock, the flash event (PlayerFlashRecord),
// the heads-up display (StatusScreenDrawRecord) and the map marker (MapMarkerRecord).
void HumanPlayer_OnHit(QTask* task, void* param);
void HumanPlayer_OnExplosionHit(QTask* task, void* param);
void HumanPlayer_OnPunched(QTask* task, void* param);
void HumanPlayer_OnElectricFence(QTask* task, void* param);
void HumanPlayer_OnFlashBang(QTask* task, void* param);
void HumanPlayer_OnDrawHud(QTask* task, void* param);
void HumanPlayer_OnMapMarker(QTask* task, void* param);
// Sets the handlers above on the player's type for every event that is allocated (the flash
// event belongs to the weapons: the program sets HumanPlayer_OnFlashBang once both exist), and hands the
// human camera the player's killer for the death view. kQTaskTypeUndefined takes it back.
void HumanPlayer_SetHarmHandlers(u16 type);
