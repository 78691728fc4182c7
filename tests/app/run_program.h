// The whole program run in the test's process, as the command line would start it.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/entry.h"

// Runs the program with the options; returns its exit code, and its standard error in err.
inline int Program_Run(std::vector<std::string> options, std::string* err) {
  std::vector<std::string> args = {"tolvar"};
  args.insert(args.end(), options.begin(), options.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  testing::internal::CaptureStderr();
  const int code = WinMain((int)argv.size(), argv.data());
  *err = testing::internal::GetCapturedStderr();
  return code;
}
