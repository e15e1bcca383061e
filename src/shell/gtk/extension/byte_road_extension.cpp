// The web-process side of the byte road (see shell/gtk/byte_road.hpp): a WebKit web-process
// extension that WebKit loads from the folder the shell names. Into the main frame of the
// program's own page (and nowhere else) it injects window.__wugByteRoad:
//   expect(id)   the page's scheme call `id` may answer its bytes by message: keep them when they come
//   take(id)     the ArrayBuffer that came for `id`, or null; forgets `id` either way
//   takeInto(id, target)
//                copies the bytes that came for `id` into the typed array `target` and answers their
//                count, forgetting `id`; -1 when none came or they do not fit (they are kept for take)
//   forget(id)   forgets `id` and any bytes that came for it
// The bytes stay in their memfd until the page takes them. A page that reads many large answers
// can so take each into memory it reuses: memory that native code wrote can never move to a
// worker or be freed early, so fresh memory for each answer would wait for the collector.
//   send(id, command, headersJson, bytes, done(kind, value))
//                a raw call whose body goes to the native side in a sealed memfd; done is called once
//                with ("json" | "failure", text), ("bytes", ArrayBuffer) or ("error", message)
//   collect()    has JavaScriptCore collect garbage and give the freed memory back to the system,
//                once the main loop is idle (the page calls it after letting go of large buffers)
// Bytes are copied once in each direction, between the memfd and memory that JavaScriptCore
// allocated itself (wrapping foreign memory as an ArrayBuffer aborts the web process).
// Thread: everything here runs on the web process's main thread.
#include <dlfcn.h>
#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "shell/gtk/byte_road.hpp"
#include "shell/gtk/gobject_ref.hpp"
#include "shell/shared_bytes.hpp"
#include "shell/texts.hpp"

namespace {

namespace road = wug::shell::byte_road;
namespace texts = wug::shell::texts;
using wug::Result;
using wug::Status;
using wug::shell::SharedBytes;
using wug::shell::gtk::Ref;

WebKitWebExtension* the_extension = nullptr;
constexpr const char* page_road_key = "wug-byte-road";

// The road's state for one web page: which document it was injected into, and the answers that
// document expects by message (empty until delivered, then their bytes in shared memory).
struct PageRoad {
  unsigned document = 0;
  bool open = false;
  Ref<JSCContext> context;  // the main frame's, for the current document
  std::unordered_map<std::string, std::optional<SharedBytes>> expected;
  bool collect_pending = false;  // a collection waits for the main loop to be idle
};

PageRoad* road_of(WebKitWebPage* page) {
  return page ? static_cast<PageRoad*>(g_object_get_data(G_OBJECT(page), page_road_key)) : nullptr;
}

gpointer page_key(WebKitWebPage* page) {
  return reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(webkit_web_page_get_id(page)));
}

WebKitWebPage* page_of(gpointer key) {
  return webkit_web_extension_get_page(the_extension, reinterpret_cast<std::uintptr_t>(key));
}

// The open road of the page whose script is running now, or null after throwing into it.
PageRoad* current_road(gpointer key, WebKitWebPage** page_out = nullptr) {
  WebKitWebPage* page = page_of(key);
  PageRoad* road = road_of(page);
  if (!road || !road->open) {
    jsc_context_throw(jsc_context_get_current(), texts::road_not_open);
    return nullptr;
  }
  if (page_out) *page_out = page;
  return road;
}

// A new ArrayBuffer of the page's, filled from the shared bytes.
Result<Ref<JSCValue>> array_buffer_from(JSCContext* context, const SharedBytes& bytes) {
  Ref<JSCValue> array(jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, bytes.size()));
  if (JSCException* exception = jsc_context_get_exception(context)) {
    std::string text = jsc_exception_get_message(exception);
    jsc_context_clear_exception(context);
    return wug::fail("The page could not make room for " + std::to_string(bytes.size()) + " bytes (" + text +
                     ").");
  }
  gsize length = 0;
  void* data = array && jsc_value_is_typed_array(array.get())
                   ? jsc_value_typed_array_get_data(array.get(), &length)
                   : nullptr;
  if (length != bytes.size() || (!data && length > 0))
    return wug::fail("The page could not make room for " + std::to_string(bytes.size()) + " bytes.");
  if (auto read = bytes.read_into({static_cast<char*>(data), length}); !read) return wug::fail(read.error());
  return Ref<JSCValue>(jsc_value_typed_array_get_buffer(array.get()));
}

