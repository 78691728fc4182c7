/*
 * Keeps textures as texels in memory, mirrored into OpenGL textures when the device has it, and
 * draws batches of pre-transformed screen vertices with them. Creating or filling a texture writes
 * the memory copy first and uploads from it, so reading back works without OpenGL. Binding selects
 * the texture for a unit, the stage state is only recorded, and the screen draw combines both when
 * it runs. State changes first send the waiting model draws, which must still see the old state;
 * binding and screen drawing also end the model run, because they touch texture units or arrays.
 */
#include "platform/host/gpu_texture.h"

#include <SDL2/SDL.h>
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/host/gpu_model.h"

// levels[i] describes texels[i], whose rows are packed with no padding. The vectors keep their
// size after creation. The name is 0 without OpenGL. The device is not owned and must outlive the
// texture, since uploads and the release use it.
struct HostGpuTexture {
  HostGpuDevice* device;
  HostGpuPixelFormat format;
  std::vector<HostGpuTextureDesc> levels;
  std::vector<std::vector<u8>> texels;
  GLuint name;
};

namespace {

// The position in this table is the index GLFormatOf switches on, so a new or moved row needs the
// matching case there. The last mask is alpha, 0 for none.
constexpr HostGpuPixelFormat kFormats[] = {
    {16, true, 0xF800, 0x07E0, 0x001F, 0},
    {16, true, 0x7C00, 0x03E0, 0x001F, 0x8000},
    {16, true, 0x0F00, 0x00F0, 0x000F, 0xF000},
    {32, true, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
};

bool Same(const HostGpuPixelFormat& a, const HostGpuPixelFormat& b) {
  return a.bitsPerPixel == b.bitsPerPixel && a.rgb == b.rgb && a.redMask == b.redMask &&
         a.greenMask == b.greenMask && a.blueMask == b.blueMask && a.alphaMask == b.alphaMask;
}

// Only an exact match of depth, flag and all four masks counts; -1 means the format is
// unsupported, and creation refuses it.
int FormatIndex(const HostGpuPixelFormat& f) {
  for (int i = 0; i < int(std::size(kFormats)); ++i)
    if (Same(kFormats[i], f)) return i;
  return -1;
}

// The reversed types put the first component, blue, in the lowest bits, which is how the masks lay
// out the words. The default case serves index 3; a texture never holds an unsupported format, so
// -1 does not arrive here.
void GLFormatOf(int index, GLint* internal, GLenum* format, GLenum* type) {
  switch (index) {
    case 0: *internal = GL_RGB5; *format = GL_RGB; *type = GL_UNSIGNED_SHORT_5_6_5; break;
    case 1: *internal = GL_RGB5_A1; *format = GL_BGRA; *type = GL_UNSIGNED_SHORT_1_5_5_5_REV; break;
    case 2: *internal = GL_RGBA4; *format = GL_BGRA; *type = GL_UNSIGNED_SHORT_4_4_4_4_REV; break;
    default: *internal = GL_RGBA8; *format = GL_BGRA; *type = GL_UNSIGNED_INT_8_8_8_8_REV; break;
  }
}

// Respecifies one whole level from the memory copy. It binds on whichever unit is active and
// restores that unit's binding, so callers need not rebind.
void Upload(HostGpuTexture* t, u32 level) {
  if (!t->name || !HostGpu_HasGL(t->device)) return;
  HostGpu_FlushModelDraws(t->device);  // they sample the texels as they were
  const HostGpuTextureDesc& d = t->levels[level];
  GLint internal;
  GLenum format, type;
  GLFormatOf(FormatIndex(t->format), &internal, &format, &type);
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glBindTexture(GL_TEXTURE_2D, t->name);
  // Rows are packed: a 16-bit level 3 texels wide has 6-byte rows, but the default alignment of 4
  // would step 8 bytes and skew the image.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, GLint(level), internal, GLsizei(d.width), GLsizei(d.height), 0, format, type,
               t->texels[level].data());
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, GLuint(previous));
}

}  // namespace

// Returns how many formats were written, not how many exist: a capacity of 2 yields 2, and 0
// leaves out untouched.
u32 HostGpu_GetTextureFormats(HostGpuDevice* device, HostGpuPixelFormat* out, u32 capacity) {
  if (!device) return 0;
  u32 n = 0;
  for (const HostGpuPixelFormat& f : kFormats)
    if (n < capacity) out[n++] = f;
  return n;
}

