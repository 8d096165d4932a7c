// list_custom_nodes on real git state: the git facts read from the files
// (worktrees, submodules, packed refs, detached heads, origins with user
// information), the places and names that count as packs, the order, and
// the answers without a local ComfyUI.
#include <gtest/gtest.h>

#include "comfy/node_pack_git_facts.h"
#include "node_pack_fixture.h"

namespace velto::comfy {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::comfy::quoted;
using test::comfy::sh;
using test::comfy::write_file;

class NodePackList : public test::comfy::NodePackTest {
 protected:
  json list() {
    auto answer = call("list_custom_nodes", json::object());
    EXPECT_TRUE(answer) << answer.error();
    return answer ? json::parse(answer->dump()) : json();
  }

  fs::path clone(const std::string& repo, const std::string& folder) {
    fs::path path = custom_nodes() / folder;
    sh("/usr/bin/git clone -q " + quoted(hosts() / "github.com" / repo) + " " + quoted(path));
    return path;
  }

  static std::string date_of(const fs::path& checkout) {
    std::string out = sh("/usr/bin/git -C " + quoted(checkout) + " log -1 --format=%cI");
    return out.substr(0, out.find('\n'));
  }

  static json git_entry(const std::string& folder, const json& origin, const json& branch, const std::string& head,
                        const json& date, bool requirements = false) {
    return {{"folder", folder},  {"name", folder},          {"enabled", true},        {"inDisabledDir", false},
            {"kind", "git"},     {"origin", origin},        {"branch", branch},       {"commit", head.substr(0, 7)},
            {"committedAt", date}, {"hasRequirements", requirements}};
  }
};

TEST_F(NodePackList, GitFactsFromTheFiles) {
  std::string head = make_repo("o/r", {{"requirements.txt", "x\n"}});
  fs::create_directories(custom_nodes());

  fs::path normal = clone("o/r", "Normal");
  sh("/usr/bin/git -C " + quoted(normal) + " remote set-url origin https://user:token@github.com/o/r");

  fs::path detached = clone("o/r", "Detached");
  sh("/usr/bin/git -C " + quoted(detached) + " checkout -q --detach HEAD");

  fs::path packed = clone("o/r", "Packed");
  sh("/usr/bin/git -C " + quoted(packed) + " pack-refs --all");
  ASSERT_FALSE(fs::exists(packed / ".git" / "refs" / "heads" / "main"));

  // A worktree of Normal: ".git" is a file with an absolute gitdir, and the
  // config lies in the common folder.
  sh("/usr/bin/git -C " + quoted(normal) + " worktree add -q " + quoted(custom_nodes() / "Worktree"));

  // custom_nodes as a superproject with a submodule (on its branch): a
  // relative gitdir.
  sh("cd " + quoted(custom_nodes()) + " && /usr/bin/git init -q && /usr/bin/git -c protocol.file.allow=always "
     "submodule -q add " + quoted(hosts() / "github.com" / "o/r") + " Sub");

  auto answer = list();
  ASSERT_EQ(answer["available"], true);
  EXPECT_EQ(answer["path"], custom_nodes().string());
  const std::string local = (hosts() / "github.com" / "o/r").string();
  json expected = json::array({
      git_entry("Detached", local, nullptr, head, date_of(detached), true),
      git_entry("Normal", "https://github.com/o/r", "main", head, date_of(normal), true),
      git_entry("Packed", local, "main", head, date_of(packed), true),
      git_entry("Sub", local, "main", head, date_of(custom_nodes() / "Sub"), true),
      git_entry("Worktree", "https://github.com/o/r", "Worktree", head, date_of(custom_nodes() / "Worktree"), true),
  });
  EXPECT_EQ(answer["packs"], expected) << answer.dump(1);

  // Without git only the dates go.
  env.set("PATH", env.bin().string());
  fs::remove(env.bin() / "git");
  for (auto& entry : expected) entry["committedAt"] = nullptr;
  EXPECT_EQ(list()["packs"], expected);
}

TEST_F(NodePackList, WhatCountsAsAPackAndTheOrder) {
  for (const char* folder : {"beta", "Alpha", "Foo.disabled", "Twin.disabled", "Twin", "__pycache__", ".hidden"}) {
    fs::create_directories(custom_nodes() / folder);
  }
  write_file(custom_nodes() / "Twin" / "requirements.txt", "x\n");
  fs::create_directories(custom_nodes() / ".disabled" / "Foo");
  write_file(custom_nodes() / "single.py", "x = 1\n");
  write_file(custom_nodes() / "old.py.disabled", "x = 1\n");
  write_file(custom_nodes() / "notes.txt", "not a pack\n");
  fs::create_directory_symlink(env.root() / "nowhere", custom_nodes() / "dangling");

  auto entry = [](const std::string& folder, const std::string& name, bool enabled, bool in_dir,
                  const std::string& kind, bool requirements = false) {
    return json{{"folder", folder}, {"name", name},     {"enabled", enabled}, {"inDisabledDir", in_dir},
                {"kind", kind},     {"origin", nullptr}, {"branch", nullptr},  {"commit", nullptr},
                {"committedAt", nullptr}, {"hasRequirements", requirements}};
  };
  auto packs = list()["packs"];
  // Foo.disabled and .disabled/Foo keep the order they were met in.
  ASSERT_EQ(packs.size(), 8u) << packs.dump(1);
  EXPECT_EQ(packs[0], entry("Alpha", "Alpha", true, false, "folder"));
  EXPECT_EQ(packs[1], entry("beta", "beta", true, false, "folder"));
  EXPECT_EQ(packs[2], entry("Foo.disabled", "Foo", false, false, "folder"));
  EXPECT_EQ(packs[3], entry("Foo", "Foo", false, true, "folder"));
  EXPECT_EQ(packs[4], entry("old.py.disabled", "old.py", false, false, "file"));
  EXPECT_EQ(packs[5], entry("single.py", "single.py", true, false, "file"));
  EXPECT_EQ(packs[6], entry("Twin", "Twin", true, false, "folder", true));
  EXPECT_EQ(packs[7], entry("Twin.disabled", "Twin", false, false, "folder"));
}

TEST_F(NodePackList, BrokenGitStateNeverFailsTheListing) {
  std::string head = make_repo("o/r");
  fs::create_directories(custom_nodes());
  fs::path no_head = clone("o/r", "NoHead");
  fs::remove(no_head / ".git" / "HEAD");
  fs::path no_origin = clone("o/r", "NoOrigin");
  sh("/usr/bin/git -C " + quoted(no_origin) + " remote remove origin");
  write_file(custom_nodes() / "Nowhere" / ".git", "gitdir: " + (env.root() / "missing").string() + "\n");
  write_file(custom_nodes() / "NotGit" / ".git", "something else\n");

  auto packs = list()["packs"];
  ASSERT_EQ(packs.size(), 4u) << packs.dump(1);
  EXPECT_EQ(packs[0]["folder"], "NoHead");
  EXPECT_EQ(packs[0]["kind"], "git");
  EXPECT_EQ(packs[0]["branch"], nullptr);
  EXPECT_EQ(packs[0]["commit"], nullptr);
  EXPECT_EQ(packs[1]["folder"], "NoOrigin");
  EXPECT_EQ(packs[1]["origin"], nullptr);
  EXPECT_EQ(packs[1]["commit"], head.substr(0, 7));
  EXPECT_EQ(packs[2]["folder"], "NotGit");
  EXPECT_EQ(packs[2]["kind"], "folder");
  EXPECT_EQ(packs[3]["folder"], "Nowhere");
  EXPECT_EQ(packs[3]["kind"], "git");
  EXPECT_EQ(packs[3]["origin"], nullptr);
  EXPECT_EQ(packs[3]["committedAt"], nullptr);
}

TEST_F(NodePackList, NotAvailableWithoutALocalComfy) {
  state.comfyui_host.set("192.0.2.10");
  EXPECT_EQ(list(), json({{"available", false},
                          {"reason", "Your ComfyUI runs on 192.0.2.10. Velto AI cannot manage node packs on another "
                                     "machine. Install them there, then restart that ComfyUI."},
                          {"packs", json::array()}}));
  state.comfyui_host.set("localhost");
  state.comfyui_path->set(std::nullopt);
  EXPECT_EQ(list(), json({{"available", false},
                          {"reason", "ComfyUI not found. Install ComfyUI first."},
                          {"packs", json::array()}}));
}

TEST(NodePackGitText, ReadersOfOneFile) {
  EXPECT_EQ(gitdir_line("gitdir: ../.git/modules/x \nmore"), "../.git/modules/x");
  EXPECT_EQ(gitdir_line(" gitdir: x"), std::nullopt);
  struct UrlCase {
    std::string config;
    std::optional<std::string> url;
  } configs[] = {
      {"[core]\n\turl = no\n[remote \"origin\"]\n\tfetch = x\n\turl = \"https://a:b@c@host/o/r\"\n", "https://host/o/r"},
      {"[Remote \"ORIGIN\"]\nURL=https://tok@host", "https://host"},
      {"[remote \"upstream\"]\n\turl = https://host/u\n", std::nullopt},
      {"[remote \"origin\"]\n\turl = git@host:o/r.git\n", "git@host:o/r.git"},
      {"", std::nullopt},
  };
  for (const auto& c : configs) EXPECT_EQ(origin_url_in_config(c.config), c.url) << c.config;
  EXPECT_EQ(packed_ref_commit("# pack-refs with: peeled\nabc refs/heads/x\n^def\n123 refs/heads/main\n",
                              "refs/heads/main"),
            "123");
  EXPECT_EQ(read_head_text(" ref: refs/heads/dev \n").ref, "refs/heads/dev");
  EXPECT_EQ(read_head_text("0123456789abcdef\n").detached, "0123456789abcdef");
  EXPECT_EQ(short_commit("ABCDEF0123"), "ABCDEF0");
  EXPECT_EQ(short_commit("abcdef"), std::nullopt);
  EXPECT_EQ(short_commit("abcdefg1"), std::nullopt);
}

}  // namespace
}  // namespace velto::comfy
