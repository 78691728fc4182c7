// Generated figures: a human skeleton made from a build and a height, its motions made from
// poses (walk and run cycles, postures, aiming, firing, reloading, throwing, hits, deaths ...)
// with the root motion and the animation events the bodies wait for, and a low-poly mesh that
// fits the skeleton at rest. A skeleton source names the motions it wants by index; this file
// turns each into key frames, so that no key is typed by hand.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

#include "tools/tolvar-content/content.h"

namespace {

constexpr f32 kUnitsPerMetre = 4096.0f;
constexpr f32 kTicksPerSecond = 4800.0f;  // animation time
constexpr u32 kLoopFlag = 0x80000000u;
constexpr f32 kPi = 3.14159265f;
constexpr f32 kDegree = kPi / 180.0f;

// The animation events the bodies wait for.
constexpr u32 kEventFootstep = 1010;
constexpr u32 kEventGrenadeRelease = 11;
constexpr u32 kEventKickBlow = 12;

enum Bone : u32 {
  Hips, Spine, Chest, Neck, Head, Crown, ClavicleL, ClavicleR,
  ThighL, ShinL, FootL, ToesL, HeelL, SoleL,
  ThighR, ShinR, FootR, ToesR, HeelR, SoleR,
  UpperArmR, ForearmR, HandR, FingersR, ThumbR,
  UpperArmL, ForearmL, HandL, FingersL, ThumbL,
};

// The bones of a 1.82 m male figure: name, parent, offset from the parent in metres (x to the
// figure's right, y forward, z up), and the half thickness around the bone that meets the
// ground.
struct BoneRow {
  const char* name;
  i32 parent;
  f32 x, y, z;
  f32 reach;
};
constexpr BoneRow kBones[kFigureBones] = {
    {"hips", -1, 0, 0, 0.95f, 0.10f},          {"spine", Hips, 0, 0, 0.12f, 0.10f},
    {"chest", Spine, 0, 0, 0.22f, 0.12f},      {"neck", Chest, 0, 0, 0.22f, 0.05f},
    {"head", Neck, 0, 0, 0.08f, 0.10f},        {"crown", Head, 0, 0, 0.23f, 0.02f},
    {"clavicle_l", Chest, -0.06f, 0, 0.18f, 0.05f}, {"clavicle_r", Chest, 0.06f, 0, 0.18f, 0.05f},
    {"thigh_l", Hips, -0.1f, 0, -0.04f, 0.08f}, {"shin_l", ThighL, 0, 0, -0.43f, 0.06f},
    {"foot_l", ShinL, 0, 0, -0.42f, 0.04f},    {"toes_l", FootL, 0, 0.12f, -0.04f, 0.01f},
    {"heel_l", FootL, 0, -0.04f, -0.04f, 0.01f}, {"sole_l", FootL, 0, 0.04f, -0.04f, 0.01f},
    {"thigh_r", Hips, 0.1f, 0, -0.04f, 0.08f}, {"shin_r", ThighR, 0, 0, -0.43f, 0.06f},
    {"foot_r", ShinR, 0, 0, -0.42f, 0.04f},    {"toes_r", FootR, 0, 0.12f, -0.04f, 0.01f},
    {"heel_r", FootR, 0, -0.04f, -0.04f, 0.01f}, {"sole_r", FootR, 0, 0.04f, -0.04f, 0.01f},
    {"upperarm_r", ClavicleR, 0.14f, 0, 0, 0.05f}, {"forearm_r", UpperArmR, 0, 0, -0.28f, 0.05f},
    {"hand_r", ForearmR, 0, 0, -0.25f, 0.04f}, {"fingers_r", HandR, 0, 0, -0.08f, 0.02f},
    {"thumb_r", HandR, 0, 0.03f, -0.03f, 0.02f}, {"upperarm_l", ClavicleL, -0.14f, 0, 0, 0.05f},
    {"forearm_l", UpperArmL, 0, 0, -0.28f, 0.05f}, {"hand_l", ForearmL, 0, 0, -0.25f, 0.04f},
    {"fingers_l", HandL, 0, 0, -0.08f, 0.02f}, {"thumb_l", HandL, 0, 0.03f, -0.03f, 0.02f},
};
constexpr f32 kRowHeight = 1.82f;

// ---- rotations ----

struct V3 {
  f32 x = 0, y = 0, z = 0;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

struct Q {
  f32 x = 0, y = 0, z = 0, w = 1;
};
Q operator*(Q a, Q b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
Q Conj(Q q) { return {-q.x, -q.y, -q.z, q.w}; }
Q About(f32 ax, f32 ay, f32 az, f32 degrees) {
  const f32 h = degrees * kDegree / 2, s = std::sin(h);
  return {ax * s, ay * s, az * s, std::cos(h)};
}
V3 Turn(Q q, V3 v) {
  const Q r = q * Q{v.x, v.y, v.z, 0} * Conj(q);
  return {r.x, r.y, r.z};
}

// A bone's turn relative to its parent: degrees about x (a hanging limb swings forward), then
// about y (it swings to the figure's left), then about z (it turns to the left).
struct Turn3 {
  f32 x = 0, y = 0, z = 0;
};
Q QuatOf(const Turn3& t) { return About(0, 0, 1, t.z) * About(0, 1, 0, t.y) * About(1, 0, 0, t.x); }

// ---- poses ----

enum class Carry { Rifle, Pistol, Launcher, Empty };
enum class Hold { Low, Aim, Port, Free };

struct Pose {
  std::array<Turn3, kFigureBones> turn{};
  bool levelGun = true;  // the weapon hand keeps the weapon pointing along the body's forward axis
  f32 gunPitch = 0;      // degrees up from level
  f32 lift = 0;          // metres above the ground (a leap, a roll, a body thrown by a blast)
  f32 tx = 0, ty = 0;    // root travel from the start of the motion, metres
  Turn3& operator[](u32 b) { return turn[b]; }
};

Pose Mix(const Pose& a, const Pose& b, f32 k) {
  Pose p = k < 0.5f ? a : b;
  for (u32 i = 0; i < kFigureBones; ++i) {
    p.turn[i].x = a.turn[i].x + (b.turn[i].x - a.turn[i].x) * k;
    p.turn[i].y = a.turn[i].y + (b.turn[i].y - a.turn[i].y) * k;
    p.turn[i].z = a.turn[i].z + (b.turn[i].z - a.turn[i].z) * k;
  }
  p.gunPitch = a.gunPitch + (b.gunPitch - a.gunPitch) * k;
  p.lift = a.lift + (b.lift - a.lift) * k;
  p.tx = a.tx + (b.tx - a.tx) * k;
  p.ty = a.ty + (b.ty - a.ty) * k;
  return p;
}

// The arms as the carried thing wants them held; the legs and trunk are left.
void Arms(Pose& p, Carry c, Hold h) {
  Turn3 ur, fr, ul, fl;
  p.levelGun = c != Carry::Empty;
  p.gunPitch = 0;
  if (c == Carry::Empty || h == Hold::Free) {
    ur = {5, -8, 0}, fr = {15, 0, 0}, ul = {5, 8, 0}, fl = {15, 0, 0};
    if (h == Hold::Aim) ur = {60, 5, 0}, fr = {40, 0, 0}, ul = {60, -5, 0}, fl = {40, 0, 0};
    if (h == Hold::Port) ur = {10, -10, 0}, fr = {80, 0, 0}, ul = {10, 10, 0}, fl = {80, 0, 0};
  } else if (c == Carry::Rifle) {
    if (h == Hold::Low) ur = {15, -12, 0}, fr = {55, 0, 0}, ul = {40, -25, 0}, fl = {60, 0, -20}, p.gunPitch = -15;
    if (h == Hold::Aim) ur = {70, -40, 0}, fr = {40, 0, 10}, ul = {75, -30, 0}, fl = {15, 0, 0};
    if (h == Hold::Port) ur = {25, -15, 0}, fr = {85, 0, 0}, ul = {45, -25, 0}, fl = {85, 0, -20}, p.gunPitch = 25;
  } else if (c == Carry::Pistol) {
    if (h == Hold::Low) ur = {10, -5, 0}, fr = {35, 0, 0}, ul = {5, 8, 0}, fl = {20, 0, 0}, p.gunPitch = -30;
    if (h == Hold::Aim) ur = {85, 12, 0}, fr = {5, 0, 0}, ul = {80, -25, 0}, fl = {20, 0, 0};
    if (h == Hold::Port) ur = {20, -8, 0}, fr = {90, 0, 0}, ul = {10, 8, 0}, fl = {80, 0, 0}, p.gunPitch = 40;
  } else {  // a launcher on the right shoulder
    if (h == Hold::Low) ur = {25, -25, 0}, fr = {105, 0, 0}, ul = {50, -20, 0}, fl = {40, 0, 0};
    if (h == Hold::Aim) ur = {40, -45, 0}, fr = {110, 0, 0}, ul = {70, -30, 0}, fl = {25, 0, 0};
    if (h == Hold::Port) ur = {20, -25, 0}, fr = {115, 0, 0}, ul = {40, -15, 0}, fl = {60, 0, 0};
  }
  p[UpperArmR] = ur, p[ForearmR] = fr, p[UpperArmL] = ul, p[ForearmL] = fl;
  p[FingersR] = {c == Carry::Empty ? 10.0f : 60.0f, 0, 0};
  p[FingersL] = {20, 0, 0};
}

// Standing, knees soft.
Pose Stand(Carry c, Hold h = Hold::Low) {
  Pose p;
  p[ThighL] = {4, 2, 0}, p[ShinL] = {-6, 0, 0}, p[FootL] = {2, -2, 0};
  p[ThighR] = {4, -2, 0}, p[ShinR] = {-6, 0, 0}, p[FootR] = {2, 2, 0};
  if (h == Hold::Aim && c != Carry::Empty) {
    // The aiming stance: the left foot forward, the trunk turned to the gun.
    p[ThighL] = {18, 4, 0}, p[ShinL] = {-10, 0, 0}, p[FootL] = {-8, -4, 0};
    p[ThighR] = {-8, -6, 0}, p[ShinR] = {-6, 0, 0}, p[FootR] = {14, 6, 0};
    p[Spine] = {4, 0, c == Carry::Pistol ? 0.0f : 12.0f}, p[Head] = {6, 0, c == Carry::Pistol ? 0.0f : -12.0f};
  }
  Arms(p, c, h);
  return p;
}

// Kneeling on the right knee, the left foot forward.
Pose Kneel(Carry c, Hold h = Hold::Low) {
  Pose p;
  p[ThighL] = {85, 4, 0}, p[ShinL] = {-88, 0, 0}, p[FootL] = {3, 0, 0};
  p[ThighR] = {-5, -4, 0}, p[ShinR] = {-95, 0, 0}, p[FootR] = {10, 0, 0}, p[ToesR] = {-40, 0, 0};
  p[Spine] = {8, 0, h == Hold::Aim ? 10.0f : 0.0f}, p[Head] = {-4, 0, h == Hold::Aim ? -10.0f : 0.0f};
  Arms(p, c, h);
  return p;
}

// Lying on the front, head forward, the weapon held out in front.
Pose Prone(Carry c, Hold h = Hold::Aim) {
  Pose p;
  p[Hips] = {-90, 0, 0};
  p[Spine] = {4, 0, 0}, p[Chest] = {8, 0, 0}, p[Neck] = {-40, 0, 0}, p[Head] = {-30, 0, 0};
  p[ThighL] = {0, 12, 0}, p[ShinL] = {-10, 0, 0}, p[FootL] = {60, 0, 0};
  p[ThighR] = {0, -12, 0}, p[ShinR] = {-10, 0, 0}, p[FootR] = {60, 0, 0};
  Arms(p, c, h);
  // The arms reach overhead, which lying down is forward.
  if (c == Carry::Empty || h == Hold::Free) {
    p[UpperArmR] = {130, -30, 0}, p[ForearmR] = {60, 0, 0}, p[UpperArmL] = {130, 30, 0}, p[ForearmL] = {60, 0, 0};
  } else {
    p[UpperArmR] = {150, -25, 0}, p[ForearmR] = {35, 0, 0}, p[UpperArmL] = {160, 15, 0}, p[ForearmL] = {20, 0, 0};
  }
  return p;
}

// One phase (0 to 1) of a gait: the left heel strikes at 0, the right at 0.5. `stride` is the
// thigh's swing in degrees, `knee` the swinging knee's bend.
Pose Gait(Pose p, f32 phase, f32 stride, f32 knee, f32 lean) {
  auto leg = [&](u32 thigh, f32 ph) {
    const f32 s = std::cos(2 * kPi * ph);  // 1 at the heel strike, -1 at the push-off
    const f32 swing = std::sin(2 * kPi * ph) < 0 ? -std::sin(2 * kPi * ph) : 0.0f;  // the second half
    p[thigh].x = stride * s + knee * 0.35f * swing;
    p[thigh + 1].x = -(8 + knee * swing + 6 * (1 - s));
    p[thigh + 2].x = -0.5f * (p[thigh].x + p[thigh + 1].x);
  };
  leg(ThighL, phase);
  leg(ThighR, phase + 0.5f);
  p[Spine].x += lean;
  p[Spine].z = 6 * std::cos(2 * kPi * phase);  // the hips turn with the stride
  p[Head].x -= lean * 0.6f;
  return p;
}

// ---- motions ----

struct Key {
  f32 time;  // seconds
  Pose pose;
};
struct Event {
  u32 id;
  f32 time;
  u32 bone;  // the event's offset is this bone's point at that time, from the root
};
struct Motion {
  f32 length = 1;
  bool loop = false;
  f32 travelX = 0, travelY = 0;  // loops: the root travel over one cycle
  std::vector<Key> keys;
  std::vector<Event> events;
};

// The arguments of a motion line: a speed, a side, a kind, and what the hands carry.
struct Args {
  f32 speed = 0;
  i32 side = 0;  // -1 left, 1 right
  std::string kind;
  Carry carry = Carry::Rifle;
};

Carry CarryOf(const std::string& word) {
  if (word == "pistol") return Carry::Pistol;
  if (word == "launcher") return Carry::Launcher;
  if (word == "empty") return Carry::Empty;
  return Carry::Rifle;
}

Motion Hold1(const Pose& p, f32 length = 2.0f, u32 breathe = Chest) {
  Motion m;
  m.length = length;
  m.loop = true;
  Pose q = p;
  q[breathe].x += 2;
  m.keys = {{0, p}, {length / 2, q}};
  return m;
}

Motion Between(const Pose& from, const Pose& to, f32 length) {
  Motion m;
  m.length = length;
  m.keys = {{0, from}, {length * 0.5f, Mix(from, to, 0.6f)}, {length, to}};
  return m;
}

// A gait cycle: four keys, two footsteps.
Motion Cycle(const Pose& base, f32 speed, f32 stepLength, f32 stride, f32 knee, f32 lean, bool swingArms) {
  Motion m;
  m.loop = true;
  m.length = 2 * stepLength / speed;
  m.travelY = 2 * stepLength;
  for (int i = 0; i < 4; ++i) {
    const f32 phase = 0.25f * f32(i);
    Pose p = Gait(base, phase, stride, knee, lean);
    if (swingArms) {
      const f32 s = std::cos(2 * kPi * phase);
      p[UpperArmL].x = -stride * 0.8f * s, p[UpperArmR].x = stride * 0.8f * s;
      p[ForearmL].x = p[ForearmR].x = 20 + knee * 0.2f;
    }
    p.ty = m.travelY * phase;
    m.keys.push_back({m.length * phase, p});
  }
  m.events = {{kEventFootstep, 0, HeelL}, {kEventFootstep, m.length / 2, HeelR}};
  return m;
}

Motion Recoil(const Pose& aim, Carry c, f32 length) {
  Pose kick = aim;
  kick[Spine].x -= c == Carry::Launcher ? 8 : 4;
  kick[Head].x -= 3;
  kick[ForearmR].x += c == Carry::Pistol ? 18 : 6;
  kick[UpperArmR].x += 4;
  kick.gunPitch = c == Carry::Pistol ? 14 : 5;
  Motion m;
  m.length = length;
  m.loop = true;
  m.keys = {{0, kick}, {length * 0.4f, aim}};
  return m;
}

Motion Reload(const Pose& base, Carry c) {
  Pose tilt = base, reach = base, seat = base;
  tilt.gunPitch = -35;
  tilt[Head].x += 15;
  reach[UpperArmL] = {-15, 10, 0}, reach[ForearmL] = {70, 0, 0};  // the left hand at the belt
  reach.gunPitch = -35;
  reach[Head].x += 15;
  seat[UpperArmL] = {35, -30, 0}, seat[ForearmL] = {85, 0, -20};  // the new clip in
  seat.gunPitch = -25;
  seat[Head].x += 12;
  if (c == Carry::Launcher) {
    reach[UpperArmL] = {-40, 30, 0}, reach[ForearmL] = {100, 0, 0};  // over the shoulder, a rocket
    seat[UpperArmL] = {20, -10, 0}, seat[ForearmL] = {120, 0, 0};
  }
  Motion m;
  m.length = 2.0f;
  m.keys = {{0, base}, {0.35f, tilt}, {0.8f, reach}, {1.4f, seat}, {2.0f, base}};
  return m;
}

// The grenade thrown overarm with the left hand; it leaves the hand at the release event.
Motion Throw(Carry c) {
  const Pose stand = Stand(c);
  Pose wind = stand, release = stand, follow = stand;
  wind[UpperArmL] = {-70, 35, 0}, wind[ForearmL] = {60, 0, 0}, wind[Spine].z = 30, wind[Spine].x = -8;
  wind[ThighL].x = 20, wind[ShinL].x = -10;
  release[UpperArmL] = {160, 10, 0}, release[ForearmL] = {10, 0, 0}, release[Spine].z = -20, release[Spine].x = 12;
  release[ThighL].x = 25, release[ShinL].x = -10;
  follow[UpperArmL] = {70, -20, 0}, follow[ForearmL] = {20, 0, 0}, follow[Spine].z = -25, follow[Spine].x = 18;
  Motion m;
  m.length = 1.4f;
  m.keys = {{0, stand}, {0.45f, wind}, {0.7f, release}, {1.0f, follow}, {1.4f, stand}};
  m.events = {{kEventGrenadeRelease, 0.7f, HandL}};
  return m;
}

// A front kick with the right foot; the blow lands at its event.
Motion Kick(Carry c) {
  const Pose stand = Stand(c);
  Pose chamber = stand, strike = stand;
  chamber[ThighR] = {75, 0, 0}, chamber[ShinR] = {-110, 0, 0}, chamber[Spine].x = -10;
  strike[ThighR] = {85, 0, 0}, strike[ShinR] = {-5, 0, 0}, strike[FootR] = {-30, 0, 0}, strike[Spine].x = -20;
  Motion m;
  m.length = 1.0f;
  m.keys = {{0, stand}, {0.3f, chamber}, {0.45f, strike}, {0.7f, chamber}, {1.0f, stand}};
  m.events = {{kEventKickBlow, 0.45f, ToesR}};
  return m;
}

// A roll to the side along the ground, standing or kneeling at the start, kneeling at the end.
Motion Roll(Carry c, i32 side, bool fromKneel) {
  const Pose start = fromKneel ? Kneel(c) : Stand(c), end = Kneel(c);
  Pose tuck = Kneel(c, Hold::Port);
  tuck[ThighR] = tuck[ThighL] = {110, 0, 0};
  tuck[ShinR] = tuck[ShinL] = {-130, 0, 0};
  tuck[Spine].x = 35, tuck[Chest].x = 20, tuck[Head].x = 30;
  Motion m;
  m.length = 1.0f;
  const f32 dir = f32(side);  // -1 toward the figure's left (-x)
  for (int i = 1; i <= 3; ++i) {
    Pose p = tuck;
    p[Hips].y = -dir * 120.0f * f32(i);  // over the shoulder, once round
    p.lift = 0.1f;
    p.tx = dir * 0.45f * f32(i);
    m.keys.push_back({0.2f + 0.2f * f32(i - 1), p});
  }
  Pose last = end;
  last.tx = dir * 1.6f;
  m.keys.insert(m.keys.begin(), {0, start});
  m.keys.push_back({1.0f, last});
  return m;
}

// A hit: the part struck gives way and the body recovers.
Motion Hit(Carry c, const std::string& where, bool prone) {
  const Pose base = prone ? Prone(c) : Stand(c);
  Pose jolt = base;
  if (where == "front" || where == "head") {
    jolt[Spine].x -= 18, jolt[Chest].x -= 8, jolt[Head].x -= where == "head" ? 35 : 15;
    jolt.ty = -0.15f;
  } else if (where == "back") {
    jolt[Spine].x += 20, jolt[Head].x += 15;
    jolt.ty = 0.15f;
  } else if (where == "arm_l" || where == "arm_r") {
    const f32 s = where == "arm_l" ? 1.0f : -1.0f;
    jolt[Spine].z = 25 * s, jolt[Spine].y = 8 * s;
    jolt[where == "arm_l" ? UpperArmL : UpperArmR] = {-35, 30 * s, 0};
    jolt[where == "arm_l" ? ForearmL : ForearmR] = {30, 0, 0};
  } else {  // a leg buckles
    const u32 thigh = where == "leg_l" ? ThighL : ThighR;
    jolt[thigh].x = 25, jolt[thigh + 1].x = -70, jolt[thigh + 2].x = 35;
    jolt[Spine].x += 12, jolt[Spine].y = where == "leg_l" ? 10.0f : -10.0f;
  }
  if (prone) jolt[Hips].x = -90, jolt[Spine].y = 15;
  Motion m;
  m.length = 0.8f;
  Pose back = base;
  back.tx = jolt.tx * 0.5f, back.ty = jolt.ty;
  m.keys = {{0, base}, {0.15f, jolt}, {0.8f, back}};
  return m;
}

// Falling down dead: the knees go, the body falls on its back, on its front or on a side and
// comes to rest; `travel` metres along y (negative: backward), thrown when `blast`.
Motion Death(Carry c, const std::string& kind) {
  Pose start = kind == "kneel" ? Kneel(c) : kind == "prone" ? Prone(c) : Stand(c);
  Pose fall = start, rest = start;
  Motion m;
  m.length = 1.4f;
  auto limp = [](Pose& p) {
    p.levelGun = false;  // the weapon is dropped
    p[UpperArmR] = {20, -50, 0}, p[ForearmR] = {20, 0, 0}, p[UpperArmL] = {25, 55, 0}, p[ForearmL] = {15, 0, 0};
    p[FingersR] = p[FingersL] = {10, 0, 0};
    p[ThighL] = {5, 10, 0}, p[ShinL] = {-15, 0, 0}, p[ThighR] = {10, -8, 0}, p[ShinR] = {-25, 0, 0};
    p[FootL] = p[FootR] = {30, 0, 0};
  };
  if (kind == "back" || kind == "blast" || kind == "head") {
    fall[ThighL].x = fall[ThighR].x = 35, fall[ShinL].x = fall[ShinR].x = -60, fall[Spine].x = -25;
    fall[Hips].x = 30, fall[Head].x = kind == "head" ? -45.0f : -20.0f;
    limp(rest);
    rest[Hips].x = 90, rest[Head].x = -10, rest[Head].z = 35;
    const f32 travel = kind == "blast" ? -3.2f : -0.9f;
    fall.ty = travel * 0.45f, rest.ty = travel;
    if (kind == "blast") fall.lift = 0.6f, m.length = 1.6f;
  } else if (kind == "front" || kind == "blastfront" || kind == "crumple") {
    fall[ThighL].x = fall[ThighR].x = 60, fall[ShinL].x = fall[ShinR].x = -95, fall[Spine].x = 30;
    fall[Hips].x = kind == "crumple" ? -20.0f : -35.0f;
    limp(rest);
    rest[Hips].x = -90, rest[Neck].x = -10, rest[Head].z = -60;
    rest[UpperArmR] = {150, -40, 0}, rest[UpperArmL] = {120, 50, 0};
    const f32 travel = kind == "blastfront" ? 2.6f : kind == "crumple" ? 0.4f : 0.9f;
    fall.ty = travel * 0.45f, rest.ty = travel;
    if (kind == "blastfront") fall.lift = 0.5f, m.length = 1.6f;
  } else if (kind == "side_l" || kind == "side_r" || kind == "kneel") {
    const f32 s = kind == "side_r" ? -1.0f : 1.0f;  // falling to the figure's left or right
    fall[Spine].y = 25 * s, fall[Spine].z = 30 * s, fall[ThighL].x = fall[ThighR].x = 40;
    fall[ShinL].x = fall[ShinR].x = -70, fall[Hips].y = 35 * s;
    limp(rest);
    rest[Hips].y = 90 * s, rest[Spine].y = 10 * s, rest[Head].y = 15 * s, rest[ThighL].x = 30, rest[ShinL].x = -60;
    fall.tx = -0.3f * s, rest.tx = -0.7f * s;
  } else {  // prone: a last jerk and the body goes slack where it lies
    fall[Spine].y = 10, fall[Head].x = 15, fall[Neck].x = -60;
    limp(rest);
    rest[Hips].x = -90, rest[Neck].x = -5, rest[Head].z = 70;
    rest[UpperArmR] = {120, -50, 0}, rest[UpperArmL] = {140, 40, 0};
    m.length = 1.0f;
  }
  m.keys = {{0, start}, {m.length * 0.4f, fall}, {m.length, rest}};
  return m;
}

// The motions by name: what each line of a skeleton source can ask for.
using MotionMaker = std::function<Motion(const Args&)>;
const std::map<std::string, MotionMaker>& Makers() {
  static const std::map<std::string, MotionMaker> makers = {
      {"stand", [](const Args& a) { return Hold1(Stand(a.carry)); }},
      {"idle",
       [](const Args& a) {
         // Looking about, shifting the weight.
         const Pose s = Stand(a.carry);
         Pose left = s, right = s, shift = s;
         left[Neck].z = 25, left[Head].z = 30, left[Spine].z = 10;
         right[Neck].z = -25, right[Head].z = -30, right[Spine].z = -10;
         shift[ThighL].y = 6, shift[ThighR].y = 6, shift[Spine].y = -4;
         Motion m;
         m.length = 4.0f;
         m.keys = {{0, s}, {1.0f, left}, {2.0f, shift}, {3.0f, right}, {4.0f, s}};
         return m;
       }},
      {"stunned",
       [](const Args&) {
         // Hands to the head, reeling.
         Pose s = Stand(Carry::Empty), a = s, b = s;
         for (Pose* p : {&a, &b}) {
           (*p)[UpperArmR] = {110, -45, 0}, (*p)[ForearmR] = {120, 0, 0};
           (*p)[UpperArmL] = {110, 45, 0}, (*p)[ForearmL] = {120, 0, 0};
           (*p)[Spine].x = 25, (*p)[Head].x = 20;
         }
         a[Spine].y = 12, b[Spine].y = -12, a[ThighL].x = 15, b[ThighR].x = 15;
         Motion m;
         m.length = 3.0f;
         m.keys = {{0, s}, {0.4f, a}, {1.4f, b}, {2.4f, a}, {3.0f, s}};
         return m;
       }},
      {"walk", [](const Args& a) { return Cycle(Stand(a.carry), a.speed, 0.75f, 22, 40, 3, a.carry == Carry::Empty); }},
      {"run",
       [](const Args& a) { return Cycle(Stand(a.carry, Hold::Port), a.speed, 1.2f, 38, 95, 12, a.carry == Carry::Empty); }},
      {"panic",
       [](const Args& a) {
         Pose p = Stand(Carry::Empty);
         p[UpperArmR] = {130, -40, 0}, p[ForearmR] = {110, 0, 0}, p[UpperArmL] = {130, 40, 0}, p[ForearmL] = {110, 0, 0};
         p.levelGun = a.carry != Carry::Empty;
         return Cycle(p, a.speed, 1.2f, 40, 100, 20, false);
       }},
      {"advance", [](const Args& a) { return Cycle(Stand(a.carry, Hold::Aim), a.speed, 0.6f, 18, 35, 6, false); }},
      {"advancefire",
       [](const Args& a) {
         Motion m = Cycle(Stand(a.carry, Hold::Aim), a.speed, 0.6f, 18, 35, 6, false);
         for (size_t i = 0; i < m.keys.size(); i += 2) m.keys[i].pose[Spine].x -= 4, m.keys[i].pose.gunPitch = 5;
         return m;
       }},
      {"aim", [](const Args& a) { return Hold1(Stand(a.carry, Hold::Aim), 1.0f); }},
      {"raise", [](const Args& a) { return Between(Stand(a.carry), Stand(a.carry, Hold::Aim), 0.4f); }},
      {"lower", [](const Args& a) { return Between(Stand(a.carry, Hold::Aim), Stand(a.carry), 0.4f); }},
      {"fire", [](const Args& a) { return Recoil(Stand(a.carry, Hold::Aim), a.carry, 0.3f); }},
      {"reload", [](const Args& a) { return Reload(Stand(a.carry), a.carry); }},
      {"throw", [](const Args& a) { return Throw(a.carry); }},
      {"kick", [](const Args& a) { return Kick(a.carry); }},
      {"roll", [](const Args& a) { return Roll(a.carry, a.side, false); }},
      {"kneelroll", [](const Args& a) { return Roll(a.carry, a.side, true); }},
      {"kneeldown", [](const Args& a) { return Between(Stand(a.carry), Kneel(a.carry), 0.5f); }},
      {"standup", [](const Args& a) { return Between(Kneel(a.carry), Stand(a.carry), 0.5f); }},
      {"kneel", [](const Args& a) { return Hold1(Kneel(a.carry)); }},
      {"kneelaim", [](const Args& a) { return Between(Kneel(a.carry), Kneel(a.carry, Hold::Aim), 0.4f); }},
      {"kneelaimdown", [](const Args& a) { return Between(Stand(a.carry), Kneel(a.carry, Hold::Aim), 0.7f); }},
      {"kneelfire", [](const Args& a) { return Recoil(Kneel(a.carry, Hold::Aim), a.carry, 0.3f); }},
      {"kneelreload", [](const Args& a) { return Reload(Kneel(a.carry), a.carry); }},
      {"liedown",
       [](const Args& a) {
         Motion m;
         m.length = 1.2f;
         Pose p = Prone(a.carry);
         p.ty = 0.5f;
         m.keys = {{0, Stand(a.carry)}, {0.45f, Kneel(a.carry, Hold::Port)}, {1.2f, p}};
         return m;
       }},
      {"getup",
       [](const Args& a) {
         Motion m;
         m.length = 1.2f;
         Pose s = Stand(a.carry);
         s.ty = -0.5f;
         m.keys = {{0, Prone(a.carry)}, {0.75f, Kneel(a.carry, Hold::Port)}, {1.2f, s}};
         return m;
       }},
      {"kneeltoprone", [](const Args& a) {
         Pose p = Prone(a.carry);
         p.ty = 0.4f;
         return Between(Kneel(a.carry), p, 0.8f);
       }},
      {"prone", [](const Args& a) { return Hold1(Prone(a.carry), 2.0f, Spine); }},
      {"pronefire", [](const Args& a) { return Recoil(Prone(a.carry), a.carry, 0.3f); }},
      {"pronereload", [](const Args& a) { return Reload(Prone(a.carry), a.carry); }},
      {"hit", [](const Args& a) { return Hit(a.carry, a.kind, false); }},
      {"pronehit", [](const Args& a) { return Hit(a.carry, "front", true); }},
      {"death", [](const Args& a) { return Death(a.carry, a.kind); }},
      {"gunner",
       [](const Args& a) {
         // Both hands on a mounted gun's grips before the chest.
         Pose p = Stand(a.carry);
         p.levelGun = false;
         p[UpperArmR] = {55, -10, 0}, p[ForearmR] = {35, 0, 0}, p[UpperArmL] = {55, 10, 0}, p[ForearmL] = {35, 0, 0};
         p[ThighL].x = 12, p[ThighR].x = -6, p[Spine].x = 8;
         return Hold1(p);
       }},
      {"door",
       [](const Args& a) {
         // The left hand pushes a door open.
         const Pose s = Stand(a.carry);
         Pose push = s;
         push[UpperArmL] = {80, -10, 0}, push[ForearmL] = {10, 0, 0}, push[Spine].z = -15, push[ThighL].x = 20;
         Motion m;
         m.length = 1.0f;
         m.keys = {{0, s}, {0.4f, push}, {1.0f, s}};
         return m;
       }},
  };
  return makers;
}

// What each motion reads after its name: a speed (metres a second), a side, or a kind.
enum class Wants { Nothing, Speed, Side, Kind };
Wants WantsOf(const std::string& name) {
  static const std::map<std::string, Wants> wants = {
      {"walk", Wants::Speed},    {"run", Wants::Speed},       {"panic", Wants::Speed}, {"advance", Wants::Speed},
      {"advancefire", Wants::Speed}, {"roll", Wants::Side},   {"kneelroll", Wants::Side}, {"hit", Wants::Kind},
      {"death", Wants::Kind}};
  auto it = wants.find(name);
  return it == wants.end() ? Wants::Nothing : it->second;
}

bool IsKind(const std::string& motion, const std::string& kind) {
  static const std::vector<std::string> hits = {"front", "back", "head", "arm_l", "arm_r", "leg_l", "leg_r"};
  static const std::vector<std::string> deaths = {"back",   "front", "head", "blast", "blastfront", "crumple",
                                                  "side_l", "side_r", "kneel", "prone"};
  const auto& list = motion == "hit" ? hits : deaths;
  return std::find(list.begin(), list.end(), kind) != list.end();
}

// The posed points of the bones (metres, root at the origin before lifting) and their turns.
struct Posed {
  std::array<V3, kFigureBones> point;
  std::array<Q, kFigureBones> world;
  std::array<Q, kFigureBones> local;
};
Posed PoseOf(const SkeletonSource& s, const Pose& p) {
  Posed out;
  for (u32 i = 0; i < kFigureBones; ++i) {
    out.local[i] = QuatOf(p.turn[i]);
    const V3 offset{s.file.offsets[i][0] / kUnitsPerMetre, s.file.offsets[i][1] / kUnitsPerMetre,
                    s.file.offsets[i][2] / kUnitsPerMetre};
    const i32 parent = s.file.parents[i];
    if (parent < 0) {
      out.world[i] = out.local[i];
      out.point[i] = offset;
      continue;
    }
    if (i == HandR && p.levelGun) {
      // The weapon hand turns back whatever the arm did, so that the weapon points ahead.
      out.local[i] = Conj(out.world[size_t(parent)]) * About(1, 0, 0, p.gunPitch);
    }
    out.world[i] = out.world[size_t(parent)] * out.local[i];
    out.point[i] = out.point[size_t(parent)] + Turn(out.world[size_t(parent)], offset);
  }
  return out;
}

// How far the root must come down (negative) or go up so that the lowest part of the body
// rests on the ground as it does standing at rest.
f32 GroundOf(const SkeletonSource& s, const Posed& posed) {
  const f32 scale = s.height / kRowHeight;
  f32 lowest = 1e9f, rest = 1e9f;
  for (u32 i = 0; i < kFigureBones; ++i) {
    const f32 reach = kBones[i].reach * scale;
    lowest = std::min(lowest, posed.point[i].z - reach);
    rest = std::min(rest, s.rest[i][2] / kUnitsPerMetre - reach);
  }
  return rest - lowest;
}

}  // namespace

bool Figure_IsCarry(const std::string& carry) {
  return carry == "rifle" || carry == "pistol" || carry == "launcher" || carry == "empty";
}

bool Figure_MakeSkeleton(SkeletonSource& s, const std::string& build, f32 height) {
  if (build != "male" && build != "female") return false;
  const f32 scale = height / kRowHeight, width = build == "female" ? 0.88f : 1.0f;
  s.build = build;
  s.height = height;
  for (u32 i = 0; i < kFigureBones; ++i) {
    const BoneRow& b = kBones[i];
    const std::array<f32, 3> offset{b.x * scale * width * kUnitsPerMetre, b.y * scale * kUnitsPerMetre,
                                    b.z * scale * kUnitsPerMetre};
    std::array<f32, 3> rest = offset;
    if (b.parent >= 0)
      for (int c = 0; c < 3; ++c) rest[c] += s.rest[size_t(b.parent)][c];
    s.names.push_back(b.name);
    s.file.parents.push_back(b.parent);
    s.file.offsets.push_back(offset);
    s.rest.push_back(rest);
  }
  return true;
}

BoneFileAnim Figure_MakeMotion(const SkeletonSource& s, const SkeletonSource::Anim& line) {
  auto fail = [&](const std::string& message) -> void { throw ContentError(s.path, line.line, message); };
  const auto& makers = Makers();
  const auto maker = makers.find(line.name);
  if (maker == makers.end()) fail("'" + line.name + "' is no motion a figure makes");
  Args args;
  args.carry = CarryOf(s.carry);
  std::vector<std::string> words = line.motion;
  // A last word may say what the hands carry in this motion.
  if (!words.empty() && Figure_IsCarry(words.back())) {
    args.carry = CarryOf(words.back());
    words.pop_back();
  }
  const Wants wants = WantsOf(line.name);
  const size_t count = wants == Wants::Nothing ? 0 : 1;
  if (words.size() != count) {
    const char* what = wants == Wants::Speed  ? "a speed in metres a second"
                       : wants == Wants::Side ? "a side, left or right"
                       : wants == Wants::Kind ? "a kind"
                                              : "nothing";
    fail("'" + line.name + "' wants " + what + (count ? "" : " but what it carries"));
  }
  if (wants == Wants::Speed) {
    char* end = nullptr;
    args.speed = std::strtof(words[0].c_str(), &end);
    if (*end || !(args.speed >= 0.2f && args.speed <= 12.0f)) fail("a speed from 0.2 to 12 metres a second");
  } else if (wants == Wants::Side) {
    if (words[0] != "left" && words[0] != "right") fail("a side, left or right");
    args.side = words[0] == "left" ? -1 : 1;
  } else if (wants == Wants::Kind) {
    if (!IsKind(line.name, words[0])) fail("'" + words[0] + "' is no kind of " + line.name);
    args.kind = words[0];
  }
  const Motion m = maker->second(args);

  BoneFileAnim a;
  a.index = line.index;
  a.length = m.length * kTicksPerSecond;
  if (m.loop) a.flags |= kLoopFlag;
  a.rotations.resize(kFigureBones);
  std::vector<Posed> posed;
  for (const Key& k : m.keys) posed.push_back(PoseOf(s, k.pose));
  for (u32 b = 0; b < kFigureBones; ++b) {
    bool still = true;
    for (const Posed& p : posed)
      still = still && std::fabs(p.local[b].w) > 0.999999f;
    if (still) {
      a.rotations[b].push_back(BoneFile_RotKey(0, 0, 0, 1, 0));
      continue;
    }
    for (size_t k = 0; k < posed.size(); ++k) {
      Q q = posed[k].local[b];
      // Neighbouring keys on the same side of the sphere, so that each turn takes the short way.
      if (k > 0) {
        const Q& o = posed[k - 1].local[b];
        if (o.x * q.x + o.y * q.y + o.z * q.z + o.w * q.w < 0) q = {-q.x, -q.y, -q.z, -q.w};
        posed[k].local[b] = q;
      }
      a.rotations[b].push_back(BoneFile_RotKey(q.x, q.y, q.z, q.w, m.keys[k].time * kTicksPerSecond));
    }
  }
  // The root's travel and height: a loop keeps the height of its first key all round and ends a
  // cycle's travel on; any other motion sets the body down on the ground at every key.
  const f32 loopHeight = GroundOf(s, posed[0]) + m.keys[0].pose.lift;
  for (size_t k = 0; k < m.keys.size(); ++k) {
    const Pose& p = m.keys[k].pose;
    const f32 z = m.loop ? loopHeight : GroundOf(s, posed[k]) + p.lift;
    a.translation.push_back(BoneFile_TransKey(p.tx * kUnitsPerMetre, p.ty * kUnitsPerMetre, z * kUnitsPerMetre,
                                              m.keys[k].time * kTicksPerSecond));
  }
  if (m.loop) {
    a.translation.push_back(BoneFile_TransKey(m.travelX * kUnitsPerMetre, m.travelY * kUnitsPerMetre,
                                              loopHeight * kUnitsPerMetre, m.length * kTicksPerSecond));
  }
  AnimSource_SetTangents(a.translation);
  for (const Event& e : m.events) {
    // The point of the event's bone at its time, from the root, in the body's frame.
    size_t k = 0;
    while (k + 1 < m.keys.size() && m.keys[k + 1].time <= e.time) ++k;
    const V3 at = posed[k].point[e.bone] - posed[k].point[Hips];
    BoneFileEvent out;
    out.id = e.id;
    out.time = e.time * kTicksPerSecond;
    const f32 v[3] = {at.x * kUnitsPerMetre, at.y * kUnitsPerMetre, at.z * kUnitsPerMetre};
    for (int i = 0; i < 3; ++i) std::memcpy(&out.data[i], &v[i], 4);
    a.events.push_back(out);
  }
  return a;
}

namespace {

// A box around a stretch of a bone: from `a` to `b` (metres at rest) with half sides at each
// end across the stretch. The stretch runs along z (or y for the feet).
struct Stretch {
  u32 bone;
  const std::string* texture;
  V3 a, b;
  f32 ha[2], hb[2];  // half sides at a and at b (x, then the other)
};

FigureBox BoxOf(const Stretch& st) {
  FigureBox box;
  box.bone = u16(st.bone);
  box.texture = *st.texture;
  const bool alongY = std::fabs(st.b.y - st.a.y) > std::fabs(st.b.z - st.a.z);
  for (u32 i = 0; i < 8; ++i) {
    const f32 sx = (i & 1) ? 1.0f : -1.0f, sy = (i & 2) ? 1.0f : -1.0f, sz = (i & 4) ? 1.0f : -1.0f;
    // The end the corner lies at, and its offsets across the stretch.
    const bool far = alongY ? sy > 0 : sz > 0;
    const V3 c = far ? st.b : st.a;
    const f32* h = far ? st.hb : st.ha;
    const V3 p = alongY ? V3{c.x + sx * h[0], c.y, c.z + sz * h[1]} : V3{c.x + sx * h[0], c.y + sy * h[1], c.z};
    box.corners[i] = {p.x * kUnitsPerMetre, p.y * kUnitsPerMetre, p.z * kUnitsPerMetre};
  }
  return box;
}

}  // namespace

std::vector<FigureBox> Figure_MakeBoxes(const SkeletonSource& s, const FigureLook& look) {
  const f32 k = s.height / kRowHeight, w = s.build == "female" ? 0.88f : 1.0f;
  auto at = [&](u32 bone, f32 x = 0, f32 y = 0, f32 z = 0) {
    return V3{s.rest[bone][0] / kUnitsPerMetre + x * k, s.rest[bone][1] / kUnitsPerMetre + y * k,
              s.rest[bone][2] / kUnitsPerMetre + z * k};
  };
  std::vector<Stretch> st;
  auto add = [&](u32 bone, const std::string& tex, V3 a, V3 b, f32 ax, f32 ay, f32 bx, f32 by) {
    st.push_back({bone, &tex, a, b, {ax * k * w, ay * k}, {bx * k * w, by * k}});
  };
  const bool female = s.build == "female";
  // The trunk: hips in the trousers, the belly and chest in the top.
  add(Hips, look.legs, at(Hips, 0, 0, -0.10f), at(Spine), 0.17f, 0.10f, female ? 0.14f : 0.16f, 0.10f);
  add(Spine, look.top, at(Spine), at(Chest), female ? 0.14f : 0.16f, 0.10f, 0.17f, 0.11f);
  add(Chest, look.top, at(Chest), at(Neck, 0, 0, -0.02f), 0.18f, 0.11f, female ? 0.17f : 0.21f, 0.10f);
  add(Neck, look.skin, at(Neck, 0, 0, -0.02f), at(Head), 0.05f, 0.05f, 0.05f, 0.05f);
  add(Head, look.skin, at(Head, 0, 0.01f), at(Crown, 0, 0.01f), 0.085f, 0.10f, 0.08f, 0.095f);
  if (look.headwear == "helmet") {
    add(Head, look.head, at(Head, 0, 0, 0.13f), at(Crown, 0, 0, 0.04f), 0.11f, 0.125f, 0.10f, 0.115f);
  } else if (look.headwear == "cap") {
    add(Head, look.head, at(Head, 0, 0, 0.16f), at(Crown, 0, 0, 0.02f), 0.095f, 0.11f, 0.09f, 0.105f);
    add(Head, look.head, at(Head, 0, 0.11f, 0.16f), at(Head, 0, 0.19f, 0.16f), 0.08f, 0.01f, 0.07f, 0.01f);
  } else if (look.headwear == "hair") {
    add(Head, look.head, at(Head, 0, -0.04f, female ? -0.06f : 0.08f), at(Crown, 0, -0.04f, 0.02f), 0.095f, 0.08f,
        0.09f, 0.08f);
  }
  // The arms: sleeves of the top, the hands bare.
  for (u32 side : {UpperArmR, UpperArmL}) {
    add(side, look.top, at(side, 0, 0, 0.05f), at(side + 1), 0.055f, 0.06f, 0.045f, 0.05f);
    add(side + 1, look.top, at(side + 1), at(side + 2), 0.045f, 0.05f, 0.035f, 0.04f);
    add(side + 2, look.skin, at(side + 2), at(side + 3), 0.025f, 0.045f, 0.022f, 0.045f);
    add(side + 3, look.skin, at(side + 3), at(side + 3, 0, 0, -0.07f), 0.022f, 0.04f, 0.018f, 0.035f);
  }
  // The legs: trousers into boots.
  for (u32 side : {ThighL, ThighR}) {
    add(side, look.legs, at(side, 0, 0, 0.04f), at(side + 1), 0.08f, 0.085f, 0.06f, 0.065f);
    add(side + 1, look.legs, at(side + 1), at(side + 2, 0, 0, 0.2f), 0.06f, 0.065f, 0.05f, 0.055f);
    add(side + 1, look.boots, at(side + 2, 0, 0, 0.2f), at(side + 2), 0.055f, 0.06f, 0.055f, 0.06f);
    add(side + 2, look.boots, at(side + 2, 0, -0.06f, -0.02f), at(side + 2, 0, 0.17f, -0.02f), 0.055f, 0.04f, 0.05f,
        0.025f);
  }
  if (look.gear == "vest") {
    add(Chest, look.gearTexture, at(Spine, 0, 0, 0.06f), at(Neck, 0, 0, -0.06f), 0.175f, 0.125f, 0.2f, 0.12f);
  } else if (look.gear == "pack") {
    add(Chest, look.gearTexture, at(Chest, 0, -0.2f, -0.02f), at(Chest, 0, -0.2f, 0.32f), 0.15f, 0.09f, 0.14f, 0.08f);
  } else if (look.gear == "tube") {
    add(Chest, look.gearTexture, at(Spine, 0.06f, -0.17f, -0.1f), at(Crown, 0.06f, -0.17f, 0.05f), 0.06f, 0.06f,
        0.06f, 0.06f);
  }
  std::vector<FigureBox> out;
  for (const Stretch& one : st) out.push_back(BoxOf(one));
  return out;
}
