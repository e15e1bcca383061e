// The native end of the byte road (see byte_road.hpp): where WebKit finds the extension, raw calls
// that arrive by message, and large answers sent to the page by message.
#include <gio/gunixfdlist.h>

#include <filesystem>

#include "lib/text.hpp"
#include "shell/gtk/byte_road.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/texts.hpp"

namespace wug::shell::gtk {
namespace {

namespace fs = std::filesystem;

// A call that came by message: answered by replying to that message, exactly once.
// Thread: any thread; the reply is sent on the main thread.
class MessageResponder final : public Responder {
 public:
  MessageResponder(std::shared_ptr<AppHandle> app, WebKitUserMessage* message)
      : app_(std::move(app)), message_(WEBKIT_USER_MESSAGE(g_object_ref(message))) {}

  ~MessageResponder() override {
    if (!answered_) answer(Answer::failure(texts::command_ended_unanswered));
    auto* message = message_;
    app_->run_on_main([message] { g_object_unref(message); });
  }

  void answer(Answer answer) override {
    if (answered_.exchange(true)) return;
    // Bytes go into shared memory here, on the answering thread, not on the main thread.
    std::shared_ptr<SharedBytes> bytes;
    if (answer.kind == Answer::Kind::bytes) {
      auto sealed = seal_answer_bytes(answer);
      if (sealed)
        bytes = std::move(*sealed);
      else
        answer = Answer::failure(texts::answer_not_handed(sealed.error()));
    }
    const char* kind = answer.kind == Answer::Kind::json    ? "json"
                       : answer.kind == Answer::Kind::bytes ? "bytes"
                                                            : "failure";
    auto* message = WEBKIT_USER_MESSAGE(g_object_ref(message_));
    auto text = std::make_shared<std::string>(bytes ? std::string() : std::move(answer.body));
    app_->run_on_main([message, kind, text, bytes] {
      WebKitUserMessage* reply = nullptr;
      GUnixFDList* fds = bytes ? g_unix_fd_list_new() : nullptr;
      if (fds && g_unix_fd_list_append(fds, bytes->fd(), nullptr) >= 0) {
        reply = webkit_user_message_new_with_fd_list(
            byte_road::answer_message, g_variant_new("(sst)", kind, "", static_cast<guint64>(bytes->size())),
            fds);
      } else if (fds) {
        std::string failure = nlohmann::json("The answer's bytes could not be handed to the page.").dump();
        reply = webkit_user_message_new(byte_road::answer_message,
                                        g_variant_new("(sst)", "failure", failure.c_str(), guint64{0}));
      } else {
        reply = webkit_user_message_new(byte_road::answer_message,
                                        g_variant_new("(sst)", kind, text->c_str(), guint64{0}));
      }
      if (fds) g_object_unref(fds);
      webkit_user_message_send_reply(message, reply);
      g_object_unref(message);
    });
  }

 private:
  std::shared_ptr<AppHandle> app_;
  WebKitUserMessage* message_;
  std::atomic<bool> answered_{false};
};

bool on_app_page(WebKitWebView* view) {
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  return uri && std::string_view(uri).starts_with(byte_road::page_prefix);
}

}  // namespace

Result<std::shared_ptr<SharedBytes>> seal_answer_bytes(Answer& answer) {
  if (answer.shared) {
    if (auto sealed = answer.shared->seal(); !sealed) return fail(sealed.error());
    return answer.shared;
  }
  auto copy = SharedBytes::copy_of(answer.body);
  if (!copy) return fail(copy.error());
  std::string().swap(answer.body);  // the copy in shared memory is the only one from here on
  return std::make_shared<SharedBytes>(std::move(*copy));
}

std::optional<fs::path> web_extensions_folder(const std::string& package_name) {
  std::error_code error;
  fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  // Beside the executable in the build folder; under <prefix>/lib/<package>/ once installed in
  // <prefix>/bin/.
  const fs::path candidates[] = {
      executable.parent_path() / WUG_WEB_EXTENSIONS_FOLDER,
      executable.parent_path().parent_path() / "lib" / package_name / WUG_WEB_EXTENSIONS_FOLDER,
  };
  for (const auto& folder : candidates) {
    if (fs::is_regular_file(folder / WUG_BYTE_ROAD_FILE, error)) return folder;
  }
  return std::nullopt;
}

gboolean GtkApp::on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
  auto* self = static_cast<GtkApp*>(data);
  if (g_strcmp0(webkit_user_message_get_name(message), byte_road::call_message) != 0) return FALSE;
  // Only the window's own view, while it shows the program's page, may call.
  if (view != self->view_ || !on_app_page(view)) return FALSE;
  self->receive_road_call(message);
  return TRUE;
}

