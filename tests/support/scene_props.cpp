#include "tests/support/scene_props.h"

#include <cmath>

#include "render/objectdraw.h"
#include "render/objectlightmap.h"
#include "world/models/modelpack.h"
#include "world/rigiddyncubeobj.h"

namespace {

constexpr f32 M = kSceneMetre;
constexpr f32 kGround = 1.6f * M;  // y of the ground: the eye is 1.6 m above it

Vec3d At(f64 x, f64 y, f64 z) { return {x * M, y * M, z * M}; }

// Turned about the vertical (y) axis.
Mat3 Turn(f32 degrees) {
  Mat3 m{};
  Mat3_Identity(m);
  const f32 a = degrees * 3.14159265f / 180.0f, c = std::cos(a), s = std::sin(a);
  m.m[0][0] = c;
  m.m[0][2] = s;
  m.m[2][0] = -s;
  m.m[2][2] = c;
  return m;
}

// A box standing on its base at the origin: x and z centred, from y = -height up to 0.
MeshDesc Box(f32 w, f32 h, f32 d, u16 slot, f32 repeat = 1.0f) {
  SceneMeshBuilder b;
  b.Part(slot);
  b.Box({-w / 2 * M, -h * M, -d / 2 * M}, {w / 2 * M, 0, d / 2 * M}, repeat);
  return b.Finish();
}

// A quad in the plane z = 0 facing the camera (-z), centred, bottom edge at y = 0.
void FacingQuad(SceneMeshBuilder& b, f32 w, f32 h, f32 repeat = 1.0f) {
  const Vec3f c[4] = {{-w / 2 * M, -h * M, 0}, {w / 2 * M, -h * M, 0}, {w / 2 * M, 0, 0}, {-w / 2 * M, 0, 0}};
  b.Quad(c, {0, 0, -1}, repeat);
}

MeshDesc Pane(f32 w, f32 h, u16 transparent, u8 flags) {
  SceneMeshBuilder b;
  b.Part(0, transparent, flags);
  FacingQuad(b, w, h);
  return b.Finish();
}

// The light map: dark blue on the left to warm white on the right, a bright disc near the top.
SceneTexture LightMapTexture() {
  SceneTexture t{"lightmap", 16, 16, std::vector<u32>(256)};
  for (u32 y = 0; y < 16; ++y)
    for (u32 x = 0; x < 16; ++x) {
      const f32 k = f32(x) / 15.0f;
      const f32 dx = f32(x) - 10.5f, dy = f32(y) - 4.5f;
      const f32 spot = dx * dx + dy * dy < 9.0f ? 1.0f : 0.0f;
      auto ch = [&](f32 lo, f32 hi) { return u32(std::fmin(255.0f, lo + (hi - lo) * k + 80.0f * spot)); };
      t.argb[y * 16 + x] = 0xFF000000u | ch(30, 255) << 16 | ch(30, 240) << 8 | ch(70, 190);
    }
  return t;
}

SceneTexture GrilleTexture() {
  SceneTexture t{"grille", 32, 32, std::vector<u32>(1024)};
  for (u32 y = 0; y < 32; ++y)
    for (u32 x = 0; x < 32; ++x) t.argb[y * 32 + x] = (x % 8 < 2 || y % 8 < 2) ? 0xFFD8C020u : 0x00000000u;
  return t;
}

// Every model of every scene; the pack holds them all.
void AddModels(Scene& s) {
  s.AddTexture(SceneTexture_Checker("grass", 32, 8, 0xFF3A6B35, 0xFF2C5228));
  s.AddTexture(SceneProps_CrateTexture());
  s.AddTexture(SceneTexture_Checker("metal", 16, 4, 0xFF9098A0, 0xFF606870));
  s.AddTexture(SceneTexture_Checker("brick", 32, 8, 0xFFB04A36, 0xFF7A3022));
  s.AddTexture(SceneTexture_Checker("plaster", 32, 16, 0xFFE8E8E8, 0xFFC0C0C0));
  s.AddTexture(SceneTexture_Checker("held", 16, 4, 0xFF4060A0, 0xFF203050));
  s.AddTexture(GrilleTexture());
  s.AddTexture(SceneTexture_Solid("glass", 0x8040A0FF));
  s.AddTexture(SceneTexture_Solid("glow", 0xFF803810));
  s.AddTexture(LightMapTexture());

  SceneMeshBuilder ground;
  ground.Part(0);
  ground.Box({-12 * M, kGround, 0}, {12 * M, kGround + 0.1f * M, 40 * M}, 12.0f);
  s.AddModel({"ground", ground.Finish(), {"grass"}});
  s.AddModel({"crate", Box(1.0f, 1.0f, 1.0f, 0), {"crate"}});
  s.AddModel({"smallcrate", SceneProps_SmallCrateMesh(), {"crate"}});
  s.AddModel({"post", Box(0.3f, 2.2f, 0.3f, 0), {"metal"}});
  s.AddModel({"plain", Box(0.8f, 0.8f, 0.8f, kMeshNoSlot), {}});
  s.AddModel({"wall", Box(6.0f, 3.0f, 0.2f, 0, 4.0f), {"brick"}});
  s.AddModel({"held", Box(0.25f, 0.25f, 0.7f, 0), {"held"}});
  s.AddModel({"grille", Pane(2.4f, 1.8f, 1, 0), {"grille"}});
  s.AddModel({"pane", Pane(1.6f, 1.6f, 1, 0), {"glass"}});
  s.AddModel({"glow", Pane(1.2f, 1.2f, 1, kMeshPartFlagAdditive), {"glow"}});
  // The light map's texture, held by a model nobody places.
  s.AddModel({"mapholder", Pane(0.1f, 0.1f, 0, 0), {"lightmap"}});

  SceneMeshBuilder lm;
  lm.format = MeshFormat_LightMapped;
  lm.Part(0, 0, 0, 0, 0);
  FacingQuad(lm, 3.0f, 2.4f, 3.0f);
  lm.render.lightMaps = {{16, 16}};
  s.AddModel({"lmwall", lm.Finish(), {"plaster"}});
}

void StandardLight(Scene& s) {
  const f32 l = std::sqrt(0.3f * 0.3f + 1.0f + 0.5f * 0.5f);
  // From above, behind the camera's left shoulder: the record holds the opposite of the way
  // the device light travels.
  s.Light({-0.3f / l, -1.0f / l, -0.5f / l}, {0.75f, 0.75f, 0.7f});
  s.Ambient({0.35f, 0.35f, 0.4f});
  s.Fog({0.5f, 0.55f, 0.65f}, 0.0f);
  s.ClearColour(0x203040);
}

// The light map of a light-mapped object, made of the map texture's record; it lives as long as
// the program (objects only point at it).
struct StaticLightMap {
  ObjectLightmapPart part{};
  ObjectLightmap map{};
  LightmapPartListEntry entry{};
};
StaticLightMap g_lightMap;

void GiveLightMap(Scene& s, RigidDynCubeObj* o) {
  const ModelInstance* holder = s.Instance("mapholder");
  g_lightMap = StaticLightMap{};
  g_lightMap.part.texture = *holder->textures[0];
  g_lightMap.part.width = g_lightMap.part.height = 16;
  g_lightMap.map.partCount = 1;
  g_lightMap.map.parts = &g_lightMap.part;
  g_lightMap.entry.map = &g_lightMap.map;
  g_lightMap.entry.object = &o->dyn.qobj.task;
  g_lightMap.entry.levelCount = 1;
  o->lightMaps = &g_lightMap.entry;
}

void PlaceOpaque(Scene& s) {
  s.Place("ground", At(0, 0, 0));
  s.Place("crate", At(-1.6, 1.6, 5.0));
  const Mat3 turned = Turn(35);
  s.Place("crate", At(0.2, 1.6, 7.5), &turned);
  s.Place("post", At(1.8, 1.6, 6.0));
  s.Place("plain", At(3.4, 1.6, 9.0));
  s.Place("wall", At(0, 1.6, 16.0));
}

void PlaceTransparent(Scene& s) {
  s.Place("wall", At(0, 1.6, 8.0));
  s.Place("grille", At(-1.4, 1.4, 5.0));
  s.Place("pane", At(1.3, 1.0, 6.0));
  s.Place("glow", At(1.6, 0.3, 5.0));
}

void PlaceLightMapped(Scene& s) {
  s.Place("ground", At(0, 0, 0));
  GiveLightMap(s, s.Place("lmwall", At(-1.6, 1.6, 6.0)));
  s.Place("lmwall", At(1.6, 1.6, 6.0));
}

void PlaceFirstPerson(Scene& s) {
  s.Place("ground", At(0, 0, 0));
  // Within reach: a post before each box. The world box on the left is hidden behind its
  // post; the held box on the right, in the near depth range, lies over its post.
  s.Place("wall", At(0, 1.6, 6.0));
  s.Place("post", At(-0.22, 1.6, 0.7));
  s.Place("post", At(0.22, 1.6, 0.7));
  s.Place("held", At(-0.3, 0.3, 0.95));
  s.Place("held", At(0.3, 0.3, 0.95))->normalView = 0;
  ObjectDraw_GetFirstPersonFactors()[0] = 0.8f;
}

void PlaceFogged(Scene& s) {
  s.Fog({0.5f, 0.55f, 0.65f}, 0.012f);
  // Walls from 5 to 36 m away, placed so that each shows.
  const f64 place[][2] = {{-5, 5}, {5, 8}, {-4, 14}, {4, 22}, {0, 36}};
  for (const auto& p : place) s.Place("wall", At(p[0], 1.6, p[1]));
}

void PlaceYard(Scene& s) {
  s.Place("ground", At(0, 0, 0));
  for (int row = 0; row < 5; ++row)
    for (int col = 0; col < 6; ++col) {
      const Mat3 o = Turn(f32(row * 17 + col * 29));
      s.Place(col % 3 == 2 ? "smallcrate" : "crate", At(-7.5 + col * 3.0, 1.6, 6.0 + row * 5.0), &o);
    }
  for (int i = 0; i < 6; ++i) s.Place("post", At(i % 2 ? 4.0 : -4.0, 1.6, 4.0 + i * 4.0));
  s.Place("wall", At(-4.0, 1.6, 32.0));
  s.Place("wall", At(4.0, 1.6, 34.0));
  s.Place("plain", At(2.5, 1.6, 9.0));
  s.Place("grille", At(-2.0, 1.6, 12.0));
  s.Place("pane", At(1.0, 1.2, 14.0));
  s.Place("glow", At(0.0, 0.8, 18.0));
  GiveLightMap(s, s.Place("lmwall", At(6.0, 1.6, 20.0)));
  s.Place("held", At(0.3, 0.3, 0.95))->normalView = 0;
  s.Fog({0.5f, 0.55f, 0.65f}, 0.004f);
}

}  // namespace

