/*
 * Reads the primary selection for a worker thread: the request is posted to the main thread, and
 * the caller waits on a future that the toolkit's callback fills.
 */
#include <chrono>

#include "platform/gtk/shell_private.h"

namespace platform::gtk {

std::optional<std::string> GtkShell::primary_selection() {
  if (std::this_thread::get_id() == main_id_) return std::nullopt;  // it would wait on itself
  auto got = std::make_shared<std::promise<std::optional<std::string>>>();
  auto text = got->get_future();
  post([got] {
    // The callback may come after the caller has given up, so this heap copy keeps the promise
    // alive until the callback deletes it.
    auto* keep = new std::shared_ptr<std::promise<std::optional<std::string>>>(got);
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_PRIMARY),
        [](GtkClipboard*, const gchar* t, gpointer d) {
          auto* p = static_cast<std::shared_ptr<std::promise<std::optional<std::string>>>*>(d);
          (*p)->set_value(t ? std::optional<std::string>(t) : std::nullopt);
          delete p;
        },
        keep);
  });
  // An owner that never answers must not hold the grab.
  if (text.wait_for(std::chrono::seconds(1)) != std::future_status::ready) return std::nullopt;
  return text.get();
}

}  // namespace platform::gtk
