// Model downloads end to end against the stand-in model hub
// (tests/standins/downloads/server.py) on public-looking addresses inside
// this program's private network and mount namespaces, where the real
// external-fetch guard vets and pins every hop: resuming by range, refused
// and misplaced ranges, short bodies, digests, refusals, pause and cancel,
// which token reaches which host, redirect limits, and the free-space check
// against a real small file system.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <sys/mount.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "core/lower_hex.h"
#include "files/download_commands.h"
#include "files/download_manager.h"
#include "files/download_rules.h"
#include "support/child_process.h"
#include "support/net_namespace.h"
#include "support/temp_env.h"

namespace velto::test {
namespace {

std::optional<std::string>& namespace_failure() {
  static std::optional<std::string> failure;
  return failure;
}

class PrivateNetwork : public ::testing::Environment {
 public:
  void SetUp() override {
    namespace_failure() = enter_private_network({"203.0.113.10", "203.0.113.20"},
                                                {{"203.0.113.10", "civitai.com"},
                                                 {"203.0.113.10", "huggingface.co"},
                                                 {"203.0.113.10", "hub.example"},
                                                 {"203.0.113.20", "storage.test"}});
  }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

// One run of the stand-in hub on an address of the namespace.
// With a certificate (`tls`), it serves https and is read trusting that certificate.
struct TlsFiles {
  std::string cert;
  std::string key;
};

class Hub {
 public:
  // With `repos`, it also serves the hub's model API from that JSON file.
  explicit Hub(const std::string& address, std::optional<TlsFiles> tls = std::nullopt,
               const std::optional<std::filesystem::path>& repos = std::nullopt)
      : tls_(std::move(tls)) {
    std::string script = std::string(VELTO_SOURCE_DIR) + "/tests/standins/downloads/server.py";
    std::vector<std::string> argv{"/usr/bin/python3", script, "--host", address};
    if (tls_) argv.insert(argv.end(), {"--tls-cert", tls_->cert, "--tls-key", tls_->key});
    if (repos) argv.insert(argv.end(), {"--hub", repos->string()});
    child_ = std::make_unique<ChildProcess>(argv);
    auto line = child_->wait_for_line("listening on", std::chrono::seconds(20));
    if (!line) throw std::runtime_error("the download stand-in did not start: " + child_->output());
    port_ = static_cast<uint16_t>(std::stoi(line->substr(line->rfind(':') + 1)));
  }
  std::string at(const std::string& name, const std::string& path) const {
    return std::string(tls_ ? "https" : "http") + "://" + name + ":" + std::to_string(port_) + path;
  }
  nlohmann::json requests(const std::string& name) const {
    CURL* easy = curl_easy_init();
    std::string body;
    std::string target = at(name, "/__requests");
    curl_easy_setopt(easy, CURLOPT_URL, target.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    if (tls_) curl_easy_setopt(easy, CURLOPT_CAINFO, tls_->cert.c_str());
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
      static_cast<std::string*>(out)->append(data, size * count);
      return size * count;
    });
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    CURLcode code = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    if (code != CURLE_OK) throw std::runtime_error("the stand-in's requests could not be read");
    return nlohmann::json::parse(body);
  }

 private:
  std::optional<TlsFiles> tls_;
  uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> child_;
};

// A self-signed certificate for the two token hosts, made once per run.
TlsFiles token_host_certificate() {
  static const TlsFiles files = [] {
    auto dir = make_temp_dir("kh-download-cert");
    TlsFiles made{(dir / "cert.pem").string(), (dir / "key.pem").string()};
    std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=civitai.com -addext "
                          "subjectAltName=DNS:civitai.com,DNS:huggingface.co -keyout " +
                          made.key + " -out " + made.cert + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
    return made;
  }();
  return files;
}

// The bytes the hub generates for /gen/<size>?seed=S.
std::string generated(size_t size, int seed = 0) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i + static_cast<size_t>(seed)) % 251);
  return out;
}

