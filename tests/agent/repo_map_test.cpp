#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "agent/repo_map.h"
#include "support/temp_env.h"

namespace velto::agent {
namespace {

namespace fs = std::filesystem;

class RepoMap : public ::testing::Test {
 protected:
  fs::path root = test::make_temp_dir("repo-map-");
  void TearDown() override { fs::remove_all(root); }
  void put(const std::string& key, const std::string& text = "") {
    fs::create_directories((root / key).parent_path());
    std::ofstream(root / key, std::ios::binary) << text;
  }
  nlohmann::json map(std::optional<std::string> query = {}, std::optional<uint64_t> limit = {}) {
    auto reply = repo_map({root.string(), std::move(query), limit});
    EXPECT_TRUE(reply) << reply.error().message;
    return reply.value_or(nlohmann::json());
  }
  std::vector<std::string> paths(const nlohmann::json& reply) {
    std::vector<std::string> out;
    for (const auto& file : reply["files"]) out.push_back(file["path"]);
    return out;
  }
};

TEST_F(RepoMap, ArgumentChecks) {
  EXPECT_EQ(repo_map({}).error().message, "workingDirectory is required");
  EXPECT_EQ(repo_map({" /no/such ", {}, {}}).error().message, "workingDirectory is not a directory:  /no/such ");
  put("file.txt");
  EXPECT_EQ(repo_map({(root / "file.txt").string(), {}, {}}).error().message,
            "workingDirectory is not a directory: " + (root / "file.txt").string());
  fs::remove(root / "file.txt");
  EXPECT_EQ(map(), (nlohmann::json{{"files", nlohmann::json::array()}, {"count", 0}, {"truncated", false},
                                   {"note", nullptr}}));
}

TEST_F(RepoMap, LimitsAndSkippedNames) {
  for (int i = 0; i < 250; ++i) put("f" + std::to_string(1000 + i) + ".txt");
  for (const std::string skipped :
       {".github/w.yml", "node_modules/p/index.js", ".env", "dist", "sub/build/x.ts", "sub/.hidden", "venv/a.py"}) {
    put(skipped);
  }
  EXPECT_EQ(map({}, 0)["count"], 1);
  EXPECT_EQ(map({}, 1000)["count"], 200);
  const auto all = map({}, 200);
  EXPECT_EQ(map()["count"], 20);
  for (const auto& path : paths(all)) EXPECT_TRUE(path.starts_with("f1")) << path;
  // Equal ranks come in key order.
  EXPECT_EQ(paths(map({}, 2)), (std::vector<std::string>{"f1000.txt", "f1001.txt"}));
  EXPECT_NEAR(all["files"][0]["score"].get<double>(), 1.0 / 250, 1e-9);
}

TEST_F(RepoMap, FileCap) {
  for (int i = 0; i < 20000; ++i) put("d" + std::to_string(i % 50) + "/" + std::to_string(i));
  const auto reply = map();
  EXPECT_EQ(reply["truncated"], true);
  EXPECT_EQ(reply["note"],
            "Only the first 20000 files were scanned — this folder is far larger than a project. Point the working "
            "directory at the project root for a complete map.");
}

TEST_F(RepoMap, MostImportedFileLeads) {
  put("a.ts", "export const a = 1;\n");
  put("b.ts", "import { a } from './a';\n");
  put("c.ts", "import { a } from \"./a\";\n");
  EXPECT_EQ(paths(map()), (std::vector<std::string>{"a.ts", "b.ts", "c.ts"}));
}

TEST_F(RepoMap, ImportResolution) {
  struct Case {
    std::string file;
    std::string text;
    std::vector<std::string> present;  // other files in the folder
    std::vector<std::string> targets;
  };
  const std::vector<Case> cases{
      {"src/app.ts", "import x from './util'\n", {"src/util.ts", "src/util/index.ts"}, {"src/util.ts"}},
      {"src/app.ts", "import x from './util'\n", {"src/util/index.ts"}, {"src/util/index.ts"}},
      {"src/app.ts", "import React from 'react'\n", {"react.ts", "src/react.ts"}, {}},
      {"src/app.ts", "const a = require( '../lib/a' );\nconst b = import('./b.js');\n",
       {"lib/a.tsx", "src/b.js"}, {"lib/a.tsx", "src/b.js"}},
      {"src/app.ts", "export {\n  x,\n} from '../../x';\n", {"x.ts"}, {"x.ts"}},
      {"pkg/a.py", "from .b import c\n", {"pkg/b.py", "pkg/b/__init__.py", "src/b.py"}, {"pkg/b.py"}},
      {"pkg/a.py", "from .b import c\n", {"pkg/b/__init__.py", "src/b.py"}, {"pkg/b/__init__.py"}},
      {"pkg/a.py", "from .b import c\n", {"src/b.py"}, {"src/b.py"}},
      {"pkg/a.py", "from ..up import c\nfrom ...gone import d\n", {"up.py", "gone.py"}, {"up.py"}},
      {"pkg/a.py", "import os\n", {}, {}},
      {"pkg/a.py", "import os.path\n", {"os/path.py"}, {"os/path.py"}},
      {"app/core/src/main.rs", "use crate::net::tcp::Conn;\n",
       {"app/core/src/net/tcp.rs", "app/core/src/net/tcp/mod.rs"}, {"app/core/src/net/tcp.rs"}},
      {"app/core/src/main.rs", "use crate::net::tcp::Conn;\n", {"app/core/src/net/tcp/mod.rs"},
       {"app/core/src/net/tcp/mod.rs"}},
      {"app/core/src/main.rs", "use crate::util;\n", {"app/core/src/util.rs"}, {}},
      {"app/core/src/main.rs", "pub mod cfg;\n", {"app/core/src/cfg.rs", "app/core/src/cfg/mod.rs"},
       {"app/core/src/cfg.rs", "app/core/src/cfg/mod.rs"}},
      {"a/b/x.rs", "use super::m::T;\nuse self::n::U;\n", {"a/m.rs", "a/b/n/mod.rs"}, {"a/m.rs", "a/b/n/mod.rs"}},
      {"app.go", "import \"./x\"\n", {"x.ts"}, {}},
      {"APP.TS", "import x from './x'\n", {"x.ts"}, {}},
  };
  for (const auto& c : cases) {
    std::unordered_set<std::string> keys(c.present.begin(), c.present.end());
    keys.insert(c.file);
    const auto out = resolve_imports(c.file, c.text, keys);
    EXPECT_EQ(out, std::unordered_set<std::string>(c.targets.begin(), c.targets.end())) << c.file << ": " << c.text;
  }
}

TEST_F(RepoMap, QueryFilter) {
  put("src/Parser.ts");
  put("src/lexer.ts");
  put("docs/my parser.md");
  EXPECT_EQ(paths(map("PARSER")), (std::vector<std::string>{"docs/my parser.md", "src/Parser.ts"}));
  EXPECT_EQ(map("   ")["count"], 3);
  EXPECT_EQ(paths(map(" parser")), (std::vector<std::string>{"docs/my parser.md"}));
}

TEST_F(RepoMap, Snippets) {
  const std::string fifty = "// " + std::string(47, 'c');
  const std::string wide_line = [] {
    std::string line;
    for (int i = 0; i < 300; ++i) line += "\xC3\xA9";  // é, two bytes
    return line;
  }();
  std::string wide_cut;
  for (int i = 0; i < 80; ++i) wide_cut += "\xC3\xA9";
  const std::vector<std::pair<std::string, std::string>> cases{
      {fifty + "\n" + fifty + "\n" + fifty + "\n" + fifty + "\ncode", fifty + " " + fifty + " " + fifty},
      {"\n\n  const x = 1;  \r\nmore", "const x = 1;"},
      {"# title\ncode()\n", "# title"},
      {"\"\"\"Doc.\"\"\"\nimport os", "\"\"\"Doc.\"\"\""},
      {std::string(300, 'x'), std::string(160, 'x') + "…"},
      {wide_line, wide_cut + "…"},
      {"", ""},
  };
  for (const auto& [text, snippet] : cases) EXPECT_EQ(file_snippet(text), snippet) << text.substr(0, 40);
  put("s.py", "# hello\nimport os\n");
  EXPECT_EQ(map()["files"][0]["snippet"], "# hello");
}

}  // namespace
}  // namespace velto::agent
