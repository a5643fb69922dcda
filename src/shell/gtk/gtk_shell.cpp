/*
 * Runs the application on GTK: one window with a WebKitGTK view, whose pages and calls both travel
 * over a private URI scheme. run() builds the context, mediator, dialogs, plugins, router and
 * window in that order, calls the setup hook and enters the main loop. A request of the page
 * arrives in on_scheme_request(), which serves an asset or lets on_call() check it and pass it to
 * the router; the answer comes back on the main thread. Main-frame navigation to other origins is
 * cancelled and handed to the opener plugin. Exit and restart leave a mark in the shared State and
 * end the loop.
 */
#include "shell/gtk/gtk_shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

#include <nlohmann/json.hpp>

#include "assets/asset_resolver.hpp"
#include "assets/content_policy.hpp"
#include "shell/standard_mediator.hpp"
#include "platform/app_folder.hpp"
#include "platform/relaunch.hpp"
#include "base/hex.hpp"
#include "base/json.hpp"
#include "base/log_line.hpp"
#include "base/panic.hpp"
#include "ipc/call_message.hpp"
#include "shell/command_router.hpp"
#include "shell/gtk/gtk_dialogs.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/web_process_env.hpp"
#include "shell/page_scripts.hpp"
#include "shell/plugin_router.hpp"
#include "shell/plugins/core.hpp"
#include "shell/plugins/window.hpp"

namespace lumdra::shell::gtk {

namespace {

constexpr const char* kScheme = "lumdra";
// Compared as a whole with what origin_of() returns and cut off as a prefix of request addresses,
// so it must stay lower case and without a trailing slash. The script allow list in create()
// spells the same origin.
constexpr const char* kOrigin = "lumdra://localhost";
// How long a shown window's first page waits for the window's first frame.
constexpr guint kFirstDrawWaitMs = 250;

// Compact JSON. Invalid UTF-8 is replaced by U+FFFD; the default handler would throw.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The origin of a URL: scheme://host[:port], lower case; empty when it has none.
std::string origin_of(const char* uri) {
  if (!uri) return {};
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return {};
  std::string origin;
  // An address without a host, such as about:blank, leaves the origin empty and so never equals
  // kOrigin.
  if (const char* host = g_uri_get_host(parsed)) {
    origin = std::string(g_uri_get_scheme(parsed)) + "://" + host;
    if (g_uri_get_port(parsed) > 0) origin += ":" + std::to_string(g_uri_get_port(parsed));
  }
  g_uri_unref(parsed);
  for (auto& c : origin) c = static_cast<char>(g_ascii_tolower(c));
  return origin;
}

// Answers a request of our scheme; the body is handed over, not copied.
void finish_request(WebKitURISchemeRequest* request, assets::AssetResponse response) {
  // The bytes object owns the string from here on and deletes it with its last reference, so the
  // stream can read it after this function returns.
  auto* body = new std::string(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  g_bytes_unref(bytes);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), nullptr);
  webkit_uri_scheme_response_set_content_type(reply, response.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  // Replaces instead of appending, so that a Content-Type among response.headers does not appear
  // twice.
  soup_message_headers_replace(headers, "Content-Type", response.content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
}

}  // namespace

class MainWindow;

// Process-wide state of the running shell.
struct GtkAppBuilder::State : public PluginHost {
  int argc = 0;
  char** argv = nullptr;
  std::vector<PluginPtr> plugins;
  SetupHook setup_hook;
  CommandHandler handler;

  // Members are destroyed in reverse order, so the window goes before the router, mediator and
  // context it refers to, and the router before the plugins.
  std::unique_ptr<shell::AppContext> context_;
  std::unique_ptr<ipc::Mediator> mediator_;
  std::unique_ptr<CommandRouter> router;
  std::unique_ptr<MainWindow> main_window;
  std::unique_ptr<GtkDialogs> dialogs_;
  int exit_code = 0;
  bool restart_requested = false;

