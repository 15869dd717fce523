// One-time codes of the account guard against the RFC 6238 test vectors (SHA-1 key).
#include "service/guard.h"

#include <gtest/gtest.h>

using service::guard::base32;
using service::guard::code;

TEST(Guard, CodesMatchTheRfc6238Vectors) {
  const std::string key = "12345678901234567890";
  const struct {
    uint64_t seconds;
    // Kept as a number, so a leading zero is lost: 7081804 stands for the code 07081804.
    uint32_t eight;
  } vectors[] = {{59, 94287082},         {1111111109, 7081804},  {1111111111, 14050471},
                 {1234567890, 89005924}, {2000000000, 69279037}, {20000000000ULL, 65353130}};
  for (auto& v : vectors) {
    // The counter is the number of whole 30-second steps: 59 seconds give step 1.
    EXPECT_EQ(code(key, v.seconds / 30, 8), v.eight) << v.seconds;
    // Six digits are the default, the tail of the eight: 94287082 becomes 287082.
    EXPECT_EQ(code(key, v.seconds / 30), v.eight % 1000000) << v.seconds;
  }
}

TEST(Guard, KeysAreShownInUnpaddedBase32) {
  EXPECT_EQ(base32(""), "");
  EXPECT_EQ(base32("f"), "MY");
  // 48 bits fill ten characters of five bits, and no "=" follows.
  EXPECT_EQ(base32("foobar"), "MZXW6YTBOI");
  EXPECT_EQ(base32("12345678901234567890"), "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
}
