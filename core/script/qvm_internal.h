// What the parts of the machine share: the opcode matrix and its state, word access to the
// image, the error setters, the getter call and the operators' arithmetic. Included only by
// core/script/qvm_*.cpp and by what runs a program on both loops to compare them (the
// differential fuzz target, the machine's tests).
#pragma once
#include <climits>
#include <cstring>

#include "core/script/qvm.h"

// The two executors. The fast loop runs the common cases inline and hands everything else to
// the matrix routines; the plain loop runs every instruction through the matrix. Both must
// give the same results for every program.
enum class QVMLoop : u8 { Fast, Matrix };

// Reset whole by QVM_InitOpcodeMatrix.
struct QVMMatrixState {
  QVMOpcodeRoutine routines[QVM_OPCODE_COUNT][QVM_SLOT_COUNT] = {};
  bool ready = false;
  // The execute routines as installed, and whether any has been replaced since: the fast
  // loop runs only the built-in instructions, so a replaced routine sends execution through
  // the plain loop.
  QVMOpcodeRoutine defaultExecute[QVM_OPCODE_COUNT] = {};
  bool customExecute = false;
  QVMLoop loop = QVMLoop::Fast;  // the loop asked for (QVM_SetLoop)
};
extern QVMMatrixState g_qvmMatrix;

// Which loop QVM_Execute runs from now on, nested argument code included, until the matrix
// is set up again. The fast one is the default; a replaced execute routine takes the plain
// one whatever is asked here.
void QVM_SetLoop(QVMLoop loop);
inline bool QVM_MatrixLoopOnly() {
  return g_qvmMatrix.customExecute || g_qvmMatrix.loop == QVMLoop::Matrix;
}
// The plain loop: matrix dispatch with every check per instruction.
void QVM_ExecuteThroughMatrix(QVMInstance* vm);
// Runs the execute routine of the instruction at pc (48 for every code above it).
inline void QVM_ExecuteOne(QVMInstance* vm, u32 op) {
  g_qvmMatrix.routines[op < QVM_OPCODE_COUNT ? op : u32{QVM_ILLEGAL}][QVM_SLOT_EXECUTE](
      vm, nullptr, op);
}

// ---------------------------------------------------------------------------------------
// Expression units. At load, every run of number and name pushes and operators that leaves
// one value (an expression) becomes a unit that the fast loop evaluates at once, with the
// instructions around it that consume the value: a following BF or BT, or a target push
// before it and the ASSIGN and POP after it (an assignment statement). A unit runs only when
// it cannot fail and has no effect until it is done: every name it reads holds a number that
// the loop can read directly, no operator would report an error or divide by zero, the stack
// has room for everything the instructions would push and the step budget holds them all.
// Otherwise its first instruction runs on its own and the rest follow one by one, so that
// both ways give the same result.

// A name's slot: how the fast loop reads it as a number and stores a number into it, directly
// at its address, as the built-in getters and stores would. Unknown until first looked at.
enum class QVMSlotRead : u8 { Unknown, None, Int32, Int16, Int8, Real, Constant };
enum class QVMSlotStore : u8 { None, Int32, Int16, Int8, Real };
struct QVMNameSlot {
  QVMSlotRead read;
  QVMSlotStore store;
  i32 constant;
  void* address;
};

enum class QVMUnitKind : u8 { Value, BranchFalse, BranchTrue, Assign };

// A unit computes in registers of its own, kept with the program: one per stack place of the
// expression, then one per name it reads, then its constants (set at load). Its code is a
// short list of register ops: the name reads first, then the operators in the order the
// instructions have them (a push that an operator takes is folded into it as the register
// that holds the value), then the end, which hands the value in register 0 to the unit's
// consumer. An expression of one name push reads the name's number at once instead.
constexpr u32 QVM_UNIT_MAX_DEPTH = 16;
constexpr u32 QVM_UNIT_MAX_NAMES = 16;
constexpr u32 QVM_UNIT_MAX_INSTRUCTIONS = 64;

