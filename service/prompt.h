#pragma once
// A `chat` request read into its variant, and the instructions the model gets for it.
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"
#include "service/models.h"
#include "service/reply.h"

namespace service {

enum class Variant { chat, quick, image, screen, writing, draft, job };

struct Ask {
  Variant variant = Variant::chat;
  std::string text;
  std::string image;
  std::string mode;     // auto, fast, deep, manual or empty
  std::string project;  // project context (JSON text) or empty
  std::string style;    // the chosen answer style sentence
  std::string writing;  // editor or plan
  int model = 0;
  bool is_private = false;
  bool assistant = false;
  std::vector<std::pair<std::string, std::string>> history;
};

// Checks the fields of a `chat` request; a wrong one fails with the message to answer.
platform::Result<Ask> read_ask(const json& body);

// Whether personal memory may shape this answer: not private, not a tool request, not in a
// project (its materials stand in for memory), and not asked "между нами".
bool uses_memory(const Ask& ask);

// The system prompt: who answers and how, the variant's rules, the profile's wishes and
// tone, the project's materials and the memory entries given.
std::string system_prompt(const Ask& ask, const json& profile, const std::vector<std::string>& facts);

Prompt prompt_for(const Ask& ask, const json& profile, const std::vector<std::string>& facts);

}  // namespace service
