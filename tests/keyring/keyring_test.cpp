// The credential store on a real Secret Service: a private D-Bus session bus
// and gnome-keyring, with HOME and XDG folders of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "agent/credential_store.h"
#include "platform/credential_client.h"
#include "support/child_process.h"
#include "support/temp_env.h"

namespace velto::agent {
namespace {

// Set by the CTest entry that runs these tests without any bus.
bool without_bus() { return std::getenv("VELTO_KEYRING_WITHOUT_BUS") != nullptr; }

// Answers what the shell command wrote to standard output, up to its end. The exit status is
// dropped, so a command that fails silently looks like one that found nothing. Errors are captured
// only if the command redirects them itself.
std::string run_capture(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return out;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
  return out;
}

// One bus and one keyring daemon serve the whole run, started before the first test and stopped
// after the last. Entries therefore outlive a test unless it deletes them.
class KeyringSession : public ::testing::Environment {
 public:
  void SetUp() override {
    if (without_bus()) return;
    env_ = std::make_unique<test::TempEnv>();
    std::filesystem::create_directories(env_->root() / "runtime");
    // Only the owner may enter the folder that holds the bus socket.
    std::filesystem::permissions(env_->root() / "runtime", std::filesystem::perms::owner_all);
    const std::string address = "unix:path=" + (env_->root() / "runtime" / "bus").string();
    // `--nofork` keeps the daemon our direct child, so that resetting `bus_` reaches it.
    bus_ = std::make_unique<test::ChildProcess>(std::vector<std::string>{
        "/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1", "--address=" + address});
    // The daemon prints its address once it is listening; going on earlier could leave the keyring
    // daemon without a bus to join.
    ASSERT_TRUE(bus_->wait_for_line("unix:", std::chrono::seconds(10))) << bus_->output();
    // Has to be set before the keyring daemon starts, as that daemon and `secret-tool` both find
    // the bus through this variable.
    env_->set("DBUS_SESSION_BUS_ADDRESS", address);
    // A non-empty password creates and unlocks the default collection at
    // once; an empty one would ask a graphical prompter.
    ASSERT_EQ(std::system("printf 'velto-test' | gnome-keyring-daemon --unlock --components=secrets >/dev/null"), 0);
  }
  void TearDown() override {
    bus_.reset();  // the keyring daemon leaves with its bus
    env_.reset();
  }

 private:
  std::unique_ptr<test::TempEnv> env_;
  std::unique_ptr<test::ChildProcess> bus_;
};

// The variable exists only to make the call run before main. GoogleTest takes ownership of the
// object and deletes it.
const auto* const kSession = ::testing::AddGlobalTestEnvironment(new KeyringSession);

class Keyring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (without_bus()) GTEST_SKIP() << "runs with a session bus";
  }
  platform::CredentialClient& client = platform::secret_service_client();
};

// Reads the store with a separate tool, so a mistake shared by our own set and get cannot hide.
// The account stands in single quotes and must not contain one.
std::string lookup(const std::string& account) {
  return run_capture("secret-tool lookup service zez.erudidi.dadavivizeve account '" + account + "'");
}

TEST_F(Keyring, ValuesRoundTripThroughTheSecretService) {
  ASSERT_TRUE(secret_set(client, "ollama", "sk-local")) ;
  EXPECT_EQ(lookup("ollama"), "sk-local");
  EXPECT_EQ(secret_get(client, "ollama").value(), "sk-local");

  // The explicit length 3 keeps the NUL; without it the string would end after "a". Four bytes of
  // UTF-8 follow, 7 in all.
  const std::string odd = std::string("a\0b", 3) + "\xF0\x9F\x98\x80";
  ASSERT_TRUE(secret_set(client, "openai", odd));
  EXPECT_EQ(secret_get(client, "openai").value(), odd);

  // 2500 characters are stored as pieces of 1000, 1000 and 500, numbered from #0. The entry under
  // the plain name then holds only the marker with the count, 3.
  const std::string long_value(2500, 'k');
  ASSERT_TRUE(secret_park_set(client, "entry-1", long_value));
  EXPECT_EQ(lookup("parked-key:entry-1"), "__kh_chunks__:3");
  EXPECT_EQ(lookup("parked-key:entry-1#0"), std::string(1000, 'k'));
  EXPECT_EQ(lookup("parked-key:entry-1#2"), std::string(500, 'k'));
  EXPECT_EQ(secret_park_get(client, "entry-1").value(), long_value);

  ASSERT_TRUE(secret_delete(client, "ollama"));
  ASSERT_TRUE(secret_park_delete(client, "entry-1"));
  ASSERT_TRUE(secret_delete(client, "openai"));
  EXPECT_EQ(secret_get(client, "ollama").value(), std::nullopt);
  // Shows that deleting the long value removed its pieces as well as the marker. With errors
  // redirected, any complaint from the tool also fails the comparison.
  EXPECT_EQ(run_capture("secret-tool search --all service zez.erudidi.dadavivizeve 2>&1"), "");
}

// Having no bus must come back as an error, not as an empty value that would read as "no key
// stored".
TEST(KeyringUnavailable, AnswersTheUnavailableText) {
  if (!without_bus()) GTEST_SKIP() << "runs without a session bus";
  auto answer = secret_get(platform::secret_service_client(), "ollama");
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().message.starts_with("keychain unavailable: ")) << answer.error().message;
}

}  // namespace
}  // namespace velto::agent
