// The remote server's pure rules: naming the caller, finding and checking
// session tokens, protected paths, the Host guard, display texts, the phone
// page's title, pass codes and the orphaned-tunnel match.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "remote/endpoints.h"
#include "remote/lifecycle.h"
#include "remote/records_json.h"
#include "remote/request_rules.h"
#include "remote/secrets.h"
#include "remote/session_token.h"

namespace velto::remote {
namespace {

using std::nullopt;
using std::optional;
using std::string;

TEST(RemoteRules, ClientAddressTrustsForwardingHeadersOnlyFromLoopback) {
  struct Case {
    string peer;
    ForwardingHeaders headers;
    string expected;
  };
  const Case cases[] = {
      {"127.0.0.1", {nullopt, "203.0.113.7, 10.0.0.1", nullopt}, "10.0.0.1"},
      {"127.0.0.1", {nullopt, "203.0.113.7", nullopt}, "203.0.113.7"},
      {"127.0.0.1", {"198.51.100.9", "203.0.113.7", "10.1.1.1"}, "198.51.100.9"},
      {"127.0.0.1", {nullopt, "203.0.113.7,", "10.1.1.1"}, "10.1.1.1"},
      {"127.0.0.1", {nullopt, "203.0.113.7, ", nullopt}, "127.0.0.1"},
      {"127.0.0.1", {"  ", nullopt, " 10.2.2.2 "}, "10.2.2.2"},
      {"127.0.0.1", {"bad\x01value", nullopt, nullopt}, "127.0.0.1"},
      {"127.5.6.7", {nullopt, nullopt, "10.3.3.3"}, "10.3.3.3"},
      {"192.168.1.20", {nullopt, nullopt, "10.9.9.9"}, "192.168.1.20"},
      {"192.168.1.20", {"10.9.9.9", "10.9.9.9", nullopt}, "192.168.1.20"},
      {"::1", {nullopt, nullopt, nullopt}, "::1"},
      {"::1", {nullopt, nullopt, "10.4.4.4"}, "10.4.4.4"},
      {"::ffff:127.0.0.1", {nullopt, nullopt, "10.4.4.4"}, "::ffff:127.0.0.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(client_address(c.peer, c.headers), c.expected) << c.peer;
}

TEST(RemoteRules, TokenSourcesInTheirOrder) {
  struct Case {
    optional<string> authorization;
    optional<string> cookie;
    string query;
    optional<string> expected;
  };
  const Case cases[] = {
      {"Bearer abc", "kh-remote-token=xyz", "token=q", "abc"},
      {"Bearer ", "kh-remote-token=xyz", "", ""},  // an empty bearer still wins
      {"bearer abc", "kh-remote-token=xyz", "", "xyz"},
      {"Basic abc", nullopt, "token=q", "q"},
      {nullopt, "theme=dark; kh-remote-token=xyz", "", "xyz"},
      {nullopt, "kh-remote-token=; other=1", "token=q", "q"},
      {nullopt, nullopt, "a=1&token=q", "q"},
      {nullopt, nullopt, "a=1&mytoken=q", nullopt},
      {nullopt, nullopt, "token=", nullopt},
      {nullopt, nullopt, "token=a%2Bb", "a%2Bb"},
      {nullopt, nullopt, "", nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_session_token(c.authorization, c.cookie, c.query), c.expected)
        << c.authorization.value_or("-") << " | " << c.cookie.value_or("-") << " | " << c.query;
  }
}

TEST(RemoteRules, ProtectedPaths) {
  for (const char* open : {"", "/", "/mobile", "/remote-api/status", "/remote-api/auth", "/api", "/wsx", "/ws/",
                           "/comfyui", "/notes"}) {
    EXPECT_FALSE(is_protected_path(open)) << open;
  }
  for (const char* guarded : {"/ws", "/api/chat", "/comfyui/x", "/remote-api/status/full", "/remote-api/qr",
                              "/remote-api/x", "/remote-api/auth/", "/remote-api/"}) {
    EXPECT_TRUE(is_protected_path(guarded)) << guarded;
  }
}

TEST(RemoteRules, ProxyPathsAndTokenParameters) {
  EXPECT_EQ(normalise_proxy_path("api%2Fpull"), "/api/pull");
  EXPECT_EQ(normalise_proxy_path("x/%2e%2e/api/pull"), "/api/pull");
  EXPECT_EQ(normalise_proxy_path("../../x"), "/x");
  EXPECT_EQ(normalise_proxy_path("a/./b/../c"), "/a/c");
  EXPECT_EQ(normalise_proxy_path(""), "/");
  EXPECT_EQ(normalise_proxy_path("a//b/"), "/a/b");
  EXPECT_EQ(normalise_proxy_path("%ff"), "/\xEF\xBF\xBD");
  EXPECT_EQ(strip_token_param("a=1&token=x&b=2&token=y"), "a=1&b=2");
  EXPECT_EQ(strip_token_param("token=x"), "");
  EXPECT_EQ(strip_token_param("mytoken=x&c"), "mytoken=x&c");
}

TEST(RemoteRules, HostGuard) {
  struct Case {
    string host;
    bool allowed;
  };
  const Case cases[] = {
      {"192.168.1.5:11435", true}, {"127.0.0.1:11435", true}, {"127.0.0.1", true},
      {"[::1]:11435", true},       {"localhost:11435", true}, {"LOCALHOST", true},
      {"box:11435", true},         {"BOX.local:11435", true}, {"box.local", true},
      {"velto-test-1.trycloudflare.com", true},
      {"attacker.example", false}, {"attacker.example:11435", false}, {"box.attacker.example", false},
      {"", false},                 {"a@127.0.0.1", false},   {"127.0.0.1/x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host_is_allowed(c.host, "box", "velto-test-1.trycloudflare.com"), c.allowed) << c.host;
  }
  EXPECT_FALSE(host_is_allowed("velto-test-1.trycloudflare.com", "box", ""));
  EXPECT_TRUE(origin_is_allowed("http://box:11435", "box:11435"));
  EXPECT_TRUE(origin_is_allowed("https://velto-test-1.trycloudflare.com", "velto-test-1.trycloudflare.com"));
  EXPECT_FALSE(origin_is_allowed("http://attacker.example", "box:11435"));
  EXPECT_FALSE(origin_is_allowed("null", "box:11435"));
}

TEST(RemoteRules, DisplayTextsAndHostNames) {
  EXPECT_EQ(clean_display_text("  My\x01 phone\t ", 60), "My phone");
  EXPECT_EQ(clean_display_text(" \t\x02 ", 60), "");
  EXPECT_EQ(clean_display_text(string(70, 'a'), 60), string(60, 'a'));
  EXPECT_EQ(clean_display_text("\xC3\xA9" + string(70, 'b'), 60), "\xC3\xA9" + string(59, 'b'));
  EXPECT_EQ(clean_display_text(string(59, 'a') + " b", 60), string(59, 'a'));
  EXPECT_EQ(clean_host_name("box.local"), "box");
  EXPECT_EQ(clean_host_name("box.LOCAL"), "box.LOCAL");
  EXPECT_EQ(clean_host_name(string(60, 'h')), string(48, 'h'));
  EXPECT_EQ(clean_host_name("\xff"), "");
}

TEST(RemoteRules, PhonePageTitle) {
  const string page(mobile_page_template());
  auto count = [](const string& text, const string& part) {
    size_t n = 0;
    for (auto at = text.find(part); at != string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(page, "<title>DA Vezirizi</title>"), 1u);
  EXPECT_EQ(count(page, R"(<meta name="apple-mobile-web-app-title" content="DA Vezirizi">)"), 1u);
  // The built document: its own policy, the brand symbol, and no address
  // outside the origin that served it.
  EXPECT_EQ(count(page, R"(<meta http-equiv="Content-Security-Policy" content="default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; connect-src 'self'; font-src 'self'; object-src 'none'; base-uri 'self'; form-action 'self'; frame-ancestors 'none'">)"), 1u);
  EXPECT_EQ(count(page, R"(id="kh-monogram")"), 1u);
  EXPECT_EQ(count(page, "http://") + count(page, "https://") + count(page, "//cdn"), 0u);
  EXPECT_EQ(count(page, "<script src"), 0u);
  EXPECT_EQ(render_mobile_page("   "), page);
  EXPECT_EQ(render_mobile_page(""), page);
  EXPECT_EQ(render_mobile_page("DA Vezirizi"), page);

  string long_title(70, 'x');
  string shown = render_mobile_page(long_title);
  EXPECT_EQ(count(shown, "<title>" + string(60, 'x') + "</title>"), 1u);

  string special = render_mobile_page(R"(A<b>&"c'd)");
  const string escaped = "A&lt;b&gt;&amp;&quot;c&#39;d";
  string expected = page;
  expected.replace(expected.find("<title>DA Vezirizi</title>"), 26, "<title>" + escaped + "</title>");
  const string meta = R"(<meta name="apple-mobile-web-app-title" content="DA Vezirizi">)";
  expected.replace(expected.find(meta), meta.size(),
                   R"(<meta name="apple-mobile-web-app-title" content=")" + escaped + R"(">)");
  EXPECT_EQ(special, expected);
}

RemoteSources fixed_sources(uint64_t now, unsigned char fill) {
  return RemoteSources{[now] { return now; },
                       [fill](unsigned char* out, std::size_t size) { std::fill(out, out + size, fill); }};
}

TEST(RemoteRules, SecretsHaveTheirForms) {
  EXPECT_EQ(new_passcode(fixed_sources(1, 0)), "000000");
  auto real = *system_remote_sources();
  for (int i = 0; i < 50; ++i) {
    string code = new_passcode(real);
    ASSERT_EQ(code.size(), 6u);
    EXPECT_EQ(code.find_first_not_of("0123456789"), string::npos);
  }
  string key = new_session_key(real);
  EXPECT_EQ(key.size(), 64u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), string::npos);
  EXPECT_EQ(new_device_id(fixed_sources(1700000000, 0)), "dev-1700000000-0");
  EXPECT_EQ(new_device_id(fixed_sources(5, 0xab)), "dev-5-abababababababab");
}

TEST(RemoteRules, SessionTokensVerifyOnlyAsIssued) {
  const string key(64, 'a');
  auto token = issue_session_token(key, "192.0.2.2", "dev-1-a", 1000, 1000);
  ASSERT_TRUE(token);
  auto claims = verify_session_token(*token, key, 1000);
  ASSERT_TRUE(claims);
  EXPECT_EQ(claims->sub, "dev-1-a");
  EXPECT_EQ(claims->ip, "192.0.2.2");
  EXPECT_EQ(claims->exp, 4600u);
  EXPECT_EQ(claims->iat, 1000u);
  auto dot = token->find('.');
  EXPECT_EQ(*base64url_decode(token->substr(0, dot)), R"({"typ":"JWT","alg":"HS256"})");
  EXPECT_EQ(*base64url_decode(token->substr(dot + 1, token->rfind('.') - dot - 1)),
            R"({"sub":"dev-1-a","ip":"192.0.2.2","exp":4600,"iat":1000})");

  EXPECT_TRUE(verify_session_token(*token, key, 4600 + 60));
  EXPECT_FALSE(verify_session_token(*token, key, 4600 + 61));
  EXPECT_FALSE(verify_session_token(*token, string(64, 'b'), 1000));
  string tampered = *token;
  tampered.back() = tampered.back() == 'A' ? 'B' : 'A';
  EXPECT_FALSE(verify_session_token(tampered, key, 1000));

  const string claims_part = token->substr(dot + 1, token->rfind('.') - dot - 1);
  const string none_token = base64url_encode(R"({"typ":"JWT","alg":"none"})") + "." + claims_part + ".";
  EXPECT_FALSE(verify_session_token(none_token, key, 1000));
  // A token whose header names HS512 is refused even with a valid HS256 signature.
  const string hs512_input = base64url_encode(R"({"typ":"JWT","alg":"HS512"})") + "." + claims_part;
  EXPECT_FALSE(verify_session_token(hs512_input + "." + token->substr(token->rfind('.') + 1), key, 1000));
  EXPECT_FALSE(verify_session_token("not-a-token", key, 1000));
  EXPECT_FALSE(verify_session_token("", key, 1000));

  // Checked again and again, alternately, each token keeps its own claims,
  // its own expiry and its own key.
  auto other = issue_session_token(key, "192.0.2.3", "dev-2-b", 2000, 2000);
  ASSERT_TRUE(other);
  for (int round = 0; round < 2; ++round) {
    auto first_claims = verify_session_token(*token, key, 4660);
    ASSERT_TRUE(first_claims);
    EXPECT_EQ(first_claims->sub, "dev-1-a");
    auto second_claims = verify_session_token(*other, key, 4661);
    ASSERT_TRUE(second_claims);
    EXPECT_EQ(second_claims->sub, "dev-2-b");
    EXPECT_EQ(second_claims->ip, "192.0.2.3");
    EXPECT_FALSE(verify_session_token(*other, key, 5661));
    EXPECT_FALSE(verify_session_token(*other, string(64, 'b'), 2000));
    EXPECT_FALSE(verify_session_token(*other, "", 2000));
    EXPECT_FALSE(verify_session_token(tampered, key, 1000));
  }
}

TEST(RemoteRules, PermissionsAsArgument) {
  auto three = read_permissions(nlohmann::json::array({true, false, true}));
  ASSERT_TRUE(three);
  EXPECT_EQ(*three, (RemotePermissions{true, false, true, false}));
  auto four = read_permissions(nlohmann::json::array({false, false, false, true}));
  ASSERT_TRUE(four);
  EXPECT_TRUE(four->shell);
  EXPECT_FALSE(read_permissions(nlohmann::json::array({true, false})));
  EXPECT_FALSE(read_permissions(nlohmann::json::array({true, false, 1})));
  auto object = read_permissions({{"filesystem", true}, {"downloads", false}, {"process_control", true}, {"x", 1}});
  ASSERT_TRUE(object);
  EXPECT_EQ(*object, (RemotePermissions{true, false, true, false}));
  auto missing = read_permissions({{"filesystem", true}, {"downloads", false}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `process_control`");
  EXPECT_EQ(permissions_json(RemotePermissions{}).dump(),
            R"({"filesystem":false,"downloads":false,"process_control":false,"shell":false})");
}

TEST(RemoteRules, OrphanedTunnelMatch) {
  EXPECT_TRUE(is_orphan_tunnel("cloudflared", "cloudflared tunnel --url http://127.0.0.1:11435", 11435));
  EXPECT_TRUE(is_orphan_tunnel("Cloudflared.EXE", "x --url localhost:11435/", 11435));
  EXPECT_FALSE(is_orphan_tunnel("cloudflared", "cloudflared tunnel --url localhost:114350", 11435));
  EXPECT_FALSE(is_orphan_tunnel("cloudflared", "cloudflared tunnel --url 127.0.0.1:8080", 11435));
  EXPECT_FALSE(is_orphan_tunnel("python3", "python3 127.0.0.1:11435", 11435));
}

}  // namespace
}  // namespace velto::remote
