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

namespace bendwise {
namespace {

using testing::call_slot;
using testing::modifier_slot;
using testing::plugin_slot;

modifier_interface* make_component(host_services* services) {
  void* out = nullptr;
  create_interface(nullptr, nullptr, &out, services);
  return static_cast<modifier_interface*>(out);
}

// A scene with no active shape: enough for run_modifier to answer.
class empty_scene final : public host_scene {
 public:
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
  std::int32_t get_kind(std::int32_t) override { return kind; }
  host_line* get_line(std::int32_t) override { return nullptr; }
  attribute_stream* find_attribute_stream(const uuid_value&, std::int32_t) override { return nullptr; }
  attribute_stream* create_attribute_stream(const uuid_value&, const uuid_value&, const uuid_value&, const uuid_value&,
                                            std::int32_t) override {
    return nullptr;
  }
  void put_shape_matrix(const mat4f&, std::int32_t) override {}
  std::int32_t kind = 4;
};
class stub_part final : public stub_shape<part_class> {
 public:
  std::int32_t get_member_count(std::int32_t) override { return 0; }
};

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
  EXPECT_EQ(c->interface_version(), 0x6B8A7);
  EXPECT_TRUE(c->capability_flag());
  EXPECT_EQ(c->component_uuid(), plugin_uuid);
  EXPECT_NE(c->component_uuid(), host_base_uuid);
  void* untouched = &host;
  EXPECT_EQ(c->QueryInterface(IID{}, &untouched), static_cast<std::int32_t>(0x80004002u));
  EXPECT_EQ(untouched, &host);
  c->Release();
}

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

// What each operation does by default, from the interface tables.
enum class does {
  nothing,
  zero,
  false_,
  true_,
  one,
  second_argument,
  zero_byte,
  zero_byte_true,
  forward_false,  // passes its arguments to a modifier operation that returns false
  forward_true,
  forward_nothing,
  throws_plugin,
  throws_modifier,
  identifier_word,
  interface_version,
  part_operation,
  capability_flag,
  component_uuid,
  zero_uuid,
  shape_operation,
  run_modifier,
};

struct span {
  int first, last;
  does what;
};

// Plugin operations 1..200, as the tables of defaults list them.
const span plugin_table[] = {
    {1, 1, does::identifier_word}, {2, 4, does::zero},          {5, 18, does::nothing},
    {19, 19, does::zero},          {20, 21, does::nothing},     {22, 22, does::zero},
    {23, 27, does::zero_byte},     {28, 28, does::nothing},     {29, 31, does::zero_byte},
    {32, 32, does::interface_version}, {33, 36, does::zero_byte}, {37, 37, does::true_},
    {38, 39, does::false_},        {40, 47, does::zero},        {48, 48, does::nothing},
    {49, 51, does::forward_false}, {52, 52, does::false_},      {53, 56, does::forward_true},
    {57, 57, does::false_},        {58, 58, does::true_},       {59, 59, does::part_operation},
    {60, 62, does::zero_byte},     {63, 63, does::capability_flag}, {64, 64, does::one},
    {65, 65, does::nothing},       {66, 66, does::false_},      {67, 69, does::nothing},
    {70, 70, does::false_},        {71, 71, does::nothing},     {72, 73, does::zero_byte},
    {74, 74, does::forward_nothing}, {75, 77, does::zero_byte}, {78, 78, does::zero},
    {79, 79, does::nothing},       {80, 82, does::zero_byte},   {83, 83, does::zero},
    {84, 84, does::nothing},       {85, 89, does::zero_byte},   {90, 90, does::zero},
    {91, 94, does::nothing},       {95, 95, does::false_},      {96, 97, does::nothing},
    {98, 98, does::second_argument}, {99, 99, does::zero_byte}, {100, 100, does::zero},
    {101, 101, does::zero_byte},   {102, 102, does::component_uuid}, {103, 103, does::zero_uuid},
    {104, 105, does::zero_byte},   {106, 107, does::nothing},   {108, 108, does::zero_byte},
    {109, 109, does::shape_operation}, {110, 110, does::zero_byte}, {111, 111, does::nothing},
    {112, 113, does::false_},      {114, 114, does::zero_byte_true}, {115, 115, does::zero},
    {116, 118, does::zero_byte},   {119, 119, does::false_},    {120, 120, does::nothing},
    {121, 200, does::throws_plugin},
};

// Modifier operations 1..200.
const span modifier_table[] = {
    {1, 1, does::run_modifier}, {2, 2, does::forward_nothing}, {3, 6, does::forward_false},
    {7, 10, does::forward_true}, {11, 11, does::true_},        {12, 12, does::nothing},
    {13, 200, does::throws_modifier},
};

std::vector<does> expand(const span* table, std::size_t n) {
  std::vector<does> out;
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_EQ(table[i].first, static_cast<int>(out.size()) + 1) << "gap or overlap in the test's own table";
    for (int k = table[i].first; k <= table[i].last; ++k) out.push_back(table[i].what);
  }
  EXPECT_EQ(out.size(), 200u);
  return out;
}

