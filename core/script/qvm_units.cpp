// Finding a loaded program's expression units (qvm_internal.h) and the fast loop's dispatch
// table.
#include <cstring>
#include <span>
#include <vector>

#include "core/memory.h"
#include "core/script/qvm.h"
#include "core/script/qvm_internal.h"

namespace {

// What one instruction is to an expression: a push of a number or a name, an operator taking
// two values or one, or something else (which ends the expression).
enum class Role { Leaf, Binary, Unary, Other };
enum class LeafKind : u8 { None, Int, Float, Name };

struct Instruction {
  u32 pc, length;
  Role role;
  u8 op;
  LeafKind leaf;  // for a leaf
  u32 payload;
};

Instruction Decode(const QVMInstance* vm, u32 pc) {
  const u8* ip = vm->code + pc;
  Instruction in{pc, QVM_InstructionLength(vm->code, vm->codeSize, pc), Role::Other, ip[0],
                 LeafKind::None, 0};
  u32 length = 0;
  auto integer = [&](i32 value) {
    in.role = Role::Leaf;
    in.leaf = LeafKind::Int;
    in.payload = static_cast<u32>(value);
  };
  auto name = [&](u32 index) {
    // A number past the table is error 15, which only the instruction itself reports.
    if (index >= vm->names.count) return;
    in.role = Role::Leaf;
    in.leaf = LeafKind::Name;
    in.payload = index;
  };
  switch (in.op) {
    case QVM_PUSH: integer(QVM_IntOperand<QVM_PUSH>(ip, &length)); break;
    case QVM_PUSHB: integer(QVM_IntOperand<QVM_PUSHB>(ip, &length)); break;
    case QVM_PUSHW: integer(QVM_IntOperand<QVM_PUSHW>(ip, &length)); break;
    case QVM_PUSH0: integer(QVM_IntOperand<QVM_PUSH0>(ip, &length)); break;
    case QVM_PUSH1: integer(QVM_IntOperand<QVM_PUSH1>(ip, &length)); break;
    case QVM_PUSHM: integer(QVM_IntOperand<QVM_PUSHM>(ip, &length)); break;
    case QVM_PUSHF:
      in.role = Role::Leaf;
      in.leaf = LeafKind::Float;
      in.payload = QVM_Read32(ip + 1);
      break;
    case QVM_PUSHII: name(QVM_IndexOperand<QVM_PUSHII>(ip, &length)); break;
    case QVM_PUSHIIB: name(QVM_IndexOperand<QVM_PUSHIIB>(ip, &length)); break;
    case QVM_PUSHIIW: name(QVM_IndexOperand<QVM_PUSHIIW>(ip, &length)); break;
    case QVM_PLUS:
    case QVM_MINUS:
    case QVM_INV:
    case QVM_NOT: in.role = Role::Unary; break;
    default:
      if (QVM_IsBinary(in.op)) in.role = Role::Binary;
      break;
  }
  return in;
}

// An expression: instructions from one pc, each leaving `depth` values of its own.
struct Walk {
  Instruction instructions[QVM_UNIT_MAX_INSTRUCTIONS];
  u32 depth[QVM_UNIT_MAX_INSTRUCTIONS];
  u32 count = 0;
  u32 peak = 0;  // over the whole walk
  u32 end = 0;   // pc of the instruction that stopped it
};

// The longest run of leaves and operators from pc that only consumes its own values, does not
// run into a branch target and keeps within the unit limits.
void WalkFrom(const QVMInstance* vm, const u8* targets, u32 pc, Walk* w) {
  w->count = 0;
  w->peak = 0;
  u32 depth = 0;
  while (pc < vm->codeSize && w->count < QVM_UNIT_MAX_INSTRUCTIONS) {
    if (w->count > 0 && targets[pc]) break;
    Instruction in = Decode(vm, pc);
    u32 after;
    if (in.role == Role::Leaf) after = depth + 1;
    else if (in.role == Role::Binary && depth >= 2) after = depth - 1;
    else if (in.role == Role::Unary && depth >= 1) after = depth;
    else break;
    if (after > QVM_UNIT_MAX_DEPTH) break;
    depth = after;
    if (depth > w->peak) w->peak = depth;
    w->instructions[w->count] = in;
    w->depth[w->count] = depth;
    ++w->count;
    pc += in.length;
  }
  w->end = pc;
}

// Where an operand lies while a unit is folded: a stack place, a name or a constant, each
// numbered in its own group until the registers are laid out.
struct Operand {
  enum Group : u8 { Place, Name, Constant } group;
  u32 index;
};

struct Folded {
  std::vector<QVMUnitOp> ops;
  std::vector<QVMUnitValue> registers;
};

// The register code of the first n instructions of a walk (one value at the end) into the
// unit, with its registers; false (nothing added) when they read more names than a unit holds
// or need more registers than an op can number.
bool Fold(const Walk& w, u32 n, QVMUnit* unit, Folded* out) {
  std::vector<u32> names;  // name numbers, in register order
  std::vector<QVMUnitValue> constants;
  struct PendingOp {
    u8 code;
    Operand dst, a, b;
  };
  std::vector<PendingOp> ops;
  const Instruction* stack[QVM_UNIT_MAX_DEPTH];  // null: computed into the place's register
  u32 sp = 0, places = 0;
  auto operand = [&](u32 place) -> Operand {
    const Instruction* leaf = stack[place];
    if (!leaf) return {Operand::Place, place};
    if (leaf->leaf == LeafKind::Name) {
      for (u32 i = 0; i < names.size(); ++i)
        if (names[i] == leaf->payload) return {Operand::Name, i};
      names.push_back(leaf->payload);
      return {Operand::Name, static_cast<u32>(names.size() - 1)};
    }
    constants.push_back({leaf->leaf == LeafKind::Int ? u32{QVM_TAG_INT} : u32{QVM_TAG_FLOAT}, leaf->payload});
    return {Operand::Constant, static_cast<u32>(constants.size() - 1)};
  };
  for (u32 i = 0; i < n; ++i) {
    const Instruction& in = w.instructions[i];
    if (in.role == Role::Leaf) {
      stack[sp++] = &in;
      if (sp > places) places = sp;
      continue;
    }
    PendingOp op{in.op, {}, {}, {Operand::Place, 0}};
    if (in.role == Role::Binary) {
      op.a = operand(sp - 2);
      op.b = operand(sp - 1);
      --sp;
    } else {
      op.a = operand(sp - 1);
    }
    op.dst = {Operand::Place, sp - 1};
    stack[sp - 1] = nullptr;
    ops.push_back(op);
  }
  const bool oneName = stack[0] && stack[0]->leaf == LeafKind::Name;
  if (stack[0] && !oneName) {
    // One constant push: the constant is register 0.
    operand(0);
    places = 0;
  }
  if (names.size() > QVM_UNIT_MAX_NAMES) return false;
  if (places + names.size() + constants.size() > 256) return false;
  auto reg = [&](const Operand& o) {
    u32 r = o.index;
    if (o.group != Operand::Place) r += places;
    if (o.group == Operand::Constant) r += static_cast<u32>(names.size());
    return static_cast<u8>(r);
  };
  unit->firstOp = static_cast<u32>(out->ops.size());
  unit->firstRegister = static_cast<u32>(out->registers.size());
  if (oneName) {
    out->ops.push_back({QVM_UNIT_NUMBER, 0, 0, 0, stack[0]->payload});
    return true;
  }
  for (u32 i = 0; i < names.size(); ++i)
    out->ops.push_back({QVM_UNIT_READ, static_cast<u8>(places + i), 0, 0, names[i]});
  for (const PendingOp& op : ops) out->ops.push_back({op.code, reg(op.dst), reg(op.a), reg(op.b), 0});
  out->ops.push_back({static_cast<u8>(QVM_UNIT_END + static_cast<u32>(unit->kind)), 0, 0, 0, 0});
  out->registers.resize(out->registers.size() + places + names.size(), QVMUnitValue{0, 0});
  out->registers.insert(out->registers.end(), constants.begin(), constants.end());
  return true;
}

bool Operator(const Instruction& in) { return in.role != Role::Leaf; }

// The unit that starts at pc, if any: an assignment statement, a branch on an expression or
// an expression of at least one operator.
bool UnitAt(const QVMInstance* vm, const u8* targets, u32 pc, Walk* w, QVMUnit* unit, u32* n) {
  const u8* code = vm->code;
  auto consumer = [&](u32 at, u8 op) {
    return at < vm->codeSize && code[at] == op && !targets[at];
  };
  // Target push, expression, ASSIGN, POP.
  const Instruction first = Decode(vm, pc);
  if (first.role == Role::Leaf && first.leaf == LeafKind::Name) {
    WalkFrom(vm, targets, pc + first.length, w);
    if (w->count > 0 && !targets[pc + first.length] && w->depth[w->count - 1] == 1 &&
        w->peak + 1 <= QVM_UNIT_MAX_DEPTH && consumer(w->end, QVM_ASSIGN) &&
        consumer(w->end + 1, QVM_POP)) {
      *unit = {};
      unit->kind = QVMUnitKind::Assign;
      unit->depth = static_cast<u8>(w->peak + 1);
      unit->steps = w->count + 3;
      unit->next = w->end + 2;
      unit->target = first.payload;
      *n = w->count;
      return true;
    }
  }
  WalkFrom(vm, targets, pc, w);
  if (w->count == 0) return false;
  // Expression, BF or BT.
  if (w->depth[w->count - 1] == 1 && w->end + 5 <= vm->codeSize && !targets[w->end] &&
      (code[w->end] == QVM_BF || code[w->end] == QVM_BT)) {
    const i32 displacement = static_cast<i32>(QVM_Read32(code + w->end + 1));
    const u32 target = static_cast<u32>(static_cast<i64>(w->end) + 5 + displacement);
    *unit = {};
    unit->kind = code[w->end] == QVM_BF ? QVMUnitKind::BranchFalse : QVMUnitKind::BranchTrue;
    unit->depth = static_cast<u8>(w->peak);
    unit->steps = w->count + 1;
    unit->next = w->end + 5;
    unit->target = target;
    *n = w->count;
    return true;
  }
  // The longest expression of one value with an operator in it.
  bool anyOperator = false;
  u32 best = 0, next = pc;
  u32 at = pc;
  for (u32 i = 0; i < w->count; ++i) {
    anyOperator = anyOperator || Operator(w->instructions[i]);
    at += w->instructions[i].length;
    if (w->depth[i] == 1 && anyOperator) {
      best = i + 1;
      next = at;
    }
  }
  if (best == 0) return false;
  u32 peak = 0;
  for (u32 i = 0; i < best; ++i)
    if (w->depth[i] > peak) peak = w->depth[i];
  *unit = {};
  unit->kind = QVMUnitKind::Value;
  unit->depth = static_cast<u8>(peak);
  unit->steps = best;
  unit->next = next;
  *n = best;
  return true;
}

}  // namespace

