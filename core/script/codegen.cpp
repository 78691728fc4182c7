/*
 * Walks parsed script trees and appends assembly text for a stack machine to the string of a
 * ScriptGenOutput. The two entry points at the end reset the error state, then parse and generate
 * one top-level statement at a time, freeing its tree before the next is parsed. Statements
 * recurse into statements and expressions, expressions into their operands and call arguments, and
 * both write through small helpers that end in Emit. Operands are written before their operator,
 * so the order of the calls here fixes the order on the machine's stack. The error count, hooks
 * and mnemonic table are shared by all outputs, while the label counter belongs to one output.
 */
#include "core/script/codegen.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/error.h"
#include "core/file.h"
#include "core/script/expr.h"
#include "core/script/parser.h"
#include "core/script/scriptfile.h"
#include "core/script/source.h"
#include "core/script/qvm.h"
#include "core/script/symbols.h"

namespace {

// State shared by all outputs. Each generation resets errorCount but keeps the hooks; the mnemonic
// table, once built, also survives Script_GenInit.
struct GenState {
  u32 errorCount = 0;
  ScriptGenTextHook errorHook = nullptr;
  ScriptGenTextHook progressHook = nullptr;
  char mnemonics[QVM_OPCODE_COUNT][SCRIPT_GEN_MNEMONIC_FIELD + 1];
  bool mnemonicsBuilt = false;
};
GenState g_gen;

// Pads each opcode name once into a ready-made field: 11 blanks, then the name left-aligned in the
// remaining 8 characters. The operand can therefore follow directly in column 20 without any
// padding at the call sites.
void BuildMnemonics() {
  for (u32 code = 0; code < QVM_OPCODE_COUNT; ++code) {
    char* field = g_gen.mnemonics[code];
    std::snprintf(field, sizeof g_gen.mnemonics[code], "%*s%-*s", (int)SCRIPT_GEN_MNEMONIC_INDENT,
                  "", (int)(SCRIPT_GEN_MNEMONIC_FIELD - SCRIPT_GEN_MNEMONIC_INDENT),
                  QVM_GetOpcodeName(code));
  }
  g_gen.mnemonicsBuilt = true;
}

// A null string drops the text, but the callers still run in full, so labels are counted and
// errors raised just the same.
void Emit(ScriptGenOutput* out, const char* text, size_t length) {
  if (out->text) out->text->append(text, length);
}

}  // namespace

// ---- text ----

void Script_GenWriteText(ScriptGenOutput* out, const char* text) { Emit(out, text, std::strlen(text)); }

void Script_GenWriteNewline(ScriptGenOutput* out) { Emit(out, "\n", 1); }

// The array holds 20 blanks and the terminator, so its literal has to change together with
// SCRIPT_GEN_CONTINUATION_INDENT.
void Script_GenWriteIndent(ScriptGenOutput* out) {
  static const char kBlanks[SCRIPT_GEN_CONTINUATION_INDENT + 1] = "                    ";
  Emit(out, kBlanks, SCRIPT_GEN_CONTINUATION_INDENT);
}

// Builds the table on first use, so a single writer can be called without an entry point having
// run. An opcode outside the table is written as the QVM_ILLEGAL mnemonic instead of reading past
// the array.
void Script_GenWriteMnemonic(u32 opcode, ScriptGenOutput* out) {
  if (!g_gen.mnemonicsBuilt) BuildMnemonics();
  Script_GenWriteText(out, g_gen.mnemonics[opcode < QVM_OPCODE_COUNT ? opcode : (u32)QVM_ILLEGAL]);
}

// Works by length rather than by terminator, which lets WriteStringLiteral pass a slice from the
// middle of a literal. It appends to the destination and does not clear it.
void Script_GenQuoteString(std::string* out, const char* text, u32 length) {
  out->push_back('"');
  for (u32 i = 0; i < length; ++i) {
    char c = text[i];
    switch (c) {
      case '\t': out->append("\\t"); break;
      case '\n': out->append("\\n"); break;
      case '\r': out->append("\\r"); break;
      case '"': out->append("\\\""); break;
      case '\\': out->append("\\\\"); break;
      default: out->push_back(c);
    }
  }
  out->push_back('"');
}

void Script_GenWriteString(ScriptGenOutput* out, const char* text, u32 length) {
  std::string quoted;
  Script_GenQuoteString(&quoted, text, length);
  Emit(out, quoted.data(), quoted.size());
}

