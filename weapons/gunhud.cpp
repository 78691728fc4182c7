/*
 * Draws a gun's share of the status screen from its definition, clip and pouch, placing everything
 * by the size of the current display mode. Gun_DrawHud does the common work; the sniper's handler
 * replaces it while zoomed, and the launcher rifle's handler adds a second counter to it. They all
 * write to one text object, the screen's weaponText, so a string has to be measured and drawn
 * before the next one overwrites it. Sprites that are not loaded measure zero and are skipped.
 */
#include "weapons/gunhud.h"

#include <cstdio>
#include <cstring>

#include "core/resource.h"
#include "core/script/symbols.h"
#include "game/game.h"
#include "game/shell/statusscreen.h"
#include "game/weapons/ammopouch.h"
#include "game/weapons/weapondef.h"
#include "platform/assets2d/draw2d.h"
#include "platform/assets2d/sprite.h"
#include "platform/assets2d/text.h"
#include "platform/display/display.h"
#include "weapons/gun.h"
#include "weapons/gunweapons.h"

namespace {

constexpr i32 kClipFrames = 60;
constexpr i32 kBarrelChambers = 6;
constexpr i32 kBarrelFramesPerChamber = 10;
constexpr i32 kShellFrames = 7;
constexpr i32 kPictureGap = 8;
constexpr i32 kCounterGap = 4;
constexpr f32 kLineGreen = 0.9f * 128.0f;  // 0.9 in the vertex colour scale
constexpr f32 kLineAlpha = 0.5f;

struct IconRow {
  i32 weaponId;
  const char* name;
};
constexpr IconRow kIcons[] = {
    {1, "STATUSSCREEN:glock.spr"},          {3, "STATUSSCREEN:deserteagle.spr"},
    {4, "STATUSSCREEN:M16.spr"},            {5, "STATUSSCREEN:ak47.spr"},
    {6, "STATUSSCREEN:uzi.spr"},            {13, "STATUSSCREEN:uzi.spr"},
    {7, "STATUSSCREEN:Mp5.spr"},            {8, "STATUSSCREEN:spaz.spr"},
    {9, "STATUSSCREEN:jackhammer.spr"},     {10, "STATUSSCREEN:SAW.spr"},
    {11, "STATUSSCREEN:druganov.spr"},      {12, "STATUSSCREEN:LAW80.spr"},
    {14, "STATUSSCREEN:splintgrenade.spr"}, {15, "STATUSSCREEN:flashgrenade.spr"},
    {16, "STATUSSCREEN:proximity.spr"},     {18, "STATUSSCREEN:binoculars.spr"},
    {19, "STATUSSCREEN:health.spr"},        {21, "STATUSSCREEN:colt.spr"},
    {42, "STATUSSCREEN:stationary.spr"},
};

// Null until registered. Each sprite is tested on its own when drawn, so a missing one takes away
// only its own part of the sight.
struct SightSprites {
  Sprite* quarter = nullptr;
  Sprite* across = nullptr;
  Sprite* down = nullptr;
};
SightSprites g_sight;

bool Loaded(const Sprite* s) { return s && s->frames; }

void Screen(f32* w, f32* h) {
  const DisplayMode* mode = Display_GetMode();
  *w = mode ? f32(mode->width) : 0.0f;
  *h = mode ? f32(mode->height) : 0.0f;
}

i32 TextWidth(const TextObject* t) { return t ? Text_GetBoxWidth(t) : 0; }
i32 TextHeight(const TextObject* t) { return t ? Text_GetBoxHeight(t) : 0; }

void SetText(TextObject* t, const char* s) {
  if (t) Text_SetString(t, s);
}
void DrawText(TextObject* t, f32 x, f32 y) {
  if (!t) return;
  t->x = x;
  t->y = y;
  Text_Draw(t);
}

// A negative id, which is what Constant gives for an unknown name, skips the lookup and counts as
// 0 rounds, as does an ammunition without a pouch entry.
i32 PouchRounds(Gun* g, i32 ammoId) {
  AmmoPouch* pouch = ammoId >= 0 ? Gun_GetHolderPouch(g) : nullptr;
  const AmmoPouchEntry* e = pouch ? AmmoPouch_Find(pouch, ammoId) : nullptr;
  return e ? e->rounds : 0;
}
i32 GunPouchRounds(Gun* g) {
  const AmmoPouchEntry* e = Gun_GetPouchEntry(g);
  return e ? e->rounds : 0;
}

// A constant of the definitions, read without compiling anything: -1 when not defined.
i32 Constant(const char* name) {
  ScriptSymbol* s = nullptr;
  // A symbol of another kind is refused, since its userData would not be a constant's value.
  if (!Script_FindSymbol(name, &s) || !s || s->kind != ScriptSymbolKind::Constant) return -1;
  return i32(s->userData);
}

i32 ClipRounds(const Gun* g) { return g->clipRounds > 0 ? g->clipRounds : 0; }

// The picture left of the counter and its frame for the definition's display, or none.
const Sprite* CounterPicture(Gun* g, StatusScreenTask* s, i32* frame) {
  const WeaponType* def = g->definition;
  const i32 rounds = ClipRounds(g);
  switch (def->ammoDisplay) {
    case AMMODISPLAYTYPE_CLIP: {
      // The rocket weapon has a single picture instead of a row of frames: shown while a rocket is
      // loaded, left out when none is.
      if (def->weaponId == kGunHudRocketWeapon) {
        *frame = 0;
        return rounds > 0 ? &s->rocket : nullptr;
      }
      const i32 size = Gun_ClipSize(def);
      // An empty clip definition shows the empty clip rather than dividing by zero.
      const i32 f = size > 0 ? kClipFrames - (rounds * kClipFrames) / size : kClipFrames;
      *frame = f > 0 ? f : 0;
      return &s->clip20;
    }
    case AMMODISPLAYTYPE_BARREL: {
      // Each spent round moves the picture on by one chamber of ten frames: with four rounds left
      // it stands at 20 plus barrelStep.
      const i32 f = g->barrelStep + (kBarrelChambers - rounds) * kBarrelFramesPerChamber;
      *frame = f > 0 ? f : 0;
      return &s->barrel6;
    }
    case AMMODISPLAYTYPE_SHELL: {
      // Three shells left give frame 4; eight or more would go below zero and show the full
      // picture, frame 0.
      const i32 f = kShellFrames - rounds;
      *frame = f > 0 ? f : 0;
      return &s->shell7;
    }
    default:
      return nullptr;
  }
}

void FormatCount(char (&out)[16], i32 n) { std::snprintf(out, sizeof out, "%-4d", n); }

void DrawCounter(Gun* g, StatusScreenTask* s, f32 W, f32 H) {
  const WeaponType* def = g->definition;
  i32 rounds = GunPouchRounds(g);
  // The loaded rocket is counted with those in the pouch: two carried and one loaded show 3. Other
  // weapons show the pouch alone.
  if (def->ammoDisplay == AMMODISPLAYTYPE_CLIP && def->weaponId == kGunHudRocketWeapon && ClipRounds(g) > 0) ++rounds;
  char text[16];
  FormatCount(text, rounds);
  SetText(s->weaponText, text);
  // The counter is aligned by its right edge, so the text has to be set before its width is
  // measured here.
  const f32 x = (W * kGunHudRight) - kCounterGap - f32(TextWidth(s->weaponText));
  const f32 y = H * kGunHudBase + kCounterGap;
  DrawText(s->weaponText, x, y);
  i32 frame = 0;
  if (const Sprite* picture = CounterPicture(g, s, &frame))
    GunHud_DrawFrame(picture, x - kPictureGap - f32(GunHud_SpriteWidth(picture)), y, frame);
}

StatusScreenTask* ScreenOf(void* param) {
  auto* r = static_cast<StatusScreenDrawRecord*>(param);
  return r ? r->screen : nullptr;
}

// Each corner of the screen pushed out by s to the centre, the quarter sprite mirrored so that
// its first corner is always the screen's.
void DrawSight(f32 W, f32 H) {
  // The margin is the screen width over the sprite width: 640 / 128 puts the outer corners 5
  // pixels outside the screen. A sprite that is not loaded has width 0, so the test also avoids
  // dividing by it.
  const f32 s = Loaded(g_sight.quarter) ? W / f32(GunHud_SpriteWidth(g_sight.quarter)) : 0.0f;
  const f32 cx = f32(i32(W / 2)), cy = f32(i32(H / 2));
  const f32 corners[4][2] = {{-s, -s}, {W + s, -s}, {-s, H + s}, {W + s, H + s}};
  if (Loaded(g_sight.quarter))
    for (const auto& c : corners) {
      const f32 x = f32(i32(c[0])), y = f32(i32(c[1]));
      // There is no mirror flag: for the right corners x is greater than cx, and for the lower
      // ones y is greater than cy, so the quad's points run backwards and turn the picture over.
      Draw2D_SpriteQuad(g_sight.quarter, x, y, cx, y, x, cy, cx, cy, kGunHudUntinted, kGunHudUntinted,
                        kGunHudUntinted, 0, kGunHudFlags, 0);
    }
  if (Loaded(g_sight.across)) {
    // Only the half is rounded down, so the full height stays: a sprite 7 high runs from cy - 3 to
    // cy + 4.
    const f32 top = cy - f32(GunHud_SpriteHeight(g_sight.across) / 2);
    const f32 bottom = top + f32(GunHud_SpriteHeight(g_sight.across));
    Draw2D_SpriteQuad(g_sight.across, 0, top, W, top, 0, bottom, W, bottom, kGunHudUntinted, kGunHudUntinted,
                      kGunHudUntinted, 0, kGunHudFlags, 0);
  }
  if (Loaded(g_sight.down)) {
    const f32 left = cx - f32(GunHud_SpriteWidth(g_sight.down) / 2);
    const f32 right = left + f32(GunHud_SpriteWidth(g_sight.down));
    Draw2D_SpriteQuad(g_sight.down, left, 0, right, 0, left, H, right, H, kGunHudUntinted, kGunHudUntinted,
                      kGunHudUntinted, 0, kGunHudFlags, 0);
  }
}

}  // namespace

