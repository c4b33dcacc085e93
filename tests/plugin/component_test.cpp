// The component as the host sees it: reference counting, its answers, and
// every one of the 405 operations called by its place in the table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_services.h"
#include "numerics/allocation.h"
#include "plugin/entry_points.h"
#include "plugin/modifier_component.h"
#include "plugin/plugin_uuid.h"
#include "slot_call.h"
#include "tests/support/slot_defaults.h"

namespace bendwise {
namespace {

using testing::call_slot;
using testing::modifier_slot;
using testing::plugin_slot;

// The component comes back holding one reference, which the caller must give up with Release or
// the deleting destructor. The cast from void* is valid only if create_interface stored a pointer
// of exactly this interface type.
modifier_interface* make_component(host_services* services) {
  void* out = nullptr;
  create_interface(nullptr, nullptr, &out, services);
  return static_cast<modifier_interface*>(out);
}

// A scene with no active shape: enough for run_modifier to answer.
class empty_scene final : public host_scene {
 public:
  // Reports zero shapes and leaves the caller's array unwritten.
  std::int32_t collect_active_shapes(shape_class**, std::int32_t) override { return 0; }
  mat4f scene_matrix(std::int32_t) override { return mat4f{}; }
  text_resource* get_text_resource(const char*, std::int32_t) override { return nullptr; }
  void open_creation(std::int32_t) override {}
  void close_creation(std::int32_t) override {}
  void start_line_shape(const char*, std::int32_t, std::int32_t) override {}
  void add_line_point(const vec3f&, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {}
  void finish_line_shape(std::int32_t) override {}
  shape_class* current_shape(std::int32_t) override { return nullptr; }
  shape_class* hold_current_shape(std::int32_t) override { return nullptr; }
};

// Shapes for shape_operation: a plain shape and a part.
template <class Base>
class stub_shape : public Base {
 public:
  // Answers from a public field, so a test can change the kind of a single stub.
  std::int32_t get_kind(std::int32_t) override { return kind; }
  host_line* get_line(std::int32_t) override { return nullptr; }
  attribute_stream* find_attribute_stream(const uuid_value&, std::int32_t) override { return nullptr; }
  attribute_stream* create_attribute_stream(const uuid_value&, const uuid_value&, const uuid_value&, const uuid_value&,
                                            std::int32_t) override {
    return nullptr;
  }
  void put_shape_matrix(const mat4f&, std::int32_t) override {}
  // Both stubs start with the same kind. check_slot leaves it so and still expects different
  // answers from shape_operation, so the kind alone must not decide what counts as a part.
  std::int32_t kind = 4;
};
class stub_part final : public stub_shape<part_class> {
 public:
  std::int32_t get_member_count(std::int32_t) override { return 0; }
};

// The baseline is read after the fake host exists, so only the component's own allocation is
// counted. Creation must add exactly one live block, and that block must survive until the count
// reaches zero; after that, c must not be used.
TEST(Component, CountsReferencesAndDestroysAtZero) {
  testing::fake_services host;
  const long live_before = allocation_fault::live();
  modifier_interface* c = make_component(&host);
  EXPECT_EQ(allocation_fault::live(), live_before + 1);
  EXPECT_EQ(c->AddRef(), 2u);
  EXPECT_EQ(c->Release(), 1u);
  EXPECT_EQ(allocation_fault::live(), live_before + 1);
  EXPECT_EQ(c->Release(), 0u);
  EXPECT_EQ(allocation_fault::live(), live_before) << "the last Release frees the component";
}

TEST(Component, AnswersTheHostsQuestions) {
  testing::fake_services host;
  modifier_interface* c = make_component(&host);
  EXPECT_EQ(c->interface_version(), 440487);
  // The same value as above in hexadecimal: 6 * 65536 + 47271 = 440487.
  EXPECT_EQ(c->interface_version(), 0x6B8A7);
  EXPECT_TRUE(c->capability_flag());
  EXPECT_EQ(c->component_uuid(), plugin_uuid);
  EXPECT_NE(c->component_uuid(), host_base_uuid);
  // Starts as a known non-null address, so that any write to the output, even of null, would show
  // up in the check below.
  void* untouched = &host;
  // 0x80004002 is COM's E_NOINTERFACE. The cast is needed because the result is a signed 32-bit
  // value and the code has its top bit set.
  EXPECT_EQ(c->QueryInterface(IID{}, &untouched), static_cast<std::int32_t>(0x80004002u));
  EXPECT_EQ(untouched, &host);
  c->Release();
}

// Uses one byte as a witness for both calls. It must still be 'x' after the plain shape, and only
// the part may turn it to 0 and get its address back, so the order of the two calls matters.
TEST(Component, ShapeOperationCallsPartOperationOnlyForAPart) {
  testing::fake_services host;
  modifier_interface* c = make_component(&host);
  stub_shape<shape_class> line;
  stub_part part;
  part.kind = 2;
  char byte = 'x';
  EXPECT_EQ(c->shape_operation(&byte, line, 7, 1.5f, 9), nullptr);
  EXPECT_EQ(byte, 'x') << "part_operation not called for a shape that is not a part";
  EXPECT_EQ(c->shape_operation(&byte, part, 7, 1.5f, 9), &byte);
  EXPECT_EQ(byte, 0) << "part_operation stored its zero byte";
  c->Release();
}

using testing::slot_default;
using testing::slot_default_span;

// The defaults of operations 1 ... 200 (tests/support/slot_defaults.h, which
// scripts/gen_interfaces.py writes from the tables of the interfaces), one a
// place.
std::vector<slot_default_span> expand(const slot_default_span* table, std::size_t n) {
  // Flattens the ranges so that operation k is found at index k - 1.
  std::vector<slot_default_span> out;
  for (std::size_t i = 0; i < n; ++i) {
    // Each range must begin right after the places already filled. After a range 1 to 3, out holds
    // three entries and the next must start at 4; a start at 5 is reported as a gap, and one at 3
    // as an overlap. EXPECT is used because gtest's ASSERT macros cannot return from a function
    // that yields a value.
    EXPECT_EQ(table[i].first, static_cast<int>(out.size()) + 1) << "gap or overlap in the table";
    for (int k = table[i].first; k <= table[i].last; ++k) out.push_back(table[i]);
  }
  EXPECT_EQ(out.size(), 200u);
  return out;
}

// What a modifier operation taking (void*, int32_t) returns: false, true.
bool modifier_answer(int k) {
  // The ranges are searched for the one containing k, and only the kind that takes two arguments
  // and returns true counts as true; every other kind found gives false. A number outside all
  // ranges fails the test as well as returning false.
  for (const slot_default_span& d : testing::modifier_defaults)
    if (k >= d.first && k <= d.last) return d.what == slot_default::returns_true_taking_two;
  ADD_FAILURE() << "no modifier operation " << k;
  return false;
}

// Calls the operation in the slot and checks it behaves as its default says.
void check_slot(modifier_interface* c, int slot, const slot_default_span& d, const std::string& where) {
  // Adds the operation's name to any failure below, since hundreds of operations share these same
  // checks.
  SCOPED_TRACE(where);
  // A nonzero starting value, so the checks can tell an operation that stores a zero byte from one
  // that leaves its argument alone.
  char byte = 'x';
  const slot_default what = d.what;
  // Each branch must call the slot with the argument and return types of the real operation,
  // because a call by table position gets no check from the compiler. There is no default branch,
  // which lets compilers that warn about unhandled enumerators point out a new kind.
  switch (what) {
    case slot_default::nothing:
      call_slot<void>(c, slot);
      break;
    case slot_default::returns_zero:
      EXPECT_EQ(call_slot<std::int32_t>(c, slot), 0);
      break;
    case slot_default::returns_false:
      EXPECT_FALSE(call_slot<bool>(c, slot));
      break;
    case slot_default::returns_true:
      EXPECT_TRUE(call_slot<bool>(c, slot));
      break;
    case slot_default::returns_one:
      EXPECT_EQ(call_slot<std::int32_t>(c, slot), 1);
      break;
    case slot_default::returns_second_argument:
      // The two arguments differ, so returning the first one would fail, and the negative value
      // shows that the sign survives.
      EXPECT_EQ(call_slot<std::int32_t>(c, slot, std::int32_t{11}, std::int32_t{-77}), -77);
      break;
    case slot_default::zero_byte:
      call_slot<void>(c, slot, &byte);
      EXPECT_EQ(byte, 0);
      break;
    case slot_default::zero_byte_and_true:
      EXPECT_TRUE(call_slot<bool>(c, slot, &byte));
      EXPECT_EQ(byte, 0);
      break;
    case slot_default::forwards:
    case slot_default::returns_false_taking_two:
    case slot_default::returns_true_taking_two: {
      // A forwarding operation answers as its modifier operation does.
      const bool answer = what == slot_default::forwards ? modifier_answer(d.target)
                                                         : what == slot_default::returns_true_taking_two;
      // Only the returned answer may depend on the kind; the byte behind the pointer must stay as
      // it was. For a forwarding operation, d.target names the modifier operation whose table
      // entry supplies the expected answer.
      EXPECT_EQ(call_slot<bool>(c, slot, static_cast<void*>(&byte), std::int32_t{5}), answer);
      EXPECT_EQ(byte, 'x');
      break;
    }
    case slot_default::forwards_adding_zero:
      call_slot<void>(c, slot, static_cast<void*>(&byte), static_cast<void*>(&byte), std::int32_t{3});
      EXPECT_EQ(byte, 'x');
      break;
    case slot_default::nothing_taking_four:
      call_slot<void>(c, slot, static_cast<void*>(&byte), static_cast<void*>(&byte), std::int32_t{3}, std::int32_t{0});
      EXPECT_EQ(byte, 'x');
      break;
    case slot_default::throws_plugin:
    case slot_default::throws_modifier: {
      const char* expected =
          what == slot_default::throws_plugin ? "invalid interface plugin_interface" : "invalid interface modifier_interface";
      // Without this flag, an operation that returned normally would skip the handler and pass
      // unnoticed.
      bool thrown = false;
      try {
        call_slot<void>(c, slot);
      } catch (char* message) {
        thrown = true;
        EXPECT_STREQ(message, expected);
      }
      EXPECT_TRUE(thrown);
      break;
    }
    case slot_default::identifier_word:
      EXPECT_EQ(call_slot<std::int32_t>(c, slot), 0);
      break;
    case slot_default::interface_version:
      EXPECT_EQ(call_slot<std::int32_t>(c, slot), 440487);
      break;
    case slot_default::part_operation: {
      stub_part part;
      // The part is passed as a pointer to its base class, not to the stub's own type. The
      // operation must both clear the byte and return the address it was given.
      char* r = call_slot<char*>(c, slot, &byte, static_cast<part_class*>(&part), 2.0f, std::int32_t{0}, std::int32_t{0});
      EXPECT_EQ(byte, 0);
      EXPECT_EQ(r, &byte);
      break;
    }
    case slot_default::capability_flag:
      EXPECT_TRUE(call_slot<bool>(c, slot));
      break;
    case slot_default::component_uuid:
      EXPECT_EQ(call_slot<uuid_value>(c, slot), plugin_uuid);
      break;
    case slot_default::zero_uuid:
      EXPECT_EQ(call_slot<uuid_value>(c, slot), (uuid_value{0, 0, 0, 0}));
      break;
    case slot_default::shape_operation: {
      stub_part part;
      stub_shape<shape_class> line;
      using shape_op = char*(char*, shape_class&, std::int32_t, float, std::int32_t);
      // The signature is spelled out so that both stubs go in as shape_class references. The plain
      // shape comes first, while the byte still holds 'x', and the part then clears it.
      EXPECT_EQ(testing::call_slot_as<shape_op>(c, slot, &byte, line, 0, 1.0f, 0), nullptr);
      EXPECT_EQ(byte, 'x');
      EXPECT_EQ(testing::call_slot_as<shape_op>(c, slot, &byte, part, 0, 1.0f, 0), &byte);
      EXPECT_EQ(byte, 0);
      break;
    }
    case slot_default::run_modifier: {
      empty_scene scene;
      // With no active shape there is nothing to modify, and the operation must still report
      // success.
      EXPECT_TRUE(call_slot<bool>(c, slot, static_cast<host_scene*>(&scene)));
      break;
    }
  }
}

// One component serves the whole test, so no operation may leave it unusable for the next. The 405
// places are two blocks of 200 plus QueryInterface, AddRef, Release, is_interface and the
// destructor, which has to come last because it ends the object's life.
TEST(Component, EveryOperationAnswersWithItsDefaultByItsPlace) {
  testing::fake_services host;
  modifier_interface* c = make_component(&host);

  // IUnknown and unknown_interface: slots 0..5 (the destructor takes two).
  void* untouched = &host;
  const IID any{};
  EXPECT_EQ(call_slot<std::int32_t>(c, testing::slot_query_interface, &any, &untouched),
            static_cast<std::int32_t>(0x80004002u));
  EXPECT_EQ(untouched, &host);
  // AddRef goes before Release, so the count moves from 1 to 2 and back and never reaches zero,
  // which would destroy the component before the loops below.
  EXPECT_EQ(call_slot<std::uint32_t>(c, testing::slot_add_ref), 2u);
  EXPECT_EQ(call_slot<std::uint32_t>(c, testing::slot_release), 1u);
  EXPECT_TRUE(call_slot<bool>(c, testing::slot_is_interface));

  // Expanding both tables first checks that each covers places 1 to 200 without gap or overlap
  // before any operation is judged by them.
  const std::vector<slot_default_span> plugin_ops = expand(testing::plugin_defaults, std::size(testing::plugin_defaults));
  const std::vector<slot_default_span> modifier_ops =
      expand(testing::modifier_defaults, std::size(testing::modifier_defaults));
  for (int k = 1; k <= 200; ++k)
    check_slot(c, plugin_slot(k), plugin_ops[k - 1], "plugin operation " + std::to_string(k));
  for (int k = 1; k <= 200; ++k)
    check_slot(c, modifier_slot(k), modifier_ops[k - 1], "modifier operation " + std::to_string(k));

  // The deleting destructor, reached by its slot, frees the component.
  const long live_before = allocation_fault::live();
  using raw_destructor = void (*)(void*);
  // Relies on the object's first word being the pointer to its table of virtual functions, as in
  // the common C++ ABIs.
  void** table = *reinterpret_cast<void***>(c);
  // The object is passed as the explicit first argument, standing in for this. The call bypasses
  // the reference count, which is still 1, so no Release may follow.
  reinterpret_cast<raw_destructor>(table[testing::slot_deleting_destructor])(c);
  EXPECT_EQ(allocation_fault::live(), live_before - 1);
}

}  // namespace
}  // namespace bendwise
