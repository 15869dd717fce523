#pragma once
// One step of a screen task for the quick panel: a photograph of the primary screen, a
// click or a wheel turn after a visible pointer flight, or typed text.
#include <string>
#include <vector>

#include "services/command.h"

namespace screen {

command::Answer visual_step(command::Context& app, const command::Caller& caller, const command::json& args);

// Set while a step runs, anywhere in the process.
bool screen_step_active();

using Pixel = platform::Desktop::Pixel;

inline constexpr int glyph_size = 126;  // the pointer glyph, premultiplied BGRA
extern const unsigned char glyph[glyph_size * glyph_size * 4];

inline constexpr std::size_t text_limit = 240;

// The caller, the step name, the fractions and the text, checked before anything moves.
bool step_valid(const std::string& label, const std::string& op, double x, double y, const std::string& text);

// One validated step: "" for pointer steps and typing, base64 JPEG for "capture".
platform::Result<std::string> action(command::Context& app, const std::string& op, double x, double y,
                                     const std::string& input);
platform::Result<std::string> capture(command::Context& app);

// The pointer flight to the fractions (x, y) of the primary screen; wheel 0 is a left
// click. 1 when the input was given, 0 when cancelled or anything failed.
int flight75(command::Context& app, double x, double y, int wheel, const unsigned char* glyph_pixels);

// The pieces of the flight, in screen-local pixels.
Pixel target(int width, int height, double x, double y);
double flight_ms(Pixel start, Pixel to);
Pixel flight_point(Pixel start, Pixel to, double t);
Pixel keep_on_screen(Pixel p, Pixel start, int width, int height);
int glyph_side(int dpi);
// Draws the glyph at `scale` into the side x side frame and gives the frame's top-left
// on the screen so that the glyph's tip falls on `point`.
Pixel paint_frame(const unsigned char* glyph_pixels, std::vector<unsigned char>& frame, int side, Pixel point,
                  double scale);
// paint_frame, then the overlay updated with the frame; false when the update failed.
bool paint(platform::Desktop& desktop, const unsigned char* glyph_pixels, std::vector<unsigned char>& frame, int side,
           Pixel point, double scale);

}  // namespace screen
