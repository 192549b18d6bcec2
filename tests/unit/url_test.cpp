#include "platform/url/url.h"

#include <gtest/gtest.h>

#include "platform/url/form_urlencoded.h"

namespace tavrin::url {
namespace {

// One parse: the expected serialisation, or (href null) the expected error.
struct Case {
  std::string input;
  const char* href;
  const char* error = nullptr;
  const char* base = nullptr;
};

void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE("input: " + c.input + (c.base ? std::string(" base: ") + c.base : ""));
    std::optional<Url> base;
    if (c.base != nullptr) {
      auto parsed_base = parse(c.base);
      ASSERT_TRUE(parsed_base.ok()) << parsed_base.error().message;
      base = *parsed_base;
    }
    auto url = parse(c.input, base ? &*base : nullptr);
    if (c.href == nullptr) {
      ASSERT_FALSE(url.ok()) << "parsed as " << url->serialize();
      if (c.error != nullptr) {
        EXPECT_EQ(url.error().message, c.error);
      }
      continue;
    }
    ASSERT_TRUE(url.ok()) << url.error().message;
    EXPECT_EQ(url->serialize(), c.href);
    // A serialisation reads back as itself.
    auto again = parse(url->serialize());
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(again->serialize(), c.href);
  }
}

TEST(UrlParser, SpecialSchemeHosts) {
  check({
      {"HTTP://EXAMPLE.com", "http://example.com/"},
      {"http://ex%41mple.com/", "http://example.com/"},
      {"https://fa\xC3\x9F.ExAmPlE/", "https://xn--fa-hia.example/"},
      {"http://\xEF\xBC\xA7o.com", "http://go.com/"},
      {"http://example\xE3\x80\x82" "com/", "http://example.com/"},
      {"http://example.com./", "http://example.com./"},
      {"http://user:pa ss@host/", "http://user:pa%20ss@host/"},
      {"http://a:b;c@h/", "http://a:b%3Bc@h/"},
      {"http://@host/", "http://host/"},
      {"http://a@b@c/", "http://a%40b@c/"},
      {"http:/\\/example.com/x", "http://example.com/x"},
      {"http:example.com/", "http://example.com/"},
      {"https:////example.com///", "https://example.com///"},
      {"http://a b/", nullptr, "invalid domain character"},
      {"http://a%2Fb/", nullptr, "invalid domain character"},
      {"http://a^b/", nullptr, "invalid domain character"},
      {"http://exa%00mple/", nullptr, "invalid domain character"},
      {"http://ex%zzample/", nullptr, "invalid domain character"},
      {"http://%ff.com/", nullptr, "invalid international domain name"},
      {"http://user@/", nullptr, "empty host"},
      {"http://", nullptr, "empty host"},
      {"http://:80/", nullptr, "empty host"},
  });
}

