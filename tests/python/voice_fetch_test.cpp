// The voice file fetch against the download stand-in: resume, restart,
// refusals, retries and cancel, plus the python.json readers.
#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/sha256.h"
#include "support/http_get.h"
#include "model_servers/standin_server.h"
#include "support/temp_env.h"
#include "voice/python_manifest.h"
#include "voice/voice_download.h"

namespace velto::voice {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string generated(uint64_t size, int seed = 0) {
  std::string bytes(size, '\0');
  for (uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i + seed) % 251);
  return bytes;
}

std::string read_all(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

class VoiceFetch : public ::testing::Test {
 protected:
  static constexpr uint64_t kSize = 300'000;

  FileSpec spec(const std::string& query = "") {
    return {server.url("/gen/" + std::to_string(kSize) + "?seed=3" + query), kSize,
            core::sha256_hex(generated(kSize, 3))};
  }
  FetchOutcome fetch(const FileSpec& file) {
    return fetch_voice_file(client, file, target, cancel, [&](uint64_t bytes) { progress.push_back(bytes); }, 5ms);
  }
  // The Range header of each recorded request ("" for none).
  std::vector<std::string> ranges() {
    std::vector<std::string> list;
    for (const auto& request : nlohmann::json::parse(test::http_request(server.port(), "GET", "/__requests").body)) {
      list.push_back(request["headers"].value("range", ""));
    }
    return list;
  }
  void partial_of(uint64_t bytes) {
    fs::create_directories(target.parent_path());
    std::ofstream(partial_download_path(target), std::ios::binary) << generated(bytes, 3);
  }

  test::TempEnv env;
  test::StandinServer server{"downloads/server.py"};
  DownloadClient client = *voice_download_client();
  fs::path target = env.root() / "models" / "voice.onnx";
  std::atomic<bool> cancel{false};
  std::vector<uint64_t> progress;
};

TEST_F(VoiceFetch, ClientSettingsAndPartialName) {
  EXPECT_EQ(client.user_agent, "DuvodAV/3.0.11");
  EXPECT_EQ(client.max_redirects, 10);
  EXPECT_EQ(client.connect_timeout, 30s);
  EXPECT_EQ(client.read_timeout, 60s);
  EXPECT_EQ(partial_download_path("/r/python.tar.gz"), fs::path("/r/python.tar.gz.download"));
  EXPECT_EQ(partial_download_path("/r/"), fs::path("/r/.download"));
}

TEST_F(VoiceFetch, FreshDownloadLandsVerified) {
  auto file = spec();
  file.sha256 = "  " + std::string(file.sha256.size(), ' ').replace(0, file.sha256.size(), file.sha256) + " ";
  for (auto& c : file.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(fetch(file));
  EXPECT_EQ(read_all(target), generated(kSize, 3));
  EXPECT_FALSE(fs::exists(partial_download_path(target)));
  EXPECT_EQ(progress.back(), kSize);
  EXPECT_EQ(ranges(), std::vector<std::string>{""});
}

TEST_F(VoiceFetch, TargetOrCompletePartialNeedsNoRequest) {
  fs::create_directories(target.parent_path());
  std::ofstream(target, std::ios::binary) << generated(kSize, 3);
  ASSERT_TRUE(fetch(spec()));
  EXPECT_EQ(progress, std::vector<uint64_t>{kSize});
  fs::remove(target);
  partial_of(kSize);
  ASSERT_TRUE(fetch(spec()));
  EXPECT_EQ(read_all(target), generated(kSize, 3));
  EXPECT_TRUE(ranges().empty());
}

TEST_F(VoiceFetch, ResumeRestartAndRefusals) {
  struct Case {
    const char* name;
    int64_t partial;  // bytes present before, -1 for none
    std::string query;
    std::optional<FetchError::Kind> failure;
    std::vector<std::string> ranges;
    bool partial_left;
  };
  const std::vector<Case> cases = {
      {"resume", 1000, "", std::nullopt, {"bytes=1000-"}, false},
      {"partial longer than the file", kSize + 10, "", std::nullopt, {""}, false},
      {"200 to a range restarts", 1000, "&mode=norange", std::nullopt, {"bytes=1000-"}, false},
      {"416 drops the partial and retries from zero", 1000, "&mode=416", std::nullopt, {"bytes=1000-", ""}, false},
      {"206 from the wrong start", 1000, "&mode=wrongstart", std::nullopt, {"bytes=1000-", ""}, false},
      {"one byte too many", -1, "&mode=long", FetchError::Kind::kTooLarge, {""}, false},
      {"early close resumes", -1, "&mode=short", FetchError::Kind::kNetwork,
       {"", "bytes=299999-", "bytes=299999-", "bytes=299999-"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(target.parent_path());
    test::http_request(server.port(), "GET", "/__reset");
    progress.clear();
    if (c.partial >= 0) partial_of(static_cast<uint64_t>(c.partial));
    auto outcome = fetch(spec(c.query));
    if (c.failure) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().kind, *c.failure);
      EXPECT_FALSE(fs::exists(target));
    } else {
      ASSERT_TRUE(outcome) << fetch_error_debug(outcome.error());
      EXPECT_EQ(read_all(target), generated(kSize, 3));
    }
    EXPECT_EQ(ranges(), c.ranges);
    EXPECT_EQ(fs::exists(partial_download_path(target)), c.partial_left);
  }
  // A body shorter than its declared length broke off; one without a
  // declared length that ends early names what arrived.
  auto outcome = fetch(spec("&mode=short"));
  EXPECT_EQ(fetch_error_debug(outcome.error()), "Network(\"the transfer broke off\")");
  fs::remove_all(target.parent_path());
  outcome = fetch(spec("&mode=short,nolength"));
  EXPECT_EQ(fetch_error_debug(outcome.error()), "Network(\"the connection closed after 299999 of 300000 bytes\")");
}

TEST_F(VoiceFetch, RestartReportsProgressBackToZero) {
  partial_of(1000);
  ASSERT_TRUE(fetch(spec("&mode=norange")));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 0u);
}

TEST_F(VoiceFetch, WhatIsRetried) {
  auto wrong = spec();
  wrong.sha256 = std::string(64, 'a');
  auto checksum = fetch(wrong);
  ASSERT_FALSE(checksum);
  EXPECT_EQ(checksum.error().kind, FetchError::Kind::kChecksum);
  EXPECT_FALSE(fs::exists(partial_download_path(target)));

  test::http_request(server.port(), "GET", "/__reset");
  FileSpec missing{server.url("/status/404"), 10, std::string(64, 'a')};
  auto not_found = fetch(missing);
  EXPECT_EQ(fetch_error_debug(not_found.error()), "Http(404)");
  EXPECT_EQ(ranges().size(), 1u);

  test::http_request(server.port(), "GET", "/__reset");
  auto busy = fetch(spec("&fail=9"));
  EXPECT_EQ(fetch_error_debug(busy.error()), "Http(503)");
  EXPECT_EQ(ranges().size(), 4u);

  test::http_request(server.port(), "GET", "/__reset");
  fs::remove_all(target.parent_path());
  ASSERT_TRUE(fetch(spec("&fail=2")));
  EXPECT_EQ(ranges().size(), 3u);
}

TEST_F(VoiceFetch, PausesBetweenAttemptsGrowThreefold) {
  auto busy = fetch_voice_file(client, spec("&fail=9"), target, cancel, {}, 150ms);
  EXPECT_EQ(fetch_error_debug(busy.error()), "Http(503)");
  auto requests = nlohmann::json::parse(test::http_request(server.port(), "GET", "/__requests").body);
  ASSERT_EQ(requests.size(), 4u);
  // Each wait is at least its pause: 1, 3 and 9 times the first.
  const double pauses[] = {0.150, 0.450, 1.350};
  for (size_t i = 0; i < 3; ++i) {
    double gap = requests[i + 1]["at"].get<double>() - requests[i]["at"].get<double>();
    EXPECT_GE(gap, pauses[i]) << "pause " << i;
  }
  EXPECT_EQ(kFirstRetryPause, 2s);
}

TEST_F(VoiceFetch, CancelDuringAPauseAndDuringTheBody) {
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    cancel = true;
  });
  auto started = std::chrono::steady_clock::now();
  auto paused = fetch_voice_file(client, spec("&fail=9"), target, cancel, {}, 10s);
  stopper.join();
  EXPECT_EQ(fetch_error_debug(paused.error()), "Cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

  cancel = false;
  std::thread body_stopper([&] {
    for (int i = 0; i < 500 && !fs::exists(partial_download_path(target)); ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(300ms);
    cancel = true;
  });
  auto stalled = fetch(spec("&mode=stall"));
  body_stopper.join();
  EXPECT_EQ(fetch_error_debug(stalled.error()), "Cancelled");
  EXPECT_EQ(fs::file_size(partial_download_path(target)), kSize / 2);
}

TEST_F(VoiceFetch, StalledServerEndsAtTheReadLimit) {
  client.read_timeout = 300ms;
  auto outcome = fetch_voice_file(client, spec("&mode=stall"), target, cancel, {}, 1ms);
  EXPECT_EQ(fetch_error_debug(outcome.error()), "Network(\"the connection timed out\")");
  EXPECT_EQ(fs::file_size(partial_download_path(target)), kSize / 2);
}

TEST(VoiceFetchTexts, UserTextsOfEachKind) {
  EXPECT_EQ(private_python_error_text(FetchError::http(503), "Python"),
            "The download server refused Python (HTTP 503). Try the setup again later.");
  EXPECT_EQ(private_python_error_text(FetchError::network("the transfer broke off"), "Python"),
            "The download of Python was interrupted (the transfer broke off). Check your internet connection and "
            "run the setup again, it continues where it stopped.");
  EXPECT_EQ(private_python_error_text(FetchError::cancelled(), "Python"), "cancelled");
  EXPECT_EQ(private_python_error_text(FetchError::disk("No space left on device"), "Python"),
            "Python could not be written to disk: No space left on device. Check the free space and the folder "
            "permissions, then run the setup again.");
}

TEST(PythonManifestReader, RefusesBadListsWithTheirTexts) {
  auto manifest = [](const std::string& build) {
    return R"({"schema": 1, "version": "3.12.15", "builds": [)" + build + "]}";
  };
  auto build = [](const std::string& url, const std::string& size, const std::string& sha, const std::string& exe) {
    return R"({"target": "t", "url": ")" + url + R"(", "size": )" + size + R"(, "sha256": ")" + sha +
           R"(", "exe": ")" + exe + R"("})";
  };
  const std::string good_sha(64, 'A');
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {manifest(build("https://h/a", "5", good_sha, "bin/./python3")), ""},
      {manifest(build("https://h/a", "5", good_sha, "bin//python3")), ""},
      {R"({"schema": 2, "version": "3", "builds": []})",
       "The voice Python list (python.json) has schema 2, this version of Velto AI reads schema 1."},
      {"{not json", "The voice Python list (python.json) could not be read: "},
      {manifest(build("https://h/a", "5", good_sha, "../python")),
       "The voice loop manifest names a path that is not allowed: ../python."},
      {manifest(build("https://h/a", "5", good_sha, "C:python.exe")),
       "The voice loop manifest names a path that is not allowed: C:python.exe."},
      {manifest(build("https://h/a", "5", good_sha, "bin\\\\python")),
       "The voice loop manifest names a path that is not allowed: bin\\python."},
      {manifest(build("https://h/a", "5", good_sha, "/bin/python")),
       "The voice loop manifest names a path that is not allowed: /bin/python."},
      {manifest(build("http://h/a", "0", "x", "bin/python")),
       "The voice loop manifest has no https download address for t."},
      {manifest(build("https://h/a", "0", good_sha, "bin/python")), "The voice loop manifest has no size for t."},
      {manifest(build("https://h/a", "5", std::string(63, 'a'), "bin/python")),
       "The voice loop manifest has no valid sha256 for t."},
      {manifest(build("https://h/a", "2.5e21", good_sha, "bin/python")),
       "The voice Python list (python.json) could not be read: invalid type for `size`, expected u64."},
      {manifest(build("https://h/a", "-5", good_sha, "bin/python")),
       "The voice Python list (python.json) could not be read: invalid type for `size`, expected u64."},
      {R"({"schema": 1e30, "version": "3", "builds": []})",
       "The voice Python list (python.json) could not be read: invalid type for `schema`."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_python_manifest(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(read) << read.error().message;
    } else {
      ASSERT_FALSE(read);
      EXPECT_TRUE(read.error().message.starts_with(c.error)) << read.error().message;
    }
  }
  auto read = read_python_manifest(manifest(build("https://h/a", "5", good_sha, "bin/python")));
  auto missing = python_build_for_target(read->builds, "aarch64-pc-windows-msvc");
  EXPECT_EQ(missing.error().message, "The voice loop has no Python build for this system (aarch64-pc-windows-msvc).");
}

}  // namespace
}  // namespace velto::voice
