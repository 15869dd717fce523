// The service's pure rules: text helpers, memory picks, profile checks and merge, settings,
// and the small parsers of the HTTP layer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "service/http.h"
#include "service/models.h"
#include "service/profile.h"
#include "service/settings.h"
#include "service/text.h"

using nlohmann::json;

TEST(Text, CountsCutsAndLowersCharactersNotBytes) {
  // These four letters take eight bytes in UTF-8, so a byte count would give 8.
  EXPECT_EQ(text::length("Ёжик"), 4u);
  EXPECT_EQ(text::cut("Привет, мир", 6), "Привет");
  EXPECT_EQ(text::cut("абв", 10), "абв");
  EXPECT_EQ(text::lower("ЁЖИК Hello Ђ"), "ёжик hello ђ");
  // The no-break space is trimmed like ordinary white space, although it is two bytes long.
  EXPECT_EQ(text::trim("\u00a0 текст \n"), "текст");
  EXPECT_TRUE(text::has_control("a\x01"));
  // Line breaks and tabs belong to normal text and are not counted as control characters.
  EXPECT_FALSE(text::has_control("строка\nвторая\tтаб"));
  // The second argument is the shortest length kept: "и" and "ёж" fall below 3. Lowering also
  // turns "ё" into "е", so "Ёлка" and "ЁЛКА" become one word, listed once.
  EXPECT_EQ(text::words("Ёлка, ЁЛКА и ёж 2024", 3), (std::vector<std::string>{"елка", "2024"}));
}

TEST(Text, SummaryKeepsTheFourBestSentencesInTextOrder) {
  std::string source =
      "Кошки любят спать на солнце. Собаки громко лают. Кошки часто спят днём на солнце! "
      "Рыбы молчат. Кошки и солнце созданы друг для друга?\nДом стоит.";
  // Six sentences go in, split at ".", "!", "?" and the line break. "Рыбы молчат." and "Дом
  // стоит." are left out, and the other four keep their order and end marks.
  std::string got = text::summary(source);
  EXPECT_EQ(got,
            "• Кошки любят спать на солнце.\n"
            "• Собаки громко лают.\n"
            "• Кошки часто спят днём на солнце!\n"
            "• Кошки и солнце созданы друг для друга?");
  // Text without an end mark still counts as a sentence, and having fewer than four is no
  // obstacle.
  EXPECT_EQ(text::summary("Одно предложение"), "• Одно предложение");
  EXPECT_EQ(text::summary("  "), "");
}

