#include "platform/host/gpu.h"

#include <SDL2/SDL.h>
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/host/gpu_model.h"
#include "platform/host/window.h"

namespace {

bool StartVideo() {
  if (SDL_WasInit(SDL_INIT_VIDEO)) return true;
  return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}


constexpr u32 DepthBit(u32 bits) { return HostGpu_DepthBit(bits); }
constexpr u32 kDepths[] = {16, 32};

bool HasDepth(u32 mask, u32 bits) { return (mask & DepthBit(bits)) != 0; }

}  // namespace

int HostGpu_GetAdapterCount() {
  if (!StartVideo()) return 0;
  int n = SDL_GetNumVideoDisplays();
  return n > 0 ? n : 0;
}

bool HostGpu_GetAdapter(int index, HostGpuAdapter* out) {
  if (index < 0 || index >= HostGpu_GetAdapterCount()) return false;
  std::memset(out, 0, sizeof *out);
  if (index > 0) {
    // 'Tolv' 'gl' display index: stable across runs for the same display order.
    const u8 guid[16] = {0x76, 0x6C, 0x6F, 0x54, 0x6C, 0x67, 0x00, 0x00,
                         0, 0, 0, 0, 0, 0, u8(index >> 8), u8(index)};
    std::memcpy(out->guid, guid, sizeof guid);
    out->hasGuid = true;
  }
  const char* name = SDL_GetDisplayName(index);
  std::snprintf(out->description, sizeof out->description, "OpenGL on %s",
                name && *name ? name : "display");
  out->hasHardwareDevice = true;
  out->hasHardwareTnL = true;
  for (u32 d : kDepths) out->renderBitDepths |= DepthBit(d);
  return true;
}

bool HostGpu_EnumDisplayModes(int index, HostGpuModeCallback callback, void* user) {
  if (index < 0 || index >= HostGpu_GetAdapterCount()) return false;
  HostGpuAdapter adapter;
  HostGpu_GetAdapter(index, &adapter);
  auto report = [&](int w, int h) {
    for (u32 d : kDepths) {
      if (!HasDepth(adapter.renderBitDepths, d)) continue;
      HostGpuDisplayMode mode{u32(w), u32(h), d, true};
      if (callback) callback(&mode, user);
    }
  };
  int n = SDL_GetNumDisplayModes(index);
  int reported = 0;
  for (int i = 0; i < n; ++i) {
    SDL_DisplayMode m;
    if (SDL_GetDisplayMode(index, i, &m) != 0 || m.w <= 0 || m.h <= 0) continue;
    // SDL lists a resolution once per refresh rate and format; the GL back buffer can take
    // any of the render depths at every resolution.
    bool seen = false;
    for (int j = 0; j < i && !seen; ++j) {
      SDL_DisplayMode p;
      seen = SDL_GetDisplayMode(index, j, &p) == 0 && p.w == m.w && p.h == m.h;
    }
    if (seen) continue;
    report(m.w, m.h);
    ++reported;
  }
  // Some drivers (the offscreen one) list only an empty mode: the desktop's is the one there is.
  SDL_DisplayMode desktop;
  if (reported == 0 && SDL_GetDesktopDisplayMode(index, &desktop) == 0 && desktop.w > 0 && desktop.h > 0)
    report(desktop.w, desktop.h);
  return true;
}

void HostGpu_AdjustWindowRect(HostRect*, u32) {}

void HostGpu_SetWindowRect(HostWindow* window, const HostRect& rect) {
  SDL_Window* w = window ? HostWindow_GetSDLWindow(window) : nullptr;
  if (!w) return;
  int width = rect.right - rect.left, height = rect.bottom - rect.top;
  SDL_SetWindowPosition(w, rect.left, rect.top);
  if (width > 0 && height > 0) SDL_SetWindowSize(w, width, height);
  SDL_ShowWindow(w);
}

void HostGpu_SetFocus(HostWindow* window) {
  SDL_Window* w = window ? HostWindow_GetSDLWindow(window) : nullptr;
  // Only X11 and a few others can move the focus; elsewhere it stays where it is.
  if (w) SDL_SetWindowInputFocus(w);
}

