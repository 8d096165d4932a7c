// A large download survives the program being killed: the real program runs
// as the browser host inside this test program's private network namespace,
// nginx serves a 512 MiB random file on a public-looking address there, and
// the program is killed with SIGKILL half-way. Started again over the same
// data folders, it lists the partial as left over, asks nginx for the rest
// only, and ends with a file identical to the source and checked against its
// digest. Once into a folder of the caller's choosing, once into a ComfyUI
// models folder through download_model and resume_download.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "files/download_rules.h"
#include "support/child_process.h"
#include "support/host_address.h"
#include "support/page_socket.h"
#include "support/temp_env.h"

namespace velto::test::resume_after_kill {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kServerAddress = "203.0.113.20";  // "storage.test" in the namespace's hosts file
constexpr int kServerPort = 8080;
constexpr uint64_t kFileBytes = 512ULL << 20;
constexpr uint64_t kKillAfterBytes = 100ULL << 20;

const std::string kLauncher = std::string(VELTO_SOURCE_DIR) + "/tests/support/launch_browser_host.sh";

// The namespace's documentation address is ours only when the private
// network was made (the environment of the model download tests).
bool namespace_ready() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::inet_pton(AF_INET, kServerAddress, &address.sin_addr);
  bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

bool accepts_connections(const char* host, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, host, &address.sin_addr);
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// Runs a command to its end; its exit status.
int run(const std::vector<std::string>& argv, std::string* output = nullptr) {
  ChildProcess child(argv);
  auto status = child.wait_exit(120s);
  if (output) *output = child.output();
  return status.value_or(-1);
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

uint64_t size_or_zero(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// nginx in the foreground, one process, logging the Range of every request.
class Nginx {
 public:
  Nginx(const fs::path& folder, const fs::path& files) : folder_(folder) {
    fs::create_directories(folder);
    std::ofstream(folder / "nginx.conf")
        << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
        << "pid " << (folder / "nginx.pid").string() << ";\n"
        << "error_log " << (folder / "error.log").string() << ";\n"
        << "events { worker_connections 64; }\n"
        << "http {\n"
        << "  log_format ranged '$request_method $uri \"$http_range\" $status';\n"
        << "  access_log " << (folder / "access.log").string() << " ranged;\n"
        << "  server { listen " << kServerAddress << ":" << kServerPort << "; root " << files.string() << "; }\n"
        << "}\n";
    child_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/sbin/nginx", "-p", folder.string(), "-e", (folder / "error.log").string(), "-c",
        (folder / "nginx.conf").string()});
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!accepts_connections(kServerAddress, kServerPort) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
  }
  ~Nginx() {
    child_->signal(SIGTERM);
    child_->wait_exit(10s);
  }
  bool up() const { return accepts_connections(kServerAddress, kServerPort); }
  std::string access_log() const { return read_text(folder_ / "access.log"); }
  std::string error_log() const { return read_text(folder_ / "error.log"); }

 private:
  fs::path folder_;
  std::unique_ptr<ChildProcess> child_;
};

// One run of the program as the browser host over `root`.
class Host {
 public:
  explicit Host(const fs::path& root) {
    child_ = std::make_unique<ChildProcess>(std::vector<std::string>{kLauncher, VELTO_BINARY, root.string()});
    auto address = wait_for_address(*child_);
    if (!address) throw std::runtime_error("the browser host did not start: " + child_->output());
    page_ = std::make_unique<PageSocket>(address->port, address->secret);
  }
  ~Host() {
    page_.reset();
    if (child_) {
      child_->signal(SIGTERM);
      child_->wait_exit(10s);
    }
  }
  // The command's "ok" answer; a test failure with the answer otherwise.
  nlohmann::json ok(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) {
    auto reply = page_->call(command, args);
    EXPECT_TRUE(reply.contains("ok")) << command << ": " << reply.dump();
    return reply.value("ok", nlohmann::json());
  }
  void kill() {
    page_.reset();
    child_->signal(SIGKILL);
    child_->wait_exit(10s);
  }
  std::string output() { return child_->output(); }

