/*
 * Turns 2D strips into Direct3D draws in two stages. D3DStrip_Register clips a strip to the active
 * viewport and BuildPrimitive converts the pieces into records, which are queued for sorting,
 * added to a viewport layer or called at once. Later D3DStrip_Draw applies the states for a record
 * and copies its vertices into the shared screen buffer. The state functions take no record, so
 * D3DStrip_ApplyStates passes it through g_drawing. D3DStrip_InstallMethods needs the render mode
 * and its state sets to exist already.
 */
#include "platform/display/d3dstrip.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/rendermode.h"
#include "platform/display/pcmethods.h"
#include "platform/display/sortrender.h"
#include "platform/display/transcontext.h"
#include "platform/host/gpu_texture.h"

namespace {

// Dividing by z makes the attributes linear across the screen, so plain interpolation along an
// edge stays correct in perspective.
struct ClipVertex {
  f32 x, y, iz, u, v, a, r, g, b;  // attributes divided by z
  u32 code;
  bool flat;  // z <= 0 (plain 2D): interpolated with z = 1 and given back as 0
};

// Flags and texture of the strip applied last, compared with the next one to decide which state
// sets must be set again.
u32 g_lastFlags = 0xFFFFFFFF;
const TextureRecord* g_lastTexture = nullptr;
const D3DStripRecord* g_drawing = nullptr;
u32 g_textureEntry = 0, g_blendEntry = 0, g_depthEntry = 0;
u32 g_stateCalls = 0;
// One record reused for each immediate strip. That works because such a strip is called before
// BuildPrimitive returns.
alignas(D3DStripRecord) u8 g_immediate[sizeof(D3DStripRecord) + kD3DStripImmediateVertices * sizeof(D3DScreenVertex)];

// Left, top, right and bottom of the active viewport, copied by D3DStrip_Register before any
// clipping and read by Outcode and OnLine.
f32 g_bounds[4];

// Bit n stands for clip line n: left, top, right, bottom. The far edges lie one past the bounds,
// so with a right bound of 639 an x of 640 is still inside and 640.5 gives code 4.
u32 Outcode(f32 x, f32 y) {
  u32 c = 0;
  if (x < g_bounds[0]) c |= 1;
  if (y < g_bounds[1]) c |= 2;
  if (x > g_bounds[2] + 1) c |= 4;
  if (y > g_bounds[3] + 1) c |= 8;
  return c;
}

ClipVertex ToClip(const QVertex& q) {
  const bool flat = q.z <= 0.0f;
  const f32 z = flat ? 1.0f : q.z;
  const f32 iz = 1.0f / z;
  return {q.x, q.y, iz, q.u * iz, q.v * iz, q.alpha * iz, q.red * iz, q.green * iz, q.blue * iz, Outcode(q.x, q.y), flat};
}

// Undoes ToClip: a vertex with u 8 and z 4 was stored as u 2 and iz 0.25, and multiplying by 1 /
// iz gives 8 again.
QVertex FromClip(const ClipVertex& c) {
  const f32 z = 1.0f / c.iz;
  return {c.x, c.y, c.flat ? 0.0f : z, c.u * z, c.v * z, c.a * z, c.r * z, c.g * z, c.b * z};
}

// The point of edge p-q on the clip line.
ClipVertex OnLine(const ClipVertex& p, const ClipVertex& q, int line) {
  const f32 edge = line == 0 ? g_bounds[0] : line == 1 ? g_bounds[1] : line == 2 ? g_bounds[2] + 1 : g_bounds[3] + 1;
  // Odd lines are horizontal and cut by y, even ones by x. The two ends lie on different sides of
  // the line, so the divisor is not zero. From x -10 to 30 with the edge at 0, t is 10 / 40 =
  // 0.25.
  const f32 t = (line & 1) ? (edge - p.y) / (q.y - p.y) : (edge - p.x) / (q.x - p.x);
  auto lerp = [t](f32 a, f32 b) { return a + (b - a) * t; };
  ClipVertex o{lerp(p.x, q.x), lerp(p.y, q.y), lerp(p.iz, q.iz), lerp(p.u, q.u), lerp(p.v, q.v),
               lerp(p.a, q.a), lerp(p.r, q.r), lerp(p.g, q.g), lerp(p.b, q.b), 0, p.flat && q.flat};
  // The coordinate is set to the edge exactly and the line's own bit is cleared, so that rounding
  // cannot leave the new point outside the line just cut.
  if (line & 1) o.y = edge; else o.x = edge;
  o.code = Outcode(o.x, o.y) & ~(1u << line);
  return o;
}

using ClipOutput = void (*)(const ClipVertex* tri, void* context);

void ClipFrom(ClipVertex a, ClipVertex b, ClipVertex c, int firstLine, ClipOutput out, void* context) {
  // A bit shared by all three corners means the triangle lies wholly beyond one line.
  if (a.code & b.code & c.code) return;
  // Each line sets aside at most one piece, so four slots are enough.
  ClipVertex pending[4][3];
  int pendingLines[4];
  int pendingCount = 0;
  for (int line = firstLine; line < 4; ++line) {
    const u32 bit = 1u << line;
    ClipVertex* v[3] = {&a, &b, &c};
    int outside = 0, lone = -1, in = -1;
    for (int i = 0; i < 3; ++i) {
      if (v[i]->code & bit) {
        ++outside;
        lone = i;
      } else {
        in = i;
      }
    }
    if (outside == 0) continue;
    if (outside == 3) return;
    // With one corner inside, the result is still a single triangle: the two outer corners slide
    // along their edges to the line.
    if (outside == 2) {
      for (int i = 0; i < 3; ++i)
        if (i != in) *v[i] = OnLine(*v[i], *v[in], line);
      continue;
    }
    ClipVertex& P = *v[lone];
    // These are copies because a, b and c are overwritten below while both values are still
    // needed.
    const ClipVertex A = *v[(lone + 1) % 3], B = *v[(lone + 2) % 3];
    const ClipVertex p1 = OnLine(P, A, line), p2 = OnLine(P, B, line);
    // Cutting off one corner leaves a quadrilateral. The half B, p2, p1 is set aside to resume at
    // the next line, since it already satisfies the lines up to this one, and the half A, p1, B
    // carries on in this loop.
    pending[pendingCount][0] = B;
    pending[pendingCount][1] = p2;
    pending[pendingCount][2] = p1;
    pendingLines[pendingCount++] = line + 1;
    a = A;
    b = p1;
    c = B;
  }
  const ClipVertex tri[3] = {a, b, c};
  out(tri, context);
  for (int i = 0; i < pendingCount; ++i)
    ClipFrom(pending[i][0], pending[i][1], pending[i][2], pendingLines[i], out, context);
}

void D3DStrip_Clip(const ClipVertex& a, const ClipVertex& b, const ClipVertex& c, ClipOutput out, void* context) {
  ClipFrom(a, b, c, 0, out, context);
}

struct StripContext {
  u32 flags;
  i32 layer;
};

void BuildPrimitive(u32 kind, u32 flags, i32 layer, u32 count, const QVertex* vertices);

void EmitTriangle(const ClipVertex* tri, void* context) {
  const auto* s = static_cast<const StripContext*>(context);
  const QVertex q[3] = {FromClip(tri[0]), FromClip(tri[1]), FromClip(tri[2])};
  BuildPrimitive(QVertexStrip_Strip, s->flags, s->layer, 3, q);
}

struct LineContext {
  bool done;
  ClipVertex a, b;
};

// Takes the first edge of the first triangle clipped from a line passed as a, b, a. A line from x
// 10 to 700 with the edge at 640 leaves the triangle 10, 640, 10, whose first edge is the visible
// part; later, degenerate pieces are ignored.
void TakeFirstEdge(const ClipVertex* tri, void* context) {
  auto* l = static_cast<LineContext*>(context);
  if (l->done) return;
  l->done = true;
  l->a = tri[0];
  l->b = tri[1];
}

void SortedDraw(void* record) { D3DStrip_Draw(record); }

// Captures the current strip texture and palette in the record, so the strip can be drawn after
// those globals have changed. Vertices are converted here too, while the transform context they
// were made under is still active.
void BuildPrimitive(u32 kind, u32 flags, i32 layer, u32 count, const QVertex* vertices) {
  if (count == 0) return;
  const size_t size = sizeof(D3DStripRecord) + size_t(count) * sizeof(D3DScreenVertex);
  // Only strips that use depth are sorted, and only while the sorter is open. Sorting takes
  // precedence over the layer, which is then not used.
  const bool sorted = (flags & D3DStrip_DepthBits) && SortRender_IsOpen() && !(flags & D3DStrip_NeverSorted);
  void* memory;
  if (sorted) {
    u32 key;
    // The key is the raw bit pattern of the first vertex's z. For positive floats these patterns
    // order like the values: 1.0 is 0x3F800000 and 2.0 is 0x40000000.
    std::memcpy(&key, &vertices[0].z, 4);
    memory = SortRender_Add(SortedDraw, u32(size), key);
  } else if (layer >= 0 || count > kD3DStripImmediateVertices) {
    // An immediate strip too long for the module record borrows frame memory.
    memory = FrameMemory_Alloc(size);
  } else {
    memory = g_immediate;
  }
  auto* r = static_cast<D3DStripRecord*>(memory);
  *r = D3DStripRecord{};
  r->header.method = PCStrip_GetDrawStripMethod();
  r->texture = QVertex_StripTexture;
  r->palette = QVertex_StripPalette;
  r->flags = flags;
  r->count = count;
  r->kind = kind;
  // The vertices follow directly behind the record in the same block, which is why size covers
  // both.
  r->vertices = reinterpret_cast<D3DScreenVertex*>(r + 1);

  D3DStrip_ToScreenVertices(vertices, count, flags, r->texture, r->vertices);
  if (sorted) return;
  if (layer >= 0)
    Viewport_AddPrimitive(u32(layer), &r->header);
  else
    Primitive_Call(&r->header);
}

const HostGpuStageState kDisabled{HostGpuStageOp::Disable, false, false};

}  // namespace

