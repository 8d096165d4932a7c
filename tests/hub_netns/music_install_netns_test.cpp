// The music engine install with the Mac branch switched on, on Debian's
// python3: a real venv filled by pip from stub wheels of the 6 build tools
// and 124 pins (PIP_NO_INDEX, PIP_FIND_LINKS), the engine's source archive
// served from loopback by the download stand-in (built by its own in-tree
// backend, which tells whether the build saw the environment), the weights'
// listing asked of the hub stand-in through the real external-fetch guard,
// and the weights fetched by the real download child through the stand-in
// huggingface_hub package from a fixture repository.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/pack_manifest_text.h"
#include "hub_fixture.h"
#include "media/media_members.h"
#include "media/music_engine.h"
#include "media/music_fixture.h"
#include "media/music_install.h"
#include "support/child_process.h"
#include "support/temp_env.h"

namespace velto::media {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Starts music engine installs through the command functions and follows them by polling the
// shared slot, since a start answers before the work is done. The base fixture serves a weights
// listing and fills the members; the derived one adds wheels, a source archive server and pip
// settings. The first test ends at the listing. The long one takes a single environment through a
// cancel, a full install and two repairs, so its steps must stay in order. Results are read from
// the slot, the files on disk, the hub's recorded requests and the download library's call log.
const fs::path kStandins = fs::path(VELTO_SOURCE_DIR) / "tests/standins";

// A file that cannot be opened reads as an empty string, so a missing marker or log shows up as a
// failed comparison and not as an exception.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Compares whole lines: a log line that merely contains the text does not count.
bool logged(const core::InstallProgress& progress, std::string_view line) {
  return std::find(progress.logs.begin(), progress.logs.end(), line) != progress.logs.end();
}

// The repository's listing: files inside and outside the four weight folders.
const std::vector<core::ManifestFile> kListing = {
    {"README.md", 10},
    {"acestep-v15-turbo/model.safetensors", 5},
    {"acestep-v15-turbo/config.json", 2},
    {"vae/diffusion_pytorch_model.safetensors", 4},
    {"Qwen3-Embedding-0.6B/model.safetensors", 3},
    {"acestep-5Hz-lm-1.7B/model.safetensors", 3},
    {"acestep-5Hz-lm-1.7B/modeling.py", 6},
};

class MusicInstall : public ::testing::Test {
 protected:
  // env stays first, because repos is derived from its root and the derived fixture's paths are
  // too. Reverse destruction then stops the server processes before the folder is removed.
  test::TempEnv env;
  MediaMembers members;
  fs::path repos = env.root() / "repos.json";
  std::unique_ptr<test::HubStandin> hub;

  void SetUp() override {
    if (const auto& failure = test::hub_network_failure()) GTEST_SKIP() << "no private network namespace here: " << *failure;
    members.platform.mac_engines = true;
    members.music_install = core::new_install_slot();
    members.hf_token = core::make_shared_guarded<std::optional<std::string>>();
    // Replaces the setup of a private Python with an immediate answer, so the engine's environment
    // is built on the system interpreter.
    members.ensure_private_python = [](python::SetupObserver&, const python::SetupReasons&)
        -> core::Result<fs::path> { return fs::path("/usr/bin/python3"); };
    serve_listing(kListing);
    hub = std::make_unique<test::HubStandin>(test::kHubAddress, repos);
    members.hub_base = hub->base("huggingface.co");
  }
  // What the hub lists for the weights' repository (read at every request).
  void serve_listing(const std::vector<core::ManifestFile>& files) const {
    json listing = json::array();
    for (const auto& file : files) listing.push_back({{"type", "file"}, {"path", file.path}, {"size", file.size}});
    // The file is replaced as a whole, so a second call drops the earlier listing.
    test::write_json(repos, {{std::string(kMusicWeightsRepo), {{"listing", listing}}}});
  }
  // How often the hub was asked for a listing, each at the weights' revision.
  int listings() const {
    const std::string tree = "/api/models/" + std::string(kMusicWeightsRepo) + "/tree/" +
                             std::string(kMusicWeightsRevision) + "?recursive=true";
    int count = 0;
    for (const auto& request : hub->requests("huggingface.co")) {
      const std::string path = request.value("path", "");
      // Other requests are passed over. An API request with a different path or revision fails the
      // check below but is still counted. The count runs from the start of the hub, so a test that
      // wants the requests of one step compares it with an earlier count.
      if (!path.starts_with("/api/")) continue;
      EXPECT_EQ(path, tree);
      ++count;
    }
    return count;
  }
  // A success becomes compact JSON with its keys in alphabetical order, which is why the expected
  // strings read id, ok, status. A failure becomes its bare message.
  std::string text_of(const core::Result<json>& answer) { return answer ? answer->dump() : answer.error().message; }
  // On a timeout the last snapshot is returned with its status still "installing", so a hung
  // install fails in the caller's status check.
  core::InstallProgress wait_install() {
    const auto deadline = std::chrono::steady_clock::now() + 240s;
    auto progress = core::install_snapshot(*members.music_install.status);
    while (progress.status == "installing" && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(100ms);
      progress = core::install_snapshot(*members.music_install.status);
    }
    return progress;
  }
};

TEST_F(MusicInstall, AListingWithoutWeightsUnderAFolderEndsWithItsText) {
  // This fixture prepares no wheels and no source archive, so the environment is put in place
  // beforehand and the install can go on to the listing.
  test::put_music_env(members.music_source_host);
  std::vector<core::ManifestFile> listing = kListing;
  // Index 3 counts from README.md at 0; reordering kListing would remove another file and change
  // the expected text.
  listing.erase(listing.begin() + 3);  // the vae's weights
  serve_listing(listing);
  ASSERT_EQ(text_of(mlx_music_install(members)), R"({"id":"acestep-v15-turbo","ok":true,"status":"installing"})");
  const auto progress = wait_install();
  EXPECT_EQ(progress.status, "error");
  EXPECT_EQ(progress.error, "The repository has no weights under vae/ and cannot be run. Try again later.");
  EXPECT_EQ(progress.logs.back(), "ERROR: The repository has no weights under vae/ and cannot be run. Try again later.");
  // A refused listing must leave no manifest, and the count below shows that the hub was asked
  // once, without a retry.
  EXPECT_FALSE(fs::exists(music_engine_dir() / "checkpoints" / kMusicPackName));
  EXPECT_EQ(listings(), 1);
}

class MusicInstallWithPip : public MusicInstall {
 protected:
  fs::path wheels = env.root() / "wheels";
  fs::path archives = env.root() / "archives";
  fs::path build_log = env.root() / "build.log";
  fs::path stall = env.root() / "stall";
  std::unique_ptr<test::ChildProcess> server;

