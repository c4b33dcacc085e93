// The refhost program end to end: every input format, every output read back,
// the tolerance search, the terminal dialog through a pipe, the stored count
// across runs, and bad input that stops with a FILE:LINE: message, exit 2 and
// no output file touched.
#include <expat.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <regex>

#include "program_fixture.h"
#include "refhost/module/plugin_module.h"
#include "refhost/files/polyline_text.h"
#include "refhost/host/ref_host.h"
#include "refhost/host/ref_scene.h"
#include "refhost/files/scene_document.h"

namespace bendwise {
namespace {

// Runs the refhost program as a child process and judges it by what a user could see: exit status,
// the two output streams and the files it leaves. A case writes its inputs with
// write_text(path(...)), calls refhost() with the arguments and sometimes typed text, turns
// standard output into report records with reports(), then reads the output files back through the
// scene reader, nlohmann::json, expat or plain text. Status 0 is a finished run (a cancelled
// dialog included), 1 a line without a curve or a bound that cannot be met, 2 bad input or usage;
// a report with -1 segments means no curve. Cases within a test share one folder, so leftovers are
// removed or overwritten with a known text wherever a stale file could pass for a new one.
constexpr double kPi = 3.14159265358979323846;

using testing::polyline_text;
using testing::read_text;
using testing::wavy;
using testing::write_text;
using Program = testing::program_test;

using testing::report;
using testing::reports;

// Compares the stored bytes, not the values: 0.0 and -0.0 differ here although == calls them
// equal, and two NaNs with the same bits match although == calls them different.
bool same_bits(const vec3f& a, const vec3f& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// --- input formats -------------------------------------------------------

TEST_F(Program, EveryInputFormatGivesOneCurvePerPolyline) {
  // The two lengths differ on purpose: 30 and 25 points let the checks below tell which curve came
  // from which polyline, and catch swapped or merged lines.
  const std::vector<vec3f> a = wavy(30), b = wavy(25, 0.5f, 3);
  std::string obj;
  for (const vec3f& v : a) obj += "v " + std::to_string(v.x) + " " + std::to_string(v.y) + " " + std::to_string(v.z) + "\n";
  for (const vec3f& v : b) obj += "v " + std::to_string(v.x) + " " + std::to_string(v.y) + " " + std::to_string(v.z) + "\n";
  // OBJ vertex numbers start at 1 and run on through the whole file, so the first line element
  // names 1 to 30 and the second continues at 31 to 55 (30 + 25) instead of starting again.
  obj += "o first\nl";
  for (int i = 1; i <= 30; ++i) obj += " " + std::to_string(i);
  obj += "\no second\nl";
  for (int i = 31; i <= 55; ++i) obj += " " + std::to_string(i);
  obj += "\n";
  scene_data scene;
  scene.shapes.push_back(make_line_data("one", a));
  scene.shapes.push_back(make_line_data("two", b));
  // Gives the second shape a matrix unlike the first one's, so the scene document cases also cover
  // a source that is not simply placed where its points are stored.
  scene.shapes[1].shape_matrix.m[3][0] = 5.0f;
  // Only shape 1 is active, yet the scene cases below expect two curves: fit takes both lines of a
  // scene document, whereas run starts from the active shape.
  scene.active = {1};

  // The drawing holds two kinds of element: a polyline inside a scaled group, which must keep its
  // 30 points, and a path of cubic curves (C, then the smooth S), whose point count depends on how
  // it is flattened.
  std::string svg = "<svg xmlns='http://www.w3.org/2000/svg'><g transform='scale(2)'><polyline points='";
  for (const vec3f& v : a) svg += std::to_string(v.x) + "," + std::to_string(v.y) + " ";
  svg += "'/></g><path d='M 0 0 C 10 20 30 -20 40 0 S 60 20 70 0'/></svg>";

  // One input file with the number of curves expected from it and, in the same order, the point
  // count each report line must give. Names without an extension check that the format is
  // recognised from the content.
  struct format_case {
    const char* file;
    std::string text;
    int curves;
    std::vector<int> points;
  } cases[] = {
      {"a.txt", "# x y\n" + polyline_text(a), 1, {30}},
      {"two.txt", polyline_text(a) + "\n" + polyline_text(b), 2, {30, 25}},
      {"header.csv", "x,y,z\n" + polyline_text(a, ","), 1, {30}},
      {"a.svg", svg, 2, {30, -1}},  // -1: as many points as the flattening makes
      {"svg_without_extension", svg, 2, {30, -1}},
      {"header_without_extension", "x\ty\n" + polyline_text(a, "\t"), 1, {30}},
      {"a.xy", polyline_text(a, "\t"), 1, {30}},
      {"a.xyz", polyline_text(a), 1, {30}},
      {"a.csv", polyline_text(a, ","), 1, {30}},
      {"a.obj", obj, 2, {30, 25}},
      {"a.json", write_scene_document(scene), 2, {30, 25}},
      {"text_without_extension", polyline_text(a), 1, {30}},
      {"obj_without_extension", obj, 2, {30, 25}},
      {"scene_without_extension", write_scene_document(scene), 2, {30, 25}},
  };
  for (const format_case& c : cases) {
    SCOPED_TRACE(c.file);
    write_text(path(c.file), c.text);
    const auto r = refhost(std::string("fit ") + c.file + " --segments 4 --json out.json");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<report> got = reports(r.out);
    // An assertion that stops the test, because the loop below indexes got[k] up to the expected
    // number of curves.
    ASSERT_EQ(got.size(), std::size_t(c.curves)) << r.out;
    const scene_data back = read_scene_document_file(file("out.json"));
    // The document holds the input shapes first and the new curves after them. For two.txt that is
    // 4 shapes less 2 curves, so inputs is 2, the curves are shapes 2 and 3, and source k is shape
    // k.
    const std::size_t inputs = back.shapes.size() - std::size_t(c.curves);
    for (int k = 0; k < c.curves; ++k) {
      if (c.points[k] >= 0) {
        EXPECT_EQ(got[k].points, c.points[k]);
      }
      EXPECT_EQ(got[k].segments, 4);
      // New curves come last, with segments + 1 points, each with its stored count on the source.
      EXPECT_EQ(back.shapes[inputs + k].points.size(), 5u);
      EXPECT_EQ(back.shapes[inputs + k].name, "bendwise");
      ASSERT_EQ(back.shapes[k].streams.size(), 1u);
      // The stream's second value is the segment count. std::get throws when the variant holds
      // another type, so this also checks that the count is stored as a 32-bit integer and not as
      // a float.
      EXPECT_EQ(std::get<std::int32_t>(back.shapes[k].streams[0].values.at(1)), 4);
    }
  }
}

// No input file is named, so the program fits its own sample. --offered accepts the count the
// plug-in suggests, which is why the expected segments follow from the point count and not from an
// argument.
TEST_F(Program, BuiltInSampleWorksWithoutInput) {
  const auto r = refhost("fit --offered --svg demo.svg");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<report> got = reports(r.out);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].points, 40);
  EXPECT_EQ(got[0].segments, 20);  // the plug-in's offer for 40 points: half of them
  EXPECT_TRUE(std::filesystem::exists(path("demo.svg")));
}

// --- outputs ---------------------------------------------------------------

// The scene document holds exactly what the host's scene held after the run:
// the same run done in this process gives the same shapes, bit for bit.
TEST_F(Program, SceneDocumentReadsBackToTheSceneTheRunMade) {
  const std::vector<vec3f> p = wavy(57, 0.3f, 11);
  write_text(path("in.txt"), polyline_text(p));
  const auto r = refhost("fit in.txt --segments 9 --json out.json");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string written = read_text(path("out.json"));
  const scene_data back = read_scene_document(written, "out.json");
  // The document is the scene and the report of its fit, and writes back to the same bytes.
  const nlohmann::ordered_json fits = nlohmann::ordered_json::parse(written)["fits"];
  // Comparing bytes needs the report's keys in the file's order: ordered_json keeps it, where
  // plain nlohmann::json would sort them. dump(2) has to give the same indentation as the writer
  // for the same reason.
  EXPECT_EQ(write_scene_document(back, fits.dump(2)), written);
  ASSERT_EQ(fits.size(), 1u);
  const report line = reports(r.out).at(0);
  EXPECT_EQ(fits[0]["segments"], 9);
  // The fit's curve is given as a shape number: the input line is shape 0 and the new line was
  // appended as shape 1.
  EXPECT_EQ(fits[0]["curve"], 1);
  // The line prints 6 significant digits.
  EXPECT_NEAR(fits[0]["points_to_curve"]["max"].get<double>(), line.max, 5e-6 * line.max);
  // Rounding to 6 significant digits moves a value by at most half a unit of the sixth digit, a
  // relative error of 5e-6 at worst. A printed 0.123456 may be off by 5e-7, and the limit here is
  // about 6.2e-7.
  EXPECT_NEAR(fits[0]["points_to_curve"]["rms"].get<double>(), line.rms, 5e-6 * line.rms);
  EXPECT_NEAR(fits[0]["curve_to_points"]["max"].get<double>(), line.curve_max, 5e-6 * line.curve_max);

  // Declared outside the block below so that the module outlives the host that is handed a pointer
  // to it and the scene that the command changes.
  plugin_module module(BENDWISE_MODULE_PATH);
  scene_data expected;
  {
    ref_host host;
    host.serve_module_text(&module.module());
    // Answers the dialog with the 9 given to the child process as --segments, so the two runs ask
    // for the same fit.
    host.set_dialog_policy(answer_dialog({9}));
    ref_scene scene(host);
    // The points are read back from in.txt, not taken from p: they must pass through the same text
    // and the same parser as in the program, or a last digit lost in printing would break the
    // bitwise comparison. The line is also named after the file, because the names are compared
    // too.
    scene.set_active({&scene.add_line("in.txt", read_polyline_file(file("in.txt")).lines.at(0).points)});
    ASSERT_TRUE(module.run_command(host, scene));
    // Takes the description while scene and host are still alive; expected is declared outside the
    // block so that it survives them.
    expected = scene.describe();
  }
  ASSERT_EQ(back.shapes.size(), expected.shapes.size());
  for (std::size_t s = 0; s < back.shapes.size(); ++s) {
    const shape_data &g = back.shapes[s], &e = expected.shapes[s];
    EXPECT_EQ(g.name, e.name);
    EXPECT_EQ(std::memcmp(&g.shape_matrix, &e.shape_matrix, sizeof(mat4f)), 0);
    ASSERT_EQ(g.points.size(), e.points.size());
    for (std::size_t i = 0; i < g.points.size(); ++i) {
      EXPECT_TRUE(same_bits(g.points[i].position, e.points[i].position)) << "shape " << s << " point " << i;
      // Handles are optional. Whether each is present is compared first, and the values only when
      // both sides have one, since reading an empty optional would be undefined behaviour.
      EXPECT_EQ(g.points[i].in_handle.has_value(), e.points[i].in_handle.has_value());
      EXPECT_EQ(g.points[i].out_handle.has_value(), e.points[i].out_handle.has_value());
      if (g.points[i].in_handle && e.points[i].in_handle) {
        EXPECT_TRUE(same_bits(*g.points[i].in_handle, *e.points[i].in_handle));
      }
      if (g.points[i].out_handle && e.points[i].out_handle) {
        EXPECT_TRUE(same_bits(*g.points[i].out_handle, *e.points[i].out_handle));
      }
    }
  }
}

// What parse_svg gathers from a drawing. The three path vectors run in parallel: entry k of each
// belongs to the k-th path element in document order, with an empty string where that attribute is
// absent.
struct svg_summary {
  bool well_formed = false;
  std::string error;
  std::vector<std::string> path_classes, path_data, path_strokes;
  std::string title;
};

// Runs the text through expat in one call. The handlers collect the attributes of path elements
// and the characters inside title; a parse error is returned in the summary for the caller to
// assert on, so whatever was gathered before the error is returned with it.
svg_summary parse_svg(const std::string& text) {
  // Expat takes plain C function pointers, so the lambdas cannot capture anything. They reach this
  // state through the user data pointer, which expat passes as their first argument.
  struct state {
    svg_summary s;
    bool in_title = false;
  } st;
  XML_Parser p = XML_ParserCreate("UTF-8");
  XML_SetUserData(p, &st);
  XML_SetElementHandler(
      p,
      [](void* u, const XML_Char* name, const XML_Char** attrs) {
        auto* st = static_cast<state*>(u);
        if (std::strcmp(name, "title") == 0) st->in_title = true;
        // The title flag has to be set before this return, since a title element is not a path and
        // would otherwise leave the handler unseen.
        if (std::strcmp(name, "path") != 0) return;
        std::string cls, d, stroke;
        // Expat passes attributes as one array of alternating names and values that ends with a
        // null pointer, hence the step of two and the value at i + 1.
        for (int i = 0; attrs[i]; i += 2) {
          if (std::strcmp(attrs[i], "class") == 0) cls = attrs[i + 1];
          if (std::strcmp(attrs[i], "d") == 0) d = attrs[i + 1];
          if (std::strcmp(attrs[i], "stroke") == 0) stroke = attrs[i + 1];
        }
        st->s.path_classes.push_back(cls);
        st->s.path_data.push_back(d);
        st->s.path_strokes.push_back(stroke);
      },
      [](void* u, const XML_Char* name) {
        if (std::strcmp(name, "title") == 0) static_cast<state*>(u)->in_title = false;
      });
  // Expat may deliver one run of text in several pieces, for instance around an escaped character,
  // so the handler appends instead of assigning.
  XML_SetCharacterDataHandler(p, [](void* u, const XML_Char* s, int len) {
    auto* st = static_cast<state*>(u);
    if (st->in_title) st->s.title.append(s, std::size_t(len));
  });
  // The final 1 marks this as the whole document, which makes expat report an element left open or
  // a cut-off end as an error instead of waiting for more input.
  st.s.well_formed = XML_Parse(p, text.data(), int(text.size()), 1) == XML_STATUS_OK;
  // The error code belongs to the parser, so it must be read before XML_ParserFree.
  if (!st.s.well_formed) st.s.error = XML_ErrorString(XML_GetErrorCode(p));
  XML_ParserFree(p);
  return st.s;
}

// Pulls the numbers out of path data in order, skipping the command letters: "M 1.5 -2 C 3" gives
// 1.5, -2, 3. It relies on plain decimal notation, since an exponent such as 1e-5 would come out
// as two numbers, 1 and -5, and upset the counts taken from it.
std::vector<double> numbers_of(const std::string& d) {
  std::vector<double> v;
  static const std::regex number(R"(-?\d+(\.\d+)?)");
  for (auto it = std::sregex_iterator(d.begin(), d.end(), number); it != std::sregex_iterator(); ++it)
    v.push_back(std::stod(it->str()));
  return v;
}

TEST_F(Program, SvgIsWellFormedWithOnePathOfBezierSegmentsPerCurve) {
  std::string obj;
  for (int k = 0; k < 3; ++k) {
    // The lines have 20, 25 and 30 points and are moved apart by 5 in y each, so that they do not
    // lie on top of one another.
    for (const vec3f& v : wavy(20 + 5 * k, 0.0f, unsigned(k)))
      obj += "v " + std::to_string(v.x) + " " + std::to_string(v.y + 5.0f * float(k)) + " 0\n";
    // The name contains &, < and >, which XML reserves. If the drawing quoted it without escaping,
    // parse_svg would report the file as not well-formed.
    obj += "o line & <" + std::to_string(k) + ">\nl";
    // First vertex number of each line, counted over the whole file: 1, then 1 + 20 = 21, then 21
    // + 25 = 46.
    const int first = k == 0 ? 1 : k == 1 ? 21 : 46;
    for (int i = 0; i < 20 + 5 * k; ++i) obj += " " + std::to_string(first + i);
    obj += "\n";
  }
  write_text(path("three.obj"), obj);
  const auto r = refhost("fit three.obj --segments 5 --svg out.svg");
  ASSERT_EQ(r.status, 0) << r.err;
  const svg_summary s = parse_svg(read_text(path("out.svg")));
  ASSERT_TRUE(s.well_formed) << s.error;
  ASSERT_EQ(s.path_classes.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(s.path_classes[k], "curve");
    // "M x y" and then per segment "C" with three points.
    const std::string& d = s.path_data[k];
    EXPECT_EQ(std::count(d.begin(), d.end(), 'C'), 5) << d;
    // With 5 segments this is 2 + 5 * 6 = 32 numbers: the start point, then two control points and
    // an end point for each segment, two coordinates each.
    EXPECT_EQ(numbers_of(d).size(), 2u + 5u * 6u) << d;
  }
  EXPECT_NE(s.title.find("3 curves"), std::string::npos) << s.title;
  // The title gives the total over the three curves, 3 * 5 segments.
  EXPECT_NE(s.title.find("15 segments"), std::string::npos) << s.title;
}

// Counts of what a picture draws, and its text lines with their font sizes.
struct picture_parts {
  std::size_t bytes = 0, point_markers = 0, handle_lines = 0, curve_points = 0, curves = 0;
  double width = 0;
  std::vector<std::pair<std::string, double>> texts;  // text, font size
};

// Walks the drawing with a stack of class names, so that a shape is counted by the group it lies
// in: a circle counts as a point marker only under "input-points", a line only under "handles".
// Text is collected between its start and end tags and stored with the font size read at its
// start.
picture_parts picture_of(const std::string& svg) {
  struct state {
    picture_parts p;
    std::vector<std::string> groups;
    std::string text;
    double size = 0;
    bool in_text = false;
  } st;
  st.p.bytes = svg.size();
  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetUserData(parser, &st);
  XML_SetElementHandler(
      parser,
      [](void* u, const XML_Char* name, const XML_Char** attrs) {
        auto* st = static_cast<state*>(u);
        std::string cls;
        for (int i = 0; attrs[i]; i += 2) {
          if (std::strcmp(attrs[i], "class") == 0) cls = attrs[i + 1];
          if (std::strcmp(name, "svg") == 0 && std::strcmp(attrs[i], "width") == 0) st->p.width = std::stod(attrs[i + 1]);
          if (std::strcmp(name, "text") == 0 && std::strcmp(attrs[i], "font-size") == 0) st->size = std::stod(attrs[i + 1]);
        }
        // Read before this element is pushed, so it is the class of the parent or, through
        // inheritance, of the nearest ancestor that has one. A line's own class does not decide
        // where it counts.
        const std::string in = st->groups.empty() ? "" : st->groups.back();
        if (std::strcmp(name, "circle") == 0 && in == "input-points") ++st->p.point_markers;
        if (std::strcmp(name, "line") == 0 && in == "handles") ++st->p.handle_lines;
        if (std::strcmp(name, "rect") == 0 && in == "curve-points") ++st->p.curve_points;
        if (std::strcmp(name, "path") == 0 && cls == "curve") ++st->p.curves;
        if (std::strcmp(name, "text") == 0) st->in_text = true, st->text.clear();
        // Every start tag pushes one entry, its own class or else the inherited one, and every end
        // tag pops one. Leaving the push out for elements without a class would make pop_back
        // remove a group that is still open.
        st->groups.push_back(cls.empty() ? in : cls);
      },
      [](void* u, const XML_Char* name) {
        auto* st = static_cast<state*>(u);
        st->groups.pop_back();
        if (std::strcmp(name, "text") == 0) st->p.texts.push_back({st->text, st->size}), st->in_text = false;
      });
  XML_SetCharacterDataHandler(parser, [](void* u, const XML_Char* s, int len) {
    auto* st = static_cast<state*>(u);
    if (st->in_text) st->text.append(s, std::size_t(len));
  });
  // EXPECT and not ASSERT, because gtest's ASSERT macros need a function that returns void; it
  // also lets the parser be freed after a failure.
  EXPECT_EQ(XML_Parse(parser, svg.data(), int(svg.size()), 1), XML_STATUS_OK);
  XML_ParserFree(parser);
  return st.p;
}

TEST_F(Program, PicturesStayReadableAndSmallForLargeLines) {
  // A 100,000-point noisy spiral with 2,000 segments, as the benchmark fits it.
  std::vector<vec3f> p;
  // A fixed seed repeats the same points from run to run with one standard library. The sequence
  // of mt19937 is standardised, but what the distributions make of it is not, so no check should
  // rely on exact coordinates.
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> noise(-0.025f, 0.025f);
  for (int i = 0; i < 100000; ++i) {
    // The angle runs over six full turns (12 pi) while the radius swings between about 5 and 15
    // and z climbs to about 18.8, so the line crosses its own picture many times.
    const double a = 12.0 * kPi * i / 100000;
    const double r = 10.0 + 5.0 * std::sin(a / 7.0) + noise(rng);
    p.push_back({float(r * std::cos(a)), float(r * std::sin(a)), float(0.5 * a) + noise(rng)});
  }
  write_text(path("spiral.txt"), polyline_text(p));
  // Each case bounds the markers and fixes the handle lines. One marker in 50 of 100,000 points
  // gives 2000 at most, and 300 segments have two handles each, hence 600; 2000 segments are
  // beyond the limit for drawing handles, hence 0.
  struct case_t {
    const char* options;
    std::size_t max_markers, handle_lines;
    const char* note;  // in the key
  } cases[] = {
      {"--segments 2000", 2000, 0, "input points: 1 in 50 of 100,000 marked"},
      {"--segments 2000 --no-points", 0, 0, "input points not marked"},
      {"--segments 300", 2000, 600, "input points: 1 in 50 of 100,000 marked"},
      {"--segments 300 --no-handles", 2000, 0, "handles and curve points not drawn"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.options);
    const auto r = refhost(std::string("fit spiral.txt --svg out.svg ") + c.options);
    ASSERT_EQ(r.status, 0) << r.err;
    const picture_parts pic = picture_of(read_text(path("out.svg")));
    // Written out at 15 bytes a point, the 100,000 input points alone would reach this limit, so
    // the size shows that the points were thinned.
    EXPECT_LT(pic.bytes, 1500000u) << "a picture, not the points as text";
    EXPECT_LE(pic.point_markers, c.max_markers);
    // When markers are switched off the upper bound already demands zero, and asking for more than
    // zero would contradict it. Otherwise at least half of the expected markers must be there, so
    // an empty picture does not pass.
    if (c.max_markers) {
      EXPECT_GT(pic.point_markers, c.max_markers / 2);
    }
    EXPECT_EQ(pic.handle_lines, c.handle_lines);
    EXPECT_EQ(pic.curves, 1u);
    bool noted = false;
    // The note is looked for in one text element at a time, so it must stand whole on one line of
    // the key and not be split by wrapping.
    for (const auto& t : pic.texts) noted = noted || t.first.find(c.note) != std::string::npos;
    EXPECT_TRUE(noted) << c.note;
  }
  // Beyond 400 segments the handles are left out and the key says so.
  const auto r = refhost("fit spiral.txt --svg out.svg --segments 2000");
  bool said = false;
  // The loop runs over a member of a temporary. Binding the range to that member keeps the whole
  // picture_parts alive until the loop ends.
  for (const auto& t : picture_of(read_text(path("out.svg"))).texts)
    said = said || t.first.find("handles and curve points not drawn (2,000 segments, more than 400)") != std::string::npos;
  EXPECT_TRUE(said);
}

TEST_F(Program, PictureTextWrapsToTheWidth) {
  // A tall, thin line makes the narrowest picture; a long file name makes long lines.
  std::vector<vec3f> p;
  // x stays within 0.01 of zero while y climbs from 0 to 39, a shape nearly four thousand times...
  // as tall as it is wide once drawn to one scale.
  for (int i = 0; i < 40; ++i) p.push_back({0.01f * std::sin(float(i)), float(i), 0});
  const std::string name = "a_rather_long_name_for_a_line_that_was_measured_by_hand_on_a_rainy_day.txt";
  write_text(path(name), polyline_text(p));
  const auto r = refhost("fit " + name + " --segments 5 --svg out.svg --aspect equal");
  ASSERT_EQ(r.status, 0) << r.err;
  const picture_parts pic = picture_of(read_text(path("out.svg")));
  EXPECT_LT(pic.width, 600);
  std::size_t lines = 0;
  // The estimated width of each text line must fit the picture less 28 on either side, with 1 to
  // spare. In a picture 500 wide, at font size 12, a character takes 7.2, so a line may hold 61
  // characters ((500 - 56 + 1) / 7.2).
  for (const auto& [text, size] : pic.texts) {
    // Latin text is about 0.6 of its font size wide a character.
    EXPECT_LE(0.6 * size * double(text.size()), pic.width - 2 * 28 + 1) << text;
    // The name may be broken over several lines, so a line also counts when it holds only "rainy",
    // a word near the end of the name. Finding it shows that the tail of the name was wrapped and
    // not cut off.
    lines += text.find(name) != std::string::npos || text.find("rainy") != std::string::npos;
  }
  EXPECT_GE(lines, 1u);
}

TEST_F(Program, SvgProjectsTheChosenPlaneWithItsSecondAxisUp) {
  // A line that climbs in z only: in the xz and yz views its end lies higher
  // (a smaller picture y) than its start.
  std::vector<vec3f> p;
  // x and y rise as well as z (2.9, 1.45 and 8.41 at the last point), so each of the three views
  // has a first axis that grows to the right and a second that climbs.
  for (int i = 0; i < 30; ++i) p.push_back({0.1f * float(i), 0.05f * float(i), float(i) * float(i) * 0.01f});
  write_text(path("climb.txt"), polyline_text(p));
  for (const char* view : {"xz", "yz", "xy"}) {
    SCOPED_TRACE(view);
    const auto r = refhost(std::string("fit climb.txt --segments 3 --svg out.svg --view ") + view);
    ASSERT_EQ(r.status, 0) << r.err;
    const svg_summary s = parse_svg(read_text(path("out.svg")));
    ASSERT_EQ(s.path_data.size(), 1u);
    const std::vector<double> n = numbers_of(s.path_data[0]);
    // The path data starts with the start point and ends with the end point, so n[0], n[1] are the
    // start and the last two numbers the end. In SVG y grows downwards, so an end that lies higher
    // has the smaller y; 100 units rule out a difference by rounding.
    EXPECT_GT(n[1], n.back() + 100.0) << "start y " << n[1] << ", end y " << n.back();
    EXPECT_LT(n[0], n[n.size() - 2]) << "x grows to the right";
  }
}

TEST_F(Program, ObjHoldsTheCurveSampledDenselyThroughItsEnds) {
  const std::vector<vec3f> p = wavy(40, 0.2f);
  write_text(path("in.txt"), polyline_text(p));
  const auto r = refhost("fit in.txt --segments 6 --obj out.obj --json out.json");
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream s(read_text(path("out.obj")));
  std::vector<vec3f> v;
  std::vector<std::string> l;
  // Keeps the vertices and the line elements and passes over whatever else the file holds, such as
  // comments or names.
  for (std::string line; std::getline(s, line);) {
    std::istringstream f(line);
    std::string tag;
    f >> tag;
    if (tag == "v") {
      vec3f q;
      f >> q.x >> q.y >> q.z;
      v.push_back(q);
    } else if (tag == "l") {
      l.push_back(line);
    }
  }
  // Each of the 6 segments adds 16 samples and the start point adds one: 6 * 16 + 1 = 97. A joint
  // shared by two segments is written once; writing it twice would give 102 vertices.
  ASSERT_EQ(v.size(), 6u * 16u + 1u);
  ASSERT_EQ(l.size(), 1u);
  std::string expected = "l";
  // One line element must name the vertices 1 to 97 in order, which makes the samples a single
  // unbroken polyline.
  for (std::size_t i = 1; i <= v.size(); ++i) expected += " " + std::to_string(i);
  EXPECT_EQ(l[0], expected);
  // Every 16th sample is a point of the new line (identity matrices: world = stored).
  const scene_data back = read_scene_document_file(file("out.json"));
  const shape_data& curve = back.shapes.back();
  ASSERT_EQ(curve.points.size(), 7u);
  for (std::size_t j = 0; j < 7; ++j) {
    // Samples 0, 16, 32 and so on to 96 are the 7 points where segments meet, the two ends
    // included. The tolerance of 1e-5 allows for the decimals lost when the OBJ text is written.
    const vec3f a = v[16 * j], b = curve.points[j].position;
    EXPECT_NEAR(a.x, b.x, 1e-5);
    EXPECT_NEAR(a.y, b.y, 1e-5);
    EXPECT_NEAR(a.z, b.z, 1e-5);
  }
}

// --- the tolerance search --------------------------------------------------

// Small lines shaped like real ones, for the search against every count.
std::vector<std::pair<std::string, std::vector<vec3f>>> small_lines() {
  // Builds five lines of 20 to 60 points, few enough to fit every count by brute force. Their
  // order matters: another test takes the sine as element 0.
  std::vector<std::pair<std::string, std::vector<vec3f>>> out;
  std::vector<vec3f> sine, glyph, ecg, helix, repeats;
  for (int i = 0; i < 30; ++i) {
    const float t = float(2 * kPi * i / 29);
    sine.push_back({t, std::sin(t), 0});
  }
  // The half ellipse runs from (550, 400) over the top to (50, 400), and straight edges then close
  // the outline. Since the arc already ends at (50, 400), the two copies added below put three
  // points in one place before a long bare edge.
  for (int i = 0; i <= 40; ++i) {
    const double a = kPi * i / 40;
    glyph.push_back({float(300 + 250 * std::cos(a)), float(400 + 300 * std::sin(a)), 0});
  }
  for (const vec3f& v : std::vector<vec3f>{{50, 400, 0}, {50, 400, 0}, {50, -200, 0}, {550, -200, 0}, {550, 400, 0}})
    glyph.push_back(v);
  // The ecg and the helix draw from this one generator in turn, so changing how many numbers the
  // ecg takes also changes the helix.
  std::mt19937 rng(360);
  std::normal_distribution<float> noise(0.0f, 0.004f);
  for (int i = 0; i < 60; ++i) {
    const float t = float(i) / 60.0f, phase = std::fmod(t, 0.5f);
    float v = 0.1f * std::sin(float(2 * kPi) * t / 0.5f) + noise(rng);
    // Adds a narrow triangular spike to each of the two beats: it rises from phase 0.2 to a height
    // of 0.03 * 20 = 0.6 at 0.23 and is gone at 0.26, against a base wave of only 0.1.
    if (phase > 0.2f && phase < 0.26f) v += (phase < 0.23f ? phase - 0.2f : 0.26f - phase) * 20.0f;
    ecg.push_back({t, v, 0});
  }
  std::normal_distribution<float> wobble(0.0f, 0.01f);
  for (int i = 0; i < 40; ++i) {
    const float a = 0.2f * float(i);
    // Braced initialisers are evaluated from left to right, so x takes its random number before y.
    // As arguments of a function call the order would be up to the compiler.
    helix.push_back({3 * std::cos(a) + wobble(rng), 3 * std::sin(a) + wobble(rng), 0.4f * a});
  }
  // Integer division puts each position in twice: 0 and 1 give (0, 0), 2 and 3 give (1, 1), so 20
  // points lie at 10 places.
  for (int i = 0; i < 20; ++i) repeats.push_back({float(i / 2), float((i / 2) % 3), 0});
  out.push_back({"sine", sine});
  out.push_back({"glyph", glyph});
  out.push_back({"ecg", ecg});
  out.push_back({"helix", helix});
  out.push_back({"repeats", repeats});
  return out;
}

// The search gives the fewest count that an exhaustive search over every
// count finds (every point within the bound, a fit that did not fail: the
// curve does not stray from the polyline), and says so when none does.
TEST_F(Program, ToleranceSearchFindsTheFewestCountOfAnExhaustiveSearch) {
  // Counts the bounds really tried, so the test cannot pass by comparing nothing.
  int compared = 0;
  for (const auto& [name, points] : small_lines()) {
    SCOPED_TRACE(name);
    const std::string in = name + ".txt";
    write_text(path(in), polyline_text(points));
    // Every count up to the largest the plug-in's dialog offers ("(1~MAX)"):
    // the points' distance from the curve, exact from the scene document.
    const auto asked = refhost("fit " + in + " --interactive");
    std::smatch range;
    // The match holds iterators into asked.err, which is why asked is a named variable that lives
    // as long as range is read.
    ASSERT_TRUE(std::regex_search(asked.err, range, std::regex(R"(\(1~(\d+)\))"))) << asked.err;
    const int largest = std::stoi(range[1]);
    // Indexed by the segment count itself, so slot 0 stays unused. A slot keeps its -1 when the
    // fit for that count makes no curve.
    std::vector<double> larger(std::size_t(largest + 1), -1);  // -1: the fit failed
    for (int s = 1; s <= largest; ++s) {
      // Without this a run that wrote nothing would be judged by the file of the count before it.
      std::filesystem::remove(path("o.json"));
      const auto r = refhost("fit " + in + " --segments " + std::to_string(s) + " --json o.json");
      // Status 1 is an expected outcome for a single count and leaves its slot at -1; a status
      // other than 0 or 1 stops the test.
      if (r.status == 1) continue;
      ASSERT_EQ(r.status, 0) << r.err;
      // The distance comes from the document and not from the report line, whose 6 digits would be
      // too coarse next to bounds set only 0.01 percent above a value.
      const nlohmann::json f = nlohmann::json::parse(read_text(path("o.json")))["fits"][0];
      larger[std::size_t(s)] = f["points_to_curve"]["max"].get<double>();
    }
    std::vector<double> values;
    for (int s = 1; s <= largest; ++s)
      if (larger[std::size_t(s)] >= 0) values.push_back(larger[std::size_t(s)]);
    ASSERT_FALSE(values.empty());
    std::sort(values.begin(), values.end());
    // Bounds just above achieved values, from the tightest to the loosest; and
    // one below them all. A curve through every point (distance 0, the drawn
    // fit of a line with corners at one segment an edge) leaves nothing below
    // and takes the smallest bound the program accepts above it.
    std::vector<double> bounds;
    // Picks values by rank in the sorted list, cutting the index down to a whole number: with 22
    // values the ranks are 0, 2, 6, 12 and 21.
    for (double q : {0.0, 0.1, 0.3, 0.6, 1.0}) {
      const double v = values[std::size_t(q * double(values.size() - 1))];
      // The bound is passed as text with 9 digits. The factor 1.0001 is far larger than that
      // rounding, so the printed bound still lies above v. At v = 0 the product would be 0, which
      // --tolerance refuses, hence the small constant.
      bounds.push_back(v > 0 ? v * 1.0001 : 1e-12);
    }
    if (values.front() > 0) bounds.push_back(values.front() * 0.5);
    for (double bound : bounds) {
      int fewest = 0;
      // Runs downwards through every count, so the last hit is the smallest. It does not stop at a
      // miss, because more segments need not bring the curve closer: a small count may hold the
      // bound where a larger one fails it.
      for (int s = largest; s >= 1; --s)
        if (larger[std::size_t(s)] >= 0 && larger[std::size_t(s)] <= bound) fewest = s;
      char b[40];
      std::snprintf(b, sizeof b, "%.9g", bound);
      const auto r = refhost("fit " + in + " --tolerance " + b);
      SCOPED_TRACE(std::string("bound ") + b);
      if (fewest == 0) {
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.err.find("no count from 1 to " + std::to_string(largest) + " keeps every point within"),
                  std::string::npos) << r.err;
        // The closest count is one whose points lie nearest (ties at rounding level).
        std::smatch m;
        // The s in the pattern is optional because the message says "1 segment," when the closest
        // count is 1.
        ASSERT_TRUE(std::regex_search(r.err, m, std::regex(R"(closest: (\d+) segments?,)"))) << r.err;
        const int closest = std::stoi(m[1]);
        ASSERT_TRUE(closest >= 1 && closest <= largest);
        // The curve's distance is known to 2^-22 of the line's size (fitting/curve_distance.h).
        float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
        // Collects the bounding box; its diagonal is the size of the line that the accuracy of the
        // distance is relative to.
        for (const vec3f& v : points) {
          const float c[3] = {v.x, v.y, v.z};
          for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], c[a]), hi[a] = std::max(hi[a], c[a]);
        }
        const double size = std::hypot(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]);
        // The closest count need not be the exact minimum: both distances compared carry the
        // error, hence twice 2^-22 of the size. For the glyph, 500 wide and 900 high, the size is
        // about 1030 and the allowance about 0.0005.
        EXPECT_LE(larger[std::size_t(closest)], values.front() * (1 + 2e-6) + 2 * std::ldexp(size, -22)) << r.err;
      } else {
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(reports(r.out).at(0).segments, fewest) << r.out;
      }
      ++compared;
    }
  }
  EXPECT_GE(compared, 25) << "five bounds at least for each of the five lines";
}

