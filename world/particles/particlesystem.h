// Particle systems that fill the space around the camera: the space is cut into cubic cells on
// a fixed grid, and at every draw the cells of a cube of cells centred on the camera that lie in
// the view are handed to the effect's cell function. The effect creates the object, fills the
// cell parameters and the two functions and puts it on a draw list of its world; the types here
// only track the camera and walk the cells.
#pragma once
#include "core/math.h"
#include "world/dyncubeobj.h"
#include "world/world.h"

struct ParticleSystemDynCubeObj;
// Called once per draw before the cells (may be null).
using ParticleSystemUpdateFn = void (*)(ParticleSystemDynCubeObj* system);
// Called for every visible cell with the cell point.
using ParticleSystemCellFn = void (*)(ParticleSystemDynCubeObj* system, const Vec3d* cell);

struct ParticleSystemDynCubeObj {
  DynCubeObj base;
  i32 n;             // cells from the camera's cell to the edge: 2n - 1 cells per axis
  u32 gridMask;      // low bits cleared from the camera's integer coordinates
  i32 cellSize;      // world units
  void* buffer;      // the effect's Mem_Alloc block, freed with the object
  World* world;      // whose draw list holds the object
  f32 cellRadius;    // for the view test
  Vec3d previousCamera;
  f32 cameraMovement[3];  // from the previous draw to this one
  ParticleSystemUpdateFn update;
  ParticleSystemCellFn cell;
  u32 firstDraw;  // nonzero until the first draw
};

// The derived type's further 32 bytes belong to the effect.
struct SpriteParticleSystemDynCubeObj {
  ParticleSystemDynCubeObj system;
  u8 effect[32];
};

void ParticleSystemDynCubeObj_Init();
void ParticleSystemDynCubeObj_Shutdown();
u16 ParticleSystemDynCubeObj_GetTypeId();
void SpriteParticleSystemDynCubeObj_Init();
void SpriteParticleSystemDynCubeObj_Shutdown();
u16 SpriteParticleSystemDynCubeObj_GetTypeId();

// The view test of one cell: the sphere (point, radius) against the active camera, whose
// position is `camera`. True when (part of) it may be seen.
bool ParticleSystem_IsCellVisible(const Vec3d& point, f32 radius, const Vec3d& camera);
