// The Direct3D drawing of the line, band and hand-camera filters: screen-space lines and quads
// over the active viewport, appended in locked batches to the mode's screen vertex buffer.
#include <cmath>
#include <initializer_list>

#include "platform/display/d3d.h"
#include "platform/display/d3dmodel.h"
#include "platform/display/transcontext.h"
#include "render/effects/camerafilter.h"

namespace {

constexpr u32 kLineBatch = 200;
constexpr u32 kDoubleLineLimit = 196;  // a new batch once this many are used
constexpr u32 kBandBatch = 100;
constexpr u32 kBracketVertices = 32;
constexpr u32 kScanAlpha = 0x4C;
constexpr f32 kDashLength = 50.0f;
constexpr f32 kBracketArm = 50.0f;
constexpr u32 kWhite = 0xFFFFFFFF;
// Dashes per row at the most: an absurd amount stays a bounded loop.
constexpr f32 kDashesPerRowMax = 1000.0f;
// Boundaries of the bands: 20 bands, the flicker's half band, and slack for rounding.
constexpr u32 kBandBoundaries = 32;

u32 Byte(f32 v) {
  const f32 x = 255.0f * v;
  if (!(x > 0.0f)) return 0;
  return x >= 255.0f ? 255u : u32(x);
}

u32 Colour(u32 alpha, f32 red, f32 green, f32 blue) { return alpha << 24 | Byte(red) << 16 | Byte(green) << 8 | Byte(blue); }

// One primitive list filled in locked blocks of the screen vertex buffer, each drawn with one
// call; a failed lock ends it, and everything after draws nothing.
class Batch {
 public:
  // Blocks of size vertices, of which at most limit are used.
  Batch(HostGpuPrimitive type, u32 size, f32 depth, u32 limit = 0) : type_(type), size_(size), limit_(limit ? limit : size) {
    const D3DDriverState* s = D3D_GetState();
    const D3DDepthLayer& world = s->worldLayer;
    const f32 d = depth > s->nearPlane ? depth : s->nearPlane;
    f32 w = d * s->depthScale;
    if (w < world.nearPlane) w = world.nearPlane;
    if (w > world.farPlane) w = world.farPlane;
    const f32 q = TransContext_IsActive() ? TransContext_GetActive()->projection[10] : 1.0f;
    rhw_ = w > 0.0f ? 1.0f / w : 1.0f;
    z_ = world.minZ + (world.maxZ - world.minZ) * (w > 0.0f ? q * (1.0f - world.nearPlane / w) : 0.0f);
    Lock();
  }
  ~Batch() { Flush(); }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  bool Failed() const { return !vertices_; }
  // Room for n more vertices, starting a new block when the current one has no room.
  bool Room(u32 n) {
    if (!vertices_) return false;
    if (used_ + n <= limit_) return true;
    Flush();
    Lock();
    return vertices_ != nullptr;
  }
  void Add(f32 x, f32 y, u32 colour, f32 u = 0, f32 v = 0) { vertices_[used_++] = {x, y, z_, rhw_, colour, u, v}; }
  void Line(f32 x0, f32 y0, f32 x1, f32 y1, u32 colour) {
    Add(x0, y0, colour);
    Add(x1, y1, colour);
  }
  void Flush() {
    if (vertices_ && used_) D3DModel_DrawScreen(type_, vertices_, used_);
    used_ = 0;
  }

 private:
  void Lock() {
    vertices_ = static_cast<D3DScreenVertex*>(D3D_LockVertices(&D3D_GetState()->screenVertexBuffer, size_));
    used_ = 0;
  }
  HostGpuPrimitive type_;
  u32 size_, limit_;
  f32 z_ = 0, rhw_ = 1;
  D3DScreenVertex* vertices_ = nullptr;
  u32 used_ = 0;
};

struct Rect {
  f32 x, y, w, h;
};
Rect ViewRect() {
  const Viewport* v = Viewport_GetActive();
  return {v->clip.x, v->clip.y, v->clip.width, v->clip.height};
}

void CommonStates(bool depthTest, HostGpuBlend source, HostGpuBlend destination) {
  D3DDriverState* s = D3D_GetState();
  for (RenderStateSet* set : {s->textureStageSet, s->blendSet, s->lightingFogSet, s->clippingSet})
    if (set) RenderStateSet_Forget(set);
  D3DModel_SetPlainStates();
  D3DModel_SetAlphaTest(false, 0);
  D3DModel_SetDepthWrite(false);
  D3DModel_SetZEnable(depthTest ? s->zEnable : 0);
  D3DModel_SetBlend(true, source, destination);
  D3DModel_SetScreenStage(1, {HostGpuStageOp::Disable, false, false});
}

void Untextured() {
  D3DModel_SetScreenStage(0, {HostGpuStageOp::Diffuse, false, false});
  D3DModel_BindScreenTexture(0, nullptr);
}

// Lines every 4 pixels down the view; doubled, each has its twin one pixel lower.
void ScanLines(const Rect& v, u32 colour, bool doubled, f32 depth) {
  Batch b(HostGpuPrimitive::LineList, kLineBatch, depth, doubled ? kDoubleLineLimit : kLineBatch);
  const f32 x0 = std::trunc(v.x), x1 = std::trunc(v.x + v.w);
  const u32 n = doubled ? 4 : 2;
  for (f32 y = v.y; y + 4.0f <= v.y + v.h; y += 4.0f) {
    if (!b.Room(n)) return;
    const f32 row = std::trunc(y);
    b.Line(x0, row, x1, row, colour);
    if (doubled) b.Line(x0, row + 1, x1, row + 1, colour);
  }
}

void Dashes(const Rect& v, f32 amount, f32 depth) {
  RandState& random = *CameraFilter_Random();
  f32 s = amount * 10.0f;
  if (s > kDashesPerRowMax) s = kDashesPerRowMax;
  const f32 step = s < 1.0f ? 1.0f / s : 1.0f;
  const u32 perRow = s < 1.0f ? 1 : u32(s);
  const u32 alpha = Byte(amount);
  Batch b(HostGpuPrimitive::LineList, kLineBatch, depth);
  for (f32 y = v.y; y + step <= v.y + v.h; y += step) {
    const f32 row = std::trunc(y);
    for (u32 i = 0; i < perRow; ++i) {
      if (!b.Room(2)) return;
      const f32 x0 = v.x + f32(Rand_Float(random)) * v.w;
      const u32 g = u32(f32(Rand_Float(random)) * 255.0f);
      f32 x1 = x0 + f32(Rand_Float(random)) * kDashLength;
      if (x1 > v.x + v.w) x1 = v.x + v.w;
      b.Line(x0, row, x1, row, alpha << 24 | g << 16 | g << 8 | g);
    }
  }
}

// The bands from boundary `first` on, every other one, as triangle lists of quads.
void Bands(const f32* bounds, u32 count, u32 first, f32 left, f32 width, f32 bandHeight, f32 depth) {
  Batch b(HostGpuPrimitive::TriangleList, kBandBatch, depth);
  const f32 right = left + width, u = width / 16.0f, v = bandHeight / 16.0f;
  for (u32 i = first; i + 1 < count; i += 2) {
    if (!b.Room(6)) return;
    const f32 top = bounds[i], bottom = bounds[i + 1];
    b.Add(left, top, kWhite, 0, 0);
    b.Add(right, top, kWhite, u, 0);
    b.Add(right, bottom, kWhite, u, v);
    b.Add(left, bottom, kWhite, 0, v);
    b.Add(right, bottom, kWhite, u, v);
    b.Add(left, top, kWhite, 0, 0);
  }
}

void DownloadTable(BandFilter* f) {
  Texture_Download(&f->bandTexture, nullptr, 64, 16, 16, TextureFormat_ARGB8888, CameraFilter_TexelTable());
  D3DModel_BindScreenTexture(0, &f->bandTexture);
}

}  // namespace

