// Installing Python from the page on a machine without one: the real program
// as a browser host with no python3 on its PATH, a pinned-Python list of the
// test's own whose build is served over https by the download stand-in, and
// the install job followed through `install_python_status` to its end.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/sha256_file.h"
#include "model_servers/standin_server.h"
#include "net/http_client.h"
#include "python/install_python_job.h"
#include "support/child_process.h"
#include "support/host_address.h"
#include "support/page_socket.h"
#include "support/temp_env.h"

namespace velto::python::install_bridge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kLauncher = std::string(VELTO_SOURCE_DIR) + "/tests/support/launch_browser_host.sh";

// What `command` prints on standard output, without the last line break.
std::string output_of(const std::string& command) {
  std::string text;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return text;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe.get())) text += buffer;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

const char* const kVersionScript = " -c \"import sys; print('%d.%d.%d' % sys.version_info[:3])\"";

class InstallPythonThroughBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(served);
    fs::create_directories(tools);
    fs::create_directories(empty);
    // The launcher needs bash, mkdir and chmod; the folder holds no python.
    for (const char* tool : {"bash", "mkdir", "chmod", "env"}) {
      fs::create_symlink(fs::path("/usr/bin") / tool, tools / tool);
    }
    std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext "
                          "subjectAltName=IP:127.0.0.1 -keyout " +
                          key.string() + " -out " + cert.string() + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    server = std::make_unique<test::StandinServer>(
        "downloads/server.py", std::vector<std::string>{"--root", served.string(), "--tls-cert", cert.string(),
                                                        "--tls-key", key.string()});
  }

  void TearDown() override { stop(); }

  // A Python build whose interpreter runs the system's python3, packed as
  // the release archives are: a "python" folder inside a gzip'd tar.
  void pack_archive() {
    fs::path tree = env.root() / "tree";
    fs::create_directories(tree / "python" / "bin");
    std::ofstream(tree / "python" / "bin" / "python3.12") << "#!/bin/sh\nexec /usr/bin/python3 \"$@\"\n";
    fs::permissions(tree / "python" / "bin" / "python3.12", fs::perms::owner_all);
    std::string command = "tar -czf " + (served / "python.tar.gz").string() + " -C " + tree.string() + " python";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  void write_manifest(const std::string& target) {
    fs::path archive = served / "python.tar.gz";
    nlohmann::json manifest = {
        {"schema", 1},
        {"version", system_version},
        {"builds",
         {{{"target", target},
           {"url", "https://127.0.0.1:" + std::to_string(server->port()) + "/file/python.tar.gz"},
           {"size", fs::file_size(archive)},
           {"sha256", *core::sha256_file(archive)},
           {"exe", "bin/python3.12"}}}}};
    std::ofstream(manifest_file) << manifest.dump(2);
  }

  // Starts the browser host over `root` (the same data folders each time).
  void start() {
    stop();
    velto = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{kLauncher, VELTO_BINARY, root.string()},
        std::map<std::string, std::string>{{"PATH", tools.string()},
                                           {"ProgramFiles", empty.string()},
                                           {"ProgramW6432", empty.string()},
                                           {"ProgramFiles(x86)", empty.string()},
                                           {"KH_PYTHON_MANIFEST", manifest_file.string()},
                                           {"KH_TEST_CA_FILE", cert.string()}});
    auto address = test::wait_for_address(*velto);
    ASSERT_TRUE(address) << velto->output();
    page = std::make_unique<test::PageSocket>(address->port, address->secret);
  }

  void stop() {
    page.reset();
    if (!velto) return;
    velto->signal(SIGTERM);
    velto->wait_exit(10s);
    if (HasFailure()) ADD_FAILURE() << "program output:\n" << velto->output();
    velto.reset();
  }

  // Polls the job's status until it leaves its working phases.
  nlohmann::json wait_for_job_end() {
    auto deadline = std::chrono::steady_clock::now() + 120s;
    nlohmann::json status;
    while (std::chrono::steady_clock::now() < deadline) {
      status = page->call("install_python_status");
      if (!status.contains("ok")) return status;
      const std::string word = status["ok"]["status"].get<std::string>();
      if (word != "installing" && word != "downloading" && word != "starting") return status;
      std::this_thread::sleep_for(100ms);
    }
    return status;
  }

  // How many requests for the archive reached the server.
  size_t archive_requests() {
    net::HttpRequest request;
    request.url = "https://127.0.0.1:" + std::to_string(server->port()) + "/__requests";
    request.ca_file = cert.string();
    auto reply = net::http_call(request);
    if (!reply) {
      ADD_FAILURE() << reply.error().message;
      return 0;
    }
    size_t count = 0;
    for (const auto& entry : nlohmann::json::parse(reply->body)) {
      if (entry.value("path", "").find("python.tar.gz") != std::string::npos) ++count;
    }
    return count;
  }

  // Every file under the program's folders named like the interpreter.
  std::vector<fs::path> unpacked_interpreters() {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.path().filename() == "python3.12") found.push_back(entry.path());
    }
    return found;
  }

  test::TempEnv env;
  fs::path root = env.root() / "host";
  fs::path served = env.root() / "served";
  fs::path tools = env.root() / "tools";
  fs::path empty = env.root() / "empty";
  fs::path cert = env.root() / "cert.pem";
  fs::path key = env.root() / "key.pem";
  fs::path manifest_file = env.root() / "python-manifest.json";
  std::string system_version = output_of(std::string("/usr/bin/python3") + kVersionScript);
  std::unique_ptr<test::StandinServer> server;
  std::unique_ptr<test::ChildProcess> velto;
  std::unique_ptr<test::PageSocket> page;
};

