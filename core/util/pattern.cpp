/*
 * Compiles text patterns into a list of nodes and runs them with a backtracking matcher that keeps
 * its own stack. A pattern is first rewritten to remove "+", then parsed into nodes and character
 * classes, and an attempt is made at one or at successive starts in the text; wildcards are
 * translated into patterns beforehand. A successful attempt leaves its region offsets in shared
 * state, which region copying and substitution read, so they must run before another match
 * succeeds. Static buffers and that shared state also mean that only one thread may use these
 * functions at a time.
 */
#include "core/util/pattern.h"

#include <cctype>
#include <cstring>

namespace {

// Region offsets of the last successful attempt, counted from the start of the text given to the
// caller's match or search. A failed attempt leaves them as they were.
struct LastMatch {
  i32 start[PATTERN_MAX_REGIONS];
  i32 end[PATTERN_MAX_REGIONS];
  i32 count;
};

LastMatch g_last;
PatternNodes g_findNodes;
PatternClasses g_findClasses;
PatternNodes g_matchNodes;
PatternClasses g_matchClasses;

// Both slashes escape the next character, in classes as well as outside them.
bool IsEscape(char c) { return c == '/' || c == '\\'; }

// Appends to a buffer of `size` bytes, keeping room for the terminator.
struct TextOut {
  char* out;
  u32 size;
  u32 o = 0;
  bool Put(char c) {
    if (o + 1 >= size) return false;
    out[o++] = c;
    return true;
  }
};

// Index one past the "]" that closes the class opening at pattern[i] (a "["), or -1.
i32 ClassEnd(const char* p, i32 i) {
  // Starts behind the "[" and steps over escaped pairs, so an escaped "]" does not close the
  // class: "[a/]b]" gives 6.
  i32 j = i + 1;
  while (p[j] != 0 && p[j] != ']') {
    if (IsEscape(p[j])) {
      if (p[j + 1] == 0) return -1;
      j += 2;
    } else {
      j += 1;
    }
  }
  return p[j] == ']' ? j + 1 : -1;
}

// Recursive parser over the prepared text. The cursor i is shared by all levels, and groups and
// regions are numbered in the order they open.
struct Compiler {
  PatternNodes* nodes;
  PatternClasses* classes;
  const char* p;
  i32 i = 0;
  u32 groups = 0;
  u32 regions = 0;
  bool inRegion = false;

  i32 Emit(PatternKind kind, u8 value = 0) {
    if (nodes->count >= PATTERN_MAX_NODES) return -1;
    i32 index = static_cast<i32>(nodes->count++);
    // The next link defaults to the following index, so nodes run in sequence unless a quantifier
    // relinks them; alt stays -1 where there is no second way.
    nodes->nodes[index] = PatternNode{kind, 0, value, 0, static_cast<i16>(index + 1), -1};
    return index;
  }

  // Parses a class at p[i] == '['; gives its number or -1.
  i32 ParseClass() {
    u8 admits[256] = {};
    i32 j = i + 1;
    bool complement = false;
    if (p[j] == '~') {
      complement = true;
      ++j;
    }
    auto readChar = [&](u8* out) -> bool {
      char c = p[j];
      if (c == 0 || c == ']') return false;
      // Only a backslash turns n, r and t into control characters; behind "/" they remain plain
      // letters.
      if (c == '\\') {
        char n = p[j + 1];
        if (n == 0) return false;
        if (n == 'n' || n == 'N') *out = '\n';
        else if (n == 'r' || n == 'R') *out = '\r';
        else if (n == 't' || n == 'T') *out = '\t';
        else *out = static_cast<u8>(n);
        j += 2;
        return true;
      }
      if (c == '/') {
        if (p[j + 1] == 0) return false;
        *out = static_cast<u8>(p[j + 1]);
        j += 2;
        return true;
      }
      *out = static_cast<u8>(c);
      j += 1;
      return true;
    };
    while (p[j] != ']') {
      u8 first = 0;
      if (!readChar(&first)) return -1;
      // A "-" just before the "]" is an ordinary character: "[a-]" admits "a" and "-".
      if (p[j] == '-' && p[j + 1] != ']' && p[j + 1] != 0) {
        ++j;
        u8 last = 0;
        if (!readChar(&last)) return -1;
        // A range must rise, so "a-a" is refused as well as "z-a".
        if (first >= last) return -1;
        // The counter is wider than a byte, so a range ending at 255 still terminates.
        for (u32 c = first; c <= last; ++c) admits[c] = 1;
      } else {
        admits[first] = 1;
      }
    }
    i = j + 1;
    // The complement also admits character 0, but the matcher tests for the end of the text before
    // asking a class.
    if (complement)
      for (u8& a : admits) a = !a;
    // Equal sets share one entry, which saves room when "+" has duplicated a class. The search
    // starts at 1 because entry 0 is the any class.
    for (u32 k = 1; k < classes->count; ++k)
      if (std::memcmp(classes->admits[k], admits, 256) == 0) return static_cast<i32>(k);
    if (classes->count >= PATTERN_MAX_CLASSES) return -1;
    std::memcpy(classes->admits[classes->count], admits, 256);
    return static_cast<i32>(classes->count++);
  }

