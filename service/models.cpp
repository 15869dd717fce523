#include "service/models.h"

#include <httplib.h>

#include <algorithm>
#include <iostream>

#include "service/reply.h"
#include "service/text.h"

namespace service {

using json = nlohmann::json;

namespace {

// The catalogue's start models, in order of preference; then every index.
const int start_order[] = {0, 3, 1, 2, 18, 19, 20};

Completion failed(int status, const char* message) { return {"", status, message}; }

// The scripted backend counts tokens as a tokenizer roughly would: one per four bytes.
int64_t rough_tokens(const std::string& text) { return int64_t((text.size() + 3) / 4); }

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
      s.erase(open);
      break;
    }
    s.erase(open, close + 8 - open);
  }
  return text::trim(s);
}

}  // namespace

Models::Models(const Settings& settings)
    : table_(settings.models), backends_(settings.backends), scripted_(settings.scripted) {}

json Models::slots() const {
  json out = json::object();
  for (auto& m : table_) out[std::to_string(m.index)] = m.id;
  return out;
}

bool Models::vision() const {
  return std::any_of(table_.begin(), table_.end(), [](const Model& m) { return m.vision; });
}

const Model* Models::resolve(int index, bool image, bool fallback) const {
  auto find = [&](int i) -> const Model* {
    for (auto& m : table_)
      if (m.index == i && (!image || m.vision)) return &m;
    return nullptr;
  };
  if (auto m = find(index)) return m;
  if (!fallback && !image) return nullptr;
  for (int i : start_order)
    if (auto m = find(i)) return m;
  for (auto& m : table_)
    if (!image || m.vision) return &m;
  return nullptr;
}

void Models::add_replies(std::vector<std::string> answers) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& a : answers) replies_.push_back(std::move(a));
}

nlohmann::json Models::asked() const {
  std::lock_guard<std::mutex> lock(mutex_);
  nlohmann::json out = nlohmann::json::array();
  for (auto& [system, text] : asked_) out.push_back({{"system", system}, {"text", text}});
  return out;
}

Completion Models::scripted_answer(const Prompt& prompt) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Tests read back what the model was given, so memory and project context can be checked.
  asked_.emplace_back(prompt.system, prompt.text);
  if (asked_.size() > 20) asked_.pop_front();
  Completion c{replies_.empty() ? "Эхо: " + prompt.text : std::move(replies_.front())};
  if (!replies_.empty()) replies_.pop_front();
  c.prompt_tokens = rough_tokens(prompt.system) + rough_tokens(prompt.text);
  for (auto& [q, a] : prompt.history) c.prompt_tokens += rough_tokens(q) + rough_tokens(a);
  c.completion_tokens = rough_tokens(c.text);
  return c;
}

Completion Models::complete(const Model& model, const Prompt& prompt) {
  if (model.backend == "scripted") return scripted_answer(prompt);
  auto it = backends_.find(model.backend);
  if (it == backends_.end()) return failed(503, says::no_models);
  return chat_completions(it->second, model, prompt);
}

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
    messages.push_back({{"role", "user"},
                        {"content", json::array({{{"type", "text"}, {"text", prompt.text}},
                                                 {{"type", "image_url"}, {"image_url", {{"url", prompt.image}}}}})}});
  }
  json body = {{"model", model.id}, {"messages", messages}, {"stream", false}};
  if (backend.max_tokens > 0) body["max_tokens"] = backend.max_tokens;
  return body;
}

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
  if (path.size() < 17 || path.compare(path.size() - 17, 17, "/chat/completions") != 0) path += "/chat/completions";

  httplib::Client client(origin);
  client.set_connection_timeout(8);
  client.set_read_timeout(backend.timeout);
  client.set_write_timeout(60);
  httplib::Headers headers;
  if (!backend.key.empty()) headers.emplace("Authorization", "Bearer " + backend.key);
  std::string body = chat_request(model, backend, prompt).dump(-1, ' ', false, json::error_handler_t::replace);
  auto res = client.Post(path.c_str(), headers, body, "application/json");
  // Only the model and the outcome are logged, never the texts or the key.
  auto note = [&](const std::string& what) {
    std::cerr << "tavi-service: модель " << model.index << " (" << model.id << "): " << what << "\n";
  };
  if (!res) {
    note(httplib::to_string(res.error()));
    switch (res.error()) {
      case httplib::Error::Read: return failed(504, "Модель слишком долго отвечает. Попробуй ещё раз.");
      case httplib::Error::SSLServerVerification:
      case httplib::Error::SSLConnection:
        return failed(502, "Не удалось проверить защищённое соединение с сервером модели");
      default: return failed(502, "Сервер модели не отвечает. Проверь, что он запущен.");
    }
  }
  if (res->status != 200) {
    note("HTTP " + std::to_string(res->status));
    if (res->status == 401 || res->status == 403) return failed(502, "Сервер модели отклонил ключ доступа");
    if (res->status == 404) return failed(502, "Сервер модели не знает эту модель");
    if (res->status == 429) return failed(503, "Модель перегружена. Попробуй через минуту.");
    if (res->status == 400 || res->status == 413 || res->status == 422)
      return failed(502, "Модель не приняла запрос. Возможно, он слишком длинный.");
    return failed(502, "Сервер модели ответил ошибкой. Попробуй позже.");
  }
  auto parsed = json::parse(res->body, nullptr, false);
  std::string answer = parsed.is_discarded() ? "" : answer_text(parsed);
  if (answer.empty()) {
    note(parsed.is_discarded() ? "ответ не JSON" : "пустой ответ");
    return failed(502, "Модель вернула пустой ответ. Попробуй ещё раз.");
  }
  Completion done{answer};
  if (parsed.contains("usage")) {
    done.prompt_tokens = count_of(parsed["usage"], "prompt_tokens");
    done.completion_tokens = count_of(parsed["usage"], "completion_tokens");
  }
  return done;
}

}  // namespace service
