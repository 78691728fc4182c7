/*
 * Runs a weapon whose trigger call changes the holder's field of view instead of firing, and draws
 * the overlay seen through it. The trigger handler passes its record to child tasks, so that the
 * overlay copies the eye's camera, and then applies the zoom input; the draw handler hands over
 * the look line and has the overlay draw itself. A separate level object can hang the same overlay
 * under the game viewport, where camera and look line come from the game view instead. The init
 * functions at the end connect the handlers to events, and no overlay is created while its task
 * type is undefined.
 */
#include "weapons/binoculars.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "ai/aidetection.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/script/symbols.h"
#include "core/tasklist.h"
#include "engine_objects/sound/soundsys.h"
#include "game/computer/computer.h"
#include "game/game.h"
#include "game/hitrecord.h"
#include "game/shell/gamescreen.h"
#include "game/shell/statusscreen.h"
#include "game/weapons/config_weapon.h"
#include "game/weapons/weapondef.h"
#include "humans/human.h"
#include "humans/humanview.h"
#include "humans/humanweapon.h"
#include "platform/assets2d/draw2d.h"
#include "platform/assets2d/sprite.h"
#include "platform/assets2d/text.h"
#include "platform/display/display.h"
#include "platform/host/system.h"
#include "platform/settings.h"
#include "render/screen/screen.h"
#include "weapons/gunhud.h"
#include "weapons/mine.h"
#include "world/trace.h"
#include "world/world.h"

