#include <gtest/gtest.h>

#include "core/command_table.h"
#include "support/program_table.h"
#include "core/dispatch_fixture.h"
#include "core/sha256.h"
#include "support/temp_env.h"

namespace velto::core {
namespace {

// Calls a registered (non-placeholder) command with `args` and answers its reply.
CommandAnswer call(const CommandTable& table, const std::string& name, nlohmann::json args) {
  const auto* entry = table.find(name);
  EXPECT_TRUE(entry && !entry->is_placeholder) << name;
  test::AnswerLog log;
  std::get<SyncHandler>(entry->handler)(test::make_call(name, std::move(args), log));
  EXPECT_TRUE(log.wait_for(1));
  return log.answers().at(0);
}

TEST(BackupCommandsTest, StoresAndAttachmentsThroughTheTable) {
  test::TempEnv env;
  app::AppState state{app::AppStateInit{}};
  process::PtyState ptys;
  CommandTable table;
  test::register_program_commands(table, state, ptys);
  ASSERT_TRUE(table.check_registrations());

  EXPECT_EQ(call(table, "restore_stores", nlohmann::json::object()).value(), nullptr);
  EXPECT_EQ(call(table, "backup_stores", {{"data", R"({"a":"1"})"}}).value(), nullptr);
  EXPECT_EQ(call(table, "restore_stores", nlohmann::json::object()).value(), R"({"a":"1"})");
  EXPECT_EQ(call(table, "restore_rag_chunks", nlohmann::json::object()).value(), nullptr);
  EXPECT_EQ(call(table, "backup_rag_chunks", {{"data", "[1]"}}).value(), nullptr);
  EXPECT_EQ(call(table, "restore_rag_chunks", nlohmann::json::object()).value(), "[1]");
  EXPECT_FALSE(call(table, "backup_stores", nlohmann::json::object()).has_value());  // no "data"

  std::string text = "aW1hZ2U=";
  std::string id = sha256_hex(text);
  EXPECT_EQ(call(table, "write_chat_attachment", {{"id", id}, {"data", text}}).value(), nullptr);
  EXPECT_EQ(call(table, "read_chat_attachment", {{"id", id}}).value(), text);
  auto bad = call(table, "read_chat_attachment", {{"id", "xyz"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Invalid attachment id");
}

}  // namespace
}  // namespace velto::core