  Window* get_window(std::string_view label) override;
  ipc::Mediator& mediator() override { return *mediator_; }
  const shell::AppContext& context() const override { return *context_; }
  void run_on_main(std::function<void()> fn) override { invoke_on_main(std::move(fn)); }
  // Callable from other threads: the code is stored on the main thread, where run() reads it after
  // the loop has ended.
  void exit(int code) override {
    invoke_on_main([this, code] {
      exit_code = code;
      gtk_main_quit();
    });
  }
  // Only marks the wish and ends the loop; run() does the relaunch and lets it win over an exit
  // code.
  void restart() override {
    invoke_on_main([this] {
      restart_requested = true;
      gtk_main_quit();
    });
  }
  Dialogs* dialogs() override { return dialogs_.get(); }
};

// Window "main": a GtkWindow holding one WebKitWebView.
class MainWindow : public Window {
 public:
  // Keeps references to `app` and `config`, so both must outlive the window. The asset store must
  // be set. The GTK objects come into being in create(), which has to succeed before the other
  // methods are used.
  MainWindow(GtkAppBuilder::State& app, const shell::WindowConfig& config)
      : app_(app), config_(config), assets_(*app.context().assets) {}

  // The pending source carries a bare `this` and must not fire after the window object is gone.
  // The view's reference is the one create() took.
  ~MainWindow() override {
    if (first_page_timer_) g_source_remove(first_page_timer_);
    if (view_) g_object_unref(view_);
  }

  Result<void> create();

  std::string_view label() const override { return config_.label; }

  Result<void> set_decorations(bool on) override {
    gtk_window_set_decorated(GTK_WINDOW(window_), on);
    return ok();
  }

  Result<std::string> title() const override {
    const char* t = gtk_window_get_title(GTK_WINDOW(window_));
    if (!t) return fail("window has no title");
    return std::string(t);
  }

  void open_devtools() override { webkit_web_inspector_show(webkit_web_view_get_inspector(view_)); }

  Result<void> with_native_webview(std::function<void(NativeWebView&)>) override {
    // WebKitGTK has no counterpart of the autosave settings of the Windows web view.
    return fail(kNativeWebViewUnavailable);
  }

  Result<void> perform(Action action) override;
  Result<void> set_always_on_top(bool on) override {
    gtk_window_set_keep_above(GTK_WINDOW(window_), on);
    // Remembered because query() answers from this field: it is the last request, not the window
    // manager's state.
    always_on_top_ = on;
    return ok();
  }
  Result<bool> query(State state) const override;

  // Sends a window event to the page.
  void emit(const std::string& event, const Json& payload) {
    // Event and payload are written as JSON, so quotes in them cannot break the script: event
    // "saved" with {"n":1} calls __emit("saved",{"n":1}). The test in front makes this a no-op on
    // a page without the bridge.
    const std::string script = "window.__LUMDRA_IPC__&&window.__LUMDRA_IPC__.__emit(" + dump(Json(event)) + "," +
                               dump(payload) + ");";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }

  WebKitWebView* view() const { return view_; }
  GtkWidget* widget() const { return window_; }

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  void on_call(WebKitURISchemeRequest* request);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static gboolean on_first_draw(GtkWidget*, cairo_t*, gpointer self);

  // Starts loading the first page, once.
  void load_first_page();

  // Hands an address that window "main" must not open itself to the opener.
  void open_outside(const char* uri);

  GtkAppBuilder::State& app_;
  const shell::WindowConfig& config_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool always_on_top_ = false;
  std::string call_token_;      // what the injected bridge sends with each call
  std::string first_page_;     // empty once its load has started
  // Holds one source at a time, 0 when none is pending. Whoever removes the source or lets it end
  // must reset it.
  guint first_page_timer_ = 0;  // the wait for the first frame, then the load after it
  // The web view asks for no encoding: it gets decoded copies, kept bounded.
  assets::AssetServer assets_;
};

// Gives nullptr for other labels, and until run() has created the window, so also while plugins
// initialise.
Window* GtkAppBuilder::State::get_window(std::string_view label) {
  if (main_window && main_window->label() == label) return main_window.get();
  return nullptr;
}

namespace {

// The application handle of the running window: events go to the page,
// the inspector and clipboard are the window's.
class GtkMediator : public shell::StandardMediator {
 public:
  explicit GtkMediator(GtkAppBuilder::State& app) : app_(app) {}

  // Tested again in the task, because the window may be gone by the time it runs.
  Result<void> open_inspector() override {
    if (!app_.main_window) return fail("no window");
    invoke_on_main([this] {
      if (app_.main_window) app_.main_window->open_devtools();
    });
    return ok();
  }

  Result<void> write_clipboard(const std::string& text) override {
    // Blocks the caller until the main thread has set the text. The promise is shared because it
    // cannot be copied, while the task must be copyable.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    invoke_on_main([text, done] {
      GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
      // Asks the desktop's clipboard manager to keep the text after the program ends.
      gtk_clipboard_store(clipboard);
      done->set_value();
    });
    finished.wait();
    return ok();
  }

