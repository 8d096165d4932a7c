// The expected digest and size of a download: the build's pin, else the
// publisher's own listing (a GitHub release's asset digest, a checksum file
// beside the assets) read over https from the release stand-in; broken and
// hostile listings are refused with one sentence.
#include <gtest/gtest.h>

#include "model_servers/release_standin.h"
#include "python/github_release_listing.h"
#include "python/publisher_digest.h"
#include "support/temp_env.h"

namespace velto::python {
namespace publisher_digest_test {

using nlohmann::json;

const std::string kDigest = "4997753db0c578d24f8fc95d1538741609d72529ab6e913ecbf910ae919b0232";
const std::string kFile = "tool-linux-amd64.tgz";

std::string release_with(json asset) {
  return json{{"tag_name", "v1"}, {"assets", json::array({asset})}}.dump();
}

TEST(GithubReleaseListing, ReadsTheAssetAndRefusesEverythingElse) {
  auto good = read_github_release_asset(
      release_with({{"name", kFile}, {"size", 1234}, {"digest", "sha256:" + std::string(64, 'A')}}), kFile,
      "api.github.com", kLargestListedFile);
  ASSERT_TRUE(good) << good.error().message;
  EXPECT_EQ(good->sha256, std::string(64, 'a'));
  EXPECT_EQ(good->size, 1234u);
  EXPECT_FALSE(good->pinned);
  EXPECT_EQ(good->publisher_host, "api.github.com");

  const std::string from = "The release listing from api.github.com ";
  const std::string bad_size = from + "gives " + kFile +
                               " a size that is not a whole number of bytes between 1 and 68719476736.";
  const std::string bad_digest = from + "gives " + kFile + " a digest that is not a SHA-256 of 64 hexadecimal digits.";
  const std::string sha = "sha256:" + kDigest;
  struct Case {
    const char* what;
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"not JSON", "<html>rate limited</html>", from + "is not the JSON document a release listing is."},
      {"too deep", std::string(100'000, '[') + std::string(100'000, ']'),
       from + "is not the JSON document a release listing is."},
      {"an array", "[]", from + "is not the JSON document a release listing is."},
      {"assets of the wrong type", R"({"assets": {"name": "x"}})", from + "has no list of files."},
      {"the file not listed", release_with({{"name", "other.tgz"}, {"size", 1}, {"digest", sha}}),
       from + "does not list " + kFile + "."},
      {"a name of the wrong type", release_with({{"name", 7}, {"size", 1}, {"digest", sha}}),
       from + "does not list " + kFile + "."},
      {"no digest (an asset from before digests)", release_with({{"name", kFile}, {"size", 1}, {"digest", nullptr}}),
       from + "gives no SHA-256 for " + kFile + "."},
      {"a digest of the wrong type", release_with({{"name", kFile}, {"size", 1}, {"digest", 12}}), bad_digest},
      {"a digest one digit short", release_with({{"name", kFile}, {"size", 1}, {"digest", sha.substr(1)}}),
       bad_digest},
      {"another algorithm", release_with({{"name", kFile}, {"size", 1}, {"digest", "sha512:" + kDigest}}),
       bad_digest},
      {"a digest that is not hex", release_with({{"name", kFile}, {"size", 1}, {"digest", "sha256:" + std::string(64, 'g')}}),
       bad_digest},
      {"size 0", release_with({{"name", kFile}, {"size", 0}, {"digest", sha}}), bad_size},
      {"size as text", release_with({{"name", kFile}, {"size", "12"}, {"digest", sha}}), bad_size},
      {"a negative size", release_with({{"name", kFile}, {"size", -5}, {"digest", sha}}), bad_size},
      {"size 2^64", R"({"assets": [{"name": ")" + kFile + R"(", "size": 18446744073709551616, "digest": ")" + sha +
                        R"("}]})",
       bad_size},
      {"size 2^64 - 1", R"({"assets": [{"name": ")" + kFile + R"(", "size": 18446744073709551615, "digest": ")" +
                            sha + R"("}]})",
       bad_size},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = read_github_release_asset(c.text, kFile, "api.github.com", kLargestListedFile);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, c.error);
  }
}

