#include "service/ledger.h"

namespace service::ledger {

namespace {

constexpr int64_t day = 24LL * 3600 * 1000;
constexpr int64_t kept = 30 * day;
constexpr int log_max = 500;  // finished jobs kept per account
constexpr int reports_a_day = 20;

bool word_of(const json& body, const char* field, size_t max, std::string& out) {
  if (!body.contains(field) || !body[field].is_string()) return false;
  out = body[field].get<std::string>();
  if (out.empty() || out.size() > max) return false;
  for (char c : out)
    if (!isalnum((unsigned char)c) && c != '.' && c != '-' && c != '_') return false;
  return true;
}

}  // namespace

void note(Service& s, int64_t account, const std::string& model, int64_t prompt_tokens, int64_t completion_tokens) {
  int64_t now = now_ms();
  s.db->query("INSERT INTO usage(account, at, model, p, c) VALUES(?,?,?,?,?)")
      .with(account, now, model, prompt_tokens, completion_tokens)
      .run();
  s.db->query("DELETE FROM usage WHERE account = ? AND at < ?").with(account, now - kept).run();
}

void finished(Service& s, int64_t account, const std::string& job) {
  int64_t now = now_ms();
  s.db->query(
          "INSERT INTO done_log(account, at, kind) SELECT account, ?, CASE WHEN file59 <> 0 THEN 'file' ELSE 'task' "
          "END "
          "FROM queue WHERE account = ? AND id = ?")
      .with(now, account, job)
      .run();
  s.db->query(
          "DELETE FROM done_log WHERE account = ?1 AND (at < ?2 OR rowid NOT IN "
          "(SELECT rowid FROM done_log WHERE account = ?1 ORDER BY at DESC, rowid DESC LIMIT ?3))")
      .with(account, now - kept, log_max)
      .run();
}

// The cost needs the operator's rates, which this service does not know: `rub` stays null.
Reply stats(Service& s, const Account& a, const json&) {
  json rows = json::array();
  auto lock = s.db->lock();
  auto q = s.db->query(
                   "SELECT model, COUNT(*), SUM(p), SUM(c) FROM usage WHERE account = ? AND at >= ? GROUP BY model "
                   "ORDER BY COUNT(*) DESC, model")
               .with(a.id, now_ms() - kept);
  while (q.row())
    rows.push_back(
        {{"model", q.text(0)}, {"n", q.integer(1)}, {"p", q.integer(2)}, {"c", q.integer(3)}, {"rub", nullptr}});
  if (q.failed()) return fail(500, "Не удалось загрузить расходы");
  return ok({{"rows", rows}});
}

Reply history(Service& s, const Account& a, const json&) {
  json rows = json::array();
  auto lock = s.db->lock();
  auto q = s.db->query("SELECT at, kind FROM done_log WHERE account = ? AND at >= ? ORDER BY at DESC, rowid DESC")
               .with(a.id, now_ms() - kept);
  while (q.row()) rows.push_back({{"at", q.integer(0)}, {"kind", q.text(1)}});
  if (q.failed()) return fail(500, "Не удалось загрузить историю");
  return ok({{"rows", rows}});
}

Reply erase(Service& s, const Account& a, const json&) {
  auto lock = s.db->lock();
  if (!s.db->query("DELETE FROM done_log WHERE account = ?").with(a.id).run()) return fail(500, says::not_saved);
  return ok({{"ok", true}});
}

Reply report(Service& s, const Account& a, const json& body) {
  std::string version, category, platform;
  if (!word_of(body, "version", 16, version)) return fail(400, "Неверное поле «version»");
  if (!word_of(body, "category", 16, category) ||
      (category != "chat" && category != "sync" && category != "ui" && category != "other"))
    return fail(400, "Неверное поле «category»");
  if (!word_of(body, "platform", 16, platform)) return fail(400, "Неверное поле «platform»");
  int64_t now = now_ms();
  auto lock = s.db->lock();
  s.db->query("DELETE FROM reports WHERE at < ?").with(now - kept).run();
  auto count = s.db->query("SELECT COUNT(*) FROM reports WHERE account = ? AND at >= ?").with(a.id, now - day);
  if (!count.row()) return fail(500, says::not_saved);
  if (count.integer(0) >= reports_a_day) return fail(429, "Сегодня уже отправлено 20 отчётов. Спасибо, мы их прочтём.");
  if (!s.db->query("INSERT INTO reports(account, at, version, category, platform) VALUES(?,?,?,?,?)")
           .with(a.id, now, version, category, platform)
           .run())
    return fail(500, says::not_saved);
  return ok({{"ok", true}});
}

}  // namespace service::ledger