i32 GunHud_SpriteWidth(const Sprite* s) { return Loaded(s) ? Sprite_GetWidth(s) : 0; }
i32 GunHud_SpriteHeight(const Sprite* s) { return Loaded(s) ? Sprite_GetHeight(s) : 0; }

void GunHud_DrawFrame(const Sprite* sprite, f32 x, f32 y, i32 frame, f32 depth) {
  // Without frames the last index would be -1, and the cast to u32 would make it a huge frame
  // number.
  if (!Loaded(sprite) || sprite->frameCount == 0) return;
  const i32 last = i32(sprite->frameCount) - 1;
  const u32 f = u32(frame < 0 ? 0 : frame > last ? last : frame);
  Draw2D_SpriteDepth(sprite, x, y, kGunHudUntinted, kGunHudUntinted, kGunHudUntinted, f, kGunHudFlags, 0, depth);
}

const char* GunHud_IconName(i32 weaponId) {
  for (const IconRow& r : kIcons)
    if (r.weaponId == weaponId) return r.name;
  return nullptr;
}

Sprite* GunHud_FindIcon(StatusScreenTask* screen, i32 weaponId) {
  const char* name = GunHud_IconName(weaponId);
  if (!screen || !name) return nullptr;
  // The name list runs parallel to weaponIcons, so the index of the matching name is the sprite's
  // index. The comparison minds case, so the spelling in kIcons has to match exactly.
  const char* const* names = StatusScreen_GetWeaponIconNames();
  for (int i = 0; i < kStatusScreenWeaponIcons; ++i)
    if (std::strcmp(names[i], name) == 0) return &screen->weaponIcons[i];
  return nullptr;
}

