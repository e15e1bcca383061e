// The command plumbing: takes a page call's named arguments and shared state, strictly typed.
// Failures name the command and the key. Thread: any.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <typeinfo>

#include "lib/result.hpp"
#include "shell/app.hpp"

namespace wug {

std::string argument_error(const std::string& command, const std::string& key, const std::string& reason);

// A JSON string.
Result<std::string> text_argument(const shell::Invocation& call, const std::string& key);
// A JSON string, or nothing when the key is absent or null.
Result<std::optional<std::string>> optional_text_argument(const shell::Invocation& call,
                                                          const std::string& key);
// true or false.
Result<bool> bool_argument(const shell::Invocation& call, const std::string& key);
// A JSON integer in 0..2^64-1 written without fraction or exponent.
Result<std::uint64_t> id_argument(const shell::Invocation& call, const std::string& key);
// The same, or nothing when the key is absent.
Result<std::optional<std::uint64_t>> optional_count_argument(const shell::Invocation& call,
                                                             const std::string& key);
// Any JSON value, null included; the key must be present.
Result<nlohmann::json> any_argument(const shell::Invocation& call, const std::string& key);

// Registered shared state of type T.
template <typename T>
Result<std::shared_ptr<T>> state_argument(const shell::Invocation& call, const char* type_name) {
  auto state = call.app ? call.app->state().get<T>() : nullptr;
  if (!state) {
    return fail("The command " + call.command + " needs the " + type_name +
                " state, which is not registered.");
  }
  return state;
}

}  // namespace wug
