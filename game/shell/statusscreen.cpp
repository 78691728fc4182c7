/*
 * Registers the StatusScreen task type and carries one such task from creation to deletion.
 * Creation loads the sprites, makes two text objects and adds the message screen as a child; a run
 * advances the hint pulse, then runs the children. A draw goes to the children first, then to the
 * camera's target and the time-left text, but only while the human camera owns the game view and
 * no computer is current. g_m shares the type, the draw event and the current screen.
 * StatusScreen_Init must come before the first task, because it defines the type and the alias
 * through which the sprites load.
 */
#include "game/shell/statusscreen.h"

#include <cstdio>
#include <cstring>

#include "core/childforward.h"
#include "core/file.h"
#include "core/resource.h"
#include "game/computer/computer.h"
#include "game/game.h"
#include "game/shell/levelflow.h"
#include "game/shell/statusmessage.h"
#include "platform/assets2d/draw2d.h"
#include "platform/display/display.h"
#include "render/screen/screen.h"

namespace {

constexpr const char* kStatusResource = "STATUSSCREEN:status.res";

constexpr const char* kWeaponIconNames[kStatusScreenWeaponIcons] = {
    "STATUSSCREEN:ak47.spr",         "STATUSSCREEN:binoculars.spr", "STATUSSCREEN:colt.spr",
    "STATUSSCREEN:deserteagle.spr",  "STATUSSCREEN:druganov.spr",   "STATUSSCREEN:flashgrenade.spr",
    "STATUSSCREEN:glock.spr",        "STATUSSCREEN:health.spr",     "STATUSSCREEN:jackhammer.spr",
    "STATUSSCREEN:knife.spr",        "STATUSSCREEN:LAW80.spr",      "STATUSSCREEN:M16.spr",
    "STATUSSCREEN:Mp5.spr",          "STATUSSCREEN:proximity.spr",  "STATUSSCREEN:SAW.spr",
    "STATUSSCREEN:spaz.spr",         "STATUSSCREEN:splintgrenade.spr", "STATUSSCREEN:stationary.spr",
    "STATUSSCREEN:uzi.spr",
};
constexpr const char* kMessageIconNames[kStatusScreenMessageIcons] = {
    "STATUSSCREEN:veska.spr", "STATUSSCREEN:note.spr", "STATUSSCREEN:ammo.spr", "STATUSSCREEN:weapon.spr"};
// StatusScreen_Init copies these pointers into g_m.actionIconNames, so
// StatusScreen_GetActionIconNames gives null names before it and again after
// StatusScreen_Shutdown. The sprites themselves load straight from this table.
constexpr const char* kActionIconSource[kStatusScreenActionIcons] = {
    "STATUSSCREEN:action_searchcab.spr", "STATUSSCREEN:action_comput.spr", "STATUSSCREEN:action_picklock.spr",
    "STATUSSCREEN:a_gun.spr",            "STATUSSCREEN:action_pressbutton.spr", "STATUSSCREEN:a_door.spr",
    "STATUSSCREEN:a_fence.spr",          "STATUSSCREEN:a_ladder.spr",     "STATUSSCREEN:a_wire.spr",
    "STATUSSCREEN:a_c4.spr",
};

struct Module {
  u16 type = kQTaskTypeUndefined;
  int drawEvent = -1;
  StatusScreenTask* current = nullptr;
  const char* actionIconNames[kStatusScreenActionIcons] = {};
};
Module g_m;

StatusScreenTask* Status(QTask* task) { return QTask_As<StatusScreenTask>(task); }

// Every sprite of the screen with its file, in the order they load.
template <typename F>
void ForEachSprite(StatusScreenTask* s, F&& f) {
  // Loading and unloading both walk this list, so a sprite added here is handled at both ends,
  // while one left out is neither loaded nor unloaded.
  f(s->crosshair, "STATUSSCREEN:cross.spr");
  f(s->clip20, "STATUSSCREEN:clip20.spr");
  f(s->barrel6, "STATUSSCREEN:barrel6.spr");
  f(s->shell7, "STATUSSCREEN:shell7.spr");
  f(s->grenade, "STATUSSCREEN:spl_grenade.spr");
  f(s->secondRifle, "STATUSSCREEN:M16_alternative.spr");
  f(s->rocket, "STATUSSCREEN:rocket.spr");
  f(s->powerBarBackground, "STATUSSCREEN:powerbarbackground.spr");
  f(s->powerBar, "STATUSSCREEN:powerbar.spr");
  for (int i = 0; i < kStatusScreenWeaponIcons; ++i) f(s->weaponIcons[i], kWeaponIconNames[i]);
  for (int i = 0; i < kStatusScreenMessageIcons; ++i) f(s->messageIcons[i], kMessageIconNames[i]);
  for (int i = 0; i < kStatusScreenActionIcons; ++i) f(s->actionIcons[i], kActionIconSource[i]);
}

i32 DisplayWidth() { return (i32)Display_GetMode()->width; }
i32 DisplayHeight() { return (i32)Display_GetMode()->height; }

void OnCreate(QTask* task, void*) {
  StatusScreenTask* s = Status(task);
  g_m.current = s;
  Viewport_Create(&s->viewport, 1);
  const f32 rect[4] = {0.0f, 0.0f, (f32)DisplayWidth(), (f32)DisplayHeight()};
  Viewport_SetRect(&s->viewport, rect);
  s->statusResource = Resource_Load(kStatusResource, nullptr);
  ForEachSprite(s, [](Sprite& sprite, const char* name) {
    sprite = Sprite{};
    Sprite_Load(&sprite, name);
  });
  // The font is borrowed from the computer's resources, which must exist by now. Without font1
  // both texts stay null, which is why drawing and deletion test them first.
  Sprite* font = Computer_GetResources()->font1;
  s->weaponText = font ? Text_Create(font, 320.0f, 240.0f, "Test") : nullptr;
  s->timerText = font ? Text_Create(font, 0.0f, 0.0f, "") : nullptr;
  if (s->timerText) s->timerText->flags |= kTextCentre;
  // The message screen's type must already be defined, since its id is read here.
  s->messageScreen = QTask_New(task, StatusMessageScreen_GetTypeId(), nullptr);
  s->hintPulse = 0.0f;
}

void OnRun(QTask* task, void*) {
  StatusScreenTask* s = Status(task);
  // About 30 runs take the pulse from 0 to 2, one full rise and fall of the hint. It wraps before
  // the children run, so they see a value within that range.
  s->hintPulse += 0.06666667f;
  if (s->hintPulse > 2.0f) s->hintPulse = 0.0f;
  Task_RunChildren(task);
}

void OnDraw(QTask* task, void*) {
  StatusScreenTask* s = Status(task);
  Viewport_Activate(&s->viewport, true);
  // The children draw ahead of the test below, so they are called even when another camera owns
  // the view or a computer is current.
  QTask_CallChildren(task, Screen_GetDrawEvent(), nullptr);
  GameTask* game = Game_GetGame();
  if (!game || !game->humanCamera || game->view.owner != game->humanCamera || Computer_GetCurrent()) return;
  // A level without a player leaves the camera without a target: the rest still draws.
  if (QTask* target = Game_GetCameraTarget()) {
    // The record lives on this stack frame, so a handler must not keep its address after the call.
    StatusScreenDrawRecord record{s};
    QTask_Call(target, g_m.drawEvent, &record);
  }
  if (LevelFlow_IsTimeLimitShown() && s->timerText) {
    char text[96];
    StatusScreen_FormatTimeLeft(text, sizeof text, LevelFlow_GetTimeLeft());
    Text_SetString(s->timerText, text);
    // The place is worked out at each draw as a fraction of the display: 640 by 480 gives x 520
    // and y 20.
    s->timerText->x = (f32)DisplayWidth() * 0.8125f;
    s->timerText->y = (f32)DisplayHeight() * 0.041666668f;
    Text_Draw(s->timerText);
  }
}

void OnDelete(QTask* task, void*) {
  StatusScreenTask* s = Status(task);
  // The children (the message screen, whose entries point at these sprites) are gone already.
  s->messageScreen = nullptr;
  if (s->timerText) Text_Free(s->timerText);
  if (s->weaponText) Text_Free(s->weaponText);
  s->timerText = s->weaponText = nullptr;
  ForEachSprite(s, [](Sprite& sprite, const char*) { Sprite_Unload(&sprite); });
  if (s->statusResource) Resource_Flush(s->statusResource);
  s->statusResource = nullptr;
  Viewport_Free(&s->viewport);
  // A screen created later may already have taken over as the current one; deleting the older
  // screen must then leave the pointer alone.
  if (g_m.current == s) g_m.current = nullptr;
}

}  // namespace

