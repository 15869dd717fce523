// What the build-time generators of the mascot's meshes and textures share: the star
// silhouette of web/style.js as a polygon (so the 3D body and the overlays follow the very
// outline the pages draw), and writing an output file whole.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "polygon.h"

namespace gen {

namespace {

// The string literals joined between "const STAR_PATH =" and the closing semicolon.
std::string path_data(const std::string& script, std::string& error) {
  auto start = script.find("const STAR_PATH =");
  if (start == std::string::npos) {
    error = "no STAR_PATH in the style script";
    return {};
  }
  std::string data;
  for (size_t i = start; i < script.size() && script[i] != ';'; ++i) {
    if (script[i] != '\'') continue;
    size_t end = script.find('\'', i + 1);
    if (end == std::string::npos) break;
    data += script.substr(i + 1, end - i - 1);
    i = end;
  }
  if (data.empty()) error = "STAR_PATH is empty";
  return data;
}

bool number_start(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.'; }

}  // namespace

// Absolute M, L, C and Z commands; each cubic flattened into `steps` segments.
std::vector<polygon::P> parse_path(const std::string& d, int steps, std::string& error) {
  std::vector<polygon::P> out;
  polygon::P at{0, 0};
  char command = 0;
  size_t i = 0;
  auto skip = [&] {
    while (i < d.size() && (d[i] == ' ' || d[i] == ',' || d[i] == '\n' || d[i] == '\t')) ++i;
  };
  auto number = [&](double& v) {
    skip();
    if (i >= d.size() || !number_start(d[i])) return false;
    const char* begin = d.c_str() + i;
    char* end = nullptr;
    v = std::strtod(begin, &end);
    if (end == begin) return false;
    i += size_t(end - begin);
    return true;
  };
  for (;;) {
    skip();
    if (i >= d.size()) break;
    if (!number_start(d[i])) command = d[i++];
    if (command == 'Z' || command == 'z') {
      command = 0;
      continue;
    }
    double v[6];
    int need = command == 'C' ? 6 : (command == 'M' || command == 'L') ? 2 : -1;
    if (need < 0) {
      error = std::string("unsupported path command '") + command + "'";
      return {};
    }
    for (int k = 0; k < need; ++k)
      if (!number(v[k])) {
        error = "malformed path data near offset " + std::to_string(i);
        return {};
      }
    if (command == 'C') {
      polygon::P p0 = at, p1{v[0], v[1]}, p2{v[2], v[3]}, p3{v[4], v[5]};
      for (int s = 1; s <= steps; ++s) {
        double t = double(s) / steps, u = 1 - t;
        double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, e = t * t * t;
        out.push_back({a * p0.x + b * p1.x + c * p2.x + e * p3.x, a * p0.y + b * p1.y + c * p2.y + e * p3.y});
      }
      at = p3;
    } else {
      at = {v[0], v[1]};
      out.push_back(at);
      if (command == 'M') command = 'L';
    }
  }
  // The closing point repeats the first one.
  if (out.size() > 1 && std::hypot(out.back().x - out.front().x, out.back().y - out.front().y) < 1e-9) out.pop_back();
  if (out.size() < 3 && error.empty()) error = "the path has no area";
  return out;
}

std::vector<polygon::P> outline(const std::string& style_js, int steps, std::string& error) {
  std::ifstream in(style_js);
  if (!in) {
    error = "cannot read " + style_js;
    return {};
  }
  std::stringstream text;
  text << in.rdbuf();
  std::string d = path_data(text.str(), error);
  if (!error.empty()) return {};
  return parse_path(d, steps, error);
}

// Written beside and renamed, so a failed run never leaves half a file.
bool write_whole(const std::string& file, const std::string& bytes) {
  std::string tmp = file + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << bytes;
    if (!f) return false;
  }
  return std::rename(tmp.c_str(), file.c_str()) == 0;
}

}  // namespace gen
