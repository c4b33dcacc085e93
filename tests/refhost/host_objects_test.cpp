// The stand-in host's objects: streams, dialogs, scene, text resources.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>

#include "refhost/host/ref_host.h"
#include "refhost/host/ref_scene.h"

namespace bendwise {
namespace {

const uuid_value key_a{0x0A2C8F87u, 0xA7D24CA3u, 0x908F7B25u, 0xC2BCBB85u};
const uuid_value key_b{1u, 2u, 3u, 4u};

// Compares floats by representation, because a NaN is unequal to itself under == and a plain
// comparison would also treat 0.0 and -0.0 as the same.
std::uint32_t bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// The offsets go in row 3, which fits the row-vector convention p x M: with w = 1, row 3 is added
// to x, y and z.
mat4f translation(float x, float y, float z) {
  mat4f m = identity_matrix();
  m.m[3][0] = x;
  m.m[3][1] = y;
  m.m[3][2] = z;
  return m;
}

// Stops at index 2 so that m[3][3] stays 1; scaling w as well would cancel the effect once a point
// is divided by w.
mat4f scaling(float s) {
  mat4f m = identity_matrix();
  for (int i = 0; i < 3; ++i) m.m[i][i] = s;
  return m;
}

TEST(RefStream, ReadsBackWhatWasWrittenTypedInOrderAfterRewind) {
  ref_host host;
  ref_scene scene(host);
  ref_shape& shape = scene.add_line("l", {{0, 0, 0}});
  // A fixed seed makes each run replay the same sequence, so a failure can be reproduced.
  std::mt19937 rng(7);
  for (int trial = 0; trial < 20; ++trial) {
    // Reuses key_a in every trial, so from the second trial on this also replaces the stream that
    // the previous trial left on the shape.
    attribute_stream* s = shape.interface()->create_attribute_stream(key_a, host_base_uuid, host_base_uuid,
                                                                     host_base_uuid, 0);
    std::vector<stream_value> written;
    // Ranges from 0 to 11, so an empty stream can occur; its passes then only rewind.
    const int n = static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) {
      if (rng() & 1) {
        const std::uint32_t u = rng();
        float f;
        std::memcpy(&f, &u, 4);  // any bit pattern, NaNs included
        s->put_float(f, 0);
        written.emplace_back(f);
      } else {
        const auto v = static_cast<std::int32_t>(rng());
        s->put_int(v, 0);
        written.emplace_back(v);
      }
    }
    // The second pass shows that reading does not consume the values and that rewind works from
    // the end of the stream as well as right after writing.
    for (int pass = 0; pass < 2; ++pass) {
      s->rewind(0);
      for (const stream_value& w : written) {
        if (const float* f = std::get_if<float>(&w)) {
          float got = 0;
          s->take_float(&got, 0);
          EXPECT_EQ(bits(got), bits(*f));
        } else {
          std::int32_t got = 0;
          s->take_int(&got, 0);
          EXPECT_EQ(got, std::get<std::int32_t>(w));
        }
      }
    }
    s->Release();
  }
  EXPECT_TRUE(host.violations().empty());
  EXPECT_TRUE(host.references().balanced());
}

TEST(RefStream, MismatchedReadsAreSurvivableAndRecorded) {
  struct read_case {
    const char* what;
    stream_value stored;  // the one value in the stream
    bool read_int;        // read as int (else float)
    // A double holds every int32 and every float exactly, so one column serves both read types;
    // 2147483647 would be rounded to 2147483648 in a float.
    double expected;
  };
  const read_case cases[] = {
      {"int read as float", std::int32_t{7}, false, 7.0},
      {"float read as int truncates", 2.75f, true, 2.0},
      {"negative float read as int truncates toward zero", -2.75f, true, -2.0},
      {"huge float read as int saturates", 1e20f, true, 2147483647.0},
      {"NaN read as int gives 0", std::nanf(""), true, 0.0},
  };
  for (const read_case& c : cases) {
    ref_host host;
    ref_scene scene(host);
    stream_data d;
    d.key = key_a;
    d.values = {c.stored};
    ref_stream& s = scene.add_line("l", {}).add_stream(d);
    if (c.read_int) {
      // Starts at -1, which no case expects, so a read that leaves the output untouched fails,
      // even in the NaN case where the answer is 0.
      std::int32_t v = -1;
      s.take_int(&v, 0);
      EXPECT_EQ(v, c.expected) << c.what;
      s.take_int(&v, 0);  // past the end
      EXPECT_EQ(v, 0) << c.what;
    } else {
      float v = -1;
      s.take_float(&v, 0);
      EXPECT_EQ(v, c.expected) << c.what;
      s.take_float(&v, 0);
      EXPECT_EQ(v, 0.0f) << c.what;
    }
    // One record for the type mismatch and one for reading past the end; both reads still store a
    // defined value.
    EXPECT_EQ(host.violations().size(), 2u) << c.what;
  }
}

TEST(RefStream, FindReturnsTheLatestStreamFromItsStartAndCreateReplaces) {
  ref_host host;
  ref_scene scene(host);
  shape_class* shape = scene.add_line("l", {{0, 0, 0}}).interface();
  EXPECT_EQ(shape->find_attribute_stream(key_a, 0), nullptr);

  attribute_stream* first = shape->create_attribute_stream(key_a, key_b, host_base_uuid, key_b, 0);
  first->put_int(1, 0);
  attribute_stream* found = shape->find_attribute_stream(key_a, 0);
  // The same object comes back, but find adds a reference of its own, hence a Release for each
  // find besides the one owed for the create.
  EXPECT_EQ(found, first);
  std::int32_t v = 0;
  found->take_int(&v, 0);
  found->Release();
  found = shape->find_attribute_stream(key_a, 0);  // a new find reads from the start again
  found->take_int(&v, 0);
  // The earlier read had used up the only value. Had the position carried over, this read would
  // have run past the end and stored 0 instead of 1.
  EXPECT_EQ(v, 1);
  found->Release();

  attribute_stream* second = shape->create_attribute_stream(key_a, host_base_uuid, host_base_uuid, host_base_uuid, 0);
  EXPECT_NE(second, first);
  first->put_int(99, 0);  // the replaced stream is still a live object while held
  found = shape->find_attribute_stream(key_a, 0);
  EXPECT_EQ(found, second);
  // key_b was passed to the first create only in the other id arguments, so find has to match on
  // the key alone.
  EXPECT_EQ(shape->find_attribute_stream(key_b, 0), nullptr);

  const shape_data d = scene.shape(0).describe();
  // Still one stream after two creates with the same key. It is empty because the 99 went to the
  // replaced object, and its id a comes from the second create, not key_b from the first.
  ASSERT_EQ(d.streams.size(), 1u);
  EXPECT_TRUE(d.streams[0].values.empty());
  EXPECT_EQ(d.streams[0].a, host_base_uuid);
  // found and second are the same pointer, so that object is released twice: once for its create
  // and once for the last find.
  for (attribute_stream* s : {first, second, found}) s->Release();
  EXPECT_TRUE(host.references().balanced()) << ::testing::PrintToString(host.references().problems());
}

TEST(RefScene, FinishedLineIsLastCurrentOnlyActiveAndSiblingOfFirstActive) {
  ref_host host;
  ref_scene scene(host);
  ref_shape& a = scene.add_line("a", {{0, 0, 0}, {1, 0, 0}});
  ref_shape& b = scene.add_line("b", {{0, 0, 0}});
  // a is used after b was added, so adding a shape must not move the ones already in the scene.
  a.set_parent_matrix(scaling(3));
  a.set_shape_matrix(translation(5, 0, 0));
  b.set_parent_matrix(scaling(7));
  // Order matters here: the new line takes its parent matrix from the first entry. The differing
  // scales, 3 for a and 7 for b, show which shape was used.
  scene.set_active({&a, &b});

  scene.open_creation(0);
  scene.start_line_shape("new", 0, 0);
  scene.add_line_point({1, 2, 3}, 0, 0, 0, 0, 0);
  scene.add_line_point({4, 5, 6}, 0, 0, 0, 0, 0);
  scene.finish_line_shape(0);
  scene.close_creation(0);

  ASSERT_EQ(scene.shape_count(), 3u);
  ref_shape& made = scene.shape(2);
  EXPECT_EQ(made.name(), "new");
  EXPECT_EQ(made.kind(), 4);
  ASSERT_EQ(made.points().size(), 2u);
  EXPECT_EQ(made.points()[1].position.z, 6.0f);
  EXPECT_TRUE(same_bits(made.parent_matrix(), scaling(3)));
  // Only the parent matrix is taken over; the translation by 5 that belongs to a itself must not
  // leak into its new sibling.
  EXPECT_TRUE(same_bits(made.shape_matrix(), identity_matrix()));
  EXPECT_EQ(scene.current_shape(0), made.interface());
  shape_class* listed[4] = {};
  // A null array asks for the count alone; the next call fills the array. The result of 1 also
  // shows that finishing the line replaced the earlier selection of a and b.
  EXPECT_EQ(scene.collect_active_shapes(nullptr, 0), 1);
  EXPECT_EQ(scene.collect_active_shapes(listed, 0), 1);
  EXPECT_EQ(listed[0], made.interface());
  EXPECT_EQ(scene.creation_depth(), 0);
  EXPECT_TRUE(host.violations().empty());
}

// The x coordinate tells the two orders apart: translating first gives (1 + 1) x 2 = 4, while
// scaling first would give 1 x 2 + 1 = 3. The y and z results are the same either way.
TEST(RefScene, GlobalMatrixAppliesTheShapeMatrixFirstThenTheParents) {
  ref_host host;
  ref_scene scene(host);
  ref_shape& s = scene.add_line("a", {{1, 2, 3}});
  s.set_shape_matrix(translation(1, 0, 0));
  s.set_parent_matrix(scaling(2));
  const mat4f g = s.interface()->get_line(0)->global_matrix(0);
  // p x T x G for p = (1, 2, 3): translate to (2, 2, 3), then scale to (4, 4, 6).
  const float p[4] = {1, 2, 3, 1};
  float q[4] = {0, 0, 0, 0};
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) q[c] += p[r] * g.m[r][c];
  EXPECT_EQ(q[0], 4.0f);
  EXPECT_EQ(q[1], 4.0f);
  EXPECT_EQ(q[2], 6.0f);
  EXPECT_EQ(q[3], 1.0f);
}