  void emit(const std::string& event, const Json& payload) override {
    // The task outlives the caller's reference, so it takes its own copy. Without a window the
    // event is dropped.
    auto shared = std::make_shared<Json>(payload);
    invoke_on_main([this, event, shared] {
      if (app_.main_window) app_.main_window->emit(event, *shared);
    });
  }

 private:
  GtkAppBuilder::State& app_;
};

}  // namespace

// Sets up the web context first, then the view, then the GTK window around it, and last arranges
// the first load. The scheme handler and the injected scripts must be in place before a page
// loads. A failure is returned to run(), which panics.
Result<void> MainWindow::create() {
  auto folder = app_.mediator().app_data_dir();
  if (!folder) return fail("application folder: " + folder.error());
  const std::string data_dir = (*folder / "webview" / "data").string();
  const std::string cache_dir = (*folder / "webview" / "cache").string();

  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // Lets pages of our scheme count as a secure context and make cross-origin requests under CORS
  // rules, as https pages can.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  webkit_web_context_register_uri_scheme(web_context, kScheme, &MainWindow::on_scheme_request, this, nullptr);

  // The bridge and the plugins' page scripts run only in the top frame of our own pages.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The list ends with a null pointer, as the WebKit call expects.
  const char* allow[] = {"lumdra://localhost/*", nullptr};
  // Drawn anew for each window. on_call() accepts only requests that carry it.
  call_token_ = random_hex(32);
  // The bridge comes first, so the plugins' scripts can build on it. The newline keeps a line
  // comment at the end of one script from swallowing the next.
  std::string scripts(bridge_script());
  for (const auto& plugin : app_.plugins) {
    std::string extra = plugin->page_script();
    if (!extra.empty()) scripts += "\n" + extra;
  }
  // Runs on the joined text, after the last script was added.
  scripts = with_call_token(std::move(scripts), call_token_);
  WebKitUserScript* script =
      webkit_user_script_new(scripts.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  // Context and content manager can be given only at construction, hence g_object_new.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                       content, nullptr));
  // Turns the floating reference into one we own; the container adds its own later. The destructor
  // releases ours.
  g_object_ref_sink(view_);
  g_object_unref(web_context);
  g_object_unref(content);

  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  // The inspector opens only on request (open_devtools, the debug title).
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  if (g_getenv("LUMDRA_CONSOLE_TO_STDOUT")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  // Page scripts get no clipboard access of their own; the mediator's write_clipboard() works
  // natively.
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  // The pages animate nothing heavier than the loader's spinner and fades:
  // drawn without the accelerated compositor, the web process holds no GL
  // context, no compositing layers and no second copy of each frame.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  const auto& bg = config_.background_color;
  // GDK wants channels from 0 to 1: 255 becomes 1.0 and 51 becomes 0.2.
  GdkRGBA rgba{bg.r / 255.0, bg.g / 255.0, bg.b / 255.0, bg.a / 255.0};
  webkit_web_view_set_background_color(view_, &rgba);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(&MainWindow::on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&MainWindow::on_create), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), config_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<gint>(config_.width),
                              static_cast<gint>(config_.height));
  // One given minimum is enough to set the hint; the other then counts as 0.
  if (config_.min_width || config_.min_height) {
    GdkGeometry hints{};
    hints.min_width = static_cast<gint>(config_.min_width.value_or(0));
    hints.min_height = static_cast<gint>(config_.min_height.value_or(0));
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (config_.center) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(window_), config_.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window_), config_.decorations);
  gtk_window_set_accept_focus(GTK_WINDOW(window_), config_.focus);

  GtkCssProvider* css = gtk_css_provider_new();
  char css_text[96];
  std::snprintf(css_text, sizeof css_text, "window { background-color: rgba(%d,%d,%d,%.3f); }", bg.r, bg.g, bg.b,
                bg.a / 255.0);
  gtk_css_provider_load_from_data(css, css_text, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // Showing the window does not show its children, so the view needs its own call.
  gtk_widget_show(GTK_WIDGET(view_));
  // Closing the window ends the program through here, with exit_code as it stands.
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
  // Shown before the page loads, as a bare web view is: until the entry page
  // paints its loader, the view shows the window's colour, the loader's own.
  if (config_.visible || config_.show_while_loading) gtk_widget_show(window_);

  // A shown window draws itself before the first page loads: starting the
  // load launches the web process on this thread, which would hold the
  // window's first frame back. One not drawn within a moment (never mapped)
  // loads its page all the same.
  first_page_ = std::string(kOrigin) + "/" + config_.url;
  if (gtk_widget_get_visible(window_)) {
    // Connected after the default handler, so the window's content has been drawn when
    // on_first_draw() runs.
    g_signal_connect_after(window_, "draw", G_CALLBACK(&MainWindow::on_first_draw), this);
    first_page_timer_ = g_timeout_add(
        kFirstDrawWaitMs, +[](gpointer self) -> gboolean {
          auto* window = static_cast<MainWindow*>(self);
          // Cleared before loading, because this source ends itself by its return value;
          // load_first_page() would otherwise remove it as well.
          window->first_page_timer_ = 0;
          window->load_first_page();
          return G_SOURCE_REMOVE;
        }, this);
  } else {
    // A hidden window draws no frame to wait for.
    load_first_page();
  }
  return ok();
}

