// The mail client's text rules: folder names as IMAP quoted strings in modified UTF-7, and
// encoded words of headers.
#include "service/imap.h"

#include <gtest/gtest.h>

using service::imap::decode_words;
using service::imap::quoted_mailbox;

TEST(Imap, FolderNamesAreQuotedInModifiedUtf7) {
  struct Case {
    const char* name;
    std::optional<std::string> sent;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"INBOX", "INBOX"},
           {"Входящие", "INBOX"},
           {"inbox", "INBOX"},
           {"Отправленные", "\"&BB4EQgQ,BEAEMAQyBDsENQQ9BD0ESwQ1-\""},
           {"Work/2026", "\"Work/2026\""},
           {"a&b", "\"a&-b\""},
           {"say \"hi\" \\ bye", "\"say \\\"hi\\\" \\\\ bye\""},
           {"Ё", "\"&BAE-\""},
           {"x😀", "\"x&2D3eAA-\""},  // a pair of UTF-16 surrogates
           {"", std::nullopt},
           {"INBOX\r\nt1 DELETE INBOX", std::nullopt},
           {"tab\there", std::nullopt},
           {"\xff\xfe", std::nullopt},
       })
    EXPECT_EQ(quoted_mailbox(c.name), c.sent) << c.name;
  EXPECT_EQ(quoted_mailbox(std::string(201, 'a')), std::nullopt);
}

TEST(Imap, EncodedWordsAreDecodedToCleanUtf8) {
  struct Case {
    const char* raw;
    const char* shown;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"=?UTF-8?B?0J/RgNC40LLQtdGC?=", "Привет"},
           {"=?utf-8?q?=D0=94=D0=B0_=D0=BD=D0=B5=D1=82?=", "Да нет"},
           {"=?koi8-r?Q?=F0=C5=D4=D1?=", "Петя"},
           {"=?windows-1251?B?yuDr6O3o7ePw4OQ=?=", "Калининград"},
           // White space between two encoded words goes; around plain text it stays.
           {"=?UTF-8?B?0JA=?= =?UTF-8?B?0JE=?= и =?UTF-8?B?0JI=?=", "АБ и В"},
           {"Re: plain", "Re: plain"},
           {"=?broken", "=?broken"},
           {"=?no-such-charset?B?YWJj?=", "abc"},
           {"line\r\nbreak\x01", "line  break"},
       })
    EXPECT_EQ(decode_words(c.raw), c.shown) << c.raw;
}
