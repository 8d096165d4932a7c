// The private Python setup against the download stand-in over https: a test
// archive whose "bin/python3.12" runs the system python3, the setup lock,
// leftovers, wrong versions and hostile archives.
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/sha256_file.h"
#include "model_servers/release_standin.h"
#include "model_servers/standin_server.h"
#include "python/private_python.h"
#include "python/private_python_manifest.h"
#include "python/private_python_setup.h"
#include "net/http_client.h"
#include "support/temp_env.h"

namespace velto::python {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string system_python_version() {
  std::string text;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(
      popen("/usr/bin/python3 -c \"import sys; print('%d.%d.%d' % sys.version_info[:3])\"", "r"), pclose);
  char buffer[64];
  while (fgets(buffer, sizeof buffer, pipe.get())) text += buffer;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

class RecordingObserver : public SetupObserver {
 public:
  void report_text(std::string_view text) override {
    std::lock_guard guard(lock);
    texts.emplace_back(text);
  }
  const std::atomic<bool>& cancel_flag() override { return cancel; }
  void report_progress(uint64_t done, uint64_t total, uint64_t rate) override {
    std::lock_guard guard(lock);
    progress.push_back({done, total, rate});
  }
  std::mutex lock;
  std::vector<std::string> texts;
  std::vector<std::array<uint64_t, 3>> progress;
  std::atomic<bool> cancel{false};
};

class PrivatePythonSetup : public ::testing::Test {
 protected:
  static fs::path certificates() {
    static fs::path folder = [] {
      fs::path dir = test::make_temp_dir("kh-cert");
      std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext "
                            "subjectAltName=IP:127.0.0.1 -keyout " +
                            (dir / "key.pem").string() + " -out " + (dir / "cert.pem").string() + " 2>/dev/null";
      if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
      return dir;
    }();
    return folder;
  }

  // Packs `tree` (a folder holding "python/...") into served/<name>.
  void pack(const fs::path& tree, const std::string& name) {
    run("tar -czf " + (served / name).string() + " -C " + tree.string() + " python");
  }
  fs::path make_tree(const std::string& script_body) {
    fs::path tree = env.root() / ("tree-" + std::to_string(++trees));
    fs::create_directories(tree / "python" / "bin");
    std::ofstream(tree / "python" / "bin" / "python3.12") << "#!/bin/sh\n" << script_body;
    fs::permissions(tree / "python" / "bin" / "python3.12", fs::perms::owner_all);
    return tree;
  }
  PrivatePythonSource source(const std::string& archive, const std::string& version) {
    auto sha = *core::sha256_file(served / archive);
    nlohmann::json manifest = {
        {"schema", 1},
        {"version", version},
        {"builds",
         {{{"target", "x86_64-unknown-linux-gnu"},
           {"url", "https://127.0.0.1:" + std::to_string(server.port()) + "/file/" + archive},
           {"size", fs::file_size(served / archive)},
           {"sha256", sha},
           {"exe", "bin/python3.12"}}}}};
    std::string ca = (certificates() / "cert.pem").string();
    return {manifest.dump(), "x86_64-unknown-linux-gnu", root, [ca]() -> core::Result<voice::DownloadClient> {
              auto client = voice::voice_download_client();
              client->ca_file = ca;
              return client;
            }};
  }
  nlohmann::json request_list() {
    net::HttpRequest request;
    request.url = "https://127.0.0.1:" + std::to_string(server.port()) + "/__requests";
    request.ca_file = (certificates() / "cert.pem").string();
    auto reply = net::http_call(request);
    return reply ? nlohmann::json::parse(reply->body) : nlohmann::json::array({"unreadable"});
  }
  size_t requests() { return request_list().size(); }

