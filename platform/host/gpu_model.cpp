#include "platform/host/gpu_model.h"

#include <SDL2/SDL.h>
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "platform/host/gpu_texture.h"

struct HostGpuStaticBuffer {
  HostGpuDevice* device;
  u32 stride, vertexCount;
  std::vector<u8> data;  // what the draws read: they join the batch through the world transform
  bool locked;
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
  const u8* arrayBase = nullptr;
  u32 arrayStride = 0;
  u32 arraySets[kHostGpuModelStages] = {};
  // The fog range as set. Changing GL's fog range costs the driver a new fragment state for
  // every draw, so while live the indexed draws give each vertex its place in the range as a
  // fog coordinate against a fixed range (the same linear ramp over the camera depth).
  f32 fogStart = 0.0f, fogEnd = 1.0f;
  bool fogCoords = false;
  // Indexed draws in a row that differ only in the world transform and the fog range are one
  // draw for the device: each joins the batch with its vertices placed in the world (positions
  // through the world transform, normals through its inverse transpose, which is what the
  // device does with them) and its fog coordinates as it would have had them; the batch goes
  // to the device, through the view transform alone, before anything else touches the device
  // or a state the draws depend on (HostGpu_FlushModelDraws).
  struct Batch {
    const HostGpuDevice* device = nullptr;  // null while empty
    void* context = nullptr;
    u32 stride = 0;
    std::vector<f32> vertices;  // stride bytes each
    std::vector<f32> fog;
    std::vector<u32> indices;
    u32 vertexCount = 0, indexCount = 0;
  } batch;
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

}  // namespace

HostGpuResult HostGpu_SetDirectionalLight(HostGpuDevice* d, u32 index, const f32 diffuse[3], const f32 direction[3]) {
  if (!d || index >= kHostGpuModelLights) return HostGpu_DDERR_INVALIDPARAMS;
  HostGpu_FlushModelDraws(d);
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
  HostGpu_FlushModelDraws(d);
  if (HasGL(d)) {
    if (on) glEnable(GL_LIGHT0 + index);
    else glDisable(GL_LIGHT0 + index);
  }
  return HostGpu_Ok;
}

HostGpuResult HostGpu_SetMaterial(HostGpuDevice* d, const f32 diffuse[4], const f32 ambient[4]) {
  if (!d) return HostGpu_DDERR_INVALIDPARAMS;
  HostGpu_FlushModelDraws(d);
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
  HostGpu_FlushModelDraws(d);
  if (HasGL(d)) {
    if (on) glEnable(GL_LIGHTING);
    else glDisable(GL_LIGHTING);
  }
  return HostGpu_Ok;
}

HostGpuResult HostGpu_SetAmbient(HostGpuDevice* d, u32 rgb) {
  if (!d) return HostGpu_DDERR_INVALIDPARAMS;
  HostGpu_FlushModelDraws(d);
  if (HasGL(d)) {
    f32 c[4];
    Colour(rgb, 1.0f, c);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, c);
  }
  return HostGpu_Ok;
}

HostGpuResult HostGpu_SetFogEnable(HostGpuDevice* d, bool on) {
  if (!d) return HostGpu_DDERR_INVALIDPARAMS;
  HostGpu_FlushModelDraws(d);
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
  HostGpu_FlushModelDraws(d);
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
  HostGpu_FlushModelDraws(d);
  if (HasGL(d)) glFogf(GL_FOG_DENSITY, density);
  return HostGpu_Ok;
}

HostGpuResult HostGpu_SetCullMode(HostGpuDevice* d, HostGpuCull cull) {
  if (!d) return HostGpu_DDERR_INVALIDPARAMS;
  HostGpu_FlushModelDraws(d);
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
  HostGpu_FlushModelDraws(d);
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
  HostGpu_FlushModelDraws(d);
  if (HasGL(d)) {
    if (on) glEnable(GL_DITHER);
    else glDisable(GL_DITHER);
  }
  return HostGpu_Ok;
}

