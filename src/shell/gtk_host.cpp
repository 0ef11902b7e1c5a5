// The window host: GTK 3 + WebKitGTK. The window "main" shows the page from the custom scheme
// kestrav://app/, whose handler hands every request to the same Bridge as the loopback host, in
// process: no socket, no file on disk. Events are pushed into the page by running a small
// script in it; the window commands act on the real window.
//
// This is the only file that sees the GTK headers; the rest of the program reaches it through
// shell/host.h.

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
// Xlib's macros collide with our names.
#undef Status
#undef None
#undef Bool
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "app_context/app_context.h"
#include "platform/paths.h"
#include "shell/bridge.h"
#include "shell/drop_paths.h"
#include "shell/host.h"
#include "shell/shell_ops.h"

namespace kestrav::shell {
namespace {

// These three strings depend on each other and on the allow pattern in run_window_host. kOrigin
// has no trailing slash because it serves both as the Origin value given to the bridge and as the
// prefix that request and navigation URIs are tested against; kStartPage must pass that same test
// or its own load would be refused.
constexpr const char* kScheme = "kestrav";
constexpr std::string_view kOrigin = "kestrav://app";
constexpr std::string_view kStartPage = "kestrav://app/";
// Copies every console line of the page to the host (KESTRAV_WEBVIEW_CONSOLE=1 only).
constexpr const char* kConsoleRelayScript = R"JS((function () {
  'use strict';
  const relay = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kestravConsole;
  if (!relay) return;
  for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
    const original = console[level].bind(console);
    console[level] = (...args) => {
      try { relay.postMessage(level + ': ' + args.map((a) => (typeof a === 'string' ? a : String(a))).join(' ')); } catch (e) {}
      original(...args);
    };
  }
})();)JS";
constexpr const char* kUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Kestrav/1.4.1";

// Compact JSON on one line. Bytes that are not valid UTF-8, which a file name on Linux may hold,
// become the replacement character; the default handler would throw instead.
std::string dump(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The page's side of the window host, put into the page before any of its own scripts: the
// launch key and the hub that pushed events are handed to (shell/bridge.js in the front-end).
std::string host_script(const std::string& key) {
  // Doubled braces are fmt's escape for one brace; the single pair takes the key, which dump() has
  // already made a quoted string literal. In the script, listen() wraps the callback in a new
  // function, so one callback registered twice gives two entries that are removed separately.
  // dispatch() walks a copy of the set, so a listener may remove itself while it runs, and one
  // that throws does not stop the others.
  return fmt::format(R"JS((function () {{
  'use strict';
  const listeners = new Map();
  const host = Object.freeze({{
    kind: 'window',
    key: {},
    listen(name, callback) {{
      let set = listeners.get(name);
      if (!set) {{ set = new Set(); listeners.set(name, set); }}
      const entry = (payload) => callback(payload);
      set.add(entry);
      return () => set.delete(entry);
    }},
    dispatch(name, payload) {{
      const set = listeners.get(name);
      if (!set) return;
      for (const entry of Array.from(set)) {{
        try {{ entry(payload); }} catch (error) {{ console.error(error); }}
      }}
    }},
  }});
  Object.defineProperty(window, '__KESTRAV_WINDOW_HOST__', {{ value: host, enumerable: false }});
}})();)JS",
                     dump(Json(key)));
}

// Declared ahead because the window's methods call on_main_thread, whose body needs the complete
// GtkHostApp and therefore comes after both classes.
class GtkHostApp;

// Runs `fn` on the main thread and waits for its answer; on the main thread it runs at once.
template <class T>
T on_main_thread(GtkHostApp& app, std::function<T()> fn, T on_gone);

// The window "main" over its GtkWindow. Every call is carried to the main thread.
class GtkHostWindow final : public Window {
 public:
  GtkHostWindow(GtkHostApp& app, std::string label) : app_(app), label_(std::move(label)) {}

  // The pointer is borrowed: GTK owns the window. It is set once the window is built and cleared
  // when the window is destroyed; null is how the other methods learn that it is gone.
  void attach(GtkWindow* window) { window_ = window; }
  void detach() { window_ = nullptr; }
  GtkWindow* gtk_window() const { return window_; }
  void* native_handle() const override { return window_; }

  std::string label() const override { return label_; }

