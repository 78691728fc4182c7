// compile, disasm and run.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/script/disasm.h"
#include "core/script/qvm.h"
#include "core/script/scriptfile.h"
#include "core/script/symbols.h"
#include "tools/tolvar-script/tool.h"

namespace {

// The format must hold exactly one %s. The result is 1, so that a command can report and return
// its exit status in one statement.
int Fail(const char* format, const char* path) {
  std::fflush(stdout);
  std::fprintf(stderr, format, path);
  std::fputc('\n', stderr);
  return 1;
}

// ---- the symbols that exist only in this tool, for trying scripts out ----

constexpr int kVariables = 10;
constexpr u32 kStringSize = 256;
// The scripts' variables are bound to these arrays by address, so they have to outlive any script
// that runs; hence globals, which also start out as zeros and empty strings.
i32 g_ints[kVariables];
f64 g_reals[kVariables];
char g_strings[kVariables][kStringSize];

// Like the two printers below, fills the caller's result slot with a 0 and hands the same slot
// back, so the call has a value in a script.
ScriptValue* PrintInt(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  std::printf("%d\n", Script_GetIntArg(args, 0));
  ScriptValue_SetInt(out, 0);
  return out;
}

ScriptValue* PrintReal(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  // Nine significant digits without trailing zeros: 0.5 prints as 0.5, and a third as 0.333333333.
  std::printf("%.9g\n", Script_GetRealArg(args, 0));
  ScriptValue_SetInt(out, 0);
  return out;
}

ScriptValue* PrintString(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  static char text[4096];
  std::printf("%s\n", Script_GetStringArg(args, 0, text, sizeof text));
  ScriptValue_SetInt(out, 0);
  return out;
}

// Binds ten variables of each kind, i0 to i9, r0 to r9 and s0 to s9, and the three printing
// functions.
void RegisterToolSymbols() {
  char name[16];
  for (int i = 0; i < kVariables; ++i) {
    std::snprintf(name, sizeof name, "i%d", i);
    Script_BindInt(name, &g_ints[i]);
    std::snprintf(name, sizeof name, "r%d", i);
    Script_BindReal(name, &g_reals[i]);
    std::snprintf(name, sizeof name, "s%d", i);
    Script_BindString(name, g_strings[i], kStringSize);
  }
  Script_RegisterFunction("PrintInt", PrintInt, 0, 1);
  Script_RegisterFunction("PrintReal", PrintReal, 0, 1);
  Script_RegisterFunction("PrintString", PrintString, 0, 1);
}

}  // namespace

int Tool_Compile(int argc, char** argv) {
  if (argc != 2) return Fail("usage: tolvar-script compile %s", "FILE.qsc");
  std::string path = Tool_LocalPath(argv[1]);
  if (path.empty() || !Script_Compile(path.c_str()))
    return Fail("Couldn't compile script: %s", argv[1]);
  return 0;
}

int Tool_Disasm(int argc, char** argv) {
  if (argc != 2) return Fail("usage: tolvar-script disasm %s", "FILE.qvm");
  std::string path = Tool_LocalPath(argv[1]);
  // An empty path, from a folder that cannot be entered, takes the same way out as a file that
  // fails to load.
  ScriptRecord* record = path.empty() ? nullptr : Script_LoadCompiled(path.c_str());
  if (!record) return Fail("Failed to load QVM file: %s", argv[1]);
  QVMListing listing{};
  // Text arrives in pieces with a length, so it is copied by count. Carriage returns are dropped,
  // which leaves plain newlines in the output.
  listing.write = [](void*, const char* text, u32 length) {
    for (u32 i = 0; i < length; ++i)
      if (text[i] != '\r') std::fputc(text[i], stdout);
  };
  bool ok = QVMDisasm_List(&listing, record->program);
  // The listing reads the record's program, so the record is released after it.
  Script_Unload(record);
  std::fflush(stdout);
  return ok ? 0 : 1;
}

int Tool_Run(int argc, char** argv) {
  bool interpret = false;
  const char* file = nullptr;
  // The option may stand before or after the file. A second file name clears the first and ends
  // the loop, so the usage message below covers both too few and too many.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--interpret") == 0)
      interpret = true;
    else if (!file)
      file = argv[i];
    else
      file = nullptr, i = argc;
  }
  if (!file) return Fail("usage: tolvar-script run %s", "[--interpret] FILE.qsc|FILE.qvm");
  std::string path = Tool_LocalPath(file);
  if (path.empty()) return Fail("Couldn't load script: %s", file);
  // The tool's symbols are registered before the script is loaded, so they are in place when it
  // runs.
  RegisterToolSymbols();

  ScriptRecord* record = nullptr;
  const bool isCompiled = Tool_HasExtension(path.c_str(), ".qvm");
  char sourcePath[SCRIPT_PATH_SIZE];
  // Chooses among three ways to load: "--interpret a.qvm" reads a.qsc, a plain "a.qvm" is loaded
  // compiled, and a plain "a.qsc" is compiled in memory.
  if (interpret) {
    // The tree interpreter needs the source: a ".qvm" names the ".qsc" beside it.
    if (isCompiled && !Script_ReplaceExtension(sourcePath, sizeof sourcePath, path.c_str(), ".qsc"))
      return Fail("Couldn't load script: %s", file);
    record = Script_LoadSource(isCompiled ? sourcePath : path.c_str());
  } else if (isCompiled) {
    record = Script_LoadCompiled(path.c_str());
  } else {
    record = Script_CompileInMemory(path.c_str());  // always the source as it is now
  }
  if (!record) return Fail("Couldn't load script: %s", file);
  // A script that loads but fails in its run still gets unloaded, and the tool then returns 1.
  bool ok = Script_Run(record);
  Script_Unload(record);
  std::fflush(stdout);
  return ok ? 0 : 1;
}