TEST(Text, FactsAreStatementsAboutTheWriterWithoutSecrets) {
  struct Case {
    const char* message;
    std::vector<std::string> facts;
  };
  // Facts lose their full stop and gain a capital letter, and the greeting before them is skipped.
  // A question is no statement, and "пароль" rules a sentence out in different case forms
  // ("паролю" too). Of the four statements about the cat, tea, blog and Tula, the first three are
  // returned.
  const Case cases[] = {
      {"Меня зовут Аня. Расскажи анекдот", {"Меня зовут Аня"}},
      {"привет! я работаю дизайнером в Казани.", {"Я работаю дизайнером в Казани"}},
      {"Меня зовут Аня?", {}},
      {"Я живу по паролю 123456", {}},
      {"Мне нравится мой пароль", {}},
      {"У меня есть кошка. Я люблю чай. Я веду блог. Я из Тулы.", {"У меня есть кошка", "Я люблю чай", "Я веду блог"}},
      {"Что ты обо мне знаешь", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(text::facts(c.message), c.facts) << c.message;
}

TEST(Text, PickPrefersSharedWordsThenHandMadeEntries) {
  // Newest first.
  std::vector<text::Entry> entries = {
      {"Пью кофе по утрам", false},
      {"Пишу программы на Python и Rust", true},
      {"Живу в Казани", true},
      {"Люблю программирование на Python", false},
  };
  auto picks = text::pick(entries, "Как ускорить программу на Python?", 8);
  // Checked with ASSERT because the lines below index into the result. Of four entries the coffee
  // one is dropped: it shares no word with the question and was not made by hand.
  ASSERT_EQ(picks.size(), 3u);
  EXPECT_EQ(picks[0].index, 1u);  // two shared stems: "прогр", "pytho"
  // The reason quotes the entry's own words in lower case, "программы" and not the question's
  // "программу" or the bare stem.
  EXPECT_EQ(picks[0].reason, "Совпадает с вопросом: «программы», «python»");
  // Shared words outrank origin: this automatic entry comes before the hand-made one about Kazan,
  // which has no word in common with the question.
  EXPECT_EQ(picks[1].index, 3u);
  EXPECT_EQ(picks[2].index, 2u);  // hand-made, no shared word
  EXPECT_EQ(picks[2].reason, "Запись, сохранённая тобой вручную");
  // Two entries mention Python, so it is the limit of 1 that cuts the list.
  EXPECT_EQ(text::pick(entries, "Python", 1).size(), 1u);
}

TEST(Text, PickMatchesWordFormsByStem) {
  std::vector<text::Entry> entries = {{"Мой канал про садоводство", false}, {"Веду сайт о котах", false}};
  struct Case {
    const char* question;
    size_t index;
  };
  // Another ending of a long word, and a four-letter word against its longer forms both ways.
  for (auto c : std::initializer_list<Case>{{"Посоветуй тему для канала", 0},
                                            {"Что написать про садоводство?", 0},
                                            {"Как продвигать сайта раздел?", 1},
                                            {"Дизайн для сайтов", 1}}) {
    auto picks = text::pick(entries, c.question, 8);
    // Neither entry is hand-made, so a single pick can come only from a shared stem, and the
    // unrelated entry must stay out.
    ASSERT_EQ(picks.size(), 1u) << c.question;
    EXPECT_EQ(picks[0].index, c.index) << c.question;
  }
  // The other direction: here the entry has the longer form "сайта" and the question the
  // four-letter "сайт".
  EXPECT_TRUE(text::pick({{"Веду сайта раздел", false}}, "Новый сайт", 8).size() == 1u);
  EXPECT_TRUE(text::pick(entries, "Погода завтра", 8).empty());
}

TEST(Profile, WrongFieldsAreRefusedAndUnknownOnesDropped) {
  // Mixes valid fields with two to be corrected: "auto" contradicts "enabled", and "unknown" is no
  // profile field. The task leaves out "done" and gives its time as a floating-point number.
  auto good = service::normalise_profile({{"enabled", false},
                                          {"auto", true},
                                          {"time", "23:59"},
                                          {"unknown", 1},
                                          {"tasks", {{{"title", "Дело"}, {"at", 1.6e12}}}}});
  ASSERT_TRUE(platform::ok(good));
  const json& p = platform::value(good);
  EXPECT_FALSE(p["auto"].get<bool>());  // automatic memory needs memory on
  EXPECT_FALSE(p.contains("unknown"));
  // The stored form is uniform: 1.6e12 becomes an integer and the absent "done" is filled in as
  // false.
  EXPECT_EQ(p["tasks"][0], (json{{"title", "Дело"}, {"at", int64_t(1600000000000)}, {"done", false}}));
  // Wrong values make the whole profile fail, they are not repaired: the hour needs two digits and
  // must stay below 24, a task's time may not be negative, a goal needs its title, and the profile
  // itself has to be an object.
  for (json bad : {json{{"time", "9:00"}}, json{{"time", "24:00"}}, json{{"memory", 5}}, json{{"tone", {0, 0, 0, 0}}},
                   json{{"tasks", {{{"title", "x"}, {"at", -1}}}}}, json{{"goals", {{{"done", true}}}}}, json::array()})
    EXPECT_FALSE(platform::ok(service::normalise_profile(bad))) << bad.dump();
}

TEST(Profile, MergeKeepsWhatAnotherDeviceChangedMeanwhile) {
  json base = service::default_profile();
  json stored = base;
  stored["memory"] = "с другого устройства";
  json next = base;
  next["daily"] = true;
  // A three-way merge: what the sender changed against its previous copy is laid over the stored
  // profile. The sender altered "daily" and still held the old "memory", so the newer stored
  // "memory" survives.
  json merged = service::merge_profile(stored, next, &base);
  EXPECT_EQ(merged["memory"], "с другого устройства");
  EXPECT_EQ(merged["daily"], true);
  // A field removed here is removed; without a previous profile the sent one is taken whole.
  json with_goals = base;
  with_goals["goals"] = json::array();
  EXPECT_FALSE(service::merge_profile(with_goals, base, &with_goals).contains("goals"));
  EXPECT_EQ(service::merge_profile(stored, next, nullptr), next);
}

TEST(Http, NestingIsCountedOutsideStrings) {
  // The limit itself is allowed: the object and two arrays make 3 levels, while the next line has
  // three arrays inside the object, 4 levels, and is too deep. The ten brackets within the string
  // add nothing.
  EXPECT_FALSE(service::nested_too_deep(R"({"a":"[[[[[[[[[[","b":[[1]]})", 3));
  EXPECT_TRUE(service::nested_too_deep(R"({"a":[[[1]]]})", 3));
  // The escaped quote does not end the string; if it did, the brackets after it would count and
  // exceed 1.
  EXPECT_FALSE(service::nested_too_deep(R"({"a":"\"[[[[","b":1})", 1));
}

TEST(Http, SignOutReturnsOnlyToPathsOfThisSite) {
  // A leading slash alone is not enough, because browsers take "//host" and "/\\host" as the
  // address of another site. A line break would start a new header in the answer. Whatever is
  // refused falls back to "/".
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/"},
      {"/app.html#chat", "/app.html#chat"},
      {"//evil.example", "/"},
      {"/\\evil.example", "/"},
      {"https://evil.example", "/"},
      {"", "/"},
      {"/a\r\nSet-Cookie: x", "/"},
  };
  for (auto [target, expected] : cases) EXPECT_EQ(service::safe_return(target), expected) << target;
}

TEST(Settings, ListenAddresses) {
  std::string host;
  int port = 0;
  EXPECT_TRUE(service::parse_listen("127.0.0.1:8787", host, port));
  EXPECT_EQ(host, "127.0.0.1");
  EXPECT_EQ(port, 8787);
  // Port 0 is accepted, and the brackets around an IPv6 address are removed from the host.
  EXPECT_TRUE(service::parse_listen("[::1]:0", host, port));
  EXPECT_EQ(host, "::1");
  // In turn: no port, no host, a port above 65535, a letter after the digits, and no colon after
  // the bracket.
  for (const char* bad : {"127.0.0.1", ":80", "host:99999", "host:8a", "[::1]80"})
    EXPECT_FALSE(service::parse_listen(bad, host, port)) << bad;
}

TEST(Settings, TheFileIsCheckedAndKeysStayInTheEnvironment) {
  // The process id keeps test runs going on at the same time out of each other's files.
  auto dir = std::filesystem::temp_directory_path() / ("tavi-service-settings-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto file = (dir / "service.json").string();
  auto load = [&](const std::string& content, std::vector<std::string> extra = {}) {
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before load_settings opens the file. Each call overwrites the previous settings.
    std::ofstream(file) << content;
    std::vector<std::string> args = {"--settings", file, "--db", (dir / "x.db").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    bool help = false;
    return service::load_settings(args, help);
  };
  // Must come before the first load: the file holds just the variable's name in "key_env", and the
  // key is looked up in the environment.
  setenv("TAVI_RULES_KEY", "sk-from-env", 1);
  auto good = load(R"({"listen":"0.0.0.0:9000","backends":{"local":{"kind":"openai","base":"http://127.0.0.1:11434/v1",
    "key_env":"TAVI_RULES_KEY"}},"models":{"3":{"backend":"local","model":"qwen3:14b","vision":true}}})");
  ASSERT_TRUE(platform::ok(good)) << platform::failure(good);
  const auto& s = platform::value(good);
  EXPECT_EQ(s.port, 9000);
  EXPECT_EQ(s.backends.at("local").key, "sk-from-env");
  ASSERT_EQ(s.models.size(), 1u);
  // The index is the catalogue number from the file's "3", not the position in the list.
  EXPECT_EQ(s.models[0].index, 3);
  EXPECT_TRUE(s.hosts.empty());
  auto named = load(R"({"hosts":["tavi.example.org","home.local:8443"]})");
  ASSERT_TRUE(platform::ok(named)) << platform::failure(named);
  EXPECT_EQ(platform::value(named).hosts, (std::vector<std::string>{"tavi.example.org", "home.local:8443"}));

  // Each row aims at one rule: a key written in the file, an index outside the catalogue, a
  // backend that is not defined, an address without a port, an unknown field, hosts that are no
  // list, a host with a scheme, and text that is not JSON.
  for (const char* bad : {
           R"({"backends":{"b":{"kind":"openai","base":"http://x","key":"sk-in-file"}}})",
           R"({"models":{"36":{"backend":"b","model":"m"}}})",
           R"({"models":{"0":{"backend":"missing","model":"m"}}})",
           R"({"listen":"nowhere"})",
           R"({"unknown":true})",
           R"({"hosts":"tavi.example.org"})",
           R"({"hosts":["https://tavi.example.org"]})",
           R"(not json)",
       })
    EXPECT_FALSE(platform::ok(load(bad))) << bad;

  // --scripted serves the first 30 catalogue indexes whatever the file says.
  auto scripted =
      load(R"({"backends":{"b":{"kind":"openai","base":"http://x"}},"models":{"0":{"backend":"b","model":"m"}}})",
           {"--scripted"});
  ASSERT_TRUE(platform::ok(scripted));
  // The file names a single model, so 30 entries show that --scripted replaced the list instead of
  // adding to it.
  EXPECT_EQ(platform::value(scripted).models.size(), 30u);
  EXPECT_EQ(platform::value(scripted).models[0].id, "qwen3-14b");
  std::filesystem::remove_all(dir);
}

TEST(Models, AnswerTextTakesStringOrTextPartsWithoutReasoning) {
  // Wraps the content the way a chat completion carries it, as the message of the first of its
  // choices.
  auto answer = [](json content) {
    return service::answer_text({{"choices", {{{"message", {{"content", content}}}}}}});
  };
  EXPECT_EQ(answer("<think>долго думаю</think>\n\nГотово"), "Готово");
  // Text parts are joined without a separator, and the image part between them is passed over.
  EXPECT_EQ(
      answer(json::array({{{"type", "text"}, {"text", "А"}}, {{"type", "image"}}, {{"type", "text"}, {"text", "Б"}}})),
      "АБ");
  // Null content and a reply without choices both give an empty string instead of an exception, so
  // callers have to treat an empty answer as a case of its own.
  EXPECT_EQ(answer(nullptr), "");
  EXPECT_EQ(service::answer_text(json::object()), "");
}
