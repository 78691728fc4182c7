// The QVM: the stack machine that runs compiled scripts (".qvm" programs), and the program
// file format. Values on the stack carry a type tag; strings live on the stack itself.
// Registered C functions get their arguments unevaluated: each argument is a block of code
// inside the program that the function runs, nested on the same instance, when it asks.
//
// Every loaded image is checked whole before it is used: a program that passes QVM_Load can
// only stop with one of the machine's errors, never read or write outside its instance.
#pragma once
#include "core/script/symbols.h"
#include "core/types.h"

// ---------------------------------------------------------------------------------------
// File format. All words are 32-bit little-endian. After the header, in this order: the
// name offset table (one u32 per name: its offset in the name text), the name text (each
// name ends in a zero byte), the string offset table, the string text, the code.
constexpr char QVM_MAGIC[4] = {'V', 'R', 'A', 'X'};
constexpr u32 QVM_VERSION = 8;
constexpr u32 QVM_FORMAT_REVISION = 5;
constexpr u32 QVM_HEADER_SIZE = 60;

// Byte offsets of the header fields.
enum QVMHeaderField : u32 {
  QVM_HDR_MAGIC = 0,
  QVM_HDR_VERSION = 4,
  QVM_HDR_REVISION = 8,
  QVM_HDR_NAME_TABLE = 12,      // file offset of the name offset table
  QVM_HDR_NAME_TEXT = 16,       // file offset of the name text
  QVM_HDR_NAME_TABLE_SIZE = 20, // 4 x number of names
  QVM_HDR_NAME_TEXT_SIZE = 24,
  QVM_HDR_STRING_TABLE = 28,
  QVM_HDR_STRING_TEXT = 32,
  QVM_HDR_STRING_TABLE_SIZE = 36,
  QVM_HDR_STRING_TEXT_SIZE = 40,
  QVM_HDR_CODE = 44,
  QVM_HDR_CODE_SIZE = 48,
  QVM_HDR_DATA_STACK_BYTES = 52,  // 0: the loader's default
  QVM_HDR_TAG_STACK_ENTRIES = 56, // 0: the loader's default
};

constexpr u32 QVM_DEFAULT_DATA_STACK_BYTES = 2048;
constexpr u32 QVM_DEFAULT_TAG_STACK_ENTRIES = 256;
// Larger stack requests in a header are refused.
constexpr u32 QVM_MAX_DATA_STACK_BYTES = 16u << 20;
constexpr u32 QVM_MAX_TAG_STACK_ENTRIES = 1u << 20;
// How deep argument evaluation may nest (a handler asking for an argument whose code calls
// a handler that asks ...); deeper is "Stack overflow".
constexpr u32 QVM_MAX_NESTING = 200;

// ---------------------------------------------------------------------------------------
// Instructions: one opcode byte, then the operand bytes (little-endian).
enum QVMOpcode : u8 {
  QVM_BRK = 0,     // set done: ends the program or an argument block
  QVM_NOP = 1,
  QVM_PUSH = 2,    // i32
  QVM_PUSHB = 3,   // i8
  QVM_PUSHW = 4,   // i16
  QVM_PUSHF = 5,   // f32
  QVM_PUSHA = 6,   // u32 address
  QVM_PUSHS = 7,   // text ending in a zero byte
  QVM_PUSHSI = 8,  // string number u32
  QVM_PUSHSIB = 9, // u8
  QVM_PUSHSIW = 10,  // u16
  QVM_PUSHI = 11,    // identifier text ending in a zero byte
  QVM_PUSHII = 12,   // name number u32
  QVM_PUSHIIB = 13,  // u8
  QVM_PUSHIIW = 14,  // u16
  QVM_PUSH0 = 15,
  QVM_PUSH1 = 16,
  QVM_PUSHM = 17,
  QVM_POP = 18,
  QVM_RET = 19,  // illegal
  QVM_BRA = 20,  // i32 displacement from the next instruction (pc + 5)
  QVM_BF = 21,
  QVM_BT = 22,
  QVM_JSR = 23,  // illegal
  QVM_CALL = 24, // u32 count n, n x u32 code offsets of the argument blocks
  QVM_ADD = 25,
  QVM_SUB = 26,
  QVM_MUL = 27,
  QVM_DIV = 28,
  QVM_SHL = 29,
  QVM_SHR = 30,
  QVM_AND = 31,
  QVM_OR = 32,
  QVM_XOR = 33,
  QVM_LAND = 34,
  QVM_LOR = 35,
  QVM_EQ = 36,
  QVM_NE = 37,
  QVM_LT = 38,
  QVM_LE = 39,
  QVM_GT = 40,
  QVM_GE = 41,
  QVM_ASSIGN = 42,
  QVM_PLUS = 43,
  QVM_MINUS = 44,
  QVM_INV = 45,
  QVM_NOT = 46,
  QVM_BLK = 47,  // u32 length n, n bytes skipped
  QVM_ILLEGAL = 48,  // this and every code above it
};
constexpr u32 QVM_OPCODE_COUNT = 49;

