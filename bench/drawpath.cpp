// The draw path, whole: one frame of 2,000 textured, lit and fogged crates drawn the way the
// game draws it (Screen -> ViewportQTask -> TerraDrawTask -> World_Draw -> the rigid renderer)
// on Mesa's offscreen OpenGL, against the same triangles drawn with no engine around them:
// the crate's vertices in one vertex buffer and its indices in one index buffer, the states set
// once, and per crate its matrix and one draw ("BareDrawPerProp"); and all 2,000 crates
// pre-placed in one buffer drawn by a single call ("BareDrawOneCall"), the floor of the
// driver's cost for these triangles. Every frame clears, presents and waits for the device.
//
// TOLVAR_BENCH_PICTURES=<folder> writes the last frame of each as a TGA, to see that they draw
// the same picture.
#include <benchmark/benchmark.h>

#include <SDL2/SDL.h>
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/display/d3d.h"
#include "tests/support/scene_props.h"

namespace {

constexpr u32 kProps = 2000;
constexpr u32 kWidth = 320, kHeight = 240;

void Picture(const Scene& scene, const char* name) {
  const char* folder = std::getenv("TOLVAR_BENCH_PICTURES");
  if (!folder) return;
  SceneImage_WriteTga(std::string(folder) + "/" + name + ".tga", SceneImage{kWidth, kHeight, scene.Grab()});
}

void BM_EngineFrame(benchmark::State& state) {
  Scene scene;
  std::string failed = scene.Start("offscreen", kWidth, kHeight);
  if (failed.empty()) failed = SceneProps_BuildField(scene, kProps);
  if (!failed.empty()) {
    state.SkipWithError(failed.c_str());
    return;
  }
  scene.Frame();
  scene.Finish();
  for (auto _ : state) {
    scene.Frame();
    scene.Finish();
  }
  state.counters["props"] = kProps;
  Picture(scene, "engine");
  scene.Stop();
}
BENCHMARK(BM_EngineFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The crate's vertices (position, normal, texture coordinates: 32 bytes) and indices.
struct Geometry {
  std::vector<f32> vertices;
  std::vector<u16> indices;
};

Geometry CrateGeometry() {
  const MeshDesc mesh = SceneProps_SmallCrateMesh();
  Geometry g;
  for (const MeshVertex& v : mesh.render->vertices) {
    g.vertices.insert(g.vertices.end(), v.position, v.position + 3);
    g.vertices.insert(g.vertices.end(), v.normal, v.normal + 3);
    g.vertices.insert(g.vertices.end(), v.uv, v.uv + 2);
  }
  for (const MeshPart& p : mesh.render->parts)
    for (u16 i : p.indices) g.indices.push_back(u16(p.firstVertex + i));
  return g;
}

// Column-major model matrix of a crate in device units (the camera sits at the origin with the
// identity orientation, so it is also the model-view matrix).
void ModelMatrix(u32 i, f32 out[16]) {
  Vec3d p;
  Mat3 o;
  SceneProps_FieldPose(i, &p, &o);
  const f32 ds = D3D_GetState()->depthScale;
  std::memset(out, 0, sizeof(f32) * 16);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[c * 4 + r] = o.m[r][c] * ds;
  out[12] = f32(p.x * ds);
  out[13] = f32(p.y * ds);
  out[14] = f32(p.z * ds);
  out[15] = 1;
}

// The states the engine's frame ends up with: the camera's projection (y down), one
// directional light and the ambient, the texture modulated by the lit colour, linear fog, depth
// test and back faces culled.
GLuint SetUpBareStates() {
  const f32 n = 0.4096f, f = 4096.0f;
  const f32 proj[16] = {1, 0, 0, 0, 0, -f32(kWidth) / f32(kHeight), 0, 0, 0, 0, (f + n) / (f - n), 1,
                        0, 0, -2 * f * n / (f - n), 0};
  glViewport(0, 0, kWidth, kHeight);
  glDepthRange(0.06, 1.0);
  glMatrixMode(GL_PROJECTION);
  glLoadMatrixf(proj);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  const f32 towards[4] = {-0.26f, -0.87f, -0.43f, 0}, colour[4] = {0.75e-3f, 0.75e-3f, 0.7e-3f, 1};
  const f32 ambient[4] = {0.35f, 0.35f, 0.4f, 1}, white[4] = {1, 1, 1, 0};
  glLightfv(GL_LIGHT0, GL_POSITION, towards);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, colour);
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, white);
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, white);
  glEnable(GL_FOG);
  glFogi(GL_FOG_MODE, GL_LINEAR);
  glFogf(GL_FOG_START, 0);
  glFogf(GL_FOG_END, 250);
  const f32 fog[4] = {0.5f, 0.55f, 0.65f, 1};
  glFogfv(GL_FOG_COLOR, fog);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  glFrontFace(GL_CW);
  glDisable(GL_BLEND);
  const SceneTexture t = SceneProps_CrateTexture();
  std::vector<u32> rgba(t.argb.size());
  for (size_t i = 0; i < rgba.size(); ++i) {
    const u32 c = t.argb[i];
    rgba[i] = (c & 0xFF00FF00u) | (c >> 16 & 0xFF) | (c & 0xFF) << 16;
  }
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, t.width, t.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glClearColor(0x20 / 255.0f, 0x30 / 255.0f, 0x40 / 255.0f, 1);
  return texture;
}

