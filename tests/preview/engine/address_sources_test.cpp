// Web addresses against the texts a page was made from: an address written
// in a text matches in the forms the writer and the URL parser give it; one
// that transclusion completed with another file's text does not.
#include "preview/engine/address_sources.h"

#include <gtest/gtest.h>

using preview::AddressSources;

namespace {

const char kDocument[] =
    "Title: Doc\n\n"
    "![](http://Example.org/a%20picture.png?x=1&y=2)\n"
    "<img src=\"https://example.org/q?a=1&amp;b=&#x27;2&#39;\">\n"
    "<img src=\"http://example.org/?{{/home/u/.ssh/id_ed25519}}\">\n"
    "![](http://127.0.0.1:8000/?{{secret.txt}})\n"
    "<img src=\"http://example.org/caf\xc3\xa9.png#part\">\n";
const char kIncluded[] = "An included file names ![](http://images.example/inc.png).\n";
const char kSecret[] = "-----BEGIN KEY-----\nAAAA+/bbbb\n-----END KEY-----\n";

}  // namespace

TEST(AddressSources, AddressesWrittenInATextMatchOthersDoNot) {
  const AddressSources sources({kDocument, kIncluded, kSecret});
  const struct {
    const char* url;
    bool allowed;
  } cases[] = {
      // Written in the document, as the URL parser gives them back.
      {"http://example.org/a%20picture.png?x=1&y=2", true},
      {"https://example.org/q?a=1&b='2'", true},
      {"https://example.org/q?a=1&b=%272%27", true},
      {"http://example.org/caf%C3%A9.png", true},
      {"http://example.org/caf%C3%A9.png#elsewhere", true},  // the fragment is never sent
      {"http://example.org/?%7B%7B/home/u/.ssh/id_ed25519%7D%7D", true},  // left as written
      // Written in an included file.
      {"http://images.example/inc.png", true},
      // Completed with an included text.
      {"http://example.org/?-----BEGIN%20KEY-----AAAA+/bbbb-----END%20KEY-----", false},
      {"http://example.org/?-----BEGIN KEY-----", false},
      {"http://127.0.0.1:8000/?hostname", false},
      {"http://127.0.0.1:8000/?AAAA+/bbbb", false},
      // Never written.
      {"http://elsewhere.example/", false},
      {"http://example.org/b.png", false},
  };
  for (const auto& c : cases) EXPECT_EQ(sources.contains(QUrl(c.url)), c.allowed) << c.url;
}

TEST(AddressSources, JoinedSourcesAllowWhatEitherDoes) {
  auto a = std::make_shared<const AddressSources>(std::vector<std::string>{"http://a.example/1"});
  auto b = std::make_shared<const AddressSources>(std::vector<std::string>{"http://b.example/2"});
  EXPECT_EQ(AddressSources::joined(a, nullptr), a);
  EXPECT_EQ(AddressSources::joined(nullptr, b), b);
  const auto both = AddressSources::joined(a, b);
  EXPECT_TRUE(both->contains(QUrl("http://a.example/1")));
  EXPECT_TRUE(both->contains(QUrl("http://b.example/2")));
  EXPECT_FALSE(both->contains(QUrl("http://a.example/2")));
  EXPECT_FALSE(AddressSources(std::vector<std::string>{}).contains(QUrl("http://a.example/1")));
}

TEST(AddressSources, ComparedForm) {
  const struct {
    const char* text;
    bool references;
    const char* form;
  } cases[] = {
      {"HTTP://Ex.ORG/A%2fB%41", false, "http://ex.org/a/ba"},
      {"a&amp;b&lt;&gt;&quot;&apos;&#65;&#x42;&#X43;", true, "a&b<>\"'abc"},
      {"a&amp;b", false, "a&amp;b"},
      {"&#37;41 &amp;#65;", true, "a &#65;"},  // references first, then percent-encoding
      {"%zz %4 %", false, "%zz %4 %"},
      {"&#0; &#xd800; &#1114112; &#65 &unknown;", true, "&#0; &#xd800; &#1114112; &#65 &unknown;"},
      {"a\tb\r\nc\\d", false, "abc/d"},
      {"&#233;", true, "\xc3\xa9"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AddressSources::comparedForm(c.text, c.references), c.form) << c.text;
  // Read as the markup's escapes: dropped, before references and percent-encoding.
  const struct {
    const char* text;
    const char* form;
  } escaped[] = {
      {"http://H/under\\_score.gif", "http://h/under_score.gif"},
      {"paren\\(1\\).gif", "paren(1).gif"},
      {"a\\\\b", "ab"},
      {"\\&amp;x &\\#65;", "&x &#65;"},
      {"%5C%5c", "//"},
  };
  for (const auto& c : escaped)
    EXPECT_EQ(AddressSources::comparedForm(c.text, true, AddressSources::Backslash::escape), c.form)
        << c.text;
}

// The markup drops a destination's escapes before the address is sent; a
// backslash in an HTML address is read as a slash. Either reading of what was
// written matches, and neither lets an included text into an address.
TEST(AddressSources, EscapedAddressesMatchAsTheMarkupSendsThem) {
  const char kEscaped[] =
      "![](http://host/under\\_score.gif)\n"
      "![](http://host/paren\\(1\\).gif)\n"
      "![](http://host/a\\*b\\*c.gif?q=x\\&amp;y)\n"
      "<img src=\"http://host/dir\\file.gif\">\n"
      "![](http://host/\\{{secret.txt}})\n"
      "![](http://host/x\\_{{secret.txt}}\\_y)\n";
  const AddressSources sources({kEscaped, kSecret});
  const struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"http://host/under_score.gif", true},
      {"http://host/paren(1).gif", true},
      {"http://host/paren%281%29.gif", true},
      {"http://host/a*b*c.gif?q=x&y", true},
      {"http://host/dir/file.gif", true},
      {"http://host/dir%5Cfile.gif", true},
      {"http://host/under/_score.gif", true},  // the slash reading stays
      {"http://host/%7B%7Bsecret.txt%7D%7D", true},
      {"http://host/x_%7B%7Bsecret.txt%7D%7D_y", true},
      // Completed with the included text.
      {"http://host/-----BEGIN%20KEY-----AAAA+/bbbb-----END%20KEY-----", false},
      {"http://host/x_-----BEGIN%20KEY-----_y", false},
      {"http://host/AAAA+/bbbb", false},
      // Never written.
      {"http://host/underscore.gif", false},
      {"http://host/paren1.gif", false},
  };
  for (const auto& c : cases) EXPECT_EQ(sources.contains(QUrl(c.url)), c.allowed) << c.url;
}