// Domain to ASCII: ASCII domains without a punycode label are only
// lower-cased; the rest go through UTS #46 with the Standard's options
// (non-transitional, hyphens and DNS lengths unchecked, STD3 rules off),
// and the result must hold no forbidden domain code point.
TEST(UrlParser, DomainToAscii) {
  const std::string long_label(70, 'a');
  const std::string long_href = "http://xn--" + long_label + "-9cg.com/";
  check({
      // The Standard's own examples.
      {"http://\xF0\x9F\x98\x80.com/", "http://xn--e28h.com/"},
      {"https://%e2%98%83/", "https://xn--n3h/"},
      {"http://\xE2\x99\xA5.net", "http://xn--g6h.net/"},
      {"https://EXAMPLE.COM/", "https://example.com/"},
      {"https://example%2Ecom/", "https://example.com/"},
      {"https://0/", "https://0.0.0.0/"},
      {"https://%30/", "https://0.0.0.0/"},
      {"https://0xffffffff/", "https://255.255.255.255/"},
      {"https://[0:0::1]/", "https://[::1]/"},
      {"https://%EF%BF%BD", nullptr, "invalid international domain name"},
      {"https://example.255/", nullptr, "invalid IPv4 address"},
      {"https://example^example/", nullptr, "invalid domain character"},
      // Labels that UTS #46 maps: case, full-width forms and dots, ignored
      // code points.
      {"http://B\xC3\xBC" "cher.example/", "http://xn--bcher-kva.example/"},
      {"http://\xC3\x89XAMPLE.com/", "http://xn--xample-9ua.com/"},
      {"http://\xEF\xBC\xA7\xEF\xBC\xAF\xEF\xBC\x8E" "com/", "http://go.com/"},
      {"http://a\xEF\xBD\xA1" "b\xE3\x80\x82" "c/", "http://a.b.c/"},
      {"http://ex\xC2\xAD" "ample.com/", "http://example.com/"},
      {"http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.0.0.1/", "http://127.0.0.1/"},
      // Punycode labels are checked, whatever their case.
      {"http://xn--e28h.com/", "http://xn--e28h.com/"},
      {"http://XN--E28H.COM/", "http://xn--e28h.com/"},
      {"http://a.xN--zca.b/", "http://a.xn--zca.b/"},
      {"http://xn--/", nullptr, "invalid international domain name"},
      {"http://xn--a.com/", nullptr, "invalid international domain name"},
      {"http://xn--ab--c.com/", nullptr, "invalid international domain name"},
      // Hyphens and lengths are not the URL's business.
      {"http://-x-.com/", "http://-x-.com/"},
      {"http://ab--c.com/", "http://ab--c.com/"},
      {"http://-\xC3\xA9-.com/", "http://xn-----bja.com/"},
      {"http://a..\xC3\xA9/", "http://a..xn--9ca/"},
      {"http://\xC3\xA9" + long_label + ".com/", long_href.c_str()},
      // Failures.
      {"http://\xC2\xAD/", nullptr, "empty host"},
      {"http://\xC3\xA9<b/", nullptr, "invalid domain character"},
      {"http://\xC3\xA9%25b/", nullptr, "invalid domain character"},
      {"http://\xC2\xA0.com/", nullptr, "invalid domain character"},
      {"http://a\xE2\x84\x80" "b/", nullptr, "invalid domain character"},
      {"http://a\xD7\x90/", nullptr, "invalid international domain name"},
      {"http://a\xE2\x80\x8D" "b/", nullptr, "invalid international domain name"},
      {"http://\xCC\x81x/", nullptr, "invalid international domain name"},
      {"http://\xD7\x90\xD7\x91/", "http://xn--4dbc/"},
  });
}

TEST(UrlParser, Ports) {
  check({
      {"http://h:80/", "http://h/"},
      {"http://h:0080/", "http://h/"},
      {"https://h:80/", "https://h:80/"},
      {"ws://h:80/", "ws://h/"},
      {"wss://h:443", "wss://h/"},
      {"ftp://h:21/", "ftp://h/"},
      {"sc://h:80/", "sc://h:80/"},
      {"http://h:/", "http://h/"},
      {"http://h:65535/", "http://h:65535/"},
      {"http://h:65536/", nullptr, "invalid port number"},
      {"http://h:99999999999999999999/", nullptr, "invalid port number"},
      {"http://h:8a/", nullptr, "invalid port number"},
  });
}

TEST(UrlParser, Ipv4NumberForms) {
  check({
      {"http://127.0.0.1/", "http://127.0.0.1/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://0X7F.0.0.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://0177.0.0.1/", "http://127.0.0.1/"},
      {"http://127.1/", "http://127.0.0.1/"},
      {"http://1.0x100/", "http://1.0.1.0/"},
      {"http://127.0.0.1./", "http://127.0.0.1/"},
      {"http://0x/", "http://0.0.0.0/"},
      {"http://%30%78%37%66.1/", "http://127.0.0.1/"},
      {"http://4294967295/", "http://255.255.255.255/"},
      {"http://1.2.3.4.foo/", "http://1.2.3.4.foo/"},
      {"http://0x1g/", "http://0x1g/"},
      {"sc://0x7f.1/", "sc://0x7f.1/"},
      {"http://4294967296/", nullptr, "invalid IPv4 address"},
      {"http://99999999999999999999999/", nullptr, "invalid IPv4 address"},
      {"http://1.2.3.256/", nullptr, "invalid IPv4 address"},
      {"http://256.1/", nullptr, "invalid IPv4 address"},
      {"http://1.2.3.4.5/", nullptr, "invalid IPv4 address"},
      {"http://09/", nullptr, "invalid IPv4 address"},
      {"http://foo.1/", nullptr, "invalid IPv4 address"},
      {"http://foo.0x/", nullptr, "invalid IPv4 address"},
  });
}