bool HostGpu_SetCooperativeLevel(HostWindow* window, HostGpuCooperativeLevel level) {
  SDL_Window* w = window ? HostWindow_GetSDLWindow(window) : nullptr;
  if (!w) return false;
  Uint32 flags = level == HostGpuCooperativeLevel::FullScreenExclusive ? SDL_WINDOW_FULLSCREEN : 0;
  return SDL_SetWindowFullscreen(w, flags) == 0;
}

HostGpuCooperativeLevel HostGpu_GetCooperativeLevel(const HostWindow* window) {
  SDL_Window* w = window ? HostWindow_GetSDLWindow(window) : nullptr;
  if (w && (SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN) == SDL_WINDOW_FULLSCREEN)
    return HostGpuCooperativeLevel::FullScreenExclusive;
  return HostGpuCooperativeLevel::Normal;
}

bool HostGpu_SetDisplayMode(HostWindow* window, u32 width, u32 height, u32 bitsPerPixel) {
  SDL_Window* w = window ? HostWindow_GetSDLWindow(window) : nullptr;
  if (!w) return false;
  int display = SDL_GetWindowDisplayIndex(w);
  if (display < 0) display = 0;
  SDL_DisplayMode want{};
  want.w = int(width);
  want.h = int(height);
  want.format = bitsPerPixel == 16 ? SDL_PIXELFORMAT_RGB565 : SDL_PIXELFORMAT_RGB888;
  // Drivers that offer only the desktop's mode (dummy, offscreen) cannot switch modes: the
  // window covers the display at its own size.
  if (SDL_GetNumDisplayModes(display) <= 1) return true;
  SDL_DisplayMode got;
  if (!SDL_GetClosestDisplayMode(display, &want, &got) || got.w != want.w || got.h != want.h)
    return false;
  return SDL_SetWindowDisplayMode(w, &got) == 0;
}

// ---- Devices ----

namespace {

constexpr HostGpuDepthFormat kDepthFormats[] = {{16, 0}, {24, 0}, {32, 0}, {24, 8}};
// The largest back buffer either kind of device makes.
constexpr u32 kMaxSurfaceSide = 8192;

constexpr u32 kRenderStateCount = u32(HostGpuRenderState::Count);

}  // namespace

struct HostGpuDevice {
  HostWindow* window;
  SDL_Window* sdl;
  SDL_GLContext gl;
  u32 width, height, bitsPerPixel;
  HostGpuDepthFormat depth;
  bool fullScreen;
  bool inScene;
  bool lost;
  u32 failedRestores;
  bool locked;
  // Without OpenGL the back buffer and the primary surface are memory; with it, the lock's copy.
  std::vector<u8> back, front;
  std::vector<u8> readback;
  f32 clip[6];
  u32 states[kRenderStateCount];
  f32 transforms[u32(HostGpuTransform::Count)][16];
  u32 viewport[4];
  f32 depthRange[2];
  f32 lodBias[2];  // per texture stage, as set (the device's own without OpenGL)
  bool projectionLoaded;  // GL's projection matrix is the one set
};

struct HostGpuVertexBuffer {
  std::vector<u8> data;
};