HostGpuResult HostGpu_SetCombineStage(HostGpuDevice* d, u32 stage, const HostGpuCombineStage& state) {
  if (!d || stage >= kHostGpuModelStages) return HostGpu_DDERR_INVALIDPARAMS;
  const HostGpuCombineStage& was = g_model.stages[stage];
  if (!SameCombine(was, state) || was.texCoordIndex != state.texCoordIndex || was.linear != state.linear ||
      was.mip != state.mip || was.wrap != state.wrap)
    HostGpu_FlushModelDraws(d);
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
  if (s.colourOp != op || s.colourArg1 != arg1 || s.colourArg2 != arg2) HostGpu_FlushModelDraws(d);
  s.colourOp = op;
  s.colourArg1 = arg1;
  s.colourArg2 = arg2;
  return HostGpu_Ok;
}

HostGpuResult HostGpu_SetStageTexture(HostGpuDevice* d, u32 stage, HostGpuTexture* texture) {
  if (!d || stage >= kHostGpuModelStages) return HostGpu_DDERR_INVALIDPARAMS;
  if (g_model.textures[stage] != texture) HostGpu_FlushModelDraws(d);
  g_model.textures[stage] = texture;
  return HostGpu_Ok;
}

HostGpuResult HostGpu_SetTextureFactor(HostGpuDevice* d, u32 argb) {
  if (!d) return HostGpu_DDERR_INVALIDPARAMS;
  if (g_model.factor != argb) HostGpu_FlushModelDraws(d);
  g_model.factor = argb;
  return HostGpu_Ok;
}

HostGpuResult HostGpu_CreateStaticBuffer(HostGpuDevice* d, u32 stride, u32 vertexCount, HostGpuStaticBuffer** out) {
  if (!out) return HostGpu_DDERR_INVALIDPARAMS;
  *out = nullptr;
  if (!d || (stride != 32 && stride != 40) || vertexCount == 0 || vertexCount > 0xFFFF)
    return HostGpu_DDERR_INVALIDPARAMS;
  auto* b = new HostGpuStaticBuffer{d, stride, vertexCount, {}, false};
  b->data.assign(size_t(stride) * vertexCount, 0);
  *out = b;
  return HostGpu_Ok;
}

void HostGpu_ReleaseStaticBuffer(HostGpuStaticBuffer* b) {
  if (!b) return;
  HostGpu_FlushModelDraws(b->device);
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
  HostGpu_FlushModelDraws(b->device);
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
// fixed range turns back into the same factor; into `out`.
void FogCoordinates(const HostGpuDevice* d, const u8* positions, u32 stride, u32 vertexCount, f32* out) {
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
  const f64 start = g_model.fogStart, range = f64(g_model.fogEnd) - start;
  for (u32 i = 0; i < vertexCount; ++i) {
    f32 p[3];
    std::memcpy(p, positions + size_t(i) * stride, sizeof p);
    const f64 z = std::fabs(p[0] * depth[0] + p[1] * depth[1] + p[2] * depth[2] + depth[3]);
    // A range of no length fogs fully from its end on.
    const f64 place = range != 0 ? (z - start) / range : z >= start ? 1.0 : 0.0;
    out[i] = kFogCoordStart + f32(std::clamp(place, -kFogCoordReach, kFogCoordReach));
  }
}

// Sets the units, the vertex arrays of position, normal and one or two texture pairs from
// memory at `base`, and the fog coordinates for indexed triangles.
void SetUpArrays(const u8* base, u32 stride, const f32* fog) {
  void* context = SDL_GL_GetCurrentContext();
  const bool cached = g_model.live && g_model.liveContext == context;
  bool open = true;
  for (u32 u = 0; u < kHostGpuModelStages; ++u) open = ApplyStage(u, open, cached);
  glActiveTexture(GL_TEXTURE0);

  // The arrays stay enabled and pointed between indexed draws; only a new buffer, base, stride
  // or texture-coordinate set points them again.
  const u32 sets = stride == 40 ? 2 : 1;
  const GLsizei gs = GLsizei(stride);
  const bool samePointers = cached && g_model.arrayBase == base &&
                            g_model.arrayStride == stride;
  if (!samePointers) {
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, gs, base);
    glEnableClientState(GL_NORMAL_ARRAY);
    glNormalPointer(GL_FLOAT, gs, base + 12);
    glDisableClientState(GL_COLOR_ARRAY);
  }
  for (u32 u = 0; u < kHostGpuModelStages; ++u) {
    const u32 set = g_model.stages[u].texCoordIndex < sets ? g_model.stages[u].texCoordIndex : 0;
    if (samePointers && g_model.arraySets[u] == set) continue;
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glClientActiveTexture(GL_TEXTURE0 + u);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(2, GL_FLOAT, gs, base + 24 + 8 * set);
    glClientActiveTexture(GL_TEXTURE0);
    g_model.arraySets[u] = set;
  }
  g_model.arrayBase = base;
  g_model.arrayStride = stride;
  if (!cached || !g_model.fogCoords) {
    glFogi(GL_FOG_COORD_SRC, GL_FOG_COORD);
    glFogf(GL_FOG_START, kFogCoordStart);
    glFogf(GL_FOG_END, kFogCoordStart + 1.0f);
    glEnableClientState(GL_FOG_COORD_ARRAY);
    g_model.fogCoords = true;
  }
  glFogCoordPointer(GL_FLOAT, 0, fog);
  g_model.live = true;
  g_model.liveContext = context;
  // Vertices without a colour of their own are white where lighting is off (the other paths
  // that set the current colour end the run first).
  if (!cached) glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
}

