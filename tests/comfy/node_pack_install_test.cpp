// Installing node packs through install_custom_node: fresh clones, updates of
// a checkout already there, pins, folders in the way and the refusals, on
// real git against local bare repositories behind the hosts' https links.
#include <gtest/gtest.h>

#include <thread>

#include "comfy/node_pack_link.h"
#include "node_pack_fixture.h"
#include "python/git_detect.h"

namespace velto::comfy {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::comfy::read_file;
using test::comfy::write_file;

class NodePackInstall : public test::comfy::NodePackTest {
 protected:
  core::CommandAnswer install(const std::string& link, const std::string& name, const json& more = json::object()) {
    json args = {{"repoUrl", link}, {"nodeName", name}};
    args.update(more);
    return call("install_custom_node", args);
  }

  bool ran(const std::vector<std::string>& commands, const std::string& start) {
    return std::ranges::any_of(commands, [&](const std::string& line) { return line.starts_with(start); });
  }
};

TEST_F(NodePackInstall, FreshCloneThenUpdateAfterAPush) {
  make_repo("Owner/Pack");
  uint64_t from = log_end();
  auto fresh = install("https://WWW.GitHub.com/Owner/Pack.git/", "Pack");
  ASSERT_TRUE(fresh) << fresh.error();
  fs::path pack = custom_nodes() / "Pack";
  EXPECT_EQ(fresh->dump(), nlohmann::ordered_json({{"status", "installed"}, {"path", pack.string()}}).dump());
  EXPECT_EQ(branch_of(pack), "main");
  EXPECT_TRUE(ran(git_commands(), "clone -- https://github.com/Owner/Pack " + pack.string()));
  auto lines = log_since(from);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "Cloning https://github.com/Owner/Pack into custom_nodes/Pack");
  EXPECT_TRUE(std::ranges::any_of(lines, [](const auto& line) { return line.starts_with("Cloning into"); }));
  EXPECT_EQ(lines.back(), "Pack is ready. Restart ComfyUI to load it.");

  std::string pushed = push("Owner/Pack", {{"nodes.py", "x = 2\n"}});
  from = log_end();
  auto again = install("https://github.com/Owner/Pack", "Pack");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["status"], "updated");
  EXPECT_EQ(head_of(pack), pushed);
  EXPECT_EQ(log_since(from).front(), "Pack is already there, updating it (git pull)");
}

TEST_F(NodePackInstall, PinsFetchOnlyWhatIsMissingAndAnUnpinnedUpdateReturnsToTheBranch) {
  std::string first = make_repo("owner/pinned", {}, "codeberg.org");
  std::string second = push("owner/pinned", {{"b.py", "b = 1\n"}}, "codeberg.org");
  fs::path pack = custom_nodes() / "pinned";

  // A fresh install pinned to the older commit (upper case is accepted).
  std::string upper = first;
  std::ranges::transform(upper, upper.begin(), ::toupper);
  auto pinned = install("https://codeberg.org/owner/pinned", "pinned", {{"commit", upper}});
  ASSERT_TRUE(pinned) << pinned.error();
  EXPECT_EQ((*pinned)["status"], "installed");
  EXPECT_EQ(head_of(pack), first);
  EXPECT_EQ(branch_of(pack), "HEAD");
  auto commands = git_commands();
  EXPECT_TRUE(ran(commands, "cat-file -e " + upper + "^{commit}"));
  EXPECT_FALSE(ran(commands, "fetch")) << "the clone already has the commit";

  // A commit pushed after the clone: fetched, and no pull.
  std::string third = push("owner/pinned", {{"c.py", "c = 1\n"}}, "codeberg.org");
  auto later = install("https://codeberg.org/owner/pinned", "pinned", {{"commit", third}});
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ((*later)["status"], "updated");
  EXPECT_EQ(head_of(pack), third);
  commands = git_commands();
  EXPECT_TRUE(ran(commands, "fetch origin"));
  EXPECT_FALSE(ran(commands, "pull"));

  // Already at the pin: nothing but the check.
  ASSERT_TRUE(install("https://codeberg.org/owner/pinned", "pinned", {{"commit", third}}));
  commands = git_commands();
  EXPECT_FALSE(ran(commands, "checkout"));
  EXPECT_FALSE(ran(commands, "fetch"));

  // Without a commit the pinned pack goes back to its branch and is pulled.
  std::string fourth = push("owner/pinned", {{"d.py", "d = 1\n"}}, "codeberg.org");
  auto unpinned = install("https://codeberg.org/owner/pinned", "pinned");
  ASSERT_TRUE(unpinned) << unpinned.error();
  EXPECT_EQ((*unpinned)["status"], "updated");
  EXPECT_EQ(branch_of(pack), "main");
  EXPECT_EQ(head_of(pack), fourth);
  commands = git_commands();
  EXPECT_TRUE(ran(commands, "checkout main"));
  EXPECT_TRUE(ran(commands, "pull"));
  (void)second;
}

TEST_F(NodePackInstall, AFolderInTheWayIsMovedAsideThenCloned) {
  make_repo("group/sub/Tool", {}, "gitlab.com");
  for (const char* aside : {"Tool.broken.disabled", "Tool.broken2.disabled"}) {
    write_file(custom_nodes() / "Tool" / "old.txt", aside);
    uint64_t from = log_end();
    auto done = install("https://gitlab.com/group/sub/Tool", "Tool");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ((*done)["status"], "installed");
    EXPECT_EQ(read_file(custom_nodes() / aside / "old.txt"), aside);
    EXPECT_TRUE(fs::exists(custom_nodes() / "Tool" / ".git"));
    EXPECT_EQ(log_since(from).front(),
              std::string("Tool exists but is not a git checkout, moved it aside to ") + aside + " and cloning again");
    fs::remove_all(custom_nodes() / "Tool");
  }
}