void StatusScreen_Init() {
  g_m.type = QTaskType_Define("StatusScreen", sizeof(StatusScreenTask), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_m.type, QTaskEvent_Create, OnCreate);
  QTaskType_SetHandler(g_m.type, QTaskEvent_Run, OnRun);
  QTaskType_SetHandler(g_m.type, QTaskEvent_Delete, OnDelete);
  QTaskType_SetHandler(g_m.type, Screen_GetDrawEvent(), OnDraw);
  g_m.drawEvent = QTaskEvent_Allocate(g_m.type);
  FS_SetAlias("STATUSSCREEN:", "LOCAL:screens/game/status/");
  for (int i = 0; i < kStatusScreenActionIcons; ++i) g_m.actionIconNames[i] = kActionIconSource[i];
}

// The event is released before the type it was allocated on. Resetting g_m also returns the event
// to -1 and the action icon names to null.
void StatusScreen_Shutdown() {
  if (g_m.drawEvent >= 0) QTaskEvent_Free(g_m.drawEvent);
  QTaskType_Undefine(g_m.type);
  FS_RemoveAlias("STATUSSCREEN:");
  g_m = Module{};
}

u16 StatusScreen_GetTypeId() { return g_m.type; }
QTask* StatusScreen_GetCurrent() { return g_m.current ? &g_m.current->header : nullptr; }
int StatusScreen_GetDrawEventId() { return g_m.drawEvent; }