namespace {

constexpr f32 kDegToRad = 0.017453292f;
constexpr f32 kTwoPi = 6.2831853f;
constexpr f32 kHalfPi = 1.5707964f;
constexpr f64 kFeetPerMetre = 3.280839895;
constexpr f32 kGreen64 = 64.0f;
constexpr f32 kOverlayAlpha = 0.5f;
constexpr i32 kCompassTicks = 64;
constexpr f32 kBarDecay = 0.02f;
constexpr i32 kBarPeriod = 30;
// The order is tied to DrawCompass: letter i belongs to tick 16 * i, a quarter turn after the one
// before it.
constexpr const char* kLetters = "WNES";

u16 g_binocular = kQTaskTypeUndefined;
u16 g_overlay = kQTaskTypeUndefined;
u16 g_holder = kQTaskTypeUndefined;
// One list shared by the holder objects; it is created in BinocularOverlay_Init and freed in
// BinocularOverlay_Shutdown.
ParamList* g_holderParams = nullptr;
Sprite* g_frame = nullptr;
BinocularClock g_clock = nullptr;

Binocular* Bino(QTask* t) { return QTask_As<Binocular>(t); }
BinocularOverlay* Overlay(QTask* t) { return QTask_As<BinocularOverlay>(t); }
BinocularOverlayHolder* Holder(QTask* t) { return QTask_As<BinocularOverlayHolder>(t); }

i32 Now() { return i32(g_clock ? g_clock() : HostSys_GetTickCount()); }

void Screen(f32* w, f32* h) {
  const DisplayMode* mode = Display_GetMode();
  *w = mode ? f32(mode->width) : 0.0f;
  *h = mode ? f32(mode->height) : 0.0f;
}

bool IsHuman(const QTask* t) {
  return t && Human_GetTypeId() != kQTaskTypeUndefined && QTaskType_IsA(t->type, Human_GetTypeId());
}

// ---- the binoculars ----

const BinocularArgs* Args(const Binocular* b) {
  // Null while the gun has no definition or the definition has no arguments. The callers then use
  // half angles of 35, 2.5 and 45 degrees for default, minimum and maximum.
  const WeaponType* def = b->gun.definition;
  return def ? static_cast<const BinocularArgs*>(def->weaponArgs) : nullptr;
}
f32 DefaultTan(const Binocular* b) {
  const BinocularArgs* a = Args(b);
  return a ? a->defaultTan : std::tan(35.0f * kDegToRad);
}

// The handle can outlive its sound, so only a live sound is stopped, but the handle is released
// either way. Clearing the pointer makes repeated calls harmless.
void StopZoomSound(Binocular* b) {
  if (QTask* s = QTaskHandle_Get(b->zoomSound)) SoundSys_Stop(s);
  if (b->zoomSound) QTaskHandle_Release(b->zoomSound);
  b->zoomSound = nullptr;
}
// Meant to be called on every zooming trigger call: a live sound is left alone, and one that has
// ended has its handle released before a new one starts. Without a holder there is no sound.
void KeepZoomSound(Binocular* b, QTask* holder) {
  if (QTaskHandle_Get(b->zoomSound)) return;
  if (b->zoomSound) QTaskHandle_Release(b->zoomSound);
  b->zoomSound = nullptr;
  if (QTask* s = holder ? SoundSys_CreateSound(holder, "bin_zoom_1") : nullptr) b->zoomSound = QTaskHandle_New(s);
}

// Does nothing while an overlay is alive, so creation and level load can both call it; the second
// call makes up for a first one that came before the overlay type existed.
void NewOverlay(QTask* task) {
  Binocular* b = Bino(task);
  if (QTaskHandle_Get(b->overlay) || g_overlay == kQTaskTypeUndefined) return;
  if (b->overlay) QTaskHandle_Release(b->overlay);
  b->overlay = QTaskHandle_New(QTask_New(task, g_overlay, nullptr));
}

void BinocularCreate(QTask* task, void* param) {
  Gun_OnCreate(task, param);
  Binocular* b = Bino(task);
  std::snprintf(b->gun.weaponIdText, sizeof b->gun.weaponIdText, "%s", "WEAPON_ID_BINOCULARS");
  b->active = b->skipTick = b->zoomToggle = 0;
  // The handles must be null before NewOverlay, which looks at the old one and releases it.
  b->overlay = b->zoomSound = nullptr;
  NewOverlay(task);
}

void BinocularLoaded(QTask* task, void* param) {
  Gun_OnParamsLoaded(task, param);
  NewOverlay(task);
}

void BinocularDelete(QTask* task, void* param) {
  Binocular* b = Bino(task);
  StopZoomSound(b);
  // Only the handle is given up here; the overlay itself is a child task of the binoculars.
  if (b->overlay) QTaskHandle_Release(b->overlay);
  b->overlay = nullptr;
  Gun_CallBaseDelete(task, param);
}

void BinocularDeselect(QTask* task, void* param) {
  Binocular* b = Bino(task);
  StopZoomSound(b);
  b->active = 0;
  // The next trigger call only clears this flag, so a call that arrives just after deselection
  // cannot switch the view on again.
  b->skipTick = 1;
  Gun_OnDeselected(task, param);
}

void BinocularTrigger(QTask* task, void* param) {
  auto* t = static_cast<WeaponTrigger*>(param);
  Binocular* b = Bino(task);
  if (!t) return;
  // The children get the record before any early return and before the zoom below, so the
  // overlay's camera uses the tangent as it stood before this call.
  QTask_CallChildren(task, HumanEvent_Trigger(), param);
  QTask* holder = Gun_GetHolder(&b->gun);
  Human* h = IsHuman(holder) ? Human_Of(holder) : t->shooter;
  if (h && h->dead) {
    b->active = 0;
    b->skipTick = 0;
    return;
  }
  if (!t->weaponRaised || b->skipTick) {
    b->skipTick = 0;
    return;
  }
  if (t->firePosition) b->gun.muzzlePoint = *t->firePosition;
  // Column 1 is the forward axis here, as in the eye's orientation; it becomes the line of the
  // range finder.
  if (t->fireOrientation) b->gun.fireDirection = Mat3_Column(*t->fireOrientation, 1);
  HumanView* v = h ? h->view : nullptr;
  if (!v) return;
  const BinocularArgs* a = Args(b);
  const f32 minTan = a ? a->minTan : std::tan(2.5f * kDegToRad);
  const f32 maxTan = a ? a->maxTan : 1.0f;
  // The first call with the weapon raised only enters the view at the default width; zoom input is
  // looked at from the next call on.
  if (!b->active) {
    HumanView_SetZoomed(v);
    v->tanHalfWidth = DefaultTan(b);
    b->zoomToggle = 0;
    b->active = 1;
    return;
  }
  const InputFrame& now = h->currentFrame;
  const InputFrame& before = h->previousFrame;
  const bool alt = InputFrame_IsOn(now, InputChannel_AlternateFire);
  const bool altBefore = InputFrame_IsOn(before, InputChannel_AlternateFire);
  const bool zoomIn = InputFrame_IsOn(now, InputChannel_ZoomIn);
  const bool zoomOut = InputFrame_IsOn(now, InputChannel_ZoomOut);
  // Alternate fire alternates between two jobs. The first press finds the toggle at 0 and zooms in
  // for as long as it is held; its release sets the toggle. The second press goes back to the
  // default width and does not zoom while held, and its release clears the toggle again.
  if (!alt && altBefore) b->zoomToggle = !b->zoomToggle;
  if (alt && !altBefore && b->zoomToggle) {
    v->tanHalfWidth = DefaultTan(b);
    StopZoomSound(b);
  } else if (!zoomIn && (!alt || b->zoomToggle)) {
    // The limit is tested before the step, so the last step may pass it by less than 4 percent.
    // From a tangent of 0.7002 towards 1.0, nine calls give about 0.997 and the tenth about 1.036,
    // where zooming out stops. Zooming in wins when both inputs are on.
    if (zoomOut && v->tanHalfWidth < maxTan) {
      v->tanHalfWidth *= kBinocularZoomOut;
      KeepZoomSound(b, holder);
    } else {
      StopZoomSound(b);
    }
  } else if (v->tanHalfWidth > minTan) {
    v->tanHalfWidth *= kBinocularZoomIn;
    KeepZoomSound(b, holder);
  } else {
    // At the narrowest the view stands still, and so does its sound.
    StopZoomSound(b);
  }
}

void BinocularHud(QTask* task, void* param) {
  Binocular* b = Bino(task);
  if (!b->active) return;
  if (BinocularOverlay* o = Binocular_GetOverlay(b)) {
    // The look line must be stored before the children are called, because the overlay's draw
    // handler traces along it at once.
    o->lookPoint = b->gun.muzzlePoint;
    o->lookDirection = b->gun.fireDirection;
  }
  QTask_CallChildren(task, StatusScreen_GetDrawEventId(), param);
}

void AnswerArgsSize(QTask*, void* p) { *static_cast<i32*>(p) = sizeof(BinocularArgs); }

f32 HalfTan(f32 fullDegrees) { return std::tan(fullDegrees * 0.5f * kDegToRad); }

void ParseArgs(QTask*, void* p) {
  auto* r = static_cast<ArgsParseRecord*>(p);
  auto* a = static_cast<BinocularArgs*>(r->block);
  // Full fields of view in whole degrees: minimum, maximum, default; halved in integers.
  const i32 minimum = Script_GetIntArg(r->call, u32(r->index));
  const i32 maximum = Script_GetIntArg(r->call, u32(r->index + 1));
  const i32 fallback = Script_GetIntArg(r->call, u32(r->index + 2));
  // Moves past the three arguments, so that whoever reads the call next starts at the following
  // one.
  r->index += 3;
  // An odd angle loses half a degree here: 5 gives a half angle of 2 degrees, while the tuning
  // values in Configure go through HalfTan and give 2.5.
  a->minTan = std::tan(f32(minimum / 2) * kDegToRad);
  a->maxTan = std::tan(f32(maximum / 2) * kDegToRad);
  a->defaultTan = std::tan(f32(fallback / 2) * kDegToRad);
}

void Configure(QTask*, void* p) {
  auto* r = static_cast<WeaponConfigEventRecord*>(p);
  QTask* item = &r->item->header;
  BinocularArgs a{};
  a.defaultTan = HalfTan(Weapon_TuningValue(item, "Binocular - Default FOV (degrees)", 70.0f));
  a.maxTan = HalfTan(Weapon_TuningValue(item, "Binocular - Max FOV (degrees)", 90.0f));
  a.minTan = HalfTan(Weapon_TuningValue(item, "Binocular - Min FOV (degrees)", 5.0f));
  Weapon_SetArgs(r->definition, &a, sizeof a);
}

// ---- the overlay ----

void OverlayCreate(QTask* task, void*) {
  BinocularOverlay* o = Overlay(task);
  // Clears everything behind the task header, which is already in use by the task system. This
  // relies on the header being the first member; the values that must not be zero are set further
  // down.
  std::memset(reinterpret_cast<u8*>(o) + sizeof(QTask), 0, sizeof(BinocularOverlay) - sizeof(QTask));
  // Without the computer's font no text objects are made. The drawing code checks for that and
  // still draws the lines, bars and markers.
  Sprite* font = Computer_GetResources() ? Computer_GetResources()->font1 : nullptr;
  if (font) {
    o->rangeText = Text_Create(font, 0, 0, "");
    for (int i = 0; i < 4; ++i) {
      const char letter[2] = {kLetters[i], 0};
      o->letters[i] = Text_Create(font, 0, 0, letter);
      o->letters[i]->flags |= kTextCentre;
    }
  }
  Mat3_Identity(o->orientation);
  o->tanHalfWidth = 1.0f;
  Rand_Reset(o->random);
  for (BinocularFlickerBar& bar : o->bars) bar = {0.0f, kBarDecay, 0, kBarPeriod};
}

void OverlayDelete(QTask* task, void*) {
  BinocularOverlay* o = Overlay(task);
  if (o->rangeText) Text_Free(o->rangeText);
  o->rangeText = nullptr;
  for (TextObject*& t : o->letters) {
    if (t) Text_Free(t);
    t = nullptr;
  }
  // Tracked records hold handles, not plain pointers, so each one in use has to be released with
  // the overlay.
  for (BinocularTracked& r : o->tracked) {
    if (r.human) QTaskHandle_Release(r.human);
    r.human = nullptr;
  }
}

void OverlayCamera(QTask* task, void* param) {
  const auto* t = static_cast<const WeaponTrigger*>(param);
  // Reached through the trigger record that BinocularTrigger passes down. Without a shooter or a
  // view the previous camera stays in place.
  Human* h = t ? t->shooter : nullptr;
  if (!h || !h->view) return;
  Mat3 view;
  HumanView_GetOrientation(&view, h->view);
  Mat3 camera;
  BinocularOverlay_CameraFromView(&camera, view);
  Vec3d eye;
  HumanView_GetPosition(&eye, h->view);
  BinocularOverlay_SetCamera(Overlay(task), eye, camera, HumanView_GetTanHalfWidth(h->view));
}

// The human the overlay belongs to: its first ancestor that is one.
Human* OwnerOf(QTask* task) {
  for (QTask* p = task->parent; p; p = p->parent)
    if (IsHuman(p)) return Human_Of(p);
  return nullptr;
}

World* OverlayWorld() { return Game_GetWorld() ? Game_GetWorld() : World_GetCurrent(); }

void TextAt(TextObject* t, const char* s, f32 x, f32 y) {
  if (!t) return;
  Text_SetString(t, s);
  t->x = x;
  t->y = y;
  Text_Draw(t);
}

void DrawRange(BinocularOverlay* o, QTask* owner, QTask* binoculars, f32 W, f32 H) {
  const bool usa = App_IsCountryUSA();
  const f64 reach = usa ? kBinocularRangeUSA : kBinocularRange;
  f64 distance = -1.0;
  if (World* w = OverlayWorld()) {
    const Vec3d& from = o->lookPoint;
    const Vec3f& d = o->lookDirection;
    // The far end of the trace, which assumes a direction of length 1. A miss leaves the distance
    // at -1, which FormatRange shows as beyond the range.
    const Vec3d to{from.x + d.x * reach, from.y + d.y * reach, from.z + d.z * reach};
    // Names the binoculars and the owner to the filter event, so that the trace does not have to
    // end on the one who is looking; the owner fills two of the three places.
    BulletFilterRecord filter{{0, {binoculars, owner, owner}}, 1.0f};
    const int event = GameEvent_ShotTraceFilter();
    TraceResult hit{};
    hit.hitPoint = to;
    // The filter event travels as one byte, so an id that is unallocated or does not fit is
    // replaced by the no-filter value.
    DynCubeTree_TraceSegments(w, &hit, &from, &to, 1, event >= 0 && event < 255 ? u8(event) : kTraceNoFilter,
                              &filter, kTraceMaskAll);
    if (hit.hit) distance = hit.distance;
  }
  char text[96];
  BinocularOverlay_FormatRange(text, sizeof text, distance, usa);
  const f32 height = o->rangeText ? f32(Text_GetBoxHeight(o->rangeText)) : 0.0f;
  TextAt(o->rangeText, text, W * 0.378125f, H * 0.55f - height);
}

void Line(f32 x0, f32 y0, f32 x1, f32 y1, f32 green, f32 alpha = 1.0f) {
  Draw2D_Line(x0, y0, 0.0f, x1, y1, 0.0f, 0.0f, green, 0.0f, 0.0f, green, 0.0f, alpha, kGunHudFlags, 0);
}

void DrawCompass(BinocularOverlay* o, f32 W, f32 H) {
  const f32 left = W * 0.625f, T = W * 0.28125f, top = H * 0.7916667f;
  const f32 letterHeight = o->letters[0] ? f32(Text_GetBoxHeight(o->letters[0])) : 0.0f;
  const f32 height = 2 * letterHeight + 26, middle = top + letterHeight + 13;
  // The tape is one full turn wide and slides with the heading. Looking along +x gives a shift of
  // 0, and "E" at tick 32 stands at the middle notch; looking along +y shifts by a quarter of the
  // width and brings "N" from tick 16 to the middle.
  const f32 shift = T * BinocularOverlay_Heading(o->lookDirection) / kTwoPi;
  const f32 box[5][2] = {{left, top}, {left + T, top}, {left + T, top + height}, {left, top + height}, {left, top}};
  for (int i = 0; i < 4; ++i) Line(box[i][0], box[i][1], box[i + 1][0], box[i + 1][1], kGreen64);
  for (i32 i = 0; i < kCompassTicks; ++i) {
    // Ticks pushed past the right edge come back in at the left. This needs a shift that is not
    // negative, which Heading guarantees; a negative one would put ticks outside the box.
    const f32 x = left + std::fmod(f32(i) * T / kCompassTicks + shift, T);
    const f32 size = i % 16 == 0 ? 12.0f : i % 8 == 0 ? 8.0f : 4.0f;
    Line(x, middle - size / 2, x, middle + size / 2, kGreen64);
    if (i % 16 != 0) continue;
    TextObject* letter = o->letters[i / 16];
    if (!letter) continue;
    // One text object serves both rows: it is drawn above the ticks, moved down past the 26 pixel
    // band and drawn again.
    letter->x = x;
    letter->y = top;
    Text_Draw(letter);
    letter->y = top + letterHeight + 26;
    Text_Draw(letter);
  }
  // The current heading: a notch down from the top edge and one up from the bottom edge.
  const f32 c = left + T / 2;
  Line(c - 3, top, c, top + 4, kGreen64);
  Line(c, top + 4, c + 3, top, kGreen64);
  Line(c - 3, top + height, c, top + height - 4, kGreen64);
  Line(c, top + height - 4, c + 3, top + height, kGreen64);
}

void DrawBars(BinocularOverlay* o, f32 W, f32 H) {
  const f32 step = W * 0.015625f, width = W * 0.015625f - W * 0.009375f;
  const f32 top = H * 0.7625f, span = H * 0.125f, bottom = top + span;
  for (i32 i = 0; i < kBinocularFlickerBars; ++i) {
    BinocularFlickerBar& bar = o->bars[i];
    // The bars advance once per draw, not by time. A full bar loses 0.02 each draw and would be
    // empty after about 50.
    bar.level -= bar.decay;
    if (bar.level < 0.0f) bar.level = 0.0f;
    if (bar.level > 1.0f) bar.level = 1.0f;
    if (bar.countdown <= 0) {
      // The first random number only decides whether the bar jumps, which is likelier the lower it
      // stands; a second one gives the new level. A bar at 0.3 that draws 0.5 and then 0.1
      // therefore drops to 0.1.
      const f32 first = f32(Rand_Float(o->random));
      if (first > bar.level) bar.level = f32(Rand_Float(o->random));
      // With a period of 30, a random value of 0 gives a wait of 14 draws and 0.5 gives 21, so the
      // bars drift out of step.
      bar.countdown = i32((f32(Rand_Float(o->random)) + 1.0f) * f32(bar.period) * 0.5f) - 1;
    } else {
      --bar.countdown;
    }
    const f32 filled = bar.level * span;
    // Red rises with the level while green stays at 64, so a bar turns from green towards yellow
    // as it fills.
    Draw2D_RectAlpha(W * 0.125f + f32(i) * step, bottom - filled, width, filled, bar.level * 64.0f, kGreen64, 0.0f,
                     kOverlayAlpha, kGunHudFlags, 0);
  }
}

void DrawFrame(f32 W, f32 H) {
  // Covers a picture that did not load or has no frames; a width of zero would also divide by zero
  // in the scale below.
  if (!g_frame || !g_frame->frames || g_frame->frameCount == 0 || GunHud_SpriteWidth(g_frame) <= 0) return;
  const f32 s = W / f32(GunHud_SpriteWidth(g_frame)), c = W / 2;
  // The picture covers the left half, and the second quad repeats it with left and right
  // exchanged. Both reach s pixels past the outer edges and meet at the centre line.
  Draw2D_SpriteQuad(g_frame, -s, -s, c, -s, -s, H + s, c, H + s, kGunHudUntinted, kGunHudUntinted, kGunHudUntinted, 0,
                    kGunHudFlags, 0);
  Draw2D_SpriteQuad(g_frame, W + s, -s, c, -s, W + s, H + s, c, H + s, kGunHudUntinted, kGunHudUntinted,
                    kGunHudUntinted, 0, kGunHudFlags, 0);
}

void DrawCentre(f32 W, f32 H) {
  // An opening bracket; the right one is its mirror.
  static const f32 kBracket[8] = {0.0f, -1.0f, -1.0f, -1.0f, -1.0f, 1.0f, 0.0f, 1.0f};
  // On a 640 by 480 screen the brackets have half sizes of about 10 pixels and stand 60 pixels
  // from the centre. The negative x scale in the second call does the mirroring.
  const f32 sx = W * 0.015625f, sy = H * 0.020833f, off = W * 0.09375f;
  Draw2D_PolyLine(kBracket, 4, W / 2 - off, H / 2, 0.0f, 0.0f, 100.0f, 0.0f, kOverlayAlpha, 0.0f, sx, sy, kGunHudFlags,
                  0);
  Draw2D_PolyLine(kBracket, 4, W / 2 + off, H / 2, 0.0f, 0.0f, 100.0f, 0.0f, kOverlayAlpha, 0.0f, -sx, sy,
                  kGunHudFlags, 0);
  Line(0, H / 2, W, H / 2, 32.0f, kOverlayAlpha);
  Line(W / 2, 0, W / 2, H, 32.0f, kOverlayAlpha);
}

// Camera space of the overlay: x right, y down, z forward.
void ToCamera(const BinocularOverlay* o, const Vec3d& p, f64 out[3]) {
  const f64 d[3] = {p.x - o->position.x, p.y - o->position.y, p.z - o->position.z};
  for (int r = 0; r < 3; ++r)
    out[r] = o->camera.rotation[r * 3] * d[0] + o->camera.rotation[r * 3 + 1] * d[1] + o->camera.rotation[r * 3 + 2] * d[2];
}

bool SphereInView(const BinocularOverlay* o, const f64 c[3], f64 r) {
  const f64 fx = o->camera.fov, fy = o->camera.fovY;
  // A sphere wholly behind the eye is out. One that only partly reaches in front passes here,
  // which is why DrawMarkers tests the centre's depth again.
  if (c[2] + r <= 0.0) return false;
  // Compares the centre's distance from the side planes with the radius, multiplied through by the
  // length of the plane's normal. With a tangent of 1, depth 10 and radius 1, a centre up to about
  // 11.41 sideways still counts as in view.
  return std::fabs(c[0]) - r * std::sqrt(1 + fx * fx) <= fx * c[2] && std::fabs(c[1]) - r * std::sqrt(1 + fy * fy) <= fy * c[2];
}

// Looks for the human's own record first, so that its lock-on time carries on, then for a free
// record or one whose human is gone. If there is none, the first record farther away than the new
// human is taken over. Null means that the tracked humans are all at least as near, and this one
// gets no marker.
BinocularTracked* RecordFor(BinocularOverlay* o, QTask* human, f32 depth, i32 now) {
  for (BinocularTracked& r : o->tracked)
    if (r.human && QTaskHandle_Get(r.human) == human) return &r;
  for (BinocularTracked& r : o->tracked)
    if (!QTaskHandle_Get(r.human)) {
      if (r.human) QTaskHandle_Release(r.human);
      r = BinocularTracked{};
      r.human = QTaskHandle_New(human);
      r.firstSeen = now;
      return &r;
    }
  for (BinocularTracked& r : o->tracked)
    if (r.depth > depth) {
      QTaskHandle_Release(r.human);
      r = BinocularTracked{};
      r.human = QTaskHandle_New(human);
      r.firstSeen = now;
      return &r;
    }
  return nullptr;
}

void DrawMarkers(BinocularOverlay* o, QTask* overlayTask) {
  Human* owner = OwnerOf(overlayTask);
  // The counters are reset before the owner test, so an overlay without a human above it, such as
  // one under a viewport, reports zero and draws no markers.
  o->humansInView = 0;
  o->markersDrawn = 0;
  if (!owner) return;
  const i32 now = Now();
  for (BinocularTracked& r : o->tracked) r.seen = 0;
  World* world = OverlayWorld();
  const int sightEvent = AIDetection_GetSightRayEventId();
  if (QTaskList* all = Human_GetAll())
    for (u32 i = 0; i < all->count; ++i) {
      QTask* t = all->tasks[i];
      Human* h = Human_Of(t);
      if (h == owner || h->dead || !h->inWorld) continue;
      f64 centre[3];
      ToCamera(o, Human_Position(h), centre);
      const f64 radius = h->bone.radius;
      if (!SphereInView(o, centre, radius)) continue;
      ++o->humansInView;
      f32 visibility = 1.0f;
      if (world) {
        // Sight is tested to the human's eye where it has a view, otherwise to its position.
        Vec3d eye = Human_Position(h);
        if (h->view) HumanView_GetPosition(&eye, h->view);
        SightRayRecord ray{0, Human_Task(owner), nullptr, t};
        const u32 clear = DynCubeTree_LineOfSight(world, &o->position, &eye,
                                                  sightEvent, &ray, -1,
                                                  kTraceMaskAll, &visibility);
        // A clear line counts as full visibility. Otherwise the value written by the trace stands,
        // and only exactly 0 hides the marker, so a partly covered human keeps it.
        if (clear) visibility = 1.0f;
      }
      // The sphere may reach into view while its centre lies behind the eye; dividing by that
      // depth would mirror the marker or divide by zero.
      if (centre[2] <= 0.0) continue;
      const f32 depth = f32(centre[2]);
      BinocularTracked* r = RecordFor(o, t, depth, now);
      if (!r) continue;
      r->friendly = h->team != kBinocularTeamMarkedRed;
      r->hidden = visibility == 0.0f;
      r->seen = 1;
      // Projects the radius to pixels. With a 640 pixel wide screen and a tangent of 1, xScale is
      // 320, so a radius of 4096 at a depth of 40960 becomes 32 pixels.
      r->radius = f32(radius) * o->camera.xScale / depth;
      r->depth = depth;
      r->screen[0] = o->camera.xScale * f32(centre[0]) / depth + o->camera.centreX;
      r->screen[1] = o->camera.yScale * f32(centre[1]) / depth + o->camera.centreY;
      r->lastSeen = now;
    }
  static const f32 kSquare[10] = {-1.0f, -1.0f, 1.0f, -1.0f, 1.0f, 1.0f, -1.0f, 1.0f, -1.0f, -1.0f};
  for (BinocularTracked& r : o->tracked) {
    if (!r.human) continue;
    if (!r.seen) {
      // A human out of view keeps its record for three seconds, so a short absence does not start
      // the lock-on again. A record whose human no longer exists is freed at once.
      if (!QTaskHandle_Get(r.human) || now - r.lastSeen > kBinocularForgetMs) {
        QTaskHandle_Release(r.human);
        r = BinocularTracked{};
      }
      continue;
    }
    // A hidden human keeps its record and its lock-on time runs on; only the drawing is left out.
    if (r.hidden) continue;
    i32 t = now - r.firstSeen;
    if (t > kBinocularMarkerMs) t = kBinocularMarkerMs;
    // The clock can be replaced, so a time before the first sighting is possible and counts as 0.
    if (t < 0) t = 0;
    // Brings 0 to 250 ms to a share of 0 to 1. The square starts at 11 times the radius and
    // shrinks to the radius while it makes a quarter turn: at 125 ms the share is 0.5, the size 6
    // times the radius and the angle 45 degrees.
    const f32 share = f32(t) * 0.004f;
    const f32 scale = r.radius * ((1.0f - share) * 10.0f + 1.0f);
    const bool red = !r.friendly;
    Draw2D_PolyLine(kSquare, 5, r.screen[0], r.screen[1], 0.0f, red ? 64.0f : 0.0f, red ? 0.0f : 128.0f, 0.0f,
                    kOverlayAlpha, share * kHalfPi, scale, scale, kGunHudFlags, 0);
    ++o->markersDrawn;
  }
}

void DrawOverlay(QTask* task, QTask* binoculars) {
  BinocularOverlay* o = Overlay(task);
  f32 W, H;
  Screen(&W, &H);
  Human* owner = OwnerOf(task);
  DrawRange(o, owner ? Human_Task(owner) : nullptr, binoculars, W, H);
  DrawCompass(o, W, H);
  DrawBars(o, W, H);
  DrawFrame(W, H);
  DrawCentre(W, H);
  DrawMarkers(o, task);
}

void OverlayHud(QTask* task, void*) { DrawOverlay(task, task->parent); }

void OverlayScreenDraw(QTask* task, void*) {
  BinocularOverlay* o = Overlay(task);
  if (ViewRecord* view = Game_GetView()) {
    // The game view's orientation already has the camera's axes, so it is passed on without
    // CameraFromView, and forward is column 2 here rather than column 1. Without a view the last
    // camera and look line are used.
    BinocularOverlay_SetCamera(o, view->position, view->orientation, view->lensA);
    o->lookPoint = view->position;
    o->lookDirection = Mat3_Column(view->orientation, 2);
  }
  DrawOverlay(task, nullptr);
}

// ---- the holder ----

void HolderCreate(QTask* task, void*) {
  BinocularOverlayHolder* h = Holder(task);
  LevelExpression_Init(&h->expression);
  h->value = 0;
  h->overlay = nullptr;
}

// The expression's text is a level parameter, so it can be compiled only once the parameters have
// been loaded.
void HolderLoaded(QTask* task, void*) { LevelExpression_Compile(&Holder(task)->expression, task); }

// The overlay hangs under the viewport and not under the holder, so it would stay on the screen
// unless it is deleted here.
void HolderDeleteOverlay(BinocularOverlayHolder* h) {
  if (QTask* o = QTaskHandle_Get(h->overlay)) QTask_Delete(o);
  if (h->overlay) QTaskHandle_Release(h->overlay);
  h->overlay = nullptr;
}

void HolderRun(QTask* task, void*) {
  BinocularOverlayHolder* h = Holder(task);
  if (LevelExpression_IsSet(&h->expression)) {
    // Rounds to whole numbers first: 0.4 counts as off, 0.5 and -1 as on. With no expression set
    // the value stays 0 from creation and nothing is shown.
    const f64 v = std::round(LevelExpression_Evaluate(&h->expression, task));
    h->value = v != 0.0 ? 1 : 0;
  }
  if (!h->value) {
    HolderDeleteOverlay(h);
    return;
  }
  if (QTaskHandle_Get(h->overlay)) return;
  GameTask* game = Game_GetGame();
  QTask* viewport = game ? GameScreen_GetViewport(game->gameScreen) : nullptr;
  // Without a viewport nothing is stored, so the next run tries again.
  if (!viewport) return;
  // Reached with a handle only when its overlay has gone, for example along with its viewport; the
  // old handle is released before a new overlay is made.
  if (h->overlay) QTaskHandle_Release(h->overlay);
  h->overlay = QTaskHandle_New(QTask_New(viewport, g_overlay, nullptr));
}

void HolderDelete(QTask* task, void*) {
  BinocularOverlayHolder* h = Holder(task);
  LevelExpression_Free(&h->expression);
  HolderDeleteOverlay(h);
}

void HolderDeclarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_holderParams; }

