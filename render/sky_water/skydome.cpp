/*
 * Builds a colour-graded sky dome on the CPU and draws it straight through the GPU device as a
 * background without depth. BuildIndices lays out the triangles once, and SkyDome_Fill computes
 * the coloured vertices and expands them through those indices into the flat triangle list that
 * SkyDome_Draw submits. Changing the colours refills the dome, while changing the horizon angle
 * only stores it, so the angle should be set before the colours. The dome created last is the
 * current one, and it alone is refilled on a device restore.
 */
#include "render/sky_water/skydome.h"

#include <cmath>
#include <initializer_list>
#include <numbers>

#include "core/memory.h"
#include "core/rendermode.h"
#include "platform/display/d3d.h"
#include "platform/host/gpu_model.h"
#include "platform/host/gpu_texture.h"
#include "render/lights.h"
#include "world/models/virmodel.h"

namespace {

constexpr f64 kPi = std::numbers::pi;
constexpr f32 kDeviceScale = 0.001f;

SkyDome* g_current = nullptr;
VirModel* g_skyModel = nullptr;

// A negative component would spill into the neighbouring bytes; above 254 counts as full.
u32 ColourByte(f32 v) {
  const i32 b = i32(v * 255.0f);
  return b > 254 ? 255u : b < 0 ? 0u : u32(b);
}

void BuildIndices(SkyDome* dome) {
  u16* out = dome->indices;
  auto tri = [&out](u32 a, u32 b, u32 c) {
    *out++ = u16(a);
    *out++ = u16(b);
    *out++ = u16(c);
  };
  // Vertex 0 is the top and 1 to kSkyDomeRingVertices form the first ring; this triangle closes
  // the fan from the last ring vertex back to the first.
  tri(0, kSkyDomeRingVertices, 1);
  for (u32 j = 1; j < kSkyDomeRingVertices; ++j) tri(0, j, j + 1);
  // Each band joins ring r to the ring after it, so the last band reaches one ring past
  // kSkyDomeRings: the skirt that SkyDome_Fill adds.
  for (u32 r = 0; r < kSkyDomeRings; ++r) {
    const u32 a = 1 + kSkyDomeRingVertices * r;
    for (u32 j = 0; j < kSkyDomeRingVertices; ++j) {
      // The neighbour before vertex 0 is the ring's last vertex, which closes the band.
      const u32 p = j == 0 ? kSkyDomeRingVertices - 1 : j - 1;
      tri(a + j, a + p, a + j + kSkyDomeRingVertices);
      tri(a + p, a + p + kSkyDomeRingVertices, a + j + kSkyDomeRingVertices);
    }
  }
}

}  // namespace

// Blends a to b and c to d by s, then the first result to the second by t. The x component ends in
// the highest of the three bytes, and the top byte stays 0.
u32 SkyDome_BlendColor(const Vec3f& a, const Vec3f& b, const Vec3f& c, const Vec3f& d, f32 s, f32 t) {
  const f32 av[3] = {a.x, a.y, a.z}, bv[3] = {b.x, b.y, b.z}, cv[3] = {c.x, c.y, c.z}, dv[3] = {d.x, d.y, d.z};
  u32 packed = 0;
  for (int k = 0; k < 3; ++k) {
    const f32 first = av[k] + (bv[k] - av[k]) * s;
    const f32 second = cv[k] + (dv[k] - cv[k]) * s;
    packed = (packed << 8) | ColourByte((second - first) * t + first);
  }
  return packed;
}

void SkyDome_Fill(SkyDome* dome) {
  const Vec3f* c = dome->colours;
  const f64 H = dome->horizonAngle;
  dome->vertices[0] = {0.0f, 0.0f, kSkyDomeRadius, SkyDome_BlendColor(c[0], c[0], c[0], c[0], 0.0f, 0.0f)};
  for (u32 r = 0; r < kSkyDomeRings; ++r) {
    // Rings descend in steps of 6 degrees, the first at 84 degrees of elevation.
    const f64 phi = (90.0 - 6.0 * (r + 1)) * kPi / 180.0;
    const Vec3f* quad = c;
    f64 t = 1.0;
    if (phi >= H) {
      // Above the horizon angle the blend runs from zenith (t = 0) to horizon (t = 1). With H at
      // 22.5 degrees, the ring at 54 degrees gets 1 - 31.5 / 67.5 = 0.53.
      t = 1.0 - (phi - H) / (kPi / 2 - H);
    } else {
      quad = c + 2;
      // From H down to H / 2 the horizon colours give way to the low ones, and below that t stays
      // 1. With H at 22.5 degrees, the ring at 18 degrees gets 0.4. At H itself both branches
      // yield the horizon colours, so no seam shows.
      if (phi >= H / 2) t = 1.0 - (phi / (H / 2) - 1.0);
    }
    for (u32 j = 0; j < kSkyDomeRingVertices; ++j) {
      const f64 theta = 0.31415927 * j;
      // Vertices are 18 degrees apart. s is 1 at j = 0, 0 at j = 10 on the opposite side and 0.9
      // at j = 19, so the B colours belong to the 0-degree side and the A colours to the far side.
      const f32 s = std::fabs(1.0f - 0.1f * f32(j));
      SkyDomeVertex& v = dome->vertices[1 + kSkyDomeRingVertices * r + j];
      v.x = f32(kSkyDomeRadius * std::cos(theta) * std::cos(phi));
      v.y = f32(kSkyDomeRadius * std::sin(theta) * std::cos(phi));
      v.z = f32(kSkyDomeRadius * std::sin(phi));
      v.colour = SkyDome_BlendColor(quad[0], quad[1], quad[2], quad[3], s, f32(t));
    }
  }
  // The skirt hangs below the last ring with its colours, so no gap shows under the horizon.
  const u32 last = 1 + kSkyDomeRingVertices * (kSkyDomeRings - 1);
  for (u32 j = 0; j < kSkyDomeRingVertices; ++j) {
    SkyDomeVertex v = dome->vertices[last + j];
    v.z = -0.5f * kSkyDomeRadius;
    dome->vertices[last + kSkyDomeRingVertices + j] = v;
  }
  // The draw takes an unindexed list, so shared vertices are copied out here; any change to
  // vertices or indices needs this pass again.
  for (u32 i = 0; i < kSkyDomeIndices; ++i) {
    const SkyDomeVertex& v = dome->vertices[dome->indices[i]];
    dome->triangles[i] = {v.x, v.y, v.z, 0xFF000000u | v.colour, 0.0f, 0.0f};
  }
}