// The caller owns the result and frees it with HostGpu_ReleaseTexture. Once the arguments pass the
// first check, out holds null until the texture is complete.
HostGpuResult HostGpu_CreateTexture(HostGpuDevice* device, u32 width, u32 height, u32 levels,
                                    const HostGpuPixelFormat& format, HostGpuTexture** out) {
  if (!device || !out || levels == 0) return HostGpu_DDERR_INVALIDPARAMS;
  *out = nullptr;
  const int index = FormatIndex(format);
  if (index < 0) return HostGpu_DDERR_INVALIDPIXELFORMAT;
  HostGpuCaps caps;
  HostGpu_GetCaps(device, &caps);
  if (width == 0 || height == 0 || width > caps.maxTextureWidth || height > caps.maxTextureHeight)
    return HostGpu_D3DERR_TEXTURE_BADSIZE;
  auto* t = new HostGpuTexture{device, format, {}, {}, 0};
  const u32 bytes = format.bitsPerPixel / 8;
  u32 w = width, h = height;
  // Each side halves, rounding down, and stops at 1: 8x2 with four levels gives 8x2, 4x1, 2x1 and
  // 1x1. Texels start at zero, so the first upload has defined contents.
  for (u32 i = 0; i < levels; ++i) {
    t->levels.push_back({w, h, w * bytes, format});
    t->texels.emplace_back(size_t(w) * h * bytes, u8(0));
    w = w > 1 ? w / 2 : 1;
    h = h > 1 ? h / 2 : 1;
  }
  if (HostGpu_HasGL(device)) {
    HostGpu_FlushModelDraws(device);
    glGenTextures(1, &t->name);
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, t->name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    // OpenGL otherwise expects a chain down to 1x1, and a shorter one would count as incomplete
    // under a mipmapping filter.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, GLint(levels - 1));
    // The default minifying filter uses mipmaps; this starts the texture on level 0 alone until a
    // draw sets its own filters.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, GLuint(previous));
    for (u32 i = 0; i < levels; ++i) Upload(t, i);
  }
  *out = t;
  return HostGpu_Ok;
}

void HostGpu_ReleaseTexture(HostGpuTexture* t) {
  if (!t) return;
  // Its name may be given again: the model draws must not take it for the one they bound.
  HostGpu_EndModelDraws(t->device);
  if (t->name && HostGpu_HasGL(t->device)) glDeleteTextures(1, &t->name);
  delete t;
}

HostGpuResult HostGpu_GetTextureLevel(const HostGpuTexture* t, u32 level, HostGpuTextureDesc* out) {
  if (!t || !out) return HostGpu_DDERR_INVALIDPARAMS;
  if (level >= t->levels.size()) return HostGpu_DDERR_NOTFOUND;
  *out = t->levels[level];
  return HostGpu_Ok;
}

u32 HostGpu_GetTextureLevelCount(const HostGpuTexture* t) { return t ? u32(t->levels.size()) : 0; }

// Replaces a whole level; partial updates are not offered. The source pitch may exceed the packed
// pitch but not fall below it.
HostGpuResult HostGpu_FillTextureLevel(HostGpuTexture* t, u32 level, const void* pixels, u32 pitch) {
  if (!t || !pixels) return HostGpu_DDERR_INVALIDPARAMS;
  if (level >= t->levels.size()) return HostGpu_DDERR_NOTFOUND;
  const HostGpuTextureDesc& d = t->levels[level];
  if (pitch < d.pitch) return HostGpu_DDERR_INVALIDPARAMS;
  // Copies row by row to drop source padding: for 4 texels of 16 bits with a source pitch of 16, 8
  // bytes are taken and 8 skipped.
  for (u32 y = 0; y < d.height; ++y)
    std::memcpy(&t->texels[level][size_t(y) * d.pitch], static_cast<const u8*>(pixels) + size_t(y) * pitch, d.pitch);
  Upload(t, level);
  return HostGpu_Ok;
}

// The pointer stays valid until the texture is released, because a fill writes into the same
// storage.
const void* HostGpu_GetTextureTexels(const HostGpuTexture* t, u32 level) {
  return t && level < t->texels.size() ? t->texels[level].data() : nullptr;
}

// Null unbinds the stage instead. Unit 0 is made active again afterwards, as the other drawing
// code expects.
HostGpuResult HostGpu_BindTexture(HostGpuDevice* device, u32 stage, HostGpuTexture* t) {
  if (!device || stage >= 2) return HostGpu_DDERR_INVALIDPARAMS;
  if (!t) return HostGpu_UnbindTexture(device, stage);
  if (HostGpu_HasGL(device)) {
    HostGpu_EndModelDraws(device);
    glActiveTexture(GL_TEXTURE0 + stage);
    glBindTexture(GL_TEXTURE_2D, t->name);
    glActiveTexture(GL_TEXTURE0);
  }
  return HostGpu_Ok;
}

// Gives 0 for a null texture or one without OpenGL, which the terrain drawing takes as untextured.
u32 HostGpu_GetTextureName(const HostGpuTexture* t) { return t ? t->name : 0; }

