/*
 * Turns bullet hits, explosions and death zones into damage on a body, and plays what goes with
 * it: blood, voices, footsteps and animations. The three handlers at the end each pick a hit zone
 * and pass an amount to Human_AddZoneDamage, which sums it and marks the body dead at its limit.
 * Human_InitDamage must come first, since it sets that limit and the zone factors. The blood
 * sprites and textures are module state filled by Human_RegisterBloodAssets. Random choices draw
 * from the game's generator for voices and from the visual one for effects.
 */
#include "humans/humandamage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/random.h"
#include "engine_objects/sound/soundsys.h"
#include "game/game.h"
#include "game/hitrecord.h"
#include "game/options/gameoptions.h"
#include "game/options/material.h"
#include "humans/deathzone.h"
#include "humans/human.h"
#include "humans/humanmove.h"
#include "humans/humanview.h"
#include "level/level.h"
#include "platform/assets2d/sprite.h"
#include "render/effects/particles.h"
#include "world/bones/boneblend.h"
#include "world/bones/boneobj.h"
#include "world/bones/boneplay.h"
#include "world/rigiddyncubeobj.h"
#include "world/dyncubetree.h"
#include "world/trace.h"
#include "world/world.h"

// Indexed by zone. In each of the first four groups of three the weight grows from 0.5 to 1.0. The
// last two zones weigh 100, so against a limit of 1.0 a hit of only 0.02 there counts as 2.0 and
// kills.
const f32 kHumanZoneFactors[kHumanHitZones] = {0.5f, 0.75f, 1.0f, 0.5f, 0.75f, 1.0f, 0.5f, 0.75f, 1.0f,
                                               0.5f, 0.75f, 1.0f, 1.0f, 1.0f, 1.0f, 100.0f, 100.0f};

namespace {

// Zone of each bone. The chains run from heavy to light: bone 8 falls in zone 11, bone 9 in zone
// 10 and bones 10 to 13 in zone 9. No bone maps to zones 13 to 15.
constexpr i32 kBoneZones[kHumanZoneBones] = {12, 12, 12, 12, 16, 16, 16, 16, 11, 10, 9, 9, 9, 9, 5,
                                             4,  3,  3,  3,  3,  8,  7,  6,  6,  6,  2, 1, 0, 0, 0};
// Twelve steps over six sounds, arranged so that no sound plays twice in a row, even when the
// sequence wraps from 5 to 0.
constexpr i32 kFootstepOrder[kHumanFootstepOrder] = {0, 1, 2, 3, 4, 5, 3, 1, 4, 2, 3, 5};
constexpr i32 kHeadBone = 4;
constexpr f64 kHeadReach = 614.4;
constexpr i32 kHitSoundQuiet = 30;
constexpr u32 kHitSoundQuietSpread = 30;
constexpr f32 kDeathZoneKillSpeed = 50.0f;
constexpr f32 kDeathZoneDamage = 10000.0f;
constexpr f32 kAimLimit = 0.95993114f;  // 55 degrees
constexpr i32 kUpperBodyChannel = 1;
constexpr u32 kUpperBodyOrientationType = 5;
constexpr f32 kCrouchStepLevels[2] = {-1.0f, 0.66f};
constexpr f64 kBloodReach = 12288.0;

// Used by both random functions when the game supplies no generator; the game and visual draws
// then share one sequence.
RandState g_ownRandom{1, 2, 3};
HumanBloodDecal g_bloodDecal = nullptr;
// The wall decals (1, 2) and the drops' splashes (3, 4); the puff and the drop sprites.
TextureRecord* g_bloodHoles[4] = {};
const Sprite* g_bloodPuffSprite = nullptr;
const Sprite* g_bloodDropSprite = nullptr;
constexpr i32 kBloodPuffTicks = 15;
HumanRaiseWorldEvent g_raise = nullptr;

u8 FilterEvent(int event) { return event >= 0 && event < 255 ? u8(event) : kTraceNoFilter; }

RandState& GameRandom() { return Human_GameRandom(); }
RandState& VisualRandom() { return Human_VisualRandom(); }

Vec3f Column(const Mat3& m, int c) { return {m.m[0][c], m.m[1][c], m.m[2][c]}; }

void StopVoice(Human* h) {
  // The voice may have ended by itself, in which case there is nothing to stop, but the handle
  // still has to be released.
  if (QTask* voice = QTaskHandle_Get(h->hitVoice)) SoundSys_Stop(voice);
  if (h->hitVoice) QTaskHandle_Release(h->hitVoice);
  h->hitVoice = nullptr;
}

// "%s%d", cut to the buffer.
void VoiceName(char* out, size_t size, const char* prefix, i32 n) { std::snprintf(out, size, "%s%d", prefix ? prefix : "", n); }

void AddDamage(Human* h, i32 zone, f32 d) { Human_AddZoneDamage(h, zone, d); }

}  // namespace

