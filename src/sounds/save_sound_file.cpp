/*
 * Checks and performs saves. For the page's write_sound_file, the target is decoded from a header,
 * then check_save_target requires the target answered by check_save_path to be in the allow-list
 * and the bytes to pass the content check for its extension; only then does
 * save_through_temporary_file write. write_exported_wav skips the allow-list, but it still checks
 * the path and the WAV content and caps the size. Every check runs before anything is written.
 */
#include "sounds/save_sound_file.hpp"

#include "sounds/base64.hpp"
#include "sounds/checks.hpp"
#include "sounds/messages.hpp"
#include "sounds/paths.hpp"
#include "sounds/temporary_file_save.hpp"

namespace wug::sounds {

Result<std::string> decode_save_path_header(const std::map<std::string, std::string>& headers) {
  const auto header = headers.find(path_header);
  if (header == headers.end()) return fail(messages::path_missing);
  auto decoded = base64_decode(header->second);
  // Text that is not valid Base64 and bytes that are not UTF-8 both give the same path_damaged
  // failure.
  if (!decoded || !is_valid_utf8(*decoded)) return fail(messages::path_damaged);
  return std::move(*decoded);
}

Result<std::string> check_save_request(const std::map<std::string, std::string>& headers, bool raw_body) {
  auto path = decode_save_path_header(headers);
  if (!path) return path;
  if (!raw_body) return fail(messages::sound_missing);
  return path;
}

Result<std::string> check_save_target(SoundFiles& allowed, const std::string& path, std::string_view bytes) {
  auto target = check_save_path(path);
  if (!target) return target;
  const auto registered = allowed.contains(*target);  // the lock is released again here
  if (!registered) return fail(registered.error());
  if (!*registered) return fail(messages::not_allowed);

  // Every extension other than wugs gets the WAV check, so a target named .mp3 must still hold WAV
  // bytes.
  const Status content = lowercase_extension(*target) == "wugs" ? check_project_file(*target, bytes)
                                                                : check_wav_file(*target, bytes);
  if (!content) return fail(content.error());
  return target;
}

Result<OpenedSound> write_sound_file_blocking(SoundFiles& allowed, const std::string& path,
                                              std::string_view bytes) {
  auto target = check_save_target(allowed, path, bytes);
  if (!target) return fail(target.error());
  if (auto saved = save_through_temporary_file(*target, bytes, SaveMode::replace); !saved) {
    return fail(saved.error());
  }
  return opened_sound_from_path(*target);
}

Result<std::uint64_t> write_exported_wav(const std::string& path, std::string_view bytes, bool overwrite) {
  auto target = check_save_path(path);
  if (!target) return fail(target.error());
  if (auto content = check_wav_file(*target, bytes); !content) return fail(content.error());
  // This size cap comes after the content check, so an oversized damaged file reports the content
  // failure.
  if (bytes.size() > max_exported_wav_bytes) return fail(messages::export_too_large);
  const SaveMode mode = overwrite ? SaveMode::replace : SaveMode::no_clobber;
  if (auto saved = save_through_temporary_file(*target, bytes, mode); !saved) return fail(saved.error());
  return static_cast<std::uint64_t>(bytes.size());
}

}  // namespace wug::sounds
