/*
 * Builds five weapon types on the shared Gun type: a medipack, a shell-by-shell shotgun, two guns
 * with zoom and a rifle that launches grenades. An Init function defines the type from its Kind
 * record, then replaces the handlers in which it differs from a plain gun, so the Gun type must be
 * defined first. Script arguments or the weapon configuration fill a block whose layout depends on
 * the weapon, and trigger handlers read it later through the definition's weaponArgs. Those
 * trigger handlers run Gun_OnTrigger before they add their zoom or grenade.
 */
#include "weapons/gunweapons.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/level/param_types.h"
#include "core/memory.h"
#include "core/script/symbols.h"
#include "engine_objects/level_objects/editorrigidobj.h"
#include "engine_objects/sound/soundsys.h"
#include "game/weapons/ammo.h"
#include "game/weapons/ammopouch.h"
#include "game/weapons/config_weapon.h"
#include "game/shell/statusscreen.h"
#include "game/weapons/weapondef.h"
#include "humans/human.h"
#include "humans/humanview.h"
#include "humans/humanweapon.h"
#include "level/level.h"
#include "weapons/gunhud.h"
#include "weapons/launchergrenade.h"
#include "weapons/mine.h"
#include "world/bones/boneplay.h"

namespace {

constexpr f32 kDegToRad = 0.017453292f;
constexpr f32 kHandsBlend = 0.4f;
// The sniper factors apply once per trigger call and are not exact inverses: 1.04 * 0.96 = 0.9984.
// The smooth pair below is: 1.25 * 0.8 = 1.
constexpr f32 kSniperZoomOut = 1.04f;
constexpr f32 kSniperZoomIn = 0.96f;
constexpr f32 kSmoothZoomOut = 1.25f;
constexpr f32 kSmoothZoomIn = 0.8f;

// The identity of one weapon type. The id stays undefined until Define fills it in; the names are
// string literals and are never freed.
struct Kind {
  u16 id = kQTaskTypeUndefined;
  const char* name;
  const char* constant;
  const char* weaponIdName;
};
Kind g_medipack{kQTaskTypeUndefined, "Medipack", "TASKTYPE_MEDIPACK", "WEAPON_ID_MEDIPACK"};
Kind g_shotgun{kQTaskTypeUndefined, "GunSPAS12", "TASKTYPE_GUNSPAS12", "WEAPON_ID_SPAS12"};
Kind g_sniper{kQTaskTypeUndefined, "GunDRAGUNOV", "TASKTYPE_GUNDRAGUNOV", "WEAPON_ID_DRAGUNOV"};
Kind g_rifle{kQTaskTypeUndefined, "GunM16A2", "TASKTYPE_GUNM16A2", "WEAPON_ID_M16A2"};
Kind g_smg{kQTaskTypeUndefined, "GunMP5SD", "TASKTYPE_GUNMP5SD", "WEAPON_ID_MP5SD"};

// For events whose ids are obtained by a call at run time; the fixed QTaskEvent ids go straight to
// QTaskType_SetHandler.
void SetHandler(u16 type, int event, QTaskHandler handler) { QTaskType_SetHandlerIfAllocated(type, event, handler); }

// Called after Gun_OnCreate, so this is the name that stays. snprintf cuts a name that is too long
// and still terminates it.
void NameWeapon(QTask* task, const Kind& kind) {
  Gun* g = Gun_Of(task);
  std::snprintf(g->weaponIdText, sizeof g->weaponIdText, "%s", kind.weaponIdName);
}

void MedipackCreate(QTask* t, void* p) { Gun_OnCreate(t, p), NameWeapon(t, g_medipack); }
void ShotgunCreate(QTask* t, void* p) {
  Gun_OnCreate(t, p), NameWeapon(t, g_shotgun);
  // No animation requested yet. Phase 0 of the reload sets a real one through PlayHands before
  // HandsDone compares against it.
  QTask_As<GunShotgun>(t)->handsAnimation = -1;
}
void SniperCreate(QTask* t, void* p) {
  Gun_OnCreate(t, p), NameWeapon(t, g_sniper);
  QTask_As<GunZoom>(t)->zoomed = 0;
}
void RifleCreate(QTask* t, void* p) { Gun_OnCreate(t, p), NameWeapon(t, g_rifle); }
void SmgCreate(QTask* t, void* p) {
  Gun_OnCreate(t, p), NameWeapon(t, g_smg);
  QTask_As<GunZoom>(t)->zoomed = 0;
}

// ---- weapon arguments and the weapon configuration ----

void AnswerRealSize(QTask*, void* p) { *static_cast<i32*>(p) = sizeof(f32); }
// The size given here must stay that of the structure ParseTuning writes, since the parser fills
// the block without checking its size.
void AnswerTuningSize(QTask*, void* p) { *static_cast<i32*>(p) = sizeof(M203Tuning); }

// Takes one script argument and moves the index past it, so that whoever parses next starts at the
// following argument.
void ParseReal(QTask*, void* p) {
  auto* r = static_cast<ArgsParseRecord*>(p);
  *static_cast<f32*>(r->block) = f32(Script_GetRealArg(r->call, u32(r->index++)));
}
// Degrees N of the full smallest field of view: the tangent of (N / 2) degrees.
void ParseZoom(QTask*, void* p) {
  auto* r = static_cast<ArgsParseRecord*>(p);
  // The division below is done in whole degrees before the conversion to float: 50 gives tan(25
  // degrees), about 0.466, and 5 gives tan(2 degrees), about 0.035.
  const i32 degrees = Script_GetIntArg(r->call, u32(r->index++));
  *static_cast<f32*>(r->block) = std::tan(f32(degrees / 2) * kDegToRad);
}
void ParseTuning(QTask*, void* p) {
  auto* r = static_cast<ArgsParseRecord*>(p);
  auto* t = static_cast<M203Tuning*>(r->block);
  t->muzzleVelocity = f32(Script_GetRealArg(r->call, u32(r->index)));
  t->explosionRadius = f32(Script_GetRealArg(r->call, u32(r->index + 1)));
  t->activateRadius = f32(Script_GetRealArg(r->call, u32(r->index + 2)));
  // Three arguments were read at fixed offsets, so the index moves on by three in one go. The
  // model is not an argument here and gets the fixed name.
  r->index += 3;
  std::snprintf(t->model, sizeof t->model, "%s", "108_05_1");
}

// A tag of the right type supplies the value. A missing tag is created with the fallback, so the
// item then carries the setting; a tag of another type is left alone and the fallback is used.
f32 TuningReal(QTask* item, const char* name, f32 fallback) {
  TagItem* tag = TagItem_Find(item, name);
  if (tag && tag->valueType == ParamType_GetReal32()) return reinterpret_cast<TagItemReal32*>(tag)->value;
  if (!tag) TagItemReal32_Create(item, name, fallback);
  return fallback;
}
void TuningString(QTask* item, const char* name, const char* fallback, char (&out)[16]) {
  TagItem* tag = TagItem_Find(item, name);
  const char* value = fallback;
  if (tag && tag->valueType == ParamType_GetString16()) value = reinterpret_cast<TagItemString16*>(tag)->value;
  else if (!tag) TagItemString16_Create(item, name, fallback);
  // Clearing all 16 bytes first and copying at most 15 keeps the result terminated, even when the
  // value fills the whole buffer.
  std::memset(out, 0, sizeof out);
  std::memcpy(out, value, strnlen(value, sizeof out - 1));
}

// Replaces the definition's argument block with a zeroed one that the definition owns. The old
// block is freed, so a pointer taken from weaponArgs earlier is dead after this call. T must be
// the type that the weapon's trigger code casts weaponArgs to.
template <typename T>
T* NewBlock(WeaponType* def) {
  if (def->weaponArgs) Mem_Free(def->weaponArgs);
  auto* block = static_cast<T*>(Mem_Alloc(sizeof(T), 8));
  std::memset(block, 0, sizeof(T));
  def->weaponArgs = block;
  return block;
}

QTask* ItemOf(const WeaponConfigEventRecord* r) { return &r->item->header; }

void MedipackConfig(QTask*, void* p) {
  auto* r = static_cast<WeaponConfigEventRecord*>(p);
  const f32 factor = TuningReal(ItemOf(r), "Factor of human max damage to add for each round", 0.01f);
  *NewBlock<f32>(r->definition) = factor;
}
// Stores the tangent of half the angle, the same measure as the view's tanHalfWidth, so the
// trigger code can compare them directly. 50 degrees becomes tan(25 degrees), about 0.466.
void ZoomConfig(const WeaponConfigEventRecord* r, f32 defaultDegrees) {
  const f32 degrees = TuningReal(ItemOf(r), "Zoom - Min FOV (degrees)", defaultDegrees);
  *NewBlock<f32>(r->definition) = std::tan(degrees * 0.5f * kDegToRad);
}
void SniperConfig(QTask*, void* p) {
  auto* r = static_cast<WeaponConfigEventRecord*>(p);
  ZoomConfig(r, 5.0f);
  // Set on every configuration event, so spread values already in the definition do not survive
  // it.
  r->definition->spreadFirst = 0.0f;
  r->definition->spreadLater = 0.0f;
}
void SmgConfig(QTask*, void* p) { ZoomConfig(static_cast<WeaponConfigEventRecord*>(p), 50.0f); }
void RifleConfig(QTask*, void* p) {
  auto* r = static_cast<WeaponConfigEventRecord*>(p);
  QTask* item = ItemOf(r);
  // All values are gathered in a local first and copied in one go; the old block is replaced only
  // after the last tag has been read.
  M203Tuning t{};
  t.muzzleVelocity = TuningReal(item, "M203 - Muzzle velocity (km/h)", 270.0f);
  t.explosionRadius = TuningReal(item, "M203 - Explosion radius (meters)", 5.0f);
  t.activateRadius = TuningReal(item, "M203 - Activate radius (meters)", 1.0f);
  TuningString(item, "M203 - Model", "108_05_1", t.model);
  *NewBlock<M203Tuning>(r->definition) = t;
}

// ---- zoom ----

struct Channels {
  bool altPress, altPrevious, zoomIn, zoomOut;
};
// altPress needs both frames, as it is true only on the change from released to pressed.
// altPrevious is the plain state in the last frame, and the two zoom channels are plain states in
// the current one.
Channels Read(const Human* h) {
  const InputFrame& c = h->currentFrame;
  const InputFrame& p = h->previousFrame;
  return {InputFrame_IsPress(c, p, InputChannel_AlternateFire), InputFrame_IsOn(p, InputChannel_AlternateFire),
          InputFrame_IsOn(c, InputChannel_ZoomIn), InputFrame_IsOn(c, InputChannel_ZoomOut)};
}

// Reads the block as a single f32 that already holds a tangent, so it fits only the weapons set up
// by ZoomConfig or ParseZoom. The fallback is in degrees and is converted here.
f32 MinimumTangent(const Gun* g, f32 fallbackDegrees) {
  const WeaponType* def = g->definition;
  if (def && def->weaponArgs) return *static_cast<const f32*>(def->weaponArgs);
  return std::tan(fallbackDegrees * 0.5f * kDegToRad);
}

void Unzoom(HumanView* v) {
  v->tanHalfWidth = kHumanViewTanHalfWidth;
  v->tanHalfHeight = kHumanViewTanHalfHeight;
}
// Both tangents take the same factor, which keeps the picture's proportions.
void Scale(HumanView* v, f32 factor) {
  v->tanHalfWidth *= factor;
  v->tanHalfHeight *= factor;
}

// The zoom state comes in with the trigger record and is only copied to the gun. A press asks the
// view to change it and does not touch the gun's flag, unlike SmoothZoom, which owns its flag.
void SniperTrigger(QTask* task, void* param) {
  Gun_OnTrigger(task, param);
  auto* t = static_cast<WeaponTrigger*>(param);
  GunZoom* z = QTask_As<GunZoom>(task);
  z->zoomed = t->zoomed;
  Human* h = t->shooter;
  if (!t->weaponRaised || !h || !h->view) return;
  HumanView* v = h->view;
  const Channels c = Read(h);
  if (!z->zoomed) {
    if (c.altPress) HumanView_SetZoomed(v);
    return;
  }
  // Must come after Gun_OnTrigger, so that it scales the kick which that call leaves in the
  // record.
  t->kickPitch *= kSniperZoomedRecoil;
  t->kickYaw *= kSniperZoomedRecoil;
  if (c.altPress) HumanView_ClearZoom(v);
  // Zooming in wins over zooming out. Alternate fire counts too: if it was down in the previous
  // frame the view narrows, so holding the button after the press keeps zooming in.
  if (!c.zoomIn && !c.altPrevious) {
    if (c.zoomOut && v->tanHalfWidth < kHumanViewTanHalfWidth) {
      Scale(v, kSniperZoomOut);
      // A 4% step can pass the normal width; snapping back restores both tangents exactly and
      // stops the widening.
      if (v->tanHalfWidth > kHumanViewTanHalfWidth) Unzoom(v);
    }
  } else if (v->tanHalfWidth > MinimumTangent(&z->gun, 5.0f)) {
    // The limit is tested before the step, so the last step may end up to 4% below it: with a
    // limit of 0.0437 (5 degrees) the tangent can reach about 0.0419.
    Scale(v, kSniperZoomIn);
  }
}

void SmoothZoom(QTask* task, void* param) {
  Gun_OnTrigger(task, param);
  auto* t = static_cast<WeaponTrigger*>(param);
  GunZoom* z = QTask_As<GunZoom>(task);
  Human* h = t->shooter;
  if (!h || !h->view) return;
  HumanView* v = h->view;
  if (!t->weaponRaised) {
    Unzoom(v);
    z->zoomed = 0;
    return;
  }
  const Channels c = Read(h);
  if (!z->zoomed) {
    if (c.altPress) z->zoomed = 1;
    if (v->tanHalfWidth < kHumanViewTanHalfWidth) {
      Scale(v, kSmoothZoomOut);
      if (v->tanHalfWidth > kHumanViewTanHalfWidth) Unzoom(v);
    }
  } else {
    if (c.altPress) z->zoomed = 0;
    if (v->tanHalfWidth > MinimumTangent(&z->gun, 50.0f)) Scale(v, kSmoothZoomIn);
  }
}

// Drops the toggle before the base handler runs, so the next SmoothZoom call starts from the
// unzoomed state.
void SmgDeselect(QTask* task, void* param) {
  QTask_As<GunZoom>(task)->zoomed = 0;
  Gun_OnDeselected(task, param);
}

// ---- the launcher ----

void LauncherTrigger(QTask* task, void* param) {
  Gun_OnTrigger(task, param);
  const auto* t = static_cast<const WeaponTrigger*>(param);
  Gun* g = Gun_Of(task);
  if (!t->secondaryTrigger || !g->definition) return;
  QTask* root = Level_GetDynamicRoot();
  if (!root) return;
  const M203Tuning* tuning = static_cast<const M203Tuning*>(g->definition->weaponArgs);
  const Vec3f velocity = GunM16A2_LaunchVelocity(g, tuning);
  const f32 v[3] = {velocity.x, velocity.y, velocity.z};
  Mat3 orientation;
  GunM16A2_LaunchOrientation(g, &orientation);
  // The sound is optional: if none is created, the grenade is still launched.
  if (QTask* s = SoundSys_CreateSound(root, "m203_launch_1")) SoundSys_SetPosition(s, &g->muzzlePoint.x);
  M203_Spawn(root, task, Gun_GetHolder(g), &g->muzzlePoint.x, &orientation, v, tuning ? tuning->model : "108_05_1",
             tuning ? tuning->explosionRadius : 5.0f, tuning ? tuning->activateRadius : 1.0f);
}

// ---- the shotgun's shell by shell reload ----

// The holder's first-person hands play the animation when they are in the world and their
// skeleton has it; otherwise it counts as played.
void PlayHands(Gun* g, i32 anim) {
  // Recorded before the checks, so HandsDone compares against the latest request even if nothing
  // was played. The cast requires a gun created as GunShotgun.
  reinterpret_cast<GunShotgun*>(g)->handsAnimation = anim;
  QTask* holder = Gun_GetHolder(g);
  if (!holder || !QTaskType_IsA(holder->type, Human_GetTypeId())) return;
  HumanView* v = Human_Of(holder)->view;
  if (!v || !v->handsInWorld || !v->bone.bones.bones) return;
  // The skeleton lacks this animation. HandsDone then finds another one or none playing and
  // reports done, so the reload is not held up.
  if (BoneAnim_GetLengthTicks(v->bone.bones.type, u32(anim)) <= 0) return;
  BoneObj_PlayAnim(&v->bone.bones, 0, u32(anim), 0, kHandsBlend);
}

bool HandsDone(Gun* g) {
  QTask* holder = Gun_GetHolder(g);
  if (!holder || !QTaskType_IsA(holder->type, Human_GetTypeId())) return true;
  HumanView* v = Human_Of(holder)->view;
  if (!v || !v->handsInWorld || !v->bone.bones.bones) return true;
  const AnimPlayback* p = BoneObj_GetAnimState(&v->bone.bones, 0);
  // Finished when nothing is playing, when something other than the requested animation is
  // playing, or when the requested one has ended.
  return !p || p->anim != u32(reinterpret_cast<GunShotgun*>(g)->handsAnimation) || (p->flags & AnimFlag_Ended);
}

// A state machine that moves on by at most one step per request and sets done when the whole
// reload is over. With 6 rounds in a clip of 8 and 5 shells in the pouch it plays start, insert
// (7), insert (8) and end, leaving 3 shells.
void ShellReload(QTask* task, void* param) {
  Gun* g = Gun_Of(task);
  auto* r = static_cast<WeaponReloadRequest*>(param);
  r->done = 0;
  AmmoPouchEntry* shells = Gun_GetPouchEntry(g);
  const auto hasShell = [&] { return shells && shells->rounds > 0; };
  const i32 size = Gun_ClipSize(g->definition);
  // Checked only before the reload starts. If the shells run out later, the end animation must
  // still play and the phase must return to 0.
  if (!hasShell() && g->reloadPhase == 0) {
    r->done = 1;
    return;
  }
  switch (g->reloadPhase) {
    case 0:
      PlayHands(g, kShellReloadStart);
      g->reloadPhase = 1;
      break;
    case 1:
      if (!HandsDone(g)) break;
      PlayHands(g, kShellReloadInsert);
      g->reloadPhase = 2;
      break;
    case 2:
      if (!HandsDone(g)) break;
      // The shell moves from pouch to clip only once its insert animation is over, so a reload
      // broken off in the middle of one has not used that shell.
      if (g->clipRounds < size && hasShell()) {
        --shells->rounds;
        // A negative count is treated as empty: -1 becomes 1, not 0.
        g->clipRounds = (g->clipRounds < 0 ? 0 : g->clipRounds) + 1;
        // Room and shells are tested again after the move. Another insert keeps phase 2; otherwise
        // the code falls through to the end animation.
        if (g->clipRounds < size && hasShell()) {
          PlayHands(g, kShellReloadInsert);
          break;
        }
      }
      PlayHands(g, kShellReloadEnd);
      g->reloadPhase = 3;
      break;
    default:
      if (!HandsDone(g)) break;
      r->done = 1;
      // Back to the start phase, or the next reload would begin in the closing step.
      g->reloadPhase = 0;
      break;
  }
}

// Derives the type from Gun, so size must belong to a structure that begins with a Gun. The script
// constant is registered only if the script system is already running.
u16 Define(Kind& kind, u32 size, QTaskHandler create) {
  kind.id = QTaskType_Define(kind.name, size, Gun_GetTypeId(), 0);
  QTaskType_SetHandler(kind.id, QTaskEvent_Create, create);
  if (Script_IsInitialised()) Script_RegisterIntConstant(kind.constant, kind.id);
  return kind.id;
}

void Undefine(Kind& kind) { Gun_UndefineType(&kind.id, kind.constant); }

}  // namespace