TEST_F(NodePackInstall, RefusalsChangeNothingAndAreLogged) {
  make_repo("owner/repo");
  write_file(custom_nodes() / "Taken" / "mine.py", "x = 1\n");
  const std::string link = "https://github.com/owner/repo";
  struct Case {
    const char* what;
    std::string link;
    std::string name;
    json more;
    std::string text;
  } cases[] = {
      {"a link with a query", link + "?x=1", "repo", json::object(),
       "Refusing to install: That link carries extra parts Velto AI does not accept. " + std::string(kPackLinkHint)},
      {"39 characters", link, "repo", {{"commit", std::string(39, 'a')}},
       "Refusing to install: the pinned commit must be a full 40 character commit id."},
      {"a g in the commit", link, "repo", {{"commit", std::string(39, 'a') + "g"}},
       "Refusing to install: the pinned commit must be a full 40 character commit id."},
      {"a slash", link, "a/b", json::object(), "Refusing to install: invalid custom-node name."},
      {"dots", link, "..", json::object(), "Refusing to install: invalid custom-node name."},
      {"a leading dash", link, "-x", json::object(), "Refusing to install: invalid custom-node name."},
      {"129 bytes", link, std::string(129, 'n'), json::object(), "Refusing to install: invalid custom-node name."},
      {"freshOnly over a folder", link, "Taken", {{"freshOnly", true}},
       "A node pack named Taken is already in the custom_nodes folder. Update it from the list instead."},
  };
  for (const auto& c : cases) {
    auto refused = install(c.link, c.name, c.more);
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(refused.error(), c.text) << c.what;
    EXPECT_EQ(log_since(log_end() - 1), std::vector<std::string>{c.text}) << c.what;
  }
  EXPECT_EQ(git_commands(), std::vector<std::string>{});
  EXPECT_EQ(read_file(custom_nodes() / "Taken" / "mine.py"), "x = 1\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(custom_nodes()), fs::directory_iterator()), 1);

  // freshOnly with an existing checkout too.
  ASSERT_TRUE(install(link, "repo"));
  std::string before = head_of(custom_nodes() / "repo");
  push("owner/repo", {{"n.py", "n = 1\n"}});
  auto fresh = install(link, "repo", {{"freshOnly", true}});
  ASSERT_FALSE(fresh);
  EXPECT_EQ(head_of(custom_nodes() / "repo"), before);
}

TEST_F(NodePackInstall, NoComfyAnotherHostAndNoGit) {
  make_repo("owner/repo");
  const std::string link = "https://github.com/owner/repo";

  state.comfyui_host.set("192.0.2.10");
  uint64_t from = log_end();
  auto remote = install(link, "repo");
  ASSERT_FALSE(remote);
  EXPECT_EQ(remote.error(),
            "Your ComfyUI runs on 192.0.2.10 and Velto AI cannot install node packs on another machine. Install repo "
            "there (ComfyUI-Manager, or git clone https://github.com/owner/repo into its custom_nodes folder), then "
            "restart that ComfyUI.");
  EXPECT_EQ(log_end(), from) << "the refusal is not logged";
  state.comfyui_host.set("127.0.0.1");

  state.comfyui_path->set(std::nullopt);
  auto none = install(link, "repo");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "ComfyUI not found. Install ComfyUI first.");
  EXPECT_FALSE(fs::exists(custom_nodes()));
  state.comfyui_path->set(comfy.string());

  env.set("PATH", env.bin().string());
  fs::remove(env.bin() / "git");
  auto no_git = install(link, "repo");
  ASSERT_FALSE(no_git);
  EXPECT_EQ(no_git.error(), python::git_missing_hint(python::GitProbe::kMissing).value());
  env.set("PATH", env.bin().string() + ":/usr/bin:/bin");
}

TEST_F(NodePackInstall, TwoInstallsAtOnceLoseNoLogLine) {
  make_repo("owner/one");
  make_repo("owner/two");
  ASSERT_TRUE(call("custom_node_log", json::object()));
  uint64_t from = log_end();
  core::CommandAnswer one, two;
  std::thread first([&] { one = install("https://github.com/owner/one", "one"); });
  std::thread second([&] { two = install("https://github.com/owner/two", "two"); });
  first.join();
  second.join();
  ASSERT_TRUE(one) << one.error();
  ASSERT_TRUE(two) << two.error();
  auto lines = log_since(from);
  for (const char* name : {"one", "two"}) {
    auto start = std::ranges::find(lines, std::string("Cloning https://github.com/owner/") + name +
                                              " into custom_nodes/" + name);
    auto ready = std::ranges::find(lines, std::string(name) + " is ready. Restart ComfyUI to load it.");
    ASSERT_NE(start, lines.end()) << name;
    ASSERT_NE(ready, lines.end()) << name;
    EXPECT_LT(start, ready) << name;
  }
  auto reply = call("custom_node_log", {{"since", from}});
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["lines"].size(), lines.size());
}

TEST_F(NodePackInstall, ArgumentsAreTyped) {
  auto missing = call("install_custom_node", {{"repoUrl", "https://github.com/a/b"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `nodeName` for command `install_custom_node`: command install_custom_node missing required "
            "key nodeName");
  auto negative = call("custom_node_log", {{"since", -1}});
  ASSERT_FALSE(negative);
  EXPECT_TRUE(negative.error().starts_with("invalid args `since` for command `custom_node_log`")) << negative.error();
}

}  // namespace
}  // namespace velto::comfy