namespace {

u32 BytesPerPixel(const HostGpuDevice* d) { return d->bitsPerPixel / 8; }
u32 Pitch(const HostGpuDevice* d) { return d->width * BytesPerPixel(d); }

HostGpuPixelFormat FormatFor(u32 bits) {
  if (bits == 16) return {16, true, 0xF800, 0x07E0, 0x001F, 0};
  return {32, true, 0xFF0000, 0x00FF00, 0x0000FF, 0};
}

u32 PackColour(u32 bits, u32 rgb) {
  if (bits != 16) return rgb & 0xFFFFFF;
  u32 r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  return (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
}

void StorePixel(u8* p, u32 bytes, u32 value) {
  for (u32 i = 0; i < bytes; ++i) p[i] = u8(value >> (8 * i));
}

// GL's formats for a surface's pixels as they lie in memory.
void GLFormat(u32 bits, GLenum* format, GLenum* type) {
  if (bits == 16) {
    *format = GL_RGB;
    *type = GL_UNSIGNED_SHORT_5_6_5;
  } else {
    *format = GL_BGRA;
    *type = GL_UNSIGNED_BYTE;
  }
}

// Draws a top-down image of the surface's format at (x, y) counted from the top left.
void GLDrawImage(HostGpuDevice* d, i32 x, i32 y, u32 width, u32 height, const void* pixels, u32 pitch) {
  // Cut the image to the surface: glWindowPos refuses positions outside it.
  i32 x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
  i32 x1 = std::min<i64>(i64(x) + width, d->width), y1 = std::min<i64>(i64(y) + height, d->height);
  if (x1 <= x0 || y1 <= y0) return;
  HostGpu_EndModelDraws(d);
  const u32 bpp = BytesPerPixel(d);
  const u8* first = static_cast<const u8*>(pixels) + size_t(y0 - y) * pitch + size_t(x0 - x) * bpp;
  GLenum format, type;
  GLFormat(d->bitsPerPixel, &format, &type);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(pitch / bpp));
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelZoom(1.0f, -1.0f);
  glWindowPos2i(x0, i32(d->height) - y0);
  // The pixels are copied as they are: the fragment state that the last drawn primitive left
  // (blending, alpha test, fog, textures, scissor, colour mask) must not touch them, or a lock
  // taken only to read the frame would change it when it writes the copy back.
  glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_TEXTURE_BIT);
  for (GLenum flag : {GL_DEPTH_TEST, GL_BLEND, GL_ALPHA_TEST, GL_FOG, GL_SCISSOR_TEST, GL_STENCIL_TEST})
    glDisable(flag);
  GLint activeTexture = GL_TEXTURE0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture);
  for (GLenum unit : {GL_TEXTURE0, GL_TEXTURE1}) {
    glActiveTexture(unit);
    glDisable(GL_TEXTURE_2D);
  }
  glActiveTexture(GLenum(activeTexture));
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDrawPixels(x1 - x0, y1 - y0, format, type, first);
  glPopAttrib();
  glPixelZoom(1.0f, 1.0f);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

void MemoryBlit(std::vector<u8>& surface, const HostGpuDevice* d, i32 x, i32 y, u32 width, u32 height,
                const void* pixels, u32 pitch) {
  const u32 bpp = BytesPerPixel(d);
  i32 x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
  i32 x1 = std::min<i64>(i64(x) + width, d->width), y1 = std::min<i64>(i64(y) + height, d->height);
  if (x1 <= x0 || y1 <= y0) return;
  for (i32 row = y0; row < y1; ++row) {
    const u8* src = static_cast<const u8*>(pixels) + size_t(row - y) * pitch + size_t(x0 - x) * bpp;
    std::memcpy(&surface[size_t(row) * Pitch(d) + size_t(x0) * bpp], src, size_t(x1 - x0) * bpp);
  }
}

// Making a context current costs a driver round trip: only when another one is.
bool MakeCurrent(HostGpuDevice* d) {
  if (!d->gl) return false;
  if (SDL_GL_GetCurrentContext() == d->gl && SDL_GL_GetCurrentWindow() == d->sdl) return true;
  HostGpu_FlushModelDraws(d);  // into the context they were made in
  return SDL_GL_MakeCurrent(d->sdl, d->gl) == 0;
}

}  // namespace

u32 HostGpu_GetDepthFormats(HostGpuDepthFormat* out, u32 capacity) {
  u32 n = 0;
  for (const HostGpuDepthFormat& f : kDepthFormats)
    if (n < capacity && out) out[n++] = f;
  return out ? n : u32(sizeof kDepthFormats / sizeof kDepthFormats[0]);
}