void GunM16A2_LaunchOrientation(const Gun* gun, Mat3* out) {
  // Forward (the second column) along the fire direction, the first column level.
  Vec3f f = gun->fireDirection;
  const f32 length = std::sqrt(f.x * f.x + f.y * f.y + f.z * f.z);
  // Without a direction there is nothing to normalise, and dividing would produce invalid numbers.
  if (length == 0.0f) {
    Mat3_Identity(*out);
    return;
  }
  f = {f.x / length, f.y / length, f.z / length};
  // The direction crossed with the vertical axis, which makes this column level. For f = (0, 1, 0)
  // it is (1, 0, 0) and the matrix becomes the identity.
  Vec3f r{f.y, -f.x, 0.0f};
  const f32 level = std::sqrt(r.x * r.x + r.y * r.y);
  // Straight up or down leaves no level part, so the x axis stands in and avoids a division by
  // zero.
  r = level > 0.0f ? Vec3f{r.x / level, r.y / level, 0.0f} : Vec3f{1.0f, 0.0f, 0.0f};
  Vec3f u;
  Vec3f_Cross(u, r, f);
  const Vec3f columns[3] = {r, f, u};
  for (int c = 0; c < 3; ++c) {
    out->m[0][c] = columns[c].x;
    out->m[1][c] = columns[c].y;
    out->m[2][c] = columns[c].z;
  }
  out->counter = 0;
}

