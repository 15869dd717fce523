#pragma once
// The screen through Xlib on a connection of its own: the primary monitor captured as a
// JPEG, the click-through pointer overlay, pointer and keys injected with XTest.
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace platform::x11 {

using Reach = Desktop::Reach;

Reach capture(std::string& jpeg);
// Each character typed and taken by the server before the next.
Reach type(const std::string& utf8);
// Key chords such as {"Control_L", "t"}: pressed in order, released in reverse.
bool chord(const std::vector<const char*>& keysyms);

// One pointer step's connection and overlay; every method on the thread that began it.
class Pointer {
 public:
  bool begin();
  void end();  // the overlay is destroyed and the connection closed
  std::optional<Desktop::Area> area();
  int dpi();
  std::optional<Desktop::Pixel> cursor();
  bool escape_down();
  bool move(Desktop::Pixel to);
  bool overlay_open(int side);
  bool overlay_draw(const std::vector<unsigned char>& bgra, int side, Desktop::Pixel at);
  bool press(int wheel);
  ~Pointer() { end(); }

 private:
  void* display_ = nullptr;  // Display*
  unsigned long overlay_ = 0;
  void* gc_ = nullptr;
  int side_ = 0;
  bool mapped_ = false;
};

}  // namespace platform::x11
