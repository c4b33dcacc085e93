#pragma once
// The key/value texts of a text resource.

namespace bendwise {

class string_table {
 public:
  // Returns the text for key, owned by the host and valid while the text
  // resource that gave this table lives; null when the key is absent.
  // (The only host operation without a trailing 0.)
  virtual const char* lookup(const char* key) = 0;

 protected:
  ~string_table() = default;
};

}  // namespace bendwise
