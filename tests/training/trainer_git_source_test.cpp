// The trainer source on Linux: a git clone of the tag, checked against the
// commit the build pins or, without a pin, the commit the code host's API
// names for the tag. The API is the GitHub stand-in over https on loopback;
// the repository is a real one made here.
#include <gtest/gtest.h>

#include "comfy/comfy_test_fixture.h"
#include "core/paths.h"
#include "core/text.h"
#include "support/child_process.h"
#include "net/http_client.h"
#include "support/loopback_certificate.h"
#include "training/roomy_sources.h"
#include "training/trainer_root.h"
#include "training/trainer_setup.h"

namespace velto::training {
namespace trainer_git_source_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::comfy::read_file;
using test::comfy::wait_until;
using test::comfy::write_file;

constexpr const char* kRepo = "kohya-ss/musubi-tuner";
constexpr const char* kRefPath = "/repos/kohya-ss/musubi-tuner/git/ref/tags/v0.3.4";

class TrainerGitSourceTest : public ::testing::Test {
 protected:
  TrainerGitSourceTest() {
    tool("nvidia-smi",
         "case \"$1\" in\n"
         "  --query-gpu=compute_cap) echo '8.6' ;;\n"
         "  --query-gpu=index,name,memory.total) echo '0, NVIDIA Test Card, 8188' ;;\n"
         "  --query-gpu=index,uuid,mig.mode.current) echo '0, GPU-1234, Disabled' ;;\n"
         "  *) exit 3 ;;\nesac");
    tool("rocm-smi", "exit 9");
    env_.set("PATH", bin_.string() + ":/usr/bin:/bin");
    for (const char* name : {"HIP_PATH", "ROCM_PATH", "CUDA_VISIBLE_DEVICES"}) env_.set(name, std::nullopt);
    env_.set("PIP_RETRIES", "0");
    env_.set("PIP_DISABLE_PIP_VERSION_CHECK", "1");
    commit_ = make_repository();
  }

  void tool(const std::string& name, const std::string& body) {
    write_file(bin_ / name, "#!/bin/sh\n" + body + "\n");
    fs::permissions(bin_ / name, fs::perms::owner_all);
  }

  // A repository whose annotated tag v0.3.4 holds a trainer source tree,
  // served bare; answers the tagged commit.
  std::string make_repository() {
    const fs::path work = env_.root() / "work";
    write_file(work / "src" / "musubi_tuner" / "__init__.py", "");
    write_file(work / "pyproject.toml", "[project]\nname = \"musubi-tuner\"\nversion = \"0.3.4\"\n");
    const std::string git = "git -C '" + work.string() + "' -c user.name=t -c user.email=t@t ";
    const std::string script = "git init -q '" + work.string() + "' && " + git + "add -A && " + git +
                               "commit -qm source && " + git + "tag -a -m release v0.3.4 && git clone -q --bare '" +
                               work.string() + "' '" + bare_.string() + "' && " + git + "rev-parse HEAD > '" +
                               (env_.root() / "HEAD.txt").string() + "'";
    EXPECT_EQ(std::system(script.c_str()), 0);
    return std::string(core::trim(read_file(env_.root() / "HEAD.txt")));
  }

  // The code host's API serving `repo` (its "tags" and "raw" answers).
  void serve(const json& repo) {
    write_file(env_.root() / "repos.json", json{{kRepo, repo}}.dump());
    api_.reset();
    api_ = std::make_unique<test::ChildProcess>(std::vector<std::string>{
        "/usr/bin/python3", "-u", VELTO_SOURCE_DIR "/tests/standins/github/server.py", "--repos",
        (env_.root() / "repos.json").string(), "--tls-cert", certificate_.cert.string(), "--tls-key",
        certificate_.key.string()});
    // It prints "listening on HOST:PORT".
    const auto line = api_->wait_for_line("listening on", 20s);
    ASSERT_TRUE(line) << api_->output();
    api_port_ = static_cast<uint16_t>(std::stoi(line->substr(line->rfind(':') + 1)));
  }
  std::string api_base() const { return "https://127.0.0.1:" + std::to_string(api_port_); }
  std::vector<std::string> api_requests() const {
    net::HttpRequest request;
    request.url = api_base() + "/__log";
    request.ca_file = certificate_.cert.string();
    auto reply = net::http_call(request);
    EXPECT_TRUE(reply) << reply.error().message;
    std::vector<std::string> paths;
    if (reply) {
      for (const auto& entry : json::parse(reply->body)) paths.push_back(entry["path"].get<std::string>());
    }
    return paths;
  }

  TrainerSetupSources sources() const {
    TrainerSetupSources chosen = test::roomy_sources();
    chosen.git_url = "file://" + bare_.string();
    chosen.wheel_index_base = "http://127.0.0.1:9";  // nothing listens there: the set-up ends at PyTorch
    chosen.retry_pause = 50ms;
    chosen.tag_api = api_base() + "/repos/" + kRepo;
    chosen.tag_access.hosts = {"127.0.0.1"};
    chosen.tag_access.ca_file = certificate_.cert.string();
    return chosen;
  }

