/*
 * Stores uploads in two database tables: files has a row per upload with the announced size, hash
 * and a ready flag, and file_pieces has the sealed pieces by account, file and idx. An upload goes
 * through start, which hands out the id, then put for each piece in any order; the put that
 * completes the set hashes everything and sets ready, and from then on get serves it. No timer
 * runs here: list, start, put and get call expire before they look at the rows. Those handlers and
 * remove take the database lock themselves, while expire, ready and drop_unfinished rely on the
 * caller holding it.
 */
#include "service/files.h"

#include <sodium.h>

#include "service/text.h"
#include "service/vault.h"

namespace service::files {

namespace {

constexpr int64_t hour = 60LL * 60 * 1000;
constexpr int64_t upload_idle = 10LL * 60 * 1000;  // an upload with no piece for this long is dropped

const char* const not_found = "Файл не найден. Начни загрузку заново.";

// Gives nothing for a missing, non-string, empty, overlong or oddly spelled id, and the callers
// answer all of these with the same 400. The cast matters: isalnum is undefined for a negative
// char, which a non-ASCII byte can be.
std::optional<std::string> id_of(const json& body) {
  if (!body.contains("id") || !body["id"].is_string()) return std::nullopt;
  std::string id = body["id"];
  if (id.empty() || id.size() > 64) return std::nullopt;
  for (char c : id)
    if (!isalnum((unsigned char)c) && c != '-' && c != '_') return std::nullopt;
  return id;
}

std::optional<int64_t> idx_of(const json& body) {
  if (!body.contains("idx") || !body["idx"].is_number_integer()) return std::nullopt;
  int64_t idx = body["idx"];
  if (idx < 0) return std::nullopt;
  return idx;
}

Reply bad(const char* field) { return fail(400, std::string("Неверное поле «") + field + "»"); }

// Division rounded up, since the last piece may be short: 393216 bytes make 1 piece, 393217 make
// 2, and the largest allowed file, 10485760, makes 27.
int64_t pieces_of(int64_t size) { return (size + piece_bytes - 1) / piece_bytes; }

// Capital letters are refused because put compares this text directly with the output of
// sha256_hex, which is lowercase.
bool hex64(const std::string& h) {
  if (h.size() != 64) return false;
  for (char c : h)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Expired files and stalled uploads go, with their pieces.
void expire(Service& s, int64_t account) {
  // A finished file goes by expires, an unfinished one by touched, which put renews with each
  // stored piece. The test is strictly less than now and ready() accepts expires >= now, so a file
  // in its last millisecond is kept and served alike.
  int64_t now = now_ms();
  s.db->query("DELETE FROM files WHERE account = ? AND ((ready = 1 AND expires < ?) OR (ready = 0 AND touched < ?))")
      .with(account, now, now - upload_idle)
      .run();
}

std::string sha256_hex(const unsigned char* digest) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < crypto_hash_sha256_BYTES; i++) {
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 15];
  }
  return out;
}

}  // namespace

Reply list(Service& s, const Account& a, const json&) {
  json out = json::array();
  auto lock = s.db->lock();
  expire(s, a.id);
  auto q =
      s.db->query("SELECT id, name, size, ready, expires, hash FROM files WHERE account = ? ORDER BY created, rowid")
          .with(a.id);
  while (q.row()) {
    bool done = q.integer(3) != 0;
    out.push_back({{"id", q.text(0)},
                   {"name", q.text(1)},
                   {"size", q.integer(2)},
                   {"ready", done},
                   {"expires", done ? json(q.integer(4)) : json(nullptr)},
                   {"hash", q.text(5)}});
  }
  // The loop ends the same way on the last row and on an error, so without this check a broken
  // read would pass for a short list.
  if (q.failed()) return fail(500, "Не удалось загрузить список файлов");
  return ok({{"files", out}});
}

