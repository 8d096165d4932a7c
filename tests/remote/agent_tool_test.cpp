// POST "/remote-api/agent-tool": the permission gate, the argument rules, the
// file window, real files and shell runs in the phone chats' folders.
#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>

#include "core/paths.h"
#include "proxy_fixture.h"
#include "remote/agent_tool.h"

namespace velto::remote::test {
namespace {

namespace fs = std::filesystem;

class AgentToolTest : public ProxyTest {
 protected:
  void SetUp() override { start_with("http://127.0.0.1:9", 9); }
  void allow(bool filesystem, bool process_control, bool shell) {
    ASSERT_TRUE(call("set_remote_permissions", {{"permissions", {filesystem, false, process_control, shell}}}));
  }
  json tool(const std::string& name, json args = json::object(), std::optional<std::string> chat = std::nullopt) {
    json body{{"tool", name}, {"args", std::move(args)}};
    if (chat) body["chatId"] = *chat;
    auto reply = phone("POST", "/remote-api/agent-tool", body.dump());
    EXPECT_EQ(reply.status, 200) << reply.body;
    return json::parse(reply.body, nullptr, false);
  }
  // The tool's answer and what the handler wrote to standard error.
  std::pair<json, std::string> tool_noting(const std::string& name, json args = json::object()) {
    ::testing::internal::CaptureStderr();
    json answer = tool(name, std::move(args));
    return {answer, ::testing::internal::GetCapturedStderr()};
  }
};

TEST_F(AgentToolTest, GateByNameBeforeArguments) {
  allow(false, false, false);
  EXPECT_TRUE(tool("system_info").is_object());
  EXPECT_TRUE(tool("get_current_time").is_object());
  EXPECT_FALSE(tool("get_current_time").contains("error"));
  auto [read, read_line] = tool_noting("file_read", {{"path", "a.txt"}});
  EXPECT_EQ(read["permission"], "filesystem");
  EXPECT_EQ(read["needs_permission"], true);
  EXPECT_EQ(read["error"],
            "Tool `file_read` is gated behind the `filesystem` permission. Turn it on in the Velto AI desktop app "
            "under Settings, Voice & Remote, Remote Access, Permissions. The phone can show this setting but not "
            "change it.");
  EXPECT_THAT(read_line, ::testing::HasSubstr("[Remote agent] tool `file_read` blocked: missing permission `filesystem`\n"));
  auto [unknown, unknown_line] = tool_noting("File_Read", {{"path", "a.txt"}});
  EXPECT_EQ(unknown, (json{{"error", "`File_Read` is not available to remote clients."}}));
  EXPECT_THAT(unknown_line,
              ::testing::HasSubstr("[Remote agent] tool `File_Read` has no permission decision — refused\n"));
  // Arguments of ungated tools are checked; nothing is fetched.
  auto [fetch, fetch_line] = tool_noting("web_fetch", {{"url", 5}, {"maxLength", 10}});
  EXPECT_EQ(fetch, (json{{"error", "web_fetch needs a non-empty `url` argument."}}));
  EXPECT_THAT(fetch_line, ::testing::HasSubstr(
                              "[Remote agent] tool `web_fetch` failed: web_fetch needs a non-empty `url` argument.\n"));
  EXPECT_EQ(tool("web_search", {{"query", ""}})["error"], "web_search needs a non-empty `query` argument.");

  allow(false, true, false);
  EXPECT_EQ(tool("screenshot")["permission"], "filesystem");
  auto [image, image_line] = tool_noting("image_generate");
  EXPECT_EQ(image["error"], "image_generate is only available on the desktop app for now. Open the Create tab there.");
  EXPECT_EQ(image_line.find("[Remote agent]"), std::string::npos) << image_line;
  EXPECT_TRUE(tool("process_list").contains("processes"));
  allow(false, false, false);
  EXPECT_EQ(tool("image_generate")["permission"], "process_control");
  EXPECT_EQ(tool("shell_execute", {{"command", "true"}})["permission"], "shell");
  EXPECT_EQ(tool("code_execute", {{"code", "print(1)"}})["permission"], "shell");
}

TEST_F(AgentToolTest, BodyShapeRefusedBeforeTheGate) {
  allow(false, false, false);
  ::testing::internal::CaptureStderr();
  auto plain = phone("POST", "/remote-api/agent-tool", R"({"tool":"file_read"})", {{"content-type", "text/plain"}});
  auto twice = phone("POST", "/remote-api/agent-tool", R"({"tool":"file_read","chatId":"a","chat_id":"b"})");
  auto missing = phone("POST", "/remote-api/agent-tool", R"({"args":{}})");
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find("[Remote agent]"), std::string::npos);
  EXPECT_EQ(plain.status, 415);
  EXPECT_EQ(twice.status, 422);
  EXPECT_EQ(twice.body, "Failed to deserialize the JSON body into the target type: duplicate field `chatId`");
  EXPECT_EQ(missing.status, 422);
}

TEST(FileReadWindow, LinesOffsetAndLimit) {
  struct Case {
    std::string text;
    std::optional<uint64_t> offset;
    std::optional<uint64_t> limit;
    std::string expected;
  };
  const std::string ten = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10";
  const Case cases[] = {
      {"a\nb\nc", 2, 1, "[lines 2-2 of 3]\nb\n[1 more line — call file_read again with offset: 3]"},
      {ten, 50, std::nullopt, "[lines 11-11 of 10]\n"},
      {"a\nb\nc", 0, 0, "a\nb\nc"},
      {"a\nb\nc", std::nullopt, 1, "[lines 1-1 of 3]\na\n[2 more lines — call file_read again with offset: 2]"},
      {"a\nb\n", 2, std::nullopt, "[lines 2-3 of 3]\nb\n"},
      {"a\r\nb", 1, 1, "[lines 1-1 of 2]\na\r\n[1 more line — call file_read again with offset: 2]"},
  };
  for (const auto& c : cases) {
    auto window = file_read_window(json{{"content", c.text}, {"path", "x"}}, c.offset, c.limit);
    EXPECT_EQ(window, (json{{"content", c.expected}})) << c.text;
  }
}

TEST_F(AgentToolTest, FilesStayInThePhoneChatsFolders) {
  allow(true, false, false);
  auto written = tool("file_write", {{"path", "notes/a.txt"}, {"content", "a\nb\nc"}}, "phone1");
  ASSERT_EQ(written["status"], "saved") << written.dump();
  fs::path file = written["path"].get<std::string>();
  fs::path folder = core::agent_workspace_dir() / "remote-phone1";
  EXPECT_EQ(file, folder / "notes/a.txt");
  // "args" as a JSON text carries no arguments; -1 and 2.5 count as not given.
  EXPECT_EQ(tool("file_read", R"({"path":"notes/a.txt"})", "phone1")["error"],
            "file_read needs a non-empty `path` argument.");
  EXPECT_EQ(tool("file_read", {{"path", "notes/a.txt"}, {"offset", -1}, {"limit", 2.5}}, "phone1")["content"], "a\nb\nc");
  EXPECT_EQ(tool("file_read", {{"path", "notes/a.txt"}, {"offset", 2}, {"limit", 1}}, "phone1")["content"],
            "[lines 2-2 of 3]\nb\n[1 more line — call file_read again with offset: 3]");
  auto listed = tool("file_list", {{"path", "notes"}}, "phone1");
  EXPECT_EQ(listed["count"], 1) << listed.dump();
  auto found = tool("file_search", {{"path", "."}, {"query", "b"}}, "phone1");
  EXPECT_EQ(found["count"], 1) << found.dump();
  EXPECT_EQ(tool("file_search", {{"path", "."}}, "phone1")["error"], "file_search needs both `path` and `pattern` arguments.");

  // Outside the folder: climbing, an absolute path, a link pointing out.
  fs::path outside = env.home() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "secret.txt") << "s";
  fs::create_directory_symlink(outside, folder / "out");
  for (const std::string& path :
       std::vector<std::string>{"../../secret.txt", (outside / "secret.txt").string(), "out/secret.txt"}) {
    auto refused = tool("file_read", {{"path", path}}, "phone1");
    ASSERT_TRUE(refused.contains("error")) << path << refused.dump();
    EXPECT_TRUE(refused["error"].get<std::string>().starts_with("Path escapes the allowed workspace.")) << refused.dump();
  }
  EXPECT_TRUE(tool("file_list", {{"path", outside.string()}}, "phone1").contains("error"));

