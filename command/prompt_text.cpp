#include "command/prompt_text.h"

namespace bendwise {

char* format_prompt(char* out, size_t size, const char* label, int32_t largest) {
  size_t n = 0;
  const auto put = [&](char c) {
    if (n + 1 < size) out[n++] = c;
  };
  for (const char* c = label; *c != '\0'; ++c) put(*c);

  // Digits of |largest| from the last, in an unsigned word so that INT32_MIN
  // has a magnitude too.
  uint32_t rest = largest < 0 ? 0u - static_cast<uint32_t>(largest) : static_cast<uint32_t>(largest);
  char digits[10];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + rest % 10u);
    rest = rest / 10u;
  } while (rest != 0u);
  if (largest < 0) put('-');
  while (count > 0) put(digits[--count]);
  put(')');
  out[n] = '\0';
  return out;
}

}  // namespace bendwise
