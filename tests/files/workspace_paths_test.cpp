#include "files/workspace_paths.h"

#include <fstream>
#include <gtest/gtest.h>

#include "core/base64_text.h"
#include "support/temp_env.h"

namespace velto::files {
namespace {

TEST(WorkspacePaths, LexicalNormalisation) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/./b/../c", "/a/c"}, {"/a/../../b", "/b"}, {"a/../../b", "b"},
      {"/work/", "/work"},     {"/..", "/"},         {"//x//y", "/x/y"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(normalize_path_lexically(input).string(), expected) << input;
  }
  EXPECT_FALSE(paths_equal("/Work/A", "/work/a"));
  EXPECT_FALSE(path_starts_with("/a/ws", "/a/WS/secret"));
  EXPECT_FALSE(path_starts_with("/work", "/workshop"));
  EXPECT_TRUE(path_starts_with("/work", "/work/x"));
  EXPECT_FALSE(path_starts_with("/", "/x"));
}

TEST(WorkspacePaths, RootValidation) {
  test::TempEnv env;
  const std::string home = env.home().string();
  const std::pair<std::string, const char*> refused[] = {
      {"/", "a drive or filesystem root is not a workspace"},
      {"/home", "a home or mount container is not a workspace"},
      {"/mnt", "a home or mount container is not a workspace"},
      {home, "a home or mount container is not a workspace"},
      {home + "/.ssh/keys", "system or credential directory"},
      {"/etc/x", "system or credential directory"},
      {"/usr", "system or credential directory"},
  };
  for (const auto& [path, reason] : refused) {
    auto result = validate_workspace_root(path);
    ASSERT_FALSE(result.has_value()) << path;
    EXPECT_EQ(result.error().message,
              std::string("Not an allowed workspace folder (") + reason + "): " + path);
  }
  EXPECT_TRUE(validate_workspace_root(home + "/Documents/p").has_value());
  EXPECT_TRUE(validate_workspace_root("/srv/projects").has_value());
}

TEST(WorkspacePaths, HomeInsideASystemFolderDropsThatFolder) {
  test::TempEnv env;
  env.set("HOME", "/usr/local/home/me");
  EXPECT_TRUE(validate_workspace_root("/usr/local/home/me/project").has_value());
  EXPECT_FALSE(validate_workspace_root("/etc/x").has_value());
}

TEST(WorkspacePaths, RootsFileLoadingRule) {
  EXPECT_EQ(parse_workspace_roots(R"(["/", "/srv/p/"])"), std::vector<fs::path>{"/srv/p"});
  EXPECT_TRUE(parse_workspace_roots(R"(["/srv/p", 3])").empty());
  EXPECT_TRUE(parse_workspace_roots(R"(["/srv/p"] x)").empty());
  EXPECT_TRUE(parse_workspace_roots("{}").empty());
  EXPECT_EQ(serialize_workspace_roots({"/a", "/b"}), "[\n  \"/a\",\n  \"/b\"\n]");
}

TEST(WorkspacePaths, PickedRootsAreAddedOnceAndSaved) {
  test::TempEnv env;
  reset_picked_workspace_roots_for_tests();
  const fs::path file = workspace_roots_path();
  fs::create_directories(file.parent_path());
  std::ofstream(file) << R"(["/", "/srv/old"])";
  EXPECT_EQ(picked_workspace_roots(), std::vector<fs::path>{"/srv/old"});
  ASSERT_TRUE(add_picked_workspace_root("/srv/new/").has_value());
  ASSERT_TRUE(add_picked_workspace_root("/srv/new").has_value());
  EXPECT_FALSE(add_picked_workspace_root("/").has_value());
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "[\n  \"/srv/old\",\n  \"/srv/new\"\n]");
  reset_picked_workspace_roots_for_tests();
}

TEST(Base64Text, DecodesTextAndNamesFaults) {
  EXPECT_EQ(decode_base64_text("key", "  aGVsbG8=\n").value(), "hello");
  EXPECT_EQ(encode_base64("hello"), "aGVsbG8=");
  EXPECT_EQ(encode_base64("hi"), "aGk=");
  auto bad = decode_base64_text("public key", "a$==");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().message.starts_with("the public key is not valid base64: ")) << bad.error().message;
  auto binary = decode_base64_text("signature", encode_base64("\xff\xfe"));
  ASSERT_FALSE(binary.has_value());
  EXPECT_EQ(binary.error().message, "the signature is not valid text");
}

TEST(Base64Text, RefusesNonZeroLeftoverBits) {
  // Each refused text differs from a canonical one only in the bits after
  // the last whole byte.
  for (const char* text : {"QR==", "QUJ=", "aGVsbG9="}) {
    SCOPED_TRACE(text);
    auto decoded = decode_base64(text);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_TRUE(decoded.error().message.starts_with("Invalid last symbol ")) << decoded.error().message;
  }
  EXPECT_EQ(decode_base64("QQ==").value(), "A");
  EXPECT_EQ(decode_base64("QUI=").value(), "AB");
}

}  // namespace
}  // namespace velto::files
