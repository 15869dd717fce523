/*
 * Answers the client's requests. act finds a row by action and sub-action, checks sign-in and the
 * shared fields, lets guard step in, then runs the row's handler on a Call. Handlers check their
 * input and work on the database under its lock, with a Transaction where a limit is counted or
 * several statements belong together. Computer tasks move through the queue table from waiting to
 * running to done, driven by requests alone. Background prompts are rows in jobs, which
 * activity_start inserts and run_jobs takes and answers on a worker.
 */
#include "service/api.h"

#include <sodium.h>

#include <set>

#include "service/auth.h"
#include "service/connectors.h"
#include "service/files.h"
#include "service/guard.h"
#include "service/ledger.h"
#include "service/profile.h"
#include "service/prompt.h"
#include "service/text.h"
#include "service/vault.h"

namespace service {

namespace {

// Times here are in milliseconds: a minute is 60000, a day 86400000. The LL suffix keeps the
// arithmetic in 64 bits.
constexpr int64_t minute = 60LL * 1000;
constexpr int64_t day = 24 * 60 * minute;
constexpr size_t memory_text_max = 1600;
// The two limits act differently: a manual entry beyond its limit is refused, while automatic ones
// push out the oldest automatic ones.
constexpr int manual_max = 50;
constexpr int auto_max = 150;
constexpr size_t facts_max = 8;
constexpr int64_t queue_wait = 15 * minute;  // a computer task waits this long for a claim
constexpr int64_t claim_wait = 10 * minute;  // a claimed task returns to waiting unless finished by then
constexpr int queue_open_max = 20;
constexpr int64_t results_kept = 30 * day;
constexpr int running_jobs_max = 3;
constexpr int jobs_kept = 200;
constexpr int devices_max = 20;
constexpr int transfers_max = 50;
constexpr size_t sync_max = 1200000;  // bytes of the synchronised document
// Counted on the decoded picture, not on its base64 text.
constexpr size_t avatar_max = 256 * 1024;

// Borrows everything from the request being answered, so work that outlives the handler must copy
// what it needs, as activity_start does by storing the request in its row.
struct Call {
  Service& s;
  const Account& a;
  const json& body;
};

using Handler = Reply (*)(Call&);

void post_jobs(Service& s);

Reply bad_field(const char* field) { return fail(400, std::string("Неверное поле «") + field + "»"); }

// An id sent back by the client: 1 to 64 letters, digits, "-" or "_".
std::optional<std::string> id_of(const json& body, const char* field = "id") {
  if (!body.contains(field) || !body[field].is_string()) return std::nullopt;
  std::string id = body[field];
  if (id.empty() || id.size() > 64) return std::nullopt;
  // The cast is needed because isalnum is undefined for negative values, which the bytes of
  // non-ASCII text can be where char is signed.
  for (char c : id)
    if (!isalnum((unsigned char)c) && c != '-' && c != '_') return std::nullopt;
  return id;
}

// A required text field: non-blank, at most `max` characters once trimmed.
std::optional<std::string> text_of(const json& body, const char* field, size_t max) {
  if (!body.contains(field) || !body[field].is_string()) return std::nullopt;
  // The trimmed text is both measured and returned, so surrounding blanks neither count against
  // `max` nor get stored.
  std::string t = text::trim(body[field].get<std::string>());
  if (t.empty() || text::length(t) > max) return std::nullopt;
  return t;
}

// The result says whether the field is acceptable, not its value. Absent or null leaves `out` at
// the caller's default and succeeds; a value that is not a boolean is refused.
bool flag_of(const json& body, const char* field, bool& out) {
  if (!body.contains(field) || body[field].is_null()) return true;
  if (!body[field].is_boolean()) return false;
  out = body[field];
  return true;
}

// Falls back to the default profile when the row is missing or its text is not a JSON object;
// parsing is told not to throw. Call it with the database lock held.
json stored_profile(Service& s, int64_t account) {
  auto q = s.db->query("SELECT profile FROM accounts WHERE id = ?").with(account);
  json p = q.row() ? json::parse(q.text(0), nullptr, false) : json();
  return p.is_object() ? p : default_profile();
}

// The account in a Call was read before the handler changed anything, so a reply built from it
// would show the old profile or photo. Should the row not be found, the copy passes through
// unchanged.
Account fresh(Service& s, const Account& a) {
  Account out = a;
  auto q = s.db->query("SELECT profile, avatar FROM accounts WHERE id = ?").with(a.id);
  if (q.row()) {
    json p = json::parse(q.text(0), nullptr, false);
    out.profile = p.is_object() ? p : default_profile();
    out.avatar = q.text(1);
  }
  return out;
}

// ---- account and profile ----

Reply state(Call& c) { return ok(state_of(c.s, c.a)); }

Reply profile(Call& c) {
  if (!c.body.contains("profile")) return fail(400, "Нет профиля");
  auto next = normalise_profile(c.body["profile"]);
  if (!platform::ok(next)) return fail(400, platform::failure(next));
  // The version the client's edit started from, which lets the merge tell a change from a value
  // that was merely old. One that is absent or invalid is not an error: the merge then gets a null
  // pointer.
  std::optional<json> previous;
  if (c.body.contains("previous") && c.body["previous"].is_object()) {
    auto p = normalise_profile(c.body["previous"]);
    if (platform::ok(p)) previous = platform::value(p);
  }
  // Held from the read through the write. Released between them, another thread's save could be
  // merged from the same old profile and then overwritten.
  auto lock = c.s.db->lock();
  json merged = merge_profile(stored_profile(c.s, c.a.id), platform::value(next), previous ? &*previous : nullptr);
  // Tasks merged from two devices may pass the limit either list kept.
  if (merged.contains("tasks") && merged["tasks"].size() > 500)
    return fail(400, "Можно хранить до 500 напоминаний. Удали выполненные или старые.");
  if (!c.s.db->query("UPDATE accounts SET profile = ? WHERE id = ?").with(merged.dump(), c.a.id).run())
    return fail(500, says::not_saved);
  return ok(state_of(c.s, fresh(c.s, c.a)));
}

// An explicit null removes the photo, while a missing field is an error, so a malformed request
// cannot erase it.
Reply avatar(Call& c) {
  if (!c.body.contains("avatar")) return fail(400, "Нет фото");
  const json& v = c.body["avatar"];
  std::string stored;
  if (!v.is_null()) {
    static const std::string prefix = "data:image/jpeg;base64,";
    if (!v.is_string() || v.get_ref<const std::string&>().compare(0, prefix.size(), prefix) != 0)
      return fail(400, "Фото — картинка JPEG");
    const std::string& address = v.get_ref<const std::string&>();
    // Base64 turns 4 characters into 3 bytes, so a buffer as long as the whole address is large
    // enough for the decoded picture.
    std::string bytes(address.size(), '\0');
    size_t n = 0;
    // No characters are ignored and no end pointer is given, so one stray character anywhere makes
    // decoding fail. The bytes FF D8 open every JPEG; the rest of the picture is not examined.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), address.data() + prefix.size(),
                          address.size() - prefix.size(), nullptr, &n, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        n < 3 || static_cast<unsigned char>(bytes[0]) != 0xFF || static_cast<unsigned char>(bytes[1]) != 0xD8)
      return fail(400, "Фото — картинка JPEG");
    // The limit is 262144 decoded bytes, about 349500 characters of base64.
    if (n > avatar_max) return fail(413, "Фото — не больше 256 КБ");
    // The address is stored as received, prefix included; the decoded bytes served only for the
    // checks.
    stored = address;
  }
  auto lock = c.s.db->lock();
  auto q = c.s.db->query("UPDATE accounts SET avatar = ? WHERE id = ?");
  // An accepted photo includes its prefix, so `stored` is empty only for a null field, and the
  // column then becomes NULL instead of an empty text.
  if (stored.empty()) q.bind(nullptr);
  else q.bind(stored);
  if (!q.bind(c.a.id).run()) return fail(500, says::not_saved);
  return ok(state_of(c.s, fresh(c.s, c.a)));
}

Reply models(Call& c) { return ok({{"slots", c.s.models.slots()}}); }

// ---- chat ----

struct Memory {
  std::string id;
  std::string text;
  std::string kind;
};

// Newest first. Facts from one message share a creation time, so rowid settles their order; answer
// relies on the order staying fixed while it maps picks back to entries.
std::vector<Memory> memory_of(Service& s, int64_t account) {
  std::vector<Memory> out;
  auto q = s.db->query("SELECT id, text, kind FROM memory WHERE account = ? ORDER BY created DESC, rowid DESC")
               .with(account);
  while (q.row()) out.push_back({q.text(0), q.text(1), q.text(2)});
  return out;
}

// Facts worth keeping from the user's message, unless already known; the oldest automatic
// ones beyond the limit go.
bool remember(Service& s, int64_t account, const std::string& message) {
  auto found = text::facts(message);
  if (found.empty()) return false;
  // Holds lowercased texts of manual and automatic entries alike, so a fact the user typed by hand
  // is not stored a second time.
  std::set<std::string> known;
  for (auto& m : memory_of(s, account)) known.insert(text::lower(m.text));
  bool added = false;
  int64_t now = now_ms();
  Transaction tx(*s.db);
  for (auto& f : found) {
    // insert fails for a text already in the set, which also drops a fact repeated within this
    // same message.
    if (!known.insert(text::lower(f)).second) continue;
    if (!s.db->query("INSERT INTO memory(account, id, text, created, kind) VALUES(?,?,?,?,'auto')")
             .with(account, uuid(), f, now)
             .run())
      return false;
    added = true;
  }
  // Runs after the inserts, so the new facts count: 149 automatic entries plus 3 new ones make
  // 152, and the 2 oldest go. Manual entries are outside both the count and the deletion.
  s.db->query(
          "DELETE FROM memory WHERE account = ?1 AND kind = 'auto' AND id NOT IN "
          "(SELECT id FROM memory WHERE account = ?1 AND kind = 'auto' ORDER BY created DESC, rowid DESC LIMIT ?2)")
      .with(account, auto_max)
      .run();
  // True only when something new was stored and committed; the client receives it as `remembered`.
  return tx.commit() && added;
}

// Shared by chat and the background jobs. The database lock is taken in short stretches around the
// model call and not during it, so a slow answer does not keep other requests from the database.
Reply answer(Service& s, const Account& a, const Ask& ask) {
  if (!s.models.any()) return fail(503, says::no_models);
  bool image = !ask.image.empty();
  const Model* model = s.models.resolve(ask.model, image, ask.mode != "manual");
  // The two failures differ: for an image the server lacks a fitting model, otherwise the client
  // asked for one it cannot have.
  if (!model && image) return fail(503, "На сервере нет модели, которая видит изображения");
  if (!model) return fail(400, "Эта модель недоступна на сервере. Выбери другую.");

  // One decision governs both directions: whether stored facts enter the prompt, and whether new
  // ones are learned and the memory fields returned.
  bool memory = uses_memory(ask);
  json profile;
  std::vector<std::string> facts, ids, reasons;
  {
    auto lock = s.db->lock();
    profile = stored_profile(s, a.id);
    if (memory && profile.value("enabled", false)) {
      auto items = memory_of(s, a.id);
      // Built in the order of `items`, so the index of a pick leads back to the entry and its id.
      // The flag marks entries the user wrote, as opposed to automatic ones.
      std::vector<text::Entry> entries;
      for (auto& m : items) entries.push_back({m.text, m.kind != "auto"});
      for (auto& p : text::pick(entries, ask.text, facts_max)) {
        facts.push_back(items[p.index].text);
        ids.push_back(items[p.index].id);
        reasons.push_back(p.reason);
      }
    }
  }
  Completion done = s.models.complete(*model, prompt_for(ask, profile, facts));
  if (!done.ok()) return fail(done.status, done.error);
  {
    auto lock = s.db->lock();
    // Usage is noted only for a completed answer; a failed completion returned above.
    ledger::note(s, a.id, model->id, done.prompt_tokens, done.completion_tokens);
  }
  json out = {{"answer", done.text}};
  if (memory) {
    bool remembered = false;
    // Learning needs both switches, memory as a whole and its automatic part. They are read from
    // the profile loaded before the model call.
    if (profile.value("enabled", false) && profile.value("auto", false)) {
      auto lock = s.db->lock();
      remembered = remember(s, a.id, ask.text);
    }
    // ids and reasons are filled in the same loop, so entry i of one belongs to entry i of the
    // other.
    out["facts"] = ids;
    out["reasons68"] = reasons;
    out["remembered"] = remembered;
  }
  return ok(out);
}

Reply chat(Call& c) {
  auto ask = read_ask(c.body);
  if (!platform::ok(ask)) return fail(400, platform::failure(ask));
  return answer(c.s, c.a, platform::value(ask));
}

// ---- memory ----

Reply memory_list(Call& c) {
  json items = json::array();
  auto lock = c.s.db->lock();
  auto q =
      c.s.db->query("SELECT id, text, created, kind FROM memory WHERE account = ? ORDER BY created DESC, rowid DESC")
          .with(c.a.id);
  while (q.row())
    items.push_back({{"id", q.text(0)}, {"text", q.text(1)}, {"created", q.integer(2)}, {"kind", q.text(3)}});
  // A read that breaks off also ends the loop, so without this test a partial list would pass for
  // the whole memory.
  if (q.failed()) return fail(500, "Не удалось загрузить память");
  return ok({{"items", items}});
}

Reply memory_add(Call& c) {
  auto t = text_of(c.body, "text", memory_text_max);
  if (!t) return fail(400, "Запись — от 1 до 1600 знаков");
  auto lock = c.s.db->lock();
  Transaction tx(*c.s.db);
  // Must come before the count. If two adds could each read 49 and then insert, the account would
  // end with 51 entries; the hold, the count and the insert therefore share one transaction.
  if (!hold_account(c.s, c.a.id)) return fail(500, says::not_saved);
  auto count = c.s.db->query("SELECT COUNT(*) FROM memory WHERE account = ? AND kind <> 'auto'").with(c.a.id);
  if (!count.row()) return fail(500, says::not_saved);
  if (count.integer(0) >= manual_max) return fail(400, "Можно сохранить до 50 записей вручную. Удали лишние.");
  std::string id = uuid();
  if (!c.s.db->query("INSERT INTO memory(account, id, text, created, kind) VALUES(?,?,?,?,'manual')")
           .with(c.a.id, id, *t, now_ms())
           .run() ||
      !tx.commit())
    return fail(500, says::not_saved);
  return ok({{"ok", true}, {"id", id}});
}

// Only the text changes. An automatic entry stays automatic after an edit and can still be pushed
// out by newer ones.
Reply memory_edit(Call& c) {
  auto id = id_of(c.body);
  if (!id) return bad_field("id");
  auto t = text_of(c.body, "text", memory_text_max);
  if (!t) return fail(400, "Запись — от 1 до 1600 знаков");
  auto lock = c.s.db->lock();
  if (!c.s.db->query("UPDATE memory SET text = ? WHERE account = ? AND id = ?").with(*t, c.a.id, *id).run())
    return fail(500, says::not_saved);
  // The account is part of the condition, so an id belonging to someone else changes no row and
  // gets the same answer as one that does not exist.
  if (c.s.db->changes() == 0) return fail(404, "Запись не найдена");
  return ok({{"ok", true}});
}

Reply memory_remove(Call& c) {
  auto id = id_of(c.body);
  if (!id) return bad_field("id");
  auto lock = c.s.db->lock();
  if (!c.s.db->query("DELETE FROM memory WHERE account = ? AND id = ?").with(c.a.id, *id).run())
    return fail(500, says::not_saved);
  if (c.s.db->changes() == 0) return fail(404, "Запись не найдена");
  return ok({{"ok", true}});
}

// Forgets every entry and the wishes, and turns memory off.
Reply memory_clear(Call& c) {
  auto lock = c.s.db->lock();
  // Entries and switches change together: a failure part way must not leave the entries gone with
  // learning still on.
  Transaction tx(*c.s.db);
  json p = stored_profile(c.s, c.a.id);
  p["memory"] = "";
  p["enabled"] = false;
  p["auto"] = false;
  if (!c.s.db->query("DELETE FROM memory WHERE account = ?").with(c.a.id).run() ||
      !c.s.db->query("UPDATE accounts SET profile = ? WHERE id = ?").with(p.dump(), c.a.id).run() || !tx.commit())
    return fail(500, says::not_saved);
  return ok({{"ok", true}});
}

// A task claimed by a computer that never finished it waits again for another; computer tasks
// nobody claimed in time are closed with a note for the sender.
void expire_queue(Service& s, int64_t account) {
  // There is no timer for the queue, so the handlers that list, claim, finish or count tasks call
  // this first, under the lock.
  int64_t now = now_ms();
  // Clearing the token ends the old claim, so a late finish with it is refused. `created` stays: a
  // task made at minute 0, claimed at 1 and abandoned is waiting again at 12, with its 15 minutes
  // still counted from 0.
  s.db->query(
          "UPDATE queue SET stage = 'waiting', token = NULL, updated = ?1 WHERE account = ?2 AND stage = 'running' "
          "AND updated < ?3")
      .with(now, account, now - claim_wait)
      .run();
  // Must follow the statement above, so that a task just returned to waiting but already too old
  // is closed in the same call rather than offered once more.
  s.db->query(
          "UPDATE queue SET stage = 'done', result = 'Ни один компьютер не принял поручение за 15 минут', updated = ?1 "
          "WHERE account = ?2 AND stage = 'waiting' AND created < ?3")
      .with(now, account, now - queue_wait)
      .run();
  // Finished tasks are kept for 30 days after their last change, so the sender has that long to
  // read the result.
  s.db->query("DELETE FROM queue WHERE account = ? AND stage = 'done' AND updated < ?")
      .with(account, now - results_kept)
      .run();
}

Reply memory_queue(Call& c) {
  auto t = text_of(c.body, "text", 600);
  if (!t) return fail(400, "Поручение — от 1 до 600 знаков");
  bool file = false;
  if (!flag_of(c.body, "file59", file)) return bad_field("file59");
  auto lock = c.s.db->lock();
  Transaction tx(*c.s.db);
  if (!hold_account(c.s, c.a.id)) return fail(500, says::not_saved);
  // Done before the count, so tasks whose time has run out do not use up the 20 open places.
  expire_queue(c.s, c.a.id);
  // Open means waiting or running; finished ones do not count against the limit.
  auto open = c.s.db->query("SELECT COUNT(*) FROM queue WHERE account = ? AND stage <> 'done'").with(c.a.id);
  if (!open.row()) return fail(500, says::not_saved);
  if (open.integer(0) >= queue_open_max) return fail(429, "В очереди уже 20 поручений. Дождись ответа компьютера.");
  std::string id = uuid();
  int64_t now = now_ms();
  if (!c.s.db
           ->query(
               "INSERT INTO queue(account, id, goal, file59, stage, created, updated) VALUES(?,?,?,?,'waiting',?,?)")
           .with(c.a.id, id, *t, file, now, now)
           .run() ||
      !tx.commit())
    return fail(500, says::not_saved);
  return ok({{"id", id}});
}

Reply memory_jobs(Call& c) {
  json jobs = json::array();
  auto lock = c.s.db->lock();
  expire_queue(c.s, c.a.id);
  auto q =
      c.s.db
          ->query("SELECT id, goal, stage, result, file FROM queue WHERE account = ? ORDER BY created DESC, rowid DESC")
          .with(c.a.id);
  while (q.row()) {
    // The goal is sent under two names, `goal` and `text`; dropping either changes what clients
    // receive.
    json job = {
        {"id", q.text(0)}, {"goal", q.text(1)}, {"text", q.text(1)}, {"stage", q.text(2)}, {"result", q.text(3)}};
    // Present only when the finished task has a file attached.
    if (!q.null(4)) job["file"] = q.text(4);
    jobs.push_back(job);
  }
  return ok({{"jobs", jobs}});
}

// Removes the task at any stage. A computer already working on it is not told; its later finish
// answers 404.
Reply memory_cancel(Call& c) {
  auto id = id_of(c.body);
  if (!id) return bad_field("id");
  auto lock = c.s.db->lock();
  if (!c.s.db->query("DELETE FROM queue WHERE account = ? AND id = ?").with(c.a.id, *id).run())
    return fail(500, says::not_saved);
  if (c.s.db->changes() == 0) return fail(404, "Поручение не найдено");
  return ok({{"ok", true}});
}

// Only offers the waiting tasks, oldest first, and changes none of them. Several computers may see
// the same task; memory_claim decides which one gets it.
Reply memory_next(Call& c) {
  json jobs = json::array();
  auto lock = c.s.db->lock();
  expire_queue(c.s, c.a.id);
  auto q =
      c.s.db
          ->query("SELECT id, goal, file59 FROM queue WHERE account = ? AND stage = 'waiting' ORDER BY created, rowid")
          .with(c.a.id);
  while (q.row()) jobs.push_back({{"id", q.text(0)}, {"goal", q.text(1)}, {"file59", q.integer(2) != 0}});
  return ok({{"jobs", jobs}});
}

Reply memory_claim(Call& c) {
  auto id = id_of(c.body);
  if (!id) return bad_field("id");
  // Proof of this particular claim: memory_finish accepts a result only together with it.
  std::string token = random_hex(16);
  auto lock = c.s.db->lock();
  expire_queue(c.s, c.a.id);
  // The stage is tested inside the UPDATE, so of two computers claiming at once one changes the
  // row and the other changes none.
  if (!c.s.db
           ->query("UPDATE queue SET stage = 'running', token = ?, updated = ? WHERE account = ? AND id = ? AND stage "
                   "= 'waiting'")
           .with(token, now_ms(), c.a.id, *id)
           .run())
    return fail(500, says::not_saved);
  if (c.s.db->changes() == 1) return ok({{"token", token}});
  // No row changed, so the stage is read only to explain why: gone is 404, taken or already closed
  // is 409.
  auto q = c.s.db->query("SELECT stage FROM queue WHERE account = ? AND id = ?").with(c.a.id, *id);
  if (!q.row()) return fail(404, "Поручение не найдено");
  return fail(409, q.text(0) == "running" ? "Поручение уже принял другой компьютер" : "Поручение уже закрыто");
}

// Closes a claimed task with its result. The claim must still be alive, the token must be the one
// handed out for it, and an attached file must be ready in this account.
Reply memory_finish(Call& c) {
  auto id = id_of(c.body);
  if (!id) return bad_field("id");
  if (!c.body.contains("token") || !c.body["token"].is_string()) return bad_field("token");
  if (!c.body.contains("text") || !c.body["text"].is_string()) return bad_field("text");
  std::optional<std::string> file;
  if (c.body.contains("fileId") && !c.body["fileId"].is_null()) {
    file = id_of(c.body, "fileId");
    if (!file) return bad_field("fileId");
  }
  const std::string& token = c.body["token"].get_ref<const std::string&>();
  auto lock = c.s.db->lock();
  // A claim older than 10 minutes is withdrawn here first, so a result arriving after that gets
  // 409 even when no other request has touched the queue.
  expire_queue(c.s, c.a.id);
  auto q = c.s.db->query("SELECT stage, token FROM queue WHERE account = ? AND id = ?").with(c.a.id, *id);
  if (!q.row()) return fail(404, "Поручение не найдено");
  if (q.text(0) != "running") return fail(409, "Поручение не ждёт ответа");
  std::string expected = q.text(1);
  // sodium_memcmp compares a given number of bytes in constant time, so the lengths must be equal
  // before it is called.
  if (expected.size() != token.size() || sodium_memcmp(expected.data(), token.data(), token.size()) != 0)
    return fail(403, "Неверный ключ поручения");
  if (file && !files::ready(c.s, c.a.id, *file)) return fail(404, "Файл не найден");
  // Only over the claim just read: of two finishes at once (two processes) one closes the task.
  auto u = c.s.db->query(
      "UPDATE queue SET stage = 'done', token = NULL, result = ?, file = ?, updated = ? WHERE account = ? AND id = ? "
      "AND stage = 'running' AND token = ?");
  // A long result is shortened to 4000 instead of refused, so the computer's work is not lost.
  u.bind(text::cut(c.body["text"].get<std::string>(), 4000));
  // Values are bound in the order of the question marks: result, file, then the time, account, id
  // and token.
  if (file) u.bind(*file);
  else u.bind(nullptr);
  if (!u.with(now_ms(), c.a.id, *id, token).run()) return fail(500, says::not_saved);
  if (c.s.db->changes() == 0) return fail(409, "Поручение не ждёт ответа");
  // Reached only by the request that closed the task, so a second finish is not recorded.
  ledger::finished(c.s, c.a.id, *id);
  return ok({{"ok", true}});
}

// ---- files between devices ----

Reply file_list(Call& c) { return files::list(c.s, c.a, c.body); }
Reply file_start(Call& c) { return files::start(c.s, c.a, c.body); }
Reply file_put(Call& c) { return files::put(c.s, c.a, c.body); }
Reply file_get(Call& c) { return files::get(c.s, c.a, c.body); }
Reply file_delete(Call& c) { return files::remove(c.s, c.a, c.body); }

// ---- the second factor, usage and reports ----

Reply guard_status(Call& c) { return guard::status(c.s, c.a, c.body); }
Reply guard_setup(Call& c) { return guard::setup(c.s, c.a, c.body); }
Reply guard_verify(Call& c) { return guard::verify(c.s, c.a, c.body); }
Reply guard_revoke(Call& c) { return guard::revoke(c.s, c.a, c.body); }
Reply core_stats(Call& c) { return ledger::stats(c.s, c.a, c.body); }
Reply history65(Call& c) { return ledger::history(c.s, c.a, c.body); }
Reply erase65(Call& c) { return ledger::erase(c.s, c.a, c.body); }
Reply core_report(Call& c) { return ledger::report(c.s, c.a, c.body); }

// ---- sync ----

bool rev_of(const json& body, int64_t& rev) {
  // Revisions are whole numbers from 0 up; 0 stands for a client that has no synchronised document
  // yet.
  if (!body.contains("rev") || !body["rev"].is_number_integer() || body["rev"].get<int64_t>() < 0) return false;
  rev = body["rev"];
  return true;
}

// A stored document: sealed for the account, or plain JSON text from before sealing.
std::optional<json> unsealed(Service& s, int64_t account, const std::string& stored) {
  // Sealed first: a sealed record starts with a random nonce, which is '{' once in 256.
  std::optional<std::string> text = vault::open(s, account, stored);
  // Plain text is considered only after opening the record has failed, and only when it could be a
  // JSON object.
  if (!text && !stored.empty() && stored[0] == '{') text = stored;
  if (!text) return std::nullopt;
  json data = json::parse(*text, nullptr, false);
  // Text that does not parse, or parses to something other than an object, gives nothing, so the
  // caller reports damage instead of handing out an empty document.
  if (data.is_discarded() || !data.is_object()) return std::nullopt;
  return data;
}

// A pull without `rev` (the quick panel reads the threads) counts as a first pull.
Reply sync_pull(Call& c) {
  int64_t rev = 0;
  if (c.body.contains("rev") && !c.body["rev"].is_null() && !rev_of(c.body, rev)) return bad_field("rev");
  auto lock = c.s.db->lock();
  auto q = c.s.db->query("SELECT rev, data FROM sync WHERE account = ?").with(c.a.id);
  if (!q.row()) {
    if (q.failed()) return fail(500, "Не удалось загрузить данные синхронизации");
    // An account that never pushed is at revision 0, the value its first push must send.
    return ok({{"rev", 0}});
  }
  // With 7 stored, a client at 7 gets just the number. A client at 5 or at 9 gets the document as
  // well.
  int64_t stored = q.integer(0);
  json out = {{"rev", stored}};
  // Any other revision gets the document: a client ahead of a restored service catches up too.
  if (stored != rev) {
    auto data = unsealed(c.s, c.a.id, q.text(1));
    // Nothing is merged with a record that cannot be read: the devices keep their copies.
    if (!data) return fail(500, "Данные синхронизации на сервере повреждены. Копии на устройствах сохранены.");
    out["data"] = std::move(*data);
  }
  return ok(out);
}

// Saves only on top of the revision the client last saw. With 4 stored, a push with rev 4 writes
// 5; a second device still at 4 then gets 409 and has to pull and merge first.
Reply sync_push(Call& c) {
  int64_t rev = 0;
  if (!rev_of(c.body, rev)) return bad_field("rev");
  if (!c.body.contains("data") || !c.body["data"].is_object()) return bad_field("data");
  const json& data = c.body["data"];
  // The four parts may be absent, but one that is present must be an array.
  for (const char* part : {"projects", "chats", "skills", "drafts"})
    if (data.contains(part) && !data[part].is_array()) return bad_field(part);
  // Invalid UTF-8 is replaced; the default handler would throw. The size limit applies to this
  // text, before sealing.
  std::string text = data.dump(-1, ' ', false, json::error_handler_t::replace);
  if (text.size() > sync_max)
    return fail(413, "Синхронизируются данные до 1,2 МБ. Удали старые чаты или длинные тексты.");
  auto lock = c.s.db->lock();
  Transaction tx(*c.s.db);
  auto q = c.s.db->query("SELECT rev FROM sync WHERE account = ? FOR UPDATE").with(c.a.id);
  // No row counts as revision 0, which is how a first push passes the comparison below.
  int64_t stored = q.row() ? q.integer(0) : 0;
  if (q.failed()) return fail(500, says::not_saved);
  if (stored != rev) return fail(409, "Данные изменились");
  auto sealed = vault::seal(c.s, c.a.id, text);
  // Written only over the revision read: a first push made meanwhile by another process
  // (no row was there to lock) wins, and this one is told the data changed.
  if (!sealed || !c.s.db
                      ->query("INSERT INTO sync(account, rev, data) VALUES(?1, ?2, ?3) "
                              "ON CONFLICT(account) DO UPDATE SET rev = ?2, data = ?3 WHERE sync.rev = ?4")
                      .with(c.a.id, stored + 1)
                      .blob(*sealed)
                      .bind(stored)
                      .run())
    return fail(500, says::not_saved);
  // The statement succeeds even when its condition on the revision fails, so only the number of
  // changed rows shows that another push came first.
  if (c.s.db->changes() == 0) return fail(409, "Данные изменились");
  if (!tx.commit()) return fail(500, says::not_saved);
  return ok({{"rev", stored + 1}});
}

// ---- the hand-off shelf: one sealed record per account, for a day ----

constexpr size_t shelf_text_max = 12000;

Reply handoff_save(Call& c) {
  if (!c.body.contains("kind") || !c.body["kind"].is_string() ||
      (c.body["kind"] != "draft" && c.body["kind"] != "look"))
    return bad_field("kind");
  auto t = text_of(c.body, "text", shelf_text_max);
  if (!t) return fail(400, "Текст — от 1 до 12 000 знаков");
  json item = {{"kind", c.body["kind"]}, {"text", *t}};
  auto lock = c.s.db->lock();
  Transaction tx(*c.s.db);
  // The kind is sealed together with the text; the kind column holds the fixed word 'item', so the
  // record's kind can be read only after opening it.
  auto sealed = vault::seal(c.s, c.a.id, item.dump());
  if (!sealed) return fail(500, says::not_saved);
  // The stamp names one record, since a clear takes only the record it names: a save landing
  // in the millisecond of the record it replaces gets one past it. The row itself decides, so
  // saves racing on other connections are ordered too.
  auto q = c.s.db
               ->query(
                   "INSERT INTO shelf(account, kind, data, stamp) VALUES(?1, 'item', ?2, ?3) "
                   "ON CONFLICT(account) DO UPDATE SET data = ?2, "
                   "stamp = CASE WHEN shelf.stamp >= ?3 THEN shelf.stamp + 1 ELSE ?3 END RETURNING stamp")
               .bind(c.a.id)
               .blob(*sealed)
               .bind(now_ms());
  if (!q.row()) return fail(500, says::not_saved);
  // Read back because the database may have moved it on: with 5000 stored and a clock at 4998, the
  // new stamp is 5001. The client needs this exact number to clear the record.
  int64_t stamp = q.integer(0);
  // Only the returned row has been read so far; the statement is run to its end before the commit.
  if (!q.run() || !tx.commit()) return fail(500, says::not_saved);
  return ok({{"ok", true}, {"stamp", stamp}});
}

Reply handoff_load(Call& c) {
  auto lock = c.s.db->lock();
  // Age is checked when the shelf is opened, so a record older than a day goes at the next load.
  c.s.db->query("DELETE FROM shelf WHERE account = ? AND stamp < ?").with(c.a.id, now_ms() - day).run();
  auto q = c.s.db->query("SELECT data, stamp FROM shelf WHERE account = ?").with(c.a.id);
  if (!q.row()) {
    if (q.failed()) return fail(500, "Не удалось открыть полку");
    // An empty shelf is a normal answer with empty text and no stamp, not an error.
    return ok({{"text", ""}});
  }
  auto text = vault::open(c.s, c.a.id, q.text(0));
  // A record that cannot be opened becomes a JSON null here and fails the object test below, so
  // all kinds of damage share one message.
  json item = text ? json::parse(*text, nullptr, false) : json();
  if (!item.is_object() || !item.contains("text") || !item["text"].is_string())
    return fail(500, "Запись на полке повреждена. Оставь текст заново.");
  return ok({{"kind", item.value("kind", "draft")}, {"text", item["text"]}, {"stamp", q.integer(1)}});
}

// Only the record that was shown goes: one left meanwhile by another device stays.
Reply handoff_clear(Call& c) {
  if (!c.body.contains("stamp") || !c.body["stamp"].is_number_integer()) return bad_field("stamp");
  auto lock = c.s.db->lock();
  if (!c.s.db->query("DELETE FROM shelf WHERE account = ? AND stamp = ?")
           .with(c.a.id, c.body["stamp"].get<int64_t>())
           .run())
    return fail(500, says::not_saved);
  // Also the answer when the shelf has become empty, for instance after another device cleared it.
  if (c.s.db->changes() == 0) return fail(404, "На полке уже другая запись. Открой полку снова.");
  return ok({{"ok", true}});
}

// A link belongs to the session, not to the account. While it exists the session works in someone
// else's profile, and `home` in the link names its own.
bool linked(Service& s, const Account& a) {
  auto q = s.db->query("SELECT 1 FROM links WHERE token = ?").blob(a.session);
  return q.row();
}

// `count` is the number of other sessions of the account, whether or not they joined through a
// code.
Reply sync_devices(Call& c) {
  auto lock = c.s.db->lock();
  auto q =
      c.s.db->query("SELECT COUNT(*) FROM sessions WHERE account = ? AND token <> ?").with(c.a.id).blob(c.a.session);
  int64_t count = q.row() ? q.integer(0) : 0;
  return ok({{"linked", linked(c.s, c.a)}, {"count", count}});
}

// ---- pairing a second device with a one-time code ----

constexpr int64_t pair_life = 5 * minute;
constexpr int pair_tries = 5;                 // wrong codes per account ...
constexpr int64_t pair_window = 15 * minute;  // ... within this time
// 32 characters, leaving out I, O, 0 and 1, which are easily confused. The count must stay equal
// to the bound given to randombytes_uniform, or some characters would go unused or be read past
// the end.
const char* const pair_alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
// Ten characters of 5 bits each give 50 bits. sync_pair_code puts its dash after the fifth, and
// sync_pair refuses any other length.
constexpr size_t pair_length = 10;

// The code as typed: case, spaces and dashes do not matter.
std::string pair_form(const std::string& typed) {
  // "abcde-23456" and "ABCDE 23456" both become "ABCDE23456", the form that was hashed when the
  // code was issued.
  std::string out;
  for (char ch : typed)
    if (ch != ' ' && ch != '-') out += char(toupper((unsigned char)ch));
  return out;
}

// Codes open profiles bound to a browser; an account with a name signs in on each device.
constexpr const char* pair_device_only =
    "Подключение по коду — для профиля на устройстве. Для аккаунта с именем войди на втором устройстве.";

Reply sync_pair_code(Call& c) {
  if (!c.a.device) return fail(403, pair_device_only);
  auto lock = c.s.db->lock();
  // A linked session is working in the main device's profile, so a code issued from it would open
  // that profile to further devices.
  if (linked(c.s, c.a)) return fail(403, "Код подключения выдаёт основное устройство.");
  std::string code;
  for (size_t i = 0; i < pair_length; ++i) code += pair_alphabet[randombytes_uniform(32)];
  // One code at a time: a new one replaces the one not used yet.
  if (!c.s.db
           ->query("INSERT INTO pair_codes(account, code, expires) VALUES(?1, ?2, ?3) "
                   "ON CONFLICT(account) DO UPDATE SET code = ?2, expires = ?3")
           .bind(c.a.id)
           .blob(auth::token_hash(code))
           .bind(now_ms() + pair_life)
           .run())
    return fail(500, says::not_saved);
  // Only the hash is stored, so this reply is the one place the code appears. The dash is for
  // reading; pair_form removes it.
  return ok({{"code", code.substr(0, 5) + "-" + code.substr(5)}});
}

// Joins this session to the profile that issued the code by changing the account its session row
// points to. The link keeps the first home: a session already linked that pairs again adds no
// second row and still returns to its original profile.
Reply sync_pair(Call& c) {
  if (!c.a.device) return fail(403, pair_device_only);
  // The bound is on the text as typed, so a ten-character code has room for spaces and dashes.
  if (!c.body.contains("code") || !c.body["code"].is_string() || c.body["code"].get<std::string>().size() > 32)
    return bad_field("code");
  std::string code = pair_form(c.body["code"]);
  int64_t now = now_ms();
  auto lock = c.s.db->lock();
  Transaction tx(*c.s.db);
  auto tries = c.s.db->query("SELECT failures, since FROM pair_attempts WHERE account = ? FOR UPDATE").with(c.a.id);
  // The window opens at the first wrong code and later failures do not move it. Failures at
  // minutes 0, 4 and 9 all carry `since` 0; once 15 minutes have passed the count starts again
  // from zero.
  int64_t failures = 0, since = now;
  if (tries.row() && tries.integer(1) > now - pair_window) {
    failures = tries.integer(0);
    since = tries.integer(1);
  }
  if (failures >= pair_tries) return fail(429, "Слишком много попыток. Подожди 15 минут и получи новый код.");
  // Expired codes go before the lookup, which is why the query that follows does not look at the
  // time.
  c.s.db->query("DELETE FROM pair_codes WHERE expires < ?").with(now).run();
  auto q = c.s.db->query("SELECT account FROM pair_codes WHERE code = ?").blob(auth::token_hash(code));
  int64_t owner = q.row() ? q.integer(0) : 0;
  if (!owner || code.size() != pair_length) {
    // The failure is committed before the refusal is sent; leaving without the commit would lose
    // it and the limit would not be reached.
    if (!c.s.db
             ->query("INSERT INTO pair_attempts(account, failures, since) VALUES(?1, ?2, ?3) "
                     "ON CONFLICT(account) DO UPDATE SET failures = ?2, since = ?3")
             .with(c.a.id, failures + 1, since)
             .run() ||
        !tx.commit())
      return fail(500, says::not_saved);
    return fail(400, "Код неверный или устарел. Получи новый на основном устройстве.");
  }
  // Returns before anything is used up, so the code can still be entered on the device it was
  // meant for.
  if (owner == c.a.id) return fail(400, "Этот код открывает уже открытый профиль.");
  // Single use: the code goes with the first device it opens. The session remembers its own
  // profile, to which it returns when unlinked.
  if (!c.s.db->query("DELETE FROM pair_codes WHERE account = ?").with(owner).run() ||
      !c.s.db->query("DELETE FROM pair_attempts WHERE account = ?").with(c.a.id).run() ||
      !c.s.db->query("INSERT INTO links(token, home) VALUES(?, ?) ON CONFLICT(token) DO NOTHING")
           .blob(c.a.session)
           .bind(c.a.id)
           .run() ||
      !c.s.db->query("UPDATE sessions SET account = ? WHERE token = ?").bind(owner).blob(c.a.session).run() ||
      !tx.commit())
    return fail(500, says::not_saved);
  return ok({{"ok", true}});
}

// A linked device returns to its own profile; the main device sends every linked one back and
// cancels its code.
Reply sync_unlink(Call& c) {
  auto lock = c.s.db->lock();
  Transaction tx(*c.s.db);
  bool here = linked(c.s, c.a);
  // The session goes home before its link is deleted, because the home is read from that link. On
  // the main device the second deletion drops the links of sessions that are now home or no longer
  // exist.
  bool done =
      here ? c.s.db->query("UPDATE sessions SET account = (SELECT home FROM links WHERE token = ?1) WHERE token = ?1")
                     .blob(c.a.session)
                     .run() &&
                 c.s.db->query("DELETE FROM links WHERE token = ?").blob(c.a.session).run()
           : c.s.db->query(
                       "UPDATE sessions SET account = (SELECT home FROM links WHERE links.token = sessions.token) "
                       "WHERE account = ? AND token IN (SELECT token FROM links)")
                     .with(c.a.id)
                     .run() &&
                 c.s.db
                     ->query(
                         "DELETE FROM links WHERE token NOT IN (SELECT l.token FROM links l JOIN sessions s ON "
                         "s.token = l.token AND s.account <> l.home)")
                     .run() &&
                 c.s.db->query("DELETE FROM pair_codes WHERE account = ?").with(c.a.id).run();
  if (!done || !tx.commit()) return fail(500, says::not_saved);
  return ok({{"ok", true}, {"linked", here}});
}

// ---- activity ----

Reply activity_list(Call& c) {
  json items = json::array();
  auto lock = c.s.db->lock();
  // Running jobs are kept whatever their age, since a worker may still write their answer.
  c.s.db->query("DELETE FROM jobs WHERE account = ? AND state <> 'running' AND updated < ?")
      .with(c.a.id, now_ms() - results_kept)
      .run();
  auto jobs = c.s.db
                  ->query(
                      "SELECT kind, id, title, state, answer, text, updated FROM jobs WHERE account = ? "
                      "ORDER BY created DESC, rowid DESC")
                  .with(c.a.id);
  while (jobs.row())
    items.push_back({{"kind", jobs.text(0)},
                     {"id", jobs.text(1)},
                     {"title", jobs.text(2)},
                     {"state", jobs.text(3)},
                     {"answer", jobs.text(4)},
                     {"text", jobs.text(5)},
                     {"updated", jobs.integer(6)}});
  c.s.db->query("DELETE FROM transfers WHERE account = ? AND updated < ?").with(c.a.id, now_ms() - results_kept).run();
  auto sent = c.s.db
                  ->query(
                      "SELECT id, target, title, text, updated FROM transfers WHERE account = ? "
                      "ORDER BY updated DESC, rowid DESC")
                  .with(c.a.id);
  while (sent.row())
    items.push_back({{"kind", "transfer"},
                     {"id", sent.text(0)},
                     {"to", sent.text(1)},
                     {"title", sent.text(2)},
                     {"text", sent.text(3)},
                     {"state", "ready"},
                     {"updated", sent.integer(4)}});
  // Devices close the list as rows of their own kind, with the name sent as both `title` and
  // `name`.
  auto devices =
      c.s.db->query("SELECT id, name, updated FROM devices WHERE account = ? ORDER BY updated DESC").with(c.a.id);
  while (devices.row())
    items.push_back({{"kind", "device"},
                     {"id", devices.text(0)},
                     {"title", devices.text(1)},
                     {"name", devices.text(1)},
                     {"updated", devices.integer(2)}});
  // Checked once for all three lists: any of them breaking off fails the whole reply, so the
  // client does not take a partial list for the full one.
  if (jobs.failed() || sent.failed() || devices.failed()) return fail(500, "Не удалось загрузить задачи");
  return ok({{"items", items}});
}

// Two uses of one call. With `enrol` the device is registered, or registered anew with another
// proof; without it the device shows its proof to refresh its time and, if given, its name.
Reply activity_device(Call& c) {
  auto id = id_of(c.body);
  if (!id) return bad_field("id");
  // A proof that is missing, empty or too long is answered like a wrong one, so the client's way
  // on is the same: register again.
  if (!c.body.contains("proof") || !c.body["proof"].is_string() ||
      c.body["proof"].get_ref<const std::string&>().empty() ||
      c.body["proof"].get_ref<const std::string&>().size() > 200)
    return fail(403, "Устройство отключено. Зарегистрируй его снова.");
  bool enrol = false;
  if (!flag_of(c.body, "enrol", enrol)) return bad_field("enrol");
  std::optional<std::string> name;
  if (c.body.contains("name") && !c.body["name"].is_null()) {
    name = text_of(c.body, "name", 55);
    if (!name) return fail(400, "Название устройства — от 1 до 55 знаков");
  }
  // Only the hash reaches the database, so later calls are compared hash against hash.
  std::string proof = auth::token_hash(c.body["proof"].get<std::string>());
  int64_t now = now_ms();
  auto lock = c.s.db->lock();
  if (enrol) {
    if (!name) return fail(400, "Название устройства — от 1 до 55 знаков");
    // The device itself is left out, so one of 20 registered devices can enrol again: it counts 19
    // others and passes, while a new one counts 20 and is refused.
    auto count = c.s.db->query("SELECT COUNT(*) FROM devices WHERE account = ? AND id <> ?").with(c.a.id, *id);
    if (!count.row()) return fail(500, says::not_saved);
    if (count.integer(0) >= devices_max) return fail(400, "Можно зарегистрировать до 20 устройств");
    if (!c.s.db
             ->query("INSERT INTO devices(account, id, name, proof, updated) VALUES(?1, ?2, ?3, ?4, ?5) "
                     "ON CONFLICT(account, id) DO UPDATE SET name = ?3, proof = ?4, updated = ?5")
             .with(c.a.id, *id, *name)
             .blob(proof)
             .bind(now)
             .run())
      return fail(500, says::not_saved);
    return ok({{"ok", true}});
  }
  auto q = c.s.db->query("SELECT proof FROM devices WHERE account = ? AND id = ?").with(c.a.id, *id);
  if (!q.row() || q.text(0) != proof) return fail(403, "Устройство отключено. Зарегистрируй его снова.");
  // COALESCE keeps the stored name when NULL is bound, so a plain check-in does not erase it.
  auto u =
      c.s.db->query("UPDATE devices SET updated = ?, name = COALESCE(?, name) WHERE account = ? AND id = ?").bind(now);
  if (name) u.bind(*name);
  else u.bind(nullptr);
  if (!u.with(c.a.id, *id).run()) return fail(500, says::not_saved);
  return ok({{"ok", true}});
}

// Stores a prompt as a background job and returns at once. A summary is computed right here
// without a model and stored as finished; the other jobs wait in the table for run_jobs.
Reply activity_start(Call& c) {
  auto id = id_of(c.body);
  if (!id) return bad_field("id");
  std::string local;
  if (c.body.contains("local") && !c.body["local"].is_null()) {
    if (!c.body["local"].is_string()) return bad_field("local");
    local = c.body["local"];
  }
  // A copy stripped of the fields a job does not use. This copy is checked now and stored, so the
  // worker later reads the same request that passed here.
  json request = c.body;
  request.erase("local");
  request.erase("image");
  request.erase("quick");
  request.erase("screenStep");
  request.erase("writing");
  request.erase("actionDraft");
  request.erase("history");
  auto ask = read_ask(request);
  if (!platform::ok(ask)) return fail(400, platform::failure(ask));
  Ask job = platform::value(ask);
  // Set again by run_jobs, because the variant is not part of the stored request.
  job.variant = Variant::job;
  if (text::length(job.text) > 12000) return fail(400, "Текст задачи — до 12 000 знаков");
  bool summary = local == "summary";
  if (!summary && !c.s.models.any()) return fail(503, says::no_models);
  // The title is the first line, cut to 80. Without a line break find returns npos and substr
  // takes the whole text; a blank first line falls back to a fixed title.
  std::string title = summary ? "Выжимка" : text::cut(text::trim(job.text.substr(0, job.text.find('\n'))), 80);
  if (title.empty()) title = "Задача";
  int64_t now = now_ms();
  {
    auto lock = c.s.db->lock();
    Transaction tx(*c.s.db);
    // Held so that the count of running jobs and the insert belong together; otherwise two starts
    // could each see 2 running and make 4.
    if (!hold_account(c.s, c.a.id)) return fail(500, says::not_saved);
    auto running = c.s.db->query("SELECT COUNT(*) FROM jobs WHERE account = ? AND state = 'running'").with(c.a.id);
    if (!running.row()) return fail(500, says::not_saved);
    if (running.integer(0) >= running_jobs_max) return fail(429, "Дождись окончания запущенных задач");
    auto q = c.s.db->query(
        "INSERT INTO jobs(account, id, kind, title, text, state, answer, created, updated, ask) "
        "VALUES(?,?,?,?,?,?,?,?,?,?) ON CONFLICT(account, id) DO NOTHING");
    // Binding continues in the order of the column list: answer next, then the two times, then
    // ask. A column added to the statement must be bound at the same place.
    q.with(c.a.id, *id, summary ? "summary" : "task", title, job.text, summary ? "done" : "running");
    if (summary) q.bind(text::summary(job.text));
    else q.bind(nullptr);
    q.with(now, now);
    // A NULL request also keeps the row away from the workers, whose query asks for rows that have
    // one.
    if (summary) q.bind(nullptr);
    else q.bind(request.dump(-1, ' ', false, json::error_handler_t::replace));
    if (!q.run()) return fail(500, says::not_saved);
    // The client chooses the id, so a request sent twice meets its own row and does not start the
    // job again.
    if (c.s.db->changes() == 0) return fail(409, "Задача с таким номером уже есть");
    // Keeps the 200 newest rows. Running jobs count among them but are not deleted, even when
    // older.
    c.s.db
        ->query(
            "DELETE FROM jobs WHERE account = ?1 AND state <> 'running' AND rowid NOT IN "
            "(SELECT rowid FROM jobs WHERE account = ?1 ORDER BY created DESC, rowid DESC LIMIT ?2)")
        .with(c.a.id, jobs_kept)
        .run();
    if (!tx.commit()) return fail(500, says::not_saved);
  }
  // Posted after the commit and with the lock released, so the worker can find the new row.
  if (!summary) post_jobs(c.s);
  return ok({{"ok", true}});
}

// Background jobs wait in their table for a worker of any process that shares it: each worker
// takes the oldest nobody has taken, passing over one another worker is taking that moment.
void run_jobs(Service& s) {
  // Keeps taking jobs until none is left, so one posted task may answer several rows and another
  // may find nothing to do.
  for (;;) {
    // Only the id is filled in; answer loads the profile itself, so the job uses the profile as it
    // stands when it runs.
    Account a;
    std::string id, asked;
    {
      auto lock = s.db->lock();
      Transaction tx(*s.db);
      {
        auto q = s.db->query(
            "SELECT account, id, ask FROM jobs WHERE state = 'running' AND taken IS NULL AND ask IS NOT NULL "
            "ORDER BY created LIMIT 1 FOR UPDATE SKIP LOCKED");
        if (!q.row()) return;
        a.id = q.integer(0);
        id = q.text(1);
        asked = q.text(2);
      }
      // The mark is committed before the model is asked. Otherwise the row would stay locked for
      // the whole answer, or another worker could take the same job.
      if (!s.db->query("UPDATE jobs SET taken = ? WHERE account = ? AND id = ?").with(now_ms(), a.id, id).run() ||
          !tx.commit())
        return;
    }
    auto ask = read_ask(json::parse(asked, nullptr, false));
    // Stands as the result when the stored request cannot be read, so the job ends as failed
    // instead of staying in progress.
    Reply r = fail(500, says::not_saved);
    if (platform::ok(ask)) {
      Ask job = platform::value(ask);
      job.variant = Variant::job;
      r = answer(s, a, job);
    }
    bool done = !r.failed();
    std::string text = done ? r.body["answer"].get<std::string>() : r.body["error"].get<std::string>();
    auto lock = s.db->lock();
    // The condition on the state leaves alone a job that was removed or marked interrupted while
    // the model was answering.
    s.db->query("UPDATE jobs SET state = ?, answer = ?, updated = ? WHERE account = ? AND id = ? AND state = 'running'")
        .with(done ? "done" : "failed", text, now_ms(), a.id, id)
        .run();
  }
}

// Captures the service by reference, so the service must outlive the workers' queue.
void post_jobs(Service& s) {
  s.workers.post([&s] { run_jobs(s); });
}

// Any kind other than device or transfer is treated as a job. A running job may be removed too:
// the worker's later update then finds no row.
Reply activity_remove(Call& c) {
  auto id = id_of(c.body);
  if (!id) return bad_field("id");
  if (!c.body.contains("kind") || !c.body["kind"].is_string()) return bad_field("kind");
  bool device = c.body["kind"] == "device";
  bool transfer = c.body["kind"] == "transfer";
  auto lock = c.s.db->lock();
  bool ran = device     ? c.s.db->query("DELETE FROM devices WHERE account = ? AND id = ?").with(c.a.id, *id).run()
             : transfer ? c.s.db->query("DELETE FROM transfers WHERE account = ? AND id = ?").with(c.a.id, *id).run()
                        : c.s.db->query("DELETE FROM jobs WHERE account = ? AND id = ?").with(c.a.id, *id).run();
  if (!ran) return fail(500, says::not_saved);
  if (c.s.db->changes() == 0) return fail(404, device ? "Устройство не найдено" : "Задача не найдена");
  return ok({{"ok", true}});
}

// A text for one registered device of the account; it lists it among its activity.
Reply activity_transfer(Call& c) {
  auto to = id_of(c.body, "to");
  if (!to) return bad_field("to");
  auto text = text_of(c.body, "text", 11000);
  if (!text) return fail(400, "Текст — от 1 до 11 000 знаков");
  std::string title = "Тави";
  if (c.body.contains("title") && !c.body["title"].is_null()) {
    auto t = text_of(c.body, "title", 80);
    if (!t) return bad_field("title");
    title = *t;
  }
  auto lock = c.s.db->lock();
  Transaction tx(*c.s.db);
  if (!hold_account(c.s, c.a.id)) return fail(500, says::not_saved);
  // Checked under the same hold as the count and the insert, so a text is not left for an id that
  // is not registered.
  auto known = c.s.db->query("SELECT 1 FROM devices WHERE account = ? AND id = ?").with(c.a.id, *to);
  if (!known.row()) return fail(404, "Устройство не найдено");
  auto count = c.s.db->query("SELECT COUNT(*) FROM transfers WHERE account = ?").with(c.a.id);
  if (!count.row()) return fail(500, says::not_saved);
  if (count.integer(0) >= transfers_max) return fail(429, "Передано уже 50 текстов. Убери прочитанные.");
  if (!c.s.db->query("INSERT INTO transfers(account, id, target, title, text, updated) VALUES(?,?,?,?,?,?)")
           .with(c.a.id, uuid(), *to, title, *text, now_ms())
           .run() ||
      !tx.commit())
    return fail(500, says::not_saved);
  return ok({{"ok", true}});
}

Reply memory_lookup(Call& c) {
  const json& b = c.body;
  if (!b.contains("text") || !b["text"].is_string()) return bad_field("text");
  std::string query = text::trim(b["text"].get<std::string>());
  if (query.empty() || text::length(query) > 400 || text::has_control(query)) return bad_field("text");
  std::string site;
  if (b.contains("site") && !b["site"].is_null()) {
    if (!b["site"].is_string()) return bad_field("site");
    site = b["site"];
    // An empty site is accepted and passed on like an absent one.
    if (!site.empty() && site != "youtube" && site != "rutube") return bad_field("site");
  }
  return c.s.search.lookup(query, site);
}

Reply catalog(Call& c) { return connectors::catalog(c.s, c.a, c.body); }
Reply rehearse(Call& c) { return connectors::rehearse(c.s, c.body); }

// Every action and sub-action the client sends; a row without a handler answers that the
// function is not available on this server yet.
struct Action {
  // A null `sub` makes the row answer the action whatever the body's own `action` field says. A
  // null `run` marks an action that is known but answered with 501.
  const char* name;
  const char* sub;
  Handler run;
};

// The first fitting row wins, so an action with a null `sub` must not also have rows with
// sub-actions below it. edit and update lead to the same handler.
const Action actions[] = {
    {"state", nullptr, state},
    {"profile", nullptr, profile},
    {"avatar", nullptr, avatar},
    {"models", nullptr, models},
    {"chat", nullptr, chat},
    {"memory", "list", memory_list},
    {"memory", "add", memory_add},
    {"memory", "edit", memory_edit},
    {"memory", "update", memory_edit},
    {"memory", "remove", memory_remove},
    {"memory", "clear", memory_clear},
    {"memory", "queue", memory_queue},
    {"memory", "jobs", memory_jobs},
    {"memory", "cancel", memory_cancel},
    {"memory", "next", memory_next},
    {"memory", "claim", memory_claim},
    {"memory", "finish", memory_finish},
    {"memory", "lookup", memory_lookup},
    {"memory", "fileList", file_list},
    {"memory", "fileStart", file_start},
    {"memory", "filePut", file_put},
    {"memory", "fileGet", file_get},
    {"memory", "fileDelete", file_delete},
    {"memory", "coreStats", core_stats},
    {"memory", "history65", history65},
    {"memory", "erase65", erase65},
    {"memory", "coreReport", core_report},
    {"memory", "guardStatus", guard_status},
    {"memory", "guardSetup", guard_setup},
    {"memory", "guardVerify", guard_verify},
    {"memory", "guardRevoke", guard_revoke},
    {"memory", "handoffSave", handoff_save},
    {"memory", "handoffLoad", handoff_load},
    {"memory", "handoffClear", handoff_clear},
    {"sync", "pull", sync_pull},
    {"sync", "push", sync_push},
    {"sync", "devices", sync_devices},
    {"sync", "pairCode", sync_pair_code},
    {"sync", "pair", sync_pair},
    {"sync", "unlink", sync_unlink},
    {"activity", "list", activity_list},
    {"activity", "device", activity_device},
    {"activity", "start", activity_start},
    {"activity", "remove", activity_remove},
    {"activity", "transfer", activity_transfer},
    {"catalog", nullptr, catalog},
    {"rehearse", nullptr, rehearse},
    {"save58", nullptr, nullptr},
};

}  // namespace

