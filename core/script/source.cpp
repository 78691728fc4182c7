/*
 * Turns script text into tokens in two layers. A ScriptReader copies the source line by line into
 * its own buffer, cutting comments and counting lines, and a ScriptLexer takes tokens from that
 * buffer through the reader's cursor, asking for another line when the current one is used up.
 * Tokens that were put back are served before new text is read. Token text lives in a single
 * buffer of the lexer, so it lasts until the next token is fetched. The reader must be open before
 * the lexer uses it, and ScriptTextSource ties both to one lifetime.
 */
#include "core/script/source.h"

#include <cstring>

#include "core/memory.h"
#include "core/script/symbols.h"
#include "core/util/text.h"

namespace {

// A zero byte counts as a line end, so an empty buffer reads as a finished line and zero bytes
// within the source are skipped like line breaks.
bool IsLineEnd(char c) { return c == 0 || c == '\r' || c == '\n'; }

// Cuts a "//" comment outside double-quoted strings (a backslash protects the next character
// inside a string).
void StripComment(char* line) {
  bool inString = false;
  for (char* p = line; *p; ++p) {
    if (inString) {
      // Testing p[1] keeps a backslash at the very end of the line from carrying the scan past the
      // terminator.
      if (*p == '\\' && p[1]) {
        ++p;
      } else if (*p == '"') {
        inString = false;
      }
    } else if (*p == '"') {
      inString = true;
    } else if (p[0] == '/' && p[1] == '/') {
      *p = 0;
      return;
    }
  }
}

// The op numbers are also used outside the table: Script_ClassifyKeyword tests 31 and 32 for the
// braces, so a renumbering must cover both places.
struct OperatorEntry {
  const char* text;
  ScriptTokenClass tokenClass;
  u32 op;
};

// Two-character forms first: they win over their one-character prefixes.
constexpr OperatorEntry kOperators[] = {
    {"<<", ScriptTokenClass::Operator, 11}, {">>", ScriptTokenClass::Operator, 12},
    {"==", ScriptTokenClass::Operator, 14}, {"!=", ScriptTokenClass::Operator, 15},
    {"<=", ScriptTokenClass::Operator, 18}, {">=", ScriptTokenClass::Operator, 19},
    {"||", ScriptTokenClass::Operator, 27}, {"&&", ScriptTokenClass::Operator, 28},
    {"+", ScriptTokenClass::Operator, 1},   {"-", ScriptTokenClass::Operator, 2},
    {"*", ScriptTokenClass::Operator, 5},   {"/", ScriptTokenClass::Operator, 6},
    {"|", ScriptTokenClass::Operator, 8},   {"^", ScriptTokenClass::Operator, 9},
    {"&", ScriptTokenClass::Operator, 10},  {"<", ScriptTokenClass::Operator, 16},
    {">", ScriptTokenClass::Operator, 17},  {"(", ScriptTokenClass::Operator, 21},
    {",", ScriptTokenClass::Operator, 24},  {"=", ScriptTokenClass::Operator, 25},
    {"~", ScriptTokenClass::Prefix, 13},    {"!", ScriptTokenClass::Prefix, 20},
    {"?", ScriptTokenClass::Conditional, 29}, {":", ScriptTokenClass::Conditional, 30},
    {")", ScriptTokenClass::Terminator, 22}, {";", ScriptTokenClass::Terminator, 23},
    {"{", ScriptTokenClass::Terminator, 31}, {"}", ScriptTokenClass::Terminator, 32},
};

// Leaves an empty token as the current one and marks the end. The buffer is tested first because
// Script_NextToken also comes here when the lexer has none.
void SetNoToken(ScriptLexer* lexer, ScriptToken* token) {
  lexer->current = ScriptToken{};
  if (lexer->textBuffer && lexer->textBufferSize) lexer->textBuffer[0] = 0;
  lexer->current.text = lexer->textBuffer;
  lexer->atEnd = true;
  if (token && token != &lexer->current) *token = lexer->current;
}

}  // namespace