HostGpuResult HostGpu_CreateDevice(HostWindow* window, const HostGpuDeviceRequest& r, HostGpuDevice** out) {
  *out = nullptr;
  SDL_Window* sdl = window ? HostWindow_GetSDLWindow(window) : nullptr;
  if (!sdl) return HostGpu_DDERR_NOHWND;
  HostGpuAdapter adapter;
  if (!HostGpu_GetAdapter(r.adapter, &adapter)) return HostGpu_DDERR_INVALIDDIRECTDRAWGUID;
  if (r.bitsPerPixel < 8 || r.bitsPerPixel > 32 || r.bitsPerPixel % 8 ||
      !(adapter.renderBitDepths & HostGpu_DepthBit(r.bitsPerPixel)))
    return HostGpu_DDERR_INVALIDPIXELFORMAT;
  if (r.width == 0 || r.height == 0) return HostGpu_DDERR_INVALIDPARAMS;
  if (r.width > kMaxSurfaceSide || r.height > kMaxSurfaceSide) return HostGpu_DDERR_TOOBIGSIZE;
  bool known = false;
  for (const HostGpuDepthFormat& f : kDepthFormats)
    known = known || (f.depthBits == r.depth.depthBits && f.stencilBits == r.depth.stencilBits);
  if (!known) return HostGpu_DDERR_INVALIDPIXELFORMAT;

  // A new context becomes current: what is pending goes to the one it was made in.
  HostGpu_FlushModelDraws(nullptr);
  auto* d = new HostGpuDevice{};
  d->window = window;
  d->sdl = sdl;
  d->width = r.width;
  d->height = r.height;
  d->bitsPerPixel = r.bitsPerPixel;
  d->depth = r.depth;
  d->fullScreen = r.fullScreen;
  d->states[u32(HostGpuRenderState::Clipping)] = 1;
  d->clip[1] = f32(r.width);
  d->clip[3] = f32(r.height);
  d->clip[5] = 1.0f;
  for (auto& m : d->transforms)
    for (int i = 0; i < 16; ++i) m[i] = i % 5 == 0 ? 1.0f : 0.0f;
  const size_t bytes = size_t(r.width) * r.height * (r.bitsPerPixel / 8);

  if (SDL_GetWindowFlags(sdl) & SDL_WINDOW_OPENGL) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // The drivers offer 24 depth bits at most; deeper formats get the deepest there is.
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, int(std::min<u32>(r.depth.depthBits, 24)));
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, int(r.depth.stencilBits));
    d->gl = SDL_GL_CreateContext(sdl);
    if (!d->gl) {
      delete d;
      return HostGpu_DDERR_NODIRECTDRAWHW;
    }
    // The back buffer is the window's drawable: it takes the mode's size.
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(sdl, &w, &h);
    if (u32(w) != r.width || u32(h) != r.height) SDL_SetWindowSize(sdl, int(r.width), int(r.height));
    glViewport(0, 0, GLsizei(r.width), GLsizei(r.height));
    glDepthRange(0.0, 1.0);
    d->readback.resize(bytes);
  } else {
    d->back.assign(bytes, 0);
    d->front.assign(bytes, 0);
  }
  *out = d;
  return HostGpu_Ok;
}

void HostGpu_ReleaseDevice(HostGpuDevice* device) {
  if (!device) return;
  if (device->gl) {
    if (MakeCurrent(device)) HostGpu_EndModelDraws(device);
    SDL_GL_MakeCurrent(device->sdl, nullptr);
    SDL_GL_DeleteContext(device->gl);
    // Draws that could not be sent (its context would not become current) go with it, so that
    // nothing waits on a device that is gone.
    HostGpu_FlushModelDraws(device);
  }
  delete device;
}

bool HostGpu_HasGL(const HostGpuDevice* device) { return device && device->gl; }

HostGpuResult HostGpu_GetCaps(HostGpuDevice* d, HostGpuCaps* out) {
  if (!d || !out) return HostGpu_DDERR_INVALIDPARAMS;
  *out = HostGpuCaps{};
  GLint maxTexture = 2048;
  bool anisotropic = false;
  if (MakeCurrent(d)) {
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    const char* ext = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    anisotropic = ext && std::strstr(ext, "GL_EXT_texture_filter_anisotropic");
  }
  out->maxTextureWidth = out->maxTextureHeight = u32(maxTexture);
  out->maxTextureAspectRatio = u32(maxTexture);
  out->maxTextureStages = out->maxSimultaneousTextures = 2;
  // OpenGL 2.1 takes textures of any size.
  out->texturePow2 = false;
  out->textureNonPow2Conditional = false;
  out->zBias = out->zFog = out->tableFog = out->vertexFog = true;
  out->mipmapLodBias = out->subPixel = true;
  out->anisotropy = anisotropic;
  // OpenGL 2.1 does not tell how much video memory there is.
  out->totalVideoMemory = out->freeVideoMemory = 0;
  return HostGpu_Ok;
}

