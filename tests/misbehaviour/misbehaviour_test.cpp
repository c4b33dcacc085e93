// A host that gets things wrong must not bring itself down through the
// plug-in: each misbehaviour ends the run with a clear result (true where the
// command has nothing to do, false where the host failed it), no crash, every
// counted reference released exactly once, no buffer left, the creation
// bracket closed and the component empty.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/misbehaving_host.h"
#include "numerics/allocation.h"
#include "plugin/entry_points.h"
#include "plugin/modifier_component.h"
#include "plugin/plugin_uuid.h"
#include "refhost/host/ref_stream.h"
#include "tests/support/fault_harness.h"
#include "tests/support/host_fixture.h"
#include "tests/support/polylines.h"
#include "tests/support/run_checks.h"

namespace bendwise {
namespace {

using testing::quirks;

std::vector<vec3f> wavy(int n) { return testing::wavy_points(n); }

// The reference host with one source line (and whatever a case adds).
using setup = testing::host_fixture;

// Runs the command once with a new in-process component through these host
// objects and checks what every run must leave behind; returns its result.
// before_run is called once the component exists (to arm a fault in the run).
bool run_checked(setup& s, host_services& services, host_scene& scene, const std::function<void()>& before_run = {}) {
  const long live = allocation_fault::live();
  const bool ok = testing::run_in_process(services, scene, [&] {
    if (before_run) before_run();
  });
  EXPECT_EQ(testing::leftovers(s, live), "");
  return ok;
}

bool run_checked(setup& s, const std::function<void()>& before_run = {}) {
  return run_checked(s, s.host, *s.scene, before_run);
}

// --- Single misbehaviours -------------------------------------------------

struct quirk_case {
  const char* what;
  std::function<void(quirks&, setup&)> arrange;
  bool result;
  bool dialog_shown;  // its run() was called
  int new_points;  // points of the new line; 0: no line may be created; -1: not checked
};

// From an 11-point line, confirming the offered value unless the case answers.
const quirk_case quirk_cases[] = {
    {"collect_active_shapes gives a null first shape", [](quirks& q, setup&) { q.null_first_shape = true; }, true,
     false, 0},
    {"collect_active_shapes reports a negative count", [](quirks& q, setup&) { q.active_count = -1; }, false, false,
     0},
    // Under AddressSanitizer a fresh block is filled with 0xbe bytes, so an
    // array that the plug-in did not clear would hand it a wild pointer here.
    {"collect_active_shapes reports a shape it does not write", [](quirks& q, setup&) { q.written_shapes = 0; }, true,
     false, 0},
    {"a line with more points than the fit carries (INT_MAX)", [](quirks& q, setup&) { q.point_count = INT_MAX; },
     false, false, 0},
    {"the first shape has no line", [](quirks& q, setup&) { q.null_source_line = true; }, true, false, 0},
    {"a line with a negative point count", [](quirks& q, setup&) { q.point_count = -7; }, true, false, 0},
    {"a line with a point count of INT_MIN", [](quirks& q, setup&) { q.point_count = INT_MIN; }, true, false, 0},
    {"a stored stream holding only the version",
     [](quirks&, setup& s) { s.store({1.0f}); }, true, true, 2},
    {"an empty stored stream whose dry reads leave the value alone",
     [](quirks& q, setup& s) {
       q.dry_reads_leave_out = true;
       s.store({});
     },
     true, true, 2},
    {"a created stream that keeps nothing (the read-back runs dry)",
     [](quirks& q, setup& s) {
       q.created_stream_forgets = true;
       q.dry_reads_leave_out = true;
       s.host.set_dialog_policy(answer_dialog({5}));
     },
     true, true, 2},
    {"a dialog that returns INT_MAX", [](quirks&, setup& s) { s.host.set_dialog_policy(answer_dialog({INT_MAX})); },
     true, true, 11},
    {"a dialog that returns INT_MIN", [](quirks&, setup& s) { s.host.set_dialog_policy(answer_dialog({INT_MIN})); },
     true, true, 2},
    {"the scene has no text resource", [](quirks& q, setup&) { q.null_text_resource = true; }, false, false, 0},
    {"the text resource has no string table", [](quirks& q, setup&) { q.null_string_table = true; }, false, false, 0},
    {"the string table lacks dialog_title", [](quirks& q, setup&) { q.missing_key = "dialog_title"; }, false, false,
     0},
    {"the string table lacks property_segment", [](quirks& q, setup&) { q.missing_key = "property_segment"; }, false,
     false, 0},
    {"the string table lacks label", [](quirks& q, setup&) { q.missing_key = "label"; }, false, true, 0},
    {"create_dialog returns null", [](quirks& q, setup&) { q.null_dialog = true; }, false, false, 0},
    // The host's own line exists by then (finish_line_shape made it); the run still fails cleanly.
    {"current_shape returns null", [](quirks& q, setup&) { q.null_current_shape = true; }, false, true, -1},
    {"the current shape has no line", [](quirks& q, setup&) { q.null_current_line = true; }, false, true, -1},
    {"hold_current_shape returns null", [](quirks& q, setup&) { q.null_held_shape = true; }, false, true, -1},
    {"get_kind throws an int", [](quirks& q, setup&) { q.get_kind_throws_int = true; }, false, false, 0},
    {"open_creation throws a C string", [](quirks& q, setup&) { q.open_creation_throws_text = true; }, false, true,
     0},
    // Found by fuzzing: a working matrix this close to singular has a finite
    // fit but an infinite inverse, so the new line could only be placed by an
    // infinite transformation. Nothing may be created.
    {"a shape matrix that scales z by 1e-40",
     [](quirks&, setup& s) {
       mat4f m = identity_matrix();
       m.m[2][2] = 1e-40f;
       s.source->set_shape_matrix(m);
     },
     false, true, 0},
};

TEST(HostMisbehaviour, EachEndsInAClearResultAndLeavesNothingBehind) {
  for (const quirk_case& c : quirk_cases) {
    SCOPED_TRACE(c.what);
    setup s(wavy(11));
    quirks q;
    c.arrange(q, s);
    testing::misbehaving_services services(s.host, q);
    testing::misbehaving_scene scene(*s.scene, q);
    EXPECT_EQ(run_checked(s, services, scene), c.result);
    EXPECT_FALSE(s.scene->building_line());
    bool shown = false;
    for (const auto& d : s.host.dialogs()) shown = shown || d->runs() > 0;
    EXPECT_EQ(shown, c.dialog_shown);
    if (c.new_points == 0) {
      EXPECT_EQ(s.made(), nullptr);
    }
    if (c.new_points > 0) {
      ASSERT_NE(s.made(), nullptr);
      EXPECT_EQ(s.made()->points().size(), static_cast<std::size_t>(c.new_points));
      EXPECT_EQ(testing::output_line_fault(*s.made()), "");
    }
  }
}

// The placement R = inverse(W) x T equals the inverse of the parent's global
// matrix times the scene's, so a parent that scales by 1e-39 leaves R beyond
// the float range even though W (1e-9 here) and its inverse are finite. The
// source's shape matrix is read only after the line is built, so the line
// exists by then: it keeps the host's identity, the run reports failure, and
// no infinite matrix reaches the host. (Found by fuzzing.)
TEST(HostMisbehaviour, NoSceneOrNoServicesIsRefusedWithoutACall) {
  setup s(wavy(11));
  void* out = nullptr;
  create_interface(nullptr, nullptr, &out, &s.host);
  auto* component = static_cast<modifier_interface*>(out);
  ASSERT_NE(component, nullptr);
  EXPECT_FALSE(component->run_modifier(nullptr));
  component->Release();

  create_interface(nullptr, nullptr, &out, nullptr);
  component = static_cast<modifier_interface*>(out);
  ASSERT_NE(component, nullptr);
  EXPECT_FALSE(component->run_modifier(s.scene.get()));
  component->Release();
  EXPECT_TRUE(s.host.log().calls().empty()) << "no host call without a scene and services";
  EXPECT_EQ(get_name(nullptr, nullptr, nullptr), nullptr);
  create_interface(nullptr, nullptr, nullptr, &s.host);  // nowhere to put it: nothing made
  EXPECT_TRUE(s.host.references().balanced());
}

// get_name runs outside any command: whatever the host does, it returns the
// title or null and releases the text resource exactly once.
TEST(HostMisbehaviour, GetNameHoldsWhateverTheHostDoes) {
  struct {
    const char* what;
    std::function<void(quirks&, setup&)> arrange;
    const char* title;  // null: get_name returns null
  } cases[] = {
      {"a well-behaved host", [](quirks&, setup&) {}, "Bendwise"},
      {"no text resource", [](quirks& q, setup&) { q.null_text_resource = true; }, nullptr},
      {"a text resource without a string table", [](quirks& q, setup&) { q.null_string_table = true; }, nullptr},
      {"a string table without menu_title", [](quirks& q, setup&) { q.missing_key = "menu_title"; }, nullptr},
      {"get_text_resource throws", [](quirks&, setup& s) { s.host.log().arm_fault(1); }, nullptr},
      {"get_string_table throws", [](quirks&, setup& s) { s.host.log().arm_fault(2); }, nullptr},
      {"the text resource's Release throws", [](quirks& q, setup&) { q.release_fault_at = 1; }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    setup s(wavy(11));
    quirks q;
    c.arrange(q, s);
    testing::misbehaving_services services(s.host, q);
    const char* title = get_name(nullptr, nullptr, &services);
    if (c.title == nullptr) {
      EXPECT_EQ(title, nullptr);
    } else {
      ASSERT_NE(title, nullptr);
      EXPECT_STREQ(title, c.title);
    }
    EXPECT_TRUE(s.host.references().balanced()) << ::testing::PrintToString(s.host.references().problems());
  }
}

TEST(HostMisbehaviour, APlacementBeyondTheFloatRangeIsNeverHandedOver) {
  setup s(wavy(11));
  mat4f shape = identity_matrix(), parent = identity_matrix();
  for (int i = 0; i < 3; ++i) {
    shape.m[i][i] = 1e30f;
    parent.m[i][i] = 1e-39f;
  }
  s.source->set_shape_matrix(shape);
  s.source->set_parent_matrix(parent);
  EXPECT_FALSE(run_checked(s));
  ASSERT_NE(s.made(), nullptr);
  EXPECT_TRUE(same_bits(s.made()->shape_matrix(), identity_matrix()));
  EXPECT_EQ(s.host.log().count("shape_class.put_shape_matrix"), 0u);
  EXPECT_EQ(testing::output_line_fault(*s.made()), "");
}

TEST(HostMisbehaviour, ExtremeEnteredCountsAreStoredAsEntered) {
  for (const std::int32_t entered : {INT_MIN, INT_MAX}) {
    SCOPED_TRACE(entered);
    setup s(wavy(11));
    s.host.set_dialog_policy(answer_dialog({entered}));
    ASSERT_TRUE(run_checked(s));
    ASSERT_NE(s.stored(), nullptr);
    EXPECT_EQ(s.stored()->data().values, (std::vector<stream_value>{1.0f, entered}));
    // And the next run offers it again, unchanged.
    s.scene->set_active({s.source});
    s.host.set_dialog_policy(cancel_dialog());
    ASSERT_TRUE(run_checked(s));
    EXPECT_EQ(s.host.dialogs().back()->offered().at(0), entered);
  }
}

// --- Every fault of every kind, on every run of the harness' table ----------

class EveryFault : public ::testing::TestWithParam<testing::fault_kind> {};

TEST_P(EveryFault, EndsEveryRunCleanlyInThisProcess) {
  long total = 0;
  for (const testing::fault_run& run : testing::fault_runs()) {
    const long faulted = testing::walk_faults(GetParam(), run, nullptr);
    std::printf("%s: %ld faulted\n", run.what, faulted);
    total += faulted;
  }
  std::printf("%s faults in all: %ld\n", testing::fault_name(GetParam()), total);
}

// Through the loaded module, as Ostrel runs it: no exception crosses its
// exports, whatever the host throws.
TEST_P(EveryFault, EndsEveryRunCleanlyThroughTheLoadedModule) {
  if (GetParam() == testing::fault_kind::allocation) GTEST_SKIP() << "the module's allocations are its own";
  static const plugin_module module(BENDWISE_MODULE_PATH);
  for (const testing::fault_run& run : testing::fault_runs()) testing::walk_faults(GetParam(), run, &module);
}

INSTANTIATE_TEST_SUITE_P(HostMisbehaviour, EveryFault,
                         ::testing::Values(testing::fault_kind::host_call, testing::fault_kind::allocation,
                                           testing::fault_kind::release),
                         [](const ::testing::TestParamInfo<testing::fault_kind>& info) {
                           std::string name = testing::fault_name(info.param);
                           for (char& c : name) c = c == ' ' ? '_' : c;
                           return name;
                         });

}  // namespace
}  // namespace bendwise