bool GunHud_FindText(const char* name, char* buffer, u32 size) {
  char key[320];
  ResourceRecord* record = nullptr;
  const int n = std::snprintf(key, sizeof key, "weapons/strings/%s", name);
  // A length of the buffer size or more means the key was cut short. It counts as not found,
  // because a shortened key could name another resource.
  if (n <= 0 || u32(n) >= sizeof key || !Resource_Find(key, &record) || !record || !record->data) return false;
  // A text resource need not end in a zero.
  const char* text = static_cast<const char*>(record->data);
  // The read stops at the first zero or at the record's size, whichever comes first, and the copy
  // is cut to fit the buffer.
  std::snprintf(buffer, size, "%.*s", int(strnlen(text, record->size)), text);
  return true;
}

const char* GunHud_LookUpText(const char* name, char* buffer, u32 size) {
  if (!GunHud_FindText(name, buffer, size)) std::snprintf(buffer, size, "%s", name);
  return buffer;
}

// Sets the count in the text object without drawing it, because x depends on its width. Without a
// screen the widths count as 0, and x and y are still written.
void Gun_DrawAmmoCounter(f32* x, f32* y, Gun* gun, StatusScreenDrawRecord* record) {
  StatusScreenTask* s = record ? record->screen : nullptr;
  f32 W, H;
  Screen(&W, &H);
  char text[16];
  FormatCount(text, GunPouchRounds(gun));
  if (s) SetText(s->weaponText, text);
  const bool rocket = gun->definition && gun->definition->weaponId == kGunHudRocketWeapon;
  const i32 width = s ? GunHud_SpriteWidth(rocket ? &s->secondRifle : &s->clip20) : 0;
  *x = (W * kGunHudRight) - kCounterGap - kPictureGap - f32(width) - f32(s ? TextWidth(s->weaponText) : 0);
  *y = H * kGunHudBase + kCounterGap;
}

