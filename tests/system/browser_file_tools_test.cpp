// The file tools end to end: the real program as a browser host with scripted
// dialogs, a page socket speaking the bridge protocol, and the replies as a
// page gets them.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "core/base64_text.h"
#include "support/child_process.h"
#include "support/host_address.h"
#include "core/sha256.h"
#include "support/page_socket.h"
#include "support/temp_env.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kFileToolsLauncher = std::string(VELTO_SOURCE_DIR) + "/tests/support/launch_browser_host.sh";

// Like a plain host fixture, except that each test calls start() itself, because the dialog
// answers must be settled before the program runs. env comes first so that its folders outlast the
// process object.
class BrowserFileTools : public ::testing::Test {
 protected:
  // Writes one JSON answer per line and hands the file's path to the program in its environment.
  // Call it inside ASSERT_NO_FATAL_FAILURE: an ASSERT in here returns only from this helper, and
  // the test would go on with a null page.
  void start(const std::vector<std::string>& dialog_answers) {
    root = env.root() / "host";
    fs::create_directories(root);
    const fs::path answers = env.root() / "answers.jsonl";
    std::ofstream out(answers);
    for (const auto& line : dialog_answers) out << line << "\n";
    // Closed before the launch so that the buffered lines are on disk when the program looks for
    // them.
    out.close();
    velto = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{kFileToolsLauncher, VELTO_BINARY, root.string()},
        std::map<std::string, std::string>{{"KH_DIALOG_ANSWERS", answers.string()}});
    auto address = test::wait_for_address(*velto);
    ASSERT_TRUE(address) << velto->output();
    page = std::make_unique<test::PageSocket>(address->port, address->secret);
  }
  void TearDown() override {
    page.reset();
    if (velto) {
      velto->signal(SIGTERM);
      velto->wait_exit(10s);
      if (HasFailure()) ADD_FAILURE() << "program output:\n" << velto->output();
    }
  }
  // The home below the host's root folder, not env.home(), which lies beside that root.
  fs::path home() const { return root / "home"; }

  test::TempEnv env;
  fs::path root;
  std::unique_ptr<test::ChildProcess> velto;
  std::unique_ptr<test::PageSocket> page;
};

TEST_F(BrowserFileTools, UploadListReadAndTheWholeComputerQuestion) {
  // The single scripted answer is spent on the whole-computer question further down.
  ASSERT_NO_FATAL_FAILURE(start({"true"}));
  const std::string chat = "chat-1";
  // The upload goes in two pieces: "hello " fills bytes 0 to 5, so the reply counts 6 and the next
  // piece starts at offset 6.
  auto first = page->call("fs_write_bytes", {{"path", "up.txt"}, {"base64", files::encode_base64("hello ")},
                                              {"offset", 0}, {"last", false}, {"chatId", chat}});
  ASSERT_EQ(first["ok"], (nlohmann::json{{"status", "partial"}, {"bytes", 6}})) << first.dump();
  auto last = page->call("fs_write_bytes", {{"path", "up.txt"}, {"base64", files::encode_base64("world")},
                                             {"offset", 6}, {"last", true}, {"chatId", chat}});
  ASSERT_TRUE(last.contains("ok")) << last.dump();
  EXPECT_EQ(last["ok"]["status"], "saved");
  auto listing = page->call("fs_list", {{"path", "."}, {"chatId", chat}});
  ASSERT_TRUE(listing.contains("ok")) << listing.dump();
  // One entry shows that both pieces went into the same file and that the listing has no leftover
  // partial file.
  EXPECT_EQ(listing["ok"]["count"], 1);
  EXPECT_EQ(listing["ok"]["entries"][0]["name"], "up.txt");
  auto read = page->call("fs_read", {{"path", "up.txt"}, {"chatId", chat}});
  EXPECT_EQ(read["ok"], (nlohmann::json{{"content", "hello world"}, {"encoding", "utf8"}})) << read.dump();
  auto missing_argument = page->call("fs_read", {{"chatId", chat}});
  EXPECT_TRUE(missing_argument.contains("err")) << missing_argument.dump();

  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // read is tried.
  std::ofstream(home() / "notes.txt") << "home notes";
  const std::string notes = (home() / "notes.txt").string();
  // The same path is read before and after the grant, so the grant alone accounts for the
  // different result.
  auto refused = page->call("fs_read", {{"path", notes}, {"chatId", chat}});
  ASSERT_TRUE(refused.contains("err")) << refused.dump();
  auto granted = page->call("fs_whole_computer", {{"chatId", chat}, {"on", true}});
  EXPECT_EQ(granted["ok"], true) << granted.dump();
  auto allowed = page->call("fs_read", {{"path", notes}, {"chatId", chat}});
  EXPECT_EQ(allowed["ok"]["content"], "home notes") << allowed.dump();
  auto forgot = page->call("fs_whole_computer_forget");
  // The contains() check comes first because indexing a missing "ok" would insert a null and hide
  // an error.
  EXPECT_TRUE(forgot.contains("ok") && forgot["ok"].is_null()) << forgot.dump();
  // The script is used up: the question comes back and is cancelled.
  EXPECT_EQ(page->call("fs_whole_computer", {{"chatId", chat}, {"on", true}})["ok"], false);
}

