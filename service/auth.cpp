/*
 * Creates accounts, checks passwords and resolves session tokens to accounts. Sign-up, sign-in and
 * device sign-up all end in new_session, which stores the hash of a random token and hands the
 * token itself back for the cookie; a later request gets it out of its Cookie header with token_in
 * and resolves it with account. The attempt counters and hashing slots of the shared guard stand
 * before the costly password hash. Database locks are held for short blocks and not while a
 * password is hashed, so other requests are not held up by it.
 */
#include "service/auth.h"

#include <sodium.h>

#include <chrono>

#include "service/profile.h"
#include "service/text.h"

namespace service::auth {

namespace {

// Milliseconds of disuse, counted from the session's `seen` and not from sign-in. The product is
// 2,592,000,000, too big for a 32-bit int, hence the LL.
constexpr int64_t session_life = 30LL * 24 * 3600 * 1000;
// A device-bound account has no other key than its session: it lives as long as a browser
// keeps a cookie.
constexpr int64_t device_session_life = 400LL * 24 * 3600 * 1000;
constexpr int64_t seen_step = 3600LL * 1000;  // `seen` is rewritten at most hourly
constexpr size_t token_bytes = 32;
// 256 bits at 6 bits a character make 42.67, so 43. It must change together with token_bytes, or
// account, signout and well_formed would turn away the tokens new_session makes.
constexpr size_t token_chars = 43;  // unpadded URL-safe Base64 of 32 bytes

// A hashing slot within one client's share; empty when none came in time.
class Slot {
 public:
  Slot(Service& s, const std::string& client)
      : s_(s), client_(client), held_(s.guard.hashing.take(client, hashing_patience)) {}
  ~Slot() {
    if (held_) s_.guard.hashing.give(client_);
  }
  // A copy would give the same slot back twice.
  Slot(const Slot&) = delete;
  explicit operator bool() const { return held_; }

