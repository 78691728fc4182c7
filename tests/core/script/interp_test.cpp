/*
 * Whole script texts go through the statement parser and the interpreter, and the results are read
 * from four bound integers and the g_out log. A text is parsed and run one top-level statement at
 * a time, so statements before a failure have already taken effect. Other tests inspect a parsed
 * statement tree or build one by hand, and these free it themselves with Script_FreeBlock.
 */
#include <string>
#include <vector>

#include "tests/core/script/script_fixture.h"

namespace {

// Filled by the callbacks in the order of their calls and emptied in SetUp.
std::vector<std::string> g_out;

// Log(value): records its argument as an integer, Say(text) as a string.
ScriptValue* Log(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  g_out.push_back(std::to_string(Script_GetIntArg(args, 0)));
  ScriptValue_SetInt(out, 0);
  return out;
}

ScriptValue* Say(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  char text[64];
  // The log entry is a std::string of its own, so it stays valid when the local buffer goes away.
  g_out.push_back(Script_GetStringArg(args, 0, text, sizeof text));
  ScriptValue_SetInt(out, 0);
  return out;
}

class InterpTest : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    g_out.clear();
    Script_BindInt("i", &i_);
    Script_BindInt("x", &x_);
    Script_BindInt("y", &y_);
    Script_BindInt("z", &z_);
    Script_RegisterFunction("Log", Log, 0, 1);
    Script_RegisterFunction("Say", Say, 0, 1);
  }

  // Parses the first statement of a text.
  static ScriptStatement* ParseFirst(const std::string& text) {
    // The source lives only during this call, while the returned tree is used after it is gone.
    ScriptTextSource source(text.c_str(), static_cast<u32>(text.size()));
    ScriptStatement* statement = nullptr;
    // Parsing starts from the current token, so the first one has to be read beforehand. If there
    // is none, the result stays null. The caller frees the tree.
    if (Script_Advance(&source.lexer)) Script_ParseBlock(&source.lexer, &statement);
    return statement;
  }

  i32 i_ = 0, x_ = 0, y_ = 0, z_ = 0;
};

}  // namespace

TEST_F(InterpTest, RunsAScriptWithIfElseIfAndWhile) {
  // The loop passes through every branch: i = 1 and 3 log themselves, 2 logs 200, 4 logs 400 and
  // "four", and 5 meets the empty statement and logs nothing. Afterwards y = 2 * 10 = 20, and z
  // takes y + 1 = 21 because i is 5.
  const char* script = R"(// counts to five
i = 0;
while (i < 5)
{
  i = i + 1;
  if (i == 2) Log(200);
  else if (i == 4) { Log(400); Say("four"); }
  else if (i == 5) ;
  else Log(i);
}
if (i == 5) Say("done" " at " + "five");   // joined and concatenated
if (0) x = 1; else { x = 2; }
{ y = x * 10; }
;
z = i == 5 ? y + 1 : 0;
)";
  EXPECT_TRUE(Run(script));
  EXPECT_EQ(g_out, (std::vector<std::string>{"1", "200", "3", "400", "four", "done at five"}));
  EXPECT_EQ(i_, 5);
  EXPECT_EQ(x_, 2);
  EXPECT_EQ(y_, 20);
  EXPECT_EQ(z_, 21);
  EXPECT_FALSE(Script_GetErrorFlag());
}

TEST_F(InterpTest, IfStatementShape) {
  ScriptStatement* block = ParseFirst("if (x) y = 1; else if (y) y = 2; else y = 3;");
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(block->kind, ScriptStatementKind::Block);
  // Even a single statement arrives wrapped in a block, and so does the body of the if below.
  ASSERT_EQ(block->statements.size(), 1u);
  ScriptStatement* s = block->statements[0];
  ASSERT_EQ(s->kind, ScriptStatementKind::If);
  // An "else if" is kept in a flat list on the first if and not as another if inside the else
  // block.
  ASSERT_EQ(s->elseIfs.size(), 1u);
  EXPECT_EQ(s->elseIfs[0]->kind, ScriptStatementKind::ElseIf);
  ASSERT_NE(s->elseBlock, nullptr);
  EXPECT_EQ(s->body->kind, ScriptStatementKind::Block);
  EXPECT_EQ(s->body->statements[0]->kind, ScriptStatementKind::Expression);
  Script_FreeBlock(block);

  // The token after an if that is not "else" starts the next statement.
  EXPECT_TRUE(Run("if (0) x = 1; y = 5; if (1) { z = 1; } x = 7;"));
  EXPECT_EQ(x_, 7);
  EXPECT_EQ(y_, 5);
  EXPECT_EQ(z_, 1);
}

