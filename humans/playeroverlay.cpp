/*
 * Turns harm events into damage, eye shake, push, ringing and screen flashes on the player's body.
 * The harm handlers refuse unusable input, add damage through Hurt, and leave flash strengths in
 * HumanPlayer that HumanPlayer_OnDrawHud later reads when it paints the screen.
 * HumanPlayer_SetHarmHandlers connects them to the player's type and must run before the death
 * view can find a killer.
 */
#include "humans/playeroverlay.h"

#include <algorithm>
#include <cmath>

#include "core/error.h"
#include "core/random.h"
#include "game/computer/markers.h"
#include "game/game.h"
#include "game/hitrecord.h"
#include "game/options/gameoptions.h"
#include "game/shell/statusscreen.h"
#include "humans/humancamera.h"
#include "humans/humandamage.h"
#include "humans/humanview.h"
#include "humans/humanweapon.h"
#include "platform/assets2d/draw2d.h"
#include "platform/display/display.h"
#include "world/qobj.h"

namespace {

constexpr f32 kShakePosition = 204.8f;
constexpr f32 kShakeRotation = 0.013089970f;  // 0.75 degrees
constexpr i32 kHitShakeTicks = 15;
constexpr f32 kHitShakeLeast = 0.25f;

u16 g_playerType = kQTaskTypeUndefined;

// The death view looks at the player's killer while it lives.
QTask* Killer(QTask* body) {
  // The type test comes before HumanPlayer_Of because that view fits only a player's task; on
  // another body, killer would be read from unrelated memory.
  if (!body || g_playerType == kQTaskTypeUndefined || !QTaskType_IsA(body->type, g_playerType)) return nullptr;
  return QTaskHandle_Get(HumanPlayer_Of(body)->killer);
}

RandState& GameRandom() { return Human_GameRandom(); }
RandState& VisualRandom() { return Human_VisualRandom(); }

// The profile every answer needs; its absence is warned of.
bool HaveProfile() {
  // Bullets, blasts and punches stop here, so without a profile they leave no damage, shake or
  // flash, although the difficulty factor could fall back to 1.0.
  if (Config_GetActiveProfile()) return true;
  Sys_Warning("No active playerprofile found");
  return false;
}

void Hurt(Human* h, i32 zone, f32 damage) {
  // The zone is noted even when damage is disabled or the zone is out of range; only the two sums
  // below are withheld.
  h->damage.lastHitZone = zone;
  if (Game_IsDamageDisabled() || zone < 0 || zone >= i32(kHumanHitZones)) return;
  h->damage.zones[zone].zoneDamage += damage;
  h->damage.damageTaken += damage;
}

void FourFlashes(HumanPlayer* p) {
  for (f32& f : p->hitFlash) f = HumanPlayer_FlashDraw();
}

// Normalises in three dimensions but adds only x and y, so a steep direction pushes less: (0, 3,
// 4) at speed 100 adds 60 to y. A zero direction has no heading and leaves the velocity as it was.
void Push(Human* h, Vec3f direction, f32 speed) {
  if (Vec3f_IsZero(direction)) return;
  Vec3f_Normalize(direction);
  h->pushVelocity.x += direction.x * speed;
  h->pushVelocity.y += direction.y * speed;
}

}  // namespace

f32 HumanPlayer_DifficultyFactor() {
  const PlayerProfile* profile = Config_GetActiveProfile();
  const i32 d = profile ? profile->difficulty : -1;
  switch (d) {
    case 0: return 0.75f;
    case 1: return 1.0f;
    case 2: return 1.25f;
    default: Sys_Warning("Difficulty level not defined %d", d); return 1.0f;
  }
}

f32 HumanPlayer_FlashDraw() { return (f32(Rand_Float(VisualRandom())) + 1.0f) * 0.4f; }

