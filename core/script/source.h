// Script source reading and tokenizing: a line reader over a text (line limits, "//" comments
// outside strings, line counting) and the lexer that cuts lines into tokens. The same reader
// serves the assembler's text.
#pragma once
#include <deque>
#include <string>

#include "core/types.h"

struct ScriptReader;
using ScriptLineCallback = bool (*)(ScriptReader* reader);

struct ScriptReader {
  char* cursor = nullptr;      // current position inside the line buffer
  char* lineBuffer = nullptr;  // lineBufferSize bytes
  u32 lineBufferSize = 0;
  i32 lineCounter = 0;   // line ends consumed so far
  i32 currentLine = 0;   // the counter when the current line was read, from 0
  u32 sourceSize = 0;
  u32 sourcePosition = 0;
  ScriptLineCallback callback = nullptr;
  const char* source = nullptr;
};

enum class ScriptTokenClass : u32 {
  Terminator = 0,  // ")" ";" "{" "}"
  Operator = 1,    // may stand between two operands (also "(" and ",")
  Prefix = 2,      // "!" "~"
  Conditional = 3, // "?" ":"
  String = 4,
  Word = 5,
  Real = 6,
  Integer = 7,
  None = 8,
};

struct ScriptToken {
  ScriptTokenClass tokenClass = ScriptTokenClass::None;
  u32 op = 0;            // operator code (classes 0 to 3)
  char* text = nullptr;  // into the lexer's token text buffer
  f64 realValue = 0.0;
  i32 intValue = 0;
};

struct ScriptLexer {
  ScriptReader* reader = nullptr;
  struct Pushed {
    ScriptToken token;
    std::string text;
  };
  std::deque<Pushed> lookAhead;  // first in, first out
  ScriptToken current;
  char* textBuffer = nullptr;
  u32 textBufferSize = 0;
  bool atEnd = false;  // the last read found no token
  u32 statementDepth = 0;  // nesting of the statement being parsed
};

constexpr u32 SCRIPT_TOKEN_BUFFER_SIZE = 2048;

void Script_InitReader(ScriptReader* reader, const char* text, u32 size, ScriptLineCallback callback);
void Script_OpenReader(ScriptReader* reader, const char* text, u32 size);
void Script_CloseReader(ScriptReader* reader);
bool Script_ReaderNextLine(ScriptReader* reader);
// The line callback of Script_OpenReader.
bool Script_ReadLine(ScriptReader* reader);

void Script_InitLexer(ScriptLexer* lexer, ScriptReader* reader, char* textBuffer, u32 size);
// Reads the next token into `token` (and the lexer's current token); false at the end of the
// text (the current token is then of class None).
bool Script_NextToken(ScriptLexer* lexer, ScriptToken* token);
// Reads the next token into the lexer's current token.
bool Script_Advance(ScriptLexer* lexer);
void Script_UngetToken(ScriptLexer* lexer, const ScriptToken* token);
i32 Script_GetTokenLine(const ScriptLexer* lexer);
const char* Script_GetTokenText(const ScriptLexer* lexer);
i32 Script_GetLineNumber(const ScriptLexer* lexer);

enum class ScriptKeyword : u32 { None = 0, LBrace = 1, RBrace = 2, If = 3, Else = 4, Do = 5, While = 6, For = 7 };
ScriptKeyword Script_ClassifyKeyword(const ScriptLexer* lexer);
bool Script_TokenIs(const ScriptLexer* lexer, u32 op);

// A reader and lexer over one text with its own token buffer, closed on destruction.
struct ScriptTextSource {
  ScriptReader reader;
  ScriptLexer lexer;
  char tokenBuffer[SCRIPT_TOKEN_BUFFER_SIZE];
  ScriptTextSource(const char* text, u32 size);
  ~ScriptTextSource();
  ScriptTextSource(const ScriptTextSource&) = delete;
  ScriptTextSource& operator=(const ScriptTextSource&) = delete;
};
