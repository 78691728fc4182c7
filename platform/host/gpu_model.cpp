#include "platform/host/gpu_model.h"

#include <SDL2/SDL.h>
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/host/gpu_texture.h"

struct HostGpuStaticBuffer {
  HostGpuDevice* device;
  u32 stride, vertexCount;
  std::vector<u8> data;
  bool locked;
  // The GL buffer and the context it lives in; a buffer drawn in another context (the device
  // was made again for a new display mode) is uploaded there again from the copy.
  GLuint name;
  void* context;
};

namespace {

constexpr HostGpuCombineStage kDisabledStage = {HostGpuCombineOp::Disable, HostGpuStageArg::Texture,
                                                HostGpuStageArg::Current,  HostGpuCombineOp::Disable,
                                                HostGpuStageArg::Texture,  HostGpuStageArg::Current,
                                                0,                         false,
                                                HostGpuMipFilter::None,    false};

struct ModelState {
  HostGpuCombineStage stages[kHostGpuModelStages] = {kDisabledStage, kDisabledStage};
  HostGpuTexture* textures[kHostGpuModelStages] = {};
  u32 factor = 0xFFFFFFFF;
  u32 draws = 0;
  // A 1 x 1 white texture for stages without one, per GL context.
  GLuint white = 0;
  void* whiteContext = nullptr;
  // Indices at an odd address are copied here first.
  std::vector<u16> aligned;
  // What the last indexed draws left in the GL units and arrays, so that a run of draws sets
  // only what changes. Valid while `live` and `liveContext` is current; the host's other GL
  // paths put the units back first (HostGpu_EndModelDraws), which also ends it.
  struct Unit {
    bool enabled;
    GLuint texture;
    GLint min, mag, address;
    bool combineSet;
    HostGpuCombineStage combine;
    u32 factor;
  };
  bool live = false;
  void* liveContext = nullptr;
  Unit units[kHostGpuModelStages] = {};
  GLuint arrayBuffer = 0;
  const u8* arrayBase = nullptr;
  u32 arrayStride = 0;
  u32 arraySets[kHostGpuModelStages] = {};
  // The fog range as set. Changing GL's fog range costs the driver a new fragment state for
  // every draw, so while live the indexed draws give each vertex its place in the range as a
  // fog coordinate against a fixed range (the same linear ramp over the camera depth).
  f32 fogStart = 0.0f, fogEnd = 1.0f;
  bool fogCoords = false;
  std::vector<f32> fogCoordinates;
};
ModelState g_model;

bool HasGL(const HostGpuDevice* d) { return HostGpu_HasGL(d); }

void Colour(u32 rgb, f32 alpha, f32 out[4]) {
  out[0] = f32((rgb >> 16) & 0xFF) / 255.0f;
  out[1] = f32((rgb >> 8) & 0xFF) / 255.0f;
  out[2] = f32(rgb & 0xFF) / 255.0f;
  out[3] = alpha;
}

GLuint WhiteTexture() {
  void* context = SDL_GL_GetCurrentContext();
  if (g_model.white && g_model.whiteContext == context && glIsTexture(g_model.white)) return g_model.white;
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glGenTextures(1, &g_model.white);
  glBindTexture(GL_TEXTURE_2D, g_model.white);
  const u32 texel = 0xFFFFFFFF;
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, &texel);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glBindTexture(GL_TEXTURE_2D, GLuint(previous));
  g_model.whiteContext = context;
  return g_model.white;
}

GLenum Source(HostGpuStageArg a) {
  switch (a) {
    case HostGpuStageArg::Texture: return GL_TEXTURE;
    case HostGpuStageArg::Diffuse: return GL_PRIMARY_COLOR;
    case HostGpuStageArg::Factor: return GL_CONSTANT;
    default: return GL_PREVIOUS;
  }
}

