/*
 * Turns one parsed JSON-RPC 2.0 message into a reply object, or into nothing. handle_message
 * checks the envelope, drops notifications and client responses, then dispatches on the method
 * name. initialize negotiates a protocol version. tools/call finds the tool in a freshly built
 * catalog, then validates and runs it while holding the Bridge's call lock. A bad request shape
 * gets a JSON-RPC error from error_response. A tool's own failure instead comes back through
 * success_response, carrying a tool_error result.
 */
#include "mcp/rpc.hpp"

#include <mutex>

#include "mcp/catalog.hpp"
#include "mcp/tools.hpp"

namespace wug::mcp {

namespace {

constexpr std::string_view server_version = "0.1.4";

nlohmann::json success_response(nlohmann::json id, nlohmann::json result) {
  nlohmann::json reply = nlohmann::json::object();
  reply["id"] = std::move(id);
  reply["jsonrpc"] = "2.0";
  reply["result"] = std::move(result);
  return reply;
}

nlohmann::json initialize_result(const nlohmann::json& params) {
  std::string requested;
  if (params.is_object()) {
    auto found = params.find("protocolVersion");
    if (found != params.end() && found->is_string()) requested = found->get<std::string>();
  }
  // An absent, non-string or unknown protocolVersion matches nothing, so the reply names the first
  // supported version: a request for "1999-01-01" gets "2025-11-25".
  auto version = negotiate_protocol_version(requested).value_or(supported_protocol_versions.front());
  nlohmann::json result = nlohmann::json::object();
  result["capabilities"] = {{"tools", {{"listChanged", false}}}};
  result["instructions"] = server_instructions;
  result["protocolVersion"] = version;
  result["serverInfo"] = {{"name", "wugsound"}, {"title", "Wug Sound"}, {"version", server_version}};
  return result;
}

// tools/call: a reply object, success or error.
nlohmann::json call_tool_method(automation::Bridge& bridge, const nlohmann::json& id, const nlohmann::json& params) {
  auto name_member = params.is_object() ? params.find("name") : params.end();
  if (!params.is_object() || name_member == params.end() || !name_member->is_string()) {
    return error_response(id, invalid_params_code, "tools/call needs a name");
  }
  const std::string name = name_member->get<std::string>();
  nlohmann::json catalog = tool_catalog();
  const nlohmann::json* tool = find_tool(catalog, name);
  if (!tool) return error_response(id, invalid_params_code, "Unknown tool: " + name);
  nlohmann::json arguments = nlohmann::json::object();
  // A null arguments member counts as absent, so the tool is validated against an empty object.
  if (auto given = params.find("arguments"); given != params.end() && !given->is_null()) {
    if (!given->is_object()) return error_response(id, invalid_params_code, "arguments must be an object");
    arguments = *given;
  }
  nlohmann::json result;
  {
    // Validation and the call both run under the lock, so tool calls from concurrent message
    // threads run one at a time. Invalid arguments and failed calls still produce a success reply
    // whose result is a tool error.
    std::lock_guard lock(bridge.calls);
    if (auto invalid = validate_arguments(*tool, arguments)) {
      result = tool_error(*invalid);
    } else {
      auto called = call_tool(bridge, name, arguments);
      result = called ? std::move(*called) : tool_error(called.error());
    }
  }
  return success_response(id, std::move(result));
}

}  // namespace

nlohmann::json error_response(nlohmann::json id, int code, const std::string& message) {
  nlohmann::json reply = nlohmann::json::object();
  reply["error"] = {{"code", code}, {"message", message}};
  reply["id"] = std::move(id);
  reply["jsonrpc"] = "2.0";
  return reply;
}

std::optional<std::string_view> negotiate_protocol_version(std::string_view requested) {
  for (auto version : supported_protocol_versions) {
    if (version == requested) return version;
  }
  return std::nullopt;
}

std::optional<nlohmann::json> handle_message(automation::Bridge& bridge, const nlohmann::json& message) {
  // A non-object message, such as an array batch, and an empty object are both refused with a null
  // id.
  if (!message.is_object() || message.empty()) {
    return error_response(nullptr, invalid_request_code, "Invalid JSON-RPC 2.0 request");
  }
  auto version = message.find("jsonrpc");
  if (version == message.end() || !version->is_string() || version->get_ref<const std::string&>() != "2.0") {
    return error_response(nullptr, invalid_request_code, "Invalid JSON-RPC 2.0 request");
  }
  auto id = message.find("id");
  auto method_member = message.find("method");
  if (method_member == message.end() || !method_member->is_string()) {
    // A message with no method but with result or error is a client's response, so it gets no
    // reply. Any other message lacking a method echoes its id, or null.
    if (message.contains("result") || message.contains("error")) return std::nullopt;
    return error_response(id != message.end() ? *id : nlohmann::json(nullptr), invalid_request_code, "Invalid request");
  }
  if (id == message.end()) return std::nullopt;  // a notification: nothing at all happens
  const std::string& method = method_member->get_ref<const std::string&>();
  auto params_member = message.find("params");
  // Absent params become an empty object, so initialize reads its defaults.
  const nlohmann::json params = params_member != message.end() ? *params_member : nlohmann::json::object();

  if (method == "ping") return success_response(*id, nlohmann::json::object());
  if (method == "initialize") return success_response(*id, initialize_result(params));
  if (method == "tools/list") return success_response(*id, {{"tools", tool_catalog()}});
  if (method == "tools/call") return call_tool_method(bridge, *id, params);
  if (method == "prompts/list") return success_response(*id, {{"prompts", nlohmann::json::array()}});
  if (method == "resources/list") return success_response(*id, {{"resources", nlohmann::json::array()}});
  return error_response(*id, method_not_found_code, "Method not found: " + method);
}

}  // namespace wug::mcp