// The source text is referenced, not copied, so it must outlive the reader. The line buffer
// allocated here is given back by Script_CloseReader.
void Script_InitReader(ScriptReader* reader, const char* text, u32 size, ScriptLineCallback callback) {
  *reader = ScriptReader{};
  reader->lineBufferSize = Script_GetLineBufferSize();
  // The minimum also keeps the unsigned "lineBufferSize - 2" in Script_ReadLine from wrapping
  // around.
  if (reader->lineBufferSize < 16) reader->lineBufferSize = 16;
  reader->lineBuffer = static_cast<char*>(Mem_Alloc(reader->lineBufferSize, 1));
  // An empty line with the cursor on its terminator makes the first Script_ReadLine fetch text at
  // once.
  reader->lineBuffer[0] = 0;
  reader->cursor = reader->lineBuffer;
  // A UTF-8 byte-order mark, as editors on other systems write it, is not part of the text.
  if (text && size >= 3 && (u8)text[0] == 0xEF && (u8)text[1] == 0xBB && (u8)text[2] == 0xBF) {
    text += 3;
    size -= 3;
  }
  reader->source = text;
  reader->sourceSize = text ? size : 0;
  reader->callback = callback;
}

void Script_OpenReader(ScriptReader* reader, const char* text, u32 size) {
  Script_InitReader(reader, text, size, Script_ReadLine);
}

// Clearing both pointers makes a second close harmless and lets Script_NextToken report the end
// instead of reading freed memory.
void Script_CloseReader(ScriptReader* reader) {
  if (reader->lineBuffer) Mem_Free(reader->lineBuffer);
  reader->lineBuffer = nullptr;
  reader->cursor = nullptr;
}

bool Script_ReaderNextLine(ScriptReader* reader) {
  return reader->callback ? reader->callback(reader) : false;
}

bool Script_ReadLine(ScriptReader* reader) {
  if (!reader->lineBuffer) return false;
  // A line that still has unread characters is kept; the call succeeds without advancing in the
  // source.
  if (!IsLineEnd(*reader->cursor)) return true;
  if (reader->sourcePosition >= reader->sourceSize) return false;

  const u32 limit = reader->lineBufferSize - 2;
  const char* src = reader->source;
  u32 pos = reader->sourcePosition;
  u32 n = 0;
  while (pos < reader->sourceSize && !IsLineEnd(src[pos]) && n < limit) {
    reader->lineBuffer[n++] = src[pos++];
  }
  reader->lineBuffer[n] = 0;
  // Zero-based, and taken before the line breaks below are counted, so it names the line just
  // copied.
  reader->currentLine = reader->lineCounter;

  // A line that exactly fills the buffer and ends there is not cut; at least one more character of
  // it must follow.
  const bool cut = n == limit && pos < reader->sourceSize && !IsLineEnd(src[pos]);
  if (cut) {
    // Cut after the last blank or tab; the rest is read as the next line.
    u32 blank = n;
    while (blank > 0 && reader->lineBuffer[blank - 1] != ' ' && reader->lineBuffer[blank - 1] != '\t') --blank;
    if (blank > 0) {
      pos -= n - blank;
      reader->lineBuffer[blank - 1] = 0;
    } else {
      Script_Error("Token too big in line %d '%s'.", reader->currentLine + 1, reader->lineBuffer);
    }
  } else {
    while (pos < reader->sourceSize && IsLineEnd(src[pos])) {
      if (src[pos] == '\n') ++reader->lineCounter;
      ++pos;
    }
  }
  reader->sourcePosition = pos;
  // Done after the source position is settled, so shortening the line does not change where the
  // next read starts. The line may end up empty, which Script_NextToken handles by asking for
  // another.
  StripComment(reader->lineBuffer);
  reader->cursor = reader->lineBuffer;
  return true;
}

