// Loads arbitrary bytes as a bone animation file: it is refused with the loader's error (and
// leaves nothing behind) or loaded whole; a loaded hierarchy is then played, advanced and
// posed for a few ticks. An input with its low bit set is a recipe for a near-valid file
// instead (see Generate), which reaches the checks deep inside the animation forms.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/error.h"
#include "fuzz/fuzz_hooks.h"
#include "core/file.h"
#include "core/memory.h"
#include "core/resource.h"
#include "platform/localfile.h"
#include "world/bones/boneanim.h"
#include "world/bones/boneblend.h"
#include "world/bones/boneobj.h"
#include "world/bones/boneplay.h"

namespace {

bool Setup() {
  Fuzz_InstallHooks();
  FS_Init();
  LocalDevice_Register();
  Resource_Init();
  BoneObj_Init();
  BoneObj_SetTickRate(30.0f);
  return true;
}

// Reading past the end yields zeros, so a short input still gives a complete recipe. Real maps a
// byte to -2.0 up to 1.984375, with 128 giving 0.
struct Reader {
  const uint8_t* p;
  const uint8_t* end;
  uint8_t Byte() { return p < end ? *p++ : 0; }
  f32 Real() { return (f32)((int)Byte() - 128) / 64.0f; }
};

using Bytes = std::vector<uint8_t>;

// Payload words are little-endian, while chunk ids and sizes go through Be, as IFF stores them
// big-endian.
void Le(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(v >> (8 * i)));
}
void LeF(Bytes& b, f32 v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  Le(b, u);
}
void Be(Bytes& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back((uint8_t)(v >> (8 * i)));
}
uint32_t Id(const char* s) { return (uint32_t)s[0] << 24 | (uint32_t)s[1] << 16 | (uint32_t)s[2] << 8 | (uint32_t)s[3]; }

// The size field leaves out the pad byte: a 5-byte payload records 5 but takes 8 + 5 + 1 = 14
// bytes, keeping the next chunk on an even offset.
void Chunk(Bytes& out, const char* id, const Bytes& payload) {
  Be(out, Id(id));
  Be(out, (uint32_t)payload.size());
  out.insert(out.end(), payload.begin(), payload.end());
  if (payload.size() & 1) out.push_back(0);
}
// The type id counts towards the FORM's size, so a 10-byte body records 14.
void Form(Bytes& out, const char* type, const Bytes& body) {
  Bytes b;
  Be(b, Id(type));
  b.insert(b.end(), body.begin(), body.end());
  Chunk(out, "FORM", b);
}