// A value in a register, as the stack would hold it: QVM_TAG_INT or QVM_TAG_FLOAT and the word
// (read whole as a little-endian u64, the tag is its low half).
struct QVMUnitValue {
  u32 tag;
  u32 word;
};
static_assert(sizeof(QVMUnitValue) == 8);

// Register op codes besides the operators, which keep their opcodes (a unary one takes only a).
enum QVMUnitCode : u8 {
  QVM_UNIT_READ = 0,    // name -> dst
  QVM_UNIT_NUMBER = 1,  // name, as the whole expression: the unit's value, then the end
  QVM_UNIT_END = 2,     // for each unit kind, in the order of QVMUnitKind
  QVM_UNIT_END_LAST = 5,
};
constexpr u32 QVM_UNIT_CODES = QVM_NOT + 1;

struct QVMUnitOp {
  u8 code;
  u8 dst, a, b;  // registers
  u32 name;      // name number (inside the table) of a read
};

struct QVMUnit {
  const QVMUnitOp* ops;
  QVMUnitValue* regs;
  // The units a run of units goes on to: the one at `next` and, for a branch, the one at
  // `target`, each reached straight or through `...Jumps` BRAs; null where there is none.
  const QVMUnit* following;
  const QVMUnit* branchTo;
  u32 start;     // pc of the first instruction
  u32 steps;     // instructions covered
  u32 next;      // pc after the unit
  u32 target;    // branch target pc, or the assigned name number
  u32 firstOp, firstRegister;  // where ops and regs point
  u16 followingJumps, branchJumps;
  QVMUnitKind kind;
  u8 depth;      // the most values the instructions would have on the stack at once
};

// The fast loop's dispatch code at a unit's first instruction (the plain opcodes stay below).
constexpr u32 QVM_DISPATCH_UNIT = QVM_OPCODE_COUNT;
constexpr u32 QVM_DispatchCode(u32 entry) { return entry & 0xFF; }
constexpr u32 QVM_DispatchUnit(u32 entry) { return entry >> 8; }

// Finds the units of a checked program and fills its dispatch table (QVM_LoadImage).
void QVM_BuildUnits(QVMInstance* vm);

inline u32 QVM_Read32(const u8* p) {
  return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
         static_cast<u32>(p[3]) << 24;
}
inline u16 QVM_Read16(const u8* p) { return static_cast<u16>(p[0] | p[1] << 8); }

inline u32 QVM_FloatBits(f32 f) {
  u32 u;
  std::memcpy(&u, &f, 4);
  return u;
}
inline f32 QVM_BitsFloat(u32 u) {
  f32 f;
  std::memcpy(&f, &u, 4);
  return f;
}

// The operands of the pushes at ip, with the instruction's length: the integer of PUSH, PUSHB,
// PUSHW, PUSH0, PUSH1 and PUSHM, and the table index of PUSHSI(B/W) and PUSHII(B/W).
template <u32 kOp>
inline i32 QVM_IntOperand(const u8* ip, u32* length) {
  if constexpr (kOp == QVM_PUSH) { *length = 5; return static_cast<i32>(QVM_Read32(ip + 1)); }
  if constexpr (kOp == QVM_PUSHB) { *length = 2; return static_cast<i8>(ip[1]); }
  if constexpr (kOp == QVM_PUSHW) { *length = 3; return static_cast<i16>(QVM_Read16(ip + 1)); }
  static_assert(kOp == QVM_PUSH0 || kOp == QVM_PUSH1 || kOp == QVM_PUSHM || kOp == QVM_PUSH ||
                kOp == QVM_PUSHB || kOp == QVM_PUSHW);
  *length = 1;
  return kOp == QVM_PUSH0 ? 0 : kOp == QVM_PUSH1 ? 1 : -1;
}
template <u32 kOp>
inline u32 QVM_IndexOperand(const u8* ip, u32* length) {
  if constexpr (kOp == QVM_PUSHSIB || kOp == QVM_PUSHIIB) { *length = 2; return ip[1]; }
  if constexpr (kOp == QVM_PUSHSIW || kOp == QVM_PUSHIIW) {
    *length = 3;
    return QVM_Read16(ip + 1);
  }
  static_assert(kOp == QVM_PUSHSI || kOp == QVM_PUSHII || kOp == QVM_PUSHSIB ||
                kOp == QVM_PUSHIIB || kOp == QVM_PUSHSIW || kOp == QVM_PUSHIIW);
  *length = 5;
  return QVM_Read32(ip + 1);
}

