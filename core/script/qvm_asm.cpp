/*
 * Turns assembler source text into a whole program image in the format that qvm.h describes. One
 * pass over the tokens defines labels and hands each mnemonic to its encoder in the assemble
 * column of the opcode matrix; the encoder reads its own operands and appends bytes to the code
 * held in QVMAsmState. Label addresses and argument counts first go out as zero words with a note
 * of their place, and are patched after the last token. Names and strings gather in tables without
 * duplicates, and the header, tables and code are joined only once patching is done. Errors end in
 * Sys_Fatal, so code after an error call relies on not being reached.
 */
#include "core/script/qvm_asm.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "core/error.h"
#include "core/file.h"
#include "core/resource.h"
#include "core/script/qvm.h"
#include "core/util/pattern.h"

namespace {

struct TokenRule {
  const char* pattern;
  i32 id;
  // When true, a match ends the search, so a later rule cannot win even with a longer match. This
  // is why the label rule stands before the name rule and the real rule before the integer rule:
  // "loop:" is one label, and "-1.5" is not cut to "-1".
  bool acceptAtOnce;
};

// Tried in this order. The string rule takes backslash escapes (a backslash and any
// character) between runs of other characters; names may start with '_' (the system's own
// "_Script_SetWarningLevel").
constexpr TokenRule kRules[] = {
    {"[ \\t\\n\\r]+", QVMASM_TOKEN_BLANK, true},
    {"\"[~\\\\\"]*(\\\\.[~\\\\\"]*)*\"", QVMASM_TOKEN_STRING, true},
    {"[a-zA-Z_][a-zA-Z0-9_]*:", QVMASM_TOKEN_LABEL, true},
    {"-?[0-9]+/.[0-9]+", QVMASM_TOKEN_REAL, true},
    {",", QVMASM_TOKEN_COMMA, true},
    {"/(", QVMASM_TOKEN_OPEN, true},
    {"/)", QVMASM_TOKEN_CLOSE, true},
    {"0x[0-9a-fA-F]+", QVMASM_TOKEN_HEX, true},
    {"[0-9a-zA-Z]+:", QVMASM_TOKEN_NUMBERED_LABEL, true},
    {"@[0-9a-zA-Z]+", QVMASM_TOKEN_ADDRESS, true},
    {"[a-zA-Z_][a-zA-Z0-9_.]*", QVMASM_TOKEN_NAME, false},
    {"-?[0-9]+", QVMASM_TOKEN_INT, false},
};
constexpr u32 kRuleCount = sizeof kRules / sizeof *kRules;

struct CompiledRules {
  PatternNodes nodes[kRuleCount];
  PatternClasses classes[kRuleCount];
};

// The patterns are compiled once, on the first token, into static storage, so the pointer stays
// valid for the rest of the run. A rule that does not compile is fatal at that moment, whatever
// the source text holds.
const CompiledRules* Rules() {
  static CompiledRules* rules = [] {
    static CompiledRules compiled;
    for (u32 i = 0; i < kRuleCount; ++i)
      if (!Pattern_Compile(&compiled.nodes[i], &compiled.classes[i], kRules[i].pattern))
        Sys_Fatal("QVMAsm: bad token rule %s", kRules[i].pattern);
    return &compiled;
  }();
  return rules;
}

struct Token {
  std::string text;
  i32 id = QVMASM_TOKEN_NONE;
};

// A 32-bit word in the code that waits for a label. The patch stores the label's address minus
// base: base is 0 for CALL arguments, which hold absolute code offsets, and the address of the
// next instruction for branches.
struct LabelRef {
  u32 position;
  u32 base;
};

// Made on the first mention, whether that is a use or the definition, so forward and backward
// references take the same path. The address means nothing until defined is true.
struct Label {
  bool defined = false;
  u32 address = 0;
  std::vector<LabelRef> refs;
};

// A word already emitted at this code offset, to be overwritten with the value after the pass.
struct Fixup {
  u32 position;
  u32 value;
};

}  // namespace

