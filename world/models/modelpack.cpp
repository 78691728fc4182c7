/*
 * Loads model packs from .mtp FORM images and keeps them in a list in load order. Loading checks
 * the image's layout first, then brings in animations, textures, palettes, meshes and shadow
 * meshes, and finally builds the instances, which join a mesh to its textures. Indices from
 * kModelPackFirstPackIndex on address the first pack in the list, so that pack has to be loaded
 * before, and outlive, the packs that refer to it. Instance names point into the pack image, which
 * therefore stays loaded until the pack is freed.
 */
#include "world/models/modelpack.h"

#include <cstdio>
#include <cstring>

#include "core/error.h"
#include "core/kxff.h"
#include "core/resource.h"
#include "core/util/iff.h"
#include "world/bones/boneanim.h"
#include "world/models/virmodel.h"

namespace {

List g_packs;
bool g_packsReady = false;
char g_modelsPath[kModelsPathSize];
char g_animsPath[kModelsPathSize];

constexpr u32 kChunkVNAM = Iff_MakeId("VNAM");
constexpr u32 kChunkINST = Iff_MakeId("INST");
constexpr u32 kChunkGTT = Iff_MakeId("GTT ");
constexpr u32 kChunkMODS = Iff_MakeId("MODS");
constexpr u32 kChunkSVOL = Iff_MakeId("SVOL");
constexpr u32 kChunkTEXF = Iff_MakeId("TEXF");
constexpr u32 kChunkPALF = Iff_MakeId("PALF");
constexpr u32 kChunkBANM = Iff_MakeId("BANM");
constexpr u32 kGttEntrySize = 8;

u32 ReadU32(const u8* p) { return Chunk_ReadU32(p); }

// Lets the pack calls work before Models_Init: the list has to be initialised before it is walked
// or tested for emptiness.
void EnsureList() {
  if (!g_packsReady) {
    List_Init(&g_packs);
    g_packsReady = true;
  }
}

// The cast holds only while node is the first member of ModelPack.
ModelPack* PackOf(ListNode* node) { return reinterpret_cast<ModelPack*>(node); }

void FormatName(char* out, size_t size, const char* format, const char* a, const char* b) {
  int n = std::snprintf(out, size, format, a, b);
  // snprintf returns the length without the terminator, so a result equal to size already means a
  // cut name: 64 characters do not fit in 64 bytes.
  if (n < 0 || (size_t)n >= size) Sys_Fatal("File name too long: '%s%s'", a, b);
}

void CopyPath(char* destination, const char* path) {
  if (!path) path = "";
  if (std::strlen(path) >= kModelsPathSize) Sys_Fatal("Models path too long: '%s'", path);
  std::strcpy(destination, path);
}

// A name list inside a checked payload: count, then the names.
struct NameList {
  u32 count = 0;
  const char* first = nullptr;
};

const char* NextName(const char* name) { return name + std::strlen(name) + 1; }

// Checks `count` packed NUL-terminated names from `at` up to `end`; returns the byte after the
// last name, or null when one runs past the end.
const u8* CheckNames(const u8* at, const u8* end, u32 count) {
  for (u32 i = 0; i < count; ++i) {
    const void* nul = at < end ? std::memchr(at, 0, (size_t)(end - at)) : nullptr;
    if (!nul) return nullptr;
    at = static_cast<const u8*>(nul) + 1;
  }
  return at;
}

// The layout of a pack image, checked whole before anything is loaded.
struct PackLayout {
  const u8* vnam = nullptr;
  u32 vnamSize = 0;
  const u8* inst = nullptr;
  u32 instSize = 0;
  const u8* gtt = nullptr;
  u32 gttSize = 0;
  u32 instanceCount = 0;
  const char* instanceNames = nullptr;
  NameList mods, svol, texf, palf, banm;
};

struct PackChecker {
  const char* file;
  [[noreturn]] void Fail(const char* what) const { Sys_Fatal("Model pack '%s' is corrupt: %s.", file, what); }

