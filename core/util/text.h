// Token and number scanning shared by the script tokenizer and other parsers.
#pragma once
#include "core/types.h"

// Scans one token (a quoted string with escapes, a number or a word) after leading blanks.
// 1 when a token was scanned: the buffer holds it terminated and *end (if given) points
// behind it in the text; 0 otherwise (nothing fitting, an unterminated string, a token longer
// than size - 1 characters, size 0).
int Text_ScanToken(const char* text, const char** end, char* buffer, u32 size);
// "$", "0x" and "0X" tokens are hexadecimal (32-bit wrap-around); others decimal with an
// optional sign, saturating at the i32 range.
i32 Text_ParseInt(const char* token);
// The leading decimal number of the text; 0.0 when there is none.
f64 Text_ParseFloat(const char* token);
// a-z become A-Z in place.
void Text_ToUpper(char* text);
// The value of a hexadecimal digit by the scanner's rule: the low four bits, plus 9 above '9'.
u32 Text_HexDigitValue(char c);
bool Text_IsHexDigit(char c);