// Calls the operation in the slot and checks it behaves as `what`.
void check_slot(modifier_interface* c, int slot, does what, const std::string& where) {
  SCOPED_TRACE(where);
  char byte = 'x';
  switch (what) {
    case does::nothing:
      call_slot<void>(c, slot);
      break;
    case does::zero:
      EXPECT_EQ(call_slot<std::int32_t>(c, slot), 0);
      break;
    case does::false_:
      EXPECT_FALSE(call_slot<bool>(c, slot));
      break;
    case does::true_:
      EXPECT_TRUE(call_slot<bool>(c, slot));
      break;
    case does::one:
      EXPECT_EQ(call_slot<std::int32_t>(c, slot), 1);
      break;
    case does::second_argument:
      EXPECT_EQ(call_slot<std::int32_t>(c, slot, std::int32_t{11}, std::int32_t{-77}), -77);
      break;
    case does::zero_byte:
      call_slot<void>(c, slot, &byte);
      EXPECT_EQ(byte, 0);
      break;
    case does::zero_byte_true:
      EXPECT_TRUE(call_slot<bool>(c, slot, &byte));
      EXPECT_EQ(byte, 0);
      break;
    case does::forward_false:
      EXPECT_FALSE(call_slot<bool>(c, slot, static_cast<void*>(&byte), std::int32_t{5}));
      EXPECT_EQ(byte, 'x');
      break;
    case does::forward_true:
      EXPECT_TRUE(call_slot<bool>(c, slot, static_cast<void*>(&byte), std::int32_t{5}));
      EXPECT_EQ(byte, 'x');
      break;
    case does::forward_nothing:
      if (slot == plugin_slot(74)) {
        call_slot<void>(c, slot, static_cast<void*>(&byte), static_cast<void*>(&byte), std::int32_t{3});
      } else {
        call_slot<void>(c, slot, static_cast<void*>(&byte), static_cast<void*>(&byte), std::int32_t{3}, std::int32_t{0});
      }
      EXPECT_EQ(byte, 'x');
      break;
    case does::throws_plugin:
    case does::throws_modifier: {
      const char* expected =
          what == does::throws_plugin ? "invalid interface plugin_interface" : "invalid interface modifier_interface";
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
    case does::identifier_word:
      EXPECT_EQ(call_slot<std::int32_t>(c, slot), 0);
      break;
    case does::interface_version:
      EXPECT_EQ(call_slot<std::int32_t>(c, slot), 440487);
      break;
    case does::part_operation: {
      stub_part part;
      char* r = call_slot<char*>(c, slot, &byte, static_cast<part_class*>(&part), 2.0f, std::int32_t{0}, std::int32_t{0});
      EXPECT_EQ(byte, 0);
      EXPECT_EQ(r, &byte);
      break;
    }
    case does::capability_flag:
      EXPECT_TRUE(call_slot<bool>(c, slot));
      break;
    case does::component_uuid:
      EXPECT_EQ(call_slot<uuid_value>(c, slot), plugin_uuid);
      break;
    case does::zero_uuid:
      EXPECT_EQ(call_slot<uuid_value>(c, slot), (uuid_value{0, 0, 0, 0}));
      break;
    case does::shape_operation: {
      stub_part part;
      stub_shape<shape_class> line;
      using shape_op = char*(char*, shape_class&, std::int32_t, float, std::int32_t);
      EXPECT_EQ(testing::call_slot_as<shape_op>(c, slot, &byte, line, 0, 1.0f, 0), nullptr);
      EXPECT_EQ(byte, 'x');
      EXPECT_EQ(testing::call_slot_as<shape_op>(c, slot, &byte, part, 0, 1.0f, 0), &byte);
      EXPECT_EQ(byte, 0);
      break;
    }
    case does::run_modifier: {
      empty_scene scene;
      EXPECT_TRUE(call_slot<bool>(c, slot, static_cast<host_scene*>(&scene)));
      break;
    }
  }
}

TEST(Component, EveryOperationAnswersWithItsDefaultByItsPlace) {
  testing::fake_services host;
  modifier_interface* c = make_component(&host);

  // IUnknown and unknown_interface: slots 0..5 (the destructor takes two).
  void* untouched = &host;
  const IID any{};
  EXPECT_EQ(call_slot<std::int32_t>(c, testing::slot_query_interface, &any, &untouched),
            static_cast<std::int32_t>(0x80004002u));
  EXPECT_EQ(untouched, &host);
  EXPECT_EQ(call_slot<std::uint32_t>(c, testing::slot_add_ref), 2u);
  EXPECT_EQ(call_slot<std::uint32_t>(c, testing::slot_release), 1u);
  EXPECT_TRUE(call_slot<bool>(c, testing::slot_is_interface));

  const std::vector<does> plugin_ops = expand(plugin_table, std::size(plugin_table));
  const std::vector<does> modifier_ops = expand(modifier_table, std::size(modifier_table));
  for (int k = 1; k <= 200; ++k)
    check_slot(c, plugin_slot(k), plugin_ops[k - 1], "plugin operation " + std::to_string(k));
  for (int k = 1; k <= 200; ++k)
    check_slot(c, modifier_slot(k), modifier_ops[k - 1], "modifier operation " + std::to_string(k));

  // The deleting destructor, reached by its slot, frees the component.
  const long live_before = allocation_fault::live();
  using raw_destructor = void (*)(void*);
  void** table = *reinterpret_cast<void***>(c);
  reinterpret_cast<raw_destructor>(table[testing::slot_deleting_destructor])(c);
  EXPECT_EQ(allocation_fault::live(), live_before - 1);
}

}  // namespace
}  // namespace bendwise
