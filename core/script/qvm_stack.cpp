// The machine's stack primitives and the argument access of called handlers.
#include <cstdio>
#include <cstring>

#include "core/error.h"
#include "core/script/qvm.h"
#include "core/script/qvm_internal.h"

// Keeps the script machine's typed values on two downward-growing stacks, one for data words and
// one for a tag per value, and lets called handlers evaluate their arguments on them. Pushes and
// pops move both stack pointers together, and dataBase and tagBase mark where the current frame
// ends. Typed pops resolve names through symbols and their getters, and put back a value they
// cannot convert. Argument evaluation runs the argument's code in a nested frame, converts the
// result with those pops, then restores the machine's state. The first error recorded is kept with
// its detail.
void QVM_SetErrorDetail(QVMInstance* vm, i32 code, const char* detail) {
  if (vm->error != QVM_ERR_NONE) return;
  std::snprintf(vm->detail, sizeof vm->detail, "%s", detail ? detail : "");
  QVM_SetError(vm, code);
}

// Runs the symbol's handler with an empty argument list. The result is copied out because the
// handler may return the address of the local v. A missing handler or a null result yields v, and
// a null string becomes "".
ScriptValue QVM_CallGetter(const ScriptSymbol* sym) {
  ScriptValue v{0, 0.0, ""};
  ScriptArgs none;
  ScriptValue* r = sym->handler ? sym->handler(&v, sym->userData, &none) : &v;
  if (!r) r = &v;
  ScriptValue out = *r;
  if (!out.stringValue) out.stringValue = "";
  return out;
}

namespace {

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
      // Must come before the subtraction below, which is unsigned and would wrap if dsp were past
      // dataBase.
      if (vm->dsp >= vm->dataBase) return false;
      u32 n = vm->dataStack[vm->dsp];
      // With dsp 97 and dataBase 100, a count of 2 just fits and 3 is refused.
      if (n > vm->dataBase - vm->dsp - 1) return false;
      *words = 1 + n;
      return true;
    }
    default:
      Sys_Fatal("Unknown data type.");
  }
}

bool StackEmpty(const QVMInstance* vm) { return vm->tsp >= vm->tagBase; }

// The tag on top; false (with error 1) when the frame is empty.
bool PeekTag(QVMInstance* vm, u32* tag) {
  if (StackEmpty(vm)) {
    QVM_SetError(vm, QVM_ERR_STACK_UNDERFLOW);
    return false;
  }
  *tag = vm->tagStack[vm->tsp];
  return true;
}

// Drops the top value; false (with error 1) when there is none.
bool PopRaw(QVMInstance* vm, u32* tag, u32* word, const char** text) {
  // The text pointer means something only for values that carry text. It points at words the pop
  // has released, so it holds only until a later push overwrites them.
  if (!PeekTag(vm, tag)) return false;
  u32 words = 0;
  if (!TopExtent(vm, &words)) {
    QVM_SetError(vm, QVM_ERR_INTERNAL);
    return false;
  }
  *word = vm->dataStack[vm->dsp];
  if (text) *text = reinterpret_cast<const char*>(&vm->dataStack[vm->dsp + 1]);
  vm->dsp += words;
  vm->tsp += 1;
  return true;
}

