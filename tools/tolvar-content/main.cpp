#include <algorithm>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "tools/tolvar-content/content.h"

namespace {

// Sources that the packs read when they name them: never copied, never built alone.
bool IsIngredient(const fs::path& p) {
  return p.extension() == ".mesh" || p.extension() == ".img" || p.extension() == ".anim" || p.extension() == ".lettering";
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

void Build(const fs::path& content, const fs::path& data) {
  if (!fs::is_directory(content)) throw ContentError(content, 0, "is not a folder");
  // In name order, so that a build does the same work in the same order every time.
  std::vector<fs::path> files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(content))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  // The sprite sets first: the text tables are checked against the fonts they make.
  BuiltFonts fonts;
  for (const fs::path& file : files)
    if (file.extension() == ".sprites") {
      const fs::path folder = fs::relative(file, content).parent_path();
      SpriteSetSource_Build(file, data / folder, folder.generic_string(), &fonts);
    }
  for (const fs::path& file : files) {
    const fs::path relative = fs::relative(file, content);
    if (file.filename() == "README.md" || IsIngredient(file) || file.extension() == ".sprites") continue;
    if (file.extension() == ".pack") {
      const fs::path out = data / relative.parent_path();
      fs::create_directories(out);
      PackSource_Build(file, out);
    } else if (file.extension() == ".texts") {
      TextsSource_Build(file, data / relative.parent_path(), fonts);
    } else if (file.extension() == ".lightmaps") {
      LightmapSource_Build(file, data / relative.parent_path(), relative.parent_path().generic_string());
    } else if (file.extension() == ".movie") {
      MovieSource_Build(file, data / relative.parent_path());
    } else if (file.extension() == ".skel") {
      SkeletonSource_Build(file, data / relative.parent_path());
    } else if (file.extension() == ".land") {
      TerrainSource_Build(file, data / relative.parent_path());
    } else if (file.extension() == ".graph") {
      GraphSource_Build(file, data / relative.parent_path());
    } else {
      CopyFile(file, data / relative);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr,
                 "usage: tolvar-content CONTENT-FOLDER DATA-FOLDER\n"
                 "  builds the sources below CONTENT-FOLDER (.pack with the .mesh and .img files they\n"
                 "  name, .skel with the .anim files it names, .sprites with their images, faces and\n"
                 "  letterings, .texts, .land terrains, .graph AI graphs) into the engine's formats below\n"
                 "  DATA-FOLDER and copies every other file; content/README.md describes the source formats\n");
    return 2;
  }
  return Content_Report([&] { Build(argv[1], argv[2]); });
}
