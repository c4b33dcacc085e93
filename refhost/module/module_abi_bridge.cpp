// Windows: the module speaks the Microsoft C++ ABI and this host the GNU ABI
// (mingw-w64), so the component and the host objects meet through the
// Microsoft-ABI bridge, refhost_msabi_bridge.dll (refhost/module/bridge/). This file
// is the host's half: a table of C functions that call the host's own objects,
// and the bridge's exports for the component.
//
// A host object's exception never crosses the bridge: each function catches
// it and reports status 1, and the bridge throws in the plug-in's ABI. A
// failure the bridge reports comes back here as plugin_error.
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "host/shape_class.h"
#include "refhost/module/bridge/host_bridge.h"
#include "refhost/module/module_abi.h"
#include "refhost/module/module_loader.h"
#include "refhost/module/plugin_module.h"

namespace bendwise {
namespace {

// Runs f and turns its outcome into a C status: 0 when it returned, 1 when it threw anything. The
// entries below store a result inside f, so when the host object throws, the assignment is not
// reached and the result slot keeps what it held.
template <class F>
int host_call(F f) {
  try {
    f();
    return 0;
  } catch (...) {
    return 1;
  }
}

// Turns an opaque pointer back into a host type. The static_cast from a void pointer checks
// nothing and adjusts nothing, so T must be the very type the pointer had when it became a
// bridge_object; naming a base or derived class instead could give a wrong address.
template <class T>
T* as(bridge_object o) {
  return static_cast<T*>(o);
}

// Finds the unknown_interface part of a counted object. The pointer is first cast to the class
// that kind names and converted to the base only on return, because that conversion may move the
// address; casting o straight to unknown_interface would skip the move. An unknown kind throws
// inside host_call and becomes status 1.
unknown_interface* counted(int kind, bridge_object o) {
  switch (kind) {
    case bridge_shape: return as<shape_class>(o);
    case bridge_text: return as<text_resource>(o);
    case bridge_dialog: return as<host_dialog>(o);
    case bridge_stream: return as<attribute_stream>(o);
    default: throw plugin_error("the bridge named an unknown kind of counted object");
  }
}

// The table is filled by position, so the entries must stay in the order in which
// bridge_host_calls declares its members. Neighbours such as open_creation and close_creation have
// the same signature: swapped, they would still compile and call the wrong operation. The lambdas
// capture nothing, which lets them convert to plain function pointers.
const bridge_host_calls host_calls = {
    // counted objects
    [](int kind, bridge_object o, uint32_t* r) { return host_call([&] { *r = counted(kind, o)->AddRef(); }); },
    [](int kind, bridge_object o, uint32_t* r) { return host_call([&] { *r = counted(kind, o)->Release(); }); },
    // host_services
    [](bridge_object s, int32_t v, bridge_object* r) {
      return host_call([&] { *r = as<host_services>(s)->create_dialog(v); });
    },
    [](bridge_object s, const char* name, int32_t v, bridge_object* r) {
      return host_call([&] { *r = as<host_services>(s)->get_text_resource(name, v); });
    },
    // host_scene
    [](bridge_object s, bridge_object* out, int32_t v, int32_t* r) {
      // The caller's array of opaque slots is filled as an array of shape_class pointers, with no
      // conversion per element, so a slot holds just the address that as<shape_class> expects when
      // the shape is passed back. r receives the call's return value, not the shapes.
      return host_call([&] { *r = as<host_scene>(s)->collect_active_shapes(reinterpret_cast<shape_class**>(out), v); });
    },
    [](bridge_object s, int32_t v, mat4f* r) { return host_call([&] { *r = as<host_scene>(s)->scene_matrix(v); }); },
    [](bridge_object s, const char* name, int32_t v, bridge_object* r) {
      return host_call([&] { *r = as<host_scene>(s)->get_text_resource(name, v); });
    },
    [](bridge_object s, int32_t v) { return host_call([&] { as<host_scene>(s)->open_creation(v); }); },
    [](bridge_object s, int32_t v) { return host_call([&] { as<host_scene>(s)->close_creation(v); }); },
    [](bridge_object s, const char* name, int32_t options, int32_t v) {
      return host_call([&] { as<host_scene>(s)->start_line_shape(name, options, v); });
    },
    [](bridge_object s, const vec3f* p, int32_t a, int32_t b, int32_t c, int32_t d, int32_t v) {
      return host_call([&] { as<host_scene>(s)->add_line_point(*p, a, b, c, d, v); });
    },
    [](bridge_object s, int32_t v) { return host_call([&] { as<host_scene>(s)->finish_line_shape(v); }); },
    [](bridge_object s, int32_t v, bridge_object* r) {
      return host_call([&] { *r = as<host_scene>(s)->current_shape(v); });
    },
    [](bridge_object s, int32_t v, bridge_object* r) {
      return host_call([&] { *r = as<host_scene>(s)->hold_current_shape(v); });
    },
    // shape_class, part_class
    [](bridge_object s, int* r) {
      // The cast goes through shape_class first because dynamic_cast cannot start from a void
      // pointer.
      return host_call([&] { *r = dynamic_cast<part_class*>(as<shape_class>(s)) != nullptr ? 1 : 0; });
    },
    [](bridge_object s, int32_t v, int32_t* r) { return host_call([&] { *r = as<shape_class>(s)->get_kind(v); }); },
    [](bridge_object s, int32_t v, bridge_object* r) {
      return host_call([&] { *r = as<shape_class>(s)->get_line(v); });
    },
    [](bridge_object s, const uuid_value* key, int32_t v, bridge_object* r) {
      return host_call([&] { *r = as<shape_class>(s)->find_attribute_stream(*key, v); });
    },
    [](bridge_object s, const uuid_value* key, const uuid_value* a, const uuid_value* b, const uuid_value* c,
       int32_t v, bridge_object* r) {
      return host_call([&] { *r = as<shape_class>(s)->create_attribute_stream(*key, *a, *b, *c, v); });
    },
    [](bridge_object s, const mat4f* m, int32_t v) {
      return host_call([&] { as<shape_class>(s)->put_shape_matrix(*m, v); });
    },
    [](bridge_object s, int32_t v, int32_t* r) {
      return host_call([&] {
        part_class* part = dynamic_cast<part_class*>(as<shape_class>(s));
        // For a shape of another class this throw ends in host_call as status 1; r is left
        // unwritten and the text does not cross the bridge.
        if (part == nullptr) throw plugin_error("get_member_count on a shape that is not a part");
        *r = part->get_member_count(v);
      });
    },
    // host_line
    [](bridge_object l, int32_t v, int32_t* r) { return host_call([&] { *r = as<host_line>(l)->get_point_count(v); }); },
    [](bridge_object l, int32_t i, int32_t v, vec3f* r) {
      return host_call([&] { *r = as<host_line>(l)->get_point(i, v); });
    },
    [](bridge_object l, int32_t v, mat4f* r) { return host_call([&] { *r = as<host_line>(l)->global_matrix(v); }); },
    [](bridge_object l, int32_t v, mat4f* r) { return host_call([&] { *r = as<host_line>(l)->shape_matrix(v); }); },
    [](bridge_object l, int32_t i, const vec3f* p, int32_t v) {
      return host_call([&] { as<host_line>(l)->put_in_handle(i, *p, v); });
    },
    [](bridge_object l, int32_t i, const vec3f* p, int32_t v) {
      return host_call([&] { as<host_line>(l)->put_out_handle(i, *p, v); });
    },
    [](bridge_object l, int32_t i, int on, int32_t v) {
      return host_call([&] { as<host_line>(l)->put_handle_flag(i, on != 0, v); });
    },
    // text_resource, string_table
    [](bridge_object t, int32_t v, bridge_object* r) {
      return host_call([&] { *r = as<text_resource>(t)->get_string_table(v); });
    },
    [](bridge_object t, const char* key, const char** r) {
      // Here t must be a string_table, not the text_resource that the entry above takes under the
      // same parameter name.
      return host_call([&] { *r = as<string_table>(t)->lookup(key); });
    },
    // host_dialog
    [](bridge_object d, const char* title, int32_t v) { return host_call([&] { as<host_dialog>(d)->put_title(title, v); }); },
    [](bridge_object d, int32_t kind, const char* label, int32_t option, int32_t v) {
      return host_call([&] { as<host_dialog>(d)->add_item(kind, label, option, v); });
    },
    [](bridge_object d, int32_t item, int32_t value, int32_t v) {
      return host_call([&] { as<host_dialog>(d)->put_item_value(item, value, v); });
    },
    [](bridge_object d, int32_t item, int32_t* out, int32_t v) {
      return host_call([&] { as<host_dialog>(d)->take_item_value(item, out, v); });
    },
    [](bridge_object d, int32_t v, int* r) { return host_call([&] { *r = as<host_dialog>(d)->run(v) ? 1 : 0; }); },
    // attribute_stream
    [](bridge_object s, float value, int32_t v) { return host_call([&] { as<attribute_stream>(s)->put_float(value, v); }); },
    [](bridge_object s, int32_t value, int32_t v) { return host_call([&] { as<attribute_stream>(s)->put_int(value, v); }); },
    [](bridge_object s, int32_t v) { return host_call([&] { as<attribute_stream>(s)->rewind(v); }); },
    [](bridge_object s, float* out, int32_t v) { return host_call([&] { as<attribute_stream>(s)->take_float(out, v); }); },
    [](bridge_object s, int32_t* out, int32_t v) { return host_call([&] { as<attribute_stream>(s)->take_int(out, v); }); },
    [](bridge_object s, const char* label, int32_t v) {
      return host_call([&] { as<attribute_stream>(s)->put_label(label, v); });
    },
};

// Where the bridge is: $BENDWISE_BRIDGE, else beside the program, else the
// build tree's (BENDWISE_BRIDGE_PATH, set by the build).
std::string bridge_path() {
  const char* const file = "refhost_msabi_bridge.dll";
  // A variable that is set but empty counts as unset. A non-empty value is returned without
  // looking for the file, so a wrong path does not fall back to the other places; it fails when
  // the bridge is loaded.
  if (const char* env = std::getenv("BENDWISE_BRIDGE"); env && *env) return env;
  wchar_t buffer[32768];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, sizeof buffer / sizeof buffer[0]);
  // GetModuleFileNameW returns 0 on failure and the buffer's size when the path was cut, so n = 0
  // and n = 32768 are both rejected; any n between them is the length of a complete path.
  if (n > 0 && n < sizeof buffer / sizeof buffer[0]) {
    const std::filesystem::path beside = std::filesystem::path(std::wstring(buffer, n)).parent_path() / file;
    std::error_code ec;
    if (std::filesystem::exists(beside, ec)) return beside.string();
  }
#ifdef BENDWISE_BRIDGE_PATH
  return BENDWISE_BRIDGE_PATH;
#else
  return file;
#endif
}

// Looks up one export and gives it the type Fn. The cast is unchecked, so Fn and name must belong
// together at each call. A missing name throws at once, which keeps an unrelated DLL from being
// used as the bridge.
template <class Fn>
Fn bridge_export(const module_loader& bridge, const char* name) {
  void* p = bridge.find_symbol(name);
  if (p == nullptr) throw module_error(bridge.path() + ": not the reference host's bridge: it does not export " + name);
  return reinterpret_cast<Fn>(p);
}

// Owns the loaded bridge, the pointers to its exports and the services proxies. Each operation
// follows one pattern: a local result starts at zero or null, the export writes it through a
// pointer and returns a status, and check throws on a nonzero status before the result is
// returned.
class bridged_abi final : public module_abi {
 public:
  explicit bridged_abi(const std::string& module_path) {
    const std::string path = bridge_path();
    try {
      bridge_ = load_module(path);
    } catch (const module_error& e) {
      throw module_error(module_path + ": the Microsoft-ABI bridge that reaches it does not load: " + e.what());
    }
    // All exports are resolved here, so no operation can meet a missing one later. If a lookup
    // throws, the destructor does not run, but bridge_ is already a complete member and is
    // destroyed; no proxy exists yet that would need freeing.
    wrap_ = bridge_export<bridge_wrap_services_fn>(*bridge_, "bridge_wrap_services");
    free_ = bridge_export<bridge_free_services_fn>(*bridge_, "bridge_free_services");
    get_name_ = bridge_export<bridge_get_name_call_fn>(*bridge_, "bridge_get_name");
    create_ = bridge_export<bridge_create_interface_call_fn>(*bridge_, "bridge_create_interface");
    add_ref_ = bridge_export<bridge_add_ref_fn>(*bridge_, "bridge_add_ref");
    release_ = bridge_export<bridge_release_fn>(*bridge_, "bridge_release");
    run_ = bridge_export<bridge_run_modifier_fn>(*bridge_, "bridge_run_modifier");
    version_ = bridge_export<bridge_interface_version_fn>(*bridge_, "bridge_interface_version");
    flag_ = bridge_export<bridge_capability_flag_fn>(*bridge_, "bridge_capability_flag");
    count_ = bridge_export<bridge_reference_count_fn>(*bridge_, "bridge_reference_count");
    error_ = bridge_export<bridge_last_error_fn>(*bridge_, "bridge_last_error");
  }
  ~bridged_abi() override {
    // The proxies must be freed while the bridge is still loaded, since free_ is code inside it.
    // That holds because this body runs before the members are destroyed.
    for (const auto& entry : services_) free_(entry.second);
  }

