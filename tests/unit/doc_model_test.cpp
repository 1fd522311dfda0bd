// Reading the document model from a request body: the frame's rules for every JSON body
// (names with or without case, null as empty, integers as integers, the first value only), by
// a reader that takes megabytes of pictures in one pass.
#include <gtest/gtest.h>

#include <string>

#include "docs/doc_model.hpp"
#include "text/base64.hpp"
#include "text/json_pull.hpp"
#include "text/json_read.hpp"

namespace kavelin {
namespace {

TEST(JsonPull, AcceptsExactlyWhatTheTreeReaderAccepts) {
  const std::string cases[] = {
      "{}",
      " \t\r\n{} ",
      "\xEF\xBB\xBF{\"a\":1}",
      "{\"a\":1} trailing ]",
      "[1, 2] xyz",
      "123abc",
      "truex",
      "null",
      "\"s\"",
      "-0",
      "1e-400",
      "1.5e-3",
      "18446744073709551616",
      "{\"a\":[{\"b\":[[], {}]}, null, true]}",
      "{\"k\\u00e9y\":\"\\ud83d\\ude00 \\\" \\\\ \\/ \\b\\f\\n\\r\\t\"}",
      "\"\xD7\xA9\xF0\x9F\x98\x80\"",
      "\"\x7f\"",
      // refused
      "",
      "   ",
      "{",
      "{\"a\":1,}",
      "[1,]",
      "{\"a\" 1}",
      "{\"a\":1 \"b\":2}",
      "{'a':1}",
      "[01]",
      "[1.]",
      "[.5]",
      "[-]",
      "[1e]",
      "[+1]",
      "[tru]",
      "[nul]",
      "[\"a]",
      "\"a\tb\"",
      "\"\\x\"",
      "\"\\u12\"",
      "\"\\ud800\"",
      "\"\\udc00\"",
      "\"\\ud800\\u0041\"",
      "\"\xff\"",
      "\"\xC0\xAF\"",
      "\"\xE0\x80\xAF\"",
      "\"\xED\xA0\x80\"",
      "\"\xF4\x90\x80\x80\"",
      "\"\xE2\x82\"",
      "{\"a\":}",
      "{1:2}",
      "[}",
      "{]",
      "1e400",
      "[-1E+400]",
      "1" + std::string(400, '0'),
      "\xEF\xBB",
      "\xEF\xBB\xBF",
  };
  for (const auto& text : cases) {
    JsonPull pull(text);
    EXPECT_EQ(pull.skip(), firstJsonValue(text).has_value()) << text;
  }
}

// Bodies come from any local process: damaged texts of every shape must be judged as the tree
// reader judges them. A fixed seed keeps a failure repeatable.
TEST(JsonPull, JudgesDamagedTextsAsTheTreeReaderDoes) {
  const std::string seeds[] = {
      "{\"blocks\":[{\"t\":\"p\",\"runs\":[{\"text\":\"a\\u05d0\",\"b\":true,\"size\":12}]}]}",
      "[1, -2.5e3, 0, \"x\\n\", null, false, {\"k\": []}]",
      "{\"a\":\"\xD7\xA9\xF0\x9F\x98\x80\",\"b\":[[[]]],\"c\":-0.0}",
  };
  const char alphabet[] = "{}[],:\"\\ -+.0123456789eEtrufalsn\x80\xC3\xD7\xED\xF0\xFFu";
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  auto next = [&state](std::uint64_t bound) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<std::size_t>(state % bound);
  };
  int accepted = 0;
  for (int i = 0; i < 30000; ++i) {
    std::string text = seeds[next(std::size(seeds))];
    for (int edits = 1 + static_cast<int>(next(3)); edits > 0; --edits) {
      std::size_t at = next(text.size() + 1);
      char c = alphabet[next(sizeof alphabet - 1)];
      switch (next(3)) {
        case 0:
          text.insert(at, 1, c);
          break;
        case 1:
          if (at < text.size()) text.erase(at, 1);
          break;
        default:
          if (at < text.size()) text[at] = c;
      }
    }
    JsonPull pull(text);
    bool read = pull.skip();
    ASSERT_EQ(read, firstJsonValue(text).has_value()) << text;
    accepted += read;
  }
  EXPECT_GT(accepted, 1000) << "the damage left enough texts valid to compare both ways";
}

TEST(JsonPull, IntegersAreIntegersWithinSixtyFourBits) {
  struct Case {
    const char* json;
    bool ok;
    std::int64_t value;
  } cases[] = {
      {"12", true, 12},
      {"-0", true, 0},
      {"-12", true, -12},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"null", true, 7},  // leaves the field as it was
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"18446744073709551616", false, 0},
      {"3.0", false, 0},
      {"3.5", false, 0},
      {"1e2", false, 0},
      {"true", false, 0},
      {"\"3\"", false, 0},
      {"[3]", false, 0},
  };
  for (const auto& c : cases) {
    std::int64_t v = 7;
    JsonPull pull(c.json);
    EXPECT_EQ(pull.read(v), c.ok) << c.json;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.json;
    }
  }
}

