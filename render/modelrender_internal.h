// State shared by the model renderer's resource and drawing halves.
#pragma once
#include "render/modelrender.h"

struct Mesh;

struct ModelBatch {
  Mesh* meshes[kModelBatchMeshes];
  u32 count;
  u32 vertexTotal;
};

struct ModelRenderState {
  ModelBatch batches[kModelBatchKinds];
  ModelVertexBuffer buffers[kModelVertexBufferRecords];
  u32 bufferCount;
  ModelStateEntries entries;
  bool installed;
};
extern ModelRenderState g_modelRender;

struct MeshRenderPart;
struct ModelInstance;
struct TextureRecord;
struct TransContext;
// Helpers of the rigid drawing that the skinned and spline drawing use too: the model state
// entries with the clipping entry of the inside flag, the first-person view of a camera, a
// part's texture, and the states of a transparent part.
void ModelRender_ApplyStates(u32 texture, u32 blend, u32 lighting, bool inside);
TransContext ModelRender_FirstPersonContext(const TransContext& c);
TextureRecord* ModelRender_PartTexture(const ModelInstance* inst, const MeshRenderPart& part);
void ModelRender_ForgetBlendAndLighting();
void ModelRender_TransparencyStates(const MeshRenderPart& part);
