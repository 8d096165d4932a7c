// Cloud file transfers and character imports end to end: the cloud stand-in
// on 127.0.0.1 redirects to a storage stand-in on a public-looking address of
// this program's private network namespace, where the real external-fetch
// guard vets and pins every hop.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/base64_text.h"
#include "files/cloud_character_import.h"
#include "files/cloud_transfer.h"
#include "support/child_process.h"
#include "support/net_namespace.h"
#include "support/temp_env.h"

namespace velto::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Filled once by the environment below and read by each test's SetUp. Empty means the private
// network is up; otherwise it holds the reason why not. As a static inside a function it exists
// from its first use, whatever the order of global initialisation.
std::optional<std::string>& namespace_failure() {
  static std::optional<std::string> failure;
  return failure;
}

class PrivateNetwork : public ::testing::Environment {
 public:
  void SetUp() override {
    namespace_failure() = enter_private_network(
        {"203.0.113.20"}, {{"203.0.113.20", "storage.test"}, {"203.0.113.20", "other-storage.test"}});
  }
};

// The variable exists so that the registration runs before main. GoogleTest takes ownership of the
// environment, so nothing here deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

// A file that cannot be opened reads as an empty string, so tests that care about absence ask
// fs::exists instead.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the parent folders first. The stream closes at the end of its statement, so the bytes
// are on disk when this returns. The tests also use it to create the "release" files that let a
// held answer continue.
void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// One run of the cloud stand-in with a script of routes.
class Standin {
 public:
  Standin(const fs::path& folder, const std::string& name, const json& routes, bool storage,
          const std::string& host = "127.0.0.1") {
    fs::path script = folder / (name + ".json");
    write_file(script, json{{"routes", routes.is_null() ? json::object() : routes}}.dump());
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(VELTO_SOURCE_DIR) + "/tests/standins/cloud/server.py",
                                     "--script", script.string(), "--host", host};
    if (storage) argv.push_back("--storage");
    child_ = std::make_unique<ChildProcess>(argv);
    auto line = child_->wait_for_line("listening on", std::chrono::seconds(20));
    // ASSERT cannot be used in a constructor, so a server that fails to start throws, with its own
    // output as the reason.
    if (!line) throw std::runtime_error("the cloud stand-in did not start: " + child_->output());
    // The port is known only after the start. A test that needs this address in another server's
    // script must therefore start this one first.
    port_ = std::stoi(line->substr(line->rfind(' ') + 1));
  }
  // The caller picks the host, so one server can be addressed by number or by a name such as
  // storage.test.
  std::string at(const std::string& host, const std::string& path) const {
    return "http://" + host + ":" + std::to_string(port_) + path;
  }
  // Every request seen so far.
  std::vector<json> requests() {
    // The awaited text is not expected to come; the wait serves to read pending output for up to
    // 50 ms.
    child_->wait_for_line("\n\n", std::chrono::milliseconds(50));  // collect what is printed
    std::vector<json> out;
    std::string text = child_->output();
    size_t at = 0;
    while ((at = text.find("request {", at)) != std::string::npos) {
      size_t end = text.find('\n', at);
      // "request " is 8 characters long, so at + 8 is the opening brace. With at = 100 and end =
      // 160 the 52 characters from 108 up to the newline are parsed.
      out.push_back(json::parse(text.substr(at + 8, end - at - 8)));
      at = end;
    }
    return out;
  }

 private:
  std::unique_ptr<ChildProcess> child_;
  int port_ = 0;
};

// A route holds a list of answers, which is why a single redirect is wrapped in an array.
json redirect_to(const std::string& location) {
  return json::array({{{"status", 302}, {"headers", {{"Location", location}}}}});
}

// The bytes go in as base64 because a JSON string cannot hold arbitrary binary data. Options in
// extra, such as no_length or hold_until, are kept, but a status in it is overwritten with 200.
json body(const std::string& bytes, json extra = json::object()) {
  extra["status"] = 200;
  extra["raw_b64"] = files::encode_base64(bytes);
  return json::array({extra});
}

