#include "core/script/expr.h"

// Skeleton: filled in with the parser and the evaluators.
bool Script_ParseExpression(ScriptLexer*, ScriptExprNode** out, u32, bool) {
  *out = nullptr;
  return false;
}
bool Script_ReadExpression(ScriptLexer*, ScriptExprNode** out, u32) {
  *out = nullptr;
  return false;
}
ScriptCallArgs* Script_ParseCallArgs(ScriptLexer*, u32) { return nullptr; }
ScriptExprNode* Script_ParseExpressionText(const char*, i32) { return nullptr; }
i32 Script_EvalIntExpr(ScriptExprNode*) { return 0; }
f64 Script_EvalRealExpr(ScriptExprNode*) { return 0.0; }
char* Script_EvalStringExpr(ScriptExprNode*, char* buffer, u32 size) {
  if (size) buffer[0] = 0;
  return buffer;
}
void Script_AssignExpr(ScriptExprNode*, const ScriptSymbol*) {}
void Script_FreeExpr(ScriptExprNode*) {}
ScriptSymbol* Script_ExprSymbol(ScriptExprNode*) { return nullptr; }
ScriptExprNode* Script_NewExprNode(ScriptExprKind, i32, f64, const char*, i32, ScriptExprNode*) {
  return nullptr;
}
bool Script_IsUnaryOp(u32) { return false; }
bool Script_IsLeftAssoc(u32) { return true; }
u32 Script_OperatorPrecedence(u32) { return 0; }