// A 30-point sine at 0.001: a modest count keeps every point within the
// bound. Every smooth curve lies farther than that from the polyline's
// straight pieces (their sagitta is about 0.006): that bulge between sparse
// points is the curve's shape, not a failure, and does not stop the search.
TEST_F(Program, ToleranceIsMetByThePointsOfACurveThatBulgesBetweenThem) {
  write_text(path("sine.txt"), polyline_text(small_lines()[0].second));
  const auto r = refhost("fit sine.txt --tolerance 0.001");
  ASSERT_EQ(r.status, 0) << r.err;
  const int count = reports(r.out).at(0).segments;
  EXPECT_LE(count, 13);
  EXPECT_LE(reports(r.out).at(0).max, 0.001);
  EXPECT_GT(reports(r.out).at(0).curve_max, 0.001);
  // One segment is the least there is: asking for 0 is raised to 1, so the comparison would meet
  // the same fit again and fail.
  if (count > 1) {
    const auto fewer = refhost("fit sine.txt --segments " + std::to_string(count - 1));
    EXPECT_GT(reports(fewer.out).at(0).max, 0.001) << "the fewest such count";
  }
}

TEST_F(Program, ToleranceOnTenThousandPoints) {
  const std::vector<vec3f> p = wavy(10000, 0.1f, 9);
  write_text(path("big.txt"), polyline_text(p));
  // steady_clock does not jump when the system time is set. The span covers the whole child
  // process, with its start-up and the reading of the file.
  const auto start = std::chrono::steady_clock::now();
  const auto r = refhost("fit big.txt --tolerance 0.05");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_LE(reports(r.out).at(0).max, 0.05);
  // The time is measured and printed in each build but held to a limit only in timed ones, since
  // instrumented builds run much slower.
  if (BENDWISE_TIMED_TESTS) {
    EXPECT_LT(seconds, 2.0);
  }
  std::cout << "tolerance search on 10000 points: " << seconds << " s, " << reports(r.out).at(0).segments
            << " segments\n";
  if (!BENDWISE_TIMED_TESTS) return;  // the unreachable bound fits up to 4000 segments: too slow under the sanitizers

  // A bound below the points' noise: every count is tried up to the search's
  // limit, and the closest is named.
  write_text(path("out.svg"), "keep");
  const auto t0 = std::chrono::steady_clock::now();
  const auto tight = refhost("fit big.txt --tolerance 0.005 --svg out.svg");
  const double tight_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(tight.status, 1);
  EXPECT_NE(tight.err.find("no count from 1 to 4000 keeps every point within 0.005 of a curve that stays with the "
                           "polyline (closest: "),
            std::string::npos)
      << tight.err;
  // The text "keep" was put there just before the run; finding it unchanged shows that the file
  // was neither emptied nor replaced.
  EXPECT_EQ(read_text(path("out.svg")), "keep") << "no output when the bound is not met";
  EXPECT_LT(tight_seconds, 10.0);
  std::cout << "unreachable bound on 10000 points: " << tight_seconds << " s\n";
  EXPECT_EQ(tight.err.find('\r'), std::string::npos) << "no progress bar when standard error is not a terminal";

  // On a terminal (script(1) gives the program one), a run of more than a
  // second shows its progress. Forty thousand points and an unreachable bound
  // take a few seconds here; on a machine that is done sooner there is nothing to see.
  if (std::system("command -v script > /dev/null") != 0) return;
  write_text(path("larger.txt"), polyline_text(wavy(40000, 0.1f, 9)));
  const auto t1 = std::chrono::steady_clock::now();
  // script -c runs the command on a pseudo terminal, -q drops its own messages, -e passes on the
  // exit status, and the recording goes to /dev/null. Both streams of the program arrive in
  // shown.out, since a terminal does not keep them apart. The inner single quotes protect a
  // program path that contains spaces.
  const auto shown = testing::run_in(dir_, "script -qec \"'" REFHOST_EXE "' fit larger.txt --tolerance 0.002\" /dev/null");
  const double shown_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
  std::cout << "unreachable bound on 40000 points, on a terminal: " << shown_seconds << " s\n";
  // The bar appears after a second; waiting for 1.5 leaves room for the time spent starting script
  // and the program, which is measured too.
  if (shown_seconds > 1.5) {
    EXPECT_NE(shown.out.find("\rsearching larger.txt ["), std::string::npos) << shown.out.substr(0, 400);
    EXPECT_NE(shown.out.find("segments"), std::string::npos);
  }
}

