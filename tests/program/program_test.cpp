// The refhost program end to end: every input format, every output read back,
// the tolerance search, the terminal dialog through a pipe, the stored count
// across runs, and bad input that stops with a FILE:LINE: message, exit 2 and
// no output file touched.
#include <expat.h>

#include <chrono>
#include <cstring>
#include <regex>

#include "program_fixture.h"
#include "refhost/plugin_module.h"
#include "refhost/polyline_text.h"
#include "refhost/ref_host.h"
#include "refhost/ref_scene.h"
#include "refhost/scene_document.h"

namespace bendwise {
namespace {

using testing::polyline_text;
using testing::read_text;
using testing::wavy;
using testing::write_text;
using Program = testing::program_test;

struct report {
  int points = 0, segments = -1;  // -1: no curve
  double max = 0, rms = 0;
};

// Parses the program's report lines ("...: N points in, S segments out, max distance X, rms distance Y").
std::vector<report> reports(const std::string& out) {
  std::vector<report> r;
  static const std::regex made(R"((\d+) points in, (\d+) segments out, max distance ([^,]+), rms distance (\S+))");
  static const std::regex none(R"((\d+) points in, no curve)");
  std::istringstream s(out);
  for (std::string line; std::getline(s, line);) {
    std::smatch m;
    if (std::regex_search(line, m, made))
      r.push_back({std::stoi(m[1]), std::stoi(m[2]), std::stod(m[3]), std::stod(m[4])});
    else if (std::regex_search(line, m, none))
      r.push_back({std::stoi(m[1]), -1, 0, 0});
  }
  return r;
}

bool same_bits(const vec3f& a, const vec3f& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// --- input formats -------------------------------------------------------

TEST_F(Program, EveryInputFormatGivesOneCurvePerPolyline) {
  const std::vector<vec3f> a = wavy(30), b = wavy(25, 0.5f, 3);
  std::string obj;
  for (const vec3f& v : a) obj += "v " + std::to_string(v.x) + " " + std::to_string(v.y) + " " + std::to_string(v.z) + "\n";
  for (const vec3f& v : b) obj += "v " + std::to_string(v.x) + " " + std::to_string(v.y) + " " + std::to_string(v.z) + "\n";
  obj += "o first\nl";
  for (int i = 1; i <= 30; ++i) obj += " " + std::to_string(i);
  obj += "\no second\nl";
  for (int i = 31; i <= 55; ++i) obj += " " + std::to_string(i);
  obj += "\n";
  scene_data scene;
  scene.shapes.push_back(make_line_data("one", a));
  scene.shapes.push_back(make_line_data("two", b));
  scene.shapes[1].shape_matrix.m[3][0] = 5.0f;
  scene.active = {1};

  struct format_case {
    const char* file;
    std::string text;
    int curves;
    std::vector<int> points;
  } cases[] = {
      {"a.txt", "# x y\n" + polyline_text(a), 1, {30}},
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
    ASSERT_EQ(got.size(), std::size_t(c.curves)) << r.out;
    const scene_data back = read_scene_document_file(file("out.json"));
    const std::size_t inputs = back.shapes.size() - std::size_t(c.curves);
    for (int k = 0; k < c.curves; ++k) {
      EXPECT_EQ(got[k].points, c.points[k]);
      EXPECT_EQ(got[k].segments, 4);
      // New curves come last, with segments + 1 points, each with its stored count on the source.
      EXPECT_EQ(back.shapes[inputs + k].points.size(), 5u);
      EXPECT_EQ(back.shapes[inputs + k].name, "bendwise");
      ASSERT_EQ(back.shapes[k].streams.size(), 1u);
      EXPECT_EQ(std::get<std::int32_t>(back.shapes[k].streams[0].values.at(1)), 4);
    }
  }
}

TEST_F(Program, BuiltInSampleWorksWithoutInput) {
  const auto r = refhost("fit --svg demo.svg");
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
  EXPECT_EQ(write_scene_document(back), written);

  plugin_module module(BENDWISE_MODULE_PATH);
  scene_data expected;
  {
    ref_host host;
    host.serve_module_text(&module.module());
    host.set_dialog_policy(answer_dialog({9}));
    ref_scene scene(host);
    scene.set_active({&scene.add_line("in.txt", read_polyline_file(file("in.txt")).lines.at(0).points)});
    ASSERT_TRUE(module.run_command(host, scene));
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

struct svg_summary {
  bool well_formed = false;
  std::string error;
  std::vector<std::string> path_classes, path_data, path_strokes;
  std::string title;
};

svg_summary parse_svg(const std::string& text) {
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
        if (std::strcmp(name, "path") != 0) return;
        std::string cls, d, stroke;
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
  XML_SetCharacterDataHandler(p, [](void* u, const XML_Char* s, int len) {
    auto* st = static_cast<state*>(u);
    if (st->in_title) st->s.title.append(s, std::size_t(len));
  });
  st.s.well_formed = XML_Parse(p, text.data(), int(text.size()), 1) == XML_STATUS_OK;
  if (!st.s.well_formed) st.s.error = XML_ErrorString(XML_GetErrorCode(p));
  XML_ParserFree(p);
  return st.s;
}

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
    for (const vec3f& v : wavy(20 + 5 * k, 0.0f, unsigned(k)))
      obj += "v " + std::to_string(v.x) + " " + std::to_string(v.y + 5.0f * float(k)) + " 0\n";
    obj += "o line & <" + std::to_string(k) + ">\nl";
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
    EXPECT_EQ(numbers_of(d).size(), 2u + 5u * 6u) << d;
  }
  EXPECT_NE(s.title.find("3 curves"), std::string::npos) << s.title;
  EXPECT_NE(s.title.find("15 segments"), std::string::npos) << s.title;
}

TEST_F(Program, SvgProjectsTheChosenPlaneWithItsSecondAxisUp) {
  // A line that climbs in z only: in the xz and yz views its end lies higher
  // (a smaller picture y) than its start.
  std::vector<vec3f> p;
  for (int i = 0; i < 30; ++i) p.push_back({0.1f * float(i), 0.05f * float(i), float(i) * float(i) * 0.01f});
  write_text(path("climb.txt"), polyline_text(p));
  for (const char* view : {"xz", "yz", "xy"}) {
    SCOPED_TRACE(view);
    const auto r = refhost(std::string("fit climb.txt --segments 3 --svg out.svg --view ") + view);
    ASSERT_EQ(r.status, 0) << r.err;
    const svg_summary s = parse_svg(read_text(path("out.svg")));
    ASSERT_EQ(s.path_data.size(), 1u);
    const std::vector<double> n = numbers_of(s.path_data[0]);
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
  ASSERT_EQ(v.size(), 6u * 16u + 1u);
  ASSERT_EQ(l.size(), 1u);
  std::string expected = "l";
  for (std::size_t i = 1; i <= v.size(); ++i) expected += " " + std::to_string(i);
  EXPECT_EQ(l[0], expected);
  // Every 16th sample is a point of the new line (identity matrices: world = stored).
  const scene_data back = read_scene_document_file(file("out.json"));
  const shape_data& curve = back.shapes.back();
  ASSERT_EQ(curve.points.size(), 7u);
  for (std::size_t j = 0; j < 7; ++j) {
    const vec3f a = v[16 * j], b = curve.points[j].position;
    EXPECT_NEAR(a.x, b.x, 1e-5);
    EXPECT_NEAR(a.y, b.y, 1e-5);
    EXPECT_NEAR(a.z, b.z, 1e-5);
  }
}

// --- the tolerance search --------------------------------------------------

TEST_F(Program, ToleranceFindsACountThatMeetsTheBoundWhereOneFewerDoesNot) {
  const std::vector<vec3f> p = wavy(300, 0.1f, 5);
  write_text(path("in.txt"), polyline_text(p));
  for (double bound : {0.5, 0.2, 0.08, 0.04}) {
    SCOPED_TRACE(bound);
    const auto r = refhost("fit in.txt --tolerance " + std::to_string(bound));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<report> got = reports(r.out);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_LE(got[0].max, bound);
    if (got[0].segments > 1) {
      const auto fewer = refhost("fit in.txt --segments " + std::to_string(got[0].segments - 1));
      ASSERT_EQ(fewer.status, 0) << fewer.err;
      EXPECT_GT(reports(fewer.out).at(0).max, bound);
    }
  }
}

TEST_F(Program, ToleranceOnTenThousandPointsAnswersWithinTwoSeconds) {
  const std::vector<vec3f> p = wavy(10000, 0.1f, 9);
  write_text(path("big.txt"), polyline_text(p));
  const auto start = std::chrono::steady_clock::now();
  const auto r = refhost("fit big.txt --tolerance 0.05");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_LE(reports(r.out).at(0).max, 0.05);
  EXPECT_LT(seconds, 2.0);
  std::cout << "tolerance search on 10000 points: " << seconds << " s, " << reports(r.out).at(0).segments
            << " segments\n";

  // A bound below the points' noise: the search sees more segments stop
  // helping and says so, without trying ever larger fits.
  const auto t0 = std::chrono::steady_clock::now();
  const auto tight = refhost("fit big.txt --tolerance 0.005");
  const double tight_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(tight.status, 2);
  EXPECT_NE(tight.err.find("no segment count tried keeps every point within 0.005"), std::string::npos) << tight.err;
  EXPECT_LT(tight_seconds, 5.0);
  std::cout << "unreachable bound on 10000 points: " << tight_seconds << " s\n";
}

TEST_F(Program, UnreachableToleranceIsBadInput) {
  // Four points on a zigzag: even the interpolating count leaves rounding-level error, not zero.
  write_text(path("in.txt"), polyline_text(wavy(12)));
  write_text(path("out.svg"), "keep");
  const auto r = refhost("fit in.txt --tolerance 1e-30 --svg out.svg");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("no segment count tried keeps every point within"), std::string::npos) << r.err;
  EXPECT_EQ(read_text(path("out.svg")), "keep");
}

// --- the terminal dialog through a pipe ---------------------------------------

TEST_F(Program, InteractiveAnswersFromStandardInput) {
  write_text(path("in.txt"), polyline_text(wavy(23)));
  struct case_t {
    const char* lang;
    std::string typed;
    int segments;  // -1: cancelled
    const char* prompt;
  } cases[] = {
      {"en", "\n", 11, "number of curve segments (1~20) [11]: "},       // empty line: the offer (23 / 2)
      {"en", "6\n", 6, "number of curve segments (1~20) [11]: "},
      {"en", "six\n4\n", 4, "please enter a whole number"},             // asked again
      {"en", "", -1, "number of curve segments (1~20) [11]: "},         // end of input: cancel
      {"ja", "\n", 11, "曲線のセグメント数 (1～20) [11]: "},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.typed + " " + c.lang);
    std::filesystem::remove(path("out.json"));
    const auto r = refhost(std::string("fit in.txt --interactive --json out.json --lang ") + c.lang, c.typed);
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
  EXPECT_EQ(std::get<float>(st.values[0]), 1.0f);
  EXPECT_EQ(std::get<std::int32_t>(st.values[1]), 7);
  // The new line became the only active shape; the next run is on the source again.
  scene_data again = s1;
  again.active = {0};
  write_text(path("s1a.json"), write_scene_document(again));

  r = refhost("run s1a.json --interactive -o s2.json", "\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("(1~28) [7]: "), std::string::npos) << "the stored count is offered: " << r.err;
  EXPECT_EQ(reports(r.out).at(0).segments, 7);

  r = refhost("run s1a.json -o s3.json");  // no answer: the offered, stored count
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(reports(r.out).at(0).segments, 7);

  const std::string before = read_text(path("s1a.json"));
  r = refhost("run s1a.json --cancel -o s4.json");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(reports(r.out).at(0).segments, -1);
  EXPECT_EQ(read_text(path("s4.json")), before) << "cancel changes nothing";

  r = refhost("run s1a.json --answer 3 --in-place");
  ASSERT_EQ(r.status, 0) << r.err;
  const scene_data in_place = read_scene_document_file(file("s1a.json"));
  EXPECT_EQ(in_place.shapes.size(), 3u);
  EXPECT_EQ(std::get<std::int32_t>(in_place.shapes[0].streams[0].values[1]), 3);
}

TEST_F(Program, RunNeverOverwritesItsInputUnasked) {
  scene_data scene;
  scene.shapes.push_back(make_line_data("outline", wavy(31)));
  scene.active = {0};
  const std::string text = write_scene_document(scene);
  write_text(path("s.json"), text);
  for (const char* args : {"run s.json --answer 4", "run s.json --answer 4 -o s.json", "run s.json -o ./s.json",
                           "fit s.json --json s.json", "fit s.json --svg s.json"}) {
    SCOPED_TRACE(args);
    const auto r = refhost(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.find("would overwrite the input") != std::string::npos ||
                r.err.find("-o OUT.json or --in-place") != std::string::npos)
        << r.err;
    EXPECT_EQ(read_text(path("s.json")), text);
  }
}

TEST_F(Program, RunRefusesAFirstShapeItCannotFit) {
  scene_data scene;
  shape_data part;
  part.name = "group";
  part.kind = 2;
  scene.shapes.push_back(part);
  scene.shapes.push_back(make_line_data("short", wavy(3)));
  scene.active = {0};
  write_text(path("part.json"), write_scene_document(scene));
  scene.active = {1};
  write_text(path("short.json"), write_scene_document(scene));
  struct case_t {
    const char* file;
    const char* message;
  } cases[] = {{"part.json", "part.json: the first active shape, shape 0 (\"group\"), is not a line object (kind 2)"},
               {"short.json", "short.json: the first active shape, shape 1 (\"short\"), has 3 points"}};
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.file);
    const auto r = refhost(std::string("run ") + c.file + " --answer 2 -o out.json");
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
  write_text(path("unknown.dat"), "\n\nhello world\n");
  write_text(path("broken.json"), "{ \"format\": \"bendwise-scene\",\n  \"version\": 1,\n  \"shapes\": [ }\n");
  std::filesystem::create_directory(path("folder"));
  {
    // Two scene documents whose scene matrices differ cannot share one scene.
    scene_data a, b;
    a.shapes.push_back(make_line_data("a", wavy(10)));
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
      {"unknown.dat", "unknown.dat:3: unknown format"},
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
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
    EXPECT_EQ(r.out, "");
    for (const char* out : {"out.json", "out.svg", "out.obj"}) EXPECT_EQ(read_text(path(out)), "earlier") << out;
  }
  // Nothing was left behind either (no temporary files).
  for (const auto& e : std::filesystem::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(Program, FailureOfThePlugInExitsOneAndTouchesNoOutput) {
  // All points equal: the plug-in refuses a line that spans no length.
  write_text(path("good.txt"), polyline_text(wavy(20)));
  write_text(path("dot.txt"), "1 1 1\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n");
  write_text(path("out.json"), "earlier");
  const auto r = refhost("fit good.txt dot.txt --segments 2 --json out.json");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("dot.txt: the plug-in reported a failure"), std::string::npos) << r.err;
  EXPECT_EQ(read_text(path("out.json")), "earlier");
}

TEST_F(Program, PlugInMessagesGoToStandardErrorLeavingOneLinePerCurve) {
  // Crowded repeats make the normal matrix singular for 7 segments; the
  // plug-in says so on its standard output, which the program routes to
  // standard error, and silences in the tolerance search's scratch runs.
  write_text(path("crowd.txt"), "0 0\n0 0\n0 0\n1 1\n1 1\n1 1\n2 0\n2 0\n2 0\n3 1\n");
  auto r = refhost("fit crowd.txt --segments 7");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  EXPECT_EQ(reports(r.out).size(), 1u);
  EXPECT_NE(r.err.find("Singular matrix in routine ludcmp"), std::string::npos) << r.err;
  r = refhost("fit crowd.txt --tolerance 1e-3");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
}

TEST_F(Program, BadUsageExitsTwoAndEverySubcommandHasHelp) {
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
  for (const case_t& c : help) {
    SCOPED_TRACE(c.args);
    const auto r = refhost(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(c.option), std::string::npos) << r.out;
  }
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
  EXPECT_EQ(e.status, 2);
  EXPECT_NE(e.err.find("/nonexistent/x.so"), std::string::npos) << e.err;
}

}  // namespace
}  // namespace bendwise
