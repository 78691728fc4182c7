// The status screen: the heads-up display drawn over the game's view. It loads the display's
// sprites from "STATUSSCREEN:" and lends them, with its text objects, to the human that the
// camera follows, which draws its own part when the screen sends it the HUD draw event; it
// draws the time left of a level with a time limit and the pulsing use hint, and holds the
// list of status messages as its child.
#pragma once
#include "core/task.h"
#include "platform/assets2d/sprite.h"
#include "platform/assets2d/text.h"
#include "platform/display/viewport.h"

constexpr int kStatusScreenWeaponIcons = 19;
constexpr int kStatusScreenMessageIcons = 4;
constexpr int kStatusScreenActionIcons = 10;

struct StatusScreenTask {
  QTask header;
  Viewport viewport;
  void* statusResource;
  Sprite crosshair;
  Sprite powerBarBackground;
  Sprite powerBar;
  Sprite rocket;
  Sprite clip20;
  Sprite barrel6;
  Sprite shell7;
  Sprite grenade;
  Sprite secondRifle;
  Sprite weaponIcons[kStatusScreenWeaponIcons];
  Sprite messageIcons[kStatusScreenMessageIcons];
  Sprite actionIcons[kStatusScreenActionIcons];
  TextObject* timerText;   // null when the computer has no text font
  TextObject* weaponText;
  QTask* messageScreen;
  f32 hintPulse;  // 0 to 2
};

// The record of the HUD draw event.
struct StatusScreenDrawRecord {
  StatusScreenTask* screen;
};

void StatusScreen_Init();
void StatusScreen_Shutdown();
u16 StatusScreen_GetTypeId();
// The status screen created last, or none.
QTask* StatusScreen_GetCurrent();
int StatusScreen_GetDrawEventId();
// The StatusMessageScreen under a status screen; none for none.
QTask* StatusScreen_GetMessageScreen(QTask* statusScreen);
// The four message icon names ("STATUSSCREEN:veska.spr" ...) and a status screen's sprite of
// one of them (none for no screen).
const char* const* StatusScreen_GetMessageIconNames();
Sprite* StatusScreen_GetMessageIcon(QTask* statusScreen, int index);
const char* const* StatusScreen_GetActionIconNames();
// The names of the weapon icons, in the order of StatusScreenTask::weaponIcons.
const char* const* StatusScreen_GetWeaponIconNames();
void StatusScreen_DrawUseHint(Sprite* sprite, QTask* statusScreen);
void StatusScreen_ResetHintPulse(QTask* statusScreen);
// The hint's alpha for a pulse value: rises from 0.3 to 1.0 over the first half, falls back
// over the second.
f32 StatusScreen_HintAlpha(f32 pulse);
// "Time Left: %d minute%s, %d second%s" for a number of ticks.
void StatusScreen_FormatTimeLeft(char* out, u32 size, i32 ticks);
