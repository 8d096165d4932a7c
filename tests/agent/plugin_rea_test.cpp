#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/plugin_rea.h"
#include "support/await_blocking.h"
#include "support/child_process.h"
#include "support/loopback_port.h"
#include "support/temp_env.h"

namespace velto::agent {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A fake "node" that prints `version`.
void fake_node(const fs::path& folder, const std::string& version) {
  put(folder / "node", "#!/bin/sh\necho " + version + "\n");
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

class ReaFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    put(served / "rea-agents/-/rea-agents-6.5.0.tgz", tarball);
    source = {"http://127.0.0.1:" + std::to_string(port), npm_integrity(tarball)};
  }
  void serve() {
    server = std::make_unique<test::ChildProcess>(std::vector<std::string>{
        "/usr/bin/python3", "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory", served.string(),
        std::to_string(port)});
    ASSERT_TRUE(server->wait_for_line("Serving HTTP", std::chrono::seconds(20))) << server->output();
  }
  core::Result<nlohmann::json> fetch() { return test::await_blocking(plugin_rea_fetch(plugin, source, {env.home(), {}})); }

  test::TempEnv env;
  fs::path served = env.root() / "registry";
  fs::path plugin = env.root() / "plugins" / "rea";
  std::string tarball = std::string("fake tarball bytes\0\x01", 21);
  uint16_t port = test::unused_loopback_port();
  ReaSource source;
  std::unique_ptr<test::ChildProcess> server;
};

TEST_F(ReaFetch, FetchKeepAndRefetch) {
  serve();
  auto status = fetch();
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ((*status)["ready"], true);
  EXPECT_EQ((*status)["tarball"], (plugin / "rea-agents-6.5.0.tgz").string());
  EXPECT_TRUE(fs::is_directory(plugin / "work"));

  // An intact tarball needs no request.
  server.reset();
  ASSERT_TRUE(fetch());
  // A changed one is fetched again; with the registry gone that fails.
  put(plugin / "rea-agents-6.5.0.tgz", "changed");
  EXPECT_EQ(rea_status(plugin, source, {env.home(), {}})["ready"], false);
  auto closed = fetch();
  ASSERT_FALSE(closed);
  EXPECT_TRUE(closed.error().message.starts_with("Could not download REA 6.5.0: ")) << closed.error().message;
  serve();
  EXPECT_EQ(fetch().value()["ready"], true);
}

TEST_F(ReaFetch, RefusedDownloads) {
  serve();
  source.integrity = npm_integrity("something else");
  auto other = fetch();
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message,
            "The REA package that came down is not the official 6.5.0 (its checksum differs), so it was not kept.");
  EXPECT_FALSE(fs::exists(plugin));

  fs::remove(served / "rea-agents/-/rea-agents-6.5.0.tgz");
  auto missing = fetch();
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("Could not download REA 6.5.0: ")) << missing.error().message;
}

TEST_F(ReaFetch, ConcurrentStoresKeepAnIntactTarball) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { ASSERT_TRUE(store_rea_tarball(plugin, source, tarball)); });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(rea_status(plugin, source, {env.home(), {}})["ready"], true);
}

}  // namespace
}  // namespace velto::agent