struct QVMAsmState {
  const char* text = nullptr;
  u32 size = 0;
  u32 cursor = 0;
  u32 line = 1;
  i32 errors = 0;
  std::vector<u8> code;  // pc is its size
  std::unordered_map<std::string, Label> labels;
  // Holds each name once, added together with its entry in labels. Walking it instead of the hash
  // map makes the first unknown label reported the same on every run.
  std::vector<std::string> labelOrder;  // patched in order of first mention
  std::vector<std::string> names;
  // Maps a text to its position in the list above. Both must change together, which AddTo does.
  std::unordered_map<std::string, u32> nameIndex;
  std::vector<std::string> strings;
  std::unordered_map<std::string, u32> stringIndex;
  std::vector<Fixup> fixups;
  // The instruction being assembled, set before its encoder runs so that BadOperand can name it.
  const char* mnemonic = "";
};

namespace {

u32 Pc(const QVMAsmState* s) { return static_cast<u32>(s->code.size()); }

void Emit8(QVMAsmState* s, u8 v) { s->code.push_back(v); }
void Emit16(QVMAsmState* s, u16 v) {
  Emit8(s, static_cast<u8>(v));
  Emit8(s, static_cast<u8>(v >> 8));
}
void Emit32(QVMAsmState* s, u32 v) {
  for (int i = 0; i < 4; ++i) Emit8(s, static_cast<u8>(v >> (8 * i)));
}
// Overwrites four bytes in little-endian order and never grows the vector, so the word must have
// been emitted or reserved before.
void Put32(std::vector<u8>& v, u32 at, u32 value) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<u8>(value >> (8 * i));
}

// The next token: the best rule match at the cursor. The end of the text gives none; text
// that no rule takes is an error.
bool NextToken(QVMAsmState* s, Token* token) {
  if (s->cursor >= s->size) return false;
  const char* at = s->text + s->cursor;
  const CompiledRules* rules = Rules();
  i32 best = -1;
  i32 bestLength = 0;
  for (u32 i = 0; i < kRuleCount; ++i) {
    i32 length = 0, regions = 0;
    if (!Pattern_Match(&length, &regions, at, &rules->nodes[i], &rules->classes[i], false))
      continue;
    // On equal length the later rule wins. That matters only for rules that do not accept at once,
    // since the others leave the loop here.
    if (length > 0 && length >= bestLength) {
      best = static_cast<i32>(i);
      bestLength = length;
      if (kRules[i].acceptAtOnce) break;
    }
  }
  if (best < 0) {
    // At most 40 characters of the remaining text are quoted, to keep the message short.
    std::string rest(at, std::min<size_t>(std::strlen(at), 40));
    QVMAsm_Error(s, "Unknown token in line %u: '%s'", s->line, rest.c_str());
  }
  token->text.assign(at, static_cast<size_t>(bestLength));
  token->id = kRules[best].id;
  // A token can span lines, as a run of blanks does, so every newline in it counts. An error
  // raised after a token was read therefore gives the line where that token ends.
  for (i32 k = 0; k < bestLength; ++k)
    if (at[k] == '\n') ++s->line;
  s->cursor += static_cast<u32>(bestLength);
  return true;
}

bool NextSignificantToken(QVMAsmState* s, Token* token) {
  while (NextToken(s, token))
    if (token->id != QVMASM_TOKEN_BLANK) return true;
  // At the end of the text the token is emptied, so an encoder that still wants an operand reports
  // an empty text and not the previous token.
  token->text.clear();
  token->id = QVMASM_TOKEN_NONE;
  return false;
}

[[noreturn]] void BadOperand(QVMAsmState* s, const Token& token) {
  QVMAsm_Error(s, "Bad operand for %s in line %u: '%s'", s->mnemonic, s->line,
               token.text.c_str());
}

Label& FindLabel(QVMAsmState* s, const std::string& name) {
  auto it = s->labels.find(name);
  if (it == s->labels.end()) {
    s->labelOrder.push_back(name);
    it = s->labels.emplace(name, Label{}).first;
  }
  return it->second;
}

void DefineLabel(QVMAsmState* s, const std::string& name) {
  if (name.size() > QVMASM_MAX_NAME) QVMAsm_Error(s, "Label too long: '%s'", name.c_str());
  Label& label = FindLabel(s, name);
  if (label.defined) QVMAsm_Error(s, "Duplicate label: '%s'", name.c_str());
  label.defined = true;
  // The address of whatever is emitted next; the label itself takes no bytes.
  label.address = Pc(s);
}