  // A sequence up to ")" (inside a group) or the end of the pattern.
  bool ParseSequence(u32 depth) {
    // The last node that a quantifier may apply to; -1 when none may.
    i32 quantifiable = -1;
    i32 groupFirst = -1;  // for a group just closed: its reserved head node
    while (p[i] != 0) {
      char c = p[i];
      // The ")" is left unread for the level that opened the group, which steps over it.
      if (c == ')') {
        if (depth == 0) return false;
        return true;
      }
      if (c == '*' || c == '?') {
        // Refuses a quantifier with nothing to act on, as in "*a", "^*" or "a**".
        if (quantifiable < 0) return false;
        u8 flag = c == '*' ? PATTERN_STAR : PATTERN_OPTIONAL;
        PatternNode& n = nodes->nodes[quantifiable];
        if (n.kind == PatternKind::GroupEnd || n.kind == PatternKind::Jump) {
          // A group: head split, group start, body, group end.
          i32 head = groupFirst;
          // For "(ab)*" at node 0 the nodes are 0 split, 1 group start, 2 "a", 3 "b", 4 group end,
          // and exit is 5. The split goes to 1 or 5, and the end goes back to 0 or out to 5. With
          // "?" only the split is set; nodes 1 and 4 stay plain jumps and the body runs at most
          // once.
          i32 exit = quantifiable + 1;
          PatternNode& h = nodes->nodes[head];
          h.kind = PatternKind::Split;
          h.next = static_cast<i16>(head + 1);
          h.alt = static_cast<i16>(exit);
          if (flag == PATTERN_STAR) {
            PatternNode& gs = nodes->nodes[head + 1];
            gs.kind = PatternKind::GroupStart;
            n.kind = PatternKind::GroupEnd;
            n.flags = PATTERN_REPEATED_GROUP;
            n.next = static_cast<i16>(head);
            n.alt = static_cast<i16>(exit);
          }
        } else {
          // A single-character node carries its quantifier as a flag, and the matcher repeats it
          // in place without extra nodes.
          n.flags |= flag;
        }
        quantifiable = -1;
        ++i;
        continue;
      }
      // Cleared before each item, so anchors and region marks, which do not set it again, cannot
      // be quantified.
      quantifiable = -1;
      if (IsEscape(c)) {
        if (p[i + 1] == 0) return false;
        // The escaped character is taken literally here, so an escaped "n" is the letter itself,
        // unlike behind a backslash in a class.
        quantifiable = Emit(PatternKind::Char, static_cast<u8>(p[i + 1]));
        if (quantifiable < 0) return false;
        i += 2;
      } else if (c == '.') {
        quantifiable = Emit(PatternKind::Any);
        if (quantifiable < 0) return false;
        ++i;
      } else if (c == '[') {
        i32 cls = ParseClass();
        if (cls < 0) return false;
        quantifiable = Emit(PatternKind::Class, static_cast<u8>(cls));
        if (quantifiable < 0) return false;
      } else if (c == '(') {
        if (groups >= PATTERN_MAX_GROUPS) return false;
        u8 group = static_cast<u8>(groups++);
        ++i;
        // Two reserved nodes that a quantifier turns into the split and the group start.
        i32 head = Emit(PatternKind::Jump);
        if (head < 0 || Emit(PatternKind::Jump) < 0) return false;
        nodes->nodes[head].group = group;
        nodes->nodes[head + 1].group = group;
        if (!ParseSequence(depth + 1)) return false;
        if (p[i] != ')') return false;
        ++i;
        i32 end = Emit(PatternKind::Jump);
        if (end < 0) return false;
        nodes->nodes[end].group = group;
        quantifiable = end;
        groupFirst = head;
      } else if (c == '^') {
        if (Emit(PatternKind::TextStart) < 0) return false;
        ++i;
      } else if (c == '$') {
        if (Emit(PatternKind::TextEnd) < 0) return false;
        ++i;
      } else if (c == '{') {
        // Regions may not nest or stand inside a group, so each is entered at most once on a path.
        // The number must fit the node's byte value.
        if (depth > 0 || inRegion || regions > 255) return false;
        inRegion = true;
        if (Emit(PatternKind::RegionStart, static_cast<u8>(regions)) < 0) return false;
        ++i;
      } else if (c == '}') {
        if (depth > 0 || !inRegion) return false;
        inRegion = false;
        // The number advances only at the close, so both ends of a region carry the same one.
        if (Emit(PatternKind::RegionEnd, static_cast<u8>(regions++)) < 0) return false;
        ++i;
      } else if (c == ']') {
        return false;
      } else {
        quantifiable = Emit(PatternKind::Char, static_cast<u8>(c));
        if (quantifiable < 0) return false;
        ++i;
      }
    }
    // Reaching the end of the text inside a group means its ")" is missing.
    return depth == 0;
  }
};

// Alternatives and undo records share one stack. Going back pops undo records until it meets an
// alternative, so marks and regions return to what they were when that choice was made.
enum class EntryType : u8 { Alternative, UndoMark, UndoRegionStart, UndoRegionEnd };

struct Entry {
  EntryType type;
  u8 slot;
  i16 node;
  i32 pos;    // alternative: the first position; undo: the old value
  i32 count;  // alternative: remaining alternatives; undo of a region end: the old count
};

// Ignoring case affects literal characters only; a class is tested as written, so "[a-z]" does not
// admit "A".
bool Admits(const PatternNode& n, const PatternClasses* classes, u8 c, bool caseInsensitive) {
  switch (n.kind) {
    case PatternKind::Char:
      if (caseInsensitive) return std::toupper(c) == std::toupper(n.value);
      return c == n.value;
    case PatternKind::Any:
      return true;
    case PatternKind::Class:
      return Pattern_ClassHas(classes, c, n.value);
    default:
      return false;
  }
}

// One attempt at text[0]. Regions are stored relative to `base` added to their offsets.
bool Attempt(i32* length, const char* text, i32 base, const PatternNodes* nodes,
             const PatternClasses* classes, bool caseInsensitive) {
  // A pattern that failed to compile has no nodes and ends here.
  if (nodes->count == 0) return false;
  // One attempt at a time (the matcher is not reentrant); kept off the call stack.
  static Entry stack[PATTERN_MAX_STATES];
  u32 sp = 0;
  i32 marks[PATTERN_MAX_GROUPS] = {};
  i32 regionStart[PATTERN_MAX_REGIONS] = {};
  i32 regionEnd[PATTERN_MAX_REGIONS] = {};
  i32 regionCount = 0;
  const u8* t = reinterpret_cast<const u8*>(text);

  i32 node = 0;
  i32 pos = 0;
  // A full stack makes the whole attempt fail instead of dropping an alternative without notice.
  auto push = [&](Entry e) -> bool {
    if (sp >= PATTERN_MAX_STATES) return false;
    stack[sp++] = e;
    return true;
  };
  // Pops to the next alternative; false when none is left.
  auto backtrack = [&]() -> bool {
    while (sp > 0) {
      Entry& e = stack[sp - 1];
      switch (e.type) {
        case EntryType::UndoMark:
          marks[e.slot] = e.pos;
          --sp;
          break;
        case EntryType::UndoRegionStart:
          regionStart[e.slot] = e.pos;
          --sp;
          break;
        case EntryType::UndoRegionEnd:
          regionEnd[e.slot] = e.pos;
          regionCount = e.count;
          --sp;
          break;
        case EntryType::Alternative:
          // A merged run gives back one repetition per pop.
          --e.count;
          // For "a*" on "aaa" the entry holds position 0 and count 3, so successive pops continue
          // from 2, 1 and 0. A split or an optional character uses count 1, which resumes at its
          // own position and is popped at once.
          node = e.node;
          pos = e.pos + e.count;
          if (e.count == 0) --sp;
          return true;
      }
    }
    return false;
  };

  for (;;) {
    if (node < 0 || node >= static_cast<i32>(nodes->count)) {
      if (!backtrack()) return false;
      continue;
    }
    const PatternNode& n = nodes->nodes[node];
    bool ok = true;
    switch (n.kind) {
      case PatternKind::Char:
      case PatternKind::Any:
      case PatternKind::Class:
        // Takes the longest run first and records it as one entry, so a long run costs one stack
        // slot, not one per character.
        if (n.flags & PATTERN_STAR) {
          i32 k = 0;
          while (t[pos + k] != 0 && Admits(n, classes, t[pos + k], caseInsensitive)) ++k;
          if (k > 0 && !push({EntryType::Alternative, 0, n.next, pos, k})) return false;
          pos += k;
          node = n.next;
        } else if (t[pos] != 0 && Admits(n, classes, t[pos], caseInsensitive)) {
          // The alternative resumes at the same position behind this node, as if the character had
          // been skipped.
          if ((n.flags & PATTERN_OPTIONAL) && !push({EntryType::Alternative, 0, n.next, pos, 1}))
            return false;
          ++pos;
          node = n.next;
        } else if (n.flags & PATTERN_OPTIONAL) {
          node = n.next;
        } else {
          ok = false;
        }
        break;
      case PatternKind::Split:
        // The body is tried first and the exit kept for later, which makes group quantifiers
        // greedy.
        if (!push({EntryType::Alternative, 0, n.alt, pos, 1})) return false;
        node = n.next;
        break;
      case PatternKind::Jump:
        node = n.next;
        break;
      case PatternKind::GroupStart:
        // The old mark is saved so that going back into an earlier pass compares against that
        // pass's own start.
        if (!push({EntryType::UndoMark, n.group, 0, marks[n.group], 0})) return false;
        marks[n.group] = pos;
        node = n.next;
        break;
      case PatternKind::GroupEnd:
        // Loop only when this pass consumed characters; an empty pass leaves the group.
        node = pos != marks[n.group] ? n.next : n.alt;
        break;
      case PatternKind::RegionStart:
        // Numbers beyond the region arrays pass the compiler, so they are refused here before they
        // can index anything.
        if (n.value >= PATTERN_MAX_REGIONS) return false;
        if (!push({EntryType::UndoRegionStart, n.value, 0, regionStart[n.value], 0}))
          return false;
        regionStart[n.value] = pos;
        node = n.next;
        break;
      case PatternKind::RegionEnd:
        if (n.value >= PATTERN_MAX_REGIONS) return false;
        // The old count is saved with the old end, so a region closed on an abandoned path is no
        // longer counted.
        if (!push({EntryType::UndoRegionEnd, n.value, 0, regionEnd[n.value], regionCount}))
          return false;
        regionEnd[n.value] = pos;
        regionCount = n.value + 1;
        node = n.next;
        break;
      case PatternKind::TextStart:
        if (pos == 0) node = n.next;
        else ok = false;
        break;
      case PatternKind::TextEnd:
        if (t[pos] == 0) node = n.next;
        else ok = false;
        break;
      case PatternKind::End:
        *length = pos;
        // Regions are published only at this point, after the whole pattern has matched.
        g_last.count = regionCount;
        for (i32 r = 0; r < regionCount; ++r) {
          g_last.start[r] = regionStart[r] + base;
          g_last.end[r] = regionEnd[r] + base;
        }
        return true;
    }
    if (!ok && !backtrack()) return false;
  }
}

}  // namespace

