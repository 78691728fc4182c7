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

void QVM_Execute(QVMInstance* vm) {
  vm->done = 0;
  while (vm->error == QVM_ERR_NONE && !vm->done) {
    if (vm->pc >= vm->codeSize || !vm->instructionStart[vm->pc]) {
      SetError(vm, QVM_ERR_ILLEGAL_INSTRUCTION);  // not reachable in a checked image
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
  g_matrixReady = true;
}

void QVM_SetOpcodeHandler(u32 code, u32 slot, QVMOpcodeRoutine routine) {
  if (!g_matrixReady) QVM_InitOpcodeMatrix();
  if (code >= QVM_OPCODE_COUNT || slot >= QVM_SLOT_COUNT) return;
  g_matrix[code][slot] = routine;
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