// The text buffer stays the caller's and must outlive the lexer; tokens handed out point into it.
void Script_InitLexer(ScriptLexer* lexer, ScriptReader* reader, char* textBuffer, u32 size) {
  lexer->reader = reader;
  lexer->lookAhead.clear();
  lexer->textBuffer = textBuffer;
  lexer->textBufferSize = size;
  lexer->current = ScriptToken{};
  lexer->current.text = textBuffer;
  if (textBuffer && size) textBuffer[0] = 0;
  lexer->atEnd = false;
}

bool Script_NextToken(ScriptLexer* lexer, ScriptToken* token) {
  ScriptToken& t = lexer->current;
  // Put-back tokens come first. Their text is copied into the shared buffer again, cut to its
  // size, because the saved token carries no pointer of its own.
  if (!lexer->lookAhead.empty()) {
    ScriptLexer::Pushed pushed = std::move(lexer->lookAhead.front());
    lexer->lookAhead.pop_front();
    t = pushed.token;
    size_t n = pushed.text.size();
    if (n >= lexer->textBufferSize) n = lexer->textBufferSize - 1;
    std::memcpy(lexer->textBuffer, pushed.text.data(), n);
    lexer->textBuffer[n] = 0;
    t.text = lexer->textBuffer;
    lexer->atEnd = false;
    if (token && token != &t) *token = t;
    return true;
  }
  ScriptReader* reader = lexer->reader;
  if (!reader || !reader->cursor || !lexer->textBuffer || lexer->textBufferSize < 4) {
    SetNoToken(lexer, token);
    return false;
  }
  // Loops because a line can be blank or hold nothing but a comment; it ends at the first other
  // character or when the reader has no more lines.
  for (;;) {
    while (*reader->cursor == ' ' || *reader->cursor == '\t' || *reader->cursor == '\r' ||
           *reader->cursor == '\n') {
      ++reader->cursor;
    }
    if (*reader->cursor != 0) break;
    if (!Script_ReaderNextLine(reader)) {
      SetNoToken(lexer, token);
      return false;
    }
  }

  const char* p = reader->cursor;
  t = ScriptToken{};
  t.text = lexer->textBuffer;
  // Operators are tried before numbers and words, so a sign is a token of its own: "-5" gives op 2
  // and then the integer 5. Table order makes "<=" op 18 rather than 16 followed by 25.
  for (const OperatorEntry& e : kOperators) {
    size_t len = e.text[1] ? 2 : 1;
    if (std::strncmp(p, e.text, len) == 0) {
      std::memcpy(lexer->textBuffer, e.text, len);
      lexer->textBuffer[len] = 0;
      t.tokenClass = e.tokenClass;
      t.op = e.op;
      reader->cursor += len;
      lexer->atEnd = false;
      if (token && token != &t) *token = t;
      return true;
    }
  }

  const char* end = nullptr;
  if (!Text_ScanToken(p, &end, lexer->textBuffer, lexer->textBufferSize)) {
    // To the parser the text ends here. A DOS end-of-file mark ends it quietly; anything else
    // is reported, so that a damaged file never loads as a silent part of itself.
    // (A string without its closing quote is the parser's to report.)
    if (*p != 0x1A && *p != '"') Script_Error("Unknown token in line %d: '%.40s'", reader->currentLine + 1, p);
    SetNoToken(lexer, token);
    return false;
  }
  reader->cursor = const_cast<char*>(end);
  const char* s = lexer->textBuffer;
  // The class comes from the opening quote in the source line, so a string holding digits or a
  // keyword is still a string.
  if (*p == '"') {
    t.tokenClass = ScriptTokenClass::String;
  } else {
    // The prefix is checked before looking for '.', 'e' or 'E', since E is also a hex digit:
    // "0x1E" is an integer, while "1e3" is a real. A '$' without a hex digit after it makes a
    // word.
    bool hexPrefix = s[0] == '$' || (s[0] == '0' && (s[1] == 'x' || s[1] == 'X'));
    bool number = (s[0] >= '0' && s[0] <= '9') || (s[0] == '$' && Text_IsHexDigit(s[1]));
    if (!number) {
      t.tokenClass = ScriptTokenClass::Word;
    } else if (hexPrefix || !std::strpbrk(s, ".eE")) {
      t.tokenClass = ScriptTokenClass::Integer;
      t.intValue = Text_ParseInt(s);
      // Both values are filled in for either kind of number, so a reader of the token can use the
      // one it needs.
      t.realValue = t.intValue;
    } else {
      t.tokenClass = ScriptTokenClass::Real;
      t.realValue = Text_ParseFloat(s);
      t.intValue = Script_RealToInt(t.realValue);
    }
  }
  lexer->atEnd = false;
  if (token && token != &t) *token = t;
  return true;
}

