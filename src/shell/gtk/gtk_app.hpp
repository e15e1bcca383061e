// The GTK 3 + WebKitGTK 4.1 application: one window per configured window (here "main"), its web
// view, the app scheme, the header bar with the primary menu, file drops, the dialogs. Internal to
// the backend.
// Thread: GTK objects are touched only on the main thread; the AppHandle members may be called
// from any thread and post their work to the main thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "shell/app.hpp"
#include "shell/app_setup.hpp"
#include "shell/blocking_pool.hpp"
#include "shell/dialogs.hpp"
#include "shell/gtk/gobject_ref.hpp"
#include "shell/single_instance.hpp"

namespace wug::shell::gtk {

class GtkApp;

// What the About dialog shows: the program's name, version and icon.
struct AboutInfo {
  std::string name;
  std::string version;
  Ref<GdkPixbuf> logo;  // may be empty
};

// What the standard menu items act on. The pointers outlive the menu (the app owns them).
struct MenuTargets {
  GtkWindow* window;
  WebKitWebView* view;
  const AboutInfo* about;
};

// Native dialogs on GtkFileChooserDialog (portals need a D-Bus session, which we do not assume).
class GtkDialogs final : public Dialogs {
 public:
  explicit GtkDialogs(GtkApp& app) : app_(app) {}
  Result<std::optional<DialogPick>> open_file(const DialogOptions& options) override;
  Result<std::vector<DialogPick>> open_files(const DialogOptions& options) override;
  Result<std::optional<DialogPick>> save_file(const DialogOptions& options) override;

 private:
  std::vector<DialogPick> show(const DialogOptions& options, GtkFileChooserAction action, bool multiple);
  GtkApp& app_;
};

class GtkApp final : public AppHandle, public std::enable_shared_from_this<GtkApp> {
 public:
  explicit GtkApp(AppSetup setup);
  ~GtkApp() override;
  GtkApp(const GtkApp&) = delete;
  GtkApp& operator=(const GtkApp&) = delete;

  void run_on_main(std::function<void()> fn) override;
  void emit(const std::string& event, const nlohmann::json& payload) override;
  Status eval(const std::string& window_label, const std::string& script) override;
  bool has_window(const std::string& window_label) override { return window_label == "main" && view_alive_; }
  void present_window(const std::string& window_label) override;
  void request_exit(int status) override;
  Dialogs& dialogs() override { return dialogs_; }
  BlockingPool& blocking_pool() override { return pool_; }

  // Main thread: builds the window and runs the event loop; returns the exit status. With a seat,
  // this is the instance that later launches hand over to.
  Result<int> run(std::unique_ptr<InstanceSeat> seat);

  // Main thread, for the backend's own parts.
  GtkWindow* main_window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }
  const AppSetup& setup() const { return setup_; }
  void handle_scheme_request(WebKitURISchemeRequest* request);
  // Runs a page call's command; a JSON call's arguments are already in its argument object.
  void dispatch(const std::shared_ptr<Invocation>& invocation);
  // Hands sealed bytes to the page by message for its call `id`; done learns whether the page took them.
  void send_bytes_to_page(const std::string& id, std::shared_ptr<SharedBytes> bytes,
                          std::function<void(Status)> done);

