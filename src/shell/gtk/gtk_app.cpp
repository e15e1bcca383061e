#include "shell/gtk/gtk_app.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

namespace wug::shell::gtk {
namespace {

// Closures posted to the main loop: owned by the idle source, freed when it is removed.
gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

std::filesystem::path xdg_folder(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value && *value == '/') return value;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/tmp") / fallback;
}

// Whether the machine has a GPU render node. Without one WebKit composites the page on the
// software GL, which adds ~15 ms to every frame in which anything changes: a scrolled or zoomed
// waveform runs at ~25 frames a second instead of ~60 (measured under Xvfb). Painting the page
// without compositing is then the faster road.
bool has_render_node() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (entry.path().filename().native().starts_with("renderD")) return true;
  }
  return false;
}

std::string current_folder() {
  std::error_code error;
  auto path = std::filesystem::current_path(error);
  return error ? std::string() : path.native();
}

}  // namespace

GtkApp::GtkApp(AppSetup setup) : setup_(std::move(setup)), pool_(64), dialogs_(*this) {}

GtkApp::~GtkApp() {
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
  }
}

void GtkApp::run_on_main(std::function<void()> fn) {
  auto* closure = std::make_unique<std::function<void()>>(std::move(fn)).release();
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, closure, free_posted);
}

void GtkApp::emit(const std::string& event, const nlohmann::json& payload) {
  std::string script = "window.__wugShell && window.__wugShell.dispatch(" + nlohmann::json(event).dump() +
                       ", " + payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
  (void)eval("main", script);
}

Status GtkApp::eval(const std::string& window_label, const std::string& script) {
  if (window_label != "main" || !view_alive_)
    return fail("The window \"" + window_label + "\" does not exist.");
  auto self = shared_from_this();
  run_on_main([self, script] {
    if (self->view_) {
      webkit_web_view_evaluate_javascript(self->view_, script.c_str(), static_cast<gssize>(script.size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  });
  return {};
}

void GtkApp::present_window(const std::string& window_label) {
  if (window_label != "main") return;
  auto self = shared_from_this();
  run_on_main([self] {
    if (!self->window_) return;
    gtk_window_deiconify(GTK_WINDOW(self->window_));
    gtk_widget_show_all(self->window_);
    gtk_window_present(GTK_WINDOW(self->window_));
  });
}

void GtkApp::request_exit(int status) {
  auto self = shared_from_this();
  run_on_main([self, status] {
    if (self->quitting_) return;
    self->quitting_ = true;
    self->exit_status_ = status;
    gtk_main_quit();
  });
}

Status GtkApp::build_window() {
  if (setup_.config.windows.empty()) return fail("The application configuration has no window.");
  const WindowConfig& config = setup_.config.windows.front();

  WebKitWebsiteDataManager* data = nullptr;
  if (config.incognito) {
    data = webkit_website_data_manager_new_ephemeral();
  } else {
    auto base = xdg_folder("XDG_DATA_HOME", ".local/share") / setup_.config.package_name;
    auto cache = xdg_folder("XDG_CACHE_HOME", ".cache") / setup_.config.package_name;
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                           cache.c_str(), nullptr);
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Large bodies take the byte road when its extension is there; without it they take the scheme.
  if (auto extensions = web_extensions_folder(setup_.config.package_name))
    webkit_web_context_set_web_extensions_directory(context, extensions->c_str());
  webkit_web_context_register_uri_scheme(
      context, "wug",
      [](WebKitURISchemeRequest* request, gpointer self) {
        static_cast<GtkApp*>(self)->handle_scheme_request(request);
      },
      this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "wug");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "wug");

  WebKitSettings* settings = webkit_settings_new();
  g_object_set(settings, "enable-media-stream", TRUE, "enable-webaudio", TRUE,
               "javascript-can-access-clipboard", TRUE, "media-playback-requires-user-gesture", FALSE,
               "enable-developer-extras", TRUE, nullptr);
  if (!has_render_node()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  // Agents start playback without a user gesture, so autoplay must be allowed.
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                       "website-policies", policies, nullptr));
  g_object_unref(policies);
  g_object_unref(settings);
  g_object_unref(context);

  // The page is dark; the window's own parts (header bar, menus, dialogs) follow it.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  about_ =
      AboutInfo{setup_.config.product_name, setup_.config.version, embedded_icon(setup_.config.assets, 128)};
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  const auto& icon = setup_.config.window_icon_rgba;
  const int side = setup_.config.window_icon_size;
  if (icon.size() == static_cast<size_t>(side * side * 4)) {
    GBytes* bytes = g_bytes_new_static(icon.data(), icon.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, side, side, side * 4);
    gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
  }

  gtk_window_set_titlebar(GTK_WINDOW(window_), build_header_bar(config));
  if (setup_.menu) {
    auto menu = setup_.menu();
    if (!menu) return fail(menu.error());
    GtkAccelGroup* accelerators = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(window_), accelerators);
    MenuTargets targets{GTK_WINDOW(window_), view_, &about_};
    gtk_header_bar_pack_end(GTK_HEADER_BAR(gtk_window_get_titlebar(GTK_WINDOW(window_))),
                            build_primary_menu_button(*menu, targets, accelerators));
    g_object_unref(accelerators);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  if (config.drag_drop_enabled) connect_file_drops();

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_, "notify::title", G_CALLBACK(on_title_changed), this);
  g_signal_connect(view_, "draw", G_CALLBACK(on_view_draw), this);
  g_signal_connect(view_, "user-message-received", G_CALLBACK(on_user_message), this);

  view_alive_ = true;
  std::string start = "wug://app/" + config.url;
  webkit_web_view_load_uri(view_, start.c_str());
  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  return {};
}

