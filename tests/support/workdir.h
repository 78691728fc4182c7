// A fresh folder below /tmp that is the working directory (and so "LOCAL:") for the object's
// life; going back and removing the folder happen when it goes.
#pragma once
#include <filesystem>
#include <string>

class WorkDir {
 public:
  explicit WorkDir(const char* name = "tolvar");
  ~WorkDir();
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::filesystem::path previous_;
};
