// Loads arbitrary bytes as a model pack (.mtp). The pack's containers exist (empty), and one
// texture "t", palette "p" and mesh "m" can be named; anything else it names is a missing
// file, which is fatal. An accepted pack's instances are walked through the accessors, and
// both outcomes must leave nothing behind: a refused pack is freed as far as it was built.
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
#include "world/models/model.h"
#include "world/models/modelpack.h"
#include "world/models/virmodel.h"

namespace {

// Volatile, so the compiler must keep the reads that Exercise folds into it.
volatile uint32_t g_sink;
// Stands in for the render mode's texture and palette methods, so that loading a pack touches no
// graphics device.
uint32_t Nothing(void*) { return 0; }

// Appends the low byte first: 11 becomes 0B 00 00 00.
void PutU32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(v >> (8 * i)));
}
void PutF32(std::vector<uint8_t>& b, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  PutU32(b, v);
}

// MakeFiles fills these before Setup passes their data pointers to Resource_AddMemory. Nothing
// changes them afterwards, so those pointers hold for the whole process.
std::vector<uint8_t> g_texture, g_palette, g_mesh, g_container;

// A 1 x 1 texture of version 11, a palette file, a KXFF mesh with two points and a texture
// animation, and an empty resource container.
void MakeFiles() {
  g_texture.assign({'V', 'R', 'A', 'X'});
  PutU32(g_texture, 11);
  PutU32(g_texture, 3);
  PutU32(g_texture, 0);
  PutU32(g_texture, 0);
  g_texture.resize(20, 0);
  g_texture.insert(g_texture.end(), {0, 0, 1, 0, 1, 0, 4, 0, 0, 0, 1, 0});  // extra, width, height, pitch A, B
  PutU32(g_texture, 0xFF00FF00u);

  g_palette.assign({'V', 'R', 'A', 'X'});
  PutU32(g_palette, 3);
  g_palette.resize(16 + 1024, 0);

  // The 160 bytes stay zero apart from the version at offset 0 and the byte at offset 124.
  std::vector<uint8_t> header(160, 0);
  const float version = 0.1f;
  std::memcpy(header.data(), &version, 4);
  header[124] = 2;
  std::vector<uint8_t> points;
  // Eight floats are 32 bytes, 16 for each of the two points.
  for (int i = 0; i < 8; ++i) PutF32(points, (float)i);
  std::vector<uint8_t> anim;
  PutU32(anim, 1);
  PutU32(anim, 2);
  struct Leaf {
    uint32_t id;
    std::vector<uint8_t>* payload;
  } leaves[] = {{Mesh_MakeId("MESH"), &header}, {Mesh_MakeId("MVTX"), &points}, {Mesh_MakeId("NAXT"), &anim}};
  std::vector<uint8_t> body;
  for (size_t i = 0; i < 3; ++i) {
    const uint32_t size = (uint32_t)leaves[i].payload->size();
    PutU32(body, leaves[i].id);
    PutU32(body, size);
    PutU32(body, 4);
    // The last word of a leaf's header is the distance to the next leaf, 0 for the last one. The
    // first leaf has 160 payload bytes, so its link is 176. All three payloads are multiples of
    // four long, so no padding is needed.
    PutU32(body, i + 1 < 3 ? 16 + size : 0);
    body.insert(body.end(), leaves[i].payload->begin(), leaves[i].payload->end());
  }
  g_mesh.clear();
  PutU32(g_mesh, 0x4B584646);
  // The size counts the 20-byte header too: three leaf headers of 16 bytes and 200 payload bytes
  // make a body of 248 and a total of 268.
  PutU32(g_mesh, 20 + (uint32_t)body.size());
  PutU32(g_mesh, 4);
  PutU32(g_mesh, 0);
  PutU32(g_mesh, 0);
  g_mesh.insert(g_mesh.end(), body.begin(), body.end());

  g_container.clear();
  PutU32(g_container, 0x4646584B);  // "KXFF"
  // The size covers just the five header words, which is what makes the container empty.
  PutU32(g_container, 20);
  PutU32(g_container, 4);
  PutU32(g_container, 0);
  PutU32(g_container, 0x53455249);  // "IRES"
}

