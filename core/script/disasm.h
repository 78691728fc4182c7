// QVM disassembler: the operand printers of slot 3 of the opcode matrix and a listing that
// walks a loaded program, printing each instruction's offset, mnemonic (slot 1) and operands.
#pragma once
#include <string>

#include "core/types.h"

struct QVMInstance;

// Where a listing goes. Every printer writes its text ending in CR LF.
struct QVMListing {
  void (*write)(void* user, const char* text, u32 length);
  void* user;
  u32 column;  // where the operand text starts; wrapped CALL lists indent to column + 2
  u32 pc;      // offset of the instruction being printed; each printer advances it
};

// Fills slot 3 of all 49 opcodes.
void QVMDisasm_Init();
void Script_InitDisassembler();

// Printers (a = QVMListing*, b = QVMInstance*): print the operands at listing->pc, advance
// pc past the instruction and return its length.
i32 QVMDisasm_PrintNone(void* listing, void* instance, u32 code);
i32 QVMDisasm_PrintInt(void* listing, void* instance, u32 code);
i32 QVMDisasm_PrintByte(void* listing, void* instance, u32 code);
i32 QVMDisasm_PrintWord(void* listing, void* instance, u32 code);
i32 QVMDisasm_PrintReal(void* listing, void* instance, u32 code);
i32 QVMDisasm_PrintString(void* listing, void* instance, u32 code);
i32 QVMDisasm_PrintAddress(void* listing, void* instance, u32 code);
i32 QVMDisasm_PrintCall(void* listing, void* instance, u32 code);

void QVMDisasm_Write(QVMListing* listing, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// A string in double quotes with the assembler's escapes (\t \n \r \" \\).
void QVMDisasm_WriteEscaped(QVMListing* listing, const char* text);

// The whole program, one instruction a line: "%08X  MNEMONIC  operands". False when an
// instruction runs past the end of the code (the listing stops there with a note).
bool QVMDisasm_List(QVMListing* listing, QVMInstance* instance);
std::string QVMDisasm_ListToString(QVMInstance* instance);
