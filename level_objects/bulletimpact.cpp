/*
 * Handles a material's bullet impacts through handlers set on a type, with no task behind them, so
 * all settings live in a block that the caller passes in. The calls come in order: the block's
 * size is asked for, the script arguments are parsed into it, and each impact then reads it.
 * Parsing also registers the hole textures, so an impact needs no lookup by name. Random choices
 * draw on the generator that explosions use.
 */
#include "level_objects/bulletimpact.h"

#include <cstring>

#include "core/random.h"
#include "core/script/symbols.h"
#include "game/game.h"
#include "game/options/material.h"
#include "level/level.h"
#include "render/effects/particles.h"
#include "weapons/bullethole.h"
#include "weapons/explosion.h"
#include "world/bones/bonedyncubeobj.h"
#include "world/trace.h"
#include "world/world.h"

namespace {

constexpr f32 kDebrisRadius = 2048.0f;
// In radians this is pi / 6, or 30 degrees.
constexpr f32 kDebrisCone = 0.5235988f;
constexpr f32 kDebrisSpeedMin = 340.0f;
constexpr f32 kDebrisSpeedMax = 680.0f;
constexpr f32 kDustSize = 163.84f;
constexpr f32 kDustRise = 491.52f;
constexpr f32 kDustStep = 40.96f;
constexpr f32 kDustDistance = 409600.0f;
constexpr u32 kDustFlags = (1u << 24) | (1u << 19);
constexpr f32 kDustGrowth = 0.0888889f;
constexpr f32 kKmh = 37.925926f;
constexpr f32 kSpinRange = 0.05235988f;
constexpr f32 kSpinBase = 0.012799081f;

u16 g_type = kQTaskTypeUndefined;
Sprite* g_sprites[2] = {};

GunShotEffectBlock* Block(void* p) { return static_cast<GunShotEffectBlock*>(p); }

// Copies the pointer byte by byte, because storing through a cast could break the alignment rules
// where pointers need 8 bytes. The parameter type accepts only a slot of exactly pointer size.
void SetEntry(u8 (&slot)[sizeof(TextureRecord*)], TextureRecord* entry) { std::memcpy(slot, &entry, sizeof entry); }

// The state is shared with the explosions, so one more or one fewer draw here changes the numbers
// they get afterwards.
RandState& Random() { return Explosion_GetRandom(); }

// Makes one particle task holding two puffs, the second a little above the first and a quarter
// faster. Both move along +z whatever way the surface faces.
void MakeDust(const TraceResult* t) {
  World* world = Game_GetWorld();
  if (!world) world = World_GetCurrent();
  if (!world) return;
  const f32 zero[3] = {0, 0, 0};
  const f32 colour[3] = {127, 127, 127};
  const f32 size[2] = {kDustSize, kDustSize};
  Particle2DDynCubeObjTask* p = Particles_Create(Level_GetDynamicRoot(), world, g_sprites[0], zero, colour, size,
                                                 kDustDistance, kDustFlags, 0, kDustGrowth, 0.0f, 2, nullptr);
  Vec3f n = t->worldNormal;
  // A zero normal cannot be normalised; it stays zero, and the dust then starts at the hit point
  // itself.
  if (!Vec3f_IsZero(n)) Vec3f_Normalize(n);
  const Vec3d p1{t->hitPoint.x + n.x * kDustRise, t->hitPoint.y + n.y * kDustRise, t->hitPoint.z + n.z * kDustRise};
  const Vec3d p2{p1.x, p1.y, p1.z + kDustStep};
  // Drawn in separate statements to fix their order, which C++ would not guarantee among the
  // arguments of one call.
  const f32 r1 = f32(Rand_Float(Random()));
  const f32 r2 = f32(Rand_Float(Random()));
  const f32 r3 = f32(Rand_Float(Random()));
  const f32 r4 = f32(Rand_Float(Random()));
  // With r1 = 0.5 the factor is 0.525 and the first puff's speed about 19.9; the second gets about
  // 24.9.
  const f32 s = (0.75f * r1 + 0.15f) * kKmh;
  const f32 b = 0.25f * r2 + 0.75f;
  const f32 v1[3] = {0, 0, s};
  const f32 v2[3] = {0, 0, 1.25f * s};
  // The random part is centred on zero before the base is added: r3 = 0.5 gives exactly kSpinBase,
  // and r3 = 0 gives about -0.0396, a turn the other way.
  Particles_Add(p, p1, v1, b, 2.0f * (r3 - 0.5f) * kSpinRange + kSpinBase, 0.0f, 1.0f, 15, 30);
  Particles_Add(p, p2, v2, b, 2.0f * (r4 - 0.5f) * kSpinRange + kSpinBase, 0.0f, 1.0f, 15, 30);
}

}  // namespace

TextureRecord* GunShotEffect_GetHoleTexture(const GunShotEffectBlock* block, int which) {
  TextureRecord* entry = nullptr;
  std::memcpy(&entry, which == 1 ? block->holeTexture1Entry : block->holeTexture2Entry, sizeof entry);
  return entry;
}