  // Every chunk of the FORM lies inside it, and the FORM inside the image.
  void CheckForm(const u8* image, u32 size) const {
    if (!image || size < 12 || Iff_ReadU32BE(image) != kIffIdFORM) Fail("not a FORM image");
    const u64 formSize = Iff_ReadU32BE(image + 4);
    // The FORM size counts from byte 8 and includes the 4-byte form type, so a 40-byte file allows
    // sizes from 4 to 32.
    if (formSize < 4 || formSize > (u64)size - 8) Fail("FORM size past the end of the file");
    const u64 end = 8 + formSize;
    for (u64 pos = 12; pos < end;) {
      if (end - pos < 8) Fail("truncated chunk header");
      const u64 chunkSize = Iff_ReadU32BE(image + pos + 4);
      if (chunkSize > end - pos - 8) Fail("chunk past the end of the FORM");
      // Payloads are padded to 4 bytes: a size of 5 advances by 8 + 8 = 16. Missing padding after
      // the last chunk is accepted, since pos then passes end and the loop stops.
      pos += 8 + ((chunkSize + 3) & ~(u64)3);
    }
  }

  // An absent optional chunk gives count 0 and a null first, which the loading loops walk zero
  // times; an absent required one is fatal.
  NameList Names(const u8* image, u32 id, bool required, const char* what) const {
    u32 size = 0;
    const u8* data = Iff_FindChunk(image, id, &size);
    NameList list;
    if (!data) {
      if (required) Fail(what);
      return list;
    }
    if (size < 4) Fail(what);
    list.count = ReadU32(data);
    list.first = reinterpret_cast<const char*>(data + 4);
    if (!CheckNames(data + 4, data + size, list.count)) Fail(what);
    return list;
  }
};

// A texture index of a GTT entry addresses an existing texture of its pack, or a pack
// without textures (which yields no texture).
bool TextureIndexFits(u32 index, u32 ownCount, const ModelPack* self) {
  u32 count = ownCount;
  if (index >= kModelPackFirstPackIndex) {
    index -= kModelPackFirstPackIndex;
    const ModelPack* first = ModelPack_GetFirst();
    // With no pack in the list yet, the pack being checked will become the first, so its own count
    // applies. Another first pack without textures counts as 0, which accepts any index, and
    // LoadInstances then resolves it to null.
    if (first && first != self) count = first->textures ? (u32)first->textureCount : 0;
  }
  return count == 0 || index < count;
}

PackLayout CheckPack(const char* file, const u8* image, u32 size, const ModelPack* self) {
  PackChecker c{file};
  c.CheckForm(image, size);
  PackLayout l;
  l.vnam = Iff_FindChunk(image, kChunkVNAM, &l.vnamSize);
  l.inst = Iff_FindChunk(image, kChunkINST, &l.instSize);
  l.gtt = Iff_FindChunk(image, kChunkGTT, &l.gttSize);
  if (!l.vnam || l.vnamSize < 4) c.Fail("no VNAM chunk");
  if (!l.inst) c.Fail("no INST chunk");
  if (!l.gtt || l.gttSize < 4) c.Fail("no GTT chunk");
  l.mods = c.Names(image, kChunkMODS, true, "bad MODS chunk");
  l.svol = c.Names(image, kChunkSVOL, false, "bad SVOL chunk");
  l.texf = c.Names(image, kChunkTEXF, true, "bad TEXF chunk");
  l.palf = c.Names(image, kChunkPALF, true, "bad PALF chunk");
  l.banm = c.Names(image, kChunkBANM, false, "bad BANM chunk");

  l.instanceCount = ReadU32(l.vnam);
  // The product is taken in 64 bits because a count of 0x40000000 times 4 would wrap to 0 in 32
  // bits and pass.
  if ((u64)l.instanceCount * 4 > l.vnamSize - 4) c.Fail("bad VNAM chunk");
  const u8* names = l.vnam + 4 + (size_t)l.instanceCount * 4;
  if (!CheckNames(names, l.vnam + l.vnamSize, l.instanceCount)) c.Fail("bad VNAM chunk");
  l.instanceNames = reinterpret_cast<const char*>(names);

  // The number of entries comes from the payload size, not from the leading u32: 20 bytes hold (20
  // - 4) / 8 = 2 entries.
  const u32 gttEntries = (l.gttSize - 4) / kGttEntrySize;
  u64 pos = 0;
  // An INST record is a mesh index, a part count and that many GTT indices. The checks keep pos at
  // or below instSize, so the unsigned subtractions cannot wrap.
  for (u32 i = 0; i < l.instanceCount; ++i) {
    if (l.instSize - pos < 8) c.Fail("INST shorter than VNAM's instances");
    const u32 parts = ReadU32(l.inst + pos + 4);
    pos += 8;
    if ((u64)parts * 4 > l.instSize - pos) c.Fail("INST shorter than VNAM's instances");
    for (u32 p = 0; p < parts; ++p, pos += 4) {
      const u32 g = ReadU32(l.inst + pos);
      if (g >= gttEntries) c.Fail("GTT index past the GTT entries");
      if (!TextureIndexFits(ReadU32(l.gtt + 4 + (size_t)g * kGttEntrySize), l.texf.count, self))
        c.Fail("texture index past the textures");
    }
  }
  return l;
}

void LoadAnims(const PackLayout& l) {
  const char* prefix = g_animsPath[0] ? g_animsPath : g_modelsPath;
  const char* name = l.banm.first;
  for (u32 i = 0; i < l.banm.count; ++i, name = NextName(name)) {
    char file[kResourceNameSize];
    FormatName(file, sizeof file, "%sanims/%s.iff", prefix, name);
    BoneAnim_LoadFile(file);
  }
}

template <typename T>
T* AllocZeroed(u32 count) {
  // Zero entries give null, which is why users of these arrays test the pointer or loop by the
  // count.
  if (count == 0) return nullptr;
  auto* p = static_cast<T*>(Mem_Alloc(sizeof(T) * count, alignof(T)));
  std::memset(static_cast<void*>(p), 0, sizeof(T) * count);
  return p;
}

void LoadTextures(ModelPack* pack, const PackLayout& l) {
  pack->textureCount = (i32)l.texf.count;
  pack->textures = AllocZeroed<TextureRecord>(l.texf.count);
  pack->texturePalettes = AllocZeroed<PaletteRecord>(l.texf.count);
  const char* name = l.texf.first;
  for (u32 i = 0; i < l.texf.count; ++i, name = NextName(name)) {
    char file[kResourceNameSize];
    FormatName(file, sizeof file, "%stextures/%s.tex", "LOCAL:", name);
    pack->texturePalettes[i].modeWord = 0;  // in use only once a loader fills it
    Texture_Load(&pack->textures[i], &pack->texturePalettes[i], file);
  }
}

void LoadPalettes(ModelPack* pack, const PackLayout& l) {
  pack->paletteCount = (i32)l.palf.count;
  pack->palettes = AllocZeroed<PaletteRecord>(l.palf.count);
  const char* name = l.palf.first;
  for (u32 i = 0; i < l.palf.count; ++i, name = NextName(name)) {
    char file[kResourceNameSize];
    FormatName(file, sizeof file, "%spalettes/%s.pal", g_modelsPath, name);
    Palette_Load(&pack->palettes[i], file);
  }
}

// Splits an index into a pack and a plain index: kModelPackFirstPackIndex + 3 becomes the first
// pack and 3. The index is changed in place, so the caller must use the new value with the
// returned pack.
ModelPack* Addressed(ModelPack* pack, u32* index) {
  if (*index < kModelPackFirstPackIndex) return pack;
  *index -= kModelPackFirstPackIndex;
  return ModelPack_GetFirst();
}

// A mesh index past the end of the pack's list gives null, and the instance is then made without a
// mesh.
Mesh* InstanceMesh(ModelPack* pack, u32 meshIndex) {
  ModelPack* meshPack = Addressed(pack, &meshIndex);
  return meshPack ? reinterpret_cast<Mesh*>(List_GetNth(&meshPack->meshes, meshIndex)) : nullptr;
}

// Every render part of an instance's mesh names one of the instance's texture slots (or none),
// checked before any instance is made.
void CheckTextureSlots(const char* file, ModelPack* pack, const PackLayout& l) {
  const u8* at = l.inst;
  for (u32 i = 0; i < l.instanceCount; ++i) {
    const u32 parts = ReadU32(at + 4);
    const Mesh* mesh = InstanceMesh(pack, ReadU32(at));
    at += 8 + (size_t)parts * 4;
    if (!mesh) continue;
    for (u32 p = 0; p < mesh->render.partCount; ++p) {
      const u16 slot = mesh->render.parts[p].textureSlot;
      // With 3 parts, slots 0 to 2 and kMeshNoSlot pass.
      if (slot != kMeshNoSlot && slot >= parts)
        Sys_Fatal("Model pack '%s' is corrupt: %s.", file, "texture slot past the instance's textures");
    }
  }
}

void LoadInstances(ModelPack* pack, const PackLayout& l) {
  const char* name = l.instanceNames;
  const u8* at = l.inst;
  for (u32 i = 0; i < l.instanceCount; ++i, name = NextName(name)) {
    u32 meshIndex = ReadU32(at);
    const u32 parts = ReadU32(at + 4);
    at += 8;
    Mesh* mesh = InstanceMesh(pack, meshIndex);

    // One block holds the instance, then its texture pointers, then its palette pointers; 2 parts
    // with 8-byte pointers add 32 bytes. ModelPack_Free releases it with one Mem_Free, so the
    // arrays must not be freed on their own.
    const size_t bytes = sizeof(ModelInstance) + sizeof(void*) * 2 * (size_t)parts;
    auto* instance = static_cast<ModelInstance*>(Mem_Alloc(bytes, alignof(ModelInstance)));
    std::memset(static_cast<void*>(instance), 0, bytes);
    instance->textures = reinterpret_cast<TextureRecord**>(instance + 1);
    instance->palettes = reinterpret_cast<PaletteRecord**>(instance->textures + parts);
    instance->parts = parts;
    List_AddTail(&pack->instances, &instance->node);
    // Borrowed from the VNAM payload, so the pack image has to outlive the instance.
    instance->name = name;
    instance->mesh = mesh;

    for (u32 p = 0; p < parts; ++p, at += 4) {
      const u8* entry = l.gtt + 4 + (size_t)ReadU32(at) * kGttEntrySize;
      u32 texture = ReadU32(entry);
      ModelPack* texturePack = Addressed(pack, &texture);
      instance->textures[p] = texturePack && texturePack->textures && texture < (u32)texturePack->textureCount
                                  ? &texturePack->textures[texture]
                                  : nullptr;
      // Nothing reads the palettes; an index outside its array resolves to none.
      const i32 palette = (i32)ReadU32(entry + 4);
      // Stays null for a value with the top bit set, which the signed read makes negative.
      PaletteRecord* resolved = nullptr;
      if (palette >= 0 && (u32)palette < kModelPackFirstPackIndex) {
        if (pack->palettes && palette < pack->paletteCount) resolved = &pack->palettes[palette];
      } else if (palette >= 0) {
        // First-pack palette indices select from that pack's texturePalettes, one per texture, and
        // not from its palettes array.
        ModelPack* first = ModelPack_GetFirst();
        const u32 k = (u32)palette - kModelPackFirstPackIndex;
        if (first && first->texturePalettes && k < (u32)first->textureCount) resolved = &first->texturePalettes[k];
      }
      instance->palettes[p] = resolved;
    }
  }
}

}  // namespace

