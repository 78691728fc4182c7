/*
 * Turns QVM bytecode into a text listing, one instruction at a time. QVMDisasm_Init must first put
 * a printer into the disassemble slot of the opcode matrix. QVMDisasm_List then writes the offset
 * and mnemonic itself and calls the printer through that slot for the operands. The QVMListing is
 * the shared state: printers read their operands at its pc, write through its callback and move pc
 * on, and the walk checks each move against the returned length.
 */
#include "core/script/disasm.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/error.h"
#include "core/script/codegen.h"
#include "core/script/qvm.h"

namespace {

QVMListing* Listing(void* a) { return static_cast<QVMListing*>(a); }
QVMInstance* Instance(void* b) { return static_cast<QVMInstance*>(b); }

u32 ReadU32(const u8* p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }
u16 ReadU16(const u8* p) { return (u16)(p[0] | p[1] << 8); }

void WriteRaw(QVMListing* listing, const char* text, u32 length) {
  if (listing->write && length) listing->write(listing->user, text, length);
}

// The operand bytes of the instruction at pc, or null when it does not fit the code.
const u8* Operands(QVMListing* listing, QVMInstance* vm, u32 bytes) {
  // The first test keeps the subtraction in the second from wrapping, because pc is then at most
  // codeSize - 1.
  if (listing->pc >= vm->codeSize || vm->codeSize - listing->pc - 1 < bytes) return nullptr;
  return vm->code + listing->pc + 1;
}

i32 Truncated(QVMListing* listing, QVMInstance* vm) {
  QVMDisasm_Write(listing, "<truncated>\r\n");
  // Consumes everything that is left, so pc lands on codeSize and the loop in QVMDisasm_List
  // cannot read on from the middle of an instruction.
  u32 rest = vm->codeSize > listing->pc ? vm->codeSize - listing->pc : 0;
  listing->pc += rest;
  return (i32)rest;
}

i32 Advance(QVMListing* listing, u32 length) {
  listing->pc += length;
  return (i32)length;
}

}  // namespace

void QVMDisasm_Write(QVMListing* listing, const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return;
  // vsnprintf returns the length the full text would have had, so longer output is cut to the 511
  // characters the buffer really holds.
  WriteRaw(listing, buffer, (u32)n < sizeof buffer ? (u32)n : (u32)sizeof buffer - 1);
}

void QVMDisasm_WriteEscaped(QVMListing* listing, const char* text) {
  std::string quoted;
  // Goes round the 512-byte buffer of QVMDisasm_Write, so a long string constant is listed whole.
  Script_GenQuoteString(&quoted, text, (u32)std::strlen(text));
  WriteRaw(listing, quoted.data(), (u32)quoted.size());
}

i32 QVMDisasm_PrintNone(void* a, void*, u32) {
  QVMDisasm_Write(Listing(a), "\r\n");
  return Advance(Listing(a), 1);
}

i32 QVMDisasm_PrintInt(void* a, void* b, u32) {
  const u8* p = Operands(Listing(a), Instance(b), 4);
  if (!p) return Truncated(Listing(a), Instance(b));
  QVMDisasm_Write(Listing(a), "%d\r\n", (i32)ReadU32(p));
  return Advance(Listing(a), 5);
}

i32 QVMDisasm_PrintByte(void* a, void* b, u32) {
  const u8* p = Operands(Listing(a), Instance(b), 1);
  if (!p) return Truncated(Listing(a), Instance(b));
  // The cast to i8 restores the sign: operand byte FF prints as -1, not 255.
  QVMDisasm_Write(Listing(a), "%d\r\n", (int)(i8)p[0]);
  return Advance(Listing(a), 2);
}

i32 QVMDisasm_PrintWord(void* a, void* b, u32) {
  const u8* p = Operands(Listing(a), Instance(b), 2);
  if (!p) return Truncated(Listing(a), Instance(b));
  QVMDisasm_Write(Listing(a), "%d\r\n", (int)(i16)ReadU16(p));
  return Advance(Listing(a), 3);
}