TEST(UrlParser, Ipv6) {
  check({
      {"http://[::1]/", "http://[::1]/"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"http://[ABCD::]/", "http://[abcd::]/"},
      {"http://[1:0:0:2::3:0]/", "http://[1::2:0:0:3:0]/"},
      {"http://[0:1:0:1:0:1:0:1]/", "http://[0:1:0:1:0:1:0:1]/"},
      {"http://[::ffff:127.0.0.1]:8080/", "http://[::ffff:7f00:1]:8080/"},
      {"http://[1:2:3:4:5:6:7:8]/", "http://[1:2:3:4:5:6:7:8]/"},
      {"sc://[::1]/", "sc://[::1]/"},
      {"file://[1::8]/x", "file://[1::8]/x"},
      {"http://[1:2:3:4:5:6:7:8:9]/", nullptr, "invalid IPv6 address"},
      {"http://[::1::]/", nullptr, "invalid IPv6 address"},
      {"http://[:1]/", nullptr, "invalid IPv6 address"},
      {"http://[1:]/", nullptr, "invalid IPv6 address"},
      {"http://[12345::]/", nullptr, "invalid IPv6 address"},
      {"http://[::1.2.3.]/", nullptr, "invalid IPv6 address"},
      {"http://[::1.2.3.4x]/", nullptr, "invalid IPv6 address"},
      {"http://[::01.2.3.4]/", nullptr, "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:1.2.3.4]/", nullptr, "invalid IPv6 address"},
      {"http://[::1/", nullptr, "invalid IPv6 address"},
      {"http://[g::]/", nullptr, "invalid IPv6 address"},
  });
}

TEST(UrlParser, PercentEncodingByComponent) {
  check({
      {"http://h/a b/%zz/\xC3\xA9", "http://h/a%20b/%zz/%C3%A9"},
      {"http://h/\"<>`{}|", "http://h/%22%3C%3E%60%7B%7D|"},
      {"http://h/?q='x y\"", "http://h/?q=%27x%20y%22"},
      {"sc://h/?q='x", "sc://h/?q='x"},
      {"http://h/?a#b c`<", "http://h/?a#b%20c%60%3C"},
      {"http://h/\x7F", "http://h/%7F"},
      {"http://h/\xFF", "http://h/%EF%BF%BD"},
      {" \x01http://h/ \x1F", "http://h/"},
      {"ht\ttp://h/a\nb\r", "http://h/ab"},
  });
}

TEST(UrlParser, DotSegments) {
  check({
      {"http://h/a/b/../c/./d", "http://h/a/c/d"},
      {"http://h/a/..", "http://h/"},
      {"http://h/a/.", "http://h/a/"},
      {"http://h/../../x", "http://h/x"},
      {"http://h/a/%2e%2E/x", "http://h/x"},
      {"http://h/a/.%2e", "http://h/"},
      {"http://h/a/%2e/b", "http://h/a/b"},
      {"http://h/a/...", "http://h/a/..."},
      {"http://h/a\\..\\b", "http://h/b"},
      {"sc://h/a\\..\\b", "sc://h/a\\..\\b"},
      {"sc:/a/../b", "sc:/b"},
      {"http://h/a?../b", "http://h/a?../b"},
  });
}

TEST(UrlParser, RelativeReferences) {
  const char* base = "http://h/a/b?q#f";
  check({
      {"c", "http://h/a/c", nullptr, base},
      {"../c", "http://h/c", nullptr, base},
      {"/c", "http://h/c", nullptr, base},
      {"?x", "http://h/a/b?x", nullptr, base},
      {"#y", "http://h/a/b?q#y", nullptr, base},
      {"", "http://h/a/b?q", nullptr, base},
      {"//other/x", "http://other/x", nullptr, base},
      {"\\\\x\\y", "http://x/y", nullptr, base},
      {"http:c", "http://h/a/c", nullptr, base},
      {"https:c", "https://c/", nullptr, base},
      {"#f", "sc:opaque#f", nullptr, "sc:opaque"},
      {"x", nullptr, "relative URL with a cannot-be-a-base base", "sc:opaque"},
      {"x", nullptr, "relative URL without a base"},
      {"/a", nullptr, "relative URL without a base"},
      {"", nullptr, "relative URL without a base"},
      {"1http://h/", nullptr, "relative URL without a base"},
  });
}

