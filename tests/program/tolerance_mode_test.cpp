// --tolerance on drawn input bounds both ways (the points' distance from the
// curve and the curve's from the outline); on sampled input the points'
// distance, the curve not straying; --tolerance-mode chooses. The search's
// answer is checked against every count run one by one, each measured by the
// program's own scene document, up to the largest count the plug-in's dialog
// offers.
#include <nlohmann/json.hpp>

#include <regex>

#include "program_fixture.h"

namespace bendwise {
namespace {

using testing::read_text;
using testing::reports;
using testing::write_text;
using Tolerance = testing::program_test;

struct drawing {
  const char* name;
  std::string svg;
  const char* flatten;
};

std::vector<drawing> drawings() {
  std::string star = "<svg xmlns='http://www.w3.org/2000/svg'><polygon id='star' points='";
  for (int k = 0; k < 10; ++k) {
    const double a = 3.14159265358979323846 * k / 5, r = k % 2 ? 40 : 100;
    star += std::to_string(100 + r * std::sin(a)) + "," + std::to_string(100 - r * std::cos(a)) + " ";
  }
  star += "'/></svg>";
  return {
      {"star", star, "1"},
      {"rounded", "<svg xmlns='http://www.w3.org/2000/svg'><rect id='r' x='0' y='0' width='120' height='60' "
                  "rx='15'/></svg>", "1"},
      {"slot", "<svg xmlns='http://www.w3.org/2000/svg'><path id='p' d='M 0 0 L 50 0 C 80 0 80 40 50 40 L 0 40'/>"
               "</svg>", "0.5"},
  };
}

TEST_F(Tolerance, DrawingsAreBoundBothWaysAtTheFewestOfEveryCount) {
  int compared = 0;
  for (const drawing& d : drawings()) {
    SCOPED_TRACE(d.name);
    const std::string in = std::string(d.name) + ".svg", flat = std::string(" --flatten ") + d.flatten;
    write_text(path(in), d.svg);
    // The dialog's range, as the plug-in states it for this line.
    const auto asked = refhost("fit " + in + flat + " --interactive");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(asked.err, m, std::regex(R"(\(1~(\d+)\))"))) << asked.err;
    const int largest = std::stoi(m[1]);
    // Every count: both distances from the scene document; -1 where the fit failed.
    std::vector<double> larger(std::size_t(largest + 1), -1), points_only(std::size_t(largest + 1), -1);
    for (int s = 1; s <= largest; ++s) {
      std::filesystem::remove(path("o.json"));
      const auto r = refhost("fit " + in + flat + " --segments " + std::to_string(s) + " --json o.json");
      if (r.status == 1) continue;
      ASSERT_EQ(r.status, 0) << r.err;
      const nlohmann::json f = nlohmann::json::parse(read_text(path("o.json")))["fits"][0];
      points_only[std::size_t(s)] = f["points_to_curve"]["max"].get<double>();
      larger[std::size_t(s)] = std::max(points_only[std::size_t(s)], f["curve_to_points"]["max"].get<double>());
    }
    std::vector<double> values;
    for (int s = 1; s <= largest; ++s)
      if (larger[std::size_t(s)] >= 0) values.push_back(larger[std::size_t(s)]);
    ASSERT_FALSE(values.empty());
    std::sort(values.begin(), values.end());
    std::vector<double> bounds;
    for (double q : {0.0, 0.3, 0.7, 1.0}) bounds.push_back(values[std::size_t(q * double(values.size() - 1))] * 1.0001);
    bounds.push_back(values.front() * 0.5);
    for (double bound : bounds) {
      // A curve that traces a polygon lies within rounding of it; below 1e-4
      // (these drawings are about 100 units) the search's test, exact to
      // 2^-22 of the size (fitting/curve_distance.h), cannot tell counts apart.
      if (bound < 1e-4) continue;
      char b[40];
      std::snprintf(b, sizeof b, "%.9g", bound);
      SCOPED_TRACE(std::string("bound ") + b);
      int fewest = 0, fewest_points = 0;
      for (int s = largest; s >= 1; --s) {
        if (larger[std::size_t(s)] >= 0 && larger[std::size_t(s)] <= bound) fewest = s;
        if (points_only[std::size_t(s)] >= 0 && points_only[std::size_t(s)] <= bound) fewest_points = s;
      }
      // Drawn input: both ways by default, and with --tolerance-mode both.
      for (const char* mode : {"", " --tolerance-mode both"}) {
        const auto r = refhost("fit " + in + flat + " --tolerance " + b + mode);
        if (fewest == 0) {
          EXPECT_EQ(r.status, 1) << r.out;
          EXPECT_TRUE(std::regex_search(r.err, std::regex("no count from 1 to " + std::to_string(largest) +
                                                          " keeps every point within \\S+ of the curve and the "
                                                          "curve within \\S+ of the polyline")))
              << r.err;
        } else {
          ASSERT_EQ(r.status, 0) << r.err;
          const auto got = reports(r.out).at(0);
          EXPECT_EQ(got.segments, fewest) << r.out;
          EXPECT_LE(std::max(got.max, got.curve_max), bound * (1 + 1e-5)) << r.out;
        }
        ++compared;
      }
      // The points alone, when asked: never more segments than both ways need.
      const auto p = refhost("fit " + in + flat + " --tolerance " + b + " --tolerance-mode points");
      if (p.status == 0) {
        EXPECT_LE(reports(p.out).at(0).segments, fewest == 0 ? largest : fewest);
        EXPECT_LE(reports(p.out).at(0).max, bound * (1 + 1e-5));
        EXPECT_GE(reports(p.out).at(0).segments, fewest_points) << "no count below the fewest whose points meet it";
      } else {
        EXPECT_EQ(fewest_points, 0) << p.err;
      }
    }
  }
  EXPECT_GE(compared, 20) << "the bounds above rounding were compared";
}

// Sampled input bounds the points' distance unless told otherwise; both ways
// when told. A sparse sine: its curve bulges from the straight pieces by more
// than the points' bound, so the two modes give different answers.
TEST_F(Tolerance, SampledInputBoundsThePointsUnlessToldBothWays) {
  std::string text;
  for (int i = 0; i < 30; ++i) {
    const double t = 2 * 3.14159265358979323846 * i / 29;
    text += std::to_string(t) + " " + std::to_string(std::sin(t)) + "\n";
  }
  write_text(path("sine.txt"), text);
  const auto points = refhost("fit sine.txt --tolerance 0.001");
  ASSERT_EQ(points.status, 0) << points.err;
  EXPECT_LE(reports(points.out).at(0).max, 0.001);
  EXPECT_GT(reports(points.out).at(0).curve_max, 0.001);
  const auto both = refhost("fit sine.txt --tolerance 0.001 --tolerance-mode both");
  if (both.status == 0) {
    EXPECT_LE(reports(both.out).at(0).curve_max, 0.001);
    EXPECT_GT(reports(both.out).at(0).segments, reports(points.out).at(0).segments);
  } else {
    EXPECT_EQ(both.status, 1);
    EXPECT_NE(both.err.find("and the curve within 0.001 of the polyline"), std::string::npos) << both.err;
  }
  EXPECT_EQ(refhost("fit sine.txt --tolerance 0.001 --tolerance-mode neither").status, 2);
}

}  // namespace
}  // namespace bendwise
