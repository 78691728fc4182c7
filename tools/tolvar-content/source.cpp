/*
 * Reads text sources line by line and turns bad input into errors that name the file and line. A
 * SourceFile loads its whole file at construction; a caller then splits a line with Words, checks
 * the number of words with ExpectCount and converts them with Integer or Real. That order matters,
 * because the converters index the word list unchecked. Failures are thrown as ContentError, which
 * Content_Report turns into a message on stderr and a result of 1.
 */
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "tools/tolvar-content/content.h"

namespace {

std::string Where(const fs::path& file, u32 line, const std::string& message) {
  // Appended piecewise: GCC's -O3 misreads the chained temporaries as overlapping copies.
  std::string where = file.string();
  if (line) where.append(":").append(std::to_string(line));
  return where.append(": ").append(message);
}

}  // namespace

int Content_Report(const std::function<void()>& build) {
  try {
    build();
    return 0;
  } catch (const ContentError& e) {
    std::fprintf(stderr, "%s\n", e.what());
  } catch (const fs::filesystem_error& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
  return 1;
}

ContentError::ContentError(const fs::path& file, u32 line, const std::string& message)
    : std::runtime_error(Where(file, line, message)) {}

SourceFile::SourceFile(const fs::path& path) : path_(path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ContentError(path, 0, "cannot be read");
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    lines_.push_back(line);
  }
}

// A '#' starts a comment at the start of a word, so "a#b" stays one word. The word at position
// literal is exempt: with literal 1, "key # 3" gives three words, otherwise just "key".
std::vector<std::string> SourceFile::Words(size_t index, size_t literal) const {
  std::vector<std::string> words;
  const std::string& line = lines_[index];
  for (size_t at = 0; at < line.size();) {
    if (line[at] == ' ' || line[at] == '\t') {
      ++at;
      continue;
    }
    size_t end = line.find_first_of(" \t", at);
    if (end == std::string::npos) end = line.size();
    if (line[at] == '#' && words.size() != literal) break;
    words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

// Indexes count from 0 and reported lines from 1, which also keeps the first line clear of the 0
// that means the whole file.
void SourceFile::Fail(size_t index, const std::string& message) const {
  throw ContentError(path_, u32(index + 1), message);
}

void SourceFile::FailFile(const std::string& message) const { throw ContentError(path_, 0, message); }

// The count includes the keyword, hence the count - 1 in the message.
void SourceFile::ExpectCount(size_t index, const std::vector<std::string>& words, size_t count) const {
  if (words.size() < count) Fail(index, "'" + words[0] + "' wants " + std::to_string(count - 1) + " values");
  if (words.size() > count) Fail(index, "unexpected '" + words[count] + "'");
}

i64 SourceFile::Integer(size_t index, const std::vector<std::string>& words, size_t word, i64 min, i64 max) const {
  const std::string& w = words[word];
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(w.c_str(), &end, 10);
  // A leftover character catches "12x", and errno catches a number too large for long long, which
  // strtoll would otherwise clamp silently.
  if (w.empty() || *end || errno)
    Fail(index, "'" + w + "' is not a whole number");
  if (v < min || v > max)
    Fail(index, "'" + w + "' is outside " + std::to_string(min) + " to " + std::to_string(max));
  return v;
}

f32 SourceFile::Real(size_t index, const std::vector<std::string>& words, size_t word) const {
  const std::string& w = words[word];
  char* end = nullptr;
  errno = 0;
  const float v = std::strtof(w.c_str(), &end);
  // strtof accepts "inf" and "nan", so the finite test has to refuse them.
  if (w.empty() || *end || errno || !std::isfinite(v)) Fail(index, "'" + w + "' is not a number");
  return v;
}

bool Content_IsName(std::string_view name, size_t max) {
  if (name.empty() || name.size() > max) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

// Six digits get an opaque top byte, so "FF8000" gives 0xFFFF8000; eight digits are taken as they
// stand. On failure the output is left unwritten.
bool Content_ParseColour(const std::string& text, u32* out) {
  if (text.size() != 6 && text.size() != 8) return false;
  u32 v = 0;
  for (char c : text) {
    u32 d;
    if (c >= '0' && c <= '9') d = u32(c - '0');
    else if (c >= 'a' && c <= 'f') d = u32(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = u32(c - 'A' + 10);
    else return false;
    v = v << 4 | d;
  }
  *out = text.size() == 6 ? 0xFF000000u | v : v;
  return true;
}
