// Name guards and folder choices for model files in ComfyUI's folders.
#include "engine/model_targets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "files/download_size.h"
#include "core/runtime.h"
#include "net/http_server.h"
#include "model_fixture.h"

namespace velto::test {
namespace {

using namespace velto::files;

// Goes from plain string guards to the folder map a running ComfyUI reports, and on to the path
// where a model file belongs. ServedFolderMap points the shared state at a small HTTP server and
// counts requests to tell a cached map from a fetched one. Locate sets port 0, which yields no
// map, so its paths come from the arguments and the configured ComfyUI folder. The map cache
// outlives a single test and has to be cleared around each one that fills it.
TEST(ModelTargets, NameGuards) {
  // The second value is the refusal message, and nullopt means the subfolder is accepted.
  // Backslashes count as separators on this platform too, and "C:models" is absolute even without
  // a slash after the colon.
  const std::pair<const char*, std::optional<std::string>> subfolders[] = {
      {"a/../b", "Invalid subfolder: path traversal is not allowed"},
      {"..\\models", "Invalid subfolder: path traversal is not allowed"},
      {"..", "Invalid subfolder: path traversal is not allowed"},
      {"C:models", "Invalid subfolder: absolute paths are not allowed"},
      {"/abs", "Invalid subfolder: absolute paths are not allowed"},
      {"\\\\server\\share", "Invalid subfolder: absolute paths are not allowed"},
      {"", std::nullopt}, {".", std::nullopt}, {"loras/sub", std::nullopt}};
  for (const auto& [in, out] : subfolders) EXPECT_EQ(check_subfolder_is_safe(in), out) << in;

  // The last path component is kept, colons are dropped and outer blanks trimmed. When that leaves
  // nothing usable the name is "download": "dir/.." gives "..", which cannot name a file.
  const std::pair<const char*, const char*> names[] = {
      {"../../evil.gguf", "evil.gguf"}, {"a:b", "ab"}, {"", "download"}, {"  ", "download"},
      {".", "download"}, {"dir/..", "download"}, {" x.gguf ", "x.gguf"}};
  for (const auto& [in, out] : names) EXPECT_EQ(safe_file_name(in), out) << in;

  // The folder part comes back with forward slashes, whichever separators went in.
  EXPECT_EQ(split_last_component("a\\b/c.gguf"), (std::pair<std::string, std::string>{"a/b", "c.gguf"}));
  EXPECT_EQ(split_last_component("c.gguf"), (std::pair<std::string, std::string>{"", "c.gguf"}));
  EXPECT_EQ(content_range_total("bytes 0-0/123"), 123u);
  // A star means the server does not know the total, so there is no number to give.
  EXPECT_EQ(content_range_total("bytes 0-0/*"), std::nullopt);
  EXPECT_EQ(content_range_total("bytes 0-0/ +7 "), 7u);
}

TEST(ModelTargets, FolderMapAnswers) {
  // Keys are lower-cased, and list entries that are relative or no strings are dropped. A key left
  // without a folder disappears, as "x" and "y" do here.
  auto map = parse_folder_paths(R"({"Checkpoints":["/m/ckpt","relative",3],"vae":"C:\\m\\vae","x":["rel"],"y":5})");
  ASSERT_TRUE(map);
  // Only folders beginning with "/" are absolute here.
  EXPECT_EQ(*map, (comfy::ComfyFolderMap{{"checkpoints", {"/m/ckpt"}}}));
  // An answer with no usable folder gives no map at all, which callers can tell from a valid one.
  EXPECT_EQ(parse_folder_paths(R"({"a":["rel"]})"), std::nullopt);
  EXPECT_EQ(parse_folder_paths("[]"), std::nullopt);
  comfy::ComfyFolderMap types{{"loras", {"/a/other", "/b/LoRAs"}}};
  // The folder whose own name equals the type, ignoring case, wins over the one listed first. The
  // lookup below instead returns every folder in its given order, after trimming and lower-casing
  // the key.
  EXPECT_EQ(comfy::comfy_folder_type_dirs(types, "loras"), "/b/LoRAs");
  EXPECT_EQ(comfy::comfy_folder_lookup(types, " LORAS "), (std::vector<std::string>{"/a/other", "/b/LoRAs"}));
}

// A local ComfyUI's folder map over HTTP: fetched from /internal/folder_paths,
// reused for its 30 s, fetched afresh after the cache is cleared, and used to
// find a model file that lies only in a folder the map names.
class ServedFolderMap : public ModelsEnv {
 protected:
  void SetUp() override {
    clear_comfy_targets_cache();
    auto started = net::HttpServer::start(
        runtime.io(), {}, [this](net::HttpExchange& ex) -> net::asio::awaitable<void> {
          std::string body;
          if (net::to_std(ex.request().target()) == "/internal/folder_paths") {
            ++requests;
            // The handler runs on the runtime's thread while the test replaces the answer. The
            // body is copied under the lock, which is released before the coroutine waits.
            std::lock_guard hold(mutex);
            body = answer;
          }
          // An empty answer, the initial state, becomes a 404 and so plays a failing ComfyUI.
          co_await ex.respond(net::make_response(body.empty() ? net::http::status::not_found : net::http::status::ok,
                                                 body, "application/json"));
        });
    ASSERT_TRUE(started) << started.error().message;
    server = *started;
    state.comfyui_host.set("127.0.0.1");
    state.comfyui_port.set(server->port());
  }
  void TearDown() override {
    clear_comfy_targets_cache();
    // The handler uses this fixture's members, so the server and then its threads stop before
    // those are destroyed.
    server->stop();
    runtime.stop();
  }
  void serve(std::string body) {
    std::lock_guard hold(mutex);
    answer = std::move(body);
  }

