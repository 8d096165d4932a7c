// Model-list benchmark: list_bundled_models over a generated tree of about
// 20,000 entries (1,000 small GGUF files, 20 in each of 50 folders, among
// 18,000 other files), header reads and projector lookups included, against
// `find <tree> -name '*.gguf'` over the same tree. Best of three each, with
// a warm directory cache (one untimed run of each first).
// Judged by: list_bundled_models <= 3x find.
//
//   velto_model_list_bench [--folder DIR]   (default: the temporary folder)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "app/app_state.h"
#include "engine/model_listing.h"

using namespace velto::app;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

void write_gguf(const fs::path& path, uint32_t context) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u64 = [&](uint64_t v) { out.write(reinterpret_cast<const char*>(&v), 8); };
  auto str = [&](const std::string& s) {
    u64(s.size());
    out.write(s.data(), static_cast<std::streamsize>(s.size()));
  };
  out.write("GGUF", 4);
  u32(3);
  u64(0);
  u64(2);
  str("general.architecture");
  u32(8);
  str("llama");
  str("llama.context_length");
  u32(4);
  u32(context);
}

void make_tree(const fs::path& root) {
  for (int folder = 0; folder < 50; ++folder) {
    fs::path dir = root / ("folder-" + std::to_string(folder));
    fs::create_directories(dir);
    for (int model = 0; model < 20; ++model) {
      write_gguf(dir / ("model-" + std::to_string(model) + "-Q4_K_M.gguf"), 4096);
    }
    for (int other = 0; other < 360; ++other) {
      std::ofstream(dir / ("notes-" + std::to_string(other) + ".txt")) << "x";
    }
  }
}

double best_of_three(const std::function<void()>& run) {
  run();  // warms the directory cache
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    auto start = Clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path folder = fs::temp_directory_path();
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--folder") == 0) folder = argv[i + 1];
  }
  folder /= "velto-model-list-bench-" + std::to_string(::getpid());
  fs::path tree = folder / "storage";
  make_tree(tree);
  // The engine's own models folder lives here too, empty.
  ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
  ::unsetenv("APPDATA");

  velto::app::AppState state(velto::app::AppStateInit{});
  size_t listed = 0;
  std::string status;
  double listing = best_of_three([&] {
    auto answer = velto::engine::list_bundled_models(state, std::vector<std::string>{tree.string()});
    if (!answer) {
      std::fprintf(stderr, "list_bundled_models failed: %s\n", answer.error().message.c_str());
      std::exit(2);
    }
    listed = (*answer)["models"].size();
    status = (*answer)["dirs"].back()["status"].get<std::string>();
  });
  std::string command = "find '" + tree.string() + "' -name '*.gguf' > /dev/null";
  double find = best_of_three([&] {
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "find failed\n");
      std::exit(2);
    }
  });
  fs::remove_all(folder);

  double ratio = listing / find;
  std::printf("models listed  %zu (folder status %s)\n", listed, status.c_str());
  std::printf("find           %.4f s\n", find);
  std::printf("listing        %.4f s\n", listing);
  std::printf("ratio          %.2fx (limit 3.00x) %s\n", ratio, ratio <= 3.0 ? "ok" : "TOO SLOW");
  return ratio <= 3.0 ? 0 : 1;
}
