// The whole program on the wiring test's level, which places one of every level object type:
// the demo's data with a second mission, "missions/wiring", whose level file, soldiers' scripts
// and vehicles come from tests/app/wiring/level. Its model pack is the demo's with the
// vehicles added, built by the content tool; the vehicles' physics types join the shipped ones.
// The test's actions watch the running level at every clock read until it has ticked as far as
// they need.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/flow.h"
#include "game/game.h"
#include "game/shell/levelflow.h"
#include "tests/app/driven_program.h"
#include "tests/support/graph_files.h"

class WiringLevelTest : public DrivenProgramTest {
 protected:
  explicit WiringLevelTest(const char* workName = "tolvar-wiring") : DrivenProgramTest(workName) {}

  // The level's soldiers' brains (each reads the mission script of its own id) and graphs.
  static constexpr int kBrains[] = {111, 115, 118, 121, 206};
  static constexpr int kGraphs[] = {300, 303};

  void SetUp() override {
    DrivenProgramTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    namespace fs = std::filesystem;
    const fs::path source = std::getenv("TOLVAR_SOURCE_DIR");
    const fs::path level = source / "tests/app/wiring/level", demo = source / "content/missions/demo";
    const char* binary = std::getenv("TOLVAR_BINARY_DIR");
    const fs::path build = fs::absolute(binary ? binary : ".");
    // Runs a tool of the build on the work folder; false (with its output in content.log) on failure.
    auto tool = [&](const char* name, const std::string& arguments) {
      return std::system(("'" + (build / name).string() + "' " + arguments + " >>content.log 2>&1").c_str()) == 0;
    };
    auto log = [] { return std::string(std::istreambuf_iterator<char>(std::ifstream("content.log").rdbuf()), {}); };

    // The mission's pack: the demo's models and the vehicles, with the skeletons' sources the
    // skinned meshes read (the build makes the same animation files again).
    const fs::path sources = "wiring_sources/missions/wiring";
    const auto tree = fs::copy_options::recursive | fs::copy_options::overwrite_existing;
    fs::create_directories(sources);
    fs::create_directories("wiring_sources/common");
    fs::copy(demo / "models", sources / "models", tree);
    fs::copy(demo / "textures", sources / "textures", tree);
    fs::copy(level / "models", sources / "models", tree);
    fs::copy(source / "content/common/anims", "wiring_sources/common/anims", tree);
    std::ofstream(sources / "wiring.pack") << std::ifstream(demo / "demo.pack").rdbuf()
                                           << std::ifstream(level / "vehicles.pack").rdbuf();
    ASSERT_TRUE(tool("tolvar-content", "wiring_sources .")) << "the wiring pack did not build:\n" << log();

    // The mission's data: the demo's terrain and sky, the level, the soldiers' scripts and graphs.
    const fs::path mission = "missions/wiring";
    fs::copy("missions/demo", mission, fs::copy_options::recursive | fs::copy_options::skip_existing);
    for (const char* name : {"objects.qsc", "objects.qvm", "mission.qsc", "mission.qvm"}) fs::remove(mission / name);
    std::vector<fs::path> scripts = {mission / "mission.qsc", mission / "objects.qsc", mission / "sub.qsc",
                                     "physicsobj/wiring.qsc"};
    for (const char* name : {"mission.qsc", "objects.qsc", "sub.qsc"})
      fs::copy_file(level / name, mission / name, fs::copy_options::overwrite_existing);
    fs::copy_file(level / "physicsobj.qsc", "physicsobj/wiring.qsc");
    fs::create_directories(mission / "AI");
    for (int id : kBrains) {
      scripts.push_back(mission / "AI" / (std::to_string(id) + ".qsc"));
      std::ofstream(scripts.back()) << "AIFunction_DefaultHandler();\n";
    }
    fs::create_directories(mission / "graphs");
    for (int id : kGraphs) {
      const Bytes file = GraphFileWriter()
                             .Magic()
                             .IntField("nMaxNodes", 16)
                             .Node(0, 0, 40960, 4096, 0, 20, -1, "")
                             .Node(1, 16384, 40960, 4096, 0, 20, -1, "")
                             .Link(0, 1, 0)
                             .Take();
      std::ofstream(mission / "graphs" / ("graph" + std::to_string(id) + ".dat"), std::ios::binary)
          .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }
    for (const fs::path& script : scripts)
      ASSERT_TRUE(tool("tolvar-script", "compile '" + script.string() + "'")) << script << ":\n" << log();
  }

  // Runs the wiring mission; `watch` is called at every clock read while the level runs, with
  // the level flow's tick count, until it returns true or the read limit passes; then the
  // program is asked to quit.
  int RunLevel(const std::function<bool(i32 tick)>& watch, std::string* err, u32 readLimit = 40000) {
    bool done = false;
    for (u32 r = 1; r <= readLimit; ++r)
      g_drivenActions[r] = [&, r] {
        if (done) return;
        if (r == readLimit || (Game_GetTask() && LevelFlow_GetCurrent() && watch(LevelFlow_GetTickCount()))) {
          done = true;
          Flow_PostEvent(FLOW_EVENT_QUIT);
        }
      };
    return Run({"Window", "Level9"}, err);
  }
};
