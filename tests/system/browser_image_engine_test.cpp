// The image engine commands through the real program as a browser host: on a
// build without the Mac engines they answer their refusals and records, and
// the Hugging Face token round-trips.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/host_address.h"
#include "support/page_socket.h"
#include "support/temp_env.h"

namespace velto::image_engine_host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kHostLauncher = std::string(VELTO_SOURCE_DIR) + "/tests/support/launch_browser_host.sh";
const std::string kMacOnly = "The MLX image engine runs on macOS only.";

TEST(BrowserImageEngine, LinuxAnswersAndTheTokenRoundTrip) {
  test::TempEnv env;
  const fs::path root = env.root() / "host";
  fs::create_directories(root);
  test::ChildProcess velto({kHostLauncher, VELTO_BINARY, root.string()});
  auto address = test::wait_for_address(velto);
  // The check must be fatal, because the next line dereferences the optional address, and an empty
  // one has no port or secret to connect with. The program's own output goes into the failure
  // message to show why it never announced itself.
  ASSERT_TRUE(address) << velto.output();
  test::PageSocket page(address->port, address->secret);

  EXPECT_EQ(page.call("mlx_start")["err"], kMacOnly);
  EXPECT_EQ(page.call("install_mlx_diffusion")["err"], kMacOnly);
  // Asked right after the refused install above, so it also shows that a refusal starts no job and
  // leaves no trace: the status stays idle and error stays null.
  EXPECT_EQ(page.call("install_mlx_diffusion_status")["ok"],
            (nlohmann::json{{"status", "idle"}, {"logs", nlohmann::json::array()}, {"download_progress", 0},
                            {"download_total", 0}, {"download_speed", 0}, {"error", nullptr}}));
  EXPECT_EQ(page.call("mlx_unload")["ok"], (nlohmann::json{{"ok", true}, {"was_loaded", false}, {"running", false}}));

  const nlohmann::ordered_json expected{{"installed", false},
                                        {"broken", false},
                                        {"appleSilicon", false},
                                        {"unsupported", kMacOnly},
                                        {"running", false},
                                        {"startError", nullptr},
                                        {"port", 47712},
                                        {"venv", (root / "data/velto-ai/mlx/venv/bin/python").string()},
                                        {"modelLoaded", false},
                                        {"modelRepo", nullptr},
                                        {"idleSeconds", nullptr},
                                        {"mfluxInstalled", false},
                                        {"mfluxVersion", "0.22.0"}};
  auto status = page.call("mlx_status");
  // Fatal, because everything below reads inside "ok".
  ASSERT_TRUE(status.contains("ok")) << status.dump();
  // The page socket's reader keeps no key order; compare key by key.
  EXPECT_EQ(status["ok"].size(), expected.size());
  // Reading a missing key with [] on a mutable json object inserts null, so on its own this loop
  // would accept a reply without "modelRepo", where null is expected. The size comparison before
  // it has to come first: it would see 12 keys against the 13 expected.
  for (const auto& [key, value] : expected.items()) EXPECT_EQ(status["ok"][key], value) << key;

  EXPECT_EQ(page.call("hf_token_present")["ok"], (nlohmann::json{{"present", false}}));
  // The padding is deliberate input. The reply tells only whether a token is present, never the
  // token itself, and the searches below look for the bare "hf_abc", which matches with or without
  // the spaces around it.
  EXPECT_EQ(page.call("set_hf_token", {{"args", {{"token", "  hf_abc  "}}}})["ok"],
            (nlohmann::json{{"ok", true}, {"present", true}}));
  EXPECT_EQ(page.call("hf_token_present")["ok"], (nlohmann::json{{"present", true}}));
  // A token that is not a string is no argument error. It answers ok and removes the token stored
  // above, which the next call confirms.
  EXPECT_EQ(page.call("set_hf_token", {{"args", {{"token", 7}}}})["ok"],
            (nlohmann::json{{"ok", true}, {"present", false}}));
  EXPECT_EQ(page.call("hf_token_present")["ok"], (nlohmann::json{{"present", false}}));

  // The program is stopped before the searches, so that what it prints or writes while closing is
  // searched too.
  velto.signal(SIGTERM);
  velto.wait_exit(10s);
  EXPECT_EQ(velto.output().find("hf_abc"), std::string::npos) << "the token reached the program's output";
  // Nothing the program wrote under its folders holds the token.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Folders and special files such as sockets have no contents to read as a stream.
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    // The whole file goes into one string, since std::string::find does not stop at zero bytes or
    // line ends and so also covers binary files.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find("hf_abc"), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace velto::image_engine_host