QTask* StatusScreen_GetMessageScreen(QTask* statusScreen) {
  return statusScreen ? Status(statusScreen)->messageScreen : nullptr;
}

const char* const* StatusScreen_GetMessageIconNames() { return kMessageIconNames; }
const char* const* StatusScreen_GetActionIconNames() { return g_m.actionIconNames; }
const char* const* StatusScreen_GetWeaponIconNames() { return kWeaponIconNames; }

// No screen, or an index outside 0 to 3, gives null. The sprite still belongs to the screen and is
// unloaded with it, so the pointer must not outlive the screen.
Sprite* StatusScreen_GetMessageIcon(QTask* statusScreen, int index) {
  if (!statusScreen || index < 0 || index >= kStatusScreenMessageIcons) return nullptr;
  return &Status(statusScreen)->messageIcons[index];
}

f32 StatusScreen_HintAlpha(f32 pulse) {
  // Folds the pulse around 1: 0.5 and 1.5 both give t = 0.5 and so an alpha of 0.65. A pulse
  // outside 0 to 2 would make t negative and the alpha drop below 0.3.
  const f32 t = pulse < 1.0f ? pulse : 2.0f - pulse;
  return t * 0.7f + 0.3f;
}

void StatusScreen_DrawUseHint(Sprite* sprite, QTask* statusScreen) {
  if (!sprite || !statusScreen) return;
  // Half the sprite's size is taken off to centre it on the point. On a 640 by 480 display a 32 by
  // 32 sprite lands at x 304, y 404.
  const f32 x = (f32)DisplayWidth() * 0.5f - (f32)(Sprite_GetWidth(sprite) / 2);
  const f32 y = (f32)DisplayHeight() * 0.875f - (f32)(Sprite_GetHeight(sprite) / 2);
  Draw2D_SpriteAlphaDepth(sprite, x, y, 128, 128, 128, StatusScreen_HintAlpha(Status(statusScreen)->hintPulse), 0.0f,
                          0, 0x80000, 0);
}

void StatusScreen_ResetHintPulse(QTask* statusScreen) {
  // Back at 0 the alpha starts from its lowest, 0.3, so a new hint fades in instead of appearing
  // halfway through a pulse.
  if (statusScreen) Status(statusScreen)->hintPulse = 0.0f;
}

void StatusScreen_FormatTimeLeft(char* out, u32 size, i32 ticks) {
  // At 30 ticks a second, 1800 make a minute. 2730 ticks give 1 minute and 91 % 60 = 31 seconds; a
  // part of a second is dropped, so 29 ticks read as 0 seconds.
  const i32 minutes = ticks / 1800, seconds = (ticks / 30) % 60;
  std::snprintf(out, size, "Time Left: %d minute%s, %d second%s", minutes, minutes == 1 ? "" : "s", seconds,
                seconds == 1 ? "" : "s");
}