bool PushWord(QVMInstance* vm, u32 tag, u32 word) {
  // Both stacks are checked before either changes, so a failed push leaves them in step.
  if (vm->dsp < 1 || vm->tsp < 1) {
    QVM_SetError(vm, QVM_ERR_STACK_OVERFLOW);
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
  return PushWord(vm, QVM_TAG_FLOAT, QVM_FloatBits(value));
}
bool QVM_PushAddress(QVMInstance* vm, u32 value) {
  return PushWord(vm, QVM_TAG_ADDRESS, value);
}
bool QVM_PushSymbol(QVMInstance* vm, u32 nameIndex) {
  return PushWord(vm, QVM_TAG_SYMBOL, nameIndex);
}

// The text must not be null. It is stored with its terminator, padded with zeros to whole words,
// below which goes the word count. For "hello" with dsp at 100, n is (5 + 4) / 4 = 2, the text
// starts at word 98, the count lands in word 97, and popping later frees 3 words.
bool QVM_PushText(QVMInstance* vm, const char* text, u32 tag) {
  size_t len = std::strlen(text);
  u64 n = (static_cast<u64>(len) + 1 + 3) / 4;
  if (n + 1 > vm->dsp || vm->tsp < 1) {
    QVM_SetError(vm, QVM_ERR_STACK_OVERFLOW);
    return false;
  }
  u32 start = vm->dsp - static_cast<u32>(n);
  u8* dst = reinterpret_cast<u8*>(&vm->dataStack[start]);
  // Copying comes before the padding and the count word are written, since either could overwrite
  // a source that overlaps the destination.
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

// Unlike PeekTag, an empty frame gives 0 and records no error.
u32 QVM_TopTag(const QVMInstance* vm) {
  return StackEmpty(vm) ? 0 : vm->tagStack[vm->tsp];
}

void QVM_SaveStackPointers(const QVMInstance* vm, u32* dsp, u32* tsp) {
  *dsp = vm->dsp;
  *tsp = vm->tsp;
}

// Undoes pops by moving the pointers back, which works because a pop leaves the words in place.
// Anything pushed in between has overwritten them.
void QVM_RestoreStackPointers(QVMInstance* vm, u32 dsp, u32 tsp) {
  vm->dsp = dsp;
  vm->tsp = tsp;
}

// Returns null when the index is past the table or its offset is past the text. Offsets are 4
// bytes each, so index 3 reads bytes 12 to 15.
const char* QVM_GetTableString(const QVMTable* table, u32 index) {
  if (index >= table->count) return nullptr;
  u32 offset = QVM_Read32(table->offsets + 4 * static_cast<size_t>(index));
  if (offset >= table->textSize) return nullptr;
  return table->text + offset;
}

// A top value that is not a name returns null without an error and stays on the stack. A name that
// resolves to nothing also stays, but records the unknown identifier error.
ScriptSymbol* QVM_PopSymbol(QVMInstance* vm) {
  u32 tag;
  if (!PeekTag(vm, &tag)) return nullptr;
  if (tag != QVM_TAG_SYMBOL && tag != QVM_TAG_IDENTIFIER) return nullptr;
  u32 dsp, tsp;
  QVM_SaveStackPointers(vm, &dsp, &tsp);
  u32 word;
  const char* text;
  if (!PopRaw(vm, &tag, &word, &text)) return nullptr;
  if (tag == QVM_TAG_SYMBOL) {
    // The index is checked against the name table before it is used on nameRefs.
    ScriptSymbolRef* ref = word < vm->names.count ? vm->nameRefs[word] : nullptr;
    if (ref && ref->symbol) return ref->symbol;
    QVM_SetErrorDetail(vm, QVM_ERR_UNKNOWN_IDENTIFIER, NameOf(vm, word));
  } else {
    ScriptSymbol* sym = nullptr;
    if (Script_FindSymbol(text, &sym) && sym) return sym;
    QVM_SetErrorDetail(vm, QVM_ERR_UNKNOWN_IDENTIFIER, text);
  }
  QVM_RestoreStackPointers(vm, dsp, tsp);  // the value goes back
  return nullptr;
}

// Sets both number forms whatever the source type, with kind 1 for an integer and 2 for a real.
// Integers beyond 24 bits may be rounded in the float form: 16777217 becomes 16777216. On failure
// the outputs must not be used.
bool QVM_PopNumber(QVMInstance* vm, i32* intValue, f32* floatValue, u32* kind) {
  u32 tag;
  if (!PeekTag(vm, &tag)) return false;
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
      *floatValue = QVM_BitsFloat(word);
      *intValue = Script_RealToInt(*floatValue);
      *kind = 2;
    }
    return true;
  }
  if (tag != QVM_TAG_SYMBOL && tag != QVM_TAG_IDENTIFIER) return false;
  ScriptSymbol* sym = QVM_PopSymbol(vm);
  // Functions are refused rather than called, and string variables match neither case below, so
  // both end with the name back on the stack.
  if (sym && sym->kind != ScriptSymbolKind::Function) {
    if (sym->valueType == ScriptValueType::Int) {
      ScriptValue v = QVM_CallGetter(sym);
      *intValue = v.intValue;
      *floatValue = static_cast<f32>(v.intValue);
      *kind = 1;
      return true;
    }
    if (sym->valueType == ScriptValueType::Real) {
      ScriptValue v = QVM_CallGetter(sym);
      *intValue = Script_RealToInt(v.realValue);
      *floatValue = static_cast<f32>(v.realValue);
      *kind = 2;
      return true;
    }
  }
  QVM_RestoreStackPointers(vm, dsp, tsp);
  return false;
}

// Numbers are not converted to text. A string taken from the stack still lies in its released
// words, so the caller must use or copy it before pushing again.
bool QVM_PopStringValue(QVMInstance* vm, const char** text) {
  u32 tag;
  if (!PeekTag(vm, &tag)) return false;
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
    *text = QVM_CallGetter(sym).stringValue;
    return true;
  }
  QVM_RestoreStackPointers(vm, dsp, tsp);
  return false;
}

// ---------------------------------------------------------------------------------------
// Argument evaluation.

void QVM_EvalArg(void* out, u32 size, const ScriptArgs* args, u32 index, u32 wantedType) {
  if (wantedType < 1 || wantedType > 3) Sys_Fatal("Unknown data type.");
  QVMInstance* vm = args->instance;
  // An error from an earlier argument stops later ones from running, and they keep their defaults.
  if (!vm || index >= args->count || vm->error != QVM_ERR_NONE) return;
  // Each nested evaluation re-enters QVM_Execute, so this limit bounds the native recursion too.
  if (vm->nesting >= QVM_MAX_NESTING) {
    QVM_SetError(vm, QVM_ERR_STACK_OVERFLOW);
    return;
  }
  u32 offset =
      QVM_Read32(static_cast<const u8*>(args->codeOffsets) + 4 * static_cast<size_t>(index));
  u32 savedPc = vm->pc, savedDone = vm->done, dsp, tsp;
  QVM_SaveStackPointers(vm, &dsp, &tsp);
  u32 savedDataBase = vm->dataBase, savedTagBase = vm->tagBase;
  // The nested frame starts empty at the current top, so the argument's code cannot pop the
  // caller's values through the checked pops.
  vm->dataBase = dsp;
  vm->tagBase = tsp;
  vm->pc = offset;
  ++vm->nesting;
  QVM_Execute(vm);
  --vm->nesting;
  // A tag pointer below the saved one means the argument left at least one value.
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
  // Runs after failures as well, dropping whatever the argument left behind. The error is not
  // reset, so the outer code still sees it.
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

// The value passes through f32, so the returned f64 carries only single precision.
f64 QVM_GetRealArg(const ScriptArgs* args, u32 index) {
  f32 v = 0.0f;
  QVM_EvalArg(&v, 4, args, index, 2);
  return v;
}

char* QVM_GetStringArg(const ScriptArgs* args, u32 index, char* buffer, u32 size) {
  if (size == 0) return buffer;
  // Makes the result an empty string if evaluation fails. With size 0 there is no room even for
  // this byte, hence the earlier return.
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
