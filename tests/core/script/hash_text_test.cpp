/*
 * Covers a string-keyed hash table and the text helpers that scan one token or convert a number.
 * The table tests go from the hash rule through insertion, lookup and removal to the order of a
 * walk and the ownership of values. The scanner tests compare the token, the position after it and
 * the failures. None of this needs the script system, so these are plain tests, and only the one
 * that provokes fatal errors sets up an ErrorCatcher.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory.h"
#include "core/util/hash.h"
#include "core/util/text.h"
#include "tests/support/fatal.h"

TEST(HashTable, HashRuleAndBuckets) {
  EXPECT_EQ(HashTable_Hash("", 4999), 0u);
  // h = h * 32 + c: "ab" = 97 * 32 + 98.
  EXPECT_EQ(HashTable_Hash("ab", 100000), 97u * 32 + 98);
  // 97 * 32 + 98 = 3202, and 3202 % 7 = 3. With 100000 buckets above, the same hash stays
  // unreduced.
  EXPECT_EQ(HashTable_Hash("ab", 7), (97u * 32 + 98) % 7);
  // Wraps in 32 bits: a long name still lands inside the table.
  EXPECT_LT(HashTable_Hash("a_rather_long_symbol_name_that_overflows", 4999), 4999u);
}

TEST(HashTable, InsertFindRemove) {
  ErrorCatcher errors;
  HashTable* table = HashTable_Create(13);
  // The returned pointer is the table's name for the entry; a later find gives the same pointer,
  // so it also serves as the "found" answer.
  const char* stored = HashTable_Insert(table, "Door", 7);
  HashTable_Insert(table, "door", 8);
  // Starts at a value that is never stored, so a find that failed to write it would show.
  HashValue v = 99;
  EXPECT_EQ(HashTable_Find(table, &v, "Door"), stored);
  EXPECT_EQ(v, 7u);
  EXPECT_NE(HashTable_Find(table, &v, "door"), nullptr);
  EXPECT_EQ(v, 8u);  // case matters
  EXPECT_EQ(HashTable_Find(table, &v, "DOOR"), nullptr);
  // A failed find resets the value to 0. Since 0 could also be stored, the returned pointer
  // decides.
  EXPECT_EQ(v, 0u);

  EXPECT_EQ(CatchFatal([&] { HashTable_Insert(table, "Door", 1); }),
            "Symbol \"Door\" already registered in hash table");
  // The refused duplicate left the first entry in place, so it can still be removed once.
  HashTable_Remove(table, "Door");
  // The value pointer may be null when only the presence matters.
  EXPECT_EQ(HashTable_Find(table, nullptr, "Door"), nullptr);
  EXPECT_EQ(CatchFatal([&] { HashTable_Remove(table, "Door"); }),
            "Unable to remove symbol \"Door\" (not registered)");
  HashTable_Insert(table, "Door", 3);  // can come back after removal
  EXPECT_TRUE(HashTable_FindEntry(table, nullptr, "Door"));
  // The values here are plain numbers, not memory blocks, so the entries are removed singly and
  // not with HashTable_Clear, which frees values as blocks.
  HashTable_Remove(table, "Door");
  HashTable_Remove(table, "door");
  HashTable_Destroy(table);
}

TEST(HashTable, WalkIsBucketByBucketHeadFirstAndClearFreesValues) {
  // A single bucket puts all names into one chain, which makes the order visible: new entries go
  // to the head, so the walk gives c, b, a.
  HashTable* table = HashTable_Create(1);
  // Counted after the table exists, so its own blocks are included and only the entries and their
  // values have to disappear.
  u32 liveBefore = Mem_GetLiveBlockCount();
  for (const char* name : {"a", "b", "c"}) {
    HashTable_Insert(table, name, reinterpret_cast<HashValue>(Mem_Alloc(16, 8)));
  }
  std::vector<std::string> seen;
  // The vector travels through the context pointer because a lambda used as a plain function
  // pointer cannot capture it.
  HashTable_ForEach(
      table, [](const char* name, HashValue, void* ctx) { static_cast<std::vector<std::string>*>(ctx)->push_back(name); },
      &seen);
  EXPECT_EQ(seen, (std::vector<std::string>{"c", "b", "a"}));
  HashTable_Clear(table);  // entries and their value blocks
  EXPECT_EQ(Mem_GetLiveBlockCount(), liveBefore);
  HashTable_Destroy(table);
}

TEST(TextScan, Tokens) {
  struct Case {
    const char* text;
    int ok;
    const char* token;
    const char* rest;
  };
  // "\x41" becomes 'A', "\x" takes one or two hex digits, and an unknown escape such as "\q" keeps
  // its letter. A number may have several dots but only one exponent, so "1.2.3e+4e5" stops before
  // the second "e". "0x" and "$" fail without a digit after them.
  const Case cases[] = {
      {"  \t\r\nword next", 1, "word", " next"},
      {"door1.isOpen)", 1, "door1.isOpen", ")"},
      {"\"a\\x41\\n\\t\\q\"x", 1, "aA\n\tq", "x"},
      {"\"\\X4a\"", 1, "J", ""},
      {"\"\\x4\"", 1, "\x04", ""},  // a short escape never eats the closing quote
      {"\"open", 0, "", nullptr},
      {"\"ends in escape\\", 0, "", nullptr},
      {"1.5e-3+", 1, "1.5e-3", "+"},
      {"1e;", 1, "1e", ";"},
      {"1.2.3e+4e5", 1, "1.2.3e+4", "e5"},
      {"0x1Fg", 1, "0x1F", "g"},
      {"0x", 0, "", nullptr},
      {"$ff;", 1, "$ff", ";"},
      {"$", 0, "", nullptr},
      {"%", 0, "", nullptr},
      {"", 0, "", nullptr},
  };
  for (const Case& c : cases) {
    char buffer[64] = "";
    const char* end = nullptr;
    EXPECT_EQ(Text_ScanToken(c.text, &end, buffer, sizeof buffer), c.ok) << c.text;
    // On failure neither the buffer nor the end position is checked, so callers should not use
    // them.
    if (c.ok) {
      EXPECT_STREQ(buffer, c.token) << c.text;
      EXPECT_STREQ(end, c.rest) << c.text;
    }
  }
}

TEST(TextScan, BufferLimits) {
  char buffer[4];
  EXPECT_EQ(Text_ScanToken("abc", nullptr, buffer, 4), 1);
  EXPECT_STREQ(buffer, "abc");
  // A token that does not fit is a failure and is not cut; the size includes the terminator. For a
  // string the quotes do not count.
  EXPECT_EQ(Text_ScanToken("abcd", nullptr, buffer, 4), 0);
  EXPECT_EQ(Text_ScanToken("\"abcd\"", nullptr, buffer, 4), 0);
  EXPECT_EQ(Text_ScanToken("abc", nullptr, buffer, 0), 0);
}

TEST(TextScan, Numbers) {
  EXPECT_EQ(Text_ParseInt("$ff"), 255);
  EXPECT_EQ(Text_ParseInt("0X1f"), 31);
  EXPECT_EQ(Text_ParseInt("0x1E"), 30);
  EXPECT_EQ(Text_ParseInt("$FFFFFFFF"), -1);
  // Hex digits beyond eight push the leading ones out, whereas a decimal number that is too large
  // stops at INT32_MAX.
  EXPECT_EQ(Text_ParseInt("$123456789"), 0x23456789);  // 32-bit wrap
  EXPECT_EQ(Text_ParseInt("-42"), -42);
  EXPECT_EQ(Text_ParseInt("99999999999"), INT32_MAX);
  EXPECT_EQ(Text_ParseInt("abc"), 0);
  EXPECT_DOUBLE_EQ(Text_ParseFloat("1.5e3"), 1500.0);
  EXPECT_DOUBLE_EQ(Text_ParseFloat("1e"), 1.0);
  EXPECT_DOUBLE_EQ(Text_ParseFloat("x"), 0.0);
  // An array and not a literal, because the conversion changes the text in place.
  char text[] = "ab_Z9.q";
  Text_ToUpper(text);
  EXPECT_STREQ(text, "AB_Z9.Q");
}
