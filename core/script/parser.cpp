/*
 * Builds statement trees from the lexer's tokens by recursive descent, and frees them.
 * Script_ParseBlock takes whole statements and bodies alike: keywords go on to the if and while
 * parsers, which call back into it for their bodies, and the rest goes to the expression parser. A
 * statement parser that succeeds leaves the lexer so that the caller's next advance reads what
 * follows the statement. One that fails frees its partial tree. The nesting count lives in the
 * lexer and is shared by the whole recursion.
 */
#include "core/script/parser.h"

#include <new>
#include <type_traits>

#include "core/error.h"
#include "core/memory.h"
#include "core/script/symbols.h"

// Statements own nothing beyond the tracked heap: a record may be dropped with its block.
static_assert(std::is_trivially_destructible_v<ScriptStatement>);

namespace {

bool Advance(ScriptLexer* lexer) { return Script_NextToken(lexer, nullptr); }

bool UnexpectedEnd() {
  Script_Error("Unexpected end of file.");
  return false;
}

bool IsLParen(const ScriptLexer* lexer) { return Script_TokenIs(lexer, SCRIPT_OP_LPAREN); }

// One statement from the current token: a keyword statement or an expression statement.
bool ParseOne(ScriptLexer* lexer, ScriptStatement** out) {
  if (Script_ClassifyKeyword(lexer) != ScriptKeyword::None) return Script_ParseStatement(lexer, out);
  ScriptStatement* statement = Script_NewStatement(ScriptStatementKind::Expression, Script_GetLineNumber(lexer));
  ScriptExprNode* tree = nullptr;
  // Failure with the error flag clear means an empty statement such as ";" and is accepted. The
  // flag must therefore be clear on entry; Script_RunText clears it first and stops once it is
  // set.
  if (!Script_ParseExpression(lexer, &tree, 0, false) && Script_GetErrorFlag()) {
    Script_Error("Script error: Aborting.\n");
    Script_FreeBlock(statement);
    return false;
  }
  statement->expression = tree;  // null for an empty statement
  *out = statement;
  return true;
}

// Reads the token after "(" and parses a condition up to its terminator.
bool ParseCondition(ScriptLexer* lexer, ScriptExprNode** out) {
  *out = nullptr;
  if (!IsLParen(lexer)) return false;
  // The token that ended the condition stays current; callers advance once more to reach the body.
  return Script_ReadExpression(lexer, out, 0);
}

// Counts the statement nesting for the lifetime of one parse call.
struct DepthGuard {
  ScriptLexer* lexer;
  bool ok;
  // Counts up even past the limit, since the destructor always takes one off. An if and its body
  // use a level each: within the outer block, 127 nested ifs reach 1 + 2 * 127 = 255, and the body
  // of a 128th would be level 257 and fails.
  explicit DepthGuard(ScriptLexer* l) : lexer(l), ok(++l->statementDepth <= SCRIPT_MAX_STATEMENT_DEPTH) {
    if (!ok) Script_Error("Statements nested too deeply in line %d", Script_GetLineNumber(l));
  }
  ~DepthGuard() { --lexer->statementDepth; }
};

}  // namespace

void ScriptStatementList::push_back(ScriptStatement* statement) {
  if (count == capacity) {
    u32 grown = capacity ? capacity * 2 : 4;
    auto* bigger = static_cast<ScriptStatement**>(Mem_Alloc(sizeof(ScriptStatement*) * grown, alignof(ScriptStatement*)));
    for (u32 i = 0; i < count; ++i) bigger[i] = items[i];
    Mem_Free(items);
    items = bigger;
    capacity = grown;
  }
  items[count++] = statement;
}

void ScriptStatementList::release() {
  Mem_Free(items);
  items = nullptr;
  count = capacity = 0;
}

ScriptStatement* Script_NewStatement(ScriptStatementKind kind, i32 line) {
  // From the tracked heap, so that a tree cut off by a fatal error stays accounted for.
  void* block = Mem_Alloc(sizeof(ScriptStatement), alignof(ScriptStatement));
  // The member initialisers leave the pointers null and both lists empty, so Script_FreeBlock can
  // take a half-filled statement.
  auto* statement = new (block) ScriptStatement;
  statement->kind = kind;
  statement->line = line;
  return statement;
}

// Even a single unbraced statement is wrapped in a Block, so bodies have one shape.
bool Script_ParseBlock(ScriptLexer* lexer, ScriptStatement** out) {
  *out = nullptr;
  DepthGuard depth(lexer);
  if (!depth.ok) return false;
  ScriptStatement* block = Script_NewStatement(ScriptStatementKind::Block, Script_GetLineNumber(lexer));
  auto fail = [&]() {
    Script_FreeBlock(block);
    return false;
  };
  if (Script_ClassifyKeyword(lexer) == ScriptKeyword::LBrace) {
    if (!Advance(lexer)) {
      UnexpectedEnd();
      return fail();
    }
    // Each pass starts on a statement's first token. In "{ a; b; }" the advance below moves from
    // the first ";" to b, then from the second to "}". "{}" gives an empty block.
    while (Script_ClassifyKeyword(lexer) != ScriptKeyword::RBrace) {
      ScriptStatement* statement = nullptr;
      if (!ParseOne(lexer, &statement)) return fail();
      block->statements.push_back(statement);
      if (!Advance(lexer)) {
        UnexpectedEnd();
        return fail();
      }
    }
  } else {
    if (Script_ClassifyKeyword(lexer) == ScriptKeyword::RBrace) {
      Script_Error("Unexpected '}' in line %d", Script_GetLineNumber(lexer));
      return fail();
    }
    ScriptStatement* statement = nullptr;
    if (!ParseOne(lexer, &statement)) return fail();
    block->statements.push_back(statement);
  }
  *out = block;
  return true;
}