// Builds from the innermost chunks outwards, because each size is written ahead of its payload and
// must already be known.
Bytes Generate(Reader& in) {
  const uint32_t type = in.Byte() % 66;
  const uint32_t n = 1 + in.Byte() % 6;
  Bytes bosh, plst, tlst;
  Le(bosh, type);
  Le(bosh, n);
  for (uint32_t i = 0; i < n; ++i) {
    // Bone 0 is always a root. Later bones draw a parent from -1 to n - 1, so extra roots,
    // self-parents and forward references all occur: with n = 3, byte 7 gives 7 % 4 - 1 = 2.
    Le(plst, i == 0 ? 0xFFFFFFFFu : (uint32_t)((int)(in.Byte() % (n + 1)) - 1));
    for (int k = 0; k < 3; ++k) LeF(tlst, in.Real() * 4096.0f);
  }
  Bytes bobh;
  Chunk(bobh, "BOSH", bosh);
  Chunk(bobh, "PLST", plst);
  Chunk(bobh, "TLST", tlst);
  const uint32_t indices = 1 + in.Byte() % 4;
  const uint32_t count = in.Byte() % 4;
  Bytes boal, balh;
  Le(balh, count);
  Le(balh, indices);
  Chunk(boal, "BALH", balh);
  for (uint32_t a = 0; a < count; ++a) {
    Bytes boan, boah, both, botd, boeh, boed;
    LeF(boah, (f32)(in.Byte() % 8) * 800.0f);
    Le(boah, (in.Byte() & 1) ? 0x80000000u : 0);
    // The draw can equal indices, one past the last zero-based index, so the loader's range check
    // is exercised too.
    Le(boah, in.Byte() % (indices + 1));
    Chunk(boan, "BOAH", boah);
    const uint32_t k = in.Byte() % 4;
    Le(both, k);
    Chunk(boan, "BOTH", both);
    for (uint32_t i = 0; i < k; ++i) {
      for (int c = 0; c < 3; ++c) LeF(botd, in.Real() * 1000.0f);
      LeF(botd, (f32)(in.Byte() % 8) * 800.0f);
      // The six extra values are written only with two or more keys: a lone key takes 16 bytes,
      // otherwise each takes 40.
      if (k >= 2)
        for (int c = 0; c < 6; ++c) LeF(botd, in.Real());
    }
    if (k) Chunk(boan, "BOTD", botd);
    for (uint32_t b = 0; b < n; ++b) {
      Bytes borh, bord;
      const uint32_t r = in.Byte() % 4;
      Le(borh, r);
      for (uint32_t i = 0; i < r; ++i) {
        for (int c = 0; c < 4; ++c) LeF(bord, in.Real());
        // Key times strictly increase, since the jitter of at most 300 stays below the 1200 step:
        // key 2 falls between 2400 and 2700. The translation keys above have no such order.
        LeF(bord, (f32)i * 1200.0f + (f32)(in.Byte() % 4) * 100.0f);
        if (r >= 2)
          for (int c = 0; c < 8; ++c) LeF(bord, in.Real());
      }
      Chunk(boan, "BORH", borh);
      Chunk(boan, "BORD", bord);
    }
    const uint32_t e = in.Byte() % 4;
    Le(boeh, e);
    for (uint32_t i = 0; i < e; ++i) {
      Le(boed, in.Byte());
      Le(boed, 0);
      LeF(boed, (f32)(in.Byte() % 8) * 800.0f);
      for (int c = 0; c < 3; ++c) Le(boed, in.Byte());
    }
    Chunk(boan, "BOEH", boeh);
    if (e) Chunk(boan, "BOED", boed);
    Form(boal, "BOAN", boan);
  }
  Bytes body;
  Form(body, "BOBH", bobh);
  Form(body, "BOAL", boal);
  Bytes file;
  Form(file, "BOBJ", body);
  // Then corrupt a few words and maybe cut the end.
  int patches = in.Byte() % 3;
  for (int i = 0; i < patches && file.size() >= 4; ++i) {
    // The modulus keeps all four patched bytes inside the file: for 100 bytes, at ranges from 0 to
    // 96.
    size_t at = (in.Byte() | (size_t)in.Byte() << 8) % (file.size() - 3);
    uint32_t v = in.Byte() | (uint32_t)in.Byte() << 8 | (uint32_t)in.Byte() << 24;
    std::memcpy(&file[at], &v, 4);
  }
  // Cuts at least one byte and possibly all of them: 100 bytes with a next byte of 30 leave 69. An
  // exhausted recipe reads 0 here and is never cut.
  if (in.Byte() == 0xFF && !file.empty()) file.resize(file.size() - 1 - in.Byte() % file.size());
  return file;
}