HostGpuResult HostGpu_BeginScene(HostGpuDevice* d) {
  if (!d) return HostGpu_D3DERR_SCENE_BEGIN_FAILED;
  if (d->lost) return HostGpu_DDERR_SURFACELOST;
  if (d->inScene) return HostGpu_D3DERR_SCENE_IN_SCENE;
  if (d->gl && !MakeCurrent(d)) return HostGpu_D3DERR_SCENE_BEGIN_FAILED;
  d->inScene = true;
  return HostGpu_Ok;
}

HostGpuResult HostGpu_EndScene(HostGpuDevice* d) {
  if (!d) return HostGpu_D3DERR_SCENE_END_FAILED;
  HostGpu_FlushModelDraws(d);
  if (d->lost) {
    d->inScene = false;
    return HostGpu_DDERR_SURFACELOST;
  }
  if (!d->inScene) return HostGpu_D3DERR_SCENE_NOT_IN_SCENE;
  d->inScene = false;
  if (d->gl) glFlush();
  return HostGpu_Ok;
}

HostGpuResult HostGpu_RestoreSurfaces(HostGpuDevice* d) {
  if (!d) return HostGpu_DDERR_INVALIDOBJECT;
  if (!d->lost) return HostGpu_Ok;
  if (d->failedRestores > 0) {
    --d->failedRestores;
    return HostGpu_DDERR_WRONGMODE;
  }
  d->lost = false;
  return HostGpu_Ok;
}

void HostGpu_LoseSurfaces(HostGpuDevice* d, u32 failedRestores) {
  if (!d) return;
  d->lost = true;
  d->failedRestores = failedRestores;
}

bool HostGpu_IsLost(const HostGpuDevice* d) { return d && d->lost; }

HostGpuResult HostGpu_EvictManagedTextures(HostGpuDevice* d) { return d ? HostGpu_Ok : HostGpu_DDERR_INVALIDOBJECT; }

HostGpuResult HostGpu_Present(HostGpuDevice* d, bool) {
  if (!d) return HostGpu_DDERR_INVALIDOBJECT;
  HostGpu_FlushModelDraws(d);
  if (d->lost) return HostGpu_DDERR_SURFACELOST;
  if (d->gl) {
    if (!MakeCurrent(d)) return HostGpu_DDERR_GENERIC;
    SDL_GL_SwapWindow(d->sdl);
  } else {
    d->front = d->back;
  }
  return HostGpu_Ok;
}

HostGpuResult HostGpu_WaitForVerticalBlank(HostGpuDevice* d) {
  // SDL has no wait for the vertical blank: presenting with a swap interval is its way.
  return d ? HostGpu_Ok : HostGpu_DDERR_INVALIDOBJECT;
}

bool HostGpu_IsBlitBusy(const HostGpuDevice*) { return false; }

HostGpuResult HostGpu_Clear(HostGpuDevice* d, u32 colour, f32 depth, u32 stencil) {
  if (!d) return HostGpu_DDERR_INVALIDOBJECT;
  HostGpu_FlushModelDraws(d);
  if (d->lost) return HostGpu_DDERR_SURFACELOST;
  if (d->gl) {
    if (!MakeCurrent(d)) return HostGpu_DDERR_GENERIC;
    GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(f32((colour >> 16) & 0xFF) / 255.0f, f32((colour >> 8) & 0xFF) / 255.0f,
                 f32(colour & 0xFF) / 255.0f, 1.0f);
    glClearDepth(depth);
    glClearStencil(GLint(stencil));
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    if (scissor) glEnable(GL_SCISSOR_TEST);
    return HostGpu_Ok;
  }
  const u32 bpp = BytesPerPixel(d), value = PackColour(d->bitsPerPixel, colour);
  for (size_t i = 0; i + bpp <= d->back.size(); i += bpp) StorePixel(&d->back[i], bpp, value);
  return HostGpu_Ok;
}