void Script_GenWriteInt(ScriptGenOutput* out, i32 value) {
  char text[16];
  int n = std::snprintf(text, sizeof text, "%d", value);
  Emit(out, text, (size_t)n);
}

// Prints with 6 decimals, then adds one at a time until the text reads back as the same
// single-precision value. 0.1 passes at once as "0.100000"; 0.0000001 reads back as 0 with 6
// decimals and is accepted with 7. Also false when the text does not fit the buffer.
bool Script_GenFormatReal(char* buffer, u32 size, f64 value) {
  // The machine's reals are single precision: a value beyond its range has no operand.
  if (!std::isfinite(value) || !std::isfinite((f32)value)) return false;
  f32 wanted = (f32)value;
  for (int decimals = 6;; ++decimals) {
    int n = std::snprintf(buffer, size, "%.*f", decimals, value);
    if (n < 0 || (u32)n >= size) return false;
    // The limit of 60 decimals guarantees that the loop ends. At that length the largest
    // single-precision value, with 39 digits before the point, still fits the 400-byte buffers of
    // the callers.
    if ((f32)std::strtod(buffer, nullptr) == wanted || decimals >= 60) return true;
  }
}

void Script_GenWriteReal(ScriptGenOutput* out, f64 value) {
  char text[400];
  if (!Script_GenFormatReal(text, sizeof text, value)) Script_GenError("Real value out of range.");
  Script_GenWriteText(out, text);
}

// The id is padded to eight digits, so 26 with the prefix "WL" gives "WL0000001A".
void Script_GenLabelName(char* buffer, u32 size, const char* prefix, u32 id) {
  std::snprintf(buffer, size, "%s%08X", prefix, id);
}

// ---- errors ----

void Script_GenError(const char* format, ...) {
  ++g_gen.errorCount;
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (g_gen.errorHook) g_gen.errorHook(text);
  Sys_Fatal("%s", text);
}

u32 Script_GenGetErrorCount() { return g_gen.errorCount; }

// Drops the hooks, so Script_GenSetHooks has to be called after this, not before.
void Script_GenInit() {
  g_gen.errorCount = 0;
  g_gen.errorHook = nullptr;
  g_gen.progressHook = nullptr;
}

void Script_GenSetHooks(ScriptGenTextHook error, ScriptGenTextHook progress) {
  g_gen.errorHook = error;
  g_gen.progressHook = progress;
}

// ---- code ----

