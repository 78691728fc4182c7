// Any source that parses must compile: the generated assembly must assemble without an error
// and the program must load and list. Generator errors (a real out of range, a name too long
// for the assembler) end the input; an assembler error or a refused program is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/script/codegen.h"
#include "core/script/disasm.h"
#include "core/script/qvm.h"
#include "core/script/qvm_asm.h"
#include "core/script/symbols.h"

namespace {
struct FatalThrown {};
std::string g_lastFatal;
void OnFatal(const char* text) { g_lastFatal = text; }
void OnExit() { throw FatalThrown{}; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    Sys_SetFatalHook(OnFatal);
    Sys_SetExitHook(OnExit);
    Script_Init();
    QVM_InitOpcodeMatrix();
    QVMAsm_Init();
    Script_GenInit();
    Script_InitDisassembler();
    return true;
  }();
  (void)ready;
  if (size > 4096) return 0;
  Script_SetWarningLevelValue(0);
  std::string text;
  try {
    if (Script_GenerateAssemblyText(reinterpret_cast<const char*>(data), (u32)size, &text) != 0) return 0;
  } catch (const FatalThrown&) {
    return 0;
  }
  std::vector<u8> image;
  QVMInstance* vm = nullptr;
  try {
    if (QVMAsm_AssembleText(text.data(), (u32)text.size(), &image) != 0) __builtin_trap();
    vm = QVM_LoadImage(image.data(), (u32)image.size(), 0, 0);
    if (!vm) __builtin_trap();
    QVMDisasm_ListToString(vm);
  } catch (const FatalThrown&) {
    std::fprintf(stderr, "%s\n--- assembly ---\n%s\n", g_lastFatal.c_str(), text.c_str());
    __builtin_trap();
  }
  QVM_Free(vm);
  return 0;
}