  Status minimize() override {
    return act([](GtkWindow* w) { gtk_window_iconify(w); });
  }
  // Needs a value back, so it goes to on_main_thread directly instead of through act(), with the
  // same check for a vanished window.
  std::expected<bool, std::string> is_maximized() override {
    using R = std::expected<bool, std::string>;
    return on_main_thread<R>(
        app_,
        [this]() -> R {
          if (!window_) return std::unexpected(std::string(kGone));
          return gtk_window_is_maximized(window_) != FALSE;
        },
        std::unexpected(std::string(kGone)));
  }
  Status maximize() override {
    return act([](GtkWindow* w) { gtk_window_maximize(w); });
  }
  Status unmaximize() override {
    return act([](GtkWindow* w) { gtk_window_unmaximize(w); });
  }
  Status close() override {
    return act([](GtkWindow* w) { gtk_window_close(w); });
  }
  Status set_focus() override {
    // Focus never shows a hidden window.
    return act([](GtkWindow* w) {
      // A hidden window still gives a success answer, since act() reports only that there was a
      // window to work on.
      if (!gtk_widget_get_visible(GTK_WIDGET(w))) return;
      // Window managers may refuse focus to a request without a real time stamp. On X11 the server
      // is asked for its current time; on other backends GDK_CURRENT_TIME stays.
      guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
      if (gdk && GDK_IS_X11_WINDOW(gdk)) time = gdk_x11_get_server_time(gdk);
#endif
      gtk_window_present_with_time(w, time);
    });
  }
  Status unminimize() override {
    return act([](GtkWindow* w) { gtk_window_deiconify(w); });
  }
  Status show() override {
    return act([](GtkWindow* w) {
      gtk_widget_show(GTK_WIDGET(w));
      gtk_window_present(w);
    });
  }
  Status start_drag() override {
    return act([](GtkWindow* w) {
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
      // There is no GdkWindow until the widget is realized; then there is nothing to drag and the
      // call ends quietly.
      if (!gdk) return;
      GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      if (!pointer) return;
      // The move starts from the pointer's present position in root coordinates, as if mouse
      // button 1 had been pressed there. From then on the window manager carries the drag.
      gint x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
    });
  }
  Status set_icon(const unsigned char* rgba, int width, int height) override {
    if (!rgba || width <= 0 || height <= 0) return std::unexpected(std::string("invalid icon"));
    // The pixels are copied because the job may run after this call has given up waiting and the
    // caller's buffer is gone. Four bytes a pixel: 32 by 32 makes 4096 bytes. The cast comes first
    // so that the product is computed in size_t and not in int.
    auto pixels =
        std::make_shared<std::vector<unsigned char>>(rgba, rgba + static_cast<std::size_t>(width) * height * 4);
    return act([pixels, width, height](GtkWindow* w) {
      // g_bytes_new makes its own copy and the pixbuf keeps a reference to it, so both the shared
      // buffer and this reference may go afterwards. Rows are width * 4 bytes apart, without
      // padding.
      GBytes* bytes = g_bytes_new(pixels->data(), pixels->size());
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4);
      g_bytes_unref(bytes);
      gtk_window_set_icon(w, pixbuf);
      g_object_unref(pixbuf);
    });
  }

 private:
  static constexpr std::string_view kGone = "the window is gone";

  // Runs `fn` on the main thread with a window that is known to exist. The null check is made
  // inside the job, on the thread that also runs the destroy handler, so the window cannot go
  // between the check and the use. Success means the GTK call was made, not that the window
  // manager has carried it out.
  Status act(std::function<void(GtkWindow*)> fn) {
    return on_main_thread<Status>(
        app_,
        [this, fn = std::move(fn)]() -> Status {
          if (!window_) return std::unexpected(std::string(kGone));
          fn(window_);
          return {};
        },
        std::unexpected(std::string(kGone)));
  }

  GtkHostApp& app_;
  std::string label_;
  GtkWindow* window_ = nullptr;  // main thread only
};

// The App behind the window host. It owns the GLib main loop and the object for the "main" window,
// and it is the one way from other threads to GTK: emit() and post_main() queue work and return,
// while on_main_thread() also waits for the answer.
class GtkHostApp final : public App {
 public:
  // Must be constructed on the thread that will run the loop: its id is recorded here, and
  // on_main() compares against it.
  GtkHostApp() : main_thread_(std::this_thread::get_id()), window_(*this, "main") {
    loop_ = g_main_loop_new(nullptr, FALSE);
  }
  ~GtkHostApp() override { g_main_loop_unref(loop_); }

