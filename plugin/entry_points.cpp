#include "plugin/entry_points.h"

#include <string.h>

#include "plugin/modifier_component.h"
#include "plugin/modifier_interface_id.h"
#include "plugin/plugin_uuid.h"

namespace {

// The module's copy of the menu title. A plain zero-initialised array: nothing
// to construct at load or destroy at unload, and a pointer handed out stays
// readable for the module's whole life.
char menu_title_copy[256];

// Copies text into menu_title_copy, cut at a UTF-8 character boundary when longer.
const char* keep_menu_title(const char* text) {
  size_t n = strlen(text);
  if (n >= sizeof menu_title_copy) {
    n = sizeof menu_title_copy - 1;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0u) == 0x80u) --n;
  }
  memcpy(menu_title_copy, text, n);
  menu_title_copy[n] = '\0';
  return menu_title_copy;
}

}  // namespace

extern "C" {

int32_t has_interface(const bendwise::IID& iid) {
  return memcmp(iid.bytes, bendwise::modifier_interface_id.bytes, sizeof iid.bytes) == 0 ? 1 : 0;
}

bendwise::uuid_value get_uuid() { return bendwise::plugin_uuid; }

const char* get_name(void*, void*, bendwise::host_services* services) {
  if (services == nullptr) return nullptr;
  // An exception must not cross the C boundary into the host, and the text
  // resource is released exactly once whatever the host throws, even from
  // that Release: the holder is cleared before the call.
  bendwise::text_resource* text = nullptr;
  const char* copy = nullptr;
  try {
    text = services->get_text_resource("text", 0);
    if (text == nullptr) return nullptr;
    bendwise::string_table* table = text->get_string_table(0);
    const char* title = table == nullptr ? nullptr : table->lookup("menu_title");
    if (title != nullptr) copy = keep_menu_title(title);
    bendwise::text_resource* held = text;
    text = nullptr;
    held->Release();
    return copy;
  } catch (...) {
    if (text != nullptr) {
      try {
        text->Release();
      } catch (...) {
      }
    }
    return nullptr;
  }
}

void create_interface(void*, void*, void** out, bendwise::host_services* services) {
  if (out == nullptr) return;
  bendwise::modifier_component* component = nullptr;
  try {
    component = new bendwise::modifier_component(services);
  } catch (...) {
    *out = nullptr;
    return;
  }
  component->AddRef();
  *out = static_cast<bendwise::modifier_interface*>(component);
}

}  // extern "C"
