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
