#include <csignal>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>

#include "process/child_env_scrub.h"
#include "core/errors.h"
#include "process/spawn.h"
#include "support/temp_env.h"

namespace velto::core {
namespace {

using Vars = std::map<std::string, std::optional<std::string>>;

const char* const kScrubbed[] = {"LD_LIBRARY_PATH", "PATH", "PYTHONHOME", "PYTHONPATH",
                                 "GIO_MODULE_DIR", "GTK_PATH", "GTK_EXE_PREFIX",
                                 "GDK_PIXBUF_MODULE_FILE", "GST_PLUGIN_SYSTEM_PATH",
                                 "GST_PLUGIN_SYSTEM_PATH_1_0", "XDG_DATA_DIRS", "SSL_CERT_FILE",
                                 "SSL_CERT_DIR"};

std::string read_to_end(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

std::optional<std::string> lookup(const std::map<std::string, std::string>& env,
                                  const std::string& name) {
  auto it = env.find(name);
  if (it == env.end()) return std::nullopt;
  return it->second;
}

TEST(ScrubChildEnvTest, MountVariablesAreTrimmedOrRemoved) {
  const std::string m = "/tmp/.mount_veltoXy12";
  struct Case {
    const char* name;
    Vars process_env;
    Vars expected;              // what environment() must give
    bool overrides_untouched;   // the caller's overrides stay exactly as made
  };
  const Case cases[] = {
      {"APPDIR unset",
       {{"APPDIR", std::nullopt}, {"PATH", m + "/usr/bin:/usr/bin"}, {"LD_LIBRARY_PATH", m + "/lib"}},
       {{"PATH", m + "/usr/bin:/usr/bin"}, {"LD_LIBRARY_PATH", m + "/lib"}, {"KEEP", "caller"}},
       true},
      {"mount entry dropped from PATH (APPDIR with trailing slash)",
       {{"APPDIR", m + "/"}, {"PATH", m + "/usr/bin:/usr/bin"}},
       {{"PATH", "/usr/bin"}, {"KEEP", "caller"}},
       false},
      {"PATH of mount entries only falls back",
       {{"APPDIR", m + "//"}, {"PATH", m + "/usr/bin"}},
       {{"PATH", kFallbackPath}},
       false},
      {"list of mount entries only is removed, not emptied",
       {{"APPDIR", m}, {"LD_LIBRARY_PATH", m + "/lib:" + m + "/usr/lib"}, {"PATH", "/usr/bin"}},
       {{"LD_LIBRARY_PATH", std::nullopt}, {"PATH", "/usr/bin"}},
       false},
      {"sibling folder whose name only begins with the mount's is outside",
       {{"APPDIR", m}, {"PYTHONHOME", m + "more/python"}, {"SSL_CERT_FILE", m + "/etc/ssl/c.pem"},
        {"SSL_CERT_DIR", m}},
       {{"PYTHONHOME", m + "more/python"}, {"SSL_CERT_FILE", std::nullopt},
        {"SSL_CERT_DIR", std::nullopt}},
       false},
      {"empty entries survive",
       {{"APPDIR", m}, {"PYTHONPATH", "a::" + m + "/lib/python"}, {"XDG_DATA_DIRS", ""}},
       {{"PYTHONPATH", "a:"}, {"XDG_DATA_DIRS", ""}},
       false},
      {"APPDIR of \"/\" alone changes nothing",
       {{"APPDIR", "/"}, {"PATH", "/usr/bin:/bin"}, {"PYTHONHOME", "/usr"}},
       {{"PATH", "/usr/bin:/bin"}, {"PYTHONHOME", "/usr"}, {"KEEP", "caller"}},
       true},
  };
  for (const auto& c : cases) {
    test::TempEnv env;
    for (const char* name : kScrubbed) env.set(name, std::nullopt);
    for (const auto& [name, value] : c.process_env) env.set(name, value);

    process::ChildCommand command("/bin/true");
    command.set_env("KEEP", "caller").remove_env("GONE");
    auto before = command.env;
    scrub_child_env(command);

    if (c.overrides_untouched) {
      EXPECT_EQ(command.env, before) << c.name;
    }
    auto result = command.environment();
    for (const auto& [name, value] : c.expected) {
      EXPECT_EQ(lookup(result, name), value) << c.name << ": " << name;
    }
    EXPECT_FALSE(lookup(result, "GONE")) << c.name;
  }
}

TEST(ScrubChildEnvTest, ChildReceivesTheScrubbedEnvironment) {
  test::TempEnv env;
  const std::string m = (env.root() / "Velto.AppDir").string();
  for (const char* name : kScrubbed) env.set(name, std::nullopt);
  env.set("APPDIR", m);
  env.set("PATH", m + "/usr/bin:/usr/bin:/bin");
  env.set("LD_LIBRARY_PATH", m + "/usr/lib");
  env.set("PYTHONPATH", "/keep/this:" + m + "/usr/lib/python3");

  auto command = child_command("/usr/bin/env");
  command.stdout_mode = process::Stdio::kPipe;
  auto child = process::spawn_child(command);
  ASSERT_TRUE(child) << error_text(child.error());
  auto out_fd = child->take_stdout();
  std::string out = "\n" + read_to_end(out_fd.get());  // every line starts after "\n"
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());

  EXPECT_NE(out.find("\nPATH=/usr/bin:/bin\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nPYTHONPATH=/keep/this\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("LD_LIBRARY_PATH="), std::string::npos) << out;
  EXPECT_NE(out.find("\nAPPDIR=" + m + "\n"), std::string::npos) << out;
}

TEST(ScrubChildEnvTest, BuildersSetNothingElse) {
  test::TempEnv env;
  env.set("APPDIR", std::nullopt);
  EXPECT_TRUE(git_command().env.empty());
  EXPECT_EQ(git_command().program, "git");
  EXPECT_TRUE(git_command().args.empty());
  EXPECT_FALSE(git_command().cwd);
  EXPECT_EQ(child_command_str("cloudflared").program, "cloudflared");
}

TEST(ScrubChildEnvTest, HandBuiltCommandsAreScrubbedWhenStarted) {
  test::TempEnv env;
  const std::string m = (env.root() / "Velto.AppDir").string();
  for (const char* name : kScrubbed) env.set(name, std::nullopt);
  env.set("APPDIR", m);
  env.set("PATH", "/usr/bin:" + m + "/usr/bin:/bin");
  process::ChildCommand command("/usr/bin/env");
  EXPECT_EQ(lookup(command.environment(), "PATH"), "/usr/bin:/bin");
  command.set_env("PATH", "/bin");  // the caller's own choice wins
  EXPECT_EQ(lookup(command.environment(), "PATH"), "/bin");
}

TEST(ChildCommandTest, StartFailuresReadAsPlainOsErrors) {
  test::TempEnv env;
  struct Case {
    const char* name;
    process::ChildCommand command;
    const char* expected;
  };
  process::ChildCommand missing_folder("/bin/true");
  missing_folder.cwd = env.root() / "missing";
  Case cases[] = {
      {"name not on PATH", process::ChildCommand("velto-no-such-program"),
       "not found (os error 2)"},
      {"missing path", process::ChildCommand("/nonexistent/velto"), "not found (os error 2)"},
      {"not executable", process::ChildCommand((env.root() / "home").string()),
       "permission denied (os error 13)"},
      {"missing working folder", missing_folder, "not found (os error 2)"},
  };
  for (auto& c : cases) {
    auto child = process::spawn_child(c.command);
    ASSERT_FALSE(child) << c.name;
    EXPECT_EQ(error_text(child.error()), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace velto::core
