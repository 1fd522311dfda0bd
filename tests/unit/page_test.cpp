#include "shell/page.hpp"

#include <gtest/gtest.h>

#include "shell/identity.hpp"
#include "shell/token.hpp"
#include "text/base64.hpp"

namespace kavelin {
namespace {

class FillPage : public ::testing::Test {
 protected:
  void SetUp() override {
    installAssets({
        .PageTemplate = "",
        .KitTemplate = "",
        .DatingScript = "dating()",
        .ContainerScript = "containers()",
        .RawScript = "raw()",
        .XmpScript = "xmp()",
        .CoreScript = "core()",
        .Emblem = "E",
        .Logo = "LG",
        .BaseMarkup = "<m>__EMBLEM__ __TITLE__ __VERSION__ __SIG__</m>",
        .BaseStyle = "css{}",
        .BaseScript = "var TOKEN = \"__TOKEN__\";",
        .SigFooter = "<sig>__EMBLEM__</sig>",
    });
  }
};

TEST_F(FillPage, RunsThreePassesSoInsertedTextsGetFilled) {
  std::string page = fillPage(
      "<html data-app=\"__APPID__\" data-version=\"__VERSION__\">__BASECSS__|__BASEHTML__|"
      "__DATING__|__CONTAINERS__|__RAW__|__XMP__|__CORE__|__BASEJS__|__LOGO__|__DATA__|__PARTS__|__"
      "OTHER__",
      std::nullopt, std::nullopt);
  std::string expected =
      "<html data-app=\"Merovak\" data-version=\"1.0.0\">css{}|"
      "<m>data:image/png;base64,RQ== Kavelin 1.0.0 "
      "<sig>data:image/png;base64,RQ==</sig></m>|dating()|containers()|raw()|xmp()|core()|var "
      "TOKEN = \"" +
      pageToken() + "\";|data:image/png;base64,TEc=|null|null|__OTHER__";
  EXPECT_EQ(page, expected);
}

TEST_F(FillPage, DataAndPartsAreScriptSafeAndNeverScannedAgain) {
  std::string page =
      fillPage("__DATA__ __PARTS__", std::string(R"({"t":"</script>__TOKEN__","l":"a\u2028"})"),
               std::vector<std::string>{"<p>", "__TITLE__", "\xE2\x80\xA9"});
  EXPECT_EQ(page, R"({"t":"\u003c/script>__TOKEN__","l":"a\u2028"} )"
                  R"(["\u003cp\u003e","__TITLE__","\u2029"])");
  EXPECT_EQ(fillPage("__PARTS__", std::nullopt, std::vector<std::string>{}), "[]");
}

TEST_F(FillPage, PlaceholdersOverlappingUnderscoresAreFound) {
  EXPECT_EQ(fillPage("___TITLE___", std::nullopt, std::nullopt), "_Kavelin_");
}

TEST(ScriptSafe, EscapesOnlyWhatCanEndAScript) {
  EXPECT_EQ(scriptSafe("<>&\xE2\x80\xA8\xE2\x80\xA9"), "\\u003c>&\\u2028\\u2029");
}

TEST(Base64, PadsTheLastGroup) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
               {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xFF\xFE\xFD", "//79"}};
  for (const auto& c : cases) EXPECT_EQ(base64Encode(c.in), c.out) << c.in;
}

TEST(Token, IsFortyEightHexDigitsAndNewEachTime) {
  std::string a = newToken(), b = newToken();
  EXPECT_EQ(a.size(), 48u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_EQ(newID().size(), 20u);
  EXPECT_EQ(pageToken(), pageToken());
}

TEST(Token, SameSecretComparesWholeTexts) {
  EXPECT_TRUE(sameSecret("abc", "abc"));
  EXPECT_FALSE(sameSecret("abd", "abc"));
  EXPECT_FALSE(sameSecret("ab", "abc"));
  EXPECT_FALSE(sameSecret("", "abc"));
}

}  // namespace
}  // namespace kavelin