// ---- expect / take: large answers to the page's scheme calls ----

void road_expect(const char* id, gpointer key) {
  PageRoad* road = current_road(key);
  if (!road) return;
  if (!id || !*id) {
    jsc_context_throw(jsc_context_get_current(), "A call's id is missing.");
    return;
  }
  road->expected[id];
}

// The bytes that came for `id`, taken out of the road's keeping; nothing when none came.
std::optional<SharedBytes> take_delivered(PageRoad& road, const char* id) {
  auto found = road.expected.find(id);
  if (found == road.expected.end()) return std::nullopt;
  std::optional<SharedBytes> bytes = std::move(found->second);
  road.expected.erase(found);
  return bytes;
}

JSCValue* road_take(const char* id, gpointer key) {
  JSCContext* context = jsc_context_get_current();
  PageRoad* road = current_road(key);
  if (!road || !id) return jsc_value_new_null(context);
  auto bytes = take_delivered(*road, id);
  if (!bytes) return jsc_value_new_null(context);
  auto buffer = array_buffer_from(context, *bytes);
  if (!buffer) {
    jsc_context_throw(context, texts::answer_not_handed(buffer.error()).c_str());
    return jsc_value_new_null(context);
  }
  return buffer->release();
}

double road_take_into(const char* id, JSCValue* target, gpointer key) {
  JSCContext* context = jsc_context_get_current();
  PageRoad* road = current_road(key);
  if (!road || !id) return -1;
  if (!jsc_value_is_typed_array(target)) {
    jsc_context_throw(context, "The bytes can only be taken into a typed array.");
    return -1;
  }
  auto found = road->expected.find(id);
  if (found == road->expected.end() || !found->second) return -1;
  const std::size_t size = found->second->size();
  const gsize room = jsc_value_typed_array_get_size(target);
  if (size > room) return -1;
  void* data = jsc_value_typed_array_get_data(target, nullptr);
  if (!data && size > 0) return -1;
  auto bytes = take_delivered(*road, id);
  if (auto read = bytes->read_into({static_cast<char*>(data), size}); !read) {
    jsc_context_throw(context, texts::answer_not_handed(read.error()).c_str());
    return -1;
  }
  return static_cast<double>(size);
}

void road_forget(const char* id, gpointer key) {
  PageRoad* road = current_road(key);
  if (road && id) road->expected.erase(id);
}

void reply(WebKitUserMessage* message, const char* name, GVariant* parameters) {
  webkit_user_message_send_reply(message, webkit_user_message_new(name, parameters));
}

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), road::bytes_message) != 0) return FALSE;
  auto refuse = [message](const std::string& reason) {
    reply(message, road::refused_message, g_variant_new("(s)", reason.c_str()));
    return TRUE;
  };
  wug::UniqueFd fd = road::single_fd(webkit_user_message_get_fd_list(message));
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(st)")))
    return refuse("The bytes came without their id and size.");
  const char* id = nullptr;
  guint64 size = 0;
  g_variant_get(parameters, "(&st)", &id, &size);
  auto bytes = SharedBytes::adopt_sealed(fd.release(), size);
  if (!bytes) return refuse(bytes.error());

  PageRoad* road = road_of(page);
  if (!road || !road->open) return refuse(texts::road_not_open);
  auto expected = road->expected.find(id);
  if (expected == road->expected.end() || expected->second)
    return refuse("The page expects no bytes for this call.");
  // Kept in shared memory until the page takes them, into memory of its choice or new memory.
  expected->second = std::move(*bytes);
  reply(message, road::delivered_message, g_variant_new("()"));
  return TRUE;
}

// ---- send: raw calls with large bodies ----

struct PendingCall {
  gpointer page;
  unsigned document;
  Ref<JSCValue> done;
};

void call_done(JSCValue* done, const char* kind, JSCValue* value) {
  Ref<JSCValue> result(
      jsc_value_function_call(done, G_TYPE_STRING, kind, JSC_TYPE_VALUE, value, G_TYPE_NONE));
  JSCContext* context = jsc_value_get_context(done);
  if (JSCException* exception = jsc_context_get_exception(context)) {
    g_warning("wug byte road: the page's answer callback threw: %s", jsc_exception_get_message(exception));
    jsc_context_clear_exception(context);
  }
}

