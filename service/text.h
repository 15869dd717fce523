#pragma once
// UTF-8 text helpers for Russian and Latin text: lengths and cuts in characters, lower case,
// words, and the small text rules of the service (summaries, facts worth remembering).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace text {

// Characters (code points) in valid UTF-8.
size_t length(std::string_view s);
// The first n characters.
std::string cut(std::string_view s, size_t n);
// Lower case for Latin and Cyrillic letters; "ё" stays "ё".
std::string lower(std::string_view s);
// Trims white space (ASCII and no-break space) at both ends.
std::string trim(std::string_view s);
bool blank(std::string_view s);
// True when the text holds a control character other than tab and line breaks.
bool has_control(std::string_view s);

// Distinct lower-case runs of letters (Cyrillic, Latin) and digits of at least min_length
// characters, in order of first appearance. "ё" is folded to "е".
std::vector<std::string> words(std::string_view s, size_t min_length);

// Up to four of the most telling sentences, in text order, each on its own line after "• ".
std::string summary(std::string_view s);

// Statements about the writer worth remembering ("меня зовут…", "я работаю…"), at most three.
std::vector<std::string> facts(std::string_view message);

// A memory entry chosen for a question, with the reason shown to the user.
struct Pick {
  size_t index;
  std::string reason;
};
struct Entry {
  std::string text;
  bool manual;
};
// Up to `limit` entries for a question: those sharing words with it first (more shared words,
// then newer), then the newest manual entries. Entries are given newest first.
std::vector<Pick> pick(const std::vector<Entry>& entries, std::string_view question, size_t limit);

}  // namespace text
