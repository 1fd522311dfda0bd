#include "text/json.hpp"

#include <gtest/gtest.h>

#include <map>

namespace kavelin {
namespace {

TEST(JsonText, EscapesMarkupAndLineSeparatorsInsideStrings) {
  Json v = Json::object();
  v["t"] = "<b>&</b>\xE2\x80\xA8x\xE2\x80\xA9";
  EXPECT_EQ(jsonText(v), R"({"t":"\u003cb\u003e\u0026\u003c/b\u003e\u2028x\u2029"})");
}

TEST(JsonText, RecordsKeepFieldOrderAndMapsAreSorted) {
  Json record = Json::object();
  record["z"] = 1;
  record["a"] = 2;
  std::map<std::string, bool> seen{{"b2", true}, {"a1", false}};
  record["seen"] = seen;
  EXPECT_EQ(jsonText(record), R"({"z":1,"a":2,"seen":{"a1":false,"b2":true}})");
  nlohmann::json map = {{"z", 1}, {"a", 2}};
  EXPECT_EQ(jsonText(map), R"({"a":2,"z":1})");
}

TEST(JsonText, InvalidUtf8IsReplacedNotThrown) {
  EXPECT_EQ(jsonText(Json("a\xFF")), "\"a\xEF\xBF\xBD\"");
}

TEST(CompactJson, RemovesOnlyInsignificantSpaceAndKeepsTokens) {
  struct Case {
    const char* raw;
    const char* expected;
  } cases[] = {
      {" { \"a\" : 1e2 ,\n\t\"b\": [ 1.50 , true ] } ", R"({"a":1e2,"b":[1.50,true]})"},
      {R"({"s":"keep  spaces \" and \\ "})", R"({"s":"keep  spaces \" and \\ "})"},
      {R"({"h":"</script>&"})", R"({"h":"\u003c/script\u003e\u0026"})"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
  };
  for (const auto& c : cases) EXPECT_EQ(compactJson(c.raw), c.expected) << c.raw;
}

TEST(JsonRecord, MixesValuesAndRawMembersInOrder) {
  std::string text = JsonRecord().field("ok", true).raw("data", " {\"x\" : 1} ").text();
  EXPECT_EQ(text, R"({"ok":true,"data":{"x":1}})");
}

}  // namespace
}  // namespace kavelin