// Starts an empty list without freeing packs already in it, so Models_Shutdown has to run before a
// second call.
void Models_Init() {
  VirModel_ResetAll();
  List_Init(&g_packs);
  g_packsReady = true;
  g_modelsPath[0] = '\0';
  g_animsPath[0] = '\0';
  Models_CreateMethods();
}

// Frees from the tail, so a pack that points into the first pack's meshes or textures goes before
// the first pack does.
void Models_Shutdown() {
  Models_FreeMethods();
  EnsureList();
  while (!List_IsEmpty(&g_packs)) ModelPack_Free(PackOf(List_Last(&g_packs)));
}

void Models_SetPath(const char* path) { CopyPath(g_modelsPath, path); }
void Anims_SetPath(const char* path) { CopyPath(g_animsPath, path); }
const char* Models_GetPath() { return g_modelsPath; }
const char* Anims_GetPath() { return g_animsPath; }

// The head is the pack loaded longest ago; once it is freed, the next one takes its place for
// later lookups.
ModelPack* ModelPack_GetFirst() {
  EnsureList();
  return List_IsEmpty(&g_packs) ? nullptr : PackOf(List_First(&g_packs));
}

// The pack joins the list before its resources load, because ModelPack_GetFirst has to find it
// when it is itself the first pack. The relink comes last, when the new instances can be found by
// name.
ModelPack* ModelPack_Load(const char* name) {
  EnsureList();
  char file[kResourceNameSize];
  FormatName(file, sizeof file, "%s%s.mtp", g_modelsPath, name);
  u32 size = 0;
  void* image = Resource_Load(file, &size);
  // A malformed image is refused before the pack exists.
  CheckPack(file, static_cast<const u8*>(image), size, nullptr);

  auto* pack = static_cast<ModelPack*>(Mem_Alloc(sizeof(ModelPack), alignof(ModelPack)));
  std::memset(static_cast<void*>(pack), 0, sizeof *pack);
  List_Init(&pack->meshes);
  List_Init(&pack->shadowMeshes);
  List_Init(&pack->instances);
  List_AddTail(&g_packs, &pack->node);
  pack->mtpImage = image;
  pack->mtpSize = size;
  ModelPack_LoadResources(pack, name, 1);
  VirModel_RelinkAll();
  return pack;
}

