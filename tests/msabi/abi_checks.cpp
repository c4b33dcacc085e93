// A Microsoft-ABI host for bendwise.dll, as Ostrel meets it: the module is
// loaded by path, its component is reached only through the table of virtual
// operations laid out by the Microsoft C++ ABI, and every operation is called
// by its slot number.
//
//   msabi_checks MODULE GROUP     GROUP: exports, slots, exceptions, references,
//                                 shape_operation, run_modifier
//   msabi_checks PROBE start_up   the start-up layer, with tests/msabi/start_probe.cpp
//
// Built by clang for x86_64-pc-windows-msvc with no C++ standard library; run
// under Wine. Prints every failed check and a summary; exit status 1 on failure.
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "tests/msabi/plugin_exports.h"
#include "tests/support/slot_defaults.h"
#include "tests/msabi/test_host.h"

namespace bendwise::msabi {
namespace {

// ---------------------------------------------------------------------------
// The Microsoft ABI's table of the component's operations. A virtual
// destructor takes one slot (the scalar deleting destructor), so the 405
// operations fill slots 0 to 404.
constexpr int slot_query_interface = 0;
constexpr int slot_add_ref = 1;
constexpr int slot_release = 2;
constexpr int slot_destructor = 3;
constexpr int slot_is_interface = 4;
constexpr int plugin_slot(int k) { return 4 + k; }     // plugin operation k, 1..200
constexpr int modifier_slot(int k) { return 204 + k; }  // modifier operation k, 1..200
constexpr int slot_count = 405;

// What each operation does by default (the component's own four answers are
// the expected behaviour at their slots).
enum class does {
  query_interface,  // E_NOINTERFACE, out untouched
  add_ref,
  release,
  destructor,
  returns_true,
  nothing,
  returns_zero,
  returns_false,
  returns_one,
  returns_second_argument,
  zero_byte,            // stores a zero byte through its first argument
  zero_byte_and_true,
  forwards,             // to modifier operation `target`, same arguments
  forwards_adding_zero, // to modifier operation `target`, a fourth argument 0
  throws_plugin,        // "invalid interface plugin_interface"
  throws_modifier,      // "invalid interface modifier_interface"
  identifier_word,      // returns 0
  interface_version,    // returns 440487
  capability_flag,      // returns true
  component_uuid,       // returns plugin_uuid by value
  zero_uuid,            // returns the all-zero identifier by value
  part_operation,       // stores a zero byte through its first argument
  shape_operation,      // checked by its own group
  run_modifier,         // checked by its own group
};

struct expected_range {
  int first_slot, last_slot;
  does what;
  int target;  // forwards: the modifier operation
};

constexpr int P(int k) { return plugin_slot(k); }
constexpr int M(int k) { return modifier_slot(k); }

// The component's own slots, then every operation's default as
// tests/support/slot_defaults.h (written by scripts/gen_interfaces.py from
// the interfaces' tables) lists it, range by range.
constexpr does as_does(testing::slot_default d) {
  using testing::slot_default;
  switch (d) {
    case slot_default::nothing:
    case slot_default::nothing_taking_four: return does::nothing;
    case slot_default::returns_zero: return does::returns_zero;
    case slot_default::returns_false:
    case slot_default::returns_false_taking_two: return does::returns_false;
    case slot_default::returns_true:
    case slot_default::returns_true_taking_two: return does::returns_true;
    case slot_default::returns_one: return does::returns_one;
    case slot_default::returns_second_argument: return does::returns_second_argument;
    case slot_default::zero_byte: return does::zero_byte;
    case slot_default::zero_byte_and_true: return does::zero_byte_and_true;
    case slot_default::forwards: return does::forwards;
    case slot_default::forwards_adding_zero: return does::forwards_adding_zero;
    case slot_default::throws_plugin: return does::throws_plugin;
    case slot_default::throws_modifier: return does::throws_modifier;
    case slot_default::identifier_word: return does::identifier_word;
    case slot_default::interface_version: return does::interface_version;
    case slot_default::capability_flag: return does::capability_flag;
    case slot_default::component_uuid: return does::component_uuid;
    case slot_default::zero_uuid: return does::zero_uuid;
    case slot_default::part_operation: return does::part_operation;
    case slot_default::shape_operation: return does::shape_operation;
    case slot_default::run_modifier: return does::run_modifier;
  }
  return does::nothing;
}

constexpr int own_slots = 5;
constexpr int plugin_spans = sizeof testing::plugin_defaults / sizeof testing::plugin_defaults[0];
constexpr int modifier_spans = sizeof testing::modifier_defaults / sizeof testing::modifier_defaults[0];

struct expected_rows {
  expected_range rows[own_slots + plugin_spans + modifier_spans];
};

constexpr expected_rows make_expected_rows() {
  expected_rows t{};
  int i = 0;
  t.rows[i++] = {slot_query_interface, slot_query_interface, does::query_interface, 0};
  t.rows[i++] = {slot_add_ref, slot_add_ref, does::add_ref, 0};
  t.rows[i++] = {slot_release, slot_release, does::release, 0};
  t.rows[i++] = {slot_destructor, slot_destructor, does::destructor, 0};
  t.rows[i++] = {slot_is_interface, slot_is_interface, does::returns_true, 0};
  for (const testing::slot_default_span& d : testing::plugin_defaults)
    t.rows[i++] = {P(d.first), P(d.last), as_does(d.what), d.target};
  for (const testing::slot_default_span& d : testing::modifier_defaults)
    t.rows[i++] = {M(d.first), M(d.last), as_does(d.what), d.target};
  return t;
}

constexpr expected_rows expected_all = make_expected_rows();
constexpr const expected_range (&expected_table)[own_slots + plugin_spans + modifier_spans] = expected_all.rows;

const char* const plugin_message = "invalid interface plugin_interface";
const char* const modifier_message = "invalid interface modifier_interface";
const uuid_value plugin_uuid_words{0x0A2C8F87u, 0xA7D24CA3u, 0x908F7B25u, 0xC2BCBB85u};
const IID modifier_iid{{0x63, 0x7D, 0xE4, 0x50, 0x22, 0x89, 0xD1, 0x11, 0x9A, 0x00, 0x00, 0xC0, 0x4F, 0xCC, 0x9C, 0x26}};

// ---------------------------------------------------------------------------
// Checks.

int checks_made = 0, checks_failed = 0;

// Counts a check; prints it when it failed, with where (a slot, a host call
// number) when given.
void check(bool ok, const char* what, int where = -1, const char* unit = "slot") {
  checks_made = checks_made + 1;
  if (ok) return;
  checks_failed = checks_failed + 1;
  if (where >= 0) printf("FAILED at %s %d: %s\n", unit, where, what);
  else printf("FAILED: %s\n", what);
}

bool same_uuid(const uuid_value& a, const uuid_value& b) {
  return a.w0 == b.w0 && a.w1 == b.w1 && a.w2 == b.w2 && a.w3 == b.w3;
}

// Busy blocks in all of the process's heaps (msvcrt's among them).
long busy_heap_blocks() {
  HANDLE heaps[64];
  DWORD n = GetProcessHeaps(64, heaps);
  if (n > 64) n = 64;
  long busy = 0;
  for (DWORD i = 0; i < n; ++i) {
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry;
    memset(&entry, 0, sizeof entry);
    while (HeapWalk(heaps[i], &entry))
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) ++busy;
    HeapUnlock(heaps[i]);
  }
  return busy;
}

// ---------------------------------------------------------------------------
// Calls by slot. The component's first word is its table pointer; slot k is
// the k-th entry. Under the Microsoft x64 convention `this` is the first
// argument, a class returned by value goes through a hidden pointer that
// follows `this`, and surplus arguments are harmless, so one probe type
// serves every operation whose arguments the default ignores or only writes
// through.
using probe_fn = uint64_t (*)(void* self, void* a, uint64_t b, uint64_t c, uint64_t d, uint64_t e);

void** table_of(void* object) { return *static_cast<void***>(object); }

template <class Fn>
Fn slot_function(void* object, int slot) {
  return reinterpret_cast<Fn>(table_of(object)[slot]);
}

uint64_t probe(void* object, int slot, void* a, uint64_t b = 0x0BADF00D0BADF00Dull) {
  return slot_function<probe_fn>(object, slot)(object, a, b, 0x1111111111111111ull, 0x2222222222222222ull,
                                               0x3333333333333333ull);
}

struct component {
  void* object = nullptr;
};

component create(const plugin_exports& plugin, test_services& services) {
  component c;
  plugin.create_interface(nullptr, nullptr, &c.object, &services);
  return c;
}

uint32_t release(component& c) { return slot_function<uint32_t (*)(void*)>(c.object, slot_release)(c.object); }

// A copy of the component's table with one entry replaced, so that a
// forwarding operation can be seen to call through the table. The copy keeps
// the entry before the table (the type information) for dynamic_cast.
class patched_table {
 public:
  patched_table(void* object, int slot, void* replacement) : object_(object), original_(table_of(object)) {
    copy_[0] = original_[-1];
    for (int i = 0; i < slot_count; ++i) copy_[i + 1] = original_[i];
    copy_[slot + 1] = replacement;
    *static_cast<void***>(object_) = copy_ + 1;
  }
  ~patched_table() { *static_cast<void***>(object_) = original_; }
  patched_table(const patched_table&) = delete;
  patched_table& operator=(const patched_table&) = delete;

