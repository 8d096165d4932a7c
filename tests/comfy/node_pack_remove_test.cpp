// remove_custom_node into the test's own trash, the movability check through
// a rename double while the program's ComfyUI stand-in lives, and the
// node-pack install log as custom_node_log reads it.
#include <gtest/gtest.h>

#include <thread>

#include "comfy/node_pack_remove.h"
#include "node_pack_fixture.h"
#include "support/child_process.h"

namespace velto::comfy {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::comfy::read_file;
using test::comfy::wait_until;
using test::comfy::write_file;

class NodePackRemove : public test::comfy::NodePackTest {
 protected:
  core::CommandAnswer remove(const std::string& folder, const json& more = json::object()) {
    json args = {{"folder", folder}};
    args.update(more);
    return call("remove_custom_node", args);
  }

  uint16_t port() { return state.comfyui_port.snapshot(); }

  void start_own_comfy(const json& queue = json::object()) {
    write_file(comfy / "standin.json", json{{"queue", queue}}.dump());
    set_comfy_start_watch(std::chrono::milliseconds(300));
    auto started = start_comfyui_process(state);
    ASSERT_TRUE(started) << started.error().message;
    ASSERT_TRUE(wait_until([&] { return comfy_port_answers(port()); }, std::chrono::seconds(30)));
  }

  std::optional<uint32_t> own_pid() {
    auto child = state.comfyui_child.lock();
    if (!child->has_value()) return std::nullopt;
    return (*child)->id();
  }

  // Renames out of `pack` fail while something answers on ComfyUI's port,
  // as a file another process holds would make them fail.
  PackRename held_while_comfy_runs(const fs::path& pack) {
    return [this, pack](const fs::path& from, const fs::path& to) {
      if (from == pack && comfy_port_answers(port(), std::chrono::seconds(2))) {
        return std::make_error_code(std::errc::device_or_resource_busy);
      }
      return rename_entry(from, to);
    };
  }

  void expect_in_trash(const std::string& name, const fs::path& original) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(trash() / "files" / name))) << name;
    std::string info = read_file(trash() / "info" / (name + ".trashinfo"));
    EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=")) << info;
    EXPECT_NE(info.find(original.filename().string()), std::string::npos) << info;
    EXPECT_NE(info.find("\nDeletionDate="), std::string::npos) << info;
  }
};

TEST_F(NodePackRemove, PacksGoToTheTrash) {
  write_file(custom_nodes() / "Plain" / "nodes.py", "x = 1\n");
  write_file(custom_nodes() / ".disabled" / "Old" / "nodes.py", "x = 1\n");
  fs::create_directory_symlink(env.root() / "nowhere", custom_nodes() / "Link");
  uint64_t from = log_end();
  auto plain = remove("Plain");
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->dump(), R"({"trashed":true,"folder":"Plain","restarted":false})");
  EXPECT_FALSE(fs::exists(custom_nodes() / "Plain"));
  expect_in_trash("Plain", custom_nodes() / "Plain");
  EXPECT_EQ(log_since(from), (std::vector<std::string>{"Moving Plain to the trash", "Plain is in the trash"}));

  ASSERT_TRUE(remove("Old", {{"inDisabledDir", true}}));
  expect_in_trash("Old", custom_nodes() / ".disabled" / "Old");
  // A link is an entry of its own, even when it leads nowhere.
  ASSERT_TRUE(remove("Link"));
  expect_in_trash("Link", custom_nodes() / "Link");
}

TEST_F(NodePackRemove, RefusalsAreNotLogged) {
  write_file(custom_nodes() / "Here" / "nodes.py", "x = 1\n");
  struct Case {
    std::string folder;
    json more;
    std::string text;
  } cases[] = {
      {"a/b", json::object(), "Refusing to remove: invalid node pack name."},
      {"..", json::object(), "Refusing to remove: invalid node pack name."},
      {".hidden", json::object(), "Refusing to remove: invalid node pack name."},
      {"__pycache__", json::object(), "Refusing to remove: invalid node pack name."},
      {"", json::object(), "Refusing to remove: invalid node pack name."},
      {"Gone", json::object(), "Gone is not in the custom_nodes folder anymore."},
      {"Here", {{"inDisabledDir", true}}, "Here is not in the custom_nodes folder anymore."},
  };
  uint64_t from = log_end();
  for (const auto& c : cases) {
    auto refused = remove(c.folder, c.more);
    ASSERT_FALSE(refused) << c.folder;
    EXPECT_EQ(refused.error(), c.text);
  }
  state.comfyui_host.set("192.0.2.10");
  auto remote = remove("Here");
  ASSERT_FALSE(remote);
  EXPECT_EQ(remote.error(), "Your ComfyUI runs on 192.0.2.10. Velto AI cannot remove node packs on another machine.");
  EXPECT_EQ(log_end(), from);
  EXPECT_TRUE(fs::exists(custom_nodes() / "Here" / "nodes.py"));
}

TEST_F(NodePackRemove, TheOwnIdleComfyIsStoppedAndStartedAgain) {
  fs::path pack = custom_nodes() / "Held";
  write_file(pack / "nodes.py", "x = 1\n");
  test::comfy::make_venv(comfy / "venv");
  start_own_comfy();
  auto pid = own_pid();
  auto removed = remove_node_pack(state, "Held", false, held_while_comfy_runs(pack));
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(removed->dump(), R"({"trashed":true,"folder":"Held","restarted":true})");
  expect_in_trash("Held", pack);
  EXPECT_TRUE(wait_until([&] { return comfy_port_answers(port()); }, std::chrono::seconds(30)));
  EXPECT_NE(own_pid(), pid);
}