// Rewrites "+" so that the compiler need not know it: behind a class or group the item is repeated
// with a star, so "[ab]+" becomes "[ab][ab]*"; elsewhere it is a literal, so "a+" becomes "a/+".
// The output can outgrow the input, so the buffers must not overlap, and it may lack a terminator
// when the result is false.
bool Pattern_Prepare(char* out, u32 size, const char* pattern) {
  if (size == 0) return false;
  TextOut writer{out, size};
  auto put = [&](char c) { return writer.Put(c); };
  u32& o = writer.o;
  i32 groupStarts[PATTERN_MAX_GROUPS + 1];
  u32 depth = 0;
  i32 itemStart = -1;  // output start of the last class or group, -1 otherwise
  for (i32 i = 0; pattern[i] != 0;) {
    char c = pattern[i];
    if (IsEscape(c)) {
      if (pattern[i + 1] == 0) return false;
      if (!put(c) || !put(pattern[i + 1])) return false;
      i += 2;
      itemStart = -1;
    } else if (c == '[') {
      i32 end = ClassEnd(pattern, i);
      if (end < 0) return false;
      itemStart = static_cast<i32>(o);
      for (; i < end; ++i)
        if (!put(pattern[i])) return false;
    } else if (c == '(') {
      if (depth >= PATTERN_MAX_GROUPS) return false;
      groupStarts[depth++] = static_cast<i32>(o);
      if (!put(c)) return false;
      ++i;
      itemStart = -1;
    } else if (c == ')') {
      if (depth == 0) return false;
      // Points at the group's "(" in the output, so a following "+" also copies what was expanded
      // inside the group.
      itemStart = groupStarts[--depth];
      if (!put(c)) return false;
      ++i;
    } else if (c == '+') {
      if (itemStart >= 0) {
        // The end is fixed before copying because each put moves o; without that the loop would
        // chase its own output.
        u32 end = o;
        for (u32 k = static_cast<u32>(itemStart); k < end; ++k)
          if (!put(out[k])) return false;
        if (!put('*')) return false;
      } else if (!put('/') || !put('+')) {
        return false;
      }
      itemStart = -1;
      ++i;
    } else {
      if (!put(c)) return false;
      ++i;
      itemStart = -1;
    }
  }
  out[o] = 0;
  return depth == 0;
}

