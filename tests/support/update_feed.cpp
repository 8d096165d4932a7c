/*
 * Signs files with a key pair of its own and serves them from a Python child process. The
 * constructor makes the keys, starts the server and learns its port from a line of its output.
 * After that, publishing only changes files in the served folder: the image, its signature, and a
 * manifest whose URL carries that port. The server's output is also the record of requests.
 */
#include "support/update_feed.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "core/base64_text.h"

namespace velto::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kFeedServer = std::string(VELTO_SOURCE_DIR) + "/tests/standins/update_feed/server.py";

// A file that cannot be read gives "", so a missing signature shows up as an empty manifest
// member.
std::string read(const fs::path& file) { return core::read_whole_file(file).value_or(""); }

void write(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

}  // namespace

bool run_tool(const std::vector<std::string>& argv) {
  // ChildProcess runs a path: look the program up in PATH like a shell would.
  std::vector<std::string> command = argv;
  // {"minisign", "-G"} becomes {"/usr/bin/env", "minisign", "-G"}; a name with a slash runs as it
  // is. The list must not be empty.
  if (command.front().find('/') == std::string::npos) command.insert(command.begin(), "/usr/bin/env");
  ChildProcess tool(command);
  return tool.wait_exit(30s) == 0;
}

UpdateFeed::UpdateFeed(const fs::path& root) : keys_(root / "keys"), files_(root / "feed") {
  fs::create_directories(keys_);
  fs::create_directories(files_);
  // -W leaves the secret key without a password, so neither this step nor signing stops at a
  // prompt.
  ok_ = run_tool({"minisign", "-G", "-W", "-p", (keys_ / "k.pub").string(), "-s", (keys_ / "k.key").string()});
  server_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/python3", kFeedServer, "--root", files_.string()});
  auto line = server_->wait_for_line("listening on", 10s);
  // The port is the last word of the line. Without a line in time it stays 0, and ready() is
  // false.
  port_ = line ? std::stoi(line->substr(line->rfind(' ') + 1)) : 0;
}

std::string UpdateFeed::pubkey() const { return files::encode_base64(read(keys_ / "k.pub")); }

nlohmann::json UpdateFeed::publish(const std::string& bytes, bool legacy, const std::string& version,
                                   const nlohmann::json& extra, const std::string& name) {
  const fs::path image = files_ / "Velto.AI.AppImage";
  write(image, bytes);
  std::vector<std::string> sign = {"minisign", "-S", "-s", (keys_ / "k.key").string(), "-m", image.string()};
  if (legacy) sign.push_back("-l");
  // minisign puts the signature beside the image as .minisig, which the manifest below reads, so
  // signing comes first.
  EXPECT_TRUE(run_tool(sign));
  nlohmann::json manifest = {
      {"version", version},
      {"platforms",
       {{"linux-x86_64-appimage",
         {{"url", base() + "/Velto.AI.AppImage"},
          {"signature", files::encode_base64(read(image.string() + ".minisig"))}}}}}};
  // Members are replaced whole, not merged: an extra "platforms" drops the entry built above.
  if (extra.is_object()) manifest.update(extra);
  put(name, manifest.dump());
  return manifest;
}

void UpdateFeed::put(const std::string& name, const std::string& bytes) {
  // Written whole then renamed, so the feed never serves half a file.
  const fs::path target = files_ / name;
  write(target.string() + ".tmp", bytes);
  fs::rename(target.string() + ".tmp", target);
}

std::vector<std::string> UpdateFeed::requests() {
  server_->wait_for_line("\x01never\x01", 200ms);  // reads what has arrived
  std::vector<std::string> out;
  std::istringstream lines(server_->output());
  for (std::string line; std::getline(lines, line);) {
    // 8 is the length of "request ", so "request /manifest.json" yields "/manifest.json".
    if (line.starts_with("request ")) out.push_back(line.substr(8));
  }
  return out;
}

}  // namespace velto::test
