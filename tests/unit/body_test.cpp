#include "http/body.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace kavelin {
namespace {

struct Record {
  std::string url;
  bool flag = false;
  std::int64_t count = 0;
  RawJson data;
};

std::vector<BodyField> fieldsOf(Record& r) {
  return {{"url", &r.url}, {"flag", &r.flag}, {"count", &r.count}, {"data", &r.data}};
}

TEST(DecodeJson, MatchesNamesExactlyFirstThenWithoutCase) {
  struct Case {
    const char* body;
    const char* url;
  } cases[] = {
      {R"({"url":"a"})", "a"},
      {R"({"URL":"b"})", "b"},
      {R"({"Url":"c","url":"d"})", "d"},
      {R"({"url":"d","URL":"e"})", "e"},  // members are taken in order; the last one wins
      {R"({"other":"x","url":"f","more":{"deep":[1,2]}})", "f"},
  };
  for (const auto& c : cases) {
    Record r;
    ASSERT_TRUE(decodeJson(c.body, fieldsOf(r))) << c.body;
    EXPECT_EQ(r.url, c.url) << c.body;
  }
}

TEST(DecodeJson, TakesTheFirstValueAndIgnoresTheRest) {
  Record r;
  ASSERT_TRUE(decodeJson("  {\"url\":\"a\"} trailing {\"url\":\"b\"}", fieldsOf(r)));
  EXPECT_EQ(r.url, "a");
}

TEST(DecodeJson, NullLeavesTheRecordEmpty) {
  Record r;
  r.url = "kept";
  ASSERT_TRUE(decodeJson("null", fieldsOf(r)));
  ASSERT_TRUE(decodeJson(R"({"url":null})", fieldsOf(r)));
  EXPECT_EQ(r.url, "kept");
}

TEST(DecodeJson, KeepsRawMembersByteForByte) {
  struct Case {
    const char* body;
    const char* raw;
  } cases[] = {
      {R"({"data": {"a" : [1, 2.50, "x}"]} , "url":"u"})", R"({"a" : [1, 2.50, "x}"]})"},
      {R"({"data":1e2})", "1e2"},
      {R"({"data":-12.5E+3,"url":"u"})", "-12.5E+3"},
      {R"({"data":"<s>"})", R"("<s>")"},
      {R"({"data":null})", "null"},
      {R"({"data":[[[]]]})", "[[[]]]"},
  };
  for (const auto& c : cases) {
    Record r;
    ASSERT_TRUE(decodeJson(c.body, fieldsOf(r))) << c.body;
    EXPECT_TRUE(r.data.present);
    EXPECT_EQ(r.data.text, c.raw) << c.body;
  }
}

TEST(DecodeJson, RefusesWhatIsNotARecordOfTheRightTypes) {
  const char* cases[] = {
      "",
      "   ",
      "{",
      "not json",
      R"({"url":1})",
      "[1,2]",
      R"("text")",
      "42",
      R"({"flag":"yes"})",
      R"({"count":3.5})",
      R"({"count":true})",
      R"({"url":"a")",
      "{\"url\":\"\xFF\"}",
  };
  for (const char* body : cases) {
    Record r;
    EXPECT_FALSE(decodeJson(body, fieldsOf(r))) << body;
  }
}

TEST(DecodeJson, SurvivesDeepNestingWithoutBuildingIt) {
  std::string deep =
      R"({"data":)" + std::string(100000, '[') + std::string(100000, ']') + R"(,"url":"after"})";
  Record r;
  ASSERT_TRUE(decodeJson(deep, fieldsOf(r)));
  EXPECT_EQ(r.url, "after");
  EXPECT_EQ(r.data.text.size(), 200000u);

  Json any;
  std::string deepAny = R"({"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_FALSE(decodeJson(deepAny, {{"x", &any}}));
  // A value read as a tree nests at most 64 levels, the record's own included.
  for (std::size_t levels : {63, 64}) {
    std::string nested = R"({"x":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
    EXPECT_EQ(decodeJson(nested, {{"x", &any}}), levels == 63) << levels;
  }
}

class MemoryBody : public http::BodySource {
 public:
  explicit MemoryBody(std::string bytes) : bytes_(std::move(bytes)) {}
  std::int64_t read(char* dst, std::size_t size) override {
    std::size_t n = std::min(size, bytes_.size() - at_);
    std::memcpy(dst, bytes_.data() + at_, n);
    at_ += n;
    return static_cast<std::int64_t>(n);
  }
  std::optional<std::uint64_t> declaredLength() const override { return bytes_.size(); }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
};

TEST(DecodeBody, HonoursTheBodyLimitToTheByte) {
  const std::uint64_t limit = 41943040;
  std::string prefix = R"({"url":"x","pad":")";
  for (std::uint64_t size : {limit, limit + 1}) {
    std::string body = prefix + std::string(size - prefix.size() - 2, 'a') + "\"}";
    ASSERT_EQ(body.size(), size);
    MemoryBody source(body);
    http::Request req;
    req.body = &source;
    req.bodyLimit = limit;
    Record r;
    auto read = decodeBody(req, fieldsOf(r));
    if (size == limit) {
      EXPECT_TRUE(read.ok()) << "a body of exactly the limit is read";
      EXPECT_EQ(r.url, "x");
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error(), "המידע שנשלח לא תקין");
    }
  }
}

TEST(FirstJsonValue, GivesTheExactSpan) {
  struct Case {
    const char* text;
    const char* span;
  } cases[] = {
      {" {\"a\":1} rest", "{\"a\":1}"},
      {"123abc", "123"},
      {"\n[1, 2] xyz", "[1, 2]"},
      {"truex", "true"},
      {"\"s\"", "\"s\""},
  };
  for (const auto& c : cases) {
    auto span = firstJsonValue(c.text);
    ASSERT_TRUE(span) << c.text;
    EXPECT_EQ(*span, c.span);
  }
  EXPECT_FALSE(firstJsonValue("  "));
  EXPECT_FALSE(firstJsonValue("{\"a\":"));
}

}  // namespace
}  // namespace kavelin
