/*
 * Parses the stored tools.json and checks a call's arguments against one tool's inputSchema, as a
 * small subset of JSON Schema: first required names, then for each argument its property entry,
 * type, enum and minimum/maximum. find_tool picks the tool object from tool_catalog's array, and
 * validate_arguments reads that object.
 */
#include "mcp/catalog.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "lib/resources.hpp"

namespace wug::mcp {

nlohmann::json tool_catalog() {
  auto text = resources::tools_json();
  auto parsed = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  // Parsing runs with exceptions off, so bad text yields a discarded value rather than a throw;
  // that, or a top level other than an array, ends the process after one line on standard error.
  if (parsed.is_discarded() || !parsed.is_array()) {
    std::fputs("valid tool catalog\n", stderr);
    std::abort();
  }
  return parsed;
}

const nlohmann::json* find_tool(const nlohmann::json& catalog, std::string_view name) {
  if (!catalog.is_array()) return nullptr;
  for (const auto& tool : catalog) {
    if (!tool.is_object()) continue;
    auto found = tool.find("name");
    if (found != tool.end() && found->is_string() && found->get_ref<const std::string&>() == name) return &tool;
  }
  return nullptr;
}

namespace {

bool integer_written(const nlohmann::json& value) { return value.is_number_integer(); }

bool equal_integers(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  // Mixed signed and unsigned values compare by value: a negative signed one never matches, so -1
  // and 18446744073709551615 stay different instead of meeting after a cast.
  if (a.is_number_unsigned() || b.is_number_unsigned()) {
    const auto& unsigned_one = a.is_number_unsigned() ? a : b;
    const auto& signed_one = a.is_number_unsigned() ? b : a;
    auto s = signed_one.get<std::int64_t>();
    return s >= 0 && static_cast<std::uint64_t>(s) == unsigned_one.get<std::uint64_t>();
  }
  return a.get<std::int64_t>() == b.get<std::int64_t>();
}

// The value as a 64-bit floating-point number.
double as_double(const nlohmann::json& value) { return value.get<double>(); }

const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

bool type_matches(const std::string& type, const nlohmann::json& value) {
  if (type == "boolean") return value.is_boolean();
  if (type == "number") return value.is_number();
  if (type == "string") return value.is_string();
  if (type != "integer") return false;
  // A whole, finite number, however it was written (5.0 and 1e3 count).
  if (!value.is_number()) return false;
  if (value.is_number_integer()) return true;
  // 5.5 fails because trunc gives 5.0; a non-finite value fails before the comparison is made.
  double number = as_double(value);
  return std::isfinite(number) && std::trunc(number) == number;
}

}  // namespace

bool equal_as_written(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.is_number() && b.is_number()) {
    // Here 1 and 1.0 differ, though the library's plain == would call them equal as numbers.
    if (integer_written(a) != integer_written(b)) return false;
    if (integer_written(a)) return equal_integers(a, b);
    return as_double(a) == as_double(b);
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!equal_as_written(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // Key order does not matter: the sizes match and each key of a must be found in b with an
    // equal value.
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !equal_as_written(it.value(), *other)) return false;
    }
    return true;
  }
  return a == b;
}

std::optional<std::string> validate_arguments(const nlohmann::json& tool, const nlohmann::json& arguments) {
  const nlohmann::json* schema = member(tool, "inputSchema");
  const nlohmann::json* required = schema ? member(*schema, "required") : nullptr;
  if (required && required->is_array()) {
    for (const auto& name : *required) {
      if (!name.is_string()) continue;
      const auto& text = name.get_ref<const std::string&>();
      // Required names are checked before the arguments' own shape, so a non-object arguments
      // value still fails here, with the first required name's message; entries of required that
      // are not strings are skipped.
      if (!arguments.contains(text)) return text + " is required";
    }
  }
  // Past the required check, an arguments value that is not an object, or is empty, passes.
  if (!arguments.is_object() || arguments.empty()) return std::nullopt;
  const nlohmann::json* properties = schema ? member(*schema, "properties") : nullptr;
  // Object members iterate in ascending byte order of their names.
  for (auto it = arguments.begin(); it != arguments.end(); ++it) {
    const std::string& name = it.key();
    const nlohmann::json& value = it.value();
    const nlohmann::json* property = properties ? member(*properties, name) : nullptr;
    // A schema without properties makes every argument unknown, so only an empty call passes.
    if (!property) return "Unknown argument: " + name;
    const nlohmann::json* type = member(*property, "type");
    // A property that names no string type rejects its argument, so each accepted property needs
    // one.
    if (!type || !type->is_string() || !type_matches(type->get<std::string>(), value)) {
      return "Invalid type for " + name;
    }
    if (const nlohmann::json* allowed = member(*property, "enum"); allowed && allowed->is_array()) {
      bool listed = false;
      for (const auto& choice : *allowed) {
        if (equal_as_written(choice, value)) {
          listed = true;
          break;
        }
      }
      if (!listed) return "Invalid value for " + name;
    }
    // Integers are compared as doubles too: with maximum 10, the value 10.5 is out of range, while
    // with minimum 0 the value 0 passes.
    if (value.is_number()) {
      double number = as_double(value);
      const nlohmann::json* minimum = member(*property, "minimum");
      const nlohmann::json* maximum = member(*property, "maximum");
      if ((minimum && minimum->is_number() && number < as_double(*minimum)) ||
          (maximum && maximum->is_number() && number > as_double(*maximum))) {
        return name + " is out of range";
      }
    }
  }
  return std::nullopt;
}

}  // namespace wug::mcp
