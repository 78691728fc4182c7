#include "core/script/qvm.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/error.h"
#include "core/resource.h"
#include "core/memory.h"

namespace {

QVMOpcodeRoutine g_matrix[QVM_OPCODE_COUNT][QVM_SLOT_COUNT];
bool g_matrixReady = false;
// The execute routines as installed, and whether any has been replaced since: the fast loop
// runs only the built-in instructions, so a replaced routine sends execution through the
// matrix.
QVMOpcodeRoutine g_defaultExecute[QVM_OPCODE_COUNT];
bool g_customExecute = false;

constexpr const char* kOpcodeNames[QVM_OPCODE_COUNT] = {
    "BRK",    "NOP",     "PUSH",    "PUSHB",  "PUSHW", "PUSHF", "PUSHA", "PUSHS", "PUSHSI",
    "PUSHSIB", "PUSHSIW", "PUSHI",  "PUSHII", "PUSHIIB", "PUSHIIW", "PUSH0", "PUSH1",
    "PUSHM",  "POP",     "RET",     "BRA",    "BF",    "BT",    "JSR",   "CALL",  "ADD",
    "SUB",    "MUL",     "DIV",     "SHL",    "SHR",   "AND",   "OR",    "XOR",   "LAND",
    "LOR",    "EQ",      "NE",      "LT",     "LE",    "GT",    "GE",    "ASSIGN", "PLUS",
    "MINUS",  "INV",     "NOT",     "BLK",    "ILLEGAL",
};

u32 Read32(const u8* p) {
  return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
         static_cast<u32>(p[3]) << 24;
}
u16 Read16(const u8* p) { return static_cast<u16>(p[0] | p[1] << 8); }

u32 FloatBits(f32 f) {
  u32 u;
  std::memcpy(&u, &f, 4);
  return u;
}
f32 BitsFloat(u32 u) {
  f32 f;
  std::memcpy(&f, &u, 4);
  return f;
}

// ---- errors ----

void SetError(QVMInstance* vm, i32 code) {
  if (vm->error != QVM_ERR_NONE) return;  // the first error stands
  vm->error = code;
  vm->errorPc = vm->pc;
}

void SetErrorDetail(QVMInstance* vm, i32 code, const char* detail) {
  if (vm->error != QVM_ERR_NONE) return;
  std::snprintf(vm->detail, sizeof vm->detail, "%s", detail ? detail : "");
  SetError(vm, code);
}

ScriptValue CallGetter(const ScriptSymbol* sym) {
  ScriptValue v{0, 0.0, ""};
  ScriptArgs none;
  ScriptValue* r = sym->handler ? sym->handler(&v, sym->userData, &none) : &v;
  if (!r) r = &v;
  ScriptValue out = *r;
  if (!out.stringValue) out.stringValue = "";
  return out;
}

// Words taken by the value on top (tag already checked to be on the stack).
bool TopExtent(const QVMInstance* vm, u32* words) {
  u32 tag = vm->tagStack[vm->tsp];
  switch (tag) {
    case QVM_TAG_INT:
    case QVM_TAG_FLOAT:
    case QVM_TAG_ADDRESS:
    case QVM_TAG_SYMBOL:
      *words = 1;
      return vm->dsp < vm->dataBase;
    case QVM_TAG_STRING:
    case QVM_TAG_IDENTIFIER:
    case QVM_TAG_DATABLOCK: {
      if (vm->dsp >= vm->dataBase) return false;
      u32 n = vm->dataStack[vm->dsp];
      if (n > vm->dataBase - vm->dsp - 1) return false;
      *words = 1 + n;
      return true;
    }
    default:
      Sys_Fatal("Unknown data type.");
  }
}

bool StackEmpty(const QVMInstance* vm) { return vm->tsp >= vm->tagBase; }

// Drops the top value; false (with error 1) when there is none.
bool PopRaw(QVMInstance* vm, u32* tag, u32* word, const char** text) {
  if (StackEmpty(vm)) {
    SetError(vm, QVM_ERR_STACK_UNDERFLOW);
    return false;
  }
  u32 words = 0;
  if (!TopExtent(vm, &words)) {
    SetError(vm, QVM_ERR_INTERNAL);
    return false;
  }
  *tag = vm->tagStack[vm->tsp];
  *word = vm->dataStack[vm->dsp];
  if (text) *text = reinterpret_cast<const char*>(&vm->dataStack[vm->dsp + 1]);
  vm->dsp += words;
  vm->tsp += 1;
  return true;
}

bool PushWord(QVMInstance* vm, u32 tag, u32 word) {
  if (vm->dsp < 1 || vm->tsp < 1) {
    SetError(vm, QVM_ERR_STACK_OVERFLOW);
    return false;
  }
  vm->dataStack[--vm->dsp] = word;
  vm->tagStack[--vm->tsp] = tag;
  return true;
}

const char* NameOf(const QVMInstance* vm, u32 index) {
  const char* name = QVM_GetTableString(&vm->names, index);
  return name ? name : "";
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Stack primitives.

bool QVM_PushInt(QVMInstance* vm, i32 value) {
  return PushWord(vm, QVM_TAG_INT, static_cast<u32>(value));
}
bool QVM_PushFloat(QVMInstance* vm, f32 value) {
  return PushWord(vm, QVM_TAG_FLOAT, FloatBits(value));
}
bool QVM_PushAddress(QVMInstance* vm, u32 value) {
  return PushWord(vm, QVM_TAG_ADDRESS, value);
}
bool QVM_PushSymbol(QVMInstance* vm, u32 nameIndex) {
  return PushWord(vm, QVM_TAG_SYMBOL, nameIndex);
}

bool QVM_PushText(QVMInstance* vm, const char* text, u32 tag) {
  size_t len = std::strlen(text);
  u64 n = (static_cast<u64>(len) + 1 + 3) / 4;
  if (n + 1 > vm->dsp || vm->tsp < 1) {
    SetError(vm, QVM_ERR_STACK_OVERFLOW);
    return false;
  }
  u32 start = vm->dsp - static_cast<u32>(n);
  u8* dst = reinterpret_cast<u8*>(&vm->dataStack[start]);
  std::memmove(dst, text, len);  // the text may lie in the stack's free part
  std::memset(dst + len, 0, static_cast<size_t>(n * 4 - len));
  vm->dsp = start - 1;
  vm->dataStack[vm->dsp] = static_cast<u32>(n);
  vm->tagStack[--vm->tsp] = tag;
  return true;
}

bool QVM_Pop(QVMInstance* vm) {
  u32 tag, word;
  return PopRaw(vm, &tag, &word, nullptr);
}

u32 QVM_TopTag(const QVMInstance* vm) {
  return StackEmpty(vm) ? 0 : vm->tagStack[vm->tsp];
}

void QVM_SaveStackPointers(const QVMInstance* vm, u32* dsp, u32* tsp) {
  *dsp = vm->dsp;
  *tsp = vm->tsp;
}

void QVM_RestoreStackPointers(QVMInstance* vm, u32 dsp, u32 tsp) {
  vm->dsp = dsp;
  vm->tsp = tsp;
}

const char* QVM_GetTableString(const QVMTable* table, u32 index) {
  if (index >= table->count) return nullptr;
  u32 offset = Read32(table->offsets + 4 * static_cast<size_t>(index));
  if (offset >= table->textSize) return nullptr;
  return table->text + offset;
}

ScriptSymbol* QVM_PopSymbol(QVMInstance* vm) {
  if (StackEmpty(vm)) {
    SetError(vm, QVM_ERR_STACK_UNDERFLOW);
    return nullptr;
  }
  u32 tag = vm->tagStack[vm->tsp];
  if (tag != QVM_TAG_SYMBOL && tag != QVM_TAG_IDENTIFIER) return nullptr;
  u32 dsp, tsp;
  QVM_SaveStackPointers(vm, &dsp, &tsp);
  u32 word;
  const char* text;
  if (!PopRaw(vm, &tag, &word, &text)) return nullptr;
  if (tag == QVM_TAG_SYMBOL) {
    ScriptSymbolRef* ref = word < vm->names.count ? vm->nameRefs[word] : nullptr;
    if (ref && ref->symbol) return ref->symbol;
    SetErrorDetail(vm, QVM_ERR_UNKNOWN_IDENTIFIER, NameOf(vm, word));
  } else {
    ScriptSymbol* sym = nullptr;
    if (Script_FindSymbol(text, &sym) && sym) return sym;
    SetErrorDetail(vm, QVM_ERR_UNKNOWN_IDENTIFIER, text);
  }
  QVM_RestoreStackPointers(vm, dsp, tsp);  // the value goes back
  return nullptr;
}

bool QVM_PopNumber(QVMInstance* vm, i32* intValue, f32* floatValue, u32* kind) {
  if (StackEmpty(vm)) {
    SetError(vm, QVM_ERR_STACK_UNDERFLOW);
    return false;
  }
  u32 tag = vm->tagStack[vm->tsp];
  u32 dsp, tsp;
  QVM_SaveStackPointers(vm, &dsp, &tsp);
  if (tag == QVM_TAG_INT || tag == QVM_TAG_FLOAT) {
    u32 word;
    PopRaw(vm, &tag, &word, nullptr);
    if (tag == QVM_TAG_INT) {
      *intValue = static_cast<i32>(word);
      *floatValue = static_cast<f32>(*intValue);
      *kind = 1;
    } else {
      *floatValue = BitsFloat(word);
      *intValue = Script_RealToInt(*floatValue);
      *kind = 2;
    }
    return true;
  }
  if (tag != QVM_TAG_SYMBOL && tag != QVM_TAG_IDENTIFIER) return false;
  ScriptSymbol* sym = QVM_PopSymbol(vm);
  if (sym && sym->kind != ScriptSymbolKind::Function) {
    if (sym->valueType == ScriptValueType::Int) {
      ScriptValue v = CallGetter(sym);
      *intValue = v.intValue;
      *floatValue = static_cast<f32>(v.intValue);
      *kind = 1;
      return true;
    }
    if (sym->valueType == ScriptValueType::Real) {
      ScriptValue v = CallGetter(sym);
      *intValue = Script_RealToInt(v.realValue);
      *floatValue = static_cast<f32>(v.realValue);
      *kind = 2;
      return true;
    }
  }
  QVM_RestoreStackPointers(vm, dsp, tsp);
  return false;
}

bool QVM_PopStringValue(QVMInstance* vm, const char** text) {
  if (StackEmpty(vm)) {
    SetError(vm, QVM_ERR_STACK_UNDERFLOW);
    return false;
  }
  u32 tag = vm->tagStack[vm->tsp];
  u32 dsp, tsp;
  QVM_SaveStackPointers(vm, &dsp, &tsp);
  if (tag == QVM_TAG_STRING) {
    u32 word;
    return PopRaw(vm, &tag, &word, text);
  }
  if (tag != QVM_TAG_SYMBOL && tag != QVM_TAG_IDENTIFIER) return false;
  ScriptSymbol* sym = QVM_PopSymbol(vm);
  if (sym && sym->kind == ScriptSymbolKind::Variable &&
      sym->valueType == ScriptValueType::String) {
    *text = CallGetter(sym).stringValue;
    return true;
  }
  QVM_RestoreStackPointers(vm, dsp, tsp);
  return false;
}

// ---------------------------------------------------------------------------------------
// Instruction lengths and the load-time check.

u32 QVM_InstructionLength(const u8* code, u32 size, u32 pc) {
  if (pc >= size) return 0;
  u64 avail = size - pc;
  u64 len = 1;
  switch (code[pc]) {
    case QVM_PUSH:
    case QVM_PUSHF:
    case QVM_PUSHA:
    case QVM_PUSHSI:
    case QVM_PUSHII:
    case QVM_BRA:
    case QVM_BF:
    case QVM_BT:
      len = 5;
      break;
    case QVM_PUSHB:
    case QVM_PUSHSIB:
    case QVM_PUSHIIB:
      len = 2;
      break;
    case QVM_PUSHW:
    case QVM_PUSHSIW:
    case QVM_PUSHIIW:
      len = 3;
      break;
    case QVM_PUSHS:
    case QVM_PUSHI: {
      const void* end = std::memchr(code + pc + 1, 0, static_cast<size_t>(avail - 1));
      if (!end) return 0;
      len = 2 + static_cast<u64>(static_cast<const u8*>(end) - (code + pc + 1));
      break;
    }
    case QVM_CALL:
      if (avail < 5) return 0;
      len = 5 + 4 * static_cast<u64>(Read32(code + pc + 1));
      break;
    case QVM_BLK:
      if (avail < 5) return 0;
      len = 5 + static_cast<u64>(Read32(code + pc + 1));
      break;
    default:
      break;
  }
  return len <= avail ? static_cast<u32>(len) : 0;
}

namespace {

bool InRange(u32 offset, u32 length, u32 fileSize) {
  return static_cast<u64>(offset) + length <= fileSize;
}

// Reads and checks one table; false when any entry could run outside its text.
bool ReadTable(QVMTable* table, const u8* image, u32 size, u32 tableOffset, u32 textOffset,
               u32 tableSize, u32 textSize) {
  if (tableSize % 4 != 0) return false;
  if (!InRange(tableOffset, tableSize, size) || !InRange(textOffset, textSize, size))
    return false;
  table->count = tableSize / 4;
  table->textSize = textSize;
  table->offsets = image + tableOffset;
  table->text = reinterpret_cast<const char*>(image + textOffset);
  if (table->count == 0) return true;
  if (textSize == 0 || table->text[textSize - 1] != 0) return false;
  for (u32 i = 0; i < table->count; ++i)
    if (Read32(table->offsets + 4 * static_cast<size_t>(i)) >= textSize) return false;
  return true;
}

// Decodes the code from offset 0: every instruction fits, the last is BRK, and every branch
// target and argument offset is the start of an instruction.
bool CheckCode(const u8* code, u32 size, u8* starts) {
  if (size == 0) return false;
  u32 pc = 0;
  u32 last = 0;
  while (pc < size) {
    u32 len = QVM_InstructionLength(code, size, pc);
    if (len == 0) return false;
    starts[pc] = 1;
    last = pc;
    pc += len;
  }
  if (code[last] != QVM_BRK) return false;
  for (pc = 0; pc < size; pc += QVM_InstructionLength(code, size, pc)) {
    u8 op = code[pc];
    if (op == QVM_BRA || op == QVM_BF || op == QVM_BT) {
      i64 target = static_cast<i64>(pc) + 5 + static_cast<i32>(Read32(code + pc + 1));
      if (target < 0 || target >= size || !starts[target]) return false;
    } else if (op == QVM_CALL) {
      u32 n = Read32(code + pc + 1);
      for (u32 i = 0; i < n; ++i) {
        u32 target = Read32(code + pc + 5 + 4 * static_cast<size_t>(i));
        if (target >= size || !starts[target]) return false;
      }
    }
  }
  return true;
}

size_t AlignUp(size_t v) { return (v + 15) & ~static_cast<size_t>(15); }

}  // namespace

QVMInstance* QVM_LoadImage(const void* data, u32 size, u32 dataStackBytes,
                           u32 tagStackEntries) {
  if (!g_matrixReady) QVM_InitOpcodeMatrix();
  const u8* in = static_cast<const u8*>(data);
  if (!in || size < QVM_HEADER_SIZE) return nullptr;
  if (std::memcmp(in, QVM_MAGIC, 4) != 0) return nullptr;
  if (Read32(in + QVM_HDR_VERSION) != QVM_VERSION) return nullptr;
  if (Read32(in + QVM_HDR_REVISION) < QVM_FORMAT_REVISION) return nullptr;

  u32 dsBytes = dataStackBytes ? dataStackBytes : Read32(in + QVM_HDR_DATA_STACK_BYTES);
  if (dsBytes == 0) dsBytes = QVM_DEFAULT_DATA_STACK_BYTES;
  u32 tsEntries = tagStackEntries ? tagStackEntries : Read32(in + QVM_HDR_TAG_STACK_ENTRIES);
  if (tsEntries == 0) tsEntries = QVM_DEFAULT_TAG_STACK_ENTRIES;
  if (dsBytes > QVM_MAX_DATA_STACK_BYTES || tsEntries > QVM_MAX_TAG_STACK_ENTRIES)
    return nullptr;
  u32 dsWords = (dsBytes + 3) / 4;

  u32 codeOffset = Read32(in + QVM_HDR_CODE);
  u32 codeSize = Read32(in + QVM_HDR_CODE_SIZE);
  if (!InRange(codeOffset, codeSize, size)) return nullptr;

  // One block: the record, the image copy, both stacks, the name cache, the scratch buffer and the instruction-start map.
  u32 nameCount = Read32(in + QVM_HDR_NAME_TABLE_SIZE) / 4;
  size_t offImage = AlignUp(sizeof(QVMInstance));
  size_t offData = AlignUp(offImage + size);
  size_t offTags = AlignUp(offData + static_cast<size_t>(dsWords) * 4);
  size_t offRefs = AlignUp(offTags + static_cast<size_t>(tsEntries) * 4);
  size_t offResolved = AlignUp(offRefs + static_cast<size_t>(nameCount) * sizeof(void*));
  size_t offScratch = AlignUp(offResolved + nameCount);
  size_t offStarts = AlignUp(offScratch + static_cast<size_t>(dsWords) * 4);
  size_t total = offStarts + codeSize;
  if (static_cast<u64>(nameCount) * 4 > size) return nullptr;  // checked again below

  u8* block = static_cast<u8*>(Mem_Alloc(total, 16));
  std::memset(block, 0, total);
  auto* vm = reinterpret_cast<QVMInstance*>(block);
  u8* image = block + offImage;
  std::memcpy(image, in, size);
  vm->image = image;
  vm->imageSize = size;
  vm->dataStack = reinterpret_cast<u32*>(block + offData);
  vm->tagStack = reinterpret_cast<u32*>(block + offTags);
  vm->nameRefs = reinterpret_cast<ScriptSymbolRef**>(block + offRefs);
  vm->nameResolved = block + offResolved;
  vm->scratch = block + offScratch;
  u8* starts = block + offStarts;
  vm->instructionStart = starts;
  vm->dataStackSize = dsWords;
  vm->tagStackSize = tsEntries;
  vm->code = image + codeOffset;
  vm->codeSize = codeSize;

  bool ok = ReadTable(&vm->names, image, size, Read32(image + QVM_HDR_NAME_TABLE),
                      Read32(image + QVM_HDR_NAME_TEXT), Read32(image + QVM_HDR_NAME_TABLE_SIZE),
                      Read32(image + QVM_HDR_NAME_TEXT_SIZE)) &&
            ReadTable(&vm->strings, image, size, Read32(image + QVM_HDR_STRING_TABLE),
                      Read32(image + QVM_HDR_STRING_TEXT),
                      Read32(image + QVM_HDR_STRING_TABLE_SIZE),
                      Read32(image + QVM_HDR_STRING_TEXT_SIZE)) &&
            CheckCode(vm->code, codeSize, starts);
  if (!ok) {
    Mem_Free(block);
    return nullptr;
  }
  vm->dsp = dsWords;
  vm->tsp = tsEntries;
  vm->dataBase = dsWords;
  vm->tagBase = tsEntries;
  return vm;
}

QVMInstance* QVM_Load(const char* path, u32 dataStackBytes, u32 tagStackEntries) {
  // The instance keeps its own copy of the image, so that nothing it runs depends on the
  // registry: a file registered only for this load is released again at once, and one that
  // was registered already (a container's entry, another user's file) is left as it was.
  bool wasLoaded = Resource_IsLoaded(path);
  u32 size = 0;
  void* data = Resource_Load(path, &size);
  if (!data) return nullptr;
  QVMInstance* vm = QVM_LoadImage(data, size, dataStackBytes, tagStackEntries);
  if (!wasLoaded) Resource_Flush(data);
  return vm;
}

void QVM_Free(QVMInstance* vm) {
  if (!vm) return;
  for (u32 i = 0; i < vm->names.count; ++i)
    if (vm->nameRefs[i]) Script_FreeSymbolRef(vm->nameRefs[i]);
  Mem_Free(vm);
}

// ---------------------------------------------------------------------------------------
// Running.

void QVM_FormatError(char* out, u32 size, i32 code, const char* detail) {
  const char* text = "Undefined error";
  switch (code) {
    case QVM_ERR_STACK_UNDERFLOW: text = "Stack underflow"; break;
    case QVM_ERR_STACK_OVERFLOW: text = "Stack overflow"; break;
    case QVM_ERR_INTERNAL: text = "Internal error (read: BUG!!!)."; break;
    case QVM_ERR_ILLEGAL_INSTRUCTION: text = "Illegal instruction"; break;
    case QVM_ERR_ILLEGAL_OPERANDS: text = "Illegal operand(s) for instruction"; break;
    case QVM_ERR_UNKNOWN_IDENTIFIER:
      std::snprintf(out, size, "Unknown identifier: %s", detail ? detail : "");
      return;
    case QVM_ERR_NOT_VARIABLE: text = "Identifier not a variable"; break;
    case QVM_ERR_NOT_FUNCTION: text = "Identifier not a function"; break;
    case QVM_ERR_NO_FUNCTION: text = "No function on stack"; break;
    case QVM_ERR_SYNTAX: text = "Syntax error"; break;
    case QVM_ERR_ARG_OVERFLOW:
      std::snprintf(out, size, "Function argument overflow: %d arguments.", 0);
      return;
    case QVM_ERR_NO_DATABLOCK: text = "Datablock not present"; break;
    case QVM_ERR_INDEX_RANGE: text = "Index out of range"; break;
    case QVM_ERR_STEP_LIMIT: text = "Step limit exceeded"; break;
    default: break;
  }
  std::snprintf(out, size, "%s", text);
}

i32 QVM_Run(QVMInstance* vm) {
  vm->pc = 0;
  vm->dsp = vm->dataStackSize;
  vm->tsp = vm->tagStackSize;
  vm->dataBase = vm->dataStackSize;
  vm->tagBase = vm->tagStackSize;
  vm->done = 0;
  vm->error = QVM_ERR_NONE;
  vm->errorPc = 0;
  vm->nesting = 0;
  vm->steps = 0;
  vm->detail[0] = 0;
  vm->errorText[0] = 0;
  QVM_Execute(vm);
  if (vm->error != QVM_ERR_NONE)
    QVM_FormatError(vm->errorText, sizeof vm->errorText, vm->error, vm->detail);
  return vm->error;
}

// ---------------------------------------------------------------------------------------
// Argument evaluation.

void QVM_EvalArg(void* out, u32 size, const ScriptArgs* args, u32 index, u32 wantedType) {
  if (wantedType < 1 || wantedType > 3) Sys_Fatal("Unknown data type.");
  QVMInstance* vm = args->instance;
  if (!vm || index >= args->count || vm->error != QVM_ERR_NONE) return;
  if (vm->nesting >= QVM_MAX_NESTING) {
    SetError(vm, QVM_ERR_STACK_OVERFLOW);
    return;
  }
  u32 offset = Read32(static_cast<const u8*>(args->codeOffsets) + 4 * static_cast<size_t>(index));
  u32 savedPc = vm->pc, savedDone = vm->done, dsp, tsp;
  QVM_SaveStackPointers(vm, &dsp, &tsp);
  u32 savedDataBase = vm->dataBase, savedTagBase = vm->tagBase;
  vm->dataBase = dsp;
  vm->tagBase = tsp;
  vm->pc = offset;
  ++vm->nesting;
  QVM_Execute(vm);
  --vm->nesting;
  if (vm->error == QVM_ERR_NONE && vm->tsp < tsp) {
    i32 i;
    f32 f;
    u32 kind;
    const char* text;
    if (wantedType == 1) {
      if (QVM_PopNumber(vm, &i, &f, &kind)) *static_cast<i32*>(out) = i;
    } else if (wantedType == 2) {
      if (QVM_PopNumber(vm, &i, &f, &kind)) *static_cast<f32*>(out) = f;
    } else if (size > 0 && QVM_PopStringValue(vm, &text)) {
      std::snprintf(static_cast<char*>(out), size, "%s", text);
    }
  }
  vm->dataBase = savedDataBase;
  vm->tagBase = savedTagBase;
  QVM_RestoreStackPointers(vm, dsp, tsp);
  vm->pc = savedPc;
  vm->done = savedDone;
}

i32 QVM_GetIntArg(const ScriptArgs* args, u32 index) {
  i32 v = 0;
  QVM_EvalArg(&v, 4, args, index, 1);
  return v;
}

f64 QVM_GetRealArg(const ScriptArgs* args, u32 index) {
  f32 v = 0.0f;
  QVM_EvalArg(&v, 4, args, index, 2);
  return v;
}

char* QVM_GetStringArg(const ScriptArgs* args, u32 index, char* buffer, u32 size) {
  if (size == 0) return buffer;
  buffer[0] = 0;
  QVM_EvalArg(buffer, size, args, index, 3);
  return buffer;
}

namespace {
void GetStringArgOp(const ScriptArgs* args, u32 index, char* buffer, u32 size) {
  QVM_GetStringArg(args, index, buffer, size);
}
i32 GetLineOp(const ScriptArgs*, u32) { return 0; }
}  // namespace

const ScriptArgOps QVM_ArgOps = {QVM_GetIntArg, QVM_GetRealArg, GetStringArgOp, GetLineOp};

// ---------------------------------------------------------------------------------------
// Execute routines. Each leaves pc at the next instruction on success; on failure the
// error and its pc are set and operator and call instructions restore the stacks.

namespace {

i32 ExecBrk(void* a, void*, u32) {
  auto* vm = static_cast<QVMInstance*>(a);
  vm->done = 1;
  vm->pc += 1;
  return 0;
}

i32 ExecNop(void* a, void*, u32) {
  static_cast<QVMInstance*>(a)->pc += 1;
  return 0;
}

i32 ExecIllegal(void* a, void*, u32) {
  SetError(static_cast<QVMInstance*>(a), QVM_ERR_ILLEGAL_INSTRUCTION);
  return 0;
}

i32 ExecPushNumber(void* a, void*, u32 op) {
  auto* vm = static_cast<QVMInstance*>(a);
  const u8* p = vm->code + vm->pc + 1;
  bool ok = false;
  u32 len = 1;
  switch (op) {
    case QVM_PUSH: ok = QVM_PushInt(vm, static_cast<i32>(Read32(p))); len = 5; break;
    case QVM_PUSHB: ok = QVM_PushInt(vm, static_cast<i8>(p[0])); len = 2; break;
    case QVM_PUSHW: ok = QVM_PushInt(vm, static_cast<i16>(Read16(p))); len = 3; break;
    case QVM_PUSHF: ok = QVM_PushFloat(vm, BitsFloat(Read32(p))); len = 5; break;
    case QVM_PUSHA: ok = QVM_PushAddress(vm, Read32(p)); len = 5; break;
    case QVM_PUSH0: ok = QVM_PushInt(vm, 0); break;
    case QVM_PUSH1: ok = QVM_PushInt(vm, 1); break;
    case QVM_PUSHM: ok = QVM_PushInt(vm, -1); break;
    default: SetError(vm, QVM_ERR_INTERNAL); break;
  }
  if (ok) vm->pc += len;
  return 0;
}

i32 ExecPushInline(void* a, void*, u32 op) {
  auto* vm = static_cast<QVMInstance*>(a);
  const char* text = reinterpret_cast<const char*>(vm->code + vm->pc + 1);
  size_t len = std::strlen(text);  // terminated inside the code (checked at load)
  if (QVM_PushText(vm, text, op == QVM_PUSHS ? QVM_TAG_STRING : QVM_TAG_IDENTIFIER))
    vm->pc += static_cast<u32>(2 + len);
  return 0;
}

u32 TableIndex(const QVMInstance* vm, u32 op, u32* len) {
  const u8* p = vm->code + vm->pc + 1;
  switch (op) {
    case QVM_PUSHSIB:
    case QVM_PUSHIIB: *len = 2; return p[0];
    case QVM_PUSHSIW:
    case QVM_PUSHIIW: *len = 3; return Read16(p);
    default: *len = 5; return Read32(p);
  }
}

// The table entry that the instruction at pc numbers; error 15 when there is none.
const char* IndexedEntry(QVMInstance* vm, const QVMTable* table, u32 op, u32* index, u32* len) {
  *index = TableIndex(vm, op, len);
  const char* text = QVM_GetTableString(table, *index);
  if (!text) SetError(vm, QVM_ERR_INDEX_RANGE);
  return text;
}

i32 ExecPushString(void* a, void*, u32 op) {
  auto* vm = static_cast<QVMInstance*>(a);
  u32 index, len;
  const char* text = IndexedEntry(vm, &vm->strings, op, &index, &len);
  if (text && QVM_PushText(vm, text, QVM_TAG_STRING)) vm->pc += len;
  return 0;
}

i32 ExecPushName(void* a, void*, u32 op) {
  auto* vm = static_cast<QVMInstance*>(a);
  u32 index, len;
  const char* name = IndexedEntry(vm, &vm->names, op, &index, &len);
  if (!name) return 0;
  if (!vm->nameResolved[index]) {
    // Resolved once per program; an unknown name is looked up again next time.
    ScriptSymbolRef* ref = Script_ResolveSymbolRef(name);
    if (!ref) {
      SetErrorDetail(vm, QVM_ERR_UNKNOWN_IDENTIFIER, name);
      return 0;
    }
    vm->nameRefs[index] = ref;
    vm->nameResolved[index] = 1;
  }
  if (!vm->nameRefs[index]->symbol) {
    // Unregistered since: the reference stays empty.
    SetErrorDetail(vm, QVM_ERR_UNKNOWN_IDENTIFIER, name);
    return 0;
  }
  if (QVM_PushSymbol(vm, index)) vm->pc += len;
  return 0;
}

i32 ExecPop(void* a, void*, u32) {
  auto* vm = static_cast<QVMInstance*>(a);
  if (QVM_Pop(vm)) vm->pc += 1;
  return 0;
}

i32 ExecBranch(void* a, void*, u32 op) {
  auto* vm = static_cast<QVMInstance*>(a);
  i32 disp = static_cast<i32>(Read32(vm->code + vm->pc + 1));
  u32 target = static_cast<u32>(static_cast<i64>(vm->pc) + 5 + disp);  // checked at load
  if (op == QVM_BRA) {
    vm->pc = target;
    return 0;
  }
  i32 i;
  f32 f;
  u32 kind;
  if (!QVM_PopNumber(vm, &i, &f, &kind)) {
    SetError(vm, QVM_ERR_NO_NUMBER);
    return 0;
  }
  bool zero = i == 0;
  vm->pc = (zero == (op == QVM_BF)) ? target : vm->pc + 5;
  return 0;
}

i32 ExecCall(void* a, void*, u32) {
  auto* vm = static_cast<QVMInstance*>(a);
  u32 pc = vm->pc;
  u32 count = Read32(vm->code + pc + 1);
  u32 dsp0, tsp0;
  QVM_SaveStackPointers(vm, &dsp0, &tsp0);
  u32 tag = QVM_TopTag(vm);
  ScriptSymbol* sym =
      (tag == QVM_TAG_SYMBOL || tag == QVM_TAG_IDENTIFIER) ? QVM_PopSymbol(vm) : nullptr;
  if (!sym) {
    SetError(vm, QVM_ERR_NO_FUNCTION);
    QVM_RestoreStackPointers(vm, dsp0, tsp0);
    return 0;
  }
  if (sym->kind != ScriptSymbolKind::Function) {
    SetError(vm, QVM_ERR_NOT_FUNCTION);
    QVM_RestoreStackPointers(vm, dsp0, tsp0);
    return 0;
  }
  // This call's own saved pointers: argument code may run calls of its own.
  u32 dsp1, tsp1;
  QVM_SaveStackPointers(vm, &dsp1, &tsp1);
  // The handler may unregister its own symbol: take what is needed first.
  ScriptValueType valueType = sym->valueType;
  ScriptHandler handler = sym->handler;
  ScriptUserData userData = sym->userData;

  ScriptArgs args;
  args.count = count;
  args.mode = ScriptArgsMode::VirtualMachine;
  args.ops = &QVM_ArgOps;
  args.instance = vm;
  args.codeOffsets = vm->code + pc + 5;
  ScriptValue value{0, 0.0, ""};
  ScriptValue* result = handler ? handler(&value, userData, &args) : &value;
  if (!result) result = &value;
  if (vm->error != QVM_ERR_NONE) return 0;

  vm->done = 0;
  QVM_RestoreStackPointers(vm, dsp1, tsp1);
  vm->pc = pc + 5 + 4 * count;
  bool ok;
  switch (valueType) {
    case ScriptValueType::String:
      ok = QVM_PushText(vm, result->stringValue ? result->stringValue : "", QVM_TAG_STRING);
      break;
    case ScriptValueType::Real:
      ok = QVM_PushFloat(vm, static_cast<f32>(result->realValue));
      break;
    default:
      ok = QVM_PushInt(vm, result->intValue);
      break;
  }
  if (!ok) {
    vm->errorPc = pc;
    QVM_RestoreStackPointers(vm, dsp0, tsp0);
  }
  return 0;
}

i32 IntOp(u32 op, i32 l, i32 r, bool* ok) {
  u32 ul = static_cast<u32>(l), ur = static_cast<u32>(r);
  *ok = true;
  switch (op) {
    case QVM_ADD: return static_cast<i32>(ul + ur);
    case QVM_SUB: return static_cast<i32>(ul - ur);
    case QVM_MUL: return static_cast<i32>(ul * ur);
    case QVM_DIV:
      if (r == 0) {
        // As the source evaluator: 0 and the script error flag.
        Script_SetErrorFlag(true);
        return 0;
      }
      if (l == INT_MIN && r == -1) return INT_MIN;
      return l / r;
    case QVM_SHL: return static_cast<i32>(ul << (ur & 31));
    case QVM_SHR: return l >> (ur & 31);
    case QVM_AND: return l & r;
    case QVM_OR: return l | r;
    case QVM_XOR: return l ^ r;
    case QVM_LAND: return l != 0 && r != 0;
    case QVM_LOR: return l != 0 || r != 0;
    case QVM_EQ: return l == r;
    case QVM_NE: return l != r;
    case QVM_LT: return l < r;
    case QVM_LE: return l <= r;
    case QVM_GT: return l > r;
    case QVM_GE: return l >= r;
    default: *ok = false; return 0;
  }
}

i32 ExecBinary(void* a, void*, u32 op) {
  auto* vm = static_cast<QVMInstance*>(a);
  u32 dsp0, tsp0;
  QVM_SaveStackPointers(vm, &dsp0, &tsp0);
  auto fail = [&](i32 code) {
    SetError(vm, code);
    QVM_RestoreStackPointers(vm, dsp0, tsp0);
    return 0;
  };
  i32 li, ri;
  f32 lf, rf;
  u32 lk, rk;
  if (QVM_PopNumber(vm, &ri, &rf, &rk)) {
    if (QVM_PopNumber(vm, &li, &lf, &lk)) {
      bool ok = true;
      if (lk == 1 && rk == 1) {
        i32 v = IntOp(op, li, ri, &ok);
        if (!ok) return fail(QVM_ERR_INTERNAL);
        if (QVM_PushInt(vm, v)) vm->pc += 1;
        else QVM_RestoreStackPointers(vm, dsp0, tsp0);
        return 0;
      }
      f32 fv = 0.0f;
      i32 iv = 0;
      bool isFloat = false;
      switch (op) {
        case QVM_ADD: fv = lf + rf; isFloat = true; break;
        case QVM_SUB: fv = lf - rf; isFloat = true; break;
        case QVM_MUL: fv = lf * rf; isFloat = true; break;
        case QVM_DIV: fv = lf / rf; isFloat = true; break;
        case QVM_LAND: iv = lf != 0.0f && rf != 0.0f; break;
        case QVM_LOR: iv = lf != 0.0f || rf != 0.0f; break;
        case QVM_EQ: iv = lf == rf; break;
        case QVM_NE: iv = lf != rf; break;
        case QVM_LT: iv = lf < rf; break;
        case QVM_LE: iv = lf <= rf; break;
        case QVM_GT: iv = lf > rf; break;
        case QVM_GE: iv = lf >= rf; break;
        case QVM_SHL:
        case QVM_SHR:
        case QVM_AND:
        case QVM_OR:
        case QVM_XOR: return fail(QVM_ERR_ILLEGAL_OPERANDS);
        default: return fail(QVM_ERR_INTERNAL);
      }
      ok = isFloat ? QVM_PushFloat(vm, fv) : QVM_PushInt(vm, iv);
      if (ok) vm->pc += 1;
      else QVM_RestoreStackPointers(vm, dsp0, tsp0);
      return 0;
    }
    QVM_RestoreStackPointers(vm, dsp0, tsp0);  // the right operand goes back
  }
  if (vm->error != QVM_ERR_NONE) return fail(vm->error);
  const char* right;
  const char* left;
  if (!QVM_PopStringValue(vm, &right) || !QVM_PopStringValue(vm, &left))
    return fail(QVM_ERR_ILLEGAL_OPERANDS);
  i32 cmp = 0;
  bool compare = true;
  bool ok;
  switch (op) {
    case QVM_ADD: {
      // Both texts lie in the stack's free part, where the result goes: join them aside.
      size_t ll = std::strlen(left), rl = std::strlen(right);
      if (ll + rl + 1 > static_cast<size_t>(vm->dataStackSize) * 4)
        return fail(QVM_ERR_STACK_OVERFLOW);
      std::memmove(vm->scratch, left, ll);
      std::memmove(vm->scratch + ll, right, rl);
      vm->scratch[ll + rl] = 0;
      ok = QVM_PushText(vm, reinterpret_cast<const char*>(vm->scratch), QVM_TAG_STRING);
      compare = false;
      break;
    }
    case QVM_EQ:
    case QVM_NE:
    case QVM_LT:
    case QVM_LE:
    case QVM_GT:
    case QVM_GE:
      cmp = std::strcmp(left, right);  // compares as unsigned characters
      break;
    default: return fail(QVM_ERR_ILLEGAL_OPERANDS);
  }
  if (compare) {
    i32 v = 0;
    switch (op) {
      case QVM_EQ: v = cmp == 0; break;
      case QVM_NE: v = cmp != 0; break;
      case QVM_LT: v = cmp < 0; break;
      case QVM_LE: v = cmp <= 0; break;
      case QVM_GT: v = cmp > 0; break;
      default: v = cmp >= 0; break;
    }
    ok = QVM_PushInt(vm, v);
  }
  if (ok) vm->pc += 1;
  else QVM_RestoreStackPointers(vm, dsp0, tsp0);
  return 0;
}

i32 ExecUnary(void* a, void*, u32 op) {
  auto* vm = static_cast<QVMInstance*>(a);
  u32 dsp0, tsp0;
  QVM_SaveStackPointers(vm, &dsp0, &tsp0);
  i32 i;
  f32 f;
  u32 kind;
  if (!QVM_PopNumber(vm, &i, &f, &kind)) {
    SetError(vm, QVM_ERR_ILLEGAL_OPERANDS);
    QVM_RestoreStackPointers(vm, dsp0, tsp0);
    return 0;
  }
  bool ok;
  switch (op) {
    case QVM_PLUS:
      ok = kind == 1 ? QVM_PushInt(vm, i) : QVM_PushFloat(vm, f);
      break;
    case QVM_MINUS:
      ok = kind == 1 ? QVM_PushInt(vm, static_cast<i32>(0u - static_cast<u32>(i)))
                     : QVM_PushFloat(vm, -f);
      break;
    case QVM_INV:
    case QVM_NOT:
      if (kind != 1) {
        SetError(vm, QVM_ERR_ILLEGAL_OPERANDS);
        ok = false;
        break;
      }
      ok = QVM_PushInt(vm, op == QVM_INV ? ~i : (i == 0));
      break;
    default:
      SetError(vm, QVM_ERR_INTERNAL);
      ok = false;
      break;
  }
  if (ok) vm->pc += 1;
  else QVM_RestoreStackPointers(vm, dsp0, tsp0);
  return 0;
}

i32 ExecAssign(void* a, void*, u32) {
  auto* vm = static_cast<QVMInstance*>(a);
  u32 dsp0, tsp0;
  QVM_SaveStackPointers(vm, &dsp0, &tsp0);
  auto fail = [&](i32 code) {
    SetError(vm, code);
    QVM_RestoreStackPointers(vm, dsp0, tsp0);
    return 0;
  };
  i32 i = 0;
  f32 f = 0.0f;
  u32 kind = 0;
  const char* text = nullptr;
  bool isNumber = QVM_PopNumber(vm, &i, &f, &kind);
  if (!isNumber) {
    if (vm->error != QVM_ERR_NONE) return fail(vm->error);
    if (!QVM_PopStringValue(vm, &text)) return fail(QVM_ERR_SYNTAX);
  }
  ScriptSymbol* target = QVM_PopSymbol(vm);
  if (!target) return fail(QVM_ERR_SYNTAX);
  // A variable without storage (a getter of its own) cannot be assigned either.
  if (target->kind != ScriptSymbolKind::Variable || target->userData == 0)
    return fail(QVM_ERR_NOT_VARIABLE);
  bool ok;
  switch (target->valueType) {
    case ScriptValueType::Int:
      if (!isNumber) return fail(QVM_ERR_SYNTAX);
      Script_StoreInt(target, i);
      ok = QVM_PushInt(vm, CallGetter(target).intValue);
      break;
    case ScriptValueType::Real:
      if (!isNumber) return fail(QVM_ERR_SYNTAX);
      Script_StoreReal(target, kind == 1 ? static_cast<f64>(i) : static_cast<f64>(f));
      ok = QVM_PushFloat(vm, static_cast<f32>(CallGetter(target).realValue));
      break;
    case ScriptValueType::String:
      if (isNumber) return fail(QVM_ERR_SYNTAX);
      Script_StoreString(target, text);
      ok = QVM_PushText(vm, CallGetter(target).stringValue, QVM_TAG_STRING);
      break;
    default:
      return fail(QVM_ERR_SYNTAX);
  }
  if (ok) vm->pc += 1;
  else QVM_RestoreStackPointers(vm, dsp0, tsp0);
  return 0;
}

i32 ExecBlock(void* a, void*, u32) {
  auto* vm = static_cast<QVMInstance*>(a);
  vm->pc += 5 + Read32(vm->code + vm->pc + 1);  // inside the code (checked at load)
  return 0;
}

[[noreturn]] i32 NotImplemented(void*, void*, u32) { Sys_Fatal("Instruction not implemented."); }

}  // namespace

// ---------------------------------------------------------------------------------------
// The opcode matrix.

void QVM_InitOpcodeMatrix() {
  for (auto& row : g_matrix)
    for (auto& slot : row) slot = NotImplemented;
  for (auto& row : g_matrix) {
    row[QVM_SLOT_EXECUTE] = ExecIllegal;
    row[QVM_SLOT_NAME] = QVM_OpcodeName;
  }
  auto set = [](u32 code, QVMOpcodeRoutine r) { g_matrix[code][QVM_SLOT_EXECUTE] = r; };
  set(QVM_BRK, ExecBrk);
  set(QVM_NOP, ExecNop);
  for (u32 op : {QVM_PUSH, QVM_PUSHB, QVM_PUSHW, QVM_PUSHF, QVM_PUSHA, QVM_PUSH0, QVM_PUSH1,
                 QVM_PUSHM})
    set(op, ExecPushNumber);
  set(QVM_PUSHS, ExecPushInline);
  set(QVM_PUSHI, ExecPushInline);
  for (u32 op : {QVM_PUSHSI, QVM_PUSHSIB, QVM_PUSHSIW}) set(op, ExecPushString);
  for (u32 op : {QVM_PUSHII, QVM_PUSHIIB, QVM_PUSHIIW}) set(op, ExecPushName);
  set(QVM_POP, ExecPop);
  for (u32 op : {QVM_BRA, QVM_BF, QVM_BT}) set(op, ExecBranch);
  set(QVM_CALL, ExecCall);
  for (u32 op = QVM_ADD; op <= QVM_GE; ++op) set(op, ExecBinary);
  set(QVM_ASSIGN, ExecAssign);
  for (u32 op = QVM_PLUS; op <= QVM_NOT; ++op) set(op, ExecUnary);
  set(QVM_BLK, ExecBlock);
  for (u32 code = 0; code < QVM_OPCODE_COUNT; ++code)
    g_defaultExecute[code] = g_matrix[code][QVM_SLOT_EXECUTE];
  g_customExecute = false;
  g_matrixReady = true;
}

void QVM_SetOpcodeHandler(u32 code, u32 slot, QVMOpcodeRoutine routine) {
  if (!g_matrixReady) QVM_InitOpcodeMatrix();
  if (code >= QVM_OPCODE_COUNT || slot >= QVM_SLOT_COUNT) return;
  g_matrix[code][slot] = routine;
  if (slot == QVM_SLOT_EXECUTE) {
    g_customExecute = false;
    for (u32 c = 0; c < QVM_OPCODE_COUNT; ++c)
      if (g_matrix[c][QVM_SLOT_EXECUTE] != g_defaultExecute[c]) g_customExecute = true;
  }
}

i32 QVM_CallOpcodeHandler(u32 code, u32 slot, void* a, void* b) {
  if (!g_matrixReady) QVM_InitOpcodeMatrix();
  if (code >= QVM_OPCODE_COUNT || slot >= QVM_SLOT_COUNT || !g_matrix[code][slot]) return 0;
  return g_matrix[code][slot](a, b, code);
}

i32 QVM_OpcodeName(void* out, void*, u32 code) {
  std::snprintf(static_cast<char*>(out), QVM_NAME_SIZE, "%s", QVM_GetOpcodeName(code));
  return 0;
}

const char* QVM_GetOpcodeName(u32 code) {
  return kOpcodeNames[code < QVM_OPCODE_COUNT ? code : u32{QVM_ILLEGAL}];
}

// ---------------------------------------------------------------------------------------
// Executing.
//
// The loop keeps pc and the stack pointers in locals and runs the common cases of the
// frequent instructions inline (computed-goto dispatch): numbers, names, operators, BF and
// BT, assignments of bound numeric variables and constants. Every
// other case (strings, identifiers, calls, failures, anything the fast path is unsure of)
// goes to the instruction's routine in the opcode matrix with the state written back, so
// that the two paths cannot differ in what they do. The fast cases never fail, so errors
// are only looked at after a routine has run. The load check guarantees that execution only
// reaches instruction starts (sequential decoding, branch targets, argument offsets); the
// entry pc, and the pc after a routine, are checked because a caller or handler may set them.

namespace {

// Matrix dispatch with every check per instruction: used once an execute routine has been
// replaced.
void ExecuteThroughMatrix(QVMInstance* vm) {
  while (vm->error == QVM_ERR_NONE && !vm->done) {
    if (vm->pc >= vm->codeSize || !vm->instructionStart[vm->pc]) {
      SetError(vm, QVM_ERR_ILLEGAL_INSTRUCTION);
      break;
    }
    if (vm->stepLimit && ++vm->steps > vm->stepLimit) {
      SetError(vm, QVM_ERR_STEP_LIMIT);
      break;
    }
    u32 op = vm->code[vm->pc];
    u32 slot = op < QVM_OPCODE_COUNT ? op : u32{QVM_ILLEGAL};
    g_matrix[slot][QVM_SLOT_EXECUTE](vm, nullptr, op);
  }
}

// A number popped on the fast path: kind 1 an integer, kind 2 a real. A float on the stack is
// held exactly as a double, so its float form is (f32)real and its integer form
// Script_RealToInt(real), as for a real variable.
struct FastNumber {
  u32 kind;
  i32 i;
  f64 real;
};

f32 FloatForm(const FastNumber& n) {
  return n.kind == 1 ? static_cast<f32>(n.i) : static_cast<f32>(n.real);
}
i32 IntForm(const FastNumber& n) { return n.kind == 1 ? n.i : Script_RealToInt(n.real); }

// The value of a symbol whose getter is one of the built-in ones, read directly (what the
// getter would give); false for anything else.
__attribute__((always_inline)) inline bool ReadKnownNumber(const ScriptSymbol* s,
                                                           FastNumber* n) {
  ScriptUserData ud = s->userData;
  ScriptHandler h = s->handler;
  if (s->kind == ScriptSymbolKind::Function) return false;
  if (s->valueType == ScriptValueType::Int) {
    n->kind = 1;
    if (h == Script_ConstantGetter) {
      n->i = static_cast<i32>(ud);
      return true;
    }
    if (ud == 0) return false;
    if (h == Script_IntGetter) n->i = *reinterpret_cast<const i32*>(ud);
    else if (h == Script_ShortGetter) n->i = *reinterpret_cast<const i16*>(ud);
    else if (h == Script_CharGetter) n->i = *reinterpret_cast<const i8*>(ud);
    else return false;
    return true;
  }
  if (s->valueType == ScriptValueType::Real && h == Script_RealGetter && ud != 0) {
    n->kind = 2;
    n->real = *reinterpret_cast<const f64*>(ud);
    return true;
  }
  return false;
}

template <u32 kOp>
inline i32 FastIntOp(i32 l, i32 r) {
  u32 ul = static_cast<u32>(l), ur = static_cast<u32>(r);
  if constexpr (kOp == QVM_ADD) return static_cast<i32>(ul + ur);
  if constexpr (kOp == QVM_SUB) return static_cast<i32>(ul - ur);
  if constexpr (kOp == QVM_MUL) return static_cast<i32>(ul * ur);
  if constexpr (kOp == QVM_DIV) {
    if (r == 0) {
      Script_SetErrorFlag(true);
      return 0;
    }
    if (l == INT_MIN && r == -1) return INT_MIN;
    return l / r;
  }
  if constexpr (kOp == QVM_SHL) return static_cast<i32>(ul << (ur & 31));
  if constexpr (kOp == QVM_SHR) return l >> (ur & 31);
  if constexpr (kOp == QVM_AND) return l & r;
  if constexpr (kOp == QVM_OR) return l | r;
  if constexpr (kOp == QVM_XOR) return l ^ r;
  if constexpr (kOp == QVM_LAND) return l != 0 && r != 0;
  if constexpr (kOp == QVM_LOR) return l != 0 || r != 0;
  if constexpr (kOp == QVM_EQ) return l == r;
  if constexpr (kOp == QVM_NE) return l != r;
  if constexpr (kOp == QVM_LT) return l < r;
  if constexpr (kOp == QVM_LE) return l <= r;
  if constexpr (kOp == QVM_GT) return l > r;
  if constexpr (kOp == QVM_GE) return l >= r;
  return 0;
}

// The float form of an operator: its tag and word, or tag 0 for the integer-only operators
// (left to the routine, which reports them).
template <u32 kOp>
inline u32 FastFloatOp(f32 l, f32 r, u32* word) {
  if constexpr (kOp == QVM_ADD) { *word = FloatBits(l + r); return QVM_TAG_FLOAT; }
  if constexpr (kOp == QVM_SUB) { *word = FloatBits(l - r); return QVM_TAG_FLOAT; }
  if constexpr (kOp == QVM_MUL) { *word = FloatBits(l * r); return QVM_TAG_FLOAT; }
  if constexpr (kOp == QVM_DIV) { *word = FloatBits(l / r); return QVM_TAG_FLOAT; }
  i32 v;
  if constexpr (kOp == QVM_LAND) v = l != 0.0f && r != 0.0f;
  else if constexpr (kOp == QVM_LOR) v = l != 0.0f || r != 0.0f;
  else if constexpr (kOp == QVM_EQ) v = l == r;
  else if constexpr (kOp == QVM_NE) v = l != r;
  else if constexpr (kOp == QVM_LT) v = l < r;
  else if constexpr (kOp == QVM_LE) v = l <= r;
  else if constexpr (kOp == QVM_GT) v = l > r;
  else if constexpr (kOp == QVM_GE) v = l >= r;
  else return 0;
  *word = static_cast<u32>(v);
  return QVM_TAG_INT;
}

// An operator on two numbers the fast path has read: the result's word and tag, or false for
// an integer-only operator with a float operand (left to the routine, which reports it).
template <u32 kOp>
__attribute__((always_inline)) inline bool FastBinary(const FastNumber& l, const FastNumber& r,
                                                      u32* word, u32* tag) {
  if (l.kind == 1 && r.kind == 1) {
    *word = static_cast<u32>(FastIntOp<kOp>(l.i, r.i));
    *tag = QVM_TAG_INT;
    return true;
  }
  *tag = FastFloatOp<kOp>(FloatForm(l), FloatForm(r), word);
  return *tag != 0;
}

// The same for an operator known only at run time.
__attribute__((always_inline)) inline bool FastBinaryAny(u32 op, const FastNumber& l,
                                                         const FastNumber& r, u32* word,
                                                         u32* tag) {
  switch (op) {
#define QVM_CASE(OP) \
  case OP: return FastBinary<OP>(l, r, word, tag);
    QVM_CASE(QVM_ADD) QVM_CASE(QVM_SUB) QVM_CASE(QVM_MUL) QVM_CASE(QVM_DIV)
    QVM_CASE(QVM_SHL) QVM_CASE(QVM_SHR) QVM_CASE(QVM_AND) QVM_CASE(QVM_OR)
    QVM_CASE(QVM_XOR) QVM_CASE(QVM_LAND) QVM_CASE(QVM_LOR) QVM_CASE(QVM_EQ)
    QVM_CASE(QVM_NE) QVM_CASE(QVM_LT) QVM_CASE(QVM_LE) QVM_CASE(QVM_GT)
    QVM_CASE(QVM_GE)
#undef QVM_CASE
    default: return false;
  }
}

inline bool IsBinary(u32 op) { return op - QVM_ADD <= u32{QVM_GE - QVM_ADD}; }

// Tags of the one-word values.
constexpr u32 kOneWordTags = 1u << QVM_TAG_INT | 1u << QVM_TAG_FLOAT | 1u << QVM_TAG_ADDRESS |
                             1u << QVM_TAG_SYMBOL;

// The loop caches the value on top of the stack in registers (`acc`) while it is a number or
// a symbol that a fast instruction produced, so that a value made by one instruction and
// consumed by the next never goes through the stack arrays. It runs in one of two states,
// each with its own dispatch table: acc empty (the stack arrays hold everything) and acc
// live (the stack is the arrays plus acc on top). Before anything else looks at the stack
// (an instruction the fast path leaves to its routine, the end of the run), acc is written
// to the arrays. That always fits: acc was only made after checking room for it, and the
// arrays have not grown since. Every instruction is counted as a step; the one joined pair
// (a push with acc live right before an operator, below) is taken only within the budget.
//
// A cached symbol keeps its record pointer: only a routine (a handler, argument code) can
// unregister a symbol, and acc is written back, as the name number, before any routine runs.
struct Acc {
  u32 tag;   // QVM_TAG_INT, QVM_TAG_FLOAT or QVM_TAG_SYMBOL
  u32 word;  // as it lies on the stack: the integer, the float's bits or the name number
  const ScriptSymbol* symbol;  // a symbol's record
};

// The number acc holds, as QVM_PopNumber would read it; false when the fast path cannot.
__attribute__((always_inline)) inline bool AccNumber(const Acc& a, FastNumber* n) {
  if (a.tag == QVM_TAG_INT) {
    n->kind = 1;
    n->i = static_cast<i32>(a.word);
    return true;
  }
  if (a.tag == QVM_TAG_FLOAT) {
    n->kind = 2;
    n->real = BitsFloat(a.word);
    return true;
  }
  return ReadKnownNumber(a.symbol, n);
}

// The 207 codes from 49 to 255.
#define QVM_X4(L) L, L, L, L
#define QVM_X16(L) QVM_X4(L), QVM_X4(L), QVM_X4(L), QVM_X4(L)
#define QVM_ILLEGAL_ROW(L)                                                             \
  QVM_X16(L), QVM_X16(L), QVM_X16(L), QVM_X16(L), QVM_X16(L), QVM_X16(L), QVM_X16(L), \
      QVM_X16(L), QVM_X16(L), QVM_X16(L), QVM_X16(L), QVM_X16(L), QVM_X4(L), QVM_X4(L),  \
      QVM_X4(L), L, L, L
static_assert(256 - QVM_OPCODE_COUNT == 12 * 16 + 3 * 4 + 3);

template <bool kLimited>
void ExecuteFast(QVMInstance* vm) {
  // Indexed by the opcode byte (every code from 48 up is ILLEGAL). acc empty:
  static const void* const kEmpty[256] = {
      &&e_brk,    &&e_nop,     &&e_push,    &&e_pushb,  &&e_pushw,  &&e_pushf,
      &&e_pusha,  &&slow,      &&slow,      &&slow,     &&slow,     &&slow,
      &&e_pushii, &&e_pushiib, &&e_pushiiw, &&e_push0,  &&e_push1,  &&e_pushm,
      &&e_pop,    &&slow,      &&e_bra,     &&e_bf,     &&e_bt,     &&slow,
      &&slow,     &&e_add,     &&e_sub,     &&e_mul,    &&e_div,    &&e_shl,
      &&e_shr,    &&e_and,     &&e_or,      &&e_xor,    &&e_land,   &&e_lor,
      &&e_eq,     &&e_ne,      &&e_lt,      &&e_le,     &&e_gt,     &&e_ge,
      &&e_assign, &&slow,      &&slow,      &&slow,     &&slow,     &&e_blk,
      &&slow,
      QVM_ILLEGAL_ROW(&&slow),
  };
  // acc live:
  static const void* const kLive[256] = {
      &&l_flush,  &&l_nop,     &&l_push,    &&l_pushb,  &&l_pushw,  &&l_pushf,
      &&l_flush,  &&l_flush,   &&l_flush,   &&l_flush,  &&l_flush,  &&l_flush,
      &&l_pushii, &&l_pushiib, &&l_pushiiw, &&l_push0,  &&l_push1,  &&l_pushm,
      &&l_pop,    &&l_flush,   &&l_bra,     &&l_bf,     &&l_bt,     &&l_flush,
      &&l_flush,  &&l_add,     &&l_sub,     &&l_mul,    &&l_div,    &&l_shl,
      &&l_shr,    &&l_and,     &&l_or,      &&l_xor,    &&l_land,   &&l_lor,
      &&l_eq,     &&l_ne,      &&l_lt,      &&l_le,     &&l_gt,     &&l_ge,
      &&l_assign, &&l_flush,   &&l_flush,   &&l_flush,  &&l_flush,  &&l_blk,
      &&l_flush,
      QVM_ILLEGAL_ROW(&&l_flush),
  };
#undef QVM_ILLEGAL_ROW
#undef QVM_X16
#undef QVM_X4

  if (vm->pc >= vm->codeSize || !vm->instructionStart[vm->pc]) {
    SetError(vm, QVM_ERR_ILLEGAL_INSTRUCTION);
    return;
  }
  const u8* const code = vm->code;
  u32* const ds = vm->dataStack;
  u32* const ts = vm->tagStack;
  ScriptSymbolRef* const* const refs = vm->nameRefs;
  const u32 nameCount = vm->names.count;
  const u8* ip = code + vm->pc;  // the current instruction
  u32 dsp = vm->dsp, tsp = vm->tsp;
  u32 dataBase = vm->dataBase, tagBase = vm->tagBase;
  u64 steps = vm->steps, limit = vm->stepLimit;
  u32 op = 0;
  u32 index = 0, length = 0;
  u32 d = 0, t = 0;
  u32 word = 0, tag = 0;
  Acc acc{};
  FastNumber left{}, right{};
  const ScriptSymbol* sym = nullptr;
  bool assignLive = false;
  (void)steps;
  (void)limit;

  auto sync = [&]() __attribute__((always_inline)) {
    vm->pc = static_cast<u32>(ip - code);
    vm->dsp = dsp;
    vm->tsp = tsp;
    if constexpr (kLimited) vm->steps = steps;
  };
  // The symbol of a name number, when its reference still holds one.
  auto symbolOf = [&](u32 i) __attribute__((always_inline)) -> const ScriptSymbol* {
    if (i >= nameCount) return nullptr;
    const ScriptSymbolRef* ref = refs[i];
    return ref ? ref->symbol : nullptr;
  };
  // Pops a number from the arrays at (pd, pt) when the fast path can read it.
  auto popNumber = [&](u32& pd, u32& pt, FastNumber& n) __attribute__((always_inline)) -> bool {
    if (pt >= tagBase || pd >= dataBase) return false;
    u32 tg = ts[pt];
    u32 w = ds[pd];
    if (tg == QVM_TAG_INT) {
      n.kind = 1;
      n.i = static_cast<i32>(w);
    } else if (tg == QVM_TAG_SYMBOL) {
      const ScriptSymbol* s = symbolOf(w);
      if (!s || !ReadKnownNumber(s, &n)) return false;
    } else if (tg == QVM_TAG_FLOAT) {
      n.kind = 2;
      n.real = BitsFloat(w);
    } else {
      return false;
    }
    ++pd;
    ++pt;
    return true;
  };
  // Room for one more value in the arrays (both sizes are far below 2^31).
  static_assert(QVM_MAX_DATA_STACK_BYTES / 4 < (1u << 31) &&
                QVM_MAX_TAG_STACK_ENTRIES < (1u << 31));
  auto room = [&]() __attribute__((always_inline)) -> bool {
    return (((dsp - 1) | (tsp - 1)) & 0x80000000u) == 0;
  };
  auto flush = [&]() __attribute__((always_inline)) {
    ds[--dsp] = acc.word;
    ts[--tsp] = acc.tag;
  };
  auto setNumber = [&](u32 w, u32 tg) __attribute__((always_inline)) {
    acc.tag = tg;
    acc.word = w;
  };
  // Whether the step budget holds one more instruction after the current one.
  auto budget = [&](u64 n) __attribute__((always_inline)) -> bool {
    if constexpr (kLimited) return limit - steps >= n;
    (void)n;
    return true;
  };
  auto take = [&](u64 n) __attribute__((always_inline)) {
    if constexpr (kLimited) steps += n;
    (void)n;
  };

#define QVM_DISPATCH(TABLE)                                                \
  do {                                                                     \
    if constexpr (kLimited) {                                              \
      if (++steps > limit) goto TABLE##_step_limit;                        \
    }                                                                      \
    op = *ip;                                                              \
    goto* TABLE[op];                                                       \
  } while (0)
#define QVM_NEXT() QVM_DISPATCH(kEmpty)
#define QVM_NEXT_LIVE() QVM_DISPATCH(kLive)
  // An operator with both operands in the arrays, and with the right one in acc.
#define QVM_BINARY(NAME, OPCODE)                                           \
  e_##NAME:                                                                \
  d = dsp;                                                                 \
  t = tsp;                                                                 \
  if (!popNumber(d, t, right) || !popNumber(d, t, left) ||                 \
      !FastBinary<OPCODE>(left, right, &word, &tag))                       \
    goto slow;                                                             \
  dsp = d;                                                                 \
  tsp = t;                                                                 \
  setNumber(word, tag);                                                    \
  ip += 1;                                                                 \
  QVM_NEXT_LIVE();                                                         \
  l_##NAME:                                                                \
  d = dsp;                                                                 \
  t = tsp;                                                                 \
  if (!AccNumber(acc, &right) || !popNumber(d, t, left) ||                 \
      !FastBinary<OPCODE>(left, right, &word, &tag))                       \
    goto l_flush;                                                          \
  dsp = d;                                                                 \
  tsp = t;                                                                 \
  setNumber(word, tag);                                                    \
  ip += 1;                                                                 \
  QVM_NEXT_LIVE();

  QVM_NEXT();

  // ---- acc live ----
l_flush:
  // Anything the fast path does not run with acc live: acc to the arrays, then the
  // instruction as usual (already counted).
  flush();
  goto* kEmpty[op];
l_nop:
  ip += 1;
  QVM_NEXT_LIVE();
l_blk:
  ip += 5 + Read32(ip + 1);
  QVM_NEXT_LIVE();
l_bra:
  ip += 5 + static_cast<i32>(Read32(ip + 1));
  QVM_NEXT_LIVE();
l_pop:
  // acc is always a one-word value.
  ip += 1;
  QVM_NEXT();
  // A push right before an operator, with acc as the left operand: both run at once when
  // both would succeed (the push has room for acc and its value, the operands are readable
  // numbers) and the step budget holds the operator; otherwise the push runs alone.
l_push:
  right.kind = 1;
  right.i = static_cast<i32>(Read32(ip + 1));
  length = 5;
  goto l_operand;
l_pushb:
  right.kind = 1;
  right.i = static_cast<i8>(ip[1]);
  length = 2;
  goto l_operand;
l_pushw:
  right.kind = 1;
  right.i = static_cast<i16>(Read16(ip + 1));
  length = 3;
  goto l_operand;
l_push0:
l_push1:
l_pushm:
  right.kind = 1;
  right.i = op == QVM_PUSH0 ? 0 : op == QVM_PUSH1 ? 1 : -1;
  length = 1;
  goto l_operand;
l_pushf:
  right.kind = 2;
  right.real = BitsFloat(Read32(ip + 1));
  length = 5;
  goto l_operand;
l_pushii:
  index = Read32(ip + 1);
  length = 5;
  goto l_name;
l_pushiib:
  index = ip[1];
  length = 2;
  goto l_name;
l_pushiiw:
  index = Read16(ip + 1);
  length = 3;
l_name:
  if (!IsBinary(ip[length])) goto l_flush;
  sym = symbolOf(index);
  if (!sym || !ReadKnownNumber(sym, &right)) goto l_flush;
l_operand:
  if (IsBinary(ip[length]) && budget(1) && dsp >= 2 && tsp >= 2 && AccNumber(acc, &left) &&
      FastBinaryAny(ip[length], left, right, &word, &tag)) {
    take(1);
    setNumber(word, tag);
    ip += length + 1;
    QVM_NEXT_LIVE();
  }
  flush();
  goto* kEmpty[op];
l_bf:
l_bt:
  if (!AccNumber(acc, &left)) goto l_flush;
  if ((IntForm(left) == 0) == (op == QVM_BF))
    ip += 5 + static_cast<i32>(Read32(ip + 1));
  else
    ip += 5;
  QVM_NEXT();
l_assign:
  if (!AccNumber(acc, &right)) goto l_flush;
  assignLive = true;
  d = dsp;
  t = tsp;
  goto assign;

  // ---- acc empty ----
e_brk:
  ip += 1;
  sync();
  vm->done = 1;
  return;
e_nop:
  ip += 1;
  QVM_NEXT();
e_push:
  acc.word = Read32(ip + 1);
  length = 5;
  goto push_int;
e_pushb:
  acc.word = static_cast<u32>(static_cast<i32>(static_cast<i8>(ip[1])));
  length = 2;
  goto push_int;
e_pushw:
  acc.word = static_cast<u32>(static_cast<i32>(static_cast<i16>(Read16(ip + 1))));
  length = 3;
  goto push_int;
e_push0:
  acc.word = 0;
  length = 1;
  goto push_int;
e_push1:
  acc.word = 1;
  length = 1;
  goto push_int;
e_pushm:
  acc.word = ~0u;
  length = 1;
push_int:
  if (!room()) goto slow;
  acc.tag = QVM_TAG_INT;
  ip += length;
  QVM_NEXT_LIVE();
e_pushf:
  if (!room()) goto slow;
  acc.tag = QVM_TAG_FLOAT;
  acc.word = Read32(ip + 1);
  ip += 5;
  QVM_NEXT_LIVE();
e_pusha:
  if (!room()) goto slow;
  ds[--dsp] = Read32(ip + 1);
  ts[--tsp] = QVM_TAG_ADDRESS;
  ip += 5;
  QVM_NEXT();
e_pushii:
  index = Read32(ip + 1);
  length = 5;
  goto push_name;
e_pushiib:
  index = ip[1];
  length = 2;
  goto push_name;
e_pushiiw:
  index = Read16(ip + 1);
  length = 3;
push_name:
  // A name resolved before whose symbol is still registered; the rest (first use, an
  // unknown or unregistered name) is the routine's.
  sym = symbolOf(index);
  if (!sym || !room()) goto slow;
  acc.tag = QVM_TAG_SYMBOL;
  acc.word = index;
  acc.symbol = sym;
  ip += length;
  QVM_NEXT_LIVE();
e_pop:
  if (tsp >= tagBase || dsp >= dataBase || ts[tsp] >= 32 || !(kOneWordTags >> ts[tsp] & 1))
    goto slow;
  ++dsp;
  ++tsp;
  ip += 1;
  QVM_NEXT();
e_bra:
  ip += 5 + static_cast<i32>(Read32(ip + 1));
  QVM_NEXT();
e_bf:
e_bt:
  d = dsp;
  t = tsp;
  if (!popNumber(d, t, left)) goto slow;
  dsp = d;
  tsp = t;
  if ((IntForm(left) == 0) == (op == QVM_BF))
    ip += 5 + static_cast<i32>(Read32(ip + 1));
  else
    ip += 5;
  QVM_NEXT();
e_blk:
  ip += 5 + Read32(ip + 1);
  QVM_NEXT();
e_assign:
  d = dsp;
  t = tsp;
  if (!popNumber(d, t, right)) goto slow;
  assignLive = false;
  // Only committed below: (d, t) is the arrays without the value.
  goto assign;

  QVM_BINARY(add, QVM_ADD)
  QVM_BINARY(sub, QVM_SUB)
  QVM_BINARY(mul, QVM_MUL)
  QVM_BINARY(div, QVM_DIV)
  QVM_BINARY(shl, QVM_SHL)
  QVM_BINARY(shr, QVM_SHR)
  QVM_BINARY(and, QVM_AND)
  QVM_BINARY(or, QVM_OR)
  QVM_BINARY(xor, QVM_XOR)
  QVM_BINARY(land, QVM_LAND)
  QVM_BINARY(lor, QVM_LOR)
  QVM_BINARY(eq, QVM_EQ)
  QVM_BINARY(ne, QVM_NE)
  QVM_BINARY(lt, QVM_LT)
  QVM_BINARY(le, QVM_LE)
  QVM_BINARY(gt, QVM_GT)
  QVM_BINARY(ge, QVM_GE)

assign:
  // The number `right` into a bound integer or real variable with its built-in getter, the
  // target on top of the arrays at (d, t). Entered with acc live (the value was acc) or
  // empty (the value was popped to (d, t)); anything else is the routine's, with acc written
  // back first.
  {
    if (t >= tagBase || d >= dataBase || ts[t] != QVM_TAG_SYMBOL) goto assign_alone;
    sym = symbolOf(ds[d]);
    if (!sym || sym->kind != ScriptSymbolKind::Variable || sym->userData == 0)
      goto assign_alone;
    void* address = reinterpret_cast<void*>(sym->userData);
    if (sym->valueType == ScriptValueType::Int) {
      i32 value = IntForm(right);
      if (sym->size == 4 && sym->handler == Script_IntGetter) {
        *static_cast<i32*>(address) = value;
        word = static_cast<u32>(*static_cast<const i32*>(address));
      } else if (sym->size == 2 && sym->handler == Script_ShortGetter) {
        *static_cast<i16*>(address) = static_cast<i16>(value);
        word = static_cast<u32>(static_cast<i32>(*static_cast<const i16*>(address)));
      } else if (sym->size == 1 && sym->handler == Script_CharGetter) {
        *static_cast<i8*>(address) = static_cast<i8>(value);
        word = static_cast<u32>(static_cast<i32>(*static_cast<const i8*>(address)));
      } else {
        goto assign_alone;
      }
      tag = QVM_TAG_INT;
    } else if (sym->valueType == ScriptValueType::Real && sym->handler == Script_RealGetter) {
      *static_cast<f64*>(address) = right.kind == 1
                                        ? static_cast<f64>(right.i)
                                        : static_cast<f64>(static_cast<f32>(right.real));
      word = FloatBits(static_cast<f32>(*static_cast<const f64*>(address)));
      tag = QVM_TAG_FLOAT;
    } else {
      goto assign_alone;
    }
    // The target popped as well; the result takes the value's place in acc.
    dsp = d + 1;
    tsp = t + 1;
    setNumber(word, tag);
    ip += 1;
    QVM_NEXT_LIVE();
  }
assign_alone:
  // Entered live: acc is the value and goes back first. Entered empty: nothing was
  // committed.
  if (assignLive) flush();
  goto slow;

slow:
  sync();
  g_matrix[op < QVM_OPCODE_COUNT ? op : u32{QVM_ILLEGAL}][QVM_SLOT_EXECUTE](vm, nullptr, op);
  if (vm->error != QVM_ERR_NONE || vm->done) return;
  if (g_customExecute || (vm->stepLimit != 0) != kLimited) {
    ExecuteThroughMatrix(vm);
    return;
  }
  if (vm->pc >= vm->codeSize || !vm->instructionStart[vm->pc]) {
    SetError(vm, QVM_ERR_ILLEGAL_INSTRUCTION);
    return;
  }
  ip = code + vm->pc;
  dsp = vm->dsp;
  tsp = vm->tsp;
  dataBase = vm->dataBase;
  tagBase = vm->tagBase;
  if constexpr (kLimited) {
    steps = vm->steps;
    limit = vm->stepLimit;
  }
  QVM_NEXT();

kEmpty_step_limit: __attribute__((unused));
  sync();
  SetError(vm, QVM_ERR_STEP_LIMIT);
  return;
kLive_step_limit: __attribute__((unused));
  flush();
  sync();
  SetError(vm, QVM_ERR_STEP_LIMIT);
  return;

#undef QVM_BINARY
#undef QVM_NEXT_LIVE
#undef QVM_NEXT
#undef QVM_DISPATCH
}

}  // namespace

void QVM_Execute(QVMInstance* vm) {
  vm->done = 0;
  if (vm->error != QVM_ERR_NONE) return;
  if (g_customExecute) ExecuteThroughMatrix(vm);
  else if (vm->stepLimit) ExecuteFast<true>(vm);
  else ExecuteFast<false>(vm);
}