void SetHandler(u16 type, int event, QTaskHandler handler) { QTaskType_SetHandlerIfAllocated(type, event, handler); }

}  // namespace

BinocularOverlay* Binocular_GetOverlay(Binocular* b) {
  QTask* t = b ? QTaskHandle_Get(b->overlay) : nullptr;
  return t ? Overlay(t) : nullptr;
}

void BinocularOverlay_CameraFromView(Mat3* out, const Mat3& view) {
  // Columns: the view's right, minus its up (down), its forward.
  for (int r = 0; r < 3; ++r) {
    out->m[r][0] = view.m[r][0];
    out->m[r][1] = -view.m[r][2];
    out->m[r][2] = view.m[r][1];
  }
  out->counter = view.counter;
}

void BinocularOverlay_SetCamera(BinocularOverlay* o, const Vec3d& position, const Mat3& orientation, f32 tanHalfWidth) {
  o->position = position;
  o->orientation = orientation;
  o->tanHalfWidth = tanHalfWidth;
  const f64 p[3] = {position.x, position.y, position.z};
  // Has to come before the assignments below, which replace the projection values it sets up.
  TransContext_Build(&o->camera, orientation, p, tanHalfWidth);
  // The overlay covers the whole screen, whatever viewport is active.
  f32 W, H;
  Screen(&W, &H);
  const f32 a = f32(Display_GetAspectCorrection());
  // A tangent of zero or less would break the divisions below, so 1 is used instead.
  const f32 fov = tanHalfWidth > 0.0f ? tanHalfWidth : 1.0f;
  // On a 640 by 480 screen with an aspect correction of 1 and a tangent of 1, the vertical tangent
  // is 0.75, both scales are 320 and the centre is at 320, 240.
  o->camera.fovY = W > 0 ? H * fov / (a * W) : fov;
  o->camera.xScale = (W / 2) / fov;
  o->camera.yScale = a * (W / 2) / fov;
  o->camera.centreX = W / 2;
  o->camera.centreY = H / 2;
}