TEST(ReadDocxRequest, NamesWithoutCaseNullAsEmptyUnknownMembersSkipped) {
  auto read = readDocxRequest(R"({
    "NAME": "דוח", "extra": {"deep": [1, {"x": null}]},
    "Doc": {"Title": "כותרת", "credit": null, "blocks": [
      null,
      {"T": "p", "Space": 10, "KEEP": true, "align": "center", "unknown": [1, 2],
       "runs": [{"TEXT": "a\nb", "B": true, "Color": "FF0000", "SIZE": 14}, null,
                {"img": "data:image/png;base64,AAAA", "W": 10, "h": 20}]},
      {"t": "table", "head": true, "widths": [50, null, -5], "height": 18, "border": "dashed",
       "center": true, "rows": [[{"paras": [[{"text": "x"}], []], "SHADE": "DDEEFF"}, null], []]}
    ]}} and then anything)");
  ASSERT_TRUE(read.ok());
  const DocxRequest& r = *read;
  EXPECT_EQ(r.name, "דוח");
  EXPECT_EQ(r.doc.title, "כותרת");
  EXPECT_EQ(r.doc.credit, "");
  ASSERT_EQ(r.doc.blocks.size(), 3u);
  EXPECT_EQ(r.doc.blocks[0].type, "");
  const DocBlock& p = r.doc.blocks[1];
  EXPECT_EQ(p.type, "p");
  EXPECT_EQ(p.space, 10);
  EXPECT_TRUE(p.keep);
  EXPECT_EQ(p.align, "center");
  ASSERT_EQ(p.runs.size(), 3u);
  EXPECT_EQ(p.runs[0].text, "a\nb");
  EXPECT_TRUE(p.runs[0].bold);
  EXPECT_EQ(p.runs[0].color, "FF0000");
  EXPECT_EQ(p.runs[0].size, 14);
  EXPECT_EQ(p.runs[1].text, "");
  EXPECT_EQ(p.runs[2].img, "data:image/png;base64,AAAA");
  EXPECT_EQ(p.runs[2].width, 10);
  EXPECT_EQ(p.runs[2].height, 20);
  const DocBlock& table = r.doc.blocks[2];
  EXPECT_TRUE(table.head);
  EXPECT_EQ(table.widths, (std::vector<std::int64_t>{50, 0, -5}));
  EXPECT_EQ(table.height, 18);
  EXPECT_EQ(table.border, "dashed");
  EXPECT_TRUE(table.center);
  ASSERT_EQ(table.rows.size(), 2u);
  ASSERT_EQ(table.rows[0].size(), 2u);
  EXPECT_EQ(table.rows[0][0].shade, "DDEEFF");
  ASSERT_EQ(table.rows[0][0].paras.size(), 2u);
  EXPECT_EQ(table.rows[0][0].paras[0][0].text, "x");
  EXPECT_TRUE(table.rows[0][0].paras[1].empty());
  EXPECT_TRUE(table.rows[0][1].paras.empty());
  EXPECT_TRUE(table.rows[1].empty());
}

