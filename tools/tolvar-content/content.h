// tolvar-content: builds the demo content. It walks a content folder, builds every source it
// knows into the engine's own formats below a data folder and copies every other file as it
// is. Each source kind is one plain-text file per asset read by one reader; the bytes are
// written by the shared format writers of tests/support, which build the tests' fixtures too.
//
// Source kinds (content/README.md describes their lines):
//   .pack  a model pack: NAME.mtp with textures/NAME.res and models/NAME.res beside it
//   .mesh  a rigid or light-mapped mesh (.mef), built into the packs that name it
//   .img   a text palette image (.tex), built into the packs whose meshes name it
//   .land  a terrain: NAME.tex, .lmp, .bit, .cmd, .ctr and .qsc beside it
//   .skel  a skeleton with its animations (.anim beside it): one bone animation file (.iff)
//   .movie a movie of generated frames: NAME.avi, and NAME.wav when it has a tone
//   .lightmaps stored light maps of light-mapped meshes, baked from a sun: NAME.res beside it
#pragma once
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/types.h"
#include "tests/support/bone_files.h"
#include "tests/support/model_files.h"
#include "tests/support/texture_files.h"

namespace fs = std::filesystem;

// A fault in a source, reported as "file:line: message" (line 0: the file as a whole).
struct ContentError : std::runtime_error {
  ContentError(const fs::path& file, u32 line, const std::string& message);
};

// A source file as lines; a line's words are split at blanks, and a word that begins with '#'
// starts a comment that runs to the end of the line.
class SourceFile {
 public:
  explicit SourceFile(const fs::path& path);
  const fs::path& Path() const { return path_; }
  size_t LineCount() const { return lines_.size(); }
  // The line as written, without its line break and trailing blanks.
  const std::string& Raw(size_t index) const { return lines_[index]; }
  // The words of a line; the word at position `literal` is taken as it stands even when it
  // begins with '#' (an image's key character).
  std::vector<std::string> Words(size_t index, size_t literal = std::string::npos) const;
  [[noreturn]] void Fail(size_t index, const std::string& message) const;
  [[noreturn]] void FailFile(const std::string& message) const;

  // Number readers for word `word` of line `index`; each fails naming what it wanted.
  i64 Integer(size_t index, const std::vector<std::string>& words, size_t word, i64 min, i64 max) const;
  f32 Real(size_t index, const std::vector<std::string>& words, size_t word) const;
  // Every word from `first` on must be consumed: fails on a word left over or one missing.
  void ExpectCount(size_t index, const std::vector<std::string>& words, size_t count) const;

 private:
  fs::path path_;
  std::vector<std::string> lines_;
};

// A name of a texture, mesh or instance: letters, digits, '_' and '-', 1 to `max` characters.
bool Content_IsName(std::string_view name, size_t max);

// ---- images ----
// A .img source as a 32-bit ARGB texture (format 3), sides powers of two.
TextureImage ImageSource_Read(const fs::path& path);

// ---- sprite sets and text tables ----
// Builds the sprites, pictures and fonts that NAME.sprites names (from .img images beside it)
// into `outFolder`, each under its own file name.
void SpriteSetSource_Build(const fs::path& path, const fs::path& outFolder);
// Builds NAME.texts (lines of a key and its text) into the resource container NAME.res.
void TextsSource_Build(const fs::path& path, const fs::path& outFolder);

// ---- skeletons and animations ----
struct SkeletonSource {
  struct Anim {
    u32 index;
    std::string name;  // NAME.anim beside the skeleton
    u32 line;
  };
  fs::path path;
  BoneFile file;                           // the layout; the animations once built
  std::vector<std::string> names;          // bone names by index, the root first
  std::vector<std::array<f32, 3>> rest;    // each bone's origin at rest (world units, model axes)
  std::vector<Anim> anims;
};
// The layout of a .skel source and the animations it names (not read yet).
SkeletonSource SkeletonSource_Read(const fs::path& path);
// The index of a bone by name, -1 when the skeleton has none of that name.
i32 SkeletonSource_Bone(const SkeletonSource& skeleton, const std::string& name);
// One .anim source of the skeleton as the animation of the given index.
BoneFileAnim AnimSource_Read(const fs::path& path, const SkeletonSource& skeleton, u32 index);
// Builds NAME.skel with its animations into NAME.iff in `outFolder`; the path written.
fs::path SkeletonSource_Build(const fs::path& path, const fs::path& outFolder);

// ---- meshes ----
struct MeshSource {
  MeshDesc desc;                      // header, render data and collision sets
  std::vector<std::string> textures;  // the texture of each slot, in first-use order
  std::vector<u32> textureLines;      // the line that first named each texture (for errors)
};
MeshSource MeshSource_Read(const fs::path& path);

// ---- packs ----
// Builds NAME.pack (its meshes from models/*.mesh and their textures from textures/*.img
// beside it) into `outFolder`; the path of the .mtp written.
fs::path PackSource_Build(const fs::path& path, const fs::path& outFolder);

// ---- terrains ----
// Builds NAME.land (its textures from textures/*.img beside it) into the terrain files
// NAME.tex, .lmp, .bit, .cmd, .ctr and .qsc in `outFolder`; the path of the .ctr written.
fs::path TerrainSource_Build(const fs::path& path, const fs::path& outFolder);

// ---- movies ----
void MovieSource_Build(const fs::path& path, const fs::path& outFolder);

// ---- light maps ----
// The stored light map (.olm) of a light-mapped mesh lit by a light from `direction` (towards
// the light) of `colour` and an ambient colour.
Bytes LightmapBake_Olm(const MeshDesc& mesh, const Vec3f& direction, const Vec3f& colour, const Vec3f& ambient);
// Builds NAME.lightmaps into NAME.res in `outFolder`, which is `dataFolder` below the data root
// (the entries are named as the game finds them).
void LightmapSource_Build(const fs::path& path, const fs::path& outFolder, const std::string& dataFolder);
