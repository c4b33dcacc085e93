// The host's file formats: polyline text, OBJ, the scene document; numbers
// that read back to the same bits; errors that name the file and the line.
#include <gtest/gtest.h>

#include <array>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include <nlohmann/json.hpp>

#include "refhost/files/file_error.h"
#include "refhost/files/number_text.h"
#include "refhost/files/obj_file.h"
#include "refhost/files/polyline_text.h"
#include "refhost/host/ref_host.h"
#include "refhost/host/ref_scene.h"
#include "refhost/files/scene_document.h"
#include "refhost/files/svg_input.h"
#include "refhost/files/text_encoding.h"

namespace bendwise {
namespace {

// Copying the bytes is the defined way to see a float's representation. The tests compare these
// bits where == is too weak: it takes -0 and 0 for equal.
std::uint32_t bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// The inverse of bits(). A pattern whose exponent bits are all set gives an infinity or a NaN, so
// callers that want finite values filter the result.
float from_bits(std::uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

// Runs f, which must throw file_error; returns its message ("" when it did not throw).
template <class F>
std::string error_of(F f) {
  // Just file_error is caught: another exception type escapes and fails the test. The expected
  // messages are not empty, so the "" of a call that did not throw fails the comparison too.
  try {
    f();
  } catch (const file_error& e) {
    return e.what();
  }
  return "";
}

TEST(NumberText, ParsesWholeTokensStrictly) {
  struct parse_case {
    const char* token;
    float_parse result;
    std::uint32_t bits;  // when ok
  };
  // The two ends of the range are treated differently: a value too small becomes a zero of its
  // sign and is ok, while one too large is an error. 3.4028235e38 still reads as the largest
  // float, 3.5e38 does not. Words for infinity and NaN get a result of their own, so that the
  // message can say more than "not a number", and a token with anything left over, such as "nanny"
  // or "1,5", is refused whole.
  const parse_case cases[] = {
      {"1", float_parse::ok, 0x3F800000u},
      {"+1", float_parse::ok, 0x3F800000u},
      {"-0", float_parse::ok, 0x80000000u},
      {".5", float_parse::ok, 0x3F000000u},
      {"0.1", float_parse::ok, 0x3DCCCCCDu},
      {"1e-45", float_parse::ok, 0x00000001u},           // the smallest subnormal
      {"1e-46", float_parse::ok, 0x00000000u},           // too small: a zero
      {"-1e-50", float_parse::ok, 0x80000000u},          // of its sign
      {"0.0000000000000000000000000000000000000000000000000001", float_parse::ok, 0x00000000u},
      {"3.4028235e38", float_parse::ok, 0x7F7FFFFFu},
      {"3.5e38", float_parse::out_of_range, 0},
      {"-1e39", float_parse::out_of_range, 0},
      {"1000000000000000000000000000000000000000000", float_parse::out_of_range, 0},
      {"inf", float_parse::not_finite, 0},
      {"-Infinity", float_parse::not_finite, 0},
      {"nan", float_parse::not_finite, 0},
      {"NaN", float_parse::not_finite, 0},
      {"", float_parse::not_a_number, 0},
      {"+", float_parse::not_a_number, 0},
      {"+-1", float_parse::not_a_number, 0},
      {"1.0abc", float_parse::not_a_number, 0},
      {"1e", float_parse::not_a_number, 0},
      {"0x10", float_parse::not_a_number, 0},
      {"abc", float_parse::not_a_number, 0},
      {"nanny", float_parse::not_a_number, 0},
      {"1,5", float_parse::not_a_number, 0},
  };
  for (const parse_case& c : cases) {
    // None of the cases expects this value, so a parser that says ok without storing a result is
    // caught.
    float v = 12345.0f;
    EXPECT_EQ(parse_float(c.token, &v), c.result) << c.token;
    if (c.result == float_parse::ok) {
      EXPECT_EQ(bits(v), c.bits) << c.token;
    }
  }
}

TEST(NumberText, EveryFiniteFloatReadsBackToItsBits) {
  // A fixed seed, so that a failure comes back on the next run with the same patterns.
  std::mt19937 rng(2024);
  // The edges are put in by hand because random patterns would rarely hit them: both zeros, the
  // smallest and the largest subnormal, the smallest normal and the largest finite values of both
  // signs.
  std::vector<std::uint32_t> patterns = {0x00000000u, 0x80000000u, 0x00000001u, 0x807FFFFFu, 0x00800000u,
                                         0x7F7FFFFFu, 0xFF7FFFFFu, 0x3F800000u, 0x3DCCCCCDu, 0x4CEB79A3u};
  for (int i = 0; i < 200000; ++i) patterns.push_back(rng());
  for (std::uint32_t p : patterns) {
    const float f = from_bits(p);
    // One exponent in 256 stands for infinities and NaNs, so about 780 of the 200000 random
    // patterns are skipped here.
    if (!std::isfinite(f)) continue;
    const std::string text = format_float(f);
    float back = 0;
    ASSERT_EQ(parse_float(text, &back), float_parse::ok) << text;
    // Compared as bits, since a negative zero written as "0" would pass a comparison of values.
    ASSERT_EQ(bits(back), p) << text;
    char nine[32];
    // Nine significant digits are enough to tell any two floats apart, so this text is the
    // yardstick for the length: a shorter one that reads back is fine, a longer one is waste.
    std::snprintf(nine, sizeof nine, "%.9g", static_cast<double>(f));
    EXPECT_LE(text.size(), std::strlen(nine) + 2) << text << " vs " << nine;  // no longer than %.9g (+ ".0")
  }
}

// The points of every polyline of text, in order.
std::vector<std::vector<vec3f>> polylines(const std::string& text, const std::string& columns = "") {
  std::vector<std::vector<vec3f>> out;
  // The loop binds to a member of the returned temporary, which keeps the whole object alive until
  // the loop ends. Notes and line numbers are dropped here; tests that check them call the reader
  // directly.
  for (const text_polyline& l : read_polyline_text(text, "in.txt", columns).lines) out.push_back(l.points);
  return out;
}

TEST(PolylineText, ReadsPointsInEveryAllowedLayout) {
  // Blanks, tabs, commas and semicolons all separate fields, even mixed within a line, and a
  // missing third coordinate becomes 0. The points after the comment lines belong to the same
  // polyline.
  const std::string text =
      "# a comment\n"
      "1 2\n"
      "  3\t4\t5\r\n"
      "6,7,8\n"
      "   # indented comment\n"
      "-1.5e1 , +2 ,0\n"
      "5;6;7\n"
      "8 9 # a note after the point\n"
      "9 10";  // no line end at the end
  const std::vector<std::vector<vec3f>> p = polylines(text);
  // One polyline, although comment lines stand between the points: a comment does not separate,
  // only a blank line does.
  ASSERT_EQ(p.size(), 1u);
  const float expected[7][3] = {{1, 2, 0}, {3, 4, 5}, {6, 7, 8}, {-15, 2, 0}, {5, 6, 7}, {8, 9, 0}, {9, 10, 0}};
  ASSERT_EQ(p[0].size(), 7u);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(p[0][i].x, expected[i][0]);
    EXPECT_EQ(p[0][i].y, expected[i][1]);
    EXPECT_EQ(p[0][i].z, expected[i][2]);
  }
  EXPECT_TRUE(polylines("").empty());  // counts are the caller's business
  // A single point is no error for the reader, just as the empty text above is none.
  EXPECT_EQ(polylines("1 2\n").at(0).size(), 1u);
}

TEST(PolylineText, BlankLinesSeparatePolylinesAndHeadersNameColumns) {
  struct case_t {
    const char* what;
    std::string text, columns;
    std::vector<std::vector<std::array<float, 3>>> expected;
    std::vector<int> first_lines;
    bool noted;  // the reader says which columns it took
  } cases[] = {
      {"blank lines", "0 0\n1 1\n\n\n2 2\n3 3 3\n# comment\n4 4\n\n", "",
       {{{0, 0, 0}, {1, 1, 0}}, {{2, 2, 0}, {3, 3, 3}, {4, 4, 0}}}, {1, 5}, false},
      {"a blank line of spaces", "0 0\n \t \n1 1\n", "", {{{0, 0, 0}}, {{1, 1, 0}}}, {1, 3}, false},
      {"header x,y", "x,y\n1,2\n3,4\n", "", {{{1, 2, 0}, {3, 4, 0}}}, {2}, false},
      {"header picks x y z by name", "id;z;y;x\n7;3;2;1\n8;6;5;4\n", "", {{{1, 2, 3}, {4, 5, 6}}}, {2}, false},
      {"header without x, more than three columns", "time\tlead1\tlead2\tlead3\n0\t1\t2\t3\n", "",
       {{{0, 1, 2}}}, {2}, true},
      {"--columns by name", "time,lead1,lead2\n0,1,2\n1,3,4\n", "time,lead2", {{{0, 2, 0}, {1, 4, 0}}}, {2}, false},
      {"--columns by number", "1 2 3 4 5\n6 7 8 9 10\n", "5,4,3", {{{5, 4, 3}, {10, 9, 8}}}, {1}, false},
      {"text columns not picked", "label,x,y\na,1,2\nb,3,4\n", "", {{{1, 2, 0}, {3, 4, 0}}}, {2}, false},
      {"wide lines without a header", "1 2 3 4\n5 6 7 8\n", "", {{{1, 2, 3}, {5, 6, 7}}}, {1}, true},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBFx,y\n1,2\n", "", {{{1, 2, 0}}}, {2}, false},
  };
  // Each case checks the split into polylines first, then the coordinates.
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    const polyline_text t = read_polyline_text(c.text, "in.txt", c.columns);
    // Several blank lines in a row, or one at the end, must not give an empty polyline.
    ASSERT_EQ(t.lines.size(), c.expected.size());
    for (std::size_t k = 0; k < c.expected.size(); ++k) {
      EXPECT_EQ(t.lines[k].first_line, c.first_lines[k]);
      ASSERT_EQ(t.lines[k].points.size(), c.expected[k].size());
      for (std::size_t i = 0; i < c.expected[k].size(); ++i) {
        EXPECT_EQ(t.lines[k].points[i].x, c.expected[k][i][0]);
        EXPECT_EQ(t.lines[k].points[i].y, c.expected[k][i][1]);
        EXPECT_EQ(t.lines[k].points[i].z, c.expected[k][i][2]);
      }
    }
    // A note is due when the reader had to choose: four columns without names x, y and z give the
    // first three and a note. Where the header or the caller names the columns, or there are at
    // most three, it stays silent.
    EXPECT_EQ(!t.notes.empty(), c.noted) << (t.notes.empty() ? "" : t.notes[0]);
  }
}

// CSV as RFC 4180 writes it: quoted fields (a separator or blanks inside), a
// quoted header; a row with an empty field in a column read is skipped and counted.
TEST(PolylineText, QuotedFieldsAndEmptyFieldsOfCsv) {
  // Notes are compared in full, since they carry the number of skipped rows and the line of the
  // first one, with the wording for one row different from that for several.
  struct case_t {
    const char* text;
    const char* columns;
    std::vector<std::vector<vec3f>> lines;
    const char* note;  // "" none
  } cases[] = {
      {"\"time\",\"value\"\n0,1\n\"1\",\"2\"\n", "", {{{0, 1, 0}, {1, 2, 0}}}, ""},
      {"\"x\";\"label, long\";\"y\"\n1;\"a;b\";2\n3;\"c\";4\n", "", {{{1, 2, 0}, {3, 4, 0}}}, ""},
      {"t,v,w\n0,1,\"\"\n1,,2\n2,3,4\n", "t,w", {{{1, 2, 0}, {2, 4, 0}}}, "1 row has an empty field in a column "
                                                                          "read and is skipped (the first: line 2)"},
      {"t,v\n0,\n1,\n2,3\n", "", {{{2, 3, 0}}}, "2 rows have an empty field in a column read and are skipped (the "
                                               "first: line 2)"},
      {"1,,2\n3,4,5\n", "", {{{3, 4, 5}}}, "1 row has an empty field in a column read and is skipped (the first: "
                                           "line 1)"},
      {"x,y,note\n1,2,\n3,4,\n", "", {{{1, 2, 0}, {3, 4, 0}}}, ""},  // empty where nothing is read
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.text);
    // Whether an empty field matters depends on the columns picked. With "t,w" the row 1,,2 is
    // kept as (1, 2, 0), since its gap is in v, while 0,1,"" is skipped: a quoted empty field is
    // empty too.
    const polyline_text t = read_polyline_text(c.text, "in.csv", c.columns);
    ASSERT_EQ(t.lines.size(), c.lines.size());
    for (std::size_t k = 0; k < c.lines.size(); ++k) {
      ASSERT_EQ(t.lines[k].points.size(), c.lines[k].size());
      for (std::size_t i = 0; i < c.lines[k].size(); ++i) {
        EXPECT_EQ(t.lines[k].points[i].x, c.lines[k][i].x);
        EXPECT_EQ(t.lines[k].points[i].y, c.lines[k][i].y);
        EXPECT_EQ(t.lines[k].points[i].z, c.lines[k][i].z);
      }
    }
    if (std::string(c.note).empty()) {
      // The streamed part is evaluated only when the check fails, that is when there is a note, so
      // at(0) does not throw on the empty list.
      EXPECT_TRUE(t.notes.empty()) << t.notes.at(0);
    } else {
      // One note covers the whole file, however many rows were skipped.
      ASSERT_EQ(t.notes.size(), 1u);
      EXPECT_EQ(t.notes[0], c.note);
    }
  }
}

