#include "shell/gtk/gtk_app.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "shell/texts.hpp"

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

// The page's own background (its style sheet's --bg-0). The web view and the window are filled
// with it before the page has painted, so the window goes from its header bar straight to the
// page, without a grey or white frame in between.
constexpr const char* page_background = "#16181d";

// A page whose web process ends within this time of its loading is loaded again after a pause,
// which starts at first_reload_pause and doubles each time up to this time.
constexpr std::chrono::milliseconds settle_time{30000};
constexpr std::chrono::milliseconds first_reload_pause{500};

// The pointer within this many pixels of the top edge brings the full-screen bar in.
constexpr double top_edge = 3;

std::string current_folder() {
  std::error_code error;
  auto path = std::filesystem::current_path(error);
  return error ? std::string() : path.native();
}

}  // namespace

GtkApp::GtkApp(AppSetup setup)
    : setup_(std::move(setup)), pool_(64), dialogs_(*this), main_thread_(std::this_thread::get_id()) {}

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
  if (std::this_thread::get_id() == main_thread_) {
    evaluate(script);
    return {};
  }
  // A script handed over for a page that is gone by the time it would run is dropped: it was
  // not meant for the page that replaces it.
  auto self = shared_from_this();
  run_on_main([self, script, page = pages_lost_.load()] {
    if (self->pages_lost_ == page) self->evaluate(script);
  });
  return {};
}

void GtkApp::evaluate(const std::string& script) {
  if (!view_) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void GtkApp::present_window(const std::string& window_label) {
  if (window_label != "main") return;
  auto self = shared_from_this();
  run_on_main([self] {
    if (!self->window_) return;
    gtk_window_deiconify(GTK_WINDOW(self->window_));
    // The window alone, not its children: showing them all would show the full-screen bar, which
    // takes its height above the page even while it is faded out.
    gtk_widget_show(self->window_);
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
  GdkRGBA background{};
  gdk_rgba_parse(&background, page_background);
  webkit_web_view_set_background_color(view_, &background);
  g_object_unref(policies);
  g_object_unref(settings);
  g_object_unref(context);

  // The page is dark; the window's own parts (header bar, menus, dialogs) follow it.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  about_ =
      AboutInfo{setup_.config.product_name, setup_.config.version, embedded_icon(setup_.config.assets, 128)};
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string window_css = std::string("window { background-color: ") + page_background + "; }";
  gtk_css_provider_load_from_data(css, window_css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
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
  MenuTargets targets{GTK_WINDOW(window_), view_, &about_};
  std::optional<Menu> menu;
  if (setup_.menu) {
    auto built = setup_.menu();
    if (!built) return fail(built.error());
    menu = std::move(*built);
    GtkAccelGroup* accelerators = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(window_), accelerators);
    connect_menu_shortcuts(*menu, targets, accelerators);
    g_object_unref(accelerators);
    menu_button_ = build_primary_menu_button(*menu, targets);
    gtk_header_bar_pack_end(GTK_HEADER_BAR(gtk_window_get_titlebar(GTK_WINDOW(window_))), menu_button_);
  }
  // The full-screen bar sits above the page, not over it: while it is in, the page moves down by
  // its height, so the page's own menu bar stays in reach just below it.
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(column), build_full_screen_bar(config, menu ? &*menu : nullptr, targets), FALSE,
                     FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), GTK_WIDGET(view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), column);
  if (config.drag_drop_enabled) connect_file_drops();

  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_press), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  gtk_widget_add_events(GTK_WIDGET(view_), GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
  g_signal_connect(view_, "motion-notify-event", G_CALLBACK(on_view_motion), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_view_button_press), this);
  g_signal_connect(view_, "enter-notify-event", G_CALLBACK(on_view_enter), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_, "notify::title", G_CALLBACK(on_title_changed), this);
  g_signal_connect(view_, "draw", G_CALLBACK(on_view_draw), this);
  g_signal_connect(view_, "user-message-received", G_CALLBACK(on_user_message), this);

  view_alive_ = true;
  page_uri_ = "wug://app/" + config.url;
  load_page();
  gtk_widget_show_all(window_);
  gtk_widget_hide(full_screen_bar_);  // until it is called in, in full screen
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  return {};
}