RandState& Human_GameRandom() {
  RandState* r = Game_GetRandom();
  return r ? *r : g_ownRandom;
}
RandState& Human_VisualRandom() {
  RandState* r = Game_GetVisualRandom();
  return r ? *r : g_ownRandom;
}

void Human_SetBloodDecalFunction(HumanBloodDecal decal) { g_bloodDecal = decal; }
HumanBloodDecal Human_GetBloodDecalFunction() { return g_bloodDecal; }

void Human_RegisterBloodAssets() {
  static const char* const kHoles[4] = {"hole_blood1.tex", "hole_blood2.tex", "hole_blood3.tex", "hole_blood4.tex"};
  // The first two textures are for walls behind a shot body, the last two for splashes of single
  // drops.
  for (int i = 0; i < 4; ++i) g_bloodHoles[i] = Game_RegisterTexture(kHoles[i]);
  g_bloodPuffSprite = Game_RegisterSprite("blood1.spr");
  g_bloodDropSprite = Game_RegisterSprite("blood2.spr");
}

namespace {

// A drop that flies into a surface that takes decals leaves a splash there.
void DropHit(const ParticleHit* hit) {
  if (!g_bloodDecal || !hit || !hit->result || !hit->result->hit || !hit->result->task) return;
  const Vec3d motion = hit->end - hit->start;
  const Vec3f& n = hit->result->worldNormal;
  // A drop that moves along the normal is leaving the surface, so only motion against the normal
  // makes a splash.
  if (motion.x * n.x + motion.y * n.y + motion.z * n.z >= 0.0) return;
  RandState& r = Human_VisualRandom();
  TextureRecord* texture = g_bloodHoles[Rand_Int(r, 2) ? 3 : 2];
  // The splash measures between 102.4 and 307.2.
  g_bloodDecal(hit->result, texture, 102.4f + 204.8f * f32(Rand_Float(r)));
}

}  // namespace
void Human_SetFootstepEventRaise(HumanRaiseWorldEvent raise) { g_raise = raise; }
HumanRaiseWorldEvent Human_GetFootstepEventRaise() { return g_raise; }

i32 Human_ZoneOfBone(i32 bone) {
  // A bone outside the table counts as the side of the torso, which Human_GetHitZone then refines
  // by the shot's direction.
  return (bone >= 0 && bone < i32(kHumanZoneBones)) ? kBoneZones[bone] : kHumanZoneTorsoSide;
}

void Human_InitDamage(Human* h, const HumanHitZoneRow* table) {
  h->damage.damageLimit = 1.0f;
  // Only the pointer is kept, so the table has to outlive the body. It must be set before the
  // reset below, which reads the factors from it.
  h->damage.hitZoneTable = table;
  Human_ResetHitZones(h);
  h->damage.lastHitZone = -1;
}

// Clears the damage sums and reloads the factors; the dead flag and the killed condition stay as
// they are.
void Human_ResetHitZones(Human* h) {
  HumanDamage& d = h->damage;
  d.damageTaken = 0.0f;
  for (u32 z = 0; z < kHumanHitZones; ++z) {
    d.zones[z].zoneDamage = 0.0f;
    // A body without a table takes every hit at full weight.
    d.zones[z].zoneFactor = d.hitZoneTable ? d.hitZoneTable[z].factor : 1.0f;
  }
}

const HumanHitZoneRow* Human_GetHitZoneEntry(const HumanDamage* damage, i32 zone) {
  if (!damage || !damage->hitZoneTable || zone < 0 || zone >= i32(kHumanHitZones)) return nullptr;
  return &damage->hitZoneTable[zone];
}

