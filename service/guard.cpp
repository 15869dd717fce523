#include "service/guard.h"

#include <glib.h>
#include <sodium.h>

#include "service/auth.h"
#include "service/text.h"
#include "service/vault.h"

namespace service::guard {

namespace {

constexpr int64_t step_ms = 30 * 1000;
constexpr int64_t pass_life = 12LL * 3600 * 1000;
constexpr size_t secret_bytes = 20;  // 160 bits, as authenticator apps expect for SHA-1
constexpr size_t label_max = 55;
// Wrong codes: a session gets 5 and the account 10 within 15 minutes; the owner, whatever a
// guesser does, waits at most those 15 minutes.
constexpr int session_tries = 5;
constexpr int account_tries = 10;
constexpr int64_t tries_window = 15 * 60 * 1000;

const char* const locked_text = "Введи код из приложения-аутентификатора";
const char* const wrong_code = "Проверь код";
const char* const too_many = "Слишком много неверных кодов. Подожди 15 минут и попробуй снова.";

Reply locked() { return {403, json{{"locked69", true}, {"error", locked_text}}}; }

struct Pass {
  std::string id;
};

// The pass this request carries, when it is one of this session's and still valid. Call with
// the database lock held.
std::optional<Pass> pass_of(Service& s, const Account& a, const json& body) {
  if (!body.contains("pass68") || !body["pass68"].is_string()) return std::nullopt;
  const std::string& given = body["pass68"].get_ref<const std::string&>();
  if (given.empty() || given.size() > 100) return std::nullopt;
  auto q = s.db->query("SELECT id FROM passes WHERE hash = ? AND account = ? AND session = ? AND until > ?")
               .blob(auth::token_hash(given))
               .bind(a.id)
               .blob(a.session)
               .bind(now_ms());
  if (!q.row()) return std::nullopt;
  return Pass{q.text(0)};
}

bool enabled(Service& s, int64_t account) {
  auto q = s.db->query("SELECT enabled FROM guard WHERE account = ?").with(account);
  return q.row() && q.integer(0) != 0;
}

// The step of a code that matches `key` near `now` and comes after `after`, or 0. One step of
// drift either way covers a phone's clock a little off.
int64_t matching_step(const std::string& key, uint32_t typed, int64_t now, int64_t after) {
  int64_t current = now / step_ms;
  for (int64_t step : {current - 1, current, current + 1})
    if (step > after && code(key, uint64_t(step)) == typed) return step;
  return 0;
}

std::string attempts_key(char kind, const std::string& id) { return std::string(1, kind) + id; }

int64_t failures(Service& s, const std::string& key, int64_t now) {
  auto q =
      s.db->query("SELECT failures FROM guard_attempts WHERE key = ? AND since > ?").blob(key).bind(now - tries_window);
  return q.row() ? q.integer(0) : 0;
}

void note_failure(Service& s, const std::string& key, int64_t now) {
  s.db->query("DELETE FROM guard_attempts WHERE since <= ?").with(now - tries_window).run();
  // A window starts with its first failure; one that has run out starts afresh.
  s.db->query(
          "INSERT INTO guard_attempts(key, failures, since) VALUES(?1, 1, ?2) ON CONFLICT(key) DO UPDATE SET "
          "failures = CASE WHEN guard_attempts.since > ?3 THEN guard_attempts.failures + 1 ELSE 1 END, "
          "since = CASE WHEN guard_attempts.since > ?3 THEN guard_attempts.since ELSE "
          "?2 END")
      .blob(key)
      .bind(now)
      .bind(now - tries_window)
      .run();
}

std::string label_of(const json& body) {
  std::string label;
  if (body.contains("label") && body["label"].is_string()) label = text::trim(body["label"].get<std::string>());
  if (text::has_control(label)) label.clear();
  label = text::cut(label, label_max);
  return label.empty() ? "Устройство" : label;
}

}  // namespace

uint32_t code(const std::string& key, uint64_t step, int digits) {
  guint8 counter[8];
  for (int i = 7; i >= 0; --i, step >>= 8) counter[i] = guint8(step & 0xFF);
  GHmac* hmac = g_hmac_new(G_CHECKSUM_SHA1, reinterpret_cast<const guchar*>(key.data()), key.size());
  g_hmac_update(hmac, counter, sizeof counter);
  guint8 digest[20];
  gsize length = sizeof digest;
  g_hmac_get_digest(hmac, digest, &length);
  g_hmac_unref(hmac);
  int offset = digest[19] & 0x0F;
  uint32_t binary = (uint32_t(digest[offset] & 0x7F) << 24) | (uint32_t(digest[offset + 1]) << 16) |
                    (uint32_t(digest[offset + 2]) << 8) | uint32_t(digest[offset + 3]);
  uint32_t modulo = 1;
  for (int i = 0; i < digits; ++i) modulo *= 10;
  return binary % modulo;
}

std::string base32(const std::string& bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 5) {
      out += alphabet[(buffer >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  if (bits > 0) out += alphabet[(buffer << (5 - bits)) & 31];
  return out;
}

std::optional<Reply> hold(Service& s, const Account& a, const std::string& action, const json& body) {
  // The prompt itself, and the status it is offered from, work while locked.
  if (action == "memory" && body.contains("action") && body["action"].is_string() &&
      (body["action"] == "guardVerify" || body["action"] == "guardStatus"))
    return std::nullopt;
  auto lock = s.db->lock();
  if (!enabled(s, a.id) || pass_of(s, a, body)) return std::nullopt;
  return locked();
}

Reply status(Service& s, const Account& a, const json& body) {
  auto lock = s.db->lock();
  bool on = enabled(s, a.id);
  auto pass = on ? pass_of(s, a, body) : std::nullopt;
  json sessions = json::array();
  // The list is shown only behind the second factor.
  if (pass) {
    auto q = s.db->query("SELECT id, label, until FROM passes WHERE account = ? AND until > ? ORDER BY until DESC")
                 .with(a.id, now_ms());
    while (q.row()) sessions.push_back({{"id", q.text(0)}, {"label", q.text(1)}, {"until68", q.integer(2)}});
  }
  return ok({{"enabled", on}, {"unlocked", bool(pass)}, {"sessions", sessions}, {"current", pass ? pass->id : ""}});
}

// A new key, shown this once. With protection on it waits beside the old one until a code
// made with it is verified, so a key typed in wrong locks nobody out.
Reply setup(Service& s, const Account& a, const json& body) {
  std::string secret(secret_bytes, '\0');
  randombytes_buf(secret.data(), secret.size());
  auto lock = s.db->lock();
  if (enabled(s, a.id) && !pass_of(s, a, body)) return locked();
  auto sealed = vault::seal(s, a.id, secret);
  if (!sealed || !s.db->query("INSERT INTO guard(account, pending) VALUES(?1, ?2) ON CONFLICT(account) DO UPDATE SET "
                              "pending = ?2")
                      .bind(a.id)
                      .blob(*sealed)
                      .run())
    return fail(500, says::not_saved);
  std::string key = base32(secret);
  sodium_memzero(secret.data(), secret.size());
  return ok({{"key", key}});
}

Reply verify(Service& s, const Account& a, const json& body) {
  if (!body.contains("otp") || !body["otp"].is_string()) return fail(400, "Введи код из шести цифр");
  const std::string& otp = body["otp"].get_ref<const std::string&>();
  if (otp.size() != 6 || otp.find_first_not_of("0123456789") != std::string::npos)
    return fail(400, "Введи код из шести цифр");
  uint32_t typed = uint32_t(std::stoul(otp));
  int64_t now = now_ms();
  std::string by_session = attempts_key('s', a.session), by_account = attempts_key('a', std::to_string(a.id));
  auto lock = s.db->lock();
  Transaction tx(*s.db);
  // One code of an account checked at a time, whichever process takes it: a used step stays used.
  s.db->query("SELECT 1 FROM guard WHERE account = ? FOR UPDATE").with(a.id).run();
  // A refused attempt is refused before any code is checked: guesses past the limit learn nothing.
  if (failures(s, by_session, now) >= session_tries || failures(s, by_account, now) >= account_tries)
    return fail(429, too_many);
  auto q = s.db->query("SELECT secret, pending, enabled, last_step FROM guard WHERE account = ?").with(a.id);
  if (!q.row()) return fail(400, "Сначала получи ключ");
  std::optional<std::string> secret, pending;
  if (!q.null(0)) secret = vault::open(s, a.id, q.text(0));
  if (!q.null(1)) pending = vault::open(s, a.id, q.text(1));
  bool on = q.integer(2) != 0;
  int64_t last = q.integer(3);
  if ((q.null(0) || !on) && !pending) return fail(400, "Сначала получи ключ");
  if ((!q.null(0) && !secret) || (!q.null(1) && !pending)) return fail(500, "Ключ защиты повреждён");
  // A used step is never accepted again, whichever key it matched.
  int64_t step = 0;
  bool promoted = false;
  if (pending && (step = matching_step(*pending, typed, now, last))) promoted = true;
  else if (on && secret) step = matching_step(*secret, typed, now, last);
  if (!step) {
    note_failure(s, by_session, now);
    note_failure(s, by_account, now);
    if (!tx.commit()) return fail(500, says::not_saved);
    return fail(400, wrong_code);
  }
  bool saved = promoted ? s.db->query(
                                  "UPDATE guard SET secret = pending, pending = NULL, enabled = 1, last_step = ? WHERE "
                                  "account = ?")
                              .with(step, a.id)
                              .run()
                        : s.db->query("UPDATE guard SET last_step = ? WHERE account = ?").with(step, a.id).run();
  std::string pass = random_hex(32), id = uuid();
  saved = saved && s.db->query("DELETE FROM passes WHERE until <= ?").with(now).run() &&
          s.db->query("DELETE FROM guard_attempts WHERE key = ? OR key = ?").blob(by_session).blob(by_account).run() &&
          s.db->query("INSERT INTO passes(id, account, session, hash, label, until) VALUES(?,?,?,?,?,?)")
              .bind(id)
              .bind(a.id)
              .blob(a.session)
              .blob(auth::token_hash(pass))
              .bind(label_of(body))
              .bind(now + pass_life)
              .run();
  if (!saved || !tx.commit()) return fail(500, says::not_saved);
  return ok({{"pass", pass}, {"until68", now + pass_life}});
}

Reply revoke(Service& s, const Account& a, const json& body) {
  if (!body.contains("id") || !body["id"].is_string()) return fail(400, "Неверное поле «id»");
  auto lock = s.db->lock();
  if (enabled(s, a.id) && !pass_of(s, a, body)) return locked();
  if (!s.db->query("DELETE FROM passes WHERE account = ? AND id = ?").with(a.id, body["id"].get<std::string>()).run())
    return fail(500, says::not_saved);
  if (s.db->changes() == 0) return fail(404, "Сеанс не найден");
  return ok({{"ok", true}});
}

}  // namespace service::guard
