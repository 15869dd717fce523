/*
 * Captures the primary monitor as a JPEG, and sends keys, text, pointer motion and clicks through
 * the XTest extension. capture keeps one connection and one shared segment behind a mutex and
 * falls back to XGetImage when sharing fails; type and chord open a connection for a single call.
 * Pointer holds its own connection from begin to end, and its other methods return a failure or
 * empty value without one. Its overlay must be opened before it is drawn, with the same side
 * length.
 */
#include "platform/linux/x11_screen.h"

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include <glib.h>
#include <jpeglib.h>
#include <sys/shm.h>
#include <xcb/shm.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace platform::x11 {

namespace {

bool have_display() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

Display* dpy(void* p) { return static_cast<Display*>(p); }

// The primary monitor (RandR), else the first one, else the whole root window.
Desktop::Area primary(Display* d) {
  Window root = DefaultRootWindow(d);
  Desktop::Area a{0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
  int event = 0, error = 0;
  // Without RandR the whole screen, already in a, is the answer.
  if (!XRRQueryExtension(d, &event, &error)) return a;
  int n = 0;
  XRRMonitorInfo* m = XRRGetMonitors(d, root, True, &n);
  if (!m) return a;
  int pick = -1;
  for (int i = 0; i < n && pick < 0; ++i)
    if (m[i].primary) pick = i;
  if (pick < 0 && n > 0) pick = 0;
  if (pick >= 0 && m[pick].width > 0 && m[pick].height > 0) a = {m[pick].x, m[pick].y, m[pick].width, m[pick].height};
  XRRFreeMonitors(m);
  // Never ask for pixels outside the root window: that would be a protocol error.
  int rw = DisplayWidth(d, DefaultScreen(d)), rh = DisplayHeight(d, DefaultScreen(d));
  // On a 1920-pixel-wide root, a monitor at x 1800 with width 400 is cut to width 120.
  a.x = std::clamp(a.x, 0, rw - 1);
  a.y = std::clamp(a.y, 0, rh - 1);
  a.width = std::min(a.width, rw - a.x);
  a.height = std::min(a.height, rh - a.y);
  return a;
}

// libjpeg allocates the buffer with malloc through jpeg_mem_dest, so the destructor releases it
// with free.
struct Jpeg {
  unsigned char* data = nullptr;
  unsigned long size = 0;
  ~Jpeg() { free(data); }
};

struct JpegError {
  // Must stay the first member: jpeg_fail casts the jpeg_error_mgr pointer back to a JpegError.
  jpeg_error_mgr mgr;
  bool failed = false;
};

// libjpeg's default error exit ends the process: remember the failure and stop writing.
void jpeg_fail(j_common_ptr c) {
  auto* e = reinterpret_cast<JpegError*>(c->err);
  e->failed = true;
}

bool encode(XImage* img, Jpeg& out) {
  // True when the bytes in memory run B, G, R, unused; libjpeg can then read the image rows
  // directly, with no conversion.
  const bool bgrx = img->bits_per_pixel == 32 && img->byte_order == LSBFirst && img->red_mask == 0xff0000 &&
                    img->green_mask == 0xff00 && img->blue_mask == 0xff;
  jpeg_compress_struct c;
  JpegError err;
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &out.data, &out.size);
  c.image_width = JDIMENSION(img->width);
  c.image_height = JDIMENSION(img->height);
  c.input_components = bgrx ? 4 : 3;
  c.in_color_space = bgrx ? JCS_EXT_BGRX : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 75, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(bgrx ? 0 : std::size_t(img->width) * 3);
  // Counts the zero bits below a mask: 0xff00 gives 8.
  auto shift = [](unsigned long mask) {
    int s = 0;
    while (mask && !(mask & 1)) mask >>= 1, ++s;
    return s;
  };
  while (!err.failed && c.next_scanline < c.image_height) {
    int y = int(c.next_scanline);
    JSAMPROW line;
    if (bgrx) {
      // Rows are stepped by bytes_per_line, which may include padding beyond the pixels.
      line = reinterpret_cast<JSAMPROW>(img->data + std::size_t(y) * img->bytes_per_line);
    } else {
      // Unusual visuals: slow, but right.
      for (int x = 0; x < img->width; ++x) {
        unsigned long p = XGetPixel(img, x, y);
        auto part = [&](unsigned long mask) {
          // Scales a channel of whatever width to 0..255: with mask 0xf800 the shift is 11 and max
          // is 31, so 31 becomes 255 and 16 becomes 131. An empty mask gives 0.
          unsigned long v = (p & mask) >> shift(mask), max = mask >> shift(mask);
          return (unsigned char)(max ? v * 255 / max : 0);
        };
        row[x * 3] = part(img->red_mask);
        row[x * 3 + 1] = part(img->green_mask);
        row[x * 3 + 2] = part(img->blue_mask);
      }
      line = row.data();
    }
    jpeg_write_scanlines(&c, &line, 1);
  }
  if (!err.failed) jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return !err.failed && out.size > 0;
}

// Returns 0 when no key carries the symbol; callers treat 0 as "no key".
KeyCode code_of(Display* d, KeySym s) { return s == NoSymbol ? 0 : XKeysymToKeycode(d, s); }

// Shift, when given, goes down before the key and up after it. XSync waits until the server has
// processed the events.
void tap(Display* d, KeyCode k, KeyCode shift) {
  if (shift) XTestFakeKeyEvent(d, shift, True, 0);
  XTestFakeKeyEvent(d, k, True, 0);
  XTestFakeKeyEvent(d, k, False, 0);
  if (shift) XTestFakeKeyEvent(d, shift, False, 0);
  XSync(d, False);
}

// Keycodes with no symbols, borrowed one per character that has no key of its own.
struct Spares {
  Display* d;
  std::vector<KeyCode> free;
  std::map<KeySym, KeyCode> lent;
  std::vector<KeyCode> order;  // oldest first, for reuse when all are lent

