// The camera of one view: the eye's rotation and position, the field of view, the mapping of
// camera space onto the active viewport, the depth layer and, once the Direct3D mode applied
// it, the projection. Camera space has x to the right, y downward and z forward.
//
// A viewport task builds one per frame, makes it active for the world walk (culling and sprite
// sizes project through it) and queues it as its viewport's first primitive, so that the
// device gets the same camera just before the viewport's geometry is drawn.
#pragma once
#include "core/math.h"
#include "core/types.h"
#include "platform/display/viewport.h"

// Copied by value.
struct TransContext {
  f32 rotation[9];  // world to camera, row-major: the transposed orientation
  u32 extra;        // the orientation's word after the nine, carried through
  f64 position[3];  // the eye, world units
  f32 fov;          // x / z at the right edge of the view
  f32 fovY;         // y / z at the bottom edge
  f32 xScale, yScale;
  f32 centreX, centreY;
  u32 worldFlag;   // 1 when built by TransContext_Build
  f32 nearPlane;   // carried with the record only
  u32 depthLayer;  // 0 near, 1 world, 2 far
  f32 projection[16];
};

struct TransContextPrimitive {
  PrimitiveRecord header;  // method "TransContextPrimitive"
  u32 spare2;
  TransContext context;
};

// The argument of "SetNearClippingPlane".
struct NearPlaneArgs {
  f32 nearPlane;  // world units
  u32 result;     // out: the device's shallowZBuffer
};

void TransContext_Init();
void TransContext_Shutdown();
void TransContext_Build(TransContext* context, const Mat3& orientation, const f64 position[3], f32 fov);
void TransContext_SetNearPlane(TransContext* context, f32 nearPlane);
// Returns the new change count.
u32 TransContext_SetActive(const TransContext* context);
// Pushes a copy on the active viewport's last layer, so it runs first.
void TransContext_Queue(const TransContext* context);
void TransContext_ClearActive();
bool TransContext_IsActive();
TransContext* TransContext_GetActive();
u32 TransContext_GetChangeCount();
i32 TransContext_GetNearPlaneMethod();
i32 TransContext_GetSetActiveMethod();
i32 TransContext_GetPrimitive();
bool TransContext_GetAdaptiveNearPlane();

// Through the active context; the camera z is always written, the screen point only when z > 0.
void TransContext_ProjectPoint(f32* screenX, f32* screenY, f32* cameraZ, const f64 point[3]);
void TransContext_ProjectCameraPoint(f32* screenX, f32* screenY, const f32 camera[3]);
void TransContext_ProjectVector(f32* x, f32* y, f32 cameraX, f32 cameraY, f32 z);

// The Direct3D mode's two transform methods. The first takes a pointer to a word that holds
// the context's address; fatal "Invalid layer" for a depth layer past 2.
u32 D3D_SetActiveTransContext(void* argument);
u32 D3D_SetNearClippingPlane(void* argument);
