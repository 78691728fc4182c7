/*
 * Runs explosions as short-lived tasks under the level's dynamic root. Explosion_Spawn picks a
 * random debris direction and hands over to Explosion0_Spawn, which stores the numbers, asks for
 * the burn mark, makes the debris container and tells the AI. The damage waits for Explosion0_Run,
 * which calls Explosion0_Burst once a pulse; a burst creates fireballs, smoke, fragments and
 * sound, then sends the blast to the target list. Fireballs and smoke count their own ticks and
 * delete themselves. Random values come from one shared state, so the number and order of draws
 * shape everything drawn later.
 */
#include "weapons/explosion.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "ai/aidetection.h"
#include "ai/aievent.h"
#include "core/error.h"
#include "core/random.h"
#include "core/tasklist.h"
#include "engine_objects/sound/soundsys.h"
#include "game/game.h"
#include "level/level.h"
#include "render/effects/particles.h"
#include "render/rigidrender.h"
#include "weapons/bullethole.h"
#include "world/dyncubetree.h"
#include "world/models/model.h"
#include "world/models/virmodel.h"
#include "world/trace.h"
#include "world/world.h"

namespace {

constexpr f32 kPi = 3.14159265f;
constexpr f32 kDebrisCone = 1.5707964f;
constexpr f32 kDebrisSpeedMin = 272.0f;
constexpr f32 kDebrisSpeedMax = 1360.0f;
constexpr f32 kGravity = 44.600887f;
constexpr f32 kSmokeRise = 2.2300444f;
constexpr f32 kSmokeColour = 12.7f;
constexpr f32 kSmokeViewDistance = 819200.0f;
constexpr u32 kLightPuffFlags = 0x1000008;
constexpr u32 kDarkPuffFlags = 0x1000010;

u16 g_explosionType = kQTaskTypeUndefined;
u16 g_fireballType = kQTaskTypeUndefined;
u16 g_fragmentType = kQTaskTypeUndefined;
u16 g_smokeType = kQTaskTypeUndefined;
TextureRecord* g_burnTexture = nullptr;
Sprite* g_smokeSprite = nullptr;
RandState g_ownRandom{};  // without a running game (tools, tests)

// Each call advances the shared state, so adding, dropping or reordering draws changes all later
// values.
f32 Draw() { return f32(Rand_Float(Explosion_GetRandom())); }

World* CurrentWorld() {
  World* w = Game_GetWorld();
  return w ? w : World_GetCurrent();
}

// Bullets, sight lines, movement and AI eyes pass through a fireball.
void AnswerNo(QTask*, void* record) { *static_cast<u8*>(record) = 0; }

// A missing model is fatal here, so FireBall_Spawn does not test for one.
VirModel* FindModel(const char* name) {
  VirModel* model = VirModel_Find(name);
  if (!model) Sys_Fatal("VirModel is null");
  return model;
}

void Explosion0_Create(QTask* task, void*) {
  Explosion0* e = QTask_As<Explosion0>(task);
  // The QTask part in front belongs to the task system and is left alone.
  std::memset(reinterpret_cast<u8*>(e) + sizeof(QTask), 0, sizeof(Explosion0) - sizeof(QTask));
}

// Gives up only the handle. The container and its flying fragments outlive the explosion;
// Explosion0_Burst has told it to go once it is empty.
void Explosion0_Delete(QTask* task, void*) {
  Explosion0* e = QTask_As<Explosion0>(task);
  if (e->debris) QTaskHandle_Release(e->debris);
  e->debris = nullptr;
}

// The first pulse waits the whole interval: 10 gives nine idle Runs and a burst on the tenth, and
// 0 bursts on the first. Later waits are random, and an interval of 0 skips the draw, so that
// Rand_Int is not asked for a number out of none.
void Explosion0_Run(QTask* task, void*) {
  Explosion0* e = QTask_As<Explosion0>(task);
  if (e->pulseTimer != 0) --e->pulseTimer;
  if (e->pulseTimer != 0 || e->pulsesLeft == 0) return;
  Explosion0_Burst(e);
  if (--e->pulsesLeft == 0) {
    QTask_Delete(task);
    return;
  }
  e->pulseTimer = e->pulseInterval > 0 ? i32(Rand_Int(Explosion_GetRandom(), u32(e->pulseInterval))) : 0;
}

FireBall* Ball(QTask* t) { return QTask_As<FireBall>(t); }

void FireBall_Create(QTask* task, void*) {
  FireBall* f = Ball(task);
  DynCubeObj_Init(task);
  World* world = CurrentWorld();
  RigidDynCubeObj_InitTransform(world, task, nullptr);
  // -1 means no animation frame, and FireBall_Draw then leaves the model's frame alone.
  f->frame = -1;
  f->lifeLeft = f->lifeTotal = f->delay = f->animLength = 0;
  f->scale = 0.0f;
  // Filed at the origin for now; FireBall_Spawn moves it once the model, and with it the radius,
  // is set.
  if (world) {
    const Vec3d origin{0, 0, 0};
    DynCubeTree_Insert(world, &f->rigid.dyn, &origin, RigidDynCubeObj_GetRadius(&f->rigid), f->rigid.category);
  }
}

ModelInstance* Instance(const VirModel* model) { return model && model->levelCount > 0 ? model->lod[0] : nullptr; }

// While delay runs, neither age nor frame changes and FireBall_Draw shows nothing, so a late ball
// still plays its whole life.
void FireBall_Run(QTask* task, void*) {
  FireBall* f = Ball(task);
  if (f->delay > 0) {
    --f->delay;
    return;
  }
  ModelInstance* instance = Instance(f->rigid.model);
  f->frame = -1;
  if (instance && Model_GetTexAnimCount(instance) > 0 && f->animLength > 0) {
    // The age as a share of animLength picks the frame: 15 ticks into an animation of 30 ticks and
    // 8 frames gives 0.5 * 8 = 4. At the full length the result would be 8, one past the end, and
    // the remainder turns it into 0.
    const u32 frames = Model_GetTexAnimFrameCount(instance, 0);
    if (frames > 0)
      f->frame = i32(u32(f32(f->lifeTotal - f->lifeLeft) / f32(f->animLength) * f32(frames)) % frames);
  }
  if (f->lifeLeft != 0)
    --f->lifeLeft;
  else
    QTask_Delete(task);
}

// Width and height are fixed, while depth grows with age: at half its life a ball of scale 2 has a
// depth of 0.5 * 2 + 0.01 = 1.01. The 0.01 keeps a new ball from being flat, and a total life of 0
// counts as fully grown instead of dividing by zero.
void FireBall_Draw(QTask* task, void* param) {
  FireBall* f = Ball(task);
  if (f->delay >= 1) return;
  const f32 grown = f->lifeTotal > 0 ? 1.0f - f32(f->lifeLeft) / f32(f->lifeTotal) : 1.0f;
  f->rigid.scale[0] = f->rigid.scale[1] = f->scale;
  f->rigid.scale[2] = grown * f->scale + 0.01f;
  // It faces the camera: z towards the eye, x level.
  const ViewRecord* view = Game_GetView();
  const Vec3d& p = f->rigid.dyn.qobj.position;
  Vec3f z{1, 0, 0};
  if (view) {
    const Vec3f d{f32(view->position.x - p.x), f32(view->position.y - p.y), f32(view->position.z - p.z)};
    // With the eye exactly on the ball there is no direction to normalize, and z keeps its start
    // value.
    if (!Vec3f_IsZero(d)) z = d, Vec3f_Normalize(z);
  }
  Mat3& m = f->rigid.orientation;
  // The length of z's horizontal part, by which x is divided. With the eye straight above or below
  // it is 0, no level x can be derived, and the ball takes the identity instead. With the eye
  // along +x, z is (1, 0, 0) and x becomes (0, 1, 0).
  const f32 level = std::sqrt(z.x * z.x + z.y * z.y);
  if (level > 0.0f) {
    const Vec3f x{-z.y / level, z.x / level, 0.0f};
    Vec3f y;
    Vec3f_Cross(y, z, x);
    const Vec3f axes[3] = {x, y, z};
    // The axes go in as columns.
    for (int c = 0; c < 3; ++c) {
      m.m[0][c] = axes[c].x;
      m.m[1][c] = axes[c].y;
      m.m[2][c] = axes[c].z;
    }
    m.counter = 0;
  } else {
    Mat3_Identity(m);
  }
  ModelInstance* instance = Instance(f->rigid.model);
  // The frame is kept in the model instance, not in the ball, so it has to be set right before
  // this ball is drawn.
  if (instance && f->frame >= 0) Model_SetTexAnimFrame(instance, 0, u32(f->frame));
  RigidDynCubeObj_Draw(task, param);
}

void FireBall_Delete(QTask* task, void*) {
  FireBall* f = Ball(task);
  if (f->rigid.world && f->rigid.dyn.node) DynCubeTree_Remove(f->rigid.world, &f->rigid.dyn);
}

void Fragment_Run(QTask* task, void* param) { SimpointObj_Run(task, param); }

ExplosionSmoke* Smoke(QTask* t) { return QTask_As<ExplosionSmoke>(t); }

void ExplosionSmoke_Create(QTask* task, void*) {
  ExplosionSmoke* s = Smoke(task);
  std::memset(reinterpret_cast<u8*>(s) + sizeof(QTask), 0, sizeof(ExplosionSmoke) - sizeof(QTask));
}

void ExplosionSmoke_Delete(QTask* task, void*) {
  // The dark puff deletes itself once empty; only its pointer is held.
  Smoke(task)->darkSmoke = nullptr;
}

// Two puffs make the cloud: a light one on the first Run and a dark one after a tenth of the time.
// With T = 150 the dark one comes when 135 ticks are left.
void ExplosionSmoke_Run(QTask* task, void*) {
  ExplosionSmoke* s = Smoke(task);
  const i32 T = s->ticksTotal;
  const i32 t = s->ticksLeft;
  if (t <= 0) {
    QTask_Delete(task);
    return;
  }
  // True on the first Run only, since ExplosionSmoke_Spawn sets both counts alike and ticksLeft
  // falls from then on.
  if (t == T) {
    const i32 life = i32((Draw() * 0.2f + 0.8f) * f32(T));
    const f32 brightness = (Draw() + 1.0f) * 0.1f;
    ExplosionSmoke_EmitPuff(s, kLightPuffFlags, s->size, 1.0f / f32(T), i32(f64(T) * 0.1), life, brightness);
  }
  if (t == i32(f64(T) * 0.9))
    s->darkSmoke = ExplosionSmoke_EmitPuff(s, kDarkPuffFlags, s->size, 1.0f / f32(T), T, 0, 0.001f);
  // The dark puff fades in, then out. With T = 150, h is 75: at 135 ticks left f is 0, at 105 it
  // is 1 - 30 / 60 = 0.5, at 75 it peaks at 1 for an intensity of 0.3, and then it falls with t
  // towards 0. No puff exists before its time or without a world.
  if (s->darkSmoke) {
    const f32 h = f32(T) * 0.5f;
    const f32 f = f32(t) <= h ? f32(t) / h : 1.0f - (f32(t) - h) / (f32(T) * 0.9f - h);
    Particles_SetIntensity(s->darkSmoke, f * 0.3f);
  }
  --s->ticksLeft;
}

// A unit vector, or the zero vector left as it is.
Vec3f Unit(Vec3f v) {
  if (!Vec3f_IsZero(v)) Vec3f_Normalize(v);
  return v;
}

}  // namespace