gboolean MainWindow::on_first_draw(GtkWidget* widget, cairo_t*, gpointer self_ptr) {
  auto* self = static_cast<MainWindow*>(self_ptr);
  // Only the first frame matters; later ones must not schedule another load.
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(&MainWindow::on_first_draw), self);
  // After this frame has gone to the screen.
  if (self->first_page_timer_) g_source_remove(self->first_page_timer_);
  // The idle source takes the timeout's place in the same field, so the destructor can cancel
  // either. Idle priority is below GTK's redraw priority.
  self->first_page_timer_ = g_idle_add(
      +[](gpointer self) -> gboolean {
        auto* window = static_cast<MainWindow*>(self);
        window->first_page_timer_ = 0;
        window->load_first_page();
        return G_SOURCE_REMOVE;
      },
      self);
  // FALSE lets other draw handlers go on.
  return FALSE;
}

// Reached from the timeout, the idle source or create(). It undoes the other triggers before
// loading, and an empty first_page_ makes a second call do nothing.
void MainWindow::load_first_page() {
  if (first_page_.empty()) return;
  if (first_page_timer_) {
    g_source_remove(first_page_timer_);
    first_page_timer_ = 0;
  }
  g_signal_handlers_disconnect_by_func(window_, reinterpret_cast<gpointer>(&MainWindow::on_first_draw), this);
  const std::string page = std::move(first_page_);
  // A moved-from string has no guaranteed content, and emptiness is the mark that the load has
  // started.
  first_page_.clear();
  webkit_web_view_load_uri(view_, page.c_str());
}

// Serves every request of the scheme. Requests of another view or another host get an error; a
// missing address has an empty origin and is refused too, so `uri` is not null further down.
void MainWindow::on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
  auto* self = static_cast<MainWindow*>(self_ptr);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (webkit_uri_scheme_request_get_web_view(request) != self->view_ || origin_of(uri) != kOrigin) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not served");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::string_view rest(uri);
  rest.remove_prefix(std::string_view(kOrigin).size());
  if (rest == kCallPath) {
    self->on_call(request);
    return;
  }

  finish_request(request, self->assets_.resolve(rest, kOrigin, false, assets::kContentSecurityPolicy));
}

namespace {

// The request's body, read whole; the bridge's calls arrive in memory.
std::string request_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  // A request without a body has no stream and gives an empty string.
  if (!stream) return body;
  char chunk[16384];
  gssize got = 0;
  while ((got = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr)) > 0) {
    body.append(chunk, static_cast<std::size_t>(got));
  }
  g_object_unref(stream);
  return body;
}

}  // namespace

