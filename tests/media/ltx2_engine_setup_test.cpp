// The LTX-2 engine's set-up on Debian's python3: a real environment filled by
// pip from stub wheels of the 37 pins (the imageio-ffmpeg one carrying the
// stand-in that names /usr/bin/ffmpeg), with ltx-core-mlx and
// ltx-pipelines-mlx built from a source archive of one commit that the
// download stand-in serves on loopback.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "media/ltx2_engine.h"
#include "media/video_fixture.h"
#include "media/video_model_install.h"
#include "python/engine_envs.h"
#include "support/child_process.h"
#include "support/temp_env.h"

namespace velto::media {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kVideoStandins = fs::path(VELTO_SOURCE_DIR) / "tests/standins";

std::string whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Ltx2EngineSetUp : public ::testing::Test {
 protected:
  test::TempEnv env;
  fs::path wheels = env.root() / "wheels";
  fs::path archives = env.root() / "archives";
  std::unique_ptr<test::ChildProcess> server;
  Ltx2EngineSetup setup;
  core::InstallSlot slot = core::new_install_slot();

  void SetUp() override {
    const fs::path stage = env.root() / "stage";
    fs::create_directories(stage);
    fs::copy(kVideoStandins / "video/imageio_ffmpeg", stage / "imageio_ffmpeg", fs::copy_options::recursive);
    std::string command =
        "/usr/bin/python3 '" + (kVideoStandins / "pypi/make_wheels.py").string() + "' '" + wheels.string() + "'";
    for (std::string pin : ltx2_requirements("")) {
      if (pin.find(" @ ") != std::string::npos) continue;
      std::replace(pin.begin(), pin.begin() + static_cast<long>(pin.find("==")), '-', '_');
      if (pin.starts_with("imageio_ffmpeg==")) pin += "@" + stage.string();
      command += " '" + pin + "'";
    }
    ASSERT_EQ(std::system((command + " >/dev/null").c_str()), 0);

    fs::create_directories(archives);
    const std::string zip = "/usr/bin/python3 '" + (kVideoStandins / "video/make_ltx2_source_zip.py").string() + "' '" +
                            (archives / (std::string(kLtx2Commit) + ".zip")).string() + "' " + std::string(kLtx2Commit);
    ASSERT_EQ(std::system(zip.c_str()), 0);
    server = std::make_unique<test::ChildProcess>(std::vector<std::string>{
        "/usr/bin/python3", (kVideoStandins / "downloads/server.py").string(), "--root", archives.string()});
    auto line = server->wait_for_line("listening on", 20s);
    ASSERT_TRUE(line);
    std::string port = line->substr(line->rfind(':') + 1);
    while (!port.empty() && std::isspace(static_cast<unsigned char>(port.back()))) port.pop_back();
    setup.archive = "http://127.0.0.1:" + port + "/files";
    setup.preferred = "/usr/bin/python3";
    setup.ensure = [](python::SetupObserver&, const python::SetupReasons&) -> core::Result<fs::path> {
      return fs::path("/usr/bin/python3");
    };

    env.set("PIP_NO_INDEX", "1");
    env.set("PIP_FIND_LINKS", wheels.string());
    env.set("PIP_DISABLE_PIP_VERSION_CHECK", "1");
    env.set("PIP_CONFIG_FILE", "/dev/null");
    env.set("no_proxy", "127.0.0.1");
  }

  fs::path marker() const { return ltx2_venv_dir() / ".kh-ltx2-engine"; }
  std::vector<std::string> logs() const { return core::install_snapshot(*slot.status).logs; }
  size_t installs_logged() const {
    size_t count = 0;
    for (const auto& line : logs()) count += line.starts_with("installing the LTX engine for quantized models") ? 1 : 0;
    return count;
  }
};

TEST_F(Ltx2EngineSetUp, InstallsFromTheArchiveAndReinstallsInPlaceWhenTheMarkerDiffers) {
  auto made = ensure_ltx2_engine(slot, setup);
  ASSERT_TRUE(made) << made.error().message << "\n" << nlohmann::json(logs()).dump(1);
  EXPECT_EQ(*made, (ltx2_venv_dir() / "bin" / "python").string());
  EXPECT_EQ(whole_file(marker()), ltx2_requirements_text(setup.archive));
  EXPECT_EQ(fs::file_size(ltx2_venv_dir() / "kh-bin" / "ffmpeg"), fs::file_size("/usr/bin/ffmpeg"));
  EXPECT_TRUE(ltx2_engine_ready(ltx2_venv_dir(), ltx2_requirements_text(setup.archive)));
  EXPECT_EQ(installs_logged(), 1u);

  // Ready: the next call runs nothing.
  ASSERT_TRUE(ensure_ltx2_engine(slot, setup));
  EXPECT_EQ(installs_logged(), 1u);

  // A marker with a trailing line feed, or one pin changed, is not this
  // engine: pip runs again inside the same environment.
  const std::string exact = ltx2_requirements_text(setup.archive);
  std::string other_pin = exact;
  other_pin.replace(other_pin.find("mlx==0.32.2"), 11, "mlx==0.32.1");
  test::write_bytes(ltx2_venv_dir() / "kept.txt", "kept");
  for (const std::string& stale : {exact + "\n", other_pin}) {
    test::write_bytes(marker(), stale);
    EXPECT_FALSE(ltx2_engine_ready(ltx2_venv_dir(), exact));
    const size_t before = installs_logged();
    auto again = ensure_ltx2_engine(slot, setup);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(installs_logged(), before + 1);
    EXPECT_EQ(whole_file(marker()), exact);
  }
  EXPECT_TRUE(fs::exists(ltx2_venv_dir() / "kept.txt"));
}

TEST_F(Ltx2EngineSetUp, AFailedPipLeavesNoMarker) {
  fs::remove(archives / (std::string(kLtx2Commit) + ".zip"));
  auto made = ensure_ltx2_engine(slot, setup);
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().message.starts_with("Could not install the LTX engine for quantized models. "))
      << made.error().message;
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_FALSE(ltx2_engine_installed());
  EXPECT_TRUE(fs::exists(ltx2_venv_dir() / "bin" / "python"));
}

