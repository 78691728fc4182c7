// Running a program: the fast loop, the plain matrix loop and the error texts.
#include <cstdio>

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

  if (!AtInstruction(vm)) return;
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
      word = QVM_FloatBits(static_cast<f32>(*static_cast<const f64*>(address)));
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
  QVM_ExecuteOne(vm, op);
  if (vm->error != QVM_ERR_NONE || vm->done) return;
  if (QVM_MatrixLoopOnly() || (vm->stepLimit != 0) != kLimited) {
    QVM_ExecuteThroughMatrix(vm);
    return;
  }
  if (!AtInstruction(vm)) return;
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