void AddLabelRef(QVMAsmState* s, const std::string& name, u32 position, u32 base) {
  if (name.size() > QVMASM_MAX_NAME) QVMAsm_Error(s, "Label too long: '%s'", name.c_str());
  FindLabel(s, name).refs.push_back({position, base});
}

// Gives the number of a text, adding it at the end of the list if it is new. Numbers follow first
// use and never change afterwards, so they can be written into the code at once.
u32 AddTo(std::vector<std::string>& list, std::unordered_map<std::string, u32>& index,
          const std::string& text) {
  auto it = index.find(text);
  if (it != index.end()) return it->second;
  u32 n = static_cast<u32>(list.size());
  list.push_back(text);
  index.emplace(text, n);
  return n;
}

// One of the three widths of an indexed push.
void EmitIndexed(QVMAsmState* s, u32 index, u8 op8, u8 op16, u8 op32) {
  if (index < 256) {
    Emit8(s, op8);
    Emit8(s, static_cast<u8>(index));
  } else if (index < 65536) {
    Emit8(s, op16);
    Emit16(s, static_cast<u16>(index));
  } else {
    Emit8(s, op32);
    Emit32(s, index);
  }
}

// Takes the text only if all of it is a decimal number that fits 64 bits. Base 10 is fixed, so
// "010" is ten; the caller checks the narrower 32-bit range.
bool ParseInt(const std::string& text, i64* value) {
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != 0) return false;
  *value = v;
  return true;
}

// ---- encoders (the assemble column of the opcode matrix); each gives the length ----

QVMAsmState* StateOf(void* a) { return static_cast<QVMAsmState*>(a); }

i32 EncodeSimple(void* a, void*, u32 code) {
  Emit8(StateOf(a), static_cast<u8>(code));
  return 1;
}

// Serves the push mnemonics for numbers, strings and names alike and ignores which one was
// written: the operand alone picks the opcode. "PUSHB 300" gives PUSHW with the bytes 2C 01, three
// bytes in all.
i32 EncodePush(void* a, void*, u32) {
  QVMAsmState* s = StateOf(a);
  u32 start = Pc(s);
  Token t;
  if (!NextSignificantToken(s, &t)) BadOperand(s, t);
  switch (t.id) {
    case QVMASM_TOKEN_INT: {
      i64 v = 0;
      if (!ParseInt(t.text, &v) || v < INT32_MIN || v > INT32_MAX) BadOperand(s, t);
      if (v == 0) Emit8(s, QVM_PUSH0);
      else if (v == 1) Emit8(s, QVM_PUSH1);
      else if (v == -1) Emit8(s, QVM_PUSHM);
      else if (v >= -128 && v <= 127) {
        Emit8(s, QVM_PUSHB);
        Emit8(s, static_cast<u8>(static_cast<i8>(v)));
      } else if (v >= -32768 && v <= 32767) {
        Emit8(s, QVM_PUSHW);
        Emit16(s, static_cast<u16>(static_cast<i16>(v)));
      } else {
        Emit8(s, QVM_PUSH);
        Emit32(s, static_cast<u32>(static_cast<i32>(v)));
      }
      break;
    }
    case QVMASM_TOKEN_REAL: {
      f64 d = std::strtod(t.text.c_str(), nullptr);
      f32 f = static_cast<f32>(d);
      // A literal too large for a 32-bit float is refused here.
      if (!std::isfinite(f)) BadOperand(s, t);
      // These compare after rounding to 32 bits, and -0.0 equals 0.0, so it also becomes PUSH0.
      // The three one-byte opcodes are shared with the integers 0, 1 and -1.
      if (f == 0.0f) Emit8(s, QVM_PUSH0);
      else if (f == 1.0f) Emit8(s, QVM_PUSH1);
      else if (f == -1.0f) Emit8(s, QVM_PUSHM);
      else {
        u32 bits;
        std::memcpy(&bits, &f, 4);
        Emit8(s, QVM_PUSHF);
        Emit32(s, bits);
      }
      break;
    }
    case QVMASM_TOKEN_STRING: {
      char text[QVMASM_MAX_STRING + 1];
      // The token rule has already ensured both quotes, so failure can only mean that the text
      // does not fit.
      if (!QVMAsm_UnquoteString(text, sizeof text, t.text.c_str()))
        QVMAsm_Error(s, "String too long in line %u", s->line);
      // The lookup uses the text after escapes are resolved, so two spellings of the same string
      // share one entry.
      u32 index = AddTo(s->strings, s->stringIndex, text);
      EmitIndexed(s, index, QVM_PUSHSIB, QVM_PUSHSIW, QVM_PUSHSI);
      break;
    }
    case QVMASM_TOKEN_NAME: {
      if (t.text.size() > QVMASM_MAX_NAME) QVMAsm_Error(s, "Name too long: '%s'", t.text.c_str());
      u32 index = AddTo(s->names, s->nameIndex, t.text);
      EmitIndexed(s, index, QVM_PUSHIIB, QVM_PUSHIIW, QVM_PUSHII);
      break;
    }
    default:
      BadOperand(s, t);
  }
  return static_cast<i32>(Pc(s) - start);
}