// The game's state is used whenever there is one, so explosions share its sequence with whatever
// else draws from it.
RandState& Explosion_GetRandom() {
  RandState* r = Game_GetRandom();
  return r ? *r : g_ownRandom;
}

// Gives two unit vectors at right angles to d and to each other. The helper a is level and square
// to d; for a vertical d that formula would give zero, so the y axis stands in. For d = (0, 0, 1),
// b lies along the x axis and c along the y axis. A zero d gives zero b and c.
void Explosion_NormalFrame(const Vec3f& d, Vec3f& b, Vec3f& c) {
  const Vec3f a = (d.x == 0.0f && d.y == 0.0f) ? Vec3f{0, 1, 0} : Unit(Vec3f{d.y, -d.x, 0.0f});
  Vec3f t;
  Vec3f_Cross(t, a, d);
  b = Unit(t);
  Vec3f_Cross(t, d, b);
  c = Unit(t);
}

u16 Explosion0_GetTypeId() { return g_explosionType; }
u16 FireBall_GetTypeId() { return g_fireballType; }
u16 Fragment_GetTypeId() { return g_fragmentType; }
u16 ExplosionSmoke_GetTypeId() { return g_smokeType; }
TextureRecord* Explosion_GetBurnTexture() { return g_burnTexture; }