  void SetUp() override {
    MusicInstall::SetUp();
    // A skip in the base SetUp returns from that function alone. Without this check the wheels
    // would be built and the server started for a test that is not going to run.
    if (IsSkipped()) return;
    // The stand-in hub library, with its fixture repository, as the wheel of
    // the huggingface-hub pin.
    const fs::path stage = env.root() / "stage";
    fs::create_directories(stage);
    // Copied to a stage folder because standin.json is written into the package below, and the
    // source tree must stay unchanged.
    fs::copy(kStandins / "huggingface_hub", stage / "huggingface_hub", fs::copy_options::recursive);
    const fs::path fixture = env.root() / "hub";
    for (const auto& file : kListing) {
      // The contents have the listed sizes, for example 4 bytes for the vae file, so that the
      // downloaded files agree with the listing.
      test::write_music_file(fixture / kMusicWeightsRepo / file.path, std::string(file.size, 'w'));
    }
    test::write_music_file(stage / "huggingface_hub/standin.json", json{{"fixture", fixture.string()}}.dump());
    std::string command = "python3 '" + (kStandins / "pypi/make_wheels.py").string() + "' '" + wheels.string() + "'";
    std::vector<std::string> specs = music_build_tools();
    for (const auto& pin : music_engine_pins("")) {
      // The engine itself is built by pip from the source archive, so it gets no stub wheel.
      if (!pin.starts_with("ace-step")) specs.push_back(pin);
    }
    for (std::string spec : specs) {
      // Wheel names use underscores, so huggingface-hub==X becomes huggingface_hub==X. The change
      // stops at "==" to leave the version alone, and each spec must therefore contain "==".
      std::replace(spec.begin(), spec.begin() + static_cast<long>(spec.find("==")), '-', '_');
      // Tested after the replacement above, so the name is compared in its underscore form. The
      // part after "@" gives the wheel maker the staged package as this wheel's content.
      if (spec.starts_with("huggingface_hub==")) spec += "@" + stage.string();
      command += " '" + spec + "'";
    }
    ASSERT_EQ(std::system((command + " >/dev/null").c_str()), 0);
    fs::create_directories(archives);
    const std::string zip = "python3 '" + (kStandins / "music/make_source_zip.py").string() + "' '" +
                            (archives / (std::string(kMusicSourceCommit) + ".zip")).string() + "' " +
                            std::string(kMusicSourceCommit);
    ASSERT_EQ(std::system(zip.c_str()), 0);
    // A second run of the same server script, this time with a folder to serve and no hub listing.
    server = std::make_unique<test::ChildProcess>(std::vector<std::string>{
        "/usr/bin/python3", (kStandins / "downloads/server.py").string(), "--root", archives.string()});
    auto line = server->wait_for_line("listening on", 20s);
    ASSERT_TRUE(line);
    members.music_source_host = "http://127.0.0.1:" + line->substr(line->rfind(':') + 1);
    // The port is cut from an output line, and trailing white space left on it would end up in the
    // middle of the address once "/files" is added.
    while (!members.music_source_host.empty() && std::isspace(members.music_source_host.back())) {
      members.music_source_host.pop_back();
    }
    members.music_source_host += "/files";
    // These variables reach pip through the inherited environment. Pip then asks no package index,
    // takes its wheels from the local folder and ignores the configuration files of the machine.
    env.set("PIP_NO_INDEX", "1");
    env.set("PIP_FIND_LINKS", wheels.string());
    env.set("PIP_DISABLE_PIP_VERSION_CHECK", "1");
    env.set("PIP_CONFIG_FILE", "/dev/null");
    env.set("no_proxy", "127.0.0.1");
    // Both paths are for the build backend inside the source archive: it writes the log, and it
    // holds the build for as long as the stall file exists.
    env.set("MUSIC_STANDIN_BUILD_LOG", build_log.string());
    env.set("MUSIC_STANDIN_BUILD_STALL", stall.string());
  }
  fs::path venv() const { return music_engine_dir() / "venv"; }
  // Takes the first entry under lib, the folder named after the Python version, so the version is
  // not written out here. The iterator throws when lib does not exist, so call this only once the
  // environment has been created.
  fs::path hub_calls() const {
    for (const auto& entry : fs::directory_iterator(venv() / "lib")) {
      return entry.path() / "site-packages/huggingface_hub/calls.log";
    }
    return {};
  }
  // The library writes one line for a call, so the lines are the calls. A log that does not exist
  // yet counts as 0.
  size_t download_calls() const {
    std::ifstream in(hub_calls());
    return static_cast<size_t>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
  }
};

TEST_F(MusicInstallWithPip, CancelledInPipThenInstalledThenMendedInPlace) {
  // The marker text depends on the source host, whose port differs between runs, so it is computed
  // here and not written out.
  const std::string marker = music_engine_marker_text(members.music_source_host);
  const fs::path checkpoints = music_engine_dir() / "checkpoints";

  // Two quick starts make one install; a cancel while pip builds the engine
  // leaves the slot idle.
  test::write_music_file(stall, "");
  EXPECT_EQ(text_of(mlx_music_install(members)), R"({"id":"acestep-v15-turbo","ok":true,"status":"installing"})");
  // The answer without an id is the one for an install already under way.
  EXPECT_EQ(text_of(mlx_music_install(members)), R"({"ok":true,"status":"installing"})");
  // The log appears once pip has reached the engine's build, so the cancel below meets the build
  // and not an earlier step.
  const auto deadline = std::chrono::steady_clock::now() + 180s;
  while (!fs::exists(build_log) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
  // On a failure the message waits for the install to end, so the printed log is as full as it can
  // be.
  ASSERT_TRUE(fs::exists(build_log)) << nlohmann::json(wait_install().logs).dump(1);
  EXPECT_EQ(mlx_music_cancel_install(members), (json{{"ok", true}, {"cancelled", true}}));
  const auto cancelled = wait_install();
  // Removed after the install has ended, so the build cannot slip through before the cancel takes
  // effect. Left in place, it would hold the next install as well.
  fs::remove(stall);
  EXPECT_EQ(cancelled.status, "idle");
  EXPECT_EQ(cancelled.error, std::nullopt);
  EXPECT_EQ(cancelled.logs.back(), "Cancelled.");
  // The marker is what declares the environment complete. Its absence makes the next start run pip
  // again.
  EXPECT_FALSE(fs::exists(venv() / kMusicMarkerName));

  // The whole install: the environment is reused, the weights fetched.
  fs::remove(build_log);
  ASSERT_EQ(text_of(mlx_music_install(members)), R"({"id":"acestep-v15-turbo","ok":true,"status":"installing"})");
  const auto done = wait_install();
  ASSERT_EQ(done.status, "complete") << nlohmann::json(done.logs).dump(1);
  // The missing line shows that the environment left by the cancelled run was taken over.
  EXPECT_FALSE(logged(done, "creating the music engine environment at " + venv().string()));
  EXPECT_TRUE(logged(done, "installing the music engine, ACE-Step 1.5.0 at ca1e85f (one-time)"));
  EXPECT_TRUE(logged(done, "asking the hub what ACE-Step/Ace-Step1.5 holds"));
  EXPECT_EQ(done.logs.back(), "acestep-v15-turbo installed");
  EXPECT_EQ(file_text(venv() / kMusicMarkerName), marker);
  // Built without isolation: the build saw the environment's build tools.
  EXPECT_EQ(file_text(build_log).find("environment_visible=False"), std::string::npos) << file_text(build_log);
  EXPECT_NE(file_text(build_log).find("environment_visible=True"), std::string::npos);
  auto pack = core::parse_pack_manifest(file_text(checkpoints / kMusicPackName));
  ASSERT_TRUE(pack);
  EXPECT_EQ(pack->revision, kMusicWeightsRevision);
  std::vector<std::string> kept;
  for (const auto& file : pack->files) kept.push_back(file.path);
  // In the listing's order: the hub's listing is read sorted by path.
  const std::vector<std::string> weights = {"Qwen3-Embedding-0.6B/model.safetensors",
                                            "acestep-5Hz-lm-1.7B/model.safetensors", "acestep-5Hz-lm-1.7B/modeling.py",
                                            "acestep-v15-turbo/config.json", "acestep-v15-turbo/model.safetensors",
                                            "vae/diffusion_pytorch_model.safetensors"};
  // The order is by bytes, so the capital Q comes first and "acestep-5" precedes "acestep-v".
  // README.md lies outside the weight folders and is dropped, while modeling.py lies inside one
  // and stays.
  EXPECT_EQ(kept, weights);
  EXPECT_FALSE(fs::exists(checkpoints / "README.md"));
  // The download was pointed at this cache folder, as the hf_home check below shows, so its
  // absence means that it was removed afterwards.
  EXPECT_FALSE(fs::exists(music_engine_dir() / ".hf-cache"));
  std::ifstream calls(hub_calls());
  std::string first;
  // The cancelled run never reached the download, so the first line belongs to this install.
  std::getline(calls, first);
  const json call = json::parse(first);
  const json kwargs = call.value("kwargs", json::object());
  // The patterns are the exact paths of the kept files, which is how README.md stays out of the
  // download.
  EXPECT_EQ(kwargs.value("allow_patterns", json()), weights) << call.dump();
  json argv = json::array({"-c", kMusicWeightsRepo, kMusicWeightsRevision, checkpoints.string()});
  for (const auto& path : weights) argv.push_back(path);
  EXPECT_EQ(call.value("argv", json()), argv);
  EXPECT_EQ(call.value("hf_home", json()), (music_engine_dir() / ".hf-cache").string());

  // Installed: a new start only says so.
  EXPECT_EQ(text_of(mlx_music_install(members)), R"({"id":"acestep-v15-turbo","ok":true,"status":"complete"})");
  EXPECT_EQ(core::install_snapshot(*members.music_install.status).logs.back(), "acestep-v15-turbo already installed");

  // One letter of the marker changed: pip runs again in the same environment
  // and the weights stay.
  std::string changed = marker;
  // The length stays the same, so the difference lies in the content alone. This needs a marker
  // that does not already begin with H.
  changed[0] = 'H';
  test::write_music_file(venv() / kMusicMarkerName, changed);
  const int listed = listings();
  ASSERT_EQ(text_of(mlx_music_install(members)), R"({"id":"acestep-v15-turbo","ok":true,"status":"installing"})");
  const auto mended = wait_install();
  ASSERT_EQ(mended.status, "complete") << nlohmann::json(mended.logs).dump(1);
  EXPECT_TRUE(logged(mended, "installing the music engine, ACE-Step 1.5.0 at ca1e85f (one-time)"));
  EXPECT_TRUE(logged(mended, "the weights of ACE-Step 1.5 are on disk already"));
  // The files still agree with the manifest, so the hub is not asked again.
  EXPECT_EQ(listings(), listed);
  EXPECT_EQ(file_text(venv() / kMusicMarkerName), marker);

  // A weight file of another size: listed and fetched again.
  const size_t downloads = download_calls();
  // "broken!" has 7 bytes where the listing says 4.
  test::write_music_file(checkpoints / "vae/diffusion_pytorch_model.safetensors", "broken!");
  ASSERT_EQ(text_of(mlx_music_install(members)), R"({"id":"acestep-v15-turbo","ok":true,"status":"installing"})");
  const auto refetched = wait_install();
  ASSERT_EQ(refetched.status, "complete") << nlohmann::json(refetched.logs).dump(1);
  // The marker is intact this time, so pip does not run: the environment and the weights are
  // repaired independently.
  EXPECT_FALSE(logged(refetched, "installing the music engine, ACE-Step 1.5.0 at ca1e85f (one-time)"));
  EXPECT_EQ(listings(), listed + 1);
  EXPECT_EQ(download_calls(), downloads + 1);
  EXPECT_TRUE(music_engine_installed(music_engine_dir(), members.music_source_host));
}

}  // namespace
}  // namespace velto::media