bool AddressValue(const Token& t, u32* value) {
  return t.id == QVMASM_TOKEN_ADDRESS && QVMAsm_ParseHex(t.text.c_str(), value);
}

// The displacement counts from the end of this five-byte instruction. A branch at 20 to a label at
// 10 stores 10 - 25 = -15, which the unsigned subtraction wraps to the right 32-bit pattern,
// FFFFFFF1.
i32 EncodeBranch(void* a, void*, u32 code) {
  QVMAsmState* s = StateOf(a);
  u32 pc = Pc(s);
  Token t;
  if (!NextSignificantToken(s, &t)) BadOperand(s, t);
  u32 address = 0;
  Emit8(s, static_cast<u8>(code));
  if (t.id == QVMASM_TOKEN_NAME) {
    AddLabelRef(s, t.text, pc + 1, pc + 5);
    Emit32(s, 0);
  } else if (AddressValue(t, &address)) {
    // An "@" operand is an absolute code offset and needs no patch: "@1F" in a branch at 0x10
    // stores 31 - 16 - 5 = 10.
    Emit32(s, address - pc - 5);
  } else {
    BadOperand(s, t);
  }
  return 5;
}

// Reads "(a, b, ...)" and emits the opcode, a count word and one absolute offset per argument
// block; two arguments take 5 + 8 = 13 bytes. An empty list is allowed and gives count 0.
i32 EncodeCall(void* a, void*, u32 code) {
  QVMAsmState* s = StateOf(a);
  u32 pc = Pc(s);
  Token t;
  if (!NextSignificantToken(s, &t) || t.id != QVMASM_TOKEN_OPEN) BadOperand(s, t);
  Emit8(s, static_cast<u8>(code));
  Emit32(s, 0);  // the count, set by a fixup
  u32 count = 0;
  if (!NextSignificantToken(s, &t)) BadOperand(s, t);
  if (t.id != QVMASM_TOKEN_CLOSE) {
    for (;;) {
      u32 address = 0;
      if (t.id == QVMASM_TOKEN_NAME) {
        AddLabelRef(s, t.text, Pc(s), 0);
        Emit32(s, 0);
      } else if (AddressValue(t, &address)) {
        Emit32(s, address);
      } else {
        BadOperand(s, t);
      }
      ++count;
      if (!NextSignificantToken(s, &t)) BadOperand(s, t);
      if (t.id == QVMASM_TOKEN_CLOSE) break;
      // After a comma another argument must follow: in "(a,)" the closing bracket comes round as
      // an operand and is refused.
      if (t.id != QVMASM_TOKEN_COMMA || !NextSignificantToken(s, &t)) BadOperand(s, t);
    }
  }
  s->fixups.push_back({pc + 1, count});
  return static_cast<i32>(5 + 4 * count);
}