void BinocularOverlay_FormatRange(char* out, u32 size, f64 distance, bool usa) {
  char label[64];
  if (!GunHud_FindText("Binoculars/range", label, sizeof label)) std::snprintf(label, sizeof label, "%s", "RANGE");
  if (distance >= 0.0) {
    // There are 4096 world units to the metre: a distance of 409600 reads "100M", or "328ft" for
    // the USA, after the label.
    const f64 metres = distance / 4096.0;
    std::snprintf(out, size, "%s: %0.f%s", label, usa ? metres * kFeetPerMetre : metres, usa ? "ft" : "M");
  } else {
    std::snprintf(out, size, "%s: %0.f+%s", label, usa ? 3000.0 : 1000.0, usa ? "ft" : "M");
  }
}

f32 BinocularOverlay_Heading(const Vec3f& d) {
  // The angle starts at +x and grows towards +y: +x gives 0, +y gives pi/2 and -x gives pi. A tiny
  // negative angle can round up to exactly two pi when shifted, which the last line folds back to
  // 0.
  f32 a = std::atan2(d.y, d.x);
  if (a < 0.0f) a += kTwoPi;
  return a >= kTwoPi ? 0.0f : a;
}

void BinocularOverlay_SetClock(BinocularClock clock) { g_clock = clock; }
BinocularClock BinocularOverlay_GetClock() { return g_clock; }

