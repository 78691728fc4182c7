/*
 * Exercises the pattern matcher through its public calls: compile, match at the start of a text,
 * search, copy a captured region, substitute and convert a wildcard. Tables of small cases fix the
 * syntax, in which a slash escapes, a tilde negates a class and braces mark a region. Copying and
 * substituting are given the text but no region offsets, so they depend on the match made just
 * before them.
 */
#include "core/util/pattern.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The length of a match at the start of the text, or -1.
int MatchLength(const char* pattern, const char* text, bool ci = false) {
  i32 length = 0, regions = 0;
  if (!Pattern_CompileAndMatch(&length, &regions, pattern, text, ci)) return -1;
  return length;
}

bool Compiles(const char* pattern) {
  // Both tables are static, so each call compiles over what the previous one left there, even
  // after a rejected pattern.
  static PatternNodes nodes;
  static PatternClasses classes;
  return Pattern_Compile(&nodes, &classes, pattern);
}

TEST(Pattern, MatchTable) {
  struct Case {
    const char* pattern;
    const char* text;
    int length;
  } cases[] = {
      {"abc", "abcd", 3},
      {"abc", "abd", -1},
      {"a.c", "axc", 3},
      {"/.", ".", 1},
      {"/.", "x", -1},
      {"//", "/", 1},
      {"/(", "(", 1},
      {"a*", "aaab", 3},
      {"a*b", "b", 1},
      {"a?b", "ab", 2},
      {"a?b", "b", 1},
      {"[0-9]+", "123x", 3},
      {"[0-9]+", "", -1},
      {"[0-9]+", "x", -1},
      {"a+", "a+", 2},   // a plus after an ordinary character is an ordinary plus
      {"a+", "aa", -1},
      {"(ab)+", "ababx", 4},
      {"(ab)*c", "c", 1},
      {"(ab)?c", "abc", 3},
      {"[~ab]", "c", 1},
      {"[~ab]", "a", -1},
      {"[~ab]", "b", -1},
      {"[ \\t\\n\\r]+", " \t\r\nx", 4},
      {"[a/]]", "]", 1},
      {"x$", "x", 1},
      {"x$", "xy", -1},
      {"^x", "x", 1},
      {".*b", "abab", 4},   // greedy, gives back one character at a time
      {"(a*)*b", "aab", 3},  // an empty pass of a starred group leaves it
      {"", "abc", 0},
      {"-?[0-9]+/.[0-9]+", "-2.5,", 4},
      {"0x[0-9a-fA-F]+", "0x1F ", 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchLength(c.pattern, c.text), c.length) << c.pattern << " on " << c.text;
}

TEST(Pattern, CaseInsensitiveLiterals) {
  EXPECT_EQ(MatchLength("abc", "ABC", true), 3);
  EXPECT_EQ(MatchLength("abc", "ABC", false), -1);
  i32 start = -1, length = 0, regions = 0;
  EXPECT_TRUE(Pattern_MatchWildcard(&start, &length, &regions, "*.TXT", "readme.txt", true));
  EXPECT_FALSE(Pattern_MatchWildcard(&start, &length, &regions, "*.TXT", "readme.txt", false));
}

TEST(Pattern, RejectedPatterns) {
  const char* bad[] = {"*a", "a**", "a?*", "[abc", "{abc", "abc}", "(ab", "ab)", "[z-a]",
                       "({a})", "{a{b}}", "a/", "[a"};
  for (const char* p : bad) EXPECT_FALSE(Compiles(p)) << p;
  EXPECT_TRUE(Compiles(""));
  EXPECT_TRUE(Compiles("{a}{b}"));
}

TEST(Pattern, TooManyClassesFail) {
  std::string p;
  // Capitals and digits give 26 + 5 = 31 different one-character classes. Lowercase z is in none
  // of them, so it needs a new class and finds no room.
  const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234";
  for (char c : letters) p += std::string("[") + c + "]";
  EXPECT_TRUE(Compiles(p.c_str()));  // 31 classes plus class 0
  EXPECT_TRUE(Compiles((p + "[A]").c_str()));  // an equal class is shared
  EXPECT_FALSE(Compiles((p + "[z]").c_str()));
}

TEST(Pattern, RegionsAndSubstitution) {
  const char* path = "LOCAL:a/b/c.qvm";
  i32 length = 0, regions = 0;
  ASSERT_TRUE(Pattern_CompileAndMatch(&length, &regions, "{.*:(.*//)*}.*", path, false));
  EXPECT_EQ(regions, 1);
  // LOCAL: is 6 characters, a/b/ is 4 and c.qvm is 5. The braces hold the first two parts, and the
  // rest falls to the last .* in the pattern.
  EXPECT_EQ(length, 15);
  char buffer[64];
  EXPECT_STREQ(Pattern_CopyRegion(buffer, sizeof buffer, path, 0), "LOCAL:a/b/");
  EXPECT_STREQ(Pattern_CopyRegion(buffer, sizeof buffer, path, 1), "");
  // The size counts the terminator, so 4 bytes leave room for 3 characters; with 8 bytes below,
  // the substitution stops after 7.
  EXPECT_STREQ(Pattern_CopyRegion(buffer, 4, path, 0), "LOC");
  EXPECT_STREQ(Pattern_Substitute(buffer, sizeof buffer, "/0qvmbin.tmp", path),
               "LOCAL:a/b/qvmbin.tmp");
  EXPECT_STREQ(Pattern_Substitute(buffer, 8, "/0qvmbin.tmp", path), "LOCAL:a");
  // A doubled slash gives one slash, and a region number with no region behind it adds nothing.
  EXPECT_STREQ(Pattern_Substitute(buffer, sizeof buffer, "x//y/5", path), "x/y");
}

TEST(Pattern, SearchAndRegionOffsets) {
  i32 start = -1, length = 0, regions = 0;
  const char* text = "key = 42;";
  ASSERT_TRUE(Pattern_Find(&start, &length, &regions, "{[0-9]+}", text, false));
  EXPECT_EQ(start, 6);
  EXPECT_EQ(length, 2);
  char buffer[16];
  EXPECT_STREQ(Pattern_CopyRegion(buffer, sizeof buffer, text, 0), "42");
  EXPECT_FALSE(Pattern_Find(&start, &length, &regions, "x*", "", false));  // empty text
}

TEST(Pattern, WildcardConversion) {
  char out[64];
  ASSERT_TRUE(Pattern_FromWildcard(out, sizeof out, "a*b?.c$()^/x"));
  // A star becomes .* and a question mark becomes a dot, while . $ ( ) ^ each gain a slash. The
  // slash itself is copied as it stands, and ^ and $ enclose the result.
  EXPECT_STREQ(out, "^a.*b./.c/$/(/)/^/x$");
  i32 start = -1, length = 0, regions = 0;
  // Every search attempt is a start for "^", so a text ending in a match matches.
  EXPECT_TRUE(Pattern_MatchWildcard(&start, &length, &regions, "mission.qvm",
                                    "LOCAL:missions/m1/mission.qvm", true));
  EXPECT_FALSE(Pattern_MatchWildcard(&start, &length, &regions, "mission.qvm",
                                     "LOCAL:missions/m1/mission.qsc", true));
}

TEST(Pattern, LongRunsAndEscapedStrings) {
  // The assembler's string rule on a long literal full of escapes.
  std::string text = "\"";
  for (int i = 0; i < 2047; ++i) text += (i % 2) ? "\\n" : "x";
  text += "\" rest";
  // Each pass of the group must begin with a backslash, which the class before it refuses, so a
  // text can be divided in only one way.
  const char* rule = "\"[~\\\\\"]*(\\\\.[~\\\\\"]*)*\"";
  // The length covers 1024 x, 1023 two-character escapes and both quotes, 3072 in all; the 5
  // characters after the closing quote stay out.
  EXPECT_EQ(MatchLength(rule, text.c_str()), static_cast<int>(text.size()) - 5);
  // An unterminated literal fails quickly instead of backtracking without end.
  std::string open = "\"" + std::string(5000, 'a');
  EXPECT_EQ(MatchLength(rule, open.c_str()), -1);
  std::string run(100000, 'a');
  EXPECT_EQ(MatchLength("a*", run.c_str()), 100000);
}

}  // namespace
