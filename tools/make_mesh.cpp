// Builds the mascot's two body meshes from the star silhouette of web/style.js: a rounded,
// inflated five-pointed star, white, with smooth normals, written as the mesh scripts the
// renderer loads (`registerMesh(0, "<base64 payload>")`).
// Usage: tavi-make-mesh STYLE.js OUT_DIR   (writes OUT_DIR/0.js and OUT_DIR/live61.js)
//
// Payload, little-endian: u32 vertex count N; N records of 12 bytes (position x, y, z as
// s16 in 1/64 unit, normal as s8 / 127, colour as u8); then u16 indices, three per triangle.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "polygon.h"

namespace gen {
std::vector<polygon::P> outline(const std::string& style_js, int steps, std::string& error);
bool write_whole(const std::string& file, const std::string& bytes);
}  // namespace gen

namespace {

using polygon::P;

// The drawing's pivot becomes the origin; y points up in model units.
constexpr double centre_x = 156, centre_y = 155;
// Half the body's depth: 58.48 units is the largest that stays within raw 3743.
constexpr double half_depth = 3743.0 / 64;

struct V3 {
  double x, y, z;
};
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// Inflation: the solution of  laplacian(h) = -1  inside the silhouette with h = 0 on it,
// on a one-unit grid. sqrt(h) rounds the rim to a vertical tangent and keeps the middle
// broad, with none of the ridges a plain distance field leaves along the arms.
struct Height {
  double x0 = 0, y0 = 0;
  int w = 0, h = 0;
  std::vector<double> v;
  double top = 1;