i32 QVMDisasm_PrintReal(void* a, void* b, u32) {
  const u8* p = Operands(Listing(a), Instance(b), 4);
  if (!p) return Truncated(Listing(a), Instance(b));
  u32 bits = ReadU32(p);
  f32 value;
  // Copies the bit pattern, since a numeric cast would convert the integer's value instead.
  std::memcpy(&value, &bits, 4);
  char text[128];
  if (Script_GenFormatReal(text, sizeof text, value))
    QVMDisasm_Write(Listing(a), "%s\r\n", text);
  else
    QVMDisasm_Write(Listing(a), "%f\r\n", (double)value);
  return Advance(Listing(a), 5);
}

i32 QVMDisasm_PrintString(void* a, void* b, u32 code) {
  QVMListing* listing = Listing(a);
  QVMInstance* vm = Instance(b);
  // Raised before any operand is read, as this printer decodes no operand form for PUSHI.
  if (code == QVM_PUSHI) Sys_Fatal("Opcode not implemented for PUSHSTRING");
  u32 bytes = 4;
  if (code == QVM_PUSHSIB || code == QVM_PUSHIIB) bytes = 1;
  if (code == QVM_PUSHSIW || code == QVM_PUSHIIW) bytes = 2;
  const u8* p = Operands(listing, vm, bytes);
  if (!p) return Truncated(listing, vm);
  // Table indexes are unsigned, unlike the values in QVMDisasm_PrintByte: byte FF means entry 255.
  u32 index = bytes == 1 ? p[0] : bytes == 2 ? ReadU16(p) : ReadU32(p);
  bool isName = code == QVM_PUSHII || code == QVM_PUSHIIB || code == QVM_PUSHIIW;
  // Opcodes of the PUSHII family index the name table and print bare text; the others index the
  // string table and print quoted. An index without text leaves the operand blank, but the
  // instruction is still stepped over.
  const char* text = QVM_GetTableString(isName ? &vm->names : &vm->strings, index);
  if (text) {
    if (isName)
      QVMDisasm_Write(listing, "%s", text);
    else
      QVMDisasm_WriteEscaped(listing, text);
  }
  QVMDisasm_Write(listing, "\r\n");
  return Advance(listing, 1 + bytes);
}

i32 QVMDisasm_PrintAddress(void* a, void* b, u32) {
  QVMListing* listing = Listing(a);
  const u8* p = Operands(listing, Instance(b), 4);
  if (!p) return Truncated(listing, Instance(b));
  // The operand counts from the end of this 5-byte instruction. At pc 10 hex with operand 3 the
  // target is 10 + 5 + 3 = 18 hex; backward jumps work because the u32 sum wraps.
  QVMDisasm_Write(listing, "@%08X\r\n", listing->pc + 5 + ReadU32(p));
  return Advance(listing, 5);
}

i32 QVMDisasm_PrintCall(void* a, void* b, u32) {
  QVMListing* listing = Listing(a);
  QVMInstance* vm = Instance(b);
  const u8* p = Operands(listing, vm, 4);
  if (!p) return Truncated(listing, vm);
  u32 count = ReadU32(p);
  // The 64-bit product keeps a huge count from wrapping to a small size. The subtraction cannot
  // wrap, because Operands has already found 5 bytes at pc.
  if ((u64)count * 4 > vm->codeSize - listing->pc - 5) return Truncated(listing, vm);
  QVMDisasm_Write(listing, "(");
  for (u32 i = 0; i < count; ++i) {
    if (i > 0) {
      QVMDisasm_Write(listing, ", ");
      // Breaks the line before the 6th, 11th and later addresses, so each row holds at most five.
      if (i % 5 == 0) QVMDisasm_Write(listing, "\r\n%*s", (int)(listing->column + 2), "");
    }
    QVMDisasm_Write(listing, "@%08X", ReadU32(p + 4 + 4 * i));
  }
  QVMDisasm_Write(listing, ")\r\n");
  // One opcode byte, four for the count and four per address: two arguments make 13 bytes.
  return Advance(listing, 5 + 4 * count);
}

