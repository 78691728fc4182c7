// A fresh working directory per test with the file layer and the resource registry started
// in it ("LOCAL:" is the working directory).
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/file.h"
#include "core/memory.h"
#include "core/resource.h"
#include "platform/localfile.h"
#include "tests/support/bytes.h"
#include "tests/support/fatal.h"

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tolvar-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    FS_Init();
    LocalDevice_Register();
    Resource_Init();
  }
  void TearDown() override {
    Resource_Shutdown();
    LocalDevice_Unregister();
    FS_Shutdown();
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }

  // Writes a file below the working directory, creating its folders.
  static void Put(const std::string& path, const Bytes& bytes) {
    std::filesystem::path p(path);
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    ASSERT_TRUE(Bytes_WriteFile(path, bytes)) << path;
  }
  static void Put(const std::string& path, const std::string& text) { Put(path, Bytes_Of(text)); }
  static std::string Get(const std::string& path) {
    Bytes b = Bytes_ReadFile(path);
    return std::string(b.begin(), b.end());
  }
  static bool OnDisk(const std::string& path) { return std::filesystem::exists(path); }

  // Reads a whole file through the file layer ("<null>" when it does not open).
  static std::string ReadAll(const char* path) {
    FSFile* f = FS_Open(path, "r");
    if (!f) return "<null>";
    std::string s(FS_Size(f), '\0');
    FS_Read(f, s.data(), (u32)s.size());
    FS_Close(f);
    return s;
  }

  std::string dir_;
  std::filesystem::path old_;
  ErrorCatcher errors_;
};