TEST(PolylineText, Utf16WithAByteOrderMarkReadsAsItsText) {
  const std::string text = "x,y\n1,2\n3,4\n";
  for (bool little : {true, false}) {
    std::string utf16 = little ? std::string("\xFF\xFE", 2) : std::string("\xFE\xFF", 2);
    // Each character of the text is ASCII, so its UTF-16 unit is the character and a zero byte, in
    // the order the mark announces.
    for (char c : text) utf16 += little ? std::string{c, '\0'} : std::string{'\0', c};
    const std::vector<std::vector<vec3f>> p = polylines(utf16);
    ASSERT_EQ(p.size(), 1u);
    ASSERT_EQ(p[0].size(), 2u);
    EXPECT_EQ(p[0][1].x, 3.0f);
  }
  // The mark and one more byte: half a unit is left over. The message has no line number, unlike
  // the one for the broken pair below.
  EXPECT_EQ(error_of([] { polylines(std::string("\xFF\xFE\x31", 3)); }), "in.txt: UTF-16 text of an odd number of bytes");
  // In little-endian order the bytes 00 DC are the unit DC00, the second half of a surrogate pair
  // without its first. The length is passed because the text contains a zero byte.
  EXPECT_EQ(error_of([] { polylines(std::string("\xFF\xFE\x00\xDC", 4)); }),
            "in.txt:1: UTF-16 text with a broken surrogate pair");
}