void InstallEncoders() {
  // The plain one-byte encoder goes into every slot first and the loops below replace some of
  // them, so this order must stay.
  for (u32 op = 0; op < QVM_OPCODE_COUNT; ++op)
    QVM_SetOpcodeHandler(op, QVM_SLOT_ASSEMBLE, EncodeSimple);
  for (u32 op : {QVM_PUSH, QVM_PUSHB, QVM_PUSHW, QVM_PUSHF, QVM_PUSHS, QVM_PUSHSI, QVM_PUSHSIB,
                 QVM_PUSHSIW, QVM_PUSHI, QVM_PUSHII, QVM_PUSHIIB, QVM_PUSHIIW})
    QVM_SetOpcodeHandler(op, QVM_SLOT_ASSEMBLE, EncodePush);
  for (u32 op : {QVM_BRA, QVM_BF, QVM_BT}) QVM_SetOpcodeHandler(op, QVM_SLOT_ASSEMBLE, EncodeBranch);
  QVM_SetOpcodeHandler(QVM_CALL, QVM_SLOT_ASSEMBLE, EncodeCall);
}

// Appends an offset table and then its text, and fills four header words in a row starting at
// tableField: table offset, text offset, table size, text size. For "ab" and "c" the entries are 0
// and 3, the table size is 8 and the text size 5. The header must already be in the image, and
// places are kept as offsets because the vector may move as it grows.
void WriteTable(std::vector<u8>& image, const std::vector<std::string>& list, u32 tableField) {
  u32 tableAt = static_cast<u32>(image.size());
  image.resize(image.size() + 4 * list.size());
  u32 textAt = static_cast<u32>(image.size());
  u32 offset = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    Put32(image, tableAt + 4 * static_cast<u32>(i), offset);
    image.insert(image.end(), list[i].begin(), list[i].end());
    image.push_back(0);
    offset += static_cast<u32>(list[i].size() + 1);
  }
  Put32(image, tableField, tableAt);
  Put32(image, tableField + 4, textAt);
  Put32(image, tableField + 8, 4 * static_cast<u32>(list.size()));
  Put32(image, tableField + 12, offset);
}

}  // namespace

// The state may be null when no assembly is under way. BadOperand is marked noreturn on the
// strength of this call, so Sys_Fatal must not come back.
void QVMAsm_Error(QVMAsmState* state, const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (state) ++state->errors;
  // The finished message goes in as an argument, not as the format, because quoted source text may
  // contain percent signs.
  Sys_Fatal("%s", text);
}

// Strips the quotes and resolves escapes; an unknown escape gives the character itself, so \" is a
// quote. The size includes the terminating zero. On false, out may hold an unterminated part of
// the text.
bool QVMAsm_UnquoteString(char* out, u32 size, const char* token) {
  size_t len = std::strlen(token);
  if (size == 0 || len < 2 || token[0] != '"' || token[len - 1] != '"') return false;
  u32 o = 0;
  for (size_t i = 1; i + 1 < len; ++i) {
    char c = token[i];
    // The second test makes sure the escaped character lies before the closing quote; a backslash
    // standing right against that quote is kept as it is.
    if (c == '\\' && i + 2 < len) {
      char e = token[++i];
      c = e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
    }
    if (o + 1 >= size) return false;
    out[o++] = c;
  }
  out[o] = 0;
  return true;
}

// Accepts an optional "@" or "0x" prefix, then hex digits to the very end. No digits, another
// character or a value above 32 bits gives false and leaves the output unchanged.
bool QVMAsm_ParseHex(const char* text, u32* value) {
  if (*text == '@') ++text;
  else if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  u64 v = 0;
  int digits = 0;
  for (; *text; ++text, ++digits) {
    int d;
    if (*text >= '0' && *text <= '9') d = *text - '0';
    else if (*text >= 'a' && *text <= 'f') d = *text - 'a' + 10;
    else if (*text >= 'A' && *text <= 'F') d = *text - 'A' + 10;
    else return false;
    v = v * 16 + static_cast<u64>(d);
    // Checked after each digit, so the 64-bit sum cannot overflow however long the text is.
    if (v > 0xFFFFFFFFu) return false;
  }
  if (digits == 0) return false;
  *value = static_cast<u32>(v);
  return true;
}

// Only the assemble column: the other columns (execute, name, disassemble) may be filled
// already and stay as they are.
void QVMAsm_Init() { InstallEncoders(); }