void QVM_BuildUnits(QVMInstance* vm) {
  const u32 size = vm->codeSize;
  const u8* code = vm->code;
  // Branch targets and argument blocks: a unit may start at one but not run across one.
  std::vector<u8> targets(size, 0);
  for (u32 pc = 0; pc < size; pc += QVM_InstructionLength(code, size, pc)) {
    const u8 op = code[pc];
    if (op == QVM_BRA || op == QVM_BF || op == QVM_BT) {
      targets[static_cast<u32>(static_cast<i64>(pc) + 5 +
                               static_cast<i32>(QVM_Read32(code + pc + 1)))] = 1;
    } else if (op == QVM_CALL) {
      const u32 n = QVM_Read32(code + pc + 1);
      for (u32 i = 0; i < n; ++i) targets[QVM_Read32(code + pc + 5 + 4 * static_cast<size_t>(i))] = 1;
    }
  }
  std::vector<QVMUnit> units;
  Folded folded;
  std::vector<u32> starts;
  Walk walk;
  // The dispatch entry holds a unit's number in 24 bits.
  constexpr size_t kMaxUnits = size_t{1} << 24;
  for (u32 pc = 0; pc < size;) {
    QVMUnit unit;
    u32 n = 0;
    if (units.size() < kMaxUnits && UnitAt(vm, targets.data(), pc, &walk, &unit, &n) &&
        Fold(walk, n, &unit, &folded)) {
      unit.start = pc;
      units.push_back(unit);
      starts.push_back(pc);
      pc = unit.next;
    } else {
      pc += QVM_InstructionLength(code, size, pc);
    }
  }

  // dispatch | units | ops | registers, each aligned for its records.
  const auto& ops = folded.ops;
  const auto& registers = folded.registers;
  auto align = [](size_t v) { return (v + 15) & ~size_t{15}; };
  const size_t offUnits = align(static_cast<size_t>(size) * 4);
  const size_t offOps = align(offUnits + units.size() * sizeof(QVMUnit));
  const size_t offRegisters = align(offOps + ops.size() * sizeof(QVMUnitOp));
  const size_t total = offRegisters + registers.size() * sizeof(QVMUnitValue);
  u8* block = static_cast<u8*>(Mem_Alloc(total, 16));
  auto* dispatch = reinterpret_cast<u32*>(block);
  for (u32 pc = 0; pc < size; ++pc)
    dispatch[pc] = code[pc] < QVM_OPCODE_COUNT ? code[pc] : u32{QVM_ILLEGAL};
  for (u32 i = 0; i < units.size(); ++i)
    dispatch[starts[i]] = QVM_DISPATCH_UNIT | i << 8;
  auto place = [&](size_t offset, const auto& list) {
    if (!list.empty()) std::memcpy(block + offset, list.data(), list.size() * sizeof(list[0]));
  };
  place(offUnits, units);
  place(offOps, ops);
  place(offRegisters, registers);
  auto* placed = reinterpret_cast<QVMUnit*>(block + offUnits);
  auto* placedOps = reinterpret_cast<const QVMUnitOp*>(block + offOps);
  auto* placedRegisters = reinterpret_cast<QVMUnitValue*>(block + offRegisters);
  // The unit at pc, straight or through BRAs (a few: a BRA loop forms no link).
  auto unitAt = [&](u32 pc, u16* jumps) -> const QVMUnit* {
    for (*jumps = 0; *jumps <= 4; ++*jumps) {
      if (QVM_DispatchCode(dispatch[pc]) == QVM_DISPATCH_UNIT) return &placed[QVM_DispatchUnit(dispatch[pc])];
      if (code[pc] != QVM_BRA) return nullptr;
      pc = static_cast<u32>(static_cast<i64>(pc) + 5 + static_cast<i32>(QVM_Read32(code + pc + 1)));
    }
    return nullptr;
  };
  for (QVMUnit& u : std::span(placed, units.size())) {
    u.ops = placedOps + u.firstOp;
    u.regs = placedRegisters + u.firstRegister;
    if (u.kind != QVMUnitKind::Value) u.following = unitAt(u.next, &u.followingJumps);
    if (u.kind == QVMUnitKind::BranchFalse || u.kind == QVMUnitKind::BranchTrue)
      u.branchTo = unitAt(u.target, &u.branchJumps);
  }
  vm->unitBlock = block;
  vm->dispatch = dispatch;
  vm->units = reinterpret_cast<const QVMUnit*>(block + offUnits);
  vm->unitOps = reinterpret_cast<const QVMUnitOp*>(block + offOps);
  vm->unitRegisters = reinterpret_cast<QVMUnitValue*>(block + offRegisters);
}