// Looks at the action name alone; a known action with an unknown sub-action still passes here and
// is refused by act.
bool known_action(std::string_view action) {
  for (auto& a : actions)
    if (action == a.name) return true;
  return false;
}

// The order of the checks decides the answer: an unknown action is 404 for everyone, a missing
// sign-in is 401, and an unknown sub-action shows as 404 only to a signed-in account.
Reply act(Service& s, const std::string& action, const json& body, const std::optional<Account>& account) {
  const Action* row = nullptr;
  bool known = false;
  for (auto& a : actions) {
    if (action != a.name) continue;
    known = true;
    if (!a.sub) {
      row = &a;
      break;
    }
    if (body.contains("action") && body["action"].is_string() && body["action"] == a.sub) {
      row = &a;
      break;
    }
  }
  if (!known) return fail(404, says::unknown_action);
  // Asking for the state while signed out is not an error: the empty answer tells the client that
  // no account is open.
  if (!account) return action == "state" ? ok() : fail(401, says::sign_in);
  if (!row) return fail(404, says::unknown_action);
  // The fields the client adds to every request.
  if (body.contains("pass68") && !body["pass68"].is_string() && !body["pass68"].is_null()) return bad_field("pass68");
  for (const char* f : {"workspace", "owner59"}) {
    if (!body.contains(f) || body[f].is_null()) continue;
    if (!body[f].is_string()) return bad_field(f);
    // The client names the account it believes it is working in. After a switch the request is
    // refused, so it does not act on the other account.
    if (body[f] != account->code) return fail(409, says::account_changed);
  }
  if (!row->run) return fail(501, says::not_yet);
  // guard may answer in the handler's place; this comes last, so only requests that would
  // otherwise run reach it.
  if (auto held = guard::hold(s, *account, action, body)) return *held;
  Call c{s, *account, body};
  return row->run(c);
}