// Checks the image again, now with the pack as self, to get the layout pointers, which
// ModelPack_Load does not keep. Meshes must be listed before CheckTextureSlots and LoadInstances,
// which find them by position. With withTextures 0 a freshly zeroed pack has no textures, and
// indices into its own textures resolve to null.
void ModelPack_LoadResources(ModelPack* pack, const char* name, int withTextures) {
  char file[kResourceNameSize];
  FormatName(file, sizeof file, "%s%s.mtp", g_modelsPath, name);
  const PackLayout l = CheckPack(file, static_cast<const u8*>(pack->mtpImage), pack->mtpSize, pack);

  LoadAnims(l);
  if (withTextures) {
    char container[kResourceNameSize];
    FormatName(container, sizeof container, "%stextures/%s.res", g_modelsPath, name);
    // Held just while the textures and palettes load, unlike the models resource below, which
    // stays until ModelPack_Free.
    Resource_Load(container, nullptr);
    LoadTextures(pack, l);
    LoadPalettes(pack, l);
    Resource_Unload(container);
  }

  char models[kResourceNameSize];
  FormatName(models, sizeof models, "%smodels/%s.res", g_modelsPath, name);
  pack->modelsRes = Resource_Load(models, nullptr);

  // Appending keeps the MODS order, so a mesh index equals the name's position in that chunk.
  const char* mesh = l.mods.first;
  for (u32 i = 0; i < l.mods.count; ++i, mesh = NextName(mesh))
    List_AddTail(&pack->meshes, &Mesh_Load(mesh)->node);
  const char* shadow = l.svol.first;
  for (u32 i = 0; i < l.svol.count; ++i, shadow = NextName(shadow))
    List_AddTail(&pack->shadowMeshes, &ShadowMesh_Load(shadow)->node);
  CheckTextureSlots(file, pack, l);
  LoadInstances(pack, l);
}