HostGpuResult HostGpu_SetViewport(HostGpuDevice* d, u32 x, u32 y, u32 width, u32 height, f32 minZ, f32 maxZ) {
  if (!d) return HostGpu_DDERR_INVALIDOBJECT;
  if (u64(x) + width > d->width || u64(y) + height > d->height || minZ < 0 || maxZ > 1 || minZ > maxZ)
    return HostGpu_DDERR_INVALIDPARAMS;
  HostGpu_FlushModelDraws(d);
  const u32 v[4] = {x, y, width, height};
  std::memcpy(d->viewport, v, sizeof v);
  d->depthRange[0] = minZ;
  d->depthRange[1] = maxZ;
  if (d->gl && MakeCurrent(d)) {
    glViewport(GLint(x), GLint(d->height - y - height), GLsizei(width), GLsizei(height));
    glDepthRange(minZ, maxZ);
  }
  return HostGpu_Ok;
}

HostGpuResult HostGpu_SetClipStatus(HostGpuDevice* d, f32 minX, f32 maxX, f32 minY, f32 maxY, f32 minZ, f32 maxZ) {
  if (!d) return HostGpu_DDERR_INVALIDOBJECT;
  if (!(minX <= maxX && minY <= maxY && minZ <= maxZ)) return HostGpu_DDERR_INVALIDPARAMS;
  const f32 c[6] = {minX, maxX, minY, maxY, minZ, maxZ};
  std::memcpy(d->clip, c, sizeof c);
  return HostGpu_Ok;
}

void HostGpu_GetClipStatus(const HostGpuDevice* d, f32 out[6]) {
  if (d) std::memcpy(out, d->clip, sizeof d->clip);
}

HostGpuResult HostGpu_SetRenderState(HostGpuDevice* d, HostGpuRenderState state, u32 value) {
  if (!d || u32(state) >= kRenderStateCount) return HostGpu_DDERR_INVALIDPARAMS;
  HostGpu_FlushModelDraws(d);
  d->states[u32(state)] = value;
  if (state == HostGpuRenderState::ZEnable && d->gl && MakeCurrent(d)) {
    if (value) glEnable(GL_DEPTH_TEST);
    else glDisable(GL_DEPTH_TEST);
  }
  return HostGpu_Ok;
}

u32 HostGpu_GetRenderState(const HostGpuDevice* d, HostGpuRenderState state) {
  return d && u32(state) < kRenderStateCount ? d->states[u32(state)] : 0;
}

namespace {

// The view and world transforms go into GL's model-view matrix, the projection into its own;
// GL's clip depth runs from -w to w where the device's runs from 0 to w.
void LoadGLTransforms(HostGpuDevice* d) {
  // The other GL paths that change the projection push and pop it: a world or view transform
  // leaves it loaded.
  auto product = [](const f32* a, const f32* b, f32* out) {
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        f32 sum = 0;
        for (int k = 0; k < 4; ++k) sum += a[r * 4 + k] * b[k * 4 + c];
        out[r * 4 + c] = sum;
      }
  };
  f32 modelView[16];
  product(d->transforms[u32(HostGpuTransform::World)], d->transforms[u32(HostGpuTransform::View)], modelView);
  // A row-major matrix of row vectors is, element for element, GL's column-major one.
  if (!d->projectionLoaded) {
    f32 projection[16];
    std::memcpy(projection, d->transforms[u32(HostGpuTransform::Projection)], sizeof projection);
    for (int r = 0; r < 4; ++r) projection[r * 4 + 2] = 2 * projection[r * 4 + 2] - projection[r * 4 + 3];
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(projection);
    d->projectionLoaded = true;
  }
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixf(modelView);
}

}  // namespace

