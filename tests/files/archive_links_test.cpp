// Links in an unpacked archive are judged by where they resolve inside the
// folder, links through links included, never by their text alone: chains
// such as "z -> ." and "y -> z/.." that climb out of the folder are refused
// in either order, and no link that leads out is left behind.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/installer_layer.h"
#include "support/temp_env.h"

namespace velto::platform {
namespace {

namespace fs = std::filesystem;

// One archive entry: a folder (text "/"), a link (link set) or a file.
struct ArchiveEntry {
  std::string name;
  std::string link;  // empty: no link
  std::string bytes;
};

void write_tar(const fs::path& path, const std::vector<ArchiveEntry>& entries) {
  std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_new(), &archive_write_free);
  ASSERT_EQ(archive_write_set_format_pax_restricted(out.get()), ARCHIVE_OK);
  ASSERT_EQ(archive_write_open_filename(out.get(), path.c_str()), ARCHIVE_OK);
  for (const ArchiveEntry& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.name.c_str());
    if (!e.link.empty()) {
      archive_entry_set_filetype(entry.get(), AE_IFLNK);
      archive_entry_set_symlink(entry.get(), e.link.c_str());
      archive_entry_set_perm(entry.get(), 0777);
    } else if (e.bytes == "/") {
      archive_entry_set_filetype(entry.get(), AE_IFDIR);
      archive_entry_set_perm(entry.get(), 0755);
    } else {
      archive_entry_set_filetype(entry.get(), AE_IFREG);
      archive_entry_set_perm(entry.get(), 0644);
      archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.bytes.size()));
    }
    ASSERT_EQ(archive_write_header(out.get(), entry.get()), ARCHIVE_OK);
    if (e.link.empty() && e.bytes != "/") {
      ASSERT_EQ(archive_write_data(out.get(), e.bytes.data(), e.bytes.size()),
                static_cast<la_ssize_t>(e.bytes.size()));
    }
  }
  ASSERT_EQ(archive_write_close(out.get()), ARCHIVE_OK);
}

// Every link below `folder` whose real target lies outside it.
std::vector<std::string> links_leading_out(const fs::path& folder) {
  std::vector<std::string> out;
  const fs::path real_folder = fs::canonical(folder);
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (!item.is_symlink()) continue;
    std::error_code error;
    const fs::path real = fs::weakly_canonical(item.path(), error);
    const std::string text = real.string();
    if (error || !(text == real_folder.string() || text.starts_with(real_folder.string() + "/"))) {
      out.push_back(item.path().lexically_relative(folder).string());
    }
  }
  return out;
}

TEST(ArchiveLinks, ChainsAreJudgedWhereTheyResolve) {
  test::TempEnv env;
  struct Case {
    const char* what;
    std::vector<ArchiveEntry> entries;
    const char* refused_link;  // nullptr: the archive is accepted
  };
  const std::vector<Case> cases = {
      {"a link to the folder, then a climb through it", {{"z", ".", ""}, {"y", "z/..", ""}}, "y"},
      {"the climb first, the link it goes through after", {{"y", "z/..", ""}, {"z", ".", ""}}, "y"},
      {"a chain whose last link climbs", {{"a", "b", ""}, {"b", "c", ""}, {"c", "..", ""}}, "c"},
      {"a chain through a link one level down",
       {{"sub", "", "/"}, {"sub/up", "..", ""}, {"sub/upup", "up/..", ""}},
       "sub/upup"},
      {"an absolute link", {{"abs", "/etc", ""}}, "abs"},
      // A loop leads nowhere; the sweep of the finished tree refuses its first link.
      {"a loop", {{"p", "q", ""}, {"q", "p", ""}}, "p"},
      {"links that stay inside",
       {{"bin", "", "/"}, {"bin/tool", "", "#!/bin/sh\n"}, {"run", "bin/tool", ""}, {"bin/self", "../bin/./tool", ""},
        {"here", ".", ""}, {"back", "here/bin/..", ""}, {"later", "missing/../bin", ""}},
       nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path tar = env.root() / ("links" + std::to_string(n) + ".tar");
    const fs::path folder = env.root() / ("unpacked" + std::to_string(n++));
    write_tar(tar, c.entries);
    fs::create_directories(folder);
    auto result = extract_archive_secure(tar, folder);
    if (c.refused_link == nullptr) {
      EXPECT_TRUE(result) << result.error().message;
      EXPECT_EQ(fs::read_symlink(folder / "back"), "here/bin/..");
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, std::string("the archive link ") + c.refused_link + " leads outside");
    }
    EXPECT_EQ(links_leading_out(folder), std::vector<std::string>{});
    // Installed through a staging folder, a refused archive leaves nothing.
    const fs::path installed = env.root() / ("installed" + std::to_string(n));
    auto install = install_archive_folder(tar, installed);
    EXPECT_EQ(static_cast<bool>(install), c.refused_link == nullptr);
    EXPECT_EQ(fs::exists(installed), c.refused_link == nullptr);
  }
  std::vector<std::string> left;
  for (const auto& item : fs::directory_iterator(env.root())) left.push_back(item.path().filename().string());
  for (const std::string& name : left) EXPECT_FALSE(name.starts_with(".installed")) << name;
}

}  // namespace
}  // namespace velto::platform