// --- the terminal dialog through a pipe ---------------------------------------

TEST_F(Program, InteractiveAnswersFromStandardInput) {
  // The number of points fixes the prompt: 23 points have 22 edges, hence the range 1 to 22, and
  // half of 23 rounded down is the offer of 11.
  write_text(path("in.txt"), polyline_text(wavy(23)));
  struct case_t {
    const char* lang;
    std::string typed;
    int segments;  // -1: cancelled
    const char* prompt;
  } cases[] = {
      {"en", "\n", 11, "number of curve segments (1~22) [11]: "},       // empty line: the offer (23 / 2)
      {"en", "6\n", 6, "number of curve segments (1~22) [11]: "},
      {"en", "six\n4\n", 4, "please enter a whole number"},             // asked again
      {"en", "", -1, "number of curve segments (1~22) [11]: "},         // end of input: cancel
      {"ja", "\n", 11, "曲線のセグメント数 (1～22) [11]: "},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.typed + " " + c.lang);
    // A cancelled case still writes the document, so the old one is removed to make sure that the
    // file read below comes from this case.
    std::filesystem::remove(path("out.json"));
    const auto r = refhost(std::string("fit in.txt --interactive --json out.json --lang ") + c.lang, c.typed);
    // Cancelling counts as a normal end: the status is 0, the report says -1 segments, and the
    // document holds just the input line.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.prompt), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Bendwise"), std::string::npos) << "the dialog's title";
    const std::vector<report> got = reports(r.out);
    ASSERT_EQ(got.size(), 1u) << r.out;
    EXPECT_EQ(got[0].segments, c.segments);
    const scene_data back = read_scene_document_file(file("out.json"));
    EXPECT_EQ(back.shapes.size(), c.segments < 0 ? 1u : 2u);
    if (c.segments < 0) {
      EXPECT_TRUE(back.shapes[0].streams.empty()) << "a cancelled dialog stores nothing";
    }
  }
}