// Resets the table to one class that admits everything, so it must run before any class is parsed.
void Pattern_InitAnyClass(PatternClasses* classes) {
  std::memset(classes->admits[0], 1, 256);
  classes->count = 1;
}

bool Pattern_Compile(PatternNodes* nodes, PatternClasses* classes, const char* pattern) {
  static char prepared[PATTERN_MAX_TEXT];
  nodes->count = 0;
  Pattern_InitAnyClass(classes);
  bool ok = Pattern_Prepare(prepared, sizeof prepared, pattern);
  if (ok) {
    Compiler c{nodes, classes, prepared};
    // An open region is an error. The End node comes last and also gives the exit link of a final
    // quantified group a node to land on.
    ok = c.ParseSequence(0) && !c.inRegion && c.Emit(PatternKind::End) >= 0;
  }
  if (!ok) {
    // A failed compilation leaves a pattern that never matches.
    nodes->count = 0;
  }
  return ok;
}

// Tries the start of the text only, and the match need not reach its end. Both outputs may be null
// and are left alone on failure.
bool Pattern_Match(i32* length, i32* regionCount, const char* text, const PatternNodes* nodes,
                   const PatternClasses* classes, bool caseInsensitive) {
  i32 len = 0;
  bool ok = Attempt(&len, text, 0, nodes, classes, caseInsensitive);
  if (ok) {
    if (length) *length = len;
    if (regionCount) *regionCount = g_last.count;
  }
  return ok;
}