Reply start(Service& s, const Account& a, const json& body) {
  if (!body.contains("name") || !body["name"].is_string()) return bad("name");
  std::string name = text::trim(body["name"].get<std::string>());
  // The name must be a bare file name: separators and the two directory names are refused, so a
  // device that saves under it is not led to another folder. Length is measured after trimming.
  if (name.empty() || text::length(name) > 150 || text::has_control(name) || name == "." || name == ".." ||
      name.find_first_of("/\\") != std::string::npos)
    return fail(400, "Неверное имя файла");
  if (!body.contains("size") || !body["size"].is_number_integer()) return bad("size");
  int64_t size = body["size"];
  if (size < 1 || size > size_max) return fail(413, "Нужен непустой файл до 10 МБ");
  if (!body.contains("hash") || !body["hash"].is_string() || !hex64(body["hash"])) return bad("hash");
  std::string id = uuid();
  int64_t now = now_ms();
  // Expiry, count and insert stay under one lock and in one transaction, so two simultaneous
  // starts cannot both count four files and both add a fifth. Expiring first keeps dead rows from
  // using up the limit.
  auto lock = s.db->lock();
  Transaction tx(*s.db);
  if (!hold_account(s, a.id)) return fail(500, says::not_saved);
  expire(s, a.id);
  // Unfinished uploads count as well, so an abandoned one holds a place until it is removed or has
  // been idle for ten minutes.
  auto count = s.db->query("SELECT COUNT(*) FROM files WHERE account = ?").with(a.id);
  if (!count.row()) return fail(500, says::not_saved);
  if (count.integer(0) >= files_max) return fail(429, "На сервере уже пять файлов. Удали ненужные и повтори.");
  if (!s.db->query("INSERT INTO files(account, id, name, size, hash, ready, created, touched, expires) "
                   "VALUES(?,?,?,?,?,0,?,?,0)")
           .with(a.id, id, name, size, body["hash"].get<std::string>(), now, now)
           .run() ||
      !tx.commit())
    return fail(500, says::not_saved);
  return ok({{"id", id}});
}

Reply put(Service& s, const Account& a, const json& body) {
  auto id = id_of(body);
  if (!id) return bad("id");
  auto idx = idx_of(body);
  if (!idx) return bad("idx");
  if (!body.contains("data") || !body["data"].is_string()) return bad("data");
  // Decoded before the lock: a piece is never larger than this, whatever the file.
  const std::string& data = body["data"].get_ref<const std::string&>();
  // A full piece of 393216 bytes is exactly 524288 base64 characters; the limit of 524292 leaves
  // one spare group. This only bounds the decoding work, and the exact size is checked below once
  // the file's row is known.
  if (data.size() > size_t(piece_bytes / 3 * 4 + 4)) return fail(400, "Часть файла не совпадает по размеру");
  // Three bytes for each four characters plus three spare, so the decoder has room; n then gives
  // the true length. With no end pointer passed, the decoder fails unless the whole string is
  // valid padded base64.
  std::string bytes(data.size() / 4 * 3 + 3, '\0');
  size_t n = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), data.data(), data.size(), nullptr,
                        &n, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return bad("data");
  bytes.resize(n);

  auto lock = s.db->lock();
  expire(s, a.id);
  auto q = s.db->query("SELECT size, hash, ready FROM files WHERE account = ? AND id = ?").with(a.id, *id);
  if (!q.row()) return fail(404, not_found);
  int64_t size = q.integer(0);
  std::string hash = q.text(1);
  // A finished file is frozen: its pieces have been checked against the hash, and a later put must
  // not replace one.
  if (q.integer(2) != 0) return fail(409, "Файл уже загружен");
  int64_t pieces = pieces_of(size);
  if (*idx >= pieces) return bad("idx");
  // Every piece but the last must be full. For 10485760 bytes, idx 26 is the last and must hold
  // 10485760 - 26 * 393216 = 262144 bytes.
  int64_t expected = *idx == pieces - 1 ? size - *idx * piece_bytes : piece_bytes;
  if (int64_t(n) != expected) return fail(400, "Часть файла не совпадает по размеру");

  int64_t now = now_ms();
  Transaction tx(*s.db);
  // A piece sent again (a retry) replaces the earlier one; pieces are kept sealed.
  auto sealed = vault::seal(s, a.id, bytes);
  if (!sealed ||
      !s.db->query("INSERT INTO file_pieces(account, file, idx, data) VALUES(?,?,?,?) "
                   "ON CONFLICT(account, file, idx) DO UPDATE SET data = excluded.data")
           .with(a.id, *id, *idx)
           .blob(*sealed)
           .run() ||
      !s.db->query("UPDATE files SET touched = ? WHERE account = ? AND id = ?").with(now, a.id, *id).run())
    return fail(500, says::not_saved);
  auto have = s.db->query("SELECT COUNT(*) FROM file_pieces WHERE account = ? AND file = ?").with(a.id, *id);
  if (!have.row()) return fail(500, says::not_saved);
  // The count alone proves the set is whole: each idx was checked to lie below pieces, and a
  // repeated one replaces its row instead of adding another.
  bool complete = have.integer(0) == pieces;
  if (complete) {
    crypto_hash_sha256_state st;
    crypto_hash_sha256_init(&st);
    // Pieces may have arrived in any order, so ORDER BY idx is what restores the file's own byte
    // order for the hash. Reading them back unsealed also checks that what was stored can be
    // opened.
    auto all = s.db->query("SELECT data FROM file_pieces WHERE account = ? AND file = ? ORDER BY idx").with(a.id, *id);
    bool readable = true;
    while (all.row()) {
      auto piece = vault::open(s, a.id, all.text(0));
      if (!piece) readable = false;
      else crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(piece->data()), piece->size());
    }
    if (all.failed() || !readable) return fail(500, says::not_saved);
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&st, digest);
    // A mismatch cannot be pinned on one piece, so the whole upload is deleted, and that is
    // committed although the reply is a failure. The client has to call start again for a new id.
    if (sha256_hex(digest) != hash) {
      // Nothing of a file that is not the one announced stays behind.
      if (!s.db->query("DELETE FROM files WHERE account = ? AND id = ?").with(a.id, *id).run() || !tx.commit())
        return fail(500, says::not_saved);
      return fail(422, "Контрольная сумма не совпадает. Повтори загрузку.");
    }
    // The hour runs from completion, not from start, and the flag is committed together with the
    // last piece.
    if (!s.db->query("UPDATE files SET ready = 1, expires = ? WHERE account = ? AND id = ?")
             .with(now + hour, a.id, *id)
             .run())
      return fail(500, says::not_saved);
  }
  if (!tx.commit()) return fail(500, says::not_saved);
  return ok({{"ok", true}, {"ready", complete}});
}