namespace {
// The screen vertices' homogeneous positions, as the last draw needed them (kept: a steady frame
// does not allocate).
std::vector<f32> g_positions;
// Shared by all devices and read only when screen vertices are drawn.
HostGpuStageState g_stages[2] = {{HostGpuStageOp::Disable, false, false}, {HostGpuStageOp::Disable, false, false}};

// Values not listed fall to one minus source alpha.
GLenum GLBlend(HostGpuBlend b) {
  switch (b) {
    case HostGpuBlend::Zero: return GL_ZERO;
    case HostGpuBlend::One: return GL_ONE;
    case HostGpuBlend::SrcColour: return GL_SRC_COLOR;
    case HostGpuBlend::InvSrcColour: return GL_ONE_MINUS_SRC_COLOR;
    case HostGpuBlend::SrcAlpha: return GL_SRC_ALPHA;
    default: return GL_ONE_MINUS_SRC_ALPHA;
  }
}
}  // namespace

// The factors are set even when blending is turned off, so they are in place if it is enabled
// later.
HostGpuResult HostGpu_SetBlend(HostGpuDevice* d, bool enable, HostGpuBlend source, HostGpuBlend destination) {
  if (!d) return HostGpu_DDERR_INVALIDPARAMS;
  HostGpu_FlushModelDraws(d);
  if (HostGpu_HasGL(d)) {
    if (enable) glEnable(GL_BLEND);
    else glDisable(GL_BLEND);
    glBlendFunc(GLBlend(source), GLBlend(destination));
  }
  return HostGpu_Ok;
}

// The comparison is strict: reference 0 rejects only fully transparent pixels, and 255 or more,
// clamped to 255, rejects everything.
HostGpuResult HostGpu_SetAlphaTest(HostGpuDevice* d, bool enable, u32 reference) {
  if (!d) return HostGpu_DDERR_INVALIDPARAMS;
  HostGpu_FlushModelDraws(d);
  if (HostGpu_HasGL(d)) {
    if (enable) glEnable(GL_ALPHA_TEST);
    else glDisable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, f32(std::min(reference, 255u)) / 255.0f);
  }
  return HostGpu_Ok;
}

// Also resets the depth comparison to less-or-equal, whichever way writes are set.
HostGpuResult HostGpu_SetDepthWrite(HostGpuDevice* d, bool write) {
  if (!d) return HostGpu_DDERR_INVALIDPARAMS;
  HostGpu_FlushModelDraws(d);
  if (HostGpu_HasGL(d)) {
    glDepthFunc(GL_LEQUAL);
    glDepthMask(write ? GL_TRUE : GL_FALSE);
  }
  return HostGpu_Ok;
}

HostGpuResult HostGpu_SetPlainStates(HostGpuDevice* d) {
  if (!d) return HostGpu_DDERR_INVALIDPARAMS;
  HostGpu_FlushModelDraws(d);
  if (HostGpu_HasGL(d)) {
    glDisable(GL_FOG);
    glDisable(GL_LIGHTING);
    glDisable(GL_CULL_FACE);
    glEnable(GL_DITHER);
    glDisable(GL_POLYGON_OFFSET_FILL);
    glShadeModel(GL_SMOOTH);
  }
  return HostGpu_Ok;
}

// Makes no GL call, so nothing has to be flushed; the state takes effect at the next screen draw.
HostGpuResult HostGpu_SetTextureStage(HostGpuDevice* d, u32 stage, const HostGpuStageState& state) {
  if (!d || stage >= 2) return HostGpu_DDERR_INVALIDPARAMS;
  g_stages[stage] = state;
  return HostGpu_Ok;
}