  // A phone chat named like a desktop chat with an override keeps its own folder.
  fs::path desktop = core::agent_workspace_dir() / "desktop-pick";
  ASSERT_TRUE(call("set_chat_workspace_override", {{"chatId", "desk1"}, {"path", desktop.string()}}));
  auto own = tool("file_write", {{"path", "b.txt"}, {"content", "x"}}, "desk1");
  EXPECT_EQ(fs::path(own["path"].get<std::string>()), core::agent_workspace_dir() / "remote-desk1" / "b.txt");
  EXPECT_FALSE(fs::exists(desktop / "b.txt"));

  // With a folder picked for the remote tools, every phone chat shares it.
  fs::path shared = core::agent_workspace_dir() / "shared";
  ASSERT_TRUE(call("set_chat_workspace_override", {{"chatId", "__remote__"}, {"path", shared.string()}}));
  tool("file_write", {{"path", "common.txt"}, {"content", "one"}}, "phoneA");
  EXPECT_EQ(tool("file_read", {{"path", "common.txt"}}, "phoneB")["content"], "one");
  EXPECT_TRUE(fs::exists(shared / "common.txt"));
}

TEST_F(AgentToolTest, NamesSwappedForLinksOutsideNeverLeadOut) {
  allow(true, false, false);
  fs::path keys = env.home() / ".ssh";
  fs::create_directories(keys);
  std::ofstream(keys / "id_test") << "PRIVATE KEY";
  fs::path shared = core::agent_workspace_dir() / "shared-race";
  ASSERT_TRUE(call("set_chat_workspace_override", {{"chatId", "__remote__"}, {"path", shared.string()}}));
  fs::create_directories(shared);
  std::ofstream(shared / "id_test") << "inside";
  std::ofstream(shared / "file") << "inside";
  fs::create_symlink(keys / "id_test", shared / "file-other");
  {
    // A name that keeps changing between a file and a link to the key.
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      while (!stop) {
        ::renameat2(AT_FDCWD, (shared / "file").c_str(), AT_FDCWD, (shared / "file-other").c_str(), RENAME_EXCHANGE);
      }
    });
    int leaks = 0;
    for (int i = 0; i < 300; ++i) {
      if (tool("file_read", {{"path", "file"}}, "phone1").dump().find("PRIVATE KEY") != std::string::npos) ++leaks;
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(leaks, 0);
  }
  // The shared folder itself swapped for a link after it was allowed.
  fs::remove_all(shared);
  fs::create_directory_symlink(keys, shared);
  auto read = tool("file_read", {{"path", "id_test"}}, "phone1");
  ASSERT_TRUE(read.contains("error")) << read.dump();
  EXPECT_EQ(read["error"], "Not an allowed workspace folder (system or credential directory): " + keys.string());
  auto write = tool("file_write", {{"path", "planted"}, {"content", "x"}}, "phone1");
  ASSERT_TRUE(write.contains("error")) << write.dump();
  EXPECT_FALSE(fs::exists(keys / "planted"));
}

