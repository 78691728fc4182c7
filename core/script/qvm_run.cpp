// Running a program: the fast loop, the plain matrix loop and the error texts.
#include <cstdio>
#include <cstring>

#include "core/script/qvm.h"
#include "core/script/qvm_internal.h"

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
// Executing.

namespace {
// Whether pc is the start of an instruction, as loaded; error 5 when not. The plain loop
// checks it before every instruction, the fast loop where a caller or a routine set pc.
bool AtInstruction(QVMInstance* vm) {
  if (vm->pc < vm->codeSize && vm->instructionStart[vm->pc]) return true;
  QVM_SetError(vm, QVM_ERR_ILLEGAL_INSTRUCTION);
  return false;
}
}  // namespace

// The plain loop: every instruction through its matrix routine, with every check.
void QVM_ExecuteThroughMatrix(QVMInstance* vm) {
  while (vm->error == QVM_ERR_NONE && !vm->done) {
    if (!AtInstruction(vm)) break;
    if (vm->stepLimit && ++vm->steps > vm->stepLimit) {
      QVM_SetError(vm, QVM_ERR_STEP_LIMIT);
      break;
    }
    QVM_ExecuteOne(vm, vm->code[vm->pc]);
  }
}

// The fast loop keeps pc and the stack pointers in locals and runs the common cases of the
// frequent instructions inline (computed-goto dispatch): numbers, names, operators, BF and
// BT, assignments of bound numeric variables and constants. Every
// other case (strings, identifiers, calls, failures, anything the fast path is unsure of)
// goes to the instruction's routine in the opcode matrix with the state written back, so
// that the two paths cannot differ in what they do. The fast cases never fail, so errors
// are only looked at after a routine has run. The load check guarantees that execution only
// reaches instruction starts (sequential decoding, branch targets, argument offsets); the
// entry pc, and the pc after a routine, are checked because a caller or handler may set them.

namespace {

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

// An operator on two numbers the fast path has read: the result's word and tag, or false for
// an integer-only operator with a float operand (left to the routine, which reports it).
template <u32 kOp>
__attribute__((always_inline)) inline bool FastBinary(const FastNumber& l, const FastNumber& r,
                                                      u32* word, u32* tag) {
  if (l.kind == 1 && r.kind == 1) {
    *word = static_cast<u32>(QVM_IntOp<kOp>(l.i, r.i));
    *tag = QVM_TAG_INT;
    return true;
  }
  *tag = QVM_FloatOp<kOp>(FloatForm(l), FloatForm(r), word);
  return *tag != 0;
}

// The same for an operator known only at run time.
__attribute__((always_inline)) inline bool FastBinaryAny(u32 op, const FastNumber& l,
                                                         const FastNumber& r, u32* word,
                                                         u32* tag) {
  switch (op) {
#define QVM_CASE(OP) \
  case OP: return FastBinary<OP>(l, r, word, tag);
    QVM_BINARY_OPS(QVM_CASE)
#undef QVM_CASE
    default: return false;
  }
}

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
    n->real = QVM_BitsFloat(a.word);
    return true;
  }
  return ReadKnownNumber(a.symbol, n);
}

// A binary operator's result as a number.
__attribute__((always_inline)) inline FastNumber NumberOf(u32 word, u32 tag) {
  FastNumber n;
  if (tag == QVM_TAG_INT) {
    n.kind = 1;
    n.i = static_cast<i32>(word);
  } else {
    n.kind = 2;
    n.real = QVM_BitsFloat(word);
  }
  return n;
}

// ---- Name slots ----

