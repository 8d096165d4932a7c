// The quick tunnel against the cloudflared stand-in: the pinned download from
// the TLS download stand-in, the URL taken from the program's error output,
// the probe through the Host guard, pairing through the tunnel, and the
// no-URL and stop paths.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "core/sha256.h"
#include "model_servers/release_standin.h"
#include "model_servers/standin_server.h"
#include "net/http_client.h"
#include "remote/cloudflared_fetch.h"
#include "remote/tunnel_start.h"
#include "remote_fixture.h"
#include "support/await_blocking.h"

namespace velto::remote::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTunnelName = "velto-test-1.trycloudflare.com";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A self-signed certificate for the download site and the tunnel's name.
fs::path make_certificates(const fs::path& dir) {
  fs::create_directories(dir);
  std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1,DNS:" +
                        std::string(kTunnelName) + " -keyout " + (dir / "key.pem").string() + " -out " +
                        (dir / "cert.pem").string() + " 2>/dev/null";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
  return dir;
}

// The stand-in launcher padded past the smallest accepted download; an ELF
// file runs the same with bytes after its end.
std::string standin_program() {
  std::string bytes = read_file(VELTO_CLOUDFLARED_STANDIN);
  bytes.resize(std::max<size_t>(bytes.size(), 1'200'000), '\0');
  return bytes;
}

void set_age_days(const fs::path& path, int days) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ::time(nullptr) - days * 86400L;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class TunnelTest : public RemoteTest {
 protected:
  TunnelTest() {
    fs::create_directories(served);
    env.set("KH_TEST_CA_FILE", (certs / "cert.pem").string());
    env.set("KH_CLOUDFLARED_CERT", (certs / "cert.pem").string());
    env.set("KH_CLOUDFLARED_KEY", (certs / "key.pem").string());
    env.set("KH_CLOUDFLARED_ARGS", (env.root() / "cloudflared-args").string());
    env.set("KH_CLOUDFLARED_LOG", (env.root() / "cloudflared-log").string());
    env.set("KH_INSTALL_SOURCES", (env.root() / "sources.json").string());
  }

  // Serves `bytes` as the release and pins `digest` (the file's own when
  // not given; "" for none).
  void release(const std::string& bytes, std::optional<std::string> digest = std::nullopt) {
    std::ofstream(served / "cloudflared-linux-amd64", std::ios::binary) << bytes;
    json entry{{"url", "https://127.0.0.1:" + std::to_string(downloads.port()) + "/files/cloudflared-linux-amd64"}};
    std::string sha = digest.value_or(core::sha256_hex(bytes));
    if (!sha.empty()) entry["sha256"] = sha;
    std::ofstream(env.root() / "sources.json") << json{{"cloudflared", entry}}.dump();
  }

  size_t downloads_made() {
    net::HttpRequest request;
    request.url = "https://127.0.0.1:" + std::to_string(downloads.port()) + "/__log";
    request.ca_file = (certs / "cert.pem").string();
    auto reply = net::http_call(request);
    EXPECT_TRUE(reply) << reply.error().message;
    size_t count = 0;
    if (!reply) return count;
    for (const auto& path : json::parse(reply->body)) {
      count += path.get<std::string>().find("cloudflared") != std::string::npos;
    }
    return count;
  }

  void place_program(const std::string& bytes, int age_days) {
    fs::create_directories(cloudflared_path().parent_path());
    std::ofstream(cloudflared_path(), std::ios::binary) << bytes;
    fs::permissions(cloudflared_path(), fs::perms::owner_all);
    set_age_days(cloudflared_path(), age_days);
  }

  core::Result<std::string> start_tunnel(TunnelTimings timings) {
    return velto::test::await_blocking(start_tunnel_body(state.remote_services, std::move(timings)));
  }

  fs::path served = env.root() / "served";
  fs::path certs = make_certificates(env.root() / "certs");
  velto::test::StandinServer downloads{
      "downloads/server.py",
      {"--root", (env.root() / "served").string(), "--tls-cert", (certs / "cert.pem").string(), "--tls-key",
       (certs / "key.pem").string()}};
};