 private:
  Service& s_;
  const std::string& client_;
  bool held_;
};

// Hashing runs inside a Slot.
std::string hash_password(const std::string& password) {
  char out[crypto_pwhash_STRBYTES];
  // The result is one text holding the algorithm, salt and costs, so no salt column is needed and
  // raised costs leave older hashes readable. Failure usually means the memory could not be had;
  // the empty result stops signup before it writes an account.
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    return "";
  return out;
}

bool password_matches(const std::string& stored, const std::string& password) {
  return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
}

// Checked against when the name is unknown, so a wrong name costs as long as a wrong password.
const std::string& decoy() {
  static const std::string h = hash_password(random_hex(16));
  return h;
}

struct Credentials {
  std::string name;
  std::string password;
};

std::optional<Credentials> read(const json& body) {
  if (!body.is_object() || !body.contains("name") || !body.contains("password") || !body["name"].is_string() ||
      !body["password"].is_string())
    return std::nullopt;
  // Only the name is trimmed; spaces in a password count. Empty values pass here and are refused
  // by the callers.
  return Credentials{text::trim(body["name"].get<std::string>()), body["password"]};
}

std::string new_session(Service& s, int64_t account) {
  unsigned char raw[token_bytes];
  randombytes_buf(raw, sizeof raw);
  char encoded[sodium_base64_ENCODED_LEN(token_bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(encoded, sizeof encoded, raw, sizeof raw, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  std::string token = encoded;
  int64_t now = now_ms();
  auto lock = s.db->lock();
  if (!s.db->query("INSERT INTO sessions(token, account, created, seen) VALUES(?,?,?,?)")
           .blob(token_hash(token))
           .with(account, now, now)
           .run())
    return "";
  return token;
}

}  // namespace

// Plain BLAKE2b without salt or key: equal tokens must give equal hashes to be found by lookup,
// and a token of 32 random bytes cannot be guessed as a password can. The result is raw bytes, so
// it is bound with blob and not as text.
std::string token_hash(std::string_view token) {
  unsigned char out[crypto_generichash_BYTES];
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(token.data()), token.size(), nullptr, 0);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

namespace {

// One more sign-up from `client`, unless it must wait: counted and checked in one step, so
// parallel sign-ups on several processes pass the limit by none.
std::optional<Reply> count_signup(Service& s, const std::string& client) {
  auto lock = s.db->lock();
  Transaction tx(*s.db);
  int64_t now = now_ms();
  if (s.guard.signups.wait(*s.db, client, now) > 0) return fail(429, says::too_many_signups);
  // A refused attempt has returned above and is not counted. A counted one stays counted even if
  // hashing or the insert fails later.
  s.guard.signups.note(*s.db, client, now);
  if (!tx.commit()) return fail(500, says::not_saved);
  return std::nullopt;
}

}  // namespace

// Cheap refusals come first: lengths, the sign-up limit, a taken name, then the wait for a slot.
// The attempt is counted only after these, so a typo or a taken name uses up none of the client's
// allowance.
Reply signup(Service& s, const json& body, const std::string& client, std::string& token) {
  auto c = read(body);
  if (!c) return fail(400, "Укажи имя и пароль");
  size_t name_length = text::length(c->name);
  if (name_length < 1 || name_length > 40 || text::has_control(c->name)) return fail(400, "Имя — от 1 до 40 знаков");
  size_t password_length = text::length(c->password);
  if (password_length < 8) return fail(400, "Пароль — не короче 8 знаков");
  if (password_length > 200) return fail(400, "Пароль — не длиннее 200 знаков");
  std::string key = text::lower(c->name);
  {
    // A refused sign-up is refused before any hashing, and never waits for a slot.
    auto lock = s.db->lock();
    if (s.guard.signups.wait(*s.db, client, now_ms()) > 0) return fail(429, says::too_many_signups);
  }
  {
    auto lock = s.db->lock();
    auto q = s.db->query("SELECT 1 FROM accounts WHERE name_key = ?").with(key);
    if (q.row()) return fail(409, "Это имя уже занято. Войди или выбери другое.");
    if (q.failed()) return fail(500, says::not_saved);
  }
  Slot slot(s, client);
  if (!slot) return fail(429, says::too_many_signups);
  if (auto refused = count_signup(s, client)) return *refused;
  std::string hashed = hash_password(c->password);
  if (hashed.empty()) return fail(500, says::not_saved);
  int64_t id = 0;
  {
    auto lock = s.db->lock();
    // Two sign-ups can both find the name free above and hash at the same time; the conflict
    // clause lets one of them insert. A returned row is the winner, no row with a failure is a
    // database error, and no row without one means the name was taken meanwhile.
    auto q = s.db->query(
        "INSERT INTO accounts(code, name, name_key, password, joined, profile) VALUES(?,?,?,?,?,?) "
        "ON CONFLICT(name_key) DO NOTHING RETURNING id");
    q.with(random_hex(10), c->name, key, hashed, now_ms(), default_profile().dump());
    if (q.row()) id = q.integer(0);
    else if (q.failed()) return fail(500, says::not_saved);
    else return fail(409, "Это имя уже занято. Войди или выбери другое.");
  }
  token = new_session(s, id);
  if (token.empty()) return fail(500, says::not_saved);
  return ok({{"ok", true}});
}

Reply signin(Service& s, const json& body, const std::string& client, std::string& token) {
  auto c = read(body);
  if (!c || c->name.empty() || c->password.empty()) return fail(400, "Укажи имя и пароль");
  std::string key = text::lower(c->name);
  // Limited by name as well as by client, so neither many clients trying one name nor one client
  // trying many names gets round the count. Call it with the database lock held.
  auto throttled = [&](int64_t now) {
    return s.guard.signin_names.wait(*s.db, key, now) > 0 || s.guard.signin_clients.wait(*s.db, client, now) > 0;
  };
  {
    auto lock = s.db->lock();
    if (throttled(now_ms())) return fail(429, says::too_many_signins);
  }
  Slot slot(s, client);
  if (!slot) return fail(429, says::too_many_signins);
  {
    // Again with the slot: parallel guesses that waited for it see the failures before them.
    auto lock = s.db->lock();
    if (throttled(now_ms())) return fail(429, says::too_many_signins);
  }
  int64_t id = 0;
  std::string stored;
  {
    auto lock = s.db->lock();
    auto q = s.db->query("SELECT id, password FROM accounts WHERE name_key = ? AND device = 0").with(key);
    if (q.row()) {
      id = q.integer(0);
      stored = q.text(1);
    } else if (q.failed()) {
      return fail(500, says::not_saved);
    }
  }
  bool matches = password_matches(id ? stored : decoy(), c->password);
  {
    auto lock = s.db->lock();
    // A failure counts against both the name and the client. Success clears the name alone:
    // clearing the client too would let a client with one working account reset its count between
    // guesses at others.
    if (!id || !matches) {
      int64_t now = now_ms();
      s.guard.signin_names.note(*s.db, key, now);
      s.guard.signin_clients.note(*s.db, client, now);
    } else {
      s.guard.signin_names.forget(*s.db, key);
    }
  }
  if (!id || !matches) return fail(401, "Неверное имя или пароль");
  token = new_session(s, id);
  if (token.empty()) return fail(500, says::not_saved);
  return ok({{"ok", true}});
}

Reply device_signup(Service& s, const json& body, const std::string& client, std::string& token) {
  if (!body.is_object()) return fail(400, says::bad_json);
  if (auto refused = count_signup(s, client)) return *refused;
  int64_t id = 0;
  {
    // No name and no password: the name key holds a control character no typed name has,
    // and the empty password matches nothing.
    std::string code = random_hex(10);
    auto lock = s.db->lock();
    auto q = s.db->query(
        "INSERT INTO accounts(code, name, name_key, password, joined, profile, device) VALUES(?,'',?,'',?,?,1) "
        "RETURNING id");
    // The random code also keeps name_key distinct; an empty key shared by device accounts would
    // collide on the unique column.
    q.with(code, std::string("\x01") + code, now_ms(), default_profile().dump());
    if (!q.row()) return fail(500, says::not_saved);
    id = q.integer(0);
  }
  token = new_session(s, id);
  if (token.empty()) return fail(500, says::not_saved);
  return ok({{"ok", true}});
}

std::optional<Account> account(Service& s, std::string_view token) {
  if (token.size() != token_chars) return std::nullopt;
  std::string hash = token_hash(token);
  int64_t now = now_ms();
  auto lock = s.db->lock();
  auto q = s.db->query(
      "SELECT a.id, a.code, a.name, a.joined, a.profile, a.avatar, s.seen, a.device, "
      "EXISTS(SELECT 1 FROM links l WHERE l.token = s.token) FROM sessions s "
      "JOIN accounts a ON a.id = s.account WHERE s.token = ?");
  q.blob(hash);
  if (!q.row()) return std::nullopt;
  int64_t seen = q.integer(6);
  Account a{q.integer(0), q.text(1), q.text(2), q.integer(3), json::parse(q.text(4), nullptr, false), q.text(5), hash};
  a.device = q.integer(7) != 0;
  a.linked = q.integer(8) != 0;
  if (!a.profile.is_object()) a.profile = default_profile();
  // The life depends on the kind of account, so it can be checked only after the joined row is
  // read. An expired session is deleted on the spot.
  if (now - seen > (a.device ? device_session_life : session_life)) {
    s.db->query("DELETE FROM sessions WHERE token = ?").blob(hash).run();
    return std::nullopt;
  }
  // A session in steady use costs about one write an hour. In return `seen` may lag by up to an
  // hour, and expiry may come that much early.
  if (now - seen > seen_step) s.db->query("UPDATE sessions SET seen = ? WHERE token = ?").bind(now).blob(hash).run();
  return a;
}

void signout(Service& s, std::string_view token) {
  if (token.size() != token_chars) return;
  auto lock = s.db->lock();
  s.db->query("DELETE FROM sessions WHERE token = ?").blob(token_hash(token)).run();
}

std::string token_in(std::string_view header) {
  while (!header.empty()) {
    auto end = header.find(';');
    std::string_view part = header.substr(0, end);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    std::string_view name = cookie_name;
    // The '=' must follow the name directly, so in "tavi_session2=a; tavi_session=b" the first
    // part is passed over and "b" is returned.
    if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=')
      return std::string(part.substr(name.size() + 1));
    if (end == std::string_view::npos) break;
    header.remove_prefix(end + 1);
  }
  return "";
}

bool well_formed(std::string_view token) {
  if (token.size() != token_chars) return false;
  for (char c : token)
    if (!isalnum((unsigned char)c) && c != '-' && c != '_') return false;
  return true;
}

std::string set_cookie(const std::string& token, bool secure, bool device) {
  // Max-Age is in seconds, hence the division: 2,592,000 for a named account and 34,560,000 for a
  // device-bound one.
  return std::string(cookie_name) + "=" + token + "; Path=/; HttpOnly; SameSite=Lax; Max-Age=" +
         std::to_string((device ? device_session_life : session_life) / 1000) + (secure ? "; Secure" : "");
}

std::string clear_cookie(bool secure) {
  // Name and Path must equal those in set_cookie, or the browser would keep the old cookie beside
  // this one.
  return std::string(cookie_name) + "=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0" + (secure ? "; Secure" : "");
}

}  // namespace service::auth
