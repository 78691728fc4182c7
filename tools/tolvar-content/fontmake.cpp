// tolvar-fontmake: the content tool's font maker on its own, for the fonts built into the
// program. It builds the one font of a sprite set and writes its bytes as the body of a C++
// array ("0x4b, 0x58, ...") that a source file includes. It needs only the core layer, so the
// build can run it before it compiles the layers that include its output.
#include <cstdio>
#include <fstream>
#include <system_error>

#include "tools/tolvar-content/content.h"

namespace {

void Make(const fs::path& set, const fs::path& out) {
  const SourceFile src(set);
  size_t fontLine = src.LineCount();
  for (size_t line = 0; line < src.LineCount(); ++line) {
    const std::vector<std::string> w = src.Words(line);
    if (w.empty()) continue;
    if (w[0] != "font") src.Fail(line, "a set built into the program holds only its font");
    if (fontLine != src.LineCount()) src.Fail(line, "a second font");
    fontLine = line;
  }
  if (fontLine == src.LineCount()) src.FailFile("no font");
  const BuiltFont font = FontSource_Build(src, fontLine, src.Words(fontLine));
  fs::path part = out;
  part += ".part";
  {
    std::ofstream o(part, std::ios::binary | std::ios::trunc);
    for (size_t i = 0; i < font.file.size(); ++i) {
      char byte[8];
      std::snprintf(byte, sizeof byte, "0x%02x,", font.file[i]);
      o << byte << ((i + 1) % 16 ? " " : "\n");
    }
    o << "\n";
    if (!o.flush()) {
      std::error_code ignored;
      fs::remove(part, ignored);
      throw ContentError(out, 0, "cannot be written");
    }
  }
  fs::rename(part, out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tolvar-fontmake SET OUT\n"
                         "  builds the one font of the sprite set SET into OUT as the bytes of a C++ array\n");
    return 2;
  }
  return Content_Report([&] { Make(argv[1], argv[2]); });
}