// The first start that matches wins, even with length 0: "x*" on "abc" matches at 0. Empty text
// has no start to try, so it gives false for every pattern.
bool Pattern_Search(i32* start, i32* length, i32* regionCount, const char* text,
                    const PatternNodes* nodes, const PatternClasses* classes,
                    bool caseInsensitive) {
  for (i32 s = 0; text[s] != 0; ++s) {
    i32 len = 0;
    if (Attempt(&len, text + s, s, nodes, classes, caseInsensitive)) {
      if (start) *start = s;
      if (length) *length = len;
      if (regionCount) *regionCount = g_last.count;
      return true;
    }
  }
  return false;
}

// Compiles on every call; false means either a bad pattern or no match.
bool Pattern_Find(i32* start, i32* length, i32* regionCount, const char* pattern,
                  const char* text, bool caseInsensitive) {
  if (!Pattern_Compile(&g_findNodes, &g_findClasses, pattern)) return false;
  return Pattern_Search(start, length, regionCount, text, &g_findNodes, &g_findClasses,
                        caseInsensitive);
}

bool Pattern_CompileAndMatch(i32* length, i32* regionCount, const char* pattern,
                             const char* text, bool caseInsensitive) {
  if (!Pattern_Compile(&g_matchNodes, &g_matchClasses, pattern)) return false;
  return Pattern_Match(length, regionCount, text, &g_matchNodes, &g_matchClasses,
                       caseInsensitive);
}