HostGpuResult HostGpu_SetTransform(HostGpuDevice* d, HostGpuTransform which, const f32 matrix[16]) {
  if (!d || !matrix || u32(which) >= u32(HostGpuTransform::Count)) return HostGpu_DDERR_INVALIDPARAMS;
  // The batched draws carry their world transforms but take the view and projection as they
  // stand when they are sent.
  if (which != HostGpuTransform::World) HostGpu_FlushModelDraws(d);
  std::memcpy(d->transforms[u32(which)], matrix, sizeof d->transforms[0]);
  if (which == HostGpuTransform::Projection) d->projectionLoaded = false;
  if (d->gl && MakeCurrent(d)) LoadGLTransforms(d);
  return HostGpu_Ok;
}

void HostGpu_GetTransform(const HostGpuDevice* d, HostGpuTransform which, f32 out[16]) {
  if (d && u32(which) < u32(HostGpuTransform::Count)) std::memcpy(out, d->transforms[u32(which)], sizeof d->transforms[0]);
}

void HostGpu_GetViewport(const HostGpuDevice* d, u32 out[4], f32 depth[2]) {
  if (!d) return;
  std::memcpy(out, d->viewport, sizeof d->viewport);
  depth[0] = d->depthRange[0];
  depth[1] = d->depthRange[1];
}

HostGpuResult HostGpu_UnbindTexture(HostGpuDevice* d, u32 stage) {
  if (!d || stage >= 2) return HostGpu_DDERR_INVALIDPARAMS;
  if (d->gl && MakeCurrent(d)) {
    HostGpu_EndModelDraws(d);
    glActiveTexture(GL_TEXTURE0 + stage);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
  }
  return HostGpu_Ok;
}

// OpenGL keeps the bias per texture unit, in the unit's texture environment, whatever texture
// is bound: as the stage state does.
HostGpuResult HostGpu_SetTextureStageLodBias(HostGpuDevice* d, u32 stage, f32 bias) {
  if (!d || stage >= 2) return HostGpu_DDERR_INVALIDPARAMS;
  d->lodBias[stage] = bias;
  if (d->gl) {
    if (!MakeCurrent(d)) return HostGpu_DDERR_GENERIC;
    HostGpu_EndModelDraws(d);
    glActiveTexture(GL_TEXTURE0 + stage);
    glTexEnvf(GL_TEXTURE_FILTER_CONTROL, GL_TEXTURE_LOD_BIAS, bias);
    glActiveTexture(GL_TEXTURE0);
  }
  return HostGpu_Ok;
}

f32 HostGpu_GetTextureStageLodBias(HostGpuDevice* d, u32 stage) {
  if (!d || stage >= 2) return 0.0f;
  if (!d->gl || !MakeCurrent(d)) return d->lodBias[stage];
  GLfloat bias = 0.0f;
  HostGpu_EndModelDraws(d);
  glActiveTexture(GL_TEXTURE0 + stage);
  glGetTexEnvfv(GL_TEXTURE_FILTER_CONTROL, GL_TEXTURE_LOD_BIAS, &bias);
  glActiveTexture(GL_TEXTURE0);
  return bias;
}

HostGpuResult HostGpu_GetPixelFormat(HostGpuDevice* d, HostGpuSurface, HostGpuPixelFormat* out) {
  if (!d || !out) return HostGpu_DDERR_INVALIDPARAMS;
  *out = FormatFor(d->bitsPerPixel);
  return HostGpu_Ok;
}