void HumanPlayer_HitFlash(f32 out[4], const Mat3& eye, const Vec3f& segment, f32 v) {
  if (Vec3f_IsZero(segment)) {
    out[0] = out[1] = out[2] = out[3] = v;
    return;
  }
  const Vec3f s = Mat3_TransposeTransform(eye, segment);  // in the eye's frame
  const f32 ax = std::fabs(s.x), ay = std::fabs(s.y), az = std::fabs(s.z);
  const f32 half = v * 0.5f;
  // The largest component picks the axis and its sign picks the corners. With v = 0.6 and s = (-3,
  // 1, 0), x wins and is negative, giving 0.3, 0.3, 0.6, 0.6. An x that only ties falls through to
  // the y or z test.
  if (ax > ay && ax > az) {
    const bool left = s.x <= 0.0f;
    out[0] = out[1] = left ? half : v;
    out[2] = out[3] = left ? v : half;
  } else if (ay >= ax && ay >= az) {
    if (s.y <= 0.0f) {
      out[0] = out[1] = out[2] = out[3] = v;
    } else {
      out[0] = out[3] = half;
      out[1] = out[2] = v;
    }
  } else if (s.z <= 0.0f) {
    out[0] = out[3] = v;
    out[1] = out[2] = half;
  } else {
    out[0] = out[3] = half;
    out[1] = out[2] = v;
  }
}

void HumanPlayer_HitShake(Human* h) {
  // The floor keeps a small draw noticeable: 0.1 becomes 0.25, a shake of 51.2 units and about
  // 0.19 degrees.
  const f32 r = std::max(f32(Rand_Float(GameRandom())), kHitShakeLeast);
  HumanView_Shake(h->view, kShakePosition * r, kShakeRotation * r, kHitShakeTicks);
}

void HumanPlayer_OnHit(QTask* t, void* param) {
  Human* h = Human_Of(t);
  HumanPlayer* p = HumanPlayer_Of(t);
  const auto* hit = static_cast<const HitRecord*>(param);
  if (!hit || !h->inWorld || !HaveProfile()) return;
  const i32 zone = Human_GetHitZone(h, hit);
  Hurt(h, zone, h->damage.zones[zone].zoneFactor * hit->damage * HumanPlayer_DifficultyFactor());
  // Runs after Hurt so that this bullet counts toward the limit. A killer that still lives is
  // kept; a handle whose task is gone is released before a new one replaces it.
  if (h->damage.damageTaken >= h->damage.damageLimit && !QTaskHandle_Get(p->killer) && hit->shooter &&
      QTaskType_IsA(hit->shooter->type, QObj_GetTypeId())) {
    if (p->killer) QTaskHandle_Release(p->killer);
    p->killer = QTaskHandle_New(hit->shooter);
  }
  const f32 direction[3] = {hit->segment.x, hit->segment.y, hit->segment.z};
  Human_SpawnBloodEffects(h, direction, hit->trace);
  if (!h->dead) Human_PlayHitSound(h, "player_hit_", 4);
  HumanPlayer_HitShake(h);
  Mat3 eye;
  HumanView_GetOrientation(&eye, h->view);
  HumanPlayer_HitFlash(p->hitFlash, eye, hit->segment, HumanPlayer_FlashDraw());
  if (!h->rootMotionUnscaled) Push(h, hit->segment, kPlayerPushBullet);
}

void HumanPlayer_OnExplosionHit(QTask* t, void* param) {
  Human* h = Human_Of(t);
  HumanPlayer* p = HumanPlayer_Of(t);
  const auto* blast = static_cast<const BlastRecord*>(param);
  if (!blast || !blast->centre || !h->inWorld || !HaveProfile()) return;
  Vec3d eye;
  HumanView_GetPosition(&eye, h->view);
  const Vec3d centre{blast->centre[0], blast->centre[1], blast->centre[2]};
  const f64 d = Vec3d_Distance(eye, centre);
  // The difference is taken in doubles and only then narrowed, which keeps its precision far from
  // the origin.
  if (d < 1.5 * (blast->falloffRange + blast->innerRadius) && !h->rootMotionUnscaled)
    Push(h, Vec3f_FromVec3d(eye - centre), kPlayerPushBlast);
  if (d < kPlayerHearingReach) p->tinnitusLevel += f32(1.0 - d / kPlayerHearingReach);
  // The shake is full within three inner radii and fades to nothing at nine: innerRadius 4096 and
  // d 24576 give s = 12288 and f = 0.5. A zero innerRadius takes the 0.0 branch, which avoids the
  // division.
  const f64 s = d - 3.0 * blast->innerRadius;
  const f64 f = s < 0.0 ? 1.0 : (blast->innerRadius > 0.0f ? 1.0 - s / (6.0 * blast->innerRadius) : 0.0);
  if (f > 0.0) HumanView_Shake(h->view, kShakePosition * f32(f), kShakeRotation * f32(f), i32(blast->shakeTicks));
  h->damage.lastHitZone = kHumanZoneTorsoFront;
  const Vec3d& at = Human_Position(h);
  const f64 point[3] = {at.x, at.y, at.z};
  const f32 damage = Game_GetExplosionDamage(blast, t, point, h->bone.radius / 3.0f) *
                     h->damage.zones[kHumanZoneTorsoFront].zoneFactor;
  // Push, ringing, shake and hit zone have already taken effect, so a blast without damage skips
  // only the hurt sound and the red flashes.
  if (damage == 0.0f) return;
  Hurt(h, kHumanZoneTorsoFront, damage * HumanPlayer_DifficultyFactor());
  if (!h->dead) Human_PlayHitSound(h, "player_xplhit_", 1);
  FourFlashes(p);
}

