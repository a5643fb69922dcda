// The bare contender of scripts/bench idle-memory and scripts/bench startup:
// the application's window size and web-view settings, a static page, nothing
// else. The scripts build it with cc against the same GTK and WebKit libraries.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char page[] =
    "<!doctype html><html><head><meta charset=utf-8><title>Bare</title></head>"
    "<body style=\"font-family:sans-serif;background:#f5f6f8\"><h1>Bare web view</h1>"
    "<p>A static page with no script.</p></body></html>";

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(view, page, "http://localhost/");
  gtk_main();
  return 0;
}