// Holds what one transfer needs: a target path, an event sink, and a cloud server that redirects
// to a storage server. Tests start the two servers themselves, storage first.
class CloudTransfers : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here keeps the test body from running, so a machine that does not allow the
    // namespace reports a skip and not a failure.
    if (const auto& failure = namespace_failure()) GTEST_SKIP() << "no private network namespace here: " << *failure;
    events_ = std::make_shared<core::EventSink>();
    events_->listen(std::string(files::kCloudFileProgressEvent), [this](std::string_view, const std::string& payload) {
      // Several tests run the transfer on another thread, so the listener and events() share this
      // lock.
      std::lock_guard lock(mutex_);
      seen_.push_back(json::parse(payload));
    });
  }

  // The cloud answers `cloud_answer` for GET /file; the storage serves `storage_routes`.
  void serve(const json& cloud_answer, const json& storage_routes = json::object()) {
    cloud_ = std::make_unique<Standin>(env_.root(), "cloud", json{{"GET /file", cloud_answer}}, false);
    storage_ = std::make_unique<Standin>(env_.root(), "storage", storage_routes, true, "203.0.113.20");
  }

  // Needs cloud_ to be running, since the address is taken from it. Each request gets a fresh
  // cancel token, which a test may replace with one from a registry.
  files::CloudTransfer transfer(const std::string& id = "t1") {
    files::CloudTransfer out;
    out.url = cloud_->at("127.0.0.1", "/file");
    out.token = "secret-token";
    out.id = id;
    out.target = target_;
    out.cancel = core::make_cancel_token();
    out.events = events_;
    return out;
  }

  std::vector<json> events() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  // Declared first because target_ is built from it, and so destroyed last, after the servers
  // whose scripts lie in its folder.
  TempEnv env_;
  // The "saved" folder does not exist yet; each test creates it or writes an old file into it.
  fs::path target_ = env_.root() / "saved" / "photo.png";
  std::shared_ptr<core::EventSink> events_;
  std::mutex mutex_;
  std::vector<json> seen_;
  std::unique_ptr<Standin> cloud_;
  std::unique_ptr<Standin> storage_;
};

