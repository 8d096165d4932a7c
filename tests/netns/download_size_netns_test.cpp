// probe_download_size end to end against the stand-in on a public-looking
// address inside this program's private network namespace (loopback is
// refused by the external-fetch guard by design): the HEAD length, the
// ranged GET's Content-Range total, redirects, and refusals that send
// nothing.
#include <gtest/gtest.h>

#include <memory>

#include "files/download_size.h"
#include "private_network.h"
#include "support/openai_standin.h"

namespace velto::files {
namespace {

class DownloadSize : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto& failure = test::private_network_failure()) {
      GTEST_SKIP() << "no private network namespace here: " << *failure;
    }
    server_ = std::make_unique<test::OpenAiStandin>("203.0.113.10");
  }
  std::string at(const std::string& name, const std::string& path) const {
    return "http://" + name + ":" + std::to_string(server_->port()) + path;
  }
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    for (const auto& entry : server_->log()) {
      if (entry.value("event", "") == "request") out.push_back(entry["method"].get<std::string>());
    }
    return out;
  }
  std::unique_ptr<test::OpenAiStandin> server_;
};

TEST_F(DownloadSize, HeadLengthElseTheRangedTotal) {
  struct Case {
    const char* path;
    std::optional<uint64_t> size;
    std::vector<std::string> methods;
  };
  const Case cases[] = {
      {"/sized?total=5000&head=length", 5000, {"HEAD"}},
      {"/sized?total=123456789012&head=none", 123456789012ULL, {"HEAD", "GET"}},
      {"/sized?total=*&head=none", std::nullopt, {"HEAD", "GET"}},
      // Each request follows the redirects itself.
      {"/redirect/1?to=/sized%3Ftotal%3D777%26head%3Dnone", 777, {"HEAD", "HEAD", "GET", "GET"}},
      {"/status/404", std::nullopt, {"HEAD", "GET"}},
  };
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(probe_download_size(at("public.example", c.path)), c.size);
    auto all = requests();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(seen), all.end()), c.methods);
    seen = all.size();
  }

  // Refused before any request: loopback, and a name with a private answer.
  EXPECT_EQ(probe_download_size(at("127.0.0.1", "/sized?total=5")), std::nullopt);
  EXPECT_EQ(probe_download_size(at("private-first.example", "/sized?total=5")), std::nullopt);
  EXPECT_EQ(requests().size(), seen);
}

}  // namespace
}  // namespace velto::files