  const char* get_name(get_name_fn get_name, host_services& services) override {
    const char* title = nullptr;
    // The module's function is only passed on, never called here: it expects services in the
    // Microsoft ABI, so it gets the proxy from wrapped and not the host's own object.
    check(get_name_(reinterpret_cast<bridge_get_name_fn>(get_name), wrapped(services), &title), "get_name");
    return title;
  }
  void* create(create_interface_fn create, host_services& services) override {
    void* component = nullptr;
    check(create_(reinterpret_cast<bridge_create_interface_fn>(create), wrapped(services), &component),
          "create_interface");
    return component;
  }
  uint32_t add_ref(void* c) override {
    uint32_t n = 0;
    check(add_ref_(c, &n), "AddRef");
    return n;
  }
  uint32_t release(void* c) override {
    uint32_t n = 0;
    check(release_(c, &n), "Release");
    return n;
  }
  bool run_modifier(void* c, host_scene& scene) override {
    int ok = 0;
    // Two outcomes come back separately. A modifier that returns false gives status 0 and ok = 0,
    // so this returns false; one that throws gives a nonzero status, and check throws
    // plugin_error. The scene crosses as a plain host pointer beside the call table, and no proxy
    // for it is kept in this class.
    check(run_(c, &host_calls, static_cast<host_scene*>(&scene), &ok), "run_modifier");
    return ok != 0;
  }
  int32_t interface_version(void* c) override {
    int32_t v = 0;
    check(version_(c, &v), "interface_version");
    return v;
  }
  bool capability_flag(void* c) override {
    int v = 0;
    check(flag_(c, &v), "capability_flag");
    return v != 0;
  }
  int32_t reference_count(void* c) override {
    int32_t v = 0;
    check(count_(c, &v), "the reference count");
    return v;
  }