SkyDome* SkyDome_Create() {
  auto* dome = static_cast<SkyDome*>(Mem_Alloc(sizeof(SkyDome), alignof(SkyDome)));
  *dome = SkyDome{};
  dome->colours[0] = dome->colours[1] = Vec3f{0, 0, 1};
  dome->colours[2] = dome->colours[3] = Vec3f{1, 1, 1};
  dome->colours[4] = dome->colours[5] = Vec3f{1, 0, 0};
  dome->horizonAngle = f32(kPi / 8);
  // The indices must exist before the fill, which reads them to expand the triangles.
  BuildIndices(dome);
  SkyDome_Fill(dome);
  g_current = dome;
  return dome;
}

void SkyDome_Destroy(SkyDome* dome) {
  if (!dome) return;
  // Deleting any dome leaves none current.
  g_current = nullptr;
  Mem_Free(dome);
}

SkyDome* SkyDome_GetCurrent() { return g_current; }

void SkyDome_SetColors(SkyDome* dome, const f32* zenith, const f32* horizonA, const f32* horizonB,
                       const f32* lowA, const f32* lowB) {
  auto v = [](const f32* p) { return Vec3f{p[0], p[1], p[2]}; };
  dome->colours[0] = dome->colours[1] = v(zenith);
  dome->colours[2] = v(horizonA);
  dome->colours[3] = v(horizonB);
  dome->colours[4] = v(lowA);
  dome->colours[5] = v(lowB);
  SkyDome_Fill(dome);
}

// The vertices keep the old angle until the next SkyDome_Fill, which SkyDome_SetColors runs.
void SkyDome_SetHorizonAngle(SkyDome* dome, f32 radians) { dome->horizonAngle = radians; }

void SkyDome_Draw(SkyDome* dome) {
  // The dome turns so that its 0-degree side faces the first directional light.
  f32 alpha = 0.0f;
  if (Light_GetDirectionalCount() > 0) {
    const Vec3f& l = Light_GetDirectional(0)->direction;
    alpha = std::atan2(l.x, l.y) + f32(kPi / 2);
  }
  const f32 ca = std::cos(alpha) * kDeviceScale, sa = std::sin(alpha) * kDeviceScale;
  // Turns the dome about the vertical axis only and scales it evenly; there is no translation.
  const f32 m[16] = {ca, -sa, 0, 0, sa, ca, 0, 0, 0, 0, kDeviceScale, 0, 0, 0, 0, 1};
  for (int i = 0; i < 16; ++i) dome->world[i] = m[i];
  D3DDriverState* d = D3D_GetState();
  // The matrix is already stored at this point, so dome->world is updated even when nothing is
  // drawn.
  if (!d->device || RenderMode_GetActive() != D3D_GetRenderMode()) return;
  // Drawn outside the mode's cached states, which therefore count as not set afterwards.
  for (RenderStateSet* set : {d->textureStageSet, d->blendSet, d->lightingFogSet, d->clippingSet})
    if (set) RenderStateSet_Forget(set);
  HostGpu_SetPlainStates(d->device);
  HostGpu_SetBlend(d->device, false, HostGpuBlend::One, HostGpuBlend::Zero);
  HostGpu_SetAlphaTest(d->device, false, 0);
  HostGpu_SetDepthWrite(d->device, false);
  // With depth testing and depth writing both off, the dome covers whatever is already on screen
  // and hides nothing drawn later, so it has to come before the scene.
  HostGpu_SetRenderState(d->device, HostGpuRenderState::ZEnable, 0);
  HostGpu_SetRenderState(d->device, HostGpuRenderState::Clipping, 1);
  // Selecting the diffuse argument shows the vertex colours alone, and disabling stage 1 ends the
  // combine chain there.
  HostGpu_SetCombineColourOp(d->device, 0, HostGpuCombineOp::SelectArg2, HostGpuStageArg::Texture,
                             HostGpuStageArg::Diffuse);
  HostGpu_SetCombineColourOp(d->device, 1, HostGpuCombineOp::Disable, HostGpuStageArg::Texture,
                             HostGpuStageArg::Current);
  HostGpu_SetStageTexture(d->device, 0, nullptr);
  HostGpu_SetTransform(d->device, HostGpuTransform::World, dome->world);
  HostGpu_DrawLitTriangles(d->device, dome->triangles, kSkyDomeIndices);
}

void SkyDome_OnRestore() {
  if (g_current) SkyDome_Fill(g_current);
}

void SkyDome_AddRestoreCallback() { D3D_AddRestoreCallback(SkyDome_OnRestore); }

void Sky_LoadModel() { g_skyModel = VirModel_Add("Sky"); }