bool Script_Advance(ScriptLexer* lexer) { return Script_NextToken(lexer, nullptr); }

// Queues at the back, so tokens return in the order they were put back: A then B comes out as A
// then B. The text is copied because its buffer is overwritten by the next token. The current
// token stays as it is.
void Script_UngetToken(ScriptLexer* lexer, const ScriptToken* token) {
  ScriptLexer::Pushed pushed;
  pushed.token = *token;
  pushed.text = token->text ? token->text : "";
  pushed.token.text = nullptr;
  lexer->lookAhead.push_back(std::move(pushed));
}

// This is the reader's line, counted from 1, not one stored with the token; after a put-back the
// reader may already be on a later line. Without a reader it is 0.
i32 Script_GetTokenLine(const ScriptLexer* lexer) {
  return lexer->reader ? lexer->reader->currentLine + 1 : 0;
}

// Gives the whole current line with its comment cut off, not the text of the token.
const char* Script_GetTokenText(const ScriptLexer* lexer) {
  return lexer->reader && lexer->reader->lineBuffer ? lexer->reader->lineBuffer : "";
}

i32 Script_GetLineNumber(const ScriptLexer* lexer) { return Script_GetTokenLine(lexer); }

ScriptKeyword Script_ClassifyKeyword(const ScriptLexer* lexer) {
  const ScriptToken& t = lexer->current;
  if (t.tokenClass == ScriptTokenClass::Terminator) {
    if (t.op == 31) return ScriptKeyword::LBrace;
    if (t.op == 32) return ScriptKeyword::RBrace;
    return ScriptKeyword::None;
  }
  if (t.tokenClass != ScriptTokenClass::Word || !t.text) return ScriptKeyword::None;
  struct Entry {
    const char* text;
    ScriptKeyword keyword;
  };
  static constexpr Entry kKeywords[] = {{"if", ScriptKeyword::If},
                                        {"else", ScriptKeyword::Else},
                                        {"do", ScriptKeyword::Do},
                                        {"while", ScriptKeyword::While},
                                        {"for", ScriptKeyword::For}};
  // The comparison is exact and case-sensitive, so "If" remains an ordinary word.
  for (const Entry& e : kKeywords) {
    if (std::strcmp(t.text, e.text) == 0) return e.keyword;
  }
  return ScriptKeyword::None;
}

bool Script_TokenIs(const ScriptLexer* lexer, u32 op) {
  const ScriptToken& t = lexer->current;
  // The range test relies on the declaration order of ScriptTokenClass; moving an enumerator there
  // changes which tokens can match an op.
  return t.tokenClass != ScriptTokenClass::None && t.tokenClass <= ScriptTokenClass::Conditional &&
         t.op == op;
}

// The lexer points at the reader and buffer inside this same object, so a bytewise copy would
// still refer to the original. The text must stay valid for the object's lifetime.
ScriptTextSource::ScriptTextSource(const char* text, u32 size) {
  Script_OpenReader(&reader, text, size);
  Script_InitLexer(&lexer, &reader, tokenBuffer, sizeof tokenBuffer);
}

ScriptTextSource::~ScriptTextSource() { Script_CloseReader(&reader); }
