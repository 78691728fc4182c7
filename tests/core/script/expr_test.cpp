/*
 * Expression texts are parsed and then run through the integer, real and string evaluators, and
 * the tests compare values, the error flag and exact message texts. The native functions below
 * differ in which arguments they ask for and in what order, so the call log and the returned
 * numbers show when an argument is evaluated. SetUp binds the fixture's own fields as script
 * variables, which lets a script assignment be checked directly in C++. Message checks need errors
 * to be raised, while checks for quiet failure first set the warning level to 0 and then look at
 * the placeholder result and the flag.
 */
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "tests/core/script/script_fixture.h"

namespace {

// The callbacks are free functions that never receive the fixture, so calls are recorded here.
// SetUp empties the log, and a test clears it again before each evaluation it measures.
std::vector<std::string> g_log;

// Count(n): logs and returns its argument.
ScriptValue* Count(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  // Asking for the argument is what evaluates it, so a nested Count logs its own entry before this
  // one does.
  i32 n = Script_GetIntArg(args, 0);
  g_log.push_back("Count" + std::to_string(n));
  ScriptValue_SetInt(out, n);
  return out;
}

// Never(...): asks for nothing.
ScriptValue* Never(ScriptValue* out, ScriptUserData, const ScriptArgs*) {
  ScriptValue_SetInt(out, 7);
  return out;
}

// Twice(x): asks for argument 0 twice and returns the sum.
ScriptValue* Twice(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  // Each request evaluates the argument afresh: Twice(Count(5)) logs Count5 two times and gives 5
  // + 5 = 10.
  ScriptValue_SetInt(out, Script_GetIntArg(args, 0) + Script_GetIntArg(args, 0));
  return out;
}

// Backwards(a, b): asks for b before a; result a - b.
ScriptValue* Backwards(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  // Two separate statements fix the order; inside one C++ subtraction the order of the two
  // requests would be unspecified. Backwards(Count(1), Count(2)) therefore logs Count2 first and
  // gives 1 - 2 = -1.
  i32 b = Script_GetIntArg(args, 1);
  i32 a = Script_GetIntArg(args, 0);
  ScriptValue_SetInt(out, a - b);
  return out;
}

// Half(x): a real function.
ScriptValue* Half(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  ScriptValue_SetReal(out, Script_GetRealArg(args, 0) / 2);
  return out;
}

// Greet(name): a string function, cutting its argument to 5 characters.
ScriptValue* Greet(ScriptValue* out, ScriptUserData userData, const ScriptArgs* args) {
  // Static storage keeps the text alive after the return, whether or not the value holds on to the
  // pointer. The next call overwrites it.
  static char text[64];
  // Five characters and the terminator: "everyone" arrives as "every".
  char name[6];
  Script_GetStringArg(args, 0, name, sizeof name);
  std::snprintf(text, sizeof text, "hi %s #%d", name, static_cast<int>(userData));
  ScriptValue_SetString(out, text);
  return out;
}

// Lines(a, b, c): the source lines of its arguments, as a * 100 + b * 10 + c.
ScriptValue* Lines(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  // Each line number becomes one decimal digit, so the result is readable only while the lines
  // stay below 10. An argument that was not given adds 0.
  ScriptValue_SetInt(out, Script_GetArgLine(args, 0) * 100 + Script_GetArgLine(args, 1) * 10 +
                              Script_GetArgLine(args, 2));
  return out;
}

class ExprTest : public ScriptTest {
 protected:
  void SetUp() override {
    // The base set-up has to run first, since it initialises the script system that the
    // registrations below write to.
    ScriptTest::SetUp();
    g_log.clear();
    // The symbols refer to fields of this object. gtest builds a new fixture object for each test,
    // so the fields start from their initial values, and TearDown shuts the script system down
    // before they are destroyed.
    Script_BindInt("a", &a_);
    Script_BindInt("b", &b_);
    Script_BindInt("n", &n_);
    Script_BindChar("ch", &ch_);
    Script_BindShort("sh", &sh_);
    Script_BindReal("r", &r_);
    Script_RegisterReal("rr", &rr_);
    // The size goes along so that a store can be cut to 7 characters plus the terminator.
    Script_BindString("s", s_, sizeof s_);
    Script_RegisterIntConstant("K", 9);
    Script_RegisterIntFunction("Count", Count, 0, 1);
    Script_RegisterIntFunction("Never", Never, 0, -1);
    Script_RegisterIntFunction("Twice", Twice, 0, 1);
    Script_RegisterIntFunction("Backwards", Backwards, 0, 2);
    Script_RegisterRealFunction("Half", Half, 0, 1);
    // The 3 comes back to Greet as its userData and ends up in the text after the "#".
    Script_RegisterFunction("Greet", Greet, 3, 1);
    Script_RegisterIntFunction("Lines", Lines, 0, 3);
  }
  // Tests count on n starting at 6, for example n + 1 giving 7.
  i32 a_ = 0, b_ = 0, n_ = 6;
  i8 ch_ = 0;
  i16 sh_ = 0;
  f64 r_ = 0, rr_ = 0;
  char s_[8] = "str";
};

}  // namespace

