// The module's identity and its four entry points.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "fake_services.h"
#include "numerics/allocation.h"
#include "plugin/entry_points.h"
#include "plugin/modifier_component.h"
#include "plugin/modifier_interface_id.h"
#include "plugin/plugin_uuid.h"

namespace bendwise {
namespace {

// The words are the text form's hex digits read left to right with the dashes dropped, so
// "A7D2-4ca3" becomes 0xA7D24CA3. Written out as numbers so that the parser, the static and
// get_uuid are each checked against something none of them computed.
constexpr uuid_value expected_plugin_uuid{0x0A2C8F87u, 0xA7D24CA3u, 0x908F7B25u, 0xC2BCBB85u};

// A character that is no hex digit is not an error: it fills its place as 0, so "z1z2z3z4" gives
// 0x01020304. A parser that rejected malformed text would fail these rows.
TEST(PluginUuid, ParsesTextFormByTheDigitRule) {
  struct parse_case {
    const char* text;
    uuid_value words;
  } cases[] = {
      {"0A2C8F87-A7D2-4ca3-908F-7B25C2BCBB85", expected_plugin_uuid},
      {"0a2c8f87-a7d2-4CA3-908f-7b25c2bcbb85", expected_plugin_uuid},      // case does not matter
      {"GA2C8F87-A7D2-4ca3-908F-7B25C2BCBB85", expected_plugin_uuid},      // G counts as the digit 0
      {"0A2C8F87xA7D2y4ca3z908F_7B25C2BCBB85", expected_plugin_uuid},      // dash positions are never read
      {"0A2C8F87-A7D2-4ca3-908F-7B25C2BCBB85trailing", expected_plugin_uuid},  // nothing past 36 is read
      {"00000000-0000-0000-0000-000000000000", {0, 0, 0, 0}},
      {"FFFFFFFF-ffff-FFFF-ffff-FFFFFFFFFFFF", {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}},
      {"12345678-9abc-def0-1234-56789abcdef0", {0x12345678u, 0x9ABCDEF0u, 0x12345678u, 0x9ABCDEF0u}},
      {"z1z2z3z4-z5z6-z7z8-z9zA-zBzCzDzEzFz1", {0x01020304u, 0x05060708u, 0x090A0B0Cu, 0x0D0E0F01u}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_uuid(c.text), c.words) << c.text;
  }
}

TEST(PluginUuid, StaticInitialiserHasRunAndGetUuidRepeats) {
  EXPECT_EQ(plugin_uuid, expected_plugin_uuid);
  // Repeated calls must give the same value, so a call may not alter what the next one returns.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(get_uuid(), expected_plugin_uuid);
}

TEST(HasInterface, AcceptsOnlyTheSixteenBytesOfTheModifierId) {
  const IID modifier = modifier_interface_id;
  const unsigned char expected[16] = {0x63, 0x7D, 0xE4, 0x50, 0x22, 0x89, 0xD1, 0x11,
                                      0x9A, 0x00, 0x00, 0xC0, 0x4F, 0xCC, 0x9C, 0x26};
  // Pins the constant itself first; otherwise a wrong id could still agree with has_interface
  // below.
  ASSERT_EQ(std::memcmp(modifier.bytes, expected, 16), 0);
  EXPECT_EQ(has_interface(modifier), 1);
  for (int byte = 0; byte < 16; ++byte) {
    // Flips the lowest bit, the highest bit and then all bits of one byte. XOR with a nonzero
    // value always changes the byte, so these 48 near misses catch a comparison that skips a byte
    // or masks a bit.
    for (unsigned char flip : {0x01, 0x80, 0xFF}) {
      IID other = modifier;
      other.bytes[byte] ^= flip;
      EXPECT_EQ(has_interface(other), 0) << "byte " << byte;
    }
  }
  EXPECT_EQ(has_interface(IID{}), 0);
}

TEST(GetName, ReturnsACopyThatOutlivesTheResource) {
  // The second title holds multi-byte UTF-8, which must come through byte for byte.
  for (const char* title : {"Bendwise", "\xE6\x9B\xB2\xE7\xB7\x9A Bendwise"}) {
    testing::fake_services host({{"menu_title", title}, {"label", "bendwise"}});
    const char* name = get_name(nullptr, nullptr, &host);
    EXPECT_EQ(host.last_name, "text");
    EXPECT_EQ(host.last_reserved, 0);
    // The fake adds one reference when it hands out the resource, so zero here with one release
    // means get_name gave back exactly what it took.
    EXPECT_EQ(host.text.refs, 0) << "the resource is released";
    EXPECT_EQ(host.text.releases, 1);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, title) << "still readable after the release scribbled over the host's copy";
  }
}

TEST(GetName, NullWhenTheTitleIsMissing) {
  testing::fake_services host(std::map<std::string, std::string>{{"label", "bendwise"}});
  EXPECT_EQ(get_name(nullptr, nullptr, &host), nullptr);
  // The early way out must release the resource too.
  EXPECT_EQ(host.text.refs, 0);
}

TEST(GetName, LongTitleIsCutAtACharacterBoundary) {
  // The loop stops at 402 bytes, which is 134 whole characters.
  std::string title;
  while (title.size() < 400) title += "\xE6\x9B\xB2";  // a three-byte character
  testing::fake_services host({{"menu_title", title}});
  const char* name = get_name(nullptr, nullptr, &host);
  ASSERT_NE(name, nullptr);
  const std::string kept(name);
  EXPECT_LT(kept.size(), 256u);
  // Each character is three bytes, so any remainder would mean that one was split.
  EXPECT_EQ(kept.size() % 3, 0u);
  EXPECT_EQ(title.compare(0, kept.size(), kept), 0);
}

TEST(CreateInterface, EachCallMakesANewComponentWithCountOne) {
  testing::fake_services host_a, host_b;
  void* a = nullptr;
  void* b = nullptr;
  create_interface(nullptr, nullptr, &a, &host_a);
  create_interface(nullptr, nullptr, &b, &host_b);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  // The void pointer goes back through modifier_interface before the downcast; casting it straight
  // to modifier_component would skip any base-class offset.
  auto* ca = static_cast<modifier_component*>(static_cast<modifier_interface*>(a));
  auto* cb = static_cast<modifier_component*>(static_cast<modifier_interface*>(b));
  EXPECT_EQ(ca->reference_count(), 1);
  EXPECT_EQ(cb->reference_count(), 1);
  EXPECT_EQ(ca->services(), &host_a);
  EXPECT_EQ(cb->services(), &host_b);
  EXPECT_EQ(host_a.text.refs, 0) << "no reference taken on the host services";
  // The count starts at one, so a single Release must bring it to zero; neither component is used
  // afterwards.
  EXPECT_EQ(ca->Release(), 0u);
  EXPECT_EQ(cb->Release(), 0u);
}

TEST(CreateInterface, StoresNullWhenTheComponentCannotBeAllocated) {
  testing::fake_services host;
  // Starting from a non-null value shows that a null at the end was stored by create_interface.
  void* out = &host;  // anything but null
  // Armed only once the host is built, so the fault is aimed at create_interface and not at the
  // setup.
  allocation_fault::arm(1);
  create_interface(nullptr, nullptr, &out, &host);
  EXPECT_EQ(allocation_fault::failures(), 1);
  allocation_fault::disarm();
  EXPECT_EQ(out, nullptr);
}

}  // namespace
}  // namespace bendwise
