/*
 * Maps each page command name to a body and a choice of thread. app_invoke_handler looks the name
 * up in a static table. An on_main body answers at once on the calling thread; a blocking body has
 * its invocation moved into a shared task and answers from the app's blocking pool. Each body
 * fetches registered state and typed arguments and returns a failure answer on the first error.
 * Otherwise it hands off to the sounds, decoding, automation or platform code. A std::exception
 * thrown by a body becomes a failure answer that names the command.
 */
#include "lib/dispatcher.hpp"

#include <exception>
#include <functional>

#include "automation/bridge.hpp"
#include "automation/commands.hpp"
#include "decoding/sound_decodings.hpp"
#include "lib/command_args.hpp"
#include "lib/platform_commands.hpp"
#include "mcp/http_endpoint.hpp"
#include "shell/blocking_pool.hpp"
#include "shell/shared_bytes.hpp"
#include "sounds/commands.hpp"
#include "sounds/ffmpeg_commands.hpp"

namespace wug {
namespace {

using shell::Answer;
using shell::Invocation;

// on_main bodies run inside app_invoke_handler's caller. Blocking bodies run later on a pool
// thread.
enum class Run { on_main, blocking };

// Names are matched exactly, and lookup stops at the first match, so the table keeps each of its
// nineteen names once.
struct Command {
  std::string_view name;
  Run run;
  std::function<Answer(const Invocation&)> body;
};

// Success becomes a JSON null answer; a failed status becomes a failure answer carrying its error
// text.
Answer answer_of(const Status& status) {
  return status ? Answer::json("null") : Answer::failure(status.error());
}

const std::vector<Command>& command_table() {
  // As a function-local static, the table is built once, on first use. Pool tasks can therefore
  // hold references to its entries after app_invoke_handler returns.
  static const std::vector<Command> table = {
      {"take_open_sounds", Run::on_main,
       [](const Invocation& call) {
         // Each state lookup fails with a message naming the type when the app has no such state
         // registered.
         auto queue = state_argument<sounds::OpenRequests>(call, "OpenRequests");
         if (!queue) return Answer::failure(queue.error());
         return Answer::json(sounds::take_open_sounds(**queue));
       }},
      {"read_sound_file", Run::blocking,
       [](const Invocation& call) {
         auto files = state_argument<sounds::SoundFiles>(call, "SoundFiles");
         if (!files) return Answer::failure(files.error());
         auto path = text_argument(call, "path");
         if (!path) return Answer::failure(path.error());
         // A part of the file, for sounds the page reads a part at a time.
         auto offset = optional_count_argument(call, "offset");
         if (!offset) return Answer::failure(offset.error());
         auto length = optional_count_argument(call, "length");
         if (!length) return Answer::failure(length.error());
         sounds::ByteRange range;
         // A bound is set only when the page sent it; otherwise ByteRange keeps its default.
         if (*offset) range.offset = **offset;
         if (*length) range.length = **length;
         // An audio file's bytes go from the file to the shared memory that carries them to the
         // page, without a copy in this process; a project is read and checked first.
         std::optional<shell::SharedBytes> copied;
         // The callback stores the shared copy in copied. A true result is taken to mean the file
         // was treated as audio and copied was filled, and the next branch then moves it out.
         auto audio = sounds::copy_sound_file_part(
             *path, **files, range, [&copied](int fd, std::uint64_t from, std::uint64_t count) -> Status {
               auto shared = shell::SharedBytes::copy_of_file(fd, from, count);
               if (!shared) return fail(shared.error());
               copied = std::move(*shared);
               return {};
             });
         if (!audio) return Answer::failure(audio.error());
         if (*audio) return Answer::bytes(std::move(*copied));
         // A false result means the file was not handled as audio, so it is read into memory here
         // with the same range.
         auto bytes = sounds::read_sound_file_blocking(**files, *path, range);
         if (!bytes) return Answer::failure(bytes.error());
         return Answer::bytes(std::move(*bytes));
       }},
      // Compressed sounds, decoded natively a part at a time.
      {"decode_sound_file", Run::blocking,
       [](const Invocation& call) {
         auto decodings = state_argument<decoding::SoundDecodings>(call, "SoundDecodings");
         if (!decodings) return Answer::failure(decodings.error());
         auto files = state_argument<sounds::SoundFiles>(call, "SoundFiles");
         if (!files) return Answer::failure(files.error());
         auto path = text_argument(call, "path");
         if (!path) return Answer::failure(path.error());
         auto started = decoding::decode_sound_file_blocking(**decodings, **files, *path);
         if (!started) return Answer::failure(started.error());
         return Answer::json(std::move(*started));
       }},
      {"decode_sound_bytes", Run::blocking,
       [](const Invocation& call) {
         auto decodings = state_argument<decoding::SoundDecodings>(call, "SoundDecodings");
         if (!decodings) return Answer::failure(decodings.error());
         // The decoder reads the body's shared memory when it came in it, else a sealed copy.
         auto started =
             decoding::decode_sound_bytes_blocking(**decodings, call.bytes(), call.shared_body.get());
         if (!started) return Answer::failure(started.error());
         return Answer::json(std::move(*started));
       }},
      {"read_decoded_part", Run::blocking,
       [](const Invocation& call) {
         auto decodings = state_argument<decoding::SoundDecodings>(call, "SoundDecodings");
         if (!decodings) return Answer::failure(decodings.error());
         auto id = id_argument(call, "id");
         if (!id) return Answer::failure(id.error());
         // The part index also goes through id_argument, so it too must be a non-negative integer
         // written without fraction or exponent.
         auto index = id_argument(call, "part");
         if (!index) return Answer::failure(index.error());
         auto part = decoding::read_decoded_part_blocking(**decodings, *id, *index);
         if (!part) return Answer::failure(part.error());
         // The sound's end: no bytes.
         if (!*part) return Answer::bytes(std::string());
         return Answer::bytes(std::move(**part));
       }},
      {"end_sound_decoding", Run::on_main,
       [](const Invocation& call) {
         auto decodings = state_argument<decoding::SoundDecodings>(call, "SoundDecodings");
         if (!decodings) return Answer::failure(decodings.error());
         auto id = id_argument(call, "id");
         if (!id) return Answer::failure(id.error());
         decoding::end_sound_decoding(**decodings, *id);
         return Answer::json("null");
       }},
      {"write_sound_file", Run::blocking,
       [](const Invocation& call) {
         // The path header and the body are checked before anything else is looked at.
         auto path = sounds::check_save_request(call.headers, call.raw);
         if (!path) return Answer::failure(path.error());
         auto files = state_argument<sounds::SoundFiles>(call, "SoundFiles");
         if (!files) return Answer::failure(files.error());
         // A long sound comes a part at a time.
         auto part = sounds::save_part_of(call.headers);
         if (!part) return Answer::failure(part.error());
         // When a part header is present, the body is written as one part tracked in PartSaves.
         // Without one, the whole body is written in a single call.
         if (*part) {
           auto saves = state_argument<sounds::PartSaves>(call, "PartSaves");
           if (!saves) return Answer::failure(saves.error());
           auto written =
               sounds::write_sound_file_part_json_blocking(**files, **saves, *path, **part, call.bytes());
           if (!written) return Answer::failure(written.error());
           return Answer::json(std::move(*written));
         }
         auto saved = sounds::write_sound_file_json_blocking(**files, *path, call.bytes());
         if (!saved) return Answer::failure(saved.error());
         return Answer::json(std::move(*saved));
       }},
      {"pick_sound_file", Run::blocking,
       [](const Invocation& call) {
         auto picked = sounds::pick_sound_file_json_blocking(call.app->dialogs(), call.window_label);
         if (!picked) return Answer::failure(picked.error());
         return Answer::json(std::move(*picked));
       }},
      {"pick_sound_files", Run::blocking,
       [](const Invocation& call) {
         auto picked = sounds::pick_sound_files_json_blocking(call.app->dialogs(), call.window_label);
         if (!picked) return Answer::failure(picked.error());
         return Answer::json(std::move(*picked));
       }},
      {"choose_sound_file", Run::blocking,
       [](const Invocation& call) {
         auto files = state_argument<sounds::SoundFiles>(call, "SoundFiles");
         if (!files) return Answer::failure(files.error());
         auto suggested_name = text_argument(call, "suggestedName");
         if (!suggested_name) return Answer::failure(suggested_name.error());
         auto format = text_argument(call, "format");
         if (!format) return Answer::failure(format.error());
         // The file the document came from or was saved to: the dialog starts in its folder.
         auto document_path = optional_text_argument(call, "documentPath");
         if (!document_path) return Answer::failure(document_path.error());
         // An absent or null documentPath becomes an empty string for the dialog.
         auto chosen =
             sounds::choose_sound_file_json_blocking(**files, call.app->dialogs(), call.window_label,
                                                     *suggested_name, *format, document_path->value_or(""));
         if (!chosen) return Answer::failure(chosen.error());
         return Answer::json(std::move(*chosen));
       }},
      {"resample_sound", Run::blocking,
       [](const Invocation& call) {
         // The copy of the body that goes to FFmpeg.
         std::string body(call.bytes());
         // The body is offered to the check only for a raw call; otherwise null is passed.
         auto rate = sounds::check_resample_request(call.headers, call.raw ? &body : nullptr);
         if (!rate) return Answer::failure(rate.error());
         auto wav = sounds::run_resample(sounds::ResampleJob{std::move(body), *rate});
         if (!wav) return Answer::failure(wav.error());
         return Answer::bytes(std::move(*wav));
       }},
      {"ffmpeg_info", Run::blocking,
       [](const Invocation&) {
         auto info = sounds::ffmpeg_info();
         if (!info) return Answer::failure(info.error());
         return Answer::json_value(*info);
       }},
      {"automation_ready", Run::on_main,
       [](const Invocation& call) {
         auto bridge = state_argument<automation::Bridge>(call, "Bridge");
         if (!bridge) return Answer::failure(bridge.error());
         return Answer::json_value(automation::automation_ready(*call.app, **bridge));
       }},
      {"automation_reply", Run::on_main,
       [](const Invocation& call) {
         auto bridge = state_argument<automation::Bridge>(call, "Bridge");
         if (!bridge) return Answer::failure(bridge.error());
         auto id = id_argument(call, "id");
         if (!id) return Answer::failure(id.error());
         // The reply may be any JSON value, null included, but the key itself must be present.
         auto reply = any_argument(call, "reply");
         if (!reply) return Answer::failure(reply.error());
         return Answer::json_value(automation::automation_reply(**bridge, *id, std::move(*reply)));
       }},
      {"automation_info", Run::on_main,
       [](const Invocation& call) {
         auto bridge = state_argument<automation::Bridge>(call, "Bridge");
         if (!bridge) return Answer::failure(bridge.error());
         return Answer::json_value(automation::automation_info(*call.app, **bridge));
       }},
      {"automation_set_http", Run::on_main,
       [](const Invocation& call) {
         auto bridge = state_argument<automation::Bridge>(call, "Bridge");
         if (!bridge) return Answer::failure(bridge.error());
         auto enabled = bool_argument(call, "enabled");
         if (!enabled) return Answer::failure(enabled.error());
         // A failure from switching HTTP automation on or off becomes a failure answer. Otherwise
         // the returned value is sent back as JSON.
         auto switched = mcp::automation_set_http(**bridge, *enabled);
         if (!switched) return Answer::failure(switched.error());
         return Answer::json_value(*switched);
       }},
      {"update_platform", Run::on_main,
       [](const Invocation&) { return Answer::json_value(update_platform()); }},
      {"open_update_download", Run::on_main,
       [](const Invocation& call) {
         auto version = text_argument(call, "version");
         if (!version) return Answer::failure(version.error());
         // answer_of turns the opener's status into either a null answer or a failure answer.
         return answer_of(open_update_download(*version));
       }},
      // Waiting for the desktop's opener must not freeze the window, so it waits on the pool.
      {"open_donation_url", Run::blocking,
       [](const Invocation& call) {
         auto url = text_argument(call, "url");
         if (!url) return Answer::failure(url.error());
         // The URL is checked before any opener starts. A rejected URL answers with the check's
         // failure, and nothing is opened.
         if (auto checked = check_donation_url(*url); !checked) return answer_of(checked);
         return answer_of(run_system_opener(*url));
       }},
  };
  return table;
}

// Only std::exception and types derived from it are caught. The answer reads "The command x could
// not complete: " followed by what().
Answer run_body(const Command& command, const Invocation& call) {
  try {
    return command.body(call);
  } catch (const std::exception& error) {
    return Answer::failure("The command " + call.command + " could not complete: " + error.what());
  }
}

}  // namespace

std::vector<std::string_view> command_names() {
  // The names come in table order. They view string literals, so they stay valid for the whole
  // run.
  std::vector<std::string_view> names;
  for (const auto& command : command_table()) names.push_back(command.name);
  return names;
}

bool app_invoke_handler(Invocation& invocation) {
  for (const auto& command : command_table()) {
    // An unknown name matches no entry and leads to false, which tells the caller the command was
    // not handled here.
    if (command.name != invocation.command) continue;
    if (command.run == Run::on_main) {
      invocation.responder->answer(run_body(command, invocation));
      return true;
    }
    // The caller's invocation is moved out and left in a moved-from state. Shared ownership keeps
    // the task alive until the pool has run the body and answered.
    auto task = std::make_shared<Invocation>(std::move(invocation));
    task->app->blocking_pool().submit(
        [&command, task] { task->responder->answer(run_body(command, *task)); });
    return true;
  }
  // Only reached when no table entry has the invocation's name.
  return false;
}

}  // namespace wug