// One channel group (colour or alpha) of a combining stage.
void Combine(GLenum modeName, GLenum src0, GLenum src1, GLenum op0, GLenum op1, GLenum operand, HostGpuCombineOp op,
             HostGpuStageArg a1, HostGpuStageArg a2) {
  GLenum mode = GL_REPLACE;
  HostGpuStageArg first = a1;
  switch (op) {
    case HostGpuCombineOp::Disable: first = HostGpuStageArg::Current; break;
    case HostGpuCombineOp::SelectArg2: first = a2; break;
    case HostGpuCombineOp::Modulate: mode = GL_MODULATE; break;
    default: break;
  }
  glTexEnvi(GL_TEXTURE_ENV, modeName, GLint(mode));
  glTexEnvi(GL_TEXTURE_ENV, src0, GLint(Source(first)));
  glTexEnvi(GL_TEXTURE_ENV, src1, GLint(Source(a2)));
  glTexEnvi(GL_TEXTURE_ENV, op0, GLint(operand));
  glTexEnvi(GL_TEXTURE_ENV, op1, GLint(operand));
}

bool SameCombine(const HostGpuCombineStage& a, const HostGpuCombineStage& b) {
  return a.colourOp == b.colourOp && a.colourArg1 == b.colourArg1 && a.colourArg2 == b.colourArg2 &&
         a.alphaOp == b.alphaOp && a.alphaArg1 == b.alphaArg1 && a.alphaArg2 == b.alphaArg2;
}

// Sets unit u for the draw; false when the stage ends the chain. With `cached`, what the unit
// already holds from the last draw is not set again.
bool ApplyStage(u32 u, bool chainOpen, bool cached) {
  const HostGpuCombineStage& s = g_model.stages[u];
  ModelState::Unit& c = g_model.units[u];
  if (!cached) c = ModelState::Unit{};
  bool active = false;
  auto activate = [&] {
    if (!active) glActiveTexture(GL_TEXTURE0 + u);
    active = true;
  };
  if (!chainOpen || s.colourOp == HostGpuCombineOp::Disable) {
    if (!cached || c.enabled) {
      activate();
      glDisable(GL_TEXTURE_2D);
    }
    c.enabled = false;
    return false;
  }
  if (!cached || !c.enabled) {
    activate();
    glEnable(GL_TEXTURE_2D);
    c.enabled = true;
  }
  const HostGpuTexture* t = g_model.textures[u];
  const GLuint given = t ? HostGpu_GetTextureName(t) : 0;
  const GLuint name = given ? given : WhiteTexture();
  GLint min;
  if (s.mip == HostGpuMipFilter::None) min = s.linear ? GL_LINEAR : GL_NEAREST;
  else if (s.mip == HostGpuMipFilter::Point) min = s.linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
  else min = s.linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
  const GLint mag = s.linear ? GL_LINEAR : GL_NEAREST;
  const GLint address = s.wrap ? GL_REPEAT : GL_CLAMP_TO_EDGE;
  if (c.texture != name || c.min != min || c.mag != mag || c.address != address) {
    activate();
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, address);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, address);
    c.texture = name;
    c.min = min;
    c.mag = mag;
    c.address = address;
    // The filters belong to the texture: another unit holding it now samples it this way.
    for (ModelState::Unit& other : g_model.units)
      if (&other != &c && other.texture == name) other.texture = 0;
  }
  if (!c.combineSet || !SameCombine(c.combine, s)) {
    activate();
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    Combine(GL_COMBINE_RGB, GL_SRC0_RGB, GL_SRC1_RGB, GL_OPERAND0_RGB, GL_OPERAND1_RGB, GL_SRC_COLOR, s.colourOp,
            s.colourArg1, s.colourArg2);
    Combine(GL_COMBINE_ALPHA, GL_SRC0_ALPHA, GL_SRC1_ALPHA, GL_OPERAND0_ALPHA, GL_OPERAND1_ALPHA, GL_SRC_ALPHA,
            s.alphaOp, s.alphaArg1, s.alphaArg2);
    c.combine = s;
  }
  if (!c.combineSet || c.factor != g_model.factor) {
    activate();
    f32 factor[4];
    Colour(g_model.factor, f32(g_model.factor >> 24) / 255.0f, factor);
    glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, factor);
    c.factor = g_model.factor;
  }
  c.combineSet = true;
  return true;
}

