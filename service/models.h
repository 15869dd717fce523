#pragma once
// The catalogue indexes the service serves and the backends that answer for them: an
// OpenAI-compatible Chat Completions endpoint, or the scripted backend for tests and demos.
#include <cstdint>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/settings.h"

namespace service {

class Db;

struct Prompt {
  std::string system;
  std::vector<std::pair<std::string, std::string>> history;  // [question, answer]
  std::string text;
  std::string image;  // a data address, or empty
};

struct Completion {
  std::string text;
  int status = 0;  // 0: answered; else the HTTP status the service answers with
  std::string error;
  int64_t prompt_tokens = 0;  // as the backend counted them
  int64_t completion_tokens = 0;
  bool ok() const { return status == 0; }
};

class Models {
 public:
  explicit Models(const Settings& settings);

  // Index (as a string) → model id, for the `models` action.
  nlohmann::json slots() const;
  bool any() const { return !table_.empty(); }
  bool vision() const;
  bool scripted() const { return scripted_; }

  // The model that answers `index`; with an image only a model that sees. When the index is
  // not served and `fallback` is set, the first served model in the catalogue's start order.
  const Model* resolve(int index, bool image, bool fallback) const;

  Completion complete(const Model& model, const Prompt& prompt);

  // The scripted backend's queue of replies; false when the store failed.
  bool add_replies(std::vector<std::string> answers);
  // Keeps the scripted queue in `db` rather than in this process.
  void keep_in(Db& db) { store_ = &db; }
  // What the scripted backend was last asked, oldest first: {system, text} each.
  nlohmann::json asked() const;

 private:
  Completion chat_completions(const Backend& backend, const Model& model, const Prompt& prompt);
  Completion scripted_answer(const Prompt& prompt);

  std::vector<Model> table_;
  std::map<std::string, Backend> backends_;
  bool scripted_;
  Db* store_ = nullptr;
  mutable std::mutex mutex_;
  std::deque<std::string> replies_;
  std::deque<std::pair<std::string, std::string>> asked_;
};

// A streamed Chat Completions answer read as its server-sent events arrive: lines end with CR,
// LF or CRLF, wherever the bytes are split; comments and fields other than `data` and `event`
// are skipped; the data lines of one event are joined; `data: [DONE]` ends the answer.
class ChatStream {
 public:
  enum class Fault { none, malformed, error };

  // False once the stream is broken: an event that is not a JSON object, or an error event.
  bool feed(std::string_view bytes);
  // At the end of the bytes: whether the answer came whole ([DONE], or a finish reason).
  bool complete();
  Fault fault() const { return fault_; }
  // The answer text as it came, reasoning blocks included.
  const std::string& text() const { return text_; }
  int64_t prompt_tokens() const { return prompt_tokens_; }
  int64_t completion_tokens() const { return completion_tokens_; }
  size_t events() const { return events_; }

 private:
  void line(std::string_view l);
  void dispatch();
  void take(const std::string& data);

  std::string line_;
  bool after_cr_ = false;
  std::string data_;
  bool has_data_ = false;
  std::string event_;
  std::string text_;
  int64_t prompt_tokens_ = 0;
  int64_t completion_tokens_ = 0;
  size_t events_ = 0;
  bool done_ = false;
  bool finished_ = false;
  Fault fault_ = Fault::none;
};

// The request body sent to a Chat Completions endpoint.
nlohmann::json chat_request(const Model& model, const Backend& backend, const Prompt& prompt);
// The answer text of a Chat Completions response, reasoning blocks removed; empty when none.
std::string answer_text(const nlohmann::json& response);

}  // namespace service
