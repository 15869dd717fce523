// A streamed Chat Completions answer read from its server-sent events, however the bytes are
// cut on the way.
#include <gtest/gtest.h>

#include "service/models.h"

using namespace service;

namespace {

// One stream and what must be read from it. A row that names no fault expects none, so a broken
// stream has to say which kind it is.
struct Case {
  const char* what;
  std::string bytes;
  std::string text;
  bool complete;
  ChatStream::Fault fault = ChatStream::Fault::none;
};

// The content is pasted into the JSON as it stands, so it must not hold a quote, a backslash or a
// control character.
std::string delta(const std::string& content) {
  return R"({"choices":[{"index":0,"delta":{"content":")" + content + R"("}}]})";
}
// The table below builds its strings from this one when the program starts. Objects of one source
// file are initialised from top to bottom, so it has to stay above the table.
const std::string stop = R"({"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})";

const Case cases[] = {
    {"plain events", "data: " + delta("При") + "\n\ndata: " + delta("вет") + "\n\ndata: [DONE]\n\n", "Привет", true},
    {"CRLF line ends", "data: " + delta("а") + "\r\n\r\ndata: " + delta("б") + "\r\n\r\ndata: [DONE]\r\n\r\n", "аб",
     true},
    {"bare CR line ends", "data: " + delta("а") + "\r\rdata: [DONE]\r\r", "а", true},
    {"data: without a space", "data:" + delta("x") + "\n\ndata:[DONE]\n\n", "x", true},
    {"comments and other fields skipped",
     ": ping\n\nid: 7\nretry: 100\nevent: message\ndata: " + delta("y") + "\n\n: bye\ndata: [DONE]\n\n", "y", true},
    {"one event's data over two lines",
     "data: {\"choices\":[{\"delta\":\ndata: {\"content\":\"z\"}}]}\n\ndata: [DONE]\n\n", "z", true},
    {"a finish reason without [DONE]", "data: " + delta("f") + "\n\ndata: " + stop + "\n\n", "f", true},
    {"a last event without its blank line", "data: " + delta("g") + "\n\ndata: [DONE]", "g", true},
    {"what follows [DONE] is ignored", "data: " + delta("h") + "\n\ndata: [DONE]\n\ndata: " + delta("!") + "\n\n", "h",
     true},
    {"cut before the end", "data: " + delta("пол") + "\n\n", "пол", false},
    {"null and missing content", "data: {\"choices\":[{\"delta\":{\"content\":null}}]}\n\ndata: {}\n\ndata: [DONE]\n\n",
     "", true},
    {"garbage", "data: <html>502 Bad Gateway</html>\n\n", "", false, ChatStream::Fault::malformed},
    {"a JSON value that is not an object", "data: 42\n\n", "", false, ChatStream::Fault::malformed},
    {"an error object", "data: " + delta("a") + "\n\ndata: {\"error\":{\"message\":\"overloaded\"}}\n\n", "a", false,
     ChatStream::Fault::error},
    {"an error event", "event: error\ndata: {\"message\":\"boom\"}\n\n", "", false, ChatStream::Fault::error},
};

}  // namespace

TEST(ChatStream, ReadsEventsWholeAndCutAtEveryByte) {
  for (const Case& c : cases) {
    // The whole stream goes in at once, then byte by byte, then three at a time. Single bytes part
    // CR from LF and split the two-byte Cyrillic letters.
    for (size_t size : {c.bytes.size(), size_t(1), size_t(3)}) {
      ChatStream s;
      bool fed = true;
      // Feeding ends at the first refusal, so `fed` is false exactly when some piece was refused.
      for (size_t at = 0; at < c.bytes.size() && fed; at += size)
        fed = s.feed(std::string_view(c.bytes).substr(at, size));
      // Asked once the input is over: a last "data: [DONE]" with no blank line after it has
      // nothing else to mark its end.
      bool complete = s.complete();
      std::string where = std::string(c.what) + ", pieces of " + std::to_string(size);
      EXPECT_EQ(s.text(), c.text) << where;
      EXPECT_EQ(complete, c.complete) << where;
      EXPECT_EQ(s.fault(), c.fault) << where;
      EXPECT_EQ(fed, c.fault == ChatStream::Fault::none) << where;
    }
  }
}

TEST(ChatStream, TakesTheUsageOfTheLastEvent) {
  ChatStream s;
  // The usage comes after the finish reason, in an event whose choices are empty, so reading must
  // go on past the finish reason to get 12 and 3.
  s.feed("data: " + delta("ok") + "\n\ndata: " + stop +
         "\n\ndata: {\"choices\":[],\"usage\":{\"prompt_tokens\":12,\"completion_tokens\":3}}\n\ndata: [DONE]\n\n");
  ASSERT_TRUE(s.complete());
  EXPECT_EQ(s.prompt_tokens(), 12);
  EXPECT_EQ(s.completion_tokens(), 3);
}

TEST(ChatStream, StopsTakingBytesOnceBroken) {
  ChatStream s;
  EXPECT_FALSE(s.feed("data: nonsense\n\n"));
  // This event is well formed. It is refused only because the one before it broke the stream, and
  // its text must not be added.
  EXPECT_FALSE(s.feed("data: " + delta("later") + "\n\n"));
  EXPECT_EQ(s.text(), "");
}
