#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "core/base64_text.h"
#include "files/file_listing.h"
#include "files/file_read_tools.h"
#include "files/file_tools_fixture.h"
#include "files/file_write_tools.h"

namespace velto::files {
namespace {

using testing::FileToolsFixture;
using testing::read_file;
using testing::write_file;

class FileTools : public ::testing::Test {
 protected:
  FileToolsFixture f;
  std::optional<std::string> chat = "c1";
};

TEST_F(FileTools, ReadsTextAndTellsBinaryApart) {
  write_file(f.ws / "a.txt", "h\xC3\xA9llo\n");
  write_file(f.ws / "utf16.txt", std::string("\xFF\xFEh\0i\0", 6));
  write_file(f.ws / "raw.bin", "\x80\x81\xFE\xFF");
  fs::create_directories(f.ws / "folder");
  auto text = fs_read("a.txt", chat, f.wd());
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, (nlohmann::json{{"content", "h\xC3\xA9llo\n"}, {"encoding", "utf8"}}));
  for (const char* name : {"utf16.txt", "raw.bin"}) {
    auto binary = fs_read(name, chat, f.wd());
    ASSERT_TRUE(binary);
    EXPECT_EQ((*binary)["encoding"], "binary");
    EXPECT_EQ((*binary)["bytes"], fs::file_size(f.ws / name));
  }
  auto folder = fs_read("folder", chat, f.wd());
  ASSERT_TRUE(folder);
  EXPECT_EQ((*folder)["encoding"], "binary");
  auto missing = fs_read("none.txt", chat, f.wd());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "File not found: " + (f.ws / "none.txt").string());
}

TEST_F(FileTools, ReadLimits) {
  write_file(f.ws / "big.txt", std::string(17 * 1024 * 1024, 'a'));
  auto big = fs_read("big.txt", chat, f.wd());
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "File is too large to preview: 17825792 bytes (limit 16777216)");
  write_file(f.ws / "eleven", "0123456789X");
  auto small_limit = fs_read_bytes("eleven", 10, chat, f.wd());
  ASSERT_FALSE(small_limit);
  EXPECT_EQ(small_limit.error(), "File is too large to preview: 11 bytes (limit 10)");
  write_file(f.ws / "twenty", std::string(20000000, 'b'));
  auto capped = fs_read_bytes("twenty", 100000000, chat, f.wd());
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error(), "File is too large to preview: 20000000 bytes (limit 16777216)");
  auto bytes = fs_read_bytes("eleven", std::nullopt, chat, f.wd());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, (nlohmann::json{{"base64", encode_base64("0123456789X")}, {"bytes", 11}}));
  fs::create_directories(f.ws / "dir");
  auto folder = fs_read_bytes("dir", std::nullopt, chat, f.wd());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "File not found: " + (f.ws / "dir").string());
}

TEST_F(FileTools, InfoReadsThroughLinks) {
  write_file(f.ws / "target.txt", "12345");
  fs::create_symlink("target.txt", f.ws / "alias");
  ::chmod((f.ws / "target.txt").c_str(), 0444);
  auto info = fs_info("alias", chat, f.wd());
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ((*info)["path"], (f.ws / "alias").string());
  EXPECT_EQ((*info)["size"], 5);
  EXPECT_EQ((*info)["isFile"], true);
  EXPECT_EQ((*info)["isDir"], false);
  EXPECT_EQ((*info)["readonly"], true);
  EXPECT_GT((*info)["modified"].get<uint64_t>(), 1600000000u);
  // An absolute link that points back inside the working folder is followed.
  fs::create_symlink(f.ws / "target.txt", f.ws / "absolute");
  auto absolute = fs_read("absolute", chat, f.wd());
  ASSERT_TRUE(absolute) << absolute.error();
  EXPECT_EQ((*absolute)["content"], "12345");
  auto folder = fs_info(".", chat, f.wd());
  ASSERT_TRUE(folder);
  EXPECT_EQ((*folder)["isDir"], true);
  EXPECT_EQ((*folder)["readonly"], false);
  auto missing = fs_info("none", chat, f.wd());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Path not found: " + (f.ws / "none").string());
}