  test::TempEnv env;
  fs::path served = [this] {
    fs::create_directories(env.root() / "served");
    return env.root() / "served";
  }();
  fs::path root = env.root() / "runtime";
  test::StandinServer server{"downloads/server.py",
                             {"--root", served.string(), "--tls-cert", (certificates() / "cert.pem").string(),
                              "--tls-key", (certificates() / "key.pem").string()}};
  SetupReasons reasons{"no Python 3 on this computer", "This computer has no Python 3"};
  std::string version = system_python_version();
  int trees = 0;
};

TEST_F(PrivatePythonSetup, FreshSetupThenNothingMore) {
  pack(make_tree("exec /usr/bin/python3 \"$@\"\n"), "good.tar.gz");
  auto src = source("good.tar.gz", version);
  RecordingObserver observer;
  auto installed = ensure_private_python(src, observer, reasons);
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(*installed, root / "python" / "bin" / "python3.12");
  std::ifstream marker(root / "python" / ".kh-python-complete");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(marker), {}), *core::sha256_file(served / "good.tar.gz"));
  for (const char* leftover : {"python.partial", "python.tar.gz", "python.tar.gz.download"}) {
    EXPECT_FALSE(fs::exists(root / leftover)) << leftover;
  }
  EXPECT_EQ(private_python_start_test(*installed), version);
  uint64_t megabytes = (fs::file_size(served / "good.tar.gz") + 999'999) / 1'000'000;
  EXPECT_EQ(observer.texts,
            (std::vector<std::string>{"no Python 3 on this computer, downloading Python " + version + " (" +
                                          std::to_string(megabytes) + " MB) into Velto AI's own folder",
                                      "unpacking Python",
                                      "Python " + version + " is ready at " + (root / "python").string()}));
  ASSERT_FALSE(observer.progress.empty());
  EXPECT_EQ(observer.progress.back(), (std::array<uint64_t, 3>{0, 0, 0}));

  RecordingObserver again;
  auto second = ensure_private_python(src, again, reasons);
  ASSERT_TRUE(second);
  EXPECT_TRUE(again.texts.empty());
  EXPECT_EQ(requests(), 1u);
}

TEST_F(PrivatePythonSetup, PublishedBuildTakesItsDigestFromTheReleaseSums) {
  pack(make_tree("exec /usr/bin/python3 \"$@\"\n"), "good.tar.gz");
  const std::string digest = *core::sha256_file(served / "good.tar.gz");
  const std::string name = "cpython-3.12.15+20261003-x86_64-unknown-linux-gnu-install_only_stripped.tar.gz";
  test::ReleaseStandin releases(env.root(), certificates());
  auto published = [&](const std::string& tag) {
    auto src = source("good.tar.gz", version);
    PublishedPythonBuild build;
    build.version = version;
    build.build = voice::read_python_manifest(src.manifest_text)->builds.front();
    build.build.file.sha256.clear();
    build.listing = {PublisherKind::kChecksumFile, releases.file_url("astral-sh/pbs", tag, "SHA256SUMS"), name};
    src.manifest_text = R"({"schema": 1, "version": ")" + version + R"(", "builds": []})";
    src.published = build;
    src.access.hosts = {"127.0.0.1"};
    src.access.ca_file = (certificates() / "cert.pem").string();
    return src;
  };
  releases.publish("astral-sh/pbs", "good", "SHA256SUMS",
                   std::string(64, 'a') + "  other.tar.gz\n" + digest + "  " + name + "\n");
  releases.publish("astral-sh/pbs", "other", "SHA256SUMS", std::string(64, 'b') + "  " + name + "\n");
  releases.publish("astral-sh/pbs", "missing", "SHA256SUMS", digest + "  " + name + ".sig\n");
  struct Case {
    const char* what;
    std::string tag;
    std::string error;  // empty: installed
    size_t downloads;
  };
  const std::vector<Case> cases = {
      {"the sums miss the archive", "missing",
       "Velto AI could not get the checksum of its own Python, so it downloaded nothing: The checksum file from "
       "127.0.0.1 does not list " + name + ".",
       0},
      {"no sums at all", "none",
       "Velto AI could not get the checksum of its own Python, so it downloaded nothing: The checksum of " + name +
           " could not be fetched: 127.0.0.1 answered HTTP 404.",
       0},
      {"the sums give another digest", "other",
       "The download of Python did not match its checksum and was deleted. Run the setup again to fetch it once "
       "more. If it keeps happening, a proxy or security program is changing the download.",
       1},
      {"the sums give the archive's digest", "good", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = requests();
    RecordingObserver observer;
    auto installed = ensure_private_python(published(c.tag), observer, reasons);
    EXPECT_EQ(requests() - before, c.downloads);
    if (c.error.empty()) {
      ASSERT_TRUE(installed) << installed.error().message;
      std::ifstream marker(root / "python" / ".kh-python-complete");
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(marker), {}), digest);
    } else {
      ASSERT_FALSE(installed);
      EXPECT_EQ(installed.error().message, c.error);
      EXPECT_FALSE(fs::exists(root / "python"));
      EXPECT_FALSE(fs::exists(root / "python.tar.gz"));
    }
  }
}