Reply get(Service& s, const Account& a, const json& body) {
  auto id = id_of(body);
  if (!id) return bad("id");
  auto idx = idx_of(body);
  if (!idx) return bad("idx");
  std::string piece;
  {
    // The lock covers the lookup and unsealing only; the base64 work below needs nothing from the
    // database and runs after it is released.
    auto lock = s.db->lock();
    expire(s, a.id);
    // Checked before the piece is read, so pieces of an unfinished or expired upload are not given
    // out.
    if (!ready(s, a.id, *id)) return fail(404, "Срок хранения истёк или файл удалён. Попроси прислать его ещё раз.");
    auto q =
        s.db->query("SELECT data FROM file_pieces WHERE account = ? AND file = ? AND idx = ?").with(a.id, *id, *idx);
    // The file is known to be complete here, so a missing row means idx is past its last piece.
    if (!q.row()) return bad("idx");
    auto plain = vault::open(s, a.id, q.text(0));
    if (!plain) return fail(500, "Часть файла повреждена. Попроси прислать файл ещё раз.");
    piece = std::move(*plain);
  }
  std::string out(sodium_base64_ENCODED_LEN(piece.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(piece.data()), piece.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return ok({{"data", out}});
}

Reply remove(Service& s, const Account& a, const json& body) {
  auto id = id_of(body);
  if (!id) return bad("id");
  auto lock = s.db->lock();
  if (!s.db->query("DELETE FROM files WHERE account = ? AND id = ?").with(a.id, *id).run())
    return fail(500, says::not_saved);
  // The delete succeeds even when it matches nothing; the number of changed rows tells the two
  // apart and has to be read before the lock is released.
  if (s.db->changes() == 0) return fail(404, "Файл не найден");
  return ok({{"ok", true}});
}

// A failed query also reads as not ready, so callers err towards refusing.
bool ready(Service& s, int64_t account, const std::string& id) {
  auto q = s.db->query("SELECT 1 FROM files WHERE account = ? AND id = ? AND ready = 1 AND expires >= ?")
               .with(account, id, now_ms());
  return q.row();
}

void drop_unfinished(Service& s) { s.db->exec("DELETE FROM files WHERE ready = 0"); }

}  // namespace service::files
