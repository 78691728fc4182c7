/*
 * Texts are split by the lexer and the resulting tokens are checked for class, operator code,
 * value and line. Lex collects a whole stream into storage of its own, so that a test can compare
 * it after reading has ended. Later tests work on the lexer itself: tokens pushed back, lines
 * longer than its buffer, and keywords. Damaged input can end a stream early, so the tests look at
 * the token count together with the error flag.
 */
#include <string>
#include <vector>

#include "core/script/source.h"
#include "tests/core/script/script_fixture.h"

namespace {

struct Tok {
  ScriptTokenClass tokenClass;
  u32 op;
  // An owned copy, since the text of a ScriptToken need not survive the next read.
  std::string text;
  i32 intValue;
  f64 realValue;
  i32 line;
};

std::vector<Tok> Lex(const std::string& text) {
  ScriptTextSource source(text.c_str(), static_cast<u32>(text.size()));
  std::vector<Tok> out;
  ScriptToken t;
  while (Script_NextToken(&source.lexer, &t)) {
    // The line is asked of the lexer right after each token, because it moves on with further
    // reading.
    out.push_back({t.tokenClass, t.op, t.text, t.intValue, t.realValue, Script_GetTokenLine(&source.lexer)});
  }
  return out;
}

}  // namespace

TEST_F(ScriptTest, TokenClassesAndValues) {
  // The longest operator wins and blanks are not needed between them: "<<=" splits into "<<" and
  // "=", and ">>!=" into ">>" and "!=".
  std::vector<Tok> t = Lex("door1.isOpen 1.5e3 $FF 0x1E 0X10 12 1e \"a\\x41\" <<= >>!= ! ~ ? : ; { } ) ( , || && |");
  struct Want {
    ScriptTokenClass tokenClass;
    // Words, numbers and strings have operator code 0.
    u32 op;
    const char* text;
  };
  const Want want[] = {
      {ScriptTokenClass::Word, 0, "door1.isOpen"},
      {ScriptTokenClass::Real, 0, "1.5e3"},
      {ScriptTokenClass::Integer, 0, "$FF"},
      {ScriptTokenClass::Integer, 0, "0x1E"},
      {ScriptTokenClass::Integer, 0, "0X10"},
      {ScriptTokenClass::Integer, 0, "12"},
      {ScriptTokenClass::Real, 0, "1e"},
      {ScriptTokenClass::String, 0, "aA"},
      {ScriptTokenClass::Operator, 11, "<<"},
      {ScriptTokenClass::Operator, 25, "="},
      {ScriptTokenClass::Operator, 12, ">>"},
      {ScriptTokenClass::Operator, 15, "!="},
      {ScriptTokenClass::Prefix, 20, "!"},
      {ScriptTokenClass::Prefix, 13, "~"},
      {ScriptTokenClass::Conditional, 29, "?"},
      {ScriptTokenClass::Conditional, 30, ":"},
      {ScriptTokenClass::Terminator, 23, ";"},
      {ScriptTokenClass::Terminator, 31, "{"},
      {ScriptTokenClass::Terminator, 32, "}"},
      {ScriptTokenClass::Terminator, 22, ")"},
      {ScriptTokenClass::Operator, 21, "("},
      {ScriptTokenClass::Operator, 24, ","},
      {ScriptTokenClass::Operator, 27, "||"},
      {ScriptTokenClass::Operator, 28, "&&"},
      {ScriptTokenClass::Operator, 8, "|"},
  };
  // The loop walks both lists with one index, so a difference in length has to stop the test here.
  ASSERT_EQ(t.size(), std::size(want));
  for (size_t i = 0; i < t.size(); ++i) {
    EXPECT_EQ(t[i].tokenClass, want[i].tokenClass) << i;
    EXPECT_EQ(t[i].op, want[i].op) << i;
    EXPECT_EQ(t[i].text, want[i].text) << i;
  }
  EXPECT_DOUBLE_EQ(t[1].realValue, 1500.0);
  EXPECT_EQ(t[2].intValue, 255);
  EXPECT_EQ(t[3].intValue, 30);
  EXPECT_EQ(t[4].intValue, 16);
  EXPECT_EQ(t[5].intValue, 12);
  // An exponent without digits counts as absent: "1e" is a real with the value 1.
  EXPECT_DOUBLE_EQ(t[6].realValue, 1.0);
}