u32 LineFilter_DrawD3D(void* filter) {
  const auto* f = static_cast<const LineFilter*>(filter);
  if (!D3D_GetState()->device) return 0;
  CommonStates(true, HostGpuBlend::SrcAlpha, HostGpuBlend::InvSrcAlpha);
  Untextured();
  const Rect v = ViewRect();
  ScanLines(v, Colour(kScanAlpha, f->red, f->green, f->blue), false, f->depth);
  if (f->amount > 0.0f) Dashes(v, f->amount, f->depth);
  return 0;
}

u32 BandFilter_DrawD3D(void* filter) {
  auto* f = static_cast<BandFilter*>(filter);
  if (!D3D_GetState()->device || f->maxInterference == 0.0f) return 0;
  // The view multiplied by the texels: source x 0 + destination x source colour.
  CommonStates(false, HostGpuBlend::Zero, HostGpuBlend::SrcColour);
  D3DModel_SetScreenStage(0, {HostGpuStageOp::ModulateTexture, false, true});
  const Rect v = ViewRect();
  const f32 h = 0.05f * v.h;
  f32 bounds[kBandBoundaries];
  u32 n = 0;
  const f32 top = std::trunc(v.y), bottom = top + std::trunc(v.h);
  const f32 first = f->flickerCounter > 45 ? top + h / 2 : top;
  bounds[n++] = top;
  bounds[n++] = first;
  // The bottom always ends the list; a boundary past the table is dropped.
  for (u32 k = 1; h > 0.0f && first + f32(k) * h < bottom && n + 1 < kBandBoundaries; ++k) bounds[n++] = first + f32(k) * h;
  bounds[n++] = bottom;
  const f32 left = std::trunc(v.x);
  BandFilter_FillBands(f);
  BandFilter_AddNoise(f);
  DownloadTable(f);
  Bands(bounds, n, 1, left, v.w, h, f->depth);
  BandFilter_FillSolid(f);
  BandFilter_AddNoise(f);
  DownloadTable(f);
  Bands(bounds, n, 0, left, v.w, h, f->depth);
  return 0;
}

u32 HandiCamFilter_DrawD3D(void* filter) {
  const auto* f = static_cast<const HandiCamFilter*>(filter);
  if (!D3D_GetState()->device) return 0;
  CommonStates(false, HostGpuBlend::SrcAlpha, HostGpuBlend::InvSrcAlpha);
  Untextured();
  const Rect v = ViewRect();
  ScanLines(v, Colour(kScanAlpha, f->red, f->green, f->blue), true, f->depth);
  Batch b(HostGpuPrimitive::LineList, kBracketVertices, f->depth);
  if (!b.Room(kBracketVertices)) return 0;
  // The fractions in double: in single precision, under the run's truncating rounding, 0.9 of
  // 640 would come out just below 576.
  const struct {
    f64 fx, fy;
    f32 dx, dy;
  } corners[] = {{0.1, 0.2, 1, 1}, {0.9, 0.2, -1, 1}, {0.1, 0.8, 1, -1}, {0.9, 0.8, -1, -1}};
  for (const auto& c : corners) {
    const f32 cx = f32(std::trunc(v.x + v.w * c.fx)), cy = f32(std::trunc(v.y + v.h * c.fy));
    for (f32 i = 0; i < 2; ++i) {
      b.Line(cx, cy + i * c.dy, cx + kBracketArm * c.dx, cy + i * c.dy, kWhite);
      b.Line(cx + i * c.dx, cy, cx + i * c.dx, cy + kBracketArm * c.dy, kWhite);
    }
  }
  return 0;
}
