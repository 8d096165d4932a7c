// Installer downloads from the download stand-in, and the checks that stand
// between a downloaded file and running it.
#include <gtest/gtest.h>

#include <fstream>

#include "core/sha256.h"
#include "process/install_state.h"
#include "model_servers/standin_server.h"
#include "python/installer_download.h"
#include "support/temp_env.h"

namespace velto::python {
namespace {

namespace fs = std::filesystem;

TEST(Sha256HexEqual, NormalisesWhiteSpaceAndCaseButNeverMatchesEmpty) {
  const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  struct Case {
    std::string pinned;
    bool equal;
  };
  const std::vector<Case> cases = {
      {digest, true},
      {"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", true},
      {"ba7816bf 8f01cfea\n414140de5dae2223b00361a396177a9cb410ff61f20015ad\u00a0", true},
      {"", false},
      {" \n\t", false},
      {digest.substr(1), false},
  };
  for (const auto& c : cases) EXPECT_EQ(sha256_hex_equal(c.pinned, digest), c.equal) << c.pinned;
  EXPECT_FALSE(sha256_hex_equal("", ""));
  EXPECT_EQ(strip_whitespace_lowercase("Ä B\u2003Ö\r\n"), "äbö");
}

class InstallerFiles : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, size_t size, char fill = 'i') {
    fs::path path = env.root() / name;
    std::ofstream(path, std::ios::binary) << std::string(size, fill);
    return path;
  }
  test::TempEnv env;
};

TEST_F(InstallerFiles, Sha256FileHashesAndNamesUnreadableFiles) {
  auto path = write("abc", 0);
  std::ofstream(path) << "abc";
  EXPECT_EQ(sha256_file(path).value(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  auto missing = sha256_file(env.root() / "missing.bin");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("Could not open " + (env.root() / "missing.bin").string() +
                                                  " to hash it: "));
}

TEST_F(InstallerFiles, ChecksComeInOrderAndTheFirstFailureIsTheAnswer) {
  auto big = write("setup.bin", 1'000'000);
  const std::string good = sha256_file(big).value();
  std::string upper = good;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string wrong(64, '0');
  struct Case {
    const char* what;
    fs::path file;
    std::optional<std::string> digest;
    std::optional<uint64_t> size;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"accepted with its digest in upper case", big, upper, 1'000'000, ""},
      {"missing file", env.root() / "gone.bin", good, std::nullopt,
       "Could not stat the downloaded Ollama installer: "},
      {"a captive-portal page", write("portal.html", 4096, '<'), good, std::nullopt,
       "The downloaded installer is only 4096 bytes, far too small to be one — the download was probably "
       "intercepted by a proxy or captive portal, or cut short. Velto AI will not run it. Download the installer "
       "yourself from the vendor's site instead."},
      {"one byte short of the pinned size (no hashing: the digest is wrong too)", big, wrong, 1'000'001,
       "The downloaded Ollama installer is 1000000 bytes; the version-pinned download URL is known to serve exactly "
       "1000001. Either the transfer was altered or cut short, or the vendor replaced a file at a URL that is "
       "supposed to be immutable. Velto AI will not run it — install Ollama from the vendor's own site instead."},
      {"a wrong digest", big, wrong, std::nullopt,
       "The downloaded Ollama installer does not match its pinned SHA-256, so Velto AI will not run it.\nexpected: " +
           wrong + "\ngot:      " + good + "\nDownload Ollama from the vendor's site by hand instead."},
      {"no digest: nothing proves the file", big, std::nullopt, std::nullopt,
       "No SHA-256 is known for the downloaded Ollama installer, so Velto AI will not run it. Install Ollama "
       "yourself from its download page; Velto AI finds an existing install."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto checked = verify_installer(c.file, c.digest, c.size, "Ollama");
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << checked.error().message;
    } else {
      ASSERT_FALSE(checked);
      EXPECT_TRUE(checked.error().message.starts_with(c.error)) << checked.error().message;
    }
  }
}

