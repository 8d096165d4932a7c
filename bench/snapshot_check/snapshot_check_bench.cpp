// Snapshot check benchmark, measured in one run on the same generated
// snapshot in the hub's cache layout (snapshots/<rev>/... as relative links
// to blobs/<sha>): 2,000 files in eight components named by model_index.json,
// four weight components of five 3 GiB sparse shards each with their
// ".safetensors.index.json", the rest small configuration files.
//   check_snapshot (no listing)   <= 2x the plain walk
//   check_snapshot (with listing) reported
// The plain walk is the least the check must do: every entry below the
// snapshot stat'ed through its link, and every file of at most 1 KiB read.
//
//   velto_snapshot_check_bench [--folder DIR] [--rounds N]
// The snapshot is generated in DIR (default: a fresh temporary folder) and
// removed afterwards. Each figure is the median of N rounds (default 15),
// the two measurements taking turns so the page cache treats them alike.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "image/snapshot_check.h"

#include "../bench_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using velto::bench::median;
using velto::image::HubFile;

constexpr int kFilesPerComponent = 250;
constexpr int kShards = 5;
constexpr uint64_t kShardSize = 3ULL << 30;

struct Component {
  const char* name;
  const char* class_name;  // decides the component's kind
  enum Kind { kWeights, kTokenizer, kConfig } kind;
};
constexpr Component kComponents[] = {
    {"unet", "UNet2DConditionModel", Component::kWeights},
    {"vae", "AutoencoderKL", Component::kWeights},
    {"text_encoder", "CLIPTextModel", Component::kWeights},
    {"text_encoder_2", "CLIPTextModelWithProjection", Component::kWeights},
    {"tokenizer", "CLIPTokenizer", Component::kTokenizer},
    {"tokenizer_2", "CLIPTokenizer", Component::kTokenizer},
    {"scheduler", "EulerDiscreteScheduler", Component::kConfig},
    {"feature_extractor", "CLIPImageProcessor", Component::kConfig},
};

class SnapshotMaker {
 public:
  explicit SnapshotMaker(const fs::path& repo) : blobs_(repo / "blobs"), snapshot_(repo / "snapshots" / kRevision) {
    fs::create_directories(blobs_);
    fs::create_directories(snapshot_);
  }
  static constexpr const char* kRevision = "0123456789abcdef0123456789abcdef01234567";

  const fs::path& snapshot() const { return snapshot_; }
  const std::vector<HubFile>& listing() const { return listing_; }

  void text(const std::string& path, const std::string& content) { blob(path, content.size(), &content); }
  void sparse(const std::string& path, uint64_t size) { blob(path, size, nullptr); }

 private:
  void blob(const std::string& path, uint64_t size, const std::string* content) {
    const std::string name = std::to_string(++blobs_made_);
    const fs::path target = blobs_ / name;
    {
      std::ofstream out(target, std::ios::binary);
      if (content) out << *content;
    }
    if (!content) fs::resize_file(target, size);
    const fs::path link = snapshot_ / path;
    fs::create_directories(link.parent_path());
    fs::create_symlink(fs::relative(target, link.parent_path()), link);
    listing_.push_back({path, std::nullopt, size});
  }

  fs::path blobs_;
  fs::path snapshot_;
  int blobs_made_ = 0;
  std::vector<HubFile> listing_;
};

void make_snapshot(SnapshotMaker& maker) {
  nlohmann::json index = {{"_class_name", "StableDiffusionXLPipeline"}, {"_diffusers_version", "0.30.0"}};
  for (const Component& c : kComponents) {
    const std::string folder = c.name;
    index[folder] = {"diffusers", c.class_name};
    int made = 0;
    if (c.kind == Component::kWeights) {
      nlohmann::json weight_map = nlohmann::json::object();
      for (int s = 1; s <= kShards; ++s) {
        char shard[96];
        std::snprintf(shard, sizeof shard, "diffusion_pytorch_model-%05d-of-%05d.safetensors", s, kShards);
        maker.sparse(folder + "/" + shard, kShardSize);
        weight_map["layer." + std::to_string(s) + ".weight"] = shard;
        ++made;
      }
      maker.text(folder + "/diffusion_pytorch_model.safetensors.index.json",
                 nlohmann::json{{"metadata", {{"total_size", kShardSize * kShards}}}, {"weight_map", weight_map}}.dump());
      ++made;
    }
    if (c.kind == Component::kTokenizer) {
      maker.text(folder + "/tokenizer.json", std::string(900, 't'));
      ++made;
    }
    for (; made < kFilesPerComponent; ++made) {
      maker.text(folder + "/config_" + std::to_string(made) + ".json", R"({"value": )" + std::to_string(made) + "}");
    }
  }
  std::ofstream(maker.snapshot() / "model_index.json") << index.dump(2);
}

// Every entry stat'ed through its link; files of at most 1 KiB read whole.
size_t plain_walk(const fs::path& snapshot) {
  size_t read = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(snapshot, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat info{};
    if (::stat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > 1024) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    read += bytes.size();
  }
  return read;
}

double time_once(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  fs::path folder;
  int rounds = 15;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--folder") folder = argv[i + 1];
    if (flag == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  const bool own_folder = folder.empty();
  if (own_folder) folder = fs::temp_directory_path() / ("velto-snapshot-check-bench-" + std::to_string(::getpid()));
  SnapshotMaker maker(folder / "models--bench--sdxl");
  make_snapshot(maker);
  const std::vector<HubFile> listing = maker.listing();
  std::printf("snapshot: %zu files, %llu GiB of sparse weights\n", listing.size(),
              static_cast<unsigned long long>(4 * kShards * kShardSize >> 30));

  for (const auto& check : {velto::image::check_snapshot(maker.snapshot(), std::nullopt, std::nullopt),
                            velto::image::check_snapshot(maker.snapshot(), listing, std::nullopt)}) {
    if (!check.complete()) std::fprintf(stderr, "%s\n", velto::image::snapshot_failure_text(check).c_str());
  }
  std::vector<double> walk, check, listed;
  size_t problems = 0;
  for (int r = 0; r < rounds; ++r) {
    walk.push_back(time_once([&] { plain_walk(maker.snapshot()); }));
    check.push_back(time_once([&] { problems += velto::image::check_snapshot(maker.snapshot(), std::nullopt, std::nullopt).problems.size(); }));
    listed.push_back(time_once([&] { problems += velto::image::check_snapshot(maker.snapshot(), listing, std::nullopt).problems.size(); }));
  }
  if (problems != 0) std::fprintf(stderr, "the generated snapshot had %zu problems\n", problems);
  const double w = median(walk), c = median(check), l = median(listed);
  std::printf("plain walk                      %8.2f ms\n", w * 1e3);
  std::printf("check_snapshot (no listing)     %8.2f ms  %.2fx the walk (target at most 2x)\n", c * 1e3, c / w);
  std::printf("check_snapshot (with listing)   %8.2f ms  %.2fx the walk\n", l * 1e3, l / w);
  if (own_folder) fs::remove_all(folder);
  return problems == 0 ? 0 : 1;
}
