// Test support: an environment variable set or cleared for the lifetime of a ScopedEnv, and its
// previous state put back afterwards.
// Thread: the test's own thread; the environment is process-wide.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace wug::testing {

class ScopedEnv {
 public:
  // Sets the variable to `value`, or clears it when there is none.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = ::getenv(name)) previous_ = old;
    apply(value);
  }
  ~ScopedEnv() { apply(previous_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void apply(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> previous_;
};

}  // namespace wug::testing