  // May be called from other threads: the payload is turned into text here, and only the finished
  // script travels to the main thread. The event name and payload go in as JSON, so quotes inside
  // them cannot end the call early.
  void emit(std::string_view event, const Json& payload) override {
    std::string script =
        fmt::format("window.__KESTRAV_WINDOW_HOST__ && window.__KESTRAV_WINDOW_HOST__.dispatch({}, {});",
                    dump(Json(std::string(event))), dump(payload));
    // The view is looked at when the job runs, not when it is queued, so an event that arrives
    // after the window was destroyed is dropped.
    post_main([this, script = std::move(script)] {
      if (!view_) return;
      webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    });
  }

  Window* window(std::string_view label) override { return label == "main" ? &window_ : nullptr; }

  // Queues the job even when called on the main thread, so it never runs inside the caller. Adding
  // an idle source is allowed from any thread. The default priority is used because jobs at idle
  // priority would wait behind input and redrawing.
  void post_main(std::function<void()> fn) override {
    using Job = std::function<void()>;
    // GLib's callback carries one raw pointer, so the function object moves to the heap and is
    // handed over with release(). The destroy notifier frees it, also when the source is removed
    // without having run.
    auto job = std::make_unique<Job>(std::move(fn));
    // The idle source owns the job from here and releases it when it is removed.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<Job*>(data))();
          return G_SOURCE_REMOVE;
        },
        job.release(), [](gpointer data) { std::unique_ptr<Job> owned(static_cast<Job*>(data)); });
  }

  void exit(int code) override {
    {
      // The first code wins. If a command calls exit(3) and the window's destroy handler then
      // calls exit(0), the program still ends with 3.
      std::lock_guard lock(exit_mu_);
      if (!exit_code_) exit_code_ = code;
    }
    g_main_loop_quit(loop_);
  }

  // Blocks a caller on another thread until the view has taken the factor; 1.0 is the natural
  // size.
  Status set_zoom(double factor) override {
    return on_main_thread<Status>(
        *this,
        [this, factor]() -> Status {
          if (!view_) return std::unexpected(std::string("the window is gone"));
          webkit_web_view_set_zoom_level(view_, factor);
          return {};
        },
        std::unexpected(std::string("the window is gone")));
  }

  void dialog(std::string_view kind, const Json& options, ShellAnswer done) override;

  bool on_main() const { return std::this_thread::get_id() == main_thread_; }
  // True while run_loop() is at work. on_main_thread() reads it from other threads to decide
  // whether a queued job can still expect an answer, hence the atomic.
  bool running() const { return running_.load(); }

  // Runs the loop until exit() is called and returns the exit code, 0 if none was stored.
  int run_loop() {
    running_.store(true);
    {
      std::lock_guard lock(exit_mu_);
      // Quitting a loop that is not running yet has no lasting effect, so an exit() made earlier,
      // say in the set-up step, would be lost without this look at the stored code.
      if (exit_code_) {
        running_.store(false);
        return *exit_code_;
      }
    }
    g_main_loop_run(loop_);
    running_.store(false);
    std::lock_guard lock(exit_mu_);
    return exit_code_.value_or(0);
  }

  GtkHostWindow& main_window() { return window_; }
  // Borrowed like the window pointer; the view is destroyed together with the window, so null must
  // be set at that point.
  void set_view(WebKitWebView* view) { view_ = view; }

 private:
  std::thread::id main_thread_;
  GtkHostWindow window_;
  WebKitWebView* view_ = nullptr;  // main thread only
  GMainLoop* loop_ = nullptr;
  std::atomic<bool> running_{false};
  std::mutex exit_mu_;
  std::optional<int> exit_code_;
};

// Reads an optional text from the page's options. A missing key and a value of another type both
// give the empty string, which the callers take as "not given".
std::string option_text(const Json& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a JSON true counts: 1, "true" and a missing key are all false.
bool option_flag(const Json& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && it->is_boolean() && it->get<bool>();
}

// The page's filters ({name, extensions}) on a native chooser.
void add_filters(GtkFileChooser* chooser, const Json& options) {
  // Entries of the wrong shape are passed over one by one, so a bad filter does not cost the page
  // the good ones.
  auto it = options.find("filters");
  if (it == options.end() || !it->is_array()) return;
  for (const auto& f : *it) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, option_text(f, "name").c_str());
    if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array()) {
      // Extensions are expected without the dot: "png" becomes the pattern "*.png".
      for (const auto& e : *ext) {
        if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  }
}

// One open dialog and the answer it owes; freed when the dialog answers.
struct PendingDialog {
  // Called once with the answer, by the response handler, or by the posted job if there is no
  // window left.
  ShellAnswer done;
  // Kept because the response handlers shape their answer by it.
  std::string kind;
  GObject* dialog = nullptr;
};