// The result is in world units per tick. The fire direction is not normalised here, so its length
// scales the speed; at unit length the default is 270 km/h, or 75 m/s.
Vec3f GunM16A2_LaunchVelocity(const Gun* gun, const M203Tuning* tuning) {
  const f32 speed = (tuning ? tuning->muzzleVelocity : 270.0f) * kKmhToUnitsPerTick;
  return {gun->fireDirection.x * speed, gun->fireDirection.y * speed, gun->fireDirection.z * speed};
}

void Medipack_Init() {
  const u16 t = Define(g_medipack, sizeof(Gun), MedipackCreate);
  SetHandler(t, ItemSlotEvent_SetTransform(), Weapon_SetPose);
  SetHandler(t, HumanEvent_Trigger(), nullptr);
  SetHandler(t, HumanEvent_Reload(), nullptr);
  // These three handlers share one block layout, a single f32. Change the size, the parser and the
  // configuration together.
  SetHandler(t, WeaponTypeEvent_GetWeaponArgsSize(), AnswerRealSize);
  SetHandler(t, WeaponTypeEvent_ParseWeaponArgs(), ParseReal);
  SetHandler(t, WeaponConfig_GetEvent(), MedipackConfig);
}
void Medipack_Shutdown() { Undefine(g_medipack); }

