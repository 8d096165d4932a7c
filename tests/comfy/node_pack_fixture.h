// The fixture of the node-pack tests: a private environment with a ComfyUI
// folder, pack repositories as local bare repositories that the test HOME's
// .gitconfig maps the three hosts' https links to (so the program clones the
// canonical links unchanged), a git wrapper on the private PATH that records
// every git command, and the program's command table behind a dispatcher.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "comfy/comfy_process.h"
#include "comfy/node_install_log.h"
#include "comfy_jobs_fixture.h"
#include "comfy_test_fixture.h"
#include "core/dispatcher.h"
#include "core/runtime.h"
#include "../core/dispatch_fixture.h"
#include "support/loopback_port.h"
#include "support/program_table.h"

namespace velto::test::comfy {

class NodePackTest : public ::testing::Test {
 protected:
  NodePackTest() {
    comfy = make_comfy_folder(env.root() / "ComfyUI");
    state.comfyui_path->set(comfy.string());
    state.python_path->set("");
    state.comfyui_port.set(unused_loopback_port());
    std::string config = "[user]\n\tname = Test\n\temail = test@example.invalid\n[init]\n\tdefaultBranch = main\n";
    for (const char* host : {"github.com", "gitlab.com", "codeberg.org"}) {
      config += "[url \"file://" + (hosts() / host).string() + "/\"]\n\tinsteadOf = https://" + host + "/\n";
    }
    write_file(env.home() / ".gitconfig", config);
    env.set("GIT_CONFIG_NOSYSTEM", "1");
    tmp = env.root() / "tmp";
    fs::create_directories(tmp);
    env.set("TMPDIR", tmp.string());
    env.set("PIP_INDEX_URL", "http://127.0.0.1:9/simple");
    env.set("PIP_CONFIG_FILE", "/dev/null");
    env.set("PIP_RETRIES", "0");
    env.set("PIP_DISABLE_PIP_VERSION_CHECK", "1");
    env.set("PIP_NO_CACHE_DIR", "1");
    // The program's git goes through a wrapper that notes its arguments, and
    // separately any git child (but the version probe) that could prompt.
    write_file(env.bin() / "git", "#!/bin/sh\necho \"$*\" >> " + quoted(git_log_file()) + R"SH(
if [ "$1" != --version ] && { [ "$GIT_TERMINAL_PROMPT" != 0 ] || [ "$GCM_INTERACTIVE" != never ]; }; then
  echo "$*" >> )SH" + quoted(prompting_log_file()) + "\nfi\nexec /usr/bin/git \"$@\"\n");
    fs::permissions(env.bin() / "git", fs::perms::owner_all);
  }

  ~NodePackTest() override { velto::comfy::stop_comfyui_process(state); }

  void TearDown() override {
    EXPECT_FALSE(fs::exists(prompting_log_file())) << "git ran where it could prompt: "
                                                   << read_file(prompting_log_file());
  }

  fs::path hosts() const { return env.root() / "hosts"; }
  fs::path git_log_file() const { return env.root() / "git-commands.log"; }
  fs::path prompting_log_file() const { return env.root() / "git-could-prompt.log"; }
  fs::path custom_nodes() const { return comfy / "custom_nodes"; }
  fs::path trash() const { return env.root() / "data" / "Trash"; }

  // The git commands the program ran since the last call.
  std::vector<std::string> git_commands() {
    std::vector<std::string> lines;
    std::ifstream in(git_log_file());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    fs::remove(git_log_file());
    return lines;
  }

  // A bare repository at https://<host>/<path> with one commit of `files`
  // (a node file when none are given); answers that commit.
  std::string make_repo(const std::string& path, std::map<std::string, std::string> files = {},
                        const std::string& host = "github.com") {
    if (files.empty()) files["__init__.py"] = "NODE_CLASS_MAPPINGS = {}\n";
    fs::path work = env.root() / "work" / host / path;
    for (const auto& [name, text] : files) write_file(work / name, text);
    sh("cd " + quoted(work) + " && /usr/bin/git init -q && /usr/bin/git add -A && /usr/bin/git commit -qm first");
    sh("/usr/bin/git clone -q --bare " + quoted(work) + " " + quoted(hosts() / host / path));
    sh("cd " + quoted(work) + " && /usr/bin/git remote add origin " + quoted(hosts() / host / path));
    return head_of(work);
  }

  // A new commit pushed to the repository; answers it.
  std::string push(const std::string& path, const std::map<std::string, std::string>& files,
                   const std::string& host = "github.com") {
    fs::path work = env.root() / "work" / host / path;
    for (const auto& [name, text] : files) write_file(work / name, text);
    sh("cd " + quoted(work) + " && /usr/bin/git add -A && /usr/bin/git commit -q --allow-empty -m next && "
       "/usr/bin/git push -q origin HEAD");
    return head_of(work);
  }

  static std::string head_of(const fs::path& checkout) {
    std::string out = sh("/usr/bin/git -C " + quoted(checkout) + " rev-parse HEAD");
    return out.substr(0, out.find('\n'));
  }
  static std::string branch_of(const fs::path& checkout) {
    std::string out = sh("/usr/bin/git -C " + quoted(checkout) + " rev-parse --abbrev-ref HEAD");
    return out.substr(0, out.find('\n'));
  }

  // One command through the program's dispatcher, waited for.
  core::CommandAnswer call(const std::string& name, const nlohmann::json& args,
                           std::chrono::milliseconds limit = std::chrono::minutes(3)) {
    if (!program_) {
      program_ = std::make_unique<ProgramTable>(state);
      runtime_ = std::make_unique<core::Runtime>(1, 2);
      dispatcher_ = std::make_unique<core::Dispatcher>(program_->table, *runtime_);
    }
    AnswerLog log;
    EXPECT_TRUE(dispatcher_->invoke_handler(make_call(name, args, log)));
    EXPECT_TRUE(log.wait_for(1, limit)) << name << " did not answer";
    auto answers = log.answers();
    if (answers.empty()) return std::unexpected("no answer");
    return answers[0];
  }

 public:
  // The node-pack log's lines pushed since `from` (an absolute index).
  static std::vector<std::string> log_since(uint64_t from) {
    auto log = velto::comfy::node_install_log_snapshot();
    std::vector<std::string> lines;
    for (uint64_t i = std::max(from, log.dropped); i < log.dropped + log.lines.size(); ++i) {
      lines.push_back(log.lines[i - log.dropped]);
    }
    return lines;
  }
  static uint64_t log_end() {
    auto log = velto::comfy::node_install_log_snapshot();
    return log.dropped + log.lines.size();
  }

 protected:
  Env env;
  app::AppState state{app::AppStateInit{}};
  fs::path comfy;
  fs::path tmp;

 private:
  std::unique_ptr<ProgramTable> program_;
  std::unique_ptr<core::Runtime> runtime_;
  std::unique_ptr<core::Dispatcher> dispatcher_;
};

}  // namespace velto::test::comfy