// Searches packs in load order, so the first of two equal names wins. Each walk stops at the node
// whose next is null, the end marker, which must not be cast to an entry.
ModelInstance* ModelPack_FindInstance(const char* name) {
  EnsureList();
  for (ListNode* p = List_First(&g_packs); p->next; p = p->next)
    for (ListNode* n = List_First(&PackOf(p)->instances); n->next; n = n->next) {
      auto* instance = reinterpret_cast<ModelInstance*>(n);
      if (std::strcmp(instance->name, name) == 0) return instance;
    }
  return nullptr;
}

void ModelPack_Free(ModelPack* pack) {
  if (!pack) return;
  // Off the list first, so lookups no longer reach a pack that is being taken apart.
  List_Remove(&pack->node);

  for (i32 i = 0; i < pack->paletteCount && pack->palettes; ++i) Palette_Free(&pack->palettes[i]);
  if (pack->palettes) Mem_Free(pack->palettes);
  // A zero modeWord marks a palette that no loader filled, so there is nothing to free.
  for (i32 i = 0; i < pack->textureCount && pack->texturePalettes; ++i)
    if (pack->texturePalettes[i].modeWord) Palette_Free(&pack->texturePalettes[i]);
  if (pack->texturePalettes) Mem_Free(pack->texturePalettes);
  for (i32 i = pack->textureCount - 1; i >= 0 && pack->textures; --i) Texture_Free(&pack->textures[i]);
  if (pack->textures) Mem_Free(pack->textures);

  // The loop tests the list again after each call, so it relies on ShadowMesh_Free taking the node
  // off the list.
  while (!List_IsEmpty(&pack->shadowMeshes))
    ShadowMesh_Free(reinterpret_cast<ShadowMesh*>(List_Last(&pack->shadowMeshes)));
  while (!List_IsEmpty(&pack->meshes)) Mesh_Free(reinterpret_cast<Mesh*>(List_Last(&pack->meshes)));
  while (!List_IsEmpty(&pack->instances)) {
    ListNode* n = List_Last(&pack->instances);
    List_Remove(n);
    Mem_Free(n);
  }

  if (pack->modelsRes) Resource_Flush(pack->modelsRes);
  // Flushed after the instances are gone, since their names point into this image.
  if (pack->mtpImage) Resource_Flush(pack->mtpImage);
  Mem_Free(pack);
  // Runs after the pack has left the list, so ModelPack_FindInstance cannot return one of its
  // freed instances.
  VirModel_RelinkAll();
}

