// The tool catalog (the stored tools.json) and the check of a call's arguments
// against a tool's input schema. Thread: pure functions; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace wug::mcp {

// The catalog parsed anew: the array of tool objects in catalog order.
nlohmann::json tool_catalog();

// The first tool object whose `name` is a string equal to `name`, or nothing.
const nlohmann::json* find_tool(const nlohmann::json& catalog, std::string_view name);

// Nothing when the arguments fit the tool's input schema, else the first
// failure's message.
std::optional<std::string> validate_arguments(const nlohmann::json& tool, const nlohmann::json& arguments);

// JSON value equality under which a number keeps how it was written:
// integer-written numbers equal only integer-written numbers of the same value,
// others only others of the same value.
bool equal_as_written(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace wug::mcp