std::string SceneProps_Build(Scene& s, SceneKind kind) {
  AddModels(s);
  const std::string failed = s.LoadPack();
  if (!failed.empty()) return failed;
  StandardLight(s);
  ObjectDraw_GetFirstPersonFactors()[0] = 1.0f;
  s.Camera({0, 0, 0});
  switch (kind) {
    case SceneKind::Opaque: PlaceOpaque(s); break;
    case SceneKind::Transparent: PlaceTransparent(s); break;
    case SceneKind::LightMapped: PlaceLightMapped(s); break;
    case SceneKind::FirstPerson: PlaceFirstPerson(s); break;
    case SceneKind::Fog: PlaceFogged(s); break;
    case SceneKind::Yard: PlaceYard(s); break;
  }
  return "";
}

std::string SceneProps_BuildField(Scene& s, u32 count) {
  AddModels(s);
  const std::string failed = s.LoadPack();
  if (!failed.empty()) return failed;
  StandardLight(s);
  s.Fog({0.5f, 0.55f, 0.65f}, 0.004f);
  s.Camera({0, 0, 0});
  for (u32 i = 0; i < count; ++i) {
    Vec3d at;
    Mat3 o;
    SceneProps_FieldPose(i, &at, &o);
    s.Place("smallcrate", at, &o);
  }
  return "";
}

MeshDesc SceneProps_SmallCrateMesh() { return Box(0.5f, 0.5f, 0.5f, 0); }
SceneTexture SceneProps_CrateTexture() { return SceneTexture_Checker("crate", 32, 8, 0xFFA0703C, 0xFF6E4A26); }

void SceneProps_FieldPose(u32 i, Vec3d* position, Mat3* orientation) {
  const u32 columns = 50, col = i % columns, row = i / columns;
  *orientation = Turn(f32((i * 37) % 90));
  *position = At(-22.05 + col * 0.9, -17.55 + row * 0.9, 25.0 + f64((i * 7919) % 100) / 10.0);
}

void SceneProps_YardCamera(Scene& s, u32 frame) {
  const f64 a = f64(frame % 360) * 3.14159265358979 / 180.0;
  s.Camera({std::sin(a) * 0.5 * M, 0, (1.0 - std::cos(a)) * 0.5 * M});
}