 private:
  void* object_;
  void** original_;
  void* copy_[slot_count + 1];
};

struct spy_record {
  int calls;
  void* self;
  void* a;
  void* b_pointer;
  int32_t b, c, d;
  float amount;
  char* out;
  void* part;
  bool answer;
};
spy_record spy;

bool spy_two(void* self, void* a, int32_t b) {
  spy.calls = spy.calls + 1;
  spy.self = self;
  spy.a = a;
  spy.b = b;
  return spy.answer;
}

void spy_four(void* self, void* a, void* b, int32_t c, int32_t d) {
  spy.calls = spy.calls + 1;
  spy.self = self;
  spy.a = a;
  spy.b_pointer = b;
  spy.c = c;
  spy.d = d;
}

char spy_out_marker[4];
char* spy_part(void* self, char* out, void* part, float amount, int32_t fourth, int32_t fifth) {
  spy.calls = spy.calls + 1;
  spy.self = self;
  spy.out = out;
  spy.part = part;
  spy.amount = amount;
  spy.c = fourth;
  spy.d = fifth;
  return spy_out_marker;
}

// Calls a reserved operation and checks the char* it throws, caught three ways.
void check_throws(void* object, int slot, const char* message) {
  try {
    probe(object, slot, nullptr);
    check(false, "returned instead of throwing", slot);
  } catch (char* m) {
    check(m != nullptr && strcmp(m, message) == 0, "threw another message", slot);
  } catch (...) {
    check(false, "threw something other than a char*", slot);
  }
  try {
    probe(object, slot, nullptr);
    check(false, "returned instead of throwing", slot);
  } catch (const char* m) {
    check(m != nullptr && strcmp(m, message) == 0, "threw another message (caught as const char*)", slot);
  } catch (...) {
    check(false, "not caught as const char*", slot);
  }
  bool caught = false;
  try {
    probe(object, slot, nullptr);
  } catch (...) {
    caught = true;
  }
  check(caught, "not caught by catch (...)", slot);
}

// The behaviour at one slot of a live component, for the generic defaults.
void check_slot(void* object, int slot, const expected_range& e) {
  unsigned char bytes[8];
  memset(bytes, 0xAA, sizeof bytes);
  auto untouched = [&](int from) {
    for (int i = from; i < 8; ++i)
      if (bytes[i] != 0xAA) return false;
    return true;
  };
  switch (e.what) {
    case does::nothing: probe(object, slot, bytes); check(untouched(0), "wrote through its first argument", slot); break;
    case does::returns_zero:
    case does::identifier_word:
      check(static_cast<uint32_t>(probe(object, slot, bytes)) == 0, "did not return 0", slot);
      check(untouched(0), "wrote through its first argument", slot);
      break;
    case does::returns_false:
      check(static_cast<uint8_t>(probe(object, slot, bytes)) == 0, "did not return false", slot);
      check(untouched(0), "wrote through its first argument", slot);
      break;
    case does::returns_true:
    case does::capability_flag:
      check(static_cast<uint8_t>(probe(object, slot, bytes)) == 1, "did not return true", slot);
      check(untouched(0), "wrote through its first argument", slot);
      break;
    case does::returns_one: check(static_cast<uint32_t>(probe(object, slot, bytes)) == 1, "did not return 1", slot); break;
    case does::interface_version:
      check(static_cast<uint32_t>(probe(object, slot, bytes)) == 440487u, "did not return 440487", slot);
      break;
    case does::returns_second_argument: {
      // The arguments are two 32-bit integers: the first in the probe's a, the second in b.
      const uint32_t r = static_cast<uint32_t>(
          slot_function<probe_fn>(object, slot)(object, reinterpret_cast<void*>(0x7777), 0x12345678u, 0xCAFEF00Du, 0, 0));
      check(r == 0x12345678u, "did not return its second argument", slot);
      break;
    }
    case does::zero_byte:
    case does::part_operation:
      probe(object, slot, bytes);
      check(bytes[0] == 0 && untouched(1), "did not store exactly one zero byte", slot);
      break;
    case does::zero_byte_and_true:
      check(static_cast<uint8_t>(probe(object, slot, bytes)) == 1, "did not return true", slot);
      check(bytes[0] == 0 && untouched(1), "did not store exactly one zero byte", slot);
      break;
    case does::forwards: {
      // The target's own default first, then the call seen through a patched table.
      const bool target_default = static_cast<uint8_t>(probe(object, M(e.target), bytes)) == 1;
      check(static_cast<uint8_t>(probe(object, slot, bytes)) == (target_default ? 1 : 0),
            "did not return its target's result", slot);
      memset(&spy, 0, sizeof spy);
      spy.answer = !target_default;
      {
        patched_table patch(object, M(e.target), reinterpret_cast<void*>(&spy_two));
        const bool r = slot_function<bool (*)(void*, void*, int32_t)>(object, slot)(object, bytes, -42);
        check(r == spy.answer, "did not pass its target's result on", slot);
      }
      check(spy.calls == 1 && spy.self == object && spy.a == bytes && spy.b == -42,
            "did not pass its arguments to its target through the table", slot);
      break;
    }
    case does::forwards_adding_zero: {
      memset(&spy, 0, sizeof spy);
      {
        patched_table patch(object, M(e.target), reinterpret_cast<void*>(&spy_four));
        slot_function<void (*)(void*, void*, void*, int32_t)>(object, slot)(object, bytes, bytes + 1, 31);
      }
      check(spy.calls == 1 && spy.self == object && spy.a == bytes && spy.b_pointer == bytes + 1 && spy.c == 31 &&
                spy.d == 0,
            "did not pass its three arguments and a fourth 0 to its target", slot);
      check(untouched(0), "wrote through its first argument", slot);
      break;
    }
    case does::component_uuid:
    case does::zero_uuid: {
      uuid_value result;
      memset(&result, 0xFF, sizeof result);
      uuid_value* r = slot_function<uuid_value* (*)(void*, uuid_value*)>(object, slot)(object, &result);
      check(r == &result, "did not return its hidden result pointer", slot);
      const uuid_value want = e.what == does::component_uuid ? plugin_uuid_words : uuid_value{0, 0, 0, 0};
      check(same_uuid(result, want), "wrote another identifier through the hidden result pointer", slot);
      break;
    }
    case does::throws_plugin: check_throws(object, slot, plugin_message); break;
    case does::throws_modifier: check_throws(object, slot, modifier_message); break;
    default: break;  // the component's life, shape_operation and run_modifier have their own groups
  }
}

// ---------------------------------------------------------------------------
// Groups.

void group_exports(const plugin_exports& plugin) {
  check(plugin.has_interface(modifier_iid) == 1, "has_interface declines the modifier interface");
  for (int i = 0; i < 16; ++i) {
    IID other = modifier_iid;
    other.bytes[i] = static_cast<unsigned char>(other.bytes[i] ^ 0x01);
    check(plugin.has_interface(other) == 0, "has_interface accepts an identifier that differs in one byte");
  }
  check(same_uuid(plugin.get_uuid(), plugin_uuid_words), "get_uuid is not 0A2C8F87 A7D24CA3 908F7B25 C2BCBB85");
  check(same_uuid(plugin.get_uuid(), plugin.get_uuid()), "get_uuid changes between calls");
  for (int lang = 0; lang < 2; ++lang) {
    test_services services(lang == 0 ? language::english : language::japanese);
    const char* title = plugin.get_name(nullptr, nullptr, &services);
    check(title != nullptr && strcmp(title, "Bendwise") == 0, "get_name is not the menu title");
    check(services.text_count == 1 && services.balanced(), "get_name did not release its text resource once");
    check(strcmp(services.books.log.text(),
                 "services.get_text_resource(text,0)\ntext1.get_string_table(0)\ntable.lookup(menu_title)\n"
                 "text1.Release()\n") == 0,
          "get_name made other host calls");
    // The module's own copy, readable after the resource is gone.
    check(title != nullptr && title != services.texts[0]->get_string_table(0)->lookup("menu_title"),
          "get_name returned the host's text instead of a copy");
  }
  test_services services;
  component a = create(plugin, services), b = create(plugin, services);
  check(a.object != nullptr && b.object != nullptr && a.object != b.object, "create_interface gave no new component");
  check(services.books.calls == 0, "create_interface called the host");
  check(release(a) == 0 && release(b) == 0, "a new component does not have one reference");
}

void group_slots(const plugin_exports& plugin) {
  // The table itself: every slot has exactly one expected behaviour.
  int covered[slot_count] = {};
  for (const expected_range& e : expected_table)
    for (int s = e.first_slot; s <= e.last_slot; ++s)
      if (s >= 0 && s < slot_count) covered[s] = covered[s] + 1;
  for (int s = 0; s < slot_count; ++s) check(covered[s] == 1, "the expected table does not name this slot once", s);

  test_services services;
  component c = create(plugin, services);
  if (c.object == nullptr) return check(false, "no component");
  int checked = 0;
  for (const expected_range& e : expected_table)
    for (int s = e.first_slot; s <= e.last_slot; ++s) {
      check_slot(c.object, s, e);
      checked = checked + 1;
    }
  check(services.books.calls == 0, "a default operation called the host");
  check(release(c) == 0, "the component's count changed");
  printf("slots: %d operations called by slot\n", checked);
}

void group_exceptions(const plugin_exports& plugin) {
  test_services services;
  component c = create(plugin, services);
  if (c.object == nullptr) return check(false, "no component");
  int reserved = 0;
  for (const expected_range& e : expected_table) {
    if (e.what != does::throws_plugin && e.what != does::throws_modifier) continue;
    for (int s = e.first_slot; s <= e.last_slot; ++s) {
      check_throws(c.object, s, e.what == does::throws_plugin ? plugin_message : modifier_message);
      reserved = reserved + 1;
    }
  }
  check(reserved == 80 + 188, "not 268 reserved operations");
  // The component is unharmed by the unwinding through it.
  check(static_cast<uint32_t>(probe(c.object, P(32), nullptr)) == 440487u, "interface_version after the throws");
  check(release(c) == 0, "the component's count changed");
}

void group_references(const plugin_exports& plugin) {
  test_services services;
  printf("references: measuring the heaps\n");  // the stream's buffer exists before the first count
  const long before = busy_heap_blocks();
  component c = create(plugin, services);
  if (c.object == nullptr) return check(false, "no component");
  check(busy_heap_blocks() > before, "the component took no memory");
  // The count is the field after the table pointer.
  check(*reinterpret_cast<int32_t*>(static_cast<char*>(c.object) + sizeof(void*)) == 1, "a new component's count is not 1");
  auto add_ref = slot_function<uint32_t (*)(void*)>(c.object, slot_add_ref);
  check(add_ref(c.object) == 2, "AddRef did not return 2");
  check(release(c) == 1, "Release did not return 1");
  check(release(c) == 0, "the last Release did not return 0");
  check(busy_heap_blocks() == before, "the last Release did not free the component");

  // Slot 3 is the scalar deleting destructor: with flag 1 it destroys and frees.
  component d = create(plugin, services);
  if (d.object == nullptr) return check(false, "no component");
  slot_function<void* (*)(void*, unsigned)>(d.object, slot_destructor)(d.object, 1u);
  check(busy_heap_blocks() == before, "the destructor at slot 3 did not free the component");

  // QueryInterface fails for every id and writes nothing.
  component q = create(plugin, services);
  if (q.object == nullptr) return check(false, "no component");
  void* out = &services;
  const IID ids[2] = {modifier_iid, IID{}};
  for (const IID& id : ids) {
    const int32_t r = slot_function<int32_t (*)(void*, const IID*, void**)>(q.object, slot_query_interface)(q.object, &id, &out);
    check(static_cast<uint32_t>(r) == 0x80004002u, "QueryInterface did not return E_NOINTERFACE");
    check(out == &services, "QueryInterface wrote through its out pointer");
  }
  check(release(q) == 0, "QueryInterface changed the count");
  check(services.books.calls == 0, "the component called the host");
}

using shape_operation_fn = char* (*)(void* self, char* out, shape_class* shape, int32_t third, float amount, int32_t fifth);

void group_shape_operation(const plugin_exports& plugin) {
  test_services services;
  test_scene scene(services);
  component c = create(plugin, services);
  if (c.object == nullptr) return check(false, "no component");
  test_part* part = new test_part(&services.books, "part1");
  test_offset_part* offset_part = new test_offset_part(&services.books, "part2");
  scene.adopt(part);
  scene.adopt(offset_part);
  shape_class* plain = scene.add_line(nullptr, 0);
  const auto call = slot_function<shape_operation_fn>(c.object, P(109));

  struct shape_case {
    const char* what;
    shape_class* shape;
    part_class* as_part;  // null: not a part
  };
  const shape_case cases[] = {
      {"a part_class", part, part},
      {"a part_class whose shape_class lies at a non-zero offset", offset_part, offset_part},
      {"a shape that is not a part", plain, nullptr},
  };
  check(reinterpret_cast<char*>(static_cast<shape_class*>(offset_part)) != reinterpret_cast<char*>(offset_part),
        "the offset part's shape_class is at offset 0 (the case proves nothing)");
  for (const shape_case& sc : cases) {
    // Through the real part_operation: it stores a zero byte and the result comes back.
    char out[4] = {'x', 'y', 'z', 0};
    char* r = call(c.object, out, sc.shape, 999, 2.5f, 77);
    if (sc.as_part != nullptr) check(r == out && out[0] == 0 && out[1] == 'y', sc.what);
    else check(r == nullptr && out[0] == 'x', sc.what);
    // Through a spy at part_operation's slot: called once, with the part as a part_class.
    memset(&spy, 0, sizeof spy);
    {
      patched_table patch(c.object, P(59), reinterpret_cast<void*>(&spy_part));
      r = call(c.object, out, sc.shape, 999, -0.75f, 77);
    }
    if (sc.as_part != nullptr) {
      check(spy.calls == 1 && spy.self == c.object && spy.out == out && spy.part == sc.as_part && spy.amount == -0.75f &&
                spy.c == 77 && spy.d == 0 && r == spy_out_marker,
            sc.what);
    } else {
      check(spy.calls == 0 && r == nullptr, sc.what);
    }
  }
  check(services.books.calls == 0, "shape_operation called the host");
  check(release(c) == 0, "the component's count changed");
}

// The run as the log shows it, for a line of 11 points without a stored count
// and the entered count 5 (5 segments, 6 points on the new line). The stored
// points are read once, before the dialog, whose range they decide: the line
// turns by more than 30 degrees at its vertices, so it carries its 10 edges.
void expected_first_run(text_buffer& t) {
  const char* key = "0A2C8F87-A7D24CA3-908F7B25-C2BCBB85";
  const char* base = "00000000-53B811D9-BCFF000A-95BACEB2";
  t.put("scene.collect_active_shapes(null,0)\nscene.collect_active_shapes(array,0)\n");
  t.put("shape1.find_attribute_stream(").put(key).put(",0)\n");
  t.put("shape1.get_kind(0)\nshape1.get_line(0)\nline1.get_point_count(0)\n");
  for (int j = 0; j < 11; ++j) t.put("line1.get_point(").put_int(j).put(",0)\n");
  t.put("scene.get_text_resource(text,0)\nservices.create_dialog(0)\n");
  t.put("text1.get_string_table(0)\ntable.lookup(dialog_title)\ndialog1.put_title(Bendwise,0)\n");
  t.put("text1.get_string_table(0)\ntable.lookup(property_segment)\n");
  t.put("dialog1.add_item(3,number of curve segments (1~10),-1,0)\n");
  t.put("dialog1.put_item_value(0,5,0)\ndialog1.run(0)\ndialog1.take_item_value(0,0)\n");
  t.put("text1.get_string_table(0)\ntable.lookup(label)\n");
  t.put("shape1.create_attribute_stream(").put(key).put_char(',').put(base).put_char(',').put(base).put_char(',');
  t.put(base).put(",0)\n");
  t.put("stream1.put_float(3F800000,0)\nstream1.put_int(5,0)\nstream1.put_label(bendwise,0)\n");
  t.put("line1.global_matrix(0)\nscene.scene_matrix(0)\n");
  t.put("stream1.rewind(0)\nstream1.take_float(0)\nstream1.take_int(0)\n");
  t.put("scene.open_creation(0)\ntext1.get_string_table(0)\ntable.lookup(label)\n");
  t.put("scene.start_line_shape(bendwise,0,0)\n");
  for (int j = 0; j < 6; ++j) t.put("scene.add_line_point(0,0,0,0,0)\n");
  t.put("scene.finish_line_shape(0)\nscene.current_shape(0)\nshape2.get_line(0)\n");
  for (int i = 0; i < 5; ++i) {
    t.put("line2.put_out_handle(").put_int(i).put(",0)\nline2.put_handle_flag(").put_int(i).put(",1,0)\n");
    if (i > 0) t.put("line2.put_in_handle(").put_int(i).put(",0)\nline2.put_handle_flag(").put_int(i).put(",1,0)\n");
  }
  t.put("line2.put_in_handle(5,0)\nline2.put_handle_flag(5,1,0)\n");
  t.put("line1.shape_matrix(0)\nscene.hold_current_shape(0)\nshape2.put_shape_matrix(0)\nscene.close_creation(0)\n");
  t.put("shape2.Release()\nstream1.Release()\ndialog1.Release()\ntext1.Release()\n");
}

// Prints the first line where two logs part.
void show_difference(const char* got, const char* want) {
  int line = 1;
  const char* g = got;
  const char* w = want;
  while (*g != '\0' && *g == *w) {
    if (*g == '\n') line = line + 1;
    ++g;
    ++w;
  }
  while (g > got && g[-1] != '\n') --g;
  while (w > want && w[-1] != '\n') --w;
  printf("  log line %d: got \"%.80s\"\n  expected \"%.80s\"\n", line, g, w);
}

using run_modifier_fn = bool (*)(void* self, host_scene* scene);

const vec3f eleven_points[11] = {{0, 0, 0}, {1, 2, 0}, {2, 3, 0.5f}, {3, 3, 1}, {4, 2, 1}, {5, 0, 0.5f},
                                 {6, -1, 0}, {7, -1, 0}, {8, 0, 0}, {9, 2, 0.25f}, {10, 3, 0}};

// One run of the command by slot on a fresh scene with the 11-point line.
struct one_run {
  test_services services;
  test_scene scene;
  test_shape* source;
  bool result = false;

