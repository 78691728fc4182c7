// The demo mission in the whole program, headless on the test's clock: through two shots of the
// opening cut scene and the player's eye turned three ways, every pixel aimed at the brick wall,
// the crates, the post, the walking figure, the player's body, the house and the ground shows
// the surface nearest to the eye along its ray, and that surface's outside. A ray from the eye through the pixel's centre is traced
// through the world's collision geometry (whose front is the outside of each mesh); the depth
// the frame holds at the pixel must be the camera depth of that first hit. Drawn inside out,
// the far inner faces (the wall's back and end faces, the crates' far sides) would lie there.
//
// TOLVAR_DEMO_FACES_OUT=folder keeps each view's frame there as a picture.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/level/loader.h"
#include "core/task.h"
#include "engine_objects/animation/cutscene.h"
#include "game/game.h"
#include "humans/human.h"
#include "level/level.h"
#include "platform/display/d3d.h"
#include "platform/display/display.h"
#include "platform/display/transcontext.h"
#include "render/screen/viewporttask.h"
#include "tests/app/driven_program.h"
#include "tests/support/gl_pin.h"
#include "tests/support/scene_gl.h"
#include "world/magicobj.h"
#include "world/trace.h"

namespace {

const bool g_pinned = GL_PinDrivers();

constexpr f64 kMetre = 4096.0;
// How far the depth drawn may lie behind the depth traced: farther, something behind the nearest
// surface shows (the wall's back seen through its face lies 25 cm behind it, its end face seen
// from inside 10 cm or more). The terrain's mesh lies a few millimetres off its height map.
constexpr f64 kBehind = 0.03 * kMetre;
// And before it, in steps of the depth buffer: the models are drawn with a depth bias that
// brings them 6 or 7 steps nearer.
constexpr f64 kStepsBefore = 10;

// The frame drawn last through the game's view: its camera as the viewport built it, and the
// level tick it showed.
struct Capture {
  bool valid = false;
  TransContext context{};
  const QTask* owner = nullptr;
  f32 priority = 0;
  i32 tick = -1;
};
Capture g_capture;

void OnViewDraw(ViewRecord* view) {
  if (view != Game_GetView()) return;
  g_capture = {true, *TransContext_GetActive(), view->owner, view->priority, Level_GetTick()};
}

struct Probe {
  const char* what;
  i32 target;   // the level task it aims at
  f64 x, y, z;  // metres: a point of it the view sees
};

// The level id of the task or of the nearest of its parents that has one, a model's parts
// counting as their owner's; -1: none.
i32 LevelIdOf(const QTask* t) {
  while (t && Level_GetIDOfTask(t) < 0)
    t = t->type == MagicObjContainer_GetTypeId() ? reinterpret_cast<const MagicObjContainer*>(t)->owner : t->parent;
  return t ? Level_GetIDOfTask(t) : -1;
}

// Camera space of the captured camera: x right, y down, z forward.
Vec3d ToCamera(const TransContext& c, const Vec3d& p) {
  const f64 d[3] = {p.x - c.position[0], p.y - c.position[1], p.z - c.position[2]};
  f64 out[3];
  for (int r = 0; r < 3; ++r) out[r] = c.rotation[r * 3] * d[0] + c.rotation[r * 3 + 1] * d[1] + c.rotation[r * 3 + 2] * d[2];
  return {out[0], out[1], out[2]};
}

// The world layer's depth (0 to 1 over its depth range) of a camera depth, and back.
f64 WindowDepth(f64 cameraZ) {
  const D3DDriverState* s = D3D_GetState();
  const D3DDepthLayer& l = s->worldLayer;
  const f64 q = f64(l.farPlane) / (f64(l.farPlane) - l.nearPlane);
  return l.minZ + (f64(l.maxZ) - l.minZ) * (q - q * l.nearPlane / (cameraZ * s->depthScale));
}
f64 CameraDepth(f64 window) {
  const D3DDriverState* s = D3D_GetState();
  const D3DDepthLayer& l = s->worldLayer;
  const f64 q = f64(l.farPlane) / (f64(l.farPlane) - l.nearPlane);
  return q * l.nearPlane / (q - (window - l.minZ) / (f64(l.maxZ) - l.minZ)) / s->depthScale;
}

std::string Metres(f64 units) { return std::to_string(units / kMetre) + " m"; }

// What a probe's pixel shows: empty when it agrees with the trace, else what is wrong.
std::string Check(const Probe& p) {
  const TransContext& c = g_capture.context;
  const Vec3d aim = ToCamera(c, {p.x * kMetre, p.y * kMetre, p.z * kMetre});
  if (aim.z <= 0) return "behind the camera";
  const f64 sx = c.xScale * aim.x / aim.z + c.centreX, sy = c.yScale * aim.y / aim.z + c.centreY;
  const u32 width = Display_GetMode()->width, height = Display_GetMode()->height;
  if (sx < 0 || sy < 0 || sx >= width || sy >= height)
    return "outside the picture at " + std::to_string(int(sx)) + ", " + std::to_string(int(sy));
  const u32 px = u32(sx), py = u32(sy);
  // The ray through the pixel's centre, from half a metre before the eye (past the player's
  // own head) to 100 metres of depth.
  const f64 cam[3] = {(px + 0.5 - c.centreX) / c.xScale, (py + 0.5 - c.centreY) / c.yScale, 1.0};
  Vec3d dir{};
  for (int k = 0; k < 3; ++k)
    for (int r = 0; r < 3; ++r) (&dir.x)[k] += c.rotation[r * 3 + k] * cam[r];
  const Vec3d eye{c.position[0], c.position[1], c.position[2]};
  const Vec3d from = eye + dir * (0.5 * kMetre), to = eye + dir * (100.0 * kMetre);
  TraceResult r{};
  DynCubeTree_TraceSegments(Game_GetWorld(), &r, &from, &to, 1, kTraceNoFilter, nullptr, kTraceMaskAll);
  if (!r.hit) return "the ray meets nothing";
  const std::string hit = r.task ? std::string(QTaskType_GetName(r.task->type)) + " of task " +
                                      std::to_string(LevelIdOf(r.task))
                                : std::string("the terrain");
  if (LevelIdOf(r.task) != p.target) return "the ray meets " + hit + " first";
  if (!r.front) return "the ray meets the back of " + hit;
  f32 stored = 1.0f;
  glReadPixels(GLint(px), GLint(height - 1 - py), 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &stored);
  GLint bits = 16;
  glGetIntegerv(GL_DEPTH_BITS, &bits);
  const f64 step = 1.0 / f64((1u << bits) - 1), traced = ToCamera(c, r.hitPoint).z;
  const f64 off = (f64(stored) - WindowDepth(traced)) / step;
  if (CameraDepth(stored) - traced > kBehind || off < -kStepsBefore)
    return "drawn at " + Metres(CameraDepth(stored)) + " where " + hit + " lies at " + Metres(traced) + " (" +
           std::to_string(int(std::lround(off))) + " steps, pixel " + std::to_string(px) + ", " + std::to_string(py) + ")";
  return "";
}

void KeepPicture(const char* name) {
  const char* folder = std::getenv("TOLVAR_DEMO_FACES_OUT");
  if (!folder) return;
  const DisplayMode* m = Display_GetMode();
  std::vector<u8> bgr(size_t(m->width) * m->height * 3);
  Display_Snapshot(bgr.data());
  SceneImage_WriteTga(std::string(folder) + "/" + name + ".tga", {m->width, m->height, bgr});
}

// The level's tasks: the player, the wall, the two crates on the left, the post, the lowest
// crate of the stack on the right, the walking figure's plate and the house; -1: the terrain.
constexpr i32 kPlayer = 0, kWall = 20, kCrate = 21, kCrateTop = 22, kPost = 23, kStack = 120, kWalker = 50,
              kHouse = 160, kTerrain = -1;

// From the start, looking along +y: the wall 7 m ahead, 4 m along x, its face at y = 4.875; the
// crate on top of the left pair stands square, its front at y = 2.5 and its right side at
// x = -1.5, the one below it is turned; the figure walks on its plate half a metre right of the
// middle, 4 m ahead, its right side towards the start. The wall's left end lies behind the
// crates' right sides but for its foot.
const Probe kAhead[] = {
    {"the wall's face, left of the middle", kWall, -1.0, 4.875, 1.0},
    {"the wall's face by its left end", kWall, -1.95, 4.875, 0.3},
    {"the upper crate's front", kCrateTop, -2.0, 2.5, 1.5},
    {"the upper crate's right side", kCrateTop, -1.5, 3.0, 1.5},
    {"the lower crate's front", kCrate, -1.85, 2.52, 0.4},
    {"the figure's head", kWalker, 0.5, 1.9, 1.7},
    {"the figure's chest", kWalker, 0.5, 1.82, 1.2},
    {"the ground before the crates", kTerrain, -1.0, 1.0, 0.0},
};
// From high behind the start, looking down over the player at the props.
const Probe kHigh[] = {
    {"the player's back", kPlayer, 0.0, -2.1, 1.3},
    {"the wall's face, left of the middle", kWall, -1.0, 4.875, 1.0},
    {"the upper crate's front", kCrateTop, -2.0, 2.5, 1.5},
    {"the lower crate's front", kCrate, -1.85, 2.52, 0.4},
    {"the lower crate's front by its foot", kCrate, -1.85, 2.52, 0.15},
    {"the ground before the crates", kTerrain, -1.0, 1.0, 0.0},
};
// Turned left: the house's wall towards the start, 7 m away, from y = -4 to 0, 2.5 m high.
const Probe kLeft[] = {
    {"the house's near wall, right of the middle", kHouse, -6.85, -1.0, 1.0},
    {"the house's near wall, left of the middle", kHouse, -6.85, -3.0, 2.0},
};
// Turned a little right: the wall's right end, the post and the stack's left side.
const Probe kRight[] = {
    {"the wall's face by its right end", kWall, 1.95, 4.875, 1.0},
    {"the wall's face near its right end, low", kWall, 1.9, 4.875, 0.5},
    {"the post", kPost, 2.5, 2.9, 1.0},
    {"the lowest crate of the stack, its left side", kStack, 3.5, 3.0, 0.5},
};

struct View {
  const char* name;
  bool cutScene;  // a shot of the cut scene, standing at `shot`; else the player's eye
  Vec3d shot;     // metres
  f32 heading;    // the player's (0 along +y, a quarter turn left along -x)
  std::vector<Probe> probes;
};

class DemoFacesTest : public DrivenProgramTest {
 protected:
  DemoFacesTest() : DrivenProgramTest("tolvar-demo-faces") {}
};

TEST_F(DemoFacesTest, EveryViewShowsTheOutsideOfTheNearestSurface) {
  const std::vector<View> views = {
      {"cut_scene_high", true, {0, -4, 3}, 0, {std::begin(kHigh), std::end(kHigh)}},
      {"cut_scene_home", true, {0, -2, 1.4}, 0, {std::begin(kAhead), std::end(kAhead)}},
      {"first_person_ahead", false, {}, 0, {std::begin(kAhead), std::end(kAhead)}},
      {"first_person_left", false, {}, 1.5707964f, {std::begin(kLeft), std::end(kLeft)}},
      {"first_person_right", false, {}, -0.5f, {std::begin(kRight), std::end(kRight)}},
  };
  size_t next = 0;
  bool turned = false, registered = false;
  std::vector<bool> taken(views.size());
  std::vector<std::string> failures;
  constexpr u32 kReadLimit = 6000;
  for (u32 read = 1; read <= kReadLimit; ++read)
    g_drivenActions[read] = [&, read] {
      if (!registered) {
        // The table lives until the program stops.
        ViewportQTask_AddDrawCallback(OnViewDraw);
        g_capture = {};
        registered = true;
      }
      if (next == views.size() || read == kReadLimit) {
        Flow_PostEvent(FLOW_EVENT_QUIT);
        next = views.size();
        return;
      }
      const View& v = views[next];
      if (!Game_GetGame() || !g_capture.valid) return;
      // The world must still be as the frame showed it: no tick since.
      if (g_capture.tick != Level_GetTick()) return;
      if (v.cutScene) {
        const f64* at = g_capture.context.position;
        if (g_capture.priority != kCutScenePriority || std::fabs(at[0] - v.shot.x * kMetre) > 1 ||
            std::fabs(at[1] - v.shot.y * kMetre) > 1 || std::fabs(at[2] - v.shot.z * kMetre) > 1)
          return;
      } else {
        QTask* player = Level_GetTaskByID(kPlayer);
        if (g_capture.owner != Game_GetGame()->humanCamera || !player) return;
        if (!turned) {
          Human_SetHeading(Human_Of(player), v.heading);
          turned = true;
          return;
        }
        // Once the camera has followed the turn, the eye looks along the heading.
        const f32* forward = &g_capture.context.rotation[6];
        if (-std::sin(v.heading) * forward[0] + std::cos(v.heading) * forward[1] < 0.9999f) return;
      }
      KeepPicture(v.name);
      for (const Probe& p : v.probes) {
        const std::string wrong = Check(p);
        if (!wrong.empty()) failures.push_back(std::string(v.name) + ", " + p.what + ": " + wrong);
      }
      taken[next++] = true;
      turned = false;
    };
  std::string err;
  EXPECT_EQ(Run({"Window", "Level3"}, &err), 0);
  EXPECT_EQ(err, "") << "no warning, no leak report";
  for (size_t i = 0; i < views.size(); ++i) EXPECT_TRUE(taken[i]) << views[i].name << " was never drawn";
  for (const std::string& f : failures) ADD_FAILURE() << f;
}

}  // namespace