void call_done_text(JSCValue* done, const char* kind, const std::string& text) {
  Ref<JSCValue> value(jsc_value_new_string(jsc_value_get_context(done), text.c_str()));
  call_done(done, kind, value.get());
}

void on_call_answered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingCall> pending(static_cast<PendingCall*>(data));
  GError* error = nullptr;
  Ref<WebKitUserMessage> answer(
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error));
  std::string failure = error ? error->message : "";
  g_clear_error(&error);
  // A document that is gone gets no answer: its scripts no longer run.
  PageRoad* road = road_of(page_of(pending->page));
  if (!road || !road->open || road->document != pending->document) return;

  JSCValue* done = pending->done.get();
  if (!answer) {
    call_done_text(done, "error", texts::call_not_handed(failure));
    return;
  }
  wug::UniqueFd fd = road::single_fd(webkit_user_message_get_fd_list(answer.get()));
  GVariant* parameters = webkit_user_message_get_parameters(answer.get());
  if (g_strcmp0(webkit_user_message_get_name(answer.get()), road::answer_message) != 0 || !parameters ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sst)"))) {
    call_done_text(done, "error", "The native side answered the call in a form the page does not know.");
    return;
  }
  const char* kind = nullptr;
  const char* text = nullptr;
  guint64 size = 0;
  g_variant_get(parameters, "(&s&st)", &kind, &text, &size);
  if (g_strcmp0(kind, "bytes") != 0) {
    call_done_text(done, kind, text);
    return;
  }
  auto bytes = SharedBytes::adopt_sealed(fd.release(), size);
  auto buffer = bytes ? array_buffer_from(jsc_value_get_context(done), *bytes)
                      : Result<Ref<JSCValue>>(wug::fail(bytes.error()));
  if (!buffer) {
    call_done_text(done, "error", texts::answer_unreadable(buffer.error()));
    return;
  }
  call_done(done, "bytes", buffer->get());
}

void road_send(const char* id, const char* command, const char* headers, JSCValue* bytes, JSCValue* done,
               gpointer key) {
  JSCContext* context = jsc_context_get_current();
  WebKitWebPage* page = nullptr;
  PageRoad* road = current_road(key, &page);
  if (!road) return;
  if (!jsc_value_is_function(done)) {
    jsc_context_throw(context, "The call needs a function for its answer.");
    return;
  }
  const char* data = nullptr;
  gsize size = 0;
  if (jsc_value_is_typed_array(bytes)) {
    data = static_cast<const char*>(jsc_value_typed_array_get_data(bytes, nullptr));
    size = jsc_value_typed_array_get_size(bytes);
  } else if (jsc_value_is_array_buffer(bytes)) {
    data = static_cast<const char*>(jsc_value_array_buffer_get_data(bytes, &size));
  } else {
    jsc_context_throw(context, "The call's body must be a typed array or an ArrayBuffer.");
    return;
  }
  auto shared = SharedBytes::copy_of({data ? data : "", data ? size : 0});
  if (!shared) {
    jsc_context_throw(context, texts::call_not_handed(shared.error()).c_str());
    return;
  }
  Ref<GUnixFDList> fds(g_unix_fd_list_new());
  GError* error = nullptr;
  if (g_unix_fd_list_append(fds.get(), shared->fd(), &error) < 0) {
    std::string text = texts::call_not_handed(error->message);
    g_error_free(error);
    jsc_context_throw(context, text.c_str());
    return;
  }
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
      road::call_message,
      g_variant_new("(ssst)", id ? id : "", command ? command : "", headers ? headers : "{}",
                    static_cast<guint64>(size)),
      fds.get());
  auto pending = std::make_unique<PendingCall>(
      PendingCall{key, road->document, Ref<JSCValue>(JSC_VALUE(g_object_ref(done)))});
  // on_call_answered takes the pending call back.
  webkit_web_page_send_message_to_view(page, message, nullptr, on_call_answered, pending.release());
}

// ---- collect: memory back to the system once the page has let go of large buffers ----