TEST(TunnelOutput, UrlPickedFromALine) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"2026-12-15T08:00:00Z INF |  https://velto-test-1.trycloudflare.com  |",
       "https://velto-test-1.trycloudflare.com"},
      {"|https://a-b.trycloudflare.com|", "https://a-b.trycloudflare.com"},
      {"see https://x.trycloudflare.com\tnext", "https://x.trycloudflare.com"},
      {"Read more at https://developers.cloudflare.com/", std::nullopt},
      {"https://trycloudflare.com", std::nullopt},  // the domain itself, no name under it
      {"Requesting new quick Tunnel on trycloudflare.com...", std::nullopt},
  };
  for (const auto& [line, url] : cases) EXPECT_EQ(pick_tunnel_url(line), url) << line;
}

TEST(TunnelOutput, ReaderGoesPastBadBytesAndKeepsTheLastUrl) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto slot = core::make_shared_guarded(std::optional<std::string>{});
  std::thread reader([&] { tunnel_output_reader(slot, fds[0]); });
  std::string text = "banner\n\xff\xfe not text\n|  https://one.trycloudflare.com  |\n"
                     "https://elsewhere.example/\n|  https://two.trycloudflare.com  |";
  ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(slot->snapshot(), "https://two.trycloudflare.com");
}

TEST_F(TunnelTest, StartWhileStoppedFetchesNothing) {
  release(standin_program());
  auto answer = call("start_tunnel");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Remote server not running. Start it first.");
  EXPECT_EQ(downloads_made(), 0u);
  EXPECT_FALSE(fs::exists(cloudflared_path()));
}

