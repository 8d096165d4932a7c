// The pure rules of the model downloads: which token goes to which host, the
// refusal texts, the digest argument, partial names, the shared speed limit,
// the free-space sentence and the claim of a download id.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "files/content_range.h"
#include "files/download_limiter.h"
#include "files/download_manager.h"
#include "files/download_rules.h"
#include "files/download_space.h"
#include "files/download_task.h"
#include "files/expected_sha256.h"
#include "files/free_space.h"
#include "net/host_rules.h"

namespace velto::files {
namespace {

using namespace std::chrono_literals;

TEST(DownloadHosts, HubDomainsAndTheirSubdomains) {
  struct Case {
    const char* url;
    bool civitai;
    bool huggingface;
  };
  const Case cases[] = {
      {"HTTPS://API.CIVITAI.COM/x", true, false},  {"https://civitai.green/x", true, false},
      {"https://notcivitai.com/x", false, false},  {"https://huggingface.co/a/b", false, true},
      {"https://cdn-lfs.huggingface.co/x", false, true}, {"https://hf.co/x", false, true},
      {"https://sub.hf.co/x", false, false},       {"https://myhuggingface.co/x", false, false},
      {"not a url", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(net::is_civitai_host(c.url), c.civitai);
    EXPECT_EQ(net::is_huggingface_host(c.url), c.huggingface);
  }
}

TEST(DownloadHosts, EachTokenOnlyToItsOwnHub) {
  const std::optional<std::string> civitai = "  civ-key ";
  const std::optional<std::string> hf = "hf_abc";
  EXPECT_EQ(pick_auth_token("https://civitai.com/m", civitai, hf), "civ-key");
  EXPECT_EQ(pick_auth_token("https://huggingface.co/m", civitai, hf), "hf_abc");
  EXPECT_EQ(pick_auth_token("https://storage.example/m", civitai, hf), std::nullopt);
  EXPECT_EQ(pick_auth_token("https://civitai.com/m", std::string("   "), hf), std::nullopt);
  EXPECT_EQ(pick_auth_token("https://huggingface.co/m", civitai, std::nullopt), std::nullopt);
  // Over plain http a token would travel in clear text: none goes.
  for (const char* url : {"http://civitai.com/m", "http://api.civitai.green/m", "HTTP://CivitAI.com/m",
                          "http://huggingface.co/m", "http://hf.co/m", "ws://civitai.com/m"}) {
    EXPECT_EQ(pick_auth_token(url, civitai, hf), std::nullopt) << url;
  }
  EXPECT_EQ(pick_auth_token("HTTPS://API.CivitAI.green/m", civitai, hf), "civ-key");
}

TEST(DownloadHosts, RefusalTextsInRuleOrder) {
  struct Case {
    const char* url;
    uint16_t status;
    bool token;
    const char* starts;
  };
  const Case cases[] = {
      {"https://huggingface.co/r", 401, true, "Hugging Face refused this download with HTTP 401. Your Hugging Face token was sent"},
      {"https://hf.co/r", 403, false, "Hugging Face refused this download with HTTP 403. This repository is gated"},
      {"https://civitai.com/m", 400, true, "CivitAI refused this download with HTTP 400. Your CivitAI API key was sent"},
      {"https://civitai.com/m", 403, false, "CivitAI refused this download with HTTP 403. Most CivitAI downloads"},
      {"https://civitai.com/m", 402, false, "HTTP 402 while downloading m.gguf."},
      {"https://civitai.com/m", 404, true, "m.gguf is not at this address any more (HTTP 404)."},
      {"https://x.example/m", 401, false, "m.gguf cannot be downloaded without a login at this host (HTTP 401)."},
      {"https://huggingface.co/r", 410, false, "m.gguf is not at this address any more (HTTP 410)."},
      {"https://x.example/m", 429, false, "The host is rate limiting this download (HTTP 429). Wait a few minutes, then start m.gguf again."},
      {"https://x.example/m", 503, false, "The host could not serve m.gguf right now (HTTP 503)."},
      {"https://x.example/m", 416, false, "HTTP 416 while downloading m.gguf."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " " + std::to_string(c.status));
    EXPECT_TRUE(explain_http_refusal(c.url, c.status, c.token, "m.gguf").starts_with(c.starts))
        << explain_http_refusal(c.url, c.status, c.token, "m.gguf");
  }
  EXPECT_EQ(explain_http_refusal("https://hf.co/r", 401, false, "m.gguf"),
            "Hugging Face refused this download with HTTP 401. This repository is gated or private and needs a "
            "Hugging Face account: open the repository page on huggingface.co, accept its licence, add a Hugging "
            "Face token under Settings > AI Backends > Hugging Face token, then start m.gguf again.");
}

TEST(DownloadArguments, ExpectedSha256) {
  const std::string upper(64, 'A');
  EXPECT_EQ(parse_expected_sha256("  " + upper + "\u00a0\n"), std::string(64, 'a'));
  EXPECT_EQ(parse_expected_sha256(std::string(63, 'a') + "g").error().message,
            "Expected sha256 must be 64 hex characters, got 64 character(s)");
  EXPECT_EQ(parse_expected_sha256(std::string(63, 'b')).error().message,
            "Expected sha256 must be 64 hex characters, got 63 character(s)");
  // Characters, not bytes: 32 two-byte letters are 32 characters.
  std::string wide;
  for (int i = 0; i < 32; ++i) wide += "\u00e9";
  EXPECT_EQ(parse_expected_sha256(wide).error().message, "Expected sha256 must be 64 hex characters, got 32 character(s)");
  EXPECT_EQ(parse_expected_sha256("   ").error().message, "Expected sha256 must be 64 hex characters, got 0 character(s)");
}

TEST(DownloadArguments, PartialNamesAndRanges) {
  EXPECT_EQ(partial_path_for("/m/flux-dev.safetensors"), "/m/flux-dev.download");
  EXPECT_EQ(partial_path_for("/m/model"), "/m/model.download");
  EXPECT_EQ(partial_path_for("/m/.hidden"), "/m/.hidden.download");
  EXPECT_EQ(partial_path_for("/m/a.b.gguf"), "/m/a.b.download");
  EXPECT_EQ(content_range_total("bytes 0-0/123"), 123u);
  EXPECT_EQ(content_range_total("bytes 0-0/ +77 "), 77u);
  EXPECT_EQ(content_range_total("bytes 0-0/*"), std::nullopt);
  EXPECT_EQ(content_range_total("bytes 0-0/1\x01"), std::nullopt);
  EXPECT_EQ(content_range_start("bytes 1000-1999/2000"), 1000u);
  EXPECT_EQ(content_range_start("bytes */2000"), std::nullopt);
}

TEST(DownloadLimit, MegabytesToBytesPerSecond) {
  struct Case {
    double mb;
    std::optional<uint64_t> bytes;
  };
  const Case cases[] = {{0, 0},
                        {2.5, 2'500'000},
                        {-0.0, 0},
                        {1e-9, 1},
                        {0.0000004, 1},
                        {1e300, std::numeric_limits<uint64_t>::max()},
                        {-1, std::nullopt},
                        {std::numeric_limits<double>::infinity(), std::nullopt},
                        {std::nan(""), std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mb);
    auto got = download_limit_from_mb(c.mb);
    if (c.bytes) {
      EXPECT_EQ(got, *c.bytes);
    } else {
      EXPECT_EQ(got.error().message, "The download limit has to be 0 or a positive number of MB/s.");
    }
  }
}

TEST(DownloadLimit, SharedClockPacesEveryDownload) {
  auto now = std::chrono::steady_clock::time_point(100s);
  DownloadLimiter limiter([&] { return now; });
  limiter.set_limit(1'000'000);
  // Two downloads' pieces share one clock: the second waits behind the first.
  EXPECT_EQ(limiter.admit(500'000), 500ms);
  EXPECT_EQ(limiter.admit(500'000), 1000ms);
  // After an idle spell only 100 ms' worth passes without a wait.
  now += 10s;
  EXPECT_EQ(limiter.admit(100'000), 0ms);
  EXPECT_EQ(limiter.admit(100'000), 100ms);
  limiter.set_limit(0);
  EXPECT_EQ(limiter.admit(5'000'000), 0ms);
  EXPECT_EQ(limiter.due(), std::nullopt);
}

TEST(DownloadLimit, ProgressIsPublishedAfterMoreThan500Milliseconds) {
  const auto start = std::chrono::steady_clock::time_point(1s);
  EXPECT_FALSE(publication_due(start, start + 500ms));
  EXPECT_FALSE(publication_due(start, start + 500ms + 999us));
  EXPECT_TRUE(publication_due(start, start + 501ms));
}

TEST(DownloadSpace, TheWorkedExampleWordForWord) {
  constexpr uint64_t kGiB = 1ULL << 30;
  auto reply = download_space_reply(7 * kGiB, 2 * kGiB, 10 * kGiB);
  EXPECT_EQ(reply["fits"], false);
  EXPECT_EQ(reply["message"],
            "Not enough free space: 1.0 GB short. The download is 7.0 GB, Velto AI keeps 2.0 GB of the drive free, "
            "and the drive has 10.0 GB free. Another 2.0 GB is already promised to downloads that are still "
            "running. Free up some space and start it again.");
  EXPECT_EQ(download_space_reply(7 * kGiB, 0, 9 * kGiB)["fits"], true);
  EXPECT_FALSE(download_space_reply(7 * kGiB, 0, 9 * kGiB - 1)["message"].get<std::string>().find("Another") !=
               std::string::npos);
  EXPECT_EQ(download_space_reply(0, 0, 0)["fits"], true);
  auto unknown = download_space_reply(5, 0, std::nullopt);
  EXPECT_EQ(unknown["fits"], true);
  EXPECT_TRUE(unknown["availableBytes"].is_null());
  EXPECT_FALSE(unknown.contains("message"));

  DownloadTable table;
  table["a"] = {3 * kGiB, 5 * kGiB, 0, "a", "downloading", {}, "/m/a"};
  table["b"] = {0, 0, 0, "b", "connecting", {}, "/m/b"};
  table["c"] = {1, 9 * kGiB, 0, "c", "paused", {}, "/m/c"};
  EXPECT_EQ(promised_bytes(table), 2 * kGiB);
}

TEST(DownloadSpace, MountOfAPathThatDoesNotExistYet) {
  auto mounts = mount_points_from_mountinfo(
      "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "30 22 0:5 / /mnt/my\\040disk rw - tmpfs x rw\n"
      "31 22 0:6 / /mnt/my rw - tmpfs y rw\n");
  ASSERT_EQ(mounts.size(), 3u);
  EXPECT_EQ(mounts[1], "/mnt/my disk");
  EXPECT_EQ(mount_point_for("/mnt/my disk/new/folder", mounts), "/mnt/my disk");
  EXPECT_EQ(mount_point_for("/mnt/mydisk/x", mounts), "/");
  EXPECT_EQ(mount_point_for("/mnt/my/x", mounts), "/mnt/my");
  EXPECT_EQ(mount_point_for("relative", {"/x"}), std::nullopt);
  EXPECT_TRUE(free_space_for_path("/tmp/surely/not/there/yet").has_value());
}

TEST(DownloadClaims, ActiveIdsAndSharedPartials) {
  DownloadTable table;
  EXPECT_TRUE(std::holds_alternative<Claimed>(claim_download_entry(table, "x.gguf", "x.gguf", "/m/a/x.gguf", 7)));
  EXPECT_EQ(table["x.gguf"].status, "connecting");
  EXPECT_EQ(table["x.gguf"].progress, 7u);
  EXPECT_TRUE(std::holds_alternative<Busy>(claim_download_entry(table, "x.gguf", "x.gguf", "/m/a/x.gguf", 0)));
  auto elsewhere = claim_download_entry(table, "x.gguf", "x.gguf", "/m/b/x.gguf", 0);
  ASSERT_TRUE(std::holds_alternative<BusyElsewhere>(elsewhere));
  EXPECT_EQ(std::get<BusyElsewhere>(elsewhere).other, "/m/a/x.gguf");
  // Another id whose destination shares the partial x.download.
  auto shared = claim_download_entry(table, "x.safetensors", "x.safetensors", "/m/a/x.safetensors", 0);
  ASSERT_TRUE(std::holds_alternative<BusyElsewhere>(shared));
  EXPECT_EQ(std::get<BusyElsewhere>(shared).other, "/m/a/x.gguf");
  // A finished entry is replaced by a fresh claim.
  table["x.gguf"].status = "paused";
  table["x.gguf"].error = "old";
  EXPECT_TRUE(std::holds_alternative<Claimed>(claim_download_entry(table, "x.gguf", "x.gguf", "/m/b/x.gguf", 3)));
  EXPECT_EQ(table["x.gguf"].dest, "/m/b/x.gguf");
  EXPECT_FALSE(table["x.gguf"].error.has_value());
  nlohmann::json json = table["x.gguf"];
  EXPECT_FALSE(json.contains("error"));
  EXPECT_EQ(json["status"], "connecting");
}

}  // namespace
}  // namespace velto::files