void D3DStrip_InstallMethods() {
  const i32 mode = D3D_GetRenderMode();
  if (mode == kRenderModeNone) return;
  RenderMode_SetMethod(mode, QVertex_RegisterStripMethod, D3DStrip_Register);
  RenderMode_SetMethod(mode, PCStrip_GetDrawStripMethod(), D3DStrip_Draw);
  g_lastFlags = 0xFFFFFFFF;
  g_lastTexture = nullptr;
  D3DDriverState* s = D3D_GetState();
  if (s->textureStageSet) g_textureEntry = RenderStateSet_Add(s->textureStageSet, D3DStrip_TextureStates);
  if (s->blendSet) g_blendEntry = RenderStateSet_Add(s->blendSet, D3DStrip_BlendStates);
  if (s->lightingFogSet) g_depthEntry = RenderStateSet_Add(s->lightingFogSet, D3DStrip_DepthStates);
}

// Must run while the mode and its state sets still exist. The entries are removed in the reverse
// of the order they were added.
void D3DStrip_RemoveMethods() {
  if (D3D_GetRenderMode() == kRenderModeNone) return;
  D3DDriverState* s = D3D_GetState();
  if (s->lightingFogSet) RenderStateSet_Remove(s->lightingFogSet, g_depthEntry);
  if (s->blendSet) RenderStateSet_Remove(s->blendSet, g_blendEntry);
  if (s->textureStageSet) RenderStateSet_Remove(s->textureStageSet, g_textureEntry);
}