std::string sha256_of(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return core::lower_hex(digest, length);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

class ModelDownloads : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto& failure = namespace_failure()) GTEST_SKIP() << "no private network namespace here: " << *failure;
    hub_ = std::make_unique<Hub>("203.0.113.10");
    storage_ = std::make_unique<Hub>("203.0.113.20");
    members_.downloads = core::make_shared_guarded(files::DownloadTable{});
    members_.download_controls = core::make_shared_guarded(files::DownloadControls{});
    members_.comfyui_path = core::make_shared_guarded(std::optional<std::string>{});
    members_.hf_token = core::make_shared_guarded(std::optional<std::string>{});
    members_.limiter = &limiter_;
    members_.free_space = [](const std::filesystem::path&) { return std::optional<uint64_t>(1ULL << 40); };
    dest_ = env_.root() / "models";
    members_.folders.target_dir = [this](const std::optional<std::string>&,
                                         std::string_view sub) -> core::Result<std::filesystem::path> {
      auto folder = dest_ / std::string(sub);
      std::filesystem::create_directories(folder);
      return folder;
    };
  }

  files::StartArgs args(const std::string& url, std::optional<std::string> sha = {},
                        std::optional<std::string> token = {}) {
    return files::StartArgs{url, std::nullopt, std::move(sha), std::move(token)};
  }

  // Waits until the id's entry leaves the active statuses (or disappears).
  nlohmann::json settle(const std::string& id) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      auto all = files::download_progress(members_);
      if (!all.contains(id)) return nullptr;
      const std::string status = all[id]["status"];
      if (!files::is_active_status(status) && members_.download_controls->snapshot().count(id) == 0) {
        return all[id];
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the download " << id << " did not settle";
    return nullptr;
  }

  nlohmann::json fetch(const std::string& url, const std::string& name, std::optional<std::string> sha = {},
                       std::optional<std::string> token = {}) {
    auto reply = files::download_model_to_path(members_, dest_.string(), name, args(url, std::move(sha), std::move(token)));
    EXPECT_TRUE(reply) << reply.error().message;
    if (!reply) return nullptr;
    EXPECT_EQ((*reply)["status"], "started") << reply->dump();
    return settle(name);
  }

  std::vector<std::string> ranges(const Hub& hub, const std::string& name) {
    std::vector<std::string> out;
    for (const auto& request : hub.requests(name)) {
      if (request["method"] != "GET") continue;
      out.push_back(request["headers"].value("range", "-"));
    }
    return out;
  }

  TempEnv env_;
  files::DownloadLimiter limiter_;
  files::FilesMembers members_;
  std::filesystem::path dest_;
  std::unique_ptr<Hub> hub_;
  std::unique_ptr<Hub> storage_;
};