void Gun_DrawHud(QTask* task, void* param) {
  Gun* g = Gun_Of(task);
  StatusScreenTask* s = ScreenOf(param);
  const WeaponType* def = g->definition;
  if (!s || !def) return;
  f32 W, H;
  Screen(&W, &H);
  const f32 right = (W * kGunHudRight), base = H * kGunHudBase;
  const bool counter = def->ammoDisplay != AMMODISPLAYTYPE_NONE;
  if (counter) DrawCounter(g, s, W, H);

  // The definition's name may fill its array without a closing zero; the precision stops the copy
  // there, and the extra byte holds the terminator.
  char hudName[sizeof def->hudName + 1];
  std::snprintf(hudName, sizeof hudName, "%.*s", int(sizeof def->hudName), def->hudName);
  char name[320];
  // Set even when there is no counter and the name stays undrawn, since the icon is placed by the
  // name's height.
  SetText(s->weaponText, GunHud_LookUpText(hudName, name, sizeof name));
  const i32 nameWidth = TextWidth(s->weaponText);
  const f32 nameTop = base - 2 - f32(TextHeight(s->weaponText));
  if (counter) DrawText(s->weaponText, right - f32(nameWidth), nameTop);

  const Sprite* icon = GunHud_FindIcon(s, def->weaponId);
  const i32 iconWidth = GunHud_SpriteWidth(icon);
  if (Loaded(icon)) GunHud_DrawFrame(icon, right - f32(iconWidth), nameTop - 2 - f32(GunHud_SpriteHeight(icon)), 0);

  if (counter) {
    // The line is as long as the icon or the name plus 3, whichever is wider: an icon of 64 and a
    // name of 80 give 83.
    const f32 length = f32(iconWidth > nameWidth + 3 ? iconWidth : nameWidth + 3);
    Draw2D_Line(right, base, 0.0f, right - length, base, 0.0f, 0.0f, kLineGreen, 0.0f, 0.0f, kLineGreen, 0.0f,
                kLineAlpha, kGunHudFlags, 0);
  }
  if (def->sightDisplay == SIGHTDISPLAYTYPE_CROSSHAIR && Loaded(&s->crosshair)) {
    const f32 x = f32(i32(W) / 2 - GunHud_SpriteWidth(&s->crosshair) / 2);
    const f32 y = f32(i32(H) / 2 - GunHud_SpriteHeight(&s->crosshair) / 2);
    GunHud_DrawFrame(&s->crosshair, x, y, 0, 1.0f);
  }
}

void GunDRAGUNOV_DrawSight(QTask* task, void* param) {
  if (!QTask_As<GunZoom>(task)->zoomed) {
    Gun_DrawHud(task, param);
    return;
  }
  f32 W, H;
  Screen(&W, &H);
  DrawSight(W, H);
}

void GunM16A2_DrawHud(QTask* task, void* param) {
  Gun_DrawHud(task, param);
  StatusScreenTask* s = ScreenOf(param);
  Gun* g = Gun_Of(task);
  if (!s || !g->definition) return;
  f32 x, y;
  // After Gun_DrawHud the text object holds the weapon's name. This call puts the main count back
  // so that x comes out left of that counter and its picture. The launcher's own count may be set
  // only afterwards, or the wrong width would be measured.
  Gun_DrawAmmoCounter(&x, &y, g, static_cast<StatusScreenDrawRecord*>(param));
  char text[16];
  FormatCount(text, PouchRounds(g, Constant("AMMO_ID_M203")));
  SetText(s->weaponText, text);
  // With x at 500 and a text 30 wide, the launcher count starts at 470 and its picture ends at
  // 462.
  x -= f32(TextWidth(s->weaponText));
  DrawText(s->weaponText, x, y);
  GunHud_DrawFrame(&s->secondRifle, x - kPictureGap - f32(GunHud_SpriteWidth(&s->secondRifle)), y, 0);
}

void GunHud_RegisterSprites() {
  g_sight.quarter = Game_RegisterSprite("snipersight.spr");
  g_sight.across = Game_RegisterSprite("snipersight_x.spr");
  g_sight.down = Game_RegisterSprite("snipersight_y.spr");
}