void D3DStrip_ToScreenVertices(const QVertex* vertices, u32 count, u32 flags, const TextureRecord* texture,
                               D3DScreenVertex* out) {
  const D3DDriverState* s = D3D_GetState();
  const D3DDepthLayer& world = s->worldLayer;
  const bool context = TransContext_IsActive();
  const f32 q = context ? TransContext_GetActive()->projection[10] : 0.0f;
  const bool vertexAlpha = flags & D3DStrip_VertexAlphaBits;
  auto byte = [](f32 v) { return u32(std::clamp(std::lround(v * 255.0f), 0l, 255l)); };
  for (u32 i = 0; i < count; ++i) {
    const QVertex& v = vertices[i];
    D3DScreenVertex& d = out[i];
    // Direct3D of this generation puts pixel centres on whole coordinates, so positions move by
    // half a pixel to line texels up with pixels.
    d.x = v.x - 0.5f;
    d.y = v.y - 0.5f;
    if (v.z > 0.0f && context) {
      // Keeping w just beyond the near plane and no further than the far plane avoids division by
      // zero and keeps depth within the layer.
      const f32 w = std::clamp(v.z * s->depthScale, world.nearPlane * 1.01f, world.farPlane);
      d.rhw = 1.0f / w;
      // Projects w as the active matrix does, then fits it into the depth range of the world
      // layer. With near plane 1, far plane 5 and a factor q of 1.25, w 2 gives 0.625 and w 5
      // gives 1, which maps to maxZ.
      const f32 z = q * (1.0f - world.nearPlane / w);
      d.z = world.minZ + (world.maxZ - world.minZ) * z;
    } else {
      // Plain 2D vertices get a fixed middle depth and one common rhw, so their textures are
      // interpolated without perspective.
      d.z = 0.5f;
      d.rhw = 1.0f / ((world.farPlane - world.nearPlane) * 0.5f);
    }
    f32 alpha = v.alpha;
    if (flags & D3DStrip_HalfAlpha) alpha = 0.5f;
    else if (flags & D3DStrip_QuarterAlpha) alpha = 0.25f;
    // A fixed half or quarter alpha replaces the vertex's own, but takes effect only if the flags
    // contain a vertex alpha bit; otherwise the strip is opaque. Half alpha becomes 128 after
    // rounding 127.5.
    const u32 a = vertexAlpha ? byte(alpha) : 255u;
    d.diffuse = a << 24 | byte(v.red) << 16 | byte(v.green) << 8 | byte(v.blue);
    if (texture) {
      d.u = v.u * texture->uScale + 1.0f / 1024.0f;
      d.v = v.v * texture->vScale + 1.0f / 1024.0f;
    } else {
      d.u = d.v = 0.0f;
    }
  }
}