// Texturing off and the environment back to modulate on every unit, unit 0 active, no arrays
// enabled: as the screen-vertex drawing expects them.
void ResetUnits() {
  if (g_model.fogCoords) {
    glDisableClientState(GL_FOG_COORD_ARRAY);
    glFogi(GL_FOG_COORD_SRC, GL_FRAGMENT_DEPTH);
    glFogf(GL_FOG_START, g_model.fogStart);
    glFogf(GL_FOG_END, g_model.fogEnd);
    g_model.fogCoords = false;
  }
  for (u32 u = kHostGpuModelStages; u-- > 0;) {
    glClientActiveTexture(GL_TEXTURE0 + u);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  }
  glDisableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  for (u32 u = kHostGpuModelStages; u-- > 0;) {
    glActiveTexture(GL_TEXTURE0 + u);
    glDisable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  }
}

void Upload(HostGpuStaticBuffer* b) {
  void* context = SDL_GL_GetCurrentContext();
  if (!b->name || b->context != context || !glIsBuffer(b->name)) {
    glGenBuffers(1, &b->name);
    b->context = context;
  }
  glBindBuffer(GL_ARRAY_BUFFER, b->name);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(b->data.size()), b->data.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

}  // namespace

HostGpuResult HostGpu_SetDirectionalLight(HostGpuDevice* d, u32 index, const f32 diffuse[3], const f32 direction[3]) {
  if (!d || index >= kHostGpuModelLights) return HostGpu_DDERR_INVALIDPARAMS;
  if (HasGL(d)) {
    const GLenum light = GL_LIGHT0 + index;
    // A light's position goes through the model-view matrix in effect: give it the view alone.
    f32 view[16];
    HostGpu_GetTransform(d, HostGpuTransform::View, view);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadMatrixf(view);
    const f32 towards[4] = {-direction[0], -direction[1], -direction[2], 0.0f};
    glLightfv(light, GL_POSITION, towards);
    glPopMatrix();
    const f32 colour[4] = {diffuse[0], diffuse[1], diffuse[2], 1.0f}, none[4] = {0, 0, 0, 1};
    glLightfv(light, GL_DIFFUSE, colour);
    glLightfv(light, GL_AMBIENT, none);
    glLightfv(light, GL_SPECULAR, none);
  }
  return HostGpu_Ok;
}

HostGpuResult HostGpu_EnableLight(HostGpuDevice* d, u32 index, bool on) {
  if (!d || index >= kHostGpuModelLights) return HostGpu_DDERR_INVALIDPARAMS;
  if (HasGL(d)) {
    if (on) glEnable(GL_LIGHT0 + index);
    else glDisable(GL_LIGHT0 + index);
  }
  return HostGpu_Ok;
}

HostGpuResult HostGpu_SetMaterial(HostGpuDevice* d, const f32 diffuse[4], const f32 ambient[4]) {
  if (!d) return HostGpu_DDERR_INVALIDPARAMS;
  if (HasGL(d)) {
    const f32 none[4] = {0, 0, 0, 1};
    glDisable(GL_COLOR_MATERIAL);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, ambient);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, none);
    glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, none);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 0.0f);
  }
  return HostGpu_Ok;
}

HostGpuResult HostGpu_SetLighting(HostGpuDevice* d, bool on) {
  if (!d) return HostGpu_DDERR_INVALIDPARAMS;
  if (HasGL(d)) {
    if (on) glEnable(GL_LIGHTING);
    else glDisable(GL_LIGHTING);
  }
  return HostGpu_Ok;
}

HostGpuResult HostGpu_SetAmbient(HostGpuDevice* d, u32 rgb) {
  if (!d) return HostGpu_DDERR_INVALIDPARAMS;
  if (HasGL(d)) {
    f32 c[4];
    Colour(rgb, 1.0f, c);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, c);
  }
  return HostGpu_Ok;
}

