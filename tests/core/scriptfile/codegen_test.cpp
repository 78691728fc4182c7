/*
 * Generates assembly text from small script sources and compares it with the expected layout,
 * often character for character. Expressions become stack code in operand-first order, control
 * flow becomes labels and branches, and call arguments become separate blocks that the call names
 * by label. Gen runs the generator and checks its error count. Line rebuilds an instruction in the
 * generator's columns, while Operand and Labels pull out the generated names, whose digits the
 * tests do not fix in advance.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <vector>
#include <string>

#include "core/script/codegen.h"
#include "core/script/symbols.h"
#include "tests/support/fatal.h"

namespace {

// The script system and the generator are set up afresh for each test, so symbols, labels and the
// warning level do not carry over.
class CodegenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Script_Init();
    Script_GenInit();
  }
  void TearDown() override { Script_Shutdown(); }

  // A wrong error count marks the test as failed but does not stop it, so the text is still
  // returned and later checks can print it.
  std::string Gen(const std::string& source, u32 expectedErrors = 0) {
    std::string text;
    EXPECT_EQ(Script_GenerateAssemblyText(source.data(), (u32)source.size(), &text), expectedErrors);
    return text;
  }
};

// The instruction line as the generator writes it.
std::string Line(const std::string& mnemonic, const std::string& operand = "") {
  // The mnemonic starts at column 11 and the operand at column 19. Without an operand the padding
  // stays: BRK is 11 spaces, 3 letters and 5 spaces before the newline.
  std::string field(11, ' ');
  field += mnemonic;
  field.resize(19, ' ');
  return field + operand + "\n";
}

// Splits at newlines; text after the last newline is dropped.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t s = 0, e; (e = text.find('\n', s)) != std::string::npos; s = e + 1)
    lines.push_back(text.substr(s, e - s));
  return lines;
}

// Label definitions in order (lines that start with a name and end with ':').
std::vector<std::string> Labels(const std::string& text) {
  std::vector<std::string> labels;
  for (const std::string& l : Lines(text))
    if (!l.empty() && l[0] != ' ' && l.back() == ':') labels.push_back(l.substr(0, l.size() - 1));
  return labels;
}

// The operand of the n-th instruction line with that mnemonic.
std::string Operand(const std::string& text, const std::string& mnemonic, int n = 0) {
  // The whole 19-character field is compared, padding included, so PUSH does not match PUSHI or
  // PUSHS.
  std::string field = Line(mnemonic);
  field.pop_back();
  for (const std::string& l : Lines(text))
    if (l.compare(0, 19, field) == 0 && n-- == 0) return l.substr(19);
  return "<none>";
}

// Accepts the prefix followed by exactly eight upper-case hexadecimal digits, so an "Arg" label is
// 11 characters long and an "AC" label 10.
bool IsLabel(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + 8 || name.compare(0, prefix.size(), prefix) != 0) return false;
  for (size_t i = prefix.size(); i < name.size(); ++i)
    if (!std::isxdigit((unsigned char)name[i]) || std::islower((unsigned char)name[i])) return false;
  return true;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(CodegenTest, EmptySourceIsTheFinalBrkAlone) {
  EXPECT_EQ(Gen(""), Line("BRK"));
  EXPECT_EQ(Gen("   // only a comment\n\n"), Line("BRK"));
}

TEST_F(CodegenTest, ExpressionStatementsAndOperators) {
  // The target is pushed by name before the value, since ASSIGN needs both. Then 2, 3 and y go on
  // the stack, and MINUS, MUL and ADD reduce them to one value. ASSIGN leaves a result behind,
  // which POP removes so that the statement leaves the stack as it found it.
  EXPECT_EQ(Gen("x = 2 + 3 * -y;"),
            Line("PUSHI", "x") + Line("PUSH", "2") + Line("PUSH", "3") + Line("PUSHI", "y") +
                Line("MINUS") + Line("MUL") + Line("ADD") + Line("ASSIGN") + Line("POP") +
                Line("BRK"));
  // A comma drops the left value before the right one is computed, so one value at most is left
  // for the statement's own POP.
  EXPECT_EQ(Gen("a, (b);"), Line("PUSHI", "a") + Line("POP") + Line("PUSHI", "b") + Line("POP") +
                                Line("BRK"));
  EXPECT_EQ(Gen(";"), Line("BRK"));  // an empty statement writes nothing
  // One source uses all 18 operators of the list below. Line includes the leading spaces, so OR
  // cannot be found inside XOR or LOR.
  std::string all = Gen("a|b^c&d<<e>>f; a==b!=c<d>e<=f>=g; !~a; a&&b||c; +a; a/b-c;");
  for (const char* m : {"OR", "XOR", "AND", "SHL", "SHR", "EQ", "NE", "LT", "GT", "LE", "GE",
                        "NOT", "INV", "LAND", "LOR", "PLUS", "DIV", "SUB"})
    EXPECT_NE(all.find(Line(m)), std::string::npos) << m;
}

TEST_F(CodegenTest, StringsKeepTheirCharacters) {
  // Tab and CR keep their own escapes, so the compiled string equals the source's.
  EXPECT_EQ(Gen("s = \"a\\tb\\nc\\rd\\\"e\\\\f // not a comment\";"),
            Line("PUSHI", "s") + Line("PUSHS", "\"a\\tb\\nc\\rd\\\"e\\\\f // not a comment\"") +
                Line("ASSIGN") + Line("POP") + Line("BRK"));
  // A long literal is written in pieces that the machine joins again.
  std::string longText(1500, 'x');
  std::string text = Gen("s = \"" + longText + "\";");
  // The 1500 characters become four strings, and joining four values takes three ADDs. The length
  // check below keeps every output line under 600 characters.
  EXPECT_EQ(Count(text, "PUSHS"), 4u);
  EXPECT_EQ(Count(text, Line("ADD")), 3u);
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    EXPECT_LT(end - start, 600u);
}

// Six decimals are the usual form, but a value that would be lost in them gets more digits, as
// 0.0000001 does.
TEST_F(CodegenTest, RealsReadBackAsTheSameFloat) {
  struct Case {
    const char* source;
    const char* operand;
  } cases[] = {
      {"2.5;", "2.500000"},
      {"0.1;", "0.100000"},
      {"1.0;", "1.000000"},
      {"0.0000001;", "0.0000001"},  // not 0.000000: the value survives
      {"123456.789;", "123456.789000"},
      {"1.5e3;", "1500.000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(Gen(c.source), Line("PUSHF", c.operand) + Line("POP") + Line("BRK")) << c.source;
  char text[400];
  EXPECT_FALSE(Script_GenFormatReal(text, sizeof text, 1.0 / 0.0));
  // 1e39 fits a double but exceeds the largest float, about 3.4e38, so it is refused like
  // infinity; 3e38 is still in range.
  EXPECT_FALSE(Script_GenFormatReal(text, sizeof text, 1e39));
  EXPECT_TRUE(Script_GenFormatReal(text, sizeof text, 3e38));
  EXPECT_TRUE(Script_GenFormatReal(text, sizeof text, 1e-30));
  // text still holds the result of the 1e-30 call just above. The comparison is made in float, the
  // precision that has to survive.
  EXPECT_EQ((float)std::strtod(text, nullptr), 1e-30f);
}

TEST_F(CodegenTest, CallArgumentsAreBlocksAfterTheCall) {
  std::string text = Gen("f(1, g());");
  std::string list = Operand(text, "CALL");
  // The list is "(", an 11-character label, ", ", another such label and ")", 26 characters in
  // all. The second label therefore starts at 1 + 11 + 2 = 14.
  ASSERT_EQ(list.size(), 2 + 11 + 2 + 11u) << text;
  std::string a1 = list.substr(1, 11), a2 = list.substr(14, 11), ac = Operand(text, "BRA");
  EXPECT_TRUE(IsLabel(a1, "Arg") && IsLabel(a2, "Arg") && IsLabel(ac, "AC")) << text;
  // The argument code stands behind the call, so BRA must jump over it to the AC label. Each block
  // ends in its own BRK, which keeps the first argument from running on into the second.
  std::string expected = Line("PUSHI", "f") + Line("CALL", "(" + a1 + ", " + a2 + ")") +
                         Line("BRA", ac) + a1 + ":\n" + Line("PUSH", "1") + Line("BRK") + a2 +
                         ":\n" + Line("PUSHI", "g");
  EXPECT_EQ(text.substr(0, expected.size()), expected);
  EXPECT_NE(text.find(Line("CALL", "()")), std::string::npos);
  EXPECT_NE(text.find(ac + ":\n" + Line("POP") + Line("BRK")), std::string::npos);
  // A name without parentheses is only pushed.
  EXPECT_EQ(Gen("f;"), Line("PUSHI", "f") + Line("POP") + Line("BRK"));
}

TEST_F(CodegenTest, TwelveArgumentsTakeThreeLines) {
  std::string text = Gen("f(1,2,3,4,5,6,7,8,9,10,11,12);");
  size_t at = text.find("CALL");
  // The piece runs from CALL up to, but not including, the closing parenthesis.
  std::string list = text.substr(at, text.find(")\n", at) - at);
  std::vector<std::string> lines;
  // The piece does not end in a newline, so the last line has to be added when no further newline
  // is found; Lines would drop it.
  for (size_t s = 0, e;; s = e + 1) {
    e = list.find('\n', s);
    lines.push_back(list.substr(s, e == std::string::npos ? e : e - s));
    if (e == std::string::npos) break;
  }
  ASSERT_EQ(lines.size(), 3u) << list;
  EXPECT_EQ(Count(lines[0], "Arg"), 5u);
  EXPECT_EQ(Count(lines[1], "Arg"), 5u);
  EXPECT_EQ(Count(lines[2], "Arg"), 2u);
  // Continuation lines start at column 20, under the first label: the operand column 19 plus one
  // for the opening parenthesis.
  EXPECT_EQ(lines[1].substr(0, 21), std::string(20, ' ') + "A");
}

TEST_F(CodegenTest, ControlFlowLabels) {
  std::string text = Gen("if (a) x; else if (b) y; else if (c) z; else w;");
  std::map<std::string, int> defined;
  std::vector<std::string> order = Labels(text);
  for (const std::string& l : order) ++defined[l];
  ASSERT_EQ(order.size(), 4u) << text;  // EL of the if, of each entry, and IF
  for (auto& [name, n] : defined) EXPECT_EQ(n, 1) << name;
  EXPECT_EQ(order[0].substr(0, 2), "EL");
  EXPECT_EQ(order[1].substr(0, 2), "EL");
  EXPECT_EQ(order[2].substr(0, 2), "EL");
  EXPECT_EQ(order[3].substr(0, 2), "IF");
  // x, y and z each end with a jump to the common end. w stands last and runs into it, so four
  // branches need three jumps.
  EXPECT_EQ(Count(text, Line("BRA", order[3])), 3u);
  // The last test fails over to the else-block behind the last EL.
  EXPECT_NE(text.find(order[2] + ":\n" + Line("PUSHI", "w")), std::string::npos);

  std::string loop = Gen("while (i < 3) { i = i + 1; }");
  std::string wl = Labels(loop).at(0);
  ASSERT_TRUE(IsLabel(wl, "WL"));
  // The start and end labels of one loop share their eight digits, so the second can be derived
  // from the first. The conditional's CBF and CON labels below pair up in the same way.
  std::string we = "WE" + wl.substr(2);
  EXPECT_EQ(loop.substr(0, wl.size() + 2), wl + ":\n");
  EXPECT_NE(loop.find(Line("LT") + Line("BF", we)), std::string::npos);
  EXPECT_NE(loop.find(Line("BRA", wl) + we + ":\n" + Line("BRK")), std::string::npos);

  std::string cond = Gen("a = b ? 1 : 2;");
  std::string cbf = Operand(cond, "BF");
  ASSERT_TRUE(IsLabel(cbf, "CBF"));
  std::string con = "CON" + cbf.substr(3);
  // BF skips to the second value and BRA skips over it, so one of the two pushes runs and ASSIGN
  // finds a single value on either path.
  EXPECT_EQ(cond, Line("PUSHI", "a") + Line("PUSHI", "b") + Line("BF", cbf) + Line("PUSH", "1") +
                      Line("BRA", con) + cbf + ":\n" + Line("PUSH", "2") + con + ":\n" +
                      Line("ASSIGN") + Line("POP") + Line("BRK"));
}

TEST_F(CodegenTest, LabelsAreUniqueAcrossTheFile) {
  std::string source;
  for (int i = 0; i < 50; ++i) source += "if (a) { while (b) f(c ? 1 : 2, d); } else g(e);\n";
  std::string text = Gen(source);
  std::map<std::string, int> defined;
  for (const std::string& l : Labels(text)) ++defined[l];
  // One source line holds a loop, a conditional and two calls: WL, WE, CBF, CON, three Arg and two
  // AC make nine labels, so 50 lines give at least 450. A repeated name would also show as a count
  // above 1.
  EXPECT_GT(defined.size(), 300u);
  for (auto& [name, n] : defined) EXPECT_EQ(n, 1) << name;
}

TEST_F(CodegenTest, ParseErrorStopsTheGeneration) {
  ErrorCatcher catcher;
  // At level 0 an error is counted but not fatal, so the text made so far can be examined; it
  // still has to end in BRK.
  Script_SetWarningLevelValue(0);
  std::string text = Gen("a = 1; b = ; c = 2;", 1);
  EXPECT_EQ(text.find("PUSHI              c"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - Line("BRK").size()), Line("BRK"));
  // Back at level 1 the first error is fatal, and its message can be compared.
  Script_SetWarningLevelValue(1);
  EXPECT_EQ(CatchFatal([&] { Gen("do { a; } while (1);", 1); }), "Syntax error in line 1");
  EXPECT_EQ(CatchFatal([&] { Gen("(a) = 1;"); }), "Internal script error. Invalid assignment, line 1");
  // 1e999 overflows even a double, while 1e39 overflows just the float that the machine uses. Both
  // end in the same message.
  EXPECT_EQ(CatchFatal([&] { Gen("x = 1e999;"); }), "Real value out of range in line 1.");
  EXPECT_EQ(CatchFatal([&] { Gen("x = 1e39;"); }), "Real value out of range in line 1.");
  EXPECT_EQ(CatchFatal([&] { Gen("x = .y;"); }), "Illegal identifier in line 1: '.y'");
  // The 128-letter name is too long. The comparison takes the first 30 characters, which is the
  // fixed start of the message.
  EXPECT_EQ(CatchFatal([&] { Gen("f(" + std::string(128, 'n') + ");"); }).substr(0, 30),
            "Identifier too long in line 1:");
  // A dot may stand inside a name, though not at its start, and the dotted name stays one operand.
  EXPECT_EQ(Gen("_a.b_1 = door1.isOpen;"), Line("PUSHI", "_a.b_1") + Line("PUSHI", "door1.isOpen") +
                                                Line("ASSIGN") + Line("POP") + Line("BRK"));
}

}  // namespace