// The batch's draws, as one, through the view transform alone (the world one is in the
// vertices).
void DrawBatch() {
  ModelState::Batch& b = g_model.batch;
  const HostGpuDevice* d = b.device;
  b.device = nullptr;
  if (d && b.context == SDL_GL_GetCurrentContext()) {
    SetUpArrays(reinterpret_cast<const u8*>(b.vertices.data()), b.stride, b.fog.data());
    f32 view[16];
    HostGpu_GetTransform(d, HostGpuTransform::View, view);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadMatrixf(view);
    glDrawRangeElements(GL_TRIANGLES, 0, b.vertexCount - 1, GLsizei(b.indexCount), GL_UNSIGNED_INT,
                        b.indices.data());
    glPopMatrix();
  }
  b.vertexCount = 0;
  b.indexCount = 0;
}

// An indexed draw of vertices of the model layout in memory (a static buffer's copy or a
// dynamic block) joins the batch.
void Batch(const HostGpuDevice* d, const u8* vertices, u32 stride, u32 vertexCount, const void* indices,
           u32 indexCount) {
  ModelState::Batch& b = g_model.batch;
  void* context = SDL_GL_GetCurrentContext();
  if (b.device && (b.device != d || b.context != context || b.stride != stride)) DrawBatch();
  b.device = d;
  b.context = context;
  b.stride = stride;
  // The world transform (row vectors) and, for the normals, the inverse of its upper 3 x 3,
  // transposed: what the device applies to each.
  f32 w[16];
  HostGpu_GetTransform(d, HostGpuTransform::World, w);
  const f64 a = w[0], bb = w[1], c = w[2], e = w[4], f = w[5], g = w[6], h = w[8], k = w[9], l = w[10];
  const f64 det = a * (f * l - g * k) - bb * (e * l - g * h) + c * (e * k - f * h);
  const f64 id = det != 0 ? 1.0 / det : 0.0;
  // inverse[j][i] of the 3 x 3; a normal n goes to n'_j = sum_i inverse[j][i] n_i.
  const f64 inverse[3][3] = {{(f * l - g * k) * id, (c * k - bb * l) * id, (bb * g - c * f) * id},
                             {(g * h - e * l) * id, (a * l - c * h) * id, (c * e - a * g) * id},
                             {(e * k - f * h) * id, (bb * h - a * k) * id, (a * f - bb * e) * id}};
  // The arrays only grow: a steady frame of draws does not allocate.
  const u32 floats = stride / 4;
  const size_t need = size_t(b.vertexCount + vertexCount) * floats;
  if (b.vertices.size() < need) b.vertices.resize(need + need / 2);
  if (b.fog.size() < b.vertexCount + vertexCount) b.fog.resize(size_t(b.vertexCount + vertexCount) * 3 / 2);
  if (b.indices.size() < b.indexCount + indexCount) b.indices.resize(size_t(b.indexCount + indexCount) * 3 / 2);
  const f32 m[12] = {w[0], w[1], w[2], w[4], w[5], w[6], w[8], w[9], w[10], w[12], w[13], w[14]};
  const f32 n[9] = {f32(inverse[0][0]), f32(inverse[0][1]), f32(inverse[0][2]), f32(inverse[1][0]), f32(inverse[1][1]),
                    f32(inverse[1][2]), f32(inverse[2][0]), f32(inverse[2][1]), f32(inverse[2][2])};
  auto place = [&](auto floatsPerVertex) {
    constexpr u32 kFloats = decltype(floatsPerVertex)::value;
    f32* out = b.vertices.data() + size_t(b.vertexCount) * kFloats;
    for (u32 i = 0; i < vertexCount; ++i, out += kFloats) {
      f32 in[kFloats];
      std::memcpy(in, vertices + size_t(i) * kFloats * 4, sizeof in);
      for (int j = 0; j < 3; ++j) {
        out[j] = in[0] * m[j] + in[1] * m[3 + j] + in[2] * m[6 + j] + m[9 + j];
        out[3 + j] = n[3 * j] * in[3] + n[3 * j + 1] * in[4] + n[3 * j + 2] * in[5];
      }
      for (u32 t = 6; t < kFloats; ++t) out[t] = in[t];
    }
  };
  if (floats == 10) place(std::integral_constant<u32, 10>{});
  else place(std::integral_constant<u32, 8>{});
  FogCoordinates(d, vertices, stride, vertexCount, b.fog.data() + b.vertexCount);
  // Indices: little-endian u16 at any alignment.
  u32* to = b.indices.data() + b.indexCount;
  const u8* in = static_cast<const u8*>(indices);
  for (u32 i = 0; i < indexCount; ++i) to[i] = b.vertexCount + u32(in[2 * i] | in[2 * i + 1] << 8);
  b.vertexCount += vertexCount;
  b.indexCount += indexCount;
}

}  // namespace

