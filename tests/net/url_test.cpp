#include "net/url.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "support/temp_env.h"

namespace velto::net {
namespace {

using nlohmann::json;

struct Row {
  Row(const char* i, std::optional<std::string> b = std::nullopt) : input(i), base(std::move(b)) {}
  std::string input;
  std::optional<std::string> base = std::nullopt;
};

// Every row goes through our parser and through Node's URL; the verdict,
// scheme, host and port must agree.
const std::vector<Row> kRows = {
    {"http://127.1/"}, {"http://0x7f.1/"}, {"http://2130706433/"}, {"http://017700000001/"},
    {"http://0x/"}, {"http://1.2.3.4.5/"}, {"http://256.0.0.1/"}, {"http://foo.0x10/"},
    {"http://127.0.0.1./"}, {"http://0177.0.0.1/"}, {"http://0x7f.0.0.0x1/"},
    {"http://08.0.0.1/"}, {"http://1.2.3.256/"}, {"http://1.65536/"}, {"http://1.2.65535/"},
    {"http://4294967295/"}, {"http://4294967296/"}, {"http://1..2/"},
    {"http://[::ffff:127.0.0.1]/"}, {"http://[::1]:8080/"}, {"http://[FE80::1]/"},
    {"http://[::]/"}, {"http://[1:2:3:4:5:6:7:8]/"}, {"http://[1:0:0:2:0:0:0:3]/"},
    {"http://[1:2:3:4:5:6:7:8:9]/"}, {"http://[::1/"}, {"http://[fd00:ec2::254]/"},
    {"http://[::ffff:1.2.3]/"}, {"http://[1::2::3]/"},
    {"http://LOCALHOST:11434/api"}, {"http://bücher.example/"}, {"http://xn--bcher-kva.example/"},
    {"http://%31%32%37.0.0.1/"}, {"http://user:pw@127.0.0.1/"}, {"http:\\\\127.0.0.1\\"},
    {"http://h:0/"}, {"http://h:65535/"}, {"http://h:65536/"}, {"http://h:80/"},
    {"https://h:443/"}, {"http://h:8a/"}, {"http://h:/"},
    {"localhost:11434"}, {"ftp://localhost/"}, {"file:///etc/passwd"}, {"file://localhost/x"},
    {"http:///x"}, {"http://"}, {"http://user@/"}, {"http://a b/"}, {"http://a%20b/"},
    {"http://a<b/"}, {"http://exa\tmple.com/"}, {"  http://example.com/ \n"},
    {"HTTP://Example.COM/"}, {"http://example.com./"}, {"http://a^b/"}, {"http://a%/"},
    {"/v1/models", "http://127.0.0.1:8080/a/b"}, {"../x?y#z", "http://h/a/b/c"},
    {"//other:81/p", "https://h/"}, {"?q", "http://h/p"}, {"next", std::nullopt},
    {"/abs", std::nullopt}, {"x", "localhost:11434"}, {"#frag", "mailto:a@b"},
    {"http:path", "http://h/dir/"}, {"https://h:99999/", std::nullopt},
    {"ws://h/"}, {"wss://h:443/"}, {"javascript:alert(1)"}, {"mailto:someone@example.com"},
    {"http://example.com/%zz"}, {"http://0.0.0.0/"}, {"http://[0:0:0:0:0:ffff:a9fe:a9fe]/"},
};

json run_node(const std::vector<Row>& rows) {
  json input = json::array();
  for (const auto& row : rows) input.push_back({row.input, row.base ? json(*row.base) : json()});
  auto dir = test::make_temp_dir("url-oracle");
  std::string in_path = (dir / "rows.json").string();
  std::ofstream(in_path) << input.dump();
  std::string command = "node " + std::string(VELTO_SOURCE_DIR) +
                        "/tests/net/node_url_oracle.js < " + in_path;
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  EXPECT_EQ(pclose(pipe), 0);
  return json::parse(output);
}

TEST(UrlParser, AgreesWithNodeOnEveryRow) {
  json oracle = run_node(kRows);
  ASSERT_EQ(oracle.size(), kRows.size());
  for (size_t i = 0; i < kRows.size(); ++i) {
    const Row& row = kRows[i];
    UrlResult ours = row.base ? parse_url(row.input, *row.base) : parse_url(row.input);
    const json& theirs = oracle[i];
    std::string label = row.input + (row.base ? " against " + *row.base : "");
    EXPECT_EQ(ours.has_value(), theirs["ok"].get<bool>())
        << label << (ours ? " parsed as " + ours->serialize() : " failed: " + ours.error());
    if (!ours || !theirs["ok"].get<bool>()) continue;
    EXPECT_EQ(ours->scheme, theirs["scheme"]) << label;
    EXPECT_EQ(ours->host_text(), theirs["host"]) << label;
    EXPECT_EQ(ours->port ? std::to_string(*ours->port) : "", theirs["port"]) << label;
  }
}

TEST(UrlParser, SerialisedFormsAndReasons) {
  struct Case {
    std::string input;
    std::string expected;  // serialised URL, or "!" and the reason
  };
  Case cases[] = {
      {"http://127.1/", "http://127.0.0.1/"},
      {"http://0x/", "http://0.0.0.0/"},
      {"http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/"},
      {"http://u:p@H:80/a/./b/../c?q=1 2#f g", "http://u:p@h/a/c?q=1%202#f%20g"},
      {"http:\\\\127.0.0.1\\x", "http://127.0.0.1/x"},
      {"http://h:65536/", "!invalid port number"},
      {"http://", "!empty host"},
      {"next", "!relative URL without a base"},
      {"http://1.2.3.4.5/", "!invalid IPv4 address"},
      {"http://bücher.example/", "http://xn--bcher-kva.example/"},
  };
  for (const auto& item : cases) {
    auto url = parse_url(item.input);
    if (item.expected.starts_with("!")) {
      ASSERT_FALSE(url) << item.input;
      EXPECT_EQ(url.error(), item.expected.substr(1)) << item.input;
    } else {
      ASSERT_TRUE(url) << item.input << ": " << url.error();
      EXPECT_EQ(url->serialize(), item.expected);
    }
  }
}

TEST(UrlParser, RedactedFormDropsUserPasswordQueryAndFragment) {
  EXPECT_EQ(redacted_url_text("https://me:secret@Files.Example:8443/a/b?token=x#part"),
            "https://files.example:8443/a/b");
  EXPECT_EQ(redacted_url_text("not a url"), "the requested URL");
}

}  // namespace
}  // namespace velto::net