void GtkApp::receive_road_call(WebKitUserMessage* message) {
  auto invocation = std::make_shared<Invocation>();
  invocation->raw = true;
  invocation->window_label = "main";
  invocation->app = shared_from_this();
  invocation->responder = std::make_unique<MessageResponder>(shared_from_this(), message);

  UniqueFd fd = byte_road::single_fd(webkit_user_message_get_fd_list(message));
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssst)"))) {
    invocation->responder->answer(Answer::failure("The call's bytes came without their command."));
    return;
  }
  const char* command = nullptr;
  const char* headers_text = nullptr;
  guint64 size = 0;
  g_variant_get(parameters, "(&s&s&st)", nullptr, &command, &headers_text, &size);
  invocation->command = command;
  auto headers = nlohmann::json::parse(headers_text, nullptr, false);
  if (headers.is_object()) {
    for (const auto& [name, value] : headers.items()) {
      if (!value.is_string()) continue;
      invocation->headers[ascii_lowercase(name)] = value.get<std::string>();
    }
  }
  auto body = SharedBytes::adopt_sealed(fd.release(), size);
  if (!body) {
    invocation->responder->answer(Answer::failure(texts::call_not_received(body.error())));
    return;
  }
  // Mapping the body may take a moment: off the main thread, and dispatched on it.
  auto self = shared_from_this();
  auto shared_body = std::make_shared<SharedBytes>(std::move(*body));
  pool_.submit([self, invocation, shared_body]() mutable {
    auto view = shared_body->view();
    if (!view) {
      invocation->responder->answer(Answer::failure(texts::call_not_received(view.error())));
      return;
    }
    // The command reads the body where it is: a copy of hundreds of megabytes would cost more
    // than the rest of a save.
    invocation->shared_body = std::move(shared_body);
    self->run_on_main([self, invocation] { self->dispatch(invocation); });
  });
}

void GtkApp::send_bytes_to_page(const std::string& id, std::shared_ptr<SharedBytes> bytes,
                                std::function<void(Status)> done) {
  if (!view_ || !on_app_page(view_)) {
    done(fail("The page is gone."));
    return;
  }
  GUnixFDList* fds = g_unix_fd_list_new();
  GError* error = nullptr;
  if (g_unix_fd_list_append(fds, bytes->fd(), &error) < 0) {
    std::string text = std::string(error->message) + ".";
    g_error_free(error);
    g_object_unref(fds);
    done(fail(text));
    return;
  }
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
      byte_road::bytes_message, g_variant_new("(st)", id.c_str(), static_cast<guint64>(bytes->size())), fds);
  g_object_unref(fds);
  // The message holds its own descriptor: this side's copy of the memory can go now.
  bytes.reset();
  auto* pending = std::make_unique<std::function<void(Status)>>(std::move(done)).release();
  webkit_web_view_send_message_to_page(
      view_, message, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(Status)>> done(static_cast<std::function<void(Status)>*>(data));
        GError* error = nullptr;
        WebKitUserMessage* reply =
            webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!reply) {
          std::string text = error ? error->message : "no reply";
          g_clear_error(&error);
          (*done)(fail(text + "."));
          return;
        }
        const char* name = webkit_user_message_get_name(reply);
        GVariant* parameters = webkit_user_message_get_parameters(reply);
        if (g_strcmp0(name, byte_road::delivered_message) == 0) {
          (*done)({});
        } else if (g_strcmp0(name, byte_road::refused_message) == 0 && parameters &&
                   g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) {
          const char* reason = nullptr;
          g_variant_get(parameters, "(&s)", &reason);
          (*done)(fail(reason));
        } else {
          (*done)(fail("The page answered in a form the program does not know."));
        }
        g_object_unref(reply);
      },
      pending);
}

}  // namespace wug::shell::gtk