// Runs once, from the static in the entry point, and returns a value only so that it can
// initialise that static. The subsystems come up first, then the render mode gets its methods and
// is activated, and the files are built before they are registered.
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
  const TextureMethods& t = Texture_GetMethods();
  RenderMode_SetMethod(mode, t.alloc, Nothing);
  RenderMode_SetMethod(mode, t.download, Nothing);
  RenderMode_SetMethod(mode, t.dealloc, Nothing);
  const PaletteMethods& p = Palette_GetMethods();
  RenderMode_SetMethod(mode, p.alloc, Nothing);
  RenderMode_SetMethod(mode, p.dealloc, Nothing);
  RenderMode_Activate(mode);
  MakeFiles();
  Resource_AddMemory("LOCAL:textures/t.tex", (u32)g_texture.size(), g_texture.data());
  Resource_AddMemory("LOCAL:palettes/p.pal", (u32)g_palette.size(), g_palette.data());
  Resource_AddMemory("LOCAL:models/m.mef", (u32)g_mesh.size(), g_mesh.data());
  // The containers carry the pack's own name, "fuzz", which the entry point passes to
  // ModelPack_Load.
  Resource_AddMemory("LOCAL:textures/fuzz.res", (u32)g_container.size(), g_container.data());
  Resource_AddMemory("LOCAL:models/fuzz.res", (u32)g_container.size(), g_container.data());
  return true;
}

// Needs a fully loaded pack, so it runs between ModelPack_Load and ModelPack_Free. It also adds
// virtual models, which the entry point clears with VirModel_ResetAll.
void Exercise(ModelPack* pack) {
  // The node without a successor ends the list and is not an instance.
  for (ListNode* n = List_First(&pack->instances); n->next; n = n->next) {
    // Valid only while the list node is the first member of ModelInstance.
    auto* instance = reinterpret_cast<ModelInstance*>(n);
    uint32_t s = (uint32_t)std::strlen(instance->name);
    // A part may have no texture; it then adds nothing.
    for (u32 p = 0; p < instance->parts; ++p) s += instance->textures[p] ? instance->textures[p]->width : 0;
    s += (uint32_t)Model_GetAttachPointCount(instance) + (uint32_t)Model_GetMagicPointCount(instance);
    // The frame number comes from the running sum, not from the animation's length, so it can lie
    // far beyond the last frame.
    for (u32 i = 0; i < Model_GetTexAnimCount(instance); ++i) Model_SetTexAnimFrame(instance, i, i + s);
    Model_ApplyTexAnims(instance);
    Model_RestoreTexAnims(instance);
    // Only null is a failure: with duplicate names, the lookup may return another instance.
    if (ModelPack_FindInstance(instance->name) == nullptr) std::abort();
    if (VirModel* m = VirModel_FindOrAdd(instance->name)) s += (uint32_t)Model_GetRadius(m);
    g_sink = g_sink + s;
  }
}

// The FORM's ids and sizes are big-endian, while the words inside the chunks are written by
// PutU32, low byte first.
void PutBE(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back((uint8_t)(v >> (8 * i)));
}