TEST(UrlParser, NonSpecialSchemesAndOpaquePaths) {
  check({
      {"mailto:User@Example.com", "mailto:User@Example.com"},
      {"javascript:alert(1)", "javascript:alert(1)"},
      {"data:text/plain,a b", "data:text/plain,a b"},
      {"sc:\xC3\xA9\x01x", "sc:%C3%A9%01x"},
      {"sc:", "sc:"},
      {"sc://", "sc://"},
      {"sc:///x", "sc:///x"},
      {"sc://H/x", "sc://H/x"},
      {"sc://h%20x/", "sc://h%20x/"},
      {"sc://\xC3\xA9/", "sc://%C3%A9/"},
      {"web+demo:/.//not-a-host/", "web+demo:/.//not-a-host/"},
      {"web+demo:/..//p", "web+demo:/.//p"},
      // A space that ends the path right before a query or fragment is
      // escaped; others stay.
      {"data:space ?query", "data:space%20?query"},
      {"sc:space #fragment", "sc:space%20#fragment"},
      {"sc:two  ?x", "sc:two %20?x"},
      {"sc:in side", "sc:in side"},
      {"sc:end ", "sc:end"},
      {"sc://h x/", nullptr, "invalid domain character"},
      {"sc://:1/", nullptr, "empty host"},
  });
}

TEST(UrlParser, FileUrls) {
  check({
      {"file:///C:/x/../..", "file:///C:/"},
      {"file://localhost/x", "file:///x"},
      {"file://HOST/x", "file://host/x"},
      {"file:c:\\x", "file:///c:/x"},
      {"file:///C|/x", "file:///C:/x"},
      {"file://C|/x", "file:///C:/x"},
      {"file:x", "file:///x"},
      {"file:", "file:///"},
      {"/x", "file:///C:/x", nullptr, "file:///C:/a/b"},
      {"..", "file:///C:/", nullptr, "file:///C:/a/b"},
      {"?q", "file:///C:/a/b?q", nullptr, "file:///C:/a/b"},
      {"file://a%20b/", nullptr, "invalid domain character"},
  });
}

TEST(UrlParser, ComponentsOfAFullUrl) {
  auto url = parse("https://us%65r:p@ss@[::1]:8443/p/q?x=1#frag");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "us%65r");
  EXPECT_EQ(url->password, "p%40ss");
  EXPECT_EQ(url->host_kind, HostKind::ipv6);
  EXPECT_EQ(url->host, "[::1]");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, "/p/q");
  EXPECT_EQ(url->query, "x=1");
  EXPECT_EQ(url->fragment, "frag");
  EXPECT_EQ(url->serialize(true), "https://us%65r:p%40ss@[::1]:8443/p/q?x=1");

  struct Kind {
    const char* input;
    HostKind kind;
    std::optional<std::uint16_t> port;
  } kinds[] = {
      {"http://1.2.3.4/", HostKind::ipv4, 80},   {"http://example.com/", HostKind::domain, 80},
      {"sc://Example/", HostKind::opaque, {}},  {"file:///x", HostKind::empty, {}},
      {"mailto:a@b", HostKind::none, {}},        {"wss://h/", HostKind::domain, 443},
  };
  for (const auto& k : kinds) {
    auto parsed = parse(k.input);
    ASSERT_TRUE(parsed.ok()) << k.input;
    EXPECT_EQ(parsed->host_kind, k.kind) << k.input;
    EXPECT_EQ(parsed->port_or_default(), k.port) << k.input;
  }
  EXPECT_TRUE(parse("mailto:a@b")->opaque_path);
  EXPECT_FALSE(parse("sc:/a")->opaque_path);
}

TEST(FormUrlencoded, SplitsDecodesAndKeepsOrder) {
  const FormPairs expected = {
      {"code", "a b"}, {"state", ""}, {"k", "v=w"}, {"", "x"}, {"\xC3\xA9", "\xEF\xBF\xBD"},
      {"p", "%zz%4"}, {"code", "+"},
  };
  EXPECT_EQ(parse_form_urlencoded("code=a+b&&state&k=v=w&=x&%C3%A9=%FF&p=%zz%4&code=%2B&"), expected);
  EXPECT_TRUE(parse_form_urlencoded("").empty());
  EXPECT_TRUE(parse_form_urlencoded("&&").empty());
}

}  // namespace
}  // namespace tavrin::url