TEST(ReadDocxRequest, TheLastOfTwoSpellingsWinsAndNullIsTheEmptyRequest) {
  auto read = readDocxRequest(R"({"name": "first", "Name": "last", "doc": {"TITLE": "a"}})");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->name, "last");
  EXPECT_EQ(read->doc.title, "a");
  auto empty = readDocxRequest("null");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->name, "");
  EXPECT_TRUE(empty->doc.blocks.empty());
}

TEST(ReadDocxRequest, RefusesWhatIsNotADocument) {
  const char* cases[] = {
      "",
      "[]",
      "\"doc\"",
      R"({"name": 1})",
      R"({"doc": []})",
      R"({"doc": {"blocks": {}}})",
      R"({"doc": {"blocks": "p"}})",
      R"({"doc": {"blocks": [{"runs": "text"}]}})",
      R"({"doc": {"blocks": [{"t": "p", "space": 2.5}]}})",
      R"({"doc": {"blocks": [{"t": "p", "space": 1e1}]}})",
      R"({"doc": {"blocks": [{"t": "p", "runs": [{"size": 12.5}]}]}})",
      R"({"doc": {"blocks": [{"t": "p", "runs": [{"size": "12"}]}]}})",
      R"({"doc": {"blocks": [{"t": "p", "runs": [{"b": 1}]}]}})",
      R"({"doc": {"blocks": [{"t": "p", "runs": [{"text": 5}]}]}})",
      R"({"doc": {"blocks": [{"t": "table", "rows": [{"paras": []}]}]}})",
      R"({"doc": {"blocks": [{"t": "table", "rows": [[[]]]}]}})",
      R"({"doc": {"blocks": [{"t": "table", "widths": [50.5]}]}})",
      R"({"doc": {"blocks": [{"t": "table", "rows": [[{"paras": [{"text": "x"}]}]]}]}})",
      R"({"doc": {"blocks": [{"t": "table", "head": "yes"}]}})",
      R"({"doc": {"title": ["a"]}})",
      R"({"doc": {"blocks": [{"t": "p"}], "extra": [1,]}})",
      R"({"doc": {"blocks": [{"t": "p"}]})",
  };
  for (const char* body : cases) EXPECT_FALSE(readDocxRequest(body).ok()) << body;
}

TEST(ReadDocxRequest, TakesMegabytesOfPictureTextWhole) {
  std::string picture(3 << 20, '\0');
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>(i * 31 % 256);
  std::string img = "data:image/jpeg;base64," + base64Encode(picture);
  auto read =
      readDocxRequest(R"({"doc":{"blocks":[{"t":"p","runs":[{"img":")" + img + R"("}]}]}})");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->doc.blocks.at(0).runs.at(0).img, img);
}

TEST(Base64Decode, OnlyPaddedTextOfTheStandardAlphabet) {
  struct Case {
    const char* text;
    bool ok;
    const char* bytes;
  } cases[] = {
      {"", true, ""},      {"TWFu", true, "Man"},          {"TWE=", true, "Ma"},
      {"TQ==", true, "M"}, {"+/+/", true, "\xfb\xff\xbf"}, {"TQ", false, ""},
      {"TQ=", false, ""},  {"TWFu\n", false, ""},          {"TW\nFu", false, ""},
      {"T=Fu", false, ""}, {"TQ==TQ==", false, ""},        {"-_-_", false, ""},
      {"====", false, ""}, {"TWFu ", false, ""},
  };
  for (const auto& c : cases) {
    auto decoded = base64Decode(c.text);
    EXPECT_EQ(decoded.has_value(), c.ok) << c.text;
    if (c.ok && decoded) {
      EXPECT_EQ(*decoded, c.bytes) << c.text;
    }
  }
}

}  // namespace
}  // namespace kavelin
