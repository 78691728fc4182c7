// Test hooks for fatal errors and warnings: a fatal error becomes a C++ exception that carries
// the full text, and warnings are collected, so that tests assert on exact texts without forking.
#pragma once
#include <stdexcept>
#include <string>
#include <vector>

struct FatalError : std::runtime_error {
  explicit FatalError(const std::string& text) : std::runtime_error(text) {}
};

// Installs the hooks for its lifetime and restores the previous ones afterwards.
class ErrorCatcher {
 public:
  ErrorCatcher();
  ~ErrorCatcher();
  ErrorCatcher(const ErrorCatcher&) = delete;
  ErrorCatcher& operator=(const ErrorCatcher&) = delete;

  const std::vector<std::string>& Warnings() const;
  void ClearWarnings();
  // The last fatal text, heading included ("Fatal error:\n\n...").
  const std::string& LastFatal() const;

 private:
  void* saved_[4];
};

// The message without its "Fatal error:\n\n" heading.
std::string FatalMessage(const FatalError& e);

// Runs f and returns the fatal message it raised (without heading), or "<no fatal error>".
template <typename F>
std::string CatchFatal(F&& f) {
  try {
    f();
  } catch (const FatalError& e) {
    return FatalMessage(e);
  }
  return "<no fatal error>";
}
