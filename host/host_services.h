#pragma once
// The host application's services, handed to the plug-in at creation (borrowed:
// the plug-in never takes a reference on it).
#include <stdint.h>

#include "host/host_dialog.h"
#include "host/text_resource.h"

namespace bendwise {

class host_services {
 public:
  // Returns a new empty dialog, counted (the caller releases it).
  virtual host_dialog* create_dialog(int32_t reserved) = 0;
  // Returns the plug-in module's text resource called name, counted; null when absent.
  virtual text_resource* get_text_resource(const char* name, int32_t reserved) = 0;

 protected:
  ~host_services() = default;
};

}  // namespace bendwise