// Answers "open" and "save". The page gets null when the user cancels, a single path for "save",
// and an array for "open" even when only one file could be chosen. The pending record is taken
// back into a unique_ptr at once, so it is freed on return.
void finish_chooser(GtkNativeDialog* native, gint response, gpointer data) {
  std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
  Json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    if (pending->kind == "save") {
      if (gchar* file = gtk_file_chooser_get_filename(chooser)) {
        answer = std::string(file);
        g_free(file);
      }
    } else {
      answer = Json::array();
      GSList* files = gtk_file_chooser_get_filenames(chooser);
      // The list and its strings belong to the caller: the strings are freed in the loop and the
      // list cells after it.
      for (GSList* f = files; f; f = f->next) {
        answer.push_back(std::string(static_cast<char*>(f->data)));
        g_free(f->data);
      }
      g_slist_free(files);
    }
  }
  // Drops the reference that dialog() received when it created the chooser, after the file names
  // have been read from it.
  g_object_unref(native);
  pending->done(std::move(answer));
}

// Answers the message kinds. "message" gives null whatever the response; "ask" and "confirm" give
// true for Yes or OK and false for the rest, which includes closing the dialog from its title bar.
void finish_message(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (pending->kind == "message")
    pending->done(Json(nullptr));
  else
    pending->done(Json(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES));
}

// Returns at once; the answer comes later through `done`. The job on the main thread builds the
// dialog and connects it, and finish_chooser or finish_message then owns the pending record.
void GtkHostApp::dialog(std::string_view kind, const Json& options, ShellAnswer done) {
  auto pending = std::make_unique<PendingDialog>();
  pending->done = std::move(done);
  pending->kind = std::string(kind);
  // std::function needs a target that can be copied, and a unique_ptr cannot be. The shared_ptr
  // around it makes the lambda copyable while the record keeps a single owner, and frees the
  // record if the job never runs.
  auto shared = std::make_shared<std::unique_ptr<PendingDialog>>(std::move(pending));
  // Copied because the job runs after this call has returned, when the caller's object may be
  // gone.
  Json opts = options;
  // Dialogs answer through their response signal: no nested main loop.
  post_main([this, shared, opts] {
    std::unique_ptr<PendingDialog> p = std::move(*shared);
    GtkWindow* parent = window_.gtk_window();
    if (!parent) {
      p->done(std::unexpected(std::string("the window is gone")));
      return;
    }
    const std::string& k = p->kind;
    if (k == "open" || k == "save") {
      bool save = k == "save";
      bool directory = option_flag(opts, "directory");
      // "directory" matters only for opening; a save dialog ignores it, and "multiple" as well.
      GtkFileChooserAction action =
          save ? GTK_FILE_CHOOSER_ACTION_SAVE
               : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
      std::string title = option_text(opts, "title");
      GtkFileChooserNative* native =
          gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), parent, action, nullptr, nullptr);
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
      gtk_file_chooser_set_select_multiple(chooser, !save && option_flag(opts, "multiple"));
      if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      std::string default_path = option_text(opts, "defaultPath");
      if (!default_path.empty()) {
        std::filesystem::path dp(default_path);
        // For "save" the default path is split: "/docs/report.txt" opens in "/docs" with
        // "report.txt" in the name field, and a bare "report.txt" leaves the folder alone. For
        // "open" the whole path is taken as the folder to start in.
        if (save) {
          if (dp.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, dp.parent_path().c_str());
          gtk_file_chooser_set_current_name(chooser, dp.filename().c_str());
        } else {
          gtk_file_chooser_set_current_folder(chooser, dp.c_str());
        }
      }
      add_filters(chooser, opts);
      // Ownership passes to finish_chooser here, before the dialog is shown, so there is no moment
      // when it could answer without a handler.
      g_signal_connect(native, "response", G_CALLBACK(finish_chooser), p.release());
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
      return;
    }
    // Kinds other than "message" and "ask" fall through to a question with OK and Cancel;
    // "confirm" relies on that, as it needs a Cancel button below.
    GtkMessageType type = k == "message" ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION;
    GtkButtonsType buttons =
        k == "message" ? GTK_BUTTONS_OK : (k == "ask" ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK_CANCEL);
    std::string text = option_text(opts, "text");
    // The page's text is passed as an argument to "%s" and not as the format, so a percent sign in
    // it is shown as it is.
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               type, buttons, "%s", text.c_str());
    std::string title = option_text(opts, "title");
    gtk_window_set_title(GTK_WINDOW(dialog), title.empty() ? "Kestrav" : title.c_str());
    // The page asks "confirm" before what cannot be undone (a permanent delete, an overwrite):
    // the dialog opens on Cancel, so that an Enter meant for the page's button cancels.
    if (k == "confirm") {
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
      if (GtkWidget* cancel = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL)) {
        gtk_widget_grab_focus(cancel);
      }
    }
    g_signal_connect(dialog, "response", G_CALLBACK(finish_message), p.release());
    gtk_widget_show(dialog);
  });
}

