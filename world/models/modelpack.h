// Model packs (.mtp) and the models module's start, stop and path prefixes.
//
// A pack is an IFF FORM image: "FORM", u32 big-endian size, a form type, then chunks from
// byte 12, each {id, u32 big-endian size, payload padded to a multiple of 4}, up to the end of
// the FORM. Payload numbers are little-endian words; a name list is a u32 count and that many
// packed NUL-terminated names.
//
//   VNAM  u32 n, n skipped words, n instance names          (required)
//   INST  per instance: u32 mesh index, u32 parts p, p GTT indices (required)
//   GTT   u32 skipped, then {u32 texture index, u32 palette index} entries (required)
//   MODS  mesh names (required)        SVOL  shadow mesh names
//   TEXF  texture names (required)     PALF  palette names (required)
//   BANM  bone animation file names
//
// Indices of 8192 and above address the first loaded pack (index - 8192). The whole image is
// checked before anything it names is loaded: a malformed pack is the fatal error
// "Model pack '%s' is corrupt: %s." and nothing of it is loaded.
#pragma once
#include "core/memory.h"
#include "core/types.h"
#include "platform/assets2d/palette.h"
#include "platform/assets2d/texture.h"
#include "world/models/mesh.h"

constexpr u32 kModelPackFirstPackIndex = 8192;
constexpr u32 kModelsPathSize = 128;
constexpr i32 kModelPackNoPalette = -1;

struct ModelInstance {
  ListNode node;            // the pack's instance list
  const char* name;         // inside the VNAM chunk of the pack's image
  Mesh* mesh;               // null when the index lies past the addressed mesh list
  TextureRecord** textures; // one per part (texture slot), null entries allowed
  PaletteRecord** palettes; // beside the textures; no drawing path reads them
  u32 parts;
};

struct ModelPack {
  ListNode node;  // the pack list
  void* mtpImage;
  u32 mtpSize;
  void* modelsRes;
  List meshes;         // Mesh, MODS order
  List shadowMeshes;   // ShadowMesh, SVOL order
  List instances;      // ModelInstance, INST order
  TextureRecord* textures;        // texture count entries, TEXF order
  PaletteRecord* texturePalettes; // one per texture
  PaletteRecord* palettes;        // PALF order
  i32 textureCount;
  i32 paletteCount;
};

void Models_Init();
void Models_Shutdown();
// Fatal "Models path too long: '%s'" past 127 characters.
void Models_SetPath(const char* path);
void Anims_SetPath(const char* path);
const char* Models_GetPath();
const char* Anims_GetPath();

ModelPack* ModelPack_Load(const char* name);
void ModelPack_LoadResources(ModelPack* pack, const char* name, int withTextures);
ModelInstance* ModelPack_FindInstance(const char* name);
void ModelPack_Free(ModelPack* pack);
// The first pack (load order), or null.
ModelPack* ModelPack_GetFirst();

// The payload of the first chunk of that id in a pack image whose FORM size lies inside the
// image; null when absent. A chunk running past the FORM ends the search.
u8* Iff_FindChunk(const void* image, u32 id, u32* outSize);
// The node at 0-based position n, or null when the list is shorter.
ListNode* List_GetNth(const List* list, u32 n);