namespace {

// Increments first, so the ids of an output start at 1. One id may serve several labels as long as
// their prefixes differ, as with CBF and CON of one conditional.
u32 NewLabelId(ScriptGenOutput* out) { return ++out->labelCounter; }

void WriteLabel(ScriptGenOutput* out, const char* prefix, u32 id) {
  char name[32];
  Script_GenLabelName(name, sizeof name, prefix, id);
  Script_GenWriteText(out, name);
  Script_GenWriteText(out, ":");
  Script_GenWriteNewline(out);
}

void WriteBranch(ScriptGenOutput* out, u32 opcode, const char* prefix, u32 id) {
  char name[32];
  Script_GenLabelName(name, sizeof name, prefix, id);
  Script_GenWriteMnemonic(opcode, out);
  Script_GenWriteText(out, name);
  Script_GenWriteNewline(out);
}

void WriteSimple(ScriptGenOutput* out, u32 opcode) {
  Script_GenWriteMnemonic(opcode, out);
  Script_GenWriteNewline(out);
}

// Pushes a variable or function by name; the same line serves for a value, a call's callee and an
// assignment's target. A missing name becomes "" and is refused, because its first character is
// the terminator and not a letter.
void WriteName(ScriptGenOutput* out, const ScriptExprNode* node) {
  const char* name = node->text ? node->text : "";
  if (std::strlen(name) > SCRIPT_GEN_MAX_NAME)
    Script_GenError("Identifier too long in line %d: '%.40s...'", node->line, name);
  // The assembler reads a name as a letter or '_' followed by letters, digits, '_' and '.';
  // a source word may also start with '.', which no registered name does.
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  bool readable = letter(name[0]);
  for (const char* p = name; readable && *p; ++p)
    readable = letter(*p) || (*p >= '0' && *p <= '9') || *p == '.';
  if (!readable) Script_GenError("Illegal identifier in line %d: '%s'", node->line, name);
  Script_GenWriteMnemonic(QVM_PUSHI, out);
  Script_GenWriteText(out, name);
  Script_GenWriteNewline(out);
}

// A string literal; a long one is written in pieces joined by ADD (the machine concatenates
// two strings), so that no assembler token is cut.
void WriteStringLiteral(ScriptGenOutput* out, const char* text) {
  u32 length = text ? (u32)std::strlen(text) : 0;
  u32 start = 0;
  bool first = true;
  // The body runs at least once, so an empty literal still pushes "". Joining after each piece but
  // the first keeps a single string on the stack: 1000 plain characters give pieces of 480, 480
  // and 40, written as PUSHS, PUSHS, ADD, PUSHS, ADD.
  do {
    u32 end = start, escaped = 0;
    // Counts the length after escaping, but cuts between source characters, so an escape such as
    // \n is never split over two pieces.
    while (end < length && escaped < SCRIPT_GEN_STRING_PIECE) {
      char c = text[end++];
      escaped += (c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\\') ? 2 : 1;
    }
    Script_GenWriteMnemonic(QVM_PUSHS, out);
    Script_GenWriteString(out, text ? text + start : "", end - start);
    Script_GenWriteNewline(out);
    if (!first) WriteSimple(out, QVM_ADD);
    first = false;
    start = end;
  } while (start < length);
}

// QVM_OPCODE_COUNT means that the operator has no opcode, which the caller turns into an error.
// The comma is not listed because Script_GenExpression handles it before asking.
u32 OperatorOpcode(u32 op) {
  switch (op) {
    case SCRIPT_OP_ADD: return QVM_ADD;
    case SCRIPT_OP_SUB: return QVM_SUB;
    case SCRIPT_OP_PLUS: return QVM_PLUS;
    case SCRIPT_OP_MINUS: return QVM_MINUS;
    case SCRIPT_OP_MUL: return QVM_MUL;
    case SCRIPT_OP_DIV: return QVM_DIV;
    case SCRIPT_OP_OR: return QVM_OR;
    case SCRIPT_OP_XOR: return QVM_XOR;
    case SCRIPT_OP_AND: return QVM_AND;
    case SCRIPT_OP_SHL: return QVM_SHL;
    case SCRIPT_OP_SHR: return QVM_SHR;
    case SCRIPT_OP_INV: return QVM_INV;
    case SCRIPT_OP_EQ: return QVM_EQ;
    case SCRIPT_OP_NE: return QVM_NE;
    case SCRIPT_OP_LT: return QVM_LT;
    case SCRIPT_OP_GT: return QVM_GT;
    case SCRIPT_OP_LE: return QVM_LE;
    case SCRIPT_OP_GE: return QVM_GE;
    case SCRIPT_OP_NOT: return QVM_NOT;
    case SCRIPT_OP_ASSIGN: return QVM_ASSIGN;
    case SCRIPT_OP_LOR: return QVM_LOR;
    case SCRIPT_OP_LAND: return QVM_LAND;
    default: return QVM_OPCODE_COUNT;
  }
}

// Expects the callee's name to be pushed already. For f(a, b) with a fresh counter it writes CALL
// (Arg00000002, Arg00000003), BRA AC00000001, then each argument's label, code and BRK, and last
// the label AC00000001. Without arguments the branch simply leads to the next line.
void WriteCall(ScriptGenOutput* out, ScriptExprNode* node) {
  ScriptCallArgs* call = node->callArgs;
  u32 count = call->args.count;
  u32 callId = NewLabelId(out);
  std::vector<u32> argIds(count);
  // All argument ids are taken before anything is written, since the CALL line names blocks that
  // come later. Calls nested in an argument take higher ids and cannot clash with these.
  for (u32 i = 0; i < count; ++i) argIds[i] = NewLabelId(out);

  Script_GenWriteMnemonic(QVM_CALL, out);
  Script_GenWriteText(out, "(");
  char name[32];
  for (u32 i = 0; i < count; ++i) {
    if (i > 0) {
      Script_GenWriteText(out, ", ");
      // Breaks the line before the 6th, 11th and so on label; the comma stays at the end of the
      // line before.
      if (i % SCRIPT_GEN_LABELS_PER_LINE == 0) {
        Script_GenWriteNewline(out);
        Script_GenWriteIndent(out);
      }
    }
    Script_GenLabelName(name, sizeof name, "Arg", argIds[i]);
    Script_GenWriteText(out, name);
  }
  Script_GenWriteText(out, ")");
  Script_GenWriteNewline(out);
  WriteBranch(out, QVM_BRA, "AC", callId);
  for (u32 i = 0; i < count; ++i) {
    WriteLabel(out, "Arg", argIds[i]);
    Script_GenExpression(out, call->items[i]);
    WriteSimple(out, QVM_BRK);
  }
  WriteLabel(out, "AC", callId);
}

}  // namespace

// Writes code meant to leave one value on the stack, whatever the kind of node; the callers' POP
// and operator lines count on that. Operands are written by recursion, left before right.
void Script_GenExpression(ScriptGenOutput* out, ScriptExprNode* node) {
  if (!node) {  // an absent operand reads as 0, as in the tree evaluator
    Script_GenWriteMnemonic(QVM_PUSH, out);
    Script_GenWriteInt(out, 0);
    Script_GenWriteNewline(out);
    return;
  }
  switch (node->kind) {
    case ScriptExprKind::IntLiteral:
      Script_GenWriteMnemonic(QVM_PUSH, out);
      Script_GenWriteInt(out, node->intValue);
      Script_GenWriteNewline(out);
      return;
    case ScriptExprKind::StringLiteral:
      WriteStringLiteral(out, node->text);
      return;
    // Formats the value itself instead of calling Script_GenWriteReal, so that the error can name
    // the source line.
    case ScriptExprKind::RealLiteral: {
      char text[400];
      if (!Script_GenFormatReal(text, sizeof text, node->realValue))
        Script_GenError("Real value out of range in line %d.", node->line);
      Script_GenWriteMnemonic(QVM_PUSHF, out);
      Script_GenWriteText(out, text);
      Script_GenWriteNewline(out);
      return;
    }
    case ScriptExprKind::Identifier:
      WriteName(out, node);
      if (node->callArgs) WriteCall(out, node);
      return;
    case ScriptExprKind::Group:
      Script_GenExpression(out, node->inner);
      return;
    // Only one arm runs: BF skips to CBF, where the right arm starts, and the BRA after the left
    // arm jumps over it to CON. The id is taken before the recursion, so nested conditionals get
    // their own.
    case ScriptExprKind::Conditional: {
      u32 id = NewLabelId(out);
      Script_GenExpression(out, node->inner);
      WriteBranch(out, QVM_BF, "CBF", id);
      Script_GenExpression(out, node->left);
      WriteBranch(out, QVM_BRA, "CON", id);
      WriteLabel(out, "CBF", id);
      Script_GenExpression(out, node->right);
      WriteLabel(out, "CON", id);
      return;
    }
    case ScriptExprKind::Operator: {
      // The left value is popped before the right side is written, leaving the right one as the
      // result.
      if (node->op == SCRIPT_OP_COMMA) {
        Script_GenExpression(out, node->left);
        WriteSimple(out, QVM_POP);
        Script_GenExpression(out, node->right);
        return;
      }
      u32 opcode = OperatorOpcode(node->op);
      if (opcode >= QVM_OPCODE_COUNT) Script_GenError("Unknown operator in expression.");
      if (node->op == SCRIPT_OP_ASSIGN) {
        // The target is the variable's name, never a call of it.
        if (!node->left || node->left->kind != ScriptExprKind::Identifier)
          Script_GenError("Internal script error. Invalid assignment, line %d", node->line);
        WriteName(out, node->left);
      } else if (!Script_IsUnaryOp(node->op)) {
        Script_GenExpression(out, node->left);
      }
      Script_GenExpression(out, node->right);
      WriteSimple(out, opcode);
      return;
    }
    default:
      Script_GenError("Unknown expression type");
  }
}

// Null writes nothing, so a missing body or else block needs no test by the caller.
void Script_GenStatement(ScriptGenOutput* out, ScriptStatement* statement) {
  if (!statement) return;
  switch (statement->kind) {
    case ScriptStatementKind::Block:
      for (ScriptStatement* s : statement->statements) Script_GenStatement(out, s);
      return;
    case ScriptStatementKind::Expression:
      // Has to come before Script_GenExpression, which would write a PUSH 0 for a null expression.
      if (!statement->expression) return;
      Script_GenExpression(out, statement->expression);
      WriteSimple(out, QVM_POP);
      return;
    // The condition is written once, after WL, and the BRA at the end of the body returns there to
    // test it again; BF leaves through WE.
    case ScriptStatementKind::While: {
      u32 id = NewLabelId(out);
      WriteLabel(out, "WL", id);
      Script_GenExpression(out, statement->condition);
      WriteBranch(out, QVM_BF, "WE", id);
      Script_GenStatement(out, statement->body);
      WriteBranch(out, QVM_BRA, "WL", id);
      WriteLabel(out, "WE", id);
      return;
    }
    // Every taken branch ends with a BRA to the one IF label, while each failed condition goes on
    // to the next EL. With an else-if, an else and ids 1 and 2, the labels come in the order
    // EL00000001, EL00000002, IF00000001.
    case ScriptStatementKind::If: {
      u32 id = NewLabelId(out);
      Script_GenExpression(out, statement->condition);
      WriteBranch(out, QVM_BF, "EL", id);
      Script_GenStatement(out, statement->body);
      WriteBranch(out, QVM_BRA, "IF", id);
      // Holds the id of the EL label that a BF already targets but that is not yet placed. The
      // last one is placed after the loop even without an else block, so that branch always has a
      // destination.
      u32 previous = id;
      for (ScriptStatement* entry : statement->elseIfs) {
        u32 entryId = NewLabelId(out);
        WriteLabel(out, "EL", previous);
        Script_GenExpression(out, entry->condition);
        WriteBranch(out, QVM_BF, "EL", entryId);
        Script_GenStatement(out, entry->body);
        WriteBranch(out, QVM_BRA, "IF", id);
        previous = entryId;
      }
      WriteLabel(out, "EL", previous);
      Script_GenStatement(out, statement->elseBlock);
      WriteLabel(out, "IF", id);
      return;
    }
    default:
      Script_GenError("Internal error: Unknown statement block type.");
  }
}

namespace {

// Parses and writes the whole text; the number of parse errors (0 or 1: the generation
// stops at the first failing statement). The final BRK is written in every case.
u32 GenerateText(const char* text, u32 size, ScriptGenOutput* out) {
  if (!g_gen.mnemonicsBuilt) BuildMnemonics();
  u32 errors = 0;
  ScriptTextSource source(text ? text : "", text ? size : 0);
  // Frees the tree at the end of each pass and also on the break after a failed parse, when a
  // partly built tree may be left in it.
  struct TreeGuard {
    ScriptStatement* tree = nullptr;
    ~TreeGuard() { Script_FreeBlock(tree); }
  };
  for (;;) {
    // A false result here ends the loop without counting an error; only a failed Script_ParseBlock
    // counts.
    if (!Script_NextToken(&source.lexer, nullptr)) break;
    TreeGuard guard;
    if (!Script_ParseBlock(&source.lexer, &guard.tree)) {
      ++errors;
      break;
    }
    Script_GenStatement(out, guard.tree);
  }
  WriteSimple(out, QVM_BRK);
  return errors;
}

}  // namespace

// Appends to the string without clearing it. After a parse error it still holds the code of the
// statements before the failing one and the final BRK, so the returned count has to be checked.
u32 Script_GenerateAssemblyText(const char* source, u32 size, std::string* text) {
  BuildMnemonics();
  g_gen.errorCount = 0;
  Script_ClearErrorFlag();
  ScriptGenOutput out;
  out.text = text;
  g_gen.errorCount += GenerateText(source, size, &out);
  return g_gen.errorCount;
}

u32 Script_GenerateAssembly(const char* qasPath, ScriptRecord* record) {
  // The old output goes first, so a generation that ends in a fatal error cannot leave an earlier
  // result to be taken for the new one.
  FS_Delete(qasPath);
  BuildMnemonics();
  g_gen.errorCount = 0;
  Script_ClearErrorFlag();
  if (g_gen.progressHook) g_gen.progressHook(qasPath);
  // The text is made whole before the file is opened, so that an error that ends the
  // program half-way leaves no partial file behind.
  std::string text;
  ScriptGenOutput out;
  out.text = &text;
  // A null record is generated as empty source, giving a file with just the final BRK. A parse
  // error does not stop the writing below either; it shows only in the returned count.
  g_gen.errorCount += GenerateText(record ? record->sourceText : nullptr, record ? record->sourceSize : 0, &out);
  FSFile* file = FS_Open(qasPath, "w");
  if (!file) Script_GenError("Failed to open file '%s' for writing.", qasPath);
  // The result is kept until the file is closed, because Script_GenError does not return and
  // FS_GetError needs the file still open.
  bool ok = FS_Write(file, text.data(), (u32)text.size()) == text.size() && !FS_GetError(file);
  FS_Close(file);
  if (!ok) Script_GenError("Failed to write file '%s'.", qasPath);
  return g_gen.errorCount;
}