i32 Human_GetHitZone(Human* h, const HitRecord* hit) {
  if (!hit) return kHumanZoneTorsoSide;
  const TraceResult* r = hit->trace;
  const Mat3& m = h->bone.orientation;
  // The shot's direction reversed points back to where it came from, so a positive front value
  // means a shot from ahead of the body.
  const Vec3f back{-hit->segment.x, -hit->segment.y, -hit->segment.z};
  const f32 side = Vec3f_Dot(back, Column(m, 0));
  const f32 front = Vec3f_Dot(back, Column(m, 1));
  // A hit without a trace gets a bone number just past the table, and so ends up as the side of
  // the torso.
  i32 zone = Human_ZoneOfBone(r ? r->bone : kHumanZoneBones);
  if (zone == kHumanZoneTorsoSide) {
    // The larger part of the direction decides. Front 0.8 with side 0.3 is the front, front -0.8
    // with side 0.3 the back; front 0.3 with side 0.9 stays the side, and so does a tie.
    if (front <= 0.0f && std::fabs(side) < std::fabs(front)) zone = kHumanZoneTorsoBack;
    else if (front >= 0.0f && std::fabs(side) < front) zone = kHumanZoneTorsoFront;
  }
  // A shot from ahead that lands within 614.4 of the head point counts as a head hit, whatever
  // zone was found above; a raised arm before the face does not change that.
  if (front >= 0.0f && r) {
    // The head where the body is drawn and hit: its posed point from the root at the position
    // (without a skeleton every bone sits at the root), moved by the root's offset.
    const BoneObj& b = h->bone.bones;
    Vec3f head = h->rootOffset;
    if (b.bones && u32(kHeadBone) < b.boneCount) head = head + b.bones[kHeadBone].position;
    const Vec3d at = Human_Position(h) + Vec3d{head.x, head.y, head.z};
    if (Vec3d_Distance(at, r->hitPoint) < kHeadReach) zone = kHumanZoneHeadFront;
  }
  return zone;
}

// The kill depends on the sum over all zones, not on one zone: with a limit of 1.0, 0.5 to an arm
// and 0.5 to a leg are enough. A zone out of range is ignored.
void Human_AddZoneDamage(Human* h, i32 zone, f32 d) {
  if (zone < 0 || zone >= i32(kHumanHitZones)) return;
  h->damage.zones[zone].zoneDamage += d;
  h->damage.damageTaken += d;
  if (h->damage.damageTaken >= h->damage.damageLimit) {
    h->bodyStates.word |= HumanCondition_Killed;
    h->dead = 1;
  }
}

void Human_PlayHitSound(Human* h, const char* prefix, i32 count) {
  const i32 tick = Level_GetTick();
  // Hits within the quiet time make no sound and draw no random number.
  if (tick < h->nextHitSoundTick) return;
  StopVoice(h);
  RandState& r = GameRandom();
  // The next voice is held back for 30 to 59 ticks.
  h->nextHitSoundTick = tick + kHitSoundQuiet + i32(Rand_Int(r, kHitSoundQuietSpread));
  char name[64];
  // Hit voices are numbered from 1, so a count of 3 gives 1 to 3. A count below 1 is treated as 1
  // to keep the random range from being empty.
  VoiceName(name, sizeof name, prefix, 1 + i32(Rand_Int(r, u32(std::max(count, 1)))));
  QTask* eye = h->view ? HumanView_Task(h->view) : Human_Task(h);
  // The handle is kept so that the next hit or the death sound can cut this voice off.
  if (QTask* voice = SoundSys_CreateSound(eye, name)) h->hitVoice = QTaskHandle_New(voice);
}

// Ignores the quiet time and silences a running hit voice. Its names count from 0, unlike those of
// the hit voices, and no handle is kept, so StopVoice cannot end it.
void Human_PlayDeathSound(Human* h, const char* prefix, i32 count) {
  StopVoice(h);
  char name[64];
  VoiceName(name, sizeof name, prefix, i32(Rand_Int(GameRandom(), u32(std::max(count, 1)))));
  SoundSys_CreateSound(Human_Task(h), name);
}

