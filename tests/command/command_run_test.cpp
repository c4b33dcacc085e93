// The approximation command end to end, through the loaded module and the
// reference host: the host's call log, its reference ledger and the scene.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fitting/curve_fit.h"
#include "numerics/allocation.h"
#include "tests/command/command_fixture.h"
#include "numerics/mat4.h"
#include "plugin/plugin_uuid.h"
#include "refhost/host/ref_stream.h"

namespace bendwise {
namespace {

using testing::command_run;
using testing::wavy_points;

// Both keys are spelled out in the form the host's log prints, apart from plugin_uuid, so a
// changed identifier shows up as a failed comparison.
const std::string plugin_key = "0A2C8F87-A7D2-4CA3-908F-7B25C2BCBB85";
const std::string base_key = "00000000-53B8-11D9-BCFF-000A95BACEB2";

// The calls of a whole run on a line of n points that gets a curve of s
// segments, without AddRef/Release, as "interface.operation". The stored
// points are read once, before the dialog: its range depends on them.
std::vector<std::string> expected_run_calls(int n, int s) {
  // Together the blocks give 39 fixed calls, one per source point, one per new point and four per
  // segment. For n = 11 and s = 5 that is 39 + 11 + 6 + 20 = 76 calls.
  std::vector<std::string> calls = {
      "host_scene.collect_active_shapes", "host_scene.collect_active_shapes", "shape_class.find_attribute_stream",
      "shape_class.get_kind",             "shape_class.get_line",             "host_line.get_point_count",
  };
  for (int j = 0; j < n; ++j) calls.push_back("host_line.get_point");
  // From the dialog to the stored count. The answer is written to the stream before the matrices
  // are read, and the stream is then rewound and read back, so the fit works from the stored count
  // and not straight from the dialog.
  for (const char* c : {
      "host_scene.get_text_resource",     "host_services.create_dialog",      "text_resource.get_string_table",
      "string_table.lookup",              "host_dialog.put_title",            "text_resource.get_string_table",
      "string_table.lookup",              "host_dialog.add_item",             "host_dialog.put_item_value",
      "host_dialog.run",                  "host_dialog.take_item_value",      "text_resource.get_string_table",
      "string_table.lookup",              "shape_class.create_attribute_stream", "attribute_stream.put_float",
      "attribute_stream.put_int",         "attribute_stream.put_label",       "host_line.global_matrix",
      "host_scene.scene_matrix",          "attribute_stream.rewind",          "attribute_stream.take_float",
      "attribute_stream.take_int"})
    calls.push_back(c);
  // The creation bracket opens only here, after all input has been read. The name of the new shape
  // is looked up inside it.
  for (const char* c : {"host_scene.open_creation", "text_resource.get_string_table", "string_table.lookup",
                        "host_scene.start_line_shape"})
    calls.push_back(c);
  // s segments meet at s + 1 points, and all of them are added before any handle is set.
  for (int j = 0; j <= s; ++j) calls.push_back("host_scene.add_line_point");
  for (const char* c : {"host_scene.finish_line_shape", "host_scene.current_shape", "shape_class.get_line"})
    calls.push_back(c);
  // Handles go point by point, the out-handle before the in-handle, each followed by its flag. The
  // first point has no in-handle and the last no out-handle, so s = 5 gives five pairs of each
  // kind, 20 calls.
  for (int i = 0; i <= s; ++i) {
    if (i < s) {
      calls.push_back("host_line.put_out_handle");
      calls.push_back("host_line.put_handle_flag");
    }
    if (i > 0) {
      calls.push_back("host_line.put_in_handle");
      calls.push_back("host_line.put_handle_flag");
    }
  }
  for (const char* c : {"host_line.shape_matrix", "host_scene.hold_current_shape", "shape_class.put_shape_matrix",
                        "host_scene.close_creation"})
    calls.push_back(c);
  return calls;
}

// Checks that hold after any completed run, whether or not it made a line: each reference taken
// was given back, the host saw no breach of its rules, and no creation bracket is still open. The
// lists are printed on failure so that the message names the culprit.
void expect_clean_host(const command_run& r) {
  EXPECT_TRUE(r.host.references().balanced()) << ::testing::PrintToString(r.host.references().problems());
  EXPECT_TRUE(r.host.violations().empty()) << ::testing::PrintToString(r.host.violations());
  EXPECT_EQ(r.scene->creation_depth(), 0);
}

// Eleven wavy points allow up to 10 segments, so the answer 5 is used unclamped and the new line
// has 6 points.
TEST(CommandRun, CallsTheHostInOrderWithTheirArguments) {
  command_run r(wavy_points(11));
  r.host.set_dialog_policy(answer_dialog({5}));
  ASSERT_TRUE(r.run());
  expect_clean_host(r);
  EXPECT_EQ(r.host.log().names(), expected_run_calls(11, 5));

  std::vector<std::string> handle_calls;
  for (const host_call& c : r.host.log().calls()) {
    // Every operation ends with the trailing 0, except the string table's lookup.
    if (c.operation == "lookup" || c.reference_operation) continue;
    // The size test comes first because size() - 3 would wrap around on shorter text and make
    // compare throw.
    EXPECT_TRUE(c.args == "0" || (c.args.size() > 3 && c.args.compare(c.args.size() - 3, 3, ", 0") == 0)) << c.text();
    // Gathers the out-handle, in-handle and flag calls alike; the loop further down picks the flag
    // calls out by their prefix.
    if (c.operation.find("handle") != std::string::npos) handle_calls.push_back(c.operation + "(" + c.args + ")");
  }
  // Returns the arguments of the first call of that name only. If there is none, the word
  // "missing" makes the comparison fail with a readable message.
  auto text_of = [&](const std::string& name) {
    for (const host_call& c : r.host.log().calls())
      if (c.name() == name) return c.args;
    return std::string("missing");
  };
  EXPECT_EQ(text_of("host_scene.get_text_resource"), "\"text\", 0");
  EXPECT_EQ(text_of("shape_class.find_attribute_stream"), plugin_key + ", 0");
  EXPECT_EQ(text_of("shape_class.create_attribute_stream"),
            plugin_key + ", " + base_key + ", " + base_key + ", " + base_key + ", 0");
  // The upper end of the prompt is computed from the line: 11 points with corners have 10 edges.
  EXPECT_EQ(text_of("host_dialog.add_item"), "3, \"number of curve segments (1~10)\", -1, 0");
  // With nothing stored yet, a line of 11 points is offered 5. The same number in the answer above
  // is a coincidence; StoredCountIsOfferedNextTimeAndSurvivesACancel tells the two apart by
  // answering 7.
  EXPECT_EQ(text_of("host_dialog.put_item_value"), "0, 5, 0");
  EXPECT_EQ(text_of("host_dialog.put_title"), "\"Bendwise\", 0");
  EXPECT_EQ(text_of("host_scene.start_line_shape"), "\"bendwise\", 0, 0");
  EXPECT_EQ(text_of("attribute_stream.put_float"), "1, 0");
  EXPECT_EQ(text_of("attribute_stream.put_int"), "5, 0");
  for (const std::string& h : handle_calls) {
    if (h.rfind("put_handle_flag", 0) == 0) {
      EXPECT_NE(h.find(", true, 0)"), std::string::npos) << h;
    }
  }

  // The held references go back innermost first: the new shape, the created
  // stream, the dialog, the text resource.
  std::vector<std::string> releases;
  // The object's label is cut at '#', so the expectation names the sort of object and does not
  // depend on how the host numbers them.
  for (const host_call& c : r.host.log().calls())
    if (c.operation == "Release") releases.push_back(c.object.substr(0, c.object.find('#')));
  EXPECT_EQ(releases, (std::vector<std::string>{"shape", "stream", "dialog", "text"}));

  // The new line: M - 2 points, all flagged, out-handles but on the last,
  // in-handles but on the first, named by the label text.
  const ref_shape* made = r.made();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->name(), "bendwise");
  ASSERT_EQ(made->points().size(), 6u);
  for (std::size_t j = 0; j < made->points().size(); ++j) {
    const line_point& p = made->points()[j];
    EXPECT_TRUE(p.handle_flag);
    // With 6 points, out-handles are expected on indexes 0 to 4 and in-handles on 1 to 5.
    EXPECT_EQ(p.out_handle.has_value(), j + 1 < made->points().size());
    EXPECT_EQ(p.in_handle.has_value(), j > 0);
  }
}

TEST(CommandRun, OnlyTheFirstActiveShapeIsTouched) {
  command_run r(wavy_points(12));
  ref_line_shape& second = r.scene->add_line("second", wavy_points(9));
  // The order of this list matters: the source comes first, so it is the shape the command must
  // take.
  r.scene->set_active({r.source, &second});
  r.host.set_dialog_policy(answer_dialog({3}));
  ASSERT_TRUE(r.run());
  expect_clean_host(r);
  // Searching the whole log also catches plain reads of the second shape, which would leave no
  // trace in its streams or in the scene.
  for (const host_call& c : r.host.log().calls()) {
    EXPECT_NE(c.object, second.label()) << c.text();
  }
  EXPECT_TRUE(second.streams().empty());
  EXPECT_EQ(r.made()->points().size(), 4u);
}

// Nothing to fit is not a failure: the run returns true and changes nothing. The expected calls
// show how far each case gets. The kind is checked before the line is fetched, and the point count
// before any point is read, so no text resource or dialog is requested.
TEST(CommandRun, ShapesThatAreNotFittableEndWithoutADialog) {
  struct not_fittable {
    const char* what;
    int kind;
    int points;
    std::vector<std::string> calls;
  } cases[] = {
      {"a part", 2, 0,
       {"host_scene.collect_active_shapes", "host_scene.collect_active_shapes", "shape_class.find_attribute_stream",
        "shape_class.get_kind"}},
      {"a shape of another kind", 7, 0,
       {"host_scene.collect_active_shapes", "host_scene.collect_active_shapes", "shape_class.find_attribute_stream",
        "shape_class.get_kind"}},
      {"a line of three points", 4, 3,
       {"host_scene.collect_active_shapes", "host_scene.collect_active_shapes", "shape_class.find_attribute_stream",
        "shape_class.get_kind", "shape_class.get_line", "host_line.get_point_count"}},
      {"an empty line", 4, 0,
       {"host_scene.collect_active_shapes", "host_scene.collect_active_shapes", "shape_class.find_attribute_stream",
        "shape_class.get_kind", "shape_class.get_line", "host_line.get_point_count"}},
  };
  for (const not_fittable& c : cases) {
    SCOPED_TRACE(c.what);
    ref_host host;
    host.serve_module_text(&testing::loaded_module().module());
    ref_scene scene(host);
    shape_data d = make_line_data("shape", wavy_points(c.points));
    // The kind is changed on the data before the shape is added, which is why the scene is built
    // by hand here and not through command_run.
    d.kind = c.kind;
    ref_shape& s = scene.add_shape(d);
    scene.set_active({&s});
    EXPECT_TRUE(testing::loaded_module().run_command(host, scene));
    EXPECT_EQ(host.log().names(), c.calls);
    EXPECT_EQ(scene.shape_count(), 1u);
    EXPECT_TRUE(s.streams().empty());
    // The attribute stream is looked for even on shapes that are then turned down, so the
    // references must balance here too.
    EXPECT_TRUE(host.references().balanced());
  }
}

// The scene does hold a line that could be fitted, but it is not active. The run must end after
// the two collecting calls without falling back on it, and still return true.
TEST(CommandRun, NoActiveShapeReadsNothing) {
  ref_host host;
  ref_scene scene(host);
  scene.add_line("idle", wavy_points(10));
  EXPECT_TRUE(testing::loaded_module().run_command(host, scene));
  EXPECT_EQ(host.log().names(),
            (std::vector<std::string>{"host_scene.collect_active_shapes", "host_scene.collect_active_shapes"}));
  EXPECT_EQ(scene.shape_count(), 1u);
}

TEST(CommandRun, PromptAndOfferInBothLanguages) {
  // The wavy line turns by more than 30 degrees at its vertices, so its range
  // is its edge count (10), not N - 3 (8).
  struct language_case {
    int language;
    // The Japanese text is split before "10)" because a hexadecimal escape takes in every hex
    // digit that follows; unsplit, the 1 and 0 would become part of the last escape.
    const char* prompt;
  } cases[] = {
      {language_english, "number of curve segments (1~10)"},
      {language_japanese, "\xE6\x9B\xB2\xE7\xB7\x9A\xE3\x81\xAE\xE3\x82\xBB\xE3\x82\xB0\xE3\x83\xA1\xE3\x83\xB3\xE3\x83\x88"
                          "\xE6\x95\xB0 (1\xEF\xBD\x9E" "10)"},
  };
  for (const language_case& c : cases) {
    command_run r(wavy_points(11), c.language);
    // Cancelling is enough, as the title, prompt and offered value are all recorded before the
    // dialog is answered.
    r.host.set_dialog_policy(cancel_dialog());
    ASSERT_TRUE(r.run());
    ASSERT_EQ(r.host.dialogs().size(), 1u);
    const ref_dialog& d = *r.host.dialogs()[0];
    EXPECT_EQ(d.title(), "Bendwise");
    ASSERT_EQ(d.items().size(), 1u);
    EXPECT_EQ(d.items()[0].label, c.prompt);
    // The offered count depends on the line and not on the language, so both cases expect 5.
    EXPECT_EQ(d.offered(), std::vector<std::int32_t>{5});
  }
}

// A quarter circle of n points: every vertex turns by far less than a corner.
std::vector<vec3f> gentle_arc(int n) {
  std::vector<vec3f> points;
  for (int i = 0; i < n; ++i) {
    // Spreads the points evenly over 90 degrees. With n = 11 each step is 9 degrees, well under
    // the 30 at which a vertex counts as a corner. n must be at least 2, since n - 1 is the
    // divisor.
    const double a = 1.5707963267948966 * i / (n - 1);
    points.push_back({static_cast<float>(10.0 * std::cos(a)), static_cast<float>(10.0 * std::sin(a)), 0.0f});
  }
  return points;
}

TEST(CommandRun, EnteredCountIsClampedIntoTheRangeTheLineCarries) {
  // The range is N - 3 for a smooth open line, and the number of edges for a
  // line with corners or a closed one when that is larger; the prompt says
  // it and the count written is the entered one clamped into 1 ... range,
  // while the stream keeps what was entered.
  struct line_case {
    const char* what;
    std::vector<vec3f> points;
    // The arc gives 11 - 3 = 8. The wavy line has 10 edges, which is more than 8. The closed
    // rectangle has 4 edges, which is more than 5 - 3 = 2.
    std::int32_t largest;
  } lines[] = {
      {"a gentle arc of 11 points", gentle_arc(11), 8},
      {"a wavy line of 11 points with corners", wavy_points(11), 10},
      {"a closed 80 x 60 rectangle of 5 points", {{0, 0, 0}, {80, 0, 0}, {80, 60, 0}, {0, 60, 0}, {0, 0, 0}}, 4},
  };
  for (const line_case& l : lines) {
    SCOPED_TRACE(l.what);
    // Covers both ends of the integer type, both sides of each limit and a value inside. On the
    // arc, 9, 20 and INT_MAX all give 8 segments, while INT_MIN, -2 and 0 give 1.
    for (std::int32_t entered : {INT_MIN, -2, 0, 1, 3, l.largest, l.largest + 1, 20, INT_MAX}) {
      SCOPED_TRACE(entered);
      command_run r(l.points);
      r.host.set_dialog_policy(answer_dialog({entered}));
      ASSERT_TRUE(r.run());
      expect_clean_host(r);
      ASSERT_EQ(r.host.dialogs().size(), 1u);
      EXPECT_EQ(r.host.dialogs()[0]->items().at(0).label,
                "number of curve segments (1~" + std::to_string(l.largest) + ")");
      ASSERT_NE(r.made(), nullptr);
      // The expected clamp is written out here, so that the command is not checked against its own
      // helper.
      const std::int32_t segments = entered < 1 ? 1 : (entered > l.largest ? l.largest : entered);
      EXPECT_EQ(r.made()->points().size(), static_cast<std::size_t>(segments) + 1);
      const ref_stream* stored = r.source->stream(plugin_uuid);
      ASSERT_NE(stored, nullptr);
      // The stream must hold the number as typed: 20 on the rectangle is stored as 20 although the
      // line gets 4 segments.
      EXPECT_EQ(stored->data().values, (std::vector<stream_value>{1.0f, entered}));
    }
  }
}

// Four runs on one source, each checking what the run before it left in the stream: offered 5 and
// answered 7, offered 7 and cancelled, offered 7 and answered -2, offered -2 and cancelled.
TEST(CommandRun, StoredCountIsOfferedNextTimeAndSurvivesACancel) {
  command_run r(wavy_points(11));
  // Reads the latest dialog each time, since the host keeps the dialogs of all earlier runs.
  auto offered = [&] { return r.host.dialogs().back()->offered().at(0); };

  r.host.set_dialog_policy(answer_dialog({7}));
  ASSERT_TRUE(r.run());
  EXPECT_EQ(offered(), 5);
  const ref_stream* stored = r.source->stream(plugin_uuid);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->data().label, "bendwise");
  EXPECT_EQ(stored->data().values, (std::vector<stream_value>{1.0f, std::int32_t{7}}));
  const std::size_t shapes_after_first = r.scene->shape_count();

