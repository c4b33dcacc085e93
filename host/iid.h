#pragma once
// A 16-byte interface identifier, compared byte for byte.

namespace bendwise {

struct IID {
  unsigned char bytes[16];
};

}  // namespace bendwise