void Human_PlayFootstep(Human* h) {
  if (h->animTriggers[0].id != u32(kHumanFootstepTrigger) || !h->groundHit.hit) return;
  // Only the steps of the animation playing on channel 0 count (not an upper-body one).
  if (h->bone.bones.bones && h->animTriggers[0].anim != BoneObj_GetAnimIndex(&h->bone.bones, 0)) return;
  const i32 step = kFootstepOrder[h->footstepIndex % i32(kHumanFootstepOrder)];
  // Advances before the material is looked up, so a step on ground without a material still uses
  // up its place in the order.
  h->footstepIndex = (h->footstepIndex + 1) % i32(kHumanFootstepOrder);
  const auto* material = static_cast<const GameMaterialRecord*>(h->groundHit.frontMaterial);
  if (!material) return;
  QTask* parent = Level_GetDynamicRoot();
  const f64* at = &h->groundHit.hitPoint.x;
  auto play = [&](const char* name) {
    QTask* s = parent ? SoundSys_CreateSound(parent, name) : nullptr;
    if (!s) return;
    // Varies the parameter between 0.8 and 1.3 from step to step.
    SoundSys_SetParameter(s, 0.8f + 0.5f * f32(Rand_Float(VisualRandom())));
    if (h->crouching) SoundSys_SetLevels(s, kCrouchStepLevels[0], kCrouchStepLevels[1]);
    SoundSys_SetPosition(s, at);
  };
  char name[kGameMaterialNameSize + 1];
  // The material's field has a fixed size and may be full, with no closing zero, so the name is
  // copied whole and ended here.
  std::memcpy(name, material->footstepSounds[step], kGameMaterialNameSize);
  name[kGameMaterialNameSize] = 0;
  play(name);
  if (Game_IsRaining()) {
    char rain[32];
    // The rain sound takes the same step number, counted from 1: step 0 plays walk_rain_1 along
    // with the ground's own sound.
    std::snprintf(rain, sizeof rain, "walk_rain_%1d", step + 1);
    play(rain);
  }
  // Crouched steps raise no event. The material gives its noise range in units of 4096, so a range
  // of 2 carries 8192.
  if (!h->crouching && g_raise)
    g_raise(kHumanWalkEvent, h->team, kHumanWalkEventFilter, material->footstepNoiseRange * 4096.0f,
            &h->groundHit.hitPoint, Human_Task(h), Human_Task(h));
}

