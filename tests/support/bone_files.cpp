/*
 * Turns a BoneFile record into a tree of IFF chunks: a form for the skeleton, then one that lists
 * the animations, each made by AnimForm. The key helpers and BoneFile_WalkerSkeleton fill in the
 * record beforehand, and BoneFileWriter_Build turns the finished tree into bytes. Key counts are
 * written ahead of the keys because the size of a key record depends on them.
 */
#include "tests/support/bone_files.h"

#include <algorithm>
#include <cmath>

#include "core/util/iff.h"

BoneFileRotKey BoneFile_RotKey(f32 x, f32 y, f32 z, f32 w, f32 time) {
  BoneFileRotKey k;
  f32 q[4] = {x, y, z, w};
  for (int i = 0; i < 4; ++i) k.q[i] = k.outTangent[i] = k.inTangent[i] = q[i];
  k.time = time;
  return k;
}

BoneFileRotKey BoneFile_AxisKey(f32 ax, f32 ay, f32 az, f32 angle, f32 time) {
  // A quaternion holds half the angle, so a turn by pi gives (ax, ay, az, 0). The axis must have
  // unit length, or the key is not a unit quaternion.
  f32 s = std::sin(angle * 0.5f);
  return BoneFile_RotKey(ax * s, ay * s, az * s, std::cos(angle * 0.5f), time);
}

BoneFileTransKey BoneFile_TransKey(f32 x, f32 y, f32 z, f32 time) {
  // The tangents keep their zero defaults, so a Hermite curve between two such keys starts and
  // ends at rest.
  BoneFileTransKey k;
  k.position[0] = x;
  k.position[1] = y;
  k.position[2] = z;
  k.time = time;
  return k;
}

BoneFile BoneFile_WalkerSkeleton(u32 type, u32 count, f32 length, f32 rootHeight, f32 (*forward)(u32 index)) {
  BoneFile f;
  f.type = type;
  f.parents = {-1, 0};
  f.offsets = {{0.0f, 0.0f, rootHeight}, {0.0f, 0.0f, 2048.0f}};
  for (u32 a = 0; a < count; ++a) {
    BoneFileAnim anim;
    anim.index = a;
    anim.length = length;
    // Both bones get a single identity key, so their tracks use the short record; the root's two
    // translation keys below need the long one.
    anim.rotations.assign(2, {BoneFile_RotKey(0, 0, 0, 1, 0)});
    anim.translation = {BoneFile_TransKey(0, 0, 0, 0), BoneFile_TransKey(0, forward(a), 0, length)};
    f.anims.push_back(anim);
  }
  return f;
}

namespace {

Bytes U32s(std::initializer_list<u32> values) {
  ByteWriter w;
  for (u32 v : values) w.U32(v);
  return w.Take();
}

IffChunk AnimForm(const BoneFileAnim& a, size_t boneCount) {
  std::vector<IffChunk> c;
  ByteWriter h;
  h.F32(a.length).U32(a.flags).U32(a.index);
  c.push_back(IffWriter_Chunk(Iff_MakeId("BOAH"), h.Take()));
  const size_t k = a.translation.size();
  c.push_back(IffWriter_Chunk(Iff_MakeId("BOTH"), U32s({(u32)k})));
  if (k >= 1) {
    ByteWriter t;
    for (const BoneFileTransKey& key : a.translation) {
      for (f32 v : key.position) t.F32(v);
      t.F32(key.time);
      // A lone key takes 16 bytes, position and time; from two keys on each takes 40, as there is
      // now a curve that needs tangents.
      if (k >= 2) {
        for (f32 v : key.outTangent) t.F32(v);
        for (f32 v : key.inTangent) t.F32(v);
      }
    }
    c.push_back(IffWriter_Chunk(Iff_MakeId("BOTD"), t.Take()));
  }
  for (size_t b = 0; b < boneCount; ++b) {
    static const std::vector<BoneFileRotKey> kNone;
    // A bone without a track counts as having no keys. It still gets its BORH and an empty BORD,
    // so the chunks stay in step with the bones, whereas BOTD is left out when there are no
    // translation keys.
    const std::vector<BoneFileRotKey>& track = b < a.rotations.size() ? a.rotations[b] : kNone;
    const size_t r = track.size();
    c.push_back(IffWriter_Chunk(Iff_MakeId("BORH"), U32s({(u32)r})));
    ByteWriter d;
    for (const BoneFileRotKey& key : track) {
      for (f32 v : key.q) d.F32(v);
      d.F32(key.time);
      if (r >= 2) {
        for (f32 v : key.outTangent) d.F32(v);
        for (f32 v : key.inTangent) d.F32(v);
      }
    }
    c.push_back(IffWriter_Chunk(Iff_MakeId("BORD"), d.Take()));
  }
  c.push_back(IffWriter_Chunk(Iff_MakeId("BOEH"), U32s({(u32)a.events.size()})));
  if (!a.events.empty()) {
    ByteWriter e;
    for (const BoneFileEvent& ev : a.events) e.U32(ev.id).U32(0).F32(ev.time).U32(ev.data[0]).U32(ev.data[1]).U32(ev.data[2]);
    c.push_back(IffWriter_Chunk(Iff_MakeId("BOED"), e.Take()));
  }
  return IffWriter_Form(Iff_MakeId("BOAN"), std::move(c));
}

}  // namespace

IffChunk BoneFileWriter_Tree(const BoneFile& file) {
  const size_t n = file.parents.size();
  ByteWriter plst, tlst;
  for (size_t i = 0; i < n; ++i) {
    plst.I32(file.parents[i]);
    // Missing offsets become zero, so that TLST has as many entries as PLST.
    std::array<f32, 3> o = i < file.offsets.size() ? file.offsets[i] : std::array<f32, 3>{};
    tlst.F32(o[0]).F32(o[1]).F32(o[2]);
  }
  IffChunk bobh = IffWriter_Form(Iff_MakeId("BOBH"), {IffWriter_Chunk(Iff_MakeId("BOSH"), U32s({file.type, (u32)n})),
                                                        IffWriter_Chunk(Iff_MakeId("PLST"), plst.Take()),
                                                        IffWriter_Chunk(Iff_MakeId("TLST"), tlst.Take())});
  u32 indices = file.indexCount;
  // Zero asks for the count to be worked out: animations with the indices 0 and 4 give 5, while
  // the count beside it in BALH is 2. With no animations it stays 0.
  if (indices == 0)
    for (const BoneFileAnim& a : file.anims) indices = std::max(indices, a.index + 1);
  std::vector<IffChunk> list;
  list.push_back(IffWriter_Chunk(Iff_MakeId("BALH"), U32s({(u32)file.anims.size(), indices})));
  for (const BoneFileAnim& a : file.anims) list.push_back(AnimForm(a, n));
  IffChunk boal = IffWriter_Form(Iff_MakeId("BOAL"), std::move(list));
  return IffWriter_Form(Iff_MakeId("BOBJ"), {std::move(bobh), std::move(boal)});
}

Bytes BoneFileWriter_Build(const BoneFile& file) { return IffWriter_Build(BoneFileWriter_Tree(file)); }