TEST(ChecksumFile, ReadsTheLineOfTheFile) {
  const std::string other(64, 'b');
  struct Case {
    const char* what;
    std::string text;
    std::string digest;  // empty: refused with `error`
    std::string error;
  };
  const std::string absent = "The checksum file from github.com does not list " + kFile + ".";
  const std::vector<Case> cases = {
      {"two spaces", other + "  a.tgz\n" + kDigest + "  " + kFile + "\n", kDigest, ""},
      {"binary mark, CRLF, ./ and upper case", other + " *a.tgz\r\n" + std::string(64, 'F') + " *./" + kFile + "\r\n",
       std::string(64, 'f'), ""},
      {"listed twice alike", kDigest + "  " + kFile + "\n" + kDigest + "  " + kFile, kDigest, ""},
      {"listed twice with two digests", kDigest + "  " + kFile + "\n" + other + "  " + kFile, "",
       "The checksum file from github.com lists " + kFile + " twice with two digests."},
      {"only a longer name", kDigest + "  " + kFile + ".sig\n", "", absent},
      {"a short digest", kDigest.substr(2) + "  " + kFile + "\n", "", absent},
      {"an HTML page", "<html><body>Not Found</body></html>", "", absent},
      {"empty", "", "", absent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = read_checksum_file(c.text, kFile, "github.com");
    if (c.digest.empty()) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message, c.error);
    } else {
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(read->sha256, c.digest);
      EXPECT_FALSE(read->size);
    }
  }
}

class PublisherDigest : public ::testing::Test {
 protected:
  PublisherAccess access() const {
    PublisherAccess access;
    access.hosts = {"127.0.0.1"};
    access.ca_file = releases.ca_file();
    access.max_answer_bytes = 64 * 1024;
    return access;
  }
  PublisherListing github(const std::string& tag = "v1") const {
    return {PublisherKind::kGithubReleaseAsset, releases.release_url("acme/tool", tag), kFile};
  }
  PublisherListing sums(const std::string& tag = "v1") const {
    return {PublisherKind::kChecksumFile, releases.file_url("acme/tool", tag, "SHA256SUMS"), kFile};
  }
  size_t listing_requests() const { return releases.requests_for("/releases/"); }

  test::TempEnv env;
  test::ReleaseStandin releases{env.root()};
  const std::string bytes = std::string(5000, 'z');
};

TEST_F(PublisherDigest, PinFirstThenThePublishersListing) {
  releases.list_asset("acme/tool", "v1", kFile, bytes);
  releases.publish("acme/tool", "v1", "SHA256SUMS", core::sha256_hex(bytes) + "  " + kFile + "\n");

  // A pin is used exactly as the build holds it, and nothing is asked.
  auto pinned = expected_file({std::string(64, 'E'), 77, github(), kLargestListedFile}, access());
  ASSERT_TRUE(pinned) << pinned.error().message;
  EXPECT_EQ(pinned->sha256, std::string(64, 'E'));
  EXPECT_EQ(pinned->size, 77u);
  EXPECT_TRUE(pinned->pinned);
  EXPECT_EQ(listing_requests(), 0u);

  auto listed = expected_file({std::nullopt, std::nullopt, github(), kLargestListedFile}, access());
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(listed->sha256, core::sha256_hex(bytes));
  EXPECT_EQ(listed->size, bytes.size());
  EXPECT_FALSE(listed->pinned);
  EXPECT_EQ(listed->publisher_host, "127.0.0.1");
  EXPECT_EQ(listing_requests(), 1u) << "one listing request per file";

  // An empty pin is no pin; the checksum file gives the digest, the pin the size.
  auto summed = expected_file({std::string(), 5000, sums(), kLargestListedFile}, access());
  ASSERT_TRUE(summed) << summed.error().message;
  EXPECT_EQ(summed->sha256, core::sha256_hex(bytes));
  EXPECT_EQ(summed->size, 5000u);

  // A redirect to another host of the table is followed.
  releases.redirect("acme/tool", "v2", "SHA256SUMS", releases.file_url("acme/tool", "v1", "SHA256SUMS"));
  auto moved = expected_file({std::nullopt, std::nullopt, sums("v2"), kLargestListedFile}, access());
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_EQ(moved->sha256, core::sha256_hex(bytes));
}