void Human_SpawnBloodEffects(Human* h, const f32* shotDirection, const TraceResult* hit) {
  const PlayerProfile* profile = Config_GetActiveProfile();
  if (!profile || !profile->blood || !hit || !shotDirection) return;
  Vec3f d{shotDirection[0], shotDirection[1], shotDirection[2]};
  // A zero direction cannot be normalized and gives no line for the blood to follow.
  if (Vec3f_IsZero(d)) return;
  Vec3f_Normalize(d);
  RandState& r = VisualRandom();
  World* world = Game_GetWorld();
  const HumanTraceFunctions* traces = Human_GetTraceFunctions();
  if (g_bloodDecal && world && traces && traces->segments) {
    const Vec3d from = hit->hitPoint;
    // The trace goes on from the wound along the shot, so blood lands on what stands behind the
    // body, up to 12288 away.
    const Vec3d to = from + Vec3d{d.x, d.y, d.z} * kBloodReach;
    TraceResult wall{};
    TraceFilterRecord filter{1, Human_Task(h)};
    traces->segments(world, &wall, &from, &to, 1, FilterEvent(GameEvent_SightTraceFilter()), &filter);
    if (wall.hit && wall.task) {
      TextureRecord* texture = g_bloodHoles[Rand_Int(r, 2) ? 1 : 0];
      // The stain measures between 614.4 and 1228.8.
      g_bloodDecal(&wall, texture, 614.4f * (1.0f + f32(Rand_Float(r))));
    }
  }
  QTask* parent = Level_GetDynamicRoot();
  if (!parent || !world) return;
  static const f32 kColour[3] = {127.0f, 127.0f, 127.0f};
  static const f32 kNoAcceleration[3] = {0.0f, 0.0f, 0.0f};
  static const f32 kDropAcceleration[3] = {0.0f, 0.0f, -14.866963f};
  // Returns the body's particle system, creating it on first use. While the old one lives it is
  // reused and the other arguments have no effect.
  auto system = [&](QTaskHandle& handle, const Sprite* sprite, const f32* acceleration, f32 size, u32 flags,
                    i32 frameInterval, i32 capacity, ParticleHitFn hitFn) -> Particle2DDynCubeObjTask* {
    if (QTask* t = QTaskHandle_Get(handle)) return reinterpret_cast<Particle2DDynCubeObjTask*>(t);
    // The task is gone but its handle is still held; it is released before a new one takes its
    // place.
    if (handle) QTaskHandle_Release(handle);
    handle = nullptr;
    if (!sprite) return nullptr;
    const f32 sizes[2] = {size, size};
    Particle2DDynCubeObjTask* s = Particles_Create(parent, world, sprite, acceleration, kColour, sizes, 409600.0f,
                                                   flags, frameInterval, 0.0f, 1.0f, capacity, hitFn);
    if (s) handle = QTaskHandle_New(reinterpret_cast<QTask*>(s));
    return s;
  };
  // The puff's animation runs once over its life: 15 ticks shared by the sprite's frames.
  const i32 frames = g_bloodPuffSprite && g_bloodPuffSprite->frameCount ? i32(g_bloodPuffSprite->frameCount) : 1;
  // Ticks per frame: a sprite of 5 frames changes every 3 ticks. More than 15 frames would give
  // zero, so the rate is kept at 1 or above.
  const i32 puffRate = std::max(1, kBloodPuffTicks / frames);
  if (Particle2DDynCubeObjTask* puffs =
          system(h->bloodPuffs, g_bloodPuffSprite, kNoAcceleration, 1228.8f, 0x1080000u, puffRate, 16, nullptr)) {
    const f32 still[3] = {0.0f, 0.0f, 0.0f};
    Particles_Add(puffs, hit->hitPoint, still, 1.0f, 0.0f, 0.0f, 1.0f, 0, kBloodPuffTicks);
  }
  if (Particle2DDynCubeObjTask* drops =
          system(h->bloodDrops, g_bloodDropSprite, kDropAcceleration, 102.4f, 0x80000u, 0, 10, DropHit)) {
    const f32 forward[3] = {d.x, d.y, d.z};
    const f32 backward[3] = {-d.x, -d.y, -d.z};
    // Spin lies around a small positive middle value, from about -0.04 to 0.065, so most drops
    // turn one way and some the other.
    auto spin = [&] { return 0.012799081f + f32(2.0 * Rand_Float(r) - 1.0) * 0.05235988f; };
    // Three to five fast drops leave along the shot in a narrow cone of 10 degrees; two to four
    // slow ones fly back in a wide cone of 70. At most nine come from one hit, which fits the
    // capacity of 10.
    const i32 out = 3 + i32(Rand_Int(r, 3));
    for (i32 i = 0; i < out; ++i)
      Particles_EmitCone(drops, hit->hitPoint, forward, 0.17453293f, 379.0f, 606.0f, 1.0f, spin(), 0.0f, 1.0f, 0, 30);
    const i32 in = 2 + i32(Rand_Int(r, 3));
    for (i32 i = 0; i < in; ++i)
      Particles_EmitCone(drops, hit->hitPoint, backward, 1.2217305f, 37.0f, 113.0f, 1.0f, spin(), 0.0f, 1.0f, 0, 30);
  }
}

void Human_PlayAnimationSlot(Human* h, i32 slot, f32 blend) {
  const auto* slots = static_cast<const HumanAnimationSlot*>(h->animationSlots);
  // A negative slot means no animation, as a negative animation number does in the play functions
  // below.
  if (!slots || slot < 0) return;
  Human_PlayAnimation(h, i32(slots[slot].animation), slots[slot].repeat, blend);
}

void Human_PlayAnimation(Human* h, i32 animation, u32 repeat, f32 blend) {
  if (!h->bone.bones.bones || animation < 0) return;
  BoneObj_PlayAnim(&h->bone.bones, 0, u32(animation), repeat, blend);
}