TEST(PolylineText, BadLinesNameTheFileAndLine) {
  // Comments, headers and blank lines count towards the line number, and a CRLF counts once. With
  // a header the message adds the column's number and name, and suggests the columns that are
  // numeric in that row; in the last but one case the column named "a b" is suggested by its
  // number, giving 1,d,e.
  const std::pair<const char*, const char*> cases[] = {
      {"1 2\n3 abc\n", "in.txt:2: 'abc' is not a number"},
      {"1 2\n\n3 4.0x\n", "in.txt:3: '4.0x' is not a number"},
      {"nan 1\n", "in.txt:1: 'nan' is not a finite number"},
      {"1 2\n1 inf 2\n", "in.txt:2: 'inf' is not a finite number"},
      {"1e39 0\n", "in.txt:1: '1e39' is out of range for a 32-bit float"},
      {"# x\n7\n", "in.txt:2: expected 2 or 3 coordinates, found 1"},
      {"1 2\r\n3\r\n", "in.txt:2: expected 2 or 3 coordinates, found 1"},
      {"x,y\n1,2\n3\n", "in.txt:3: expected at least 2 fields, found 1"},
      {"x,y,z\n1,2,3\nx,y,z\n", "in.txt:3: 'x' is not a number (column 1, 'x')"},
      {"date,open,close\n2021-01-04,1,2\n", "in.txt:2: '2021-01-04' is not a number (column 1, 'date'); "
                                              "--columns open,close reads the numeric columns of this row"},
      {"\"a b\";c;d;e\n1;x;2;3\n", "in.txt:2: 'x' is not a number (column 2, 'c'); --columns 1,d,e reads the "
                                    "numeric columns of this row"},
      {"time\n1\n", "in.txt:1: the header names one column; a point needs 2 or 3"},
  };
  for (const auto& [text, message] : cases)
    EXPECT_EQ(error_of([&] { read_polyline_text(text, "in.txt"); }), message) << text;
  // Both texts are read with the choice "x,w". The first has an x but no w, so w is reported; the
  // second has no names at all, so the first name asked for is.
  const std::pair<const char*, const char*> choices[] = {
      {"x,y\n1,2\n", "in.txt:1: --columns names 'w', which is not among the columns (x, y)"},
      {"1 2\n", "in.txt: --columns names 'x', but the file has no header row of names"},
  };
  for (const auto& [text, message] : choices)
    EXPECT_EQ(error_of([&] { read_polyline_text(text, "in.txt", "x,w"); }), message) << text;
  // One column is refused before any row matters, as a point needs at least two coordinates.
  EXPECT_EQ(error_of([] { read_polyline_text("1 2\n", "in.txt", "1"); }),
            "in.txt: --columns takes 2 or 3 columns (x,y or x,y,z), not \"1\"");
  // Numbers count from 1, so column 7 needs seven fields in the row.
  EXPECT_EQ(error_of([] { read_polyline_text("1 2\n", "in.txt", "1,7"); }), "in.txt:1: expected at least 7 fields, found 2");
  // Nothing was read, so the message has no line and gives the system's reason instead.
  EXPECT_EQ(error_of([] { read_polyline_file("/nonexistent/points.txt"); }),
            "/nonexistent/points.txt: cannot read the file: No such file or directory");
}

TEST(ObjFile, OneLineObjectPerLRecord) {
  // Records that are not needed here (mtllib, vt, f) are passed over without an error, and the
  // fourth number of a v record is accepted.
  const std::string text =
      "# exported\n"
      "mtllib x.mtl\n"
      "o first\n"
      "v 0 0 0\n"
      "v 1 0 0\n"
      "v 1 1 0 1.0\n"
      "vt 0.5 0.5\n"
      "l 1 2 3\n"
      "f 1 2 3\n"
      "g second part\n"
      "l -1/1 -3/2 4  # forward reference, resolved at the end\n"
      "v 2 2 2\n";
  const std::vector<obj_polyline> lines = read_obj_text(text, "m.obj");
  // Two l records give two polylines; the face adds none.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].name, "first");
  ASSERT_EQ(lines[0].points.size(), 3u);
  EXPECT_EQ(lines[0].points[2].y, 1.0f);
  // A g record names what follows just as an o record does, and the name runs to the end of the
  // line, blanks included.
  EXPECT_EQ(lines[1].name, "second part");
  // The line of the l record itself, not that of its group or its first vertex.
  EXPECT_EQ(lines[1].line, 11);
  ASSERT_EQ(lines[1].points.size(), 3u);
  EXPECT_EQ(lines[1].points[0].x, 1.0f);  // -1: the last vertex read so far (v 1 1 0)
  // Three vertices are read by then, so -3 counts back to the first, (0, 0, 0). What follows the
  // slash plays no part in finding the vertex.
  EXPECT_EQ(lines[1].points[1].x, 0.0f);
  // Index 4 is the vertex on the last line, after this l record, so positive indices can be
  // checked only once the whole text is read. Negative ones depend on how many vertices came
  // before the record.
  EXPECT_EQ(lines[1].points[2].z, 2.0f);
  // Vertices that no l record uses make no polyline, and that is not an error.
  EXPECT_TRUE(read_obj_text("v 1 2 3\n", "m.obj").empty());
}