TEST_F(TunnelTest, DownloadsAreCheckedBeforeAnythingIsWritten) {
  const std::string old_program = "#!/bin/sh\n# the program already installed\n";
  std::string html = "<html><body>rate limited</body></html>";
  html.resize(2'000'000, ' ');
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::string> digest;
    std::string error;
  };
  const Case cases[] = {
      {"an error page", std::string(800'000, 'x'), std::nullopt,
       "cloudflared download too small (800000 bytes) — looks like an error page, not the binary"},
      {"HTML", html, std::nullopt, "cloudflared download failed integrity check (unexpected file header)"},
      {"another build", standin_program(), std::string(64, 'a'),
       "cloudflared download failed integrity check (its SHA-256 does not match the pinned release)"},
  };
  for (const auto& c : cases) {
    release(c.bytes, c.digest);
    for (bool installed : {false, true}) {
      if (installed) {
        place_program(old_program, 0);
      } else {
        fs::remove(cloudflared_path());
      }
      auto fetched = fetch_cloudflared(cloudflared_path(), cloudflared_release());
      ASSERT_FALSE(fetched) << c.what;
      EXPECT_EQ(fetched.error().message, c.error) << c.what;
      EXPECT_EQ(fs::exists(cloudflared_path()), installed) << c.what;
      if (installed) {
        EXPECT_EQ(read_file(cloudflared_path()), old_program) << c.what;
      }
      EXPECT_FALSE(fs::exists(cloudflared_path().string() + ".download")) << c.what;
    }
  }

  // No pinned digest and no release listing: nothing is even asked for.
  release(standin_program(), "");
  size_t before = downloads_made();
  auto unpinned = fetch_cloudflared(cloudflared_path(), cloudflared_release());
  ASSERT_FALSE(unpinned);
  EXPECT_EQ(unpinned.error().message,
            "Velto AI will not download cloudflared unchecked: no SHA-256 for it could be had from this build or from "
            "its release listing, so put a cloudflared program of your own at " + cloudflared_path().string() +
                " and start the tunnel again.");
  EXPECT_EQ(downloads_made(), before);

  // The pinned file is written executable.
  release(standin_program());
  ASSERT_TRUE(fetch_cloudflared(cloudflared_path(), cloudflared_release()));
  EXPECT_EQ(read_file(cloudflared_path()), standin_program());
  EXPECT_EQ(fs::status(cloudflared_path()).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
}

TEST_F(TunnelTest, TheReleaseListingGivesTheDigestWhenTheBuildPinsNone) {
  velto::test::ReleaseStandin releases(env.root(), certs);
  env.set("KH_PUBLISHER_HOSTS", "127.0.0.1");
  const std::string program = standin_program();
  std::string other = program;
  other.back() = 'x';
  releases.list_asset("cloudflare/cloudflared", "2025.11.1", "cloudflared-linux-amd64", program);
  releases.list_asset("cloudflare/cloudflared", "other", "cloudflared-linux-amd64", other);
  releases.answer_release("cloudflare/cloudflared", "broken", R"({"assets": [{"name": "cloudflared-linux-amd64",
      "size": 1200000, "digest": "sha256:abc"}]})");
  auto listed = [&](const std::string& tag) {
    release(program, "");
    json table = json::parse(read_file(env.root() / "sources.json"));
    table["cloudflared"]["publisher"] = {{"kind", "github-release"},
                                         {"url", releases.release_url("cloudflare/cloudflared", tag)},
                                         {"name", "cloudflared-linux-amd64"}};
    std::ofstream(env.root() / "sources.json") << table.dump();
  };
  struct Case {
    const char* what;
    std::string tag;
    std::string error;  // empty: fetched
    bool downloads;
  };
  const Case cases[] = {
      {"another build's digest", "other",
       "cloudflared download failed integrity check (its SHA-256 does not match the one 127.0.0.1 lists for the "
       "release), so it was not kept",
       true},
      {"a digest of the wrong length", "broken",
       "The release listing from 127.0.0.1 gives cloudflared-linux-amd64 a digest that is not a SHA-256 of 64 "
       "hexadecimal digits.",
       false},
      {"no such release", "2020.1.0",
       "The checksum of cloudflared-linux-amd64 could not be fetched: 127.0.0.1 answered HTTP 404.", false},
      {"the listed release", "2025.11.1", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    listed(c.tag);
    const size_t before = downloads_made();
    auto fetched = fetch_cloudflared(cloudflared_path(), cloudflared_release());
    EXPECT_EQ(downloads_made() - before, c.downloads ? 1u : 0u);
    if (c.error.empty()) {
      ASSERT_TRUE(fetched) << fetched.error().message;
      EXPECT_EQ(read_file(cloudflared_path()), program);
    } else {
      ASSERT_FALSE(fetched);
      EXPECT_EQ(fetched.error().message, c.error);
      EXPECT_FALSE(fs::exists(cloudflared_path()));
    }
  }
}

TEST_F(TunnelTest, StaleProgramsAreFetchedAgain) {
  const std::string pinned = standin_program();
  release(pinned);
  struct Case {
    const char* what;
    std::string on_disk;
    int age_days;
    bool fetched;
  };
  const Case cases[] = {
      {"29 days, not the pinned build", "#!/bin/sh\n", 29, false},
      {"31 days, not the pinned build", "#!/bin/sh\n", 31, true},
      {"31 days, the pinned build", pinned, 31, false},
  };
  for (const auto& c : cases) {
    place_program(c.on_disk, c.age_days);
    size_t before = downloads_made();
    ASSERT_TRUE(ensure_cloudflared(cloudflared_path(), cloudflared_release(), static_cast<uint64_t>(::time(nullptr))))
        << c.what;
    EXPECT_EQ(downloads_made() - before, c.fetched ? 1u : 0u) << c.what;
    EXPECT_EQ(read_file(cloudflared_path()), c.fetched ? pinned : c.on_disk) << c.what;
  }
}