void interrupt_jobs(Service& s) {
  // Alone on the store (always so on a SQLite file), what ran when the service stopped runs
  // nowhere now. Beside other processes the others' jobs and uploads are left alone: a job taken
  // longer ago than any answer may take was taken by a process that is gone, and the jobs nobody
  // took yet are taken now (uploads expire on their own).
  constexpr int64_t job_life = 15 * minute;
  int64_t now = now_ms();
  bool alone = s.db->others() == 0;
  {
    auto lock = s.db->lock();
    // A job nobody took has a NULL `taken`, which fails the comparison and so stays in line. At
    // minute 60, one taken at 44 is marked interrupted and one taken at 46 is left.
    if (!alone)
      s.db->query(
              "UPDATE jobs SET state = 'interrupted', answer = 'Сервис перезапустился до ответа', updated = ? WHERE "
              "state = 'running' AND taken < ?")
          .with(now, now - job_life)
          .run();
    else
      s.db->query(
              "UPDATE jobs SET state = 'interrupted', answer = 'Сервис перезапустился до ответа', updated = ? WHERE "
              "state = 'running'")
          .with(now)
          .run();
    if (alone) files::drop_unfinished(s);
  }
  // Comes after the block so the lock is free when a worker starts.
  if (!alone) post_jobs(s);
}

}  // namespace service
