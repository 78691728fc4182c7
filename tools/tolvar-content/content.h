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
//   .skel  a skeleton with its animations (.anim beside it, or a generated figure and its
//          motions): one bone animation file (.iff)
//   .movie a movie of generated frames: NAME.avi, and NAME.wav when it has a tone
//   .lightmaps stored light maps of light-mapped meshes, baked from a sun: NAME.res beside it
//   .sprites   sprites, pictures and fonts (fonts rasterised from TrueType faces with FreeType)
//   .texts     a text table: NAME.res, its texts checked against the fonts that draw them
//   .graph     a navigation graph: NAME.dat with its route table
#pragma once
#include <bitset>
#include <filesystem>
#include <functional>
#include <map>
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

// Runs a build: 0 when it ends, 1 after a fault, which it reports on standard error.
int Content_Report(const std::function<void()>& build);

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
// RRGGBB (opaque) or AARRGGBB as 0xAARRGGBB.
bool Content_ParseColour(const std::string& text, u32* out);

// ---- images ----
// A .img source as a 32-bit ARGB texture (format 3), sides powers of two.
TextureImage ImageSource_Read(const fs::path& path);

// ---- characters and fonts ----
// The game's texts are bytes of the Western code page (Windows-1252); the sources are UTF-8.
// The Unicode character of a code, 0 for a control code or a code the page leaves unused.
u32 CodePage_Unicode(u8 code);
// UTF-8 text as code-page bytes; false (with the reason in `error`) at bytes that are not
// UTF-8 or a character the code page lacks.
bool CodePage_FromUtf8(std::string_view utf8, std::string* out, std::string* error);
// A code as a message shows it: "'é' (code 233)".
std::string CodePage_Describe(u8 code);

using CharacterSet = std::bitset<256>;
// A font of a sprite set, "font FILE FACE PIXELS [cell W H] [characters RANGE ...]": the face
// (a TrueType file beside the set or in the system's font folders) rasterised at PIXELS pixels
// per em. `shows` holds the codes it draws: a glyph each, and the blanks, which advance the pen.
struct BuiltFont {
  Bytes file;
  CharacterSet shows;
};
// The font of line `index` of a sprite set, from its words (the file name at word 1).
BuiltFont FontSource_Build(const SourceFile& src, size_t index, const std::vector<std::string>& words);
// The fonts a build has made, by their path below the data folder ("menusystem/font1.fnt").
using BuiltFonts = std::map<std::string, CharacterSet>;

// A picture of words, NAME.lettering: its lines of text drawn from faces onto a canvas, cut
// into the tiles of a picture file.
Bytes LetteringSource_Build(const fs::path& path);

// ---- sprite sets and text tables ----
// Builds the sprites, pictures and fonts that NAME.sprites names (from the .img images and
// .lettering sources beside it) into `outFolder`, each under its own file name; the fonts it
// makes join `fonts` under `dataFolder`/FILE.
void SpriteSetSource_Build(const fs::path& path, const fs::path& outFolder, const std::string& dataFolder,
                           BuiltFonts* fonts);
// Builds NAME.texts (lines of a key and its text) into the resource container NAME.res. Its
// "fonts" line names the built fonts that draw its texts: a character one of them cannot show
// fails the build at the text's line.
void TextsSource_Build(const fs::path& path, const fs::path& outFolder, const BuiltFonts& fonts);

// ---- skeletons and animations ----
struct SkeletonSource {
  struct Anim {
    u32 index;
    std::string name;  // NAME.anim beside the skeleton, or the generated motion's name
    u32 line;
    std::vector<std::string> motion;  // a generated motion: its words after the name
    bool generated = false;
  };
  fs::path path;
  // A generated figure (the 'figure' line): its build ("male", "female"), height in metres and
  // what its hands carry, which the generated motions and meshes follow.
  std::string build;
  f32 height = 0;
  std::string carry;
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
// ---- generated figures ----
// The figure's bones by name, as the bodies' code numbers them: 0 to 3 the trunk, 4 the head
// with 5 above it, 8 to 13 and 14 to 19 the legs, 20 to 24 the right arm (22 the hand that holds
// the weapon), 25 to 29 the left arm.
constexpr u32 kFigureBones = 30;
// Fills the skeleton with a figure's bones for a build and a height (metres); false for an
// unknown build.
bool Figure_MakeSkeleton(SkeletonSource& skeleton, const std::string& build, f32 height);
// Whether `carry` names what a figure's hands can carry ("rifle", "pistol", "launcher", "empty").
bool Figure_IsCarry(const std::string& carry);
// The generated motion of a 'motion' line of a figure skeleton as the animation of its index;
// a fault names the skeleton's line.
BoneFileAnim Figure_MakeMotion(const SkeletonSource& skeleton, const SkeletonSource::Anim& motion);
// A figure's mesh: tapered boxes, each moving with one bone, at the skeleton's rest pose. The
// look names the textures: "top", "legs", "boots", "skin", "head" (with the headwear: helmet,
// cap, hair or bare) and optionally "gear" (vest, pack or tube) with theirs.
struct FigureBox {
  u16 bone;
  std::string texture;
  std::array<std::array<f32, 3>, 8> corners;  // world units; corner i is on the high side of x, y, z by bits 1, 2, 4
};
struct FigureLook {
  std::string top, legs, boots, skin, headwear, head, gear, gearTexture;
};
std::vector<FigureBox> Figure_MakeBoxes(const SkeletonSource& skeleton, const FigureLook& look);

// Hermite tangents of root translation keys from their neighbours (one-sided at the ends).
void AnimSource_SetTangents(std::vector<BoneFileTransKey>& keys);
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

// A navigation graph's nodes and links: NAME.dat with the shortest ways between its nodes.
fs::path GraphSource_Build(const fs::path& path, const fs::path& outFolder);

// ---- movies ----
void MovieSource_Build(const fs::path& path, const fs::path& outFolder);

// ---- light maps ----
// The stored light map (.olm) of a light-mapped mesh lit by a light from `direction` (towards
// the light) of `colour` and an ambient colour.
Bytes LightmapBake_Olm(const MeshDesc& mesh, const Vec3f& direction, const Vec3f& colour, const Vec3f& ambient);
// Builds NAME.lightmaps into NAME.res in `outFolder`, which is `dataFolder` below the data root
// (the entries are named as the game finds them).
void LightmapSource_Build(const fs::path& path, const fs::path& outFolder, const std::string& dataFolder);
