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
