// Background checks of downloaded model files: sizes, partial downloads,
// digests, cancels and the list of finished jobs.
#include "engine/model_verify.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "model_fixture.h"
#include "process/child_run.h"

namespace velto::test {
namespace {

using namespace velto::engine;
using Json = nlohmann::ordered_json;

// Starts background jobs on small files and polls their reports until the status is no longer
// "running". Each job is known only by the id that start_verify_job returns, which is used for
// reports and cancels alike. Verdicts come from the expected size, the digest or a ".download"
// file beside the model. Finished jobs stay in a list shared by the whole process, so jobs of
// earlier tests can still be in it.
class ModelVerify : public ModelsEnv {
 protected:
  void SetUp() override {
    state.comfyui_port.set(0);  // no ComfyUI to ask for its folders
    fs::create_directories(dir);
  }
  VerifyFileRequest request(const std::string& name) {
    VerifyFileRequest r;
    r.filename = name;
    r.dest_dir = dir.string();
    return r;
  }
  // A failed start is recorded but does not throw: the id is then empty, and wait_done reports it
  // as unknown.
  std::string start(const std::vector<VerifyFileRequest>& files) {
    auto reply = start_verify_job(state, files);
    EXPECT_TRUE(reply.has_value()) << reply.error().message;
    return reply.value_or(Json{{"id", ""}})["id"];
  }
  // Gives up after 30 seconds and returns the last report even if it still says "running", so
  // callers check the status. An unknown id ends the loop with a null value.
  Json wait_done(const std::string& id) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      auto report = verify_job_report(id);
      EXPECT_TRUE(report.has_value());
      if (!report || (*report)["status"] != "running" || std::chrono::steady_clock::now() > deadline) {
        return report.value_or(Json{});
      }
      std::this_thread::yield();
    }
  }
  // Takes the digest from another program, so the engine's hashing is not checked against itself.
  // The output begins with the 64 digits. A failed run gives an empty string, which the caller's
  // length check catches.
  std::string sha256sum(const fs::path& file) {
    process::ChildCommand command("sha256sum");
    command.arg(file.string());
    auto out = process::wait_child_with_timeout(command, std::chrono::seconds(20));
    return out.value_or("").substr(0, 64);
  }
  fs::path dir = env.root() / "models";
};

TEST_F(ModelVerify, VerdictsBySizePartialAndDigest) {
  write_file(dir / "ok.gguf", "12345");
  write_file(dir / "sum.gguf", "abc");
  write_file(dir / "bad.gguf", "abd");
  // Has no finished "partial.gguf" beside it, whereas "leftover" has both files.
  write_file(dir / "partial.download", "12");
  write_file(dir / "leftover.gguf", "1234");
  write_file(dir / "leftover.download", "1");
  std::string digest = sha256sum(dir / "sum.gguf");
  ASSERT_EQ(digest.size(), 64u);
  std::string upper;
  // toupper is undefined for negative values, hence the cast to unsigned char.
  for (char c : digest) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  std::vector<VerifyFileRequest> files;
  auto add = [&](std::string name, std::optional<uint64_t> size, std::optional<std::string> sha) {
    VerifyFileRequest r = request(name);
    r.expected_bytes = size;
    r.sha256 = std::move(sha);
    files.push_back(r);
  };
  add("ok.gguf", 5, std::nullopt);
  add("ok.gguf", 6, digest);                       // wrong size, never hashed
  add("sum.gguf", 3, "  " + upper + " ");          // digest in capitals with blanks
  add("bad.gguf", std::nullopt, digest);           // wrong checksum
  add("sum.gguf", 0, digest.substr(1));            // 63 digits: ignored, no size either
  add("partial.gguf", 9, std::nullopt);
  add("leftover.gguf", 4, std::nullopt);
  add("none.gguf", std::nullopt, std::nullopt);
  add("refused.txt", 1, std::nullopt);

  Json report = wait_done(start(files));
  EXPECT_EQ(report["status"], "done");
  // Three bytes each for the good and the bad digest. The wrong-size row and the 63-digit row add
  // nothing.
  EXPECT_EQ(report["hashTotalBytes"], 6);
  EXPECT_EQ(report["hashedBytes"], 6);
  EXPECT_EQ(report["current"], nullptr);
  std::vector<std::tuple<std::string, std::string, Json, Json>> got;
  for (const auto& f : report["files"]) got.emplace_back(f["status"], f["checked"], f["actualBytes"], f["partialBytes"]);
  using Row = std::tuple<std::string, std::string, Json, Json>;
  // Rows keep the order of the requests. "leftover" is ok by its size and still reports the one
  // partial byte, while "partial" is incomplete with 0 actual and 2 partial bytes. A refused
  // extension is reported as missing and does not fail the job.
  EXPECT_EQ(got, (std::vector<Row>{{"ok", "size", 5, nullptr},
                                   {"wrong_size", "size", 5, nullptr},
                                   {"ok", "sha256", 3, nullptr},
                                   {"wrong_checksum", "sha256", 3, nullptr},
                                   {"unconfirmed", "none", 3, nullptr},
                                   {"incomplete", "none", 0, 2},
                                   {"ok", "size", 4, 1},
                                   {"missing", "none", 0, nullptr},
                                   {"missing", "none", 0, nullptr}}));
  EXPECT_EQ(report.begin().key(), "id");
}