HostGpuResult HostGpu_Lock(HostGpuDevice* d, HostGpuLock* out) {
  if (!d || !out) return HostGpu_DDERR_INVALIDPARAMS;
  HostGpu_FlushModelDraws(d);
  if (d->lost) return HostGpu_DDERR_SURFACELOST;
  if (d->locked) return HostGpu_DDERR_SURFACEBUSY;
  u8* pixels = d->back.data();
  if (d->gl) {
    if (!MakeCurrent(d)) return HostGpu_DDERR_CANTLOCKSURFACE;
    GLenum format, type;
    GLFormat(d->bitsPerPixel, &format, &type);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, GLsizei(d->width), GLsizei(d->height), format, type, d->readback.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // GL's rows run bottom up.
    const u32 pitch = Pitch(d);
    std::vector<u8>& b = d->readback;
    for (u32 top = 0, bottom = d->height - 1; top < bottom; ++top, --bottom)
      std::swap_ranges(b.begin() + std::ptrdiff_t(size_t(top) * pitch),
                       b.begin() + std::ptrdiff_t(size_t(top + 1) * pitch),
                       b.begin() + std::ptrdiff_t(size_t(bottom) * pitch));
    pixels = b.data();
  }
  d->locked = true;
  *out = HostGpuLock{pixels, Pitch(d), d->width, d->height, FormatFor(d->bitsPerPixel)};
  return HostGpu_Ok;
}

HostGpuResult HostGpu_Unlock(HostGpuDevice* d) {
  if (!d || !d->locked) return HostGpu_DDERR_NOTLOCKED;
  d->locked = false;
  // What was written into the copy goes back into the frame.
  if (d->gl && MakeCurrent(d)) GLDrawImage(d, 0, 0, d->width, d->height, d->readback.data(), Pitch(d));
  return HostGpu_Ok;
}

HostGpuResult HostGpu_BlitImage(HostGpuDevice* d, HostGpuSurface target, i32 x, i32 y, u32 width,
                                u32 height, const void* pixels, u32 pitch, bool) {
  if (!d || !pixels || pitch < width * BytesPerPixel(d)) return HostGpu_DDERR_INVALIDPARAMS;
  if (d->lost) return HostGpu_DDERR_SURFACELOST;
  if (d->locked) return HostGpu_DDERR_SURFACEBUSY;
  if (d->gl) {
    if (!MakeCurrent(d)) return HostGpu_DDERR_GENERIC;
    if (target == HostGpuSurface::Primary) {
      // The primary surface is what the window shows: the front buffer.
      i32 ox = 0, oy = 0;
      HostGpu_GetClientOrigin(d->window, &ox, &oy);
      glDrawBuffer(GL_FRONT);
      GLDrawImage(d, x - ox, y - oy, width, height, pixels, pitch);
      glFlush();
      glDrawBuffer(GL_BACK);
    } else {
      GLDrawImage(d, x, y, width, height, pixels, pitch);
    }
    return HostGpu_Ok;
  }
  if (target == HostGpuSurface::Primary) {
    i32 ox = 0, oy = 0;
    HostGpu_GetClientOrigin(d->window, &ox, &oy);
    MemoryBlit(d->front, d, x - ox, y - oy, width, height, pixels, pitch);
  } else {
    MemoryBlit(d->back, d, x, y, width, height, pixels, pitch);
  }
  return HostGpu_Ok;
}

HostGpuResult HostGpu_CreateVertexBuffer(HostGpuDevice* d, u32 vertexSize, u32 vertexCount, bool,
                                         HostGpuVertexBuffer** out) {
  *out = nullptr;
  if (!d || vertexSize == 0 || vertexCount == 0) return HostGpu_DDERR_INVALIDPARAMS;
  auto* b = new HostGpuVertexBuffer;
  b->data.assign(size_t(vertexSize) * vertexCount, 0);
  *out = b;
  return HostGpu_Ok;
}

void HostGpu_ReleaseVertexBuffer(HostGpuVertexBuffer* buffer) { delete buffer; }
void* HostGpu_GetVertexData(HostGpuVertexBuffer* buffer) { return buffer ? buffer->data.data() : nullptr; }

void HostGpu_GetClientOrigin(HostWindow* window, i32* x, i32* y) {
  *x = *y = 0;
  SDL_Window* w = window ? HostWindow_GetSDLWindow(window) : nullptr;
  if (w) SDL_GetWindowPosition(w, x, y);
}

void HostGpu_RestoreDisplayMode(HostWindow* window) {
  SDL_Window* w = window ? HostWindow_GetSDLWindow(window) : nullptr;
  if (w) SDL_SetWindowDisplayMode(w, nullptr);
}