template <class T>
T on_main_thread(GtkHostApp& app, std::function<T()> fn, T on_gone) {
  // Waiting here on the main thread would deadlock, since the loop that should run the job would
  // be the one that waits.
  if (app.on_main()) return fn();
  // Without a running loop nothing would pick the job up. So a call from another thread during the
  // set-up step gets `on_gone` at once, while the same call on the main thread works.
  if (!app.running()) return on_gone;
  // Shared by the waiter and the job. The waiter may leave first, and the job then still has a
  // valid function and promise to work with.
  struct Slot {
    std::function<T()> fn;
    std::promise<T> answer;
  };
  auto slot = std::make_shared<Slot>();
  slot->fn = std::move(fn);
  auto future = slot->answer.get_future();
  app.post_main([slot] { slot->answer.set_value(slot->fn()); });
  // The loop may end before it gets to the job; then the window is gone anyway.
  while (future.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
    if (!app.running()) return on_gone;
  }
  return future.get();
}

// One drag over the window: its URI list once WebKit asked for it, and whether it was dropped.
struct DragState {
  std::optional<std::string> uris;
  bool dropped = false;
  // Set with the first delivery, so that data arriving again for the same drag does not send a
  // second event.
  bool delivered = false;
};

// Everything the GTK callbacks need.
struct HostContext {
  // Both pointers are borrowed from run_window_host, whose stack also holds this struct. The
  // callbacks get its raw address, so it must outlive the window and the last queued job.
  GtkHostApp* app = nullptr;
  Bridge* bridge = nullptr;
  // Drags over the window, until their drag context goes.
  std::map<GdkDragContext*, DragState> drags;
};

std::string lower(std::string s) {
  // std::tolower is undefined for negative values, which a plain char above 127 may be; the cast
  // keeps it in range.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Reads to the end in blocks of 16384 bytes, on the main thread. The length is taken from each
// read, so zero bytes in the body are kept.
std::string read_body(GInputStream* stream) {
  std::string body;
  if (!stream) return body;
  char buffer[16384];
  for (;;) {
    gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    body.append(buffer, static_cast<std::size_t>(n));
  }
  return body;
}

const char* reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    default:
      // Only the phrase is generalised; the number itself is sent unchanged. 503 gets "Internal
      // Server Error" and 204 gets "OK".
      return status >= 500 ? "Internal Server Error" : "OK";
  }
}

// Hands a finished answer to WebKit. Must run on the main thread. The body is copied into the
// GBytes, so `r` may go as soon as this returns, and each unref gives up a reference that the next
// object has taken over.
void finish_request(WebKitURISchemeRequest* request, const Response& r) {
  GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), reason_phrase(r.status));
  std::string type = r.content_type.empty() ? "application/octet-stream" : r.content_type;
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Appended, not replaced, so a header name that occurs twice is sent twice.
  for (const auto& [name, value] : r.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* ctx = static_cast<HostContext*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string_view u = uri ? uri : "";

  // Only the one origin exists; the path is decoded, the query and fragment dropped.
  Request r;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  r.method = method ? method : "GET";
  std::string raw_path;
  if (u.starts_with(kOrigin) && (u.size() == kOrigin.size() || u[kOrigin.size()] == '/' || u[kOrigin.size()] == '?' ||
                                 u[kOrigin.size()] == '#')) {
    std::string_view rest = u.substr(kOrigin.size());
    // The cut comes before decoding, so an encoded "%3F" stays in the path as a question mark.
    // When neither mark is found, cut is npos and substr keeps everything.
    std::size_t cut = rest.find_first_of("?#");
    raw_path = std::string(rest.substr(0, cut));
  } else {
    Response refused;
    refused.status = 404;
    refused.content_type = "text/plain";
    refused.body = fmt::format("no such origin: {}", u);
    finish_request(request, refused);
    return;
  }
  // Returns null for a malformed escape and for an encoded NUL, which would end the C string
  // early.
  char* decoded = g_uri_unescape_string(raw_path.c_str(), nullptr);
  if (!decoded) {
    Response bad;
    bad.status = 400;
    bad.content_type = "text/plain";
    bad.body = "bad path";
    finish_request(request, bad);
    return;
  }
  r.path = decoded;
  g_free(decoded);
  if (r.path.empty()) r.path = "/";

  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    // Lower-casing gives the bridge one spelling to look up. When a name occurs more than once,
    // the last value stays.
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer out) {
          (*static_cast<std::map<std::string, std::string>*>(out))[lower(name)] = value;
        },
        &r.headers);
  }
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
    r.body = read_body(body);
    g_object_unref(body);
  }

  // The bridge may answer after this handler has returned, so the request is kept alive by an
  // extra reference, which `finish` gives back. This depends on the bridge calling back exactly
  // once.
  g_object_ref(request);
  GtkHostApp* app = ctx->app;
  ctx->bridge->handle(r, [app, request](Response response) {
    // Shared so that copies of `finish`, which std::function may make, do not copy the body each
    // time.
    auto shared = std::make_shared<Response>(std::move(response));
    auto finish = [request, shared] {
      finish_request(request, *shared);
      g_object_unref(request);
    };
    // The answer may come on a worker thread, but WebKit objects may be touched only on the main
    // thread.
    if (app->on_main())
      finish();
    else
      app->post_main(std::move(finish));
  });
}