void Binocular_Init() {
  g_frame = Game_RegisterSprite("binoculars.spr");
  // Derived from the gun type, which must therefore be defined first.
  g_binocular = QTaskType_Define("Binocular", sizeof(Binocular), Gun_GetTypeId(), 0);
  const u16 t = g_binocular;
  QTaskType_SetHandler(t, QTaskEvent_Create, BinocularCreate);
  QTaskType_SetHandler(t, QTaskEvent_Delete, BinocularDelete);
  SetHandler(t, ItemSlotEvent_SetTransform(), Weapon_SetPose);
  SetHandler(t, HumanEvent_Trigger(), BinocularTrigger);
  SetHandler(t, HumanEvent_Reload(), nullptr);
  SetHandler(t, StatusScreen_GetDrawEventId(), BinocularHud);
  SetHandler(t, ParamEvent_LevelLoaded(), BinocularLoaded);
  SetHandler(t, WeaponTypeEvent_GetWeaponArgsSize(), AnswerArgsSize);
  SetHandler(t, WeaponTypeEvent_ParseWeaponArgs(), ParseArgs);
  SetHandler(t, ItemSlotEvent_Deselect(), BinocularDeselect);
  SetHandler(t, WeaponConfig_GetEvent(), Configure);
  if (Script_IsInitialised()) Script_RegisterIntConstant("TASKTYPE_BINOCULAR", t);
}