// The length of the instruction at code[pc], or 0 when it does not fit in `size` bytes
// (inline texts must end inside the code).
u32 QVM_InstructionLength(const u8* code, u32 size, u32 pc);

struct QVMUnit;
struct QVMUnitOp;
struct QVMUnitValue;
struct QVMNameSlot;

// ---------------------------------------------------------------------------------------
// Values.
enum QVMTag : u32 {
  QVM_TAG_INT = 1,
  QVM_TAG_FLOAT = 2,
  QVM_TAG_STRING = 3,      // length word n on top, n words of text (zero-terminated) below
  QVM_TAG_IDENTIFIER = 4,  // as a string: a name still to be looked up
  QVM_TAG_ADDRESS = 5,
  QVM_TAG_SYMBOL = 6,      // one word: the name number of a symbol held in the name cache
  QVM_TAG_DATABLOCK = 7,   // as a string
};

enum QVMError : i32 {
  QVM_ERR_NONE = 0,
  QVM_ERR_STACK_UNDERFLOW = 1,
  QVM_ERR_STACK_OVERFLOW = 2,
  QVM_ERR_INTERNAL = 3,
  QVM_ERR_UNDEFINED = 4,
  QVM_ERR_ILLEGAL_INSTRUCTION = 5,
  QVM_ERR_ILLEGAL_OPERANDS = 6,
  QVM_ERR_UNKNOWN_IDENTIFIER = 7,
  QVM_ERR_NOT_VARIABLE = 8,
  QVM_ERR_NOT_FUNCTION = 9,
  QVM_ERR_NO_FUNCTION = 10,
  QVM_ERR_SYNTAX = 11,
  QVM_ERR_NO_NUMBER = 12,
  QVM_ERR_ARG_OVERFLOW = 13,
  QVM_ERR_NO_DATABLOCK = 14,
  QVM_ERR_INDEX_RANGE = 15,
  QVM_ERR_STEP_LIMIT = 16,  // only with a step limit set (tests, fuzzing)
};

constexpr u32 QVM_TEXT_SIZE = 512;

// A string or name table of a loaded image (both checked at load: every entry ends inside
// the text).
struct QVMTable {
  u32 count;
  u32 textSize;
  const u8* offsets;  // count little-endian u32, unaligned
  const char* text;
};

struct QVMInstance {
  const u8* code;
  u32 codeSize;
  u32 dataStackSize;  // words
  u32 tagStackSize;   // entries
  u32 errorPc;
  u32 pc;
  u32 dsp;  // data-stack pointer: equal to dataStackSize when empty
  u32 tsp;  // tag-stack pointer: equal to tagStackSize when empty
  i32 error;
  u32* dataStack;
  u32* tagStack;
  u32 done;
  QVMTable strings;
  QVMTable names;
  // Name cache: one symbol reference per name, taken on first use. References are emptied
  // when their symbol is unregistered, which the machine reports as an unknown identifier.
  ScriptSymbolRef** nameRefs;
  u8* nameResolved;  // 1 once nameRefs[i] is taken (an emptied reference stays empty)
  char detail[QVM_TEXT_SIZE];
  char errorText[QVM_TEXT_SIZE];
  const u8* image;   // the program file, owned by the instance
  u32 imageSize;
  u8* scratch;       // one data stack's worth of bytes for string concatenation
  // The bottom of the current frame: argument code runs on top of its caller's values and
  // may not pop them (empty means dsp == dataBase and tsp == tagBase).
  u32 dataBase;
  u32 tagBase;
  u32 nesting;       // argument evaluations in progress
  u64 steps;         // instructions executed in the current run
  u64 stepLimit;     // 0: none
  const u8* instructionStart;  // 1 per code byte where an instruction starts (checked at load)
  // The fast loop's dispatch table, one entry per code byte (qvm_internal.h), and the
  // expression units it names; all in one block of their own, made at load.
  const u32* dispatch;
  const QVMUnit* units;
  const QVMUnitOp* unitOps;
  QVMUnitValue* unitRegisters;
  void* unitBlock;
  // How the fast loop reads and stores each name, taken from its symbol while the symbol epoch
  // (Script_GetSymbolEpoch) stays `slotEpoch`.
  QVMNameSlot* nameSlots;
  u32 slotEpoch;
};

