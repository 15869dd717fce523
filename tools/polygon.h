#pragma once
// Polygon tests for the build-time image generators.
#include <cmath>
#include <vector>

namespace polygon {

struct P {
  double x, y;
};

// Even-odd rule.
inline bool inside(const std::vector<P>& poly, double x, double y) {
  bool in = false;
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    if ((poly[i].y > y) != (poly[j].y > y) &&
        x < (poly[j].x - poly[i].x) * (y - poly[i].y) / (poly[j].y - poly[i].y) + poly[i].x)
      in = !in;
  }
  return in;
}

// Distance from a point to the nearest edge.
inline double edge_distance(const std::vector<P>& poly, double x, double y) {
  double best = 1e9;
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    double dx = poly[i].x - poly[j].x, dy = poly[i].y - poly[j].y;
    double t = ((x - poly[j].x) * dx + (y - poly[j].y) * dy) / (dx * dx + dy * dy);
    t = std::fmax(0, std::fmin(1, t));
    best = std::fmin(best, std::hypot(x - (poly[j].x + t * dx), y - (poly[j].y + t * dy)));
  }
  return best;
}

}  // namespace polygon