void Binocular_Shutdown() {
  Gun_UndefineType(&g_binocular, "TASKTYPE_BINOCULAR");
  // The sprite was registered with the game, so the pointer is only forgotten here and not freed.
  g_frame = nullptr;
}

void BinocularOverlay_Init() {
  g_overlay = QTaskType_Define("BinocularOverlay", sizeof(BinocularOverlay), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_overlay, QTaskEvent_Create, OverlayCreate);
  QTaskType_SetHandler(g_overlay, QTaskEvent_Delete, OverlayDelete);
  SetHandler(g_overlay, StatusScreen_GetDrawEventId(), OverlayHud);
  SetHandler(g_overlay, Screen_GetDrawEvent(), OverlayScreenDraw);
  // BinocularTrigger sends this event to its children; without this handler the overlay under the
  // binoculars would never receive a camera.
  SetHandler(g_overlay, HumanEvent_Trigger(), OverlayCamera);

  g_holder = QTaskType_Define("BinocularOverlayHolder", sizeof(BinocularOverlayHolder), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_holder, QTaskEvent_Create, HolderCreate);
  QTaskType_SetHandler(g_holder, QTaskEvent_Run, HolderRun);
  QTaskType_SetHandler(g_holder, QTaskEvent_Delete, HolderDelete);
  SetHandler(g_holder, ParamEvent_GetDeclarations(), HolderDeclarations);
  SetHandler(g_holder, ParamEvent_LevelLoaded(), HolderLoaded);
  // A throwaway object that shows Param_Declare where the expression's source lies within a
  // holder.
  BinocularOverlayHolder proto{};
  g_holderParams = ParamList_Create(1);
  Param_Declare(g_holderParams, &proto, &proto.expression.source, i32(ParamType_GetVarString()), kParamFlagsDefault,
                nullptr);
}

void BinocularOverlay_Shutdown() {
  if (g_holder != kQTaskTypeUndefined) QTaskType_Undefine(g_holder);
  g_holder = kQTaskTypeUndefined;
  if (g_holderParams) ParamList_Free(g_holderParams);
  g_holderParams = nullptr;
  if (g_overlay != kQTaskTypeUndefined) QTaskType_Undefine(g_overlay);
  g_overlay = kQTaskTypeUndefined;
}

u16 Binocular_GetTypeId() { return g_binocular; }
u16 BinocularOverlay_GetTypeId() { return g_overlay; }
u16 BinocularOverlayHolder_GetTypeId() { return g_holder; }
