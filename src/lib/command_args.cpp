/*
 * Reads strictly typed named arguments from a page call's JSON object. Every failure text comes
 * from argument_error, so it names both the command and the key. The required readers all go
 * through member, which rejects raw-body calls and non-object arguments. The optional readers
 * first check for an absent key themselves, then fall through to the required reader, so a present
 * value of the wrong type still fails.
 */
#include "lib/command_args.hpp"

namespace wug {
namespace {

// Returns a pointer into call.args, which is only valid while call lives. A raw call and
// non-object arguments both give "the call has no arguments".
Result<const nlohmann::json*> member(const shell::Invocation& call, const std::string& key) {
  if (call.raw || !call.args.is_object())
    return fail(argument_error(call.command, key, "the call has no arguments"));
  auto found = call.args.find(key);
  if (found == call.args.end()) return fail(argument_error(call.command, key, "the argument is missing"));
  return &*found;
}

}  // namespace

std::string argument_error(const std::string& command, const std::string& key, const std::string& reason) {
  // For example, command "x", key "id" and reason "expected a string" give "Invalid argument id
  // for command x: expected a string.".
  return "Invalid argument " + key + " for command " + command + ": " + reason + ".";
}

Result<std::string> text_argument(const shell::Invocation& call, const std::string& key) {
  auto value = member(call, key);
  if (!value) return fail(value.error());
  if (!(*value)->is_string()) return fail(argument_error(call.command, key, "expected a string"));
  return (*value)->get<std::string>();
}

Result<std::optional<std::string>> optional_text_argument(const shell::Invocation& call,
                                                          const std::string& key) {
  // A raw call or non-object arguments skip this check, so text_argument reports the error for
  // them.
  if (!call.raw && call.args.is_object()) {
    auto found = call.args.find(key);
    if (found == call.args.end() || found->is_null()) return std::optional<std::string>();
  }
  auto value = text_argument(call, key);
  if (!value) return fail(value.error());
  return std::optional<std::string>(std::move(*value));
}

Result<bool> bool_argument(const shell::Invocation& call, const std::string& key) {
  auto value = member(call, key);
  if (!value) return fail(value.error());
  if (!(*value)->is_boolean()) return fail(argument_error(call.command, key, "expected true or false"));
  return (*value)->get<bool>();
}

Result<std::uint64_t> id_argument(const shell::Invocation& call, const std::string& key) {
  auto value = member(call, key);
  if (!value) return fail(value.error());
  // The JSON reader keeps how a number was written: integers without fraction or exponent are
  // number_unsigned (0 and up) or number_integer (negative); everything else is number_float.
  const nlohmann::json& number = **value;
  if (number.is_number_unsigned()) return number.get<std::uint64_t>();
  // Written "-0", a zero arrives as a signed integer and is accepted as 0. Values such as -1 or
  // 1.0 fail.
  if (number.is_number_integer() && number.get<std::int64_t>() == 0) return std::uint64_t{0};  // "-0"
  return fail(argument_error(call.command, key, "expected an unsigned 64-bit integer"));
}

Result<std::optional<std::uint64_t>> optional_count_argument(const shell::Invocation& call,
                                                             const std::string& key) {
  // Only absence counts as nothing here. A null value is present, so it goes to id_argument and is
  // rejected.
  if (!call.raw && call.args.is_object() && !call.args.contains(key)) return std::optional<std::uint64_t>();
  auto value = id_argument(call, key);
  if (!value) return fail(value.error());
  return std::optional<std::uint64_t>(*value);
}

Result<nlohmann::json> any_argument(const shell::Invocation& call, const std::string& key) {
  auto value = member(call, key);
  if (!value) return fail(value.error());
  return **value;
}

}  // namespace wug
