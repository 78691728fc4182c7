/*
 * Builds small bytecode programs with QVMBuilder, runs them and checks the stacks, variables,
 * error codes and error positions they leave. The base fixture starts the symbol system and frees
 * the loaded programs before shutting it down; a derived fixture adds handlers that report through
 * file globals. Many tests repeat their cases under both executors, since the fast loop, which
 * runs whole expressions at once, must be indistinguishable from the plain one. The last test
 * damages a valid image in one place at a time and expects the loader to refuse it.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "core/script/qvm.h"
#include "core/script/qvm_internal.h"
#include "core/script/symbols.h"
#include "tests/support/fatal.h"
#include "tests/support/qvm_builder.h"

namespace {

class QVMTest : public ::testing::Test {
 protected:
  void SetUp() override { Script_Init(); }
  void TearDown() override {
    // Programs hold references to symbols and give them back when freed, so they have to go before
    // the symbol system shuts down.
    for (QVMInstance* vm : loaded_) QVM_Free(vm);
    Script_Shutdown();
  }
  // Hands the instance to the fixture, which frees it in TearDown; a test must not free it as
  // well. A refused image gives null and is not recorded.
  QVMInstance* Load(const QVMBuilder& b) {
    QVMInstance* vm = b.Load();
    if (vm) loaded_.push_back(vm);
    return vm;
  }
  // Runs b (BRK appended) and expects success.
  QVMInstance* Run(QVMBuilder b) {
    // The builder is taken by value, so the appended BRK does not show up in the caller's copy.
    b.Op(QVM_BRK);
    QVMInstance* vm = Load(b);
    EXPECT_NE(vm, nullptr);
    if (vm) {
      EXPECT_EQ(QVM_Run(vm), 0) << vm->errorText;
    }
    return vm;
  }
  // Owned by the fixture. Instances stay alive until the test ends, so a test can run one again
  // after changing symbols.
  std::vector<QVMInstance*> loaded_;
};

// The two executors, which must agree: the fast loop and the plain opcode-matrix loop.
constexpr QVMLoop kLoops[] = {QVMLoop::Fast, QVMLoop::Matrix};
const char* LoopName(QVMLoop loop) { return loop == QVMLoop::Fast ? "fast loop" : "matrix loop"; }

// Both stacks grow downwards: tsp starts at tagStackSize and drops by one for each value. The tag
// stack has one entry per value whatever its type, which makes it the one to count.
u32 Depth(const QVMInstance* vm) { return vm->tagStackSize - vm->tsp; }
u32 TopTag(const QVMInstance* vm) { return vm->tagStack[vm->tsp]; }
// Reads the top data word without looking at its tag, so a test checks the tag first where the
// type is in question. TopFloat copies the same word's bits instead of converting them.
i32 TopInt(const QVMInstance* vm) { return static_cast<i32>(vm->dataStack[vm->dsp]); }
f32 TopFloat(const QVMInstance* vm) {
  f32 f;
  std::memcpy(&f, &vm->dataStack[vm->dsp], 4);
  return f;
}
// A string value has one word in front of its characters, so the text starts at dsp + 1 and ends
// with a zero byte.
std::string TopText(const QVMInstance* vm) {
  return reinterpret_cast<const char*>(&vm->dataStack[vm->dsp + 1]);
}

// One literal value for a case table. Just the field that matches kind is used; the helpers I, F
// and S fill the others with neutral values.
struct Operand {
  enum Kind { Int, Float, Str } kind;
  i32 i = 0;
  f32 f = 0;
  const char* s = "";
};
Operand I(i32 v) { return {Operand::Int, v, 0, ""}; }
Operand F(f32 v) { return {Operand::Float, 0, v, ""}; }
Operand S(const char* v) { return {Operand::Str, 0, 0, v}; }

void Emit(QVMBuilder& b, const Operand& o) {
  if (o.kind == Operand::Int) b.Int(o.i);
  else if (o.kind == Operand::Float) b.Float(o.f);
  else b.Str(o.s);
}

TEST_F(QVMTest, OnlyBrkRuns) {
  QVMBuilder b;
  b.Op(QVM_BRK);
  QVMInstance* vm = Load(b);
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(QVM_Run(vm), 0);
  EXPECT_EQ(Depth(vm), 0u);
}

TEST_F(QVMTest, BinaryOperatorTable) {
  // Integer results wrap to 32 bits: INT_MAX + 1 gives INT_MIN and 65536 * 65536 gives 0. A shift
  // count is taken modulo 32, so 1 << 33 is 2, and a right shift keeps the sign. One float operand
  // makes division a float division. Strings compare by unsigned byte, so "B" (66) is below "a"
  // (97) and 0xE9 is above "z".
  struct Case {
    Operand left, right;
    u8 op;
    i32 error;
    u32 tag;
    i32 i;
    f32 f;
    const char* s;
  } cases[] = {
      {I(7), I(2), QVM_DIV, 0, QVM_TAG_INT, 3, 0, ""},
      {I(-7), I(2), QVM_DIV, 0, QVM_TAG_INT, -3, 0, ""},
      {F(7), I(2), QVM_DIV, 0, QVM_TAG_FLOAT, 0, 3.5f, ""},
      {I(7), I(0), QVM_DIV, 0, QVM_TAG_INT, 0, 0, ""},
      {I(INT_MIN), I(-1), QVM_DIV, 0, QVM_TAG_INT, INT_MIN, 0, ""},
      {I(INT_MAX), I(1), QVM_ADD, 0, QVM_TAG_INT, INT_MIN, 0, ""},
      {I(65536), I(65536), QVM_MUL, 0, QVM_TAG_INT, 0, 0, ""},
      {I(1), I(33), QVM_SHL, 0, QVM_TAG_INT, 2, 0, ""},
      {I(-8), I(1), QVM_SHR, 0, QVM_TAG_INT, -4, 0, ""},
      {I(6), I(3), QVM_AND, 0, QVM_TAG_INT, 2, 0, ""},
      {I(6), I(3), QVM_XOR, 0, QVM_TAG_INT, 5, 0, ""},
      {F(6), I(3), QVM_OR, QVM_ERR_ILLEGAL_OPERANDS, 0, 0, 0, ""},
      {I(2), I(0), QVM_LAND, 0, QVM_TAG_INT, 0, 0, ""},
      {I(2), I(0), QVM_LOR, 0, QVM_TAG_INT, 1, 0, ""},
      {F(0.5f), I(1), QVM_LT, 0, QVM_TAG_INT, 1, 0, ""},
      {I(-1), I(1), QVM_GT, 0, QVM_TAG_INT, 0, 0, ""},
      {F(1.5f), F(1.25f), QVM_SUB, 0, QVM_TAG_FLOAT, 0, 0.25f, ""},
      {S("ab"), S("cd"), QVM_ADD, 0, QVM_TAG_STRING, 0, 0, "abcd"},
      {S("a"), I(1), QVM_ADD, QVM_ERR_ILLEGAL_OPERANDS, 0, 0, 0, ""},
      {I(1), S("a"), QVM_ADD, QVM_ERR_ILLEGAL_OPERANDS, 0, 0, 0, ""},
      {S("a"), S("b"), QVM_SUB, QVM_ERR_ILLEGAL_OPERANDS, 0, 0, 0, ""},
      {S("a"), S("b"), QVM_LT, 0, QVM_TAG_INT, 1, 0, ""},
      {S("B"), S("a"), QVM_LT, 0, QVM_TAG_INT, 1, 0, ""},
      {S("\xe9"), S("z"), QVM_GT, 0, QVM_TAG_INT, 1, 0, ""},  // unsigned bytes
      {S("abc"), S("abc"), QVM_EQ, 0, QVM_TAG_INT, 1, 0, ""},
      {S("abc"), S("abd"), QVM_GE, 0, QVM_TAG_INT, 0, 0, ""},
  };
  for (QVMLoop loop : kLoops) {
    // Chosen before the program is loaded, so that loading and running both happen under the loop
    // being tested.
    QVM_SetLoop(loop);
    SCOPED_TRACE(LoopName(loop));
    for (const Case& c : cases) {
      QVMBuilder b;
      b.Op(QVM_PUSH1);  // a value below, which a failed instruction must leave alone
      Emit(b, c.left);
      Emit(b, c.right);
      b.Op(c.op).Op(QVM_BRK);
      QVMInstance* vm = Load(b);
      ASSERT_NE(vm, nullptr);
      // The case number is the distance of c from the start of the array, which works because the
      // loop variable is a reference into it.
      SCOPED_TRACE(std::string(QVM_GetOpcodeName(c.op)) + " case " + std::to_string(&c - cases));
      ASSERT_EQ(QVM_Run(vm), c.error);
      if (c.error) {
        EXPECT_STREQ(vm->errorText, "Illegal operand(s) for instruction");
        // The operator is the last byte but one, just before BRK, so a failure is reported at the
        // start of the operator.
        EXPECT_EQ(vm->errorPc, b.code.size() - 2);
        // The value below plus both operands: an operator that fails must not have popped them.
        EXPECT_EQ(Depth(vm), 3u);  // the stacks as at the instruction's start
        continue;
      }
      // A successful operator replaces its two operands by one result, above the untouched 1.
      ASSERT_EQ(Depth(vm), 2u);
      ASSERT_EQ(TopTag(vm), c.tag);
      if (c.tag == QVM_TAG_INT) {
        EXPECT_EQ(TopInt(vm), c.i);
      }
      if (c.tag == QVM_TAG_FLOAT) {
        EXPECT_FLOAT_EQ(TopFloat(vm), c.f);
      }
      if (c.tag == QVM_TAG_STRING) {
        EXPECT_EQ(TopText(vm), c.s);
      }
    }
  }
}

TEST_F(QVMTest, DivisionByZeroSetsTheScriptErrorFlag) {
  // The run itself ends normally with 0 as the quotient, so the flag is the one sign of the
  // division; a flag left set earlier would hide a failure here.
  Script_ClearErrorFlag();
  QVMBuilder b;
  b.Int(1).Op(QVM_PUSH0).Op(QVM_DIV);
  Run(b);
  EXPECT_TRUE(Script_GetErrorFlag());
}

TEST_F(QVMTest, UnaryOperators) {
  // Negating INT_MIN wraps back to INT_MIN. NOT accepts integers and refuses even a float of 1.0,
  // while PLUS and MINUS work on both kinds of number.
  struct Case {
    Operand v;
    u8 op;
    i32 error;
    u32 tag;
    i32 i;
    f32 f;
  } cases[] = {
      {I(5), QVM_MINUS, 0, QVM_TAG_INT, -5, 0},
      {I(INT_MIN), QVM_MINUS, 0, QVM_TAG_INT, INT_MIN, 0},
      {F(2.5f), QVM_MINUS, 0, QVM_TAG_FLOAT, 0, -2.5f},
      {F(2.5f), QVM_PLUS, 0, QVM_TAG_FLOAT, 0, 2.5f},
      {I(0), QVM_INV, 0, QVM_TAG_INT, -1, 0},
      {I(0), QVM_NOT, 0, QVM_TAG_INT, 1, 0},
      {I(7), QVM_NOT, 0, QVM_TAG_INT, 0, 0},
      {F(1.0f), QVM_NOT, QVM_ERR_ILLEGAL_OPERANDS, 0, 0, 0},
      {S("x"), QVM_MINUS, QVM_ERR_ILLEGAL_OPERANDS, 0, 0, 0},
  };
  for (QVMLoop loop : kLoops) {
    QVM_SetLoop(loop);
    SCOPED_TRACE(LoopName(loop));
    for (const Case& c : cases) {
      QVMBuilder b;
      Emit(b, c.v);
      b.Op(c.op).Op(QVM_BRK);
      QVMInstance* vm = Load(b);
      ASSERT_NE(vm, nullptr);
      ASSERT_EQ(QVM_Run(vm), c.error);
      if (c.error) continue;
      ASSERT_EQ(TopTag(vm), c.tag);
      if (c.tag == QVM_TAG_INT) {
        EXPECT_EQ(TopInt(vm), c.i);
      }
      else EXPECT_FLOAT_EQ(TopFloat(vm), c.f);
    }
  }
}

TEST_F(QVMTest, PushesAndTables) {
  QVMBuilder b;
  // Short operands are sign-extended: the byte 0xFE arrives as -2 and the word 0x8000 as -32768.
  // The checks below read the values in reverse, popping each; a pop removes a string's whole run
  // of words, or the integer beneath it would read wrong.
  b.Op(QVM_PUSHB).U8(0xFE);                  // -2
  b.Op(QVM_PUSHW).U16(0x8000);               // -32768
  b.Op(QVM_PUSHS).Text("inline");
  b.Op(QVM_PUSHSIW).U16(static_cast<u16>(b.AddString("table")));
  QVMInstance* vm = Run(b);
  ASSERT_EQ(Depth(vm), 4u);
  EXPECT_EQ(TopText(vm), "table");
  QVM_Pop(vm);
  EXPECT_EQ(TopText(vm), "inline");
  QVM_Pop(vm);
  EXPECT_EQ(TopInt(vm), -32768);
  QVM_Pop(vm);
  EXPECT_EQ(TopInt(vm), -2);
}

TEST_F(QVMTest, RunTimeErrorsAndTexts) {
  // An unknown name is no error until it is used: pushing "nope" and stopping succeeds, while the
  // ADD after it fails at 7, past six bytes of PUSHI and one of PUSH1. The position is that of the
  // failing instruction's opcode, not of its operand or of the push that brought the bad value.
  struct Case {
    std::vector<u8> code;
    i32 error;
    const char* text;
    u32 errorPc;
  } cases[] = {
      {{QVM_POP, QVM_BRK}, 1, "Stack underflow", 0},
      {{QVM_NOP, QVM_RET, QVM_BRK}, 5, "Illegal instruction", 1},
      {{QVM_JSR, QVM_BRK}, 5, "Illegal instruction", 0},
      {{200, QVM_BRK}, 5, "Illegal instruction", 0},
      {{QVM_ILLEGAL, QVM_BRK}, 5, "Illegal instruction", 0},
      {{QVM_PUSHSIB, 3, QVM_BRK}, 15, "Index out of range", 0},
      {{QVM_PUSHIIW, 0, 1, QVM_BRK}, 15, "Index out of range", 0},
      {{QVM_PUSHS, 'a', 0, QVM_BF, 0, 0, 0, 0, QVM_BRK}, 12, "Undefined error", 3},
      {{QVM_PUSH1, QVM_CALL, 0, 0, 0, 0, QVM_BRK}, 10, "No function on stack", 1},
      {{QVM_PUSHI, 'n', 'o', 'p', 'e', 0, QVM_BRK}, 0, "", 0},
      {{QVM_PUSHI, 'n', 'o', 'p', 'e', 0, QVM_PUSH1, QVM_ADD, QVM_BRK}, 7,
       "Unknown identifier: nope", 7},
      {{QVM_PUSHI, 'T', 'R', 'U', 'E', 0, QVM_PUSH1, QVM_ASSIGN, QVM_BRK}, 8,
       "Identifier not a variable", 7},
      {{QVM_PUSH1, QVM_PUSH1, QVM_ASSIGN, QVM_BRK}, 11, "Syntax error", 2},
      {{QVM_PUSHI, 'T', 'R', 'U', 'E', 0, QVM_CALL, 0, 0, 0, 0, QVM_BRK}, 9,
       "Identifier not a function", 6},
  };
  for (const Case& c : cases) {
    QVMBuilder b;
    // The bytes are set directly instead of through the builder's calls, so a case can hold
    // opcodes that no program should contain.
    b.code = c.code;
    QVMInstance* vm = Load(b);
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(QVM_Run(vm), c.error) << c.text;
    EXPECT_STREQ(vm->errorText, c.text);
    EXPECT_EQ(vm->errorPc, c.errorPc) << c.text;
  }
}

TEST_F(QVMTest, StackOverflowWithSmallStacks) {
  QVMBuilder b;
  // Eight bytes hold two integers, so the third push, at offset 2, is the one that fails.
  b.dataStackBytes = 8;
  b.Op(QVM_PUSH1).Op(QVM_PUSH1).Op(QVM_PUSH1).Op(QVM_BRK);
  QVMInstance* vm = Load(b);
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(QVM_Run(vm), QVM_ERR_STACK_OVERFLOW);
  EXPECT_EQ(vm->errorPc, 2u);

  QVMBuilder t;
  // With room for one tag, the second push fails on the tag stack even though the data stack has
  // space.
  t.tagStackEntries = 1;
  t.Op(QVM_PUSHS).Text("x").Op(QVM_PUSHS).Text("y").Op(QVM_BRK);
  vm = Load(t);
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(QVM_Run(vm), QVM_ERR_STACK_OVERFLOW);

  // A concatenation reuses the room of its operands, even on a stack that holds no more.
  QVMBuilder c;
  // Each ten-character string takes 4 bytes plus 11 rounded up to 12, so the two fill the 32 bytes
  // exactly. The joined text needs 4 + 24 = 28, which fits only once the operands' room is given
  // back.
  c.dataStackBytes = 32;
  c.Str("0123456789").Str("0123456789").Op(QVM_ADD).Op(QVM_BRK);
  vm = Load(c);
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(QVM_Run(vm), 0);
  EXPECT_EQ(TopText(vm), "01234567890123456789");
}

TEST_F(QVMTest, BranchesAndLoop) {
  // i = 0; while (i < 5) i = i + 1;
  i32 i = 99;
  Script_BindInt("i", &i);
  QVMBuilder b;
  b.Name("i").Op(QVM_PUSH0).Op(QVM_ASSIGN).Op(QVM_POP);
  u32 top = b.Here();
  b.Name("i").Int(5).Op(QVM_LT);
  // The exit target is not known yet, so the branch is emitted first and patched after the loop
  // body, when Here() is the offset behind the backward jump.
  u32 exit = b.Branch(QVM_BF);
  b.Name("i").Name("i").Op(QVM_PUSH1).Op(QVM_ADD).Op(QVM_ASSIGN).Op(QVM_POP);
  u32 back = b.Branch(QVM_BRA);
  b.PatchBranch(back, top);
  b.PatchBranch(exit, b.Here());
  QVMInstance* vm = Run(b);
  // ASSIGN leaves its value on the stack; the POP after each one keeps the loop from growing the
  // stack on every pass.
  EXPECT_EQ(Depth(vm), 0u);
  EXPECT_EQ(i, 5);
  Script_Unbind("i");
}

TEST_F(QVMTest, AssignStoresInTheVariablesWidth) {
  i32 n = 0;
  i16 s = 0;
  i8 c = 0;
  f64 r = 0;
  char text[6] = "";
  Script_BindInt("n", &n);
  Script_BindShort("s", &s);
  Script_BindChar("c", &c);
  Script_RegisterReal("r", &r);
  Script_BindString("t", text, sizeof text);

  // The value left on the stack is the one the variable now holds, not the one assigned: 70000 in
  // 16 bits is 70000 - 65536 = 4464, 200 in 8 bits is 200 - 256 = -56, floats lose their fraction
  // towards zero, and a six-byte buffer keeps five characters and the terminator.
  struct Case {
    const char* name;
    Operand value;
    u32 tag;
    i32 i;
    f32 f;
    const char* s;
  } cases[] = {
      {"n", F(3.9f), QVM_TAG_INT, 3, 0, ""},
      {"n", F(-3.9f), QVM_TAG_INT, -3, 0, ""},
      {"s", I(70000), QVM_TAG_INT, 4464, 0, ""},
      {"c", I(200), QVM_TAG_INT, -56, 0, ""},
      {"r", I(2), QVM_TAG_FLOAT, 0, 2.0f, ""},
      {"r", F(0.5f), QVM_TAG_FLOAT, 0, 0.5f, ""},
      {"t", S("abcdefgh"), QVM_TAG_STRING, 0, 0, "abcde"},
  };
  for (QVMLoop loop : kLoops) {
    QVM_SetLoop(loop);
    SCOPED_TRACE(LoopName(loop));
    for (const Case& k : cases) {
      QVMBuilder b;
      b.Name(k.name);
      Emit(b, k.value);
      b.Op(QVM_ASSIGN);
      QVMInstance* vm = Run(b);
      ASSERT_EQ(Depth(vm), 1u);
      ASSERT_EQ(TopTag(vm), k.tag) << k.name;
      if (k.tag == QVM_TAG_INT) {
        EXPECT_EQ(TopInt(vm), k.i) << k.name;
      }
      if (k.tag == QVM_TAG_FLOAT) {
        EXPECT_FLOAT_EQ(TopFloat(vm), k.f);
      }
      if (k.tag == QVM_TAG_STRING) {
        EXPECT_EQ(TopText(vm), k.s);
      }
    }
  }
  // Each variable holds the result of its last case, so n is -3 and not 3.
  EXPECT_EQ(n, -3);
  EXPECT_EQ(s, 4464);
  EXPECT_EQ(c, -56);
  EXPECT_DOUBLE_EQ(r, 0.5);
  EXPECT_STREQ(text, "abcde");

  // Wrong kinds of value are syntax errors.
  for (auto [name, value] : {std::pair{"n", S("x")}, std::pair{"t", I(1)}}) {
    QVMBuilder b;
    b.Name(name);
    Emit(b, value);
    b.Op(QVM_ASSIGN).Op(QVM_BRK);
    QVMInstance* vm = Load(b);
    // Numbers and strings do not convert into each other on assignment, in either direction.
    EXPECT_EQ(QVM_Run(vm), QVM_ERR_SYNTAX) << name;
  }
  // The symbols point at locals of this test, so they are removed before those go out of scope.
  for (const char* name : {"n", "s", "c", "r", "t"}) Script_Unbind(name);
}

TEST_F(QVMTest, VariablesReadAsNumbersAndStrings) {
  f64 r = -2.9;
  char text[8] = "hi";
  Script_BindReal("r", &r);
  Script_BindString("t", text, sizeof text);
  QVMBuilder b;
  b.Name("r").Op(QVM_PUSH0).Op(QVM_ADD);     // float -2.9
  b.Name("r").Op(QVM_INV);                   // a real is no integer: error
  // A real variable is pushed as a symbol and read as a float by the operator, so INV, which wants
  // an integer, refuses it.
  QVMInstance* vm = Load(b.Op(QVM_BRK));
  EXPECT_EQ(QVM_Run(vm), QVM_ERR_ILLEGAL_OPERANDS);

  QVMBuilder c;
  c.Name("t").Str("!").Op(QVM_ADD);
  vm = Run(c);
  EXPECT_EQ(TopText(vm), "hi!");
  Script_Unbind("r");
  Script_Unbind("t");
}

// ---- calls ----

struct CallLog {
  // Shared between a test and its handlers: the test sets asks before the run, and the handlers
  // fill in the rest.
  int calls = 0;
  int asks = 0;  // how often the handler evaluates argument 0
  std::vector<i32> ints;
  std::vector<std::string> strings;
};
CallLog g_log;
int g_counter = 0;

// Returns 1, 2, 3 and so on, so a sum of its results shows both how often and in what order the
// arguments were evaluated.
ScriptValue* CountHandler(ScriptValue* out, ScriptUserData, const ScriptArgs*) {
  ScriptValue_SetInt(out, ++g_counter);
  return out;
}
// Evaluates the whole argument list once per round. With asks at 0 it never touches an argument
// and returns 0, which shows that a call alone does not run the argument code.
ScriptValue* AskHandler(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  ++g_log.calls;
  i32 sum = 0;
  for (int k = 0; k < g_log.asks; ++k) {
    for (u32 i = 0; i < args->count; ++i) {
      i32 v = Script_GetIntArg(args, i);
      g_log.ints.push_back(v);
      sum += v;
    }
  }
  ScriptValue_SetInt(out, sum);
  return out;
}
ScriptValue* RealHandler(ScriptValue* out, ScriptUserData, const ScriptArgs*) {
  ScriptValue_SetReal(out, 2.5);
  return out;
}
ScriptValue* StringHandler(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  // Static, so the characters are still there after the handler returns, when the machine takes
  // the result. Its eight bytes hold seven characters and the terminator.
  static char buffer[8];
  Script_GetStringArg(args, 0, buffer, sizeof buffer);
  g_log.strings.push_back(buffer);
  ScriptValue_SetString(out, buffer);
  return out;
}

class QVMCallTest : public QVMTest {
 protected:
  void SetUp() override {
    // The base fixture has to start the symbol system before anything can be registered. The
    // globals are reset here because they outlive each test.
    QVMTest::SetUp();
    g_log = CallLog{};
    g_counter = 0;
    Script_RegisterIntFunction("count", CountHandler, 0, 0);
    Script_RegisterIntFunction("ask", AskHandler, 0, -1);
    Script_RegisterRealFunction("real", RealHandler, 0, 0);
    Script_RegisterSymbol("str", ScriptSymbolKind::Function, ScriptValueType::String, 0, 1,
                          StringHandler, 0);
  }
};

// f(count(), count(), ...) as the code generator lays it out: the call, a jump over the
// argument blocks, each block ending in BRK.
void EmitCallOfCounts(QVMBuilder& b, const char* function, u32 args) {
  // The argument offsets are unknown while the call is emitted, so the call and the jump come
  // first with open targets. PatchArg fills them in as each block starts, and the jump is closed
  // last. Without the jump, the main path would run into the first block and stop at its BRK.
  b.Name(function);
  u32 call = b.Call(args);
  u32 over = b.Branch(QVM_BRA);
  for (u32 i = 0; i < args; ++i) {
    b.PatchArg(call, i, b.Here());
    b.Name("count");
    b.Call(0);
    b.Op(QVM_BRK);
  }
  b.PatchBranch(over, b.Here());
}

TEST_F(QVMCallTest, ArgumentsRunOnlyWhenAndAsOftenAsAsked) {
  for (int asks : {0, 1, 2}) {
    g_log = CallLog{};
    g_log.asks = asks;
    g_counter = 0;
    QVMBuilder b;
    // A marker beneath the call; it must come through every number of evaluations unchanged.
    b.Int(100);
    EmitCallOfCounts(b, "ask", 2);
    QVMInstance* vm = Run(b);
    EXPECT_EQ(g_log.calls, 1);
    EXPECT_EQ(g_counter, 2 * asks);
    ASSERT_EQ(Depth(vm), 2u);  // every call leaves exactly one value
    // Both arguments are evaluated again in each round, and nothing is remembered from the last:
    // two rounds draw 1 and 2, then 3 and 4, for a sum of 10.
    EXPECT_EQ(TopInt(vm), asks == 0 ? 0 : asks == 1 ? 1 + 2 : 1 + 2 + 3 + 4);
    QVM_Pop(vm);
    EXPECT_EQ(TopInt(vm), 100);
  }
}

TEST_F(QVMCallTest, ResultsByValueType) {
  QVMBuilder b;
  b.Name("real").Call(0);
  b.Name("str");
  u32 call = b.Call(1);
  u32 over = b.Branch(QVM_BRA);
  b.PatchArg(call, 0, b.Here());
  // The block leaves 15 characters, of which the handler's buffer can take seven.
  b.Str("a long argument").Op(QVM_BRK);
  b.PatchBranch(over, b.Here());
  QVMInstance* vm = Run(b);
  ASSERT_EQ(Depth(vm), 2u);
  EXPECT_EQ(TopTag(vm), QVM_TAG_STRING);
  EXPECT_EQ(TopText(vm), "a long ");  // cut to the handler's buffer
  QVM_Pop(vm);
  EXPECT_EQ(TopTag(vm), QVM_TAG_FLOAT);
  EXPECT_FLOAT_EQ(TopFloat(vm), 2.5f);
}

TEST_F(QVMCallTest, ArgumentsInTheWrongFormLeaveTheDefault) {
  QVMBuilder b;
  b.Name("str");
  u32 call = b.Call(1);
  u32 over = b.Branch(QVM_BRA);
  b.PatchArg(call, 0, b.Here());
  // An integer where the handler asks for a string: the run still succeeds, the handler is called
  // once, and it sees an empty string.
  b.Int(5).Op(QVM_BRK);
  b.PatchBranch(over, b.Here());
  QVMInstance* vm = Run(b);
  EXPECT_EQ(TopText(vm), "");
  ASSERT_EQ(g_log.strings.size(), 1u);
}

TEST_F(QVMCallTest, NestedCallsKeepTheirOwnStackPointers) {
  // ask(ask(count(), count()), count()), asked once each, with values below.
  g_log.asks = 1;
  QVMBuilder b;
  b.Int(7).Str("below");
  b.Name("ask");
  u32 outer = b.Call(2);
  u32 over = b.Branch(QVM_BRA);
  b.PatchArg(outer, 0, b.Here());
  b.Int(11);  // left over by the argument block: dropped by the machine
  // A complete call inside an argument block, with its own jump and its own blocks, so evaluating
  // the outer argument starts another evaluation within it.
  EmitCallOfCounts(b, "ask", 2);
  b.Op(QVM_BRK);
  b.PatchArg(outer, 1, b.Here());
  b.Name("count").Call(0);
  b.Op(QVM_BRK);
  b.PatchBranch(over, b.Here());
  QVMInstance* vm = Run(b);
  ASSERT_EQ(Depth(vm), 3u);
  // Arguments are evaluated in order: the inner call draws 1 and 2 and returns 3, then the outer
  // second argument draws 3.
  EXPECT_EQ(TopInt(vm), (1 + 2) + 3);
  QVM_Pop(vm);
  EXPECT_EQ(TopText(vm), "below");
  QVM_Pop(vm);
  EXPECT_EQ(TopInt(vm), 7);
}

TEST_F(QVMCallTest, ArgumentCodeCannotPopItsCallersValues) {
  g_log.asks = 1;
  QVMBuilder b;
  b.Str("keep");
  b.Name("ask");
  u32 call = b.Call(1);
  u32 over = b.Branch(QVM_BRA);
  b.PatchArg(call, 0, b.Here());
  // The caller's "keep" lies right below the block's own part of the stack. The POP has to fail
  // there instead of removing it, or the caller would continue with a damaged stack.
  b.Op(QVM_POP).Op(QVM_PUSH1).Op(QVM_BRK);
  b.PatchBranch(over, b.Here());
  b.Op(QVM_BRK);
  QVMInstance* vm = Load(b);
  EXPECT_EQ(QVM_Run(vm), QVM_ERR_STACK_UNDERFLOW);
  // From the CALL opcode, nine bytes of CALL with one argument and five bytes of BRA lead to the
  // block.
  EXPECT_EQ(vm->errorPc, call + 14);  // the POP of the block
}

TEST_F(QVMCallTest, RunawayArgumentRecursionStopsWithOverflow) {
  // The argument block jumps back to the call itself.
  g_log.asks = 1;
  QVMBuilder b;
  u32 start = b.Here();
  b.Name("ask");
  u32 call = b.Call(1);
  // Evaluating the argument runs the same call again, which asks for its argument again, and so on
  // without end. The machine must turn this into an error code before the nested native calls
  // exhaust the process's own stack.
  b.PatchArg(call, 0, start);
  b.Op(QVM_BRK);
  QVMInstance* vm = Load(b);
  EXPECT_EQ(QVM_Run(vm), QVM_ERR_STACK_OVERFLOW);
}

// Removes its own symbol while the machine is still inside the call; the result must nevertheless
// arrive.
ScriptValue* SelfRemovingHandler(ScriptValue* out, ScriptUserData, const ScriptArgs*) {
  Script_UnregisterSymbol("once");
  ScriptValue_SetInt(out, 42);
  return out;
}

TEST_F(QVMCallTest, UnregisteredSymbolsGiveUnknownIdentifier) {
  i32 x = 5;
  Script_BindInt("x", &x);
  Script_RegisterIntFunction("once", SelfRemovingHandler, 0, 0);
  QVMBuilder b;
  b.Name("x").Op(QVM_POP);
  // Both runs below use this one instance, so the second meets the name already resolved to a
  // symbol that has since been unregistered.
  b.Name("once").Call(0);
  b.Op(QVM_BRK);
  QVMInstance* vm = Load(b);
  ASSERT_EQ(QVM_Run(vm), 0) << vm->errorText;
  EXPECT_EQ(TopInt(vm), 42);
  // The function went during its own call; its next use is an unknown identifier.
  EXPECT_EQ(QVM_Run(vm), QVM_ERR_UNKNOWN_IDENTIFIER);
  EXPECT_STREQ(vm->errorText, "Unknown identifier: once");
  Script_RegisterIntFunction("once", SelfRemovingHandler, 0, 0);

  // A bound variable unbound while the program lives; even registered again, the program
  // keeps reporting it.
  QVMBuilder v;
  v.Name("x").Op(QVM_POP).Op(QVM_BRK);
  // The first run resolves x, and the program stays tied to that symbol. Binding the name again
  // creates a new one, which a program already loaded does not pick up.
  QVMInstance* vx = Load(v);
  ASSERT_EQ(QVM_Run(vx), 0);
  Script_Unbind("x");
  EXPECT_EQ(QVM_Run(vx), QVM_ERR_UNKNOWN_IDENTIFIER);
  EXPECT_STREQ(vx->errorText, "Unknown identifier: x");
  Script_BindInt("x", &x);
  EXPECT_EQ(QVM_Run(vx), QVM_ERR_UNKNOWN_IDENTIFIER);
  Script_Unbind("x");
}

ScriptValue* UnbindTargetHandler(ScriptValue* out, ScriptUserData, const ScriptArgs*) {
  Script_Unbind("target");
  ScriptValue_SetInt(out, 1);
  return out;
}

TEST_F(QVMCallTest, SymbolOnTheStackUnregisteredBeforeUse) {
  // target = f(): the handler unbinds target while its symbol waits on the stack.
  i32 target = 0;
  Script_BindInt("target", &target);
  Script_RegisterIntFunction("f", UnbindTargetHandler, 0, 0);
  QVMBuilder b;
  // The target is pushed before the call, so ASSIGN meets a symbol that was valid when pushed and
  // is gone by the time it is used.
  b.Name("target").Name("f").Call(0);
  b.Op(QVM_ASSIGN).Op(QVM_BRK);
  QVMInstance* vm = Load(b);
  EXPECT_EQ(QVM_Run(vm), QVM_ERR_UNKNOWN_IDENTIFIER);
  // The handler returned 1, so a 0 here proves that nothing was written through the dead symbol.
  EXPECT_EQ(target, 0);
}

TEST_F(QVMCallTest, CachesRefsOnceAndReturnsThem) {
  u32 before = Script_GetSymbolRefCount();
  QVMBuilder b;
  b.Name("count").Call(0);
  b.Name("count").Call(0);
  b.Op(QVM_BRK);
  // Loaded past the fixture on purpose: this test frees the instance itself to watch the count
  // fall, and the fixture would free it a second time.
  QVMInstance* vm = b.Load();
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(QVM_Run(vm), 0);
  EXPECT_EQ(QVM_Run(vm), 0);
  // Two uses of one name over two runs still cost a single reference.
  EXPECT_EQ(Script_GetSymbolRefCount(), before + 1);
  QVM_Free(vm);
  EXPECT_EQ(Script_GetSymbolRefCount(), before);
}

TEST_F(QVMTest, StepLimit) {
  QVMBuilder b;
  u32 loop = b.Branch(QVM_BRA);
  // The branch targets itself, so the program never ends on its own. The BRK after it is not
  // reached, but the loader demands that code end in one.
  b.PatchBranch(loop, loop);
  b.Op(QVM_BRK);
  QVMInstance* vm = Load(b);
  vm->stepLimit = 1000;
  EXPECT_EQ(QVM_Run(vm), QVM_ERR_STEP_LIMIT);
}

TEST_F(QVMTest, OpcodeMatrix) {
  char name[QVM_NAME_SIZE];
  EXPECT_EQ(QVM_CallOpcodeHandler(QVM_PUSHIIW, QVM_SLOT_NAME, name, nullptr), 0);
  EXPECT_STREQ(name, "PUSHIIW");
  QVM_OpcodeName(name, nullptr, 200);
  EXPECT_STREQ(name, "ILLEGAL");
  EXPECT_EQ(QVM_CallOpcodeHandler(49, QVM_SLOT_NAME, name, nullptr), 0);  // ignored
  ErrorCatcher catcher;
  // A slot that has no handler for a known opcode is fatal, unlike the unused opcode above, which
  // is ignored.
  EXPECT_EQ(CatchFatal([] { QVM_CallOpcodeHandler(QVM_PUSHS, 3, nullptr, nullptr); }),
            "Instruction not implemented.");
}

// ---- expression units: the fast loop runs whole expressions and statements at once ----

// What a run leaves: the result, where it stopped, the steps and the stack.
struct Outcome {
  i32 rc;
  u32 errorPc;
  u64 steps;
  std::vector<u32> data, tags;
  // Compares every member, including both stacks word by word, so two runs are equal only if they
  // stopped in exactly the same state.
  bool operator==(const Outcome&) const = default;
};
Outcome Observe(QVMInstance* vm, u64 limit = 0) {
  vm->stepLimit = limit;
  const i32 rc = QVM_Run(vm);
  // Just the live part of each stack is copied, from its pointer up to its end; the words below
  // the pointer are leftovers that may differ between the loops.
  return {rc, vm->errorPc, vm->steps,
          std::vector<u32>(vm->dataStack + vm->dsp, vm->dataStack + vm->dataStackSize),
          std::vector<u32>(vm->tagStack + vm->tsp, vm->tagStack + vm->tagStackSize)};
}

// n = 0; while (n < 10) { n = n + 1; acc = acc * 3 - (n >> 1) + k; if (n == at) f(); }
// with f a handler of the test; the loop's statements are units.
QVMBuilder CountingLoop(u32 at) {
  QVMBuilder b;
  b.Name("n").Op(QVM_PUSH0).Op(QVM_ASSIGN).Op(QVM_POP);
  const u32 top = b.Here();
  b.Name("n").Int(10).Op(QVM_LT);
  const u32 exit = b.Branch(QVM_BF);
  b.Name("n").Name("n").Op(QVM_PUSH1).Op(QVM_ADD).Op(QVM_ASSIGN).Op(QVM_POP);
  b.Name("acc").Name("acc").Int(3).Op(QVM_MUL).Name("n").Int(1).Op(QVM_SHR).Op(QVM_SUB);
  b.Name("k").Op(QVM_ADD).Op(QVM_ASSIGN).Op(QVM_POP);
  // The loop ends at 10, so a larger value for at, such as 20, gives a program that never calls f.
  b.Name("n").Int(static_cast<i32>(at)).Op(QVM_EQ);
  const u32 skip = b.Branch(QVM_BF);
  b.Name("f").Call(0);
  b.Op(QVM_POP);
  b.PatchBranch(skip, b.Here());
  b.PatchBranch(b.Branch(QVM_BRA), top);
  b.PatchBranch(exit, b.Here());
  b.Op(QVM_BRK);
  return b;
}

// Globals, since the handlers are plain functions and need a fixed address to point a symbol at.
// g_other is the storage acc is moved to.
i32 g_n, g_acc, g_other;
ScriptValue* DropN(ScriptValue* out, ScriptUserData, const ScriptArgs*) {
  Script_Unbind("n");
  ScriptValue_SetInt(out, 0);
  return out;
}
ScriptValue* MoveAcc(ScriptValue* out, ScriptUserData, const ScriptArgs*) {
  Script_SetSymbolContext("acc", reinterpret_cast<ScriptUserData>(&g_other));
  ScriptValue_SetInt(out, 0);
  return out;
}

TEST_F(QVMTest, UnitsSeeSymbolsChangeDuringARun) {
  Script_RegisterIntConstant("k", 2);
  for (QVMLoop loop : kLoops) {
    QVM_SetLoop(loop);
    SCOPED_TRACE(LoopName(loop));
    // A handler moves acc to other storage: the statements after it write there.
    g_n = g_acc = g_other = 0;
    Script_BindInt("n", &g_n);
    Script_BindInt("acc", &g_acc);
    Script_RegisterIntFunction("f", MoveAcc, 0, 0);
    Run(CountingLoop(4));
    // Recomputes acc over a range of passes, starting from 0 as both storages do, with 2 standing
    // for the constant k.
    auto passes = [](i32 from, i32 to) {
      i32 v = 0;
      for (i32 n = from; n <= to; ++n) v = v * 3 - (n >> 1) + 2;
      return v;
    };
    EXPECT_EQ(g_n, 10);
    // f runs at the end of pass 4, after that pass has stored acc, so g_acc stops at 2, 7, 22, 66.
    // Passes 5 to 10 then start from the 0 in g_other and end at -135.
    EXPECT_EQ(g_acc, passes(1, 4));
    EXPECT_EQ(g_other, passes(5, 10));
    Script_UnregisterSymbol("f");
    // A handler unbinds n: the loop's next use of it is an unknown identifier.
    Script_RegisterIntFunction("f", DropN, 0, 0);
    QVMInstance* dropped = Load(CountingLoop(3));
    EXPECT_EQ(QVM_Run(dropped), QVM_ERR_UNKNOWN_IDENTIFIER);
    EXPECT_STREQ(dropped->errorText, "Unknown identifier: n");
    // n is unbound in the third pass, and the loop condition is the next to read it, so the
    // variable keeps 3.
    EXPECT_EQ(g_n, 3);
    Script_UnregisterSymbol("f");
    Script_Unbind("acc");
  }
}

TEST_F(QVMTest, UnitsStopAtTheSameStepAndStackLimits) {
  Script_RegisterIntConstant("k", 2);
  Script_RegisterIntFunction("f", MoveAcc, 0, 0);
  Script_BindInt("n", &g_n);
  Script_BindInt("acc", &g_acc);
  // Every step limit through the loop, and stacks too small for its expressions: both loops
  // stop at the same instruction with the same stacks.
  for (u64 limit = 1; limit < 120; limit += 7) {
    // 0 leaves the tag stack's size to the machine; 2 and 3 are too small for some of the loop's
    // expressions, so the runs end by overflow or by the step limit, whichever comes first.
    for (u32 tags : {0u, 2u, 3u}) {
      Outcome outcome[2];
      for (QVMLoop loop : kLoops) {
        QVM_SetLoop(loop);
        g_n = g_acc = g_other = 0;
        // Points acc back at g_acc, so both executors begin from the same storage.
        Script_SetSymbolContext("acc", reinterpret_cast<ScriptUserData>(&g_acc));
        QVMBuilder b = CountingLoop(20);
        b.tagStackEntries = tags;
        // The comparison serves as the index: the fast loop's outcome goes to 0, the matrix loop's
        // to 1.
        outcome[loop == QVMLoop::Matrix] = Observe(Load(b), limit);
      }
      EXPECT_EQ(outcome[0], outcome[1]) << "limit " << limit << ", tag stack " << tags;
    }
  }
  QVM_SetLoop(QVMLoop::Fast);
  g_n = 0;
  QVMBuilder small = CountingLoop(20);
  small.tagStackEntries = 3;  // acc, acc * 3 and n would be four values
  QVMInstance* vm = Load(small);
  EXPECT_EQ(QVM_Run(vm), QVM_ERR_STACK_OVERFLOW);
  // The first statement needs just three values, n, n and 1, so it completes and stores 1. The
  // overflow comes in the statement for acc, and n must not be set back or advanced further.
  EXPECT_EQ(g_n, 1);
  Script_Unbind("n");
  Script_Unbind("acc");
}

TEST_F(QVMTest, UnitsKeepTheRoutinesNumbers) {
  // The double lies just below 3, but the nearest float is 3 itself. The result therefore shows
  // which path a value took: straight from the variable it truncates to 2, through float
  // arithmetic it becomes 3.
  f64 r = 2.9999999999;  // 3 as a float
  f64 low = 0.4;
  i32 n = 0, d = 0;
  Script_BindReal("r", &r);
  Script_BindReal("low", &low);
  Script_BindInt("n", &n);
  Script_BindInt("d", &d);
  struct Case {
    const char* what;
    void (*emit)(QVMBuilder&);
    i32 n;
    bool errorFlag;
  } cases[] = {
      // A real variable alone keeps its double: truncated, not rounded to a float first.
      {"n = r", [](QVMBuilder& b) { b.Name("n").Name("r").Op(QVM_ASSIGN).Op(QVM_POP); }, 2, false},
      {"n = r + 0", [](QVMBuilder& b) {
         b.Name("n").Name("r").Op(QVM_PUSH0).Op(QVM_ADD).Op(QVM_ASSIGN).Op(QVM_POP);
       }, 3, false},
      {"n = -r", [](QVMBuilder& b) { b.Name("n").Name("r").Op(QVM_MINUS).Op(QVM_ASSIGN).Op(QVM_POP); },
       -3, false},
      // A real below 1 is false.
      {"n = 5; if (low) n = 7", [](QVMBuilder& b) {
         b.Name("n").Int(5).Op(QVM_ASSIGN).Op(QVM_POP);
         b.Name("low");
         const u32 skip = b.Branch(QVM_BF);
         b.Name("n").Int(7).Op(QVM_ASSIGN).Op(QVM_POP);
         b.PatchBranch(skip, b.Here());
       }, 5, false},
      // Division by zero gives 0 and sets the script error flag.
      {"n = 9 / d", [](QVMBuilder& b) {
         b.Name("n").Int(9).Name("d").Op(QVM_DIV).Op(QVM_ASSIGN).Op(QVM_POP);
       }, 0, true},
      {"n = ~(7 < r) + (low > 0)", [](QVMBuilder& b) {
         // 7 < r is 0, whose complement is -1, and low > 0 is 1 because a comparison keeps the
         // fraction that a plain truth test drops; the sum is 0.
         b.Name("n").Int(7).Name("r").Op(QVM_LT).Op(QVM_INV).Name("low").Op(QVM_PUSH0).Op(QVM_GT);
         b.Op(QVM_ADD).Op(QVM_ASSIGN).Op(QVM_POP);
       }, -1 + 1, false},
  };
  for (QVMLoop loop : kLoops) {
    QVM_SetLoop(loop);
    SCOPED_TRACE(LoopName(loop));
    for (const Case& c : cases) {
      QVMBuilder b;
      c.emit(b);
      // Twice: the first run resolves the names, the second runs the units.
      QVMInstance* vm = Run(b);
      // The first run of the division case has already set the flag and stored its result.
      // Clearing the flag and setting n to 99 makes the checks speak for the second run alone.
      Script_ClearErrorFlag();
      n = 99;
      EXPECT_EQ(QVM_Run(vm), 0) << c.what;
      EXPECT_EQ(n, c.n) << c.what;
      EXPECT_EQ(Script_GetErrorFlag(), c.errorFlag) << c.what;
    }
  }
  for (const char* name : {"r", "low", "n", "d"}) Script_Unbind(name);
}

// ---- load checks ----

TEST_F(QVMTest, LoadRefusesMalformedImages) {
  // The edits below depend on this layout. From the start of the code: a two-byte name push, the
  // CALL opcode at 2, its count at 3, its argument offset at 7, BRA at 11 with its distance at 12,
  // and the argument block at 16.
  QVMBuilder good;
  good.Name("count");
  u32 call = good.Call(1);
  u32 over = good.Branch(QVM_BRA);
  good.PatchArg(call, 0, good.Here());
  good.Op(QVM_PUSHS).Text("s").Op(QVM_BRK);
  good.PatchBranch(over, good.Here());
  good.Op(QVM_BRK);
  std::vector<u8> base = good.Image();
  ASSERT_NE(QVM_LoadImage(base.data(), static_cast<u32>(base.size()), 0, 0), nullptr)
      << "the baseline must load";
  QVM_Free(QVM_LoadImage(base.data(), static_cast<u32>(base.size()), 0, 0));
  const u32 code = QVMImage_Get32(base, QVM_HDR_CODE);
  const u32 nameText = QVMImage_Get32(base, QVM_HDR_NAME_TEXT);

  struct Case {
    const char* what;
    // Each edit changes one thing in a private copy. Some values are picked to overflow 32-bit
    // sums: a code offset of 0xFFFFFFF0 plus the code size wraps to a small number, and a call
    // count of 0x40000000 times four bytes wraps to 0. A branch distance of 1 leads to offset 17,
    // inside the PUSHS, and an argument offset of 1 leads into the name push.
    void (*edit)(std::vector<u8>&, u32 code, u32 nameText);
  } cases[] = {
      {"short", [](std::vector<u8>& i, u32, u32) { i.resize(59); }},
      {"magic", [](std::vector<u8>& i, u32, u32) { i[0] = 'X'; }},
      {"version", [](std::vector<u8>& i, u32, u32) { QVMImage_Put32(i, 4, 7); }},
      {"revision", [](std::vector<u8>& i, u32, u32) { QVMImage_Put32(i, 8, 4); }},
      {"code outside",
       [](std::vector<u8>& i, u32, u32) { QVMImage_Put32(i, QVM_HDR_CODE_SIZE, 1000); }},
      {"code offset wraps",
       [](std::vector<u8>& i, u32, u32) { QVMImage_Put32(i, QVM_HDR_CODE, 0xFFFFFFF0u); }},
      {"empty code", [](std::vector<u8>& i, u32, u32) { QVMImage_Put32(i, QVM_HDR_CODE_SIZE, 0); }},
      {"name table size", [](std::vector<u8>& i, u32, u32) {
         QVMImage_Put32(i, QVM_HDR_NAME_TABLE_SIZE, 6);
       }},
      {"name table outside", [](std::vector<u8>& i, u32, u32) {
         QVMImage_Put32(i, QVM_HDR_NAME_TABLE_SIZE, 0x40000000u);
       }},
      {"name offset", [](std::vector<u8>& i, u32, u32) { QVMImage_Put32(i, 60, 6); }},
      {"name unterminated", [](std::vector<u8>& i, u32, u32 nt) { i[nt + 5] = 'x'; }},
      {"string text outside", [](std::vector<u8>& i, u32, u32) {
         QVMImage_Put32(i, QVM_HDR_STRING_TEXT_SIZE, 0x7FFFFFFF);
       }},
      {"branch outside", [](std::vector<u8>& i, u32 c, u32) { QVMImage_Put32(i, c + 12, 1000); }},
      {"branch backwards outside",
       [](std::vector<u8>& i, u32 c, u32) { QVMImage_Put32(i, c + 12, 0xFFFFFF00u); }},
      {"branch into an instruction",
       [](std::vector<u8>& i, u32 c, u32) { QVMImage_Put32(i, c + 12, 1); }},
      {"argument outside", [](std::vector<u8>& i, u32 c, u32) { QVMImage_Put32(i, c + 7, 999); }},
      {"argument into an instruction",
       [](std::vector<u8>& i, u32 c, u32) { QVMImage_Put32(i, c + 7, 1); }},
      {"call count", [](std::vector<u8>& i, u32 c, u32) { QVMImage_Put32(i, c + 3, 0x40000000u); }},
      {"inline text unterminated", [](std::vector<u8>& i, u32 c, u32) {
         QVMImage_Put32(i, QVM_HDR_CODE_SIZE, 19);  // cuts into "s" of PUSHS
         (void)c;
       }},
      {"last not BRK", [](std::vector<u8>& i, u32, u32) { i.back() = QVM_NOP; }},
      {"huge data stack", [](std::vector<u8>& i, u32, u32) {
         QVMImage_Put32(i, QVM_HDR_DATA_STACK_BYTES, 0xFFFFFFFFu);
       }},
      {"huge tag stack", [](std::vector<u8>& i, u32, u32) {
         QVMImage_Put32(i, QVM_HDR_TAG_STACK_ENTRIES, 0xFFFFFFFFu);
       }},
  };
  for (const Case& c : cases) {
    std::vector<u8> image = base;
    c.edit(image, code, nameText);
    QVMInstance* vm = QVM_LoadImage(image.data(), static_cast<u32>(image.size()), 0, 0);
    EXPECT_EQ(vm, nullptr) << c.what;
    // In the expected case this hands over null, so QVM_Free has to accept it.
    QVM_Free(vm);
  }
  // A later revision and explicit stack sizes load.
  std::vector<u8> image = base;
  // Revision 4 is refused above and 6 is accepted here: the revision is a lower bound, while
  // version 7 in place of 8 is refused outright.
  QVMImage_Put32(image, 8, 6);
  QVMInstance* vm = QVM_LoadImage(image.data(), static_cast<u32>(image.size()), 64, 8);
  ASSERT_NE(vm, nullptr);
  // The size is given in bytes but kept in words, so 64 becomes 16; the tag stack's size is a
  // number of entries and stays 8.
  EXPECT_EQ(vm->dataStackSize, 16u);
  EXPECT_EQ(vm->tagStackSize, 8u);
  QVM_Free(vm);
}

}  // namespace
