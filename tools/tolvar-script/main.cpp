/*
 * Runs one subcommand of a command-line tool. The name is looked up in a table, which also says
 * whether to start just the script system or the whole engine; the command then runs and the
 * matching stop follows. Messages from the hooks go to stderr, and the exit hook ends the process
 * with status 1.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "app/startup.h"
#include "core/error.h"
#include "core/file.h"
#include "core/memory.h"
#include "core/resource.h"
#include "core/script/codegen.h"
#include "core/script/disasm.h"
#include "core/script/qvm.h"
#include "core/script/qvm_asm.h"
#include "core/script/symbols.h"
#include "platform/localfile.h"
#include "tools/tolvar-script/tool.h"

namespace {

const ToolCommand kCommands[] = {
    {"compile", "FILE.qsc", Tool_Compile},
    {"disasm", "FILE.qvm", Tool_Disasm},
    {"run", "[--interpret] FILE.qsc|FILE.qvm", Tool_Run},
    {"level", "FILE.qsc|FILE.qvm", Tool_Level, true},
};

void Usage() {
  std::fprintf(stderr, "usage:\n");
  for (const ToolCommand& c : kCommands) std::fprintf(stderr, "  tolvar-script %s %s\n", c.name, c.usage);
}

void OnFatal(const char* text) {
  // Pushes out what the script has printed so far, so that the message appears after it when both
  // streams go to one place.
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", text);
}
void OnWarning(const char* text) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", text);
}
void OnExit() {
  // _Exit runs no destructors or exit handlers and need not flush streams, so buffered output
  // could be lost without this.
  std::fflush(stdout);
  std::_Exit(1);
}

}  // namespace

// The hooks go in first, so that errors raised during the later steps already reach them.
void Tool_Start() {
  Sys_SetFatalHook(OnFatal);
  Sys_SetWarningHook(OnWarning);
  Sys_SetExitHook(OnExit);
  Mem_Init();
  FS_Init();
  LocalDevice_Register();
  Resource_Init();
  Script_Init();
  QVM_InitOpcodeMatrix();
  Script_GenInit();
  QVMAsm_Init();
  Script_InitDisassembler();
}

void Tool_StartEngine() {
  Startup_Start();
  // The engine's start installs the program's error hooks; the tool keeps its own.
  Sys_SetFatalHook(OnFatal);
  Sys_SetWarningHook(OnWarning);
  Sys_SetExitHook(OnExit);
  Script_InitDisassembler();
}

void Tool_StopEngine() { Startup_Stop(); }

// Takes the systems down in the reverse of the order in which Tool_Start brought them up.
void Tool_Stop() {
  Script_Shutdown();
  Resource_Shutdown();
  LocalDevice_Unregister();
  FS_Shutdown();
}

// Moves the process into the file's folder, so relative host paths mean something else afterwards.
// "/a/b.qsc" changes to "/a" and gives "LOCAL:b.qsc"; an empty result means the folder could not
// be entered.
std::string Tool_LocalPath(const char* hostPath) {
  std::string path = hostPath;
  size_t slash = path.rfind('/');
  if (slash != std::string::npos) {
    std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    if (chdir(folder.c_str()) != 0) return "";
    path = path.substr(slash + 1);
  }
  return "LOCAL:" + path;
}

// Only the path is lowered, so the extension must be passed in lower case: "A.QSC" matches ".qsc".
bool Tool_HasExtension(const char* path, const char* extension) {
  size_t n = std::strlen(path), e = std::strlen(extension);
  if (n < e) return false;
  for (size_t i = 0; i < e; ++i) {
    char a = path[n - e + i], b = extension[i];
    if (a >= 'A' && a <= 'Z') a = (char)(a - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    Usage();
    return 2;
  }
  for (const ToolCommand& c : kCommands) {
    if (std::strcmp(argv[1], c.name) != 0) continue;
    c.wholeEngine ? Tool_StartEngine() : Tool_Start();
    // The command sees its own name as argv[0], so its arguments start at 1.
    int result = c.run(argc - 1, argv + 1);
    c.wholeEngine ? Tool_StopEngine() : Tool_Stop();
    return result;
  }
  std::fprintf(stderr, "tolvar-script: unknown command '%s'\n", argv[1]);
  Usage();
  return 2;
}