QTask* Explosion_Spawn(const f64 position[3], i32 pulses, i32 interval, f32 damage, f32 innerRadius,
                       f32 falloffRange, f32 burnSize, i32 fragmentCount, i32 fireballCount,
                       const TraceResult* burnTarget, const char* debrisModel, const char* soundName,
                       i32 aiEventType, i32 aiFlags, f32 aiRange, const WeaponType* weapon) {
  // Drawn in separate statements so that the order is fixed. The smaller amount taken off z tilts
  // the debris upwards: three draws of 0.5 give (0, 0, 0.2).
  const f32 r1 = Draw();
  const f32 r2 = Draw();
  const f32 r3 = Draw();
  const f32 direction[3] = {r1 - 0.5f, r2 - 0.5f, r3 - 0.3f};
  return Explosion0_Spawn(position, pulses, interval, damage, innerRadius, falloffRange, burnSize, fragmentCount,
                          fireballCount, burnTarget, debrisModel, soundName, aiEventType, aiFlags, aiRange,
                          direction, kDebrisCone, kDebrisSpeedMin, kDebrisSpeedMax, weapon);
}

// Nothing bursts in this call, so the caller can finish its own change of state before the damage
// falls. The position is copied and may be a local of the caller. The direction need not be of
// unit length.
QTask* Explosion0_Spawn(const f64 position[3], i32 pulses, i32 interval, f32 damage, f32 innerRadius,
                        f32 falloffRange, f32 burnSize, i32 fragmentCount, i32 fireballCount,
                        const TraceResult* burnTarget, const char* debrisModel, const char* soundName,
                        i32 aiEventType, i32 aiFlags, f32 aiRange, const f32 direction[3], f32 cone,
                        f32 speedMin, f32 speedMax, const WeaponType* weapon) {
  QTask* task = QTask_New(Level_GetDynamicRoot(), g_explosionType, nullptr);
  Explosion0* e = QTask_As<Explosion0>(task);
  for (int i = 0; i < 3; ++i) e->centre[i] = position[i];
  e->pulsesLeft = pulses;
  e->pulseInterval = e->pulseTimer = interval;
  e->damage = damage;
  e->innerRadius = innerRadius;
  e->falloffRange = falloffRange;
  const Vec3f d = Unit(Vec3f{direction[0], direction[1], direction[2]});
  e->direction[0] = d.x;
  e->direction[1] = d.y;
  e->direction[2] = d.z;
  e->fragmentCone = cone;
  e->fragmentSpeedMin = speedMin;
  e->fragmentSpeedMax = speedMax;
  e->fragmentCount = fragmentCount;
  e->fireballCount = fireballCount;
  e->weapon = weapon;

  // burnTarget may be null, as it is for an ExplodeObject; no mark is then laid.
  BulletHole_Request(burnTarget, g_burnTexture, burnSize);

  std::strncpy(e->soundName, soundName ? soundName : "", kExplosionSoundNameSize - 1);
  e->soundName[kExplosionSoundNameSize - 1] = 0;

  const f32 r1 = Draw();
  const f32 r2 = Draw();
  const f32 r3 = Draw();
  constexpr f32 kTumble = 0.62831855f;
  QTask* debris = SimpointObjContainer_Create(kFragmentLife, debrisModel, "", 0.98f, 0.6f, kGravity,
                                              innerRadius * 0.00021972656f,
                                              Vec3f{r1 * kTumble, r2 * kTumble, r3 * kTumble}, 0);
  // Held by handle because the container can delete itself while later pulses are still to come.
  e->debris = debris ? QTaskHandle_New(debris) : nullptr;

  if (aiEventType != kExplosionNoAIEvent) {
    const Vec3d centre{e->centre[0], e->centre[1], e->centre[2]};
    // The event points at a local, so it is good only for the length of the broadcast. The AI
    // hears of the explosion once, at spawning, and not again at each pulse.
    const AIWorldEvent event{u32(aiEventType), 1, u32(aiFlags), aiRange, &centre, task, nullptr};
    HumanAI_BroadcastWorldEvent(&event);
  }
  return task;
}

