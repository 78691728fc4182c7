// The same sources run by the tree interpreter and, compiled through assembly, by the
// machine: the effects (calls made with their arguments, and the variables) must agree.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/script/codegen.h"
#include "core/script/parser.h"
#include "core/script/qvm.h"
#include "core/script/qvm_asm.h"
#include "core/script/symbols.h"
#include "tests/support/fatal.h"

namespace {

// Both evaluators call the same native functions and write the same bound variables, so these
// globals are the one place where their effects can be seen. They must be reset before each run
// and copied after it.
std::vector<std::string> g_log;
i32 g_ints[4];
f64 g_reals[4];
char g_strings[4][64];
i32 g_counter;

// Reads the arguments from left to right until none is left and logs one entry for each. An
// argument is evaluated before its own entry is added, so entries made by nested calls come first.
ScriptValue* PutInt(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  for (u32 i = 0; Script_HasArg(args, i); ++i) g_log.push_back("i:" + std::to_string(Script_GetIntArg(args, i)));
  ScriptValue_SetInt(out, 0);
  return out;
}
ScriptValue* PutReal(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  char text[64];
  // Five significant digits hide the difference between double and single precision, so the logged
  // texts can be compared for equality.
  std::snprintf(text, sizeof text, "r:%.5g", Script_GetRealArg(args, 0));
  g_log.push_back(text);
  ScriptValue_SetInt(out, 0);
  return out;
}
ScriptValue* PutString(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  char text[512];
  g_log.push_back(std::string("s:") + Script_GetStringArg(args, 0, text, sizeof text));
  ScriptValue_SetInt(out, 0);
  return out;
}
ScriptValue* Sum(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  i32 sum = 0;
  // The weight i + 1 makes the order of the arguments count: Sum(1, 2) is 1 * 1 + 2 * 2 = 5, while
  // Sum(2, 1) would be 4. Without arguments the result is 0.
  for (u32 i = 0; Script_HasArg(args, i); ++i) sum += Script_GetIntArg(args, i) * (i32)(i + 1);
  ScriptValue_SetInt(out, sum);
  return out;
}
// Asks for its only argument twice: the argument's code runs twice.
ScriptValue* Twice(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  // Keeps the two readings apart in the result: when Next gives 1 and then 2, the value is 102.
  i32 a = Script_GetIntArg(args, 0);
  i32 b = Script_GetIntArg(args, 0);
  ScriptValue_SetInt(out, a * 100 + b);
  return out;
}
// Never asks: its argument's code never runs.
ScriptValue* Ignore(ScriptValue* out, ScriptUserData, const ScriptArgs*) {
  ScriptValue_SetInt(out, 7);
  return out;
}
ScriptValue* Next(ScriptValue* out, ScriptUserData, const ScriptArgs*) {
  ScriptValue_SetInt(out, ++g_counter);
  return out;
}
ScriptValue* Half(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  ScriptValue_SetReal(out, Script_GetRealArg(args, 0) / 2);
  return out;
}
ScriptValue* Greeting(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  // The buffer is static because the result is used after this function has returned. Nested calls
  // share it, which works because the argument is evaluated before snprintf starts to write: the
  // inner Greeting has finished by then.
  static char text[128];
  char name[64];
  std::snprintf(text, sizeof text, "hello %s", Script_GetStringArg(args, 0, name, sizeof name));
  ScriptValue_SetString(out, text);
  return out;
}

// A copy of all the effects of one run. The strings are copied too, since the next Reset empties
// the buffers they came from.
struct Effects {
  std::vector<std::string> log;
  i32 ints[4];
  f64 reals[4];
  std::string strings[4];
  bool ok;
};

class DifferentialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Script_Init();
    QVM_InitOpcodeMatrix();
    QVMAsm_Init();
    Script_GenInit();
    // Each letter gives three variables, named by type and letter: ia, ra and sa share index 0,
    // and id, rd and sd share index 3. The tests use these indexes to read the results.
    const char* names[] = {"a", "b", "c", "d"};
    for (int i = 0; i < 4; ++i) {
      Script_BindInt(("i" + std::string(names[i])).c_str(), &g_ints[i]);
      Script_BindReal(("r" + std::string(names[i])).c_str(), &g_reals[i]);
      Script_BindString(("s" + std::string(names[i])).c_str(), g_strings[i], sizeof g_strings[i]);
    }
    Script_RegisterFunction("PutInt", PutInt, 0, -1);
    Script_RegisterFunction("PutReal", PutReal, 0, 1);
    Script_RegisterFunction("PutString", PutString, 0, 1);
    Script_RegisterIntFunction("Sum", Sum, 0, -1);
    Script_RegisterIntFunction("Twice", Twice, 0, 1);
    Script_RegisterIntFunction("Ignore", Ignore, 0, 1);
    Script_RegisterIntFunction("Next", Next, 0, 0);
    Script_RegisterRealFunction("Half", Half, 0, 1);
    // The general registration call is used here because the result type is String; the 0 and 1
    // after it are the bound flag and the size field.
    Script_RegisterSymbol("Greeting", ScriptSymbolKind::Function, ScriptValueType::String, 0, 1,
                          Greeting, 0);
    Script_RegisterIntConstant("LIMIT", 5);
  }
  void TearDown() override { Script_Shutdown(); }

  // Puts the variables, the log and the counter back to their start values. Without it the second
  // run would begin where the first ended: after three calls of Next, Twice(Next()) would give 405
  // instead of 102.
  static void Reset() {
    g_log.clear();
    g_counter = 0;
    for (int i = 0; i < 4; ++i) {
      g_ints[i] = 0;
      g_reals[i] = 0;
      g_strings[i][0] = 0;
    }
  }
  static Effects Collect(bool ok) {
    Effects e;
    e.log = g_log;
    e.ok = ok;
    for (int i = 0; i < 4; ++i) {
      e.ints[i] = g_ints[i];
      e.reals[i] = g_reals[i];
      e.strings[i] = g_strings[i];
    }
    return e;
  }

  // The tree side: the source text is run directly, and the returned flag becomes ok.
  static Effects Interpret(const std::string& source) {
    Reset();
    bool ok = Script_RunText(source.data(), (u32)source.size());
    return Collect(ok);
  }

  // The machine side: source to assembly text, text to image, image to instance, then the run.
  // Failures on the way are recorded with EXPECT, as ASSERT cannot be used in a function that
  // returns a value, and a missing instance therefore needs its own early return.
  static Effects Machine(const std::string& source, std::string* listing = nullptr) {
    Reset();
    std::string text;
    EXPECT_EQ(Script_GenerateAssemblyText(source.data(), (u32)source.size(), &text), 0u);
    if (listing) *listing = text;
    std::vector<u8> image;
    EXPECT_EQ(QVMAsm_AssembleText(text.data(), (u32)text.size(), &image), 0) << text;
    QVMInstance* vm = QVM_LoadImage(image.data(), (u32)image.size(), 0, 0);
    EXPECT_NE(vm, nullptr) << text;
    if (!vm) return Collect(false);
    i32 error = QVM_Run(vm);
    // The error text belongs to the instance, so it has to be read before QVM_Free.
    EXPECT_EQ(error, 0) << vm->errorText << "\n" << text;
    QVM_Free(vm);
    // The effects live in the globals and not in the instance, so they can be collected after it
    // is freed.
    return Collect(error == 0);
  }
};