struct BareBuffers {
  GLuint vertices = 0, indices = 0;
  GLsizei indexCount = 0;
};

BareBuffers Upload(const Geometry& g) {
  BareBuffers b;
  glGenBuffers(1, &b.vertices);
  glBindBuffer(GL_ARRAY_BUFFER, b.vertices);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(g.vertices.size() * 4), g.vertices.data(), GL_STATIC_DRAW);
  glGenBuffers(1, &b.indices);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, b.indices);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(g.indices.size() * 2), g.indices.data(), GL_STATIC_DRAW);
  b.indexCount = GLsizei(g.indices.size());
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(3, GL_FLOAT, 32, nullptr);
  glEnableClientState(GL_NORMAL_ARRAY);
  glNormalPointer(GL_FLOAT, 32, reinterpret_cast<const void*>(12));
  glClientActiveTexture(GL_TEXTURE0);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glTexCoordPointer(2, GL_FLOAT, 32, reinterpret_cast<const void*>(24));
  glColor4f(1, 1, 1, 1);
  return b;
}

void Release(BareBuffers& b, GLuint texture) {
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  glDeleteBuffers(1, &b.vertices);
  glDeleteBuffers(1, &b.indices);
  glDeleteTextures(1, &texture);
}

void Present() {
  SDL_GL_SwapWindow(SDL_GL_GetCurrentWindow());
  glFinish();
}

// A bare OpenGL frame loop on the window and context of a started scene (the engine draws
// nothing there): the states set once, the geometry that make() gives uploaded, and each frame
// a clear, draw(buffers) and the present.
template <typename Make, typename Draw>
void RunBare(benchmark::State& state, const char* picture, Make make, Draw draw) {
  Scene scene;
  const std::string failed = scene.Start("offscreen", kWidth, kHeight);
  if (!failed.empty()) {
    state.SkipWithError(failed.c_str());
    return;
  }
  const GLuint texture = SetUpBareStates();
  BareBuffers b = Upload(make());
  for (auto _ : state) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    draw(b);
    Present();
  }
  state.counters["props"] = kProps;
  Picture(scene, picture);
  Release(b, texture);
  scene.Stop();
}

void BM_BareDrawPerProp(benchmark::State& state) {
  std::vector<f32> matrices(size_t(kProps) * 16);
  RunBare(
      state, "bare_per_prop",
      [&] {
        for (u32 i = 0; i < kProps; ++i) ModelMatrix(i, &matrices[size_t(i) * 16]);
        return CrateGeometry();
      },
      [&](const BareBuffers& b) {
        for (u32 i = 0; i < kProps; ++i) {
          glLoadMatrixf(&matrices[size_t(i) * 16]);
          glDrawElements(GL_TRIANGLES, b.indexCount, GL_UNSIGNED_SHORT, nullptr);
        }
      });
}
BENCHMARK(BM_BareDrawPerProp)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Every crate placed once into one buffer: positions and normals through its matrix (the
// normals keep the length the engine's transform gives them, 1 / depth scale).
Geometry PlacedField() {
  const Geometry crate = CrateGeometry();
  const f32 ds = D3D_GetState()->depthScale;
  const u32 count = u32(crate.vertices.size() / 8);
  Geometry all;
  for (u32 i = 0; i < kProps; ++i) {
    f32 m[16];
    ModelMatrix(i, m);
    for (u32 v = 0; v < count; ++v) {
      const f32* s = &crate.vertices[size_t(v) * 8];
      for (int r = 0; r < 3; ++r) all.vertices.push_back(m[r] * s[0] + m[4 + r] * s[1] + m[8 + r] * s[2] + m[12 + r]);
      for (int r = 0; r < 3; ++r) all.vertices.push_back((m[r] * s[3] + m[4 + r] * s[4] + m[8 + r] * s[5]) / ds / ds);
      all.vertices.push_back(s[6]);
      all.vertices.push_back(s[7]);
    }
    for (u16 k : crate.indices) all.indices.push_back(u16(i * count + k));  // 48,000 vertices fit
  }
  return all;
}

void BM_BareDrawOneCall(benchmark::State& state) {
  RunBare(state, "bare_one_call", PlacedField, [](const BareBuffers& b) {
    glLoadIdentity();
    glDrawElements(GL_TRIANGLES, b.indexCount, GL_UNSIGNED_SHORT, nullptr);
  });
}
BENCHMARK(BM_BareDrawOneCall)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