TEST(ObjFile, BadRecordsNameTheFileAndLine) {
  // Zero, an index past the last vertex and one before the first have messages of their own. The
  // twenty digits do not fit a 64-bit integer and are reported as no index at all, not wrapped
  // round to some other vertex.
  const std::pair<const char*, const char*> cases[] = {
      {"v 1 2\n", "m.obj:1: a v record takes 3 or 4 numbers, found 2"},
      {"v 1 2 x\n", "m.obj:1: 'x' is not a number"},
      {"v 1 2 nan\n", "m.obj:1: 'nan' is not a finite number"},
      {"v 0 0 0\nl 1 0\n", "m.obj:2: vertex index 0 (indices start at 1)"},
      {"v 0 0 0\nl 1 2\n", "m.obj:2: vertex index 2 names no vertex (1 in the file)"},
      {"v 0 0 0\nl -2\n", "m.obj:2: vertex index -2 reaches before the first vertex"},
      {"v 0 0 0\nl one\n", "m.obj:2: 'one' is not a vertex index"},
      {"v 0 0 0\nl 99999999999999999999\n", "m.obj:2: '99999999999999999999' is not a vertex index"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(error_of([&] { read_obj_text(text, "m.obj"); }), message);
}

// The same text in each encoding a reader may meet.
std::string encoded(const std::string& utf8, const std::string& how) {
  if (how == "UTF-8") return utf8;
  if (how == "UTF-8 with a byte-order mark") return "\xEF\xBB\xBF" + utf8;
  // rfind with position 0 asks whether the name begins with the text. The names are the ones the
  // test below uses, so the word in the message and the encoding made here cannot drift apart.
  const bool wide = how.rfind("UTF-32", 0) == 0, little = how.find("LE") != std::string::npos;
  const bool marked = how.find("without") == std::string::npos;
  std::string out;
  auto unit = [&](unsigned long u) {
    const int n = wide ? 4 : 2;
    // Byte k takes bits from the low end for little-endian and from the high end otherwise. In
    // UTF-16BE the letter v, 0x76, gives shift 8 and then 0: the bytes 00 76.
    for (int k = 0; k < n; ++k) out += static_cast<char>((u >> (8 * (little ? k : n - 1 - k))) & 0xFF);
  };
  // The mark goes through the same function, so its byte order fits the text. In UTF-32LE it is FF
  // FE 00 00, which begins like the UTF-16LE mark: a reader has to look for the longer one first.
  if (marked) unit(0xFEFF);
  for (char c : utf8) unit(static_cast<unsigned char>(c));  // (the texts below are ASCII)
  return out;
}

// The same three points are written in four formats, and each format is read in each encoding. One
// pair of lists, xs and ys, is the expected result for all of them.
TEST(Encodings, EveryTextFormatReadsTheSameInEveryEncodingItTakes) {
  const std::string text = "# points\nx,y\n1,2\n3,4.5\n5,6\n";
  const std::string obj = "v 1 2 0\nv 3 4.5 0\nv 5 6 0\nl 1 2 3\n";
  const std::string scene = "{\"format\": \"bendwise-scene\", \"version\": 1, \"shapes\": [{\"points\": [[1, 2, 0], [3, 4.5, 0], [5, 6, 0]]}]}";
  // The y values are negative here and positive in the other formats, because y points down in SVG
  // and the reader turns it over.
  const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg'><polyline points='1,-2 3,-4.5 5,-6'/></svg>";
  const std::vector<float> xs{1, 3, 5}, ys{2, 4.5f, 6};
  // Gives the points of the first polyline or shape whatever the format. The at(0) calls throw
  // when a reader finds nothing, and a format name not listed gives no points.
  auto points_of = [&](const std::string& format, const std::string& bytes) {
    std::vector<vec3f> p;
    if (format == "text") p = read_polyline_text(bytes, "f").lines.at(0).points;
    if (format == "obj") p = read_obj_text(bytes, "f").at(0).points;
    if (format == "scene") {
      const scene_data d = read_scene_document(bytes, "f");
      for (const line_point& q : d.shapes.at(0).points) p.push_back(q.position);
    }
    if (format == "svg") p = read_svg(bytes, "f", 0).lines.at(0).points;
    return p;
  };
  const std::pair<const char*, const std::string*> formats[] = {{"text", &text}, {"obj", &obj}, {"scene", &scene}, {"svg", &svg}};
  for (const auto& [format, utf8] : formats) {
    for (const char* how : {"UTF-8", "UTF-8 with a byte-order mark", "UTF-16LE", "UTF-16BE"}) {
      SCOPED_TRACE(std::string(format) + " in " + how);
      const std::vector<vec3f> p = points_of(format, encoded(*utf8, how));
      ASSERT_EQ(p.size(), 3u);  // a byte-order mark once cost OBJ its first vertex
      for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(p[i].x, xs[i]);
        EXPECT_EQ(p[i].y, ys[i]);
      }
    }
    // UTF-32, and UTF-16 without a mark, are refused with a message that says
    // so (XML reads unmarked UTF-16 by itself: an SVG drawing may be one).
    const std::pair<const char*, const char*> refused[] = {
        {"UTF-32LE", "f: is UTF-32 text; save it as UTF-8"},
        {"UTF-32BE", "f: is UTF-32 text; save it as UTF-8"},
        {"UTF-16LE without a byte-order mark", "f: is UTF-16 text without a byte-order mark; save it as UTF-8"},
        {"UTF-16BE without a byte-order mark", "f: is UTF-16 text without a byte-order mark; save it as UTF-8"}};
    for (const auto& [how, message] : refused) {
      SCOPED_TRACE(std::string(format) + " in " + how);
      if (std::string(format) == "svg" && std::string(how).find("UTF-16") == 0) {
        // The drawing is read, not refused, so the result is checked for its three points instead
        // of a message.
        EXPECT_EQ(points_of(format, encoded(*utf8, how)).size(), 3u);
        continue;
      }
      const std::string got = error_of([&] { points_of(format, encoded(*utf8, how)); });
      // Only the start is compared, so a reader may add to the message.
      EXPECT_EQ(got.rfind(message, 0), 0u) << got;
    }
  }
  // A byte-order mark where files were joined end to end hides no OBJ record.
  EXPECT_EQ(read_obj_text("v 1 2 0\n\xEF\xBB\xBF" "v 3 4 0\nl 1 2\n", "f").at(0).points.size(), 2u);
}

// LF, CRLF and a lone CR end a line alike in every line-based reader, at a
// size read on one thread and at one read in stretches side by side (whose
// boundaries must not split a CRLF into a line end and a blank line); a
// fault's line number counts them the same way.
TEST(LineEnds, LfCrlfAndCrReadTheSame) {
  std::mt19937 rng(23);
  // Two polylines with a blank line between them. x is the running number, so a lost or doubled
  // line shows as a shift, and the two constant z values, 0.5 and 1, tell the polylines apart.
  auto text_of = [&](int points_a, int points_b) {
    std::vector<std::string> lines{"# two polylines", "x,y,z"};
    for (int i = 0; i < points_a; ++i) lines.push_back(std::to_string(i) + "," + std::to_string(rng() % 1000) + ",0.5");
    lines.push_back("");
    for (int i = 0; i < points_b; ++i) lines.push_back(std::to_string(i) + "," + std::to_string(rng() % 1000) + ",1");
    return lines;
  };
  // Vertices 1 to 10 belong to the first line and 11 to 20 to the second, so a line end that is
  // counted twice or missed would also show in the names and the sizes.
  std::vector<std::string> obj{"o first"};
  for (int i = 0; i < 20; ++i) obj.push_back("v " + std::to_string(i) + " " + std::to_string(i * i % 7) + " 0");
  obj.push_back("l 1 2 3 4 5 6 7 8 9 10");
  obj.push_back("g second");
  obj.push_back("l 11 12 13 14 15 16 17 18 19 20");
  const std::vector<std::string> small = text_of(30, 12), large = text_of(90000, 70000);  // 1.5 MB: in stretches
  // The end is added after the last line too, so all variants differ in nothing but the line end
  // itself.
  auto joined = [](const std::vector<std::string>& lines, const std::string& end) {
    std::string s;
    for (const std::string& l : lines) s += l + end;
    return s;
  };
  for (const std::vector<std::string>* lines : {&small, &large}) {
    // The LF text is the reference; the other two line ends are compared with it, not with numbers
    // written out here.
    const polyline_text lf = read_polyline_text(joined(*lines, "\n"), "f");
    ASSERT_EQ(lf.lines.size(), 2u);
    for (const char* end : {"\r\n", "\r"}) {
      // For a lone CR the second character is the terminating zero, which picks the right label.
      SCOPED_TRACE(std::to_string(lines->size()) + " lines ended by " + (end[1] ? "CRLF" : "CR"));
      const polyline_text t = read_polyline_text(joined(*lines, end), "f");
      ASSERT_EQ(t.lines.size(), 2u);
      for (std::size_t k = 0; k < 2; ++k) {
        // Line numbers have to agree as well. In the large text they depend on every earlier line
        // end, so a CRLF split at a boundary and counted twice would move them.
        EXPECT_EQ(t.lines[k].first_line, lf.lines[k].first_line);
        EXPECT_EQ(t.lines[k].last_line, lf.lines[k].last_line);
        ASSERT_EQ(t.lines[k].points.size(), lf.lines[k].points.size());
        // Compares the raw bytes of the points in one go, so even the sign of a zero has to match.
        // The sizes were checked just above, which keeps the read within both arrays.
        EXPECT_EQ(std::memcmp(t.lines[k].points.data(), lf.lines[k].points.data(),
                              lf.lines[k].points.size() * sizeof(vec3f)),
                  0);
      }
    }
  }
  for (const char* end : {"\n", "\r\n", "\r"}) {
    SCOPED_TRACE(end[0] == '\n' ? "LF" : end[1] ? "CRLF" : "CR");
    const std::vector<obj_polyline> o = read_obj_text(joined(obj, end), "f.obj");
    ASSERT_EQ(o.size(), 2u);
    EXPECT_EQ(o[0].name, "first");
    EXPECT_EQ(o[1].name, "second");
    EXPECT_EQ(o[1].points.size(), 10u);
    // Indices start at 1 and the x values at 0, so vertex 20 has x 19.
    EXPECT_EQ(o[1].points[9].x, 19.0f);
    // The fault on line 4 is said on line 4, whatever ends the lines.
    const std::string bad = std::string("0 0") + end + "1 1" + end + "2 2" + end + "3 x" + end;
    EXPECT_EQ(error_of([&] { read_polyline_text(bad, "f"); }).rfind("f:4: ", 0), 0u) << error_of([&] { read_polyline_text(bad, "f"); });
    const std::string scene = std::string("{") + end + "\"format\": \"bendwise-scene\"," + end + "\"version\": x}";
    EXPECT_EQ(error_of([&] { read_scene_document(scene, "f"); }).rfind("f:3: ", 0), 0u) << error_of([&] { read_scene_document(scene, "f"); });
  }
}

TEST(Messages, WhatTheyQuoteIsShownEscapedAndNeverCut) {
  // Control characters and the right-to-left override could change how a terminal shows the
  // message, and a byte-order mark would not be seen at all, so they are escaped, as are bytes
  // that are not UTF-8. Ordinary letters outside ASCII stay. The literals are split before a digit
  // because a hex escape takes in all hex digits that follow it.
  const std::pair<std::string, std::string> cases[] = {
      {std::string("1 2\n3 \0x\n", 10), "in.txt:2: '\\x00x' is not a number"},
      {"1 2\n3 \x1B[31mred\n", "in.txt:2: '\\x1B[31mred' is not a number"},
      {"1 2\n\xEF\xBB\xBF" "3 4\n", "in.txt:2: '\\uFEFF3' is not a number"},
      {"1 2\n3 \xFF\xFE\n", "in.txt:2: '\\xFF\\xFE' is not a number"},
      {"1 2\n3 \xE2\x80\xAE" "4\n", "in.txt:2: '\\u202E4' is not a number"},
      {"1 2\n3 \xE6\x9B\xB2\xE7\xB7\x9A\n", "in.txt:2: '\xE6\x9B\xB2\xE7\xB7\x9A' is not a number"},  // kept as it is
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(error_of([&] { read_polyline_text(text, "in.txt"); }), message);
  // The file's name too; and a long token is cut at a character, not inside one.
  EXPECT_EQ(file_error(std::string("a\0b.txt", 7), 3, "bad").what(), std::string("a\\x00b.txt:3: bad"));
  // The token has 38 letters and two characters of three bytes, 44 bytes in all. The message keeps
  // the 38 letters and drops both characters rather than leave a part of one.
  const std::string long_token = "1 " + std::string(38, 'x') + "\xE6\x9B\xB2\xE7\xB7\x9A\n";
  EXPECT_EQ(error_of([&] { read_polyline_text(long_token, "in.txt"); }),
            "in.txt:1: '" + std::string(38, 'x') + "...' is not a number");
  // A tab and the DEL character are escaped like the other control characters, with two hex
  // digits.
  EXPECT_EQ(printable("tab\tend\x7F"), "tab\\x09end\\x7F");
}

// A small document that uses most members once. The two points each lack one handle, given as
// null, and the shape's matrices differ from the identity in places the test below looks at.
const char* const design_example = R"({
  "format": "bendwise-scene", "version": 1,
  "scene_matrix": [1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1],
  "active": [0],
  "shapes": [
    { "name": "outline", "kind": 4,
      "shape_matrix": [1,0,0,0, 0,1,0,0, 0,0,1,0, 5,6,7,1], "parent_matrix": [2,0,0,0, 0,2,0,0, 0,0,2,0, 0,0,0,1],
      "points": [[0,0,0], [1,2,0]],
      "in_handles": [null, [0.5,1.5,0]], "out_handles": [[0.4,0.1,0], null],
      "handle_flags": [true, true],
      "streams": [ { "key": "0A2C8F87-A7D2-4CA3-908F-7B25C2BCBB85", "label": "bendwise",
                     "values": [ {"float": 1.0}, {"int": 7} ] } ] } ] }
)";

