// Bone module fixture: the module started at 30 ticks per second, files loaded from memory,
// and a check that every pool record and heap block is returned at the end.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/file.h"
#include "core/memory.h"
#include "core/resource.h"
#include "platform/localfile.h"
#include "tests/support/bone_files.h"
#include "tests/support/fatal.h"
#include "world/bones/boneanim.h"
#include "world/bones/boneblend.h"
#include "world/bones/boneobj.h"
#include "world/bones/boneplay.h"

class BoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FS_Init();
    LocalDevice_Register();
    Resource_Init();
    baseBlocks_ = Mem_GetLiveBlockCount();
    BoneObj_Init();
    BoneObj_SetTickRate(30.0f);
  }
  void TearDown() override {
    for (BonePool p : {BonePool::Fade, BonePool::Playback, BonePool::Orientation, BonePool::Node, BonePool::Source})
      EXPECT_EQ(BoneObj_PoolUsedCount(p), 0u) << "pool " << int(p);
    BoneObj_Shutdown();
    EXPECT_EQ(Mem_GetLiveBlockCount(), baseBlocks_);
    Resource_Shutdown();
    LocalDevice_Unregister();
    FS_Shutdown();
  }

  // Loads the image as the file `name` (registered in memory for the load only).
  void Load(const Bytes& image, const char* name = "anims/test.iff") {
    image_ = image;
    Resource_AddMemory(name, (u32)image_.size(), image_.data());
    struct Remove {
      const char* n;
      ~Remove() { Resource_Remove(n); }
    } remove{name};
    BoneAnim_LoadFile(name);
  }
  void Load(const BoneFile& file) { Load(BoneFileWriter_Build(file)); }
  std::string LoadFatal(const Bytes& image) {
    return CatchFatal([&] { Load(image); });
  }

  ErrorCatcher errors_;
  Bytes image_;
  u32 baseBlocks_ = 0;
};

// A chain skeleton 0 <- 1 <- 2 ... with offsets of 4096 along y.
inline BoneFile ChainFile(u32 bones, u32 type = 3) {
  BoneFile f;
  f.type = type;
  for (u32 i = 0; i < bones; ++i) {
    f.parents.push_back((i32)i - 1);
    f.offsets.push_back({0.0f, i ? 4096.0f : 0.0f, 0.0f});
  }
  return f;
}

// An animation whose bone tracks each hold one key (identity unless given).
inline BoneFileAnim HoldAnim(u32 index, f32 length, u32 bones) {
  BoneFileAnim a;
  a.index = index;
  a.length = length;
  a.rotations.assign(bones, {BoneFile_RotKey(0, 0, 0, 1, 0)});
  return a;
}

inline Quat AxisQuat(f32 x, f32 y, f32 z, f32 angle) {
  Quat q;
  Quat_FromAxisAngle(q, Vec3f{x, y, z}, angle);
  return q;
}

// Same rotation (q or -q) within eps.
inline bool SameRotation(const Quat& a, const Quat& b, f32 eps = 1e-5f) {
  f32 d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  return std::fabs(std::fabs(d) - 1.0f) < eps;
}

#define EXPECT_QUAT(a, b) EXPECT_TRUE(SameRotation((a), (b))) << #a " = (" << (a).x << ", " << (a).y << ", " << (a).z << ", " << (a).w << ")"