// An inner radius of 0 leaves out the whole effect, blast and sound included; only the container
// is still told to go when empty.
void Explosion0_Burst(Explosion0* e) {
  const f32 R = e->innerRadius;
  const i32 N = e->fireballCount;
  QTask* source = nullptr;
  if (R != 0.0f) {
    // The first ball sits at the centre, starts at once and serves as the source in the blast
    // record. It has the full radius when alone and three quarters of it among others. With no
    // fireballs the source stays null.
    if (N >= 1)
      source = FireBall_Spawn(e->centre, kExplosionFireballModel, N > 1 ? 0.75f * R : R, kFireBallLife, 0,
                              kFireBallLife);
    for (i32 i = 1; i < N; ++i) {
      // Size ranges from half to three quarters of R for draws from 0 to 1. The draw thrown away
      // next still advances the random state; removing it would shift every value after it.
      const f32 size = (Draw() * 0.25f + 0.5f) * R;
      (void)Draw();
      const f32 dx = (Draw() - 0.5f) * R;
      const f32 dy = (Draw() - 0.5f) * R;
      const f32 dz = (Draw() - 0.5f) * R;
      const i32 life = i32((Draw() + 1.0f) * f32(kFireBallLife) * 0.5f);
      // Starts are spread over one ball's life plus a random part. The division is between
      // integers, so with more balls than kFireBallLife has ticks only the random part is left.
      const i32 delay = (kFireBallLife / N) * i + i32(Draw() * 15.0f);
      const f64 at[3] = {e->centre[0] + dx, e->centre[1] + dy, e->centre[2] + dz};
      FireBall_Spawn(at, kExplosionFireballModel, size, life, delay, life);
    }
    if (N >= 1) {
      // More fireballs burn longer, and the smoke with them: one ball gives 150 ticks, three give
      // 150 - 50 - 1 + 150 = 249. The sum stays below 299, so it fits the i16 delay in
      // ExplosionSmoke_EmitPuff.
      const i32 ticks = N < 2 ? 150 : i32(((150.0f - 150.0f / f32(N)) - 1.0f) + 150.0f);
      ExplosionSmoke_Spawn(e->centre, R * 0.9f, ticks);
    }
    const Vec3f d{e->direction[0], e->direction[1], e->direction[2]};
    Vec3f b, c;
    Explosion_NormalFrame(d, b, c);
    for (i32 i = 0; i < e->fragmentCount; ++i) {
      // A draw of 0.5 between 272 and 1360 gives a speed of 816.
      const f32 speed = Draw() * (e->fragmentSpeedMax - e->fragmentSpeedMin) + e->fragmentSpeedMin;
      const f32 phi = Draw() * kPi;
      const f32 theta = Draw() * e->fragmentCone;
      (void)Draw();
      const f32 ct = std::cos(theta), st = std::sin(theta);
      const f32 sp = std::sin(phi), cp = std::cos(phi);
      // theta tilts the flight away from d and phi turns it about d. At theta = 0 a fragment flies
      // straight along d, at a quarter turn square to it. As d, b and c are unit vectors at right
      // angles, the length of v is the speed.
      const f32 v[3] = {speed * (ct * d.x + st * (sp * b.x - cp * c.x)),
                        speed * (ct * d.y + st * (sp * b.y - cp * c.y)),
                        speed * (ct * d.z + st * (sp * b.z - cp * c.z))};
      Fragment_Spawn(e, e->centre, v, kFragmentSize);
    }
    if (e->soundName[0]) {
      if (QTask* sound = SoundSys_CreateSound(Level_GetDynamicRoot(), e->soundName))
        SoundSys_SetPosition(sound, e->centre);
    }
    // With no damage the explosion is only for show and the targets are not told.
    if (e->damage != 0.0f) {
      BlastRecord blast{source, e->centre, e->damage, e->innerRadius, e->falloffRange, kBlastShakeTicks, e->weapon};
      const int event = GameEvent_Explosion();
      QTaskList* targets = Game_GetExplosionTargetList();
      // A target may leave the list while it is told (a grenade set off, an object wrecked):
      // each is told once, in list order.
      for (u32 i = 0; targets && event >= 0 && i < targets->count; ++i) {
        QTask* target = targets->tasks[i];
        QTask_Call(target, event, &blast);
        // When a target leaves, the next one slides into its slot, and stepping back makes the
        // loop visit that slot again: with A, B, C and B leaving at i = 1, C is now at 1 and comes
        // next. At i = 0 the unsigned index wraps round and ++i brings it back to 0.
        if (i < targets->count && targets->tasks[i] != target) --i;
      }
    }
  }
  // Comes after the fragments are in, since an empty container told this earlier could go before
  // it receives any.
  if (QTask* debris = QTaskHandle_Get(e->debris)) SimpointObjContainer_SetDeleteWhenEmpty(debris, 1);
}

