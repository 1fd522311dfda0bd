#include "store/prefs.hpp"

#include <gtest/gtest.h>

namespace kavelin {
namespace {

TEST(PrefsFile, OneMemberALineOneSpaceALevelNoFinalLineFeed) {
  struct Case {
    Prefs prefs;
    const char* expected;
  } cases[] = {
      {{false, {}}, "{\n \"accepted\": false\n}"},
      {{true, {}}, "{\n \"accepted\": true\n}"},
      {{true, {"b2", "a1", "10"}},
       "{\n \"accepted\": true,\n \"seen\": {\n  \"10\": true,\n  \"a1\": true,\n  \"b2\": true\n "
       "}\n}"},
      // Identifiers with markup characters are escaped as in every reply.
      {{false, {"<x>&"}},
       "{\n \"accepted\": false,\n \"seen\": {\n  \"\\u003cx\\u003e\\u0026\": true\n }\n}"},
  };
  for (const auto& c : cases) EXPECT_EQ(prefsFileText(c.prefs), c.expected);
}

TEST(PrefsFile, ReadsBackWhatItWrites) {
  Prefs written{true, {"a1", "<x>&", "שלום"}};
  Prefs read = parsePrefs(prefsFileText(written));
  EXPECT_TRUE(read.Accepted);
  EXPECT_EQ(read.Seen, written.Seen);
}

TEST(PrefsFile, DamageSpoilsOnlyTheDamagedMember) {
  struct Case {
    const char* text;
    bool accepted;
    std::set<std::string> seen;
  } cases[] = {
      {"", false, {}},
      {"not json", false, {}},
      {"{\"accepted\": tru", false, {}},
      {"[true]", false, {}},
      {"null", false, {}},
      {R"({"accepted": "yes", "seen": {"a": true}})", false, {"a"}},
      {R"({"accepted": true, "seen": ["a"]})", true, {}},
      {R"({"accepted": true, "seen": {"a": true, "b": false, "c": 1}})", true, {"a"}},
      {R"({"Accepted": true, "SEEN": {"a": true}, "other": 5})", true, {"a"}},
      {R"({"accepted": true} trailing)", true, {}},
  };
  for (const auto& c : cases) {
    Prefs p = parsePrefs(c.text);
    EXPECT_EQ(p.Accepted, c.accepted) << c.text;
    EXPECT_EQ(p.Seen, c.seen) << c.text;
  }
}

TEST(PrefsRecord, LeavesSeenOutWhenEmpty) {
  EXPECT_EQ(jsonText(prefsRecord({false, {}})), R"({"accepted":false})");
  EXPECT_EQ(jsonText(prefsRecord({true, {"z", "a"}})),
            R"({"accepted":true,"seen":{"a":true,"z":true}})");
}

}  // namespace
}  // namespace kavelin