// Draws one batch given in target pixels with the current blend, alpha-test and depth state. An
// empty batch succeeds without touching GL. The vertices are only read during the call.
HostGpuResult HostGpu_DrawScreenVertices(HostGpuDevice* d, HostGpuPrimitive type, const void* vertices, u32 count,
                                         u32 targetWidth, u32 targetHeight) {
  if (!d || !vertices || !targetWidth || !targetHeight) return HostGpu_DDERR_INVALIDPARAMS;
  if (!HostGpu_HasGL(d) || count == 0) return HostGpu_Ok;
  // The caller's 28-byte layout, read in place; its size is also the stride given to the colour
  // and texture-coordinate arrays.
  struct V {
    f32 x, y, z, rhw;
    u32 diffuse;
    f32 u, v;
  };
  static_assert(sizeof(V) == 28);
  HostGpu_EndModelDraws(d);
  // Transformed vertices ignore the transforms and the viewport's depth range.
  GLint viewport[4];
  GLfloat depthRange[2];
  glGetIntegerv(GL_VIEWPORT, viewport);
  glGetFloatv(GL_DEPTH_RANGE, depthRange);
  // The device viewport still clips them, as the scissor.
  const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
  GLint box[4];
  glGetIntegerv(GL_SCISSOR_BOX, box);
  glEnable(GL_SCISSOR_TEST);
  glScissor(viewport[0], viewport[1], viewport[2], viewport[3]);
  glViewport(0, 0, GLsizei(targetWidth), GLsizei(targetHeight));
  glDepthRange(0.0, 1.0);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  // Pixel centres: Direct3D's at integers, OpenGL's at halves; y runs down.
  const f32 sx = 2.0f / f32(targetWidth), sy = -2.0f / f32(targetHeight);
  // At height 480, y = 479 maps to about -0.9979, which is window y 0.5, the centre of the bottom
  // row.
  const f32 m[16] = {sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, 2, 0, -1 + 0.5f * sx, 1 + 0.5f * sy, -1, 1};
  glLoadMatrixf(m);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();

  const HostGpuStageState& s0 = g_stages[0];
  GLint bound = 0;
  glActiveTexture(GL_TEXTURE1);
  glDisable(GL_TEXTURE_2D);
  glActiveTexture(GL_TEXTURE0);
  // The binding is queried with unit 0 active, since that is where HostGpu_BindTexture left the
  // texture for stage 0. With none bound, or another stage operation, the batch shows its diffuse
  // colours alone.
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  const bool textured = s0.op == HostGpuStageOp::ModulateTexture && bound != 0;
  if (textured) {
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    // Filter and wrap belong to the bound texture object, so they are set for every draw. Neither
    // filter uses mipmaps, so only level 0 is sampled.
    const GLint filter = s0.linear ? GL_LINEAR : GL_NEAREST;
    const GLint address = s0.wrap ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, address);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, address);
  } else {
    glDisable(GL_TEXTURE_2D);
  }
  // One draw of the whole batch: positions made homogeneous (w from 1/w, so that texturing
  // stays perspective-correct), colours and texture coordinates read in place.
  const V* v = static_cast<const V*>(vertices);
  // Grows to the largest batch seen and never shrinks. The pointer is taken after the resize,
  // which may move the storage.
  if (g_positions.size() < size_t(count) * 4) g_positions.resize(size_t(count) * 4);
  f32* position = g_positions.data();
  for (u32 i = 0; i < count; ++i, position += 4) {
    const V& p = v[i];
    // An rhw of 0.25 gives w = 4, so x = 10 is stored as 40 and divides back to 10. Zero or
    // negative values use w = 1, leaving the position as given.
    const f32 w = p.rhw > 0.0f ? 1.0f / p.rhw : 1.0f;
    position[0] = p.x * w;
    position[1] = p.y * w;
    position[2] = p.z * w;
    position[3] = w;
  }
  // Indexed by the primitive's value, so the order must follow that enum; the mask below keeps the
  // index within the four entries.
  constexpr GLenum kModes[] = {GL_LINE_STRIP, GL_TRIANGLE_STRIP, GL_LINES, GL_TRIANGLES};
  // With a buffer bound, the pointers below would be taken as offsets into it instead of memory
  // addresses.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(4, GL_FLOAT, 0, g_positions.data());
  // 0xAARRGGBB read as bytes of a little-endian word: blue, green, red, alpha.
  glEnableClientState(GL_COLOR_ARRAY);
  glColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, sizeof(V), &v->diffuse);
  glClientActiveTexture(GL_TEXTURE0);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glTexCoordPointer(2, GL_FLOAT, sizeof(V), &v->u);
  // Arrays in client memory are read before this returns, so the caller's block and g_positions
  // can be reused at once.
  glDrawArrays(kModes[u32(type) & 3], 0, GLsizei(count));
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  // The current colour and texture coordinates as vertex-by-vertex drawing leaves them: the
  // last vertex's.
  const V& last = v[count - 1];
  // OpenGL leaves the current colour undefined after drawing with a colour array, so it is set
  // explicitly.
  glColor4ub(GLubyte(last.diffuse >> 16), GLubyte(last.diffuse >> 8), GLubyte(last.diffuse),
             GLubyte(last.diffuse >> 24));
  glTexCoord2f(last.u, last.v);
  glDisable(GL_TEXTURE_2D);
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  // Modelview is popped last, so it remains the current matrix mode.
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  glDepthRange(depthRange[0], depthRange[1]);
  glScissor(box[0], box[1], box[2], box[3]);
  // Turned off only if it was off on entry; the caller's own box is back in place either way.
  if (!scissor) glDisable(GL_SCISSOR_TEST);
  return HostGpu_Ok;
}
