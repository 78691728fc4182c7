// tolvar-content's terrain sources: a small one becomes the six terrain files with the map's
// materials in the masks, and malformed ones are refused naming the file and line.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/types.h"
#include "tests/support/need.h"
#include "tests/support/workdir.h"

namespace {

namespace fs = std::filesystem;

// Runs the built tolvar-content as a separate process on small terrain sources and checks what it
// leaves on disk and on standard error. SetUp finds the tool, makes a work directory and writes
// the two textures that the sources name as materials g and r. Each test then writes terrain.land,
// calls Build and looks at the exit code first. After a good build the output is read back as raw
// bytes and text; after a refused one the error text must match exactly and no terrain.ctr may
// exist.
class TerrainSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("TOLVAR_BINARY_DIR");
    // Resolved before the work directory is made, so the path does not depend on the current
    // folder later on.
    tool_ = fs::absolute(fs::path(bin ? bin : ".") / "tolvar-content");
    if (!fs::exists(tool_)) SKIP_MISSING("tolvar-content is not built");
    work_ = std::make_unique<WorkDir>("terrainsource");
    // Both images must exist for the malformed cases as well: without g.img a case meant to fail
    // at its map row would already fail at its material line.
    Write("content/m/terrain/textures/g.img", "size 2 2\ncolour a 208020\npixels\naa\naa\n");
    Write("content/m/terrain/textures/r.img", "size 2 2\ncolour a 808080\npixels\naa\naa\n");
  }
  static void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // tool starts. Opening it truncates, so a later case replaces the source of the one before.
    std::ofstream(path, std::ios::binary) << text;
  }
  // Exit code and standard error of the tool on "content" into "data".
  std::pair<int, std::string> Build() {
    // The shell truncates err.txt on each run, so the text read back belongs to this run only.
    const std::string command = tool_.string() + " content data 2>err.txt";
    const int status = std::system(command.c_str());
    std::stringstream err;
    err << std::ifstream("err.txt").rdbuf();
    // system() returns a wait status, not an exit code. A run that did not exit normally gives -1,
    // which matches neither the 0 nor the 1 that the tests expect.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err.str()};
  }
  // A file that is missing or empty gives an empty string, so the caller's check on size or
  // content is what fails.
  static std::string Read(const fs::path& path) {
    std::stringstream s;
    s << std::ifstream(path, std::ios::binary).rdbuf();
    return s.str();
  }

  fs::path tool_;
  // Stays null when the tool is missing, since SetUp skips before making it.
  std::unique_ptr<WorkDir> work_;
};

// 32 x 16 metres east of the origin; rock on the map's right half.
const char* kSmall =
    "cells 4 2\ncorner 0 0\nbase 1\nhill 8 8 6 3\n"
    "material g 4 16 0\nmaterial r 2 8 5\nsun 0 0 1\nambient 64\nboxes 13 16 64\n"
    "key . 0\nkey # 1\nmap 4 2\n..##\n..##\n";

TEST_F(TerrainSourceTest, SourceBecomesTheTerrainFilesWithItsMapInTheMasks) {
  Write("content/m/terrain/terrain.land", kSmall);
  const auto [code, err] = Build();
  ASSERT_EQ(code, 0) << err;
  for (const char* ext : {".tex", ".lmp", ".bit", ".cmd", ".ctr", ".qsc"})
    EXPECT_TRUE(fs::exists(std::string("data/m/terrain/terrain") + ext)) << ext;
  // The sources themselves must not be copied into the output.
  EXPECT_FALSE(fs::exists("data/m/terrain/terrain.land"));
  EXPECT_FALSE(fs::exists("data/m/terrain/textures/g.img"));

  // One 64-metre box holds the terrain: one light map of 16 x 16 and one rock mask of 64 x 64
  // whose cells are set from x = 16 metres on, over the terrain's 16 metres of y.
  EXPECT_EQ(fs::file_size("data/m/terrain/terrain.lmp"), 4u + 256u);
  const std::string bit = Read("data/m/terrain/terrain.bit");
  // 3072 bytes come before the mask, which takes one bit for each of its 64 x 64 cells, 512 bytes,
  // making 3584 in all. This is an ASSERT because the cell lookups below index up to that size.
  ASSERT_EQ(bit.size(), 3072u + 64u * 64u / 8u);
  EXPECT_EQ(u8(bit[8]), 64);    // entry 0: n = 64
  EXPECT_EQ(u8(bit[20]), 0);    // entry 1: none
  // A row takes 8 bytes and the lowest bit is the leftmost cell. Cell (20, 16) is byte 3072 + 128
  // + 2 = 3202, bit 4.
  auto cell = [&](u32 i, u32 j) { return (u8(bit[3072 + j * 8 + i / 8]) >> (i & 7)) & 1; };
  // With one cell to the metre, these pairs sit on either side of the edges: 15 and 16 where the
  // rock begins, 31 and 32 where the terrain ends in x, and row 16 just past its end in y.
  EXPECT_EQ(cell(15, 0), 0);
  EXPECT_EQ(cell(16, 0), 1);
  EXPECT_EQ(cell(31, 15), 1);
  EXPECT_EQ(cell(32, 15), 0);
  EXPECT_EQ(cell(20, 16), 0);

  const std::string script = Read("data/m/terrain/terrain.qsc");
  // Material 1 is r, the second one in the source, and the 5 is the last number on its line. The
  // closing comma keeps 5 from matching a longer number such as 50.
  EXPECT_NE(script.find("CreateTerrainMaterial(1, 5,"), std::string::npos);
  EXPECT_NE(script.find("CreateTerrainTileMap(1, 1, 1,"), std::string::npos);
}