TEST_F(FileTools, Listings) {
  // A new chat's folder does not exist yet: an empty listing, not an error.
  auto fresh = glob_files(".", false, std::nullopt, "brand-new", std::nullopt);
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(*fresh, (nlohmann::json{{"entries", nlohmann::json::array()}, {"count", 0}}));
  write_file(f.ws / "file.txt", "x");
  auto not_dir = glob_files("file.txt", false, std::nullopt, chat, f.wd());
  ASSERT_FALSE(not_dir);
  EXPECT_EQ(not_dir.error(), "Not a directory: " + (f.ws / "file.txt").string());
  auto rejected = glob_files(".", false, "[", chat, f.wd());
  ASSERT_TRUE(rejected);
  EXPECT_EQ((*rejected)["count"], 0);

  for (int i = 0; i < 501; ++i) write_file(f.ws / "many" / ("f" + std::to_string(i)), "");
  auto many = glob_files("many", false, std::nullopt, chat, f.wd());
  ASSERT_TRUE(many);
  EXPECT_EQ((*many)["count"], 500);
  EXPECT_EQ((*many)["entries"].size(), 500u);

  write_file(f.ws / "tree" / "a" / "b.txt", "bb");
  auto recursive = glob_files("tree", true, std::nullopt, chat, f.wd());
  ASSERT_TRUE(recursive);
  ASSERT_EQ((*recursive)["count"], 3);
  EXPECT_EQ((*recursive)["entries"][0]["path"], (f.ws / "tree").string());
  EXPECT_EQ((*recursive)["entries"][0]["isDir"], true);
  EXPECT_EQ((*recursive)["entries"][2]["path"], (f.ws / "tree" / "a" / "b.txt").string());
  EXPECT_EQ((*recursive)["entries"][2]["size"], 2);
}

TEST_F(FileTools, GlobPatterns) {
  for (const char* name : {"a.txt", "b.txt", "B.TXT", ".hidden.txt", "c.md", "sub/d.txt", "sub/deep/e.txt"}) {
    write_file(f.ws / name, "x");
  }
  auto names = [&](const std::string& pattern) {
    auto answer = glob_files(".", false, pattern, chat, f.wd());
    std::vector<std::string> out;
    if (!answer) return std::vector<std::string>{"error: " + answer.error()};
    for (const auto& entry : (*answer)["entries"]) {
      out.push_back(fs::path(entry["path"].get<std::string>()).lexically_relative(f.ws).string());
    }
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(names("*.txt"), (V{".hidden.txt", "a.txt", "b.txt"}));
  EXPECT_EQ(names("?.txt"), (V{"a.txt", "b.txt"}));
  EXPECT_EQ(names("[!a].*"), (V{"B.TXT", "b.txt", "c.md"}));
  EXPECT_EQ(names("[a-b].txt"), (V{"a.txt", "b.txt"}));
  EXPECT_EQ(names("**/*.txt"), (V{".hidden.txt", "a.txt", "b.txt", "sub/d.txt", "sub/deep/e.txt"}));
  EXPECT_EQ(names("sub/*/e.txt"), (V{"sub/deep/e.txt"}));
  EXPECT_EQ(names("a**.txt"), V{});
}

TEST_F(FileTools, Search) {
  std::string fifteen;
  for (int i = 0; i < 15; ++i) fifteen += "match line " + std::to_string(i) + "\r\n";
  write_file(f.ws / "fifteen.txt", fifteen);
  write_file(f.ws / "long.txt", "match" + std::string(295, 'y') + "\n");
  write_file(f.ws / "huge.txt", "match" + std::string(1000001 - 5, 'z'));
  write_file(f.ws / "bad.txt", "match \xFF\n");
  fs::create_symlink("fifteen.txt", f.ws / "alias.txt");
  auto found = grep_files(".", "match", std::nullopt, chat, f.wd());
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ((*found)["count"], 2);
  for (const auto& record : (*found)["results"]) {
    const std::string file = record["file"];
    EXPECT_TRUE(file.ends_with("fifteen.txt") || file.ends_with("long.txt")) << file;
    if (file.ends_with("fifteen.txt")) {
      ASSERT_EQ(record["matches"].size(), 10u);
      EXPECT_EQ(record["matches"][0], (nlohmann::json{{"line", 1}, {"text", "match line 0"}}));
    } else {
      EXPECT_EQ(record["matches"][0]["text"].get<std::string>().size(), 200u);
    }
  }
  auto bad = grep_files(".", "(", std::nullopt, chat, f.wd());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Invalid regex: ")) << bad.error();
  auto folded = grep_files(".", "(?i)MATCH LINE 3", std::nullopt, chat, f.wd());
  ASSERT_TRUE(folded);
  EXPECT_EQ((*folded)["count"], 1);
  auto none = grep_files(".", "match", 0, chat, f.wd());
  ASSERT_TRUE(none);
  EXPECT_EQ((*none)["count"], 0);
}

TEST_F(FileTools, SearchStopsAtFiftyFilesByDefault) {
  for (int i = 0; i < 60; ++i) write_file(f.ws / "m" / ("f" + std::to_string(i) + ".txt"), "needle\n");
  auto found = grep_files("m", "needle", std::nullopt, chat, f.wd());
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)["count"], 50);
  auto more = grep_files("m", "needle", 100, chat, f.wd());
  ASSERT_TRUE(more);
  EXPECT_EQ((*more)["count"], 60);
}

