/*
 * Changes the working directory of the whole process, so nested objects must go in reverse order
 * for each to restore the right folder.
 */
#include "tests/support/workdir.h"

#include <stdlib.h>

#include <cstdio>
#include <system_error>

WorkDir::WorkDir(const char* name) {
  std::string pattern = std::string("/tmp/") + name + "-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  path_ = pattern;
  previous_ = std::filesystem::current_path();
  std::filesystem::current_path(path_);
}

WorkDir::~WorkDir() {
  // Collecting errors here keeps the destructor from throwing.
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
  std::filesystem::remove_all(path_, ignored);
}