void HumanPlayer_OnPunched(QTask* t, void* param) {
  Human* h = Human_Of(t);
  HumanPlayer* p = HumanPlayer_Of(t);
  const auto* punch = static_cast<const HumanPunch*>(param);
  if (!punch || !h->inWorld || !HaveProfile()) return;
  i32 zone = kHumanZoneTorsoBack;
  if (punch->attacker) {
    // d runs from the attacker to the player, so a negative dot product with the forward axis
    // means a blow from the front: facing (0, 1, 0) with the attacker 2 units ahead, d is (0, -1,
    // 0) and the product -1. With no attacker, or one at the same spot, the back zone stays.
    Vec3d d = Human_Position(h) - reinterpret_cast<QObj*>(punch->attacker)->position;
    if (!Vec3d_IsZero(d)) Vec3d_Normalize(d);
    const Vec3f forward = Mat3_Column(h->bone.orientation, 1);
    if (d.x * forward.x + d.y * forward.y + d.z * forward.z < 0.0) zone = kHumanZoneTorsoFront;
  }
  Hurt(h, zone, h->damage.zones[zone].zoneFactor * punch->damage * HumanPlayer_DifficultyFactor());
  if (!h->dead) {
    Human_PlayHitSound(h, "player_hit_", 4);
    HumanPlayer_CreateEyeSound(h, (Rand_Next(GameRandom()) & 1u) ? "punched_01" : "punched_02");
  }
  HumanPlayer_HitShake(h);
  FourFlashes(p);
}

void HumanPlayer_OnElectricFence(QTask* t, void*) {
  Human* h = Human_Of(t);
  HumanPlayer* p = HumanPlayer_Of(t);
  // A nonzero shockDelay swallows further fence events, so lasting contact does not hurt on each
  // of them. Unlike the other damage here, the shock is not scaled by difficulty.
  if (Game_IsDamageDisabled() || p->shockDelay != 0) return;
  p->shockDelay = kPlayerShockDelay;
  const HumanPlayerTables* tables = HumanPlayer_GetTables();
  const f32 shock = tables ? tables->fenceShockDamage : 0.0f;
  Hurt(h, kHumanZoneTorsoFront, shock * h->damage.zones[kHumanZoneTorsoFront].zoneFactor);
  HumanView_Shake(h->view, kShakePosition, kShakeRotation, kPlayerShockDelay);
  FourFlashes(p);
  if (h->damage.damageTaken < h->damage.damageLimit) HumanPlayer_CreateEyeSound(h, "elfence_spark1");
}

void HumanPlayer_OnFlashBang(QTask* t, void* param) {
  Human* h = Human_Of(t);
  HumanPlayer* p = HumanPlayer_Of(t);
  const auto* flash = static_cast<const PlayerFlashRecord*>(param);
  if (!flash || !flash->position) return;
  Vec3d eye;
  HumanView_GetPosition(&eye, h->view);
  const f64 d = Vec3d_Distance(eye, Vec3d{flash->position[0], flash->position[1], flash->position[2]});
  // Set, not added to as a blast does. The 2.0 below is more than can be drawn:
  // HumanPlayer_OnDrawHud clamps it to 0.99, so the screen holds that white until the value drops
  // under it.
  if (d < kPlayerHearingReach) p->tinnitusLevel = 1.0f;
  if (d < flash->radius) p->whiteFlash = 2.0f;
}