// Plays what the file holds on one skeleton of every loaded type.
void Exercise(Reader& in) {
  for (u32 type = 0; type < kBoneHierarchyCount; ++type) {
    const BoneHierarchy* h = BoneObj_GetHierarchy(type);
    if (!h->boneCount) continue;
    const BoneAnimTable* table = BoneAnim_GetTable(type);
    BoneObj obj;
    BoneObj_Create(&obj, type);
    Mat3 owner;
    Mat3_FromAngles(owner, in.Real(), in.Real(), in.Real());
    BoneAnimEvent events[2];
    for (int step = 0; step < 12; ++step) {
      // The low bits of op pick the action and the high bits supply its arguments. For example, 69
      // gives 69 % 4 = 1, an orientation play with (69 >> 2) % 6 = 5 and 69 >> 6 = 1. When op % 8
      // is 7, the step only advances time.
      const u32 op = in.Byte();
      const i32 bone = (i32)(in.Byte() % obj.boneCount);
      // An empty index table would make the modulus divide by zero, so it falls back to 0 and
      // BoneObj_HasAnim decides.
      const u32 anim = table->indexCount ? in.Byte() % table->indexCount : 0;
      const f32 blend = (f32)(in.Byte() % 4) / 10.0f;
      if (op % 4 == 0 && BoneObj_HasAnim(&obj, bone, (i32)anim)) BoneObj_PlayAnim(&obj, bone, anim, op >> 6, blend);
      if (op % 4 == 1) {
        Quat q;
        Quat_FromAngles(q, in.Real(), in.Real(), in.Real());
        // Passes -1 when the bone lacks this animation, so the orientation call is still made.
        i32 a = BoneObj_HasAnim(&obj, bone, (i32)anim) ? (i32)anim : -1;
        BoneObj_PlayAnimWithOrientation(&obj, bone, (op >> 2) % 6, &q, a, op >> 6, blend);
      }
      if (op % 4 == 2) BoneObj_StopAnim(&obj, bone, blend);
      if (op % 8 == 3 && BoneObj_GetAnimState(&obj, bone)) {
        BoneObj_SetAnimSpeed(&obj, bone, in.Real() * 2.0f);
        (void)BoneObj_GetAnimPhase(&obj, bone);
      }
      // Four ticks follow each action, 48 per skeleton, so blends overlap later actions. More than
      // two reported events would exceed the array, hence the abort.
      for (int t = 0; t < 4; ++t) {
        BoneObj_EvaluatePose(&owner, &obj);
        f32 p[3], d[3];
        BoneObj_GetRootMotion(p, d, &obj);
        if (BoneObj_UpdateBlends(events, &obj, 2) > 2) std::abort();
      }
    }
    // Must come before the caller's pool counts, which expect every pool to be empty.
    BoneObj_Destroy(&obj);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Setup();
  (void)ready;
  Reader in{data, data + size};
  Bytes image;
  // A recipe's flag byte is consumed first, and Exercise then continues after the bytes Generate
  // used. A raw input leaves the reader at its start, so the same bytes serve as both file and
  // play choices.
  if (size > 0 && (data[0] & 1)) {
    in.Byte();
    image = Generate(in);
  } else {
    image.assign(data, data + size);
  }
  // Taken after Setup, so blocks that live for the whole process are part of the baseline and
  // don't count as leaks.
  const u32 blocks = Mem_GetLiveBlockCount();
  const char* name = "anims/fuzz.iff";
  Resource_AddMemory(name, (u32)image.size(), image.data());
  bool refused = false;
  try {
    BoneAnim_LoadFile(name);
  } catch (const Refused&) {
    refused = true;
  }
  // Runs after success and refusal alike, before either block count is compared.
  Resource_Remove(name);
  // A refused file leaves nothing of itself.
  if (refused && Mem_GetLiveBlockCount() != blocks) std::abort();
  try {
    Exercise(in);
  } catch (const Refused&) {
    std::abort();  // nothing that loaded may fail to play
  }
  // Loaded hierarchies outlive the load, so they are freed here; otherwise they would fail the
  // count below and carry over into the next input.
  BoneObj_FreeAllHierarchies();
  for (BonePool p : {BonePool::Fade, BonePool::Playback, BonePool::Orientation, BonePool::Node, BonePool::Source})
    if (BoneObj_PoolUsedCount(p) != 0) std::abort();
  if (Mem_GetLiveBlockCount() != blocks) std::abort();
  return 0;
}
