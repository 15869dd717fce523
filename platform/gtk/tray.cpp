/*
 * Turns a flat list of rows into a tray menu, then answers for that menu from its live widgets.
 * build_tray fills tray_items_, which maps a row's id to its widget, and tray_rows_, a copy of the
 * rows as given; the other methods depend on both and find nothing until it has succeeded. The
 * current check state lives in the GTK items, not in the stored rows. Activating an item, by hand
 * or through tray_click, reaches the host through tray_click_. Every method does its work inside
 * sync, because GTK belongs to the main thread.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <iostream>

#include "platform/gtk/shell_private.h"

namespace platform::gtk {

// The tray: an AppIndicator (StatusNotifierItem) with a GtkMenu. Its icon is looked up by
// name in a folder of our own cache, where the compiled-in image is written as a PNG.
Result<bool> GtkShell::build_tray(const std::vector<TrayItem>& menu, const unsigned char* rgba36,
                                  const std::string& tooltip, std::function<void(const std::string&)> on_click) {
  return sync([&]() -> Result<bool> {
    if (indicator_) return Failure{"the tray exists"};
    std::string dir = opts_.cache_dir + "/icons";
    g_mkdir_with_parents(dir.c_str(), 0700);
    // The pixbuf borrows rgba36 without copying, so the pixels must outlive the save below. A row
    // is 36 * 4 = 144 bytes, which makes 5184 bytes for the image.
    GdkPixbuf* pb = gdk_pixbuf_new_from_data(rgba36, GDK_COLORSPACE_RGB, TRUE, 8, 36, 36, 36 * 4, nullptr, nullptr);
    GError* err = nullptr;
    bool saved = gdk_pixbuf_save(pb, (dir + "/tavi-tray.png").c_str(), "png", &err, nullptr);
    g_object_unref(pb);
    if (!saved) {
      std::string why = err ? err->message : "icon";
      g_clear_error(&err);
      return Failure{"tray icon: " + why};
    }
    // Nothing in the shell has changed before this point, so a failed icon write leaves build_tray
    // free to be called again.
    tray_click_ = std::move(on_click);
    GtkWidget* root = gtk_menu_new();
    // The last entry is the menu being filled. For the rows submenu A, item b, end, item c, b
    // lands in A's menu and c in the root.
    std::vector<GtkWidget*> menus{root};
    for (const auto& row : menu) {
      if (row.kind == TrayItem::end) {
        // The root stays on the stack, so a surplus end row has no effect.
        if (menus.size() > 1) menus.pop_back();
        continue;
      }
      GtkWidget* item = row.kind == TrayItem::check ? gtk_check_menu_item_new_with_label(row.label.c_str())
                                                    : gtk_menu_item_new_with_label(row.label.c_str());
      gtk_menu_shell_append(GTK_MENU_SHELL(menus.back()), item);
      if (row.kind == TrayItem::submenu) {
        GtkWidget* sub = gtk_menu_new();
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
        menus.push_back(sub);
      } else {
        // Set before "activate" is connected, since a change of state emits that signal and would
        // report a click nobody made.
        if (row.kind == TrayItem::check) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), row.checked);
        // The item owns this copy of the id and deletes it when it is finalized.
        auto* id = new std::string(row.id);
        g_object_set_data_full(G_OBJECT(item), "tavi-id", id, [](gpointer p) { delete static_cast<std::string*>(p); });
        g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer self) {
                           auto* id = static_cast<std::string*>(g_object_get_data(G_OBJECT(mi), "tavi-id"));
                           auto* shell = static_cast<GtkShell*>(self);
                           if (id && shell->tray_click_) shell->tray_click_(*id);
                         }),
                         this);
        tray_items_[row.id] = item;
      }
    }
    tray_rows_ = menu;
    gtk_widget_show_all(root);
    indicator_ = app_indicator_new_with_path("ai.tavi.companion", "tavi-tray",
                                             APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir.c_str());
    app_indicator_set_title(indicator_, tooltip.c_str());
    app_indicator_set_icon_full(indicator_, "tavi-tray", tooltip.c_str());
    app_indicator_set_menu(indicator_, GTK_MENU(root));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    g_signal_connect(indicator_, "connection-changed", G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer) {
                       if (!connected)
                         std::cerr << "tavi: нет области уведомлений (StatusNotifierWatcher); значок не виден"
                                   << std::endl;
                     }),
                     nullptr);
    return true;
  });
}

std::optional<bool> GtkShell::tray_checked(const std::string& id) {
  return sync([&]() -> std::optional<bool> {
    auto it = tray_items_.find(id);
    if (it == tray_items_.end() || !GTK_IS_CHECK_MENU_ITEM(it->second)) return std::nullopt;
    return bool(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(it->second)));
  });
}

bool GtkShell::set_tray_checked(const std::string& id, bool on) {
  return sync([&] {
    auto it = tray_items_.find(id);
    if (it == tray_items_.end() || !GTK_IS_CHECK_MENU_ITEM(it->second)) return false;
    // A real change emits "activate", so tray_click_ runs as for a click; setting the state it
    // already has emits nothing.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(it->second), on);
    return true;
  });
}

bool GtkShell::tray_click(const std::string& id) {
  return sync([&] {
    auto it = tray_items_.find(id);
    if (it == tray_items_.end()) return false;
    gtk_menu_item_activate(GTK_MENU_ITEM(it->second));  // a check item toggles itself first
    return true;
  });
}

std::vector<TrayItem> GtkShell::tray_items() {
  return sync([&] {
    // Works on a copy: tray_rows_ keeps the initial check marks, and only the returned rows get
    // the current ones.
    auto rows = tray_rows_;
    for (auto& r : rows) {
      auto it = tray_items_.find(r.id);
      if (r.kind == TrayItem::check && it != tray_items_.end())
        r.checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(it->second));
    }
    return rows;
  });
}

}  // namespace platform::gtk