  core::InstallStatus set_up(const TrainerSetupSources& chosen) {
    EXPECT_TRUE(install_character_trainer(members_, root_.string(), chosen));
    EXPECT_TRUE(wait_until([&] { return members_.trainer.install->snapshot().status != "installing"; }, 120s));
    return members_.trainer.install->snapshot();
  }

  test::TempEnv env_;
  fs::path bin_ = env_.root() / "bin";
  fs::path bare_ = env_.root() / "musubi-tuner.git";
  fs::path root_ = env_.root() / "KH-Trainer";
  fs::path source_ = root_ / "musubi-tuner";
  test::LoopbackCertificate certificate_ = test::make_loopback_certificate(env_.root() / "certs");
  std::unique_ptr<test::ChildProcess> api_;
  uint16_t api_port_ = 0;
  std::string commit_;
  TrainingMembers members_;
};

// The tag's commit from the code host, through an annotated tag or straight
// from a lightweight one; the clone holds it and the set-up goes on to the
// environment.
TEST_F(TrainerGitSourceTest, TheTagsCommitComesFromTheCodeHost) {
  for (const bool annotated : {true, false}) {
    fs::remove_all(root_);
    serve({{"tags", {{"v0.3.4", {{"commit", commit_}, {"annotated", annotated}}}}}});
    auto job = set_up(sources());
    EXPECT_TRUE(fs::exists(source_ / ".git")) << job.phase;
    EXPECT_FALSE(fs::exists(trainer_source_marker(root_)));
    EXPECT_TRUE(fs::exists(trainer_python_path(root_))) << job.phase;
    EXPECT_NE(job.phase.find("torch"), std::string::npos) << job.phase;
    const auto asked = api_requests();
    ASSERT_EQ(asked.size(), annotated ? 2u : 1u) << json(asked).dump();
    EXPECT_EQ(asked[0], kRefPath);
    if (annotated) {
      EXPECT_TRUE(asked[1].starts_with("/repos/kohya-ss/musubi-tuner/git/tags/")) << asked[1];
    }
  }
}

// A commit pinned in the build wins: the code host is not asked.
TEST_F(TrainerGitSourceTest, APinnedCommitIsNotAskedFor) {
  serve({{"tags", {{"v0.3.4", {{"commit", std::string(40, 'a')}, {"annotated", false}}}}}});
  TrainerSetupSources chosen = sources();
  chosen.pinned_commit = commit_;
  auto job = set_up(chosen);
  EXPECT_TRUE(fs::exists(source_ / ".git")) << job.phase;
  EXPECT_TRUE(api_requests().empty());
}

// The code host names another commit than the clone holds: the clone is
// removed and the user is told.
TEST_F(TrainerGitSourceTest, ACloneThatDisagreesWithTheTagIsRemoved) {
  const std::string other(40, 'b');
  serve({{"tags", {{"v0.3.4", {{"commit", other}, {"annotated", true}}}}}});
  auto job = set_up(sources());
  EXPECT_EQ(job.status, "error");
  EXPECT_NE(job.phase.find("The trainer source that git fetched for v0.3.4 is not commit " + other +
                           ", so it was removed and not used."),
            std::string::npos)
      << job.phase;
  EXPECT_FALSE(fs::exists(source_));
  EXPECT_FALSE(fs::exists(trainer_python_path(root_)));
}

// Without a commit from the code host nothing is cloned: one sentence with
// the reason, whatever the answer was.
TEST_F(TrainerGitSourceTest, WithoutTheTagsCommitNothingIsCloned) {
  const std::string ref_key = "git/ref/tags/v0.3.4";
  auto ref = [](json object) {
    return json{{"ref", "refs/tags/v0.3.4"}, {"object", std::move(object)}}.dump();
  };
  auto raw = [&](const std::string& body, int status = 200) {
    return json{{"raw", {{ref_key, {{"status", status}, {"body", body}}}}}};
  };
  const std::string self_tag(40, 'c');
  json tag_loop = raw(ref({{"type", "tag"}, {"sha", self_tag}}));
  tag_loop["raw"]["git/tags/" + self_tag] = {{"body", json{{"sha", self_tag}, {"object", {{"type", "tag"}, {"sha", self_tag}}}}.dump()}};
  // Far deeper than any reader allows, and still within the size bound.
  std::string deep(30000, '[');
  deep += std::string(30000, ']');
  struct Case {
    const char* name;
    json repo;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"no such tag", json{{"tags", json::object()}}, "HTTP 404 Not Found from https://127.0.0.1:"},
      {"rate limited", raw(R"({"message": "API rate limit exceeded"})", 403), "HTTP 403 Forbidden from "},
      {"not JSON", raw("<html>hello</html>"), "is not readable JSON"},
      {"nested 30,000 deep", raw(deep), "is not readable JSON"},
      {"over 64 KiB", raw(ref({{"type", "commit"}, {"sha", commit_}, {"pad", std::string(70000, 'x')}})),
       "is larger than 65536 bytes"},
      {"a list of refs", raw("[" + ref({{"type", "commit"}, {"sha", commit_}}) + "]"),
       "the code host's answer is not the record of tag v0.3.4"},
      {"another tag's ref",
       raw(json{{"ref", "refs/tags/v0.3.40"}, {"object", {{"type", "commit"}, {"sha", commit_}}}}.dump()),
       "the code host's answer is not the record of tag v0.3.4"},
      {"no object", raw(json{{"ref", "refs/tags/v0.3.4"}}.dump()), "the code host's tag record is not one Velto AI can read"},
      {"sha as a number", raw(ref({{"type", "commit"}, {"sha", 1234}})),
       "the code host's tag record is not one Velto AI can read"},
      {"sha of 39 digits", raw(ref({{"type", "commit"}, {"sha", commit_.substr(1)}})), "names no valid commit id"},
      {"sha of 64 digits", raw(ref({{"type", "commit"}, {"sha", commit_ + std::string(24, 'a')}})),
       "names no valid commit id"},
      {"sha in capitals", raw(ref({{"type", "commit"}, {"sha", std::string(40, 'A')}})), "names no valid commit id"},
      {"a tree", raw(ref({{"type", "tree"}, {"sha", commit_}})), "tag v0.3.4 does not name a commit"},
      {"a tag of itself", tag_loop, "tag v0.3.4 points at tags too many times over"},
      {"an annotated tag without its record", raw(ref({{"type", "tag"}, {"sha", std::string(40, 'd')}})),
       "HTTP 404 Not Found from "},
  };
  const std::string start(test::kNoTagCommitStart);
  const std::string end(test::kNoTagCommitEnd);
  for (const auto& c : cases) {
    serve(c.repo);
    auto job = set_up(sources());
    EXPECT_EQ(job.status, "error") << c.name;
    EXPECT_TRUE(job.phase.starts_with(start) && job.phase.ends_with(end)) << c.name << ": " << job.phase;
    EXPECT_NE(job.phase.find(c.reason), std::string::npos) << c.name << ": " << job.phase;
    EXPECT_FALSE(fs::exists(source_)) << c.name;
    EXPECT_FALSE(api_requests().empty()) << c.name;
  }
}