// Follows the example above member by member, then covers what a shorter document leaves out, then
// the sign of zeros.
TEST(SceneDocument, ReadsTheDocumentedForm) {
  const scene_data d = read_scene_document(design_example, "s.json");
  EXPECT_TRUE(same_bits(d.scene_matrix, identity_matrix()));
  EXPECT_EQ(d.active, std::vector<std::int32_t>{0});
  ASSERT_EQ(d.shapes.size(), 1u);
  const shape_data& s = d.shapes[0];
  EXPECT_EQ(s.name, "outline");
  EXPECT_EQ(s.kind, 4);
  // The sixteen numbers fill the matrix row by row: m[3][1] is the fourteenth, the 6 of 5,6,7, so
  // the translation stands in the last row.
  EXPECT_EQ(s.shape_matrix.m[3][1], 6.0f);
  EXPECT_EQ(s.parent_matrix.m[2][2], 2.0f);
  ASSERT_EQ(s.points.size(), 2u);
  EXPECT_EQ(s.points[1].position.y, 2.0f);
  // null means that there is no handle, which is not the same as a handle at the origin.
  EXPECT_FALSE(s.points[0].in_handle.has_value());
  EXPECT_EQ(s.points[1].in_handle->x, 0.5f);
  EXPECT_EQ(s.points[0].out_handle->y, 0.1f);
  EXPECT_FALSE(s.points[1].out_handle.has_value());
  EXPECT_TRUE(s.points[0].handle_flag && s.points[1].handle_flag);
  ASSERT_EQ(s.streams.size(), 1u);
  // The dashes of the text do not fall on the word borders: A7D2-4CA3 together make the second
  // word and 908F-7B25 the third.
  EXPECT_EQ(s.streams[0].key, (uuid_value{0x0A2C8F87u, 0xA7D24CA3u, 0x908F7B25u, 0xC2BCBB85u}));
  EXPECT_EQ(s.streams[0].label, "bendwise");
  // The document gives the stream no such member, so the default of the host is filled in.
  EXPECT_EQ(s.streams[0].a, host_base_uuid);
  ASSERT_EQ(s.streams[0].values.size(), 2u);
  // Each value keeps the type it was written with. std::get throws when the variant holds the
  // other one, so a 7 read as a float would fail here.
  EXPECT_EQ(std::get<float>(s.streams[0].values[0]), 1.0f);
  EXPECT_EQ(std::get<std::int32_t>(s.streams[0].values[1]), 7);

  // Defaults: identity matrices, shape 0 active, no handles.
  const scene_data m = read_scene_document(
      R"({"format":"bendwise-scene","version":1,"shapes":[{"name":"a","points":[[1,2,3]]},{"kind":2}]})", "m.json");
  EXPECT_EQ(m.active, std::vector<std::int32_t>{0});
  EXPECT_TRUE(same_bits(m.shapes[0].shape_matrix, identity_matrix()));
  // Without a "kind" a shape is a line object, the kind that may have points.
  EXPECT_EQ(m.shapes[0].kind, 4);
  EXPECT_FALSE(m.shapes[0].points[0].in_handle || m.shapes[0].points[0].handle_flag);
  EXPECT_EQ(m.shapes[1].kind, 2);
  // Without shapes the default of shape 0 would name nothing, so the list of active shapes stays
  // empty.
  EXPECT_TRUE(read_scene_document(R"({"format":"bendwise-scene","version":1})", "e.json").active.empty());

  // A negative zero keeps its sign whether written as an integer or not.
  const scene_data z = read_scene_document(
      R"({"format":"bendwise-scene","version":1,"shapes":[{"points":[[-0,-0.0,0],[-0 ,0,-0]]}]})", "z.json");
  // A JSON integer -0 loses its sign when it goes through an integer type, so it must be read as a
  // float. The second row repeats this with a blank after the number.
  const std::uint32_t expected_bits[2][3] = {{0x80000000u, 0x80000000u, 0u}, {0x80000000u, 0u, 0x80000000u}};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(bits(z.shapes[0].points[i].position.x), expected_bits[i][0]);
    EXPECT_EQ(bits(z.shapes[0].points[i].position.y), expected_bits[i][1]);
    EXPECT_EQ(bits(z.shapes[0].points[i].position.z), expected_bits[i][2]);
  }
}

