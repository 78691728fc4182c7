// Script expressions: the expression tree, its parser (from the lexer's token stream) and the
// three tree evaluators (integer, real, string). The code generator walks the same trees.
#pragma once
#include "core/script/symbols.h"
#include "core/types.h"

struct ScriptLexer;

enum class ScriptExprKind : u8 {
  IntLiteral = 1,
  StringLiteral = 2,
  RealLiteral = 3,
  Identifier = 5,  // a name, possibly with a call's arguments
  Group = 6,       // parenthesised
  Conditional = 7,
  Operator = 8,
};

// Operator codes (shared with the token table).
enum ScriptOp : u8 {
  SCRIPT_OP_NONE = 0,
  SCRIPT_OP_ADD = 1,
  SCRIPT_OP_SUB = 2,
  SCRIPT_OP_PLUS = 3,   // unary
  SCRIPT_OP_MINUS = 4,  // unary
  SCRIPT_OP_MUL = 5,
  SCRIPT_OP_DIV = 6,
  SCRIPT_OP_OR = 8,
  SCRIPT_OP_XOR = 9,
  SCRIPT_OP_AND = 10,
  SCRIPT_OP_SHL = 11,
  SCRIPT_OP_SHR = 12,
  SCRIPT_OP_INV = 13,  // "~"
  SCRIPT_OP_EQ = 14,
  SCRIPT_OP_NE = 15,
  SCRIPT_OP_LT = 16,
  SCRIPT_OP_GT = 17,
  SCRIPT_OP_LE = 18,
  SCRIPT_OP_GE = 19,
  SCRIPT_OP_NOT = 20,  // "!"
  SCRIPT_OP_LPAREN = 21,
  SCRIPT_OP_RPAREN = 22,
  SCRIPT_OP_SEMICOLON = 23,
  SCRIPT_OP_COMMA = 24,
  SCRIPT_OP_ASSIGN = 25,
  SCRIPT_OP_LOR = 27,
  SCRIPT_OP_LAND = 28,
  SCRIPT_OP_QUESTION = 29,
  SCRIPT_OP_COLON = 30,
  SCRIPT_OP_LBRACE = 31,
  SCRIPT_OP_RBRACE = 32,
};

// A call's argument list; its header is the tree-mode ScriptArgs handed to the handler.
struct ScriptCallArgs {
  ScriptArgs args;  // count, mode Tree, trees -> `items`
  ScriptExprNode** items;
};

struct ScriptExprNode {
  ScriptExprKind kind;
  u8 op;          // Operator and Conditional: operator code
  u8 precedence;  // Operator and Conditional
  i32 intValue;   // IntLiteral
  f64 realValue;  // RealLiteral
  ScriptSymbolRef* ref;       // Identifier: taken on first evaluation; an emptied one stays empty
  ScriptExprNode* inner;      // Group: inner tree; Conditional: condition
  ScriptCallArgs* callArgs;   // Identifier: null when the name has no parentheses
  char* text;                 // Identifier: the name; StringLiteral: the text
  ScriptExprNode* left;       // Operator: left operand (null for unary); Conditional: then
  ScriptExprNode* right;      // Operator: right operand; Conditional: else
  ScriptExprNode* parent;
  i32 line;                   // source line counting from 1
};

constexpr u32 SCRIPT_MAX_STRING = 2047;       // longest intermediate string
constexpr u32 SCRIPT_MAX_EXPR_DEPTH = 256;    // nesting of groups, calls and conditionals
constexpr u32 SCRIPT_MAX_TREE_HEIGHT = 1000;  // height of one parsed tree
// Assignments nested in one another within one tree (a = b = ... = 1 with at most this many
// "="): an assignment evaluates its right side twice, so each level doubles the cost.
constexpr u32 SCRIPT_MAX_ASSIGN_NESTING = 16;

// Parsing from the current token; the terminating token stays current. An empty expression
// (a lone ";") fails without a message. `depth` counts the nesting (groups, call arguments,
// conditional parts); beyond SCRIPT_MAX_EXPR_DEPTH, or a tree taller than
// SCRIPT_MAX_TREE_HEIGHT, is the script error "Expression nested too deeply in line %d: '%s'";
// more than SCRIPT_MAX_ASSIGN_NESTING assignments nested in one another is the script error
// "Assignments nested too deeply in line %d: '%s'".
bool Script_ParseExpression(ScriptLexer* lexer, ScriptExprNode** out, u32 depth, bool stopAtComma);
// Reads the next token, then parses.
bool Script_ReadExpression(ScriptLexer* lexer, ScriptExprNode** out, u32 depth);
ScriptCallArgs* Script_ParseCallArgs(ScriptLexer* lexer, u32 depth);

// Parses one expression from a text (up to ";" or its end); null on failure (errors reported
// through Script_Error). `firstLine` is the line number of the text's first line (1-based).
ScriptExprNode* Script_ParseExpressionText(const char* text, i32 firstLine = 1);

i32 Script_EvalIntExpr(ScriptExprNode* tree);
f64 Script_EvalRealExpr(ScriptExprNode* tree);
char* Script_EvalStringExpr(ScriptExprNode* tree, char* buffer, u32 size);
// Stores the tree's value into a variable in its width (the caller keeps the symbol alive).
void Script_AssignExpr(ScriptExprNode* tree, const ScriptSymbol* symbol);
void Script_FreeExpr(ScriptExprNode* tree);

// The symbol an identifier node names, resolved on first use; null when unknown (no message).
ScriptSymbol* Script_ExprSymbol(ScriptExprNode* node);

ScriptExprNode* Script_NewExprNode(ScriptExprKind kind, i32 intValue, f64 realValue,
                                   const char* text, i32 line, ScriptExprNode* previousString);
bool Script_IsUnaryOp(u32 code);
bool Script_IsLeftAssoc(u32 code);
u32 Script_OperatorPrecedence(u32 code);