  explicit Spares(Display* disp) : d(disp) {
    int lo = 0, hi = 0, per = 0;
    XDisplayKeycodes(d, &lo, &hi);
    KeySym* map = XGetKeyboardMapping(d, KeyCode(lo), hi - lo + 1, &per);
    if (!map) return;
    // Walking down from the highest keycode while lend pops from the back means that the lowest
    // spare is lent first.
    for (int k = hi; k >= lo; --k) {
      bool empty = true;
      for (int i = 0; i < per; ++i) empty = empty && map[(k - lo) * per + i] == NoSymbol;
      if (empty) free.push_back(KeyCode(k));
    }
    XFree(map);
  }
  KeyCode lend(KeySym s) {
    // A character seen before reuses its keycode while it is still lent, without a new mapping
    // change.
    if (auto it = lent.find(s); it != lent.end()) return it->second;
    KeyCode k = 0;
    if (!free.empty()) {
      k = free.back();
      free.pop_back();
    } else if (!order.empty()) {
      // Every spare is in use: give the oldest a moment to be read with its old symbol.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      k = order.front();
      order.erase(order.begin());
      // The old symbol must be forgotten too, or a later lend of it would return a keycode that
      // now types something else.
      for (auto it = lent.begin(); it != lent.end(); ++it)
        if (it->second == k) {
          lent.erase(it);
          break;
        }
    } else {
      return 0;
    }
    // The keycode gets this one symbol at its first level, so type taps it without Shift. The sync
    // puts the mapping in place before that tap.
    KeySym one[] = {s};
    XChangeKeyboardMapping(d, k, 1, one, 1);
    XSync(d, False);
    lent[s] = k;
    order.push_back(k);
    return k;
  }
  // Gives the borrowed keycodes back their empty mapping, so this must run while the connection is
  // still open.
  ~Spares() {
    if (lent.empty()) return;
    // Clients read the new map when its notice arrives; let the last keys be read first.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    KeySym none[] = {NoSymbol};
    for (auto& [s, k] : lent) XChangeKeyboardMapping(d, k, 1, none, 1);
    XSync(d, False);
  }
};

KeySym keysym_of(gunichar c) {
  // For printable Latin-1 the keysym equals the code point; other characters use the Unicode
  // range, so U+20AC becomes 0x010020AC.
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return KeySym(c);
  return KeySym(0x01000000 | c);
}

// The Xft.dpi resource wins when it is positive; otherwise the physical width decides: 1920 pixels
// over 508 mm give 96. The result is 0 when the width in millimetres is unknown.
int glyph_dpi(Display* d) {
  if (const char* db = XResourceManagerString(d)) {
    const char* p = std::strstr(db, "Xft.dpi:");
    if (p) {
      double v = std::atof(p + 8);
      if (v > 0) return int(std::lround(v));
    }
  }
  int mm = DisplayWidthMM(d, DefaultScreen(d));
  if (mm <= 0) return 0;
  return int(std::lround(DisplayWidth(d, DefaultScreen(d)) * 25.4 / mm));
}

}  // namespace

