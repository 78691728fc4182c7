// The content tool run on a small source tree: the tests write the sources below "content" in a
// fresh working folder and build them into "data".
#pragma once
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/need.h"
#include "tests/world/models/models_fixture.h"

// Writes a source file, making its folders.
inline void ContentTool_Write(const std::filesystem::path& path, const std::string& text) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}
// The tool run on "content" into "data" of the working folder: its exit code, its error text
// in *err.
inline int ContentTool_Build(const std::filesystem::path& tool, std::string* err) {
  const int status = std::system((tool.string() + " content data 2>err.txt").c_str());
  std::stringstream s;
  s << std::ifstream("err.txt").rdbuf();
  *err = s.str();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ContentToolRunTest : public ModelsTest {
 protected:
  void SetUp() override {
    // The tests start in the build folder: the tool's path is made absolute before the fixture
    // moves into its working folder.
    const char* bin = std::getenv("TOLVAR_BINARY_DIR");
    tool_ = std::filesystem::absolute(std::filesystem::path(bin ? bin : ".") / "tolvar-content");
    if (!std::filesystem::exists(tool_)) SKIP_MISSING("tolvar-content is not built");
    ModelsTest::SetUp();
  }
  static void Write(const std::filesystem::path& path, const std::string& text) { ContentTool_Write(path, text); }
  // The tool's exit code; its error text in *err.
  int Build(std::string* err) { return ContentTool_Build(tool_, err); }

  std::filesystem::path tool_;
};