TEST_F(InstallPythonThroughBridge, InstallsTheOwnPythonAndFindsItAfterARestart) {
  ASSERT_NO_FATAL_FAILURE(pack_archive());
  write_manifest("x86_64-unknown-linux-gnu");
  ASSERT_NO_FATAL_FAILURE(start());

  EXPECT_EQ(page->call("python_check")["ok"], (nlohmann::json{{"available", false}, {"path", nullptr}}));
  auto started = page->call("install_python");
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  EXPECT_EQ(started["ok"]["status"], "installing");

  auto ended = wait_for_job_end();
  ASSERT_TRUE(ended.contains("ok")) << ended.dump();
  ASSERT_EQ(ended["ok"]["status"], "complete") << ended.dump();
  const std::string last = ended["ok"]["logs"].back().get<std::string>();
  ASSERT_TRUE(last.starts_with("Python ready at ")) << ended.dump();
  const std::string path = last.substr(std::string("Python ready at ").size());
  EXPECT_TRUE(path.starts_with(root.string() + "/")) << path;
  EXPECT_TRUE(path.ends_with("/python/bin/python3.12")) << path;
  EXPECT_EQ(unpacked_interpreters(), std::vector<fs::path>{path});
  EXPECT_EQ(output_of(path + kVersionScript), system_version);
  EXPECT_EQ(archive_requests(), 1u);

  EXPECT_EQ(page->call("python_check")["ok"], (nlohmann::json{{"available", true}, {"path", path}}));
  EXPECT_EQ(page->call("install_python")["ok"], (nlohmann::json{{"status", "already_installed"}, {"path", path}}));

  // A new start with the same data folders discovers it without downloading.
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(page->call("python_check")["ok"], (nlohmann::json{{"available", true}, {"path", path}}));
  EXPECT_EQ(archive_requests(), 1u);
}

TEST_F(InstallPythonThroughBridge, NoBuildForThisSystemGivesThePackageManagerHint) {
  ASSERT_NO_FATAL_FAILURE(pack_archive());
  write_manifest("aarch64-apple-darwin");
  ASSERT_NO_FATAL_FAILURE(start());

  EXPECT_EQ(page->call("install_python")["ok"]["status"], "installing");
  auto ended = wait_for_job_end();
  ASSERT_TRUE(ended.contains("ok")) << ended.dump();
  EXPECT_EQ(ended["ok"]["status"], "error") << ended.dump();
  EXPECT_EQ(ended["ok"]["logs"].back(), std::string(kPythonMissingHint)) << ended.dump();
  EXPECT_EQ(archive_requests(), 0u);
  EXPECT_TRUE(unpacked_interpreters().empty());
  EXPECT_EQ(page->call("python_check")["ok"]["available"], false);
}

}  // namespace
}  // namespace velto::python::install_bridge
