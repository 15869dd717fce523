/*
 * Decodes UTF-8 into code points, works on those with plain range tests for ASCII and Cyrillic
 * letters, and encodes the result again; length() and cut() count lead bytes directly and skip the
 * decoding. Two helpers carry the larger functions: one splits text into trimmed sentences, the
 * other into distinct folded words. From these are built a summary chosen by word frequency, a
 * filter that keeps short statements about the writer, and a ranking of stored entries against a
 * question. Nothing but constant tables lasts between calls.
 */
#include "service/text.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace text {

namespace {

// A byte that cannot start a sequence, or a sequence cut off by the end, gives U+FFFD and decoding
// resumes one byte later, so the loop moves forward on any input. "ё" is D1 91: 0x11 shifted left
// by 6, plus 0x11, is 0x451.
std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) {
      out += U'\uFFFD';
      ++i;
      continue;
    }
    char32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out += cp;
    i += n;
  }
  return out;
}

std::string encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (char32_t cp : s) {
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// Basic Cyrillic capitals lie 0x20 below their small letters, the row with "Ё" 0x50 below: 0x401
// becomes 0x451. Anything outside these ranges is returned unchanged.
char32_t lower_cp(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  return c;
}

char32_t upper_cp(char32_t c) {
  if (c >= U'a' && c <= U'z') return c - 32;
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}

bool letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= 0x400 && c <= 0x4FF); }
bool digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool space(char32_t c) {
  return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\f' || c == U'\v' || c == 0xA0;
}

std::u32string trim32(std::u32string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && space(s[a])) ++a;
  while (b > a && space(s[b - 1])) --b;
  return std::u32string(s.substr(a, b - a));
}

// Lower-case words with "ё" folded, each once, in order.
std::vector<std::u32string> words32(std::u32string_view s, size_t min_length) {
  std::vector<std::u32string> out;
  std::set<std::u32string> seen;
  std::u32string cur;
  auto flush = [&] {
    if (cur.size() >= min_length && seen.insert(cur).second) out.push_back(cur);
    cur.clear();
  };
  for (char32_t c : s) {
    if (letter(c) || digit(c)) {
      c = lower_cp(c);
      cur += c == U'ё' ? U'е' : c;
    } else {
      flush();
    }
  }
  flush();
  return out;
}

struct Sentence {
  std::u32string text;  // trimmed
  char32_t end = 0;     // '.', '!', '?', or 0 at a line break or the end
};

// Split after ".", "!" or "?" followed by white space, and at line breaks.
std::vector<Sentence> sentences(std::u32string_view s) {
  std::vector<Sentence> out;
  std::u32string cur;
  auto flush = [&](char32_t end) {
    auto t = trim32(cur);
    if (!t.empty()) out.push_back({t, end});
    cur.clear();
  };
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c == U'\n' || c == U'\r') {
      flush(0);
      continue;
    }
    cur += c;
    // The white space after the mark is required, so "3.14" stays whole. A mark at the very end of
    // the text is left to the block after the loop.
    if ((c == U'.' || c == U'!' || c == U'?') && i + 1 < s.size() && space(s[i + 1])) flush(c);
  }
  if (!cur.empty()) {
    char32_t last = trim32(cur).empty() ? 0 : trim32(cur).back();
    flush(last == U'.' || last == U'!' || last == U'?' ? last : 0);
  }
  return out;
}

bool starts_with(std::u32string_view s, std::u32string_view p) { return s.substr(0, p.size()) == p; }
bool contains(std::u32string_view s, std::u32string_view p) { return s.find(p) != std::u32string_view::npos; }

std::u32string lower32(std::u32string_view s) {
  std::u32string out(s);
  for (auto& c : out) c = lower_cp(c);
  return out;
}

}  // namespace

size_t length(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Stops at the first byte of character n + 1, so no character is split: cut("да", 1) meets the
// lead byte of "а" at index 2 and returns the two bytes of "д".
std::string cut(std::string_view s, size_t n) {
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (chars == n) return std::string(s.substr(0, i));
      ++chars;
    }
  }
  return std::string(s);
}

std::string lower(std::string_view s) {
  auto u = decode(s);
  for (auto& c : u) c = lower_cp(c);
  return encode(u);
}

std::string trim(std::string_view s) { return encode(trim32(decode(s))); }

bool blank(std::string_view s) { return trim32(decode(s)).empty(); }

// Works on code points, because the bytes 0x80 to 0x9F also occur inside ordinary Cyrillic
// letters.
bool has_control(std::string_view s) {
  for (char32_t c : decode(s))
    if ((c < 0x20 && c != U'\t' && c != U'\n' && c != U'\r') || (c >= 0x7F && c <= 0x9F)) return true;
  return false;
}

std::vector<std::string> words(std::string_view s, size_t min_length) {
  std::vector<std::string> out;
  for (auto& w : words32(decode(s), min_length)) out.push_back(encode(w));
  return out;
}