  double at(int i, int j) const { return i < 0 || j < 0 || i >= w || j >= h ? 0 : v[size_t(j) * w + i]; }
  double sample(double x, double y) const {
    double fx = x - x0, fy = y - y0;
    int i = int(std::floor(fx)), j = int(std::floor(fy));
    double tx = fx - i, ty = fy - j;
    return (at(i, j) * (1 - tx) + at(i + 1, j) * tx) * (1 - ty) +
           (at(i, j + 1) * (1 - tx) + at(i + 1, j + 1) * tx) * ty;
  }
};

Height inflate(const std::vector<P>& poly) {
  Height g;
  double minx = 1e9, maxx = -1e9, miny = 1e9, maxy = -1e9;
  for (auto p : poly)
    minx = std::min(minx, p.x), maxx = std::max(maxx, p.x), miny = std::min(miny, p.y), maxy = std::max(maxy, p.y);
  g.x0 = std::floor(minx) - 2, g.y0 = std::floor(miny) - 2;
  g.w = int(std::ceil(maxx - g.x0)) + 3, g.h = int(std::ceil(maxy - g.y0)) + 3;
  std::vector<char> in(size_t(g.w) * g.h, 0);
  // Scanline fill of the cells whose centre is inside (even-odd).
  for (int j = 0; j < g.h; ++j) {
    double y = g.y0 + j;
    std::vector<double> xs;
    for (size_t a = 0, b = poly.size() - 1; a < poly.size(); b = a++) {
      if ((poly[a].y > y) != (poly[b].y > y))
        xs.push_back(poly[a].x + (y - poly[a].y) * (poly[b].x - poly[a].x) / (poly[b].y - poly[a].y));
    }
    std::sort(xs.begin(), xs.end());
    for (size_t k = 0; k + 1 < xs.size(); k += 2)
      for (int i = std::max(0, int(std::ceil(xs[k] - g.x0))); i < g.w && g.x0 + i < xs[k + 1]; ++i)
        in[size_t(j) * g.w + i] = 1;
  }
  g.v.assign(in.size(), 0);
  // Red-black over-relaxation until the largest change is tiny.
  const double omega = 1.96;
  for (int it = 0; it < 20000; ++it) {
    double change = 0;
    for (int colour = 0; colour < 2; ++colour)
      for (int j = 1; j < g.h - 1; ++j)
        for (int i = 1 + (j + colour) % 2; i < g.w - 1; i += 2) {
          size_t k = size_t(j) * g.w + i;
          if (!in[k]) continue;
          double target = (g.v[k - 1] + g.v[k + 1] + g.v[k - g.w] + g.v[k + g.w] + 1) / 4;
          double d = omega * (target - g.v[k]);
          g.v[k] += d;
          change = std::max(change, std::fabs(d));
        }
    if (change < 1e-7) break;
  }
  g.top = *std::max_element(g.v.begin(), g.v.end());
  return g;
}

// M points spaced evenly along the outline, starting at the top tip, in model units.
std::vector<P> rim_points(const std::vector<P>& poly, int m, std::string& error) {
  size_t n = poly.size(), first = 0;
  for (size_t i = 0; i < n; ++i)
    if (poly[i].y > poly[first].y) first = i;
  std::vector<double> along(n + 1, 0);
  for (size_t k = 0; k < n; ++k) {
    P a = poly[(first + k) % n], b = poly[(first + k + 1) % n];
    along[k + 1] = along[k] + std::hypot(b.x - a.x, b.y - a.y);
  }
  std::vector<P> out;
  size_t seg = 0;
  for (int i = 0; i < m; ++i) {
    double want = along[n] * i / m;
    while (seg + 1 < n && along[seg + 1] < want) ++seg;
    P a = poly[(first + seg) % n], b = poly[(first + seg + 1) % n];
    double len = along[seg + 1] - along[seg], t = len > 0 ? (want - along[seg]) / len : 0;
    out.push_back({a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t});
  }
  // The rings join the centre to each rim point: the outline must turn one way around it.
  double turned = 0;
  for (int i = 0; i < m; ++i) {
    P a = out[i], b = out[(i + 1) % m];
    double step = std::atan2(a.x * b.y - a.y * b.x, a.x * b.x + a.y * b.y);
    if (i && (step > 0) != (turned > 0)) {
      error = "the silhouette is not star-shaped about its centre";
      return {};
    }
    turned += step;
  }
  return out;
}

struct Mesh {
  std::vector<V3> pos;
  std::vector<std::array<std::uint32_t, 3>> tri;
};

// Front and back height fields over m rays and k rings, sharing the rim ring.
Mesh body(const std::vector<P>& rim, const Height& field, int k) {
  const int m = int(rim.size());
  Mesh mesh;
  auto ring_s = [&](int j) {
    double u = 1 - double(j) / k;
    return 1 - u * u;
  };  // dense at the rim
  // Vertex order: the two centres, the inner rings front then back, the rim.
  auto index = [&](int side, int j, int i) -> std::uint32_t {
    if (j == 0) return std::uint32_t(side);
    if (j == k) return std::uint32_t(2 + 2 * m * (k - 1) + i % m);
    return std::uint32_t(2 + (size_t(j - 1) * 2 + side) * m + i % m);
  };
  auto height = [&](P b, double s) {
    // Within three units of the rim h is close to linear in the distance: extrapolate
    // along the ray rather than read the grid's edge cells.
    double length = std::hypot(b.x, b.y), s0 = 1 - 3 / length, h;
    if (s <= s0) h = field.sample(b.x * s, b.y * s);
    else h = field.sample(b.x * s0, b.y * s0) * (1 - s) / (1 - s0);
    return half_depth * std::sqrt(std::max(0.0, h) / field.top);
  };
  mesh.pos.resize(2 + size_t(2) * m * (k - 1) + m);
  double z0 = half_depth * std::sqrt(field.sample(0, 0) / field.top);
  mesh.pos[0] = {0, 0, z0};
  mesh.pos[1] = {0, 0, -z0};
  for (int j = 1; j <= k; ++j)
    for (int i = 0; i < m; ++i) {
      double s = ring_s(j), z = j == k ? 0 : height(rim[i], s);
      V3 p{rim[i].x * s, rim[i].y * s, z};
      mesh.pos[index(0, j, i)] = p;
      if (j < k) mesh.pos[index(1, j, i)] = {p.x, p.y, -z};
    }
  for (int side = 0; side < 2; ++side)
    for (int j = 0; j < k; ++j)
      for (int i = 0; i < m; ++i) {
        std::uint32_t a = index(side, j, i), b = index(side, j, i + 1), c = index(side, j + 1, i),
                      d = index(side, j + 1, i + 1);
        if (j > 0) mesh.tri.push_back({a, b, d});
        mesh.tri.push_back({a, d, c});
      }
  // Each side faces away from the body.
  for (auto& t : mesh.tri) {
    V3 n = cross(mesh.pos[t[1]] - mesh.pos[t[0]], mesh.pos[t[2]] - mesh.pos[t[0]]);
    double middle = mesh.pos[t[0]].z + mesh.pos[t[1]].z + mesh.pos[t[2]].z;
    if ((n.z < 0) != (middle < 0)) std::swap(t[1], t[2]);
  }
  return mesh;
}

// Area-weighted vertex normals: smooth, and horizontal on the shared rim.
std::vector<V3> normals(const Mesh& mesh) {
  std::vector<V3> n(mesh.pos.size(), {0, 0, 0});
  for (const auto& t : mesh.tri) {
    V3 f = cross(mesh.pos[t[1]] - mesh.pos[t[0]], mesh.pos[t[2]] - mesh.pos[t[0]]);
    for (auto v : t) n[v] = n[v] + f;
  }
  for (auto& v : n) {
    double l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    v = l > 0 ? V3{v.x / l, v.y / l, v.z / l} : V3{0, 0, 1};
  }
  return n;
}

void put16(std::string& out, int v) {
  out += char(v & 255);
  out += char((v >> 8) & 255);
}

std::string payload(const Mesh& mesh, std::string& error) {
  if (mesh.pos.size() > 65536) {
    error = "more vertices than 16-bit indices reach";
    return {};
  }
  auto n = normals(mesh);
  std::string out;
  std::uint32_t count = std::uint32_t(mesh.pos.size());
  for (int b = 0; b < 4; ++b) out += char((count >> (8 * b)) & 255);
  auto raw = [&](double v) {
    long r = std::lround(v * 64);
    if (r < -32768 || r > 32767) error = "a position does not fit 16 bits";
    return int(r);
  };
  auto unit = [](double v) { return char(std::clamp<long>(std::lround(v * 127), -127, 127)); };
  for (size_t i = 0; i < mesh.pos.size(); ++i) {
    put16(out, raw(mesh.pos[i].x));
    put16(out, raw(mesh.pos[i].y));
    put16(out, raw(mesh.pos[i].z));
    out += unit(n[i].x);
    out += unit(n[i].y);
    out += unit(n[i].z);
    out.append(3, char(255));
  }
  for (const auto& t : mesh.tri)
    for (auto v : t) put16(out, int(v));
  return out;
}

std::string base64(const std::string& bytes) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t v = std::uint32_t((unsigned char)bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= std::uint32_t((unsigned char)bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= (unsigned char)bytes[i + 2];
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? abc[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? abc[v & 63] : '=';
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tavi-make-mesh STYLE.js OUT_DIR\n");
    return 2;
  }
  std::string error;
  auto drawn = gen::outline(argv[1], 64, error);
  if (!error.empty()) {
    std::fprintf(stderr, "tavi-make-mesh: %s\n", error.c_str());
    return 1;
  }
  std::vector<P> poly;
  for (auto p : drawn) poly.push_back({p.x - centre_x, centre_y - p.y});
  Height field = inflate(poly);
  // Rays x rings: the studio's detailed body and the mascot window's light one.
  struct Out {
    const char* name;
    int rays, rings;
  };
  for (Out o : {Out{"0.js", 735, 29}, Out{"live61.js", 320, 12}}) {
    auto rim = rim_points(poly, o.rays, error);
    std::string bytes = error.empty() ? payload(body(rim, field, o.rings), error) : "";
    if (!error.empty()) {
      std::fprintf(stderr, "tavi-make-mesh: %s: %s\n", o.name, error.c_str());
      return 1;
    }
    if (!gen::write_whole(std::string(argv[2]) + "/" + o.name, "registerMesh(0,\"" + base64(bytes) + "\")\n")) {
      std::fprintf(stderr, "tavi-make-mesh: cannot write %s/%s\n", argv[2], o.name);
      return 1;
    }
  }
  return 0;
}
