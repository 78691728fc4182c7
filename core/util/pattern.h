// A small regular-expression engine with its own syntax. A pattern compiles into a node array
// and a table of character classes; it is then matched at one position of a text by
// backtracking, or searched for at every position. Marked regions of the last successful
// match can be copied out or substituted into a template.
//
// Syntax: an ordinary character matches itself; "/" or "\" before a character makes it
// ordinary; "." any character; "[...]" a class ("~" first complements it; ranges "a-z";
// "\n", "\r", "\t" and upper-case forms; "\" or "/" escapes); "*" zero or more, "?" zero or
// one, "+" after a class or group one or more (elsewhere an ordinary plus); "(" ")" groups;
// "^" the attempt's start; "$" the end of the text; "{" "}" a region (not nested, not inside
// a group; at most 9 per match).
#pragma once
#include "core/types.h"

constexpr u32 PATTERN_MAX_NODES = 1024;
constexpr u32 PATTERN_MAX_CLASSES = 32;  // class 0 admits every character
constexpr u32 PATTERN_MAX_REGIONS = 9;
constexpr u32 PATTERN_MAX_GROUPS = 64;
// Backtracking entries of one attempt (alternatives and the undo records beside them). A run
// of one starred item takes a single entry, so long runs stay cheap.
constexpr u32 PATTERN_MAX_STATES = 16384;
constexpr u32 PATTERN_MAX_TEXT = 4096;  // longest pattern after the "+" rewrite

enum class PatternKind : u8 {
  Char,
  Any,
  Class,
  GroupStart,   // records where a repeated group's pass began
  GroupEnd,     // loops back while the pass consumed characters, else leaves the group
  Split,        // try `next`, on backtracking `alt`
  Jump,
  RegionStart,
  RegionEnd,
  TextStart,
  TextEnd,
  End,
};

enum PatternFlags : u8 {
  PATTERN_STAR = 1,
  PATTERN_OPTIONAL = 2,
  PATTERN_REPEATED_GROUP = 4,
};

struct PatternNode {
  PatternKind kind;
  u8 flags;
  u8 value;  // the character, the class number or the region number
  u8 group;  // group number of GroupStart / GroupEnd
  i16 next;  // success link
  i16 alt;   // failure link (Split, GroupEnd's exit); -1 for none
};

struct PatternNodes {
  PatternNode nodes[PATTERN_MAX_NODES];
  u32 count;
};

struct PatternClasses {
  u8 admits[PATTERN_MAX_CLASSES][256];
  u32 count;
};

// The pre-pass: rewrites "X+" (X a class or a group) as "XX*" and checks the brackets.
bool Pattern_Prepare(char* out, u32 size, const char* pattern);
void Pattern_InitAnyClass(PatternClasses* classes);
// Fails for a quantifier with nothing before it or after another, an unclosed class or
// region, unpaired parentheses, a backward range, a region inside a group or region, or more
// than 32 classes. An empty pattern compiles to a lone end node.
bool Pattern_Compile(PatternNodes* nodes, PatternClasses* classes, const char* pattern);

// One attempt at the start of the text; `length` is where the pattern ended.
bool Pattern_Match(i32* length, i32* regionCount, const char* text, const PatternNodes* nodes,
                   const PatternClasses* classes, bool caseInsensitive);
// Attempts at positions 0, 1, ... until one succeeds; an empty text never matches.
bool Pattern_Search(i32* start, i32* length, i32* regionCount, const char* text,
                    const PatternNodes* nodes, const PatternClasses* classes,
                    bool caseInsensitive);
// Compile into a shared buffer and search / attempt at the start.
bool Pattern_Find(i32* start, i32* length, i32* regionCount, const char* pattern,
                  const char* text, bool caseInsensitive);
bool Pattern_CompileAndMatch(i32* length, i32* regionCount, const char* pattern,
                             const char* text, bool caseInsensitive);

// "*" -> ".*", "?" -> ".", "." -> "/.", "$ ( ) ^" escaped, "/" and "\" copied with the next
// character; framed by "^" and "$". False when the result does not fit.
bool Pattern_FromWildcard(char* out, u32 size, const char* wildcard);
bool Pattern_MatchWildcard(i32* start, i32* length, i32* regionCount, const char* wildcard,
                           const char* text, bool caseInsensitive);

// Region n of the last match (offsets into the text given to that match), cut to size - 1
// characters; empty when n is not below the number of regions.
char* Pattern_CopyRegion(char* buffer, u32 size, const char* text, i32 n);
// Copies the template; "/d" inserts region d, "/x" the character x; cut to size - 1.
char* Pattern_Substitute(char* out, u32 size, const char* templ, const char* text);

bool Pattern_ClassHas(const PatternClasses* classes, u8 character, u32 classIndex);
i32 Pattern_NextNode(const PatternNodes* nodes, i32 node, bool success);