TEST_F(CloudTransfers, SavesThroughTheVettedStorageWithoutTheToken) {
  fs::create_directories(target_.parent_path());
  const std::string blob = std::string(300'000, 'b');
  storage_ = std::make_unique<Standin>(env_.root(), "storage", json{{"GET /blob", body(blob)}}, true, "203.0.113.20");
  std::string location = storage_->at("storage.test", "/blob");
  cloud_ = std::make_unique<Standin>(env_.root(), "cloud", json{{"GET /file", redirect_to(location)}}, false);

  auto outcome = files::run_cloud_transfer(transfer());
  ASSERT_TRUE(outcome) << outcome.error().message;
  // A transfer can end without an error in three ways: saved, refused with a status, or stopped. A
  // test must therefore check which of them it got as well as that there was no error.
  ASSERT_TRUE(std::holds_alternative<files::CloudSaved>(*outcome));
  EXPECT_EQ(std::get<files::CloudSaved>(*outcome).bytes, blob.size());
  EXPECT_EQ(read_file(target_), blob);
  // The data is collected in a separate part file, which must be gone once the target is complete.
  EXPECT_FALSE(fs::exists(files::cloud_file_part_path(target_)));

  auto cloud_requests = cloud_->requests();
  ASSERT_EQ(cloud_requests.size(), 1u);
  EXPECT_EQ(cloud_requests[0]["headers"]["authorization"], "Bearer secret-token");
  EXPECT_EQ(cloud_requests[0]["headers"]["user-agent"], "DuvodAV/1.5");
  auto storage_requests = storage_->requests();
  ASSERT_EQ(storage_requests.size(), 1u);
  // The token is meant for the cloud alone and must not follow the redirect to another host.
  EXPECT_FALSE(storage_requests[0]["headers"].contains("authorization"));

  auto seen = events();
  ASSERT_GE(seen.size(), 2u);
  // Here the first event already states the full length, 300000, because the transfer reports its
  // start only when it has the storage's answer.
  EXPECT_EQ(seen.front(), (json{{"id", "t1"}, {"received", 0}, {"total", blob.size()}}));
  EXPECT_EQ(seen.back(), (json{{"id", "t1"}, {"received", blob.size()}, {"total", blob.size()}}));
}

TEST_F(CloudTransfers, RefusalsAndBrokenAnswersLeaveNoPartialFile) {
  // The expected text picks the kind of check. "refused 403" wants a CloudRefused with that
  // status, "guard" wants an error that contains "Blocked", "prefix:" wants an error that starts
  // with the rest, and anything else must match exactly.
  struct Case {
    const char* label;
    json cloud;
    json storage;  // routes; "{S}" in a Location is the storage's own address
    std::string expected;  // an error text, or "refused 403"
  };
  const Case cases[] = {
      {"403 at the cloud", json::array({{{"status", 403}, {"body", {{"error", "no"}}}}}), {}, "refused 403"},
      {"no Location", json::array({{{"status", 302}}}), {}, "The download could not start: the server named no file address."},
      {"a Location that cannot be resolved", redirect_to("http://[oops/"), {},
       "The download could not start: the server named an address that is not valid."},
      {"a private storage address", redirect_to("http://10.0.0.1/blob"), {}, "guard"},
      {"storage redirects to the metadata address",
       redirect_to("{S}/hop"),
       {{"GET /hop", redirect_to("http://169.254.169.254/latest")}},
       "The download could not start: redirect to a blocked (private/metadata) host"},
      {"a body shorter than its length", redirect_to("{S}/blob"),
       {{"GET /blob", json::array({{{"status", 200}, {"raw", "half"}, {"cut", true}}})}},
       "prefix:The download broke off: "},
      {"404 at the storage", redirect_to("{S}/nothing"), {}, "refused 404"},
  };
  for (const auto& c : cases) {
    storage_ = std::make_unique<Standin>(env_.root(), "storage", c.storage, true, "203.0.113.20");
    std::string prefix = storage_->at("storage.test", "");
    std::string cloud_text = c.cloud.dump();
    for (size_t at; (at = cloud_text.find("{S}")) != std::string::npos;) cloud_text.replace(at, 3, prefix);
    cloud_ = std::make_unique<Standin>(env_.root(), "cloud", json{{"GET /file", json::parse(cloud_text)}}, false);
    fs::create_directories(target_.parent_path());
    auto outcome = files::run_cloud_transfer(transfer());
    if (c.expected.starts_with("refused")) {
      // A 403 or 404 from either server is an outcome and not an error, so the caller can tell a
      // refusal from a broken transfer.
      ASSERT_TRUE(outcome) << c.label << ": " << outcome.error().message;
      ASSERT_TRUE(std::holds_alternative<files::CloudRefused>(*outcome)) << c.label;
      EXPECT_EQ("refused " + std::to_string(std::get<files::CloudRefused>(*outcome).status), c.expected);
    } else if (c.expected == "guard") {
      ASSERT_FALSE(outcome) << c.label;
      EXPECT_NE(outcome.error().message.find("Blocked"), std::string::npos) << outcome.error().message;
    } else if (c.expected.starts_with("prefix:")) {
      ASSERT_FALSE(outcome) << c.label;
      // substr(7) drops the 7 characters of "prefix:". What follows the fixed part of the message
      // depends on how the connection broke, so it is not compared.
      EXPECT_TRUE(outcome.error().message.starts_with(c.expected.substr(7))) << outcome.error().message;
    } else {
      ASSERT_FALSE(outcome) << c.label;
      EXPECT_EQ(outcome.error().message, c.expected) << c.label;
    }
    // Whatever the cause, a failed transfer leaves neither a part file nor a target. The body that
    // breaks off after "half" is the row where data had begun to arrive.
    EXPECT_FALSE(fs::exists(files::cloud_file_part_path(target_))) << c.label;
    EXPECT_FALSE(fs::exists(target_)) << c.label;
    // The token must stay away from the storage on the failing paths too. Rows that never get as
    // far as the storage pass with an empty list.
    for (const auto& request : storage_->requests()) {
      EXPECT_FALSE(request["headers"].contains("authorization")) << c.label;
    }
  }
}

TEST_F(CloudTransfers, NoStatedLengthIsSavedWithTotalZero) {
  storage_ = std::make_unique<Standin>(env_.root(), "storage",
                                       json{{"GET /blob", body("abcdef", {{"no_length", true}})}}, true, "203.0.113.20");
  cloud_ = std::make_unique<Standin>(env_.root(), "cloud",
                                     json{{"GET /file", redirect_to(storage_->at("storage.test", "/blob"))}}, false);
  fs::create_directories(target_.parent_path());
  auto outcome = files::run_cloud_transfer(transfer());
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(read_file(target_), "abcdef");
  // A total of 0 stands for an unknown length. It stays 0 in the last event too, when the received
  // size is known.
  for (const auto& event : events()) EXPECT_EQ(event["total"], 0) << event.dump();
}

TEST_F(CloudTransfers, ACancelWhileTheBodyIsHeldStopsAndKeepsTheOldFile) {
  const fs::path release = env_.root() / "release";
  storage_ = std::make_unique<Standin>(env_.root(), "storage",
                                       json{{"GET /blob", body(std::string(200'000, 'n'), {{"hold_until", release.string()}})}},
                                       true, "203.0.113.20");
  cloud_ = std::make_unique<Standin>(env_.root(), "cloud",
                                     json{{"GET /file", redirect_to(storage_->at("storage.test", "/blob"))}}, false);
  write_file(target_, "old");
  auto registry = core::CancelRegistry::create();
  // Registering the id gives a token that cancel_by_id can reach. The guard stays in scope for the
  // whole transfer, which uses its token in place of the one made by transfer().
  auto guard = registry->register_cancellable("t1");
  auto request = transfer();
  request.cancel = guard->token();
  // The lambda refers to request, which is safe to do because the future is declared later: its
  // destructor waits for the transfer before request goes away, even when an ASSERT leaves the
  // test early.
  auto running = std::async(std::launch::async, [&] { return files::run_cloud_transfer(request); });
  const fs::path part = files::cloud_file_part_path(target_);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The part file is the sign that the transfer has begun to save while the server still holds
  // back the body. The deadline turns a missing file into a failed check instead of an endless
  // loop.
  while (!fs::exists(part) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(part));
  EXPECT_EQ(read_file(target_), "old");
  registry->cancel_by_id("t1");
  auto outcome = running.get();
  ASSERT_TRUE(outcome) << outcome.error().message;
  // The cancel ends the transfer while the release file does not exist yet, so the server cannot
  // have finished the body by itself.
  EXPECT_TRUE(std::holds_alternative<files::CloudStopped>(*outcome));
  EXPECT_FALSE(fs::exists(part));
  EXPECT_EQ(read_file(target_), "old");
  // Lets the server finish the answer it is still holding.
  write_file(release, "go");
}

TEST_F(CloudTransfers, TheOldFileIsReplacedOnlyAtTheEnd) {
  const fs::path release = env_.root() / "release";
  const std::string blob(100'000, 'z');
  storage_ = std::make_unique<Standin>(env_.root(), "storage",
                                       json{{"GET /blob", body(blob, {{"hold_until", release.string()}})}}, true,
                                       "203.0.113.20");
  cloud_ = std::make_unique<Standin>(env_.root(), "cloud",
                                     json{{"GET /file", redirect_to(storage_->at("storage.test", "/blob"))}}, false);
  write_file(target_, "old");
  auto request = transfer();
  auto running = std::async(std::launch::async, [&] { return files::run_cloud_transfer(request); });
  const fs::path part = files::cloud_file_part_path(target_);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(part) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The part file exists at this point and the body is still held, so a transfer that wrote
  // straight into the target would already have damaged "old".
  EXPECT_EQ(read_file(target_), "old");
  write_file(release, "go");
  auto outcome = running.get();
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(read_file(target_), blob);
}

TEST_F(CloudTransfers, ProgressEventsAreSpacedByTheClock) {
  // A clock that moves 100 ms per reading: at most one event per 250 ms of it.
  auto ticks = std::make_shared<std::atomic<int64_t>>(0);
  // A large body takes many reads, which gives the transfer many chances to report progress.
  const std::string blob(2'000'000, 'p');
  storage_ = std::make_unique<Standin>(env_.root(), "storage", json{{"GET /blob", body(blob)}}, true, "203.0.113.20");
  cloud_ = std::make_unique<Standin>(env_.root(), "cloud",
                                     json{{"GET /file", redirect_to(storage_->at("storage.test", "/blob"))}}, false);
  fs::create_directories(target_.parent_path());
  auto request = transfer();
  int readings = 0;
  // The fake clock starts at 0 and moves only when it is read: the third reading returns 200 ms.
  // The spacing of events thus depends on the count of readings and not on the speed of the
  // machine.
  request.now = [&] {
    ++readings;
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(100 * ticks->fetch_add(1)));
  };
  auto outcome = files::run_cloud_transfer(request);
  ASSERT_TRUE(outcome) << outcome.error().message;
  auto seen = events();
  // Fixed: file start and final; between them one per 250 ms of clock.
  const size_t between = seen.size() - 2;
  // 40 readings cover 4000 ms, which allows 4000 / 250 + 1 = 17 events between the first and the
  // last.
  EXPECT_LE(between, static_cast<size_t>(readings * 100 / 250 + 1));
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i]["received"], seen[i - 1]["received"]);
}

// A tiny safetensors file: 8-byte length + JSON header + data.
std::string safetensors(const json& header, size_t data = 4) {
  std::string text = header.dump();
  std::string out(8, '\0');
  uint64_t length = text.size();
  // The length is stored with its lowest byte first. For 300, which is 0x012C, out[0] is 0x2C,
  // out[1] is 0x01 and the other six bytes stay zero.
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  return out + text + std::string(data, '\0');
}

// Adds the folders a character import works with: a ComfyUI tree for the LoRA files and a trainer
// tree for the training sets, both inside the temporary folder.
class CharacterImports : public CloudTransfers {
 protected:
  void SetUp() override {
    CloudTransfers::SetUp();
    // GTEST_SKIP in the base SetUp returns from that method alone, so this one has to notice the
    // skip and stop as well.
    if (IsSkipped()) return;
    folders_.cancels = core::CancelRegistry::create();
    // Reads comfy_ anew on each call, so a test can reset the member to act as a machine without
    // ComfyUI.
    folders_.resolve_comfyui_path = [this]() -> std::optional<fs::path> { return comfy_; };
    folders_.comfy_loras_dir = [](const fs::path& comfy) { return comfy / "models" / "loras"; };
    folders_.trainer_root_dir = [this] { return env_.root() / "musubi"; };
  }
  void serve_lora(const std::string& bytes, json extra = json::object()) {
    storage_ = std::make_unique<Standin>(env_.root(), "storage", json{{"GET /lora", body(bytes, std::move(extra))}},
                                         true, "203.0.113.20");
    cloud_ = std::make_unique<Standin>(env_.root(), "cloud",
                                       json{{"GET /file", redirect_to(storage_->at("storage.test", "/lora"))}}, false);
  }
  // With no server started the address is a valid-looking https one. This serves tests whose
  // import is answered before it makes a request.
  files::CharacterImport import(const std::string& trigger, const std::string& name = "Kite", const std::string& id = "c1") {
    return files::CharacterImport{id, cloud_ ? cloud_->at("127.0.0.1", "/file") : "https://cloud.example/x",
                                  "tok", trigger, name, events_, {}};
  }
  // With the error code overload a missing folder gives an empty list and does not throw. The
  // names are sorted because directories are read in no fixed order. Leftover temporary files show
  // up here too.
  std::vector<std::string> lora_folder() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(loras_, ec)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  files::CloudFolders folders_;
  std::optional<fs::path> comfy_ = env_.root() / "ComfyUI";
  // Must stay the same path that comfy_loras_dir builds from comfy_, or the checks would look in
  // the wrong folder.
  fs::path loras_ = env_.root() / "ComfyUI" / "models" / "loras";
};

// The header of a small LoRA whose tensor names need no change, which the import reports as
// keyFormat "same".
const json kNative = {{"diffusion_model.layers.0.attn.lora_A.weight", {{"dtype", "F16"}}},
                      {"__metadata__", {{"format", "pt"}}}};

TEST_F(CharacterImports, SavesDetachesTheSetAndAnswersTheVerdict) {
  const std::string lora = safetensors(kNative);
  serve_lora(lora);
  const fs::path set = env_.root() / "musubi" / "train" / "Kite";
  fs::create_directories(set / "img");
  // The trigger word is reduced to "Kite" for the file name, giving char_Kite_zimage.safetensors,
  // and it also finds the training set folder of that name.
  auto answer = files::import_cloud_character(import("!! Kite !!"), folders_);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(*answer, (json{{"status", "saved"},
                           {"file", "char_Kite_zimage.safetensors"},
                           {"path", (loras_ / "char_Kite_zimage.safetensors").string()},
                           {"bytes", lora.size()},
                           {"keyFormat", "same"}}));
  EXPECT_EQ(lora_folder(), std::vector<std::string>{"char_Kite_zimage.safetensors"});
  // The set already existed, so the import writes a record with an empty lora and zero sizes,
  // which leaves the set tied to no trained file.
  EXPECT_EQ(read_file(set / "character.json"), R"({"lora":"","bytes":0,"modified":0})");
  EXPECT_EQ(events().front(), (json{{"id", "c1"}, {"received", 0}, {"total", 0}}));

  // Now it exists: answered before any request.
  const size_t before = cloud_->requests().size();
  // "Kite" and "!! Kite !!" lead to the same file name, so the second import finds the first one's
  // file.
  EXPECT_EQ(files::import_cloud_character(import("Kite"), folders_).value(),
            (json{{"status", "exists"}, {"file", "char_Kite_zimage.safetensors"}}));
  // The unchanged request count proves that the existing file was noticed before the cloud was
  // asked.
  EXPECT_EQ(cloud_->requests().size(), before);
}

TEST_F(CharacterImports, NamesAndFoldersBeforeAnyRequest) {
  // Neither "..." nor the blank name leaves a character that can be used in a file name.
  EXPECT_EQ(files::import_cloud_character(import("...", "  "), folders_).error().message,
            "This character has no trigger word Velto AI can use as a file name.");
  auto invalid = import("Kite");
  invalid.url = "http://cloud.example/x";
  comfy_.reset();
  // The address is wrong and ComfyUI is missing at the same time; the address is reported, so it
  // is checked first. With a good address the missing folder becomes a normal answer, "no_comfy".
  EXPECT_EQ(files::import_cloud_character(invalid, folders_).error().message, "The download address is not valid.");
  EXPECT_EQ(files::import_cloud_character(import("Kite"), folders_).value(), (json{{"status", "no_comfy"}}));
}

TEST_F(CharacterImports, AFileThatIsNotALoraIsRemoved) {
  // The two 0x7f bytes read as 127 + 127 * 256 = 32639, while the whole file is 10 bytes long. The
  // transfer succeeds and the check of the content is what fails.
  std::string bad(8, '\0');
  bad[0] = '\x7f';
  bad[1] = '\x7f';  // a header far longer than the file
  serve_lora(bad + "{}");
  std::string trigger(60, 'k');
  auto answer = files::import_cloud_character(import(trigger), folders_);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "The downloaded file is not a LoRA Velto AI can read. Nothing was added.");
  // The list would also show temporary files, so nothing of the download may remain.
  EXPECT_TRUE(lora_folder().empty());
}

TEST_F(CharacterImports, AFileThatAppearsDuringTheTransferIsNotReplaced) {
  const fs::path release = env_.root() / "release";
  serve_lora(safetensors(kNative), {{"hold_until", release.string()}});
  auto running = std::async(std::launch::async, [&] { return files::import_cloud_character(import("Kite"), folders_); });
  // The temporary name is spelled out in full, so a change to the suffixes makes this loop run out
  // its 20 seconds.
  const fs::path part = loras_ / "char_Kite_zimage.safetensors.download.part";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(part) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The part file shows that the import has already passed its first look for an existing file.
  // Putting one there now tests the second look, made when the download is about to take its final
  // name.
  write_file(loras_ / "char_Kite_zimage.safetensors", "mine");
  write_file(release, "go");
  auto answer = running.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message,
            (loras_ / "char_Kite_zimage.safetensors").string() + " is already in the LoRA folder. Nothing was replaced.");
  EXPECT_EQ(read_file(loras_ / "char_Kite_zimage.safetensors"), "mine");
  EXPECT_EQ(lora_folder(), std::vector<std::string>{"char_Kite_zimage.safetensors"});
}

TEST_F(CharacterImports, ACancelStopsAndTwoImportsOfOneNameRunInTurn) {
  const fs::path release = env_.root() / "release";
  serve_lora(safetensors(kNative), {{"hold_until", release.string()}});
  // The three imports differ in id but share the trigger, so they compete for one file name. The
  // ids let a cancel pick out a single one.
  auto first = std::async(std::launch::async, [&] { return files::import_cloud_character(import("Kite", "", "a"), folders_); });
  const fs::path part = loras_ / "char_Kite_zimage.safetensors.download.part";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(part) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A second import of the name waits; a cancel ends its wait.
  auto waiting = std::async(std::launch::async, [&] { return files::import_cloud_character(import("Kite", "", "b"), folders_); });
  auto queued = std::async(std::launch::async, [&] { return files::import_cloud_character(import("Kite", "", "c"), folders_); });
  // Gives the second and third import time to line up behind the first before one of them is
  // cancelled.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  folders_.cancels->cancel_by_id("b");
  // This returns while the release file is still missing, so the cancelled import did not have to
  // wait for the first one to finish.
  EXPECT_EQ(waiting.get().value(), (json{{"status", "stopped"}}));
  write_file(release, "go");
  auto saved = first.get();
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ((*saved)["status"], "saved");
  // The third import gets its turn after the first has saved the file, so it answers "exists" and
  // does not download it again.
  EXPECT_EQ(queued.get().value(), (json{{"status", "exists"}, {"file", "char_Kite_zimage.safetensors"}}));
  EXPECT_EQ(lora_folder(), std::vector<std::string>{"char_Kite_zimage.safetensors"});

  // A cancel during the transfer leaves neither temporary file.
  fs::remove(loras_ / "char_Kite_zimage.safetensors");
  // The saved file and the release file both have to go: the first would make the next import
  // answer "exists", and the second would let the body through at once.
  fs::remove(release);
  auto cancelled = std::async(std::launch::async, [&] { return files::import_cloud_character(import("Kite", "", "d"), folders_); });
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(part) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  folders_.cancels->cancel_by_id("d");
  // As with the transfer itself, a cancelled import is an answer and not an error.
  EXPECT_EQ(cancelled.get().value(), (json{{"status", "stopped"}}));
  EXPECT_TRUE(lora_folder().empty());
  // Releases the answer the server is still holding for the cancelled import.
  write_file(release, "go");
}

}  // namespace
}  // namespace velto::test