// The page never leaves its own origin: links elsewhere are not followed inside the window.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Other decisions, such as those about a response, are left to WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
  std::string_view u = uri ? uri : "";
  bool ours = u.starts_with(kOrigin) && (u.size() == kOrigin.size() || u[kOrigin.size()] == '/');
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && ours) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  // TRUE tells WebKit that the decision was made here, either way.
  return TRUE;
}

// Files dropped onto the window: WebKit asks for the drag's data while the pointer moves (and
// GTK sends a leave right before the drop), so the URIs are kept per drag until it is dropped
// or the drag ends, and sent once, on the drop.
void forget_drag(gpointer data, GObject* gone) {
  // Called while the drag context is being disposed of, so its address serves only as the key.
  // Without the erase, a later drag that got the same address would inherit the old URIs and
  // flags.
  auto* ctx = static_cast<HostContext*>(data);
  ctx->drags.erase(reinterpret_cast<GdkDragContext*>(gone));
}

DragState& drag_state(HostContext* ctx, GdkDragContext* drag) {
  // The weak reference is added only with a new entry, so there is exactly one for each entry in
  // the map; the clean-up in run_window_host counts on that.
  auto [it, added] = ctx->drags.try_emplace(drag);
  if (added) g_object_weak_ref(G_OBJECT(drag), forget_drag, ctx);
  return it->second;
}

// Called from both signals, since the data may come before the drop or after it. The event goes
// out at whichever call first finds both present.
void deliver_drop(HostContext* ctx, GdkDragContext* drag) {
  DragState& state = drag_state(ctx, drag);
  if (state.delivered || !state.dropped || !state.uris) return;
  // Set even if the list turns out to hold no local path; that drag is then finished without an
  // event.
  state.delivered = true;
  auto paths = paths_from_uri_list(*state.uris);
  if (!paths.empty()) ctx->app->emit(kDragDropEvent, drag_drop_payload(paths));
}

void on_drag_data_received(GtkWidget*, GdkDragContext* drag, gint, gint, GtkSelectionData* data, guint, guint,
                           gpointer user) {
  auto* ctx = static_cast<HostContext*>(user);
  if (!data) return;
  // Null when the drag carries something other than URIs, such as selected text; no entry is made
  // for it then.
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return;
  std::string list;
  for (gchar** u = uris; *u; ++u) {
    // Joined again into URI list form, one URI a line, because paths_from_uri_list takes the text
    // of such a list.
    list += *u;
    list += "\r\n";
  }
  g_strfreev(uris);
  DragState& state = drag_state(ctx, drag);
  // WebKit may ask several times during one drag; until the delivery the newest list replaces the
  // one before.
  if (!state.delivered) state.uris = std::move(list);
  deliver_drop(ctx, drag);
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* drag, gint, gint, guint, gpointer user) {
  auto* ctx = static_cast<HostContext*>(user);
  drag_state(ctx, drag).dropped = true;
  deliver_drop(ctx, drag);
  return FALSE;  // WebKit goes on with its own handling of the drop
}

std::string user_cache_folder() {
  const char* dir = g_get_user_cache_dir();
  return dir ? dir : "";
}

}  // namespace

