// The Microsoft-ABI side of the reference host's bridge (refhost_msabi_bridge.dll):
// host objects of the GNU-ABI refhost presented to bendwise.dll as Microsoft-ABI
// objects, and the component's operations called in the Microsoft ABI.
//
// A proxy forwards each operation through the host's table of C functions and
// turns a failed host call into a thrown char*, as a host's own error reaches
// the plug-in. Proxies are made on demand during one bridge call (a session:
// get_name, create_interface or run_modifier), one per host object, and freed
// when the call returns; only the services proxy lives longer (the component
// keeps the pointer), until the host frees it.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "host/host_dialog.h"
#include "host/host_line.h"
#include "host/host_scene.h"
#include "host/host_services.h"
#include "host/shape_class.h"
#include "host/text_resource.h"
#include "plugin/modifier_interface.h"
#include "refhost/module/bridge/host_bridge.h"

namespace bendwise::bridge {
namespace {

// The const is cast away because guarded catches char*. A thrown const char* would land in its
// catch-all and lose the text.
[[noreturn]] void host_failed() { throw const_cast<char*>("the host call failed"); }

// The throw comes before the proxy reads its out-parameter, so a failed call's result is not
// passed on to the plug-in.
void must(int status) {
  if (status != 0) host_failed();
}

// --- sessions ---------------------------------------------------------------

enum class proxy_kind { scene, shape, line, text, table, dialog, stream };

// proxy is stored without its type, so destroy carries the function that deletes it as the type it
// was made with.
struct proxy_entry {
  proxy_kind kind;
  bridge_object host;
  void* proxy;
  void (*destroy)(void*);
};

// Owns the proxies made during one bridge call. Sessions nest: each remembers the one it replaced,
// and only the innermost is searched, so a nested call makes proxies of its own that end with it.
// Sessions must end in the reverse order of their start, which holds while they are local
// variables.
class session {
 public:
  session();
  ~session();
  session(const session&) = delete;
  session& operator=(const session&) = delete;

  // Returns the proxy of this kind for the host object, or null.
  void* find(proxy_kind kind, bridge_object host) const {
    // The kind is compared too, because host objects of different kinds can share an address, such
    // as an object and its first member.
    for (int i = 0; i < count_; ++i)
      if (entries_[i].kind == kind && entries_[i].host == host) return entries_[i].proxy;
    return nullptr;
  }
  void add(proxy_kind kind, bridge_object host, void* proxy, void (*destroy)(void*)) {
    if (count_ == capacity_) {
      // The table grows 16, 32, 64 and so on. realloc may move the entries as raw bytes because
      // they hold only plain values and pointers.
      const int grown = capacity_ == 0 ? 16 : capacity_ * 2;
      proxy_entry* bigger = static_cast<proxy_entry*>(realloc(entries_, sizeof(proxy_entry) * static_cast<size_t>(grown)));
      if (bigger == nullptr) {
        // add takes ownership as soon as it is called. The proxy is not in the table yet, so it
        // would leak if it were not destroyed here. The old table is untouched by a failed realloc
        // and is still freed by the destructor.
        destroy(proxy);
        throw const_cast<char*>("the bridge ran out of memory");
      }
      entries_ = bigger;
      capacity_ = grown;
    }
    entries_[count_] = proxy_entry{kind, host, proxy, destroy};
    count_ = count_ + 1;
  }