TEST_F(PrivatePythonSetup, TwoSetupsAtOnceDownloadOnce) {
  pack(make_tree("exec /usr/bin/python3 \"$@\"\n"), "good.tar.gz");
  auto src = source("good.tar.gz", version);
  RecordingObserver first;
  RecordingObserver second;
  core::Result<fs::path> a, b;
  std::thread one([&] { a = ensure_private_python(src, first, reasons); });
  std::thread two([&] { b = ensure_private_python(src, second, reasons); });
  one.join();
  two.join();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(requests(), 1u);
  auto waited = [](RecordingObserver& o) {
    return std::count(o.texts.begin(), o.texts.end(), "waiting for the Python download another setup has started");
  };
  EXPECT_EQ(waited(first) + waited(second), 1);
}

TEST_F(PrivatePythonSetup, CancelWhileWaitingChangesNothing) {
  pack(make_tree("exec /usr/bin/python3 \"$@\"\n"), "good.tar.gz");
  // Another setup holds the lock (a thread of its own, as a real one would).
  std::atomic<bool> taken{false};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    std::lock_guard held(private_python_setup_lock());
    taken = true;
    while (!release) std::this_thread::sleep_for(10ms);
  });
  while (!taken) std::this_thread::sleep_for(5ms);
  RecordingObserver observer;
  std::thread stopper([&] {
    std::this_thread::sleep_for(400ms);
    observer.cancel = true;
  });
  auto outcome = ensure_private_python(source("good.tar.gz", version), observer, reasons);
  stopper.join();
  release = true;
  holder.join();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "cancelled");
  for (const char* name : {"python", "python.partial", "python.tar.gz", "python.tar.gz.download"}) {
    EXPECT_FALSE(fs::exists(root / name)) << name;
  }
  EXPECT_EQ(requests(), 0u);
}

TEST_F(PrivatePythonSetup, DebrisIsReplacedAndAPartialIsContinued) {
  pack(make_tree("exec /usr/bin/python3 \"$@\"\n"), "good.tar.gz");
  fs::create_directories(root / "python" / "bin");
  std::ofstream(root / "python" / "old") << "debris";
  std::ifstream archive(served / "good.tar.gz", std::ios::binary);
  std::string bytes(std::istreambuf_iterator<char>(archive), {});
  std::ofstream(root / "python.tar.gz.download", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  RecordingObserver observer;
  auto installed = ensure_private_python(source("good.tar.gz", version), observer, reasons);
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_FALSE(fs::exists(root / "python" / "old"));
  auto list = request_list();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["headers"]["range"], "bytes=" + std::to_string(bytes.size() / 2) + "-");
  // The first report is the resumed start, with no speed.
  EXPECT_EQ(observer.progress.front()[0], bytes.size() / 2);
  EXPECT_EQ(observer.progress.front()[2], 0u);
}

TEST_F(PrivatePythonSetup, FailedUnpacksLeaveNoPythonFolder) {
  pack(make_tree("echo 3.1.4\n"), "other.tar.gz");
  std::ofstream(served / "plain.tar.gz") << std::string(4096, 'z');
  fs::path hostile = env.root() / "hostile";
  fs::create_directories(hostile);
  run("cd " + hostile.string() + " && python3 - <<'EOF'\n"
      "import io, tarfile\n"
      "def add(name, kind=tarfile.REGTYPE, link=''):\n"
      "    info = tarfile.TarInfo(name); info.type = kind; info.linkname = link\n"
      "    data = b'x' if kind == tarfile.REGTYPE else b''\n"
      "    info.size = len(data); return info, io.BytesIO(data)\n"
      "for archive, entry in [('dotdot.tar.gz', add('python/../../x')), ('absolute.tar.gz', add('/tmp/kh-abs-x')),\n"
      "                       ('link.tar.gz', add('python/etc', tarfile.SYMTYPE, '/etc')),\n"
      "                       ('fifo.tar.gz', add('python/pipe', tarfile.FIFOTYPE))]:\n"
      "    with tarfile.open(archive, 'w:gz') as tar:\n"
      "        tar.addfile(*entry)\n"
      "EOF\n");
  for (const char* name : {"dotdot.tar.gz", "absolute.tar.gz", "link.tar.gz", "fifo.tar.gz"}) {
    fs::copy_file(hostile / name, served / name);
  }
  struct Case {
    const char* archive;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"other.tar.gz", "The downloaded Python reports version 3.1.4 instead of " + version +
                           " and was removed. Start the setup again."},
      {"plain.tar.gz", "Python could not be unpacked into " + root.string() + ": "},
      {"dotdot.tar.gz", "Python could not be unpacked into " + root.string() + ": "},
      {"absolute.tar.gz", "Python could not be unpacked into " + root.string() + ": "},
      {"link.tar.gz", "Python could not be unpacked into " + root.string() + ": "},
      {"fifo.tar.gz", "Python could not be unpacked into " + root.string() + ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    RecordingObserver observer;
    auto outcome = ensure_private_python(source(c.archive, version), observer, reasons);
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().message.starts_with(c.text)) << outcome.error().message;
    for (const char* leftover : {"python", "python.partial", "python.tar.gz"}) {
      EXPECT_FALSE(fs::exists(root / leftover)) << leftover;
    }
  }
  EXPECT_FALSE(fs::exists(env.root() / "x"));
  EXPECT_FALSE(fs::exists("/tmp/kh-abs-x"));
}