GtkWidget* GtkApp::build_header_bar(const WindowConfig& config) {
  // The title and the primary menu live in the header bar (client-side decorations), which GTK
  // draws itself also where the window manager would not decorate the window.
  GtkWidget* header = gtk_header_bar_new();
  gtk_header_bar_set_title(GTK_HEADER_BAR(header), config.title.c_str());
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), TRUE);
  gtk_widget_show(header);
  return header;
}

gboolean GtkApp::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkApp*>(data);
  // The page may veto the close (unsaved work); it then decides and destroys the window itself.
  // A page that is gone or hangs cannot answer, so the window closes.
  if (self->page_handles_close_ && !self->web_process_gone_ && self->view_ &&
      webkit_web_view_get_is_web_process_responsive(self->view_)) {
    self->emit("wug-close-requested", nullptr);
    return TRUE;
  }
  return FALSE;
}

void GtkApp::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkApp*>(data);
  self->view_alive_ = false;
  self->view_ = nullptr;
  self->window_ = nullptr;
  if (!self->quitting_) {
    self->quitting_ = true;
    gtk_main_quit();
  }
}

gboolean GtkApp::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer) {
  // The page never leaves the app scheme and never opens windows: agents' scripts are evaluated
  // in whatever page is loaded, so outside content must never be.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri || !g_str_has_prefix(uri, "wug://app/")) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

gboolean GtkApp::on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  // Recording needs the microphone; the page is our own. Everything else is refused.
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) || WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

void GtkApp::on_title_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  // The page names the window after its document ("• take — Wug Sound").
  auto* self = static_cast<GtkApp*>(data);
  const char* title = webkit_web_view_get_title(view);
  if (self->window_ && title && *title) gtk_window_set_title(GTK_WINDOW(self->window_), title);
}

gboolean GtkApp::on_view_draw(GtkWidget* view, cairo_t* cr, gpointer data) {
  // WebKitGTK 2.50's shared-memory renderer for GTK 3 (used without GPU buffers, as under Xvfb)
  // fills a partial redraw from the vertically mirrored rows, which the clip then discards: an
  // area uncovered by a closing menu, a dialog or a drag icon stayed blank until the page
  // changed. So a partial redraw is followed by one of the whole view, which it paints right.
  auto* self = static_cast<GtkApp*>(data);
  if (self->full_redraw_queued_) {
    self->full_redraw_queued_ = false;
    return FALSE;
  }
  cairo_rectangle_list_t* clip = cairo_copy_clip_rectangle_list(cr);
  bool whole = clip->status == CAIRO_STATUS_SUCCESS && clip->num_rectangles == 1 &&
               clip->rectangles[0].x <= 0 && clip->rectangles[0].y <= 0 &&
               clip->rectangles[0].x + clip->rectangles[0].width >= gtk_widget_get_allocated_width(view) &&
               clip->rectangles[0].y + clip->rectangles[0].height >= gtk_widget_get_allocated_height(view);
  cairo_rectangle_list_destroy(clip);
  if (!whole) {
    self->full_redraw_queued_ = true;
    gtk_widget_queue_draw(view);
  }
  return FALSE;  // WebKit draws
}

void GtkApp::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  static_cast<GtkApp*>(data)->web_process_gone_ = true;
}

Result<int> GtkApp::run(std::unique_ptr<InstanceSeat> seat) {
  for (const auto& manage : setup_.states) manage(state());
  if (seat) {
    auto callback = setup_.on_second_instance;
    std::weak_ptr<GtkApp> weak = shared_from_this();
    instance_listener_ =
        std::make_unique<InstanceListener>(std::move(seat), [callback, weak](HandOver received) {
          if (auto self = weak.lock()) callback(self, std::move(received.args), std::move(received.cwd));
        });
  }
  if (auto built = build_window(); !built) return fail(built.error());
  if (setup_.on_started) setup_.on_started(shared_from_this());
  gtk_main();
  instance_listener_.reset();
  return exit_status_;
}

Result<int> run_app(AppSetup setup) {
  // A later launch looks for the running instance before it opens the window system, which it
  // does not need to hand over.
  std::unique_ptr<InstanceSeat> seat;
  if (setup.on_second_instance) {
    auto launch = settle_launch(setup.config.identifier, HandOver{setup.args, current_folder()});
    if (launch.outcome == Launch::Outcome::handed_over) return 0;
    if (launch.outcome == Launch::Outcome::refused) return fail(launch.reason);
    if (launch.outcome == Launch::Outcome::separate) std::cerr << "wugsound: " << launch.reason << "\n";
    seat = std::move(launch.seat);
  }
  if (!gtk_init_check(nullptr, nullptr))
    return fail("The window system could not be opened (is DISPLAY set?).");
  auto app = std::make_shared<GtkApp>(std::move(setup));
  return app->run(std::move(seat));
}

}  // namespace wug::shell::gtk

namespace wug::shell {
Result<int> run_app(AppSetup setup) { return gtk::run_app(std::move(setup)); }
}  // namespace wug::shell