u32 D3DStrip_Register(void* argument) {
  const auto* strip = static_cast<const QVertexStrip*>(argument);
  if (!strip || !strip->vertices || strip->count == 0) return 0;
  const Viewport* vp = Viewport_GetActive();
  std::memcpy(g_bounds, vp->bounds, sizeof g_bounds);
  u32 code = 0;
  for (u32 i = 0; i < strip->count; ++i) code |= Outcode(strip->vertices[i].x, strip->vertices[i].y);
  // No corner lies outside, so the strip goes through whole as one primitive. Otherwise it is
  // split and each piece becomes a record of its own.
  if (code == 0) {
    BuildPrimitive(strip->kind, strip->flags, strip->layer, strip->count, strip->vertices);
    return 0;
  }
  const QVertex* v = strip->vertices;
  if (strip->kind == QVertexStrip_Line) {
    for (u32 i = 1; i < strip->count; ++i) {
      const ClipVertex a = ToClip(v[i - 1]), b = ToClip(v[i]);
      if ((a.code | b.code) == 0) {
        BuildPrimitive(QVertexStrip_Line, strip->flags, strip->layer, 2, &v[i - 1]);
        continue;
      }
      // Both ends lie beyond the same edge, so nothing of the segment can be seen.
      if (a.code & b.code) continue;
      LineContext l{false, {}, {}};
      // The triangle clipper also serves lines, by closing the segment into a flat triangle that
      // returns to its start.
      D3DStrip_Clip(a, b, a, TakeFirstEdge, &l);
      if (!l.done) continue;
      const QVertex q[2] = {FromClip(l.a), FromClip(l.b)};
      BuildPrimitive(QVertexStrip_Line, strip->flags, strip->layer, 2, q);
    }
    return 0;
  }
  StripContext context{strip->flags, strip->layer};
  if (strip->count >= 3) {
    for (u32 i = 2; i < strip->count; ++i)
      D3DStrip_Clip(ToClip(v[i - 2]), ToClip(v[i - 1]), ToClip(v[i]), EmitTriangle, &context);
    return 0;
  }
  if (strip->count != 2) return 0;
  QVertex A = v[0], B = v[1];
  // Without depth bits both corners get z 1, so the division by z leaves the attributes as they
  // are.
  if (!(strip->flags & D3DStrip_DepthBits)) A.z = B.z = 1.0f;
  // Two vertices describe a rectangle by opposite corners. It is expanded to four corners, with
  // depth, colour and alpha from the first vertex, and clipped as two triangles sharing the edge
  // c1 to c2.
  const QVertex c0{A.x, A.y, A.z, A.u, A.v, A.alpha, A.red, A.green, A.blue};
  const QVertex c1{B.x, A.y, A.z, B.u, A.v, A.alpha, A.red, A.green, A.blue};
  const QVertex c2{A.x, B.y, A.z, A.u, B.v, A.alpha, A.red, A.green, A.blue};
  const QVertex c3{B.x, B.y, A.z, B.u, B.v, A.alpha, A.red, A.green, A.blue};
  D3DStrip_Clip(ToClip(c0), ToClip(c1), ToClip(c2), EmitTriangle, &context);
  D3DStrip_Clip(ToClip(c1), ToClip(c2), ToClip(c3), EmitTriangle, &context);
  return 0;
}