HostGpuResult HostGpu_SetFogEnable(HostGpuDevice* d, bool on) {
  if (!d) return HostGpu_DDERR_INVALIDPARAMS;
  if (HasGL(d)) {
    if (on) glEnable(GL_FOG);
    else glDisable(GL_FOG);
    glFogi(GL_FOG_MODE, GL_LINEAR);
    glFogi(GL_FOG_COORD_SRC, g_model.fogCoords ? GL_FOG_COORD : GL_FRAGMENT_DEPTH);
    glHint(GL_FOG_HINT, GL_FASTEST);  // per vertex
  }
  return HostGpu_Ok;
}

HostGpuResult HostGpu_SetFogColour(HostGpuDevice* d, u32 rgb) {
  if (!d) return HostGpu_DDERR_INVALIDPARAMS;
  if (HasGL(d)) {
    f32 c[4];
    Colour(rgb, 1.0f, c);
    glFogfv(GL_FOG_COLOR, c);
  }
  return HostGpu_Ok;
}

HostGpuResult HostGpu_SetFogRange(HostGpuDevice* d, f32 start, f32 end) {
  if (!d) return HostGpu_DDERR_INVALIDPARAMS;
  g_model.fogStart = start;
  g_model.fogEnd = end;
  if (HasGL(d) && !g_model.fogCoords) {
    glFogf(GL_FOG_START, start);
    glFogf(GL_FOG_END, end);
  }
  return HostGpu_Ok;
}

HostGpuResult HostGpu_SetFogDensity(HostGpuDevice* d, f32 density) {
  if (!d) return HostGpu_DDERR_INVALIDPARAMS;
  if (HasGL(d)) glFogf(GL_FOG_DENSITY, density);
  return HostGpu_Ok;
}

HostGpuResult HostGpu_SetCullMode(HostGpuDevice* d, HostGpuCull cull) {
  if (!d) return HostGpu_DDERR_INVALIDPARAMS;
  if (HasGL(d)) {
    if (cull == HostGpuCull::None) {
      glDisable(GL_CULL_FACE);
    } else {
      // Screen windings read the same on both sides: the picture is not mirrored.
      glEnable(GL_CULL_FACE);
      glCullFace(GL_BACK);
      glFrontFace(cull == HostGpuCull::CounterClockwise ? GL_CW : GL_CCW);
    }
  }
  return HostGpu_Ok;
}

HostGpuResult HostGpu_SetDepthBias(HostGpuDevice* d, u32 bias) {
  if (!d || bias > 16) return HostGpu_DDERR_INVALIDPARAMS;
  if (HasGL(d)) {
    if (bias) {
      glEnable(GL_POLYGON_OFFSET_FILL);
      glPolygonOffset(0.0f, -f32(bias));
    } else {
      glDisable(GL_POLYGON_OFFSET_FILL);
    }
  }
  return HostGpu_Ok;
}

HostGpuResult HostGpu_SetDithering(HostGpuDevice* d, bool on) {
  if (!d) return HostGpu_DDERR_INVALIDPARAMS;
  if (HasGL(d)) {
    if (on) glEnable(GL_DITHER);
    else glDisable(GL_DITHER);
  }
  return HostGpu_Ok;
}

HostGpuResult HostGpu_SetCombineStage(HostGpuDevice* d, u32 stage, const HostGpuCombineStage& state) {
  if (!d || stage >= kHostGpuModelStages) return HostGpu_DDERR_INVALIDPARAMS;
  g_model.stages[stage] = state;
  return HostGpu_Ok;
}

HostGpuResult HostGpu_GetCombineStage(const HostGpuDevice* d, u32 stage, HostGpuCombineStage* out) {
  if (!d || !out || stage >= kHostGpuModelStages) return HostGpu_DDERR_INVALIDPARAMS;
  *out = g_model.stages[stage];
  return HostGpu_Ok;
}