QTask* FireBall_Spawn(const f64 position[3], const char* modelName, f32 size, i32 life, i32 delay, i32 animLength) {
  VirModel* model = FindModel(modelName);
  QTask* task = QTask_New(Level_GetDynamicRoot(), g_fireballType, nullptr);
  FireBall* f = Ball(task);
  // The model must be on before the move, which reads the radius.
  RigidDynCubeObj_SetModel(task, model);
  const Vec3d at{position[0], position[1], position[2]};
  f->rigid.dyn.qobj.position = at;
  if (f->rigid.world && f->rigid.dyn.node)
    DynCubeTree_Move(f->rigid.world, &f->rigid.dyn, &at, RigidDynCubeObj_GetRadius(&f->rigid));
  // A tiny size until FireBall_Draw sets the real one.
  f->rigid.scale[0] = f->rigid.scale[1] = f->rigid.scale[2] = 0.001f;
  f->lifeLeft = f->lifeTotal = life;
  f->delay = delay;
  f->animLength = animLength;
  // The factor is 1 / 2048: with R = 8192 and several balls, the first has size 6144 and scale 3.
  f->scale = size * 0.00048828125f;
  return task;
}

QTask* ExplosionSmoke_Spawn(const f64 position[3], f32 size, i32 ticks) {
  QTask* task = QTask_New(Level_GetDynamicRoot(), g_smokeType, nullptr);
  ExplosionSmoke* s = Smoke(task);
  s->ticksLeft = s->ticksTotal = ticks;
  for (int i = 0; i < 3; ++i) s->position[i] = position[i];
  s->size = size;
  s->darkSmoke = nullptr;
  return task;
}