TEST_F(PublisherDigest, RefusedWithOneSentenceAndNothingElseAsked) {
  releases.list_asset("acme/tool", "v1", kFile, bytes);
  releases.publish("acme/tool", "v1", "SHA256SUMS", core::sha256_hex(bytes) + "  " + kFile + "\n");
  releases.answer_release("acme/tool", "huge", json{{"assets", json::array()}, {"body", std::string(100'000, 'x')}}.dump());
  releases.redirect("acme/tool", "plain", "SHA256SUMS",
                    "http://127.0.0.1:" + releases.base().substr(releases.base().rfind(':') + 1) + "/x");
  releases.redirect("acme/tool", "away", "SHA256SUMS", "https://downloads.example.net/SHA256SUMS");
  PublisherAccess elsewhere = access();
  elsewhere.hosts = {"api.github.com"};
  std::string plain_url = releases.release_url("acme/tool", "v1");
  plain_url.replace(0, 5, "http");

  struct Case {
    const char* what;
    DigestRule rule;
    PublisherAccess access;
    std::string error;
    size_t requests;  // listing requests it makes
  };
  const std::vector<Case> cases = {
      {"neither pin nor publisher", {std::nullopt, std::nullopt, std::nullopt, kLargestListedFile}, access(),
       "Neither this build nor the file's publisher gives its SHA-256.", 0},
      {"a listing over plain http", {std::nullopt, std::nullopt, PublisherListing{PublisherKind::kGithubReleaseAsset, plain_url, kFile}, kLargestListedFile},
       access(), "Velto AI reads a publisher's checksums only over HTTPS, and " + plain_url + " is not an HTTPS address.",
       0},
      {"a host not in the table", {std::nullopt, std::nullopt, github(), kLargestListedFile}, elsewhere,
       "Velto AI reads checksums only from the publishers' own sites, and 127.0.0.1 is not one of them.", 0},
      {"a redirect to plain http", {std::nullopt, std::nullopt, sums("plain"), kLargestListedFile}, access(),
       "Velto AI reads a publisher's checksums only over HTTPS, and http://127.0.0.1:" +
           releases.base().substr(releases.base().rfind(':') + 1) + "/x is not an HTTPS address.",
       1},
      {"a redirect off the table", {std::nullopt, std::nullopt, sums("away"), kLargestListedFile}, access(),
       "Velto AI reads checksums only from the publishers' own sites, and downloads.example.net is not one of them.",
       1},
      {"a listing larger than the cap", {std::nullopt, std::nullopt, github("huge"), kLargestListedFile}, access(),
       "The checksum listing for " + kFile + " from 127.0.0.1 is larger than 65536 bytes, so Velto AI did not read it.",
       1},
      {"no such release", {std::nullopt, std::nullopt, github("v9"), kLargestListedFile}, access(),
       "The checksum of " + kFile + " could not be fetched: 127.0.0.1 answered HTTP 404.", 1},
      {"a size above what the caller accepts", {std::nullopt, std::nullopt, github(), 4999}, access(),
       "The release listing from 127.0.0.1 gives " + kFile +
           " a size that is not a whole number of bytes between 1 and 4999.",
       1},
      {"the listed size against the build's", {std::nullopt, 4000, github(), kLargestListedFile}, access(),
       "The publisher lists " + kFile + " at 5000 bytes, but this build expects exactly 4000 bytes, so Velto AI "
       "will not download it.",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = listing_requests();
    auto expected = expected_file(c.rule, c.access);
    ASSERT_FALSE(expected);
    EXPECT_EQ(expected.error().message, c.error);
    EXPECT_EQ(listing_requests() - before, c.requests);
  }
  EXPECT_EQ(releases.requests_for(kFile), 0u) << "the file itself is never asked for";
}

TEST_F(PublisherDigest, TestBuildsAddHostsFromTheEnvironment) {
  env.set("KH_PUBLISHER_HOSTS", "127.0.0.1,Mirror.Example");
  env.set("KH_TEST_CA_FILE", releases.ca_file());
  auto table = publisher_access();
  EXPECT_EQ(table.hosts, (std::vector<std::string>{"api.github.com", "github.com", "objects.githubusercontent.com",
                                                   "release-assets.githubusercontent.com", "127.0.0.1",
                                                   "mirror.example"}));
  EXPECT_EQ(table.ca_file, releases.ca_file());
}

}  // namespace publisher_digest_test
}  // namespace velto::python
