// Parses arbitrary bytes as script source, one top-level statement at a time, at warning
// level 0, and runs the statements that hold no loop (a loop may legitimately run for ever).
// Checks that the reader, lexer, parser and tree evaluators never crash on malformed text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/error.h"
#include "core/script/parser.h"
#include "core/script/source.h"
#include "core/script/symbols.h"

namespace {

struct FatalThrown {};
void OnFatal(const char*) {}
void OnExit() { throw FatalThrown{}; }

i32 g_int = 0;
i8 g_char = 0;
f64 g_real = 0;
char g_text[16] = "";

// Asks for each argument once, rotating through the three forms.
ScriptValue* AskOnce(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  static char text[32];
  u32 sum = 0;  // wraps: the arguments may be any integers or reals
  for (u32 i = 0; i < args->count && i < 8; ++i) {
    switch (i % 3) {
      case 0: sum += static_cast<u32>(Script_GetIntArg(args, i)); break;
      case 1: sum += static_cast<u32>(Script_RealToInt(Script_GetRealArg(args, i))); break;
      default: Script_GetStringArg(args, i, text, sizeof text); break;
    }
  }
  Script_GetArgLine(args, 0);
  ScriptValue_SetInt(out, static_cast<i32>(sum));
  out->stringValue = text;
  return out;
}

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  Sys_SetFatalHook(OnFatal);
  Sys_SetExitHook(OnExit);
  Script_Init();
  Script_RegisterIntFunction("f", AskOnce, 0, -1);
  Script_RegisterRealFunction("g", AskOnce, 0, -1);
  Script_RegisterSymbol("h", ScriptSymbolKind::Function, ScriptValueType::String, 0, -1, AskOnce, 0);
  Script_BindInt("i", &g_int);
  Script_BindChar("c", &g_char);
  Script_BindReal("r", &g_real);
  Script_BindString("t", g_text, sizeof g_text);
  Script_RegisterIntConstant("K", 3);
}

bool HasLoop(const ScriptStatement* s) {
  if (!s) return false;
  if (s->kind == ScriptStatementKind::While || s->kind == ScriptStatementKind::DoWhile ||
      s->kind == ScriptStatementKind::For)
    return true;
  for (const ScriptStatement* c : s->statements)
    if (HasLoop(c)) return true;
  for (const ScriptStatement* c : s->elseIfs)
    if (HasLoop(c)) return true;
  return HasLoop(s->body) || HasLoop(s->elseBlock);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup();
  Script_SetWarningLevelValue(SCRIPT_WARNINGLEVEL_NO_WARNINGS);
  Script_ClearErrorFlag();
  std::string text(reinterpret_cast<const char*>(data), size);
  ScriptTextSource source(text.data(), static_cast<u32>(text.size()));
  try {
    for (int n = 0; n < 64 && Script_NextToken(&source.lexer, nullptr); ++n) {
      ScriptStatement* statement = nullptr;
      if (!Script_ParseBlock(&source.lexer, &statement)) break;
      if (!HasLoop(statement)) Script_ExecBlock(statement);
      Script_FreeBlock(statement);
    }
  } catch (const FatalThrown&) {
    // Only the fatal errors that hold at every warning level get here.
  }
  return 0;
}
