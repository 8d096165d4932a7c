// The stand-in huggingface_hub library (tests/standins/huggingface_hub) as a
// test uses it without an environment of its own: copied into a folder that
// the test puts on PYTHONPATH, with a fixture folder of repositories, its
// behaviour in "standin.json" and its record of calls in "calls.log" (see the
// stand-in's own description for the keys).
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velto::test {

class HubLibraryStandin {
 public:
  explicit HubLibraryStandin(const std::filesystem::path& root)
      : site_(root / "site"), package_(site_ / "huggingface_hub"), fixture_(root / "fixture") {
    std::filesystem::create_directories(package_);
    std::filesystem::create_directories(fixture_);
    std::filesystem::copy_file(std::filesystem::path(VELTO_SOURCE_DIR) / "tests/standins/huggingface_hub/__init__.py",
                               package_ / "__init__.py");
    behave({});
  }
  // The folder to put on PYTHONPATH.
  const std::filesystem::path& site() const { return site_; }
  const std::filesystem::path& fixture() const { return fixture_; }
  // Writes standin.json: the fixture folder plus `extra`.
  void behave(nlohmann::json extra) const {
    extra["fixture"] = fixture_.string();
    std::ofstream(package_ / "standin.json") << extra.dump();
  }
  // A file of a repository of the fixture, with its text or as a sparse file.
  void add(const std::string& repo_id, const std::string& path, const std::string& text) const {
    const auto target = fixture_ / repo_id / path;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary) << text;
  }
  void add_sparse(const std::string& repo_id, const std::string& path, uint64_t size) const {
    const auto target = fixture_ / repo_id / path;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary).close();
    std::filesystem::resize_file(target, size);
  }
  // The repository's files as the hub lists them.
  nlohmann::json listing(const std::string& repo_id) const {
    nlohmann::json out = nlohmann::json::array();
    const auto root = fixture_ / repo_id;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      out.push_back({{"type", "file"},
                     {"path", std::filesystem::relative(entry.path(), root).generic_string()},
                     {"size", entry.file_size()}});
    }
    return out;
  }
  std::vector<nlohmann::json> calls() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(package_ / "calls.log");
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

 private:
  std::filesystem::path site_;
  std::filesystem::path package_;
  std::filesystem::path fixture_;
};

}  // namespace velto::test