 private:
  proxy_entry* entries_ = nullptr;
  int count_ = 0, capacity_ = 0;
  session* outer_;
};

// The innermost open session, or null between calls. This is one plain global for all threads, so
// sessions on different threads must not overlap.
session* current = nullptr;

session::session() : outer_(current) { current = this; }
session::~session() {
  // Newest first, and before the outer session becomes current again. Destroying a proxy makes no
  // release call to the host, so counts the plug-in took on host objects stay as they are.
  for (int i = count_ - 1; i >= 0; --i) entries_[i].destroy(entries_[i].proxy);
  free(entries_);
  current = outer_;
}

// Returns the session's proxy of type P for the host object, made on first
// use; null for a null host object.
template <class P>
P* proxy_for(proxy_kind kind, const bridge_host_calls* calls, bridge_object host) {
  // Null passes straight through, even without a session, so a host's null answer reaches the
  // plug-in as null.
  if (host == nullptr) return nullptr;
  // Without a session nothing would own the new proxy. The services proxy can lead here, since it
  // outlives the call it was first used in.
  if (current == nullptr) throw const_cast<char*>("a host object was reached outside a call of the host");
  // Returning the same proxy keeps identity: within a session, two answers naming one host object
  // give equal pointers. The cast is unchecked, so a kind must stand for one type P; shapes, which
  // have two, are looked up in shape_for first.
  if (void* found = current->find(kind, host)) return static_cast<P*>(found);
  P* made = new P(calls, host);
  // The lambda captures nothing, so it converts to the plain function pointer that the entry
  // stores. If add throws, it has already deleted made.
  current->add(kind, host, made, [](void* p) { delete static_cast<P*>(p); });
  return made;
}

// --- proxies ------------------------------------------------------------------

// Counted host objects: the count is the host's; Release never deletes here.
template <class Interface, int Kind>
class counted_proxy : public Interface {
 public:
  counted_proxy(const bridge_host_calls* calls, bridge_object host) : calls_(calls), host_(host) {}
  // The count taken belongs to the host object and does not extend the proxy's life. A proxy owned
  // by a session ends with it, however many counts the plug-in still holds.
  uint32_t AddRef() override {
    uint32_t n = 0;
    must(calls_->add_ref(Kind, host_, &n));
    return n;
  }
  uint32_t Release() override {
    uint32_t n = 0;
    must(calls_->release(Kind, host_, &n));
    return n;
  }

 protected:
  const bridge_host_calls* calls_;
  bridge_object host_;
};

class table_proxy final : public string_table {
 public:
  table_proxy(const bridge_host_calls* calls, bridge_object host) : calls_(calls), host_(host) {}
  ~table_proxy() = default;
  const char* lookup(const char* key) override {
    const char* text = nullptr;
    must(calls_->table_lookup(host_, key, &text));
    // The host's own pointer is handed on without a copy, so the text lives only as long as the
    // host keeps it.
    return text;
  }

 private:
  const bridge_host_calls* calls_;
  bridge_object host_;
};

class text_proxy final : public counted_proxy<text_resource, bridge_text> {
 public:
  using counted_proxy::counted_proxy;
  string_table* get_string_table(int32_t reserved) override {
    bridge_object table = nullptr;
    must(calls_->text_get_string_table(host_, reserved, &table));
    // The table has no count of its own; its proxy belongs to the session, like that of the text
    // it came from.
    return proxy_for<table_proxy>(proxy_kind::table, calls_, table);
  }
};

class dialog_proxy final : public counted_proxy<host_dialog, bridge_dialog> {
 public:
  using counted_proxy::counted_proxy;
  void put_title(const char* title, int32_t reserved) override { must(calls_->dialog_put_title(host_, title, reserved)); }
  void add_item(int32_t kind, const char* label, int32_t option, int32_t reserved) override {
    must(calls_->dialog_add_item(host_, kind, label, option, reserved));
  }
  void put_item_value(int32_t item, int32_t value, int32_t reserved) override {
    must(calls_->dialog_put_item_value(host_, item, value, reserved));
  }
  // out is the plug-in's own variable; the host writes straight into it.
  void take_item_value(int32_t item, int32_t* out, int32_t reserved) override {
    must(calls_->dialog_take_item_value(host_, item, out, reserved));
  }
  bool run(int32_t reserved) override {
    // A bool crosses the C table as an int, and any value other than 0 counts as confirmed.
    int confirmed = 0;
    must(calls_->dialog_run(host_, reserved, &confirmed));
    return confirmed != 0;
  }
};

// Holds no buffer or position of its own, so puts, takes and rewinds reach the host in the order
// the plug-in makes them.
class stream_proxy final : public counted_proxy<attribute_stream, bridge_stream> {
 public:
  using counted_proxy::counted_proxy;
  void put_float(float value, int32_t reserved) override { must(calls_->stream_put_float(host_, value, reserved)); }
  void put_int(int32_t value, int32_t reserved) override { must(calls_->stream_put_int(host_, value, reserved)); }
  void rewind(int32_t reserved) override { must(calls_->stream_rewind(host_, reserved)); }
  void take_float(float* out, int32_t reserved) override { must(calls_->stream_take_float(host_, out, reserved)); }
  void take_int(int32_t* out, int32_t reserved) override { must(calls_->stream_take_int(host_, out, reserved)); }
  void put_label(const char* label, int32_t reserved) override { must(calls_->stream_put_label(host_, label, reserved)); }
};

class line_proxy final : public host_line {
 public:
  line_proxy(const bridge_host_calls* calls, bridge_object host) : calls_(calls), host_(host) {}
  ~line_proxy() = default;
  int32_t get_point_count(int32_t reserved) override {
    int32_t n = 0;
    must(calls_->line_get_point_count(host_, reserved, &n));
    return n;
  }
  vec3f get_point(int32_t index, int32_t reserved) override {
    // A structure returned by value goes through an out-parameter instead, since the two ABIs
    // differ in how they return one. It crosses as raw memory, so vec3f and mat4f must have the
    // same layout under both compilers.
    vec3f p{};
    must(calls_->line_get_point(host_, index, reserved, &p));
    return p;
  }
  mat4f global_matrix(int32_t reserved) override {
    mat4f m{};
    must(calls_->line_global_matrix(host_, reserved, &m));
    return m;
  }
  mat4f shape_matrix(int32_t reserved) override {
    mat4f m{};
    must(calls_->line_shape_matrix(host_, reserved, &m));
    return m;
  }
  void put_in_handle(int32_t index, const vec3f& position, int32_t reserved) override {
    // The reference becomes an address for the C call, and it may point to a temporary of the
    // plug-in, so it is good only until the call returns.
    must(calls_->line_put_in_handle(host_, index, &position, reserved));
  }
  void put_out_handle(int32_t index, const vec3f& position, int32_t reserved) override {
    must(calls_->line_put_out_handle(host_, index, &position, reserved));
  }
  void put_handle_flag(int32_t index, bool on, int32_t reserved) override {
    must(calls_->line_put_handle_flag(host_, index, on ? 1 : 0, reserved));
  }