  explicit one_run(language lang = language::english) : services(lang), scene(services) {
    source = scene.add_line(eleven_points, 11);
    shape_class* active[1] = {source};
    scene.set_active(active, 1);
  }
  void run(const plugin_exports& plugin) {
    component c = create(plugin, services);
    if (c.object == nullptr) return check(false, "no component");
    try {
      result = slot_function<run_modifier_fn>(c.object, M(1))(c.object, &scene);
    } catch (...) {
      check(false, "an exception left run_modifier");
    }
    check(release(c) == 0, "the run changed the component's count");
  }
};

const uuid_value stream_key{0x0A2C8F87u, 0xA7D24CA3u, 0x908F7B25u, 0xC2BCBB85u};

void group_run_modifier(const plugin_exports& plugin) {
  {  // The first run: the whole call sequence with its arguments.
    one_run r;
    r.services.answer = dialog_answer{true, false, 5};
    r.run(plugin);
    check(r.result, "run_modifier returned false");
    text_buffer want;
    expected_first_run(want);
    const bool same = strcmp(r.services.books.log.text(), want.text()) == 0;
    check(same, "the host calls of a run differ from the expected sequence");
    if (!same) show_difference(r.services.books.log.text(), want.text());
    check(r.scene.balanced(), "a counted reference was not released exactly once");
    check(r.scene.opened == 1 && r.scene.closed == 1, "the creation bracket was not opened and closed once");
    check(r.services.books.violations == 0, r.services.books.violation_text.text());
    const test_stream* s = r.source->stream(stream_key);
    check(s != nullptr && s->count == 2 && s->types[0] == 'f' && s->bits[0] == 0x3F800000u && s->types[1] == 'i' &&
              s->bits[1] == 5u && strcmp(s->label, "bendwise") == 0,
          "the stored count is not 1.0 then 5, labelled bendwise");
    check(s != nullptr && same_uuid(s->extra[0], host_base_uuid) && same_uuid(s->extra[2], host_base_uuid),
          "the stream was not created with the host base identifier");
    const test_shape* made = r.scene.made;
    check(made != nullptr && made->line->count == 6 && strcmp(r.scene.made_name, "bendwise") == 0 && made->matrix_put,
          "the new line is not 6 points named bendwise with a transformation");
    if (made != nullptr)
      for (int i = 0; i < made->line->count; ++i) {
        const line_point& p = made->line->points[i];
        check(p.flag && p.has_in == (i > 0) && p.has_out == (i < made->line->count - 1),
              "a point of the new line lacks its handles or flag");
      }

    // The next run on the same shape offers the stored count.
    r.services.books.log.clear();
    r.services.answer = dialog_answer{true, true, 0};
    test_services& sv = r.services;
    component c = create(plugin, sv);
    if (c.object == nullptr) return check(false, "no component");
    shape_class* active[1] = {r.source};
    r.scene.set_active(active, 1);
    const bool again = slot_function<run_modifier_fn>(c.object, M(1))(c.object, &r.scene);
    release(c);
    check(again && sv.dialog_count == 2 && sv.dialogs[1]->offered == 5, "the stored count 5 was not offered again");
    check(strstr(sv.books.log.text(), "stream1.take_float(0)\nstream1.take_int(0)\n") != nullptr,
          "the found stream was not read");
    check(r.scene.balanced(), "a counted reference of the second run was not released exactly once");
  }
  {  // Cancel: true, nothing written, nothing made.
    one_run r;
    r.services.answer = dialog_answer{false, true, 0};
    r.run(plugin);
    check(r.result && r.scene.made == nullptr && r.source->stream_count == 0, "a cancelled run changed the scene");
    check(r.scene.opened == 0 && r.scene.balanced(), "a cancelled run left a reference or opened the bracket");
  }
  {  // The host's language decides the prompt.
    one_run r(language::japanese);
    r.services.answer = dialog_answer{true, false, 3};
    r.run(plugin);
    check(r.result && r.services.dialog_count == 1 &&
              strcmp(r.services.dialogs[0]->prompt,
                     "\xE6\x9B\xB2\xE7\xB7\x9A\xE3\x81\xAE\xE3\x82\xBB\xE3\x82\xB0\xE3\x83\xA1\xE3\x83\xB3\xE3\x83\x88"
                     "\xE6\x95\xB0 (1\xEF\xBD\x9E" "10)") == 0,
          "the Japanese prompt is not the served text, 10 (the line's edges) and a closing parenthesis");
  }
  {  // A first shape that is not a line: looked up, nothing shown, true.
    test_services services;
    test_scene scene(services);
    test_offset_part* part = new test_offset_part(&services.books, "part1");
    shape_class* active[1] = {scene.adopt(part)};
    scene.set_active(active, 1);
    component c = create(plugin, services);
    if (c.object == nullptr) return check(false, "no component");
    const bool r = slot_function<run_modifier_fn>(c.object, M(1))(c.object, &scene);
    release(c);
    check(r && services.dialog_count == 0 && services.text_count == 0, "a part was treated as a line");
    check(strstr(services.books.log.text(), "part1.find_attribute_stream(") != nullptr &&
              strstr(services.books.log.text(), "part1.get_kind(0)") != nullptr,
          "the part was not looked up and asked its kind");
  }
  // Every host call of the run made to throw in turn, as a char* and as a
  // host class: false, every counted reference released once, the bracket closed.
  int calls = 0;
  {
    one_run r;
    r.services.answer = dialog_answer{true, false, 5};
    r.run(plugin);
    calls = r.services.books.calls;
  }
  int faulted = 0;
  const char* kind = testing::fault_name(testing::fault_kind::host_call);
  for (int k = 1; k <= calls; ++k)
    for (int form = 0; form < testing::host_throw_count; ++form) {
      one_run r;
      r.services.answer = dialog_answer{true, false, 5};
      r.services.books.fault_at = k;
      r.services.books.fault = static_cast<testing::host_throw>(form);
      r.run(plugin);
      check(!r.result, "a run whose host call threw returned true", k, kind);
      check(r.scene.balanced(), "a run whose host call threw left a reference unreleased or released twice", k,
            kind);
      check(r.scene.opened == r.scene.closed, "a run whose host call threw left the creation bracket open", k, kind);
      check(r.services.books.violations == 0, r.services.books.violation_text.text(), k, kind);
      faulted = faulted + 1;
    }
  printf("run_modifier: %d host calls in a run, each made to throw as %s and as %s (%d faulted runs)\n", calls,
         testing::host_throw_names[0], testing::host_throw_names[1], faulted);
}

// The start-up layer, through its probe DLL: the static initialiser at load,
// the module's exit list at FreeLibrary, the stack probe, operator new.
int group_start_up(const char* path) {
  HMODULE probe = LoadLibraryA(path);
  if (probe == nullptr) {
    check(false, "the probe DLL does not load");
    return 1;
  }
  auto built = reinterpret_cast<int (*)()>(GetProcAddress(probe, "probe_built"));
  auto watch = reinterpret_cast<void (*)(int*)>(GetProcAddress(probe, "probe_watch_unload"));
  auto frame = reinterpret_cast<uint32_t (*)(uint32_t)>(GetProcAddress(probe, "probe_large_frame"));
  auto new_fails = reinterpret_cast<int (*)()>(GetProcAddress(probe, "probe_new_fails"));
  if (!built || !watch || !frame || !new_fails) {
    check(false, "the probe DLL lacks an export");
    return 1;
  }
  check(built() == 0x5EED, "the static initialiser did not run when the DLL loaded");
  // 65536 bytes (seed + i) mod 256: each byte value 256 times, whatever the seed.
  check(frame(7) == 256u * (255u * 256u / 2u), "the 64 KiB frame did not hold its bytes");
  check(new_fails() == 1, "operator new of an impossible size did not throw out_of_memory");
  int unloaded = 0;
  watch(&unloaded);
  check(unloaded == 0, "the static destructor ran early");
  FreeLibrary(probe);
  check(unloaded == 1, "the static destructor did not run at FreeLibrary");
  check(GetModuleHandleA(path) == nullptr, "the probe is still loaded");
  return 0;
}

}  // namespace
}  // namespace bendwise::msabi

