/*
 * Tests how script files are loaded, compiled and run, using real files in a work folder. Scripts
 * report back through two globals: the bound variable `result` and the total kept by the Count
 * function. Together they show which version of a script ran and how many of its statements took
 * effect. Many tests set file times and the precompiled setting to steer Script_Load between
 * source and program, then inspect the files left on disk. The warning level decides whether a
 * script error ends in a fatal error or just in a return value and the error flag.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "core/file.h"
#include "core/resource.h"
#include "core/script/codegen.h"
#include "core/script/qvm.h"
#include "core/script/qvm_asm.h"
#include "core/script/scriptfile.h"
#include "core/script/symbols.h"
#include "platform/localfile.h"
#include "platform/settings.h"
#include "tests/support/fatal.h"
#include "tests/support/workdir.h"

namespace fs = std::filesystem;

namespace {

// Bound by address to the script variable `result`, so an assignment in a script is visible here
// at once.
i32 g_result;
i32 g_calls;

// Adds its first argument, or 1 without one, and returns the running total rather than the amount
// added. After Count(2), Count(3) returns 5.
ScriptValue* Count(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  g_calls += Script_HasArg(args, 0) ? Script_GetIntArg(args, 0) : 1;
  ScriptValue_SetInt(out, g_calls);
  return out;
}

class ScriptFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FS_Init();
    LocalDevice_Register();
    Resource_Init();
    Script_Init();
    QVM_InitOpcodeMatrix();
    QVMAsm_Init();
    Script_GenInit();
    Script_BindInt("result", &g_result);
    Script_RegisterIntFunction("Count", Count, 0, -1);
    App_SetPrecompiledScripts(false);
    g_result = 0;
    g_calls = 0;
  }
  void TearDown() override {
    // Tests change this setting and the warning level, so both are put back even when a test stops
    // early.
    App_SetPrecompiledScripts(false);
    Script_SetWarningLevelValue(1);
    Script_Shutdown();
    Resource_Shutdown();
    LocalDevice_Unregister();
    FS_Shutdown();
  }

  // Binary mode keeps the bytes exact, since tests compare whole files. A bare name here and the
  // same name behind "LOCAL:" refer to one file.
  static void Write(const std::string& name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
  }
  static std::string Read(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Sets a file's time relative to a fixed base.
  static void SetTime(const std::string& name, int seconds) {
    fs::last_write_time(name, base_ + std::chrono::seconds(seconds));
  }
  // Runs a record and gives the value the script left in `result` (-1 for no record).
  static i32 RunResult(ScriptRecord* record) {
    if (!record) return -1;
    // Cleared first, so a value left by an earlier run cannot pass for this one's.
    g_result = 0;
    EXPECT_TRUE(Script_Run(record));
    return g_result;
  }

  // "x.qvm" compiled from a source that sets result to 1, and "x.qsc" setting it to 2.
  static void MakeOldProgram() {
    Write("x.qsc", "result = 1;");
    ASSERT_TRUE(Script_Compile("LOCAL:x.qsc"));
    ASSERT_TRUE(fs::exists("x.qvm"));
    // The source is changed after compiling, so the outcome tells the two apart: 1 means the old
    // program ran, 2 means the new source did.
    Write("x.qsc", "result = 2;");
  }

  WorkDir work_{"tolvar-scriptfile"};
  // Lies an hour back, so files written during a test are newer than any time set through SetTime.
  static inline const fs::file_time_type base_ = fs::file_time_type::clock::now() - std::chrono::hours(1);
};

// With precompiled scripts on, the program alone counts and the source is ignored, even if newer.
// With the setting off, a valid program is used unless the source is newer; equal times favour the
// program. Otherwise the source is compiled and the program on disk replaced.
TEST_F(ScriptFileTest, LoadChoosesTheFormBySettingsPresenceAndAge) {
  enum Qvm { None, Older, Same, Newer, Garbage };
  struct Case {
    bool precompiled;
    bool source;
    Qvm qvm;
    i32 expected;  // the result the loaded script sets; -1 no record
    bool compiled;
    bool rebuilt;  // the .qvm on disk is the new source's
  } cases[] = {
      {true, true, None, -1, false, false},
      {true, true, Older, 1, true, false},
      {true, false, Newer, 1, true, false},
      {true, true, Garbage, -1, false, false},
      {false, true, None, 2, true, true},
      {false, true, Older, 2, true, true},
      {false, true, Same, 1, true, false},
      {false, true, Newer, 1, true, false},
      {false, true, Garbage, 2, true, true},
      {false, false, None, -1, false, false},
      {false, false, Older, 1, true, false},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(index++);
    fs::remove("x.qsc");
    fs::remove("x.qvm");
    if (c.qvm != None) {
      MakeOldProgram();
      // This file gets time 150 against the source's 100, so its age alone would select it. Its
      // content must be rejected, which leads to a rebuild, or to no record when only programs are
      // allowed.
      if (c.qvm == Garbage) Write("x.qvm", "VRAX not really a program");
      // Times are set after all writing, because writing a file changes its time.
      SetTime("x.qsc", 100);
      SetTime("x.qvm", c.qvm == Older ? 50 : c.qvm == Same ? 100 : 150);
    } else {
      Write("x.qsc", "result = 2;");
    }
    if (!c.source) fs::remove("x.qsc");
    std::string before = fs::exists("x.qvm") ? Read("x.qvm") : "";

    App_SetPrecompiledScripts(c.precompiled);
    ScriptRecord* record = Script_Load("LOCAL:x.qsc");
    EXPECT_EQ(record != nullptr, c.expected != -1);
    if (record) {
      EXPECT_EQ(record->compiled, c.compiled ? 1 : 0);
      // The record's path names the file that was really loaded, not the one asked for.
      EXPECT_STREQ(record->path, c.compiled ? "LOCAL:x.qvm" : "LOCAL:x.qsc");
    }
    EXPECT_EQ(RunResult(record), c.expected);
    // Rows that expect no record come here with null, so unloading null has to be accepted.
    Script_Unload(record);
    // Neither the assembler text nor the temporary program may remain after a load, whichever way
    // it went.
    EXPECT_FALSE(fs::exists("x.qas"));
    EXPECT_FALSE(fs::exists("x.qvm.new"));
    // A rebuilt program sets 2 where the old one set 1, so its bytes must differ. In the other
    // rows an existing program must stay untouched.
    if (c.rebuilt) {
      EXPECT_NE(Read("x.qvm"), before);
    } else if (!before.empty()) {
      EXPECT_EQ(Read("x.qvm"), before);
    }
  }
  // Every record was unloaded, so no resource may still be held.
  EXPECT_EQ(Resource_GetCount(), 0u);
}

// The assembler reports every failure as a fatal error; what can still fail without one is
// putting the checked program in place. Here the ".qvm" name is taken by a folder.
TEST_F(ScriptFileTest, FailedCompileFallsBackToTheSource) {
  ErrorCatcher catcher;
  Write("x.qsc", "result = 3; Count(1);");
  fs::create_directory("x.qvm");
  // The folder is made older than the source, so the loader decides to compile and runs into the
  // blocked name.
  SetTime("x.qvm", 0);
  SetTime("x.qsc", 100);

  // At level 0 the failed compile sets the error flag and loading continues with the source. At
  // level 1, further down, the same failure is fatal.
  Script_SetWarningLevelValue(0);
  ScriptRecord* record = Script_Load("LOCAL:x.qsc");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->compiled, 0);
  EXPECT_TRUE(Script_GetErrorFlag());
  EXPECT_EQ(RunResult(record), 3);
  EXPECT_EQ(g_calls, 1);
  Script_Unload(record);
  EXPECT_TRUE(fs::is_directory("x.qvm"));
  EXPECT_FALSE(fs::exists("x.qvm.new"));
  EXPECT_TRUE(fs::exists("x.qas"));  // kept for inspection

  EXPECT_FALSE(Script_Compile("LOCAL:x.qsc"));
  Script_SetWarningLevelValue(1);
  EXPECT_EQ(CatchFatal([] { Script_Compile("LOCAL:x.qsc"); }),
            "An error occured when compiling file: LOCAL:x.qsc");
  EXPECT_EQ(CatchFatal([] { Script_Load("LOCAL:x.qsc"); }),
            "An error occured when compiling file: LOCAL:x.qsc");
  EXPECT_TRUE(fs::is_directory("x.qvm"));
  EXPECT_EQ(Read("x.qsc"), "result = 3; Count(1);");
}

TEST_F(ScriptFileTest, CompileErrorsLeaveTheOldProgram) {
  ErrorCatcher catcher;
  MakeOldProgram();
  std::string old = Read("x.qvm");
  // Only the middle statement is wrong. A compile that kept the good ones would replace the old
  // program.
  Write("x.qsc", "result = 1; result = ; result = 3;");
  Script_SetWarningLevelValue(0);
  EXPECT_FALSE(Script_Compile("LOCAL:x.qsc"));
  EXPECT_EQ(Read("x.qvm"), old);
  EXPECT_FALSE(fs::exists("x.qas"));
  EXPECT_FALSE(Script_Compile("LOCAL:missing.qsc"));  // nothing to do
  EXPECT_FALSE(fs::exists("missing.qvm"));

  // Script_Load gives nothing for a source that does not parse.
  SetTime("x.qvm", 0);
  // The newer source forces a compile attempt. Unlike a program that cannot be put in place, a
  // parse error gives no record at all, neither the source nor the outdated program.
  SetTime("x.qsc", 100);
  EXPECT_EQ(Script_Load("LOCAL:x.qsc"), nullptr);
  EXPECT_EQ(Read("x.qvm"), old);

  Script_SetWarningLevelValue(1);
  EXPECT_NE(CatchFatal([] { Script_Compile("LOCAL:x.qsc"); }), "<no fatal error>");
  EXPECT_EQ(Read("x.qvm"), old);
}

TEST_F(ScriptFileTest, CompileUnloadAndLoadAgainGiveTheSameResults) {
  // The loop ends with result at 5 and calls Count with 1 to 5, which adds up to 15. The same two
  // numbers are expected from each way of loading.
  Write("s.qsc", "result = 0; while (result < 5) { result = result + 1; Count(result); }");
  ASSERT_TRUE(Script_Compile("LOCAL:s.qsc"));
  EXPECT_FALSE(fs::exists("s.qas"));
  App_SetPrecompiledScripts(true);
  // The second pass loads the program again after an unload, so nothing may depend on state left
  // by the first.
  for (int pass = 0; pass < 2; ++pass) {
    g_calls = 0;
    ScriptRecord* record = Script_Load("LOCAL:s.qsc");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->compiled, 1);
    EXPECT_EQ(RunResult(record), 5);
    EXPECT_EQ(g_calls, 15);
    g_calls = 0;
    EXPECT_EQ(RunResult(record), 5);  // a record runs any number of times
    EXPECT_EQ(g_calls, 15);
    Script_Unload(record);
  }
  ScriptRecord* memory = Script_CompileInMemory("LOCAL:s.qsc");
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(memory->compiled, 1);
  // Compiled code that was never written to disk keeps the path of its source.
  EXPECT_STREQ(memory->path, "LOCAL:s.qsc");
  g_calls = 0;
  EXPECT_EQ(RunResult(memory), 5);
  EXPECT_EQ(g_calls, 15);
  Script_Unload(memory);
  ScriptRecord* source = Script_LoadSource("LOCAL:s.qsc");
  g_calls = 0;
  EXPECT_EQ(RunResult(source), 5);
  EXPECT_EQ(g_calls, 15);
  Script_Unload(source);
  EXPECT_EQ(Resource_GetCount(), 0u);
}

TEST_F(ScriptFileTest, DefinitionScriptsRunOnce) {
  // One run adds 2 + 3 = 5. The first call compiles and leaves def.qvm, and the second uses that
  // program and runs it again, giving 10. The record is released inside the call.
  Write("def.qsc", "Count(2); Count(3);");
  EXPECT_TRUE(Script_RunOnce("LOCAL:def.qsc"));
  EXPECT_EQ(g_calls, 5);
  EXPECT_TRUE(fs::exists("def.qvm"));
  App_SetPrecompiledScripts(true);
  EXPECT_TRUE(Script_RunOnce("LOCAL:def.qsc"));
  EXPECT_EQ(g_calls, 10);
  EXPECT_FALSE(Script_RunOnce("LOCAL:none.qsc"));
  EXPECT_EQ(Resource_GetCount(), 0u);
}

TEST_F(ScriptFileTest, SourceRuns) {
  ErrorCatcher catcher;
  // An empty source is valid: it gives a record that runs successfully and does nothing.
  Write("e.qsc", "");
  ScriptRecord* empty = Script_LoadSource("LOCAL:e.qsc");
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(Script_Run(empty));
  EXPECT_FALSE(Script_GetErrorFlag());
  Script_Unload(empty);

  // A parse error in the third statement leaves the effects of the first two.
  Write("p.qsc", "Count(1);\nCount(10);\nCount(= 3);\nCount(100);\n");
  ScriptRecord* record = Script_LoadSource("LOCAL:p.qsc");
  Script_SetWarningLevelValue(0);
  EXPECT_FALSE(Script_Run(record));
  // Statements of a source take effect as they are reached: 1 + 10 = 11, and the 100 after the
  // error is not added.
  EXPECT_EQ(g_calls, 11);
  EXPECT_FALSE(Script_GetErrorFlag());  // cleared after the run
  Script_SetWarningLevelValue(1);
  EXPECT_EQ(CatchFatal([&] { Script_Run(record); }), "Syntax error in line 3, 'Count(= 3);'. Binary operator requires lvalue.");
  Script_Unload(record);

  // A division by zero sets the flag silently: the run stops after that statement.
  Write("d.qsc", "result = 1 / 0; Count(1);");
  record = Script_LoadSource("LOCAL:d.qsc");
  EXPECT_EQ(CatchFatal([&] { Script_Run(record); }), "An error occured in script file: LOCAL:d.qsc");
  Script_Unload(record);
}

TEST_F(ScriptFileTest, CompiledRunErrorsNameTheProgram) {
  ErrorCatcher catcher;
  // An unknown name is no compile error; it shows up when the statement runs.
  Write("u.qsc", "result = 1; nosuch = 2;");
  ASSERT_TRUE(Script_Compile("LOCAL:u.qsc"));
  ScriptRecord* record = Script_LoadCompiled("LOCAL:u.qvm");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(CatchFatal([&] { Script_Run(record); }),
            "Error in QVM program: LOCAL:u.qvm\r\nUnknown identifier: nosuch");
  Script_SetWarningLevelValue(0);
  EXPECT_FALSE(Script_Run(record));
  // Here the flag stays set after the failed run, whereas the parse error in an interpreted source
  // above leaves it cleared.
  EXPECT_TRUE(Script_GetErrorFlag());
  Script_Unload(record);
}

TEST_F(ScriptFileTest, ExpressionStrings) {
  ErrorCatcher catcher;
  EXPECT_EQ(Script_EvalIntString("2 + 3 * 4"), 14);
  // Count returns its total, so this gives 5 + 1 only because the total starts at 0.
  EXPECT_EQ(Script_EvalIntString("Count(5) + 1"), 6);
  // A text that does not parse and an unknown name are script errors: fatal while warnings
  // are on; at level 0 the error flag is set, a text that does not parse gives 0 and an unknown
  // name counts 0 in the rest of the expression.
  struct {
    const char* text;
    const char* fatal;
    i32 quiet;
  } errors[] = {{"NO_SUCH_CONSTANT", "Unknown identifier 'NO_SUCH_CONSTANT' in expression, line 1", 0},
                {"1 + NO_SUCH_CONSTANT", "Unknown identifier 'NO_SUCH_CONSTANT' in expression, line 1", 1},
                {"2 +", nullptr, 0}};
  for (const auto& e : errors) {
    SCOPED_TRACE(e.text);
    Script_SetWarningLevelValue(SCRIPT_WARNINGLEVEL_NORMAL);
    const std::string fatal = CatchFatal([&] { Script_EvalIntString(e.text); });
    if (e.fatal) EXPECT_EQ(fatal, e.fatal);
    else EXPECT_NE(fatal, "");
    Script_SetWarningLevelValue(SCRIPT_WARNINGLEVEL_NO_WARNINGS);
    // The fatal pass just before may have left the flag set, which would make the check below
    // prove nothing.
    Script_ClearErrorFlag();
    EXPECT_EQ(Script_EvalIntString(e.text), e.quiet);
    EXPECT_TRUE(Script_GetErrorFlag());
  }
  EXPECT_EQ(Script_ParseExprString(""), nullptr);
}

// The extension starts at the last dot of the file name. A dot in a folder name does not count,
// and a name without an extension gets the new one appended.
TEST_F(ScriptFileTest, ExtensionsAreReplacedInTheFileNameOnly) {
  char out[SCRIPT_PATH_SIZE];
  struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"LOCAL:a/b.qsc", "LOCAL:a/b.qvm"},
      {"LOCAL:my.dir/script", "LOCAL:my.dir/script.qvm"},
      {"LOCAL:x.y.qsc", "LOCAL:x.y.qvm"},
      {"MISSION:objects", "MISSION:objects.qvm"},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(Script_ReplaceExtension(out, sizeof out, c.path, ".qvm"));
    EXPECT_STREQ(out, c.expected);
  }
  std::string longPath = "LOCAL:" + std::string(120, 'a') + ".qsc";
  // The path has 135 characters, and 130 once the extension is replaced. The call must report
  // failure instead of giving a shortened path.
  EXPECT_FALSE(Script_ReplaceExtension(out, sizeof out, (longPath + "xxxxx").c_str(), ".qvm"));
}

}  // namespace