// JavaScriptCore frees an ArrayBuffer's memory only when it collects, and it schedules collections
// by how much the page allocates, not by how much it drops; the page asks for one when it has let
// go of large sample buffers. Measured here from discarding a tab with an hour of stereo samples
// (1.4 GB) to the program's memory falling below 0.6 GB, the page's own 0.25 s wait included: a
// full synchronous collection followed by handing the allocator's free memory back to the system
// (WTF::releaseFastMallocFreeMemory) 0.34 s; the collection alone 0.73 s (the allocator returns
// memory on its own timer); the public JSGarbageCollect, which only hints, not within 4 s in any of
// three tries. The first two are exported by JavaScriptCore but not declared in its public
// headers, so they are looked up by name, and JSGarbageCollect serves wherever they are missing.
struct Collector {
  using Collect = void (*)(JSContextRef);
  using Release = void (*)();
  Collect collect = nullptr;
  Release release = nullptr;
};

const Collector& collector() {
  static const Collector found{
      reinterpret_cast<Collector::Collect>(dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging")),
      reinterpret_cast<Collector::Release>(dlsym(RTLD_DEFAULT, "_ZN3WTF27releaseFastMallocFreeMemoryEv")),
  };
  return found;
}

gboolean collect_when_idle(gpointer key) {
  WebKitWebPage* page = page_of(key);
  PageRoad* road = road_of(page);
  if (!road) return G_SOURCE_REMOVE;
  road->collect_pending = false;
  if (!road->open) return G_SOURCE_REMOVE;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSGlobalContextRef context =
      webkit_frame_get_javascript_global_context(webkit_web_page_get_main_frame(page));
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!context) return G_SOURCE_REMOVE;
  const Collector& found = collector();
  if (found.collect)
    found.collect(context);
  else
    JSGarbageCollect(context);
  if (found.release) found.release();
  return G_SOURCE_REMOVE;
}

// Asks for one collection, run from the main loop when it is next idle: not inside the page's
// script, whose stack the collector would scan too, and not in the way of input or painting.
// Requests made while one waits join it.
void road_collect(gpointer key) {
  PageRoad* road = current_road(key);
  if (!road || road->collect_pending) return;
  road->collect_pending = true;
  g_idle_add(collect_when_idle, key);
}

// ---- injection ----

void add_function(JSCValue* object, JSCContext* context, const char* name, GCallback callback, gpointer key,
                  GType return_type, std::initializer_list<GType> parameters) {
  std::vector<GType> types(parameters);
  Ref<JSCValue> function(jsc_value_new_functionv(context, name, callback, key, nullptr, return_type,
                                                 static_cast<guint>(types.size()), types.data()));
  jsc_value_object_set_property(object, name, function.get());
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  PageRoad* road = road_of(page);
  if (!road) return;
  ++road->document;
  road->expected.clear();
  road->context.reset();
  road->open = false;
  const char* uri = webkit_frame_get_uri(frame);
  if (!uri || !g_str_has_prefix(uri, road::page_prefix.data())) return;

  Ref<JSCContext> context(webkit_frame_get_js_context_for_script_world(frame, world));
  Ref<JSCValue> object(jsc_value_new_object(context.get(), nullptr, nullptr));
  gpointer key = page_key(page);
  add_function(object.get(), context.get(), "expect", G_CALLBACK(road_expect), key, G_TYPE_NONE,
               {G_TYPE_STRING});
  add_function(object.get(), context.get(), "take", G_CALLBACK(road_take), key, JSC_TYPE_VALUE,
               {G_TYPE_STRING});
  add_function(object.get(), context.get(), "takeInto", G_CALLBACK(road_take_into), key, G_TYPE_DOUBLE,
               {G_TYPE_STRING, JSC_TYPE_VALUE});
  add_function(object.get(), context.get(), "forget", G_CALLBACK(road_forget), key, G_TYPE_NONE,
               {G_TYPE_STRING});
  add_function(object.get(), context.get(), "collect", G_CALLBACK(road_collect), key, G_TYPE_NONE, {});
  add_function(object.get(), context.get(), "send", G_CALLBACK(road_send), key, G_TYPE_NONE,
               {G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, JSC_TYPE_VALUE, JSC_TYPE_VALUE});
  Ref<JSCValue> global(jsc_context_get_global_object(context.get()));
  // Neither writable nor configurable: the page's scripts cannot swap the road for another.
  jsc_value_object_define_property_data(global.get(), "__wugByteRoad", static_cast<JSCValuePropertyFlags>(0),
                                        object.get());
  road->context = std::move(context);
  road->open = true;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  // The page owns its road and frees it when it goes.
  g_object_set_data_full(G_OBJECT(page), page_road_key, std::make_unique<PageRoad>().release(),
                         [](gpointer road) { delete static_cast<PageRoad*>(road); });
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  the_extension = extension;
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
