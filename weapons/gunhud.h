// The weapon's part of the heads-up display: its name and icon at the bottom right, a thin line
// under them, the ammunition counter with its clip, barrel or shell picture, and the crosshair.
// The layout is in fractions of the display mode's width and height; the sniper sight and the
// launcher's second counter are the derived weapons' own displays.
#pragma once
#include "core/task.h"
#include "core/types.h"

struct Gun;
struct Sprite;
struct StatusScreenDrawRecord;
struct StatusScreenTask;

constexpr f32 kGunHudRight = 0.984375f;    // of the width: where the display ends on the right
constexpr f32 kGunHudBase = 0.8958333f;    // of the height: the line under name and icon
constexpr u32 kGunHudFlags = 0x80000;
constexpr f32 kGunHudUntinted = 128.0f;
constexpr i32 kGunHudRocketWeapon = 12;

// Handler of the HUD draw event (StatusScreenDrawRecord) for the gun and the types that keep it.
void Gun_DrawHud(QTask* task, void* param);
// Writes the pouch count "%-4d" into the HUD text and gives the place for a picture left of
// the counter (measured with the launcher's second picture for weapon id 12, else the clip).
void Gun_DrawAmmoCounter(f32* x, f32* y, Gun* gun, StatusScreenDrawRecord* record);
// HUD draw of the sniper rifle: the gun's display until zoomed, then only the sight.
void GunDRAGUNOV_DrawSight(QTask* task, void* param);
// HUD draw of the rifle with its launcher: the gun's display and the launcher rounds left.
void GunM16A2_DrawHud(QTask* task, void* param);
// Registers the sniper sight's three sprites with the running game's common sprites.
void GunHud_RegisterSprites();

// The icon file of a weapon id, or null for an id without one.
const char* GunHud_IconName(i32 weaponId);
// The status screen's sprite of that icon, or null.
Sprite* GunHud_FindIcon(StatusScreenTask* screen, i32 weaponId);
// The text of the loaded resource "weapons/strings/<name>", or the name itself.
const char* GunHud_LookUpText(const char* name, char* buffer, u32 size);
// The same text into the buffer; false (the buffer untouched) when no such resource is loaded.
bool GunHud_FindText(const char* name, char* buffer, u32 size);
// Cell width and height of a sprite; 0 for one that is not loaded.
i32 GunHud_SpriteWidth(const Sprite* sprite);
i32 GunHud_SpriteHeight(const Sprite* sprite);
// A sprite's frame at (x, y), untinted; the frame is held inside the sprite, and a sprite
// that is not loaded draws nothing.
void GunHud_DrawFrame(const Sprite* sprite, f32 x, f32 y, i32 frame, f32 depth = 1.0f);