// --- run: the stored count across runs ---------------------------------------

TEST_F(Program, RunKeepsTheStoredCountForTheNextRun) {
  // With 31 points the plug-in's own offer would be about half of them, so a prompt that shows [7]
  // can only come from the count stored by the first run.
  scene_data scene;
  scene.shapes.push_back(make_line_data("outline", wavy(31)));
  scene.active = {0};
  write_text(path("s0.json"), write_scene_document(scene));

  auto r = refhost("run s0.json --answer 7 -o s1.json");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(reports(r.out).at(0).segments, 7);
  const scene_data s1 = read_scene_document_file(file("s1.json"));
  ASSERT_EQ(s1.shapes.size(), 2u);
  ASSERT_EQ(s1.shapes[0].streams.size(), 1u);
  const stream_data& st = s1.shapes[0].streams[0];
  EXPECT_EQ(st.label, "bendwise");
  ASSERT_EQ(st.values.size(), 2u);
  // The stream holds two values in a fixed order: a float that is 1 here, then the count as a
  // 32-bit integer. The checks that read values[1] depend on that order.
  EXPECT_EQ(std::get<float>(st.values[0]), 1.0f);
  EXPECT_EQ(std::get<std::int32_t>(st.values[1]), 7);
  // The new line became the only active shape: a run of s1 as it stands would
  // fit the curve; --select names the source again.
  EXPECT_EQ(s1.active, std::vector<std::int32_t>{1});
  write_text(path("s1a.json"), read_text(path("s1.json")));
  // Shape 1 is the curve made by the first run, a line of 8 points named "bendwise", so it can be
  // fitted in its turn; the report must name the shape that was selected.
  r = refhost("run s1a.json --select 1 --answer 2 -o s_curve.json");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(reports(r.out).at(0).where.find("shape 1 (\"bendwise\")"), std::string::npos) << r.out;
  // Selects the source by name. The empty line typed at the prompt accepts the offer, so 7 has to
  // appear both in the prompt and in the result.
  r = refhost("run s1a.json --select outline --interactive -o s_named.json", "\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("(1~30) [7]: "), std::string::npos) << "the stored count is offered: " << r.err;
  EXPECT_EQ(reports(r.out).at(0).segments, 7);
  // Makes the source the active shape again, so the runs from here on need no --select. The file
  // is written over s1a.json, which later steps read.
  scene_data again = s1;
  again.active = {0};
  write_text(path("s1a.json"), write_scene_document(again));

  r = refhost("run s1a.json --interactive -o s2.json", "\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("(1~30) [7]: "), std::string::npos) << "the stored count is offered: " << r.err;
  EXPECT_EQ(reports(r.out).at(0).segments, 7);

  r = refhost("run s1a.json -o s3.json");  // no answer: the offered, stored count
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(reports(r.out).at(0).segments, 7);

  const std::string before = read_text(path("s1a.json"));
  r = refhost("run s1a.json --cancel -o s4.json");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(reports(r.out).at(0).segments, -1);
  EXPECT_EQ(read_text(path("s4.json")), before) << "cancel changes nothing";

  // Comes last because it changes s1a.json, which the steps above take as their unchanged input.
  r = refhost("run s1a.json --answer 3 --in-place");
  ASSERT_EQ(r.status, 0) << r.err;
  const scene_data in_place = read_scene_document_file(file("s1a.json"));
  // The source, the curve of the first run and the one just added; the earlier curve is kept.
  EXPECT_EQ(in_place.shapes.size(), 3u);
  // The new count 3 takes the place of the stored 7 in the source's existing stream.
  EXPECT_EQ(std::get<std::int32_t>(in_place.shapes[0].streams[0].values[1]), 3);
}

TEST_F(Program, RunNeverOverwritesItsInputUnasked) {
  scene_data scene;
  scene.shapes.push_back(make_line_data("outline", wavy(31)));
  scene.active = {0};
  const std::string text = write_scene_document(scene);
  write_text(path("s.json"), text);
  // The first case names no output at all and must be told which options give one. The others name
  // the input as output, once spelled ./s.json, so comparing the two names as text would not be
  // enough.
  for (const char* args : {"run s.json --answer 4", "run s.json --answer 4 -o s.json", "run s.json -o ./s.json",
                           "fit s.json --json s.json", "fit s.json --svg s.json"}) {
    SCOPED_TRACE(args);
    const auto r = refhost(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.find("would overwrite the input") != std::string::npos ||
                r.err.find("-o OUT.json or --in-place") != std::string::npos)
        << r.err;
    // Checked after each case, since the next one needs the input intact as well.
    EXPECT_EQ(read_text(path("s.json")), text);
  }
}

TEST_F(Program, RunRefusesAFirstShapeItCannotFit) {
  scene_data scene;
  shape_data part;
  part.name = "group";
  // A shape of kind 2 without points, standing for something in a scene that is not a line.
  part.kind = 2;
  scene.shapes.push_back(part);
  scene.shapes.push_back(make_line_data("short", wavy(3)));
  scene.active = {0};
  write_text(path("part.json"), write_scene_document(scene));
  // One scene is written three times as it grows: first with the group active, then with the
  // 3-point line active, then with a second line named "short", which makes that name ambiguous
  // between shapes 1 and 2.
  scene.active = {1};
  write_text(path("short.json"), write_scene_document(scene));
  scene.shapes.push_back(make_line_data("short", wavy(30)));
  write_text(path("twins.json"), write_scene_document(scene));
  struct case_t {
    const char* args;
    const char* message;
  } cases[] = {{"part.json", "part.json: the first active shape, shape 0 (\"group\"), is not a line object (kind 2)"},
               {"short.json", "short.json: the first active shape, shape 1 (\"short\"), has 3 points"},
               {"part.json --select group", "part.json: the selected shape 0 (\"group\"), is not a line object"},
               {"short.json --select 7", "refhost: short.json: --select 7: there is no shape 7 (the scene has 2"},
               {"short.json --select line", "refhost: short.json: --select line: no shape has that name (shapes: 0 \"group\", 1 \"short\")"},
               {"twins.json --select short", "refhost: twins.json: --select short: 2 shapes have that name (1, 2); select one by its number"}};
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.args);
    const auto r = refhost(std::string("run ") + c.args + " --answer 2 -o out.json");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(path("out.json")));
  }
}

