#include "platform/host/gpu_texture.h"

#include <SDL2/SDL.h>
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include <cstring>
#include <vector>

struct HostGpuTexture {
  HostGpuDevice* device;
  HostGpuPixelFormat format;
  std::vector<HostGpuTextureDesc> levels;
  std::vector<std::vector<u8>> texels;
  GLuint name;
};

namespace {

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

int FormatIndex(const HostGpuPixelFormat& f) {
  for (int i = 0; i < int(std::size(kFormats)); ++i)
    if (Same(kFormats[i], f)) return i;
  return -1;
}

void GLFormatOf(int index, GLint* internal, GLenum* format, GLenum* type) {
  switch (index) {
    case 0: *internal = GL_RGB5; *format = GL_RGB; *type = GL_UNSIGNED_SHORT_5_6_5; break;
    case 1: *internal = GL_RGB5_A1; *format = GL_BGRA; *type = GL_UNSIGNED_SHORT_1_5_5_5_REV; break;
    case 2: *internal = GL_RGBA4; *format = GL_BGRA; *type = GL_UNSIGNED_SHORT_4_4_4_4_REV; break;
    default: *internal = GL_RGBA8; *format = GL_BGRA; *type = GL_UNSIGNED_INT_8_8_8_8_REV; break;
  }
}

void Upload(HostGpuTexture* t, u32 level) {
  if (!t->name || !HostGpu_HasGL(t->device)) return;
  const HostGpuTextureDesc& d = t->levels[level];
  GLint internal;
  GLenum format, type;
  GLFormatOf(FormatIndex(t->format), &internal, &format, &type);
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glBindTexture(GL_TEXTURE_2D, t->name);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, GLint(level), internal, GLsizei(d.width), GLsizei(d.height), 0, format, type,
               t->texels[level].data());
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, GLuint(previous));
}

}  // namespace

u32 HostGpu_GetTextureFormats(HostGpuDevice* device, HostGpuPixelFormat* out, u32 capacity) {
  if (!device) return 0;
  u32 n = 0;
  for (const HostGpuPixelFormat& f : kFormats)
    if (n < capacity) out[n++] = f;
  return n;
}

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
  for (u32 i = 0; i < levels; ++i) {
    t->levels.push_back({w, h, w * bytes, format});
    t->texels.emplace_back(size_t(w) * h * bytes, u8(0));
    w = w > 1 ? w / 2 : 1;
    h = h > 1 ? h / 2 : 1;
  }
  if (HostGpu_HasGL(device)) {
    glGenTextures(1, &t->name);
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, t->name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, GLint(levels - 1));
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

HostGpuResult HostGpu_FillTextureLevel(HostGpuTexture* t, u32 level, const void* pixels, u32 pitch) {
  if (!t || !pixels) return HostGpu_DDERR_INVALIDPARAMS;
  if (level >= t->levels.size()) return HostGpu_DDERR_NOTFOUND;
  const HostGpuTextureDesc& d = t->levels[level];
  if (pitch < d.pitch) return HostGpu_DDERR_INVALIDPARAMS;
  for (u32 y = 0; y < d.height; ++y)
    std::memcpy(&t->texels[level][size_t(y) * d.pitch], static_cast<const u8*>(pixels) + size_t(y) * pitch, d.pitch);
  Upload(t, level);
  return HostGpu_Ok;
}

const void* HostGpu_GetTextureTexels(const HostGpuTexture* t, u32 level) {
  return t && level < t->texels.size() ? t->texels[level].data() : nullptr;
}

HostGpuResult HostGpu_BindTexture(HostGpuDevice* device, u32 stage, HostGpuTexture* t) {
  if (!device || stage >= 2) return HostGpu_DDERR_INVALIDPARAMS;
  if (!t) return HostGpu_UnbindTexture(device, stage);
  if (HostGpu_HasGL(device)) {
    glActiveTexture(GL_TEXTURE0 + stage);
    glBindTexture(GL_TEXTURE_2D, t->name);
    glActiveTexture(GL_TEXTURE0);
  }
  return HostGpu_Ok;
}

u32 HostGpu_GetTextureName(const HostGpuTexture* t) { return t ? t->name : 0; }
