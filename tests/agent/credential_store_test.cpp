#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/chunk_head.h"
#include "agent/credential_store.h"
#include "core/logging.h"

namespace velto::agent {
namespace {

// Entries in memory; a write to the account named in `fail_write` fails.
class FakeClient final : public platform::CredentialClient {
 public:
  std::map<std::string, std::string> entries;
  std::optional<std::string> fail_write;

  core::Status write(const std::string& service, const std::string& account, const std::string& value) override {
    EXPECT_EQ(service, kCredentialService);
    if (fail_write && *fail_write == account) return core::fail(core::ErrorKind::kOther, "write refused");
    entries[account] = value;
    return {};
  }
  core::Result<std::optional<std::string>> read(const std::string&, const std::string& account) override {
    auto it = entries.find(account);
    if (it == entries.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
  }
  core::Result<bool> remove(const std::string&, const std::string& account) override {
    return entries.erase(account) > 0;
  }
};

// "😀" is one character of two UTF-16 units.
const std::string kEmoji = "\xF0\x9F\x98\x80";

std::string ascii(size_t n) {
  std::string text;
  for (size_t i = 0; i < n; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

TEST(CredentialStore, WholeAndChunkedLayouts) {
  struct Case {
    std::string value;
    std::vector<size_t> piece_units;  // empty: stored whole
  };
  const std::vector<Case> cases{
      {ascii(1000), {}},
      {ascii(1001), {1000, 1}},
      {ascii(2500), {1000, 1000, 500}},
      {ascii(999) + kEmoji + "b", {999, 3}},  // the emoji would straddle unit 1000
  };
  for (const auto& c : cases) {
    FakeClient client;
    ASSERT_TRUE(keyring_store(client, "openai", c.value));
    if (c.piece_units.empty()) {
      EXPECT_EQ(client.entries.size(), 1u);
      EXPECT_EQ(client.entries["openai"], c.value);
    } else {
      EXPECT_EQ(client.entries["openai"], chunk_head(c.piece_units.size()));
      for (size_t i = 0; i < c.piece_units.size(); ++i) {
        EXPECT_EQ(utf16_units(client.entries["openai#" + std::to_string(i)]), c.piece_units[i]) << i;
      }
      EXPECT_EQ(client.entries.size(), c.piece_units.size() + 1);
    }
    EXPECT_EQ(keyring_read(client, "openai").value(), c.value);
  }
  FakeClient client;
  ASSERT_TRUE(keyring_store(client, "openai", ascii(2500)));
  EXPECT_EQ(client.entries["openai"], "__kh_chunks__:3");
  EXPECT_EQ(client.entries["openai#1"], ascii(2500).substr(1000, 1000));
}

TEST(CredentialStore, LaterValuesSweepOldPieces) {
  FakeClient client;
  ASSERT_TRUE(keyring_store(client, "openai", ascii(4500)));  // five pieces
  ASSERT_TRUE(keyring_store(client, "openai", ascii(1500)));  // two pieces
  EXPECT_EQ(client.entries["openai"], "__kh_chunks__:2");
  EXPECT_FALSE(client.entries.contains("openai#2"));
  EXPECT_FALSE(client.entries.contains("openai#4"));
  EXPECT_EQ(keyring_read(client, "openai").value(), ascii(1500));

  ASSERT_TRUE(keyring_store(client, "openai", "short"));
  EXPECT_EQ(client.entries, (std::map<std::string, std::string>{{"openai", "short"}}));
  EXPECT_EQ(keyring_read(client, "openai").value(), "short");
}

TEST(CredentialStore, HeadParsing) {
  const std::vector<std::pair<std::string, std::optional<uint64_t>>> cases{
      {"__kh_chunks__:0", 0},
      {"__kh_chunks__:", std::nullopt},
      {"__kh_chunks__:x", std::nullopt},
      {"__kh_chunks__:-1", std::nullopt},
      {"__kh_chunks__:+2", 2},
      {"__kh_chunks__:++2", std::nullopt},
      {"__kh_chunks__:+", std::nullopt},
      {"__kh_chunks__:18446744073709551615", 18446744073709551615ULL},
      {"__kh_chunks__:18446744073709551616", std::nullopt},
      {"__kh_chunks__:2 ", std::nullopt},
      {"kh_chunks__:2", std::nullopt},
  };
  for (const auto& [text, count] : cases) EXPECT_EQ(parse_chunk_head(text), count) << text;

  // Through a read: a head that does not parse is the value itself.
  FakeClient client;
  for (const std::string head : {"__kh_chunks__:", "__kh_chunks__:x", "__kh_chunks__:-1"}) {
    client.entries["openai"] = head;
    EXPECT_EQ(keyring_read(client, "openai").value(), head);
  }
  client.entries["openai"] = "__kh_chunks__:0";
  EXPECT_EQ(keyring_read(client, "openai").value(), "");
  client.entries = {{"openai", "__kh_chunks__:+2"}, {"openai#0", "ab"}, {"openai#1", "cd"}};
  EXPECT_EQ(keyring_read(client, "openai").value(), "abcd");
  client.entries = {{"openai", "__kh_chunks__:3"}, {"openai#0", "ab"}, {"openai#2", "cd"}};
  EXPECT_EQ(keyring_read(client, "openai").value(), std::nullopt);
}

TEST(CredentialStore, FailedChunkedWriteNeverReadsAsAMix) {
  // Over an earlier chunked value: the old head goes first, so the account
  // reads as nothing instead of old and new pieces joined.
  FakeClient client;
  ASSERT_TRUE(keyring_store(client, "openai", std::string(2500, 'o')));
  client.fail_write = "openai#1";
  auto failed = keyring_store(client, "openai", std::string(2500, 'n'));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "write refused");
  EXPECT_EQ(keyring_read(client, "openai").value(), std::nullopt);

  // A failing head write leaves nothing readable either.
  client.fail_write = "openai";
  ASSERT_FALSE(keyring_store(client, "openai", std::string(2500, 'n')));
  EXPECT_EQ(keyring_read(client, "openai").value(), std::nullopt);

  // Over an earlier whole value: that value stays until a new head replaces it.
  FakeClient whole;
  ASSERT_TRUE(keyring_store(whole, "openai", "old"));
  whole.fail_write = "openai#0";
  ASSERT_FALSE(keyring_store(whole, "openai", std::string(2500, 'n')));
  EXPECT_EQ(keyring_read(whole, "openai").value(), "old");
}

TEST(CredentialStore, DeleteSweepsOnlySixtyFourPieces) {
  FakeClient client;
  ASSERT_TRUE(keyring_store(client, "openai", std::string(65 * 1000, 'x')));
  EXPECT_EQ(client.entries["openai"], "__kh_chunks__:65");
  ASSERT_TRUE(keyring_delete(client, "openai"));
  EXPECT_EQ(client.entries, (std::map<std::string, std::string>{{"openai#64", std::string(1000, 'x')}}));

  // Deleting what is not there is no failure; an empty set deletes.
  ASSERT_TRUE(secret_delete(client, "anthropic"));
  ASSERT_TRUE(secret_set(client, "anthropic", std::string(1500, 'a')));
  ASSERT_TRUE(secret_set(client, "anthropic", ""));
  EXPECT_EQ(secret_get(client, "anthropic").value(), std::nullopt);
  EXPECT_FALSE(client.entries.contains("anthropic#0"));
}

TEST(CredentialStore, ConcurrentSetsEndWithOneWholeValue) {
  FakeClient client;
  const std::string first(3000, '1');
  const std::string second(2500, '2');
  std::thread a([&] { ASSERT_TRUE(secret_set(client, "ollama", first)); });
  std::thread b([&] { ASSERT_TRUE(secret_set(client, "ollama", second)); });
  a.join();
  b.join();
  const auto value = secret_get(client, "ollama").value();
  ASSERT_TRUE(value);
  EXPECT_TRUE(*value == first || *value == second);
}

class CredentialRefusals : public ::testing::Test {
 protected:
  void SetUp() override {
    core::testing::set_log_observer([this](core::LogLevel, std::string_view, std::string_view message,
                                           const core::LogFields& fields) {
      std::string line(message);
      for (const auto& field : fields) line += " " + field.name + "=" + field.value.dump();
      lines.push_back(line);
    });
  }
  void TearDown() override { core::testing::set_log_observer({}); }
  std::vector<std::string> lines;
};

TEST_F(CredentialRefusals, AccountTable) {
  const std::vector<std::string> expected{"ollama",        "openai",         "anthropic",
                                          "huggingface-token", "re-durer-session",
                                          "re-durer-session-code-verifier", "brave-api-key",
                                          "tavily-api-key", "civitai-api-key", "local-api-token",
                                          "studio-krea",   "studio-openai",  "studio-meshy",
                                          "studio-brave",  "studio-hi3d"};
  ASSERT_EQ(std::vector<std::string>(secret_accounts().begin(), secret_accounts().end()), expected);
  FakeClient client;
  for (const auto& account : expected) {
    EXPECT_TRUE(secret_set(client, account, "v")) << account;
    EXPECT_EQ(secret_get(client, account).value(), "v") << account;
  }
  EXPECT_TRUE(lines.empty());

  client.entries.clear();
  for (const std::string account : {"OpenAI", "parked-key:x", "", "ollama "}) {
    auto refused = secret_get(client, account);
    ASSERT_FALSE(refused) << account;
    EXPECT_EQ(refused.error().message,
              "refused: '" + account +
                  "' is not one of the accounts this app stores (ollama, openai, anthropic, huggingface-token, "
                  "re-durer-session, re-durer-session-code-verifier, brave-api-key, tavily-api-key, "
                  "civitai-api-key, local-api-token, studio-krea, studio-openai, studio-meshy, studio-brave, "
                  "studio-hi3d)");
    EXPECT_FALSE(secret_set(client, account, "v"));
  }
  EXPECT_TRUE(client.entries.empty());
  ASSERT_EQ(lines.size(), 8u);
  for (const auto& line : lines) {
    EXPECT_EQ(line, "refused a secret operation for an account this app does not store");
  }
}

TEST_F(CredentialRefusals, BackendIds) {
  FakeClient client;
  const std::string longest = std::string(62, 'a') + "-9";
  ASSERT_TRUE(secret_park_set(client, longest, "key"));
  EXPECT_EQ(client.entries["parked-key:" + longest], "key");
  EXPECT_EQ(secret_park_get(client, longest).value(), "key");
  ASSERT_TRUE(secret_park_delete(client, longest));
  EXPECT_TRUE(client.entries.empty());

  for (const std::string& id : {std::string(65, 'a'), std::string("Entry-1"), std::string("entry_1"), std::string()}) {
    lines.clear();
    auto refused = secret_park_set(client, id, "key");
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.error().message, "refused: backend id must be 1-64 lowercase letters, digits and hyphens only");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "refused a parked-key operation for a backend id that failed validation backend_id_len=" +
                            std::to_string(id.size()));
  }
  EXPECT_TRUE(client.entries.empty());
}

}  // namespace
}  // namespace velto::agent