// Logs, integers and strings must match exactly. Reals may differ by 1e-5, scaled up by the tree's
// value once that exceeds 1: around 97 the allowance is about 0.00097, while for 0.1 it stays
// 0.00001.
void ExpectSame(const Effects& tree, const Effects& vm, const std::string& source) {
  EXPECT_EQ(tree.ok, vm.ok) << source;
  EXPECT_EQ(tree.log, vm.log) << source;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(tree.ints[i], vm.ints[i]) << source << " int " << i;
    // The machine computes reals in single precision.
    EXPECT_NEAR(tree.reals[i], vm.reals[i], 1e-5 * std::max(1.0, std::fabs(tree.reals[i])))
        << source << " real " << i;
    EXPECT_EQ(tree.strings[i], vm.strings[i]) << source << " string " << i;
  }
}

// Programs whose every operator works on operands of its context's type: the two evaluators
// type differently by design (the tree evaluates a whole tree in the type its user asks
// for, the machine types each value as it is computed), and on these they agree.
const char* const kSources[] = {
    // arithmetic
    "ia = 2 + 3 * 4; ib = 10 - 4 - 3; ic = 7 / 2; id = -7 / 2;",
    "ia = 1 << 33; ib = -8 >> 1; ic = ~5 & 0xFF | 0x100 ^ 3; id = !0 + !7;",
    "ia = 2147483647 + 1; ib = (3 - 10) * -(2 + 1); ic = $10 + 0X10; id = ia == -2147483648;",
    "ia = ib = 5; ic = ia == ib; id = (ia != 5) + (ia < 6) + (ia <= 5) + (ia > 4) + (ia >= 6);",
    "ra = 1.5; rb = ra * 4.0 - 0.25; rc = rb / 2.0; rd = -rc + 1.0e2;",
    "ra = 0.1; rb = 0.0000001; PutReal(ra * 3.0); PutReal(rb * 1000000.0);",
    "ia = LIMIT * 2; PutInt(ia, LIMIT);",
    // conditionals and strings
    "ia = 1; ib = ia ? 10 : 20; ic = ia - 1 ? 10 : ib ? 30 : 40;",
    "sa = \"abc\"; sb = sa + \"-\" + \"def\"; sc = \"x\" \"y\"; PutString(sb + sc);",
    "sa = \"tab\\there\"; sb = \"quote \\\" backslash \\\\ line\\nnext\\rcr\"; PutString(sa); PutString(sb);",
    "sa = \"no // comment\"; // a comment\nPutString(sa + \" // still none\");",
    "sa = Greeting(\"you\"); PutString(Greeting(sa));",
    "sa = \"" "0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz" "\"; sb = sa + sa; PutString(sb);",
    // if / else-if chains
    "ia = 3; if (ia == 1) PutInt(1); else if (ia == 2) PutInt(2); else if (ia == 3) PutInt(3); else PutInt(4);",
    "ia = 9; if (ia == 1) PutInt(1); else if (ia == 2) PutInt(2); else PutInt(4); if (ia) { PutInt(5); PutInt(6); }",
    "if (0) PutInt(1); PutInt(2); if (1) { } else { PutInt(3); }",
    // while loops
    "ia = 0; ib = 0; while (ia < 10) { ia = ia + 1; ib = ib + ia * ia; }",
    "ia = 0; while (ia < 3) { ib = 0; while (ib < ia) { PutInt(ia, ib); ib = ib + 1; } ia = ia + 1; }",
    "while (0) PutInt(99); ia = 5; while (ia) ia = ia - 1;",
    // calls with many and nested arguments
    "PutInt(Sum(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12));",
    "PutInt(Sum(Sum(1, 2), Sum(3, Sum(4, 5, 6)), 7), Sum());",
    // (not "ia = Twice(Next())": the tree evaluates an assignment's right side twice)
    "PutInt(Twice(Next()), Next());",
    "ia = Ignore(PutInt(1)); PutInt(ia);",
    "PutInt(Next(), Next(), Next()); PutReal(Half(3.0)); rb = Half(5.0);",
    "PutString(Greeting(\"a\" + Greeting(\"b\")));",
    "ia = 1, ib = 2, ic = 3; PutInt((ia, ib));",
    "PutInt(Sum(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30));",
    // empty
    "",
    ";;",
};