void D3DStrip_ApplyStates(const D3DStripRecord* r) {
  D3DDriverState* s = D3D_GetState();
  if (!s->device) return;
  const u32 flags = r->flags, last = g_lastFlags;
  const bool alphaNow = flags & D3DStrip_AlphaTestBits, alphaBefore = last & D3DStrip_AlphaTestBits;
  // The depth function also sets the alpha test, so turning that on or off forces this set to be
  // applied again, as does a change of depth bits.
  if (alphaNow != alphaBefore || ((flags ^ last) & D3DStrip_DepthBits)) RenderStateSet_Forget(s->lightingFogSet);
  if ((flags ^ last) & D3DStrip_AlphaTestBits) RenderStateSet_Forget(s->blendSet);
  // Only the presence of a texture matters for the stage setup; which texture it is does not,
  // since it is bound afresh for each strip below.
  if ((r->texture != nullptr) != (g_lastTexture != nullptr) || ((flags ^ last) & (D3DStrip_WrapUV | D3DStrip_Bilinear)))
    RenderStateSet_Forget(s->textureStageSet);
  g_lastFlags = flags;
  g_lastTexture = r->texture;

  g_drawing = r;
  RenderStateSet_Apply(s->textureStageSet, i32(g_textureEntry));
  RenderStateSet_Apply(s->blendSet, i32(g_blendEntry));
  RenderStateSet_Apply(s->lightingFogSet, i32(g_depthEntry));
  RenderStateSet_Apply(s->clippingSet, i32(s->clippingOnEntry));
  // Outside this window the state functions find no record and leave the device alone.
  g_drawing = nullptr;
  if (r->texture) HostGpu_BindTexture(s->device, 0, static_cast<HostGpuTexture*>(r->texture->modeData));
}

u32 D3DStrip_Draw(void* argument) {
  const auto* r = static_cast<const D3DStripRecord*>(argument);
  D3DDriverState* s = D3D_GetState();
  if (!s->device) return 0;
  D3DStrip_ApplyStates(r);

  const bool rectangle = r->kind != QVertexStrip_Line && r->count == 2;
  const u32 n = rectangle ? 4 : r->count;
  D3DVertexBuffer& vb = s->screenVertexBuffer;
  // A strip longer than the buffer is not drawn.
  if (!vb.vertices || n > vb.capacity) return 0;
  // The buffer is used as a ring, and a strip is never split across its end: with capacity 1000
  // and fill 998, four vertices go to 0 to 3 and fill becomes 4.
  if (vb.fill + n > vb.capacity) vb.fill = 0;
  D3DScreenVertex* out = static_cast<D3DScreenVertex*>(vb.vertices) + vb.fill;
  // The corners are laid out in strip order, so (10, 20) and (30, 40) become (10, 20), (30, 20),
  // (10, 40), (30, 40).
  if (rectangle) {
    const D3DScreenVertex& A = r->vertices[0];
    const D3DScreenVertex& B = r->vertices[1];
    out[0] = {A.x, A.y, A.z, A.rhw, A.diffuse, A.u, A.v};
    out[1] = {B.x, A.y, A.z, A.rhw, A.diffuse, B.u, A.v};
    out[2] = {A.x, B.y, A.z, A.rhw, A.diffuse, A.u, B.v};
    out[3] = {B.x, B.y, B.z, B.rhw, B.diffuse, B.u, B.v};
  } else {
    std::memcpy(out, r->vertices, sizeof(D3DScreenVertex) * n);
  }
  vb.fill += n;
  HostGpu_DrawScreenVertices(s->device, r->kind == QVertexStrip_Line ? HostGpuPrimitive::LineStrip : HostGpuPrimitive::TriangleStrip,
                             out, n, s->deviceWidth, s->deviceHeight);
  return 0;
}

