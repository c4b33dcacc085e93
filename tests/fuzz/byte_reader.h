#pragma once
// Reads a fuzzer's bytes as the values of a test case. Past the end every read
// gives zeros, so any input, however short, decodes to some case.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bendwise::testing {

class byte_reader {
 public:
  byte_reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  // Returns true when every byte has been read.
  bool empty() const { return size_ == 0; }
  std::uint8_t byte() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }
  std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(u16()) | (static_cast<std::uint32_t>(u16()) << 16); }
  std::int32_t i32() {
    const std::uint32_t u = u32();
    std::int32_t v;
    std::memcpy(&v, &u, sizeof v);
    return v;
  }
  // Returns a float of any bits: NaNs, infinities, denormals, huge values.
  float raw_float() {
    const std::uint32_t u = u32();
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

}  // namespace bendwise::testing