TEST(SceneDocument, BadDocumentsNameTheFileAndLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "d.json:1: syntax error while parsing value - unexpected end of input"},
      {"{\n  \"format\": \"bendwise-scene\",\n  \"version\": 1,\n  \"shapes\": [ {\"points\": [[NaN, 0, 0]]} ]\n}",
       "d.json:4: syntax error while parsing value - invalid literal"},
      {"{\"format\": \"bendwise-scene\", \"version\": 1,\n\"shapes\": [}", "d.json:2: syntax error"},
      {"[1, 2]", "d.json:1: the document must be an object, not an array"},
      {"{\"version\": 1}", "d.json:1: not a scene document: no \"format\": \"bendwise-scene\""},
      {"{\"format\": \"other\", \"version\": 1}", "d.json:1: not a scene document: \"format\" must be"},
      {"{\"format\": \"bendwise-scene\",\n\"version\": 2}", "d.json:2: version 2 is not supported (only 1)"},
      {"{\"format\": \"bendwise-scene\", \"version\": 1, \"shapes\": [],\n \"color\": 1}",
       "d.json:2: unknown key \"color\" in the document"},
      {"{\"format\": \"bendwise-scene\", \"version\": 1, \"version\": 1}", "d.json:1: key \"version\" appears twice"},
      {"{\"format\": \"bendwise-scene\", \"version\": 1, \"scene_matrix\": [1, 2]}",
       "d.json:1: scene_matrix must have 16 numbers, not 2"},
      {"{\"format\": \"bendwise-scene\", \"version\": 1,\n\"shapes\": [{\"points\": [[0, 0, 0],\n [1, \"2\", 0]]}]}",
       "d.json:3: shape 0 point must be a number, not a string"},
      {"{\"format\": \"bendwise-scene\", \"version\": 1, \"shapes\": [{\"points\": [[0, 0]]}]}",
       "d.json:1: shape 0 point must have 3 numbers, not 2"},
      {"{\"format\": \"bendwise-scene\", \"version\": 1, \"shapes\": [{\"points\": [[0, 0, 1e39]]}]}",
       "d.json:1: shape 0 point: '1e39' is out of range for a 32-bit float"},
      {"{\"format\": \"bendwise-scene\", \"version\": 1, \"shapes\": [{\"points\": [[0, 0, 0]],\n"
       "\"in_handles\": [null, null]}]}",
       "d.json:2: shape 0 in_handles has 2 entries for 1 points"},
      {"{\"format\": \"bendwise-scene\", \"version\": 1, \"shapes\": [{\"points\": [[0, 0, 0]],"
       "\"handle_flags\": [1]}]}",
       "d.json:1: shape 0 handle flag must be true or false, not a number"},
      {"{\"format\": \"bendwise-scene\", \"version\": 1, \"shapes\": [{\"kind\": 2, \"points\": []}]}",
       "d.json:1: shape 0: only a line object (kind 4) has points"},
      {"{\"format\": \"bendwise-scene\", \"version\": 1, \"shapes\": [{}], \"active\": [1]}",
       "d.json:1: active index 1 names no shape (1 shapes)"},
      {"{\"format\": \"bendwise-scene\", \"version\": 1, \"shapes\": [{}], \"active\": [0, 0]}",
       "d.json:1: shape 0 is active twice"},
      {"{\"format\": \"bendwise-scene\", \"version\": 1, \"shapes\": [{\"kind\": 4.5}]}",
       "d.json:1: shape 0 kind must be an integer, not '4.5'"},
      {"{\"format\": \"bendwise-scene\", \"version\": 1, \"shapes\": [{\"streams\": [{\"key\": \"0A2C8F87\"}]}]}",
       "d.json:1: shape 0 stream key \"0A2C8F87\" is not an identifier"},
      {"{\"format\": \"bendwise-scene\", \"version\": 1, \"shapes\": [{\"streams\": [{\n"
       "\"key\": \"0A2C8F87-A7D2-4CA3-908F-7B25C2BCBB85\", \"values\": [{\"int\": 2147483648}]}]}]}",
       "d.json:2: shape 0 stream value is out of range for a 32-bit integer"},
      {"{\"format\": \"bendwise-scene\", \"version\": 1, \"shapes\": [{\"streams\": [{"
       "\"key\": \"0A2C8F87-A7D2-4CA3-908F-7B25C2BCBB85\", \"values\": [{\"double\": 2}]}]}]}",
       "d.json:1: shape 0 stream value must be {\"float\": number} or {\"int\": integer}, not \"double\""},
      {"{\"format\": \"bendwise-scene\", \"version\": 1, \"shapes\": [{\"streams\": ["
       "{\"key\": \"0A2C8F87-A7D2-4CA3-908F-7B25C2BCBB85\"},\n{\"key\": \"0a2c8f87-a7d2-4ca3-908f-7b25c2bcbb85\"}]}]}",
       "d.json:2: shape 0 has two streams under 0A2C8F87-A7D2-4CA3-908F-7B25C2BCBB85"},
  };
  for (const auto& [text, message] : cases) {
    const std::string got = error_of([&] { read_scene_document(text, "d.json"); });
    // Position 0 makes rfind a test for the beginning, and both texts are shown because a
    // difference in the middle is hard to spot otherwise.
    EXPECT_EQ(got.rfind(message, 0), 0u) << "got: " << got << "\nwanted: " << message;
  }
  // Deep nesting is refused, not recursed into: where the document allows
  // any value ("fits"), and where it wants something else.
  const std::string deep = "{\"format\": \"bendwise-scene\", \"version\": 1, \"fits\": " +
                           std::string(100000, '[') + std::string(100000, ']') + "}";
  // A reader that called itself for each bracket could run out of stack on 100000 levels and take
  // the process down, so the depth has to be limited even in a member whose content is free.
  EXPECT_EQ(error_of([&] { read_scene_document(deep, "deep.json"); }), "deep.json:1: nesting too deep");
  const std::string deep_shapes = "{\"format\": \"bendwise-scene\", \"version\": 1, \"shapes\": " +
                                  std::string(100000, '[') + std::string(100000, ']') + "}";
  // The second bracket already stands where shape 0 should be an object, so the type is refused
  // there and the depth is not reached.
  EXPECT_EQ(error_of([&] { read_scene_document(deep_shapes, "deep.json"); }),
            "deep.json:1: shape 0 must be an object, not an array");
}

