// Where the program finds what it ships: the layout rules, and the program
// itself run from an installed tree (`cmake --install` into a temporary
// prefix) and from the build folder, each with private HOME/XDG folders. Both
// serve the interface and find the engine program; an installed program looks
// nowhere but its own tree.
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "engine_fixture.h"
#include "platform/resource_paths.h"
#include "support/child_process.h"
#include "support/http_get.h"
#include "support/page_socket.h"

namespace velto::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

TEST(ResourceLayout, InstalledAndBuildTreeFolders) {
  const fs::path build = "/src/velto/build/release-asserts";
  struct Row {
    const char* executable;
    std::optional<fs::path> build_dir;
    bool build_tree;
    const char* programs;
    const char* data;
  };
  const Row rows[] = {
      {"/usr/bin/velto", build, false, "/usr/lib/velto-ai", "/usr/share/velto-ai"},
      {"/opt/v/bin/velto", std::nullopt, false, "/opt/v/lib/velto-ai", "/opt/v/share/velto-ai"},
      {"/src/velto/build/release-asserts/velto", build, true, "/src/velto/build/release-asserts",
       "/src/velto/build/release-asserts/share/velto-ai"},
      // A test program in a folder below the build folder.
      {"/src/velto/build/release-asserts/tests/engine/velto_engine_tests", fs::path(build.string() + "/"), true,
       "/src/velto/build/release-asserts", "/src/velto/build/release-asserts/share/velto-ai"},
      // A sibling folder whose name only starts like the build folder's.
      {"/src/velto/build/release-asserts-copy/bin/velto", build, false,
       "/src/velto/build/release-asserts-copy/lib/velto-ai", "/src/velto/build/release-asserts-copy/share/velto-ai"},
  };
  for (const auto& row : rows) {
    auto layout = platform::resource_layout_for(row.executable, row.build_dir);
    EXPECT_EQ(layout.build_tree, row.build_tree) << row.executable;
    EXPECT_EQ(layout.exe_dir, fs::path(row.executable).parent_path()) << row.executable;
    EXPECT_EQ(layout.program_dir.lexically_normal(), fs::path(row.programs)) << row.executable;
    EXPECT_EQ(layout.data_dir.lexically_normal(), fs::path(row.data)) << row.executable;
  }
}

TEST(ResourceLayout, UnknownFoldersAreNeverTheWorkingFolder) {
  auto here = fs::current_path();
  TempEnv env;
  fs::current_path(env.root());
  std::ofstream(env.root() / "kh-llama-server") << "#!/bin/sh\n";
  fs::create_directories(env.root() / "web");
  std::ofstream(env.root() / "web" / "index.html") << "<html>";
  platform::ResourceLayout unknown;
  EXPECT_EQ(platform::find_helper_program(unknown, "kh-llama-server"), std::nullopt);
  EXPECT_EQ(platform::find_data_file(unknown, "web/index.html"), std::nullopt);
  fs::current_path(here);
}

class RunLayout : public EngineTest {
 protected:
  struct Served {
    int page_status = 0;
    std::string page;
    std::string start_line;   // the logged start of the embeddings server
    std::string start_error;  // the start's answer when no engine was expected
  };

