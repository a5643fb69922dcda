// The run-record benchmark's WebKitGTK window: the application's window size
// and drawing setting, local storage kept under a folder of its own (argv[2]),
// the page at argv[1]. It prints the page's title once it reads "RESULT …"
// and ends; it gives up after argv[3] seconds (default 600).
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static void on_title(WebKitWebView* view, GParamSpec* spec, gpointer data) {
  (void)spec;
  (void)data;
  const char* title = webkit_web_view_get_title(view);
  if (title && strncmp(title, "RESULT ", 7) == 0) {
    printf("%s\n", title + 7);
    fflush(stdout);
    gtk_main_quit();
  }
}

static gboolean on_timeout(gpointer data) {
  (void)data;
  fprintf(stderr, "record_view: no result in time\n");
  exit(1);
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: record_view URL DATA_DIR [SECONDS]\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", argv[2], "base-cache-directory", argv[2], NULL);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), NULL);
  gtk_widget_show_all(window);
  g_timeout_add_seconds(argc > 3 ? atoi(argv[3]) : 600, on_timeout, NULL);
  webkit_web_view_load_uri(view, argv[1]);
  gtk_main();
  return 0;
}
