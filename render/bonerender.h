// The renderer's side of the skeletal objects and the spline segments: their start-up steps,
// draw and nearest-depth handlers, detail levels and view spheres, and the Direct3D drawing of
// bone (skinned) and spline-bent meshes, computed on the processor into the mode's dynamic
// vertex buffer each time they are drawn.
#pragma once
#include "core/task.h"
#include "core/types.h"
#include "platform/display/d3d.h"

struct BoneDynCubeObj;
struct BoneObj;
struct Mesh;
struct MeshRenderPart;
struct ModelInstance;
struct SplineObjSegment;
struct VirModel;

// Defines BoneDynCubeObj with its draw and nearest-depth handlers; undefines it.
void BoneRender_Init();
void BoneRender_Shutdown();
// Defines SplineObjSegment with its draw handler; undefines it.
void SplineRender_Init();
void SplineRender_Shutdown();
// Binds "DrawBoneMesh" and "DrawSplineMesh" for the Direct3D mode.
void BoneModelRender_InitD3D();

// The mesh through "DrawBoneMesh" with the frame's lights and fog layers, then the children's
// part draw.
void BoneDynCubeObj_Draw(QTask* task, void* param);
void BoneDynCubeObj_NearestDepth(QTask* task, void* param);
void SplineObjSegment_Draw(QTask* task, void* param);

i32 Model_SelectLODBone(const BoneDynCubeObj* object);
u32 Model_IsVisibleBone(const BoneDynCubeObj* object, u32* inside);
i32 Model_SelectLODSpline(const SplineObjSegment* segment);
u32 Model_IsVisibleSpline(const SplineObjSegment* segment, u32* inside);

// The vertices of a bone mesh moved by the skeleton: weighted (and the extra influences added)
// unless singleBone, where each vertex follows its own bone alone. False, with nothing to draw,
// when a vertex names a bone the skeleton lacks.
bool BoneMesh_SkinInto(D3DModelVertex* out, const Mesh* mesh, const BoneObj* skeleton, u32 singleBone);
// The same written into the dynamic buffer: the first vertex, or -1 when the buffer cannot be
// locked or the skin fails. More vertices than the buffer holds is the fatal error "Bone model
// too large. Model %s has %d vertices.".
i32 BoneMesh_Skin(const Mesh* mesh, const VirModel* model, const BoneObj* skeleton, u32 singleBone);
void SplineMesh_DeformInto(D3DModelVertex* out, const Mesh* mesh, const SplineObjSegment* segment);
i32 SplineMesh_Deform(const Mesh* mesh, const SplineObjSegment* segment);

// Reserves count vertices of the model dynamic buffer (D3D_LockVertices) and gives the first's
// index. Null when it cannot be locked.
D3DModelVertex* ModelRender_LockDynamic(u32 count, u32* first);
// A part drawn from the dynamic buffer whose mesh begins at vertex `first`: textured, or in the
// lit vertex colour without a texture.
void ModelRender_DrawDynamicPart(const ModelInstance* instance, const MeshRenderPart& part, u32 first);

u32 ModelRender_DrawBoneMesh(void* record);
u32 ModelRender_DrawSplineMesh(void* record);
void ModelRender_DrawSplinePartDeferred(void* record);
