// The opcode matrix and the built-in execute routines: the machine's reference semantics,
// which the plain loop runs for every instruction and the fast loop for all it does not
// run inline.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/error.h"
#include "core/script/qvm.h"
#include "core/script/qvm_internal.h"
#include "core/staterecord.h"

// Routines share one signature, so a matrix indexed by opcode and slot can hold them: the first
// argument is the instance, the last the opcode, which lets one routine serve a family of
// instructions. An execute routine decodes operands at pc, pops and pushes through the QVM_ stack
// helpers, and moves pc only when it succeeds. Failure travels through the instance's error field,
// not the return value, which is 0 throughout. The matrix is filled on first use by the set or
// call functions, and a copy of the built-in execute column is kept to detect replaced routines.
QVMMatrixState g_qvmMatrix;

namespace {

// Indexed by opcode number, so the order must follow the opcode values: entry 25 is ADD and entry
// 48, the last, is ILLEGAL.
constexpr const char* kOpcodeNames[QVM_OPCODE_COUNT] = {
    "BRK",    "NOP",     "PUSH",    "PUSHB",  "PUSHW", "PUSHF", "PUSHA", "PUSHS", "PUSHSI",
    "PUSHSIB", "PUSHSIW", "PUSHI",  "PUSHII", "PUSHIIB", "PUSHIIW", "PUSH0", "PUSH1",
    "PUSHM",  "POP",     "RET",     "BRA",    "BF",    "BT",    "JSR",   "CALL",  "ADD",
    "SUB",    "MUL",     "DIV",     "SHL",    "SHR",   "AND",   "OR",    "XOR",   "LAND",
    "LOR",    "EQ",      "NE",      "LT",     "LE",    "GT",    "GE",    "ASSIGN", "PLUS",
    "MINUS",  "INV",     "NOT",     "BLK",    "ILLEGAL",
};

// ---------------------------------------------------------------------------------------
// Execute routines. Each leaves pc at the next instruction on success; on failure the
// error and its pc are set and operator and call instructions restore the stacks.

i32 ExecBrk(void* a, void*, u32) {
  auto* vm = static_cast<QVMInstance*>(a);
  // Both loops stop on this flag. A nested run ends the same way, which is why ExecCall clears it
  // afterwards.
  vm->done = 1;
  vm->pc += 1;
  return 0;
}

i32 ExecNop(void* a, void*, u32) {
  static_cast<QVMInstance*>(a)->pc += 1;
  return 0;
}

i32 ExecIllegal(void* a, void*, u32) {
  QVM_SetError(static_cast<QVMInstance*>(a), QVM_ERR_ILLEGAL_INSTRUCTION);
  return 0;
}

i32 ExecPushNumber(void* a, void*, u32 op) {
  auto* vm = static_cast<QVMInstance*>(a);
  const u8* ip = vm->code + vm->pc;
  bool ok = false;
  u32 len = 1;
  // The operand decoder is a template on the opcode, so each integer form needs its own case with
  // a constant. It also fills len with the size of the instruction.
  switch (op) {
#define QVM_CASE(OP) \
  case OP: ok = QVM_PushInt(vm, QVM_IntOperand<OP>(ip, &len)); break;
    QVM_CASE(QVM_PUSH) QVM_CASE(QVM_PUSHB) QVM_CASE(QVM_PUSHW)
    QVM_CASE(QVM_PUSH0) QVM_CASE(QVM_PUSH1) QVM_CASE(QVM_PUSHM)
#undef QVM_CASE
    case QVM_PUSHF: ok = QVM_PushFloat(vm, QVM_BitsFloat(QVM_Read32(ip + 1))); len = 5; break;
    case QVM_PUSHA: ok = QVM_PushAddress(vm, QVM_Read32(ip + 1)); len = 5; break;
    default: QVM_SetError(vm, QVM_ERR_INTERNAL); break;
  }
  // A failed push leaves pc on the instruction that failed.
  if (ok) vm->pc += len;
  return 0;
}

i32 ExecPushInline(void* a, void*, u32 op) {
  auto* vm = static_cast<QVMInstance*>(a);
  const char* text = reinterpret_cast<const char*>(vm->code + vm->pc + 1);
  // The instruction is the opcode byte, the text and its terminator: "ab" takes 2 + 2 = 4 bytes.
  size_t len = std::strlen(text);  // terminated inside the code (checked at load)
  if (QVM_PushText(vm, text, op == QVM_PUSHS ? QVM_TAG_STRING : QVM_TAG_IDENTIFIER))
    vm->pc += static_cast<u32>(2 + len);
  return 0;
}

u32 TableIndex(const QVMInstance* vm, u32 op, u32* len) {
  const u8* ip = vm->code + vm->pc;
  switch (op) {
    case QVM_PUSHSIB: return QVM_IndexOperand<QVM_PUSHSIB>(ip, len);
    case QVM_PUSHIIB: return QVM_IndexOperand<QVM_PUSHIIB>(ip, len);
    case QVM_PUSHSIW: return QVM_IndexOperand<QVM_PUSHSIW>(ip, len);
    case QVM_PUSHIIW: return QVM_IndexOperand<QVM_PUSHIIW>(ip, len);
    // PUSHSI and PUSHII share this case, as their operands are decoded alike; only the table they
    // index differs.
    default: return QVM_IndexOperand<QVM_PUSHII>(ip, len);
  }
}

// The table entry that the instruction at pc numbers; error 15 when there is none.
const char* IndexedEntry(QVMInstance* vm, const QVMTable* table, u32 op, u32* index, u32* len) {
  *index = TableIndex(vm, op, len);
  const char* text = QVM_GetTableString(table, *index);
  if (!text) QVM_SetError(vm, QVM_ERR_INDEX_RANGE);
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
  // What gets pushed is the name's index, not a pointer. Later instructions reach the symbol
  // through nameRefs, so the reference must be stored before the push.
  if (!vm->nameResolved[index]) {
    // Resolved once per program; an unknown name is looked up again next time.
    ScriptSymbolRef* ref = Script_ResolveSymbolRef(name);
    if (!ref) {
      QVM_SetErrorDetail(vm, QVM_ERR_UNKNOWN_IDENTIFIER, name);
      return 0;
    }
    vm->nameRefs[index] = ref;
    vm->nameResolved[index] = 1;
  }
  if (!vm->nameRefs[index]->symbol) {
    // Unregistered since: the reference stays empty.
    QVM_SetErrorDetail(vm, QVM_ERR_UNKNOWN_IDENTIFIER, name);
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
  i32 disp = static_cast<i32>(QVM_Read32(vm->code + vm->pc + 1));
  // The displacement counts from the end of the 5-byte instruction: at pc 10, -15 leads to 0. The
  // sum is made in 64 bits so that a negative displacement does not wrap.
  u32 target = static_cast<u32>(static_cast<i64>(vm->pc) + 5 + disp);  // checked at load
  if (op == QVM_BRA) {
    vm->pc = target;
    return 0;
  }
  i32 i;
  f32 f;
  u32 kind;
  if (!QVM_PopNumber(vm, &i, &f, &kind)) {
    QVM_SetError(vm, QVM_ERR_NO_NUMBER);
    return 0;
  }
  // The test uses the integer form even when a float was popped; the fast loop does the same with
  // IntForm, and the two must agree.
  bool zero = i == 0;
  // BF jumps on zero, BT on anything else. With BF and 0 both sides are true, so it jumps; with BT
  // and 0 they differ, so it goes on at pc + 5; with BT and 7 both are false, so it jumps.
  vm->pc = (zero == (op == QVM_BF)) ? target : vm->pc + 5;
  return 0;
}

// The stacks as an instruction found them: a failing operator, assignment or call puts them
// back.
struct Entry {
  QVMInstance* vm;
  u32 dsp, tsp;
  explicit Entry(QVMInstance* instance) : vm(instance) { QVM_SaveStackPointers(vm, &dsp, &tsp); }
  // Only the two pointers move back. Popped values return intact as long as nothing was pushed
  // over them in the meantime.
  void Restore() const { QVM_RestoreStackPointers(vm, dsp, tsp); }
  i32 Fail(i32 code) const {
    QVM_SetError(vm, code);
    Restore();
    return 0;
  }
  // The end of a one-byte instruction: past it once its result is pushed, else as found.
  i32 Finish(bool pushed) const {
    if (pushed) vm->pc += 1;
    else Restore();
    return 0;
  }
};

// Layout: the opcode byte, a 32-bit argument count, then one 32-bit code offset per argument. No
// argument is evaluated here; the handler gets the offsets and the operations to work on them.
i32 ExecCall(void* a, void*, u32) {
  auto* vm = static_cast<QVMInstance*>(a);
  u32 pc = vm->pc;
  u32 count = QVM_Read32(vm->code + pc + 1);
  Entry entry(vm);
  u32 tag = QVM_TopTag(vm);
  ScriptSymbol* sym =
      (tag == QVM_TAG_SYMBOL || tag == QVM_TAG_IDENTIFIER) ? QVM_PopSymbol(vm) : nullptr;
  if (!sym) return entry.Fail(QVM_ERR_NO_FUNCTION);
  if (sym->kind != ScriptSymbolKind::Function) return entry.Fail(QVM_ERR_NOT_FUNCTION);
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
  // With no handler, or one that returns null, the local value is the result, holding whatever was
  // written to it.
  ScriptValue* result = handler ? handler(&value, userData, &args) : &value;
  if (!result) result = &value;
  if (vm->error != QVM_ERR_NONE) return 0;

  // Argument code that ran to its end leaves done set, which would stop the calling program too.
  vm->done = 0;
  // Drops anything the arguments left behind, so that the result lands where the function symbol
  // was.
  QVM_RestoreStackPointers(vm, dsp1, tsp1);
  // Computed from the saved pc, since running argument code moves vm->pc. A call at 100 with 2
  // arguments continues at 100 + 5 + 8 = 113.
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
    // pc is already past the call here, so the error position is set back to the call itself.
    vm->errorPc = pc;
    entry.Restore();
  }
  return 0;
}

// Tries both operands as numbers first and as texts only when that fails. The right operand is on
// top, so it is popped first.
i32 ExecBinary(void* a, void*, u32 op) {
  auto* vm = static_cast<QVMInstance*>(a);
  Entry entry(vm);
  if (!QVM_IsBinary(op)) return entry.Fail(QVM_ERR_INTERNAL);
  i32 li, ri;
  f32 lf, rf;
  u32 lk, rk;
  if (QVM_PopNumber(vm, &ri, &rf, &rk)) {
    if (QVM_PopNumber(vm, &li, &lf, &lk)) {
      // Integer arithmetic needs two integers; one float makes both operands floats, so 1 + 2.5
      // gives 3.5.
      if (lk == 1 && rk == 1) return entry.Finish(QVM_PushInt(vm, QVM_IntOpAny(op, li, ri)));
      u32 word = 0;
      // The returned tag tells how to read word, as float bits or as an integer. Tag 0 means the
      // operator does not take floats.
      u32 tag = QVM_FloatOpAny(op, lf, rf, &word);
      if (tag == 0) return entry.Fail(QVM_ERR_ILLEGAL_OPERANDS);
      return entry.Finish(tag == QVM_TAG_FLOAT ? QVM_PushFloat(vm, QVM_BitsFloat(word))
                                               : QVM_PushInt(vm, static_cast<i32>(word)));
    }
    entry.Restore();  // the right operand goes back
  }
  // An error raised by the pop itself is kept; merely not being a number sets none, and the
  // operands are then tried as texts.
  if (vm->error != QVM_ERR_NONE) return entry.Fail(vm->error);
  const char* right;
  const char* left;
  if (!QVM_PopStringValue(vm, &right) || !QVM_PopStringValue(vm, &left))
    return entry.Fail(QVM_ERR_ILLEGAL_OPERANDS);
  i32 cmp = 0;
  bool compare = true;
  bool ok;
  switch (op) {
    case QVM_ADD: {
      // Both texts lie in the stack's free part, where the result goes: join them aside.
      size_t ll = std::strlen(left), rl = std::strlen(right);
      // The data stack is counted in 4-byte words, so this limit is in bytes and includes the
      // terminator. With 256 words, 600 + 423 + 1 = 1024 just fits.
      if (ll + rl + 1 > static_cast<size_t>(vm->dataStackSize) * 4)
        return entry.Fail(QVM_ERR_STACK_OVERFLOW);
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
    default: return entry.Fail(QVM_ERR_ILLEGAL_OPERANDS);
  }
  if (compare) {
    // The sign of cmp becomes 0 or 1: "abc" against "abd" is negative, so LT gives 1 and GE, the
    // default case, gives 0.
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
  return entry.Finish(ok);
}

i32 ExecUnary(void* a, void*, u32 op) {
  auto* vm = static_cast<QVMInstance*>(a);
  Entry entry(vm);
  i32 i;
  f32 f;
  u32 kind;
  if (!QVM_PopNumber(vm, &i, &f, &kind)) return entry.Fail(QVM_ERR_ILLEGAL_OPERANDS);
  bool ok;
  switch (op) {
    case QVM_PLUS:
      ok = kind == 1 ? QVM_PushInt(vm, i) : QVM_PushFloat(vm, f);
      break;
    case QVM_MINUS:
      // Negated as unsigned because the lowest integer has no positive counterpart: -2147483648
      // stays itself instead of overflowing.
      ok = kind == 1 ? QVM_PushInt(vm, static_cast<i32>(0u - static_cast<u32>(i)))
                     : QVM_PushFloat(vm, -f);
      break;
    case QVM_INV:
    case QVM_NOT:
      if (kind != 1) {
        QVM_SetError(vm, QVM_ERR_ILLEGAL_OPERANDS);
        ok = false;
        break;
      }
      // INV flips the bits and NOT tests for zero: for 5 they give -6 and 0.
      ok = QVM_PushInt(vm, op == QVM_INV ? ~i : (i == 0));
      break;
    default:
      QVM_SetError(vm, QVM_ERR_INTERNAL);
      ok = false;
      break;
  }
  return entry.Finish(ok);
}

// The value is on top with the target symbol below it. Both are replaced by the variable's new
// value, so an assignment can itself be an operand, as in a chain.
i32 ExecAssign(void* a, void*, u32) {
  auto* vm = static_cast<QVMInstance*>(a);
  Entry entry(vm);
  i32 i = 0;
  f32 f = 0.0f;
  u32 kind = 0;
  const char* text = nullptr;
  bool isNumber = QVM_PopNumber(vm, &i, &f, &kind);
  if (!isNumber) {
    if (vm->error != QVM_ERR_NONE) return entry.Fail(vm->error);
    if (!QVM_PopStringValue(vm, &text)) return entry.Fail(QVM_ERR_SYNTAX);
  }
  ScriptSymbol* target = QVM_PopSymbol(vm);
  if (!target) return entry.Fail(QVM_ERR_SYNTAX);
  // A variable without storage (a getter of its own) cannot be assigned either.
  if (target->kind != ScriptSymbolKind::Variable || target->userData == 0)
    return entry.Fail(QVM_ERR_NOT_VARIABLE);
  bool ok;
  switch (target->valueType) {
    case ScriptValueType::Int:
      if (!isNumber) return entry.Fail(QVM_ERR_SYNTAX);
      Script_StoreInt(target, i);
      // Pushes what the getter returns, not what was assigned: 70000 put in a 16-bit variable
      // comes back as 4464.
      ok = QVM_PushInt(vm, QVM_CallGetter(target).intValue);
      break;
    case ScriptValueType::Real:
      if (!isNumber) return entry.Fail(QVM_ERR_SYNTAX);
      // An integer goes straight to double, because the float form would lose digits: 16777217
      // would become 16777216.
      Script_StoreReal(target, kind == 1 ? static_cast<f64>(i) : static_cast<f64>(f));
      ok = QVM_PushFloat(vm, static_cast<f32>(QVM_CallGetter(target).realValue));
      break;
    case ScriptValueType::String:
      if (isNumber) return entry.Fail(QVM_ERR_SYNTAX);
      // Must come before the push: text may lie in the part of the stack just freed, which the
      // push writes over.
      Script_StoreString(target, text);
      ok = QVM_PushText(vm, QVM_CallGetter(target).stringValue, QVM_TAG_STRING);
      break;
    default:
      return entry.Fail(QVM_ERR_SYNTAX);
  }
  return entry.Finish(ok);
}

i32 ExecBlock(void* a, void*, u32) {
  auto* vm = static_cast<QVMInstance*>(a);
  // The operand is the byte count of the data that follows, unsigned unlike a branch displacement:
  // 12 skips 17 bytes in all.
  vm->pc += 5 + QVM_Read32(vm->code + vm->pc + 1);  // inside the code (checked at load)
  return 0;
}

[[noreturn]] i32 NotImplemented(void*, void*, u32) { Sys_Fatal("Instruction not implemented."); }

}  // namespace

// ---------------------------------------------------------------------------------------
// The opcode matrix.

void QVM_InitOpcodeMatrix() {
  QVMMatrixState& m = g_qvmMatrix;
  StateRecord_Reset(&m);
  // Slots other than execute and name keep this routine, so calling one before it is replaced ends
  // in Sys_Fatal.
  for (auto& row : m.routines)
    for (auto& slot : row) slot = NotImplemented;
  for (auto& row : m.routines) {
    // RET, JSR and ILLEGAL get no routine below and so remain illegal instructions.
    row[QVM_SLOT_EXECUTE] = ExecIllegal;
    row[QVM_SLOT_NAME] = QVM_OpcodeName;
  }
  auto set = [](u32 code, QVMOpcodeRoutine r) {
    g_qvmMatrix.routines[code][QVM_SLOT_EXECUTE] = r;
  };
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
  // Relies on the opcodes from ADD to GE being consecutive, as the unary loop does for PLUS to
  // NOT. ASSIGN lies between the two ranges.
  for (u32 op = QVM_ADD; op <= QVM_GE; ++op) set(op, ExecBinary);
  set(QVM_ASSIGN, ExecAssign);
  for (u32 op = QVM_PLUS; op <= QVM_NOT; ++op) set(op, ExecUnary);
  set(QVM_BLK, ExecBlock);
  // Copied after the last assignment, since QVM_SetOpcodeHandler compares against it; a routine
  // set later in this function would count as custom.
  for (u32 code = 0; code < QVM_OPCODE_COUNT; ++code)
    m.defaultExecute[code] = m.routines[code][QVM_SLOT_EXECUTE];
  m.ready = true;
}

void QVM_SetOpcodeHandler(u32 code, u32 slot, QVMOpcodeRoutine routine) {
  QVMMatrixState& m = g_qvmMatrix;
  // Filling the matrix after the new routine was stored would overwrite it, so this comes first.
  if (!m.ready) QVM_InitOpcodeMatrix();
  if (code >= QVM_OPCODE_COUNT || slot >= QVM_SLOT_COUNT) return;
  m.routines[code][slot] = routine;
  if (slot == QVM_SLOT_EXECUTE) {
    // Recomputed over all opcodes rather than just set, so that putting the last built-in routine
    // back clears it again.
    m.customExecute = false;
    for (u32 c = 0; c < QVM_OPCODE_COUNT; ++c)
      if (m.routines[c][QVM_SLOT_EXECUTE] != m.defaultExecute[c]) m.customExecute = true;
  }
}

i32 QVM_CallOpcodeHandler(u32 code, u32 slot, void* a, void* b) {
  QVMMatrixState& m = g_qvmMatrix;
  if (!m.ready) QVM_InitOpcodeMatrix();
  // An unknown code or slot, or a slot set to null, does nothing and returns 0, the same value a
  // routine that ran may return.
  if (code >= QVM_OPCODE_COUNT || slot >= QVM_SLOT_COUNT || !m.routines[code][slot]) return 0;
  return m.routines[code][slot](a, b, code);
}

void QVM_SetLoop(QVMLoop loop) { g_qvmMatrix.loop = loop; }

// The default routine of the name slot: the first argument is a buffer of at least QVM_NAME_SIZE
// bytes, not an instance. Longer names are cut and still terminated.
i32 QVM_OpcodeName(void* out, void*, u32 code) {
  std::snprintf(static_cast<char*>(out), QVM_NAME_SIZE, "%s", QVM_GetOpcodeName(code));
  return 0;
}

const char* QVM_GetOpcodeName(u32 code) {
  // Codes past the table share the name of ILLEGAL, so the result is never null.
  return kOpcodeNames[code < QVM_OPCODE_COUNT ? code : u32{QVM_ILLEGAL}];
}