// Gives null once the container is gone, which can happen in later pulses. The three draws come
// before that test, so the random sequence is the same either way.
QTask* Fragment_Spawn(Explosion0* explosion, const f64 position[3], const f32 velocity[3], f32 size) {
  const f32 r1 = Draw();
  const f32 r2 = Draw();
  const f32 r3 = Draw();
  constexpr f32 k = 0.03141593f;
  Mat3 m;
  // The draws have names because C++ leaves the order in which arguments are evaluated open.
  Mat3_FromAngles(m, r3 * k, r2 * k, r1 * k);
  QTask* debris = QTaskHandle_Get(explosion->debris);
  if (!debris) return nullptr;
  QTask* task = SimpointObj_Create(debris, g_fragmentType, Vec3d{position[0], position[1], position[2]}, m,
                                   Vec3f{velocity[0], velocity[1], velocity[2]});
  Fragment* f = QTask_As<Fragment>(task);
  const f32 scale = size * 0.00048828125f;
  f->simpoint.rigid.scale[0] = f->simpoint.rigid.scale[1] = f->simpoint.rigid.scale[2] = scale;
  f->scale = scale;
  // Copied from the container, so that the fragment's total life agrees with the one it was
  // created under.
  f->lifeTotal = QTask_As<SimpointObjContainer>(debris)->lifetime;
  return task;
}

