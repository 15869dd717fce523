// Paints the two skin overlays of the flat drawing from the star silhouette of web/style.js:
// glass.png (white glossy highlights shaped to the star) and plush.png (white fur). Both are
// 350 x 350 RGBA and sit at -19, -19 in the star's coordinates, so pixel (i, j) covers the
// star point (i - 19, j - 19).
// Usage: tavi-make-coat STYLE.js OUT_DIR   (writes OUT_DIR/glass.png and OUT_DIR/plush.png)

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "png.h"
#include "polygon.h"

namespace gen {
std::vector<polygon::P> outline(const std::string& style_js, int steps, std::string& error);
bool write_whole(const std::string& file, const std::string& bytes);
}  // namespace gen

namespace {

using polygon::P;

constexpr int side = 350;
constexpr double origin = -19;

double smooth(double a, double b, double x) {
  double t = std::clamp((x - a) / (b - a), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

// Nearest point of the outline and the distance to it.
struct Near {
  double d;
  P at;
};
Near nearest(const std::vector<P>& poly, double x, double y) {
  Near best{1e9, {0, 0}};
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    double dx = poly[i].x - poly[j].x, dy = poly[i].y - poly[j].y;
    double t = std::clamp(((x - poly[j].x) * dx + (y - poly[j].y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    P q{poly[j].x + t * dx, poly[j].y + t * dy};
    double d = std::hypot(x - q.x, y - q.y);
    if (d < best.d) best = {d, q};
  }
  return best;
}

// Alpha of a soft ellipse: 1 inside `core` of its radius, fading to 0 at the rim.
double ellipse(double x, double y, double cx, double cy, double rx, double ry, double degrees, double core) {
  double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
  double u = ((x - cx) * c + (y - cy) * s) / rx, v = (-(x - cx) * s + (y - cy) * c) / ry;
  return 1 - smooth(core, 1, std::sqrt(u * u + v * v));
}

// Glossy highlights, 4 x 4 samples per pixel.
std::vector<double> glass(const std::vector<P>& poly) {
  std::vector<double> alpha(side * side, 0);
  const double lx = -0.55, ly = -0.835;  // light from the upper left (y grows downwards)
  for (int j = 0; j < side; ++j)
    for (int i = 0; i < side; ++i) {
      // The highlight is smooth: shade at the pixel's centre, cover by 4 x 4 samples.
      double x = origin + i + 0.5, y = origin + j + 0.5;
      Near n = nearest(poly, x, y);
      if (n.d > 2 && !polygon::inside(poly, x, y)) continue;
      int covered = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx)
          covered += polygon::inside(poly, origin + i + (sx + 0.5) / 4, origin + j + (sy + 0.5) / 4);
      if (!covered) continue;
      double ox = n.d > 0 ? (n.at.x - x) / n.d : 0, oy = n.d > 0 ? (n.at.y - y) / n.d : 0;
      double facing = std::max(0.0, ox * lx + oy * ly), away = std::max(0.0, -(ox * lx + oy * ly));
      double band = smooth(2.2, 4, n.d) * (1 - smooth(5, 11, n.d));
      double a = 0.62 * std::pow(facing, 1.6) * band + 0.2 * std::pow(away, 2) * band;
      double deep = smooth(5, 12, n.d);
      a = std::max(a, 0.34 * ellipse(x, y, 132, 64, 9, 34, 22, 0.2) * deep);     // streak down the top arm
      a = std::max(a, 0.28 * ellipse(x, y, 78, 114, 30, 8, -8, 0.25) * deep);    // along the left arm
      a = std::max(a, 0.85 * ellipse(x, y, 141, 104, 6, 6, 0, 0.35) * deep);     // the bright spot
      a = std::max(a, 0.16 * ellipse(x, y, 118, 140, 62, 40, -30, 0.1) * deep);  // broad sheen
      alpha[size_t(j) * side + i] = a * covered / 16;
    }
  return alpha;
}

// Fur: short strands that flow down the body and stand out over the rim.
std::vector<double> plush(const std::vector<P>& poly) {
  std::vector<double> keep(side * side, 1);  // product of (1 - strand alpha)
  std::uint64_t seed = 0x9e3779b97f4a7c15ull;
  auto random = [&] {
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    return double(seed >> 11) / double(1ull << 53);
  };
  auto splat = [&](double x, double y, double a) {
    double fx = x - origin - 0.5, fy = y - origin - 0.5;
    int i = int(std::floor(fx)), j = int(std::floor(fy));
    double tx = fx - i, ty = fy - j;
    const double w[4] = {(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty};
    const int di[4] = {0, 1, 0, 1}, dj[4] = {0, 0, 1, 1};
    for (int k = 0; k < 4; ++k) {
      int u = i + di[k], v = j + dj[k];
      if (u >= 0 && v >= 0 && u < side && v < side) keep[size_t(v) * side + u] *= 1 - a * w[k];
    }
  };
  for (int placed = 0; placed < 14000;) {
    double x = origin + random() * side, y = origin + random() * side;
    if (!polygon::inside(poly, x, y)) continue;
    ++placed;
    Near n = nearest(poly, x, y);
    double ox = n.d > 0 ? (n.at.x - x) / n.d : 0, oy = n.d > 0 ? (n.at.y - y) / n.d : 0;
    // Near the rim strands point outwards; inside they fall downwards with a little sway.
    double rim = 1 - smooth(2, 9, n.d);
    double sway = (random() - 0.5) * 1.6, dx = std::sin(sway), dy = std::cos(sway);
    dx = dx * (1 - rim) + ox * rim, dy = dy * (1 - rim) + oy * rim;
    double l = std::hypot(dx, dy);
    if (l < 1e-6) continue;
    dx /= l, dy /= l;
    double length = 2.5 + random() * 3.5 + rim * 2, strength = 0.07 + random() * 0.12;
    for (double t = 0; t <= length; t += 0.35)
      splat(x + dx * t, y + dy * t, strength * (1 - t / (length * 1.4)) * 0.35);
  }
  std::vector<double> alpha(side * side);
  for (size_t k = 0; k < alpha.size(); ++k) alpha[k] = std::min(0.55, 1 - keep[k]);
  return alpha;
}

// White pixels with the given alpha, as a PNG file's bytes.
std::string png_of(const std::vector<double>& alpha, std::string& error) {
  std::vector<unsigned char> px(size_t(side) * side * 4, 0);
  for (size_t k = 0; k < alpha.size(); ++k) {
    int a = int(std::lround(std::clamp(alpha[k], 0.0, 1.0) * 255));
    if (a) px[k * 4] = px[k * 4 + 1] = px[k * 4 + 2] = 255, px[k * 4 + 3] = (unsigned char)a;
  }
  std::string out = png::rgba(px, side, side);
  if (out.empty()) error = "compression failed";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tavi-make-coat STYLE.js OUT_DIR\n");
    return 2;
  }
  std::string error;
  auto poly = gen::outline(argv[1], 24, error);
  for (auto [name, paint] : {std::pair{"glass.png", &glass}, std::pair{"plush.png", &plush}}) {
    std::string bytes = error.empty() ? png_of(paint(poly), error) : "";
    if (error.empty() && !gen::write_whole(std::string(argv[2]) + "/" + name, bytes))
      error = std::string("cannot write ") + name;
    if (!error.empty()) {
      std::fprintf(stderr, "tavi-make-coat: %s\n", error.c_str());
      return 1;
    }
  }
  return 0;
}