 private:
  const bridge_host_calls* calls_;
  bridge_object host_;
};

// A shape, as a shape_class or (when the host's object is one) a part_class,
// so that the plug-in's dynamic downcast answers as it would on the host's own.
template <class Interface>
class shape_proxy : public counted_proxy<Interface, bridge_shape> {
 public:
  using counted_proxy<Interface, bridge_shape>::counted_proxy;
  int32_t get_kind(int32_t reserved) override {
    int32_t kind = 0;
    // The this-> is required here: the base class depends on the template parameter, so a bare
    // calls_ or host_ would not be found.
    must(this->calls_->shape_get_kind(this->host_, reserved, &kind));
    return kind;
  }
  host_line* get_line(int32_t reserved) override {
    bridge_object line = nullptr;
    must(this->calls_->shape_get_line(this->host_, reserved, &line));
    return proxy_for<line_proxy>(proxy_kind::line, this->calls_, line);
  }
  attribute_stream* find_attribute_stream(const uuid_value& key, int32_t reserved) override {
    bridge_object stream = nullptr;
    must(this->calls_->shape_find_attribute_stream(this->host_, &key, reserved, &stream));
    return proxy_for<stream_proxy>(proxy_kind::stream, this->calls_, stream);
  }
  attribute_stream* create_attribute_stream(const uuid_value& key, const uuid_value& a, const uuid_value& b,
                                            const uuid_value& c, int32_t reserved) override {
    // Found and created streams share one kind, so a stream the host hands out twice in a session
    // has one proxy.
    bridge_object stream = nullptr;
    must(this->calls_->shape_create_attribute_stream(this->host_, &key, &a, &b, &c, reserved, &stream));
    return proxy_for<stream_proxy>(proxy_kind::stream, this->calls_, stream);
  }
  void put_shape_matrix(const mat4f& m, int32_t reserved) override {
    must(this->calls_->shape_put_shape_matrix(this->host_, &m, reserved));
  }
};

class plain_shape_proxy final : public shape_proxy<shape_class> {
 public:
  using shape_proxy::shape_proxy;
};

class part_shape_proxy final : public shape_proxy<part_class> {
 public:
  using shape_proxy::shape_proxy;
  // calls_ and host_ need no this-> here, because this class is not a template and its base is
  // fully known.
  int32_t get_member_count(int32_t reserved) override {
    int32_t n = 0;
    must(calls_->part_get_member_count(host_, reserved, &n));
    return n;
  }
};

// Both shape proxies derive from shape_class alone, so a session entry (the
// proxy's own pointer) is also its shape_class pointer.
shape_class* shape_for(const bridge_host_calls* calls, bridge_object shape) {
  if (shape == nullptr) return nullptr;
  // Known shapes are looked up first. This saves asking the host again whether the shape is a
  // part, and it hands the stored pointer back as a shape_class, whichever of the two types it was
  // made as.
  if (current != nullptr) {
    if (void* p = current->find(proxy_kind::shape, shape)) return static_cast<shape_class*>(p);
  }
  int part = 0;
  must(calls->shape_is_part(shape, &part));
  // Both types are stored under the one shape kind, so a later lookup finds the shape without
  // knowing which it is.
  if (part != 0) return static_cast<shape_class*>(proxy_for<part_shape_proxy>(proxy_kind::shape, calls, shape));
  return proxy_for<plain_shape_proxy>(proxy_kind::shape, calls, shape);
}

// Built on the stack for a single run and not entered in the session, so the plug-in's pointer to
// it is good only during that run.
class scene_proxy final : public host_scene {
 public:
  scene_proxy(const bridge_host_calls* calls, bridge_object host) : calls_(calls), host_(host) {}
  ~scene_proxy() = default;
  int32_t collect_active_shapes(shape_class** out, int32_t reserved) override {
    int32_t n = 0;
    // The plug-in's array is lent to the host as an array of plain pointers and converted in
    // place: with n = 3, slots 0 to 2 are each read as a host pointer and then overwritten with
    // the proxy. A null out yields just the count. If a conversion throws, the later slots still
    // hold host pointers that the plug-in must not use.
    must(calls_->scene_collect_active_shapes(host_, reinterpret_cast<bridge_object*>(out), reserved, &n));
    // The host wrote its own pointers into the plug-in's array: each becomes its proxy.
    if (out != nullptr)
      for (int32_t i = 0; i < n; ++i) out[i] = shape_for(calls_, reinterpret_cast<bridge_object*>(out)[i]);
    return n;
  }
  mat4f scene_matrix(int32_t reserved) override {
    mat4f m{};
    must(calls_->scene_matrix(host_, reserved, &m));
    return m;
  }
  text_resource* get_text_resource(const char* name, int32_t reserved) override {
    bridge_object text = nullptr;
    must(calls_->scene_get_text_resource(host_, name, reserved, &text));
    return proxy_for<text_proxy>(proxy_kind::text, calls_, text);
  }
  void open_creation(int32_t reserved) override { must(calls_->scene_open_creation(host_, reserved)); }
  void close_creation(int32_t reserved) override { must(calls_->scene_close_creation(host_, reserved)); }
  void start_line_shape(const char* name, int32_t options, int32_t reserved) override {
    must(calls_->scene_start_line_shape(host_, name, options, reserved));
  }
  void add_line_point(const vec3f& position, int32_t a, int32_t b, int32_t c, int32_t d, int32_t reserved) override {
    must(calls_->scene_add_line_point(host_, &position, a, b, c, d, reserved));
  }
  void finish_line_shape(int32_t reserved) override { must(calls_->scene_finish_line_shape(host_, reserved)); }
  shape_class* current_shape(int32_t reserved) override {
    bridge_object shape = nullptr;
    must(calls_->scene_current_shape(host_, reserved, &shape));
    return shape_for(calls_, shape);
  }
  // Differs from current_shape only in the host function called. No AddRef is made here, so any
  // count that comes with the shape is the host's doing.
  shape_class* hold_current_shape(int32_t reserved) override {
    bridge_object shape = nullptr;
    must(calls_->scene_hold_current_shape(host_, reserved, &shape));
    return shape_for(calls_, shape);
  }