// A loopback port whose connections the kernel completes and nobody answers:
// a download from it hangs until the client gives up.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 16);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

TEST_F(Ltx2EngineSetUp, AQuantizedModelJobCancelledInTheEngineSetUpEndsIdle) {
  // The engine's source archive never arrives, so the set-up sits in pip.
  SilentListener silent;
  env.set("PIP_DEFAULT_TIMEOUT", "300");
  VideoInstallContext context;
  context.slot = core::new_install_slot();
  context.engine_slot = core::new_install_slot();
  context.preferred = setup.preferred;
  context.ensure = setup.ensure;
  context.ltx2_archive = silent.url("/archive");
  std::vector<std::thread> jobs;
  context.start = [&jobs](std::function<void()> body) { jobs.emplace_back(std::move(body)); };
  struct JoinAtTheEnd {
    VideoInstallContext& context;
    std::vector<std::thread>& jobs;
    ~JoinAtTheEnd() {
      video_cancel_model_install(context.slot, context.engine_slot);
      for (auto& job : jobs) {
        if (job.joinable()) job.join();
      }
    }
  } join_at_the_end{context, jobs};
  const auto status = [&context] { return core::install_snapshot(*context.slot.status); };

  auto answer = video_install_model(platform::PlatformFacts{.mac_engines = true}, context, {{"id", "ltx-2.3-q4"}});
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(*answer, (nlohmann::json{{"ok", true}, {"status", "installing"}, {"id", "ltx-2.3-q4"}}));

  // The engine is set up inside the model's own slot.
  const auto deadline = std::chrono::steady_clock::now() + 240s;
  const auto in_pip = [&status] {
    for (const auto& line : status().logs) {
      if (line.starts_with("installing the LTX engine for quantized models")) return true;
    }
    return false;
  };
  const auto pip_running = [&context] { return context.slot.child->lock()->has_value(); };
  while (!(in_pip() && pip_running()) && status().status == "installing" &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(in_pip() && pip_running()) << nlohmann::json(status().logs).dump(1);
  ASSERT_EQ(status().status, "installing") << nlohmann::json(status().logs).dump(1);

  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(video_cancel_model_install(context.slot, context.engine_slot),
            (nlohmann::json{{"ok", true}, {"cancelled", true}}));
  for (auto& job : jobs) job.join();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 30s);

  const auto done = status();
  EXPECT_EQ(done.status, "idle") << nlohmann::json(done.logs).dump(1);
  EXPECT_EQ(done.logs.back(), "Cancelled.");
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_FALSE(ltx2_engine_ready(ltx2_venv_dir(), ltx2_requirements_text(context.ltx2_archive)));
  EXPECT_FALSE(fs::exists(video_model_dir("ltx-2.3-q4")));
  EXPECT_EQ(video_cancel_model_install(context.slot, context.engine_slot),
            (nlohmann::json{{"ok", true}, {"cancelled", false}}));
}

}  // namespace
}  // namespace velto::media