void GunSPAS12_Init() {
  // Needs the larger structure because PlayHands stores the current animation in it. Only the
  // reload differs from a plain gun.
  const u16 t = Define(g_shotgun, sizeof(GunShotgun), ShotgunCreate);
  SetHandler(t, HumanEvent_Reload(), ShellReload);
}
void GunSPAS12_Shutdown() { Undefine(g_shotgun); }

void GunDRAGUNOV_Init() {
  const u16 t = Define(g_sniper, sizeof(GunZoom), SniperCreate);
  QTaskType_SetHandler(t, QTaskEvent_Delete, Gun_CallBaseDelete);
  SetHandler(t, HumanEvent_Trigger(), SniperTrigger);
  SetHandler(t, StatusScreen_GetDrawEventId(), GunDRAGUNOV_DrawSight);
  GunHud_RegisterSprites();
  SetHandler(t, WeaponTypeEvent_GetWeaponArgsSize(), AnswerRealSize);
  SetHandler(t, WeaponTypeEvent_ParseWeaponArgs(), ParseZoom);
  SetHandler(t, WeaponConfig_GetEvent(), SniperConfig);
}
void GunDRAGUNOV_Shutdown() { Undefine(g_sniper); }

// A plain Gun is large enough, since the launcher keeps its settings in the definition's block and
// no state in the gun.
void GunM16A2_Init() {
  const u16 t = Define(g_rifle, sizeof(Gun), RifleCreate);
  QTaskType_SetHandler(t, QTaskEvent_Delete, Gun_CallBaseDelete);
  SetHandler(t, HumanEvent_Trigger(), LauncherTrigger);
  SetHandler(t, StatusScreen_GetDrawEventId(), GunM16A2_DrawHud);
  SetHandler(t, WeaponTypeEvent_GetWeaponArgsSize(), AnswerTuningSize);
  SetHandler(t, WeaponTypeEvent_ParseWeaponArgs(), ParseTuning);
  SetHandler(t, WeaponConfig_GetEvent(), RifleConfig);
}
void GunM16A2_Shutdown() { Undefine(g_rifle); }