void Human_PlayUpperBodyAnimation(Human* h, i32 animation, u32 repeat, f32 blend) {
  // The upper body plays on channel 1, so the skeleton needs at least two bones for it.
  if (!h->bone.bones.bones || h->bone.bones.boneCount <= u32(kUpperBodyChannel) || animation < 0) return;
  Quat source;
  static_assert(sizeof source == sizeof h->upperBodySource);
  // The stored source is copied byte for byte into a quaternion; the assertion above stops the
  // build if the two sizes ever differ.
  std::memcpy(&source, h->upperBodySource, sizeof source);
  BoneObj_PlayAnimWithOrientation(&h->bone.bones, kUpperBodyChannel, kUpperBodyOrientationType, &source, animation,
                                  repeat, blend);
}

void Human_StopUpperBodyAnimation(Human* h, f32 blend) {
  if (!h->bone.bones.bones || h->bone.bones.boneCount <= u32(kUpperBodyChannel)) return;
  BoneObj_StopAnim(&h->bone.bones, kUpperBodyChannel, blend);
}

void Human_PlayViewAnimation(Human* h, i32 animation, u32 repeat, f32 blend) {
  if (!h->view || !h->view->bone.bones.bones || animation < 0) return;
  HumanView* v = h->view;
  // An animation the hands lack ends at once, as one that is not there at all.
  if (!BoneObj_HasAnim(&v->bone.bones, 0, animation)) {
    // An end at the current tick makes Human_IsViewAnimationDone true at once, so a state that
    // waits for the hands moves on.
    v->handsAnimationEnd = Level_GetTick();
    return;
  }
  BoneObj_PlayAnim(&v->bone.bones, 0, u32(animation), repeat, blend);
  const f32 seconds = BoneAnim_GetLengthSeconds(v->bone.bones.type, u32(animation));
  // A repeating animation has no end by the clock, marked by -1. Otherwise the length is rounded
  // up at 30 ticks a second plus one spare: 1.5 seconds gives 46 ticks.
  v->handsAnimationEnd = repeat ? -1 : Level_GetTick() + i32(std::ceil(seconds * 30.0f)) + 1;
}

// The hands report the end of an animation when they advance it; one the hands do not advance
// (out of the world, say) ends all the same after its length, so that no state waits for ever.
bool Human_IsViewAnimationDone(Human* h) {
  // A body without hands has nothing to wait for, so it reports the animation as done.
  if (!h->view || !h->view->bone.bones.bones) return true;
  const HumanView* v = h->view;
  if (v->bone.bones.bones[0].flags & BoneFlag_AnimEnded) return true;
  return v->handsAnimationEnd >= 0 && Level_GetTick() >= v->handsAnimationEnd;
}

void Human_EnableAimBones(Human* h) { h->aimBonesEnabled = 1; }
void Human_DisableAimBones(Human* h) { h->aimBonesEnabled = 0; }

void Human_AimBones(Human* h) {
  BoneObj& b = h->bone.bones;
  // Bone 5 is read below, so a skeleton needs at least six bones.
  if (!h->aimBonesEnabled || !h->view || !b.bones || b.boneCount <= 5) return;
  const f32 p = h->view->pitch;
  const f32 y = h->view->yawOffset;
  auto turn = [](Bone* bone, Vec3f axis, f32 angle) {
    if (angle == 0.0f || Vec3f_IsZero(axis)) return;
    Vec3f_Normalize(axis);
    Quat q;
    Quat_FromAxisAngle(q, axis, angle);
    BoneObj_RotateSubtree(bone, &q, 0, 50, 50);
  };
  const Mat3& m = h->bone.orientation;
  if (p != 0.0f) {
    // Bone 1 takes the turn up to 55 degrees and bone 4 the rest: a pitch of 70 degrees bends bone
    // 1 by 55 and bone 4 by 15 more.
    const f32 torso = std::clamp(p, -kAimLimit, kAimLimit);
    turn(&b.bones[1], Column(m, 0), torso);
    turn(&b.bones[4], Column(m, 0), p - torso);
  }
  if (y != 0.0f) {
    const f32 torso = std::clamp(y, -kAimLimit, kAimLimit);
    turn(&b.bones[1], Column(m, 2), torso);
    // The rest of the yaw turns about the line from bone 4 to bone 5. That line is read after the
    // turns above, so it follows the pose they left.
    turn(&b.bones[4], b.bones[5].position - b.bones[4].position, y - torso);
  }
}

