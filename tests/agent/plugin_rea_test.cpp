#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "agent/plugin_rea.h"
#include "support/await_blocking.h"
#include "support/child_process.h"
#include "net/http_client.h"
#include "support/loopback_certificate.h"
#include "support/temp_env.h"

namespace velto::agent {
namespace plugin_rea_test {

namespace fs = std::filesystem;

void plugin_rea_put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A fake "node" that prints `version`.
void fake_node(const fs::path& folder, const std::string& version) {
  plugin_rea_put(folder / "node", "#!/bin/sh\necho " + version + "\n");
  fs::permissions(folder / "node", fs::perms::owner_all);
}

TEST(PluginRea, VersionRule) {
  for (const std::string version : {"22.19.0", "22.20.1", "24.11.0", "26.0.0", "30.1.0"}) {
    EXPECT_TRUE(node_version_ok(version)) << version;
    EXPECT_TRUE(node_version_ok("v" + version)) << version;
  }
  for (const std::string version : {"22.18.9", "23.9.0", "24.10.2", "25.0.0", "20.19.0", "", "x"}) {
    EXPECT_FALSE(node_version_ok(version)) << version;
    EXPECT_FALSE(node_version_ok("v" + version)) << version;
  }
  EXPECT_EQ(node_dir_version_key("/h/.nvm/versions/node/v22.19.0/bin"), (std::array<uint64_t, 3>{22, 19, 0}));
  EXPECT_EQ(node_dir_version_key("/h/.fnm/node-versions/v24.11.1/installation/bin"),
            (std::array<uint64_t, 3>{24, 11, 1}));
  EXPECT_EQ(node_dir_version_key("/opt/bin"), (std::array<uint64_t, 3>{0, 0, 0}));
}

TEST(PluginRea, NodeCandidatesInOrder) {
  test::TempEnv env;
  const fs::path home = env.home();
  fake_node(home / ".nvm/versions/node/v22.19.0/bin", "v22.19.0");
  fake_node(home / ".fnm/node-versions/v24.11.1/installation/bin", "v24.11.1");
  fake_node(home / ".volta/bin", "v26.0.0");
  const fs::path plugin = env.root() / "plugin";
  // The inherited PATH answers an old version.
  const fs::path old_bin = env.root() / "old";
  fake_node(old_bin, "v20.19.0");
  const std::string inherited = old_bin.string() + ":/usr/bin:/bin";
  env.set("PATH", inherited);
  auto status = rea_status(plugin, rea_source(), NodeSearch{home, {}});
  EXPECT_EQ(status["node"], "v24.11.1");
  EXPECT_EQ(status["path"], (home / ".fnm/node-versions/v24.11.1/installation/bin").string() + ":" + inherited);
  EXPECT_EQ(status["nodeOk"], true);
  EXPECT_EQ(status["ready"], false);
  EXPECT_EQ(status["tarball"], nullptr);
  EXPECT_EQ(status["workDir"], (plugin / "work").string());
  EXPECT_EQ(status["version"], "6.5.0");
  EXPECT_EQ(status["nodeRange"], "22.19 or newer within 22, 24.11 or newer within 24, or 26 and later");

  // No candidate: the inherited answer stands.
  fs::remove_all(home / ".nvm");
  fs::remove_all(home / ".fnm");
  fs::remove_all(home / ".volta");
  status = rea_status(plugin, rea_source(), NodeSearch{home, {}});
  EXPECT_EQ(status["node"], "v20.19.0");
  EXPECT_EQ(status["nodeOk"], false);
  EXPECT_EQ(status["path"], nullptr);

  // Nothing anywhere.
  env.set("PATH", (env.root() / "empty").string());
  status = rea_status(plugin, rea_source(), NodeSearch{home, {}});
  EXPECT_EQ(status["node"], nullptr);
  EXPECT_EQ(status["nodeOk"], false);
}

// The machine's own Node.js, found on the inherited PATH: its own text, judged
// by the rule (v20 on the development machine, so not usable there).
TEST(PluginRea, MachineNode) {
  std::string printed;
  if (FILE* pipe = ::popen("node --version 2>/dev/null", "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) printed += buffer;
    ::pclose(pipe);
  }
  while (!printed.empty() && (printed.back() == '\n' || printed.back() == '\r')) printed.pop_back();
  if (printed.empty()) GTEST_SKIP() << "no node on PATH";
  test::TempEnv env;
  const auto status = rea_status(env.root() / "plugin", rea_source(), NodeSearch{env.home(), {}});
  EXPECT_EQ(status["node"], printed);
  EXPECT_EQ(status["nodeOk"], node_version_ok(printed));
  if (!node_version_ok(printed)) {
    EXPECT_EQ(status["path"], nullptr);
  }
}

// The package as `npm pack` makes it from a tiny fixture, packed once.
const std::string& packed_tarball() {
  static const std::string bytes = [] {
    const fs::path out = test::make_temp_dir("velto-npm-pack-");
    const std::string command = "cd '" + out.string() + "' && HOME='" + out.string() +
                                "' npm pack --silent --pack-destination '" + out.string() + "' '" VELTO_SOURCE_DIR
                                "/tests/standins/npm_registry/fixture' >/dev/null 2>&1";
    std::string packed;
    if (std::system(command.c_str()) == 0) {
      std::ifstream in(out / "rea-agents-6.5.0.tgz", std::ios::binary);
      packed.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::remove_all(out);
    return packed;
  }();
  return bytes;
}

// The npm registry stand-in over https on loopback, over a folder holding
// the packed tarball.
class NpmRegistry {
 public:
  NpmRegistry(const fs::path& root, const nlohmann::json& script, const test::LoopbackCertificate& certificate)
      : ca_file_(certificate.cert.string()) {
    plugin_rea_put(root / "script.json", script.dump());
    server_ = std::make_unique<test::ChildProcess>(std::vector<std::string>{
        "/usr/bin/python3", "-u", VELTO_SOURCE_DIR "/tests/standins/npm_registry/server.py", "--root",
        root.string(), "--script", (root / "script.json").string(), "--tls-cert", certificate.cert.string(),
        "--tls-key", certificate.key.string()});
    const auto line = server_->wait_for_line("listening on", std::chrono::seconds(20));
    if (line) port_ = static_cast<uint16_t>(std::stoi(line->substr(line->rfind(':') + 1)));
  }
  uint16_t port() const { return port_; }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string output() { return server_->output(); }
  // The request paths that reached the registry so far.
  std::vector<std::string> requests() const {
    net::HttpRequest request;
    request.url = base() + "/__log";
    request.ca_file = ca_file_;
    auto reply = net::http_call(request);
    EXPECT_TRUE(reply) << reply.error().message;
    return reply ? nlohmann::json::parse(reply->body).get<std::vector<std::string>>() : std::vector<std::string>{};
  }
  size_t tarball_requests() const { return count("/rea-agents/-/rea-agents-6.5.0.tgz"); }
  size_t document_requests() const { return count("/rea-agents/6.5.0"); }

 private:
  size_t count(const std::string& path) const {
    const auto log = requests();
    return static_cast<size_t>(std::count(log.begin(), log.end(), path));
  }
  std::string ca_file_;
  std::unique_ptr<test::ChildProcess> server_;
  uint16_t port_ = 0;
};

class ReaFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (packed_tarball().empty()) GTEST_SKIP() << "npm cannot pack the fixture package here";
    plugin_rea_put(served / "rea-agents-6.5.0.tgz", packed_tarball());
  }
  // Starts the registry with `script` and points the source at it, pinned
  // to the packed tarball's own integrity.
  NpmRegistry& serve(const nlohmann::json& script = nlohmann::json::object()) {
    registry.reset();
    registry = std::make_unique<NpmRegistry>(served, script, certificate);
    EXPECT_NE(registry->port(), 0) << registry->output();
    source = {registry->base(), npm_integrity(packed_tarball()), {"127.0.0.1"}, certificate.cert.string()};
    return *registry;
  }
  // The same registry, with no integrity pinned: the registry's document decides.
  NpmRegistry& serve_unpinned(const nlohmann::json& script = nlohmann::json::object()) {
    NpmRegistry& npm = serve(script);
    source.integrity.clear();
    return npm;
  }
  core::Result<nlohmann::json> fetch() { return test::await_blocking(plugin_rea_fetch(plugin, source, {env.home(), {}})); }
  std::string fetch_error() {
    auto result = fetch();
    return result ? std::string("no error") : result.error().message;
  }

  test::TempEnv env;
  test::LoopbackCertificate certificate = test::make_loopback_certificate(env.root() / "certs");
  fs::path served = env.root() / "registry";
  fs::path plugin = env.root() / "plugins" / "rea";
  fs::path tarball = plugin / "rea-agents-6.5.0.tgz";
  ReaSource source;
  std::unique_ptr<NpmRegistry> registry;
};

TEST_F(ReaFetch, FetchKeepAndRefetch) {
  NpmRegistry& npm = serve();
  auto status = fetch();
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ((*status)["ready"], true);
  EXPECT_EQ((*status)["tarball"], tarball.string());
  EXPECT_EQ((*status)["workDir"], (plugin / "work").string());
  EXPECT_TRUE(fs::is_directory(plugin / "work"));
  EXPECT_FALSE(fs::exists(plugin / "rea-agents-6.5.0.tgz.part"));
  EXPECT_EQ(npm_integrity(packed_tarball()).size(), 95u);
  EXPECT_EQ(npm.tarball_requests(), 1u);
  // A pinned build never asks for the document.
  EXPECT_EQ(npm.document_requests(), 0u);

  // An intact tarball needs no request, and a missing work folder is made.
  fs::remove_all(plugin / "work");
  EXPECT_EQ(fetch().value()["ready"], true);
  EXPECT_TRUE(fs::is_directory(plugin / "work"));
  EXPECT_EQ(npm.tarball_requests(), 1u);

  // A changed one is not ready, and the next fetch replaces it.
  plugin_rea_put(tarball, "changed");
  EXPECT_EQ(rea_status(plugin, source, {env.home(), {}})["ready"], false);
  EXPECT_EQ(rea_status(plugin, source, {env.home(), {}})["tarball"], nullptr);
  EXPECT_EQ(fetch().value()["ready"], true);
  EXPECT_EQ(npm.tarball_requests(), 2u);
  std::ifstream in(tarball, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), packed_tarball());
}

// Without a pin, the registry's published integrity decides, asked once
// before the tarball; the tarball keeps it, so that a later status (which
// asks nothing) still tells an intact tarball from a changed one.
TEST_F(ReaFetch, WithoutAPinTheRegistrysIntegrityDecides) {
  NpmRegistry& npm = serve_unpinned();
  auto status = fetch();
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ((*status)["ready"], true);
  EXPECT_EQ(npm.requests(), (std::vector<std::string>{"/rea-agents/6.5.0", "/rea-agents/-/rea-agents-6.5.0.tgz"}));

  EXPECT_EQ(fetch().value()["ready"], true);
  EXPECT_EQ(npm.requests().size(), 2u);
  plugin_rea_put(tarball, "changed");
  EXPECT_EQ(rea_status(plugin, source, {env.home(), {}})["ready"], false);
  EXPECT_EQ(fetch().value()["ready"], true);
  EXPECT_EQ(npm.document_requests(), 2u);
  EXPECT_EQ(npm.tarball_requests(), 2u);
}

// Every refused download leaves no file behind.
TEST_F(ReaFetch, RefusedDownloads) {
  const std::string too_large = "The REA package is far larger than the official one, so it was not ";
  struct Case {
    const char* name;
    nlohmann::json script;
    std::string expected;  // a prefix of the error text
  };
  const std::vector<Case> cases = {
      {"404", {{"tarball", "404"}}, "Could not download REA 6.5.0: "},
      {"connection reset", {{"tarball", "reset"}}, "Could not download REA 6.5.0: "},
      {"64 MiB + 1 announced", {{"tarball", "oversize_announced"}}, too_large + "downloaded."},
      {"64 MiB + 1 streamed", {{"tarball", "oversize_streamed"}}, too_large + "kept."},
  };
  for (const auto& c : cases) {
    serve(c.script);
    const std::string error = fetch_error();
    EXPECT_TRUE(error.starts_with(c.expected)) << c.name << ": " << error;
    EXPECT_FALSE(fs::exists(plugin)) << c.name;
  }

  // Nothing listens on the registry's port any more.
  serve();
  registry.reset();
  EXPECT_TRUE(fetch_error().starts_with("Could not download REA 6.5.0: "));
  EXPECT_FALSE(fs::exists(plugin));
}

// The tarball disagrees with the pin, or with the registry's own document:
// it is downloaded, found out as it streams, and not kept.
TEST_F(ReaFetch, ATarballThatDisagreesIsNotKept) {
  const std::string other = npm_integrity("another package");
  const nlohmann::json other_document = {
      {"name", "rea-agents"}, {"version", "6.5.0"}, {"dist", {{"integrity", other}}}};
  const std::string not_official =
      "The REA package that came down is not the official 6.5.0 (its checksum differs), so it was not kept.";
  for (const bool pinned : {true, false}) {
    NpmRegistry& npm = pinned ? serve() : serve_unpinned({{"document", other_document.dump()}});
    if (pinned) source.integrity = other;
    EXPECT_EQ(fetch_error(), not_official) << pinned;
    EXPECT_EQ(npm.tarball_requests(), 1u) << pinned;
    EXPECT_FALSE(fs::exists(plugin)) << pinned;
  }
}

// Without the registry's integrity nothing is downloaded, and the user reads
// one sentence with the reason and what to do.
TEST_F(ReaFetch, WithoutTheRegistrysIntegrityNothingIsDownloaded) {
  const std::string good_integrity = npm_integrity(packed_tarball());
  auto document = [&](nlohmann::json dist) {
    return nlohmann::json{{"name", "rea-agents"}, {"version", "6.5.0"}, {"dist", std::move(dist)}}.dump();
  };
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  std::string huge = document({{"integrity", good_integrity}});
  huge.insert(1, "\"padding\": \"" + std::string(2 << 20, 'x') + "\", ");
  struct Case {
    const char* name;
    nlohmann::json script;
    std::string reason;  // inside the parentheses
  };
  const std::vector<Case> cases = {
      {"no such version", {{"document", R"({"error":"version not found: 6.5.0"})"}, {"document_status", 404}},
       "HTTP 404 Not Found from "},
      {"server error", {{"document", "oops"}, {"document_status", 500}}, "HTTP 500 Internal Server Error from "},
      {"not JSON", {{"document", "<html>hello</html>"}}, "is not readable JSON"},
      {"nested 100,000 deep", {{"document", deep}}, "is not readable JSON"},
      {"over 1 MiB", {{"document", huge}}, "is larger than 1048576 bytes"},
      {"an array", {{"document", "[1, 2]"}}, "the registry's answer is not a package document"},
      {"missing version",
       {{"document", nlohmann::json{{"name", "rea-agents"}, {"dist", {{"integrity", good_integrity}}}}.dump()}},
       "the registry's answer is not the document of rea-agents 6.5.0"},
      {"another version",
       {{"document",
         nlohmann::json{{"name", "rea-agents"}, {"version", "6.4.0"}, {"dist", {{"integrity", good_integrity}}}}
             .dump()}},
       "the registry's answer is not the document of rea-agents 6.5.0"},
      {"version as a number",
       {{"document", nlohmann::json{{"name", "rea-agents"}, {"version", 6.5}, {"dist", {{"integrity", good_integrity}}}}
                         .dump()}},
       "the registry's answer is not the document of rea-agents 6.5.0"},
      {"dist as an array", {{"document", document(nlohmann::json::array({good_integrity}))}},
       "the registry's answer has no dist record"},
      {"integrity as a number", {{"document", document({{"integrity", 512}})}},
       "the registry's answer has no integrity text"},
      {"integrity too short", {{"document", document({{"integrity", good_integrity.substr(0, 60) + "=="}})}},
       "holds no well-formed SHA-512 digest"},
      {"integrity too long", {{"document", document({{"integrity", "sha512-A" + good_integrity.substr(7)}})}},
       "holds no well-formed SHA-512 digest"},
      {"only a SHA-1", {{"document", document({{"integrity", "sha1-2jmj7l5rSw0yVb/vlWAYkK/YBwk="}})}},
       "holds no well-formed SHA-512 digest"},
  };
  const std::string start = "Could not get the npm registry's checksum of REA 6.5.0 (";
  const std::string end = "), so nothing was downloaded; check that 127.0.0.1 can be reached, then try again.";
  for (const auto& c : cases) {
    NpmRegistry& npm = serve_unpinned(c.script);
    const std::string error = fetch_error();
    EXPECT_TRUE(error.starts_with(start) && error.ends_with(end)) << c.name << ": " << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(npm.document_requests(), 1u) << c.name;
    EXPECT_EQ(npm.tarball_requests(), 0u) << c.name;
    EXPECT_FALSE(fs::exists(plugin)) << c.name;
  }
  // A registry that cannot be reached.
  serve_unpinned();
  registry.reset();
  const std::string error = fetch_error();
  EXPECT_TRUE(error.starts_with(start) && error.ends_with(end)) << error;
  EXPECT_FALSE(fs::exists(plugin));
}

// Plain http, and a host outside the source's table, are refused before any
// request, pinned or not.
TEST_F(ReaFetch, OnlyHttpsToTheTablesHostIsAsked) {
  for (const bool pinned : {true, false}) {
    NpmRegistry& npm = serve();
    if (!pinned) source.integrity.clear();
    const std::string https = source.registry;
    source.registry = "http://127.0.0.1:" + std::to_string(npm.port());
    EXPECT_EQ(fetch_error(), "Could not download REA 6.5.0: the address " + source.registry +
                                 "/rea-agents/-/rea-agents-6.5.0.tgz is not https, so nothing was downloaded.");
    source.registry = https;
    source.hosts = {"registry.npmjs.org"};
    EXPECT_EQ(fetch_error(),
              "Could not download REA 6.5.0: 127.0.0.1 is not a host this file may come from, so nothing was downloaded.");
    EXPECT_TRUE(npm.requests().empty()) << pinned;
    EXPECT_FALSE(fs::exists(plugin));
  }
  // The built-in source asks only the public registry, over https.
  const ReaSource built_in = rea_source();
  if (std::getenv("KH_REA_REGISTRY") == nullptr) {
    EXPECT_EQ(built_in.registry, "https://registry.npmjs.org");
    EXPECT_EQ(built_in.hosts, std::vector<std::string>{"registry.npmjs.org"});
  }
}

// Two fetches that both download: the one partial file is never renamed
// half-written, so the tarball ends intact.
TEST_F(ReaFetch, ConcurrentFetchesKeepAnIntactTarball) {
  NpmRegistry& npm = serve({{"delay_ms", 300}});
  std::vector<std::future<core::Result<nlohmann::json>>> fetches;
  for (int i = 0; i < 2; ++i) fetches.push_back(std::async(std::launch::async, [this] { return fetch(); }));
  for (auto& running : fetches) {
    auto status = running.get();
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ((*status)["ready"], true);
  }
  EXPECT_EQ(npm.tarball_requests(), 2u);
  EXPECT_EQ(rea_status(plugin, source, {env.home(), {}})["ready"], true);

  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] { EXPECT_TRUE(store_rea_tarball(plugin, source.integrity, packed_tarball())); });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(rea_status(plugin, source, {env.home(), {}})["ready"], true);
  EXPECT_EQ(store_rea_tarball(plugin, npm_integrity("x"), packed_tarball()).error().message,
            "The REA package that came down is not the official 6.5.0 (its checksum differs), so it was not kept.");
}

}  // namespace plugin_rea_test
}  // namespace velto::agent