void HumanPlayer_OnDrawHud(QTask* t, void* param) {
  HumanPlayer* p = HumanPlayer_Of(t);
  // While heldBeforeBinoculars resolves to a task, the item in slot 0 draws the display alone,
  // without progress bar or flashes. An empty slot 0 falls back to the normal display.
  if (QTask* binoculars = QTaskHandle_Get(p->heldBeforeBinoculars) ? ItemSlot_Get(&p->human.items, 0) : nullptr) {
    QTask_Call(binoculars, StatusScreen_GetDrawEventId(), param);
    return;
  }
  Human_DrawHud(t, param);
  const DisplayMode* mode = Display_GetMode();
  if (!mode) return;
  const f32 W = f32(mode->width), H = f32(mode->height);
  if (p->showActionProgress && p->actionTicks > 0) {
    // The test above rules out a zero divisor. At a width of 640 the frame spans x 200 to 440 and
    // the bar 202 to 438 when full; a half-done action is 118 wide.
    const f32 share = std::clamp(f32(p->actionElapsed) / f32(p->actionTicks), 0.0f, 1.0f);
    Draw2D_RectAlpha(0.315625f * W, 0.8375f * H, share * 0.36875f * W, 0.0104167f * H, 128, 0, 0, 0.5f,
                     kPlayerOverlayFlags, 0);
    const f32 x = 0.3125f * W, y = 0.8333333f * H, w = 0.375f * W, hh = 0.01875f * H;
    Draw2D_RectAlpha(x, y, w, hh, 0, 100, 0, 0.5f, kPlayerOverlayFlags, 0);
    const f32 corners[5][2] = {{x, y}, {x + w, y}, {x + w, y + hh}, {x, y + hh}, {x, y}};
    for (int i = 0; i < 4; ++i)
      Draw2D_Line(corners[i][0], corners[i][1], 0, corners[i + 1][0], corners[i + 1][1], 0, 0, 100, 0, 0, 100, 0, 1.0f,
                  kPlayerOverlayFlags, 0);
  }
  // The flashes belong to the player's own eye, so other camera views end here, with the progress
  // bar already drawn.
  if (!HumanCamera_FollowsInFirstPerson(t)) return;
  const f32* f = p->hitFlash;
  if (f[0] != 0.0f || f[1] != 0.0f || f[2] != 0.0f || f[3] != 0.0f)
    Draw2D_RectGradient(0, 0, W, H, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, f[0], f[3], f[1], f[2], 0.0f,
                        kPlayerOverlayFlags, 0);
  if (p->whiteFlash != 0.0f)
    Draw2D_RectAlpha(0, 0, W, H, 255, 255, 255, std::clamp(p->whiteFlash, 0.0f, 0.99f), kPlayerOverlayFlags, 0);
}

void HumanPlayer_OnMapMarker(QTask* t, void* param) {
  auto* m = static_cast<MapMarkerRecord*>(param);
  if (!m) return;
  Human* h = Human_Of(t);
  // The record receives pointers into the body, not copies, so they must not be used after the
  // body is gone.
  m->objectPosition = &Human_Position(h).x;
  m->objectOrientation = &h->bone.orientation;
  m->radius = h->bone.radius;
  m->kind = 2;
  m->colour = 3;
  ComputerMap_DrawMarker(m);
}

void HumanPlayer_SetHarmHandlers(u16 type) {
  const struct {
    int event;
    QTaskHandler handler;
  } rows[] = {
      {GameEvent_BulletHit(), HumanPlayer_OnHit},
      {GameEvent_Explosion(), HumanPlayer_OnExplosionHit},
      {HumanEvent_Punched(), HumanPlayer_OnPunched},
      {GameEvent_ElectricShock(), HumanPlayer_OnElectricFence},
      {StatusScreen_GetDrawEventId(), HumanPlayer_OnDrawHud},
      {ComputerObject_GetDrawEventId(), HumanPlayer_OnMapMarker},
  };
  for (const auto& r : rows)
    QTaskType_SetHandlerIfAllocated(type, r.event, r.handler);
  // Killer compares against this type and returns null until it is set.
  g_playerType = type;
  HumanCamera_SetAttackerQuery(type == kQTaskTypeUndefined ? nullptr : Killer);
}