// Near-valid packs reach past the layout checks: a FORM of the pack's chunks whose counts,
// indices and names come from the input, the names drawn from those that exist.
std::vector<uint8_t> NearValid(const uint8_t* data, size_t size) {
  static const char* const kChunks[] = {"VNAM", "INST", "GTT ", "MODS", "SVOL", "TEXF", "PALF", "BANM"};
  static const char* const kNames[] = {"t", "p", "m", "a_1", "a_2", "missing", "x"};
  size_t at = 0;
  // Past the end of the input each read gives 0, so a short input still yields a finished FORM.
  auto next = [&]() -> uint32_t { return at < size ? data[at++] : 0; };
  auto word = [&]() -> uint32_t {
    const uint32_t v = next();
    // The top bit selects 8192 to 8195, otherwise the result is 0 to 4: 0x83 gives 8195 and 0x07
    // gives 2.
    return v & 0x80 ? 8192 + (v & 3) : v % 5;
  };
  std::vector<uint8_t> form;
  PutBE(form, 0x464F524D);
  // A placeholder for the size, patched once all chunks are written.
  PutBE(form, 0);
  PutBE(form, 0x4D545020);
  // Shared by VNAM and INST, so that their entry counts agree unless a chunk is dropped or cut.
  const uint32_t n = next() % 4;
  for (int c = 0; c < 8; ++c) {
    // A byte whose low three bits are zero drops the chunk; an exhausted input therefore drops all
    // that remain.
    const bool keep = (next() & 7) != 0;
    if (!keep) continue;
    std::vector<uint8_t> payload;
    const char* id = kChunks[c];
    if (c == 0) {
      PutU32(payload, n);
      for (uint32_t i = 0; i < n; ++i) PutU32(payload, 0);
      for (uint32_t i = 0; i < n; ++i) {
        const char* name = kNames[3 + next() % 4];
        payload.insert(payload.end(), name, name + std::strlen(name) + 1);
      }
    } else if (c == 1) {
      for (uint32_t i = 0; i < n; ++i) {
        PutU32(payload, word());
        const uint32_t parts = next() % 4;
        PutU32(payload, parts);
        for (uint32_t p = 0; p < parts; ++p) PutU32(payload, next() % 5);
      }
    } else if (c == 2) {
      PutU32(payload, 0);
      const uint32_t entries = next() % 5;
      for (uint32_t i = 0; i < entries; ++i) {
        PutU32(payload, word());
        // The second word is read from the input only when the deciding byte is even.
        PutU32(payload, next() & 1 ? 0xFFFFFFFFu : word());
      }
    } else {
      const uint32_t count = next() % 3;
      PutU32(payload, count);
      for (uint32_t i = 0; i < count; ++i) {
        const char* name = c == 3 ? "m" : c == 5 ? "t" : c == 6 ? "p" : kNames[next() % 7];
        payload.insert(payload.end(), name, name + std::strlen(name) + 1);
      }
    }
    // Cuts at least one byte and at most the whole payload: 10 bytes and a next byte of 13 leave
    // 6. The chunk size is written after the cut, so it matches the shortened payload.
    if (next() & 0x40 && !payload.empty()) payload.resize(payload.size() - 1 - next() % payload.size());
    PutBE(form, (uint32_t)id[0] << 24 | (uint32_t)id[1] << 16 | (uint32_t)id[2] << 8 | (uint32_t)id[3]);
    PutBE(form, (uint32_t)payload.size());
    form.insert(form.end(), payload.begin(), payload.end());
    // Pads to four bytes without counting the padding in the chunk's size.
    form.resize((form.size() + 3) & ~(size_t)3, 0);
  }
  // The FORM's size leaves out its own id and size words, so a pack without chunks has size 4.
  const uint32_t formSize = (uint32_t)form.size() - 8;
  for (int i = 0; i < 4; ++i) form[4 + i] = (uint8_t)(formSize >> (24 - 8 * i));
  return form;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Setup();
  (void)ready;
  if (size == 0) return 0;
  std::vector<uint8_t> input;
  if (data[0] & 1)
    input = NearValid(data + 1, size - 1);
  else
    input.assign(data + 1, data + size);
  // A single even byte selects the raw form but leaves no bytes for it.
  if (input.empty()) return 0;
  // An exact-size heap copy, so that any read past the input is caught.
  auto* image = static_cast<uint8_t*>(std::malloc(input.size()));
  std::memcpy(image, input.data(), input.size());
  const char* file = "LOCAL:fuzz.mtp";
  Resource_AddMemory(file, (u32)input.size(), image);
  try {
    ModelPack* pack = ModelPack_Load("fuzz");
    Exercise(pack);
    ModelPack_Free(pack);
  } catch (const Refused&) {
    // A fatal error part way through: free what was built.
    while (ModelPack* pack = ModelPack_GetFirst()) ModelPack_Free(pack);
  }
  VirModel_ResetAll();
  // The record goes before its buffer is freed, so it never refers to freed memory.
  Resource_Remove(file);
  std::free(image);
  return 0;
}
