/*
 * Sets up a small engine scene in a real window so that tests can draw frames and compare them as
 * images. Meshes are assembled from quads, then queued with their textures; LoadPack writes them
 * out as a model pack and loads it through the engine's own path. Start has to come first, then
 * the queued textures and models, LoadPack, and only then Place. Stop undoes it all and also runs
 * from the destructor. The image helpers at the end store, read and compare frames as rows of
 * blue, green and red bytes, top row first.
 */
#include "tests/support/scene_gl.h"

#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "app/startup.h"
#include "core/error.h"
#include "core/rendermode.h"
#include "platform/display/d3d.h"
#include "platform/display/display.h"
#include "platform/host/gpu.h"
#include "platform/host/window.h"
#include "platform/settings.h"
#include "render/lights.h"
#include "render/objectdraw.h"
#include "render/screen/screen.h"
#include "render/screen/terradraw.h"
#include "render/screen/viewporttask.h"
#include "tests/support/workdir.h"
#include "world/magicobj_record.h"
#include "world/models/mesh.h"
#include "world/models/modelpack.h"
#include "world/models/virmodel.h"
#include "world/rigiddyncubeobj.h"
#include "world/world.h"

namespace {

constexpr const char* kWindowClass = "SceneWindow";
constexpr const char* kPackName = "scene";

Vec3f Cross(const Vec3f& a, const Vec3f& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

}  // namespace

SceneTexture SceneTexture_Solid(const std::string& name, u32 argb) {
  return SceneTexture{name, 4, 4, std::vector<u32>(16, argb)};
}

// A texel takes b when its cell column and row add up to an odd number: with cells of 2, texel (3,
// 0) lies in column 1, row 0 and gets b. The cell size must not be zero.
SceneTexture SceneTexture_Checker(const std::string& name, u16 side, u16 cell, u32 a, u32 b) {
  SceneTexture t{name, side, side, std::vector<u32>(size_t(side) * side)};
  for (u32 y = 0; y < side; ++y)
    for (u32 x = 0; x < side; ++x) t.argb[size_t(y) * side + x] = ((x / cell + y / cell) & 1) ? b : a;
  return t;
}

// Opens a part at the current end of the vertex list; later quads go to it until the next call.
// The returned reference is into a vector, so it must not be kept across another Part call.
MeshPart& SceneMeshBuilder::Part(u16 textureSlot, u16 transparent, u8 flags, u8 level, u16 lightMapSlot) {
  MeshPart p;
  p.textureSlot = textureSlot;
  p.lightMapSlot = lightMapSlot;
  p.firstVertex = u16(render.vertices.size());
  p.transparent = transparent;
  p.flags = flags;
  p.transparencyLevel = level;
  render.parts.push_back(p);
  return render.parts.back();
}

// The corners go round the quad in order, in either direction, as the normal decides which side is
// the front. A quad added before any part opens one with texture slot 0. The repeat count must not
// be zero, since the light-map coordinates are divided by it to get back to 0 to 1.
void SceneMeshBuilder::Quad(const Vec3f c[4], const Vec3f& normal, f32 repeat) {
  if (render.parts.empty()) Part(0);
  MeshPart& part = render.parts.back();
  const f32 uv[4][2] = {{0, 0}, {repeat, 0}, {repeat, repeat}, {0, repeat}};
  // Indices count from the part's first vertex: with 12 vertices stored and a part starting at 8,
  // the new quad starts at 4.
  const u16 base = u16(render.vertices.size() - part.firstVertex);
  for (int i = 0; i < 4; ++i) {
    MeshVertex v;
    std::memcpy(v.position, &c[i], sizeof v.position);
    std::memcpy(v.normal, &normal, sizeof v.normal);
    v.uv[0] = uv[i][0];
    v.uv[1] = uv[i][1];
    v.lightUv[0] = uv[i][0] / repeat;
    v.lightUv[1] = uv[i][1] / repeat;
    render.vertices.push_back(v);
  }
  // The front of a triangle is the side its screen winding is clockwise from, with the
  // camera's y pointing down: (b - a) x (c - a) points away from that side.
  static constexpr u16 kTriangles[2][3] = {{0, 1, 2}, {0, 2, 3}};
  for (const u16* t : kTriangles) {
    u16 a = t[0], b = t[1], d = t[2];
    // For corners (0,0,0), (1,0,0), (1,1,0) the cross product is (0,0,1). With a normal of (0,0,1)
    // the dot product is positive, so triangle 0, 1, 2 becomes 0, 2, 1.
    if (Vec3f_Dot(Cross(c[b] - c[a], c[d] - c[a]), normal) > 0) std::swap(b, d);
    for (u16 i : {a, b, d}) part.indices.push_back(u16(base + i));
  }
  part.vertexCount = u16(part.vertexCount + 4);
}

// Makes six separate quads, 24 vertices and 12 triangles in all. The faces share no vertices
// because each needs its own normal and texture coordinates.
void SceneMeshBuilder::Box(const Vec3f& lo, const Vec3f& hi, f32 repeat) {
  for (int axis = 0; axis < 3; ++axis)
    for (int side = 0; side < 2; ++side) {
      // The other two axes follow in a cycle: for axis 1 (y) they are 2 (z) and 0 (x). Quad
      // settles the winding, so both sides can use the same corner order.
      const int u = (axis + 1) % 3, v = (axis + 2) % 3;
      Vec3f corners[4];
      const f32 lohi[2][3] = {{lo.x, lo.y, lo.z}, {hi.x, hi.y, hi.z}};
      const int order[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
      for (int i = 0; i < 4; ++i) {
        f32 p[3];
        p[axis] = lohi[side][axis];
        p[u] = lohi[order[i][0]][u];
        p[v] = lohi[order[i][1]][v];
        corners[i] = {p[0], p[1], p[2]};
      }
      f32 n[3] = {0, 0, 0};
      n[axis] = side ? 1.0f : -1.0f;
      Quad(corners, {n[0], n[1], n[2]}, repeat);
    }
}

// Works on a copy of the render data, so the builder is unchanged and can be added to afterwards.
MeshDesc SceneMeshBuilder::Finish() const {
  MeshDesc d;
  d.format = format;
  MeshRenderDesc r = render;
  // The first vertex replaces both of these bounds. With no vertices at all they cancel out,
  // leaving a centre and radius of 0.
  Vec3f lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
  for (const MeshVertex& v : r.vertices) {
    lo = {std::min(lo.x, v.position[0]), std::min(lo.y, v.position[1]), std::min(lo.z, v.position[2])};
    hi = {std::max(hi.x, v.position[0]), std::max(hi.y, v.position[1]), std::max(hi.z, v.position[2])};
  }
  const Vec3f centre = (lo + hi) * 0.5f;
  // The sphere is centred on the bounding box and reaches the farthest vertex, so it holds them
  // all but need not be the smallest such sphere.
  f32 radius = 0;
  for (const MeshVertex& v : r.vertices)
    radius = std::max(radius, Vec3f_Length(Vec3f{v.position[0], v.position[1], v.position[2]} - centre));
  std::memcpy(d.sphereCentre, &centre, sizeof d.sphereCentre);
  std::memcpy(d.enclosingCentre, &centre, sizeof d.enclosingCentre);
  d.sphereRadius = d.enclosingRadius = d.modelRadius = radius;
  u32 triangles = 0;
  // Part centres can only be worked out here, once all the quads are in.
  for (MeshPart& p : r.parts) {
    Vec3f plo{1e30f, 1e30f, 1e30f}, phi{-1e30f, -1e30f, -1e30f};
    for (u32 i = p.firstVertex; i < u32(p.firstVertex) + p.vertexCount; ++i) {
      const f32* q = r.vertices[i].position;
      plo = {std::min(plo.x, q[0]), std::min(plo.y, q[1]), std::min(plo.z, q[2])};
      phi = {std::max(phi.x, q[0]), std::max(phi.y, q[1]), std::max(phi.z, q[2])};
    }
    const Vec3f pc = (plo + phi) * 0.5f;
    std::memcpy(p.centre, &pc, sizeof p.centre);
    triangles += u32(p.indices.size() / 3);
  }
  d.complexity = i32(triangles);
  d.render = r;
  return d;
}

Scene::Scene() = default;
Scene::~Scene() { Stop(); }

// Returns an empty string on success, otherwise the reason. The driver variable is set first
// because SDL reads it when its video side starts.
std::string Scene::Start(const char* videoDriver, u32 width, u32 height) {
  setenv("SDL_VIDEODRIVER", videoDriver, 1);
  width_ = width;
  height_ = height;
  work_ = std::make_unique<WorkDir>("tolvar-scene");
  EngineLayer2_Init();
  // Set before the first step that can fail, so that Stop still cleans up after an early return.
  started_ = true;
  // Swallows message boxes, which would leave an unattended test waiting for a click.
  App_SetMessageBoxFunction([](const char*) {});
  if (!HostWindow_RegisterClass(kWindowClass, HostWindow_DefProc)) return "no window class";
  window_ = HostWindow_Create(kWindowClass, "Scene", HostStyle_Caption, 0, 0, i32(width), i32(height));
  if (!window_) return "no window";
  App_SetWindow(window_);
  App_SetFullScreen(false);
  DisplayMode m{};
  m.width = width;
  m.height = height;
  m.backBufferCount = 1;
  m.bitsPerPixel = 32;
  m.requestFlag = 1;
  m.renderMode = D3D_GetRenderMode();
  Display_SetMode(&m);
  // Setting the mode gives no result that is looked at here, so the mode is read back and its
  // width compared.
  if (Display_GetMode()->width != width) return "the display mode was not set";
  world_ = World_Create(4096);
  World_SetCurrent(world_);
  Models_SetPath("LOCAL:");
  screen_ = Screen_Create(nullptr);
  Camera({0, 0, 0});
  viewport_ = ViewportQTask_Create(screen_, 0, 0, 1, 1, &view_, 1.0f);
  TerraDraw_Create(&viewport_->header, world_);
  return "";
}

// Takes things down roughly in reverse: objects before the world they were placed in, the display
// mode before its window, and the engine layer after both. A second call returns at once.
void Scene::Stop() {
  if (!started_) return;
  for (QTask* t : objects_) QTask_Delete(t);
  objects_.clear();
  if (screen_) QTask_Delete(screen_);
  screen_ = nullptr;
  // Only cleared, because the viewport was created on the screen task deleted above.
  viewport_ = nullptr;
  World_SetCurrent(nullptr);
  if (world_) World_Destroy(world_);
  world_ = nullptr;
  // The deinit method runs only if LoadPack got as far as the init method; packs are freed either
  // way.
  if (packLoaded_) RenderMethod_Call(Models_GetDeinitModelsMethod(), nullptr);
  while (ModelPack* p = ModelPack_GetFirst()) ModelPack_Free(p);
  packLoaded_ = false;
  if (light_) Light_RemoveDirectional(static_cast<DirectionalLight*>(light_));
  light_ = nullptr;
  *Lighting_GetTables() = LightingTables{};
  Display_UnsetMode(nullptr);
  App_SetWindow(nullptr);
  if (window_) HostWindow_Destroy(window_);
  window_ = nullptr;
  HostWindow_UnregisterClass(kWindowClass);
  HostWindow_ClearQueue();
  EngineLayer2_Shutdown();
  HostWindow_Shutdown();
  App_SetMessageBoxFunction(nullptr);
  started_ = false;
  work_.reset();
}

// Textures and models are only queued here; nothing reaches the engine until LoadPack reads the
// lists.
void Scene::AddTexture(const SceneTexture& texture) { textures_.push_back(texture); }
void Scene::AddModel(const SceneModel& model) { models_.push_back(model); }

// Writes the queued assets as pack files, loads the pack, then runs the models' init method.
// Returns an empty string on success or a message naming what failed.
std::string Scene::LoadPack() {
  ModelPackFiles f;
  for (const SceneTexture& t : textures_) {
    TextureImage image;
    image.format = 3;
    image.width = t.width;
    image.height = t.height;
    image.pitch = u32(t.width) * 4;
    // Low byte first gives blue, green, red, alpha: 0xFF102030 becomes 30 20 10 FF.
    for (u32 texel : t.argb)
      for (int s = 0; s < 32; s += 8) image.pixels.push_back(u8(texel >> s));
    f.pack.textures.push_back(t.name);
    f.textures[t.name] = TextureFile_WriteV11(image);
  }
  for (u32 i = 0; i < models_.size(); ++i) {
    const SceneModel& m = models_[i];
    f.pack.meshes.push_back(m.name);
    f.meshes[m.name] = MeshFile_Write(m.mesh);
    // Instance and Place add the same "_1" to a model's name to find it, so the three must agree.
    PackInstance instance{m.name + "_1", i, {}};
    for (const std::string& name : m.slotTextures) {
      const auto it = std::find_if(textures_.begin(), textures_.end(), [&](const SceneTexture& t) { return t.name == name; });
      if (it == textures_.end()) return "no texture " + name;
      // The index is taken before the entry is pushed, so it points at that new entry. Each slot
      // gets its own entry, even when two slots name the same texture.
      instance.gtt.push_back(u32(f.pack.gtt.size()));
      f.pack.gtt.push_back({u32(it - textures_.begin()), -1});
    }
    f.pack.instances.push_back(instance);
  }
  const std::string failed = ModelPackFiles_Write("", kPackName, f);
  if (!failed.empty()) return "cannot write " + failed;
  if (!ModelPack_Load(kPackName)) return "the pack did not load";
  RenderMethod_Call(Models_GetInitModelsMethod(), nullptr);
  packLoaded_ = true;
  return "";
}

// Gives the first detail level, or null when the model is unknown or has no levels.
ModelInstance* Scene::Instance(const std::string& model) const {
  VirModel* v = VirModel_Find((model + "_1").c_str());
  return v && v->levelCount ? v->lod[0] : nullptr;
}

RigidDynCubeObj* Scene::Place(const std::string& model, const Vec3d& at, const Mat3* orientation) {
  // The record holds only a pointer to this text, so the string has to live until QTask_New
  // returns.
  const std::string name = model + "_1";
  MagicObjCreateRecord rec{};
  rec.modelName = name.c_str();
  rec.world = world_;
  rec.position = at;
  Mat3_Identity(rec.orientation);
  if (orientation) rec.orientation = *orientation;
  Mat3_Identity(rec.localOrientation);
  QTask* t = QTask_New(nullptr, RigidDynCubeObj_GetTypeId(), &rec);
  // Kept so that Stop can delete the object before the world goes.
  objects_.push_back(t);
  return QTask_As<RigidDynCubeObj>(t);
}

// Leaving out the orientation resets it to identity; it does not keep the one from an earlier
// call.
void Scene::Camera(const Vec3d& position, f32 lens, const Mat3* orientation) {
  Mat3_Identity(view_.orientation);
  if (orientation) view_.orientation = *orientation;
  view_.position = position;
  view_.lensA = lens;
  view_.lensB = 1.0f;
}

// The scene has at most one directional light of its own: a new one replaces the last.
void Scene::Light(const Vec3f& direction, const Vec3f& colour) {
  if (light_) Light_RemoveDirectional(static_cast<DirectionalLight*>(light_));
  const Vec3f none{0, 0, 0};
  light_ = Light_AddDirectional(&direction, &colour, &none, 0, 0);
}

void Scene::Ambient(const Vec3f& colour) { Lighting_GetTables()->ambient[kLightingObjects] = colour; }

// Changes only the objects' entries in the shared tables, which Stop sets back to their defaults.
void Scene::Fog(const Vec3f& colour, f32 density) {
  LightingTables* t = Lighting_GetTables();
  t->fogColour[kLightingObjects] = colour;
  t->fogDensity[kLightingObjects] = density;
}

void Scene::ClearColour(u32 rgb) { Display_SetClearColor(u8(rgb >> 16), u8(rgb >> 8), u8(rgb)); }

void Scene::Frame() { QTask_Call(screen_, Screen_GetDrawEvent(), nullptr); }

// The buffer is sized from the device's own dimensions, three bytes a pixel, not from the size
// asked for in Start.
std::vector<u8> Scene::Grab() const {
  const D3DDriverState* s = D3D_GetState();
  std::vector<u8> out(size_t(s->deviceWidth) * s->deviceHeight * 3);
  Display_Snapshot(out.data());
  return out;
}

void Scene::Finish() const {
  // glFinish needs a GL context, so it is called only for a device that has one.
  if (HostGpu_HasGL(D3D_GetState()->device)) glFinish();
}

// Writes an 18-byte header and run-length packets. Width and height have 16 bits each, and packets
// end with their row.
bool SceneImage_WriteTga(const std::string& path, const SceneImage& image) {
  std::vector<u8> out(18, 0);
  out[2] = 10;  // run-length encoded true colour
  out[12] = u8(image.width);
  out[13] = u8(image.width >> 8);
  out[14] = u8(image.height);
  out[15] = u8(image.height >> 8);
  out[16] = 24;
  out[17] = 0x20;  // first row at the top
  const u8* p = image.bgr.data();
  for (u32 y = 0; y < image.height; ++y) {
    const u8* row = p + size_t(y) * image.width * 3;
    u32 x = 0;
    while (x < image.width) {
      u32 run = 1;
      while (x + run < image.width && run < 128 && std::memcmp(row + x * 3, row + (x + run) * 3, 3) == 0) ++run;
      if (run > 1) {
        // The top bit marks a run and the low seven bits hold its length less one: five equal
        // pixels become 0x84 and a single pixel.
        out.push_back(u8(0x80 | (run - 1)));
        out.insert(out.end(), row + x * 3, row + x * 3 + 3);
        x += run;
        continue;
      }
      // Literal pixels up to the next run of two or more.
      u32 n = 1;
      // For pixels A B C C the literal stops at two, since the third starts a run; its header is
      // 1, followed by A and B.
      while (x + n < image.width && n < 128 &&
             !(x + n + 1 < image.width && std::memcmp(row + (x + n) * 3, row + (x + n + 1) * 3, 3) == 0))
        ++n;
      out.push_back(u8(n - 1));
      out.insert(out.end(), row + x * 3, row + (x + n) * 3);
      x += n;
    }
  }
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
  return bool(f);
}

// Takes plain and run-length files and puts the rows in top-first order. The image is filled only
// on success and the error only on failure.
bool SceneImage_ReadTga(const std::string& path, SceneImage* image, std::string* error) {
  std::ifstream f(path, std::ios::binary);
  const std::vector<u8> in((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto fail = [&](const char* why) {
    *error = path + ": " + why;
    return false;
  };
  if (!f.is_open() && in.empty()) return fail("cannot be read");
  if (in.size() < 18) return fail("too short for a TGA header");
  const u32 type = in[2], bits = in[16];
  if ((type != 2 && type != 10) || (bits != 24 && bits != 32) || in[1] != 0)
    return fail("not a true-colour TGA of 24 or 32 bits");
  const u32 w = in[12] | in[13] << 8, h = in[14] | in[15] << 8, bpp = bits / 8;
  if (w == 0 || h == 0) return fail("empty image");
  // Skips the optional identification field, whose length is the first header byte.
  size_t at = 18 + in[0];
  std::vector<u8> bgr;
  bgr.reserve(size_t(w) * h * 3);
  const size_t total = size_t(w) * h;
  // Copies blue, green and red only; in 32-bit files the caller's step of four bytes passes over
  // alpha.
  auto take = [&](size_t from) { bgr.insert(bgr.end(), in.begin() + std::ptrdiff_t(from), in.begin() + std::ptrdiff_t(from + 3)); };
  while (bgr.size() / 3 < total) {
    if (type == 2) {
      if (at + bpp > in.size()) return fail("pixels end early");
      take(at);
      at += bpp;
      continue;
    }
    if (at >= in.size()) return fail("pixels end early");
    const u32 header = in[at++], count = (header & 0x7F) + 1;
    // Checked before any pixel is copied, so the result can never hold more than width x height
    // pixels.
    if (bgr.size() / 3 + count > total) return fail("a packet runs past the image");
    if (header & 0x80) {
      if (at + bpp > in.size()) return fail("pixels end early");
      for (u32 i = 0; i < count; ++i) take(at);
      at += bpp;
    } else {
      if (at + size_t(count) * bpp > in.size()) return fail("pixels end early");
      for (u32 i = 0; i < count; ++i, at += bpp) take(at);
    }
  }
  // Rows swap in pairs from the outside in; with an odd height the middle row stays where it is.
  if (!(in[17] & 0x20))  // stored bottom row first
    for (u32 y = 0; y < h / 2; ++y)
      std::swap_ranges(bgr.begin() + std::ptrdiff_t(size_t(y) * w * 3), bgr.begin() + std::ptrdiff_t(size_t(y + 1) * w * 3),
                       bgr.begin() + std::ptrdiff_t(size_t(h - 1 - y) * w * 3));
  image->width = w;
  image->height = h;
  image->bgr = std::move(bgr);
  return true;
}

// Counts pixels, not channels: differences of 2, 9 and 4 with a tolerance of 8 add one to the
// count and make the worst at least 9. A difference equal to the tolerance passes.
SceneImageDiff SceneImage_Compare(const SceneImage& a, const SceneImage& b, int tolerance) {
  SceneImageDiff d;
  // Images of different sizes have no matching pixels, so the larger one's whole area counts as
  // different.
  if (a.width != b.width || a.height != b.height || a.bgr.size() != b.bgr.size()) {
    d.worst = 255;
    d.over = std::max(a.width * a.height, b.width * b.height);
    return d;
  }
  for (size_t i = 0; i < a.bgr.size(); i += 3) {
    int worst = 0;
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(a.bgr[i + c]) - int(b.bgr[i + c])));
    d.worst = std::max(d.worst, worst);
    if (worst > tolerance) ++d.over;
  }
  return d;
}