// The slot of a symbol: how ReadKnownNumber reads it and which bound variables an assignment
// stores into directly (those with their built-in getter), decided once.
QVMNameSlot SlotOf(const ScriptSymbol* s) {
  QVMNameSlot slot{QVMSlotRead::None, QVMSlotStore::None, 0, reinterpret_cast<void*>(s->userData)};
  FastNumber n{};
  if (ReadKnownNumber(s, &n)) {
    const ScriptHandler h = s->handler;
    if (h == Script_ConstantGetter) {
      slot.read = QVMSlotRead::Constant;
      slot.constant = n.i;
    } else if (h == Script_IntGetter) {
      slot.read = QVMSlotRead::Int32;
    } else if (h == Script_ShortGetter) {
      slot.read = QVMSlotRead::Int16;
    } else if (h == Script_CharGetter) {
      slot.read = QVMSlotRead::Int8;
    } else {
      slot.read = QVMSlotRead::Real;
    }
  }
  if (s->kind == ScriptSymbolKind::Variable && s->userData != 0) {
    if (s->valueType == ScriptValueType::Int) {
      if (s->size == 4 && s->handler == Script_IntGetter) slot.store = QVMSlotStore::Int32;
      else if (s->size == 2 && s->handler == Script_ShortGetter) slot.store = QVMSlotStore::Int16;
      else if (s->size == 1 && s->handler == Script_CharGetter) slot.store = QVMSlotStore::Int8;
    } else if (s->valueType == ScriptValueType::Real && s->handler == Script_RealGetter) {
      slot.store = QVMSlotStore::Real;
    }
  }
  return slot;
}

// Forgets every slot when a symbol has gone or changed since they were taken. Only a routine
// (a handler, argument code) can change symbols: the fast loop checks on entry and after each.
inline void CheckSlots(QVMInstance* vm) {
  const u32 epoch = Script_GetSymbolEpoch();
  if (vm->slotEpoch == epoch) return;
  std::memset(vm->nameSlots, 0, sizeof(QVMNameSlot) * vm->names.count);
  vm->slotEpoch = epoch;
}

// The slot of name i, taken now if it is not yet; null while the name has no symbol.
__attribute__((noinline)) const QVMNameSlot* TakeSlot(QVMInstance* vm, u32 i) {
  const ScriptSymbolRef* ref = vm->nameRefs[i];
  if (!ref || !ref->symbol) return nullptr;
  vm->nameSlots[i] = SlotOf(ref->symbol);
  return &vm->nameSlots[i];
}

__attribute__((always_inline)) inline const QVMNameSlot* SlotFor(QVMInstance* vm, u32 i) {
  const QVMNameSlot* slot = &vm->nameSlots[i];
  return slot->read != QVMSlotRead::Unknown ? slot : TakeSlot(vm, i);
}

// A name's number as a register holds it (a real as its float form).
__attribute__((always_inline)) inline bool ReadSlot(const QVMNameSlot* slot, QVMUnitValue* out) {
  switch (slot->read) {
    case QVMSlotRead::Int32: *out = {QVM_TAG_INT, *static_cast<const u32*>(slot->address)}; return true;
    case QVMSlotRead::Int16:
      *out = {QVM_TAG_INT, static_cast<u32>(static_cast<i32>(*static_cast<const i16*>(slot->address)))};
      return true;
    case QVMSlotRead::Int8:
      *out = {QVM_TAG_INT, static_cast<u32>(static_cast<i32>(*static_cast<const i8*>(slot->address)))};
      return true;
    case QVMSlotRead::Real:
      *out = {QVM_TAG_FLOAT, QVM_FloatBits(static_cast<f32>(*static_cast<const f64*>(slot->address)))};
      return true;
    case QVMSlotRead::Constant: *out = {QVM_TAG_INT, static_cast<u32>(slot->constant)}; return true;
    default: return false;
  }
}

// The whole number, as popping the name gives it (a real keeps its double).
__attribute__((always_inline)) inline bool ReadSlotNumber(const QVMNameSlot* slot, FastNumber* out) {
  if (slot->read == QVMSlotRead::Real) {
    out->kind = 2;
    out->real = *static_cast<const f64*>(slot->address);
    return true;
  }
  QVMUnitValue v;
  if (!ReadSlot(slot, &v)) return false;
  out->kind = 1;
  out->i = static_cast<i32>(v.word);
  return true;
}

// Stores a number as the assignment does; false, with nothing stored, for a target the slot
// does not take.
__attribute__((always_inline)) inline bool StoreSlot(const QVMNameSlot* slot, const FastNumber& value) {
  switch (slot->store) {
    case QVMSlotStore::Int32: *static_cast<i32*>(slot->address) = IntForm(value); return true;
    case QVMSlotStore::Int16: *static_cast<i16*>(slot->address) = static_cast<i16>(IntForm(value)); return true;
    case QVMSlotStore::Int8: *static_cast<i8*>(slot->address) = static_cast<i8>(IntForm(value)); return true;
    case QVMSlotStore::Real:
      *static_cast<f64*>(slot->address) =
          value.kind == 1 ? static_cast<f64>(value.i) : static_cast<f64>(static_cast<f32>(value.real));
      return true;
    default: return false;
  }
}

