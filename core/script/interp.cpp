// The tree interpreter: runs parsed statement trees directly.
#include <cstring>

#include "core/error.h"
#include "core/script/parser.h"
#include "core/script/symbols.h"

namespace {

// A loop also ends when its own pass raised the error flag: at warning level 0 a failing
// condition reads as 0 and would otherwise be able to spin for ever.
bool LoopFailed(bool errorBefore) { return !errorBefore && Script_GetErrorFlag(); }

}  // namespace

// Recurses through the tree; a null statement does nothing, so a missing else block needs no test.
// Expressions go through the integer evaluator for their effects and the value is dropped. An
// error inside a block does not stop the statements after it: here only the loops and
// Script_RunText look at the flag.
void Script_ExecBlock(ScriptStatement* statement) {
  if (!statement) return;
  switch (statement->kind) {
    case ScriptStatementKind::Block:
      for (ScriptStatement* s : statement->statements) Script_ExecBlock(s);
      break;
    case ScriptStatementKind::If: {
      if (Script_EvalIntExpr(statement->condition)) {
        Script_ExecBlock(statement->body);
        break;
      }
      for (ScriptStatement* entry : statement->elseIfs) {
        if (Script_EvalIntExpr(entry->condition)) {
          Script_ExecBlock(entry->body);
          // Returning skips the else block; a break would leave just this search loop and run it
          // as well.
          return;
        }
      }
      Script_ExecBlock(statement->elseBlock);
      break;
    }
    case ScriptStatementKind::ElseIf:
      if (Script_EvalIntExpr(statement->condition)) Script_ExecBlock(statement->body);
      break;
    case ScriptStatementKind::While: {
      const bool errorBefore = Script_GetErrorFlag();
      while (Script_EvalIntExpr(statement->condition) && !LoopFailed(errorBefore)) {
        Script_ExecBlock(statement->body);
        // Tested before the condition is evaluated again, so that its side effects do not run
        // after a failed pass.
        if (LoopFailed(errorBefore)) break;
      }
      break;
    }
    case ScriptStatementKind::DoWhile: {
      const bool errorBefore = Script_GetErrorFlag();
      do {
        Script_ExecBlock(statement->body);
        if (LoopFailed(errorBefore)) break;
      } while (Script_EvalIntExpr(statement->condition) && !LoopFailed(errorBefore));
      break;
    }
    case ScriptStatementKind::For: {
      const bool errorBefore = Script_GetErrorFlag();
      Script_EvalIntExpr(statement->init);
      // A missing condition counts as true; such a loop can end only when a pass raises the error
      // flag.
      while ((!statement->condition || Script_EvalIntExpr(statement->condition)) && !LoopFailed(errorBefore)) {
        Script_ExecBlock(statement->body);
        if (LoopFailed(errorBefore)) break;
        Script_EvalIntExpr(statement->step);
      }
      break;
    }
    case ScriptStatementKind::Expression:
      Script_EvalIntExpr(statement->expression);
      break;
    default:
      Sys_Fatal("Unknown block type.");
  }
}

// Earlier statements keep their effect when a later one fails: "a = 1; }" assigns a, then returns
// false. A text without tokens succeeds.
bool Script_RunText(const char* text, u32 size) {
  ScriptTextSource source(text, size);
  Script_ClearErrorFlag();
  for (;;) {
    if (!Script_NextToken(&source.lexer, nullptr)) return true;
    ScriptStatement* statement = nullptr;
    if (!Script_ParseBlock(&source.lexer, &statement)) return false;
    Script_ExecBlock(statement);
    // Freed before the flag is tested, so that both outcomes release the tree.
    Script_FreeBlock(statement);
    if (Script_GetErrorFlag()) return false;
  }
}