// Runs each text through both evaluators. Each does the whole computation in its own type instead
// of converting a final result, so 3 * 1.5 is 3 * 1 = 3 in integers and 4.5 in reals.
TEST_F(ExprTest, IntegerAndRealValues) {
  // The expected values differ where the type matters: 7 / 2 is 3 or 3.5, a sum past the 32-bit
  // range wraps only in integers, and the bit operators give 0 in the real evaluator.
  struct Case {
    const char* text;
    i32 i;
    f64 r;
    bool flag;  // the error flag afterwards, in both evaluators
  };
  // Shift counts are taken modulo 32, so 1 << 33 is 1 << 1 = 2, and right shifts keep the sign.
  // 65536 * 65536 is 2^32, which wraps to 0. For the mixed bit operators, 3 & 4 = 0, then 2 ^ 0 =
  // 2, then 1 | 2 = 3. Division by zero gives 0 and sets the flag.
  const Case cases[] = {
      {"2 + 3 * 4", 14, 14, false},
      {"10 - 4 - 3", 3, 3, false},
      {"(2 + 3) * 4", 20, 20, false},
      {"1 + 2 * 3 - 4 / 2", 5, 5, false},
      {"7 / 2", 3, 3.5, false},
      {"-7 / 2", -3, -3.5, false},
      {"1 / 0", 0, 0, true},
      {"1.5 / 0.0", 0, 0, true},
      {"2147483647 + 1", INT_MIN, 2147483648.0, false},
      {"-2147483647 - 1 - 1", INT_MAX, -2147483649.0, false},
      {"65536 * 65536", 0, 4294967296.0, false},
      {"(-2147483647 - 1) / -1", INT_MIN, 2147483648.0, false},
      {"1 << 32", 1, 0, false},
      {"1 << 33", 2, 0, false},
      {"-8 >> 1", -4, 0, false},
      {"-1 >> 40", -1, 0, false},
      {"1 << 31", INT_MIN, 0, false},
      {"5 & 3", 1, 0, false},
      {"5 | 3", 7, 0, false},
      {"5 ^ 3", 6, 0, false},
      {"~0", -1, 0, false},
      {"1 | 2 ^ 3 & 4", 3, 0, false},  // & before ^ before |
      {"1 < 2", 1, 1, false},
      {"2 <= 2", 1, 1, false},
      {"3 > 4", 0, 0, false},
      {"3 >= 4", 0, 0, false},
      {"1 == 1", 1, 1, false},
      {"1 != 1", 0, 0, false},
      {"2 + 3 == 5", 1, 1, false},
      {"1 < 2 == 1", 1, 1, false},
      {"!0", 1, 1, false},
      {"!5", 0, 0, false},
      {"- -3", 3, 3, false},
      {"1 - -1", 2, 2, false},
      {"-2 * 3", -6, -6, false},
      {"+4", 4, 4, false},
      {"1 || 0 && 0", 1, 1, false},
      {"0 && 1 || 1", 1, 1, false},
      {"1 ? 2 : 3", 2, 2, false},
      {"0 ? 2 : 3", 3, 3, false},
      {"0.5 ? 2 : 3", 3, 3, false},  // the condition is truncated
      {"-0.5 ? 2 : 3", 3, 3, false},
      {"1.5 ? 2 : 3", 2, 2, false},
      {"1 + 2 ? 10 : 20", 10, 10, false},
      {"0 ? 1 : 0 ? 2 : 3", 3, 3, false},
      {"1 ? 0 ? 5 : 6 : 7", 6, 6, false},
      {"(1, 2)", 2, 2, false},
      {"7.9", 7, 7.9, false},
      {"-2.9", -2, -2.9, false},
      {"3 * 1.5", 3, 4.5, false},  // integer evaluation truncates each operand
      {"\"abc\"", 0, 0, false},
      {"K * 2", 18, 18, false},
      {"$FF + 0x1E + 0X10", 301, 301, false},
      {"1.5e3", 1500, 1500, false},
      {"Half(5)", 2, 2.5, false},
      {"Backwards(10, 3)", 7, 7, false},
  };
  for (const Case& c : cases) {
    // Cleared before each evaluator, so that a flag left by the integer run cannot satisfy the
    // check after the real run.
    Script_ClearErrorFlag();
    EXPECT_EQ(Int(c.text), c.i) << c.text;
    EXPECT_EQ(Script_GetErrorFlag(), c.flag) << c.text;
    Script_ClearErrorFlag();
    EXPECT_DOUBLE_EQ(Real(c.text), c.r) << c.text;
    EXPECT_EQ(Script_GetErrorFlag(), c.flag) << c.text;
  }
}