namespace {

// A shared-memory segment of the X server and ours, gone when both sides let go.
struct Shared {
  xcb_connection_t* c;
  // Stays 0 unless the server attached the segment; shared_image tests this to learn whether
  // sharing works.
  xcb_shm_seg_t seg = 0;
  // The value shmat returns on failure, so the destructor can tell whether there is a mapping to
  // detach.
  void* addr = reinterpret_cast<void*>(-1);
  Shared(xcb_connection_t* conn, std::size_t size) : c(conn) {
    int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) return;
    addr = shmat(id, nullptr, 0);
    if (addr != reinterpret_cast<void*>(-1)) {
      xcb_shm_seg_t s = xcb_generate_id(c);
      // The checked form brings a refusal back here as a reply instead of passing it to Xlib's
      // error handler, which by default ends the process.
      xcb_generic_error_t* err = xcb_request_check(c, xcb_shm_attach_checked(c, s, uint32_t(id), 0));
      if (!err) seg = s;
      free(err);
    }
    // Marks the segment for removal once both attach attempts are over; the kernel keeps the
    // memory until the last side detaches, even if the process dies.
    shmctl(id, IPC_RMID, nullptr);
  }
  ~Shared() {
    if (seg) xcb_shm_detach(c, seg);
    if (addr != reinterpret_cast<void*>(-1)) shmdt(addr);
  }
};

// One connection and one segment kept from capture to capture: a fresh segment would cost its
// pages again on both sides every time.
struct Kept {
  // Held for the whole of capture, since the image's pixels lie in the shared segment until they
  // are encoded.
  std::mutex mu;
  Display* d = nullptr;
  std::unique_ptr<Shared> shared;
  std::size_t size = 0;
  bool refused = false;  // the server would not attach a segment: the plain way from then on
};

Kept& kept() {
  // Allocated once and not deleted, so no destructor touches the connection during process exit.
  static Kept* k = new Kept;
  return *k;
}

// The area through shared memory (MIT-SHM), which spares the copy through the X socket, as an
// image over the segment; null where the server cannot share memory with us (another host,
// another IPC namespace) or the root is no 24-bit visual, and the caller asks the plain way.
XImage* shared_image(Kept& k, const Desktop::Area& a) {
  xcb_connection_t* c = XGetXCBConnection(k.d);
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_shm_id);
  int screen = DefaultScreen(k.d);
  if (k.refused || !ext || !ext->present || DefaultDepth(k.d, screen) != 24) return nullptr;
  std::size_t size = std::size_t(a.width) * std::size_t(a.height) * 4;
  // The segment is reused while the byte count matches: 1920 by 1080 needs 8294400 bytes, wherever
  // the monitor lies.
  if (!k.shared || k.size != size) {
    // The old segment is released first, so the two are not held at once.
    k.shared.reset();
    k.shared = std::make_unique<Shared>(c, size);
    k.size = size;
  }
  if (!k.shared->seg) {
    // seg is also 0 when shmget or shmat failed on our side; either way later captures skip the
    // attempt.
    k.refused = true;
    k.shared.reset();  // no memory kept for a segment nobody shares
    return nullptr;
  }
  xcb_generic_error_t* err = nullptr;
  auto cookie = xcb_shm_get_image(c, uint32_t(DefaultRootWindow(k.d)), int16_t(a.x), int16_t(a.y), uint16_t(a.width),
                                  uint16_t(a.height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, k.shared->seg, 0);
  // Waiting for the reply matters: the pixels are complete in the segment only once it has
  // arrived.
  xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(c, cookie, &err);
  // The size must match exactly, because the image made below assumes rows of width * 4 bytes with
  // no padding.
  bool got = reply && reply->depth == 24 && reply->size == size;
  free(reply);
  free(err);
  if (!got) return nullptr;
  return XCreateImage(k.d, DefaultVisual(k.d, screen), 24, ZPixmap, 0, static_cast<char*>(k.shared->addr),
                      unsigned(a.width), unsigned(a.height), 32, a.width * 4);
}

}  // namespace