 private:
  // The services as the module sees them: one proxy per host services object,
  // kept while the module is loaded (a component keeps the pointer it got).
  void* wrapped(host_services& services) {
    // The key is the object's address. When get_name and then create are called with the same
    // services, the second call finds the first proxy, so wrap_ runs once and the module sees one
    // pointer both times.
    auto found = services_.find(&services);
    if (found != services_.end()) return found->second;
    void* proxy = wrap_(&host_calls, static_cast<host_services*>(&services));
    if (proxy == nullptr) throw plugin_error("the bridge could not wrap the host services");
    services_.emplace(&services, proxy);
    return proxy;
  }
  void check(int status, const char* what) const {
    if (status != 0) throw plugin_error(std::string(what) + " threw in the module: " + error_());
  }

  // The function pointers below point into this DLL, so they are valid only while bridge_ holds
  // it.
  std::unique_ptr<module_loader> bridge_;
  std::map<host_services*, void*> services_;
  bridge_wrap_services_fn wrap_;
  bridge_free_services_fn free_;
  bridge_get_name_call_fn get_name_;
  bridge_create_interface_call_fn create_;
  bridge_add_ref_fn add_ref_;
  bridge_release_fn release_;
  bridge_run_modifier_fn run_;
  bridge_interface_version_fn version_;
  bridge_capability_flag_fn flag_;
  bridge_reference_count_fn count_;
  bridge_last_error_fn error_;
};

}  // namespace

std::unique_ptr<module_abi> make_module_abi(const std::string& module_path) {
  return std::make_unique<bridged_abi>(module_path);
}

}  // namespace bendwise
