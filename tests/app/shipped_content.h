// The program reads its detail-level settings from the data folder at start and warns when
// they are missing: a folder the program runs in gets the shipped file (from the source tree
// that TOLVAR_SOURCE_DIR names, as the test runner sets it).
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>

inline bool ShippedContent_CopyLOD(const std::string& folder) {
  const char* source = std::getenv("TOLVAR_SOURCE_DIR");
  if (!source) return false;
  std::error_code error;
  std::filesystem::copy_file(std::filesystem::path(source) / "content/lod.qsc",
                             std::filesystem::path(folder) / "lod.qsc",
                             std::filesystem::copy_options::overwrite_existing, error);
  return !error;
}
