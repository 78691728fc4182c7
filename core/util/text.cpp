/*
 * Splits text into tokens and turns tokens into numbers, keeping no state between calls. The
 * scanner picks one of four token forms by the first character after the blanks and copies it
 * through a bounded writer. A caller walks a text by passing the returned end back in as the next
 * start, and hands number tokens to the integer or float parser.
 */
#include "core/util/text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsWordChar(char c) { return IsLetter(c) || IsDigit(c) || c == '_' || c == '.'; }

// Appends to the token buffer; false when it would not fit into size - 1 characters.
struct TokenOut {
  char* buffer;
  u32 size;
  u32 length = 0;
  // One place stays free for the terminator: with size 4 the fourth character is refused.
  bool Put(char c) {
    if (length + 1 >= size) return false;
    buffer[length++] = c;
    return true;
  }
};

}  // namespace

bool Text_IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// 'A' is 0x41 and 'a' is 0x61, so both give 1 + 9 = 10. Other characters yield a value too, so
// test with Text_IsHexDigit first.
u32 Text_HexDigitValue(char c) {
  u32 v = static_cast<unsigned char>(c) & 0x0Fu;
  return c > '9' ? v + 9 : v;
}

// On a 0 return *end is unchanged and the buffer may hold an unterminated part of a token, so use
// neither.
int Text_ScanToken(const char* text, const char** end, char* buffer, u32 size) {
  if (!text || !buffer || size == 0) return 0;
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
  TokenOut out{buffer, size};

  if (*p == '"') {
    ++p;
    for (;;) {
      char c = *p;
      if (c == 0) return 0;  // no closing quote
      if (c == '"') {
        ++p;
        break;
      }
      ++p;
      if (c == '\\') {
        char e = *p;
        if (e == 0) return 0;
        ++p;
        switch (e) {
          case 'x':
          case 'X': {
            // Up to two hexadecimal digits; a closing quote or the end is never eaten.
            u32 v = 0;
            // "\x41" gives 'A', while "\x4G" gives character 4 followed by an ordinary G.
            for (int i = 0; i < 2 && Text_IsHexDigit(*p); ++i, ++p) v = v * 16 + Text_HexDigitValue(*p);
            c = static_cast<char>(v);
            break;
          }
          case 'b': c = 8; break;
          case 'n': c = '\n'; break;
          case 'r': c = '\r'; break;
          case 't': c = '\t'; break;
          default: c = e; break;
        }
      }
      if (!out.Put(c)) return 0;
    }
  } else if (IsDigit(*p)) {
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
      if (!out.Put(p[0]) || !out.Put(p[1])) return 0;
      p += 2;
      if (!Text_IsHexDigit(*p)) return 0;
      while (Text_IsHexDigit(*p)) {
        if (!out.Put(*p++)) return 0;
      }
    } else {
      // Dots are not counted, so "1.2.3" is one token; a second exponent letter ends it, so
      // "1e5e2" yields "1e5".
      bool exponent = false;
      for (;;) {
        char c = *p;
        if (IsDigit(c) || c == '.') {
          if (!out.Put(c)) return 0;
          ++p;
        } else if ((c == 'e' || c == 'E') && !exponent) {
          exponent = true;
          if (!out.Put(c)) return 0;
          ++p;
          if (*p == '+' || *p == '-') {
            if (!out.Put(*p++)) return 0;
          }
        } else {
          break;
        }
      }
    }
  } else if (*p == '$') {
    if (!out.Put(*p++)) return 0;
    if (!Text_IsHexDigit(*p)) return 0;
    while (Text_IsHexDigit(*p)) {
      if (!out.Put(*p++)) return 0;
    }
  } else {
    while (IsWordChar(*p)) {
      if (!out.Put(*p++)) return 0;
    }
    // A character that begins no token, such as a minus sign or the end of the text, arrives here
    // with nothing copied.
    if (out.length == 0) return 0;
  }
  buffer[out.length] = 0;
  if (end) *end = p;
  return 1;
}

i32 Text_ParseInt(const char* token) {
  if (!token) return 0;
  const char* p = nullptr;
  if (token[0] == '$') {
    p = token + 1;
  } else if (token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
    p = token + 2;
  }
  if (p) {
    u32 v = 0;
    // Digits are not checked here, so the token must be well formed. 0xFFFFFFFF wraps to -1.
    for (; *p; ++p) v = v * 16u + Text_HexDigitValue(*p);
    return static_cast<i32>(v);
  }
  errno = 0;
  long long v = std::strtoll(token, nullptr, 10);
  // strtoll saturates at its own wider range, so even longer numbers are still cut correctly here.
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<i32>(v);
}

f64 Text_ParseFloat(const char* token) { return token ? std::strtod(token, nullptr) : 0.0; }

void Text_ToUpper(char* text) {
  if (!text) return;
  for (; *text; ++text) {
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
  }
}
