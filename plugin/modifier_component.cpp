/*
 * Ties the component to the approximation command and to the heap seam that supplies its storage.
 */
#include "plugin/modifier_component.h"

#include "command/approximation.h"
#include "numerics/allocation.h"
#include "plugin/plugin_uuid.h"

namespace bendwise {

uuid_value modifier_component::component_uuid() { return plugin_uuid; }

bool modifier_component::run_modifier(host_scene* scene) { return run_approximation(services_, scene, plugin_uuid); }

void* modifier_component::operator new(size_t bytes) {
  void* block = heap_alloc(bytes);
  // Throwing here keeps the constructor from running on a null block; create_interface catches it.
  if (block == nullptr) fail_out_of_memory();
  return block;
}

void modifier_component::operator delete(void* block) { heap_free(block); }

}  // namespace bendwise
