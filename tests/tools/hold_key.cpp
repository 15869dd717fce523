// Another client holding a key combination (Alt+Space) on the root window until killed.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>

int main() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  Window root = DefaultRootWindow(d);
  KeyCode space = XKeysymToKeycode(d, XK_space);
  for (unsigned extra : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
    XGrabKey(d, space, Mod1Mask | extra, root, False, GrabModeAsync, GrabModeAsync);
  XSync(d, False);
  std::printf("held\n");
  std::fflush(stdout);
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
  }
}