TEST_F(ExprTest, StringValues) {
  struct Case {
    const char* text;
    const char* value;
  };
  // Neighbouring literals are joined even across a line break, "+" concatenates, and a comma keeps
  // only its last operand.
  const Case cases[] = {
      {"\"ab\" \"cd\"", "abcd"},
      {"\"ab\"\n  \"cd\" + \"e\"", "abcde"},
      {"\"ab\" + \"cd\" + s", "abcdstr"},
      {"(\"x\")", "x"},
      {"a", ""},  // an integer variable has no string form
      {"r", ""},
      {"Greet(\"everyone\")", "hi every #3"},
      {"\"1\", \"2\"", "2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Str(c.text), c.value) << c.text;
  }
  // The size includes the terminator, so 4 bytes leave room for "abc".
  EXPECT_EQ(Str("\"abcdef\"", 4), "abc");
  // Filled beforehand so that an untouched buffer would show. A null tree writes a single space,
  // not an empty string.
  char buffer[4] = "zz";
  EXPECT_STREQ(Script_EvalStringExpr(nullptr, buffer, sizeof buffer), " ");

  // Intermediate strings stop at 2047 characters.
  std::string longText = "\"" + std::string(1500, 'x') + "\"";
  // The two halves make 3000 characters. Str's default buffer of 2048 bytes has room for exactly
  // 2047 and the terminator, and the cut raises no error.
  EXPECT_EQ(Str(longText + " + " + longText).size(), 2047u);
  EXPECT_FALSE(Script_GetErrorFlag());
}

TEST_F(ExprTest, StringErrors) {
  EXPECT_EQ(ErrorOf([] { Str("\"a\" + 1"); }), "Numeric member in string expression. Line 1.");
  EXPECT_EQ(ErrorOf([] { Str("\n2.5"); }), "Numeric member in string expression. Line 2.");
  EXPECT_EQ(ErrorOf([] { Str("\"a\" - \"b\""); }), "Syntax error in string expression, line 1");
  EXPECT_EQ(ErrorOf([] { Str("1 ? \"a\" : \"b\""); }), "Syntax error in string expression, line 1");
  // Now the error no longer interrupts the evaluation, and the numeric operand contributes a
  // single space: "a" + " ".
  Script_SetWarningLevelValue(0);
  EXPECT_EQ(Str("\"a\" + 1"), "a ");
  EXPECT_TRUE(Script_GetErrorFlag());
}

TEST_F(ExprTest, Assignment) {
  EXPECT_EQ(Int("a = b = 5"), 5);
  EXPECT_EQ(a_, 5);
  EXPECT_EQ(b_, 5);
  // "=" binds more loosely than "?:", so a receives the result of the whole conditional.
  EXPECT_EQ(Int("a = 0 ? 1 : 2"), 2);
  EXPECT_EQ(a_, 2);
  // The comma binds more loosely still: both assignments are carried out and the last one gives
  // the value.
  EXPECT_EQ(Int("a = 1, b = 7"), 7);
  EXPECT_EQ(a_, 1);
  EXPECT_EQ(b_, 7);
  EXPECT_EQ(Int("ch = 300"), 300);  // the value is the right side, the store is its low byte
  // 300 = 256 + 44.
  EXPECT_EQ(ch_, 44);
  EXPECT_EQ(Int("ch"), 44);
  EXPECT_EQ(Int("ch = 200"), 200);
  // The variable is a signed byte, so 200 reads back as 200 - 256 = -56.
  EXPECT_EQ(Int("ch"), -56);
  EXPECT_EQ(Int("sh = 70000"), 70000);
  // The low 16 bits are kept: 70000 - 65536 = 4464.
  EXPECT_EQ(sh_, 4464);
  EXPECT_EQ(Int("r = 7 / 2"), 3);  // a real variable takes the right side as a real
  EXPECT_DOUBLE_EQ(r_, 3.5);
  EXPECT_DOUBLE_EQ(Real("rr = 1.25"), 1.25);  // registered like a bound real
  EXPECT_DOUBLE_EQ(rr_, 1.25);
  EXPECT_EQ(Int("a = r"), 3);
  // As with integers, the value is the uncut right side and only the store is shortened.
  EXPECT_EQ(Str("s = \"abcdefghij\""), "abcdefghij");
  EXPECT_STREQ(s_, "abcdefg");  // cut to the buffer
  // Even the integer evaluator stores the text, although a string counts as 0 there.
  EXPECT_EQ(Int("s = \"q\""), 0);
  EXPECT_STREQ(s_, "q");
  // The right side is evaluated for the store and again for the value.
  g_log.clear();
  EXPECT_EQ(Int("a = Count(4)"), 4);
  EXPECT_EQ(g_log.size(), 2u);
  EXPECT_FALSE(Script_GetErrorFlag());
}

TEST_F(ExprTest, AssignmentErrors) {
  EXPECT_EQ(ErrorOf([] { Int("K = 1"); }), "Expression: Cannot assign to constant, line 1");
  // A function name is known but cannot be a target, which gives a different message from a
  // constant or an unknown name.
  EXPECT_EQ(ErrorOf([] { Int("\nCount = 1"); }), "Syntax error in assignment, line 2");
  EXPECT_EQ(ErrorOf([] { Int("zz = 1"); }), "Unknown identifier 'zz' in expression, line 1");
  // Not a script error: fatal at every warning level.
  Script_SetWarningLevelValue(0);
  EXPECT_EQ(ErrorOf([] { Int("1 = 2"); }), "Internal script error. Invalid assignment, line 1");
  // With errors quiet, a refused assignment gives a placeholder instead of its right side: 0 as an
  // integer, a single space as a string.
  EXPECT_EQ(Int("K = 1"), 0);
  EXPECT_EQ(Str("zz = \"x\""), " ");
  EXPECT_TRUE(Script_GetErrorFlag());
}

// Operands and arguments are evaluated only when their value is needed. The expected log gives
// both the number of calls and their order.
TEST_F(ExprTest, ShortCircuitAndLazyArguments) {
  struct Case {
    const char* text;
    i32 value;
    std::vector<std::string> calls;
  };
  // Count(Count(8)) has two equal entries because the inner call logs first and the outer one logs
  // the value it received. Never asks for nothing, so neither of its arguments is run.
  const Case cases[] = {
      {"0 && Count(1)", 0, {}},
      {"1 && Count(2)", 1, {"Count2"}},
      {"1 || Count(3)", 1, {}},
      {"0 || Count(0)", 0, {"Count0"}},
      {"Count(1) ? Count(2) : Count(3)", 2, {"Count1", "Count2"}},
      {"Never(Count(1), Count(2))", 7, {}},
      {"Twice(Count(5))", 10, {"Count5", "Count5"}},
      {"Backwards(Count(1), Count(2))", -1, {"Count2", "Count1"}},
      {"Count(Count(8))", 8, {"Count8", "Count8"}},
  };
  for (const Case& c : cases) {
    g_log.clear();
    EXPECT_EQ(Int(c.text), c.value) << c.text;
    EXPECT_EQ(g_log, c.calls) << c.text;
    // Emptied again so that the real evaluator is held to the same calls on its own, not to the
    // sum of both runs.
    g_log.clear();
    EXPECT_DOUBLE_EQ(Real(c.text), c.value) << c.text;
    EXPECT_EQ(g_log, c.calls) << c.text;
  }
  // One tree evaluated twice calls twice.
  ScriptExprNode* tree = Parse("Count(3)");
  g_log.clear();
  Script_EvalIntExpr(tree);
  Script_EvalIntExpr(tree);
  EXPECT_EQ(g_log.size(), 2u);
  Script_FreeExpr(tree);
}

TEST_F(ExprTest, ArgumentLines) {
  EXPECT_EQ(Int("Lines(1,\n 2,\n\n 3)"), 124);
  EXPECT_EQ(Int("Lines()"), 0);
}

TEST_F(ExprTest, ParseErrorTexts) {
  struct Case {
    const char* text;
    const char* message;
  };
  // A message quotes only the line where parsing stopped, so "1\n+\n2 3" reports just '2 3'. A
  // missing bracket is worded differently before ";" than at the end of the text. Inside an
  // argument list, running out of text gives the missing-quote message even when there is no
  // quote.
  const Case cases[] = {
      {"a b", "Syntax error in line 1: 'a b'."},
      {"1\n+\n2 3", "Syntax error in line 3: '2 3'."},
      {"* 2", "Syntax error in line 1, '* 2'. Binary operator requires lvalue."},
      {"? 1 : 2", "Syntax error in line 1: '? 1 : 2'. Expected operand."},
      {"1 : 2", "Syntax error in line 1: '1 : 2'"},
      {"(1 + 2;", "Expected ')' in line 1: '(1 + 2;'"},
      {"(1 + 2", "Unexpected end of file in line 1: '(1 + 2'"},
      {"1 ? 2;", "Expected ':' in line 1: '1 ? 2;'"},
      {"1 ? 2", "Unexpected end of file in line 1: '1 ? 2'"},
      {"(1)(2)", "Syntax error in line 1: '(1)(2)'."},
      {"Count(1 2)", "Syntax error in line 1: 'Count(1 2)'."},
      {"Count(1;", "Syntax error in line 1: 'Count(1;'"},
      {"Count(\"abc)", "Parse error (missing \" ?) in line 1: 'Count(\"abc)'"},
      {"Count(1,", "Parse error (missing \" ?) in line 1: 'Count(1,'"},
      {"Count(1,,2)", "Syntax error in line 1: 'Count(1,,2)'."},
      {"1 + ;", "Syntax error in line 1: '1 + ;'. Expected operand."},
      {"()", "Syntax error in line 1: '()'."},
      {"a ! b", "Syntax error in line 1: 'a ! b'."},
      {"1 + // comment\n 2 2", "Syntax error in line 2: ' 2 2'."},
  };
  for (const Case& c : cases) {
    // The free is reached only if a parse unexpectedly succeeds; it then releases the tree and the
    // comparison fails.
    EXPECT_EQ(ErrorOf([&] { Script_FreeExpr(Script_ParseExpressionText(c.text)); }), c.message) << c.text;
  }
  // Quiet at level 0: no tree, the flag set.
  Script_SetWarningLevelValue(0);
  for (const Case& c : cases) {
    Script_ClearErrorFlag();
    EXPECT_EQ(Script_ParseExpressionText(c.text), nullptr) << c.text;
    EXPECT_TRUE(Script_GetErrorFlag()) << c.text;
  }
  // An empty expression fails without an error.
  Script_ClearErrorFlag();
  // A null tree alone therefore does not prove an error; the flag has to be asked as well.
  EXPECT_EQ(Script_ParseExpressionText(";"), nullptr);
  EXPECT_FALSE(Script_GetErrorFlag());
}

TEST_F(ExprTest, TooManyArguments) {
  // The limit is inclusive and applies while parsing: three arguments pass, and the fourth is
  // refused before anything is evaluated.
  Script_SetMaxCallArgs(3);
  EXPECT_EQ(Int("Never(1, 2, 3)"), 7);
  EXPECT_EQ(ErrorOf([] { Script_ParseExpressionText("Never(1, 2, 3, 4)"); }),
            "Too many arguments to function in line 1: 'Never(1, 2, 3, 4)'");
}

TEST_F(ExprTest, NestingLimits) {
  // Deep parentheses: a script error, never a stack overflow.
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "( ";
  deep += "1";
  for (int i = 0; i < 5000; ++i) deep += " )";
  std::string message = ErrorOf([&] { Script_ParseExpressionText(deep.c_str()); });
  // rfind with position 0 tests for a prefix, since the rest of the message quotes a very long
  // line.
  EXPECT_EQ(message.rfind("Expression nested too deeply in line 1: '( ( (", 0), 0u) << message;
  std::string calls;
  for (int i = 0; i < 400; ++i) calls += "Count( ";
  calls += "1";
  for (int i = 0; i < 400; ++i) calls += " )";
  message = ErrorOf([&] { Script_ParseExpressionText(calls.c_str()); });
  EXPECT_EQ(message.rfind("Expression nested too deeply", 0), 0u) << message;

  // A tall operator chain spread over many lines.
  std::string chain = "a";
  // "=" groups to the right, so each one puts the rest of the chain a level deeper. With this
  // many, the general depth limit is reported and not the one for assignments.
  for (int i = 0; i < 3000; ++i) chain += " = a\n";
  message = ErrorOf([&] { Script_ParseExpressionText(chain.c_str()); });
  EXPECT_EQ(message.rfind("Expression nested too deeply in line", 0), 0u) << message;

  // A long left-leaning sum within the limit still works.
  std::string sum = "1";
  // Each "+" takes the sum so far as its left operand, so tree height grows with length here too.
  // 1 + 900 gives 901.
  for (int i = 0; i < 900; ++i) sum += "+1";
  EXPECT_EQ(Int(sum), 901);

  Script_SetWarningLevelValue(0);
  EXPECT_EQ(Script_ParseExpressionText(deep.c_str()), nullptr);
  EXPECT_TRUE(Script_GetErrorFlag());
}

TEST_F(ExprTest, UnknownAndUnregisteredIdentifiers) {
  EXPECT_EQ(ErrorOf([] { Int("1 +\n missing"); }), "Unknown identifier 'missing' in expression, line 2");
  ScriptExprNode* tree = Parse("n + 1");
  // The first evaluation ties the tree to the symbol n; the steps below depend on that having
  // happened.
  EXPECT_EQ(Script_EvalIntExpr(tree), 7);
  Script_Unbind("n");
  EXPECT_EQ(ErrorOf([&] { Script_EvalIntExpr(tree); }), "Unknown identifier 'n' in expression, line 1");
  Script_BindInt("n", &n_);  // registered again: this tree still does not see it
  EXPECT_EQ(ErrorOf([&] { Script_EvalIntExpr(tree); }), "Unknown identifier 'n' in expression, line 1");
  Script_SetWarningLevelValue(0);
  Script_ClearErrorFlag();
  // At level 0 the unknown name counts as 0, so 0 + 1 = 1.
  EXPECT_EQ(Script_EvalIntExpr(tree), 1);
  EXPECT_TRUE(Script_GetErrorFlag());
  Script_FreeExpr(tree);
  // After the tree is freed no symbol reference is left, not even to the n that was unbound while
  // the tree still used it.
  EXPECT_EQ(Script_GetSymbolRefCount(), 0u);
  // A freshly parsed tree resolves the new symbol.
  EXPECT_EQ(Int("n + 1"), 7);

  // A name unknown at the first evaluation is looked up again later.
  Script_SetWarningLevelValue(1);
  tree = Parse("later * 2");
  EXPECT_NE(ErrorOf([&] { Script_EvalIntExpr(tree); }), "<no fatal error>");
  i32 later = 21;
  Script_BindInt("later", &later);
  // A failed lookup leaves the name open, unlike a symbol that was found and then unbound. Now 21
  // * 2 = 42.
  EXPECT_EQ(Script_EvalIntExpr(tree), 42);
  Script_FreeExpr(tree);
}

TEST_F(ExprTest, AFunctionThatUnbindsTheTargetOfItsAssignment) {
  Script_RegisterIntFunction("Kill", [](ScriptValue* out, ScriptUserData, const ScriptArgs*) {
    // The right side runs once for the store and again for the value, so on the second call n is
    // already gone and must not be unbound again.
    if (Script_FindSymbol("n", nullptr)) Script_Unbind("n");
    ScriptValue_SetInt(out, 5);
    return out;
  }, 0, 0);
  EXPECT_EQ(Int("n = Kill()"), 5);
  EXPECT_EQ(n_, 6);  // the store was dropped, no write through the freed record
  EXPECT_EQ(Script_FindSymbol("n", nullptr), nullptr);
}

TEST_F(ExprTest, TreeShapeForTheCodeGenerator) {
  // The function c is not registered: building a tree does not look names up.
  ScriptExprNode* tree = Parse("a = b + 2 * -c(1, \"x\" \"y\")");
  ASSERT_EQ(tree->kind, ScriptExprKind::Operator);
  EXPECT_EQ(tree->op, SCRIPT_OP_ASSIGN);
  EXPECT_EQ(tree->precedence, 14);
  EXPECT_STREQ(tree->left->text, "a");
  ScriptExprNode* plus = tree->right;
  EXPECT_EQ(plus->op, SCRIPT_OP_ADD);
  EXPECT_EQ(plus->parent, tree);
  ScriptExprNode* times = plus->right;
  EXPECT_EQ(times->op, SCRIPT_OP_MUL);
  EXPECT_EQ(times->left->intValue, 2);
  ScriptExprNode* minus = times->right;
  EXPECT_EQ(minus->op, SCRIPT_OP_MINUS);
  // A prefix operator keeps its operand on the right and leaves the left side null, which tells it
  // from a subtraction.
  EXPECT_EQ(minus->left, nullptr);
  ScriptExprNode* call = minus->right;
  EXPECT_EQ(call->kind, ScriptExprKind::Identifier);
  ASSERT_NE(call->callArgs, nullptr);
  ASSERT_EQ(call->callArgs->args.count, 2u);
  EXPECT_EQ(call->callArgs->items[0]->intValue, 1);
  // Neighbouring literals are already one node in the finished tree.
  EXPECT_STREQ(call->callArgs->items[1]->text, "xy");
  Script_FreeExpr(tree);

  tree = Parse("Never");
  // A null callArgs marks a bare name, while "Never()" has an argument record with count 0. Code
  // that reads the tree must keep the two apart.
  EXPECT_EQ(tree->callArgs, nullptr);
  Script_FreeExpr(tree);
  tree = Parse("Never()");
  ASSERT_NE(tree->callArgs, nullptr);
  EXPECT_EQ(tree->callArgs->args.count, 0u);
  Script_FreeExpr(tree);
  EXPECT_EQ(CatchFatal([] { Script_OperatorPrecedence(7); }), "Script: Internal Error: Unknown opcode: 07.");
}

TEST_F(ExprTest, AssignmentChainsAreBounded) {
  // Each "=" evaluates its right side twice; a chain of at most 16 keeps the language's rule.
  auto chain = [](int n, const std::string& value) {
    std::string text;
    // Targets alternate from the left beginning with a, so a chain of two or more writes both
    // variables.
    for (int i = 0; i < n; ++i) text += i % 2 ? "b = " : "a = ";
    return text + value;
  };
  g_log.clear();
  EXPECT_EQ(Int(chain(16, "Count(3)")), 3);
  // The innermost call doubles with each "=": 16 levels give 2^16 = 65536 calls.
  EXPECT_EQ(g_log.size(), 1u << 16);
  EXPECT_EQ(a_, 3);
  EXPECT_EQ(b_, 3);
  EXPECT_FALSE(Script_GetErrorFlag());

  // One more is a parse error naming the line, also when the nesting runs through arguments.
  const std::string tooLong = "\n" + chain(17, "1");
  // The message quotes the line without its line break, so the leading newline is taken off for
  // the comparison.
  EXPECT_EQ(ErrorOf([&] { Script_ParseExpressionText(tooLong.c_str()); }),
            "Assignments nested too deeply in line 2: '" + tooLong.substr(1) + "'");
  std::string calls;
  // No "=" directly follows another here; the depth is carried from a call into its arguments and
  // still reaches 17.
  for (int i = 0; i < 17; ++i) calls += "Count(a = ";
  calls += "1" + std::string(17, ')');
  EXPECT_EQ(ErrorOf([&] { Script_ParseExpressionText(calls.c_str()); }),
            "Assignments nested too deeply in line 1: '" + calls + "'");

  // A long chain in a data file fails at once instead of running for ever.
  Script_SetWarningLevelValue(0);
  // Evaluating 60 levels would take 2^60 runs of the innermost value, so this has to be refused
  // before evaluation starts.
  const std::string endless = chain(60, "1");
  EXPECT_FALSE(Run(endless + ";"));
  EXPECT_TRUE(Script_GetErrorFlag());
}