void HostGpu_FlushModelDraws(const HostGpuDevice*) {
  if (g_model.batch.device) DrawBatch();
}

HostGpuResult HostGpu_DrawIndexedStatic(HostGpuDevice* d, HostGpuStaticBuffer* b, u32 firstVertex, u32 vertexCount,
                                        const void* indices, u32 indexCount) {
  if (!d || !b || (!indices && indexCount)) return HostGpu_DDERR_INVALIDPARAMS;
  if (u64(firstVertex) + vertexCount > b->vertexCount) return HostGpu_D3DERR_INVALIDVERTEXTYPE;
  ++g_model.draws;
  if (!HasGL(d) || indexCount == 0 || vertexCount == 0) return HostGpu_Ok;
  if (b->locked) return HostGpu_DDERR_SURFACEBUSY;
  Batch(d, b->data.data() + size_t(firstVertex) * b->stride, b->stride, vertexCount, indices, indexCount);
  return HostGpu_Ok;
}

HostGpuResult HostGpu_DrawIndexedMemory(HostGpuDevice* d, const void* vertices, u32 stride, u32 vertexCount,
                                        const void* indices, u32 indexCount) {
  if (!d || !vertices || (!indices && indexCount) || (stride != 32 && stride != 40)) return HostGpu_DDERR_INVALIDPARAMS;
  ++g_model.draws;
  if (!HasGL(d) || indexCount == 0 || vertexCount == 0) return HostGpu_Ok;
  Batch(d, static_cast<const u8*>(vertices), stride, vertexCount, indices, indexCount);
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
  HostGpu_FlushModelDraws(d);
  if (!g_model.live) return;
  // Another context's units are that context's own: only the current one is put back.
  if (HasGL(d) && g_model.liveContext == SDL_GL_GetCurrentContext()) ResetUnits();
  g_model.live = false;
}