// ---- Units ----

// One operator on two register values: the routine's arithmetic; false for an integer-only
// operator with a float and for an integer division by zero (which sets the script error
// flag: the instructions do that themselves).
__attribute__((always_inline)) inline bool UnitBinary(u32 op, QVMUnitValue l, QVMUnitValue r, QVMUnitValue* out) {
  if ((l.tag | r.tag) == QVM_TAG_INT) {
    const i32 a = static_cast<i32>(l.word), b = static_cast<i32>(r.word);
    i32 v;
    switch (op) {
      case QVM_ADD: v = QVM_IntOp<QVM_ADD>(a, b); break;
      case QVM_SUB: v = QVM_IntOp<QVM_SUB>(a, b); break;
      case QVM_MUL: v = QVM_IntOp<QVM_MUL>(a, b); break;
      case QVM_DIV:
        if (b == 0) return false;
        v = QVM_IntOp<QVM_DIV>(a, b);
        break;
      case QVM_SHL: v = QVM_IntOp<QVM_SHL>(a, b); break;
      case QVM_SHR: v = QVM_IntOp<QVM_SHR>(a, b); break;
      case QVM_AND: v = a & b; break;
      case QVM_OR: v = a | b; break;
      case QVM_XOR: v = a ^ b; break;
      case QVM_LAND: v = a != 0 && b != 0; break;
      case QVM_LOR: v = a != 0 || b != 0; break;
      case QVM_EQ: v = a == b; break;
      case QVM_NE: v = a != b; break;
      case QVM_LT: v = a < b; break;
      case QVM_LE: v = a <= b; break;
      case QVM_GT: v = a > b; break;
      default: v = a >= b; break;
    }
    *out = {QVM_TAG_INT, static_cast<u32>(v)};
    return true;
  }
  auto real = [](QVMUnitValue x) {
    return x.tag == QVM_TAG_INT ? static_cast<f32>(static_cast<i32>(x.word)) : QVM_BitsFloat(x.word);
  };
  out->tag = QVM_FloatOpAny(op, real(l), real(r), &out->word);
  return out->tag != 0;
}

__attribute__((always_inline)) inline bool UnitUnary(u32 op, QVMUnitValue a, QVMUnitValue* out) {
  if (a.tag == QVM_TAG_INT) {
    const i32 i = static_cast<i32>(a.word);
    i32 v;
    switch (op) {
      case QVM_PLUS: v = i; break;
      case QVM_MINUS: v = static_cast<i32>(0u - a.word); break;
      case QVM_INV: v = ~i; break;
      default: v = i == 0; break;
    }
    *out = {QVM_TAG_INT, static_cast<u32>(v)};
    return true;
  }
  if (op != QVM_PLUS && op != QVM_MINUS) return false;
  *out = {QVM_TAG_FLOAT, op == QVM_PLUS ? a.word : QVM_FloatBits(-QVM_BitsFloat(a.word))};
  return true;
}

// Where a run of units stopped.
struct UnitRun {
  u32 pc;        // where the loop goes on
  u64 steps;     // instructions run, 0 when the first unit could not run
  bool pushed;   // the last was an expression, whose value is to be pushed
  QVMUnitValue value;
};