// Writes to jpeg only when the result is done; on other results the caller's string is left as it
// was. The connection stays open for the next capture.
Reach capture(std::string& jpeg) {
  if (!have_display()) return Reach::no_display;
  Kept& k = kept();
  std::lock_guard<std::mutex> hold(k.mu);
  if (!k.d) k.d = XOpenDisplay(nullptr);
  if (!k.d) return Reach::no_service;
  Desktop::Area a = primary(k.d);
  XImage* img = nullptr;
  bool in_segment = false;
  if (a.width > 0 && a.height > 0) {
    img = shared_image(k, a);
    in_segment = img != nullptr;
    if (!img)
      img = XGetImage(k.d, DefaultRootWindow(k.d), a.x, a.y, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
  }
  Reach r = Reach::failed;
  if (img) {
    Jpeg out;
    if (encode(img, out)) {
      jpeg.assign(reinterpret_cast<const char*>(out.data), out.size);
      r = Reach::done;
    }
    if (in_segment) img->data = nullptr;  // the segment's, not Xlib's to free
    XDestroyImage(img);
  }
  return r;
}

Reach type(const std::string& utf8) {
  if (!have_display()) return Reach::no_display;
  // The loop below steps with GLib functions that require valid UTF-8, so the text is checked
  // before a key is sent.
  if (!g_utf8_validate(utf8.data(), gssize(utf8.size()), nullptr)) return Reach::failed;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return Reach::no_service;
  int ev, err, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &ev, &err, &major, &minor)) {
    XCloseDisplay(d);
    return Reach::failed;
  }
  Reach r = Reach::done;
  {
    // The enclosing block ends before XCloseDisplay, so the destructor can restore the keymap over
    // this connection.
    Spares spares(d);
    XkbStateRec state{};
    // The active layout group is read once, before typing starts, and used for the whole text.
    XkbGetState(d, XkbUseCoreKbd, &state);
    const KeyCode shift = code_of(d, XK_Shift_L);
    for (const char* p = utf8.data(); p < utf8.data() + utf8.size(); p = g_utf8_next_char(p)) {
      KeySym s = keysym_of(g_utf8_get_char(p));
      // The key found may carry the symbol in another group or at a higher level, so the levels
      // are compared next. On a US layout "A" is the second level of the "a" key and is tapped
      // with Shift.
      KeyCode k = code_of(d, s);
      // A key of the current layout at its first or second level; otherwise a borrowed one.
      if (k && XkbKeycodeToKeysym(d, k, state.group, 0) == s) {
        tap(d, k, 0);
      } else if (k && shift && XkbKeycodeToKeysym(d, k, state.group, 1) == s) {
        tap(d, k, shift);
      } else if (KeyCode spare = spares.lend(s)) {
        tap(d, spare, 0);
      } else {
        // Typing stops at the first character that cannot be produced; those before it have
        // already been sent.
        r = Reach::failed;
        break;
      }
    }
  }
  XCloseDisplay(d);
  return r;
}

// Resolves the names to keycodes before pressing, so an unknown name returns false with no key
// left down. Keys are released in reverse: Control_L and c go Control down, c down, c up, Control
// up.
bool chord(const std::vector<const char*>& keysyms) {
  if (!have_display()) return false;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  std::vector<KeyCode> keys;
  for (const char* name : keysyms) {
    KeyCode k = code_of(d, XStringToKeysym(name));
    if (!k) {
      XCloseDisplay(d);
      return false;
    }
    keys.push_back(k);
  }
  for (KeyCode k : keys) XTestFakeKeyEvent(d, k, True, 0);
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) XTestFakeKeyEvent(d, *it, False, 0);
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

bool Pointer::begin() {
  // A session still open is closed first, so begin can be called again without leaking its
  // connection or overlay.
  end();
  if (!have_display()) return false;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  int ev, err, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &ev, &err, &major, &minor)) {
    XCloseDisplay(d);
    return false;
  }
  // Stored only once XTest is known to be there, since move and press depend on it.
  display_ = d;
  return true;
}

// Frees the graphics context and window before the connection they belong to, then resets the
// fields, so a second call does nothing.
void Pointer::end() {
  Display* d = dpy(display_);
  if (!d) return;
  if (gc_) XFreeGC(d, static_cast<GC>(gc_));
  if (overlay_) XDestroyWindow(d, overlay_);
  XSync(d, False);
  XCloseDisplay(d);
  display_ = nullptr;
  gc_ = nullptr;
  overlay_ = 0;
  mapped_ = false;
}

std::optional<Desktop::Area> Pointer::area() {
  if (!display_) return std::nullopt;
  return primary(dpy(display_));
}

int Pointer::dpi() { return display_ ? glyph_dpi(dpy(display_)) : 0; }

std::optional<Desktop::Pixel> Pointer::cursor() {
  Display* d = dpy(display_);
  if (!d) return std::nullopt;
  Window root_back, child;
  int rx, ry, wx, wy;
  unsigned mask;
  // Fails when the pointer is on another screen, where root coordinates would have no meaning for
  // this one.
  if (!XQueryPointer(d, DefaultRootWindow(d), &root_back, &child, &rx, &ry, &wx, &wy, &mask)) return std::nullopt;
  return Desktop::Pixel{rx, ry};
}

