#include "services/ui.h"

#include <gtest/gtest.h>

#include "fixture.h"

namespace {

const char* const failed_ui =
    "Не удалось однозначно определить кнопку. Укажи окно и точное название. В Linux проверь, что включены "
    "специальные возможности (шина AT-SPI) и что Тави запущена в сеансе X11.";

struct UiDesk : Desk {
  int sleeps = 0;
  UiDesk() {
    build(host::QUICK);
    app.rt.sleep = [this](std::chrono::milliseconds) { ++sleeps; };
  }
  platform::Result<command::json> call(const std::string& op, const std::string& value, const std::string& target = "",
                                       const std::string& label = host::QUICK) {
    return ui::control_ui(app, {label, ""}, {{"op", op}, {"value", value}, {"target", target}});
  }
};

std::string outcome(const platform::Result<command::json>& r) {
  return platform::ok(r) ? "ok " + platform::value(r).get<std::string>() : platform::failure(r);
}

TEST(ControlUi, ValidationAndDispatchTable) {
  struct Case {
    std::string label, op, value, target, expect;
  } cases[] = {
      {"main", "click", "OK", "", "Уточни команду"},
      {"quick", "click", "", "", "Уточни команду"},
      {"quick", "click", std::string(1025, 'a'), "", "Уточни команду"},
      {"quick", "click", std::string("a\0b", 3), "", "Уточни команду"},
      {"quick", "click", "OK", std::string(129, 't'), "Уточни команду"},
      {"quick", "go", "OK", "", "Нет такой команды"},
      {"quick", "clicker", "OK", "", "Нет такой команды"},
      {"quick", "press", "OK", "", "Нет такой команды"},
      {"quick", "click", "-OK", "", "Нет такой команды"},
      {"quick", "click", "OK", "-app", "Нет такой команды"},
      {"quick", "nav", "home", "", "Нет такой команды"},
      {"quick", "nav", "back", "-x", "Нет такой команды"},
      {"quick", "site", "https://", "", "Нужен адрес сайта"},
      {"quick", "click", std::string(1024, 'a'), std::string(128, 't'), "ok Действие выполнено."},
  };
  for (const auto& c : cases) {
    UiDesk d;
    EXPECT_EQ(outcome(d.call(c.op, c.value, c.target, c.label)), c.expect) << c.op << " " << c.value.substr(0, 9);
    if (c.expect.rfind("ok", 0) != 0) EXPECT_TRUE(d.desktop.screen_log.empty()) << c.op;
  }
}

TEST(ControlUi, SiteAddressesAreParsedAndWrittenAgain) {
  struct Case {
    const char* value;
    const char* expect;  // the address, or the message
  } cases[] = {
      {"example.com", "https://example.com/"},
      {"https://example.com", "https://example.com/"},
      {"https://https://example.com", "https://example.com/"},
      {"Example.COM/a b?q=1 2#x y", "https://example.com/a%20b?q=1%202#x%20y"},
      {"пример.рф/путь", "https://xn--e1afmkfd.xn--p1ai/%D0%BF%D1%83%D1%82%D1%8C"},
      {"example.com:8443/x", "https://example.com:8443/x"},
      {"localhost", "Нужен адрес сайта"},
      {"user@example.com", "Нужен адрес сайта"},
      {"user:pass@example.com", "Нужен адрес сайта"},
      {"http://example.com", "Нужен адрес сайта"},
      {"exa mple.com", "Проверь адрес"},
      {"example.com:99999", "Проверь адрес"},
      {"example.com/\"<>`", "https://example.com/%22%3C%3E%60"},
  };
  for (const auto& c : cases) {
    auto r = ui::site_address(c.value);
    EXPECT_EQ(platform::ok(r) ? platform::value(r) : platform::failure(r), c.expect) << c.value;
  }
}

TEST(ControlUi, SiteAndSearchGoToTheDefaultBrowser) {
  UiDesk d;
  EXPECT_EQ(outcome(d.call("site", "https://https://ya.ru")), "ok Ссылка передана браузеру.");
  EXPECT_EQ(outcome(d.call("search", "кошки & собаки 100%")), "ok Ссылка передана браузеру.");
  EXPECT_EQ(d.desktop.screen_log,
            (std::vector<std::string>{
                "open https://ya.ru/",
                "open "
                "https://yandex.ru/search/"
                "?text=%D0%BA%D0%BE%D1%88%D0%BA%D0%B8+%26+%D1%81%D0%BE%D0%B1%D0%B0%D0%BA%D0%B8+100%25"}));
  EXPECT_TRUE(d.shell.log.empty());  // no window is touched for addresses
  d.app.settings.search_page = "https://search.example.org/find?lang=ru";
  d.call("search", "a=b");
  EXPECT_EQ(d.desktop.screen_log.back(), "open https://search.example.org/find?lang=ru&text=a%3Db");
  d.desktop.address_opens = false;
  EXPECT_EQ(outcome(d.call("site", "ya.ru")), "Не удалось запустить браузер");
  d.desktop.display = false;
  EXPECT_EQ(outcome(d.call("site", "ya.ru")), "Windows");
}

TEST(ControlUi, UiJobsHideThePanelAndAreKilledAfterTheLastPoll) {
  struct Case {
    int code, running_polls;
    bool starts;
    std::string expect;
    int polls;
  } cases[] = {
      {0, 3, true, "ok Действие выполнено.", 4},
      {2, 0, true, failed_ui, 1},
      {3, 0, true, failed_ui, 1},
      {0, 1000, true, failed_ui, 100},  // hung: killed
      {0, 0, false, failed_ui, 0},
  };
  for (const auto& c : cases) {
    UiDesk d;
    d.desktop.ui_code = c.code;
    d.desktop.ui_running_polls = c.running_polls;
    d.desktop.ui_starts = c.starts;
    EXPECT_EQ(outcome(d.call("click", "Готово", "gedit")), c.expect);
    EXPECT_EQ(d.desktop.ui_polls, c.polls);
    // Back with the focus in its field, as before the step.
    EXPECT_EQ(d.shell.log, (std::vector<std::string>{"hide quick", "show quick", "focus quick",
                                                     "eval quick: document.querySelector('#ask')?.focus()"}));
    std::vector<std::string> expect_log = {"ui click|gedit|Готово"};
    if (c.running_polls >= 100) expect_log.push_back("kill 7");
    EXPECT_EQ(d.desktop.screen_log, expect_log);
    if (c.running_polls >= 100) EXPECT_EQ(d.sleeps, 1 + 100);  // the pause, then 150 ms after each poll
  }
  UiDesk d;
  d.desktop.display = false;
  EXPECT_EQ(outcome(d.call("nav", "refresh")), "Windows");
  EXPECT_TRUE(d.shell.log.empty());
}

TEST(ControlUi, FormEncoding) { EXPECT_EQ(ui::form_encode("a b&c=d+e/ё*-._~"), "a+b%26c%3Dd%2Be%2F%D1%91*-._%7E"); }

}  // namespace
