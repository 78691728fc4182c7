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

// The whole demo content as the build made it once (the demo_data target in the binary folder
// that TOLVAR_BINARY_DIR names), copied into the folder; false when it is not built.
inline bool ShippedContent_CopyDemo(const std::string& folder) {
  const char* binary = std::getenv("TOLVAR_BINARY_DIR");
  if (!binary) return false;
  const std::filesystem::path built = std::filesystem::path(binary) / "demo_data";
  std::error_code error;
  if (!std::filesystem::exists(built / ".built", error)) return false;
  std::filesystem::copy(built, folder,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing,
                        error);
  return !error;
}
