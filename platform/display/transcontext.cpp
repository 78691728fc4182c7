/*
 * Holds the camera that is currently in force, hands it to the active render mode and projects
 * points with it on the CPU. A context is filled by TransContext_Build, then made active at once
 * or queued as a primitive that activates it when the viewport runs its record. Activation copies
 * it into the module's own record and calls the mode's method, which for Direct3D sets viewport,
 * projection and view. The projection helpers read that same copy, so they follow the last
 * activation, not the last build.
 */
#include "platform/display/transcontext.h"

#include <cstring>

#include "core/error.h"
#include "core/rendermode.h"
#include "core/staterecord.h"
#include "platform/display/d3d.h"
#include "platform/display/display.h"

namespace {

// Everything the module keeps between calls; its stop resets the whole record.
struct TransContextState {
  TransContext active{};
  bool isActive = false;
  u32 changeCount = 0;
  i32 setActiveMethod = kRenderMethodNone;
  i32 nearPlaneMethod = kRenderMethodNone;
  i32 primitive = kRenderMethodNone;
  bool adaptiveNearPlane = false;
};
TransContextState g_transContext;

u32 RunPrimitive(void* record) {
  TransContext_SetActive(&static_cast<TransContextPrimitive*>(record)->context);
  return 0;
}

// Applies the context to the device: viewport of its depth layer, projection, view.
void ApplyToDevice(TransContext* c) {
  D3DDriverState* s = D3D_GetState();
  const D3DDepthLayer* layer;
  switch (c->depthLayer) {
    case 0: layer = &s->nearLayer; break;
    case 1: layer = &s->worldLayer; break;
    case 2: layer = &s->farLayer; break;
    // Must not fall through, as layer would be unset.
    default: Sys_Fatal("Invalid layer");
  }
  // The y scale is negative because camera y grows downwards here, as it does in
  // TransContext_ProjectPoint, while Direct3D's clip space has y pointing up.
  const f32 sx = 1.0f / c->fov, sy = -1.0f / c->fovY;
  const f32 n = layer->nearPlane, f = layer->farPlane;
  // Maps the near plane to depth 0 and the far plane to 1 after the division by z. With n = 1 and
  // f = 101, q is 1.01: z = 1 gives (1.01 - 1.01) / 1 = 0, and z = 101 gives (102.01 - 1.01) / 101
  // = 1.
  const f32 q = f / (f - n);
  const f32 p[16] = {sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, q, 1, 0, 0, -q * n, 0};
  std::memcpy(c->projection, p, sizeof p);
  // Without a device the context still gets its projection matrix; just the device calls are
  // skipped.
  if (!s->device) return;
  const DisplayMode* mode = Display_GetMode();
  // Covers the whole display mode, not the clip rectangle the context was built from; the layer's
  // minZ and maxZ choose its share of the depth range.
  HostGpuResult r = HostGpu_SetViewport(s->device, 0, 0, mode->width, mode->height, layer->minZ, layer->maxZ);
  if (r != HostGpu_Ok) D3D_Fatal("Couldn't set viewport", r);
  r = HostGpu_SetTransform(s->device, HostGpuTransform::Projection, c->projection);
  if (r != HostGpu_Ok) D3D_Fatal("Couldn't set projection matrix", r);
  // Just the rotation goes into the view matrix; the context's position is not passed to the
  // device.
  Mat3 rotation{};
  std::memcpy(rotation.m, c->rotation, sizeof rotation.m);
  f32 view[16];
  D3D_BuildMatrix(view, rotation, nullptr);
  r = HostGpu_SetTransform(s->device, HostGpuTransform::View, view);
  if (r != HostGpu_Ok) D3D_Fatal("Couldn't set view matrix", r);
}

}  // namespace

void TransContext_Init() {
  g_transContext.isActive = false;
  g_transContext.primitive = Primitive_Register("TransContextPrimitive");
  Primitive_SetImpl(g_transContext.primitive, RunPrimitive);
  g_transContext.setActiveMethod = Method_Create("SetActiveTransContext");
  g_transContext.nearPlaneMethod = Method_Create("SetNearClippingPlane");
  g_transContext.adaptiveNearPlane = true;
  // The Direct3D mode has to exist by now for its two implementations to be bound.
  const i32 d3d = D3D_GetRenderMode();
  if (d3d != kRenderModeNone) {
    RenderMode_SetMethod(d3d, g_transContext.setActiveMethod, D3D_SetActiveTransContext);
    RenderMode_SetMethod(d3d, g_transContext.nearPlaneMethod, D3D_SetNearClippingPlane);
  }
}

void TransContext_Shutdown() {
  // The ids are released before the reset, which would lose them.
  Method_Free(g_transContext.nearPlaneMethod);
  Method_Free(g_transContext.setActiveMethod);
  // The id goes back to the registry, so that a later start gets the same one.
  Primitive_Unregister(g_transContext.primitive);
  StateRecord_Reset(&g_transContext);
}