bool Pointer::escape_down() {
  Display* d = dpy(display_);
  if (!d) return false;
  char keys[32];
  XQueryKeymap(d, keys);
  KeyCode k = code_of(d, XK_Escape);
  // The keymap holds one bit per keycode, 256 in 32 bytes: keycode 9 is bit 1 of byte 1.
  return k && (keys[k / 8] & (1 << (k % 8)));
}

bool Pointer::move(Desktop::Pixel to) {
  Display* d = dpy(display_);
  if (!d) return false;
  bool ok = XTestFakeMotionEvent(d, DefaultScreen(d), to.x, to.y, 0);
  XSync(d, False);
  return ok;
}

// Creates the window unmapped; the first overlay_draw shows it. Fails if an overlay already exists
// or the screen has no 32-bit TrueColor visual.
bool Pointer::overlay_open(int side) {
  Display* d = dpy(display_);
  if (!d || overlay_ || side <= 0) return false;
  XVisualInfo vi;
  if (!XMatchVisualInfo(d, DefaultScreen(d), 32, TrueColor, &vi)) return false;
  Window root = DefaultRootWindow(d);
  XSetWindowAttributes attrs{};
  // Keeps the window manager from placing, framing or focusing the window.
  attrs.override_redirect = True;
  attrs.colormap = XCreateColormap(d, root, vi.visual, AllocNone);
  attrs.background_pixel = 0;
  // A window whose depth differs from its parent's needs its own border pixel and colormap, or the
  // server rejects it with BadMatch.
  attrs.border_pixel = 0;
  overlay_ = XCreateWindow(d, root, 0, 0, unsigned(side), unsigned(side), 0, 32, InputOutput, vi.visual,
                           CWOverrideRedirect | CWColormap | CWBackPixel | CWBorderPixel, &attrs);
  XFreeColormap(d, attrs.colormap);
  if (!overlay_) return false;
  // No input region: every click goes through to the window below.
  XShapeCombineRectangles(d, overlay_, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  gc_ = XCreateGC(d, overlay_, 0, nullptr);
  side_ = side;
  return gc_ != nullptr;
}

bool Pointer::overlay_draw(const std::vector<unsigned char>& bgra, int side, Desktop::Pixel at) {
  Display* d = dpy(display_);
  // The buffer must hold exactly side * side pixels of 4 bytes: a side of 64 needs 16384.
  if (!d || !overlay_ || side != side_ || bgra.size() != std::size_t(side) * side * 4) return false;
  XWindowAttributes wa;
  if (!XGetWindowAttributes(d, overlay_, &wa)) return false;
  // Moving before the first map makes the overlay appear at its place instead of at the origin.
  XMoveWindow(d, overlay_, at.x, at.y);
  if (!mapped_) {
    XMapRaised(d, overlay_);
    mapped_ = true;
  } else {
    XRaiseWindow(d, overlay_);
  }
  // Premultiplied B, G, R, A bytes are the 32-bit ARGB visual's pixels on a little-endian wire.
  XImage* img =
      XCreateImage(d, wa.visual, 32, ZPixmap, 0, const_cast<char*>(reinterpret_cast<const char*>(bgra.data())),
                   unsigned(side), unsigned(side), 32, side * 4);
  if (!img) return false;
  // XCreateImage assumes the server's byte order; stating the buffer's own order lets XPutImage
  // swap bytes where the two differ.
  img->byte_order = LSBFirst;
  XPutImage(d, overlay_, static_cast<GC>(gc_), img, 0, 0, 0, 0, unsigned(side), unsigned(side));
  img->data = nullptr;  // the pixels are the caller's
  XDestroyImage(img);
  XFlush(d);
  return true;
}

// Zero is a left click; otherwise the sign picks the direction and the size the number of notches:
// 240 presses button 4 twice, -120 presses button 5 once, and 100 presses nothing yet returns
// true.
bool Pointer::press(int wheel) {
  Display* d = dpy(display_);
  if (!d) return false;
  bool ok = true;
  if (wheel == 0) {
    ok = XTestFakeButtonEvent(d, 1, True, 0) && XTestFakeButtonEvent(d, 1, False, 0);
  } else {
    unsigned button = wheel > 0 ? 4 : 5;  // one press per notch of 120
    for (int n = std::abs(wheel) / 120; n > 0 && ok; --n)
      ok = XTestFakeButtonEvent(d, button, True, 0) && XTestFakeButtonEvent(d, button, False, 0);
  }
  XSync(d, False);
  return ok;
}

}  // namespace platform::x11