  // Starts `program --browser`, fetches the interface's page and asks for an
  // embeddings server on a file that is no model: the engine program is looked
  // up before anything starts, and the start logs the program's command line
  // before it runs it (the engine then fails on the file).
  Served serve(const fs::path& program, bool engine_expected) {
    Served out;
    ChildProcess velto({program.string(), "--browser"}, {{"OLLAMA_HOST", "http://127.0.0.1:2"}});
    auto line = velto.wait_for_line("Velto AI browser host: ", 35s);
    EXPECT_TRUE(line) << velto.output();
    if (!line) return out;
    std::smatch match;
    static const std::regex kAddress(R"(http://127\.0\.0\.1:(\d+)/#secret=([0-9a-f]{64}))");
    EXPECT_TRUE(std::regex_search(*line, match, kAddress)) << *line;
    auto port = static_cast<uint16_t>(std::stoi(match[1]));
    auto page = http_request(port, "GET", "/");
    out.page_status = page.status;
    out.page = page.body;
    std::ofstream(root / "not-a-model.gguf") << "not a model";
    PageSocket socket(port, match[2]);
    socket.send({{"t", "invoke"},
                 {"id", 1},
                 {"cmd", "start_bundled_embed"},
                 {"args", {{"modelPath", (root / "not-a-model.gguf").string()}}}});
    if (engine_expected) {
      out.start_line = velto.wait_for_line("starting the Velto Engine embeddings server", 20s).value_or("");
    } else {
      out.start_error = socket.reply_to(1).value("err", "");
    }
    // The start waits out its whole health budget for an engine that has
    // already failed, and shut-down waits for the start; the lookup is seen.
    velto.signal(engine_expected ? SIGKILL : SIGTERM);
    EXPECT_TRUE(velto.wait_exit(10s)) << velto.output();
    return out;
  }
};

TEST_F(RunLayout, AnInstalledTreeServesTheInterfaceAndFindsItsEngine) {
  const fs::path prefix = root / "prefix";
  ChildProcess install({VELTO_CMAKE_COMMAND, "--install", VELTO_BUILD_DIR, "--prefix", prefix.string()});
  ASSERT_EQ(install.wait_exit(120s), 0) << install.output();

  const fs::path engine = prefix / "lib" / "velto-ai" / "kh-llama-server";
  for (const fs::path& file : {prefix / "bin" / "velto", engine}) {
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0) << file;
    EXPECT_TRUE(info.st_mode & S_IXUSR) << file;
  }
  for (const char* file : {"share/applications/velto-ai.desktop", "share/icons/hicolor/32x32/apps/velto-ai.png",
                           "share/icons/hicolor/96x96/apps/velto-ai.png"}) {
    EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
  }
  std::vector<fs::path> in_bin;
  for (const auto& entry : fs::directory_iterator(prefix / "bin")) in_bin.push_back(entry.path().filename());
  EXPECT_EQ(in_bin, std::vector<fs::path>{"velto"});
  // The window module lies in the helper folder, and the installed program
  // loads it (it then finds no X server on the refusing display).
  EXPECT_TRUE(fs::is_regular_file(prefix / "lib" / "velto-ai" / "velto-window.so"));
  env->set("DISPLAY", ":9999");
  env->set("WAYLAND_DISPLAY", std::nullopt);
  ChildProcess window({(prefix / "bin" / "velto").string()});
  EXPECT_EQ(window.wait_exit(90s), 1);
  EXPECT_NE(window.output().find("could not open a window on this display"), std::string::npos) << window.output();
  env->set("DISPLAY", std::nullopt);

  auto served = serve(prefix / "bin" / "velto", true);
  EXPECT_EQ(served.page_status, 200);
  EXPECT_NE(served.page.find("<html"), std::string::npos);
  EXPECT_NE(served.start_line.find(engine.string() + " -m "), std::string::npos) << served.start_line;

  // Without its own engine the installed program finds none (the build
  // folder it came from is not searched).
  fs::remove(engine);
  auto without = serve(prefix / "bin" / "velto", false);
  EXPECT_NE(without.start_error.find("Bundled engine binary not found (kh-llama-server)"), std::string::npos)
      << without.start_error;
}

TEST_F(RunLayout, TheBuildFolderServesTheInterfaceAndFindsItsEngine) {
  auto served = serve(VELTO_BINARY, true);
  EXPECT_EQ(served.page_status, 200);
  EXPECT_NE(served.page.find("<html"), std::string::npos);
  EXPECT_NE(served.start_line.find((fs::path(VELTO_BUILD_DIR) / "kh-llama-server").string() + " -m "),
            std::string::npos)
      << served.start_line;
}

}  // namespace
}  // namespace velto::test