  // After a run that made a line the source is made active again, so that the next run works on it
  // and finds its stream. After a cancel this is not needed, as the following run shows.
  r.scene->set_active({r.source});
  r.host.set_dialog_policy(cancel_dialog());
  ASSERT_TRUE(r.run());
  EXPECT_EQ(offered(), 7);
  EXPECT_EQ(r.scene->shape_count(), shapes_after_first) << "a cancel creates nothing";
  EXPECT_EQ(r.source->stream(plugin_uuid)->data().values, (std::vector<stream_value>{1.0f, std::int32_t{7}}));

  r.host.set_dialog_policy(answer_dialog({-2}));
  ASSERT_TRUE(r.run());
  EXPECT_EQ(offered(), 7);
  r.scene->set_active({r.source});
  r.host.set_dialog_policy(cancel_dialog());
  ASSERT_TRUE(r.run());
  // The stored number is offered as it stands, even though -2 lies outside the range and was
  // clamped to 1 for the line itself.
  EXPECT_EQ(offered(), -2);
  expect_clean_host(r);
}

// Cancelling counts as a successful run. On a source without a stream it must not create even an
// empty one, so the log is checked as well as the shape.
TEST(CommandRun, CancelWritesNothing) {
  command_run r(wavy_points(11));
  r.host.set_dialog_policy(cancel_dialog());
  ASSERT_TRUE(r.run());
  EXPECT_EQ(r.scene->shape_count(), 1u);
  EXPECT_TRUE(r.source->streams().empty());
  EXPECT_EQ(r.host.log().count("shape_class.create_attribute_stream"), 0u);
  expect_clean_host(r);
}