// --- bad input -----------------------------------------------------------------

TEST_F(Program, BadInputStopsWithItsFileAndLineAndTouchesNoOutput) {
  write_text(path("empty.txt"), "");
  write_text(path("comments.txt"), "# nothing here\n\n");
  write_text(path("three.txt"), "0 0\n1 1\n2 0\n");
  write_text(path("nan.txt"), "0 0\n1 1\nnan 2\n3 3\n");
  write_text(path("word.txt"), "0 0\n1 1\n2 x2\n3 3\n");
  write_text(path("short.obj"), "v 0 0 0\nv 1 0 0\nv 2 1 0\nv 3 1 0\nl 1 2 3 4\nl 1 2\n");
  write_text(path("unknown.bin"), "\n\nhello world\n");
  write_text(path("broken.json"), "{ \"format\": \"bendwise-scene\",\n  \"version\": 1,\n  \"shapes\": [ }\n");
  std::filesystem::create_directory(path("folder"));
  {
    // Two scene documents whose scene matrices differ cannot share one scene.
    scene_data a, b;
    a.shapes.push_back(make_line_data("a", wavy(10)));
    // Copying first makes the scene matrix the only difference between the two documents.
    b = a;
    b.scene_matrix.m[0][0] = 2.0f;
    write_text(path("scene_a.json"), write_scene_document(a));
    write_text(path("scene_b.json"), write_scene_document(b));
  }
  struct case_t {
    const char* input;
    const char* message;  // what standard error begins with
  } cases[] = {
      {"empty.txt", "empty.txt:1: the polyline has no points; a curve needs at least 4"},
      {"comments.txt", "comments.txt:2: the polyline has no points"},
      {"three.txt", "three.txt:3: the polyline has only 3 points; a curve needs at least 4"},
      {"nan.txt", "nan.txt:3: "},
      {"word.txt", "word.txt:3: 'x2' is not a number"},
      {"short.obj", "short.obj:6: the line has only 2 points"},
      {"unknown.bin", "unknown.bin:3: unknown format"},
      {"broken.json", "broken.json:3: "},
      {"missing.txt", "missing.txt: cannot read the file"},
      {"folder", "folder: is a folder, not a file"},
      {"scene_a.json scene_b.json", "scene_b.json: its scene matrix differs from that of scene_a.json"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.input);
    for (const char* out : {"out.json", "out.svg", "out.obj"}) write_text(path(out), "earlier");
    // A good input before the bad one: nothing at all is written.
    write_text(path("good.txt"), polyline_text(wavy(20)));
    const auto r = refhost(std::string("fit good.txt ") + c.input + " --segments 3 --json out.json --svg out.svg --obj out.obj");
    EXPECT_EQ(r.status, 2);
    // rfind with position 0 can match only at the very start, so this means "begins with": the
    // message has to open with the file and line.
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
    // Even the good file ahead of the bad one gets no report line, so the inputs are read and
    // checked before a fit is reported.
    EXPECT_EQ(r.out, "");
    for (const char* out : {"out.json", "out.svg", "out.obj"}) EXPECT_EQ(read_text(path(out)), "earlier") << out;
  }
  // Nothing was left behind either (no temporary files).
  for (const auto& e : std::filesystem::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// --- saying what happened ---------------------------------------------------

std::string glyph_text() {
  // A denser outline than the glyph in small_lines: 61 points on the arc and 7 on the straight
  // part give the 68 that the report line below expects. std::to_string writes six decimals.
  std::string t;
  for (int i = 0; i <= 60; ++i) {
    const double a = kPi * i / 60.0;
    t += std::to_string(300 + 250 * std::cos(a)) + " " + std::to_string(400 + 300 * std::sin(a)) + "\n";
  }
  return t + "50 400\n50 400\n50 400\n50 -200\n550 -200\n550 400\n550 400\n";
}

TEST_F(Program, EveryRunSaysWhatHappenedInWordsAndExitsByIt) {
  write_text(path("dot.txt"), "1 1 1\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n");
  write_text(path("crowd.txt"), "0 0\n0 0\n0 0\n1 1\n1 1\n1 1\n2 0\n2 0\n2 0\n3 1\n");
  write_text(path("glyph.txt"), glyph_text());  // long bare edges: the fit loops away between the points
  write_text(path("five.txt"), polyline_text(wavy(5)));
  // The steps are about 1e-25 long; squared they are 1e-50, below the smallest float (about
  // 1.4e-45), so the distances come out as zero although the points differ.
  write_text(path("tiny.txt"), "0 0\n1e-25 0\n2e-25 1e-25\n3e-25 0\n4e-25 1e-25\n");
  // The opposite end: a step of 1e20 squared is 1e40, beyond the largest float of about 3.4e38.
  write_text(path("apart.txt"), "0 0\n1e20 0\n2e20 1e20\n3e20 0\n4e20 1e20\n");
  write_text(path("twenty.txt"), polyline_text(wavy(20)));
  write_text(path("thirty.txt"), polyline_text(wavy(30)));
  {
    scene_data huge;
    std::vector<vec3f> p = wavy(20);
    // Each stored number is finite, so the document itself is valid. Only placing the points
    // overflows: a coordinate of 1e9 times the matrix's 1e30 is 1e39, more than a float can hold.
    for (vec3f& v : p) v = {v.x * 1e9f, v.y * 1e9f, 0};
    huge.shapes.push_back(make_line_data("far", p));
    for (int k = 0; k < 3; ++k) huge.shapes[0].shape_matrix.m[k][k] = 1e30f;
    write_text(path("huge.json"), write_scene_document(huge));
  }
  struct case_t {
    const char* args;
    std::string typed;
    int status;
    const char* line;  // in the report line
    const char* note;  // the clamp note ("" none)
  } cases[] = {
      {"fit dot.txt --segments 2", "", 1, "dot.txt: 5 points in, no curve: all 5 points are in one place", ""},
      // Four distinct points carry seven segments: where the samples do not
      // determine the curve, the plug-in's penalty does.
      {"fit crowd.txt --segments 7", "", 0, "crowd.txt: 10 points in, 7 segments out", ""},
      // Long bare edges: the plug-in fits on knots that follow the samples.
      {"fit glyph.txt --segments 6", "", 0, "glyph.txt: 68 points in, 6 segments out", ""},
      {"fit huge.json --segments 4", "", 1, "no curve: 19 of the 20 points are not finite once placed", ""},
      {"fit tiny.txt --segments 2", "", 1,
       "no curve: the points lie so close together that the distances between them vanish in single precision", ""},
      {"fit apart.txt --segments 2", "", 1,
       "no curve: the points lie so far apart that the distances between them overflow single precision", ""},
      // Five points that turn sharply carry a segment for each of their 4 edges.
      {"fit five.txt --segments 100", "", 0, "five.txt: 5 points in, 4 segments out", "asked 100 segments; 5 points carry at most 4"},
      {"fit twenty.txt --segments 0", "", 0, "twenty.txt: 20 points in, 1 segment out", "asked 0 segments; the plug-in makes at least 1"},
      // 29 segments on 30 points (their turns at the crests are corners at
      // the finest scale: a segment an edge), with the clamp said too.
      {"fit thirty.txt --interactive", "99\n", 0, "thirty.txt: 30 points in, 29 segments out",
       "asked 99 segments; 30 points carry at most 29"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.args);
    write_text(path("out.json"), "earlier");
    const auto r = refhost(std::string(c.args) + " --json out.json", c.typed);
    EXPECT_EQ(r.status, c.status) << r.err;
    // A line without a curve still gets its report on standard output, so there is one record
    // whatever the status.
    ASSERT_EQ(reports(r.out).size(), 1u) << r.out;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    if (c.note[0]) {
      EXPECT_NE(r.out.find(std::string("(") + c.note + ")"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.out.find("(asked "), std::string::npos) << r.out;
    }
    if (c.status != 0) {
      // The reason on standard error too, and no output written.
      const std::string reason = reports(r.out)[0].note;
      // The report's note may carry the clamp remark after the reason, so it is cut off at "
      // (asked". When there is none, find returns npos and substr keeps the whole note.
      EXPECT_NE(r.err.find(reason.substr(0, reason.find(" (asked"))), std::string::npos) << r.err;
      EXPECT_EQ(read_text(path("out.json")), "earlier");
    } else if (c.note[0]) {
      const nlohmann::json f = nlohmann::json::parse(read_text(path("out.json")))["fits"][0];
      // The clamp remark goes into the document word for word as on the report line, without the
      // brackets.
      EXPECT_EQ(f["clamped"], c.note);
      EXPECT_EQ(f["segments"], reports(r.out)[0].segments);
    }
  }
}

TEST_F(Program, CrowdedRepeatsMakeOneLineAndThePlugInSaysNothing) {
  // Crowded repeats make the window knots' normal matrix singular; the
  // plug-in fits on knots that follow the samples instead of inverting it,
  // and prints nothing on either stream: standard output keeps one line per
  // curve and standard error stays empty.
  write_text(path("crowd.txt"), "0 0\n0 0\n0 0\n1 1\n1 1\n1 1\n2 0\n2 0\n2 0\n3 1\n");
  auto r = refhost("fit crowd.txt --segments 7");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  EXPECT_EQ(r.err, "");
  r = refhost("fit crowd.txt --tolerance 0.5");
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST_F(Program, AFailedLineAmongGoodOnesIsReportedWithThemAndNothingIsWritten) {
  write_text(path("good.txt"), polyline_text(wavy(20)));
  write_text(path("dot.txt"), "1 1 1\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n");
  write_text(path("out.json"), "earlier");
  const auto r = refhost("fit good.txt dot.txt good.txt --segments 2 --json out.json");
  // One line without a curve makes the status 1 for the whole run, although the other two were
  // fitted.
  EXPECT_EQ(r.status, 1);
  const std::vector<report> got = reports(r.out);
  ASSERT_EQ(got.size(), 3u) << r.out;
  EXPECT_EQ(got[0].segments, 2);
  // The reports keep the order of the command line, so the failed middle file is the second
  // record. Naming good.txt twice gives two separate lines.
  EXPECT_EQ(got[1].segments, -1);
  EXPECT_EQ(got[2].segments, 2);
  EXPECT_NE(r.err.find("refhost: dot.txt: all 5 points are in one place"), std::string::npos) << r.err;
  EXPECT_EQ(read_text(path("out.json")), "earlier");
}

TEST_F(Program, BadUsageExitsTwoAndEverySubcommandHasHelp) {
  // The cases cover a missing or unknown subcommand, options that exclude each other, values that
  // are not accepted and paths that cannot be opened.
  for (const char* args : {"", "frobnicate", "fit --segments 3 --tolerance 0.1", "fit --tolerance -1",
                           "fit --lang fr", "fit --view ab", "run", "run a.json --answer 2 --cancel",
                           "fit --plugin /nonexistent/bendwise.so", "fit --svg /nonexistent/folder/x.svg",
                           "run a.json --in-place -o b.json"}) {
    SCOPED_TRACE(args);
    const auto r = refhost(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(r.err.empty());
  }
  struct case_t {
    const char* args;
    const char* option;
  } help[] = {{"--help", "fit"}, {"fit --help", "--tolerance"}, {"run --help", "--in-place"}, {"info --help", "--plugin"}};
  // Help that was asked for is a success: it ends with 0 and goes to standard output, whereas the
  // usage errors above write to standard error.
  for (const case_t& c : help) {
    SCOPED_TRACE(c.args);
    const auto r = refhost(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(c.option), std::string::npos) << r.out;
  }
}

TEST_F(Program, OptionValuesAreCheckedWithMessagesThatSayWhatIsWanted) {
  write_text(path("in.txt"), polyline_text(wavy(20)));
  struct case_t {
    const char* args;
    // Compared for equality and not searched for, so a changed word in a message has to be changed
    // here too.
    const char* message;  // the first line of standard error, whole
  } cases[] = {
      {"--tolerance 0", "--tolerance: 0 is not greater than 0; give a distance greater than 0"},
      {"--tolerance -0.5", "--tolerance: -0.5 is not greater than 0; give a distance greater than 0"},
      {"--tolerance abc", "--tolerance: 'abc' is not a number"},
      {"--tolerance 0x10", "--tolerance: '0x10' is not a number"},
      {"--tolerance 1.5mm", "--tolerance: '1.5mm' is not a number"},
      {"--tolerance nan", "--tolerance: 'nan' is not a finite number; give a distance greater than 0"},
      {"--tolerance -inf", "--tolerance: '-inf' is not a finite number; give a distance greater than 0"},
      {"--tolerance 1e999", "--tolerance: '1e999' is out of range; give a distance greater than 0 and below 1.8e308"},
      {"--flatten NaN", "--flatten: 'NaN' is not a finite number; give a distance greater than 0"},
      {"--segments abc", "--segments: 'abc' is not a whole number"},
      {"--segments 3.5", "--segments: '3.5' is not a whole number"},
      {"--segments 1e3", "--segments: '1e3' is not a whole number"},
      {"--segments 2147483648",
       "--segments: '2147483648' is out of range; the dialog takes a count from -2147483648 to 2147483647"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.args);
    const auto r = refhost(std::string("fit in.txt ") + c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.message);
    // The first line alone could be right with a whole help text behind it; the length limit rules
    // that out.
    EXPECT_LT(r.err.size(), 200u) << "a message of readable length";
  }
  // The edges that are allowed.
  EXPECT_EQ(refhost("fit in.txt --segments +4").status, 0);
  // The smallest 32-bit integer is a valid answer to the dialog. It is not a usage error: the
  // plug-in raises counts below 1 to 1, as with --segments 0.
  EXPECT_EQ(refhost("fit in.txt --segments -2147483648").status, 0);
  EXPECT_EQ(refhost("fit in.txt --tolerance 1e300").status, 0);
  const auto r = refhost("run in.txt --segments x -o out.json");
  // in.txt is not a scene document either, but the message is about --segments: option values are
  // checked before the input is looked at.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "--segments: 'x' is not a whole number");
}

TEST_F(Program, RunOnAFileOfLinesSaysThatFitTakesThem) {
  write_text(path("in.txt"), polyline_text(wavy(20)));
  // The same text without an extension, so its kind has to be recognised from the content.
  write_text(path("lines"), polyline_text(wavy(20)));
  // Four points are enough for a curve, so the file is refused for being an OBJ file and not for a
  // fault in it.
  write_text(path("in.obj"), "v 0 0 0\nv 1 0 0\nv 2 1 0\nv 3 0 0\nl 1 2 3 4\n");
  write_text(path("in.svg"), "<svg xmlns='http://www.w3.org/2000/svg'><path d='M0 0 L 1 1 L 2 0 L 3 1'/></svg>");
  write_text(path("notes.md"), "Some notes.\n");
  const std::pair<const char*, const char*> cases[] = {
      {"in.txt", "in.txt: is polyline text, not a scene document"},
      {"lines", "lines: is polyline text, not a scene document"},
      {"in.obj", "in.obj: is a Wavefront OBJ file, not a scene document"},
      {"in.svg", "in.svg: is an SVG drawing, not a scene document"},
      {"notes.md", "notes.md: is not a scene document"},
  };
  for (const auto& [input, message] : cases) {
    SCOPED_TRACE(input);
    const auto r = refhost(std::string("run ") + input + " --answer 3 -o out.json");
    EXPECT_EQ(r.status, 2);
    // The whole of standard error is compared, which also proves that nothing else is printed. The
    // hint repeats the input's name, so the command it suggests fits the file at hand.
    EXPECT_EQ(r.err, std::string(message) + "; run takes a scene document (.json), fit takes polylines (refhost fit " +
                         input + ")\n");
    EXPECT_FALSE(std::filesystem::exists(path("out.json")));
  }
}

// A file's name may hold any bytes: the report line and the messages show
// them escaped, and the picture, which quotes the name, stays well-formed XML.
TEST_F(Program, NamesOfAnyBytesArePrintedEscapedAndPicturedWellFormed) {
  const std::string name = "caf\xE9\x1B[1m.txt";  // Latin-1, and a terminal escape
  write_text(path(name), polyline_text(wavy(20)));
  const auto r = refhost("fit '" + name + "' --segments 3 --svg out.svg");
  ASSERT_EQ(r.status, 0) << r.err;
  // Each byte that cannot be shown becomes a backslash, an x and two hex digits, while printable
  // ones such as [1m stay as they are.
  EXPECT_EQ(r.out.rfind("caf\\xE9\\x1B[1m.txt: 20 points in, 3 segments out", 0), 0u) << r.out;
  EXPECT_EQ(r.out.find('\x1B'), std::string::npos);
  const std::string svg = read_text(path("out.svg"));
  // With no encoding given, expat goes by the document itself. A raw E9 byte would be invalid
  // UTF-8 here and a raw 1B is not allowed in XML 1.0, so either would fail the parse if the name
  // were copied into the picture unchanged.
  XML_Parser p = XML_ParserCreate(nullptr);
  EXPECT_EQ(XML_Parse(p, svg.data(), static_cast<int>(svg.size()), 1), XML_STATUS_OK)
      << XML_ErrorString(XML_GetErrorCode(p)) << " at line " << XML_GetCurrentLineNumber(p);
  XML_ParserFree(p);
  // And a bad line of such a file names it the same way, on one line.
  write_text(path(name), "0 0\n1 1\n2 \x01\n3 3\n");
  // The bad value is a control byte from inside the file, so this checks the escaping of file
  // content as well as of the name.
  const auto bad = refhost("fit '" + name + "' --segments 3");
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "caf\\xE9\\x1B[1m.txt:3: '\\x01' is not a number\n");
}

TEST_F(Program, InfoShowsThePlugInsIdentity) {
  const auto r = refhost("info");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("uuid: 0A2C8F87-A7D2-4CA3-908F-7B25C2BCBB85"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("menu title (English): Bendwise"), std::string::npos);
  EXPECT_NE(r.out.find("menu title (Japanese): Bendwise"), std::string::npos);
  EXPECT_NE(r.out.find("interface version: 440487"), std::string::npos);
  EXPECT_NE(r.out.find("capability flag: true"), std::string::npos);
  // The module named by the environment wins over the build's.
  const auto e = refhost("info", "", "BENDWISE_PLUGIN=/nonexistent/x.so");
  // The path names a file that does not exist: had the build's own module been used instead, info
  // would have succeeded as above.
  EXPECT_EQ(e.status, 2);
  EXPECT_NE(e.err.find("/nonexistent/x.so"), std::string::npos) << e.err;
}

}  // namespace
}  // namespace bendwise
