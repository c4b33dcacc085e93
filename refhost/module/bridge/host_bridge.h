#pragma once
// The bridge between a host built in the GNU C++ ABI (the mingw-built
// refhost.exe, which keeps its C++ standard library) and the plug-in module in
// the Microsoft C++ ABI (bendwise.dll). Both sides speak only C across it: on
// Windows x64 the C calling convention is the same for both compilers, while
// their tables of virtual operations, hidden result pointers, type information
// and exceptions are not.
//
// - The host hands the bridge a table of C functions (bridge_host_calls), one
//   per host operation; the bridge presents each host object to the plug-in as
//   an object of the Microsoft ABI whose operations call through that table.
// - The bridge exports C functions through which the host drives the plug-in's
//   entry points and its component.
//
// Every call either way returns a status: 0 done, 1 the other side threw (the
// exception does not cross; the caller turns the status into an exception of
// its own ABI). Host objects are opaque pointers to the host's own objects,
// each of the interface type named by the call (shape_class*, host_line*...).
#include <stdint.h>

#include "host/mat4f.h"
#include "host/uuid_value.h"
#include "host/vec3f.h"

extern "C" {

typedef void* bridge_object;

enum bridge_counted_kind { bridge_shape = 1, bridge_text = 2, bridge_dialog = 3, bridge_stream = 4 };

struct bridge_host_calls {
  // Counted objects (kind: bridge_counted_kind).
  int (*add_ref)(int kind, bridge_object object, uint32_t* result);
  int (*release)(int kind, bridge_object object, uint32_t* result);

  // host_services
  int (*services_create_dialog)(bridge_object services, int32_t reserved, bridge_object* result);
  int (*services_get_text_resource)(bridge_object services, const char* name, int32_t reserved, bridge_object* result);

  // host_scene. collect_active_shapes writes the host's own shape pointers into
  // out (the plug-in's array, when not null); the bridge then replaces each.
  int (*scene_collect_active_shapes)(bridge_object scene, bridge_object* out, int32_t reserved, int32_t* result);
  int (*scene_matrix)(bridge_object scene, int32_t reserved, bendwise::mat4f* result);
  int (*scene_get_text_resource)(bridge_object scene, const char* name, int32_t reserved, bridge_object* result);
  int (*scene_open_creation)(bridge_object scene, int32_t reserved);
  int (*scene_close_creation)(bridge_object scene, int32_t reserved);
  int (*scene_start_line_shape)(bridge_object scene, const char* name, int32_t options, int32_t reserved);
  int (*scene_add_line_point)(bridge_object scene, const bendwise::vec3f* position, int32_t a, int32_t b, int32_t c,
                              int32_t d, int32_t reserved);
  int (*scene_finish_line_shape)(bridge_object scene, int32_t reserved);
  int (*scene_current_shape)(bridge_object scene, int32_t reserved, bridge_object* result);
  int (*scene_hold_current_shape)(bridge_object scene, int32_t reserved, bridge_object* result);

  // shape_class (and part_class)
  int (*shape_is_part)(bridge_object shape, int* result);
  int (*shape_get_kind)(bridge_object shape, int32_t reserved, int32_t* result);
  int (*shape_get_line)(bridge_object shape, int32_t reserved, bridge_object* result);
  int (*shape_find_attribute_stream)(bridge_object shape, const bendwise::uuid_value* key, int32_t reserved,
                                     bridge_object* result);
  int (*shape_create_attribute_stream)(bridge_object shape, const bendwise::uuid_value* key,
                                       const bendwise::uuid_value* a, const bendwise::uuid_value* b,
                                       const bendwise::uuid_value* c, int32_t reserved, bridge_object* result);
  int (*shape_put_shape_matrix)(bridge_object shape, const bendwise::mat4f* m, int32_t reserved);
  int (*part_get_member_count)(bridge_object shape, int32_t reserved, int32_t* result);

  // host_line
  int (*line_get_point_count)(bridge_object line, int32_t reserved, int32_t* result);
  int (*line_get_point)(bridge_object line, int32_t index, int32_t reserved, bendwise::vec3f* result);
  int (*line_global_matrix)(bridge_object line, int32_t reserved, bendwise::mat4f* result);
  int (*line_shape_matrix)(bridge_object line, int32_t reserved, bendwise::mat4f* result);
  int (*line_put_in_handle)(bridge_object line, int32_t index, const bendwise::vec3f* position, int32_t reserved);
  int (*line_put_out_handle)(bridge_object line, int32_t index, const bendwise::vec3f* position, int32_t reserved);
  int (*line_put_handle_flag)(bridge_object line, int32_t index, int on, int32_t reserved);

  // text_resource, string_table
  int (*text_get_string_table)(bridge_object text, int32_t reserved, bridge_object* result);
  int (*table_lookup)(bridge_object table, const char* key, const char** result);

  // host_dialog
  int (*dialog_put_title)(bridge_object dialog, const char* title, int32_t reserved);
  int (*dialog_add_item)(bridge_object dialog, int32_t kind, const char* label, int32_t option, int32_t reserved);
  int (*dialog_put_item_value)(bridge_object dialog, int32_t item, int32_t value, int32_t reserved);
  int (*dialog_take_item_value)(bridge_object dialog, int32_t item, int32_t* out, int32_t reserved);
  int (*dialog_run)(bridge_object dialog, int32_t reserved, int* result);

  // attribute_stream
  int (*stream_put_float)(bridge_object stream, float value, int32_t reserved);
  int (*stream_put_int)(bridge_object stream, int32_t value, int32_t reserved);
  int (*stream_rewind)(bridge_object stream, int32_t reserved);
  int (*stream_take_float)(bridge_object stream, float* out, int32_t reserved);
  int (*stream_take_int)(bridge_object stream, int32_t* out, int32_t reserved);
  int (*stream_put_label)(bridge_object stream, const char* label, int32_t reserved);
};

// The plug-in's entry points that take host objects, as the module exports them.
typedef const char* (*bridge_get_name_fn)(void*, void*, void* services);
typedef void (*bridge_create_interface_fn)(void*, void*, void** out, void* services);

// The bridge's exports (refhost_msabi_bridge.dll). `component` is the
// plug-in's modifier_interface* in the Microsoft ABI; the host only passes it back.

// Returns a new Microsoft-ABI host_services for the host's services, owned by
// the caller (bridge_free_services), or null when memory runs out. calls must
// outlive it.
typedef void* (*bridge_wrap_services_fn)(const bridge_host_calls* calls, bridge_object services);
typedef void (*bridge_free_services_fn)(void* services);
// get_name and create_interface of the module, with the wrapped services.
typedef int (*bridge_get_name_call_fn)(bridge_get_name_fn get_name, void* services, const char** result);
typedef int (*bridge_create_interface_call_fn)(bridge_create_interface_fn create, void* services, void** component);
// The component's operations that a host uses.
typedef int (*bridge_add_ref_fn)(void* component, uint32_t* result);
typedef int (*bridge_release_fn)(void* component, uint32_t* result);
typedef int (*bridge_run_modifier_fn)(void* component, const bridge_host_calls* calls, bridge_object scene, int* result);
typedef int (*bridge_interface_version_fn)(void* component, int32_t* result);
typedef int (*bridge_capability_flag_fn)(void* component, int* result);
typedef int (*bridge_reference_count_fn)(void* component, int32_t* result);
// The text of the last failure the bridge reported (static storage of the bridge).
typedef const char* (*bridge_last_error_fn)(void);

}  // extern "C"
