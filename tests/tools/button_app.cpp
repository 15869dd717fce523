// A GTK window for the screen and UI tests; says on standard output what happened to it.
// Usage: tavi-button-app MODE
//   click     one large button "Нажми"; "ready X Y W H" gives its place on the screen
//   twins     two enabled buttons "Готово"
//   disabled  an enabled and a disabled button "Готово"
//   entry     a focused text field; "text T" after every change
// Buttons print "pressed N" (N counts from 1 in window order).
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

GtkWidget* button(const char* label, int n, bool enabled) {
  GtkWidget* b = gtk_button_new_with_label(label);
  gtk_widget_set_sensitive(b, enabled);
  g_signal_connect(b, "clicked",
                   G_CALLBACK(+[](GtkButton*, gpointer n) { say("pressed " + std::to_string(GPOINTER_TO_INT(n))); }),
                   GINT_TO_POINTER(n));
  return b;
}

// Once the window is in front: the focus into the widget, and where it is on the screen.
void on_active(GObject* w, GParamSpec*, gpointer f) {
  static bool told = false;
  if (told || !gtk_window_is_active(GTK_WINDOW(w))) return;
  told = true;
  std::string line = "ready";
  if (f) {
    gtk_widget_grab_focus(GTK_WIDGET(f));
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(f), &a);
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(f)), &x, &y);
    int s = gtk_widget_get_scale_factor(GTK_WIDGET(f));
    line += " " + std::to_string((x + a.x) * s) + " " + std::to_string((y + a.y) * s) + " " +
            std::to_string(a.width * s) + " " + std::to_string(a.height * s);
  }
  say(line);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 2) return 2;
  std::string mode = argv[1];
  // A blinking caret would change the screen between two looks: the screen tests need it still.
  g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", FALSE, nullptr);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), ("Тави " + mode).c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), 480, 320);
  gtk_window_move(GTK_WINDOW(win), 200, 150);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_add(GTK_CONTAINER(win), box);
  GtkWidget* focus = nullptr;
  if (mode == "click") {
    focus = button("Нажми", 1, true);
    gtk_box_pack_start(GTK_BOX(box), focus, TRUE, TRUE, 0);
  } else if (mode == "twins" || mode == "disabled") {
    gtk_box_pack_start(GTK_BOX(box), button("Готово", 1, true), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), button("Готово", 2, mode == "twins"), TRUE, TRUE, 0);
  } else if (mode == "entry") {
    focus = gtk_entry_new();
    gtk_box_pack_start(GTK_BOX(box), focus, FALSE, FALSE, 0);
    g_signal_connect(focus, "changed", G_CALLBACK(+[](GtkEditable* e, gpointer) {
                       say(std::string("text ") + gtk_entry_get_text(GTK_ENTRY(e)));
                     }),
                     nullptr);
  } else {
    return 2;
  }
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(win, "notify::is-active", G_CALLBACK(on_active), focus);
  gtk_widget_show_all(win);
  gtk_window_present(GTK_WINDOW(win));
  gtk_main();
}
