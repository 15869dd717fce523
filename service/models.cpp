/*
 * Picks a model for a request and gets an answer from it, either from a scripted queue or over
 * HTTP from a chat completions backend. A caller resolves an index to a model and passes it to
 * complete, which chooses the route; the HTTP route builds the JSON body, reads the reply as an
 * event stream or as one JSON document, and strips reasoning from the text. Failures come back as
 * a Completion with a status and a user-facing message. Scripted state lives in the store when
 * there is one, else in memory under the mutex.
 */
#include "service/models.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <iostream>

#include "service/metrics.h"
#include "service/reply.h"
#include "service/store.h"
#include "service/text.h"

namespace service {

using json = nlohmann::json;

namespace {

// The catalogue's start models, in order of preference; then every index.
const int start_order[] = {0, 3, 1, 2, 18, 19, 20};

// The text is left empty and the token counts are not set, so a failed call reports no usage.
Completion failed(int status, const char* message) { return {"", status, message}; }

// An answer is text: more than this from a backend is a fault, not a longer answer.
constexpr size_t answer_bytes_limit = 16 << 20;

const char* const slow = "Модель слишком долго отвечает. Попробуй ещё раз.";
const char* const server_failed = "Сервер модели ответил ошибкой. Попробуй позже.";
const char* const empty_answer = "Модель вернула пустой ответ. Попробуй ещё раз.";

// The scripted backend counts tokens as a tokenizer roughly would: one per four bytes.
int64_t rough_tokens(const std::string& text) { return int64_t((text.size() + 3) / 4); }

// Missing, non-integer and negative counts all become 0, so a backend's odd usage block cannot
// lower a total.
int64_t count_of(const json& usage, const char* field) {
  if (!usage.is_object() || !usage.contains(field) || !usage[field].is_number_integer()) return 0;
  return std::max<int64_t>(0, usage[field].get<int64_t>());
}

// <think>…</think> blocks that reasoning models put before the answer.
std::string without_reasoning(std::string s) {
  for (;;) {
    auto open = s.find("<think>");
    if (open == std::string::npos) break;
    auto close = s.find("</think>", open);
    if (close == std::string::npos) {
      // A block that never closes swallows the rest: the model was cut off while still reasoning,
      // so nothing after the tag is an answer.
      s.erase(open);
      break;
    }
    // The 8 is the length of the closing tag. In "<think>a</think>b" open is 0 and close is 8, so
    // 16 characters go and "b" remains.
    s.erase(open, close + 8 - open);
  }
  return text::trim(s);
}

}  // namespace

Models::Models(const Settings& settings)
    : table_(settings.models), backends_(settings.backends), scripted_(settings.scripted) {}

json Models::slots() const {
  json out = json::object();
  // Keys are the indexes as decimal strings, because JSON object keys cannot be numbers.
  for (auto& m : table_) out[std::to_string(m.index)] = m.id;
  return out;
}

bool Models::vision() const {
  return std::any_of(table_.begin(), table_.end(), [](const Model& m) { return m.vision; });
}

// Tries the exact index first, then start_order, then the table in its own order, and returns null
// when nothing fits. The pointer refers into table_, so it must not outlive this object.
const Model* Models::resolve(int index, bool image, bool fallback) const {
  auto find = [&](int i) -> const Model* {
    for (auto& m : table_)
      if (m.index == i && (!image || m.vision)) return &m;
    return nullptr;
  };
  if (auto m = find(index)) return m;
  // An image request goes on to look for another model even when fallback is false, since the
  // chosen one may simply lack vision. A text request without fallback stops here.
  if (!fallback && !image) return nullptr;
  for (int i : start_order)
    if (auto m = find(i)) return m;
  for (auto& m : table_)
    if (!image || m.vision) return &m;
  return nullptr;
}

// With a store, the queue and what was asked live in the database, so every process of a
// shared store answers from the same queue.
bool Models::add_replies(std::vector<std::string> answers) {
  if (store_) {
    auto hold = store_->lock();
    // The commit is reached only after every insert has succeeded; the first failing one returns
    // false without it.
    Transaction tx(*store_);
    for (auto& a : answers)
      if (!store_->query("INSERT INTO scripted_replies(answer) VALUES(?)").with(a).run()) return false;
    return tx.commit();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& a : answers) replies_.push_back(std::move(a));
  return true;
}

nlohmann::json Models::asked() const {
  nlohmann::json out = nlohmann::json::array();
  if (store_) {
    auto hold = store_->lock();
    auto q = store_->query("SELECT system, text FROM scripted_asked ORDER BY id");
    while (q.row()) out.push_back({{"system", q.text(0)}, {"text", q.text(1)}});
    return out;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [system, text] : asked_) out.push_back({{"system", system}, {"text", text}});
  return out;
}

// Records the prompt, then answers with the oldest queued reply or, when there is none, echoes the
// prompt text. Both storage branches keep the latest 20 prompts.
Completion Models::scripted_answer(const Prompt& prompt) {
  constexpr int asked_kept = 20;
  Completion c;
  if (store_) {
    auto hold = store_->lock();
    Transaction tx(*store_);
    store_->query("INSERT INTO scripted_asked(system, text) VALUES(?, ?)").with(prompt.system, prompt.text).run();
    // Trims by id rather than by counting rows: with a highest id of 50, ids up to 30 go and 31 to
    // 50 stay.
    store_->query("DELETE FROM scripted_asked WHERE id <= (SELECT MAX(id) FROM scripted_asked) - ?")
        .with(asked_kept)
        .run();
    // Each queued reply answers once, whichever process asks.
    auto next = store_->query(
        "DELETE FROM scripted_replies WHERE id = "
        "(SELECT id FROM scripted_replies ORDER BY id LIMIT 1 FOR UPDATE SKIP LOCKED) RETURNING answer");
    c.text = next.row() ? next.text(0) : "Эхо: " + prompt.text;
    next.run();
    tx.commit();
  } else {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tests read back what the model was given, so memory and project context can be checked.
    asked_.emplace_back(prompt.system, prompt.text);
    // One prompt is added per call, so removing one is enough to return to the limit.
    if (asked_.size() > asked_kept) asked_.pop_front();
    // The reply is moved out before its element is popped. Moving leaves the queue's size alone,
    // so the second emptiness check still sees the used element.
    c.text = replies_.empty() ? "Эхо: " + prompt.text : std::move(replies_.front());
    if (!replies_.empty()) replies_.pop_front();
  }
  // Each piece is rounded up on its own, so a 5-byte text counts as 2 tokens and an empty one as
  // 0.
  c.prompt_tokens = rough_tokens(prompt.system) + rough_tokens(prompt.text);
  for (auto& [q, a] : prompt.history) c.prompt_tokens += rough_tokens(q) + rough_tokens(a);
  c.completion_tokens = rough_tokens(c.text);
  return c;
}

Completion Models::complete(const Model& model, const Prompt& prompt) {
  // Checked before the lookup, so the scripted route needs no entry in backends_.
  if (model.backend == "scripted") return scripted_answer(prompt);
  auto it = backends_.find(model.backend);
  if (it == backends_.end()) return failed(503, says::no_models);
  return chat_completions(it->second, model, prompt);
}

// The order of messages matters to the model: system text first, then past question and answer
// pairs, and the current question last.
json chat_request(const Model& model, const Backend& backend, const Prompt& prompt) {
  json messages = json::array();
  if (!prompt.system.empty()) messages.push_back({{"role", "system"}, {"content", prompt.system}});
  for (auto& [q, a] : prompt.history) {
    messages.push_back({{"role", "user"}, {"content", q}});
    messages.push_back({{"role", "assistant"}, {"content", a}});
  }
  if (prompt.image.empty()) {
    messages.push_back({{"role", "user"}, {"content", prompt.text}});
  } else {
    // With an image the content becomes a list of parts. prompt.image is passed on as the url
    // unchanged, so it must already be in a form the backend accepts there.
    messages.push_back({{"role", "user"},
                        {"content", json::array({{{"type", "text"}, {"text", prompt.text}},
                                                 {{"type", "image_url"}, {"image_url", {{"url", prompt.image}}}}})}});
  }
  json body = {{"model", model.id}, {"messages", messages}, {"stream", backend.stream}};
  // The token counts come in a last event only when asked for.
  if (backend.stream) body["stream_options"] = {{"include_usage", true}};
  // A limit of 0 or below is left out of the body, which leaves the length to the backend's
  // default.
  if (backend.max_tokens > 0) body["max_tokens"] = backend.max_tokens;
  return body;
}

// Takes bytes however the network split them: an unfinished line waits in line_ for the next call.
// Returns false once a fault is set, which makes the receiver in chat_completions stop the
// transfer.
bool ChatStream::feed(std::string_view bytes) {
  for (char c : bytes) {
    if (fault_ != Fault::none) return false;
    // In a CRLF pair the CR has already ended the line, so the LF is skipped; otherwise it would
    // count as a blank line and end the event early. The flag is a member because the pair may be
    // split between two calls.
    if (c == '\n' && after_cr_) {
      after_cr_ = false;
      continue;
    }
    after_cr_ = c == '\r';
    if (c == '\r' || c == '\n') {
      line(line_);
      line_.clear();
    } else {
      line_ += c;
    }
  }
  return fault_ == Fault::none;
}

bool ChatStream::complete() {
  // A last event may end with the stream rather than with a blank line.
  if (!line_.empty()) line(line_);
  line_.clear();
  dispatch();
  // Either the [DONE] mark or a finish reason proves the answer reached its end, since not every
  // backend needs to send both.
  return fault_ == Fault::none && (done_ || finished_);
}

void ChatStream::line(std::string_view l) {
  // A blank line closes the event gathered so far.
  if (l.empty()) return dispatch();
  // A line starting with a colon is a comment in the event stream format, often sent only to keep
  // the connection alive.
  if (l[0] == ':') return;
  auto colon = l.find(':');
  std::string_view field = l.substr(0, colon);
  std::string_view value = colon == std::string_view::npos ? "" : l.substr(colon + 1);
  // Only one space after the colon belongs to the format; further ones are part of the value.
  if (!value.empty() && value[0] == ' ') value.remove_prefix(1);
  if (field == "data") {
    // Several data lines of one event are joined with a newline, so JSON spread over lines is
    // parsed as a whole.
    if (has_data_) data_ += '\n';
    data_.append(value);
    has_data_ = true;
  } else if (field == "event") {
    event_ = value;
  }
}

void ChatStream::dispatch() {
  // The event name is read and cleared first, so it cannot leak into the next event. An error
  // event is a fault with or without data.
  bool error_event = event_ == "error";
  event_.clear();
  if (!has_data_) {
    if (error_event) fault_ = Fault::error;
    return;
  }
  has_data_ = false;
  std::string data = std::move(data_);
  data_.clear();
  if (error_event) {
    fault_ = Fault::error;
    return;
  }
  // Whatever follows [DONE] is ignored, so trailing events can neither add text nor cause a parse
  // fault.
  if (done_) return;
  take(data);
}

void ChatStream::take(const std::string& data) {
  ++events_;
  // Tested before parsing, because this end mark is not valid JSON and would be taken for a
  // malformed event.
  if (data == "[DONE]") {
    done_ = true;
    return;
  }
  auto j = json::parse(data, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    fault_ = Fault::malformed;
    return;
  }
  // A null error field is accepted as no error.
  if (j.contains("error") && !j["error"].is_null()) {
    fault_ = Fault::error;
    return;
  }
  // Usage is read before the choices check, because the event that carries it may have an empty
  // choices list. Counts are replaced, not added, so the last usage block wins.
  if (j.contains("usage") && j["usage"].is_object()) {
    prompt_tokens_ = count_of(j["usage"], "prompt_tokens");
    completion_tokens_ = count_of(j["usage"], "completion_tokens");
  }
  if (!j.contains("choices") || !j["choices"].is_array() || j["choices"].empty()) return;
  const json& choice = j["choices"][0];
  if (!choice.is_object()) return;
  if (choice.contains("delta") && choice["delta"].is_object()) {
    // Deltas without content, or with null as in a first event carrying only the role, add no
    // text. The reference keeps the temporary returned by value alive.
    const json& content = choice["delta"].value("content", json());
    if (content.is_string()) text_ += content.get_ref<const std::string&>();
  }
  // The reason is null until the last piece, so only a string marks the end.
  if (choice.contains("finish_reason") && choice["finish_reason"].is_string()) finished_ = true;
}

// Reads the first choice of a non-streamed reply, whose content may be a string or a list of
// parts; only text parts are joined. An unexpected shape yields an empty string, which the caller
// reports as an empty answer.
std::string answer_text(const json& response) {
  if (!response.is_object() || !response.contains("choices") || !response["choices"].is_array() ||
      response["choices"].empty())
    return "";
  const json& choice = response["choices"][0];
  if (!choice.is_object() || !choice.contains("message") || !choice["message"].is_object()) return "";
  const json& content = choice["message"].value("content", json());
  std::string out;
  if (content.is_string()) {
    out = content.get<std::string>();
  } else if (content.is_array()) {
    for (auto& part : content)
      if (part.is_object() && part.value("type", "") == "text" && part.contains("text") && part["text"].is_string())
        out += part["text"].get<std::string>();
  }
  return without_reasoning(out);
}

Completion Models::chat_completions(const Backend& backend, const Model& model, const Prompt& prompt) {
  auto scheme_end = backend.base.find("://");
  auto path_start = backend.base.find('/', scheme_end + 3);
  std::string origin = backend.base.substr(0, path_start);
  std::string path = path_start == std::string::npos ? "" : backend.base.substr(path_start);
  while (!path.empty() && path.back() == '/') path.pop_back();
  // A base that already names the full endpoint is left as it is; 17 is the length of that ending.
  if (path.size() < 17 || path.compare(path.size() - 17, 17, "/chat/completions") != 0) path += "/chat/completions";

  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  auto seconds_since = [](clock::time_point t) { return std::chrono::duration<double>(clock::now() - t).count(); };
  // Only the model and the outcome are logged, never the texts or the key.
  auto note = [&](const std::string& what) {
    std::cerr << "tavi-service: модель " << model.index << " (" << model.id << "): " << what << "\n";
  };

  httplib::Client client(origin);
  client.set_connection_timeout(8);
  // Each read waits at most this long: a streamed answer may take longer as a whole, as long
  // as the backend keeps sending.
  client.set_read_timeout(backend.timeout);
  client.set_write_timeout(60);

  httplib::Request req;
  req.method = "POST";
  req.path = path;
  if (!backend.key.empty()) req.set_header("Authorization", "Bearer " + backend.key);
  req.set_header("Content-Type", "application/json");
  // Invalid UTF-8 in a prompt is replaced while dumping; with the default strict handler the dump
  // would throw.
  req.body = chat_request(model, backend, prompt).dump(-1, ' ', false, json::error_handler_t::replace);

  int status = 0;
  bool events = false;
  // The first byte of the body: a streaming server sends its head at once, its first word
  // only once the model has read the prompt.
  double first_byte = -1, headers_at = -1;
  auto last_byte = start;
  size_t received = 0;
  bool too_big = false;
  std::string plain;
  ChatStream stream;
  // Runs once the head has arrived and before the body, so the receiver below can rely on status
  // and events.
  req.response_handler = [&](const httplib::Response& r) {
    status = r.status;
    headers_at = seconds_since(start);
    last_byte = clock::now();
    // A backend that does not stream answers one JSON body whatever it was asked.
    events = r.get_header_value("Content-Type").rfind("text/event-stream", 0) == 0;
    return true;
  };
  req.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t) {
    last_byte = clock::now();
    if (first_byte < 0) first_byte = seconds_since(start);
    received += n;
    // The limit covers all bytes received, including event framing and error bodies, not just the
    // answer's text.
    if (received > answer_bytes_limit) {
      too_big = true;
      return false;
    }
    // The body of an error reply is read and dropped. Returning false instead would cancel the
    // request and hide the status behind a transport error.
    if (status != 200) return true;
    if (events) return stream.feed(std::string_view(data, n));
    plain.append(data, n);
    return true;
  };
  auto res = client.send(req);