TEST_F(NodePackRemove, ABusyOrForeignComfyIsLeftAlone) {
  fs::path pack = custom_nodes() / "Held";
  write_file(pack / "nodes.py", "x = 1\n");
  test::comfy::make_venv(comfy / "venv");
  start_own_comfy({{"body", {{"queue_running", json::array({json::array({1, "x"})})}}}});
  auto pid = own_pid();
  auto busy = remove_node_pack(state, "Held", false, held_while_comfy_runs(pack));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(),
            "ComfyUI is generating something right now and has files of Held open. Wait for the render to finish, "
            "then remove it again.");
  EXPECT_EQ(log_since(log_end() - 1), std::vector<std::string>{busy.error()});
  EXPECT_EQ(own_pid(), pid);
  EXPECT_TRUE(comfy_port_answers(port()));
  EXPECT_TRUE(fs::exists(pack / "nodes.py"));
  stop_comfyui_process(state);
  ASSERT_TRUE(wait_until([&] { return !comfy_port_answers(port(), std::chrono::milliseconds(300)); }));

  test::ChildProcess foreign({"/usr/bin/python3", (comfy / "main.py").string(), "--port", std::to_string(port())});
  ASSERT_TRUE(wait_until([&] { return comfy_port_answers(port()); }, std::chrono::seconds(30)));
  auto not_ours = remove_node_pack(state, "Held", false, held_while_comfy_runs(pack));
  ASSERT_FALSE(not_ours);
  EXPECT_EQ(not_ours.error(), "A ComfyUI this app did not start has files of Held open. Close that ComfyUI, then "
                              "remove it again.");
  EXPECT_TRUE(fs::exists(pack / "nodes.py"));
}

TEST_F(NodePackRemove, AFailedRenameBackLeavesTheCheckNameNamed) {
  fs::path pack = custom_nodes() / "Stuck";
  write_file(pack / "nodes.py", "x = 1\n");
  auto no_way_back = [](const fs::path& from, const fs::path& to) {
    if (from.string().ends_with(".kh-check.disabled")) return std::make_error_code(std::errc::permission_denied);
    return rename_entry(from, to);
  };
  auto failed = remove_node_pack(state, "Stuck", false, no_way_back);
  ASSERT_FALSE(failed);
  const std::string check = pack.string() + ".kh-check.disabled";
  EXPECT_TRUE(failed.error().starts_with("Stuck could not be moved: it was moved to " + check +
                                         " and could not be moved back: "))
      << failed.error();
  EXPECT_TRUE(failed.error().ends_with(". Stop ComfyUI, then remove it again.")) << failed.error();
  EXPECT_TRUE(fs::exists(fs::path(check) / "nodes.py"));

  auto packs = json::parse(call("list_custom_nodes", json::object())->dump())["packs"];
  ASSERT_EQ(packs.size(), 1u);
  EXPECT_EQ(packs[0]["folder"], "Stuck.kh-check.disabled");
  EXPECT_EQ(packs[0]["name"], "Stuck.kh-check");
  EXPECT_EQ(packs[0]["enabled"], false);
}

TEST(NodePackLog, ReadingWindow) {
  const uint64_t base = test::comfy::NodePackTest::log_end();
  for (int i = 0; i < 700; ++i) push_install_log_line("line " + std::to_string(base + i));
  const uint64_t next = base + 700;
  auto window = [](std::optional<uint64_t> since) { return json::parse(custom_node_log_reply(since).dump()); };

  EXPECT_EQ(window(std::nullopt), json({{"lines", json::array()}, {"next", next}}));
  auto kept = window(base + 50);
  ASSERT_EQ(kept["lines"].size(), 600u);
  EXPECT_EQ(kept["lines"][0], "line " + std::to_string(base + 100));
  EXPECT_EQ(kept["lines"][599], "line " + std::to_string(base + 699));
  auto tail = window(base + 650);
  ASSERT_EQ(tail["lines"].size(), 50u);
  EXPECT_EQ(tail["lines"][0], "line " + std::to_string(base + 650));
  EXPECT_EQ(window(base + 900), json({{"lines", json::array()}, {"next", next}}));
  EXPECT_EQ(kept["next"], next);

  push_install_log_line(std::string(401, 'a'));
  EXPECT_EQ(window(next)["lines"][0], std::string(400, 'a') + "\u2026");
  push_install_log_line("tail with spaces \t \n");
  EXPECT_EQ(window(next + 1)["lines"][0], "tail with spaces");
}

TEST(NodePackLog, WritersAtOnceLoseNothing) {
  const uint64_t base = test::comfy::NodePackTest::log_end();
  auto writer = [](const std::string& who) {
    for (int i = 0; i < 250; ++i) push_install_log_line(who + " " + std::to_string(i));
  };
  std::thread a(writer, "a");
  std::thread b(writer, "b");
  a.join();
  b.join();
  auto lines = json::parse(custom_node_log_reply(base).dump())["lines"];
  ASSERT_EQ(lines.size(), 500u);
  int next_a = 0, next_b = 0;
  for (const auto& line : lines) {
    std::string text = line;
    int& next = text[0] == 'a' ? next_a : next_b;
    EXPECT_EQ(text.substr(2), std::to_string(next++)) << "each writer's lines stay in order";
  }
  EXPECT_EQ(next_a, 250);
  EXPECT_EQ(next_b, 250);
}

}  // namespace
}  // namespace velto::comfy