void Human_OnBulletHit(QTask* t, void* param) {
  Human* h = Human_Of(t);
  const auto* hit = static_cast<const HitRecord*>(param);
  if (!hit) return;
  const f32 direction[3] = {hit->segment.x, hit->segment.y, hit->segment.z};
  // Comes before the world test, so a body that is out of the world still bleeds but takes no
  // damage.
  Human_SpawnBloodEffects(h, direction, hit->trace);
  if (!h->inWorld) return;
  const i32 zone = Human_GetHitZone(h, hit);
  h->damage.lastHitZone = zone;
  // The zone's factor scales the bullet's damage: 0.6 in a zone of factor 0.5 adds 0.3.
  AddDamage(h, zone, h->damage.zones[zone].zoneFactor * hit->damage);
}

void Human_OnExplosion(QTask* t, void* param) {
  Human* h = Human_Of(t);
  const auto* blast = static_cast<const BlastRecord*>(param);
  if (!blast || !h->inWorld) return;
  // A blast has no single point of impact, so all its damage goes to the front of the torso. The
  // zone is recorded even when the damage turns out to be zero.
  h->damage.lastHitZone = kHumanZoneTorsoFront;
  const Vec3d& p = Human_Position(h);
  const f64 point[3] = {p.x, p.y, p.z};
  // The blast is measured against a third of the body's radius, then weighted like a bullet in
  // that zone.
  const f32 d = Game_GetExplosionDamage(blast, t, point, h->bone.radius / 3.0f) *
                h->damage.zones[kHumanZoneTorsoFront].zoneFactor;
  if (d != 0.0f) AddDamage(h, kHumanZoneTorsoFront, d);
}

void Human_OnDeathZone(QTask* t, void* param) {
  Human* h = Human_Of(t);
  const auto* rec = static_cast<const DeathZoneRecord*>(param);
  if (!rec || !rec->zone || !h->inWorld) return;
  const Vec3d& p = Human_Position(h);
  const Vec3d& z = DeathZone_GetPosition(rec->zone);
  // A cheap test by distance first; only a body within the zone's radius goes on to the segment
  // test.
  if (Vec3d_Distance(p, z) > DeathZone_GetRadius(rec->zone)) return;
  TraceResult r{};
  // The segment runs from the body to the zone's centre. Its smallest and largest coordinates go
  // into the query as the bounds.
  const Vec3d start = p, end = z;
  TraceQuery q = Human_SegmentQuery(&start, &end, &r, {std::fmin(p.x, z.x), std::fmin(p.y, z.y), std::fmin(p.z, z.z)},
                                    {std::fmax(p.x, z.x), std::fmax(p.y, z.y), std::fmax(p.z, z.z)});
  // The zone answers no world trace; its rigid base tests the segment against it alone.
  if (QTaskHandler test = QTask_GetHandler(RigidDynCubeObj_GetTypeId(), QTaskEvent_TraceBatch)) test(rec->zone, &q);
  if (r.hit && !r.backMaterial) return;  // the segment leaves through the zone's outside: not inside it
  f32 speed = 0.0f;
  if (rec->velocity) speed = Vec3f_Length(Vec3f{rec->velocity[0], rec->velocity[1], rec->velocity[2]});
  // The zone kills only while it moves at 50 or faster; slower, or without a velocity, it does no
  // damage. The 10000 is not weighted by a zone factor and far exceeds the limit of 1.0.
  const f32 d = speed >= kDeathZoneKillSpeed ? kDeathZoneDamage : 0.0f;
  h->damage.lastHitZone = kHumanZoneTorsoFront;
  const HumanBrainFunctions* brain = Human_GetBrainFunctions();
  // An invulnerable brain stops the damage, but the last hit zone has already been recorded.
  if (h->ai && brain->isInvulnerable && brain->isInvulnerable(h->ai)) return;
  if (d != 0.0f) AddDamage(h, kHumanZoneTorsoFront, d);
}