// The texture itself is bound afterwards by D3DStrip_ApplyStates; here only the stages are set up
// and unused ones unbound.
void D3DStrip_TextureStates(void*) {
  ++g_stateCalls;
  const D3DStripRecord* r = g_drawing;
  HostGpuDevice* device = D3D_GetState()->device;
  if (!r || !device) return;
  if (r->texture) {
    HostGpu_SetTextureStage(device, 0,
                            {HostGpuStageOp::ModulateTexture, (r->flags & D3DStrip_Bilinear) != 0, (r->flags & D3DStrip_WrapUV) != 0});
    HostGpu_SetTextureStage(device, 1, kDisabled);
    HostGpu_UnbindTexture(device, 1);
  } else {
    HostGpu_SetTextureStage(device, 0, {HostGpuStageOp::Diffuse, false, false});
    HostGpu_SetTextureStage(device, 1, kDisabled);
    HostGpu_UnbindTexture(device, 0);
  }
}

void D3DStrip_BlendStates(void*) {
  ++g_stateCalls;
  const D3DStripRecord* r = g_drawing;
  HostGpuDevice* device = D3D_GetState()->device;
  if (!r || !device) return;
  // The first matching flag wins. Additive adds the source times its alpha; darken scales the
  // target by one minus the source and multiply by the source, so source 0.25 over 0.8 gives 0.6
  // and 0.2.
  if (r->flags & D3DStrip_Additive) HostGpu_SetBlend(device, true, HostGpuBlend::SrcAlpha, HostGpuBlend::One);
  else if (r->flags & D3DStrip_Darken) HostGpu_SetBlend(device, true, HostGpuBlend::Zero, HostGpuBlend::InvSrcColour);
  else if (r->flags & D3DStrip_Multiply) HostGpu_SetBlend(device, true, HostGpuBlend::Zero, HostGpuBlend::SrcColour);
  else HostGpu_SetBlend(device, true, HostGpuBlend::SrcAlpha, HostGpuBlend::InvSrcAlpha);
}

void D3DStrip_DepthStates(void*) {
  ++g_stateCalls;
  const D3DStripRecord* r = g_drawing;
  D3DDriverState* s = D3D_GetState();
  if (!r || !s->device) return;
  // The plain states come first as a base, and the strip's own alpha test and depth settings
  // follow so that they are the ones left standing.
  HostGpu_SetPlainStates(s->device);
  HostGpu_SetAlphaTest(s->device, (r->flags & D3DStrip_AlphaTestBits) != 0, 10);
  // Writing depth needs the depth buffer enabled even when only the write flag is set, because
  // Direct3D writes no depth while it is off. For the same reason the other branch need not touch
  // the write state.
  if (r->flags & (D3DStrip_DepthWrite | D3DStrip_DepthTest)) {
    HostGpu_SetRenderState(s->device, HostGpuRenderState::ZEnable, s->zEnable);
    HostGpu_SetDepthWrite(s->device, (r->flags & D3DStrip_DepthWrite) != 0);
  } else {
    HostGpu_SetRenderState(s->device, HostGpuRenderState::ZEnable, 0);
  }
}

// Counts calls of the three state functions, including those that return early for want of a
// record or device.
u32 D3DStrip_GetStateCalls() { return g_stateCalls; }