class InstallerDownload : public InstallerFiles {
 protected:
  void SetUp() override {
    fs::create_directories(root);
    std::ofstream(root / "setup.bin", std::ios::binary) << std::string(300'000, 'd');
  }
  fs::path root = env.root() / "served";
  test::StandinServer server{"downloads/server.py", {"--root", root.string()}};
  core::Guarded<core::InstallStatus> record{core::default_install_status()};
  fs::path destination = env.root() / "download.bin";
};

TEST_F(InstallerDownload, WritesTheFileAndTheFinalProgress) {
  for (const char* path : {"/files/setup.bin", "/nolength/setup.bin", "/redirect/setup.bin"}) {
    SCOPED_TRACE(path);
    std::ofstream(destination) << "an older, longer download that must be replaced entirely";
    record.set(core::default_install_status());
    auto fetched = download_installer(server.url(path), destination, record);
    ASSERT_TRUE(fetched) << fetched.error().message;
    EXPECT_EQ(fs::file_size(destination), 300'000u);
    auto status = record.snapshot();
    EXPECT_EQ(status.status, "downloading");
    EXPECT_EQ(status.download_progress, 300'000u);
    EXPECT_EQ(status.download_total, 300'000u);
    EXPECT_EQ(status.download_speed, 0.0);
  }
}

TEST_F(InstallerDownload, FailuresAnswerTheirTexts) {
  auto missing = download_installer(server.url("/files/none.bin"), destination, record);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "HTTP 404 Not Found");
  auto unreachable = download_installer("http://127.0.0.1:9/x", destination, record);
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().message.starts_with("Request failed: ")) << unreachable.error().message;
  auto no_folder = download_installer(server.url("/files/setup.bin"), env.root() / "no" / "such" / "file", record);
  ASSERT_FALSE(no_folder);
  EXPECT_TRUE(no_folder.error().message.starts_with("Create file: ")) << no_folder.error().message;
}

TEST_F(InstallerDownload, HashesAsItStreamsAndStopsPastTheExpectedSize) {
  const std::string served = std::string(300'000, 'd');
  auto fetched = download_installer_hashed(server.url("/nolength/setup.bin"), destination, record, 300'000);
  ASSERT_TRUE(fetched) << fetched.error().message;
  EXPECT_EQ(fetched->bytes, 300'000u);
  EXPECT_EQ(fetched->sha256, core::sha256_hex(served));

  auto too_long = download_installer_hashed(server.url("/files/setup.bin"), destination, record, 299'999);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message, "the download was larger than the expected 299999 bytes and was deleted");
  EXPECT_FALSE(fs::exists(destination));
}

TEST_F(InstallerFiles, DownloadsCheckedAgainstThePublishersListingAreDeletedOnAMismatch) {
  const std::string bytes(1'200'000, 'p');
  const std::string digest = core::sha256_hex(bytes);
  const DownloadedFile got{bytes.size(), digest};
  const std::string wrong(64, '0');
  struct Case {
    const char* what;
    ExpectedFile expected;
    DownloadedFile got;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"the listed digest and size", {digest, bytes.size(), false, "api.github.com"}, got, ""},
      {"a listing without a size", {digest, std::nullopt, false, "github.com"}, got, ""},
      {"a pin goes the pinned way", {wrong, std::nullopt, true, ""}, got,
       "The downloaded Ollama installer does not match its pinned SHA-256, so Velto AI will not run it.\nexpected: " +
           wrong + "\ngot:      " + digest + "\nDownload Ollama from the vendor's site by hand instead."},
      {"another digest", {wrong, bytes.size(), false, "api.github.com"}, got,
       "The downloaded Ollama file does not match the SHA-256 that api.github.com lists for it, so it was deleted "
       "and Velto AI will not run it.\nexpected: " + wrong + "\ngot:      " + digest},
      {"another size", {digest, bytes.size() + 1, false, "api.github.com"}, got,
       "The downloaded Ollama file is 1200000 bytes, but api.github.com lists it at 1200001 bytes, so it was "
       "deleted and Velto AI will not run it."},
      {"an error page", {digest, std::nullopt, false, "github.com"}, DownloadedFile{4096, digest},
       "The downloaded Ollama file is only 4096 bytes, far too small to be it — the download was probably "
       "intercepted by a proxy or captive portal, or cut short. It was deleted and Velto AI will not run it."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path file = env.root() / "ollama.tgz";
    std::ofstream(file, std::ios::binary) << bytes;
    auto checked = verify_download(file, c.expected, c.got, "Ollama");
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << checked.error().message;
      EXPECT_TRUE(fs::exists(file));
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message, c.error);
      EXPECT_FALSE(fs::exists(file)) << "a refused download is removed";
    }
  }
}

}  // namespace
}  // namespace velto::python