// Loads a program through the resource layer. 0 for a size takes the header's value, and 0
// there the default. A file that fails any check gives null.
QVMInstance* QVM_Load(const char* path, u32 dataStackBytes, u32 tagStackEntries);
// The same from bytes in memory (copied): what QVM_Load does after reading the file.
QVMInstance* QVM_LoadImage(const void* data, u32 size, u32 dataStackBytes,
                           u32 tagStackEntries);
// Returns the name cache's references: free every instance before Script_Shutdown.
void QVM_Free(QVMInstance* instance);
// From pc 0 with empty stacks; the error code (0 on success), its text in errorText.
i32 QVM_Run(QVMInstance* instance);
// Runs from the current pc until done or an error.
void QVM_Execute(QVMInstance* instance);
// The text of an error code ("Unknown identifier: %s" with the detail text).
void QVM_FormatError(char* out, u32 size, i32 code, const char* detail);

// Argument access for handlers called by CALL: runs argument i's block nested on the
// instance each time. Wanted type 1 integer (i32*), 2 real (f32*), 3 string (char*, size).
// A value that cannot be taken in that form leaves the output unchanged.
void QVM_EvalArg(void* out, u32 size, const ScriptArgs* args, u32 index, u32 wantedType);
i32 QVM_GetIntArg(const ScriptArgs* args, u32 index);
f64 QVM_GetRealArg(const ScriptArgs* args, u32 index);
char* QVM_GetStringArg(const ScriptArgs* args, u32 index, char* buffer, u32 size);
extern const ScriptArgOps QVM_ArgOps;

// ---------------------------------------------------------------------------------------
// The opcode matrix: four routines per opcode. Slot 0 executes (a = QVMInstance*), slot 1
// names (a = char* of at least QVM_NAME_SIZE bytes), slot 2 assembles (a = the assembler
// state; returns the length, or -1 after setting the assembler's error flag), slot 3
// disassembles (a = listing context, b = QVMInstance*; returns the length).
enum QVMOpcodeSlot : u32 {
  QVM_SLOT_EXECUTE = 0,
  QVM_SLOT_NAME = 1,
  QVM_SLOT_ASSEMBLE = 2,
  QVM_SLOT_DISASSEMBLE = 3,
};
constexpr u32 QVM_SLOT_COUNT = 4;
constexpr u32 QVM_NAME_SIZE = 16;
using QVMOpcodeRoutine = i32 (*)(void* a, void* b, u32 code);

// Fills every slot with the "Instruction not implemented." routine, then installs the
// execute and name routines. Called by Script_Init; QVM_Load calls it once if nobody has.
void QVM_InitOpcodeMatrix();
void QVM_SetOpcodeHandler(u32 code, u32 slot, QVMOpcodeRoutine routine);
// Does nothing (returns 0) for a code outside 0..48, a slot outside 0..3 or an empty slot.
i32 QVM_CallOpcodeHandler(u32 code, u32 slot, void* a, void* b);
// The mnemonic of a code; "ILLEGAL" for 48 and above.
i32 QVM_OpcodeName(void* out, void* unused, u32 code);
const char* QVM_GetOpcodeName(u32 code);

// ---------------------------------------------------------------------------------------
// Stack primitives (each sets the instance's error on overflow or underflow and reports
// success).
bool QVM_PushInt(QVMInstance* vm, i32 value);
bool QVM_PushFloat(QVMInstance* vm, f32 value);
bool QVM_PushAddress(QVMInstance* vm, u32 value);
bool QVM_PushSymbol(QVMInstance* vm, u32 nameIndex);
bool QVM_PushText(QVMInstance* vm, const char* text, u32 tag);
bool QVM_Pop(QVMInstance* vm);
// A number on top (or a numeric variable or constant): its integer and float forms and kind
// (1 integer, 2 float). Leaves the stack unchanged when there is none.
bool QVM_PopNumber(QVMInstance* vm, i32* intValue, f32* floatValue, u32* kind);
// A string on top (or a string variable); the text stays valid until the next push.
bool QVM_PopStringValue(QVMInstance* vm, const char** text);
ScriptSymbol* QVM_PopSymbol(QVMInstance* vm);
void QVM_SaveStackPointers(const QVMInstance* vm, u32* dsp, u32* tsp);
void QVM_RestoreStackPointers(QVMInstance* vm, u32 dsp, u32 tsp);
// Entry i of a table, or null when i is out of range.
const char* QVM_GetTableString(const QVMTable* table, u32 index);
// The tag on top, 0 when the stack is empty.
u32 QVM_TopTag(const QVMInstance* vm);
