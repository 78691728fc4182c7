// The QVM assembler: turns ".qas" text (as the code generator writes it) into a ".qvm"
// program (format in core/script/qvm.h). A table-driven lexer whose token rules are
// patterns; each instruction is encoded in its shortest form; string constants and names
// are numbered in order of first use; labels are patched after the single pass.
//
// Every error is reported through QVMAsm_Error (fatal). Nothing is written to the ".qvm"
// unless the whole assembly succeeded, so a failed one leaves the old file in place.
#pragma once
#include <vector>

#include "core/types.h"

struct QVMAsmState;

constexpr u32 QVMASM_MAX_NAME = 127;
constexpr u32 QVMASM_MAX_STRING = 2047;

enum QVMAsmTokenId : i32 {
  QVMASM_TOKEN_NONE = 0,
  QVMASM_TOKEN_BLANK = 1,
  QVMASM_TOKEN_STRING = 2,
  QVMASM_TOKEN_HEX = 3,
  QVMASM_TOKEN_INT = 4,
  QVMASM_TOKEN_REAL = 5,
  QVMASM_TOKEN_COMMA = 6,
  QVMASM_TOKEN_OPEN = 7,
  QVMASM_TOKEN_CLOSE = 8,
  QVMASM_TOKEN_NAME = 9,
  QVMASM_TOKEN_LABEL = 10,
  QVMASM_TOKEN_NUMBERED_LABEL = 11,
  QVMASM_TOKEN_ADDRESS = 12,
};

// Assembles the ".qas" file into the ".qvm" file; the number of errors (0 on success).
i32 QVMAsm_Assemble(const char* qvmPath, const char* qasPath);
// The same from text in memory into a program image.
i32 QVMAsm_AssembleText(const char* text, u32 size, std::vector<u8>* image);
// Installs the encoders in the assemble column of the opcode matrix, leaving the other
// columns alone; called by the script system's start-up.
void QVMAsm_Init();

// Counts the error and ends the program with the fatal error showing the text.
[[noreturn]] void QVMAsm_Error(QVMAsmState* state, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Text between the quotes of a string token, with the escapes \n, \r, \t and \x (x itself);
// false when the token is not a quoted string.
bool QVMAsm_UnquoteString(char* out, u32 size, const char* token);
// Hexadecimal digits (after an optional "0x" or "@"); false when there are none or too many.
bool QVMAsm_ParseHex(const char* text, u32* value);