TEST_F(DifferentialTest, MachineAndTreeInterpreterAgree) {
  // Both runs finish before anything is compared, and each starts from the same reset state, so
  // the order of the two does not matter.
  for (const char* source : kSources) {
    Effects tree = Interpret(source);
    Effects vm = Machine(source);
    ExpectSame(tree, vm, source);
  }
}

TEST_F(DifferentialTest, SpotChecksOfTheEffects) {
  // Agreement alone would also hold if both sides were wrong in the same way, so a few results are
  // checked against known values. Here ib is the sum of the squares from 1 to 10, which is 385.
  Effects e = Machine("ia = 0; ib = 0; while (ia < 10) { ia = ia + 1; ib = ib + ia * ia; }");
  EXPECT_EQ(e.ints[1], 385);
  e = Machine("sa = \"tab\\there\";");
  EXPECT_EQ(e.strings[0], "tab\there");
  // The first argument reads Next twice, giving 1 and 2 and so 102; the second argument then gets
  // 3. This also shows that arguments run in order and when they are asked for.
  e = Machine("PutInt(Twice(Next()), Next());");
  EXPECT_EQ(e.log, (std::vector<std::string>{"i:102", "i:3"}));
  // With the values 1 to 12 each multiplied by its position, the sum is that of the squares up to
  // 12, which is 650.
  e = Machine("PutInt(Sum(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12));");
  EXPECT_EQ(e.log, (std::vector<std::string>{"i:650"}));
}

// Compiled && and || evaluate both operands; the tree interpreter stops at the left one when
// it decides.
TEST_F(DifferentialTest, LogicalOperatorsDifferOnlyInShortCircuit) {
  // In the first two statements the left operand already decides the result, and PutInt leaves a
  // trace if the right one is evaluated anyway. It returns 0, so 1 || PutInt(2) is 1 either way.
  const char* source = "ia = 0 && PutInt(1); ib = 1 || PutInt(2); ic = 1 && 2; id = 0 || 0;";
  Effects tree = Interpret(source);
  Effects vm = Machine(source);
  EXPECT_TRUE(tree.log.empty());
  EXPECT_EQ(vm.log, (std::vector<std::string>{"i:1", "i:2"}));
  // The values agree even though the logs do not, because the extra evaluation cannot change a
  // result that is already decided.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(tree.ints[i], vm.ints[i]);
  EXPECT_EQ(vm.ints[0], 0);
  EXPECT_EQ(vm.ints[1], 1);
  // 1 && 2 gives 1: the result is a truth value, not the right operand.
  EXPECT_EQ(vm.ints[2], 1);
  EXPECT_EQ(vm.ints[3], 0);
}

}  // namespace