  // Each way out after the request goes through here, so a call is recorded once. Without a body
  // byte the time of the head is used; if that never came either, the value stays -1 and no
  // first-byte time is observed.
  auto done = [&](Completion c) {
    metrics::registry().model(c.ok() ? 200 : c.status, seconds_since(start), first_byte < 0 ? headers_at : first_byte);
    return c;
  };
  // This check and the stream fault check come before the one on res: both conditions cancel the
  // transfer, which would otherwise be reported as a server that does not answer.
  if (too_big) {
    note("ответ больше " + std::to_string(answer_bytes_limit >> 20) + " МБ");
    return done(failed(502, server_failed));
  }
  if (stream.fault() != ChatStream::Fault::none) {
    note(stream.fault() == ChatStream::Fault::error ? "ошибка посреди ответа" : "событие не JSON");
    return done(failed(502, server_failed));
  }
  if (!res) {
    note(httplib::to_string(res.error()));
    switch (res.error()) {
      // last_byte starts at the beginning of the call, so silence before the head counts too. With
      // a timeout of 60, a read failing after 59.6 s of silence gives 504, and one failing after 2
      // s gives 502.
      case httplib::Error::Read:
        // The same error for a silent backend and a dropped connection; the clock tells them apart.
        if (seconds_since(last_byte) + 0.5 >= backend.timeout) return done(failed(504, slow));
        return done(failed(502, server_failed));
      case httplib::Error::SSLServerVerification:
      case httplib::Error::SSLConnection:
        return done(failed(502, "Не удалось проверить защищённое соединение с сервером модели"));
      default: return done(failed(502, "Сервер модели не отвечает. Проверь, что он запущен."));
    }
  }
  // The backend's status is translated, not passed on: a 401 here concerns the service's own key,
  // not the user's sign-in, so it becomes 502.
  if (status != 200) {
    note("HTTP " + std::to_string(status));
    if (status == 401 || status == 403) return done(failed(502, "Сервер модели отклонил ключ доступа"));
    if (status == 404) return done(failed(502, "Сервер модели не знает эту модель"));
    if (status == 429) return done(failed(503, "Модель перегружена. Попробуй через минуту."));
    if (status == 400 || status == 413 || status == 422)
      return done(failed(502, "Модель не приняла запрос. Возможно, он слишком длинный."));
    return done(failed(502, server_failed));
  }
  Completion answer;
  if (events) {
    // A stream that stops before its end is a cut answer, never a short one.
    if (!stream.complete()) {
      note(stream.fault() == ChatStream::Fault::none ? "ответ оборван" : "событие не JSON");
      return done(failed(502, server_failed));
    }
    answer.text = without_reasoning(stream.text());
    answer.prompt_tokens = stream.prompt_tokens();
    answer.completion_tokens = stream.completion_tokens();
  } else {
    auto parsed = json::parse(plain, nullptr, false);
    if (!parsed.is_discarded()) answer.text = answer_text(parsed);
    if (answer.text.empty()) note(parsed.is_discarded() ? "ответ не JSON" : "пустой ответ");
    // Valid JSON that is not an object is fine here, as contains then returns false.
    if (!parsed.is_discarded() && parsed.contains("usage")) {
      answer.prompt_tokens = count_of(parsed["usage"], "prompt_tokens");
      answer.completion_tokens = count_of(parsed["usage"], "completion_tokens");
    }
  }
  // Text that was nothing but reasoning is also empty by now and is reported as a failure.
  if (answer.text.empty()) {
    if (events) note("пустой ответ");
    return done(failed(502, empty_answer));
  }
  return done(answer);
}

}  // namespace service