mat4f scaled_last(float w) {
  mat4f m = mat4_identity;
  // Changes only the last diagonal element, so a transformed point keeps its x, y and z but gets w
  // as its fourth coordinate, by which they are then divided.
  m.m[3][3] = w;
  return m;
}

TEST(CommandRun, LastElementTwoHalvesTheGatheredPoints) {
  // Halving commutes with every rounding of the fit, so the whole curve comes
  // out exactly half as large.
  command_run plain(wavy_points(23));
  command_run halved(wavy_points(23));
  // Only the scene matrix differs between the two runs, so any difference in the result comes from
  // the division by 2.
  halved.scene->set_scene_matrix(scaled_last(2.0f));
  for (command_run* r : {&plain, &halved}) {
    r->host.set_dialog_policy(answer_dialog({6}));
    ASSERT_TRUE(r->run());
  }
  const auto& a = plain.made()->points();
  const auto& b = halved.made()->points();
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t j = 0; j < a.size(); ++j) {
    // Compared without a tolerance: dividing a binary float by 2 changes just its exponent, so no
    // rounding differs between the runs. A factor such as 3 would not allow this.
    EXPECT_EQ(b[j].position.x, a[j].position.x / 2);
    EXPECT_EQ(b[j].position.y, a[j].position.y / 2);
    EXPECT_EQ(b[j].position.z, a[j].position.z / 2);
  }
}