HostGpuResult HostGpu_SetCombineColourOp(HostGpuDevice* d, u32 stage, HostGpuCombineOp op, HostGpuStageArg arg1,
                                         HostGpuStageArg arg2) {
  if (!d || stage >= kHostGpuModelStages) return HostGpu_DDERR_INVALIDPARAMS;
  HostGpuCombineStage& s = g_model.stages[stage];
  s.colourOp = op;
  s.colourArg1 = arg1;
  s.colourArg2 = arg2;
  return HostGpu_Ok;
}

HostGpuResult HostGpu_SetStageTexture(HostGpuDevice* d, u32 stage, HostGpuTexture* texture) {
  if (!d || stage >= kHostGpuModelStages) return HostGpu_DDERR_INVALIDPARAMS;
  g_model.textures[stage] = texture;
  return HostGpu_Ok;
}

HostGpuResult HostGpu_SetTextureFactor(HostGpuDevice* d, u32 argb) {
  if (!d) return HostGpu_DDERR_INVALIDPARAMS;
  g_model.factor = argb;
  return HostGpu_Ok;
}

HostGpuResult HostGpu_CreateStaticBuffer(HostGpuDevice* d, u32 stride, u32 vertexCount, HostGpuStaticBuffer** out) {
  if (!out) return HostGpu_DDERR_INVALIDPARAMS;
  *out = nullptr;
  if (!d || (stride != 32 && stride != 40) || vertexCount == 0 || vertexCount > 0xFFFF)
    return HostGpu_DDERR_INVALIDPARAMS;
  auto* b = new HostGpuStaticBuffer{d, stride, vertexCount, {}, false, 0, nullptr};
  b->data.assign(size_t(stride) * vertexCount, 0);
  *out = b;
  return HostGpu_Ok;
}

void HostGpu_ReleaseStaticBuffer(HostGpuStaticBuffer* b) {
  if (!b) return;
  // A name given again must not look like the arrays' buffer.
  if (b->name && b->name == g_model.arrayBuffer) g_model.arrayStride = 0;
  if (b->name && HasGL(b->device) && b->context == SDL_GL_GetCurrentContext()) glDeleteBuffers(1, &b->name);
  delete b;
}

HostGpuResult HostGpu_LockStaticBuffer(HostGpuStaticBuffer* b, void** out) {
  if (!b || !out) return HostGpu_DDERR_INVALIDPARAMS;
  *out = nullptr;
  if (HostGpu_IsLost(b->device)) return HostGpu_DDERR_SURFACELOST;
  if (b->locked) return HostGpu_DDERR_SURFACEBUSY;
  b->locked = true;
  *out = b->data.data();
  return HostGpu_Ok;
}

HostGpuResult HostGpu_UnlockStaticBuffer(HostGpuStaticBuffer* b) {
  if (!b || !b->locked) return HostGpu_DDERR_NOTLOCKED;
  b->locked = false;
  if (HasGL(b->device)) Upload(b);
  return HostGpu_Ok;
}

u32 HostGpu_GetStaticBufferStride(const HostGpuStaticBuffer* b) { return b ? b->stride : 0; }
u32 HostGpu_GetStaticBufferVertexCount(const HostGpuStaticBuffer* b) { return b ? b->vertexCount : 0; }
const void* HostGpu_GetStaticBufferData(const HostGpuStaticBuffer* b) { return b ? b->data.data() : nullptr; }

