// The hub listing reader, the token texts, the installed revision, the cache
// environment and Python literals.
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "image/hf_token.h"
#include "image/hub_listing.h"
#include "python/run_with_timeout.h"
#include "support/temp_env.h"

namespace velto::image {
namespace {

namespace fs = std::filesystem;

TEST(HubListing, KeepsWellFormedFilesSortedByPath) {
  const std::string upper(64, 'A');
  const std::string body = R"([
    {"type": "directory", "path": "unet"},
    {"type": "file", "path": "unet/../x", "size": 1},
    {"type": "file", "path": "/abs", "size": 1},
    {"type": "file", "path": "z.safetensors", "size": 134, "lfs": {"size": 5, "oid": ")" + upper + R"("}},
    {"type": "file", "path": "b.bin", "size": 7, "lfs": {"oid": ")" + std::string(63, 'a') + R"("}},
    {"type": "file", "path": "c.bin", "size": 8, "lfs": {"sha256": ")" + std::string(64, 'c') + R"("}},
    {"type": "file", "path": "d.bin", "size": 8, "lfs": {"size": -1}},
    {"type": "file", "path": "e.json", "size": 2.5},
    {"type": "file", "path": "a.json", "size": 3},
    "not an object", {"path": "no-type", "size": 1}
  ])";
  auto files = parse_hf_listing(body);
  ASSERT_TRUE(files) << files.error().message;
  const std::vector<HubFile> expected{
      {"a.json", std::nullopt, 3},
      {"b.bin", std::nullopt, 7},
      {"c.bin", std::string(64, 'c'), 8},
      {"z.safetensors", std::string(64, 'a'), 5},
  };
  EXPECT_EQ(*files, expected);
}

TEST(HubListing, UnreadableAndEmptyListings) {
  const std::pair<const char*, const char*> cases[] = {
      {"not json", "the hub returned a file listing we cannot read"},
      {R"({"path": "a"})", "the hub returned a file listing we cannot read"},
      {"[]", "the hub listed no files for this repository"},
      {R"([{"type": "directory", "path": "a"}])", "the hub listed no files for this repository"},
  };
  for (const auto& [body, text] : cases) EXPECT_EQ(parse_hf_listing(body).error().message, text) << body;
}

TEST(HubListing, OneFileIsReadStrictlyOrRefused) {
  const std::string digest(64, 'b');
  auto listing = [](const std::string& element) { return "[{\"type\": \"file\", \"path\": \"other.gguf\", \"size\": 3}, " + element + "]"; };
  auto lfs_file = [](const std::string& lfs) { return R"({"type": "file", "path": "m.gguf", "size": 134, "lfs": )" + lfs + "}"; };
  auto found = python::find_listed_file(listing(lfs_file(R"({"oid": ")" + std::string(64, 'B') + R"(", "size": 4096})")), "m.gguf");
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(*found, (HubFile{"m.gguf", digest, 4096}));
  // A small file kept in git has no LFS data: its size alone.
  found = python::find_listed_file(listing(R"({"type": "file", "path": "m.gguf", "size": 12, "lfs": null})"), "m.gguf");
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(*found, (HubFile{"m.gguf", std::nullopt, 12}));

  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::pair<std::string, const char*> refused[] = {
      {"not json", "could not be read"},
      {R"({"m.gguf": {"size": 3}})", "could not be read"},
      {deep, "could not be read"},
      {"[]", "does not list it"},
      {listing(R"({"type": "file", "path": "M.gguf", "size": 3})"), "does not list it"},
      {listing(R"({"type": "directory", "path": "m.gguf"})"), "does not list it as a file"},
      {listing(lfs_file(R"({"oid": ")" + digest + R"(", "size": "4096"})")), "gives no usable size for it"},
      {listing(lfs_file(R"({"oid": ")" + digest + R"(", "size": 0})")), "gives no usable size for it"},
      {listing(lfs_file(R"({"oid": ")" + digest + R"(", "size": 18446744073709551616})")), "gives no usable size for it"},
      {listing(lfs_file(R"({"oid": ")" + digest + R"(", "size": 2251799813685248})")), "gives no usable size for it"},
      {listing(lfs_file(R"({"oid": ")" + digest + R"(", "size": -5})")), "gives no usable size for it"},
      {listing(lfs_file(R"({"oid": ")" + digest + R"("})")), "gives no usable size for it"},
      {listing(lfs_file(R"({"oid": ")" + std::string(63, 'b') + R"(", "size": 9})")), "gives no valid SHA-256 for it"},
      {listing(lfs_file(R"({"oid": ")" + std::string(63, 'b') + R"(g", "size": 9})")), "gives no valid SHA-256 for it"},
      {listing(lfs_file(R"({"oid": 5, "size": 9})")), "gives no valid SHA-256 for it"},
      {listing(lfs_file(R"({"size": 9})")), "gives no valid SHA-256 for it"},
      {listing(lfs_file(R"("lfs")")), "gives malformed LFS data for it"},
      {listing(lfs_file(R"({"oid": ")" + digest + R"(", "size": 9})") + ", " + lfs_file(R"({"oid": ")" + digest + R"(", "size": 9})")),
       "lists it twice"},
  };
  for (const auto& [body, reason] : refused) {
    auto result = python::find_listed_file(body, "m.gguf");
    ASSERT_FALSE(result) << body.substr(0, 200);
    EXPECT_EQ(result.error().message, reason) << body.substr(0, 200);
  }
}