// Runs units one after another from the unit at pc, each whole (its value handed on: a
// branch taken or not, an assignment stored) or not at all, following BRA between them: a
// loop made only of units runs here without the dispatch of the instructions. Stops before
// the first instruction that is not a unit's, before a unit that cannot run (its fast-path
// conditions, `room` free places on both stacks, the step budget), and after an expression,
// whose value the loop pushes. Nothing but the units' own registers changes for a unit that
// does not run.
template <bool kLimited>
__attribute__((noinline)) void RunUnits(QVMInstance* vm, u32 pc, u32 room, u64 budget, UnitRun* out) {
  static const void* const kCode[QVM_UNIT_CODES] = {
      &&u_read,  &&u_number, &&u_value, &&u_branch_false, &&u_branch_true, &&u_assign, &&stop, &&stop,
      &&stop,    &&stop,     &&stop,    &&stop,    &&stop,    &&stop,    &&stop,    &&stop,
      &&stop,    &&stop,     &&stop,    &&stop,    &&stop,    &&stop,    &&stop,    &&stop,
      &&stop,    &&u_add,    &&u_sub,   &&u_mul,   &&u_div,   &&u_shl,   &&u_shr,   &&u_and,
      &&u_or,    &&u_xor,    &&u_land,  &&u_lor,   &&u_eq,    &&u_ne,    &&u_lt,    &&u_le,
      &&u_gt,    &&u_ge,     &&stop,    &&u_unary, &&u_unary, &&u_unary, &&u_unary,
  };
  static_assert(QVM_UNIT_CODES == 47 && QVM_UNIT_END_LAST == 5 && QVM_ADD == 25 &&
                QVM_GE == 41 && QVM_PLUS == 43);
  static_assert(static_cast<u32>(QVMUnitKind::Value) == 0 && static_cast<u32>(QVMUnitKind::BranchFalse) == 1 &&
                static_cast<u32>(QVMUnitKind::BranchTrue) == 2 && static_cast<u32>(QVMUnitKind::Assign) == 3);
  const QVMNameSlot* const slots = vm->nameSlots;
  u64 steps = 0;
  const QVMUnit* unit = &vm->units[QVM_DispatchUnit(vm->dispatch[pc])];
  const QVMUnit* following;
  u32 jumps;
  QVMUnitValue* regs;
  const QVMUnitOp* op;
  const QVMNameSlot* slot;
  FastNumber number;
  bool zero;
  out->pushed = false;
  if (unit->depth > room || (kLimited && unit->steps > budget)) goto stop;

start:
  regs = unit->regs;
  op = unit->ops;
#define QVM_UNIT_NEXT() \
  ++op;                 \
  goto* kCode[op->code]
  goto* kCode[op->code];
u_read:
  slot = &slots[op->name];
  if (slot->read == QVMSlotRead::Int32) {
    regs[op->dst] = {QVM_TAG_INT, *static_cast<const u32*>(slot->address)};
    QVM_UNIT_NEXT();
  }
  if (slot->read == QVMSlotRead::Unknown && !(slot = TakeSlot(vm, op->name))) goto stop;
  if (!ReadSlot(slot, &regs[op->dst])) goto stop;
  QVM_UNIT_NEXT();
  // An operator: integers inline, anything else as UnitBinary does it.
  // An operator: integers inline, anything else as UnitBinary does it.
#define QVM_UNIT_BINARY(NAME, OPCODE)                                                          \
  u_##NAME : {                                                                                 \
    const QVMUnitValue a = regs[op->a], b = regs[op->b];                                       \
    if ((a.tag | b.tag) == QVM_TAG_INT && (OPCODE != QVM_DIV || b.word != 0)) {                \
      regs[op->dst] = {QVM_TAG_INT, static_cast<u32>(QVM_IntOp<OPCODE>(static_cast<i32>(a.word), \
                                                                       static_cast<i32>(b.word)))}; \
    } else if (!UnitBinary(OPCODE, a, b, &regs[op->dst])) {                                    \
      goto stop;                                                                               \
    }                                                                                          \
  }                                                                                            \
  QVM_UNIT_NEXT();
  QVM_UNIT_BINARY(add, QVM_ADD)
  QVM_UNIT_BINARY(sub, QVM_SUB)
  QVM_UNIT_BINARY(mul, QVM_MUL)
  QVM_UNIT_BINARY(div, QVM_DIV)
  QVM_UNIT_BINARY(shl, QVM_SHL)
  QVM_UNIT_BINARY(shr, QVM_SHR)
  QVM_UNIT_BINARY(and, QVM_AND)
  QVM_UNIT_BINARY(or, QVM_OR)
  QVM_UNIT_BINARY(xor, QVM_XOR)
  QVM_UNIT_BINARY(land, QVM_LAND)
  QVM_UNIT_BINARY(lor, QVM_LOR)
  QVM_UNIT_BINARY(eq, QVM_EQ)
  QVM_UNIT_BINARY(ne, QVM_NE)
  QVM_UNIT_BINARY(lt, QVM_LT)
  QVM_UNIT_BINARY(le, QVM_LE)
  QVM_UNIT_BINARY(gt, QVM_GT)
  QVM_UNIT_BINARY(ge, QVM_GE)
