// Pack sources: the pack's instances, each a named mesh. The meshes, the textures they name
// and the pack's tables follow from them.
#include <algorithm>
#include <map>
#include <set>

#include "tools/tolvar-content/content.h"
#include "world/models/virmodel.h"

namespace {

// An instance name is the name of a model's detail level (at most 15 characters).
constexpr size_t kInstanceNameMax = kVirModelNameSize - 1;
constexpr size_t kFileNameMax = 63;

// Keeps a mesh source after its first reading, so that later instances of the same mesh reuse its
// index and texture list without reading the file again.
struct BuiltMesh {
  u32 index;  // in MODS
  MeshSource source;
};

}  // namespace

// Builds a mesh or texture when a line first needs it and writes the pack after the last line has
// passed, so a mistake in a source throws before ModelPackFiles_Write is reached.
fs::path PackSource_Build(const fs::path& path, const fs::path& outFolder) {
  const SourceFile src(path);
  const std::string name = path.stem().string();
  if (!Content_IsName(name, kFileNameMax)) src.FailFile("'" + name + "' is not a pack name");
  const fs::path folder = path.parent_path();

  ModelPackFiles files;
  std::map<std::string, BuiltMesh> meshes;
  std::map<std::string, u32> textures;  // name -> index in TEXF and in GTT
  std::set<std::string> instances;
  for (size_t line = 0; line < src.LineCount(); ++line) {
    const std::vector<std::string> w = src.Words(line);
    if (w.empty()) continue;
    if (w[0] == "anim") {
      // A bone animation file that loads with the pack (from the game's animation folder).
      src.ExpectCount(line, w, 2);
      if (!Content_IsName(w[1], kFileNameMax)) src.Fail(line, "'" + w[1] + "' is not an animation file name");
      // A linear search over a plain list keeps the animation files in the order of their lines.
      if (std::find(files.pack.anims.begin(), files.pack.anims.end(), w[1]) != files.pack.anims.end())
        src.Fail(line, "animation file '" + w[1] + "' is given twice");
      files.pack.anims.push_back(w[1]);
      continue;
    }
    if (w[0] != "instance") src.Fail(line, "unknown line '" + w[0] + "'");
    src.ExpectCount(line, w, 3);
    const std::string& instance = w[1];
    const std::string& mesh = w[2];
    if (!Content_IsName(instance, kInstanceNameMax))
      src.Fail(line, "'" + instance + "' is not an instance name of at most 15 characters");
    if (!instances.insert(instance).second) src.Fail(line, "instance '" + instance + "' is given twice");
    if (!Content_IsName(mesh, kFileNameMax)) src.Fail(line, "'" + mesh + "' is not a mesh name");

    auto found = meshes.find(mesh);
    if (found == meshes.end()) {
      const fs::path meshPath = folder / "models" / (mesh + ".mesh");
      if (!fs::is_regular_file(meshPath)) src.Fail(line, "no mesh source " + meshPath.string());
      // The index is the list's size before the push on the next line, so the two must stay in
      // this order: the first mesh gets 0, the second 1.
      found = meshes.emplace(mesh, BuiltMesh{u32(files.pack.meshes.size()), MeshSource_Read(meshPath)}).first;
      files.pack.meshes.push_back(mesh);
      const MeshSource& m = found->second.source;
      for (size_t slot = 0; slot < m.textures.size(); ++slot) {
        const std::string& texture = m.textures[slot];
        if (textures.count(texture)) continue;
        const fs::path imagePath = folder / "textures" / (texture + ".img");
        if (!fs::is_regular_file(imagePath))
          throw ContentError(meshPath, m.textureLines[slot], "no image source " + imagePath.string());
        // The textures and gtt lists grow together, once per new texture name, so this one index
        // is right for both. Taking the size after the push would shift it by one.
        textures.emplace(texture, u32(files.pack.textures.size()));
        files.pack.textures.push_back(texture);
        files.pack.gtt.push_back({u32(files.pack.gtt.size()), -1});
        files.textures[texture] = TextureFile_WriteV11(ImageSource_Read(imagePath));
      }
      files.meshes[mesh] = MeshFile_Write(m.desc);
    }
    // The instance gets one index per texture slot of its mesh, in slot order. If the first mesh
    // names wood and iron (0 and 1) and the second iron and rust, the second's instances get 1 and
    // 2. The lookup cannot miss, as building the mesh entered its textures.
    PackInstance in{instance, found->second.index, {}};
    for (const std::string& texture : found->second.source.textures) in.gtt.push_back(textures.at(texture));
    files.pack.instances.push_back(std::move(in));
  }
  // A pack with nothing but anim lines ends here too.
  if (instances.empty()) src.FailFile("names no instance");

  const std::string failed = ModelPackFiles_Write(outFolder.string() + "/", name, files);
  if (!failed.empty()) throw ContentError(failed, 0, "cannot be written");
  return outFolder / (name + ".mtp");
}