void QVMDisasm_Init() {
  // PUSHS keeps the matrix's "Instruction not implemented." routine: the assembler never
  // writes inline texts.
  for (u32 code = 0; code < QVM_OPCODE_COUNT; ++code)
    if (code != QVM_PUSHS) QVM_SetOpcodeHandler(code, QVM_SLOT_DISASSEMBLE, QVMDisasm_PrintNone);
  // These calls replace the plain printer set by the loop above, so they have to come after it.
  QVM_SetOpcodeHandler(QVM_PUSH, QVM_SLOT_DISASSEMBLE, QVMDisasm_PrintInt);
  QVM_SetOpcodeHandler(QVM_PUSHB, QVM_SLOT_DISASSEMBLE, QVMDisasm_PrintByte);
  QVM_SetOpcodeHandler(QVM_PUSHW, QVM_SLOT_DISASSEMBLE, QVMDisasm_PrintWord);
  QVM_SetOpcodeHandler(QVM_PUSHF, QVM_SLOT_DISASSEMBLE, QVMDisasm_PrintReal);
  for (u32 code : {QVM_PUSHSI, QVM_PUSHSIB, QVM_PUSHSIW, QVM_PUSHI, QVM_PUSHII, QVM_PUSHIIB,
                   QVM_PUSHIIW})
    QVM_SetOpcodeHandler(code, QVM_SLOT_DISASSEMBLE, QVMDisasm_PrintString);
  for (u32 code : {QVM_BRA, QVM_BF, QVM_BT})
    QVM_SetOpcodeHandler(code, QVM_SLOT_DISASSEMBLE, QVMDisasm_PrintAddress);
  QVM_SetOpcodeHandler(QVM_CALL, QVM_SLOT_DISASSEMBLE, QVMDisasm_PrintCall);
}

void Script_InitDisassembler() { QVMDisasm_Init(); }

bool QVMDisasm_List(QVMListing* listing, QVMInstance* vm) {
  listing->pc = 0;
  // Matches the head printed below: 8 hex digits, 2 spaces and a mnemonic padded to 10.
  listing->column = 20;
  while (listing->pc < vm->codeSize) {
    u32 pc = listing->pc;
    u32 code = vm->code[pc];
    QVMDisasm_Write(listing, "%08X  %-10s", pc, QVM_GetOpcodeName(code));
    if (code == QVM_PUSHS) Sys_Fatal("Instruction not implemented.");
    if (code >= QVM_OPCODE_COUNT) {
      // An unknown byte has no matrix row to call, so it is listed as a one-byte instruction and
      // the walk resumes at the next byte.
      QVMDisasm_PrintNone(listing, vm, code);
      continue;
    }
    i32 length = QVM_CallOpcodeHandler(code, QVM_SLOT_DISASSEMBLE, listing, vm);
    if (length <= 0 || listing->pc != pc + (u32)length) {
      // Not installed: fall back on the plain form so that the walk goes on.
      listing->pc = pc;
      QVMDisasm_PrintNone(listing, vm, code);
    }
    // Uses the saved pc, since listing->pc has already moved past the instruction.
    if (QVM_InstructionLength(vm->code, vm->codeSize, pc) == 0) return false;
  }
  return true;
}

std::string QVMDisasm_ListToString(QVMInstance* vm) {
  std::string text;
  QVMListing listing{};
  listing.user = &text;
  listing.write = [](void* user, const char* t, u32 n) {
    auto* s = static_cast<std::string*>(user);
    // Drops the CR of each CR LF, so the returned string has plain LF line ends. The result of
    // QVMDisasm_List is not passed on; a cut-off program shows only in the text.
    for (u32 i = 0; i < n; ++i)
      if (t[i] != '\r') s->push_back(t[i]);
  };
  QVMDisasm_List(&listing, vm);
  return text;
}