// A word weighs as much as the number of sentences holding it, and a sentence scores the sum of
// its weights over the square root of its length, so length alone counts for less. In "Сервер
// упал. Сервер снова работает." the first scores 3/√12 = 0.87 and the second 4/√22 = 0.85.
std::string summary(std::string_view s) {
  auto list = sentences(decode(s));
  std::vector<std::vector<std::u32string>> sentence_words;
  std::map<std::u32string, int> weight;
  for (auto& sentence : list) {
    sentence_words.push_back(words32(sentence.text, 4));
    for (auto& w : sentence_words.back()) ++weight[w];
  }
  std::vector<std::pair<double, size_t>> scored;
  for (size_t i = 0; i < list.size(); ++i) {
    double sum = 0;
    for (auto& w : sentence_words[i]) sum += weight[w];
    scored.emplace_back(sum / std::sqrt(double(list[i].text.size())), i);
  }
  // On equal scores the earlier sentence stays ahead. The four best are then put back in text
  // order by index.
  std::stable_sort(scored.begin(), scored.end(), [](auto& a, auto& b) { return a.first > b.first; });
  if (scored.size() > 4) scored.resize(4);
  std::vector<size_t> chosen;
  for (auto& [score, i] : scored) chosen.push_back(i);
  std::sort(chosen.begin(), chosen.end());
  std::string out;
  for (size_t i : chosen) {
    if (!out.empty()) out += "\n";
    out += "• " + encode(list[i].text);
  }
  return out;
}

// Keeps a sentence when it begins with one of the openings, is no question, has at most 300
// characters and shows no sign of a secret. The tests use a lower-case copy; the stored fact comes
// from the original text.
std::vector<std::string> facts(std::string_view message) {
  static const std::u32string openings[] = {
      U"меня зовут ",
      U"я живу ",
      U"я работаю ",
      U"я учусь ",
      U"я люблю ",
      U"я не люблю ",
      U"я предпочитаю ",
      U"мне нравится ",
      U"мне не нравится ",
      U"у меня есть ",
      U"я веду ",
      U"я занимаюсь ",
      U"моя цель ",
      U"я хочу научиться ",
      U"я родился ",
      U"я родилась ",
      U"мой день рождения ",
      U"я из ",
      U"я по профессии ",
      U"я пишу на ",
      U"у меня аллергия ",
  };
  // Secrets never go into memory, even when phrased as a statement.
  static const std::u32string secrets[] = {U"парол", U"пин-код", U"пинкод", U"код ", U"cvv", U"карт"};
  std::vector<std::string> out;
  for (auto& sentence : sentences(decode(message))) {
    if (out.size() == 3) break;
    if (sentence.end == U'?' || sentence.text.size() > 300) continue;
    auto low = lower32(sentence.text);
    bool opens = std::any_of(std::begin(openings), std::end(openings), [&](auto& o) { return starts_with(low, o); });
    if (!opens) continue;
    // The fragments match anywhere in the sentence, so "я люблю картины" is dropped as well,
    // because of "карт".
    bool secret = std::any_of(std::begin(secrets), std::end(secrets), [&](auto& w) { return contains(low, w); });
    int run = 0, longest = 0;
    // run is the length of the current run of digits and longest the greatest so far: a year such
    // as 1990 passes, six digits in a row drop the sentence.
    for (char32_t c : low) longest = std::max(longest, run = digit(c) ? run + 1 : 0);
    if (secret || longest >= 6) continue;
    std::u32string t = sentence.text;
    while (!t.empty() && (t.back() == U'.' || t.back() == U'!' || t.back() == U',' || t.back() == U';')) t.pop_back();
    t = trim32(t);
    if (t.empty()) continue;
    t[0] = upper_cp(t[0]);
    out.push_back(encode(t));
  }
  return out;
}

std::vector<Pick> pick(const std::vector<Entry>& entries, std::string_view question, size_t limit) {
  // Stems are the first five letters; a four-letter word ("сайт") matches its longer forms
  // ("сайта"), whose stems it begins.
  auto stem = [](const std::u32string& w) { return w.substr(0, 5); };
  std::set<std::u32string> asked;
  for (auto& w : words32(decode(question), 4)) asked.insert(stem(w));
  // Stems here have four or five letters. An entry's "сайт" finds an asked "сайта" through
  // lower_bound, since words beginning with it sort directly after it; an entry's "сайта" finds an
  // asked "сайт" by its first four letters.
  auto shares = [&](const std::u32string& s) {
    if (asked.count(s)) return true;
    if (s.size() == 4) {
      auto it = asked.lower_bound(s);
      return it != asked.end() && it->compare(0, 4, s) == 0;
    }
    return asked.count(s.substr(0, 4)) > 0;
  };
  struct Match {
    size_t index;
    size_t score;
    std::vector<std::u32string> shared;
  };
  std::vector<Match> matches;
  for (size_t i = 0; i < entries.size(); ++i) {
    Match m{i, 0, {}};
    std::set<std::u32string> counted;
    for (auto& w : words32(decode(entries[i].text), 4)) {
      // A stem counts once per entry: "сервер" and "сервера" both give "серве" and together add 1.
      if (shares(stem(w)) && counted.insert(stem(w)).second) {
        ++m.score;
        m.shared.push_back(w);
      }
    }
    if (m.score) matches.push_back(std::move(m));
  }
  // The stable sort keeps the given order, newest first, among equal scores.
  std::stable_sort(matches.begin(), matches.end(), [](auto& a, auto& b) { return a.score > b.score; });
  std::vector<Pick> out;
  std::set<size_t> taken;
  for (auto& m : matches) {
    if (out.size() == limit) break;
    std::string reason = "Совпадает с вопросом: ";
    for (size_t k = 0; k < m.shared.size() && k < 3; ++k) reason += (k ? ", «" : "«") + encode(m.shared[k]) + "»";
    out.push_back({m.index, reason});
    taken.insert(m.index);
  }
  for (size_t i = 0; i < entries.size() && out.size() < limit; ++i)
    if (entries[i].manual && !taken.count(i)) out.push_back({i, "Запись, сохранённая тобой вручную"});
  return out;
}

}  // namespace text
