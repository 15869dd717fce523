// A GTK window with one text field whose whole text is selected, for the text grab.
// Usage: tavi-text-app entry TEXT | password TEXT | long COUNT
// Prints "ready" once the window is active with the selection made.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 3) return 2;
  std::string mode = argv[1], text = argv[2];
  if (mode == "long") {
    text.clear();
    // Cyrillic letters, two bytes each: characters and bytes differ.
    const char* letters[] = {"а", "б", "в", "г", "д", "е", "ж", "з", "и", "к"};
    for (int i = 0, n = std::atoi(argv[2]); i < n; ++i) text += letters[i % 10];
  }
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "Тави тест");
  gtk_window_set_default_size(GTK_WINDOW(win), 600, 80);
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(entry), text.c_str());
  if (mode == "password") gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
  gtk_container_add(GTK_CONTAINER(win), entry);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(win, "notify::is-active", G_CALLBACK(+[](GObject* w, GParamSpec*, gpointer e) {
                     if (!gtk_window_is_active(GTK_WINDOW(w))) return;
                     gtk_widget_grab_focus(GTK_WIDGET(e));
                     gtk_editable_select_region(GTK_EDITABLE(e), 0, -1);
                     std::printf("ready\n");
                     std::fflush(stdout);
                   }),
                   entry);
  gtk_widget_show_all(win);
  gtk_window_present(GTK_WINDOW(win));
  gtk_main();
}
