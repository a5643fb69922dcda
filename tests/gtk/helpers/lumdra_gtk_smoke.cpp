// Runs the real start-up on the GTK shell with the embedded UI and a probe
// script, and prints what the page reports:
//   storage: <value kept from an earlier run, or none>
//   loaded: ok:application folder: <the folder the page's call returned>
//   event: <payload the page's listener received>
//   settings: <the settings page's tab labels, joined by "|">
//   acl: <answer to a window call outside the grant>
//   clipboard: <answer to write_clipboard>
//   navigation: refused|followed (a load of another origin's page)
//   foreign: <what a page of another origin got from the bridge>
// It takes a screenshot of the screen into the file given as argv[1], then quits.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "app/program_context.hpp"
#include "app/dispatcher.hpp"
#include "ipc/mediator.hpp"
#include "base/json.hpp"
#include "app/run_app.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace {

std::string g_screenshot;
bool g_foreign_called = false;

constexpr const char* kProbe = R"js(
(() => {
  const ipc = window.__LUMDRA_IPC__;
  const report = (stage, detail) => ipc.invoke('smoke_report', { stage, detail: String(detail) });
  report('storage', localStorage.getItem('lumdra-smoke') ?? 'none');
  localStorage.setItem('lumdra-smoke', 'kept');
  localStorage.setItem('user_agreement_accepted', JSON.stringify({ accepted: true, version: '1.0.0', timestamp: '' }));
  // Once the main layout stands, go to the settings page and read its tabs.
  const openSettings = () => {
    const started = Date.now();
    let asked = false;
    const poll = () => {
      if (!asked && document.querySelector('.main-layout')) {
        asked = true;
        location.hash = '#/settings?tab=personalize';
      }
      const tabs = [...document.querySelectorAll('.settings-tab')].map((t) => t.textContent.trim());
      if (tabs.length || Date.now() - started > 30000) report('settings', tabs.join('|') || 'none');
      else setTimeout(poll, 100);
    };
    poll();
  };
  ipc.listen('download-progress', (e) => {
    report('event', JSON.stringify(e.payload));
    openSettings();
  });
  ipc.invoke('plugin:window|set_size', { width: 10, height: 10 }).then(() => 'allowed', (e) => e)
    .then((r) => report('acl', r));
  ipc.invoke('write_clipboard', { text: '剪贴板 ok' }).then(() => 'written', (e) => e)
    .then((r) => report('clipboard', r));
  // Our own page, but without the window's call token: refused, first.
  const untokened = (headers) => fetch(new URL('/__lumdra/invoke', location.href).href, {
    method: 'POST', headers, body: JSON.stringify({ cmd: 'smoke_report', args: { stage: 'foreign-called', detail: 'x' } }),
  }).then((r) => r.text(), (e) => 'error ' + e);
  const loaded = () => Promise.all([untokened({}), untokened({ 'X-Lumdra-Call': 'guessed' })])
    .then((replies) => report('untokened', replies.join(' | ')))
    .then(() => ipc.invoke('get_app_data_dir')).then((dir) => report('loaded', 'ok:application folder: ' + dir));
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', loaded);
  else loaded();
})();
)js";

constexpr const char* kForeignPage = R"html(<!doctype html><html><body><script>
const out = (t) => { document.title = 'foreign:' + t; };
out('pending');
const bridge = typeof window.__LUMDRA_IPC__;
const call = JSON.stringify({cmd: 'smoke_report', args: {stage: 'foreign-called', detail: 'x'}});
// The window's call endpoint, with the token's stand-in and with none.
const post = (headers) => fetch('lumdra://localhost/__lumdra/invoke', {method: 'POST', body: call, headers})
  .then((r) => r.text(), (e) => 'error ' + e);
Promise.all([post({'X-Lumdra-Call': '__LUMDRA_CALL_TOKEN__'}), post({})])
  .then((r) => out('replies ' + r.join(' | ') + ', bridge ' + bridge));
</script></body></html>)html";

class ProbePlugin : public lumdra::shell::Plugin {
 public:
  std::string_view name() const override { return "smoke-probe"; }
  std::string page_script() const override { return kProbe; }
};

WebKitWebView* find_view() {
  GList* tops = gtk_window_list_toplevels();
  WebKitWebView* view = nullptr;
  for (GList* l = tops; l && !view; l = l->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
    if (child && WEBKIT_IS_WEB_VIEW(child)) view = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(tops);
  return view;
}

void on_title(WebKitWebView* view, GParamSpec*, gpointer) {
  const char* title = webkit_web_view_get_title(view);
  if (!title || std::string(title).rfind("foreign:", 0) != 0 || std::string(title) == "foreign:pending") return;
  std::printf("foreign: %s%s\n", title + 8, g_foreign_called ? " (called)" : "");
  std::fflush(stdout);
  gtk_main_quit();
}

void screenshot_then_foreign() {
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  if (shot) {
    gdk_pixbuf_save(shot, g_screenshot.c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
  }
  WebKitWebView* view = find_view();
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), nullptr);
  // The window refuses to navigate to another origin ...
  webkit_web_view_load_html(view, kForeignPage, "http://foreign.test/");
  g_timeout_add(500, [](gpointer) -> gboolean {
    WebKitWebView* view = find_view();
    const char* uri = webkit_web_view_get_uri(view);
    std::printf("navigation: %s\n", uri && std::string(uri).rfind("lumdra://localhost/", 0) == 0 ? "refused" : "followed");
    std::fflush(stdout);
    // ... and a foreign page that gets in anyway reaches no command.
    const guint policy = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
    while (gulong id = g_signal_handler_find(view, G_SIGNAL_MATCH_ID, policy, 0, nullptr, nullptr, nullptr)) {
      g_signal_handler_disconnect(view, id);
    }
    webkit_web_view_load_html(view, kForeignPage, "http://foreign.test/");
    return G_SOURCE_REMOVE;
  }, nullptr);
}

bool handle_report(lumdra::ipc::Invocation& call) {
  auto args = lumdra::Json::parse(call.args_json);
  const std::string stage = args.value("stage", "");
  const std::string detail = args.value("detail", "");
  call.responder.resolve("null");
  if (stage == "foreign-called") {
    g_foreign_called = true;
    return true;
  }
  std::printf("%s: %s\n", stage.c_str(), detail.c_str());
  std::fflush(stdout);
  if (stage == "loaded") {
    call.app->emit("download-progress", lumdra::Json{{"downloaded", 5}, {"total", 10}, {"file_path", "/x"}});
  } else if (stage == "settings") {
    // Let the start-up loader fade out before the picture is taken.
    g_timeout_add(4000, [](gpointer) -> gboolean {
      screenshot_then_foreign();
      return G_SOURCE_REMOVE;
    }, nullptr);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  g_screenshot = argc > 1 ? argv[1] : "smoke.png";
  lumdra::shell::gtk::GtkAppBuilder builder(argc, argv);
  builder.plugin(std::make_unique<ProbePlugin>());
  return lumdra::app::program_entry(argc, argv, [&] {
    lumdra::app::run_app(builder, lumdra::app::generate_app_context, [](lumdra::ipc::Invocation& call) {
      if (call.command == "smoke_report") return handle_report(call);
      return lumdra::app::start_command(call);
    });
  });
}