TEST(CommandRun, OutputTransformationFromTheWorkingMatrix) {
  mat4f t = mat4_identity;  // the source's own matrix: a translation and a turn
  t.m[0][0] = 0.0f, t.m[0][1] = 1.0f, t.m[1][0] = -1.0f, t.m[1][1] = 0.0f;
  t.m[3][0] = 5.0f, t.m[3][1] = -2.0f, t.m[3][2] = 1.5f;
  // The inverse of a quarter turn with this translation comes out exact in floats, so the product
  // can be required to equal the identity exactly.
  mat4f undo = mat4_inverse(t);  // a parent that cancels it: W is the identity

  mat4f flat = mat4_identity;  // a scene that flattens z: singular block
  // A zero on the z diagonal makes the upper 3 x 3 block of the scene matrix singular, and with it
  // that of W, so W has no inverse to work with.
  flat.m[2][2] = 0.0f;
  flat.m[3][0] = 1.0f;

  struct transform_case {
    const char* what;
    mat4f parent, scene;
    bool singular;
  } cases[] = {{"W identity: R = T", undo, mat4_identity, false}, {"singular W: R = W x T", mat4_identity, flat, true}};
  for (const transform_case& c : cases) {
    SCOPED_TRACE(c.what);
    command_run r(wavy_points(15));
    r.source->set_shape_matrix(t);
    r.source->set_parent_matrix(c.parent);
    r.scene->set_scene_matrix(c.scene);
    r.host.set_dialog_policy(answer_dialog({4}));
    ASSERT_TRUE(r.run());
    // W is the source's global matrix times the scene matrix, in that order. It is rebuilt here
    // from the host's side, independently of the command.
    const mat4f w = mat4_multiply(r.source->global_matrix(), c.scene);
    const mat4f expected = c.singular ? mat4_multiply(w, t) : t;
    if (!c.singular) {
      // Guards the case itself: if W were slightly off the identity, the expected R = T would no
      // longer follow and a failure below would mislead.
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(w.m[i][j], i == j ? 1.0f : 0.0f) << "W must be the identity here";
    }
    // A bitwise comparison is stricter than comparing floats: it also tells 0 from -0.
    EXPECT_EQ(std::memcmp(&r.made()->shape_matrix(), &expected, sizeof expected), 0);
  }
}