bool Pattern_FromWildcard(char* out, u32 size, const char* wildcard) {
  if (size == 0) return false;
  TextOut writer{out, size};
  auto put = [&](char c) { return writer.Put(c); };
  u32& o = writer.o;
  bool ok = put('^');
  for (const char* w = wildcard; ok && *w != 0; ++w) {
    char c = *w;
    if (c == '*') {
      ok = put('.') && put('*');
    } else if (c == '?') {
      ok = put('.');
    } else if (c == '.') {
      ok = put('/') && put('.');
    } else if (c == '$' || c == '(' || c == ')' || c == '^') {
      ok = put('/') && put(c);
    } else if (IsEscape(c) && w[1] != 0) {
      ok = put(c) && put(w[1]);
      ++w;
    } else {
      ok = put(c);
    }
  }
  ok = ok && put('$');
  out[o] = 0;
  return ok;
}

bool Pattern_MatchWildcard(i32* start, i32* length, i32* regionCount, const char* wildcard,
                           const char* text, bool caseInsensitive) {
  char pattern[PATTERN_MAX_TEXT];
  if (!Pattern_FromWildcard(pattern, sizeof pattern, wildcard)) return false;
  return Pattern_Find(start, length, regionCount, pattern, text, caseInsensitive);
}

// The text must be the one just matched, since only offsets were kept. A region that does not
// exist gives an empty string, and one that is too long is cut to fit.
char* Pattern_CopyRegion(char* buffer, u32 size, const char* text, i32 n) {
  if (size == 0) return buffer;
  buffer[0] = 0;
  if (n < 0 || n >= g_last.count) return buffer;
  i32 len = g_last.end[n] - g_last.start[n];
  if (len < 0) len = 0;
  if (static_cast<u32>(len) > size - 1) len = static_cast<i32>(size - 1);
  std::memcpy(buffer, text + g_last.start[n], static_cast<size_t>(len));
  buffer[len] = 0;
  return buffer;
}

// "/" and a digit inserts that region, counted from 0; "/" and another character gives that
// character. After "{[a-z]*}={[a-z]*}" has matched "k=v", the template "/1:/0" gives "v:k". Output
// that does not fit is cut, and a lone "/" at the end is dropped.
char* Pattern_Substitute(char* out, u32 size, const char* templ, const char* text) {
  if (size == 0) return out;
  u32 o = 0;
  for (const char* t = templ; *t != 0 && o + 1 < size; ++t) {
    if (*t != '/') {
      out[o++] = *t;
      continue;
    }
    ++t;
    if (*t == 0) break;
    if (*t >= '0' && *t <= '9') {
      char region[PATTERN_MAX_TEXT];
      Pattern_CopyRegion(region, sizeof region, text, *t - '0');
      for (const char* r = region; *r != 0 && o + 1 < size; ++r) out[o++] = *r;
    } else {
      out[o++] = *t;
    }
  }
  out[o] = 0;
  return out;
}

bool Pattern_ClassHas(const PatternClasses* classes, u8 character, u32 classIndex) {
  if (classIndex >= classes->count) return false;
  return classes->admits[classIndex][character] != 0;
}

// The failure link is -1 except for a quantified group's split and a repeated group's end, so -1
// means there is no such way or the node is out of range.
i32 Pattern_NextNode(const PatternNodes* nodes, i32 node, bool success) {
  if (node < 0 || node >= static_cast<i32>(nodes->count)) return -1;
  return success ? nodes->nodes[node].next : nodes->nodes[node].alt;
}