  // Declared before the server, so it is destroyed after it.
  core::Runtime runtime{1, 1};
  std::shared_ptr<net::HttpServer> server;
  std::atomic<int> requests{0};
  std::mutex mutex;
  std::string answer;
};

TEST_F(ServedFolderMap, FetchedOnceAndReusedUntilCleared) {
  fs::path loras = env.root() / "shared" / "loras";
  write_file(loras / "style.safetensors");
  // The only checkpoints folder is relative, so that key is missing from the parsed map.
  serve(R"({"loras":[")" + loras.string() + R"("],"checkpoints":["relative/ignored"]})");
  state.comfyui_path->set((env.root() / "ComfyUI").string());
  auto first = comfy_folder_map(state);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (comfy::ComfyFolderMap{{"loras", {loras.string()}}}));
  EXPECT_EQ(requests.load(), 1);

  // A file only the map's folder holds is found there.
  EXPECT_EQ(locate_model_file(state, "style.safetensors", "loras", std::nullopt), loras / "style.safetensors");

  // The server now has a different answer, so an unchanged map and a request count of 1 show that
  // nothing was fetched.
  serve(R"({"vae":["/elsewhere/vae"]})");
  EXPECT_EQ(comfy_folder_map(state), first);  // still the cached map
  EXPECT_EQ(requests.load(), 1);
  clear_comfy_targets_cache();
  EXPECT_EQ(comfy_folder_map(state), (comfy::ComfyFolderMap{{"vae", {"/elsewhere/vae"}}}));
  EXPECT_EQ(requests.load(), 2);

  // A map is served only to the ComfyUI it came from: another port (here
  // one where nothing answers) or another ComfyUI folder gets nothing.
  const uint16_t served_port = state.comfyui_port.snapshot();
  state.comfyui_port.set(1);
  EXPECT_EQ(comfy_folder_map(state), std::nullopt);
  state.comfyui_port.set(0);
  EXPECT_EQ(comfy_folder_map(state), std::nullopt);
  // Back at the first port the cached map is served again without a request, so the two failed
  // tries did not displace it.
  state.comfyui_port.set(served_port);
  EXPECT_EQ(comfy_folder_map(state), (comfy::ComfyFolderMap{{"vae", {"/elsewhere/vae"}}}));
  EXPECT_EQ(requests.load(), 2);
  state.comfyui_path->set((env.root() / "OtherComfy").string());
  // This ComfyUI folder has no earlier map of its own to fall back on, and must not be given the
  // one cached for the other folder.
  serve(R"({"vae":"relative"})");
  EXPECT_EQ(comfy_folder_map(state), std::nullopt);
  state.comfyui_path->set((env.root() / "ComfyUI").string());
  // Relative folders or an empty object keep the previous map of the same ComfyUI.
  clear_comfy_targets_cache();
  serve(R"({"vae":["/elsewhere/vae"]})");
  EXPECT_TRUE(comfy_folder_map(state));
  for (const char* answer : {R"({"vae":"relative"})", "{}"}) {
    serve(answer);
    EXPECT_EQ(comfy_folder_map(state), (comfy::ComfyFolderMap{{"vae", {"/elsewhere/vae"}}}));
  }

  // A failing ComfyUI leaves no map behind an empty cache.
  serve("");
  clear_comfy_targets_cache();
  EXPECT_EQ(comfy_folder_map(state), std::nullopt);
}

class Locate : public ModelsEnv {
 protected:
  void SetUp() override {
    state.comfyui_port.set(0);
    state.comfyui_path->set(comfy.string());
  }
  fs::path comfy = env.root() / "ComfyUI";
};

// The last two arguments are the folder below ComfyUI and an absolute destination. None of these
// files exist, so a result is the place where the file belongs and no proof that it is there.
TEST_F(Locate, DestDirSubfolderAndRefusals) {
  EXPECT_EQ(locate_model_file(state, "model.GGUF", std::nullopt, "/m"), fs::path("/m/model.GGUF"));
  EXPECT_EQ(locate_model_file(state, "model.gguf", std::nullopt, "/m/../x"), std::nullopt);
  EXPECT_EQ(locate_model_file(state, "model.gguf", std::nullopt, "rel"), std::nullopt);
  // With a destination folder only GGUF files are accepted. The same extension passes below when a
  // ComfyUI folder is named.
  EXPECT_EQ(locate_model_file(state, "model.safetensors", std::nullopt, "/m"), std::nullopt);
  EXPECT_EQ(locate_model_file(state, "notes.txt", "loras", std::nullopt), std::nullopt);
  EXPECT_EQ(locate_model_file(state, "x.safetensors", "loras", std::nullopt), comfy / "models/loras/x.safetensors");
  // A plain type such as "loras" goes below models, while "custom_nodes/Pack" is taken from the
  // ComfyUI folder itself.
  EXPECT_EQ(locate_model_file(state, "x.safetensors", "custom_nodes/Pack", std::nullopt),
            comfy / "custom_nodes/Pack/x.safetensors");
  EXPECT_EQ(locate_model_file(state, "x.safetensors", "../up", std::nullopt), std::nullopt);
  EXPECT_EQ(locate_model_file(state, "x.safetensors", std::nullopt, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace velto::test
