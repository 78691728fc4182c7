// Render data of bone meshes (format 1): RD3D, VRTX (vertices, then extra influence records)
// and REND with one untextured part over all vertices.
#pragma once
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/model_files.h"
#include "world/models/mesh.h"

struct BoneMeshVertex {
  f32 position[3] = {};
  f32 normal[3] = {0, 0, 1};
  f32 uv[2] = {};
  f32 weight = 1;
  u16 target = 0;  // extra influence records: the vertex they add to
  u16 bone = 0;
};

struct BoneMeshRender {
  std::vector<BoneMeshVertex> vertices;
  std::vector<BoneMeshVertex> extras;
  std::vector<u16> indices;  // of the one part; empty: 0, 1, 2, ... over the vertices
  i64 extraCount = -1;       // written into RD3D; -1: the records' count
};

inline void BoneRenderChunks_Append(std::vector<KxffChunk>& c, const BoneMeshRender& r) {
  ByteWriter rd3d;
  rd3d.U32(kMeshPrimitiveTriangleList).Zeros(8).U32(r.extraCount < 0 ? (u32)r.extras.size() : (u32)r.extraCount).U32((u32)r.vertices.size()).Zeros(12);
  c.push_back(KxffWriter_Leaf(kMeshChunkRD3D, rd3d.Take()));
  ByteWriter vrtx;
  for (const auto* list : {&r.vertices, &r.extras})
    for (const BoneMeshVertex& v : *list) {
      for (f32 f : v.position) vrtx.F32(f);
      for (f32 f : v.normal) vrtx.F32(f);
      vrtx.F32(v.uv[0]).F32(v.uv[1]).F32(v.weight).U16(v.target).U16(v.bone);
    }
  c.push_back(KxffWriter_Leaf(kMeshChunkVRTX, vrtx.Take()));
  std::vector<u16> indices = r.indices;
  if (indices.empty())
    for (size_t i = 0; i < r.vertices.size(); ++i) indices.push_back((u16)i);
  ByteWriter rend;
  rend.F32(0).F32(0).F32(0).U16((u16)indices.size()).U16(0xFFFF).U16(kMeshNoSlot);
  rend.U16(0).U16((u16)r.vertices.size()).U16(0).U8(0).Zeros(2).U8(0);
  for (u16 i : indices) rend.U16(i);
  rend.AlignTo(4);
  c.push_back(KxffWriter_Leaf(kMeshChunkREND, rend.Take()));
}