int main(int argc, char** argv) {
  using namespace bendwise::msabi;
  if (argc != 3) {
    fprintf(stderr, "usage: msabi_checks MODULE GROUP\n");
    return 2;
  }
  const char* group = argv[2];
  if (strcmp(group, "start_up") == 0) {
    group_start_up(argv[1]);
    printf("%s: %d checks, %d failed\n", group, checks_made, checks_failed);
    return checks_failed == 0 ? 0 : 1;
  }
  plugin_exports plugin;
  if (!load_plugin(argv[1], &plugin)) return 1;
  struct named_group {
    const char* name;
    void (*run)(const plugin_exports&);
  };
  const named_group groups[] = {
      {"exports", group_exports},       {"slots", group_slots},
      {"exceptions", group_exceptions}, {"references", group_references},
      {"shape_operation", group_shape_operation}, {"run_modifier", group_run_modifier},
  };
  bool found = false;
  for (const named_group& g : groups)
    if (strcmp(g.name, group) == 0) {
      g.run(plugin);
      found = true;
    }
  if (!found) {
    fprintf(stderr, "no group %s\n", group);
    return 2;
  }
  unload_plugin(&plugin);
  check(GetModuleHandleA("bendwise.dll") == nullptr, "the module is still loaded after FreeLibrary");
  printf("%s: %d checks, %d failed\n", group, checks_made, checks_failed);
  fflush(stdout);
  return checks_failed == 0 ? 0 : 1;
}
