#pragma once
// A named text resource of the plug-in's module, served by the host (counted).
#include <stdint.h>

#include "host/string_table.h"
#include "host/unknown_interface.h"

namespace bendwise {

class text_resource : public unknown_interface {
 public:
  // Returns the resource's string table, borrowed: valid until this resource is released.
  virtual string_table* get_string_table(int32_t reserved) = 0;
};

}  // namespace bendwise