// Draws from all bit patterns, so subnormals, huge values and both zeros are possible, unlike with
// an even spread over a range. Another draw is needed about once in 256.
float random_float(std::mt19937& rng) {
  for (;;) {
    const float f = from_bits(rng());
    if (std::isfinite(f)) return f;
  }
}

// Braces evaluate their elements from left to right, so a seed gives the same x, y and z with
// every compiler. Arguments in a function call would have no such order.
vec3f random_vec(std::mt19937& rng) { return {random_float(rng), random_float(rng), random_float(rng)}; }

// Builds a scene that the reader accepts by construction: points only in line objects, a member
// count only in parts, distinct stream keys within a shape, and active indices that exist and do
// not repeat. A new rule in the reader has to be respected here as well.
scene_data random_scene(std::mt19937& rng) {
  scene_data d;
  for (int k = 0; k < 16; ++k) d.scene_matrix.m[k / 4][k % 4] = random_float(rng);
  const int shapes = 1 + static_cast<int>(rng() % 4);
  // Chosen for the writer: an empty name, characters that JSON must escape, and text outside
  // ASCII.
  const char* names[] = {"outline", "bendwise", "", "quote \" backslash \\ tab \t", "\xE6\x9B\xB2\xE7\xB7\x9A"};
  for (int s = 0; s < shapes; ++s) {
    shape_data sh;
    sh.name = names[rng() % 5];
    // About one shape in four is a part, the rest are line objects.
    sh.kind = (rng() % 4 == 0) ? 2 : 4;
    for (int k = 0; k < 16; ++k) sh.shape_matrix.m[k / 4][k % 4] = random_float(rng);
    for (int k = 0; k < 16; ++k) sh.parent_matrix.m[k / 4][k % 4] = random_float(rng);
    if (sh.kind == 2) sh.member_count = static_cast<std::int32_t>(rng() % 5);
    if (sh.kind == 4) {
      // Zero points are possible, so line objects without any are covered too.
      const int n = static_cast<int>(rng() % 6);
      for (int i = 0; i < n; ++i) {
        line_point p;
        p.position = random_vec(rng);
        // The two handles and the flag are drawn independently, so a point may have one handle,
        // both or none, with the flag either way.
        if (rng() % 2) p.in_handle = random_vec(rng);
        if (rng() % 2) p.out_handle = random_vec(rng);
        p.handle_flag = rng() % 2;
        sh.points.push_back(p);
      }
    }
    const int streams = static_cast<int>(rng() % 3);
    for (int t = 0; t < streams; ++t) {
      stream_data st;
      // The last word is the running number of the stream, which keeps the keys of one shape
      // distinct whatever the random words are. Two streams under one key would be refused on
      // reading.
      st.key = uuid_value{static_cast<std::uint32_t>(rng()), static_cast<std::uint32_t>(rng()), 7u, static_cast<std::uint32_t>(t)};
      st.label = names[rng() % 5];
      // Only b is varied; a and c keep their defaults, so half of the streams are written with
      // nothing but defaults in these members.
      if (rng() % 2) st.b = uuid_value{static_cast<std::uint32_t>(rng()), 1, 2, 3};
      const int values = static_cast<int>(rng() % 5);
      for (int v = 0; v < values; ++v) {
        // The cast on the other branch uses all 32 bits, so negative integers and the extremes are
        // covered.
        if (rng() % 2) st.values.emplace_back(random_float(rng));
        else st.values.emplace_back(static_cast<std::int32_t>(rng()));
      }
      sh.streams.push_back(st);
    }
    d.shapes.push_back(sh);
  }
  // The list may come out empty. The writer has to say so in the document, because a missing
  // "active" would read back as shape 0.
  for (int s = 0; s < shapes; ++s)
    if (rng() % 2) d.active.push_back(s);
  return d;
}

// Compares bits, so that a zero that lost its sign counts as a difference.
void expect_same(const vec3f& a, const vec3f& b) {
  EXPECT_EQ(bits(a.x), bits(b.x));
  EXPECT_EQ(bits(a.y), bits(b.y));
  EXPECT_EQ(bits(a.z), bits(b.z));
}