TEST_F(ScriptTest, LinesCommentsAndTheEndOfTheTokenStream) {
  // "//" inside a string stays; after it a comment starts. A backslash protects a quote.
  std::vector<Tok> t = Lex("s = \"a//b\\\"//c\" // gone\nnext");
  // The tokens are s, "=", the string and next; the comment leaves none.
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[2].text, "a//b\"//c");
  EXPECT_EQ(t[3].text, "next");
  EXPECT_EQ(t[3].line, 2);

  // CR LF counts one line, a lone CR none, blank lines count.
  t = Lex("a\r\nb\rc\n\n\nd");
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0].line, 1);
  EXPECT_EQ(t[1].line, 2);
  EXPECT_EQ(t[2].line, 2);
  EXPECT_EQ(t[3].line, 5);

  // An unterminated string ends the stream there (the parser reports it); so does an unknown
  // character, as a script error: a damaged file must not load as a silent part of itself.
  EXPECT_EQ(Lex("a \"open\nb").size(), 1u);
  EXPECT_FALSE(Script_GetErrorFlag());
  // Keeps the next errors from being raised, so the shortened streams can be counted. It has to be
  // popped before the message check further down.
  Script_PushWarningLevel(SCRIPT_WARNINGLEVEL_NO_WARNINGS);
  EXPECT_EQ(Lex("a b % c d").size(), 2u);
  EXPECT_TRUE(Script_GetErrorFlag());
  Script_ClearErrorFlag();
  // A "$" without a hex digit is no number and is treated like an unknown character.
  EXPECT_EQ(Lex("a $ b").size(), 1u);
  EXPECT_TRUE(Script_GetErrorFlag());
  Script_PopWarningLevel();
  Script_ClearErrorFlag();
  EXPECT_EQ(CatchFatal([] { Lex("x\ny %"); }), "Unknown token in line 2: '%'");
  Script_ClearErrorFlag();
  // A DOS end-of-file mark ends the text quietly; a byte-order mark is no part of it.
  EXPECT_EQ(Lex("a b\x1A garbage").size(), 2u);
  // The literal is split because a C++ hex escape takes every hex digit that follows; without the
  // gap the "a" would become part of "\xBF".
  EXPECT_EQ(Lex("\xEF\xBB\xBF" "a b").size(), 2u);
  EXPECT_TRUE(Lex("").empty());
  EXPECT_TRUE(Lex("// only a comment\n\n").empty());
  EXPECT_FALSE(Script_GetErrorFlag());
}

TEST_F(ScriptTest, PushedBackTokensComeFirstInOrder) {
  std::string text = "x y z";
  ScriptTextSource source(text.c_str(), static_cast<u32>(text.size()));
  ScriptToken t;
  ASSERT_TRUE(Script_NextToken(&source.lexer, &t));
  ScriptToken first = t;
  // Copying the token copies only a pointer to its text, which the next read may overwrite. The
  // text therefore gets its own storage, and the copy is pointed at it.
  std::string firstText = t.text;
  first.text = firstText.data();
  ASSERT_TRUE(Script_NextToken(&source.lexer, &t));
  // Tokens go back in the order they were read, and they come out again in that order before the
  // unread z.
  Script_UngetToken(&source.lexer, &first);
  Script_UngetToken(&source.lexer, &t);
  std::vector<std::string> order;
  while (Script_NextToken(&source.lexer, &t)) order.push_back(t.text);
  EXPECT_EQ(order, (std::vector<std::string>{"x", "y", "z"}));
}

TEST_F(ScriptTest, LongLinesAreCutAtBlanks) {
  // A 3000-character line of terms is read in pieces cut at blanks, still on line 1.
  std::string sum = "1";
  while (sum.size() < 3000) sum += " + 1";
  std::vector<Tok> t = Lex(sum);
  // Each " + 1" adds four characters and two tokens. The text stops at 3001 characters with 750
  // additions, which makes 1501 tokens and a sum of 751.
  EXPECT_EQ(t.size(), 2 * ((sum.size() - 1) / 4) + 1);
  for (const Tok& tok : t) EXPECT_EQ(tok.line, 1);
  EXPECT_EQ(Int(sum), static_cast<i32>((sum.size() - 1) / 4 + 1));

  // A piece without blanks is too big for the line buffer.
  std::string word(3000, 'w');
  std::string message = ErrorOf([&] { Lex(word); });
  EXPECT_EQ(message.rfind("Token too big in line 1 'www", 0), 0u) << message.substr(0, 40);
  Script_SetWarningLevelValue(0);
  Script_ClearErrorFlag();
  // At level 0 the oversized word does not throw, so the flag is the sign that something was lost.
  Lex(word + "\nnext");
  EXPECT_TRUE(Script_GetErrorFlag());
}

TEST_F(ScriptTest, KeywordsAreWholeWords) {
  std::string text = "if else do while for { } iffy While";
  ScriptTextSource source(text.c_str(), static_cast<u32>(text.size()));
  std::vector<ScriptKeyword> kinds;
  while (Script_Advance(&source.lexer)) kinds.push_back(Script_ClassifyKeyword(&source.lexer));
  // "iffy" only begins with a keyword and "While" differs in case, so both are classed as None.
  EXPECT_EQ(kinds, (std::vector<ScriptKeyword>{ScriptKeyword::If, ScriptKeyword::Else, ScriptKeyword::Do,
                                                ScriptKeyword::While, ScriptKeyword::For, ScriptKeyword::LBrace,
                                                ScriptKeyword::RBrace, ScriptKeyword::None, ScriptKeyword::None}));
}
