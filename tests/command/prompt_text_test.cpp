// The prompt formatter against the C library's snprintf, which cuts and
// terminates the same "%s%d)" text correctly on this platform.
#include "command/prompt_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

TEST(PromptText, MatchesSnprintfWhereverTheTextIsCut) {
  const std::string lengths[] = {"", "number of curve segments (1~", std::string(58, 'a'), std::string(61, 'b'),
                                 std::string(62, 'c'), std::string(63, 'd'), std::string(70, 'e')};
  const int numbers[] = {0, 8, 12, 99999, -1, INT_MAX, INT_MIN};
  const std::size_t sizes[] = {64, 1, 2, 10};
  for (const std::string& label : lengths)
    for (int number : numbers)
      for (std::size_t size : sizes) {
        SCOPED_TRACE(label.size());
        SCOPED_TRACE(number);
        SCOPED_TRACE(size);
        char expected[80];
        std::snprintf(expected, size, "%s%d)", label.c_str(), number);
        char got[80];
        std::memset(got, 'x', sizeof got);
        EXPECT_EQ(bendwise::format_prompt(got, size, label.c_str(), number), got);
        EXPECT_STREQ(got, expected);
      }
}

}  // namespace