// A call of the bridge: a POST of {cmd, args} from our own page, answered
// with {ok, value} as the response's body. Calls travel as requests of the
// pages' own scheme, so the window process runs no script engine of its own.
void MainWindow::on_call(WebKitURISchemeRequest* request) {
  // Holds a reference to the request until the answer is sent, possibly much later and from
  // another thread. Copies of this lambda share that one reference, so exactly one of them may be
  // called, once. `json` must already be JSON text: answer(true, "3") sends {"ok":true,"value":3}.
  // Refusals also travel with status 200; the page tells them by `ok`.
  auto answer = [request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))](bool ok, const std::string& json) {
    std::string text = "{\"ok\":" + std::string(ok ? "true" : "false") + ",\"value\":" + json + "}";
    invoke_on_main([request, text = std::move(text)]() mutable {
      finish_request(request, {200, "application/json", std::move(text), {{"Cache-Control", "no-store"}}});
      g_object_unref(request);
    });
  };

  // Own commands and plugin calls are answered only for our own page: the
  // document shown is ours, and the call carries the token only the bridge
  // injected into it knows.
  const std::string origin = origin_of(webkit_web_view_get_uri(view_));
  SoupMessageHeaders* sent = webkit_uri_scheme_request_get_http_headers(request);
  const char* token = sent ? soup_message_headers_get_one(sent, std::string(kCallTokenHeader).c_str()) : nullptr;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // All the conditions must hold before the body is read at all.
  if (origin != kOrigin || !token || token != call_token_ || !method || std::string_view(method) != "POST") {
    answer(false, "\"IPC call refused for this origin\"");
    return;
  }
  std::string text = request_body(request);
  auto message = ipc::take_call_message(text);
  if (!message) {
    answer(false, dump(Json(message.error())));
    return;
  }

  ipc::Invocation call;
  call.command = std::move(message->command);
  call.args_json = std::move(message->args_json);
  call.window = std::string(label());
  call.origin = origin;
  call.local = true;
  call.app = &app_.mediator();
  // May be called on a worker thread, since `answer` moves the reply to the main thread itself.
  call.responder = ipc::Responder([answer](bool ok, std::string json) { answer(ok, json); });
  app_.router->route(std::move(call));
}

// Builds the same kind of call the page would make and sends it through the router, so the opener
// plugin decides about the address. A null address becomes an empty string. Nobody waits for the
// result; a refusal is only logged.
void MainWindow::open_outside(const char* uri) {
  ipc::Invocation call;
  call.command = "plugin:opener|open_url";
  call.args_json = dump(Json{{"url", uri ? uri : ""}});
  call.window = std::string(label());
  call.origin = kOrigin;
  call.app = &app_.mediator();
  call.responder = ipc::Responder([](bool ok, std::string json) {
    if (!ok) log_line("lumdra", "navigation handed to the opener was refused: " + json);
  });
  app_.router->route(std::move(call));
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer self_ptr) {
  auto* self = static_cast<MainWindow*>(self_ptr);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  const bool own = origin_of(uri) == kOrigin;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && own) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    // Frames other than the main frame fall under the page's own policy.
    if (!webkit_navigation_action_is_redirect(action) &&
        webkit_navigation_action_get_frame_name(action) != nullptr) {
      return FALSE;
    }
  }
  // Reached by foreign main-frame navigation and by every request for a new window. A new window
  // for one of our own pages is dropped without opening anything.
  webkit_policy_decision_ignore(decision);
  if (!own) self->open_outside(uri);
  return TRUE;
}

GtkWidget* MainWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self_ptr) {
  auto* self = static_cast<MainWindow*>(self_ptr);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Foreign addresses from window.open go to the opener; returning null then tells WebKit that no
  // view was made.
  if (origin_of(uri) != kOrigin) self->open_outside(uri);
  return nullptr;  // window "main" is the only window
}

