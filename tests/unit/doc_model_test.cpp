// Reading the document model from a request body: the frame's rules for every JSON body
// (names with or without case, null as empty, integers as integers, the first value only), by
// a reader that takes megabytes of pictures in one pass.
#include <gtest/gtest.h>

#include <string>

#include "docs/doc_model.hpp"
#include "text/base64.hpp"

namespace kavelin {
namespace {

// Feeds JSON text to readDocxRequest and checks the request it yields field by field, then bodies
// that must be refused, then one very large picture, and last base64Decode by itself. Each result
// is tested for success before it is dereferenced, so a refusal stops the test there. The accepted
// bodies show what null becomes in each place, and the refused ones show that one wrong type or
// syntax error, however deep, costs the whole request.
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
  // The null keeps its place as a default block. Were it dropped, the paragraph would move from
  // index 1 to 0.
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
  // A null width reads as 0 and -5 stays as sent. The reader does not judge the range; tableXML
  // gives such columns an equal share.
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
  // A row without cells stays a row here. It is filled to the table's width when written, not when
  // read.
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

// An integer must also be spelled as one: 1e1 is refused although it equals ten. The `[1,]` case
// sits in an unknown member, so skipped values must still be well-formed JSON. The last body lacks
// its final brace.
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

// 3 << 20 is 3,145,728 bytes, a multiple of three, so the base64 text has 4,194,304 characters and
// no padding.
TEST(ReadDocxRequest, TakesMegabytesOfPictureTextWhole) {
  std::string picture(3 << 20, '\0');
  // 31 is odd, so the bytes run through all 256 values before they repeat.
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>(i * 31 % 256);
  std::string img = "data:image/jpeg;base64," + base64Encode(picture);
  auto read =
      readDocxRequest(R"({"doc":{"blocks":[{"t":"p","runs":[{"img":")" + img + R"("}]}]}})");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->doc.blocks.at(0).runs.at(0).img, img);
}

// Expected bytes are compared as a C string, so a case whose result holds a zero byte would need
// an explicit length.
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
    // Testing decoded as well avoids dereferencing an empty optional after a failed expectation.
    if (c.ok && decoded) {
      EXPECT_EQ(*decoded, c.bytes) << c.text;
    }
  }
}

}  // namespace
}  // namespace kavelin