#undef QVM_UNIT_BINARY
u_unary:
  if (!UnitUnary(op->code, regs[op->a], &regs[op->dst])) goto stop;
  QVM_UNIT_NEXT();
#undef QVM_UNIT_NEXT

  // The value in register 0 to its consumer; integers the short way.
u_value:
  out->pushed = true;
  out->value = regs[0];
  out->pc = unit->next;
  out->steps = steps + unit->steps;
  return;
u_branch_false:
  zero = regs[0].tag == QVM_TAG_INT ? regs[0].word == 0 : IntForm(NumberOf(regs[0].word, regs[0].tag)) == 0;
  if (zero) goto take_target;
  goto take_next;
u_branch_true:
  zero = regs[0].tag == QVM_TAG_INT ? regs[0].word == 0 : IntForm(NumberOf(regs[0].word, regs[0].tag)) == 0;
  if (zero) goto take_next;
  goto take_target;
u_assign:
  slot = &slots[unit->target];
  if (slot->store == QVMSlotStore::Int32 && regs[0].tag == QVM_TAG_INT) {
    *static_cast<u32*>(slot->address) = regs[0].word;
    goto take_next;
  }
  number = NumberOf(regs[0].word, regs[0].tag);
  goto store;
u_number:
  // An expression of one name: its whole number (a real keeps its double).
  slot = SlotFor(vm, op->name);
  if (!slot || !ReadSlotNumber(slot, &number)) goto stop;
  if (unit->kind == QVMUnitKind::Assign) goto store;
  if ((IntForm(number) == 0) == (unit->kind == QVMUnitKind::BranchFalse)) goto take_target;
  goto take_next;
store:
  slot = SlotFor(vm, unit->target);
  if (!slot || !StoreSlot(slot, number)) goto stop;
take_next:
  steps += unit->steps;
  pc = unit->next;
  following = unit->following;
  jumps = unit->followingJumps;
  goto go_on;
take_target:
  steps += unit->steps;
  pc = unit->target;
  following = unit->branchTo;
  jumps = unit->branchJumps;
go_on:
  // The next unit, straight or past its BRAs, if it can run.
  if (!following || following->depth > room ||
      (kLimited && following->steps + u64{jumps} > budget - steps))
    goto stop;
  steps += jumps;
  unit = following;
  pc = unit->start;
  goto start;
stop:
  out->pc = pc;
  out->steps = steps;
}

// The 206 codes from 50 to 255 (49 is a unit's).
#define QVM_X4(L) L, L, L, L
#define QVM_X16(L) QVM_X4(L), QVM_X4(L), QVM_X4(L), QVM_X4(L)
#define QVM_ILLEGAL_ROW(L)                                                             \
  QVM_X16(L), QVM_X16(L), QVM_X16(L), QVM_X16(L), QVM_X16(L), QVM_X16(L), QVM_X16(L), \
      QVM_X16(L), QVM_X16(L), QVM_X16(L), QVM_X16(L), QVM_X16(L), QVM_X4(L), QVM_X4(L),  \
      QVM_X4(L), L, L
static_assert(QVM_DISPATCH_UNIT == QVM_OPCODE_COUNT && 256 - 50 == 12 * 16 + 3 * 4 + 2);

