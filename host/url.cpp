/*
 * Parses an address with GLib and normalises it so that origins can be compared as plain strings.
 */
#include "host/url.h"

#include <glib.h>

#include <algorithm>

namespace url {

namespace {
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return g_ascii_tolower(c); });
  return s;
}
}  // namespace

std::optional<Url> parse(const std::string& text) {
  GError* err = nullptr;
  GUri* g = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &err);
  if (!g) {
    g_clear_error(&err);
    return std::nullopt;
  }
  Url u;
  u.scheme = lower(g_uri_get_scheme(g) ? g_uri_get_scheme(g) : "");
  u.host = lower(g_uri_get_host(g) ? g_uri_get_host(g) : "");
  u.port = g_uri_get_port(g);
  u.path = g_uri_get_path(g) ? g_uri_get_path(g) : "";
  u.has_userinfo = g_uri_get_userinfo(g) != nullptr;
  g_uri_unref(g);
  if ((u.scheme == "http" && u.port == 80) || (u.scheme == "https" && u.port == 443)) u.port = -1;
  if (u.path.empty() && (u.scheme == "http" || u.scheme == "https")) u.path = "/";
  return u;
}

std::string origin(const Url& u) {
  std::string o = u.scheme + "://" + u.host;
  if (u.port >= 0) o += ":" + std::to_string(u.port);
  return o;
}

}  // namespace url
