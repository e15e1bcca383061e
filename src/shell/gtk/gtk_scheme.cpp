// The app scheme "wug://app/": the embedded front end (GET) and page calls (POST).
//   POST /__invoke/<command>  a command for the dispatcher; header x-wug-call: json | raw
//   POST /__shell/<name>      the shell's own calls: listen_close, destroy_window, page_menu_opened,
//                             page_menu_closed
// Every answer is 200 with header x-wug-answer: json | bytes | failure, and the body. A large bytes
// answer to a call that carried x-wug-road goes to the page by message first and is then answered
// here as bytes-by-message with an empty body (see byte_road.hpp).
#include <libsoup/soup.h>

#include <algorithm>
#include <cstdlib>

#include "lib/text.hpp"
#include "shell/asset_store.hpp"
#include "shell/gtk/byte_road.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/texts.hpp"

namespace wug::shell::gtk {
namespace {

constexpr const char* invoke_prefix = "/__invoke/";
constexpr const char* shell_prefix = "/__shell/";

// One page call's answer handle: finishes the scheme request on the main thread, exactly once.
// Thread: any thread.
class SchemeResponder final : public Responder {
 public:
  // road_id: the page's id for a large bytes answer by message; empty when the page has no road.
  SchemeResponder(std::shared_ptr<GtkApp> app, WebKitURISchemeRequest* request, std::string road_id = {})
      : app_(std::move(app)),
        request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))),
        road_id_(std::move(road_id)) {}

  ~SchemeResponder() override {
    // A handler that dropped its call without answering still owes the page an answer.
    if (!answered_) answer(Answer::failure(texts::command_ended_unanswered));
    if (request_) {
      auto* request = request_;
      app_->run_on_main([request] { g_object_unref(request); });
    }
  }

  void answer(Answer answer) override {
    if (answered_.exchange(true)) return;
    if (answer.kind == Answer::Kind::bytes && !road_id_.empty() &&
        answer.byte_size() >= byte_road::large_body) {
      answer_by_message(answer);
      return;
    }
    auto* request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request_));
    auto shared = std::make_shared<Answer>(std::move(answer));
    app_->run_on_main([request, shared] {
      const char* kind = shared->kind == Answer::Kind::json    ? "json"
                         : shared->kind == Answer::Kind::bytes ? "bytes"
                                                               : "failure";
      const char* mime =
          shared->kind == Answer::Kind::bytes ? "application/octet-stream" : "application/json";
      if (shared->shared)
        finish_request_with_shared(request, shared->shared);
      else
        finish_request(request, 200, mime, kind, std::move(shared->body));
      g_object_unref(request);
    });
  }

 private:
  // The bytes go to the page by message; the scheme answer only says so once they are there.
  void answer_by_message(Answer& answer) {
    auto* request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request_));
    auto bytes = seal_answer_bytes(answer);  // on this thread: copying may take a while
    auto app = app_;
    auto id = road_id_;
    app_->run_on_main([app, request, id, bytes = std::move(bytes)]() mutable {
      auto finish = [request](Status delivered) {
        if (delivered) {
          finish_request(request, 200, "application/octet-stream", byte_road::by_message_answer, "");
        } else {
          std::string text = texts::answer_not_handed(delivered.error());
          finish_request(request, 200, "application/json", "failure", nlohmann::json(text).dump());
        }
        g_object_unref(request);
      };
      if (!bytes) {
        finish(fail(bytes.error()));
        return;
      }
      app->send_bytes_to_page(id, std::move(*bytes), finish);
    });
  }

  std::shared_ptr<GtkApp> app_;
  WebKitURISchemeRequest* request_;
  std::string road_id_;
  std::atomic<bool> answered_{false};
};

std::map<std::string, std::string> request_headers(WebKitURISchemeRequest* request) {
  std::map<std::string, std::string> headers;
  SoupMessageHeaders* soup = webkit_uri_scheme_request_get_http_headers(request);
  if (!soup) return headers;
  soup_message_headers_foreach(
      soup,
      [](const char* name, const char* value, gpointer data) {
        (*static_cast<std::map<std::string, std::string>*>(data))[ascii_lowercase(name)] = value;
      },
      &headers);
  return headers;
}

// Reads a request body. The page announces the length in x-wug-length, so the buffer is made
// once at its final size; without it (or beyond it) the buffer grows.
std::string read_stream(GInputStream* stream, std::size_t length_hint) {
  std::string body;
  if (!stream) return body;
  constexpr std::size_t chunk = 4 << 20;
  constexpr std::size_t max_hint = std::size_t{1} << 31;
  body.resize(std::min(length_hint, max_hint) + 1);  // one byte more shows the end without another round
  std::size_t used = 0;
  for (;;) {
    if (used == body.size()) body.resize(body.size() + chunk);
    gssize n = g_input_stream_read(stream, body.data() + used, body.size() - used, nullptr, nullptr);
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
  }
  body.resize(used);
  return body;
}

}  // namespace