 private:
  std::unique_ptr<ChildProcess> child_;
  std::unique_ptr<PageSocket> page_;
};

struct Round {
  const char* name;
  bool into_comfy;  // download_model/resume_download into ComfyUI's checkpoints folder
};

class ResumeAfterKill : public ::testing::TestWithParam<Round> {
 protected:
  void SetUp() override {
    if (!namespace_ready()) GTEST_SKIP() << "no private network namespace here";
    if (!fs::exists("/usr/sbin/nginx")) GTEST_SKIP() << "nginx is not installed (scripts/bootstrap installs it)";
  }
  TempEnv env_;
};

TEST_P(ResumeAfterKill, KilledHalfWayThenResumedToAnIdenticalVerifiedFile) {
  const Round round = GetParam();
  const fs::path files = env_.root() / "served";
  fs::create_directories(files);
  const fs::path source = files / "big.bin";
  ASSERT_EQ(run({"/bin/sh", "-c", "head -c " + std::to_string(kFileBytes) + " /dev/urandom > '" + source.string() + "'"}),
            0);
  std::string digest_line;
  ASSERT_EQ(run({"/usr/bin/sha256sum", source.string()}, &digest_line), 0);
  const std::string sha256 = digest_line.substr(0, 64);

  Nginx nginx(env_.root() / "nginx", files);
  ASSERT_TRUE(nginx.up()) << nginx.error_log();

  const fs::path root = env_.root() / "host";
  fs::create_directories(root);
  const fs::path comfy = env_.root() / "comfy";
  fs::create_directories(comfy / "models" / "checkpoints");
  std::ofstream(comfy / "main.py") << "# ComfyUI\n";
  const fs::path dest_dir = round.into_comfy ? comfy / "models" / "checkpoints" : env_.root() / "models";
  const fs::path dest = dest_dir / "big.bin";
  const fs::path partial = files::partial_path_for(dest);
  const std::string url = "http://storage.test:" + std::to_string(kServerPort) + "/big.bin";

  auto start = [&](Host& host, bool again) {
    if (round.into_comfy) {
      host.ok("set_comfyui_path", {{"path", comfy.string()}});
      if (again) {
        return host.ok("resume_download",
                       {{"id", "big.bin"}, {"url", url}, {"subfolder", "checkpoints"}, {"expectedSha256", sha256}});
      }
      return host.ok("download_model",
                     {{"url", url}, {"subfolder", "checkpoints"}, {"filename", "big.bin"}, {"expectedSha256", sha256}});
    }
    return host.ok("download_model_to_path",
                   {{"url", url}, {"destDir", dest_dir.string()}, {"filename", "big.bin"}, {"expectedSha256", sha256}});
  };

  // First run: slowed down, killed once more than 100 MiB are on disk.
  {
    Host first(root);
    first.ok("set_download_limit", {{"mbPerSec", 40}});
    auto started = start(first, false);
    ASSERT_EQ(started.value("status", ""), "started") << started.dump();
    auto deadline = std::chrono::steady_clock::now() + 120s;
    while (size_or_zero(partial) <= kKillAfterBytes && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    first.kill();
  }
  const uint64_t kept = size_or_zero(partial);
  ASSERT_GT(kept, kKillAfterBytes);
  ASSERT_LT(kept, kFileBytes);
  ASSERT_FALSE(fs::exists(dest));

  // Second run over the same data folders.
  Host second(root);
  if (round.into_comfy) second.ok("set_comfyui_path", {{"path", comfy.string()}});
  auto orphans = second.ok("find_orphan_downloads", {{"extraDirs", {dest_dir.string()}}});
  bool listed = false;
  for (const auto& orphan : orphans) {
    if (orphan.value("path", "") == partial.string()) {
      listed = true;
      EXPECT_EQ(orphan["bytes"], kept);
    }
  }
  EXPECT_TRUE(listed) << orphans.dump();

  second.ok("set_download_limit", {{"mbPerSec", 0}});
  auto resumed = start(second, true);
  EXPECT_NE(resumed.value("status", ""), "error") << resumed.dump();
  nlohmann::json entry;
  auto deadline = std::chrono::steady_clock::now() + 180s;
  while (std::chrono::steady_clock::now() < deadline) {
    entry = second.ok("download_progress").value("big.bin", nlohmann::json());
    const std::string status = entry.value("status", "");
    if (status == "complete" || status == "error") break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(entry.value("status", ""), "complete") << entry.dump() << "\n" << second.output();

  EXPECT_NE(nginx.access_log().find("\"bytes=" + std::to_string(kept) + "-\" 206"), std::string::npos)
      << nginx.access_log();
  EXPECT_EQ(run({"/usr/bin/cmp", source.string(), dest.string()}), 0);
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_NE(second.output().find("verified against sha256 " + sha256), std::string::npos) << second.output();
}

INSTANTIATE_TEST_SUITE_P(Rounds, ResumeAfterKill,
                         ::testing::Values(Round{"IntoAChosenFolder", false}, Round{"IntoComfyUiModels", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace velto::test::resume_after_kill