namespace {

// GL takes the fog coordinate's absolute value: the fixed range lies far enough from 0 that
// places before and beyond it stay positive. At 1024 a step of the coordinate is 1/8192 of the
// range, finer than a colour step; places past 1000 ranges out are fogged fully or not at all
// anyway.
constexpr f32 kFogCoordStart = 1024.0f;
constexpr f64 kFogCoordReach = 1000.0;

// Each vertex's place in the fog range: GL's linear fog over the absolute eye depth, which the
// fixed range turns back into the same factor.
void FogCoordinates(const HostGpuDevice* d, const u8* positions, u32 stride, u32 vertexCount) {
  f32 world[16], view[16];
  HostGpu_GetTransform(d, HostGpuTransform::World, world);
  HostGpu_GetTransform(d, HostGpuTransform::View, view);
  // The depth column of world x view, for row vectors.
  f64 depth[4];
  for (int r = 0; r < 4; ++r) {
    f64 sum = 0;
    for (int k = 0; k < 4; ++k) sum += f64(world[r * 4 + k]) * view[k * 4 + 2];
    depth[r] = sum;
  }
  if (g_model.fogCoordinates.size() < vertexCount) g_model.fogCoordinates.resize(vertexCount);
  const f64 start = g_model.fogStart, range = f64(g_model.fogEnd) - start;
  for (u32 i = 0; i < vertexCount; ++i) {
    f32 p[3];
    std::memcpy(p, positions + size_t(i) * stride, sizeof p);
    const f64 z = std::fabs(p[0] * depth[0] + p[1] * depth[1] + p[2] * depth[2] + depth[3]);
    // A range of no length fogs fully from its end on.
    const f64 place = range != 0 ? (z - start) / range : z >= start ? 1.0 : 0.0;
    g_model.fogCoordinates[i] = kFogCoordStart + f32(std::clamp(place, -kFogCoordReach, kFogCoordReach));
  }
}

// Indexed triangles over vertices of position, normal and one or two texture pairs: from the
// bound buffer `name` at byte offset `base`, or from memory at `base` when name is 0;
// `positions` are the same vertices in memory.
void DrawIndexedArrays(const HostGpuDevice* d, GLuint name, const u8* base, const u8* positions, u32 stride,
                       u32 vertexCount, const void* indices, u32 indexCount) {
  if (reinterpret_cast<std::uintptr_t>(indices) & 1) {
    if (g_model.aligned.size() < indexCount) g_model.aligned.resize(indexCount);
    std::memcpy(g_model.aligned.data(), indices, size_t(indexCount) * 2);
    indices = g_model.aligned.data();
  }
  void* context = SDL_GL_GetCurrentContext();
  const bool cached = g_model.live && g_model.liveContext == context;
  bool open = true;
  for (u32 u = 0; u < kHostGpuModelStages; ++u) open = ApplyStage(u, open, cached);
  glActiveTexture(GL_TEXTURE0);

  // The arrays stay enabled and pointed between indexed draws; only a new buffer, base, stride
  // or texture-coordinate set points them again.
  const u32 sets = stride == 40 ? 2 : 1;
  const GLsizei gs = GLsizei(stride);
  const bool samePointers = cached && g_model.arrayBuffer == name && g_model.arrayBase == base &&
                            g_model.arrayStride == stride;
  if (!samePointers) {
    glBindBuffer(GL_ARRAY_BUFFER, name);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, gs, base);
    glEnableClientState(GL_NORMAL_ARRAY);
    glNormalPointer(GL_FLOAT, gs, base + 12);
    glDisableClientState(GL_COLOR_ARRAY);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  }
  for (u32 u = 0; u < kHostGpuModelStages; ++u) {
    const u32 set = g_model.stages[u].texCoordIndex < sets ? g_model.stages[u].texCoordIndex : 0;
    if (samePointers && g_model.arraySets[u] == set) continue;
    glBindBuffer(GL_ARRAY_BUFFER, name);
    glClientActiveTexture(GL_TEXTURE0 + u);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(2, GL_FLOAT, gs, base + 24 + 8 * set);
    glClientActiveTexture(GL_TEXTURE0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    g_model.arraySets[u] = set;
  }
  g_model.arrayBuffer = name;
  g_model.arrayBase = base;
  g_model.arrayStride = stride;
  if (!cached || !g_model.fogCoords) {
    glFogi(GL_FOG_COORD_SRC, GL_FOG_COORD);
    glFogf(GL_FOG_START, kFogCoordStart);
    glFogf(GL_FOG_END, kFogCoordStart + 1.0f);
    glEnableClientState(GL_FOG_COORD_ARRAY);
    g_model.fogCoords = true;
  }
  FogCoordinates(d, positions, stride, vertexCount);
  glFogCoordPointer(GL_FLOAT, 0, g_model.fogCoordinates.data());
  g_model.live = true;
  g_model.liveContext = context;
  // Vertices without a colour of their own are white where lighting is off (the other paths
  // that set the current colour end the run first).
  if (!cached) glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
  glDrawRangeElements(GL_TRIANGLES, 0, vertexCount - 1, GLsizei(indexCount), GL_UNSIGNED_SHORT, indices);
}

}  // namespace

