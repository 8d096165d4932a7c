// The checks in front of a node-pack install and removal: the shared table of
// repository links (also read by the interface's tests), the pack-name and
// commit rules.
#include <gtest/gtest.h>

#include "comfy/node_pack_link.h"
#include "comfy_test_fixture.h"

namespace velto::comfy {
namespace {

TEST(NodePackLink, SharedLinkTable) {
  auto table = test::comfy::read_json(test::comfy::standins().parent_path() / "comfy" / "pack_links.json");
  ASSERT_TRUE(table.contains("cases")) << "tests/comfy/pack_links.json did not parse";
  EXPECT_EQ(table["hint"].get<std::string>(), kPackLinkHint);
  for (const auto& row : table["cases"]) {
    std::string name = row["name"];
    auto checked = validate_pack_link(row["link"].get<std::string>());
    if (row.contains("reason")) {
      ASSERT_FALSE(checked) << name << " was accepted as " << checked->url;
      EXPECT_EQ(checked.error(), row["reason"].get<std::string>() + std::string(kPackLinkHint)) << name;
    } else {
      ASSERT_TRUE(checked) << name << ": " << checked.error();
      EXPECT_EQ(checked->url, row["url"].get<std::string>()) << name;
      EXPECT_EQ(checked->folder, row["folder"].get<std::string>()) << name;
    }
  }
}

TEST(NodePackLink, PackNameCommitAndFolderRules) {
  struct Case {
    std::string text;
    bool pack_name;    // the install's check of nodeName
    bool folder_name;  // is_safe_pack_folder_name (listing, removal)
  } cases[] = {
      {"ComfyUI-Pack", true, true},
      {"", false, false},
      {"a/b", false, false},
      {"a\\b", false, false},
      {"c:d", false, false},
      {"..", false, false},
      {"a..b", false, false},
      {"-flag", false, false},
      {".hidden", false, false},
      {std::string(128, 'x'), true, true},
      {std::string(129, 'x'), false, false},
      {"__pycache__", true, false},
      {"tab\there", true, false},
      {"bell\x07", true, false},
      {"c1\xC2\x85", true, false},
      {"Foo.disabled", true, true},
      {"caf\xC3\xA9", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_pack_name(c.text), c.pack_name) << c.text;
    EXPECT_EQ(is_safe_pack_folder_name(c.text), c.folder_name) << c.text;
  }

  const std::string full = "0123456789abcdef0123456789ABCDEF01234567";
  EXPECT_TRUE(is_full_commit_id(full));
  EXPECT_TRUE(is_full_commit_id(std::string(40, 'F')));
  EXPECT_FALSE(is_full_commit_id(full.substr(0, 39)));
  EXPECT_FALSE(is_full_commit_id(full + "0"));
  EXPECT_FALSE(is_full_commit_id(full.substr(0, 39) + "g"));
  EXPECT_FALSE(is_full_commit_id(""));
}

}  // namespace
}  // namespace velto::comfy