TEST_F(TunnelTest, TunnelCarriesPairingAndStops) {
  auto started = start();
  release(standin_program());
  const uint16_t public_port = velto::test::unused_loopback_port();
  env.set("KH_CLOUDFLARED_PORT", std::to_string(public_port));
  const std::string resolve = std::string(kTunnelName) + ":" + std::to_string(public_port) + ":127.0.0.1";
  TunnelTimings timings;
  timings.probe_resolve = {resolve};
  auto url = start_tunnel(timings);
  ASSERT_TRUE(url) << url.error().message;
  const std::string expected = "https://" + std::string(kTunnelName) + ":" + std::to_string(public_port);
  EXPECT_EQ(*url, expected);
  EXPECT_EQ(fs::status(cloudflared_path()).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  EXPECT_EQ(read_file(env.root() / "cloudflared-args"), "tunnel\n--url\nhttp://127.0.0.1:" + std::to_string(port()));
  // The probe went through the Host guard.
  EXPECT_NE(read_file(env.root() / "cloudflared-log").find("GET /mobile 200"), std::string::npos)
      << read_file(env.root() / "cloudflared-log");

  EXPECT_EQ(call("tunnel_status")->dump(), json({{"active", true}, {"url", expected}}).dump());
  EXPECT_EQ((*call("remote_qr_code"))["url"], expected + "/mobile");
  EXPECT_EQ((*call("remote_server_status"))["tunnelUrl"], expected);

  // Pairing through the tunnel: the phone is named by cf-connecting-ip, a
  // failure counts against the tunnel's own (loopback) peer.
  auto through = [&](const std::string& code) {
    velto::test::ChildProcess child({"/usr/bin/curl", "-s", "--max-time", "10", "--resolve", resolve, "--cacert",
                                     (certs / "cert.pem").string(), "-H", "content-type: application/json",
                                     "--data", json{{"passcode", code}}.dump(), expected + "/remote-api/auth"});
    child.wait_exit(std::chrono::seconds(15));
    return child.output();
  };
  EXPECT_EQ(through("not-it"), "Invalid code");
  EXPECT_TRUE(state.remote_services.pairing->lock()->failures.contains("127.0.0.1"));
  auto paired = json::parse(through(passcode()), nullptr, false);
  ASSERT_TRUE(paired.is_object() && paired.contains("token")) << paired.dump();
  auto devices = state.remote_services.devices->snapshot();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].ip, "203.0.113.7");

  pid_t pid = static_cast<pid_t>(state.remote_services.tunnel_child->pid());
  ASSERT_TRUE(call("stop_tunnel"));
  EXPECT_EQ(call("tunnel_status")->dump(), R"({"active":false,"url":null})");
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_EQ((*call("remote_qr_code"))["url"], started["mobileUrl"]);
  ASSERT_TRUE(call("stop_tunnel"));
}

TEST_F(TunnelTest, NoUrlEndsTheTunnel) {
  start();
  release(standin_program());
  place_program(standin_program(), 0);
  env.set("KH_CLOUDFLARED_MODE", "silent");
  TunnelTimings timings;
  timings.url_polls = 4;
  timings.url_poll_interval = std::chrono::milliseconds(250);
  auto url = start_tunnel(timings);
  ASSERT_FALSE(url);
  const std::string& text = url.error().message;
  EXPECT_EQ(text.rfind("Cloudflare tunnel started but no public URL appeared within 15 s (cloudflared PID ", 0), 0u)
      << text;
  EXPECT_NE(text.find("). This usually means cloudflared can't reach Cloudflare's edge."), std::string::npos);
  pid_t pid = std::stoi(text.substr(text.find("PID ") + 4));
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_EQ(downloads_made(), 0u);
  EXPECT_EQ(call("tunnel_status")->dump(), R"({"active":false,"url":null})");
  EXPECT_EQ((*call("remote_qr_code"))["url"], (*call("remote_server_status"))["mobileUrl"]);
}

}  // namespace
}  // namespace velto::remote::test