 private:
  const bridge_host_calls* calls_;
  bridge_object host_;
};

// Belongs to no session, but what it returns does: its operations can hand out a dialog or text
// only while a session is open, as during get_name, create_interface or run_modifier.
class services_proxy final : public host_services {
 public:
  services_proxy(const bridge_host_calls* calls, bridge_object host) : calls_(calls), host_(host) {}
  ~services_proxy() = default;
  host_dialog* create_dialog(int32_t reserved) override {
    bridge_object dialog = nullptr;
    must(calls_->services_create_dialog(host_, reserved, &dialog));
    return proxy_for<dialog_proxy>(proxy_kind::dialog, calls_, dialog);
  }
  text_resource* get_text_resource(const char* name, int32_t reserved) override {
    bridge_object text = nullptr;
    must(calls_->services_get_text_resource(host_, name, reserved, &text));
    return proxy_for<text_proxy>(proxy_kind::text, calls_, text);
  }

 private:
  const bridge_host_calls* calls_;
  bridge_object host_;
};

// --- failures -----------------------------------------------------------------

char last_error[256];

// Keeps at most 255 characters and the terminator; a 300-character text loses its last 45. A null
// text leaves an empty note. The text is copied because the thrown pointer may not stay valid once
// the handler is done.
void note_error(const char* text) {
  size_t n = text == nullptr ? 0 : strlen(text);
  if (n >= sizeof last_error) n = sizeof last_error - 1;
  if (n > 0) memcpy(last_error, text, n);
  last_error[n] = '\0';
}

// Runs f, turning anything the module throws into status 1 and a note.
template <class F>
int guarded(F f) {
  // A failed host call ends here too: must throws, the exception passes through the module if
  // nothing there catches it, and the host gets status 1. A session opened inside f is already
  // gone when a handler runs. Success leaves the old note in place, so the note means something
  // only after status 1.
  try {
    f();
    return 0;
  } catch (char* text) {
    note_error(text);
  } catch (...) {
    note_error("the module threw an exception that is not a char*");
  }
  return 1;
}

// The pointer must have started as a modifier_interface*, because a cast from void* cannot adjust
// an address that belongs to another base.
modifier_interface* component_of(void* component) { return static_cast<modifier_interface*>(component); }

}  // namespace
}  // namespace bendwise::bridge

