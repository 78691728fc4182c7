// Test hooks for fatal errors and warnings: a fatal error becomes a C++ exception that carries
// the full text, and warnings are collected, so that tests assert on exact texts without forking.
#pragma once
// The leak checker's calls exist only in a build with the address sanitizer; its header is
// there either way.
#if defined(__SANITIZE_ADDRESS__)
#define TOLVAR_HAS_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOLVAR_HAS_LSAN 1
#endif
#endif
#ifdef TOLVAR_HAS_LSAN
#include <sanitizer/lsan_interface.h>
#endif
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

// Like CatchFatal, for a fatal error raised deep inside a run (a script, a load): the program
// would end there and leave its state behind, so what f allocates is not reported as leaked.
template <typename F>
std::string CatchFatalAbandoning(F&& f) {
#ifdef TOLVAR_HAS_LSAN
  __lsan_disable();
#endif
  std::string s = CatchFatal(f);
#ifdef TOLVAR_HAS_LSAN
  __lsan_enable();
#endif
  return s;
}