TEST(RefScene, MisusedCreationCallsAreRecordedNotFatal) {
  ref_host host;
  ref_scene scene(host);
  host_line* line = scene.add_line("a", {{0, 0, 0}}).interface()->get_line(0);
  scene.close_creation(0);                              // no bracket open
  scene.start_line_shape("x", 0, 0);                     // outside the bracket
  scene.finish_line_shape(0);
  scene.add_line_point({0, 0, 0}, 0, 0, 0, 0, 0);        // no line started
  line->put_in_handle(1, {0, 0, 0}, 0);                  // point 1 of 1
  // An index below the range still returns a point that can be read, rather than failing.
  EXPECT_EQ(line->get_point(-1, 0).x, 0.0f);
  // Six calls lead to five records, so a change that reports one misuse twice, or stops reporting
  // one, shows up in this count.
  EXPECT_EQ(host.violations().size(), 5u) << ::testing::PrintToString(host.violations());
}

TEST(RefScene, PartsAreDowncastablePlainShapesAndLinesAreNot) {
  ref_host host;
  ref_scene scene(host);
  shape_data part;
  part.kind = 2;
  part.member_count = 3;
  shape_data other;
  other.kind = 1;
  shape_class* p = scene.add_shape(part).interface();
  shape_class* o = scene.add_shape(other).interface();
  shape_class* l = scene.add_line("l", {}).interface();
  // Asserted rather than expected, because the next line dereferences the result of the same cast.
  ASSERT_NE(dynamic_cast<part_class*>(p), nullptr);
  EXPECT_EQ(dynamic_cast<part_class*>(p)->get_member_count(0), 3);
  EXPECT_EQ(dynamic_cast<part_class*>(o), nullptr);
  EXPECT_EQ(dynamic_cast<part_class*>(l), nullptr);
  // get_line doubles as the test for a line: null on a part, non-null on the shape made by
  // add_line.
  EXPECT_EQ(p->get_line(0), nullptr);
  EXPECT_EQ(o->get_kind(0), 1);
  EXPECT_NE(l->get_line(0), nullptr);
}