TEST(HubListing, FileAddressesOnTheHub) {
  auto address = python::parse_hub_file_address("https://huggingface.co/owner/name-GGUF/resolve/main/sub/m%2Dx.gguf");
  ASSERT_TRUE(address);
  EXPECT_EQ(address->scheme, "https");
  EXPECT_EQ(address->origin, "https://huggingface.co");
  EXPECT_EQ(address->repo_id, "owner/name-GGUF");
  EXPECT_EQ(address->revision, "main");
  EXPECT_EQ(address->path, "sub/m-x.gguf");
  address = python::parse_hub_file_address("http://huggingface.co:8080/o/n/resolve/0123abc/m.gguf");
  ASSERT_TRUE(address);
  EXPECT_EQ(address->origin, "http://huggingface.co:8080");
  EXPECT_EQ(address->revision, "0123abc");
  for (const char* url : {"https://huggingface.co/o/n/blob/main/m.gguf", "https://huggingface.co/o/n/resolve/main",
                          "https://huggingface.co/o/n/resolve/main/../m.gguf", "ftp://huggingface.co/o/n/resolve/main/m",
                          "https://huggingface.co/o%2Fx/n/resolve/main/m.gguf", "not a url"}) {
    EXPECT_FALSE(python::parse_hub_file_address(url)) << url;
  }
}

TEST(HubListing, TokenMessagesAreRecognisedExactly) {
  EXPECT_TRUE(is_hf_token_message(HF_NEEDS_TOKEN_TEXT));
  EXPECT_TRUE(is_hf_token_message(hf_token_no_access_text()));
  EXPECT_FALSE(is_hf_token_message(std::string(HF_NEEDS_TOKEN_TEXT) + " "));
  EXPECT_FALSE(is_hf_token_message("the hub answered HTTP 404"));
}

TEST(InstalledRevision, WritesOnlyAChangedRevision) {
  const fs::path repo = test::make_temp_dir("repo");
  const fs::path snapshot = repo / "snapshots" / "0123abc";
  EXPECT_EQ(write_installed_revision(repo, snapshot).value(), RevisionWrite::kChanged);
  std::ifstream in(repo / "refs/main");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "0123abc");

  std::ofstream(repo / "refs/main") << "0123abc\n";
  EXPECT_EQ(write_installed_revision(repo, snapshot).value(), RevisionWrite::kUnchanged);
  EXPECT_EQ(fs::file_size(repo / "refs/main"), 8u);  // left as it was
  fs::remove_all(repo);
}

TEST(HubCacheEnv, TheCacheFolderAndTheToken) {
  test::TempEnv env;
  process::ChildCommand command("python3");
  apply_hf_cache_env(command, "/engines/x", std::string("hf_t"));
  const auto environment = command.environment();
  EXPECT_EQ(environment.at("HF_HOME"), "/engines/x/.hf-cache");
  EXPECT_EQ(environment.at("HF_XET_CACHE"), "/engines/x/.hf-cache/xet");
  EXPECT_EQ(environment.at("HF_TOKEN"), "hf_t");
  EXPECT_EQ(SNAPSHOT_DOWNLOAD_SCRIPT.size(), 169u);
}

TEST(PythonLiteral, PythonReadsBackEveryValue) {
  const std::vector<std::string> values{"stabilityai/sd-turbo", "a\"b\\c", "line\nbreak\r\t\x01\x7f", "naïve ✓", ""};
  for (const std::string& value : values) {
    const std::string literal = python_string_literal(value);
    const std::string program = "import sys; sys.stdout.buffer.write((" + literal + ").encode())";
    process::ChildCommand command("python3");
    command.arg("-c").arg(program);
    auto run = python::run_with_timeout(command, std::chrono::seconds(90));
    ASSERT_TRUE(run);
    EXPECT_EQ(run->exit_code, 0) << run->stderr_bytes;
    EXPECT_EQ(run->stdout_bytes, value) << literal;
  }
}

}  // namespace
}  // namespace velto::image