GtkWidget* GtkApp::build_full_screen_bar(const WindowConfig& config, const Menu* menu,
                                         const MenuTargets& targets) {
  // Full screen hides the header bar, and with it the menu and the way back. This bar stands in
  // for it: it comes in above the page while the pointer is at the screen's top edge or the menu
  // is open from F10, and offers the menu and the way out of full screen. It fades rather than
  // slides: a sliding bar would resize the page at every step of the slide.
  full_screen_header_ = gtk_header_bar_new();
  gtk_header_bar_set_title(GTK_HEADER_BAR(full_screen_header_), config.title.c_str());
  GtkWidget* leave = gtk_button_new_from_icon_name("view-restore-symbolic", GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(leave, texts::leave_full_screen);
  // The keyboard stays with the page: the bar's buttons go away with the bar.
  gtk_widget_set_focus_on_click(leave, FALSE);
  g_signal_connect_swapped(leave, "clicked", G_CALLBACK(gtk_window_unfullscreen), window_);
  gtk_header_bar_pack_end(GTK_HEADER_BAR(full_screen_header_), leave);
  if (menu) {
    full_screen_menu_button_ = build_primary_menu_button(*menu, targets);
    gtk_widget_set_focus_on_click(full_screen_menu_button_, FALSE);
    g_signal_connect(full_screen_menu_button_, "notify::active", G_CALLBACK(on_full_screen_menu_toggled),
                     this);
    gtk_header_bar_pack_end(GTK_HEADER_BAR(full_screen_header_), full_screen_menu_button_);
  }
  full_screen_bar_ = gtk_revealer_new();
  gtk_revealer_set_transition_type(GTK_REVEALER(full_screen_bar_), GTK_REVEALER_TRANSITION_TYPE_CROSSFADE);
  gtk_revealer_set_transition_duration(GTK_REVEALER(full_screen_bar_), 150);
  gtk_container_add(GTK_CONTAINER(full_screen_bar_), full_screen_header_);
  g_signal_connect(full_screen_bar_, "notify::child-revealed", G_CALLBACK(on_full_screen_bar_revealed), this);
  return full_screen_bar_;
}

void GtkApp::reveal_full_screen_bar(bool reveal) {
  if (!full_screen_bar_) return;
  // Out of sight the bar is hidden as well, so it takes no room above the page (a faded bar
  // keeps its height).
  if (reveal) gtk_widget_show(full_screen_bar_);
  gtk_revealer_set_reveal_child(GTK_REVEALER(full_screen_bar_), reveal);
  if (!reveal) {
    menu_trigger_.reset();
    page_menu_in_use_ = false;
  }
}

bool GtkApp::open_primary_menu() {
  if (!full_screen_) {
    if (!menu_button_ || !gtk_widget_is_sensitive(menu_button_)) return false;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(menu_button_), TRUE);
    return true;
  }
  if (!full_screen_menu_button_ || !gtk_widget_is_sensitive(full_screen_menu_button_)) return false;
  // The menu opens from the bar's button once the bar is all in, so it drops down from where the
  // button is (a bar on its way out counts as revealed, but is called back).
  GtkRevealer* bar = GTK_REVEALER(full_screen_bar_);
  if (gtk_revealer_get_reveal_child(bar) && gtk_revealer_get_child_revealed(bar)) {
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(full_screen_menu_button_), TRUE);
  } else {
    menu_trigger_.reset(gtk_get_current_event());
    reveal_full_screen_bar(true);
  }
  return true;
}

gboolean GtkApp::on_key_press(GtkWidget*, GdkEventKey* key, gpointer data) {
  // F10 opens the primary menu, as it opened a menu bar before. Handled as a key press (not an
  // accelerator), so the menu opens from the key event and takes the keyboard.
  if (key->keyval != GDK_KEY_F10 || (key->state & gtk_accelerator_get_default_mod_mask())) return FALSE;
  return static_cast<GtkApp*>(data)->open_primary_menu();
}

gboolean GtkApp::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<GtkApp*>(data);
  if (!(event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) || !self->full_screen_bar_) return FALSE;
  self->full_screen_ = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
  if (self->full_screen_menu_button_)
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(self->full_screen_menu_button_), FALSE);
  self->reveal_full_screen_bar(false);
  gtk_widget_hide(self->full_screen_bar_);
  return FALSE;
}

void GtkApp::follow_pointer(double y) {
  if (!full_screen_ || !full_screen_bar_) return;
  GtkRevealer* bar = GTK_REVEALER(full_screen_bar_);
  bool menu_open =
      full_screen_menu_button_ && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(full_screen_menu_button_));
  if (y < top_edge) {
    if (!gtk_revealer_get_reveal_child(bar)) reveal_full_screen_bar(true);
  } else if (gtk_revealer_get_reveal_child(bar) && !menu_open && !page_menu_in_use_ &&
             y > gtk_widget_get_allocated_height(full_screen_header_)) {
    reveal_full_screen_bar(false);
  }
}

gboolean GtkApp::on_view_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  static_cast<GtkApp*>(data)->follow_pointer(event->y);
  return FALSE;  // the page sees every motion
}

gboolean GtkApp::on_view_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  // A press near the page's top while the bar is in opens one of the page's own menus: the bar
  // stays until the next press (an item chosen, the menu closed), so the page does not move up
  // under the pointer while that menu hangs down from it.
  auto* self = static_cast<GtkApp*>(data);
  if (!self->full_screen_ || !self->full_screen_bar_ ||
      !gtk_revealer_get_reveal_child(GTK_REVEALER(self->full_screen_bar_)))
    return FALSE;
  self->page_menu_in_use_ =
      !self->page_menu_in_use_ && event->y <= gtk_widget_get_allocated_height(self->full_screen_header_);
  return FALSE;  // the page sees every press
}

