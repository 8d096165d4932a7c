/*
 * Checks how descendants are found from parent links, first on small hand-made tables and then on
 * the live system. The same cases go through the pair list and the pid-keyed snapshot, which must
 * agree. The live tests start a child, look for it in both listings and read its facts and I/O
 * count.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "process/process_table.h"
#include "process/spawn.h"
#include "process_test_support.h"

namespace velto::process {
namespace {

struct DescendantCase {
  const char* name;
  uint32_t root;
  ParentTable table;
  std::vector<uint32_t> expected;  // in any order
};

std::vector<uint32_t> sorted(std::vector<uint32_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// A parent of 0 becomes an entry with no parent. emplace keeps the first entry for a pid, so
// callers should pass each pid once.
ProcessTable to_process_table(const ParentTable& pairs) {
  ProcessTable table;
  for (auto [pid, parent] : pairs) {
    ProcessEntry entry;
    entry.pid = pid;
    if (parent != 0) entry.parent = parent;
    table.emplace(pid, entry);
  }
  return table;
}

TEST(DescendantPids, BothListingsFollowParentLinksWithoutLooping) {
  // Pairs are {pid, parent}. In the case where the root is its descendant's child, 10 leads to 11,
  // and 11 leads back to 10 and on to 12. The answer is 11 and 12, without the root and without an
  // endless walk.
  const std::vector<DescendantCase> cases = {
      {"three levels, unrelated process left out", 10, {{11, 10}, {12, 11}, {13, 1}}, {11, 12}},
      {"no children", 10, {{11, 1}}, {}},
      {"process naming itself as parent", 10, {{11, 10}, {12, 12}, {13, 12}}, {11}},
      {"self-parent inside the tree listed once", 10, {{11, 10}, {11, 11}}, {11}},
      {"cycle below the root", 10, {{11, 10}, {12, 11}, {11, 12}}, {11, 12}},
      {"root named as child of its descendant", 10, {{11, 10}, {10, 11}, {12, 11}}, {11, 12}},
      {"empty table", 10, {}, {}},
  };
  for (const auto& c : cases) {
    auto from_pairs = descendant_pids_from_table(c.root, c.table);
    EXPECT_EQ(sorted(from_pairs), sorted(c.expected)) << c.name;
    EXPECT_EQ(std::count(from_pairs.begin(), from_pairs.end(), c.root), 0) << c.name;
    // The snapshot form keys entries by pid, so a pid has one parent there.
    ParentTable unique;
    // Keeps the first pair of each pid, so {11, 10}, {12, 11}, {11, 12} loses its last pair. Since
    // that can change the tree, the expected value is worked out again from the reduced table.
    for (auto pair : c.table) {
      if (std::none_of(unique.begin(), unique.end(), [&](auto p) { return p.first == pair.first; }))
        unique.push_back(pair);
    }
    auto from_snapshot = descendant_pids(c.root, to_process_table(unique));
    EXPECT_EQ(sorted(from_snapshot), sorted(descendant_pids_from_table(c.root, unique))) << c.name;
  }
}

TEST(ProcessTableSnapshot, SeesARealChildWithItsFacts) {
  ChildCommand command("sleep");
  command.arg("30");
  command.stdin_mode = command.stdout_mode = command.stderr_mode = Stdio::kNull;
  auto child = spawn_child(command);
  ASSERT_TRUE(child.has_value());

  ProcessTable table = process_table_snapshot();
  auto entry = table.find(child->id());
  ASSERT_NE(entry, table.end());
  EXPECT_EQ(entry->second.parent, static_cast<uint32_t>(::getpid()));
  // The name and arguments are already those of sleep, so spawn_child must not return before the
  // new program has replaced the forked copy.
  EXPECT_EQ(entry->second.name, "sleep");
  EXPECT_EQ(entry->second.cmd, (std::vector<std::string>{"sleep", "30"}));
  // A group equal to its own pid means the child leads its own process group.
  EXPECT_EQ(entry->second.group, child->id());
  auto self = table.find(static_cast<uint32_t>(::getpid()));
  ASSERT_NE(self, table.end());
  // Equal values are allowed because both processes may start within one tick of the clock.
  EXPECT_LE(self->second.start_time, entry->second.start_time);
  EXPECT_GT(entry->second.start_time, 1'000'000'000u);

  auto mine = descendant_pids(static_cast<uint32_t>(::getpid()), table);
  EXPECT_NE(std::find(mine.begin(), mine.end(), child->id()), mine.end());
  auto pairs = descendant_pids_from_table(static_cast<uint32_t>(::getpid()), process_parent_table());
  EXPECT_NE(std::find(pairs.begin(), pairs.end(), child->id()), pairs.end());

  ASSERT_TRUE(child->kill().has_value());
  ASSERT_TRUE(child->wait().has_value());
}

TEST(ProcessIoTotal, CountsReadsAndAnswersNothingForGoneProcesses) {
  auto own = process_io_total(static_cast<uint32_t>(::getpid()));
  ASSERT_TRUE(own.has_value());
  EXPECT_GT(*own, 0u);
  EXPECT_FALSE(process_io_total(0).has_value());

  auto child = spawn_child(ChildCommand("true"));
  ASSERT_TRUE(child.has_value());
  uint32_t pid = child->id();
  // Waiting reaps the child. Until then a zombie would still hold the pid, and the question below
  // would be about an existing process.
  ASSERT_TRUE(child->wait().has_value());
  EXPECT_FALSE(process_io_total(pid).has_value());
}

}  // namespace
}  // namespace velto::process
