#include "plugin/modifier_component.h"

#include <new>

#include "numerics/allocation.h"
#include "plugin/plugin_uuid.h"

namespace bendwise {

uuid_value modifier_component::component_uuid() { return plugin_uuid; }

void* modifier_component::operator new(std::size_t bytes) {
  void* block = heap_alloc(bytes);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void modifier_component::operator delete(void* block) { heap_free(block); }

}  // namespace bendwise