// The first error of a run stands, with the pc where it happened.
inline void QVM_SetError(QVMInstance* vm, i32 code) {
  if (vm->error != QVM_ERR_NONE) return;
  vm->error = code;
  vm->errorPc = vm->pc;
}
// The same with the detail text of the message ("Unknown identifier: %s").
void QVM_SetErrorDetail(QVMInstance* vm, i32 code, const char* detail);

// A variable's or constant's value through its getter (an empty string for none).
ScriptValue QVM_CallGetter(const ScriptSymbol* sym);

// ---------------------------------------------------------------------------------------
// The operators' arithmetic on numbers, one definition for both loops: the routine picks
// the operator at run time, the fast loop has one copy per operator.

// X(OPCODE) for every binary operator, ADD to GE.
#define QVM_BINARY_OPS(X)                                                                 \
  X(QVM_ADD) X(QVM_SUB) X(QVM_MUL) X(QVM_DIV) X(QVM_SHL) X(QVM_SHR) X(QVM_AND) X(QVM_OR) \
  X(QVM_XOR) X(QVM_LAND) X(QVM_LOR) X(QVM_EQ) X(QVM_NE) X(QVM_LT) X(QVM_LE) X(QVM_GT)   \
  X(QVM_GE)

inline bool QVM_IsBinary(u32 op) { return op - QVM_ADD <= u32{QVM_GE - QVM_ADD}; }

// Two integers: arithmetic wraps, shifts take the count's low five bits, a division by zero
// gives 0 and sets the script error flag (as the source evaluator does).
template <u32 kOp>
inline i32 QVM_IntOp(i32 l, i32 r) {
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

// The float forms (at least one operand a real): the result's tag and word, or tag 0 for the
// integer-only operators (shifts and bitwise ones), which have no float form.
template <u32 kOp>
inline u32 QVM_FloatOp(f32 l, f32 r, u32* word) {
  if constexpr (kOp == QVM_ADD) { *word = QVM_FloatBits(l + r); return QVM_TAG_FLOAT; }
  if constexpr (kOp == QVM_SUB) { *word = QVM_FloatBits(l - r); return QVM_TAG_FLOAT; }
  if constexpr (kOp == QVM_MUL) { *word = QVM_FloatBits(l * r); return QVM_TAG_FLOAT; }
  if constexpr (kOp == QVM_DIV) { *word = QVM_FloatBits(l / r); return QVM_TAG_FLOAT; }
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

// The same for an operator known only at run time (a binary one: QVM_IsBinary).
inline i32 QVM_IntOpAny(u32 op, i32 l, i32 r) {
  switch (op) {
#define QVM_CASE(OP) \
  case OP: return QVM_IntOp<OP>(l, r);
    QVM_BINARY_OPS(QVM_CASE)
#undef QVM_CASE
    default: return 0;
  }
}
inline u32 QVM_FloatOpAny(u32 op, f32 l, f32 r, u32* word) {
  switch (op) {
#define QVM_CASE(OP) \
  case OP: return QVM_FloatOp<OP>(l, r, word);
    QVM_BINARY_OPS(QVM_CASE)
#undef QVM_CASE
    default: return 0;
  }
}