// Returns the payload of the first chunk with this id; on failure outSize is left as it was. The
// walk takes the FORM size as given, having no image size to compare it with, so CheckForm must
// have passed first.
u8* Iff_FindChunk(const void* image, u32 id, u32* outSize) {
  const u8* b = static_cast<const u8*>(image);
  if (!b || Iff_ReadU32BE(b) != kIffIdFORM) return nullptr;
  const u64 end = 8 + (u64)Iff_ReadU32BE(b + 4);
  for (u64 pos = 12; pos + 8 <= end;) {
    const u32 chunkId = Iff_ReadU32BE(b + pos);
    const u64 size = Iff_ReadU32BE(b + pos + 4);
    if (size > end - pos - 8) return nullptr;
    if (chunkId == id) {
      if (outSize) *outSize = (u32)size;
      return const_cast<u8*>(b + pos + 8);
    }
    pos += 8 + ((size + 3) & ~(u64)3);
  }
  return nullptr;
}

// n counts down as nodes are passed: 2 skips two nodes and returns the third. An n past the end
// reaches the end marker and gives null.
ListNode* List_GetNth(const List* list, u32 n) {
  ListNode* node = List_First(list);
  for (; node->next; node = node->next)
    if (n-- == 0) return node;
  return nullptr;
}
