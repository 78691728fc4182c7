// The code generator: turns script source, one top-level statement at a time, into ".qas"
// assembly text for the QVM assembler. Call arguments are not evaluated before a call: each
// becomes a code block placed after the CALL and jumped over, which the called function runs
// whenever it asks for that argument.
//
// Text format, one item a line, each ended by LF: an instruction is its mnemonic in a field
// of 19 characters (11 blanks, the mnemonic, blanks) and the operand text; a label is its name
// and ":"; a long CALL operand list goes on over lines that start with 20 blanks.
//
// Labels are a prefix and eight hexadecimal digits taken from a counter of the file, so they
// are unique within one file whatever the addresses of the tree nodes.
#pragma once
#include <string>

#include "core/types.h"

struct ScriptExprNode;
struct ScriptStatement;
struct ScriptRecord;

constexpr u32 SCRIPT_GEN_MNEMONIC_FIELD = 19;
constexpr u32 SCRIPT_GEN_MNEMONIC_INDENT = 11;
constexpr u32 SCRIPT_GEN_CONTINUATION_INDENT = 20;
constexpr u32 SCRIPT_GEN_LABELS_PER_LINE = 5;
// The assembler reads names of at most 127 characters and tokens of at most 700; string
// literals are written in pieces of at most this many characters of escaped text, joined by
// ADD, so that no token is cut.
constexpr u32 SCRIPT_GEN_MAX_NAME = 127;
constexpr u32 SCRIPT_GEN_STRING_PIECE = 480;

using ScriptGenTextHook = void (*)(const char* text);

// Where generated text goes (the file is written whole once the text is complete), and the
// label counter of the file being generated.
struct ScriptGenOutput {
  std::string* text = nullptr;
  u32 labelCounter = 0;
};

// Writes the assembly of the record's source to the ".qas" path; the number of errors (0 on
// success). A parse error stops at the failing statement.
u32 Script_GenerateAssembly(const char* qasPath, ScriptRecord* record);
// The same into a string (no file involved).
u32 Script_GenerateAssemblyText(const char* source, u32 size, std::string* out);

void Script_GenStatement(ScriptGenOutput* out, ScriptStatement* statement);
void Script_GenExpression(ScriptGenOutput* out, ScriptExprNode* tree);

void Script_GenWriteMnemonic(u32 opcode, ScriptGenOutput* out);
void Script_GenWriteNewline(ScriptGenOutput* out);
void Script_GenWriteText(ScriptGenOutput* out, const char* text);
void Script_GenWriteIndent(ScriptGenOutput* out);
void Script_GenWriteString(ScriptGenOutput* out, const char* text, u32 length);
void Script_GenWriteInt(ScriptGenOutput* out, i32 value);
void Script_GenWriteReal(ScriptGenOutput* out, f64 value);
// prefix + eight upper-case hexadecimal digits of id.
void Script_GenLabelName(char* buffer, u32 size, const char* prefix, u32 id);

// A string operand: in double quotes, with tab, LF, CR, double quote and backslash written
// as \t \n \r \" \\ (the assembler's escapes), so the compiled string equals the source's.
void Script_GenQuoteString(std::string* out, const char* text, u32 length);
// A real operand in fixed notation with at least six decimals and as many more as the
// single-precision value needs to read back unchanged. False for an infinite or NaN value
// and for one beyond the single-precision range.
bool Script_GenFormatReal(char* buffer, u32 size, f64 value);

// Counts the error and ends the program with the fatal error showing the text.
[[noreturn]] void Script_GenError(const char* format, ...) __attribute__((format(printf, 1, 2)));
u32 Script_GenGetErrorCount();
// Clears the hooks and the error count (part of the script system's start-up).
void Script_GenInit();
void Script_GenSetHooks(ScriptGenTextHook error, ScriptGenTextHook progress);
