/*
 * Turns each validated tools/call into a ToolResult. call_tool handles guide, open_sound,
 * import_sound, save_sound, ffmpeg_info and agent_control here and forwards every other name to
 * the page through bridge.call. The read tools read a file natively and hand the page its bytes as
 * Base64; save_sound asks the page for an export and writes the decoded WAV natively. Successes go
 * through tool_result, which merges a value and its extras into one compact JSON text item;
 * failures come back as Result errors, and tool_error shapes a message as a failure ToolResult.
 */
#include "mcp/tools.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "ffmpeg/probe.hpp"
#include "lib/os_error.hpp"
#include "lib/resources.hpp"
#include "mcp/http_endpoint.hpp"
#include "sounds/base64.hpp"
#include "sounds/paths.hpp"
#include "sounds/read_sound_file.hpp"
#include "sounds/save_sound_file.hpp"
#include "sounds/sound_files.hpp"

namespace wug::mcp {

namespace {

constexpr const char* automation_input_too_large = "Automation audio inputs are limited to 64 MiB.";

// The content array of a ToolResult: a single text item.
nlohmann::json text_content(std::string text) {
  return nlohmann::json::array({{{"text", std::move(text)}, {"type", "text"}}});
}

nlohmann::json guide_result() {
  nlohmann::json result = nlohmann::json::object();
  result["content"] = text_content(std::string(resources::agents_md()));
  return result;
}

// open_sound and import_sound: the file is read natively and handed to the page
// as Base64.
Result<nlohmann::json> read_into_page(automation::Bridge& bridge, const std::string& name,
                                      const nlohmann::json& arguments) {
  auto path = path_argument(arguments);
  if (!path) return fail(path.error());
  struct stat info {};
  if (::stat(path->c_str(), &info) != 0) return fail(last_os_error_text());
  // The size is checked before reading, so an oversized file fails without being read: a 70 MiB
  // file (73,400,320 bytes) exceeds 67,108,864 and fails here.
  if (static_cast<std::uintmax_t>(info.st_size) > max_automation_input_bytes) {
    return fail(automation_input_too_large);
  }
  sounds::SoundFiles throwaway;  // the agent's read registers nothing for later GUI writes
  // The read keeps to the limit too: the file may have grown since its size was looked at.
  auto bytes = sounds::read_sound_file_bytes(
      *path, throwaway, sounds::ReadLimit{max_automation_input_bytes, automation_input_too_large});
  if (!bytes) return fail(bytes.error());
  nlohmann::json page_arguments = nlohmann::json::object();
  page_arguments["base64"] = sounds::base64_encode(*bytes);
  // Drops the raw bytes before the page call; only the Base64 text is needed from here on.
  bytes = std::string();
  auto final_name = sounds::final_name(*path);
  // A path with no final name gives the page an empty name instead of failing.
  page_arguments["name"] = final_name ? std::string(*final_name) : std::string();
  auto called = bridge.call(name, page_arguments);
  if (!called) return fail(called.error());
  return tool_result(called->value, called->extras);
}

Result<nlohmann::json> save_sound(automation::Bridge& bridge, const nlohmann::json& arguments) {
  auto path = path_argument(arguments);
  if (!path) return fail(path.error());
  // Absent means no overwrite; a present but non-boolean value fails rather than being coerced.
  bool overwrite = false;
  if (auto found = arguments.find("overwrite"); found != arguments.end()) {
    if (!found->is_boolean()) return fail("overwrite must be boolean");
    overwrite = found->get<bool>();
  }
  nlohmann::json export_arguments = nlohmann::json::object();
  // bit_depth is passed on as given, whatever its JSON type; when it is absent the export call
  // gets an empty object.
  if (auto depth = bit_depth_argument(arguments)) export_arguments["bit_depth"] = *depth;
  auto exported = bridge.call("export_sound", export_arguments);
  if (!exported) return fail(exported.error());
  const nlohmann::json& value = exported->value;
  // find is only valid on an object, hence the guard. The export must answer an object with a
  // string base64 member, or the save fails before anything is written.
  auto base64 = value.is_object() ? value.find("base64") : value.end();
  if (!value.is_object() || base64 == value.end() || !base64->is_string()) return fail("Export returned no WAV");
  auto wav = sounds::base64_decode(base64->get_ref<const std::string&>());
  if (!wav) return fail("Invalid Base64 in the exported WAV");
  // On success, written holds the byte count that is reported back as bytes.
  auto written = sounds::write_exported_wav(*path, *wav, overwrite);
  if (!written) return fail(written.error());
  nlohmann::json saved = nlohmann::json::object();
  saved["bytes"] = *written;
  saved["saved"] = *path;
  saved["saved_copy"] = true;
  return tool_result(saved, nullptr);
}

Result<nlohmann::json> ffmpeg_info() {
  auto info = ffmpeg::probe_ffmpeg();
  if (!info) return fail(info.error());
  return tool_result(nlohmann::json(*info), nullptr);
}

Result<nlohmann::json> agent_control(automation::Bridge& bridge, const nlohmann::json& arguments) {
  auto enabled = arguments.find("enabled");
  if (enabled == arguments.end() || !enabled->is_boolean()) return fail("enabled must be boolean");
  // Without a running app or a registered bridge state nothing is switched, yet the answer still
  // reports the requested value.
  if (auto app = bridge.app()) {
    auto registered = bridge_state(*app);
    if (registered) {
      Status switched = set_http_endpoint(registered, enabled->get<bool>());
      if (!switched) return fail(switched.error());
    }
  }
  nlohmann::json value = nlohmann::json::object();
  value["http_enabled"] = enabled->get<bool>();
  return tool_result(value, nullptr);
}

}  // namespace

// Dispatch is by exact name: guide and ffmpeg_info never touch the page, open_sound and
// import_sound reach it with rebuilt arguments, save_sound calls export_sound instead, and any
// other name goes through with its arguments unchanged.
Result<nlohmann::json> call_tool(automation::Bridge& bridge, const std::string& name, const nlohmann::json& arguments) {
  if (name == "guide") return guide_result();
  if (name == "open_sound" || name == "import_sound") return read_into_page(bridge, name, arguments);
  if (name == "save_sound") return save_sound(bridge, arguments);
  if (name == "ffmpeg_info") return ffmpeg_info();
  if (name == "agent_control") return agent_control(bridge, arguments);
  auto called = bridge.call(name, arguments);
  if (!called) return fail(called.error());
  return tool_result(called->value, called->extras);
}

// Example: value 5 with extras {"x":1} gives {"result":5,"x":1}; a null value with no extras gives
// {"ok":true}. Extras overwrite same-named members of the value.
nlohmann::json tool_result(const nlohmann::json& value, const nlohmann::json& extras) {
  nlohmann::json object = nlohmann::json::object();
  if (value.is_object()) {
    object = value;
  } else if (!value.is_null()) {
    object["result"] = value;
  }
  if (extras.is_object()) {
    for (auto it = extras.begin(); it != extras.end(); ++it) object[it.key()] = it.value();
  }
  if (object.empty()) object["ok"] = true;
  nlohmann::json result = nlohmann::json::object();
  result["content"] = text_content(automation::compact_json(object));
  return result;
}

nlohmann::json tool_error(const std::string& message) {
  nlohmann::json result = nlohmann::json::object();
  result["content"] = text_content(message);
  result["isError"] = true;
  return result;
}

Result<std::string> path_argument(const nlohmann::json& arguments) {
  auto found = arguments.find("path");
  if (found == arguments.end() || !found->is_string()) return fail("path is required");
  const auto& path = found->get_ref<const std::string&>();
  // Only a leading slash is checked, so a relative path such as "a.wav" is refused and echoed in
  // the message.
  if (path.empty() || path.front() != '/') return fail("path must be an absolute path (got " + path + ")");
  return path;
}

std::optional<nlohmann::json> bit_depth_argument(const nlohmann::json& arguments) {
  auto found = arguments.find("bit_depth");
  if (found == arguments.end()) return std::nullopt;
  // The value is returned as given, with no check of its type or range.
  return *found;
}

}  // namespace wug::mcp
