#include <algorithm>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "tools/tolvar-content/content.h"

namespace {

// Sources that the packs read when they name them: never copied, never built alone.
bool IsIngredient(const fs::path& p) {
  return p.extension() == ".mesh" || p.extension() == ".img" || p.extension() == ".anim";
}

// Copied beside the target and renamed over it, as the built files are written: a failed copy
// leaves no partial file under the target's name.
void CopyFile(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::path part = to;
  part += ".part";
  try {
    fs::copy_file(from, part, fs::copy_options::overwrite_existing);
    fs::rename(part, to);
  } catch (const fs::filesystem_error&) {
    std::error_code ignored;
    fs::remove(part, ignored);
    throw;
  }
}

int Build(const fs::path& content, const fs::path& data) {
  if (!fs::is_directory(content)) throw ContentError(content, 0, "is not a folder");
  // In name order, so that a build does the same work in the same order every time.
  std::vector<fs::path> files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(content))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    const fs::path relative = fs::relative(file, content);
    if (file.filename() == "README.md" || IsIngredient(file)) continue;
    if (file.extension() == ".pack") {
      const fs::path out = data / relative.parent_path();
      fs::create_directories(out);
      PackSource_Build(file, out);
    } else if (file.extension() == ".sprites") {
      SpriteSetSource_Build(file, data / relative.parent_path());
    } else if (file.extension() == ".texts") {
      TextsSource_Build(file, data / relative.parent_path());
    } else if (file.extension() == ".lightmaps") {
      LightmapSource_Build(file, data / relative.parent_path(), relative.parent_path().generic_string());
    } else if (file.extension() == ".movie") {
      MovieSource_Build(file, data / relative.parent_path());
    } else if (file.extension() == ".skel") {
      SkeletonSource_Build(file, data / relative.parent_path());
    } else if (file.extension() == ".land") {
      TerrainSource_Build(file, data / relative.parent_path());
    } else {
      CopyFile(file, data / relative);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr,
                 "usage: tolvar-content CONTENT-FOLDER DATA-FOLDER\n"
                 "  builds the sources below CONTENT-FOLDER (.pack with the .mesh and .img files they\n"
                 "  name, .skel with the .anim files it names, .land terrains) into the engine's formats\n"
                 "  below DATA-FOLDER and copies every other file;\n"
                 "  content/README.md describes the source formats\n");
    return 2;
  }
  try {
    return Build(argv[1], argv[2]);
  } catch (const ContentError& e) {
    std::fprintf(stderr, "%s\n", e.what());
  } catch (const fs::filesystem_error& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
  return 1;
}
