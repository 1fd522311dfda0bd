#include "text/json.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "store/stored_json.hpp"
#include "text/json_pull.hpp"
#include "text/json_read.hpp"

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

// nlohmann-json is the judge of the reader: its parser in the mode that stops after the first
// value, with a handler that builds nothing.
struct Acceptor : nlohmann::json_sax<nlohmann::json> {
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }
};

bool nlohmannTakesAValue(const std::string& text) {
  Acceptor acceptor;
  return nlohmann::json::sax_parse(text.begin(), text.end(), &acceptor,
                                   nlohmann::json::input_format_t::json, false);
}

// Judges one text against nlohmann: JsonPull accepts it exactly when nlohmann does, and then
// - the span starts after the byte-order mark and white space and is one whole value, which no
//   more bytes (up to four, the most a number grows by) extend to a longer one;
// - the tree is the one nlohmann builds from the span;
// - a record is read from the text exactly when the value is an object or null.
// Returns whether the text was accepted.
bool judged(const std::string& text) {
  bool accepted = nlohmannTakesAValue(text);
  JsonPull pull(text);
  EXPECT_EQ(pull.skip(), accepted) << text;
  auto span = firstJsonValue(text);
  EXPECT_EQ(span.has_value(), accepted) << text;
  if (!accepted || !span) return accepted;

  std::size_t start = static_cast<std::size_t>(span->data() - text.data());
  std::size_t lead = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  EXPECT_EQ(text.find_first_not_of(" \t\n\r", lead), start) << text;
  EXPECT_TRUE(nlohmann::json::accept(*span)) << text;
  for (std::size_t more = 1; more <= 4 && start + span->size() + more <= text.size(); ++more) {
    bool onlySpace =
        text.find_first_not_of(" \t\n\r", start + span->size()) >= start + span->size() + more;
    EXPECT_TRUE(onlySpace || !nlohmann::json::accept(text.substr(start, span->size() + more)))
        << text;
  }

  Json expected = Json::parse(*span);
  Json tree;
  JsonPull values(text);
  EXPECT_TRUE(values.read(tree, 1000)) << text;
  EXPECT_EQ(tree.dump(), expected.dump()) << text;
  EXPECT_EQ(decodeJson(text, {}), expected.is_object() || expected.is_null()) << text;
  return accepted;
}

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
      "[18446744073709551615, 9223372036854775808, -9223372036854775808, -9223372036854775809]",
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
  for (const auto& text : cases) judged(text);
}

// Bodies come from any local process: damaged texts of every shape must be judged as the tree
// reader judges them, spans and values included. A fixed seed keeps a failure repeatable.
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
    accepted += judged(text);
    if (HasFailure()) break;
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

TEST(JsonPull, NumbersAsDoublesAreTheNearestDouble) {
  struct Case {
    const char* json;
    bool ok;
    double value;
  } cases[] = {
      {"2.5", true, 2.5},
      {"-3", true, -3.0},
      {"-9223372036854775808", true, -9223372036854775808.0},
      {"18446744073709551615", true, 18446744073709551615.0},
      {"18446744073709551616", true, 18446744073709551616.0},
      {"1E-400", true, 0.0},
      {"null", true, 7.0},  // leaves the field as it was
      {"1e400", false, 0},
      {"\"1\"", false, 0},
      {"false", false, 0},
  };
  for (const auto& c : cases) {
    double v = 7;
    JsonPull pull(c.json);
    EXPECT_EQ(pull.read(v), c.ok) << c.json;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.json;
    }
  }
}

TEST(StoredJson, OneWholeValueCompactedOrNothing) {
  struct Case {
    std::string file;
    std::optional<std::string> reply;
  } cases[] = {
      {" [1, 2.50, {\"a\" : \"x y\"}]\n", R"([1,2.50,{"a":"x y"}])"},
      {"\xEF\xBB\xBF{\"bom\": \"<b>\"}", R"({"bom":"\u003cb\u003e"})"},
      {std::string(100000, '[') + std::string(100000, ']'),
       std::string(100000, '[') + std::string(100000, ']')},
      {"{\"a\": 1} {\"b\": 2}", std::nullopt},
      {"[1, 2", std::nullopt},
      {"", std::nullopt},
      // A second mark is no white space: passed on, it would spoil the reply around it.
      {"\xEF\xBB\xBF\xEF\xBB\xBF{}", std::nullopt},
  };
  std::filesystem::path file =
      std::filesystem::temp_directory_path() /
      ("kavelin-stored-" + std::to_string(std::random_device()()) + ".json");
  for (const auto& c : cases) {
    std::ofstream(file, std::ios::binary) << c.file;
    EXPECT_EQ(storedJson(file.string()), c.reply) << c.file.substr(0, 40);
  }
  std::filesystem::remove(file);
  EXPECT_EQ(storedJson(file.string()), std::nullopt) << "a missing file";
}

}  // namespace
}  // namespace kavelin