// Tells whether a window can be opened, and initialises GTK on the way. run_window_host does not
// initialise it, so this must have returned true first, on the same thread.
bool window_host_available() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // An empty variable counts as unset. With neither display named, GTK is not touched at all.
  if ((!x || !*x) && (!wayland || !*wayland)) return false;
  // X11 first: the global hotkey needs a key grab on the X server (also under XWayland).
  gdk_set_allowed_backends("x11,wayland");
  // Opens the display, so the order of backends must be set before it. Unlike gtk_init it reports
  // a failure instead of ending the process.
  return gtk_init_check(nullptr, nullptr) != FALSE;
}

// Builds the window and its web view, runs the set-up step, loads the page and stays in the main
// loop until exit() is called. Returns the exit code, or 1 if the context has no "main" window; a
// failed set-up step is thrown as a runtime_error.
int run_window_host(const app_context::AppContext& context, const HostHooks& hooks) {
  const app_context::MainWindowSettings* settings = context.window("main");
  if (!settings) {
    std::fprintf(stderr, ": the application context has no window \"main\"\n");
    return 1;
  }

  // The callbacks connected below hold raw pointers to these three locals. The bridge refers to
  // the app, so the app is declared first and destroyed last.
  GtkHostApp app;
  Bridge bridge(app, make_launch_key());
  bridge.set_origins({std::string(kOrigin)});
  HostContext ctx;
  ctx.app = &app;
  ctx.bridge = &bridge;

  // The web view's storage lives with the program's data; it is kept between runs.
  std::string data_dir, cache_dir;
  if (auto roaming = platform::roaming_app_data())
    data_dir = (*roaming / context.identity.identifier / "webview").string();
  if (auto cache = user_cache_folder(); !cache.empty()) {
    cache_dir = (std::filesystem::path(cache) / context.identity.identifier / "webview").string();
  }
  // A folder that could not be found is passed as null, which leaves the choice to WebKit.
  WebKitWebsiteDataManager* data_manager =
      webkit_website_data_manager_new("base-data-directory", data_dir.empty() ? nullptr : data_dir.c_str(),
                                      "base-cache-directory", cache_dir.empty() ? nullptr : cache_dir.c_str(), nullptr);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  // Must be done before the start page is loaded, as WebKit has no handler of its own for this
  // scheme.
  webkit_web_context_register_uri_scheme(web_context, kScheme, on_scheme_request, &ctx, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string script = host_script(bridge.key());
  // The host script carries the launch key. The pattern keeps it out of pages of other origins,
  // and the top-frame setting keeps it out of embedded frames.
  const gchar* allow[] = {"kestrav://app/*", nullptr};
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  // Diagnostics: the page's console lines on this process's standard output, one line each,
  // flushed at once (the web process's own output sits in a pipe buffer).
  if (const char* console = std::getenv("KESTRAV_WEBVIEW_CONSOLE"); console && std::strcmp(console, "1") == 0) {
    // Connected before the handler is registered, so that no early message is missed. The plus
    // sign turns the lambda into a plain function pointer, which G_CALLBACK can cast.
    g_signal_connect(content, "script-message-received::kestravConsole",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
                       JSCValue* value = webkit_javascript_result_get_js_value(result);
                       gchar* text = jsc_value_to_string(value);
                       std::fprintf(stdout, "console: %s\n", text ? text : "");
                       std::fflush(stdout);
                       g_free(text);
                     }),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "kestravConsole");
    WebKitUserScript* relay = webkit_user_script_new(kConsoleRelayScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, relay);
    webkit_user_script_unref(relay);
  }

  // Built with g_object_new because both properties can be set only at construction, and the view
  // needs the two together.
  GtkWidget* view_widget = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content, nullptr));
  // The view holds its own references by now.
  g_object_unref(content);
  g_object_unref(web_context);
  WebKitWebView* view = WEBKIT_WEB_VIEW(view_widget);
  WebKitSettings* web_settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(web_settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(web_settings, FALSE);
  // The page lays its window buttons out by the platform its user agent names: this one must
  // name Linux, never a Mac (WebKit may pick a Mac text for site compatibility).
  webkit_settings_set_user_agent(web_settings, kUserAgent);

  GtkWidget* window_widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_widget);
  gtk_window_set_title(window, settings->title.c_str());
  gtk_window_set_default_size(window, settings->inner_size.width, settings->inner_size.height);
  GdkGeometry geometry{};
  geometry.min_width = settings->min_inner_size.width;
  geometry.min_height = settings->min_inner_size.height;
  // GTK reads only those geometry fields whose bit is in the mask, so the maximum is named only
  // when the settings have one.
  GdkWindowHints hints = GDK_HINT_MIN_SIZE;
  if (settings->max_inner_size) {
    geometry.max_width = settings->max_inner_size->width;
    geometry.max_height = settings->max_inner_size->height;
    hints = static_cast<GdkWindowHints>(hints | GDK_HINT_MAX_SIZE);
  }
  gtk_window_set_geometry_hints(window, nullptr, &geometry, hints);
  if (settings->centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(window, settings->decorations ? TRUE : FALSE);
  gtk_window_set_resizable(window, settings->resizable ? TRUE : FALSE);
  gtk_window_set_keep_above(window, settings->always_on_top ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(window, settings->skip_taskbar ? TRUE : FALSE);
  if (settings->transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window_widget);
    // Transparency needs a visual with an alpha channel and a running compositor; without either
    // the window stays opaque. The visual must be chosen before the window is realized, so this
    // comes before it is shown.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen); visual && gdk_screen_is_composited(screen)) {
      gtk_widget_set_visual(window_widget, visual);
      gtk_widget_set_app_paintable(window_widget, TRUE);
      GdkRGBA clear{0, 0, 0, 0};
      // The view paints its own background, which would otherwise cover the cleared window.
      webkit_web_view_set_background_color(view, &clear);
    }
  }
  const auto& icon = context.default_window_icon;
  // Must come before set_icon and the set-up step, whose window calls would otherwise report that
  // the window is gone.
  app.main_window().attach(window);
  app.set_view(view);
  // set_icon reads width * height * 4 bytes without knowing the buffer's length, so a buffer of
  // any other size is not passed on.
  if (icon.rgba.size() == static_cast<std::size_t>(icon.kWidth) * icon.kHeight * 4) {
    (void)app.main_window().set_icon(icon.rgba.data(), icon.kWidth, icon.kHeight);
  }

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  if (settings->drag_drop_enabled) {
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), &ctx);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), &ctx);
  }
  // The page re-reads the maximised state when the window says it changed.
  g_signal_connect(window_widget, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer data) {
                     if (e->changed_mask & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) {
                       static_cast<GtkHostApp*>(data)->emit(kWindowResizedEvent, Json::object());
                     }
                     // FALSE lets the other handlers of this event run too.
                     return FALSE;
                   }),
                   &app);
  // Closing the last window ends the program.
  gulong destroy_handler = g_signal_connect(window_widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                                              auto* a = static_cast<GtkHostApp*>(data);
                                              // The pointers are cleared before the loop is told
                                              // to quit, so jobs that are still queued find null
                                              // instead of a destroyed widget.
                                              a->main_window().detach();
                                              a->set_view(nullptr);
                                              a->exit(0);
                                            }),
                                            &app);

  gtk_container_add(GTK_CONTAINER(window), view_widget);
  if (settings->visible) gtk_widget_show_all(window_widget);
  if (settings->maximized) gtk_window_maximize(window);

  set_running_app(&app);

  // Ready: the window exists; the set-up step runs before the page can call anything.
  if (hooks.setup) {
    auto s = hooks.setup(app);
    if (!s) {
      set_running_app(nullptr);
      throw std::runtime_error(s.error());
    }
  }

  // The load only starts here; its requests are served once the loop runs.
  webkit_web_view_load_uri(view, std::string(kStartPage).c_str());
  int code = app.run_loop();

  if (hooks.on_exit) hooks.on_exit(app);
  set_running_app(nullptr);
  // Tells the two endings apart. After the user closed the window the pointer is null and the
  // widget must not be touched again. After a call to exit() the window still stands and is taken
  // down here.
  if (app.main_window().gtk_window()) {
    // Disconnected first, as the lines below do the handler's work themselves.
    g_signal_handler_disconnect(window_widget, destroy_handler);
    app.main_window().detach();
    app.set_view(nullptr);
    gtk_widget_destroy(window_widget);
  }
  // Drag contexts may outlive this function, and their weak references would then call forget_drag
  // with a dead `ctx`. Removing a weak reference does not call it, so the map stays unchanged
  // during the loop.
  for (auto& [drag, state] : ctx.drags) g_object_weak_unref(G_OBJECT(drag), forget_drag, &ctx);
  ctx.drags.clear();
  // Let queued jobs that hold references to the loop's objects run out.
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  return code;
}

}  // namespace kestrav::shell