 private:
  Status build_window();
  GtkWidget* build_header_bar(const WindowConfig& config);
  GtkWidget* build_full_screen_bar(const WindowConfig& config, const Menu* menu, const MenuTargets& targets);
  // Full screen hides the header bar; its stand-in slides in from the top edge.
  void reveal_full_screen_bar(bool reveal);
  // Opens the primary menu from the header bar, or in full screen from the bar; false if there is none.
  bool open_primary_menu();
  static gboolean on_key_press(GtkWidget*, GdkEventKey*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  // The pointer at the top edge brings the bar in; away below it, out (unless its menu, or one of
  // the page's own, is open).
  void follow_pointer(double y);
  static gboolean on_view_motion(GtkWidget*, GdkEventMotion*, gpointer self);
  static gboolean on_view_enter(GtkWidget*, GdkEventCrossing*, gpointer self);
  static gboolean on_view_button_press(GtkWidget*, GdkEventButton*, gpointer self);
  // The page's word that one of its menus is open, or that none is (however it closed: a press,
  // Escape, an item chosen from the keyboard); a closed menu lets the bar follow the pointer again.
  void follow_page_menu(bool open);
  static void on_full_screen_menu_toggled(GtkToggleButton*, GParamSpec*, gpointer self);
  static void on_full_screen_bar_revealed(GtkRevealer*, GParamSpec*, gpointer self);
  void connect_file_drops();
  void handle_shell_call(const std::string& name, std::unique_ptr<Responder> responder);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest*, gpointer self);
  static void on_title_changed(WebKitWebView*, GParamSpec*, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  // Loads the page at its start address (in a new web process when the last one ended).
  void load_page();
  // Main thread: evaluates the script in the page now.
  void evaluate(const std::string& script);
  static gboolean on_view_draw(GtkWidget*, cairo_t*, gpointer self);
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self);
  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer self);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self);
  static void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint,
                                    gpointer self);
  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage*, gpointer self);
  void receive_road_call(WebKitUserMessage* message);

  AppSetup setup_;
  BlockingPool pool_;
  GtkDialogs dialogs_;
  std::unique_ptr<InstanceListener> instance_listener_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // Owned by the window; null when there is no menu, and all null once the window is gone.
  GtkWidget* menu_button_ = nullptr;
  GtkWidget* full_screen_bar_ = nullptr;  // a GtkRevealer above the page
  GtkWidget* full_screen_header_ = nullptr;
  GtkWidget* full_screen_menu_button_ = nullptr;
  bool full_screen_ = false;
  // One of the page's own menus was opened below the full-screen bar, which then stays until
  // the next press in the page (see on_view_button_press) or until the page says its menus are
  // closed (follow_page_menu).
  bool page_menu_in_use_ = false;
  // F10 in full screen opens the menu once the bar is in, with a copy of F10's key press.
  std::unique_ptr<GdkEvent, void (*)(GdkEvent*)> menu_trigger_{nullptr, gdk_event_free};
  AboutInfo about_;
  std::string page_uri_;  // where the page starts
  std::chrono::steady_clock::time_point page_loaded_at_;  // when the page was last loaded
  std::chrono::milliseconds reload_pause_{0};             // before the last reload after a loss
  std::atomic<bool> view_alive_{false};
  const std::thread::id main_thread_;         // where the GTK objects live
  std::atomic<std::uint64_t> pages_lost_{0};  // how often the page's web process ended
  bool files_over_ = false;          // a drag of files from the desktop is over the web view
  bool full_redraw_queued_ = false;  // see on_view_draw
  bool page_handles_close_ = false;
  bool web_process_gone_ = false;  // from the web process's end until the page is loaded afresh
  bool quitting_ = false;
  int exit_status_ = 0;
};

// A primary-menu button for a menu model. Its items show their shortcuts; connect_menu_shortcuts
// binds them, once for all such buttons.
GtkWidget* build_primary_menu_button(const Menu& menu, const MenuTargets& targets);
// Binds the shortcuts of the menu's standard items (Quit Ctrl+Q, Toggle Full Screen F11) in the
// window's group, so they work in every state of the window, whatever is shown.
void connect_menu_shortcuts(const Menu& menu, const MenuTargets& targets, GtkAccelGroup* accelerators);

// The program's icon at the given size, from the embedded front end's "/icons/wug-sound.png";
// empty when it is missing or damaged.
Ref<GdkPixbuf> embedded_icon(std::span<const EmbeddedAsset> assets, int size);

// Finishes a scheme request with a body; the request is unreferenced by the caller.
void finish_request(WebKitURISchemeRequest* request, int status, const std::string& mime_type,
                    const std::string& answer_kind, std::string body);
// Finishes a scheme request with a bytes answer read straight from its shared memory.
void finish_request_with_shared(WebKitURISchemeRequest* request, std::shared_ptr<SharedBytes> bytes);

// A bytes answer's bytes in sealed shared memory: the command's own, or a copy of its body (which
// is emptied). Any thread.
Result<std::shared_ptr<SharedBytes>> seal_answer_bytes(Answer& answer);

// The folder that holds the byte road's web-process extension, if it is there.
std::optional<std::filesystem::path> web_extensions_folder(const std::string& package_name);

}  // namespace wug::shell::gtk