TEST(RefDialog, PoliciesAnswerRun) {
  struct policy_case {
    const char* what;
    std::string typed;  // for the terminal policy; unused when script is set
    int policy;         // 0 scripted 9, 1 confirm, 2 cancel, 3 terminal
    bool confirmed;
    std::int32_t value;
  };
  const policy_case cases[] = {
      {"scripted", "", 0, true, 9},
      {"confirm keeps the offer", "", 1, true, 5},
      {"cancel", "", 2, false, 5},
      {"terminal: empty line keeps", "\n", 3, true, 5},
      {"terminal: a number", "12\n", 3, true, 12},
      {"terminal: a negative number", "  -2 \r\n", 3, true, -2},
      {"terminal: asks again after junk", "abc\n3x\n7\n", 3, true, 7},
      {"terminal: end of input cancels", "", 3, false, 5},
      {"terminal: end of input after junk cancels", "abc", 3, false, 5},
      {"terminal: too large asks again", "99999999999\n4\n", 3, true, 4},
  };
  for (const policy_case& c : cases) {
    // Both streams are declared before the host, so they outlive it; the terminal policy reads and
    // writes them later, when run is called.
    std::istringstream in(c.typed);
    std::ostringstream out;
    ref_host host;
    const dialog_policy policies[] = {answer_dialog({9}), confirm_dialog(), cancel_dialog(), terminal_dialog(in, out)};
    host.set_dialog_policy(policies[c.policy]);
    host_dialog* d = host.create_dialog(0);
    d->put_title("Bendwise", 0);
    // The 1~8 is only label text, and nothing enforces it here: the terminal cases expect both 12
    // and -2 to be accepted.
    d->add_item(dialog_item_integer, "number of curve segments (1~8)", -1, 0);
    d->put_item_value(0, 5, 0);
    EXPECT_EQ(d->run(0), c.confirmed) << c.what;
    // A value no case expects, so a take that writes nothing is noticed. After a cancel, the item
    // must still hold the offered 5.
    std::int32_t v = -100;
    d->take_item_value(0, &v, 0);
    EXPECT_EQ(v, c.value) << c.what;
    if (c.policy == 3) {
      // The prompt shows the title, the label and the current value in brackets, so the 5 set
      // above has to reach the policy before it asks.
      EXPECT_NE(out.str().find("Bendwise\nnumber of curve segments (1~8) [5]: "), std::string::npos) << out.str();
    }
    const ref_dialog& rd = *host.dialogs().at(0);
    EXPECT_EQ(rd.title(), "Bendwise");
    ASSERT_EQ(rd.items().size(), 1u);
    EXPECT_EQ(rd.items()[0].option, -1);
    // The offer is kept apart from the answer: it stays 5 even in the cases where the item ends up
    // as 9, 12, -2, 7 or 4.
    EXPECT_EQ(rd.offered().at(0), 5);
    d->Release();
    EXPECT_TRUE(host.references().balanced()) << c.what;
    EXPECT_TRUE(host.violations().empty()) << c.what;
  }
}