// Shares the argument parser with the sniper rifle but has its own zoom handler, and also a
// deselect handler because the zoom flag lives in the gun.
void GunMP5SD_Init() {
  const u16 t = Define(g_smg, sizeof(GunZoom), SmgCreate);
  QTaskType_SetHandler(t, QTaskEvent_Delete, Gun_CallBaseDelete);
  SetHandler(t, HumanEvent_Trigger(), SmoothZoom);
  SetHandler(t, ItemSlotEvent_Deselect(), SmgDeselect);
  SetHandler(t, WeaponTypeEvent_GetWeaponArgsSize(), AnswerRealSize);
  SetHandler(t, WeaponTypeEvent_ParseWeaponArgs(), ParseZoom);
  SetHandler(t, WeaponConfig_GetEvent(), SmgConfig);
}
void GunMP5SD_Shutdown() { Undefine(g_smg); }

// These getters return the undefined type until the matching Init has run.
u16 Medipack_GetTypeId() { return g_medipack.id; }
u16 GunSPAS12_GetTypeId() { return g_shotgun.id; }
u16 GunDRAGUNOV_GetTypeId() { return g_sniper.id; }
u16 GunM16A2_GetTypeId() { return g_rifle.id; }
u16 GunMP5SD_GetTypeId() { return g_smg.id; }