TEST_F(PrivatePythonSetup, NoBuildForThisSystem) {
  pack(make_tree("exec /usr/bin/python3 \"$@\"\n"), "good.tar.gz");
  auto src = source("good.tar.gz", version);
  src.target = "aarch64-unknown-linux-gnu";
  RecordingObserver observer;
  auto outcome = ensure_private_python(src, observer, reasons);
  EXPECT_EQ(outcome.error().message, "Velto AI has no Python of its own for this system (aarch64-unknown-linux-gnu).");
}

TEST(PrivatePythonManifest, EmbeddedListWithoutDigestsPublishesTheBuild) {
  test::TempEnv env;
  env.set("KH_PYTHON_MANIFEST", std::nullopt);
  env.set("KH_PRIVATE_PYTHON_FROM_RELEASE", std::nullopt);
  EXPECT_FALSE(published_python_build("x86_64-unknown-linux-gnu")) << "test builds reach no release unasked";
  env.set("KH_PRIVATE_PYTHON_FROM_RELEASE", "1");
  auto manifest = voice::read_python_manifest(embedded_python_manifest_text());
  ASSERT_TRUE(manifest) << manifest.error().message;
  EXPECT_EQ(manifest->version, "3.12.15");
  // This build pins no digest: the build is offered with the release's own listing.
  EXPECT_TRUE(manifest->builds.empty());
  auto published = published_python_build("x86_64-unknown-linux-gnu");
  ASSERT_TRUE(published);
  EXPECT_EQ(published->version, "3.12.15");
  EXPECT_EQ(published->build.file.url,
            "https://github.com/astral-sh/python-build-standalone/releases/download/20261003/"
            "cpython-3.12.15%2B20261003-x86_64-unknown-linux-gnu-install_only_stripped.tar.gz");
  EXPECT_EQ(published->build.file.size, 34285590u);
  EXPECT_TRUE(published->build.file.sha256.empty());
  EXPECT_EQ(published->build.exe, "bin/python3.12");
  EXPECT_EQ(published->listing.kind, PublisherKind::kChecksumFile);
  EXPECT_EQ(published->listing.url,
            "https://github.com/astral-sh/python-build-standalone/releases/download/20261003/SHA256SUMS");
  EXPECT_EQ(published->listing.file_name, "cpython-3.12.15+20261003-x86_64-unknown-linux-gnu-install_only_stripped.tar.gz");
  EXPECT_EQ(read_private_python_manifest(), std::make_pair(3, 12));
  EXPECT_FALSE(published_python_build("riscv64-unknown-linux-gnu"));
}

TEST(PrivatePythonManifest, PinnedVersionWithoutTouchingTheDisk) {
  test::TempEnv env;
  fs::path file = env.root() / "python.json";
  std::ofstream(file) << R"({"schema": 1, "version": "3.12.15", "builds": [{"target": "x86_64-unknown-linux-gnu",
      "url": "https://127.0.0.1/a.tar.gz", "size": 34285590, "sha256": ")"
                      << std::string(64, 'a') << R"(", "exe": "bin/python3.12"}]})";
  env.set("KH_PYTHON_MANIFEST", file.string());
  EXPECT_EQ(read_private_python_manifest(), std::make_pair(3, 12));
  EXPECT_FALSE(installed_private_python());
}

}  // namespace
}  // namespace velto::python