TEST(CommandRun, OneSegmentHasTheBezierControlPointsAsHandles) {
  const std::vector<vec3f> points = wavy_points(17);
  command_run r(points);
  r.host.set_dialog_policy(answer_dialog({1}));
  ASSERT_TRUE(r.run());
  const auto& out = r.made()->points();
  ASSERT_EQ(out.size(), 2u);

  // The same fit, done directly on the same points.
  const fitted_curve fit = fit_curve(points.data(), static_cast<std::int32_t>(points.size()), 4);
  // Points into fit, which therefore has to outlive the comparisons below.
  const vec3f* c = fit.control_points.data();
  auto near = [](const vec3f& a, const vec3f& b) {
    return std::fabs(a.x - b.x) < 1e-4f && std::fabs(a.y - b.y) < 1e-4f && std::fabs(a.z - b.z) < 1e-4f;
  };
  // A cubic Bezier segment starts at its first control point and ends at its last, so these must
  // match bit for bit. The two inner ones are the handles and are compared to within 1e-4 per
  // coordinate.
  EXPECT_EQ(std::memcmp(&out[0].position, &c[0], sizeof(vec3f)), 0);
  EXPECT_EQ(std::memcmp(&out[1].position, &c[3], sizeof(vec3f)), 0);
  EXPECT_TRUE(near(*out[0].out_handle, c[1]));
  EXPECT_TRUE(near(*out[1].in_handle, c[2]));
}

}  // namespace
}  // namespace bendwise
