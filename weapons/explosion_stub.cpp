/*
 * Supplies empty bodies for the explosion functions, so that code calling them runs on without
 * fireballs, smoke, debris or blast. Nothing is allocated or registered by the init, and the type
 * getters answer 0.
 */
#include "weapons/explosion.h"

// The result is null whatever is passed in, so a caller has to check it before use.
QTask* Explosion_Spawn(const f64*, i32, i32, f32, f32, f32, f32, i32, i32, const TraceResult*, const char*,
                       const char*, i32, i32, f32, const WeaponType*) {
  return nullptr;
}
QTask* Explosion0_Spawn(const f64*, i32, i32, f32, f32, f32, f32, i32, i32, const TraceResult*, const char*,
                        const char*, i32, i32, f32, const f32*, f32, f32, f32, const WeaponType*) {
  return nullptr;
}
QTask* FireBall_Spawn(const f64*, const char*, f32, i32, i32, i32) { return nullptr; }
QTask* ExplosionSmoke_Spawn(const f64*, f32, i32) { return nullptr; }
QTask* Fragment_Spawn(Explosion0*, const f64*, const f32*, f32) { return nullptr; }
void Explosion0_Burst(Explosion0*) {}
Particle2DDynCubeObjTask* ExplosionSmoke_EmitPuff(ExplosionSmoke*, u32, f32, f32, i32, i32, f32) { return nullptr; }
u16 Explosion0_GetTypeId() { return 0; }
u16 FireBall_GetTypeId() { return 0; }
u16 Fragment_GetTypeId() { return 0; }
u16 ExplosionSmoke_GetTypeId() { return 0; }
void Explosion_Init() {}
void Explosion_Shutdown() {}