bool Script_ParseStatement(ScriptLexer* lexer, ScriptStatement** out) {
  *out = nullptr;
  switch (Script_ClassifyKeyword(lexer)) {
    case ScriptKeyword::LBrace: return Script_ParseBlock(lexer, out);
    case ScriptKeyword::If: return Script_ParseIf(lexer, out);
    case ScriptKeyword::While: return Script_ParseWhile(lexer, out);
    // Reached when no if has taken the else, as with the second one in "if (a) b; else c; else
    // d;".
    case ScriptKeyword::Else:
      Script_Error("'else' without matching 'if' in line %d", Script_GetLineNumber(lexer));
      return false;
    default:
      Script_Error("Syntax error in line %d", Script_GetLineNumber(lexer));
      return false;
  }
}

bool Script_ParseIf(ScriptLexer* lexer, ScriptStatement** out) {
  *out = nullptr;
  DepthGuard depth(lexer);
  if (!depth.ok) return false;
  ScriptStatement* statement = Script_NewStatement(ScriptStatementKind::If, Script_GetLineNumber(lexer));
  auto fail = [&]() {
    Script_FreeBlock(statement);
    return false;
  };
  if (!Advance(lexer)) {
    UnexpectedEnd();
    return fail();
  }
  if (!ParseCondition(lexer, &statement->condition)) return fail();
  if (!Advance(lexer)) {
    UnexpectedEnd();
    return fail();
  }
  if (!Script_ParseBlock(lexer, &statement->body)) return fail();

  // A loop rather than recursion, so a long else-if chain adds no nesting. An else joins the
  // nearest if, because the inner parse looks for it first. End of input simply ends the
  // statement.
  for (;;) {
    if (!Advance(lexer)) break;
    if (Script_ClassifyKeyword(lexer) != ScriptKeyword::Else) {
      // This token starts whatever follows the if; unless it is given back, the caller's next
      // advance would skip it.
      Script_UngetToken(lexer, &lexer->current);
      break;
    }
    if (!Advance(lexer)) {
      UnexpectedEnd();
      return fail();
    }
    if (Script_ClassifyKeyword(lexer) != ScriptKeyword::If) {
      if (!Script_ParseBlock(lexer, &statement->elseBlock)) return fail();
      break;
    }
    ScriptStatement* entry = Script_NewStatement(ScriptStatementKind::ElseIf, Script_GetLineNumber(lexer));
    // Attached before its parts are parsed, so that fail() frees it together with the if.
    statement->elseIfs.push_back(entry);
    if (!Advance(lexer)) {
      UnexpectedEnd();
      return fail();
    }
    if (!ParseCondition(lexer, &entry->condition)) return fail();
    if (!Advance(lexer)) {
      UnexpectedEnd();
      return fail();
    }
    if (!Script_ParseBlock(lexer, &entry->body)) return fail();
  }
  *out = statement;
  return true;
}

bool Script_ParseWhile(ScriptLexer* lexer, ScriptStatement** out) {
  *out = nullptr;
  DepthGuard depth(lexer);
  if (!depth.ok) return false;
  ScriptStatement* statement = Script_NewStatement(ScriptStatementKind::While, Script_GetLineNumber(lexer));
  if (!Advance(lexer) || !ParseCondition(lexer, &statement->condition) || !Advance(lexer) ||
      !Script_ParseBlock(lexer, &statement->body)) {
    Script_FreeBlock(statement);
    return false;
  }
  *out = statement;
  return true;
}

void Script_FreeBlock(ScriptStatement* statement) {
  if (!statement) return;
  switch (statement->kind) {
    case ScriptStatementKind::Block:
    case ScriptStatementKind::If:
    case ScriptStatementKind::ElseIf:
    case ScriptStatementKind::While:
    case ScriptStatementKind::DoWhile:
    case ScriptStatementKind::For:
    case ScriptStatementKind::Expression: break;
    default: Sys_Fatal("Unknown block type.");
  }
  // One path serves all kinds, as the fields a kind does not use stay null or empty. The arrays
  // are released only after these loops have read them, and the record goes last.
  for (ScriptStatement* s : statement->statements) Script_FreeBlock(s);
  for (ScriptStatement* s : statement->elseIfs) Script_FreeBlock(s);
  Script_FreeBlock(statement->body);
  Script_FreeBlock(statement->elseBlock);
  Script_FreeExpr(statement->condition);
  Script_FreeExpr(statement->init);
  Script_FreeExpr(statement->step);
  Script_FreeExpr(statement->expression);
  statement->statements.release();
  statement->elseIfs.release();
  Mem_Free(statement);
}