i32 QVMAsm_AssembleText(const char* text, u32 size, std::vector<u8>* image) {
  // Repeated for each assembly, because QVM_InitOpcodeMatrix resets every slot and may have run
  // since QVMAsm_Init.
  InstallEncoders();
  // Our own terminated copy: a source served from a container need not end in a zero byte.
  std::string source(text, size);
  QVMAsmState state;
  QVMAsmState* s = &state;
  s->text = source.c_str();
  s->size = size;  // a zero byte inside lexes as nothing: an unknown token

  Token t;
  while (NextSignificantToken(s, &t)) {
    if (t.id == QVMASM_TOKEN_LABEL) {
      DefineLabel(s, t.text.substr(0, t.text.size() - 1));
    } else if (t.id == QVMASM_TOKEN_NAME) {
      // Mnemonics match in any case, while label names and operand names keep theirs. The
      // uppercase form is a copy, so the error below shows the source's own spelling.
      std::string upper = t.text;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      u32 op = 0;
      while (op < QVM_OPCODE_COUNT && upper != QVM_GetOpcodeName(op)) ++op;
      if (op == QVM_OPCODE_COUNT) QVMAsm_Error(s, "Unknown opcode: %s\n", t.text.c_str());
      s->mnemonic = QVM_GetOpcodeName(op);
      u32 before = Pc(s);
      i32 length = QVM_CallOpcodeHandler(op, QVM_SLOT_ASSEMBLE, s, nullptr);
      // Each encoder must report exactly the bytes it appended, or assembly stops here.
      if (length < 0 || Pc(s) - before != static_cast<u32>(length))
        QVMAsm_Error(s, "INTERNAL ERROR: QVMAsm bin file size does not match computed program size!!!");
    }
    // Other tokens (numbered labels, stray punctuation) are skipped.
  }

  for (const std::string& name : s->labelOrder) {
    const Label& label = s->labels[name];
    for (const LabelRef& ref : label.refs) {
      // Only a label that is used must be defined; one that is defined but never used has no
      // references and passes.
      if (!label.defined)
        QVMAsm_Error(s, "Unknown label '%s' at PC:%08x\n", name.c_str(), ref.position);
      Put32(s->code, ref.position, label.address - ref.base);
    }
  }
  for (const Fixup& f : s->fixups) Put32(s->code, f.position, f.value);

  std::vector<u8>& out = *image;
  // Header words not set below stay 0, which for both stack sizes asks for the loader's defaults.
  out.assign(QVM_HEADER_SIZE, 0);
  std::memcpy(out.data(), QVM_MAGIC, 4);
  Put32(out, QVM_HDR_VERSION, QVM_VERSION);
  Put32(out, QVM_HDR_REVISION, QVM_FORMAT_REVISION);
  // Each part's offset is read from the image's size as it grows, so the order of these calls is
  // the file layout: names, strings, code.
  WriteTable(out, s->names, QVM_HDR_NAME_TABLE);
  WriteTable(out, s->strings, QVM_HDR_STRING_TABLE);
  Put32(out, QVM_HDR_CODE, static_cast<u32>(out.size()));
  Put32(out, QVM_HDR_CODE_SIZE, Pc(s));
  out.insert(out.end(), s->code.begin(), s->code.end());
  return s->errors;
}

i32 QVMAsm_Assemble(const char* qvmPath, const char* qasPath) {
  if (!Resource_Exists(qasPath))
    QVMAsm_Error(nullptr, "Failed to load assembler source file: '%s'", qasPath);
  // The source changes with every compilation: do not leave it registered.
  u32 size = 0;
  const char* text = static_cast<const char*>(Resource_Load(qasPath, &size));
  std::vector<u8> image;
  i32 errors = QVMAsm_AssembleText(text, size, &image);
  // The image holds its own bytes by now, so the source can be released before the result is
  // looked at.
  Resource_Unload(qasPath);
  if (errors) return errors;

  // Written only now, whole: a failed assembly never touches the old program.
  FSFile* file = FS_Open(qvmPath, "w");
  if (!file) QVMAsm_Error(nullptr, "Failed to open file '%s' for writing.", qvmPath);
  u32 written = FS_Write(file, image.data(), static_cast<u32>(image.size()));
  FS_Close(file);
  // A short write leaves a cut-off program, so the file is deleted after closing and before the
  // error is raised.
  if (written != image.size()) {
    FS_Delete(qvmPath);
    QVMAsm_Error(nullptr, "Failed to write file '%s'.", qvmPath);
  }
  return 0;
}