// Gives null without a world, and the caller must allow for it. Each puff is a particle task of
// its own under the dynamic root, set to delete itself, so the smoke task does not free it.
Particle2DDynCubeObjTask* ExplosionSmoke_EmitPuff(ExplosionSmoke* smoke, u32 renderFlags, f32 size, f32 growth,
                                                  i32 delay, i32 lifetime, f32 brightness) {
  World* world = CurrentWorld();
  if (!world) return nullptr;
  const f32 gravity[3] = {0.0f, 0.0f, kSmokeRise};
  const f32 colour[3] = {kSmokeColour, kSmokeColour, kSmokeColour};
  const f32 extent[2] = {size, size};
  Particle2DDynCubeObjTask* p = Particles_Create(Level_GetDynamicRoot(), world, g_smokeSprite, gravity, colour, extent,
                                                 kSmokeViewDistance, renderFlags, 0, growth, 0.0f, 1, nullptr);
  Particles_SetAutoDelete(p, 1);
  const f32 angle = Draw() * 2.0f * kPi;
  const f32 spin = (0.5f - Draw()) * 0.018849557f;
  const f32 velocity[3] = {0.0f, 0.0f, 1.0f};
  Particles_Add(p, Vec3d{smoke->position[0], smoke->position[1], smoke->position[2]}, velocity, brightness, spin,
                angle, 1.0f, i16(delay), lifetime);
  return p;
}

// The types of rigid objects and simple debris must be defined before this runs, as FireBall and
// Fragment derive from them. Resetting the private random state makes runs without a game start
// from the same sequence.
void Explosion_Init() {
  Rand_Reset(g_ownRandom);
  g_explosionType = QTaskType_Define("Explosion0", sizeof(Explosion0), QTask_GetBaseType(), 32);
  QTaskType_SetHandler(g_explosionType, QTaskEvent_Create, Explosion0_Create);
  QTaskType_SetHandler(g_explosionType, QTaskEvent_Run, Explosion0_Run);
  QTaskType_SetHandler(g_explosionType, QTaskEvent_Delete, Explosion0_Delete);

  g_fireballType = QTaskType_Define("FireBall", sizeof(FireBall), RigidDynCubeObj_GetTypeId(), 96);
  QTaskType_SetHandler(g_fireballType, QTaskEvent_Create, FireBall_Create);
  QTaskType_SetHandler(g_fireballType, QTaskEvent_Draw, FireBall_Draw);
  QTaskType_SetHandler(g_fireballType, QTaskEvent_Run, FireBall_Run);
  QTaskType_SetHandler(g_fireballType, QTaskEvent_Delete, FireBall_Delete);
  // These ids may not be allocated in every setup; an event without one is passed over.
  for (int event : {GameEvent_ShotTraceFilter(), GameEvent_SightTraceFilter(), GameEvent_CollisionTraceFilter(),
                    int(QTaskEvent_TraceExclude), AIDetection_GetSightRayEventId()})
    QTaskType_SetHandlerIfAllocated(g_fireballType, event, AnswerNo);

  g_fragmentType = QTaskType_Define("Fragment", sizeof(Fragment), SimpointObj_GetTypeId(), 160);
  QTaskType_SetHandler(g_fragmentType, QTaskEvent_Run, Fragment_Run);
  QTaskType_SetHandler(g_fragmentType, QTaskEvent_TraceExclude, AnswerNo);

  g_smokeType = QTaskType_Define("ExplosionSmoke", sizeof(ExplosionSmoke), QTask_GetBaseType(), 64);
  QTaskType_SetHandler(g_smokeType, QTaskEvent_Create, ExplosionSmoke_Create);
  QTaskType_SetHandler(g_smokeType, QTaskEvent_Run, ExplosionSmoke_Run);
  QTaskType_SetHandler(g_smokeType, QTaskEvent_Delete, ExplosionSmoke_Delete);

  g_burnTexture = Game_RegisterTexture("burn1.tex");
  g_smokeSprite = Game_RegisterSprite("smoke2.spr");
}

// Types go in the reverse order of Init. Each id is reset, so a second call finds nothing to
// undefine. The texture and sprite were registered through the game and are only forgotten here.
void Explosion_Shutdown() {
  for (u16* t : {&g_smokeType, &g_fragmentType, &g_fireballType, &g_explosionType}) {
    if (*t != kQTaskTypeUndefined) QTaskType_Undefine(*t);
    *t = kQTaskTypeUndefined;
  }
  g_burnTexture = nullptr;
  g_smokeSprite = nullptr;
}