TEST(TextStyle, FollowsTheReplacedFile) {
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    std::optional<std::string> old;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"a\r\nb\r\n", "x\ny\n", "x\r\ny\r\n"},
      {"a\nb\n", "x\r\ny\r\n", "x\ny\n"},
      {std::nullopt, "x\r\ny\n", "x\r\ny\n"},
      {bom + "a\n", "x\n", bom + "x\n"},
      {bom + "a\n", bom + "x\n", bom + "x\n"},
      {"a\n", bom + "x\n", bom + "x\n"},
      {"a\r\n", "x\r\ny\n", "x\r\ny\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(preserve_text_style(c.old, c.text), c.expected) << c.text;
}

TEST_F(FileTools, Writes) {
  write_file(f.ws / "crlf.txt", "one\r\ntwo\r\n");
  auto saved = fs_write("crlf.txt", "one\nthree\n", chat, f.wd());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, (nlohmann::json{{"status", "saved"}, {"path", (f.ws / "crlf.txt").string()}, {"bytes", 12}}));
  EXPECT_EQ(read_file(f.ws / "crlf.txt"), "one\r\nthree\r\n");

  const auto before = fs::last_write_time(f.ws / "crlf.txt");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto unchanged = fs_write("crlf.txt", "one\nthree\n", chat, f.wd());
  ASSERT_TRUE(unchanged);
  EXPECT_EQ((*unchanged)["status"], "unchanged");
  EXPECT_EQ((*unchanged)["bytes"], 12);
  EXPECT_EQ(fs::last_write_time(f.ws / "crlf.txt"), before);

  write_file(f.ws / "run.sh", "#!/bin/sh\necho a\n");
  ::chmod((f.ws / "run.sh").c_str(), 0755);
  ASSERT_TRUE(fs_write("run.sh", "#!/bin/sh\necho b\n", chat, f.wd()));
  struct stat facts {};
  ASSERT_EQ(::stat((f.ws / "run.sh").c_str(), &facts), 0);
  EXPECT_EQ(facts.st_mode & 07777, 0755u);

  // Only the old file's head decides its line ends.
  const std::string lf_head(kTextStyleHead, 'a');
  write_file(f.ws / "late-crlf.txt", lf_head + "\r\n");
  ASSERT_TRUE(fs_write("late-crlf.txt", "x\ny\n", chat, f.wd()));
  EXPECT_EQ(read_file(f.ws / "late-crlf.txt"), "x\ny\n");
  write_file(f.ws / "early-crlf.txt", "a\r\n" + lf_head);
  ASSERT_TRUE(fs_write("early-crlf.txt", "x\ny\n", chat, f.wd()));
  EXPECT_EQ(read_file(f.ws / "early-crlf.txt"), "x\r\ny\r\n");
  // Equal heads are not equal files.
  write_file(f.ws / "longer.txt", "x\ny\nmore");
  auto longer = fs_write("longer.txt", "x\ny\n", chat, f.wd());
  ASSERT_TRUE(longer);
  EXPECT_EQ((*longer)["status"], "saved");
  EXPECT_EQ(read_file(f.ws / "longer.txt"), "x\ny\n");

  ASSERT_TRUE(fs_write("new/deeper/n.txt", "n", chat, f.wd()));
  EXPECT_EQ(read_file(f.ws / "new" / "deeper" / "n.txt"), "n");
  auto root = fs_write(".", "x", chat, f.wd());
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error(), "Not a file: " + f.ws.string() +
                              " is the workspace root itself \u2014 a write needs a file INSIDE the workspace");
  for (const auto& entry : fs::recursive_directory_iterator(f.ws)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

TEST_F(FileTools, ChunkedUploads) {
  auto one = fs_write_bytes("one.bin", encode_base64("whole"), 0, true, chat, f.wd());
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(*one, (nlohmann::json{{"status", "saved"}, {"path", (f.ws / "one.bin").string()}, {"bytes", 5}}));
  auto again = fs_write_bytes("one.bin", encode_base64("whole"), 0, true, chat, f.wd());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "File already exists: " + (f.ws / "one.bin").string());

  auto first = fs_write_bytes("up/two.bin", encode_base64(std::string(80, 'a')), 0, false, chat, f.wd());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, (nlohmann::json{{"status", "partial"}, {"bytes", 80}}));
  EXPECT_TRUE(fs::exists(f.ws / "up" / ".two.bin.kh-part"));
  EXPECT_FALSE(fs::exists(f.ws / "up" / "two.bin"));
  auto skipped = fs_write_bytes("up/two.bin", encode_base64("b"), 100, false, chat, f.wd());
  ASSERT_FALSE(skipped);
  EXPECT_EQ(skipped.error(), "Upload out of order: expected the chunk at byte 80, got the one at byte 100");
  auto too_big = fs_write_bytes("up/two.bin", encode_base64("bb"), 268435455, false, chat, f.wd());
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error(), "File is too large to attach: more than 268435456 bytes");
  auto bad = fs_write_bytes("up/two.bin", "@@", 80, false, chat, f.wd());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Invalid base64 data");

  // Another program creates the target before the last chunk arrives.
  write_file(f.ws / "up" / "two.bin", "theirs");
  auto last = fs_write_bytes("up/two.bin", encode_base64("end"), 80, true, chat, f.wd());
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error(), "File already exists: " + (f.ws / "up" / "two.bin").string());
  EXPECT_EQ(read_file(f.ws / "up" / "two.bin"), "theirs");

  fs::remove(f.ws / "up" / "two.bin");
  ASSERT_TRUE(fs_write_bytes("up/three.bin", encode_base64("abc"), 0, false, chat, f.wd()));
  auto done = fs_write_bytes("up/three.bin", encode_base64("def"), 3, true, chat, f.wd());
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(f.ws / "up" / "three.bin"), "abcdef");
  EXPECT_FALSE(fs::exists(f.ws / "up" / ".three.bin.kh-part"));
}

TEST(UploadPartialPath, BesideTheTarget) {
  EXPECT_EQ(upload_partial_path("/srv/x/f.bin").value(), fs::path("/srv/x/.f.bin.kh-part"));
  EXPECT_EQ(upload_partial_path("f.bin").error(), "No parent directory");
}

}  // namespace
}  // namespace velto::files