TEST_F(ModelVerify, LoopbackUrlsAreRefusedSoTheSizeStaysUnknown) {
  write_file(dir / "u.gguf", "123");
  VerifyFileRequest r = request("u.gguf");
  r.url = "http://127.0.0.1:9/u.gguf";
  Json report = wait_done(start({r}));
  EXPECT_EQ(report["files"][0]["status"], "unconfirmed");
  // The request names no size and the address is not asked for one, so there is nothing to compare
  // the three bytes with.
  EXPECT_EQ(report["files"][0]["expectedBytes"], nullptr);
}

TEST_F(ModelVerify, CancelDuringHashingEndsCancelledWithNoFiles) {
  fs::path big = dir / "big.gguf";
  write_file(big, "");
  // Far too much to hash before the cancel arrives, yet it takes almost no disk space where sparse
  // files are supported.
  fs::resize_file(big, uint64_t{64} << 30);  // sparse: 64 GiB of holes
  VerifyFileRequest r = request("big.gguf");
  // Well formed, so the file gets hashed. Its value does not matter, as the job never reaches the
  // comparison.
  r.sha256 = std::string(64, 'a');
  std::string id = start({r});
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Waits for the first hashed bytes, so that the cancel lands in the middle of the file and not
  // before the work begins.
  while (verify_job_report(id).value()["hashedBytes"] == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(cancel_verify_job(id), Json({{"cancelled", true}}));
  Json report = wait_done(id);
  EXPECT_EQ(report["status"], "cancelled");
  EXPECT_EQ(report["files"], Json::array());
  EXPECT_LT(report["hashedBytes"].get<uint64_t>(), report["hashTotalBytes"].get<uint64_t>());
}

TEST_F(ModelVerify, FinishedJobsArePrunedAndUnknownIdsAnswerGone) {
  write_file(dir / "f.gguf", "1");
  std::vector<std::string> ids;
  // Each job is finished before the next starts, so their age is clear. After eight the first is
  // still known; starting a ninth drops it and keeps the second.
  for (int i = 0; i < 8; ++i) {
    ids.push_back(start({request("f.gguf")}));
    wait_done(ids.back());
  }
  EXPECT_TRUE(verify_job_report(ids[0]).has_value());
  ids.push_back(start({request("f.gguf")}));
  EXPECT_EQ(verify_job_report(ids[0]).error().message, "This check is not running any more.");
  EXPECT_TRUE(verify_job_report(ids[1]).has_value());
  // Cancelling an unknown id gives the same answer as cancelling a running job.
  EXPECT_EQ(cancel_verify_job("no-such-id"), Json({{"cancelled", true}}));
  EXPECT_EQ(start_verify_job(state, {}).error().message, "No files to check.");
  EXPECT_EQ(normalize_sha256(" " + std::string(63, 'a')), std::nullopt);
  // The layout of a random, version 4 UUID: the third group starts with 4, the fourth with 8, 9, a
  // or b.
  EXPECT_TRUE(std::regex_match(ids[2], std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
}

}  // namespace
}  // namespace velto::test
