/*
 * Takes key combinations from the whole X display and routes their events to handlers.
 * register_hotkey turns a combo into a key code and a modifier mask, grabs it and records it in
 * hotkeys_, which key_filter searches for each key event. Both must treat the lock keys alike:
 * grabbed in every mix, masked off on lookup. A combo that is not granted leaves the list
 * unchanged.
 */
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include "platform/gtk/shell_private.h"

namespace platform::gtk {

// Global hotkeys: passive key grabs on the root window, with Num Lock and Caps Lock too.
bool GtkShell::register_hotkey(const std::string& combo, std::function<void(bool)> handler) {
  return sync([&] {
    GdkDisplay* gd = gdk_display_get_default();
    if (!GDK_IS_X11_DISPLAY(gd)) return false;
    Display* x = GDK_DISPLAY_XDISPLAY(gd);
    unsigned mods = 0;
    KeySym sym = NoSymbol;
    std::string rest = combo;
    // "Ctrl+Shift+K" gives "Ctrl", then "Shift", and leaves "K" in rest as the key.
    for (size_t plus; (plus = rest.find('+')) != std::string::npos; rest = rest.substr(plus + 1)) {
      std::string m = rest.substr(0, plus);
      if (m == "Alt") mods |= Mod1Mask;
      else if (m == "Shift") mods |= ShiftMask;
      else if (m == "Ctrl") mods |= ControlMask;
      else if (m == "Super") mods |= Mod4Mask;
    }
    gchar* lower = g_ascii_strdown(rest.c_str(), -1);
    sym = rest == "Space" ? XK_space : XStringToKeysym(lower);
    g_free(lower);
    // Zero is never a valid key code, so it covers both an unknown name and a key this keyboard
    // lacks.
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(x, sym);
    if (!code) return false;
    Window root = DefaultRootWindow(x);
    // X matches a grab's modifiers exactly, so one combo takes four grabs.
    const unsigned extras[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
    gdk_x11_display_error_trap_push(gd);
    for (unsigned e : extras) XGrabKey(x, code, mods | e, root, False, GrabModeAsync, GrabModeAsync);
    // XGrabKey only queues a request; this round trip brings a refusal back while the trap is
    // still set.
    XSync(x, False);
    if (gdk_x11_display_error_trap_pop(gd)) {
      // Another client holds it: give back whatever part was granted.
      gdk_x11_display_error_trap_push(gd);
      for (unsigned e : extras) XUngrabKey(x, code, mods | e, root);
      XSync(x, False);
      gdk_x11_display_error_trap_pop_ignored(gd);
      return false;
    }
    // One filter serves the whole list, so only the first hotkey installs it.
    if (hotkeys_.empty()) gdk_window_add_filter(gdk_get_default_root_window(), &GtkShell::key_filter, this);
    hotkeys_.push_back({code, mods, std::move(handler)});
    return true;
  });
}

GdkFilterReturn GtkShell::key_filter(GdkXEvent* xev, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  auto* e = static_cast<XEvent*>(xev);
  if (e->type != KeyPress && e->type != KeyRelease) return GDK_FILTER_CONTINUE;
  // With Num Lock on, Ctrl+K arrives as ControlMask | Mod2Mask; clearing the lock bits leaves the
  // stored ControlMask.
  unsigned state = e->xkey.state & ~(LockMask | Mod2Mask);
  for (auto& h : self->hotkeys_)
    if (h.code == e->xkey.keycode && h.mods == state) {
      h.handler(e->type == KeyPress);
      return GDK_FILTER_REMOVE;
    }
  return GDK_FILTER_CONTINUE;
}

}  // namespace platform::gtk