template <bool kLimited>
void ExecuteFast(QVMInstance* vm) {
  // Indexed by the dispatch code: the opcode byte (every code from 48 up is ILLEGAL) or a
  // unit's. acc empty:
  static const void* const kEmpty[256] = {
      &&e_brk,    &&e_nop,     &&e_push,    &&e_pushb,  &&e_pushw,  &&e_pushf,
      &&e_pusha,  &&slow,      &&slow,      &&slow,     &&slow,     &&slow,
      &&e_pushii, &&e_pushiib, &&e_pushiiw, &&e_push0,  &&e_push1,  &&e_pushm,
      &&e_pop,    &&slow,      &&e_bra,     &&e_bf,     &&e_bt,     &&slow,
      &&slow,     &&e_add,     &&e_sub,     &&e_mul,    &&e_div,    &&e_shl,
      &&e_shr,    &&e_and,     &&e_or,      &&e_xor,    &&e_land,   &&e_lor,
      &&e_eq,     &&e_ne,      &&e_lt,      &&e_le,     &&e_gt,     &&e_ge,
      &&e_assign, &&slow,      &&slow,      &&slow,     &&slow,     &&e_blk,
      &&slow,     &&e_unit,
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
      &&l_flush,  &&l_unit,
      QVM_ILLEGAL_ROW(&&l_flush),
  };
#undef QVM_ILLEGAL_ROW
#undef QVM_X16
#undef QVM_X4
  if (!AtInstruction(vm)) return;
  CheckSlots(vm);
  const u8* const code = vm->code;
  const u32* const dispatch = vm->dispatch;
  u32* const ds = vm->dataStack;
  u32* const ts = vm->tagStack;
  ScriptSymbolRef* const* const refs = vm->nameRefs;
  const u32 nameCount = vm->names.count;
  const u8* ip = code + vm->pc;  // the current instruction
  u32 dsp = vm->dsp, tsp = vm->tsp;
  u32 dataBase = vm->dataBase, tagBase = vm->tagBase;
  u64 steps = vm->steps, limit = vm->stepLimit;
  u32 op = 0, entry = 0;
  u32 index = 0, length = 0;
  u32 d = 0, t = 0;
  u32 word = 0, tag = 0;
  Acc acc{};
  FastNumber left{}, right{};
  const ScriptSymbol* sym = nullptr;
  UnitRun run{};
  QVMUnitValue value{};
  const QVMNameSlot* slot = nullptr;
  bool assignLive = false, live = false;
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
      n.real = QVM_BitsFloat(w);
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
    entry = dispatch[ip - code];                                           \
    op = QVM_DispatchCode(entry);                                          \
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
  ip += 5 + QVM_Read32(ip + 1);
  QVM_NEXT_LIVE();
l_bra:
  ip += 5 + static_cast<i32>(QVM_Read32(ip + 1));
  QVM_NEXT_LIVE();
l_pop:
  // acc is always a one-word value.
  ip += 1;
  QVM_NEXT();
  // A push right before an operator, with acc as the left operand: both run at once when
  // both would succeed (the push has room for acc and its value, the operands are readable
  // numbers) and the step budget holds the operator; otherwise the push runs alone.
l_push:
  right.i = QVM_IntOperand<QVM_PUSH>(ip, &length);
  goto l_int_operand;
l_pushb:
  right.i = QVM_IntOperand<QVM_PUSHB>(ip, &length);
  goto l_int_operand;
l_pushw:
  right.i = QVM_IntOperand<QVM_PUSHW>(ip, &length);
  goto l_int_operand;
l_push0:
  right.i = QVM_IntOperand<QVM_PUSH0>(ip, &length);
  goto l_int_operand;
l_push1:
  right.i = QVM_IntOperand<QVM_PUSH1>(ip, &length);
  goto l_int_operand;
l_pushm:
  right.i = QVM_IntOperand<QVM_PUSHM>(ip, &length);
l_int_operand:
  right.kind = 1;
  goto l_operand;
l_pushf:
  right.kind = 2;
  right.real = QVM_BitsFloat(QVM_Read32(ip + 1));
  length = 5;
  goto l_operand;
l_pushii:
  index = QVM_IndexOperand<QVM_PUSHII>(ip, &length);
  goto l_name;
l_pushiib:
  index = QVM_IndexOperand<QVM_PUSHIIB>(ip, &length);
  goto l_name;
l_pushiiw:
  index = QVM_IndexOperand<QVM_PUSHIIW>(ip, &length);
l_name:
  if (!QVM_IsBinary(ip[length])) goto l_flush;
  sym = symbolOf(index);
  if (!sym || !ReadKnownNumber(sym, &right)) goto l_flush;
l_operand:
  if (QVM_IsBinary(ip[length]) && budget(1) && dsp >= 2 && tsp >= 2 && AccNumber(acc, &left) &&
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
    ip += 5 + static_cast<i32>(QVM_Read32(ip + 1));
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
  acc.word = static_cast<u32>(QVM_IntOperand<QVM_PUSH>(ip, &length));
  goto push_int;
e_pushb:
  acc.word = static_cast<u32>(QVM_IntOperand<QVM_PUSHB>(ip, &length));
  goto push_int;
e_pushw:
  acc.word = static_cast<u32>(QVM_IntOperand<QVM_PUSHW>(ip, &length));
  goto push_int;
e_push0:
  acc.word = static_cast<u32>(QVM_IntOperand<QVM_PUSH0>(ip, &length));
  goto push_int;
e_push1:
  acc.word = static_cast<u32>(QVM_IntOperand<QVM_PUSH1>(ip, &length));
  goto push_int;
e_pushm:
  acc.word = static_cast<u32>(QVM_IntOperand<QVM_PUSHM>(ip, &length));
push_int:
  if (!room()) goto slow;
  acc.tag = QVM_TAG_INT;
  ip += length;
  QVM_NEXT_LIVE();
e_pushf:
  if (!room()) goto slow;
  acc.tag = QVM_TAG_FLOAT;
  acc.word = QVM_Read32(ip + 1);
  ip += 5;
  QVM_NEXT_LIVE();
e_pusha:
  if (!room()) goto slow;
  ds[--dsp] = QVM_Read32(ip + 1);
  ts[--tsp] = QVM_TAG_ADDRESS;
  ip += 5;
  QVM_NEXT();
e_pushii:
  index = QVM_IndexOperand<QVM_PUSHII>(ip, &length);
  goto push_name;
e_pushiib:
  index = QVM_IndexOperand<QVM_PUSHIIB>(ip, &length);
  goto push_name;
e_pushiiw:
  index = QVM_IndexOperand<QVM_PUSHIIW>(ip, &length);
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
  ip += 5 + static_cast<i32>(QVM_Read32(ip + 1));
  QVM_NEXT();
e_bf:
e_bt:
  d = dsp;
  t = tsp;
  if (!popNumber(d, t, left)) goto slow;
  dsp = d;
  tsp = t;
  if ((IntForm(left) == 0) == (op == QVM_BF))
    ip += 5 + static_cast<i32>(QVM_Read32(ip + 1));
  else
    ip += 5;
  QVM_NEXT();
e_blk:
  ip += 5 + QVM_Read32(ip + 1);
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
  if (t >= tagBase || d >= dataBase || ts[t] != QVM_TAG_SYMBOL || ds[d] >= nameCount) goto assign_alone;
  slot = SlotFor(vm, ds[d]);
  if (!slot || !StoreSlot(slot, right)) goto assign_alone;
  // What the assignment pushes: the variable read back.
  ReadSlot(slot, &value);
  word = value.word;
  tag = value.tag;
  // The target popped as well; the result takes the value's place in acc.
  dsp = d + 1;
  tsp = t + 1;
  setNumber(word, tag);
  ip += 1;
  QVM_NEXT_LIVE();
assign_alone:
  // Entered live: acc is the value and goes back first. Entered empty: nothing was
  // committed.
  if (assignLive) flush();
  goto slow;

  // Expression units, one after another while they can run (RunUnits); a unit that cannot
  // runs its first instruction as usual (already counted).
e_unit:
  live = false;
  goto unit_run;
l_unit:
  live = true;
unit_run:
  RunUnits<kLimited>(vm, static_cast<u32>(ip - code), (dsp < tsp ? dsp : tsp) - u32{live},
           kLimited ? limit - steps + 1 : ~u64{0}, &run);
  if (run.steps == 0) goto unit_alone;
  take(run.steps - 1);
  ip = code + run.pc;
  if (run.pushed) {
    if (live) flush();
    setNumber(run.value.word, run.value.tag);
    QVM_NEXT_LIVE();
  }
  // Branches and statements leave the stack as they found it, acc included.
  if (live) QVM_NEXT_LIVE();
  QVM_NEXT();
unit_alone:
  op = *ip;
  if (live) goto* kLive[op];
  goto* kEmpty[op];

slow:
  sync();
  QVM_ExecuteOne(vm, op);
  if (vm->error != QVM_ERR_NONE || vm->done) return;
  if (QVM_MatrixLoopOnly() || (vm->stepLimit != 0) != kLimited) {
    QVM_ExecuteThroughMatrix(vm);
    return;
  }
  if (!AtInstruction(vm)) return;
  CheckSlots(vm);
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
  QVM_SetError(vm, QVM_ERR_STEP_LIMIT);
  return;
kLive_step_limit: __attribute__((unused));
  flush();
  sync();
  QVM_SetError(vm, QVM_ERR_STEP_LIMIT);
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
  if (QVM_MatrixLoopOnly()) QVM_ExecuteThroughMatrix(vm);
  else if (vm->stepLimit) ExecuteFast<true>(vm);
  else ExecuteFast<false>(vm);
}