void GtkApp::follow_page_menu(bool open) {
  if (!full_screen_ || !full_screen_bar_ || !gtk_revealer_get_reveal_child(GTK_REVEALER(full_screen_bar_)))
    return;
  page_menu_in_use_ = open;
  if (open || !window_) return;
  // A menu closed without a press (Escape) leaves the pointer where it was: the bar goes now if
  // the pointer is away from it, as at its next move.
  GdkWindow* window = gtk_widget_get_window(window_);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(window_)));
  int x = 0;
  int y = 0;
  if (!window || !pointer) return;
  gdk_window_get_device_position(window, pointer, &x, &y, nullptr);
  int view_x = 0;
  int view_y = 0;
  if (gtk_widget_translate_coordinates(window_, GTK_WIDGET(view_), x, y, &view_x, &view_y))
    follow_pointer(view_y);
}

gboolean GtkApp::on_view_enter(GtkWidget*, GdkEventCrossing* event, gpointer data) {
  // Coming back from the bar, the pointer may bring no motion with it, only this.
  static_cast<GtkApp*>(data)->follow_pointer(event->y);
  return FALSE;
}

void GtkApp::on_full_screen_menu_toggled(GtkToggleButton* button, GParamSpec*, gpointer data) {
  // A menu closed while the pointer is away from the bar takes the bar with it.
  auto* self = static_cast<GtkApp*>(data);
  if (gtk_toggle_button_get_active(button) || !self->full_screen_ || !self->window_) return;
  GdkWindow* window = gtk_widget_get_window(self->window_);
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(self->window_)));
  int y = 0;
  if (window && pointer) gdk_window_get_device_position(window, pointer, nullptr, &y, nullptr);
  if (y > gtk_widget_get_allocated_height(self->full_screen_header_)) self->reveal_full_screen_bar(false);
}

void GtkApp::on_full_screen_bar_revealed(GtkRevealer* bar, GParamSpec*, gpointer data) {
  auto* self = static_cast<GtkApp*>(data);
  if (!gtk_revealer_get_reveal_child(bar) && !gtk_revealer_get_child_revealed(bar)) {
    gtk_widget_hide(GTK_WIDGET(bar));
    return;
  }
  if (!gtk_revealer_get_child_revealed(bar) || !self->menu_trigger_ || !self->full_screen_menu_button_)
    return;
  // Opened from F10's key press, which is over by now: the menu needs it to take the keyboard.
  auto trigger = std::move(self->menu_trigger_);
  GtkWidget* button = self->full_screen_menu_button_;
  GtkMenu* menu = gtk_menu_button_get_popup(GTK_MENU_BUTTON(button));
  gtk_menu_popup_at_widget(menu, button, GDK_GRAVITY_SOUTH_EAST, GDK_GRAVITY_NORTH_EAST, trigger.get());
  gtk_menu_shell_select_first(GTK_MENU_SHELL(menu), FALSE);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), TRUE);  // the menu is open: no second one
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
  self->menu_button_ = self->full_screen_bar_ = nullptr;
  self->full_screen_header_ = self->full_screen_menu_button_ = nullptr;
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
  if (!self->window_ || !title || !*title) return;
  gtk_window_set_title(GTK_WINDOW(self->window_), title);
  gtk_header_bar_set_title(GTK_HEADER_BAR(self->full_screen_header_), title);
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

void GtkApp::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                       gpointer data) {
  auto* self = static_cast<GtkApp*>(data);
  self->web_process_gone_ = true;
  ++self->pages_lost_;
  if (self->quitting_ || !self->view_) return;
  std::string_view how = reason == WEBKIT_WEB_PROCESS_CRASHED ? texts::web_process_crashed
                         : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                             ? texts::web_process_over_memory
                             : texts::web_process_ended_by_program;
  std::cerr << "wugsound: " << texts::web_process_ended(how) << "\n";
  // Until the fresh page asks for it again, a close request closes the window: there is nothing
  // left in it to save.
  self->page_handles_close_ = false;
  auto app = self->shared_from_this();
  if (self->setup_.on_page_lost) self->setup_.on_page_lost(app);
  // Not from within WebKit's own signal: once it is over. A page that keeps ending soon after it
  // was loaded is loaded again after a pause that grows each time, so that it does not keep the
  // machine busy.
  const auto now = std::chrono::steady_clock::now();
  self->reload_pause_ = now - self->page_loaded_at_ > settle_time
                            ? std::chrono::milliseconds(0)
                            : std::clamp(self->reload_pause_ * 2, first_reload_pause, settle_time);
  auto* closure = std::make_unique<std::function<void()>>([app] { app->load_page(); }).release();
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(self->reload_pause_.count()), run_posted, closure,
                     free_posted);
}

void GtkApp::load_page() {
  if (!view_ || quitting_) return;
  web_process_gone_ = false;
  page_loaded_at_ = std::chrono::steady_clock::now();
  webkit_web_view_load_uri(view_, page_uri_.c_str());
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