u16 GunShotEffect_GetTypeId() { return g_type; }

// The type is tested first because the block of another effect type has its own layout and must
// not be read as this one.
bool GunShotEffect_NamesHoleTexture(u16 effectType, const void* block) {
  if (effectType != g_type) return true;
  return static_cast<const GunShotEffectBlock*>(block)->holeTexture1[0] != 0;
}

void GunShotEffect_GetArgsSize(QTask*, void* record) {
  static_cast<GameMaterialArgsSizeRecord*>(record)->size = sizeof(GunShotEffectBlock);
}

// Reads six arguments from firstArg on and reports that number back; with firstArg 3 it takes
// arguments 3 to 8.
void GunShotEffect_ParseArgs(QTask*, void* record) {
  auto* r = static_cast<GameMaterialParseArgsRecord*>(record);
  GunShotEffectBlock* b = Block(r->block);
  const u32 i = r->firstArg;
  b->dust = u8(Script_GetIntArg(r->args, i) != 0);
  b->debris = u8(Script_GetIntArg(r->args, i + 1) != 0);
  Script_GetStringArg(r->args, i + 2, b->holeTexture1, sizeof b->holeTexture1);
  Script_GetStringArg(r->args, i + 3, b->holeTexture2, sizeof b->holeTexture2);
  // Converts the script's value to world units at 4096 to one: 0.05 becomes 204.8.
  b->holeHalfSize = f32(Script_GetRealArg(r->args, i + 4) * 4096.0);
  Script_GetStringArg(r->args, i + 5, b->debrisModel, sizeof b->debrisModel);
  // An empty name leaves a null entry, which OnImpact takes as no decal.
  SetEntry(b->holeTexture1Entry, b->holeTexture1[0] ? Game_RegisterTexture(b->holeTexture1) : nullptr);
  SetEntry(b->holeTexture2Entry, b->holeTexture2[0] ? Game_RegisterTexture(b->holeTexture2) : nullptr);
  r->argsRead = kGunShotEffectArgs;
}

void GunShotEffect_OnImpact(QTask*, void* record) {
  const auto* r = static_cast<const GameMaterialImpactRecord*>(record);
  const GunShotEffectBlock* b = Block(r->block);
  const TraceResult* t = r->trace;
  if (!b || !t) return;
  QTask* hit = t->task;
  // True when the object hit is a bone object. The first test avoids comparing with a type that
  // has not been defined. Such a hit gets no debris or dust but may still get a hole.
  const bool body = hit && BoneDynCubeObj_GetTypeId() != kQTaskTypeUndefined &&
                    QTaskType_IsA(hit->type, BoneDynCubeObj_GetTypeId());
  if (b->debris && !body) {
    const f64 at[3] = {t->hitPoint.x, t->hitPoint.y, t->hitPoint.z};
    const i32 pieces = 2 + i32(Rand_Int(Random(), 3));
    Explosion0_Spawn(at, 1, 0, 0.0f, kDebrisRadius, 0.0f, 0.0f, pieces, 0, nullptr, b->debrisModel, "",
                     kExplosionNoAIEvent, 2, 20480.0f, r->direction, kDebrisCone, kDebrisSpeedMin, kDebrisSpeedMax,
                     nullptr);
  }
  if (hit) {
    TextureRecord* texture = GunShotEffect_GetHoleTexture(b, 1);
    // The first texture needs both the flag and an entry. With the flag set but the first name
    // empty, the second is used; if that is missing too, no hole is requested.
    if (!r->flag || !texture) texture = GunShotEffect_GetHoleTexture(b, 2);
    if (texture) BulletHole_Request(t, texture, b->holeHalfSize);
  }
  // The low bit lets about half the impacts raise dust. It is tested last, so no random number is
  // drawn when dust is off or a body was hit.
  if (b->dust && !body && (Rand_Next(Random()) & 1u)) MakeDust(t);
}

void GunShotEffect_Init() {
  // The plain task size is enough, since the handlers keep nothing in a task.
  g_type = QTaskType_Define("GunShotEffect", sizeof(QTask), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_type, GameMaterialEvent_GetArgsSize(), GunShotEffect_GetArgsSize);
  QTaskType_SetHandler(g_type, GameMaterialEvent_ParseArgs(), GunShotEffect_ParseArgs);
  QTaskType_SetHandler(g_type, GameMaterialEvent_Impact(), GunShotEffect_OnImpact);
  if (Script_IsInitialised()) Script_RegisterIntConstant("TASKTYPE_GUNSHOTEFFECT", g_type);
  g_sprites[0] = Game_RegisterSprite("concrete1.spr");
  g_sprites[1] = Game_RegisterSprite("concrete2.spr");
}

void GunShotEffect_Shutdown() {
  if (g_type == kQTaskTypeUndefined) return;
  if (Script_IsInitialised()) Script_UnregisterSymbol("TASKTYPE_GUNSHOTEFFECT");
  QTaskType_Undefine(g_type);
  g_type = kQTaskTypeUndefined;
  g_sprites[0] = g_sprites[1] = nullptr;
}