namespace {

// Finishes a scheme request with the bytes (which the response reads from; unreferenced by the caller).
void finish_with_bytes(WebKitURISchemeRequest* request, int status, const std::string& mime_type,
                       const std::string& answer_kind, GBytes* bytes) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime_type.c_str());
  if (!answer_kind.empty()) soup_message_headers_append(headers, "x-wug-answer", answer_kind.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// Moves a JSON call's body into its argument object; false when the body is not one.
bool read_arguments(Invocation& invocation) {
  auto args = nlohmann::json::parse(invocation.body, nullptr, false);
  if (invocation.body.empty()) args = nlohmann::json::object();
  if (args.is_discarded() || !args.is_object()) return false;
  invocation.args = std::move(args);
  invocation.body.clear();
  return true;
}

}  // namespace

void finish_request(WebKitURISchemeRequest* request, int status, const std::string& mime_type,
                    const std::string& answer_kind, std::string body) {
  auto owned = std::make_unique<std::string>(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
      owned.get());
  owned.release();
  finish_with_bytes(request, status, mime_type, answer_kind, bytes);
  g_bytes_unref(bytes);
}

void finish_request_with_shared(WebKitURISchemeRequest* request, std::shared_ptr<SharedBytes> bytes) {
  auto sealed = bytes->seal();
  auto view = sealed ? bytes->view() : Result<std::string_view>(fail(sealed.error()));
  if (!view) {
    finish_request(request, 200, "application/json", "failure",
                   nlohmann::json(texts::answer_unreadable(view.error())).dump());
    return;
  }
  // The response reads the mapped memory itself; the mapping lives until WebKit lets go of it.
  auto owner = std::make_unique<std::shared_ptr<SharedBytes>>(std::move(bytes));
  GBytes* data = g_bytes_new_with_free_func(
      view->data(), view->size(),
      [](gpointer owned) { delete static_cast<std::shared_ptr<SharedBytes>*>(owned); }, owner.get());
  owner.release();
  finish_with_bytes(request, 200, "application/octet-stream", "bytes", data);
  g_bytes_unref(data);
}

void GtkApp::handle_scheme_request(WebKitURISchemeRequest* request) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  const char* method_text = webkit_uri_scheme_request_get_http_method(request);
  std::string method = method_text ? method_text : "GET";

  if (method == "POST" && path.rfind(shell_prefix, 0) == 0) {
    handle_shell_call(path.substr(std::string(shell_prefix).size()),
                      std::make_unique<SchemeResponder>(shared_from_this(), request));
    return;
  }
  if (method == "POST" && path.rfind(invoke_prefix, 0) == 0) {
    auto invocation = std::make_shared<Invocation>();
    invocation->command = percent_decode(path.substr(std::string(invoke_prefix).size()));
    invocation->headers = request_headers(request);
    invocation->window_label = "main";
    invocation->app = shared_from_this();
    auto road = invocation->headers.find(byte_road::road_header);
    invocation->responder = std::make_unique<SchemeResponder>(
        shared_from_this(), request, road == invocation->headers.end() ? std::string() : road->second);
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);  // transfer full
    auto self = shared_from_this();
    // Bodies may be hundreds of megabytes: read them off the main thread, dispatch on it.
    std::size_t length_hint = 0;
    if (auto length = invocation->headers.find("x-wug-length"); length != invocation->headers.end()) {
      length_hint = std::strtoull(length->second.c_str(), nullptr, 10);
    }
    pool_.submit([self, invocation, stream, length_hint] {
      invocation->body = read_stream(stream, length_hint);
      if (stream) g_object_unref(stream);
      auto call = invocation->headers.find("x-wug-call");
      invocation->raw = call != invocation->headers.end() && call->second == "raw";
      // The arguments are read here too: an agent's tool reply may hold tens of megabytes of
      // JSON, which would hold the window still on the main thread.
      if (!invocation->raw && !read_arguments(*invocation)) {
        invocation->responder->answer(Answer::failure("The command's arguments are not a JSON object."));
        return;
      }
      self->run_on_main([self, invocation] { self->dispatch(invocation); });
    });
    return;
  }
  if (method != "GET") {
    finish_request(request, 405, "text/plain", "", "Method not allowed");
    return;
  }
  auto asset = find_asset(setup_.config.assets, path);
  if (!asset) {
    finish_request(request, 404, "text/plain", "", "Not found");
    return;
  }
  finish_request(request, 200, asset->mime_type, "", std::move(asset->bytes));
}

void GtkApp::dispatch(const std::shared_ptr<Invocation>& invocation) {
  if (!setup_.invoke || !setup_.invoke(*invocation)) {
    invocation->responder->answer(Answer::failure("Command " + invocation->command + " not found"));
  }
}

void GtkApp::handle_shell_call(const std::string& name, std::unique_ptr<Responder> responder) {
  if (name == "listen_close") {
    page_handles_close_ = true;
    responder->answer(Answer::json("null"));
  } else if (name == "page_menu_opened" || name == "page_menu_closed") {
    follow_page_menu(name == "page_menu_opened");
    responder->answer(Answer::json("null"));
  } else if (name == "destroy_window") {
    responder->answer(Answer::json("null"));
    auto self = shared_from_this();
    // Let the answer go out first.
    run_on_main([self] {
      if (self->window_) gtk_widget_destroy(self->window_);
    });
  } else {
    responder->answer(Answer::failure("Command " + name + " not found"));
  }
}

}  // namespace wug::shell::gtk