// Derives the scales from the active viewport's clip rectangle, whose width must not be 0 because
// fovY divides by it. For a 640 x 480 clip at 0, 0 with aspect 1 and fov 1, fovY is 0.75, both
// scales are 320 and the centre is 320, 240; camera point (1, 0.75, 1) then lands on the corner
// 640, 480. The fields nearPlane and projection are left as they were.
void TransContext_Build(TransContext* c, const Mat3& m, const f64 position[3], f32 fov) {
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) c->rotation[r * 3 + k] = m.m[k][r];
  c->extra = m.counter;
  for (int i = 0; i < 3; ++i) c->position[i] = position[i];
  c->fov = fov;
  const Viewport* v = Viewport_GetActive();
  const f32 x = v ? v->clip.x : 0, y = v ? v->clip.y : 0;
  const f32 w = v ? v->clip.width : 0, h = v ? v->clip.height : 0;
  const f32 a = f32(Display_GetAspectCorrection());
  c->fovY = h * fov / (a * w);
  c->xScale = (w / 2) / fov;
  c->yScale = a * (w / 2) / fov;
  c->centreX = x + w / 2;
  c->centreY = y + h / 2;
  c->worldFlag = 1;
  c->depthLayer = 1;
}

// Changes the field alone: ApplyToDevice takes its near plane from the depth layer instead.
void TransContext_SetNearPlane(TransContext* c, f32 nearPlane) { c->nearPlane = nearPlane; }

u32 TransContext_SetActive(const TransContext* c) {
  // Copying lets the caller's context go away afterwards, which queued records in frame memory
  // depend on. Passing the active context itself reapplies it.
  if (c != &g_transContext.active) g_transContext.active = *c;
  TransContext* address = &g_transContext.active;
  // The dispatch table outlives a deactivated mode: ask only while a mode is active.
  if (RenderMode_GetActive() != kRenderModeNone) RenderMethod_Call(g_transContext.setActiveMethod, &address);
  g_transContext.isActive = true;
  // Counts each activation, even of an unchanged context; the first one answers 1.
  return ++g_transContext.changeCount;
}

// The active context stays as it is until the record runs, and later changes to *c do not reach
// the queued copy.
void TransContext_Queue(const TransContext* c) {
  auto* record = static_cast<TransContextPrimitive*>(FrameMemory_Alloc(sizeof(TransContextPrimitive)));
  record->header = {nullptr, g_transContext.primitive, 0};
  record->spare2 = 0;
  record->context = *c;
  const Viewport* v = Viewport_GetActive();
  // Goes to the viewport's last layer, so 2 of 3, or to layer 0 when there is no viewport or it
  // has no layers.
  Viewport_AddPrimitive(v && v->layerCount ? v->layerCount - 1 : 0, &record->header);
}

// Drops the flag alone; the stored context remains and the projection helpers go on using it.
void TransContext_ClearActive() { g_transContext.isActive = false; }
bool TransContext_IsActive() { return g_transContext.isActive; }
TransContext* TransContext_GetActive() { return &g_transContext.active; }
u32 TransContext_GetChangeCount() { return g_transContext.changeCount; }
i32 TransContext_GetNearPlaneMethod() { return g_transContext.nearPlaneMethod; }
i32 TransContext_GetSetActiveMethod() { return g_transContext.setActiveMethod; }
i32 TransContext_GetPrimitive() { return g_transContext.primitive; }
bool TransContext_GetAdaptiveNearPlane() { return g_transContext.adaptiveNearPlane; }

void TransContext_ProjectPoint(f32* screenX, f32* screenY, f32* cameraZ, const f64 point[3]) {
  const TransContext& c = g_transContext.active;
  // Subtracts in f64 and narrows only the camera-space result, so a small offset between two large
  // world coordinates keeps its precision.
  const f64 d[3] = {point[0] - c.position[0], point[1] - c.position[1], point[2] - c.position[2]};
  f64 cam[3];
  for (int r = 0; r < 3; ++r) cam[r] = c.rotation[r * 3] * d[0] + c.rotation[r * 3 + 1] * d[1] + c.rotation[r * 3 + 2] * d[2];
  const f32 z = f32(cam[2]);
  *cameraZ = z;
  // At or behind the camera the screen outputs are not written, so callers must look at cameraZ
  // before using them.
  if (z > 0) {
    *screenX = c.xScale * f32(cam[0]) / z + c.centreX;
    *screenY = c.yScale * f32(cam[1]) / z + c.centreY;
  }
}

// Takes a point already in camera space and does not test its depth: camera[2] must not be 0.
void TransContext_ProjectCameraPoint(f32* screenX, f32* screenY, const f32 camera[3]) {
  *screenX = camera[0] * g_transContext.active.xScale / camera[2] + g_transContext.active.centreX;
  *screenY = camera[1] * g_transContext.active.yScale / camera[2] + g_transContext.active.centreY;
}

// Projects an extent, so the centre is not added: with xScale 320, a cameraX of 2 at z = 10 gives
// 64 pixels. z must not be 0.
void TransContext_ProjectVector(f32* x, f32* y, f32 cameraX, f32 cameraY, f32 z) {
  *x = cameraX * g_transContext.active.xScale / z;
  *y = cameraY * g_transContext.active.yScale / z;
}

// The argument is the address of a pointer to the context, as TransContext_SetActive passes it.
u32 D3D_SetActiveTransContext(void* argument) {
  ApplyToDevice(*static_cast<TransContext**>(argument));
  return 0;
}

// Scales the new distance by depthScale for the world layer alone, then reapplies the active
// context so that the change takes effect at once. The caller gets shallowZBuffer back in the
// result field.
u32 D3D_SetNearClippingPlane(void* argument) {
  auto* args = static_cast<NearPlaneArgs*>(argument);
  D3DDriverState* s = D3D_GetState();
  s->nearPlane = args->nearPlane;
  s->worldLayer.nearPlane = args->nearPlane * s->depthScale;
  ApplyToDevice(&g_transContext.active);
  args->result = s->shallowZBuffer;
  return 0;
}