// The fallback is chosen per table, not per key. TEXT has a Japanese table, so a key missing there
// gives null even though the English table has it; ONLYEN has none, so the English one serves.
TEST(RefTextResource, ServesTheHostsLanguageFallsBackToEnglishAndIgnoresCase) {
  ref_host host;
  host.add_text_table("TEXT", language_english, {{"label", "bendwise"}, {"menu_title", "Bendwise"}});
  host.add_text_table("TEXT", language_japanese, {{"label", "ja-label"}});
  host.add_text_table("ONLYEN", language_english, {{"k", "v"}});
  struct text_case {
    int language;
    const char* resource;
    const char* key;
    const char* expected;  // null: absent key
  };
  const text_case cases[] = {
      {language_english, "text", "label", "bendwise"},
      {language_japanese, "text", "label", "ja-label"},
      {language_japanese, "Text", "menu_title", nullptr},  // the Japanese table lacks it
      {language_japanese, "onlyen", "k", "v"},             // no Japanese table: English
      {language_english, "text", "nothing", nullptr},
  };
  for (const text_case& c : cases) {
    host.set_language(c.language);
    text_resource* t = host.get_text_resource(c.resource, 0);
    ASSERT_NE(t, nullptr);
    const char* got = t->get_string_table(0)->lookup(c.key);
    if (c.expected) EXPECT_STREQ(got, c.expected);
    else EXPECT_EQ(got, nullptr);
    t->Release();
  }
  // An unknown name gives null and takes no reference, so there is nothing to release and the
  // balance below still holds.
  EXPECT_EQ(host.get_text_resource("absent", 0), nullptr);
  EXPECT_TRUE(host.references().balanced());
}

TEST(RefTextResource, TextsDoNotSurviveTheLastRelease) {
  ref_host host;
  host.add_text_table("TEXT", language_english, {{"menu_title", "Bendwise menu title"}});
  ref_scene scene(host);
  text_resource* t = scene.get_text_resource("text", 0);
  string_table* table = t->get_string_table(0);
  // Copies the characters while the resource is held, since the pointer from lookup is good only
  // until the last Release.
  std::string copy = table->lookup("menu_title");
  t->AddRef();
  t->Release();
  EXPECT_STREQ(table->lookup("menu_title"), "Bendwise menu title");  // still one reference
  t->Release();
  EXPECT_EQ(copy, "Bendwise menu title");
  // The host has to keep the table's memory after the count reaches zero, or this call could not
  // be caught and answered with null.
  EXPECT_EQ(table->lookup("menu_title"), nullptr);  // a use after release, recorded
  // The acquire and the AddRef are matched by two Releases, so the late lookup alone makes the
  // ledger unbalanced.
  EXPECT_FALSE(host.references().balanced());
  EXPECT_EQ(host.references().entries().back().uses_after_release, 1);
}

}  // namespace
}  // namespace bendwise