// An ASSERT in here leaves only this function, not the test that called it. The tests with many
// trials therefore ask HasFailure() if they want to stop.
void expect_same(const scene_data& a, const scene_data& b) {
  EXPECT_TRUE(same_bits(a.scene_matrix, b.scene_matrix));
  EXPECT_EQ(a.active, b.active);
  ASSERT_EQ(a.shapes.size(), b.shapes.size());
  for (std::size_t s = 0; s < a.shapes.size(); ++s) {
    const shape_data &x = a.shapes[s], &y = b.shapes[s];
    EXPECT_EQ(x.name, y.name);
    EXPECT_EQ(x.kind, y.kind);
    EXPECT_EQ(x.member_count, y.member_count);
    EXPECT_TRUE(same_bits(x.shape_matrix, y.shape_matrix));
    EXPECT_TRUE(same_bits(x.parent_matrix, y.parent_matrix));
    ASSERT_EQ(x.points.size(), y.points.size());
    for (std::size_t i = 0; i < x.points.size(); ++i) {
      expect_same(x.points[i].position, y.points[i].position);
      // Both must have the handle or both lack it; only then may the two be dereferenced on the
      // next line.
      ASSERT_EQ(x.points[i].in_handle.has_value(), y.points[i].in_handle.has_value());
      if (x.points[i].in_handle) expect_same(*x.points[i].in_handle, *y.points[i].in_handle);
      ASSERT_EQ(x.points[i].out_handle.has_value(), y.points[i].out_handle.has_value());
      if (x.points[i].out_handle) expect_same(*x.points[i].out_handle, *y.points[i].out_handle);
      EXPECT_EQ(x.points[i].handle_flag, y.points[i].handle_flag);
    }
    ASSERT_EQ(x.streams.size(), y.streams.size());
    for (std::size_t t = 0; t < x.streams.size(); ++t) {
      EXPECT_EQ(x.streams[t].key, y.streams[t].key);
      EXPECT_EQ(x.streams[t].a, y.streams[t].a);
      EXPECT_EQ(x.streams[t].b, y.streams[t].b);
      EXPECT_EQ(x.streams[t].c, y.streams[t].c);
      EXPECT_EQ(x.streams[t].label, y.streams[t].label);
      ASSERT_EQ(x.streams[t].values.size(), y.streams[t].values.size());
      for (std::size_t v = 0; v < x.streams[t].values.size(); ++v) {
        // The same number held as an int in one scene and a float in the other is a difference.
        // The check also makes the std::get calls below valid.
        ASSERT_EQ(x.streams[t].values[v].index(), y.streams[t].values[v].index());
        if (const float* f = std::get_if<float>(&x.streams[t].values[v]))
          EXPECT_EQ(bits(*f), bits(std::get<float>(y.streams[t].values[v])));
        else
          EXPECT_EQ(std::get<std::int32_t>(x.streams[t].values[v]), std::get<std::int32_t>(y.streams[t].values[v]));
      }
    }
  }
}

TEST(SceneDocument, WriteThenReadIsBitExact) {
  std::mt19937 rng(99);
  // Many small scenes, because each choice in random_scene is a coin toss and one scene covers few
  // combinations.
  for (int trial = 0; trial < 300; ++trial) {
    const scene_data d = random_scene(rng);
    const std::string text = write_scene_document(d);
    const scene_data back = read_scene_document(text, "round.json");
    expect_same(d, back);
    // Writing what was read must give the same text again, which also catches a loss that
    // expect_same does not look at but the writer puts out.
    EXPECT_EQ(write_scene_document(back), text);
    // Stops at the first scene that fails and prints its document, so the log shows one case and
    // not hundreds.
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << text;
      break;
    }
  }
}

// The members of an object may come in any order: the same documents with
// their keys sorted (so that "active" comes before "shapes", and "handle_flags"
// and "in_handles" before "points") read to the same scenes.
TEST(SceneDocument, MembersReadTheSameInAnyOrder) {
  std::mt19937 rng(17);
  for (int trial = 0; trial < 200; ++trial) {
    const scene_data d = random_scene(rng);
    // The json type keeps its members in a sorted map, so a parse and a dump are enough to reorder
    // them at every level without touching the values.
    const std::string sorted = nlohmann::json::parse(write_scene_document(d)).dump();
    expect_same(d, read_scene_document(sorted, "sorted.json"));
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << sorted;
      break;
    }
  }
  // The checks that need a later member are made once the object ends, at
  // the line of the member concerned.
  const std::pair<const char*, const char*> cases[] = {
      {"{\"format\": \"bendwise-scene\", \"version\": 1, \"shapes\": [{\n\"in_handles\": [null, null],\n\"points\": [[0, 0, 0]]}]}",
       "d.json:2: shape 0 in_handles has 2 entries for 1 points"},
      {"{\"format\": \"bendwise-scene\", \"version\": 1, \"shapes\": [{\n\"points\": [[0, 0, 0]],\n\"kind\": 2}]}",
       "d.json:2: shape 0: only a line object (kind 4) has points"},
      {"{\"format\": \"bendwise-scene\", \"version\": 1, \"shapes\": [{\n\"members\": 3}]}",
       "d.json:2: shape 0: only a part (kind 2) has members"},
      {"{\"active\": [0,\n 2], \"format\": \"bendwise-scene\", \"version\": 1, \"shapes\": [{}, {}]}",
       "d.json:2: active index 2 names no shape (2 shapes)"},
      {"{\"version\": 3,\n \"format\": \"bendwise-scene\"}", "d.json:1: version 3 is not supported (only 1)"},
      {"{\"fits\": {\"a\": 1,\n \"a\": 2}, \"format\": \"bendwise-scene\", \"version\": 1}",
       "d.json:2: key \"a\" appears twice"},
  };
  for (const auto& [text, message] : cases) {
    const std::string got = error_of([&] { read_scene_document(text, "d.json"); });
    EXPECT_EQ(got.rfind(message, 0), 0u) << "got: " << got << "\nwanted: " << message;
  }
  // A valid document in the awkward order: the members before the kind that allows them, the flags
  // before their points, and the format last.
  const scene_data late = read_scene_document(
      "{\"shapes\": [{\"members\": 3, \"kind\": 2}, {\"handle_flags\": [true], \"points\": [[1, 2, 3]]}], "
      "\"active\": [1, 0], \"version\": 1, \"format\": \"bendwise-scene\"}",
      "late.json");
  EXPECT_EQ(late.shapes.at(0).member_count, 3);
  EXPECT_TRUE(late.shapes.at(1).points.at(0).handle_flag);
  // The order of the active shapes is kept as written, not sorted.
  EXPECT_EQ(late.active, (std::vector<std::int32_t>{1, 0}));
}

TEST(SceneDocument, ALoadedSceneDescribesItselfAsTheDocument) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 50; ++trial) {
    const scene_data d = random_scene(rng);
    // Declared before the scene, which is built on it, so that it is also destroyed after it.
    ref_host host;
    ref_scene scene(host, d);
    // Goes through the objects of the host and back, without any text in between, and still has to
    // keep each bit.
    expect_same(d, scene.describe());
  }
}

TEST(SceneDocument, RefusesToWriteWhatJsonCannotHold) {
  scene_data d;
  // JSON has no way to write a NaN, so the writer must refuse instead of putting out a document
  // that no reader takes.
  d.shapes.push_back(make_line_data("l", {{0, std::nanf(""), 0}}));
  EXPECT_THROW(write_scene_document(d), std::domain_error);
  // The first fault is taken away, so the next throw can only come from the active list.
  d.shapes[0].points[0].position.y = 0;
  // Index 3 with a single shape: the reader would refuse this document, so the writer does not
  // make it. The error is no file_error, as there is no file or line to name.
  d.active = {3};
  EXPECT_THROW(write_scene_document(d), std::domain_error);
}

}  // namespace
}  // namespace bendwise
