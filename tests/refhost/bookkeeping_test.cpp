// The host's books: counted references, the call log and fault injection.
#include <gtest/gtest.h>

#include "refhost/host/ref_host.h"
#include "refhost/host/ref_scene.h"

namespace bendwise {
namespace {

// The log prints these four words with dashes inside the second and third: A7D24CA3 appears as
// A7D2-4CA3, and 908F7B25 as 908F-7B25.
const uuid_value key{0x0A2C8F87u, 0xA7D24CA3u, 0x908F7B25u, 0xC2BCBB85u};

// The scene keeps to the host it is given, so the host is declared first and is destroyed last.
// One shape is active, which is why the tests collect into a single pointer.
struct fixture {
  ref_host host;
  ref_scene scene{host};
  fixture() {
    host.add_text_table("TEXT", language_english, {{"label", "bendwise"}});
    scene.set_active({&scene.add_line("source", {{0, 0, 0}, {1, 1, 0}})});
  }
};

// Holds a counted reference and releases it on every path (what a plug-in must do).
template <class T>
struct held {
  T* p;
  explicit held(T* q) : p(q) {}
  // Runs during unwinding too, where an exception leaving a destructor would end the program.
  // Releases are therefore logged as reference operations, which fault injection does not count or
  // strike.
  ~held() {
    if (p) p->Release();
  }
};

// A well-behaved client: a dozen host calls, every counted result released.
void tidy_client(ref_scene& scene, host_services& services, bool leak_dialog_on_fault = false) {
  // Borrowed from the scene, so it is not put in a holder. The order and number of the calls below
  // are fixed by the tests: 18 that can fail, with create_dialog the fourth.
  shape_class* first = nullptr;
  scene.collect_active_shapes(&first, 0);
  // Null on a fresh fixture, since the source shape has no such stream yet; the holder then
  // releases nothing.
  held<attribute_stream> found(first->find_attribute_stream(key, 0));
  held<text_resource> text(scene.get_text_resource("text", 0));
  host_dialog* raw_dialog = services.create_dialog(0);
  held<host_dialog> dialog(leak_dialog_on_fault ? nullptr : raw_dialog);
  try {
    // From here the holder owns the dialog whatever the flag says, so a run without a fault
    // releases it in both modes.
    dialog.p = raw_dialog;
    raw_dialog->put_title("t", 0);
    raw_dialog->run(0);
  } catch (...) {
    // Clearing the pointer makes the destructor skip its Release while the exception travels on;
    // the text resource is still released.
    if (leak_dialog_on_fault) dialog.p = nullptr;  // forgets the release on this path
    throw;
  }
  held<attribute_stream> made(first->create_attribute_stream(key, host_base_uuid, host_base_uuid, host_base_uuid, 0));
  made.p->put_float(1.0f, 0);
  // The string table is borrowed through the text resource and gets no release of its own. Both
  // inner calls are logged before put_label, as its argument needs their result.
  made.p->put_label(text.p->get_string_table(0)->lookup("label"), 0);
  scene.open_creation(0);
  scene.start_line_shape("out", 0, 0);
  scene.add_line_point({0, 0, 0}, 0, 0, 0, 0, 0);
  scene.finish_line_shape(0);
  // Unlike the collected shape, this one comes with a counted reference. Holders are destroyed in
  // reverse order, so it is the first to be released.
  held<shape_class> shape(scene.hold_current_shape(0));
  shape.p->put_shape_matrix(identity_matrix(), 0);
  scene.close_creation(0);
}

TEST(ReferenceLedger, DetectsMissingAndDoubleReleases) {
  struct ledger_case {
    const char* what;
    int extra_releases;  // on the text resource: -1 none at all, 0 exactly once, 1 twice
    const char* problem;  // expected substring, null: balanced
  };
  const ledger_case cases[] = {
      {"released once", 0, nullptr},
      {"never released", -1, "1 reference(s) not released"},
      {"released twice", 1, "1 release(s) too many"},
  };
  for (const ledger_case& c : cases) {
    fixture f;
    text_resource* t = f.scene.get_text_resource("text", 0);
    // Runs extra_releases + 1 times: -1 gives no release, 0 gives one, 1 gives two.
    for (int i = 0; i <= c.extra_releases; ++i) t->Release();
    const auto problems = f.host.references().problems();
    if (!c.problem) {
      EXPECT_TRUE(problems.empty()) << c.what;
    } else {
      ASSERT_EQ(problems.size(), 1u) << c.what;
      EXPECT_NE(problems[0].find(c.problem), std::string::npos) << problems[0];
      EXPECT_NE(problems[0].find("text#1 (text_resource)"), std::string::npos) << problems[0];
    }
  }
}

TEST(ReferenceLedger, BorrowedShapesMustNotBeReleasedHeldOnesOnce) {
  fixture f;
  shape_class* listed = nullptr;
  f.scene.collect_active_shapes(&listed, 0);
  shape_class* held_shape = f.scene.hold_current_shape(0);
  EXPECT_EQ(held_shape, listed);
  // The same shape was handed out twice, yet the count is 1: collecting it added nothing, holding
  // it did.
  EXPECT_EQ(held_shape->reference_count(), 1);
  held_shape->Release();
  EXPECT_TRUE(f.host.references().balanced());
  listed->Release();  // borrowed: one release too many
  EXPECT_EQ(f.host.references().entries().at(0).over_releases, 1);
  EXPECT_EQ(listed->get_kind(0), 4);  // a late release touched nothing
}

TEST(CallLog, RecordsEveryCallWithItsArguments) {
  fixture f;
  tidy_client(f.scene, f.host);
  const std::vector<std::string> expected = {
      "host_scene.collect_active_shapes(ptr, 0)",
      "shape_class.find_attribute_stream(0A2C8F87-A7D2-4CA3-908F-7B25C2BCBB85, 0)",
      "host_scene.get_text_resource(\"text\", 0)",
      "host_services.create_dialog(0)",
      "host_dialog.put_title(\"t\", 0)",
      "host_dialog.run(0)",
      "shape_class.create_attribute_stream(0A2C8F87-A7D2-4CA3-908F-7B25C2BCBB85, "
      "00000000-53B8-11D9-BCFF-000A95BACEB2, 00000000-53B8-11D9-BCFF-000A95BACEB2, "
      "00000000-53B8-11D9-BCFF-000A95BACEB2, 0)",
      "attribute_stream.put_float(1, 0)",
      "text_resource.get_string_table(0)",
      "string_table.lookup(\"label\")",
      "attribute_stream.put_label(\"bendwise\", 0)",
      "host_scene.open_creation(0)",
      "host_scene.start_line_shape(\"out\", 0, 0)",
      "host_scene.add_line_point((0, 0, 0), 0, 0, 0, 0, 0)",
      "host_scene.finish_line_shape(0)",
      "host_scene.hold_current_shape(0)",
      "shape_class.put_shape_matrix([1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1], 0)",
      "host_scene.close_creation(0)",
  };
  std::vector<std::string> got;
  for (const host_call& c : f.host.log().calls())
    if (!c.reference_operation) got.push_back(c.text());
  EXPECT_EQ(got, expected);
  // The releases come last, innermost first, each on the object that was handed out.
  std::vector<std::string> releases;
  // The numbers count objects of a kind: the source line is the first shape, so the new curve is
  // shape#2.
  for (const host_call& c : f.host.log().calls())
    if (c.reference_operation) releases.push_back(c.object + "." + c.operation);
  EXPECT_EQ(releases, (std::vector<std::string>{"shape#2.Release", "stream#1.Release", "dialog#1.Release",
                                                "text#1.Release"}));
  EXPECT_TRUE(f.host.references().balanced());
}

TEST(CallLog, KeepsItsFirstCallsUpToItsLimitAndCountsTheRest) {
  call_log log;
  log.set_limit(100);
  log.arm_fault(700);  // beyond the limit: the fault still fires, and its call is not kept
  std::size_t thrown = 0;
  for (int i = 0; i < 1000; ++i) {
    try {
      log.call("host", "host#1", "op", std::to_string(i));
    } catch (const injected_fault&) {
      ++thrown;
    }
    // Reached after a caught fault as well, so each turn adds two entries, 2000 in all. The 100
    // kept are the first 50 pairs, ending in a Release, and 1900 are dropped. Releases leave the
    // count of faultable calls at 1000.
    log.reference("host", "host#1", "Release");
  }
  EXPECT_EQ(thrown, 1u);
  ASSERT_EQ(log.calls().size(), 100u);
  EXPECT_EQ(log.calls().front().args, "0");
  EXPECT_EQ(log.calls().back().operation, "Release");
  EXPECT_EQ(log.dropped(), 1900u);
  EXPECT_EQ(log.faultable_calls(), 1000u);
  EXPECT_GE(call_log::default_limit, std::size_t(1) << 16);
}

TEST(CallLog, FaultAtEveryCallThrowsThereAndATidyClientStaysBalanced) {
  std::size_t calls = 0;
  {
    // A run without a fault finds how many calls there are to strike. The count is then pinned,
    // because the next test walks the same 18 by number.
    fixture f;
    tidy_client(f.scene, f.host);
    calls = f.host.log().faultable_calls();
  }
  ASSERT_EQ(calls, 18u);
  for (std::size_t k = 1; k <= calls; ++k) {
    // A new fixture for each k, so that call numbers start again at 1 and no reference is left
    // from the round before.
    fixture f;
    f.host.log().arm_fault(k);
    EXPECT_THROW(tidy_client(f.scene, f.host), injected_fault) << k;
    EXPECT_TRUE(f.host.log().fault_fired());
    std::size_t faultable = 0;
    for (const host_call& c : f.host.log().calls()) {
      if (c.reference_operation) continue;
      ++faultable;
      // The struck call is itself logged and marked, and it alone: with k = 3, the first two
      // entries are unmarked and the third, get_text_resource, is marked.
      EXPECT_EQ(c.threw, faultable == k) << k;
    }
    EXPECT_EQ(faultable, k) << "no call after the fault";
    EXPECT_TRUE(f.host.references().balanced()) << k << ::testing::PrintToString(f.host.references().problems());
  }
}

TEST(CallLog, FaultWalkFindsALeakOnOneFailurePath) {
  std::vector<std::size_t> leaking;
  for (std::size_t k = 1; k <= 18; ++k) {
    fixture f;
    f.host.log().arm_fault(k);
    EXPECT_THROW(tidy_client(f.scene, f.host, true), injected_fault);
    if (!f.host.references().balanced()) leaking.push_back(k);
  }
  // A fault at call 4 comes before there is a dialog to lose, and from call 7 on the try block is
  // behind and the holder releases it. Only calls 5 and 6 reach the catch that forgets.
  EXPECT_EQ(leaking, (std::vector<std::size_t>{5, 6}));  // put_title and run
}

}  // namespace
}  // namespace bendwise