TEST_F(ModelDownloads, WholeFileVerifiedAndRenamedAtTheEnd) {
  const std::string body = generated(300'000, 7);
  auto entry = fetch(hub_->at("hub.example", "/gen/300000?seed=7"), "m.gguf", sha256_of(body));
  EXPECT_EQ(entry["status"], "complete") << entry.dump();
  EXPECT_EQ(entry["progress"], 300000);
  EXPECT_EQ(entry["total"], 300000);
  EXPECT_EQ(read_file(dest_ / "m.gguf"), body);
  EXPECT_FALSE(std::filesystem::exists(dest_ / "m.download"));
}

TEST_F(ModelDownloads, ResumingKeepsTheCheckedPrefixOrStartsOverCleanly) {
  const std::string body = generated(200'000, 3);
  struct Case {
    const char* mode;
    const char* first_range;  // the request after the resume
    size_t requests;
  };
  const Case cases[] = {
      {"", "bytes=1000-", 1},            // 206 from byte 1000: appended
      {"norange", "bytes=1000-", 1},     // 200: the partial is rewritten
      {"416", "bytes=1000-", 2},         // refused: to the Trash, then from zero
      {"wrongstart", "bytes=1000-", 2},  // a 206 from elsewhere is not a resume
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string name = "r" + std::to_string(round++) + ".safetensors";
    const auto partial = files::partial_path_for(dest_ / name);
    write_file(partial, body.substr(0, 1000));
    auto before = ranges(*hub_, "hub.example").size();
    auto entry = fetch(hub_->at("hub.example", std::string("/gen/200000?seed=3&mode=") + c.mode), name,
                       sha256_of(body));
    EXPECT_EQ(entry["status"], "complete") << entry.dump();
    EXPECT_EQ(read_file(dest_ / name), body);
    auto seen = ranges(*hub_, "hub.example");
    ASSERT_EQ(seen.size() - before, c.requests);
    EXPECT_EQ(seen[before], c.first_range);
    if (c.requests == 2) {
      EXPECT_EQ(seen[before + 1], "-");  // the second request has no Range
      std::error_code ec;
      EXPECT_TRUE(std::filesystem::exists(env_.data_home() / "Trash" / "files", ec));
    }
  }
}

TEST_F(ModelDownloads, HostsThatAnswerNonsenseEndInClearTexts) {
  const std::string body = generated(50'000);
  // A second 416 (after the restart from zero) is an ordinary refusal.
  struct Case {
    const char* path;
    std::optional<std::string> sha;
    const char* error;
    bool partial_stays;
  };
  const Case cases[] = {
      {"/gen/50000?mode=short", std::nullopt,
       "Download ended early: 49999 of 50000 bytes received. Start it again to resume.", true},
      {"/gen/50000?seed=1", sha256_of(body), "does not match the checksum the catalog lists for it (expected sha256 ",
       false},
      {"/status/404", std::nullopt, " is not at this address any more (HTTP 404).", false},
      {"/status/503", std::nullopt, "right now (HTTP 503)", false},
      // Half the file as a 206 to a request for all of it: not stored as the file.
      {"/gen/50000?mode=part", std::nullopt,
       "The host answered a request for all of bad4.gguf with only a part of it (HTTP 206), so nothing was saved.",
       false},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string name = "bad" + std::to_string(round++) + ".gguf";
    auto entry = fetch(hub_->at("hub.example", c.path), name, c.sha);
    EXPECT_EQ(entry["status"], "error");
    EXPECT_NE(entry.value("error", "").find(c.error), std::string::npos) << entry.dump();
    EXPECT_EQ(std::filesystem::exists(dest_ / (name.substr(0, name.size() - 5) + ".download")), c.partial_stays);
    EXPECT_FALSE(std::filesystem::exists(dest_ / name));
  }
  // No stated length: accepted, total = progress = bytes received.
  auto entry = fetch(hub_->at("hub.example", "/gen/50000?mode=nolength"), "open.gguf");
  EXPECT_EQ(entry["status"], "complete");
  EXPECT_EQ(entry["total"], 50000);
}

TEST_F(ModelDownloads, ABodyWithoutALengthStopsOncePastTheExpectedSize) {
  auto start = [&](const std::string& path, const std::string& name, uint64_t expected) {
    auto reply = files::download_model_to_path(members_, dest_.string(), name,
                                               files::StartArgs{hub_->at("hub.example", path), expected, {}, {}});
    EXPECT_TRUE(reply) << reply.error().message;
    return settle(name);
  };
  // A host that never stops, stating no length: stopped past 1 MiB, its partial
  // removed. Should it run on, the test stops it at 16 MiB rather than fill the disk.
  auto reply = files::download_model_to_path(
      members_, dest_.string(), "endless.gguf",
      files::StartArgs{hub_->at("hub.example", "/gen/1000000000000?mode=nolength"), 1 << 20, {}, {}});
  ASSERT_TRUE(reply) << reply.error().message;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    auto all = files::download_progress(members_);
    if (!all.contains("endless.gguf") || !files::is_active_status(all["endless.gguf"]["status"].get<std::string>())) {
      break;
    }
    if (all["endless.gguf"]["progress"].get<uint64_t>() > (16u << 20)) {
      ADD_FAILURE() << "the download ran on past its expected size: " << all["endless.gguf"].dump();
      files::cancel_download(members_, "endless.gguf");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto endless = settle("endless.gguf");
  EXPECT_EQ(endless["status"], "error") << endless.dump();
  EXPECT_EQ(endless.value("error", ""),
            "The host sent more of endless.gguf than the 1048576 bytes it was expected to have, without stating "
            "its size, so the download was stopped and the part received was removed.");
  EXPECT_LE(endless["progress"].get<uint64_t>(), 1u << 20);
  EXPECT_FALSE(std::filesystem::exists(dest_ / "endless.download"));
  EXPECT_FALSE(std::filesystem::exists(dest_ / "endless.gguf"));

  // One byte more than expected is past it; exactly the expected size completes.
  auto over = start("/gen/50000?mode=nolength", "over.gguf", 49'999);
  EXPECT_EQ(over["status"], "error") << over.dump();
  EXPECT_FALSE(std::filesystem::exists(dest_ / "over.download"));
  auto exact = start("/gen/50000?mode=nolength", "exact.gguf", 50'000);
  EXPECT_EQ(exact["status"], "complete") << exact.dump();
  EXPECT_EQ(read_file(dest_ / "exact.gguf"), generated(50'000));
}

TEST_F(ModelDownloads, PauseKeepsThePartialAndCancelRemovesIt) {
  const std::string url = hub_->at("hub.example", "/gen/10000000?pace_ms=20");
  auto started = files::download_model_to_path(members_, dest_.string(), "p.gguf", args(url));
  ASSERT_TRUE(started);
  // Pause once some bytes are on disk.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline &&
         files::download_progress(members_)["p.gguf"]["status"] != "downloading") {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(files::pause_download(members_, "p.gguf")["status"], "pausing");
  auto paused = settle("p.gguf");
  EXPECT_EQ(paused["status"], "paused");
  const uint64_t kept = paused["progress"];
  EXPECT_GT(kept, 0u);
  EXPECT_EQ(std::filesystem::file_size(dest_ / "p.download"), kept);
  EXPECT_EQ(files::pause_download(members_, "p.gguf")["status"], "not_active");

  // Started again it asks for the rest only, then a cancel removes everything.
  auto again = files::download_model_to_path(members_, dest_.string(), "p.gguf", args(url));
  ASSERT_TRUE(again);
  EXPECT_EQ(files::download_progress(members_)["p.gguf"]["progress"], kept);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(files::cancel_download(members_, "p.gguf")["status"], "cancelled");
  EXPECT_TRUE(settle("p.gguf").is_null());
  EXPECT_FALSE(std::filesystem::exists(dest_ / "p.download"));
  auto seen = ranges(*hub_, "hub.example");
  EXPECT_EQ(seen.back(), "bytes=" + std::to_string(kept) + "-");
}

TEST_F(ModelDownloads, TokensReachOnlyTheirOwnHostsAndOnlyOverHttps) {
  const TlsFiles certificate = token_host_certificate();
  env_.set("KH_TEST_CA_FILE", certificate.cert);
  Hub secure("203.0.113.10", certificate);
  // CivitAI redirects to a storage host: the key goes to civitai.com only.
  const std::string storage = storage_->at("storage.test", "/gen/1000");
  auto entry = fetch(secure.at("civitai.com", "/hop/0?to=" + storage), "c.gguf", std::nullopt, "civ-key");
  EXPECT_EQ(entry["status"], "complete") << entry.dump();
  auto hub_requests = secure.requests("civitai.com");
  ASSERT_FALSE(hub_requests.empty());
  EXPECT_EQ(hub_requests.back()["headers"].value("authorization", ""), "Bearer civ-key");
  for (const auto& request : storage_->requests("storage.test")) {
    EXPECT_FALSE(request["headers"].contains("authorization"));
  }
  // The stored Hugging Face token reaches huggingface.co, the caller's token no other host.
  members_.hf_token->set(std::string("hf_secret"));
  entry = fetch(secure.at("huggingface.co", "/gen/1000"), "h.gguf", std::nullopt, "civ-key");
  EXPECT_EQ(entry["status"], "complete") << entry.dump();
  EXPECT_EQ(secure.requests("huggingface.co").back()["headers"].value("authorization", ""), "Bearer hf_secret");
  entry = fetch(hub_->at("hub.example", "/gen/1000"), "o.gguf", std::nullopt, "civ-key");
  EXPECT_EQ(entry["status"], "complete");
  EXPECT_FALSE(hub_->requests("hub.example").back()["headers"].contains("authorization"));

  // The same hosts over plain http get no token: it would travel in clear text.
  for (const char* name : {"civitai.com", "huggingface.co"}) {
    SCOPED_TRACE(name);
    entry = fetch(hub_->at(name, "/gen/1000"), std::string("plain-") + name + ".gguf", std::nullopt, "civ-key");
    EXPECT_EQ(entry["status"], "complete") << entry.dump();
    EXPECT_FALSE(hub_->requests(name).back()["headers"].contains("authorization"));
  }
}

TEST_F(ModelDownloads, RedirectLimitsAndBlockedHops) {
  auto ten = fetch(hub_->at("hub.example", "/hop/9?to=/gen/100"), "ten.gguf");
  EXPECT_EQ(ten["status"], "complete") << ten.dump();
  auto eleven = fetch(hub_->at("hub.example", "/hop/10?to=/gen/100"), "eleven.gguf");
  EXPECT_EQ(eleven["error"], "Request failed: too many redirects");
  for (const char* target : {"http://10.0.0.1/x", "http://169.254.169.254/latest"}) {
    auto blocked = fetch(hub_->at("hub.example", std::string("/hop/0?to=") + target), "b.gguf");
    EXPECT_EQ(blocked["error"], "Request failed: redirect to a blocked (private/metadata) host");
  }
  auto loopback = fetch("http://127.0.0.1:9/x", "l.gguf");
  EXPECT_EQ(loopback["error"], "Blocked: localhost access not allowed for external fetch");
}

TEST_F(ModelDownloads, StartRulesThroughTheCommands) {
  // A malformed digest creates nothing, not even the folder.
  auto bad = files::download_model_to_path(members_, (dest_ / "new").string(), "x.gguf",
                                           args(hub_->at("hub.example", "/gen/10"), std::string(63, 'a')));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Expected sha256 must be 64 hex characters, got 63 character(s)");
  EXPECT_FALSE(std::filesystem::exists(dest_ / "new"));

  // An existing file of the host's size is there already; another size is fetched again.
  write_file(dest_ / "same.gguf", generated(500));
  auto same = files::download_model_to_path(members_, dest_.string(), "same.gguf",
                                            args(hub_->at("hub.example", "/gen/500")));
  EXPECT_EQ((*same)["status"], "exists");
  auto differs = files::download_model_to_path(members_, dest_.string(), "same.gguf",
                                               args(hub_->at("hub.example", "/gen/600")));
  EXPECT_EQ((*differs)["status"], "started");
  EXPECT_EQ(settle("same.gguf")["status"], "complete");
  EXPECT_EQ(std::filesystem::file_size(dest_ / "same.gguf"), 600u);

  // "../x.gguf" lands as x.gguf in the folder; the id stays as sent.
  auto climbing = files::download_model_to_path(members_, dest_.string(), "../x.gguf",
                                                args(hub_->at("hub.example", "/gen/100")));
  EXPECT_EQ((*climbing)["id"], "../x.gguf");
  EXPECT_EQ(settle("../x.gguf")["dest"], (dest_ / "x.gguf").string());

  // x.safetensors and x.gguf share one partial: the second start is refused.
  const std::string slow = hub_->at("hub.example", "/gen/3000000?pace_ms=20");
  auto first = files::download_model_to_path(members_, dest_.string(), "y.safetensors", args(slow));
  auto second = files::download_model_to_path(members_, dest_.string(), "y.gguf", args(slow));
  EXPECT_EQ((*first)["status"], "started");
  EXPECT_EQ((*second)["status"], "error");
  EXPECT_EQ((*second)["error"], "Another download is already writing a file called y.gguf (to " +
                                    (dest_ / "y.safetensors").string() +
                                    "). Wait for it to finish, then start this one again.");
  auto running = files::download_model_to_path(members_, dest_.string(), "y.safetensors", args(slow));
  EXPECT_EQ((*running)["status"], "already_running");
  EXPECT_EQ(files::clear_download_entry(members_, "y.safetensors")["status"], "still_active");
  files::cancel_download(members_, "y.safetensors");
  EXPECT_TRUE(settle("y.safetensors").is_null());
}

TEST_F(ModelDownloads, PauseOrCancelBeforeTheHostAnswers) {
  // A pause while the host is still silent stops the task at its first wait
  // for the body; a cancel meanwhile does not override the pause.
  const std::string silent = hub_->at("hub.example", "/gen/100000?delay_ms=800");
  ASSERT_TRUE(files::download_model_to_path(members_, dest_.string(), "q.gguf", args(silent)));
  EXPECT_EQ(files::pause_download(members_, "q.gguf")["status"], "pausing");
  EXPECT_EQ(files::cancel_download(members_, "q.gguf")["status"], "cancelled");
  auto paused = settle("q.gguf");
  EXPECT_EQ(paused["status"], "paused") << paused.dump();
  EXPECT_EQ(paused["progress"], 0);
  // The second cancel finds it paused and removes the entry and the partial.
  EXPECT_EQ(files::cancel_download(members_, "q.gguf")["status"], "cancelled");
  EXPECT_FALSE(files::download_progress(members_).contains("q.gguf"));
  EXPECT_FALSE(std::filesystem::exists(dest_ / "q.download"));

  // A cancel before a refusal: the refusal is what the user is told.
  const std::string gone = hub_->at("hub.example", "/status/404?delay_ms=800");
  ASSERT_TRUE(files::download_model_to_path(members_, dest_.string(), "gone.gguf", args(gone)));
  EXPECT_EQ(files::cancel_download(members_, "gone.gguf")["status"], "cancelled");
  auto failed = settle("gone.gguf");
  EXPECT_EQ(failed["status"], "error");
  EXPECT_NE(failed.value("error", "").find("(HTTP 404)"), std::string::npos) << failed.dump();
}

TEST_F(ModelDownloads, SpaceCheckReadsTheMountOfAFolderNotCreatedYet) {
  // A 64 MiB file system of this program's own mount namespace.
  const auto small = env_.root() / "small";
  std::filesystem::create_directories(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  members_.free_space = nullptr;  // the real statvfs of the mount
  auto reply = files::check_download_space(members_, std::nullopt, (small / "not" / "yet").string(), 1);
  ::umount2(small.c_str(), MNT_DETACH);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ((*reply)["availableBytes"], 64ULL << 20);
  EXPECT_EQ((*reply)["fits"], false);  // 2 GiB stay free on every drive
  EXPECT_NE((*reply)["message"].get<std::string>().find("the drive has 0.1 GB free"), std::string::npos)
      << reply->dump();
}

TEST_F(ModelDownloads, CancelOfAPausedIdNeverLeavesTheModelFolders) {
  const auto comfy = env_.root() / "comfy";
  members_.comfyui_path->set(comfy.string());
  write_file(comfy / "models" / "loras" / "x.download", "keep");
  write_file(env_.root() / "x.download", "outside");
  members_.downloads->lock()->emplace("../../x", files::DownloadEntry{0, 0, 0, "../../x", "paused", {}, ""});
  EXPECT_EQ(files::cancel_download(members_, "../../x")["status"], "cancelled");
  EXPECT_TRUE(std::filesystem::exists(env_.root() / "x.download"));
  EXPECT_FALSE(std::filesystem::exists(comfy / "models" / "loras" / "x.download"));
}

// The hub over https, serving the repositories of `repos` (rewritten by each
// test), with the file listing that vouches for a file without a catalogue digest.
class HubListedDownloads : public ModelDownloads {
 protected:
  void SetUp() override {
    ModelDownloads::SetUp();
    if (IsSkipped()) return;
    const TlsFiles certificate = token_host_certificate();
    env_.set("KH_TEST_CA_FILE", certificate.cert);
    repos_ = env_.root() / "repos.json";
    write_repos({});
    secure_ = std::make_unique<Hub>("203.0.113.10", certificate, repos_);
  }

  void write_repos(const nlohmann::json& repos) {
    std::ofstream(repos_) << repos.dump();
  }

  std::string file_url(const std::string& repo, const std::string& path) const {
    return secure_->at("huggingface.co", "/" + repo + "/resolve/main/" + path);
  }

  // The paths the hub was asked for, in order.
  std::vector<std::string> asked() const {
    std::vector<std::string> paths;
    for (const auto& request : secure_->requests("huggingface.co")) paths.push_back(request["path"]);
    return paths;
  }

  std::filesystem::path repos_;
  std::unique_ptr<Hub> secure_;
};

const std::string kTinyGguf = std::string("GGUF\x03\0\0\0", 8) + "a tiny model for the listing tests";

TEST_F(HubListedDownloads, AFileTheListingVouchesForIsKeptAfterOneListingRequest) {
  write_repos({{"owner/tiny-GGUF", {{"files", {{"tiny.Q4_K_M.gguf", kTinyGguf}}}}}});
  members_.hf_token->set(std::string("hf_gate"));
  auto entry = fetch(file_url("owner/tiny-GGUF", "tiny.Q4_K_M.gguf"), "tiny.Q4_K_M.gguf");
  EXPECT_EQ(entry["status"], "complete") << entry.dump();
  EXPECT_EQ(read_file(dest_ / "tiny.Q4_K_M.gguf"), kTinyGguf);
  const auto paths = asked();
  // One listing, then the file.
  const auto listings = std::ranges::count_if(paths, [](const std::string& p) { return p.starts_with("/api/models/"); });
  EXPECT_EQ(listings, 1);
  ASSERT_GE(paths.size(), 2u);
  EXPECT_EQ(paths[paths.size() - 2], "/api/models/owner/tiny-GGUF/tree/main?recursive=true");
  EXPECT_EQ(paths.back(), "/owner/tiny-GGUF/resolve/main/tiny.Q4_K_M.gguf");
  for (const auto& request : secure_->requests("huggingface.co")) {
    EXPECT_EQ(request["headers"].value("authorization", ""), "Bearer hf_gate") << request["path"];
  }

  // A digest pinned by the caller wins, and no listing is read.
  const std::string pinned = sha256_of(kTinyGguf);
  entry = fetch(file_url("owner/tiny-GGUF", "tiny.Q4_K_M.gguf"), "pinned.gguf", pinned);
  EXPECT_EQ(entry["status"], "complete") << entry.dump();
  EXPECT_EQ(std::ranges::count_if(asked(), [](const std::string& p) { return p.starts_with("/api/models/"); }), 1);
}

TEST_F(HubListedDownloads, AFileUnlikeItsListingIsRemoved) {
  const std::string other = sha256_of("something else entirely");
  auto lfs_entry = [](const std::string& path, const std::string& oid, uint64_t size) {
    return nlohmann::json{{"type", "file"}, {"path", path}, {"size", 134}, {"lfs", {{"oid", oid}, {"size", size}}}};
  };
  write_repos({{"o/swapped",
                {{"files", {{"same-size.gguf", kTinyGguf}, {"longer.gguf", kTinyGguf}}},
                 {"listing",
                  {lfs_entry("same-size.gguf", other, kTinyGguf.size()),
                   lfs_entry("longer.gguf", sha256_of(kTinyGguf), kTinyGguf.size() + 1)}}}}});
  auto entry = fetch(file_url("o/swapped", "same-size.gguf"), "same-size.gguf");
  EXPECT_EQ(entry["status"], "error");
  EXPECT_EQ(entry["error"], "same-size.gguf does not match the checksum the hub's file listing gives for it (expected sha256 " +
                                other + ", got " + sha256_of(kTinyGguf) +
                                "). The file was discarded — the download was corrupted in transit or the host is "
                                "serving different content. Start it again.");
  EXPECT_FALSE(std::filesystem::exists(dest_ / "same-size.gguf"));
  EXPECT_FALSE(std::filesystem::exists(files::partial_path_for(dest_ / "same-size.gguf")));

  entry = fetch(file_url("o/swapped", "longer.gguf"), "longer.gguf");
  EXPECT_EQ(entry["error"], "longer.gguf was not downloaded: the host sends " + std::to_string(kTinyGguf.size()) +
                                " bytes, but the hub's file listing gives " + std::to_string(kTinyGguf.size() + 1) +
                                ". Start it again later.");
  EXPECT_FALSE(std::filesystem::exists(dest_ / "longer.gguf"));
}

TEST_F(HubListedDownloads, AListingThatCannotVouchStopsTheDownloadBeforeItsFirstByte) {
  const std::string digest = sha256_of(kTinyGguf);
  auto with_size = [&](const nlohmann::json& size) {
    return nlohmann::json::array({{{"type", "file"}, {"path", "m.gguf"}, {"size", 134}, {"lfs", {{"oid", digest}, {"size", size}}}}});
  };
  struct Case {
    const char* why;
    nlohmann::json repo;
    std::string error;
  };
  // "{}" stands for the file's name: each case downloads a file of its own.
  const std::string lead = "{} was not downloaded: the hub's file listing ";
  const Case cases[] = {
      {"not JSON", {{"listing", "<html>sign in</html>"}}, lead + "could not be read."},
      {"nested too deep", {{"listing", std::string(200000, '[') + std::string(200000, ']')}}, lead + "could not be read."},
      {"the file is missing", {{"listing", nlohmann::json::array()}}, lead + "does not list it."},
      {"a size of the wrong type", {{"listing", with_size("42")}}, lead + "gives no usable size for it."},
      {"a size of 0", {{"listing", with_size(0)}}, lead + "gives no usable size for it."},
      {"a size of 2^64", {{"listing", R"([{"type": "file", "path": "m.gguf", "size": 134, "lfs": {"oid": ")" + digest +
                                           R"(", "size": 18446744073709551616}}])"}},
       lead + "gives no usable size for it."},
      {"a digest of the wrong length",
       {{"listing", nlohmann::json::array({{{"type", "file"}, {"path", "m.gguf"}, {"lfs", {{"oid", digest.substr(1)}, {"size", 42}}}}})}},
       lead + "gives no valid SHA-256 for it."},
      {"a gated repository without a token", {{"status", 401}},
       "Hugging Face refused this download with HTTP 401. This repository is gated or private and needs a Hugging Face "
       "account: open the repository page on huggingface.co, accept its licence, add a Hugging Face token under Settings "
       "> AI Backends > Hugging Face token, then start {} again."},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string name = "hostile" + std::to_string(round++) + ".gguf";
    std::string expected = c.error;
    expected.replace(expected.find("{}"), 2, name);
    nlohmann::json repo = c.repo;
    repo["files"] = {{"m.gguf", kTinyGguf}};
    write_repos({{"o/hostile", repo}});
    const size_t before = asked().size();
    auto entry = fetch(file_url("o/hostile", "m.gguf"), name);
    EXPECT_EQ(entry["status"], "error");
    EXPECT_EQ(entry["error"], expected);
    const auto paths = asked();
    for (size_t at = before; at < paths.size(); ++at) {
      EXPECT_TRUE(paths[at].starts_with("/api/models/")) << paths[at];
    }
    EXPECT_FALSE(std::filesystem::exists(dest_ / name));
    EXPECT_FALSE(std::filesystem::exists(files::partial_path_for(dest_ / name)));
  }
}

TEST_F(HubListedDownloads, TheListingIsReadOnlyFromTheHubOverHttps) {
  // A hub address over plain http: nothing is asked for at all.
  auto entry = fetch(hub_->at("huggingface.co", "/o/plain/resolve/main/m.gguf"), "plain.gguf");
  EXPECT_EQ(entry["error"], "plain.gguf was not downloaded: its hub address is plain http, and the hub's file listing "
                            "that vouches for it is only read over https.");
  for (const auto& request : hub_->requests("huggingface.co")) {
    EXPECT_EQ(std::string(request["path"]).find("/o/plain/"), std::string::npos) << request["path"];
  }
  // A listing redirected off the hub, or off https, is not read.
  for (const std::string& target : {storage_->at("storage.test", "/gen/10"),
                                    hub_->at("huggingface.co", "/api/models/o/moved/tree/main?recursive=true")}) {
    SCOPED_TRACE(target);
    write_repos({{"o/moved", {{"redirect", target}, {"files", {{"m.gguf", kTinyGguf}}}}}});
    entry = fetch(file_url("o/moved", "m.gguf"), "moved.gguf");
    EXPECT_EQ(entry["error"],
              "moved.gguf was not downloaded: the hub's file listing was redirected away from the hub's https address.");
    EXPECT_FALSE(std::filesystem::exists(dest_ / "moved.gguf"));
  }
  EXPECT_TRUE(storage_->requests("storage.test").empty());
}

}  // namespace
}  // namespace velto::test