TEST_F(BrowserFileTools, SaveDialogsWriteWhereTheUserChose) {
  // The answers are used in order: a cancel, then two paths. dump() turns each path into a quoted,
  // escaped JSON string, as the answer file needs.
  ASSERT_NO_FATAL_FAILURE(start({"null", nlohmann::json((env.root() / "saved.txt").string()).dump(),
                                 nlohmann::json((env.root() / "saved.bin").string()).dump()}));
  auto cancelled = page->call("save_text_file_dialog", {{"content", "x"}});
  // A cancelled dialog is a success with a null value, not an error.
  EXPECT_TRUE(cancelled.contains("ok") && cancelled["ok"].is_null()) << cancelled.dump();
  auto saved = page->call("save_text_file_dialog", {{"content", "chosen"}, {"defaultName", "notes.md"}});
  // The chosen path wins over the suggested name: the file is saved.txt although the call proposed
  // notes.md.
  EXPECT_EQ(saved["ok"], (env.root() / "saved.txt").string()) << saved.dump();
  std::ifstream in(env.root() / "saved.txt");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "chosen");
  // 300 does not fit in a byte, so the call must fail. It must not use up a dialog answer either,
  // since the last save below still expects saved.bin.
  auto bad_bytes = page->call("save_binary_file_dialog", {{"bytes", {1, 300}}});
  EXPECT_TRUE(bad_bytes.contains("err")) << bad_bytes.dump();

  // 64 MiB the page sends ahead of the call reach the file whole.
  std::string bytes(64 * 1024 * 1024, '\0');
  // i * 31 repeats every 256 bytes, so i / 4099 shifts the pattern as it goes and lost or swapped
  // pieces change the result. Byte 0 is 0, while the first byte of the second 4 MiB piece is 1023
  // & 0xff = 255.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 31 + i / 4099) & 0xff);
  // send_bytes runs while the arguments are built, so its sixteen 4 MiB pieces are accepted before
  // the call that names them is sent.
  auto binary = page->call("save_binary_file_dialog", {{"bytes", page->send_bytes(bytes)}, {"defaultName", "a.bin"}});
  EXPECT_EQ(binary["ok"], (env.root() / "saved.bin").string()) << binary.dump().substr(0, 300);
  std::ifstream written(env.root() / "saved.bin", std::ios::binary);
  // Comparing digests keeps a failure message to two short strings instead of two 64 MiB ones.
  EXPECT_EQ(core::sha256_hex(std::string((std::istreambuf_iterator<char>(written)), {})), core::sha256_hex(bytes));
}

}  // namespace
}  // namespace velto