TEST_F(TerrainSourceTest, MalformedSourcesAreRefusedNamingFileAndLine) {
  const std::string land = "content/m/terrain/terrain.land";
  const std::string name = fs::path(land).string();
  // Errors with a line number belong to a single line; a missing 'cells' or 'map', too few map
  // rows and a height out of range concern the whole source and carry none. Keys count materials
  // from 0, so with a single material "key . 1" is already past the end.
  struct Case {
    std::string source, error;
  } cases[] = {
      {"cells 0 2\n", name + ":1: '0' is outside 1 to 256"},
      {"cells 4 2\ncorner 100 0\n", name + ":2: the corner is not a multiple of 32768 units"},
      {"cells 4 2\ncorner 0 0\nhill 1 1 0 2\n", name + ":3: a hill's radius must be above 0"},
      {"cells 4 2\ncorner 0 0\nmaterial stone 4 16 0\n", name + ":3: no image source content/m/terrain/textures/stone.img"},
      {"cells 4 2\ncorner 0 0\nsun 1 0 -1\n", name + ":3: the sun must stand above the horizon"},
      {"cells 4 2\ncorner 0 0\nboxes 11 100 64\n", name + ":3: light-map and mask sizes are 8, 16, 32, 64, 128 or 256"},
      {"cells 4 2\ncorner 0 0\nkey ab 0\n", name + ":3: a key is one character"},
      {"cells 4 2\ncorner 0 0\nmaterial g 4 16 0\nkey . 0\nmap 2 1\n.x\n", name + ":6: key 'x' has no material"},
      {"cells 4 2\ncorner 0 0\nmaterial g 4 16 0\nkey . 1\nmap 2 1\n..\n", name + ":6: key '.' names material 1 of 1"},
      {"cells 4 2\ncorner 0 0\nmaterial g 4 16 0\nkey . 0\nmap 2 2\n..\n", name + ": has 1 map rows, not 2"},
      {"cells 4 2\ncorner 0 0\nmaterial g 4 16 0\nkey . 0\nmap 2 1\n...\n", name + ":6: a map row of 3 keys, not 2"},
      {"cells 4 2\ncorner 0 0\nmaterial g 4 16 0\n", name + ": has no 'map'"},
      {"corner 0 0\n", name + ": gives no 'cells'"},
      {"cells 4 2\ncorner 0 0\nmaterial g 4 16 0\nhill 8 8 6 20\nkey . 0\nmap 1 1\n.\n",
       name + ": the height at 8.0, 5.3 metres is 12.74; the terrain holds 0 to 10.5 metres"},
      {"cells 4 2\ncorner 0 0\norigin 1000\n", name + ":3: the origin is not a multiple of 32768 units"},
      {"cells 4 2\ncorner 0 0\norigin 32768\nmaterial g 4 16 0\nhill 8 8 6 -20\nkey . 0\nmap 1 1\n.\n",
       name + ": the height at 8.0, 5.3 metres is -10.74; the terrain holds -8 to 10.5 metres"},
      {"cells 4 2\nslope 3\n", name + ":2: unknown line 'slope'"},
  };
  for (const Case& c : cases) {
    Write(land, c.source);
    const auto [code, err] = Build();
    EXPECT_EQ(code, 1) << c.source;
    // The whole of standard error is compared, so a refusal must print this one line and nothing
    // after it.
    EXPECT_EQ(err, c.error + "\n") << c.source;
    // The output folder is not cleared between cases: no case may ever write this file, and one
    // that did would make the later cases fail too.
    EXPECT_FALSE(fs::exists("data/m/terrain/terrain.ctr")) << c.source;
  }
}

}  // namespace