HostGpuResult HostGpu_DrawIndexedStatic(HostGpuDevice* d, HostGpuStaticBuffer* b, u32 firstVertex, u32 vertexCount,
                                        const void* indices, u32 indexCount) {
  if (!d || !b || (!indices && indexCount)) return HostGpu_DDERR_INVALIDPARAMS;
  if (u64(firstVertex) + vertexCount > b->vertexCount) return HostGpu_D3DERR_INVALIDVERTEXTYPE;
  ++g_model.draws;
  if (!HasGL(d) || indexCount == 0 || vertexCount == 0) return HostGpu_Ok;
  if (b->locked) return HostGpu_DDERR_SURFACEBUSY;
  if (b->context != SDL_GL_GetCurrentContext() || !glIsBuffer(b->name)) Upload(b);
  const size_t offset = size_t(firstVertex) * b->stride;
  DrawIndexedArrays(d, b->name, reinterpret_cast<const u8*>(uintptr_t(offset)), b->data.data() + offset, b->stride,
                    vertexCount, indices, indexCount);
  return HostGpu_Ok;
}

HostGpuResult HostGpu_DrawIndexedMemory(HostGpuDevice* d, const void* vertices, u32 stride, u32 vertexCount,
                                        const void* indices, u32 indexCount) {
  if (!d || !vertices || (!indices && indexCount) || (stride != 32 && stride != 40)) return HostGpu_DDERR_INVALIDPARAMS;
  ++g_model.draws;
  if (!HasGL(d) || indexCount == 0 || vertexCount == 0) return HostGpu_Ok;
  const auto* base = static_cast<const u8*>(vertices);
  DrawIndexedArrays(d, 0, base, base, stride, vertexCount, indices, indexCount);
  return HostGpu_Ok;
}

HostGpuResult HostGpu_DrawLitTriangles(HostGpuDevice* d, const void* vertices, u32 vertexCount) {
  if (!d || (!vertices && vertexCount)) return HostGpu_DDERR_INVALIDPARAMS;
  ++g_model.draws;
  if (!HasGL(d) || vertexCount < 3) return HostGpu_Ok;
  HostGpu_EndModelDraws(d);
  bool open = true;
  for (u32 u = 0; u < kHostGpuModelStages; ++u) open = ApplyStage(u, open, false);
  glActiveTexture(GL_TEXTURE0);
  constexpr GLsizei kStride = 24;
  const auto* base = static_cast<const u8*>(vertices);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(3, GL_FLOAT, kStride, base);
  glDisableClientState(GL_NORMAL_ARRAY);
  // 0xAARRGGBB read as bytes of a little-endian word: blue, green, red, alpha.
  glEnableClientState(GL_COLOR_ARRAY);
  glColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, kStride, base + 12);
  for (u32 u = 0; u < kHostGpuModelStages; ++u) {
    glClientActiveTexture(GL_TEXTURE0 + u);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(2, GL_FLOAT, kStride, base + 16);
  }
  glDrawArrays(GL_TRIANGLES, 0, GLsizei(vertexCount / 3 * 3));
  ResetUnits();
  return HostGpu_Ok;
}

u32 HostGpu_GetModelDrawCount(const HostGpuDevice* d) { return d ? g_model.draws : 0; }

void HostGpu_EndModelDraws(const HostGpuDevice* d) {
  if (!g_model.live) return;
  // Another context's units are that context's own: only the current one is put back.
  if (HasGL(d) && g_model.liveContext == SDL_GL_GetCurrentContext()) ResetUnits();
  g_model.live = false;
}
