/*
 * Vets the located FFmpeg with two runs, refusing a build whose "-version" text names a GPL or
 * non-free option or whose "-L" text lacks the LGPL name, and then reports licence, path and
 * version. to_json gives the report's JSON form.
 */
#include "ffmpeg/probe.hpp"

#include "ffmpeg/locate.hpp"
#include "lib/text.hpp"
#include "ffmpeg/run.hpp"
#include "ffmpeg/texts.hpp"

namespace wug::ffmpeg {

namespace {

// The text up to the first "\n" (and a "\r" before it); none when the text is empty.
std::optional<std::string> first_line(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const std::size_t end = text.find('\n');
  // Text without a newline is returned whole; "abc\r\ndef" gives "abc".
  if (end == std::string::npos) return text;
  std::size_t length = end;
  if (length > 0 && text[length - 1] == '\r') --length;
  return text.substr(0, length);
}

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

void to_json(nlohmann::json& json, const FfmpegInfo& info) {
  json = nlohmann::json::object();
  json["licence"] = info.licence;
  json["path"] = info.path;
  json["replaceable"] = info.replaceable;
  // The version is null when the "-version" answer was empty.
  json["version"] = info.version ? nlohmann::json(*info.version) : nlohmann::json(nullptr);
}

Result<FfmpegInfo> probe_ffmpeg() {
  auto version_output = run_ffmpeg({"-version"}, {});
  if (!version_output) return fail(version_output.error());
  const std::string version_text = lossy_utf8(*version_output);
  if (contains(version_text, texts::kGplOption) || contains(version_text, texts::kNonfreeOption)) {
    return fail(std::string(texts::kNotLgpl));
  }

  auto licence_output = run_ffmpeg({"-L"}, {});
  if (!licence_output) return fail(licence_output.error());
  std::string licence_text = lossy_utf8(*licence_output);
  if (!contains(licence_text, texts::kLgplName)) return fail(std::string(texts::kNoLgplLicence));

  // The path is looked up again after the runs, so it is a separate lookup from the ones
  // run_ffmpeg made.
  auto path = locate_ffmpeg();
  if (!path) return fail(path.error());

  FfmpegInfo info;
  info.licence = std::move(licence_text);
  info.path = lossy_utf8(*path);
  info.replaceable = true;
  info.version = first_line(version_text);
  return info;
}

}  // namespace wug::ffmpeg
