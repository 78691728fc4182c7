// Loads arbitrary bytes as a mesh (.mef) or a shadow mesh. An accepted file must hand out
// only addresses inside the input: every point, attachment, portal entry and texture
// animation the counts name, and every shadow record's face, vertex and edge, is read from
// an input kept in a buffer of exactly its size. A refused file leaves nothing allocated.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/error.h"
#include "fuzz/fuzz_hooks.h"
#include "core/file.h"
#include "core/rendermode.h"
#include "core/resource.h"
#include "platform/assets2d/palette.h"
#include "platform/assets2d/texture.h"
#include "platform/localfile.h"
#include "world/models/mesh.h"
#include "world/models/modelpack.h"

namespace {

volatile uint32_t g_sink;

void Touch(const uint8_t* p, size_t n) {
  uint32_t s = 0;
  for (size_t i = 0; i < n; ++i) s += p[i];
  g_sink = g_sink + s;
}

// What a render mode reads of the header on "LoadModel".
uint32_t LoadModel(void* a) {
  const auto* args = static_cast<const ModelMethodArgs*>(a);
  Touch(args->mesh, MeshHeader_Size);
  return 0;
}

bool Setup() {
  Fuzz_InstallHooks();
  FS_Init();
  LocalDevice_Register();
  RenderMode_Init();
  Resource_Init();
  Palette_Init();
  Texture_Init();
  Models_Init();
  Models_SetPath("LOCAL:");
  i32 mode = RenderMode_Create("Fuzz");
  RenderMode_SetMethod(mode, Models_GetLoadModelMethod(), LoadModel);
  RenderMode_SetMethod(mode, Models_GetUnloadModelMethod(), LoadModel);
  RenderMode_Activate(mode);
  return true;
}

void Exercise(const Mesh* mesh) {
  const MeshLinks& l = mesh->links;
  Touch(l.mvtx.data, (size_t)Mesh_GetPointCount(mesh) * kMeshPointSize);
  Touch(l.atta.data, (size_t)Mesh_GetAttachmentCount(mesh) * kMeshAttachmentSize);
  Touch(l.port.data, l.port.size);
  Touch(l.ptfc.data, l.ptfc.size);
  Touch(l.ptvx.data, l.ptvx.size);
  for (u32 i = 0; i < mesh->texAnimCount; ++i) Touch(mesh->texAnims[i].frames, mesh->texAnims[i].framesSize);
}

void Exercise(const ShadowMesh* shadow) {
  Touch(shadow->records, (size_t)shadow->recordCount * kShadowRecordSize);
  for (u32 i = 0; i < shadow->recordCount; ++i) {
    Touch(shadow->links[i].face, kShadowFaceSize);
    Touch(shadow->links[i].vertex, kShadowVertexSize);
    Touch(shadow->links[i].edge, kShadowEdgeSize);
  }
}

void PutU32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(v >> (8 * i)));
}

// Near-valid mesh files reach past the container checks: a KXFF container of chunks whose
// ids, sizes and header counts come from the input, with a MESH header of version 0.1.
std::vector<uint8_t> NearValid(const uint8_t* data, size_t size) {
  static const uint32_t kIds[] = {kMeshChunkMESH, kMeshChunkATTA, kMeshChunkMVTX, kMeshChunkPORT,
                                  kMeshChunkNAXT, kMeshChunkPTFC, kMeshChunkVRTX, kMeshChunkMESH};
  size_t at = 0;
  auto next = [&]() -> uint32_t { return at < size ? data[at++] : 0; };
  std::vector<std::vector<uint8_t>> chunks;
  std::vector<uint32_t> ids;
  for (int c = 0; c < 6 && at < size; ++c) {
    const uint32_t id = kIds[next() % 8];
    std::vector<uint8_t> payload;
    if (id == kMeshChunkMESH) {
      payload.assign(MeshHeader_Size + (next() % 2) * 4, 0);
      const float version = 0.1f;
      std::memcpy(payload.data(), &version, 4);
      payload[MeshHeader_PointCount] = (uint8_t)(next() % 5);
      payload[MeshHeader_AttachmentCount] = (uint8_t)(next() % 3);
      payload[MeshHeader_PortalCount] = (uint8_t)(next() % 3);
      if (next() & 0x80) payload[MeshHeader_PointCount + 1] = 0x80;  // negative
    } else {
      const uint32_t length = next() % 150;
      for (uint32_t i = 0; i < length; ++i) payload.push_back((uint8_t)next());
    }
    ids.push_back(id);
    chunks.push_back(payload);
  }
  std::vector<uint8_t> body;
  for (size_t i = 0; i < chunks.size(); ++i) {
    const uint32_t length = (uint32_t)chunks[i].size();
    const uint32_t padded = (length + 3) & ~3u;
    PutU32(body, ids[i]);
    PutU32(body, length);
    PutU32(body, 4);
    PutU32(body, i + 1 < chunks.size() ? 16 + padded : 0);
    body.insert(body.end(), chunks[i].begin(), chunks[i].end());
    body.resize(body.size() + (padded - length), 0);
  }
  std::vector<uint8_t> file;
  PutU32(file, 0x4B584646);
  PutU32(file, 20 + (uint32_t)body.size());
  PutU32(file, 4);
  PutU32(file, 0);
  PutU32(file, 0);
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Setup();
  (void)ready;
  if (size < 2) return 0;
  const bool shadow = (data[0] & 3) == 1;
  std::vector<uint8_t> input;
  if ((data[0] & 3) >= 2)
    input = NearValid(data + 1, size - 1);
  else
    input.assign(data + 1, data + size);
  // An exact-size heap copy, so that any read past the input is caught.
  auto* image = static_cast<uint8_t*>(std::malloc(input.size()));
  std::memcpy(image, input.data(), input.size());
  const char* file = "LOCAL:models/fuzz.mef";
  Resource_AddMemory(file, (u32)input.size(), image);
  try {
    if (shadow) {
      ShadowMesh* s = ShadowMesh_Load("fuzz");
      Exercise(s);
      ShadowMesh_Free(s);
    } else {
      Mesh* m = Mesh_Load("fuzz");
      Exercise(m);
      Mesh_Free(m);
    }
  } catch (const Refused&) {
  }
  Resource_Remove(file);
  std::free(image);
  return 0;
}
