// The tolvar-script program as the content build and level designers call it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/need.h"

namespace fs = std::filesystem;

namespace {

// The code is the exit status, or -1 if the program did not exit normally, for example when a
// signal ended it.
struct Result {
  int code;
  std::string out, err;
};

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the variable the tool is looked for in the current folder.
    const char* bin = std::getenv("TOLVAR_BINARY_DIR");
    tool_ = fs::path(bin ? bin : ".") / "tolvar-script";
    if (!fs::exists(tool_)) SKIP_MISSING("tolvar-script is not built");
    // mkdtemp writes the final name into this array, so it cannot be a string constant.
    char pattern[] = "/tmp/tolvar-tool-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // This also runs after a skipped SetUp, when no folder was made and the path is still empty.
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  Result Run(const std::string& args) {
    fs::path out = dir_ / ".out", err = dir_ / ".err";
    // The line goes through the shell unquoted, so arguments and paths must hold no spaces or
    // shell characters.
    std::string command = tool_.string() + " " + args + " >" + out.string() + " 2>" + err.string();
    int status = std::system(command.c_str());
    Result r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
    // The captured output is removed at once, so a listing of the folder shows just what the tool
    // and the test put there.
    fs::remove(out);
    fs::remove(err);
    return r;
  }
  fs::path Write(const std::string& name, const std::string& text) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

  fs::path tool_, dir_;
};

// Covers a loop, a branch, string joining with an escape, and real arithmetic, so the machine and
// the interpreter are compared on each of them.
constexpr const char* kDemo =
    "// counts and prints\n"
    "i0 = 0; r0 = 0.5; s0 = \"n=\";\n"
    "while (i0 < 3) { i0 = i0 + 1; PrintInt(i0 * 10); }\n"
    "if (i0 == 3) PrintString(s0 + \"three\\tok\"); else PrintString(\"no\");\n"
    "r1 = r0 * 3.0; PrintReal(r1); PrintReal(1.0 / 3.0);\n";

TEST_F(ToolTest, CompileWritesTheProgramBesideTheSource) {
  fs::path source = Write("demo.qsc", kDemo);
  Result r = Run("compile " + source.string());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "demo.qvm"));
  EXPECT_FALSE(fs::exists(dir_ / "demo.qas"));
  EXPECT_EQ(Slurp(source), kDemo);

  Result listing = Run("disasm " + (dir_ / "demo.qvm").string());
  EXPECT_EQ(listing.code, 0);
  EXPECT_NE(listing.out.find("00000000  PUSHIIB   i0\n"), std::string::npos) << listing.out;
  EXPECT_NE(listing.out.find("CALL      (@"), std::string::npos);
  // The tool's listing uses plain newlines, with no carriage returns.
  EXPECT_EQ(listing.out.find('\r'), std::string::npos);
}

TEST_F(ToolTest, MachineAndInterpreterPrintTheSame) {
  fs::path source = Write("demo.qsc", kDemo);
  Result interpreted = Run("run --interpret " + source.string());
  EXPECT_EQ(interpreted.code, 0) << interpreted.err;
  // The interpreter's last line differs from the machine's in the final digits, so it works with
  // more than single precision. 0.5 * 3.0 is exact in both.
  EXPECT_EQ(interpreted.out, "10\n20\n30\nn=three\tok\n1.5\n0.333333333\n");
  Result compiled = Run("run " + source.string());
  EXPECT_EQ(compiled.code, 0) << compiled.err;
  // Reals are single precision on the machine.
  EXPECT_EQ(compiled.out, "10\n20\n30\nn=three\tok\n1.5\n0.333333343\n");
  EXPECT_FALSE(fs::exists(dir_ / "demo.qvm"));  // compiled in memory
  ASSERT_EQ(Run("compile " + source.string()).code, 0);
  Result program = Run("run " + (dir_ / "demo.qvm").string());
  EXPECT_EQ(program.out, compiled.out);
}

TEST_F(ToolTest, ErrorsExitWithOneAndTheirText) {
  fs::path good = Write("x.qsc", "i0 = 1;");
  ASSERT_EQ(Run("compile " + good.string()).code, 0);
  std::string program = Slurp(dir_ / "x.qvm");

  // Overwrites the good source while its program stays beside it. The failed compile must leave
  // both files as they are and add no others.
  fs::path bad = Write("x.qsc", "i0 = ;\n");
  Result r = Run("compile " + bad.string());
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Syntax error in line 1"), std::string::npos) << r.err;
  EXPECT_EQ(Slurp(bad), "i0 = ;\n");
  EXPECT_EQ(Slurp(dir_ / "x.qvm"), program);
  for (auto& entry : fs::directory_iterator(dir_))
    EXPECT_TRUE(entry.path().filename() == "x.qsc" || entry.path().filename() == "x.qvm") << entry.path();

  // The name is looked up only when its statement runs, so the first statement has already
  // printed. The two ways of running word the error differently.
  fs::path unknown = Write("u.qsc", "PrintInt(1); i0 = nosuch;");
  r = Run("run " + unknown.string());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "1\n");
  EXPECT_NE(r.err.find("Unknown identifier: nosuch"), std::string::npos) << r.err;
  r = Run("run --interpret " + unknown.string());
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Unknown identifier 'nosuch' in expression, line 1"), std::string::npos) << r.err;

  EXPECT_EQ(Run("compile " + (dir_ / "missing.qsc").string()).code, 1);
  EXPECT_EQ(Run("disasm " + (dir_ / "x.qsc").string()).code, 1);  // not a program
  // An unknown command exits with 2, which sets wrong usage apart from a failed operation, which
  // exits with 1.
  EXPECT_EQ(Run("frobnicate").code, 2);
}

}  // namespace
