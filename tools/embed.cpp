// Writes one C++ source holding every file of the page tree: path, MIME type and bytes.
// Usage: tavi-embed OUT.cpp ROOT FILE... [--as PATH SOURCE]...
// FILE is relative to ROOT and embedded under its own name; each --as pair embeds SOURCE (a
// kit from node_modules, a generated file) under PATH.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Mime {
  const char* ext;
  const char* type;
};
const Mime mimes[] = {
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".webp", "image/webp"},
    {".gif", "image/gif"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".wasm", "application/wasm"},
    {".txt", "text/plain; charset=utf-8"},
    {".md", "text/plain; charset=utf-8"},
    {".wav", "audio/wav"},
    {".mp3", "audio/mpeg"},
    {".ogg", "audio/ogg"},
};

std::string mime_of(const std::string& path) {
  for (const auto& m : mimes) {
    std::string ext = m.ext;
    if (path.size() >= ext.size() && path.compare(path.size() - ext.size(), ext.size(), ext) == 0) return m.type;
  }
  // Licence files and the like have no extension.
  return "application/octet-stream";
}

// A C string literal of the bytes, in chunks the compiler joins.
void write_bytes(std::ostream& out, const std::string& data) {
  out << "\"";
  int col = 0;
  bool last_octal = false;
  for (unsigned char c : data) {
    if (col > 100) {
      out << "\"\n\"";
      col = 0;
      last_octal = false;
    }
    if (c == '"' || c == '\\') {
      out << '\\' << c;
      col += 2;
      last_octal = false;
    } else if (c >= 0x20 && c < 0x7f && c != '?' && !(last_octal && c >= '0' && c <= '7')) {
      out << c;
      col += 1;
      last_octal = false;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%o", c);
      out << buf;
      col += 4;
      last_octal = true;
    }
  }
  out << "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: tavi-embed OUT.cpp ROOT FILE... [--as PATH SOURCE]...\n";
    return 2;
  }
  std::string root = argv[2];
  // (embedded path, file to read)
  std::vector<std::pair<std::string, std::string>> inputs;
  for (int i = 3; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--as") {
      if (i + 2 >= argc) {
        std::cerr << "tavi-embed: --as needs an embedded path and a source file\n";
        return 2;
      }
      inputs.emplace_back(argv[i + 1], argv[i + 2]);
      i += 2;
    } else {
      inputs.emplace_back(arg, root + "/" + arg);
    }
  }
  std::ostringstream out;
  out << "// Generated from the page tree; do not edit.\n#include \"host/assets.h\"\n\nnamespace assets {\nnamespace "
         "{\n";
  std::vector<std::pair<std::string, size_t>> entries;
  std::set<std::string> seen;
  for (const auto& [rel, source] : inputs) {
    // The host keeps the first asset of a path; a second one would be silently unreachable.
    if (rel.empty() || rel.front() == '/' || !seen.insert(rel).second) {
      std::cerr << "tavi-embed: bad or repeated asset path \"" << rel << "\"\n";
      return 1;
    }
    std::ifstream in(source, std::ios::binary);
    if (!in) {
      std::cerr << "tavi-embed: cannot read " << source << " (for " << rel << ")\n";
      return 1;
    }
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    out << "const char d" << entries.size() << "[] = ";
    write_bytes(out, data);
    out << ";\n";
    entries.emplace_back(rel, data.size());
  }
  out << "const Asset table[] = {\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    out << "  {\"/" << entries[i].first << "\", \"" << mime_of(entries[i].first) << "\", {d" << i << ", "
        << entries[i].second << "}},\n";
  }
  if (entries.empty()) out << "  {\"\", \"\", {}},\n";
  out << "};\n}  // namespace\n\nstd::span<const Asset> all() { return {table, " << entries.size()
      << "}; }\n}  // namespace assets\n";
  std::string text = out.str();
  // Write only when changed, so an unchanged tree does not rebuild the host.
  std::ifstream old(argv[1], std::ios::binary);
  std::string before((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
  if (before == text) return 0;
  std::string tmp = std::string(argv[1]) + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << text;
    if (!f) return 1;
  }
  return std::rename(tmp.c_str(), argv[1]) == 0 ? 0 : 1;
}
