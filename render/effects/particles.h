// Particle systems drawn as camera-facing sprite quads: a task that owns a fixed number of
// particle records, filed in a dynamic cube tree with a bounding sphere that follows its
// particles, so that the render walk draws it only when it can be seen. Particles move with a
// velocity and gravity, turn, grow, step through the frames of an animation, fade after a
// delay and die at zero intensity or size; with a hit callback they are traced through the
// world at intervals and die where they hit.
//
// All memory of a system is allocated at its creation; a tick and a draw allocate nothing.
//
// Under the Direct3D mode a system is one entry of the view's sorted list at its farthest
// particle's depth: its particles are ordered back to front among themselves and drawn with one
// state setting and one draw call per run of the same texture, instead of a strip per particle.
// Other modes get a strip per particle.
#pragma once
#include "core/math.h"
#include "core/types.h"
#include "platform/assets2d/texture.h"
#include "platform/display/d3d.h"
#include "platform/display/sortrender.h"
#include "world/dyncubeobj.h"
#include "world/trace.h"
#include "world/world.h"

struct Sprite;

constexpr u32 kParticlesPoolCount = 25;
constexpr u32 kParticlesTraceSteps = 16;  // first trace countdowns 0 to 15
constexpr u32 kParticlesDrawAlpha = 0x80000;  // fade by alpha instead of colour
constexpr u32 kParticlesSpriteFlag = 0x40000;
constexpr u32 kParticlesQuadFlag = 0x01000000;
constexpr f32 kParticlesNearDepth = 2048.0f;
constexpr f64 kParticlesRefileSlack = 12288.0;
constexpr f32 kParticlesRadiusMargin = 8192.0f;

struct Particle {
  Vec3d position;  // world units
  Vec3f velocity;  // world units per tick
  u16 traceCountdown;  // ticks until the next trace
  u16 delay;           // ticks before the fade starts
  u16 frame;           // animation step
  u16 frameTicks;
  f32 spin;       // radians per tick
  f32 intensity;  // dies at 0
  f32 fade;       // per tick after the delay
  f32 angle;
  f32 sizeFactor;  // dies at 0
  Vec3d previous;  // start of the next trace segment
};

// What a hit callback receives.
struct ParticleHit {
  TraceResult* result;
  Vec3d start;
  Vec3d end;
};
using ParticleHitFn = void (*)(const ParticleHit* hit);

// A sprite's animation sequence: the frame of each step, stored plus one.
struct SpriteAnimation {
  u32 stepCount;
  const u16* frames;
};

// A particle's quad as the device draws it: corners top-left, top-right, bottom-left,
// bottom-right.
struct ParticleQuad {
  const TextureRecord* texture;
  D3DScreenVertex corners[4];
};

struct Particle2DDynCubeObjTask {
  DynCubeObj base;
  Particle* storage;        // capacity records
  Particle** particles;     // the live ones first
  TraceResult* traceResults;
  Vec3d* traceStarts;
  Vec3d* traceEnds;
  i32* traced;              // the particle slot of each traced segment
  const Sprite* sprite;
  const SpriteAnimation* animation;  // the sprite's sequence, or null
  Vec3d boundsMin, boundsMax;        // the extent at the last re-filing
  World* world;
  f32 size[2];     // half width and height, world units
  Vec3f gravity;
  Vec3f colour;    // 0 to 127
  f32 lightFactor; // 0 or less: unlit
  f32 drawDistance;
  f32 growth;
  u32 drawFlags;
  ParticleHitFn hitCallback;
  i32 count;
  i32 frameInterval;
  i32 capacity;
  u8 animated;
  u8 autoDelete;
  ParticleQuad* quads;               // capacity: this frame's quads
  D3DScreenVertex* drawVertices;     // capacity x 6: the quads as triangles, back to front
  SortRenderList* order;             // capacity: the quads by depth
  u8 warnedFrame;                    // a frame past the sprite's was reported
};

void Particle2D_Init();
void Particle2D_Shutdown();
u16 Particle2D_GetTypeId();
int Particle2DEvent_TraceFilter();

Particle2DDynCubeObjTask* Particles_Create(QTask* parent, World* world, const Sprite* sprite, const f32 gravity[3],
                                           const f32 colour[3], const f32 size[2], f32 drawDistance, u32 drawFlags,
                                           i32 frameInterval, f32 growth, f32 lightFactor, i32 capacity,
                                           ParticleHitFn hitCallback);
// Gives the system the frame sequence of its sprite (the sprite record carries none).
void Particles_SetAnimation(Particle2DDynCubeObjTask* system, const SpriteAnimation* animation);
// Nothing when the system is full.
void Particles_Add(Particle2DDynCubeObjTask* system, const Vec3d& position, const f32 velocity[3], f32 intensity,
                   f32 spin, f32 angle, f32 sizeFactor, i16 delay, i32 lifetime);
void Particles_EmitCone(Particle2DDynCubeObjTask* system, const Vec3d& position, const f32 direction[3],
                        f32 coneAngle, f32 minSpeed, f32 maxSpeed, f32 intensity, f32 spin, f32 angle,
                        f32 sizeFactor, i16 delay, i32 lifetime);
void Particles_SetAutoDelete(Particle2DDynCubeObjTask* system, u8 on);
void Particles_SetIntensity(Particle2DDynCubeObjTask* system, f32 value);
void Particles_Translate(Particle2DDynCubeObjTask* system, const Vec3d& offset);

// What the batched draws of the frame so far did: quads drawn and draw calls made.
struct ParticleDrawStats {
  u32 quads;
  u32 drawCalls;
};
const ParticleDrawStats* Particles_GetDrawStats();
// The batched draw's primitive, bound in the Direct3D mode at start-up; where the active mode
// has no function for it, systems draw a strip per particle.
i32 Particles_GetDrawPrimitive();
void Particles_ResetDrawStats();

// The direction of a cone emission: d (normalised; zero stays zero) turned by tilt = cone x 0.5
// - r x cone and the roll pi - r' x 2 pi. Shared with the rain's drops.
Vec3f Particles_ConeDirection(const Vec3f& direction, f32 coneAngle, f32 r, f32 r2);
