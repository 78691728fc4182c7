// Script statements: blocks, if with else-if and else, while, and expression statements,
// parsed one top-level statement at a time into trees, and the tree interpreter.
#pragma once
#include "core/script/expr.h"
#include "core/script/source.h"
#include "core/types.h"

enum class ScriptStatementKind : u32 {
  Block = 1,
  If = 2,
  ElseIf = 3,
  While = 4,
  DoWhile = 5,  // never built by the parser
  For = 6,      // never built by the parser
  Expression = 7,
};

struct ScriptStatement;

// The statements of a block or the entries of an if, in order. Held on the tracked heap, so
// that a tree cut off by a fatal error stays accounted for there.
struct ScriptStatementList {
  ScriptStatement** items = nullptr;
  u32 count = 0;
  u32 capacity = 0;

  ScriptStatement* const* begin() const { return items; }
  ScriptStatement* const* end() const { return items + count; }
  u32 size() const { return count; }
  bool empty() const { return count == 0; }
  ScriptStatement* operator[](u32 i) const { return items[i]; }
  void push_back(ScriptStatement* statement);
  void release();  // frees the array (not the statements)
};

struct ScriptStatement {
  ScriptStatementKind kind = ScriptStatementKind::Block;
  i32 line = 0;                                // where the statement starts, from 1
  ScriptStatementList statements;              // Block, in order
  ScriptExprNode* condition = nullptr;         // If, ElseIf, While, DoWhile, For (may be null)
  ScriptStatement* body = nullptr;             // If: then-block; ElseIf, While, DoWhile, For
  ScriptStatementList elseIfs;                 // If: its ElseIf entries
  ScriptStatement* elseBlock = nullptr;        // If, or null
  ScriptExprNode* init = nullptr;              // For (may be null)
  ScriptExprNode* step = nullptr;              // For (may be null)
  ScriptExprNode* expression = nullptr;        // Expression, null for an empty one
};

// Blocks nested deeper than this are the script error "Statements nested too deeply in line %d".
constexpr u32 SCRIPT_MAX_STATEMENT_DEPTH = 256;

// Each is called with its first token current and leaves *out null on failure.
bool Script_ParseBlock(ScriptLexer* lexer, ScriptStatement** out);
bool Script_ParseStatement(ScriptLexer* lexer, ScriptStatement** out);
bool Script_ParseIf(ScriptLexer* lexer, ScriptStatement** out);
bool Script_ParseWhile(ScriptLexer* lexer, ScriptStatement** out);

ScriptStatement* Script_NewStatement(ScriptStatementKind kind, i32 line);
// The tree interpreter.
void Script_ExecBlock(ScriptStatement* statement);
void Script_FreeBlock(ScriptStatement* statement);

// Clears the error flag, then parses and executes a whole text one top-level statement at a
// time, stopping at the first statement that fails to parse or that sets the error flag;
// false then. (The script-file layer adds the break request and its own reporting.)
bool Script_RunText(const char* text, u32 size);
