// M203: the round of the rifle's underslung launcher. It flies a ballistic path with air drag
// and a thin smoke trail, and explodes on the first thing its path crosses: no fuse. The gun that
// fired it and that gun's holder never stop it. A bullet may hit it unless its filter lists it.
#pragma once
#include "core/math.h"
#include "core/task.h"
#include "core/types.h"
#include "world/rigiddyncubeobj.h"

constexpr f32 kM203Drag = 0.995f;
constexpr f32 kM203Gravity = 35.68071f;  // units per tick squared: 0.8 x 9.8 m/s2
constexpr i32 kM203TrailCapacity = 20;

struct M203 {
  RigidDynCubeObj rigid;
  f64 flightPosition[3];
  f32 velocity[3];   // units per tick
  QTaskHandle firer;   // weak, or none
  QTaskHandle holder;  // weak, or none
  // Weak: the trail outlives the projectile and deletes itself once it is empty.
  QTaskHandle trail;
  f32 radiusMetres;  // inner radius of its explosion
  f32 damage;
};

// position f64[3]; velocity in units per tick; firer and holder may be null.
QTask* M203_Spawn(QTask* parent, QTask* firer, QTask* holder, const f64 position[3], const Mat3* orientation,
                  const f32 velocity[3], const char* modelName, f32 radiusMetres, f32 damage);
void M203_Create(QTask* task, void* param);
void M203_OnRun(QTask* task, void* param);
void M203_Delete(QTask* task, void* param);

u16 M203_GetTypeId();
void M203_Init();
void M203_Shutdown();