// Success means that the request was made; the window manager may carry it out later.
Result<void> MainWindow::perform(Action action) {
  GtkWindow* w = GTK_WINDOW(window_);
  switch (action) {
    case Action::show:
      gtk_widget_show(window_);
      gtk_window_present(w);
      break;
    case Action::hide: gtk_widget_hide(window_); break;
    // Acts like the user's close button, so by default the window is destroyed and its "destroy"
    // handler ends the main loop.
    case Action::close: gtk_window_close(w); break;
    case Action::minimize: gtk_window_iconify(w); break;
    case Action::maximize: gtk_window_maximize(w); break;
    case Action::unmaximize: gtk_window_unmaximize(w); break;
    case Action::toggle_maximize:
      if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
      else gtk_window_maximize(w);
      break;
    case Action::focus: gtk_window_present(w); break;
    // The page's call brings no GDK event along, so the pointer's present position stands in for
    // the press that began the drag.
    case Action::start_dragging: {
      GdkDisplay* display = gtk_widget_get_display(window_);
      GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
      gint x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_move_drag(w, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
      break;
    }
  }
  return ok();
}

Result<bool> MainWindow::query(State state) const {
  GtkWindow* w = GTK_WINDOW(window_);
  // There is no GdkWindow until the widget is realised; the flags are then 0 and the window counts
  // as not minimised.
  GdkWindow* gdk = gtk_widget_get_window(window_);
  const GdkWindowState flags = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  switch (state) {
    case State::visible: return static_cast<bool>(gtk_widget_get_visible(window_));
    case State::maximized: return static_cast<bool>(gtk_window_is_maximized(w));
    case State::minimized: return (flags & GDK_WINDOW_STATE_ICONIFIED) != 0;
    case State::focused: return static_cast<bool>(gtk_window_is_active(w));
    case State::decorated: return static_cast<bool>(gtk_window_get_decorated(w));
    case State::always_on_top: return always_on_top_;
    case State::resizable: return static_cast<bool>(gtk_window_get_resizable(w));
  }
  return false;
}

GtkAppBuilder::GtkAppBuilder(int argc, char** argv) : state_(std::make_unique<State>()) {
  // Built before the program starts its threads.
  prepare_web_process_env();
  state_->argc = argc;
  state_->argv = argv;
}

// Defined here, where State is a complete type, as its unique_ptr requires.
GtkAppBuilder::~GtkAppBuilder() = default;

// Plugins are initialised in the order they are added, ahead of the window and core plugins that
// run() appends.
AppBuilder& GtkAppBuilder::plugin(PluginPtr plugin) {
  state_->plugins.push_back(std::move(plugin));
  return *this;
}

AppBuilder& GtkAppBuilder::setup(SetupHook hook) {
  state_->setup_hook = std::move(hook);
  return *this;
}

// run() copies the handler into the router, so it has to be set before that.
AppBuilder& GtkAppBuilder::invoke_handler(CommandHandler handler) {
  state_->handler = std::move(handler);
  return *this;
}

// Returns after the loop ends normally or through the relaunch; a non-zero exit code ends the
// process here instead.
Result<void> GtkAppBuilder::run(shell::AppContext context) {
  State& s = *state_;
  // GTK removes the options it knows from argc and argv, so a relaunch passes on what is left.
  if (!gtk_init_check(&s.argc, &s.argv)) return fail("cannot open a display");
  // From here on SIGINT and SIGTERM end the loop, also while start-up goes on.
  const auto quit = +[](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGINT, quit, nullptr);
  g_unix_signal_add(SIGTERM, quit, nullptr);

  const auto self = platform::executable_path();  // before an update can replace it
  // Moved to the heap, where its address stays fixed: the window keeps a reference to its
  // configuration inside it.
  s.context_ = std::make_unique<shell::AppContext>(std::move(context));
  s.mediator_ = std::make_unique<GtkMediator>(s);
  // Looks the window up for each dialog, because it does not exist yet here. Before that, dialogs
  // have no parent.
  s.dialogs_ = std::make_unique<GtkDialogs>(
      [&s]() -> GtkWindow* { return s.main_window ? GTK_WINDOW(s.main_window->widget()) : nullptr; });
  s.plugins.push_back(plugins::window_plugin());
  for (auto& plugin : plugins::core_plugins(platform::process_env())) s.plugins.push_back(std::move(plugin));
  for (auto& plugin : s.plugins) {
    auto it = s.context_->config.plugins.find(plugin->name());
    // A plugin without configured settings gets an empty JSON object.
    const std::string settings = it == s.context_->config.plugins.end() ? "{}" : it->second;
    if (auto init = plugin->init(s, settings); !init) {
      panic("Failed to setup app: plugin " + std::string(plugin->name()) + ": " + init.error());
    }
  }
  // Made after the plugins have initialised and before the window exists, since the page's first
  // call already needs it.
  s.router = std::make_unique<CommandRouter>(s.handler, make_plugin_router(s, s.plugins));

  const shell::WindowConfig* main_config = s.context_->config.window("main");
  // Without a "main" entry, or with its `create` off, the loop runs without a window.
  if (main_config && main_config->create) {
    s.main_window = std::make_unique<MainWindow>(s, *main_config);
    if (auto created = s.main_window->create(); !created) panic("Failed to setup app: " + created.error());
  }
  // Runs once the window exists, so the hook can still change it, for example its decorations.
  if (s.setup_hook) {
    if (auto done = s.setup_hook(s); !done) panic("Failed to setup app: " + done.error());
  }

  gtk_main();

  // Falls back to the running image when the path could not be found at the start.
  if (s.restart_requested) return platform::relaunch(self.value_or("/proc/self/exe"), s.argv);
  if (s.exit_code != 0) {
    // _Exit runs no destructors or exit handlers and flushes no streams, so buffered output is
    // written first. Code 0 takes the ordinary return below.
    std::fflush(nullptr);
    std::_Exit(s.exit_code);
  }
  return ok();
}

}  // namespace lumdra::shell::gtk