TEST_F(InterpTest, StatementErrors) {
  struct Case {
    const char* text;
    const char* message;
  };
  // "do" and "for" are refused although they are keywords. In "else x = 2" the message names the
  // line of the stray "else", not that of the statement before it.
  const Case cases[] = {
      {"do { x = 1; } while (1);", "Syntax error in line 1"},
      {"\nfor (;;) { }", "Syntax error in line 2"},
      {"}", "Unexpected '}' in line 1"},
      {"if (1) }", "Unexpected '}' in line 1"},
      {"x = 1;\nelse x = 2;", "'else' without matching 'if' in line 2"},
      {"{ x = 1;", "Unexpected end of file."},
      {"{ x = 1 }", "Unexpected end of file."},  // the "}" ended the expression
      {"if (1)", "Unexpected end of file."},
      {"if (1) x = 1; else", "Unexpected end of file."},
      {"x = 1 +;", "Syntax error in line 1: 'x = 1 +;'. Expected operand."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf([&] { Run(c.text); }), c.message) << c.text;
  }
  // At level 0 the run stops quietly with the flag set.
  Script_SetWarningLevelValue(0);
  for (const Case& c : cases) {
    // Cleared for each row; otherwise the flag from the row before would satisfy the check.
    Script_ClearErrorFlag();
    EXPECT_FALSE(Run(c.text)) << c.text;
    EXPECT_TRUE(Script_GetErrorFlag()) << c.text;
  }
  // Failures without a message still stop the run.
  Script_ClearErrorFlag();
  EXPECT_FALSE(Run("if x = 1;"));
  EXPECT_FALSE(Run("while x;"));
}

TEST_F(InterpTest, AFailingStatementKeepsEarlierEffects) {
  Script_SetWarningLevelValue(0);
  // x and y are assigned before the faulty third statement is parsed, and the fourth is never
  // reached.
  EXPECT_FALSE(Run("x = 1; y = 2; z = ( ; i = 9;"));
  EXPECT_EQ(x_, 1);
  EXPECT_EQ(y_, 2);
  EXPECT_EQ(z_, 0);
  EXPECT_EQ(i_, 0);
  EXPECT_TRUE(Script_GetErrorFlag());

  // Division by zero stops after the current top-level statement.
  Script_ClearErrorFlag();
  // The whole block is one top-level statement, so y = 3 still runs after the division by zero,
  // and only z = 4 is skipped.
  EXPECT_FALSE(Run("{ x = 1 / 0; y = 3; } z = 4;"));
  EXPECT_EQ(y_, 3);
  EXPECT_EQ(z_, 0);

  // "%" ends the text quietly.
  Script_ClearErrorFlag();
  EXPECT_TRUE(Run("i = 1; % i = 2;"));
  EXPECT_EQ(i_, 1);
  EXPECT_TRUE(Run(""));
}

TEST_F(InterpTest, LoopsStopOnErrorsInsteadOfSpinning) {
  Script_SetWarningLevelValue(0);
  // The unknown name reads as 0, so the condition would stay true for ever.
  EXPECT_FALSE(Run("while (unknown == 0) { i = i + 1; }"));
  // The body may run once before the error is noticed, but not again.
  EXPECT_LE(i_, 1);
  Script_ClearErrorFlag();
  i_ = 0;
  EXPECT_FALSE(Run("while (1) { i = i + 1; x = 1 / 0; }"));
  // The error arises in the body, after i was raised, and the loop ends before a second pass.
  EXPECT_EQ(i_, 1);
}

TEST_F(InterpTest, DeeplyNestedBlocksAreAnErrorNotACrash) {
  std::string text;
  // None of the braces is closed; the depth limit is reached before the end of the text could be
  // reported.
  for (int n = 0; n < 2000; ++n) text += "{ ";
  std::string message = ErrorOf([&] { Run(text); });
  EXPECT_EQ(message, "Statements nested too deeply in line 1");
  std::string ifs;
  // Each "if" has its own line, so the reported line depends on the limit and only the start of
  // the message is compared.
  for (int n = 0; n < 1000; ++n) ifs += "if (1)\n";
  ifs += "x = 1;";
  message = ErrorOf([&] { Run(ifs); });
  EXPECT_EQ(message.rfind("Statements nested too deeply in line ", 0), 0u) << message;

  // Within the limit nesting works.
  std::string ok;
  // Every round opens an if and a block, both of which must fit within the limit.
  for (int n = 0; n < 50; ++n) ok += "if (1) { ";
  ok += "x = 3;";
  for (int n = 0; n < 50; ++n) ok += " }";
  EXPECT_TRUE(Run(ok));
  EXPECT_EQ(x_, 3);
}

TEST_F(InterpTest, HandWrittenLoopsOfTheOtherKinds) {
  // do-while and for are never parsed but run when built by hand.
  ScriptStatement* loop = Script_NewStatement(ScriptStatementKind::For, 1);
  loop->init = Script_ParseExpressionText("i = 0");
  loop->condition = Script_ParseExpressionText("i < 3");
  loop->step = Script_ParseExpressionText("i = i + 1");
  loop->body = Script_NewStatement(ScriptStatementKind::Expression, 1);
  loop->body->expression = Script_ParseExpressionText("Log(i)");
  Script_ExecBlock(loop);
  // The expressions and the body belong to the loop statement and are not freed one by one.
  Script_FreeBlock(loop);
  ScriptStatement* doWhile = Script_NewStatement(ScriptStatementKind::DoWhile, 1);
  // The condition is false from the start, yet 9 is logged once, because the body runs before the
  // first test.
  doWhile->condition = Script_ParseExpressionText("0");
  doWhile->body = Script_NewStatement(ScriptStatementKind::Expression, 1);
  doWhile->body->expression = Script_ParseExpressionText("Log(9)");
  Script_ExecBlock(doWhile);
  Script_FreeBlock(doWhile);
  // The for loop tests before each pass and steps after it, so it logs 0, 1 and 2 and stops when i
  // reaches 3.
  EXPECT_EQ(g_out, (std::vector<std::string>{"0", "1", "2", "9"}));
}
