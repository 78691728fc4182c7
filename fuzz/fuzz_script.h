// Running a fuzz input as a definition script runs: the source compiled and assembled into a
// program, run with a step limit so that a loop in the input ends. A refused input (a fatal
// error, unwound as Refused) ends the run; the program is freed either way.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/script/codegen.h"
#include "core/script/qvm.h"
#include "core/script/qvm_asm.h"
#include "fuzz/fuzz_hooks.h"

inline void Fuzz_RunScriptSource(const uint8_t* data, size_t size, u32 stepLimit) {
  std::string text;
  std::vector<u8> image;
  QVMInstance* vm = nullptr;
  try {
    if (Script_GenerateAssemblyText(reinterpret_cast<const char*>(data), u32(size), &text) != 0) return;
    if (QVMAsm_AssembleText(text.data(), u32(text.size()), &image) != 0) return;
    vm = QVM_LoadImage(image.data(), u32(image.size()), 0, 0);
    if (!vm) return;
    vm->stepLimit = stepLimit;
    QVM_Run(vm);
  } catch (const Refused&) {
  }
  if (vm) QVM_Free(vm);
}