TEST_F(AgentToolTest, ShellRunsInTheWorkspace) {
  allow(false, false, true);
  auto tasks = tool("shell_execute", {{"task", "list"}});
  EXPECT_FALSE(tasks.contains("error")) << tasks.dump();
  auto [wrong, wrong_line] = tool_noting("shell_execute", {{"task", "List"}});
  EXPECT_EQ(wrong["error"], "shell_execute: unknown task action \"List\" (use status | list | kill).");
  EXPECT_NE(wrong_line.find("[Remote agent] tool `shell_execute` failed: "), std::string::npos);
  EXPECT_EQ(tool("shell_execute", {{"command", ""}})["error"],
            "shell_execute needs a non-empty `command` argument (or a task action).");

  fs::path folder = core::agent_workspace_dir() / "remote-p";
  fs::create_directories(folder);
  for (const std::string cwd : {"../..", "/", "  ", ""}) {
    auto ran = tool("shell_execute", {{"command", "pwd"}, {"cwd", cwd}}, "p");
    ASSERT_TRUE(ran.contains("stdout")) << ran.dump();
    EXPECT_EQ(ran["stdout"].get<std::string>(), folder.string() + "\n") << cwd;
  }
  fs::create_directories(folder / "sub");
  EXPECT_EQ(tool("shell_execute", {{"command", "pwd"}, {"cwd", "sub"}}, "p")["stdout"], (folder / "sub").string() + "\n");

  auto started = tool("shell_execute", {{"command", "sleep 30"}, {"background", true}}, "p");
  ASSERT_TRUE(started.contains("id")) << started.dump();
  std::string id = started["id"];
  auto status = tool("shell_execute", {{"task", "status"}, {"task_id", id}});
  EXPECT_FALSE(status.contains("error")) << status.dump();
  auto killed = tool("shell_execute", {{"task", "kill"}, {"id", id}});
  EXPECT_FALSE(killed.contains("error")) << killed.dump();
}

}  // namespace
}  // namespace velto::remote::test