// Plain http, or a host outside the table, is never asked.
TEST_F(TrainerGitSourceTest, OnlyHttpsToTheTablesHostIsAsked) {
  serve({{"tags", {{"v0.3.4", {{"commit", commit_}, {"annotated", false}}}}}});
  TrainerSetupSources plain = sources();
  plain.tag_api = "http://127.0.0.1:" + std::to_string(api_port_) + "/repos/" + kRepo;
  TrainerSetupSources elsewhere = sources();
  elsewhere.tag_access.hosts = {"api.github.com"};
  const std::pair<TrainerSetupSources, std::string> cases[] = {
      {plain, "(the address " + plain.tag_api + "/git/ref/tags/v0.3.4 is not https)"},
      {elsewhere, "(127.0.0.1 is not a host this file may come from)"},
  };
  for (const auto& [chosen, reason] : cases) {
    auto job = set_up(chosen);
    EXPECT_TRUE(job.phase.starts_with(test::kNoTagCommitStart)) << job.phase;
    EXPECT_NE(job.phase.find(reason), std::string::npos) << job.phase;
    EXPECT_FALSE(fs::exists(source_));
  }
  EXPECT_TRUE(api_requests().empty());
  // The built-in source asks only the public API, over https.
  const TrainerSetupSources built_in;
  EXPECT_EQ(built_in.tag_api, "https://api.github.com/repos/kohya-ss/musubi-tuner");
  EXPECT_EQ(built_in.tag_access.hosts, std::vector<std::string>{"api.github.com"});
}

// Without git and without a pinned archive there is no way to get the source:
// the user is told to install git before anything is asked.
TEST_F(TrainerGitSourceTest, WithoutGitNothingIsAsked) {
  serve({{"tags", {{"v0.3.4", {{"commit", commit_}, {"annotated", false}}}}}});
  fs::create_symlink("/usr/bin/python3", bin_ / "python3.11");
  env_.set("PATH", bin_.string());
  auto job = set_up(sources());
  EXPECT_EQ(job.phase,
            "The trainer source comes from its git repository and git does not run on this machine, so nothing was "
            "downloaded; install git (for example with apt install git), then press Set up trainer in Dudoziruz "
            "Uroved.");
  EXPECT_TRUE(api_requests().empty());
  EXPECT_FALSE(fs::exists(source_));
}

}  // namespace trainer_git_source_test
}  // namespace velto::training