using namespace bendwise;
using namespace bendwise::bridge;

extern "C" {

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  // The bridge keeps nothing per thread, so it asks Windows not to call it as threads start and
  // end.
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(module);
  return TRUE;
}

__declspec(dllexport) void* bridge_wrap_services(const bridge_host_calls* calls, bridge_object services) {
  try {
    // Converted to host_services* before it becomes void*, since the module reads it back as that
    // type. bridge_free_services undoes the two casts in reverse order.
    return static_cast<host_services*>(new services_proxy(calls, services));
  } catch (...) {
    // No exception may cross into the host, so failure becomes null. Unlike the guarded calls,
    // this leaves no note in last_error.
    return nullptr;
  }
}

__declspec(dllexport) void bridge_free_services(void* services) {
  delete static_cast<services_proxy*>(static_cast<host_services*>(services));
}

__declspec(dllexport) int bridge_get_name(bridge_get_name_fn get_name, void* services, const char** result) {
  // The session lets get_name fetch texts through the services, and their proxies are gone on
  // return. The name is the module's own pointer, not a copy, and *result is left unwritten if the
  // module throws.
  return guarded([&] {
    session s;
    *result = get_name(nullptr, nullptr, services);
  });
}

__declspec(dllexport) int bridge_create_interface(bridge_create_interface_fn create, void* services, void** component) {
  // component is cleared before the call, so the host reads null if the module returns or throws
  // without setting it.
  return guarded([&] {
    session s;
    *component = nullptr;
    create(nullptr, nullptr, component, services);
  });
}

// Neither this nor the other calls on the component, apart from run_modifier, opens a session. If
// one of them made the component fetch a new host object with no outer session open, proxy_for
// would throw and the host would get status 1.
__declspec(dllexport) int bridge_add_ref(void* component, uint32_t* result) {
  return guarded([&] { *result = component_of(component)->AddRef(); });
}

__declspec(dllexport) int bridge_release(void* component, uint32_t* result) {
  return guarded([&] { *result = component_of(component)->Release(); });
}

__declspec(dllexport) int bridge_run_modifier(void* component, const bridge_host_calls* calls, bridge_object scene,
                                              int* result) {
  return guarded([&] {
    // Declared before the scene proxy so that it is destroyed after it: shapes, lines and streams
    // reached through the scene stay valid until the run is over. The host must check the status
    // first, as *result is written only when run_modifier returns.
    session s;
    scene_proxy proxy(calls, scene);
    *result = component_of(component)->run_modifier(&proxy) ? 1 : 0;
  });
}

__declspec(dllexport) int bridge_interface_version(void* component, int32_t* result) {
  return guarded([&] { *result = component_of(component)->interface_version(); });
}

__declspec(dllexport) int bridge_capability_flag(void* component, int* result) {
  return guarded([&] { *result = component_of(component)->capability_flag() ? 1 : 0; });
}

__declspec(dllexport) int bridge_reference_count(void* component, int32_t* result) {
  return guarded([&] { *result = component_of(component)->reference_count(); });
}

// Empty until the first failure. The next failure overwrites the same buffer, so a host that wants
// to keep the text must copy it.
__declspec(dllexport) const char* bridge_last_error() { return last_error; }

}  // extern "C"
