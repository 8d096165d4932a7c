// The pip failure classes, their texts and the failure report.
#include <gtest/gtest.h>

#include "python/pip_failure.h"
#include "python/pip_output_text.h"
#include "python/pip_report.h"
#include "python/python_fixture.h"

namespace velto::python {
namespace {

namespace fs = std::filesystem;
using K = PipFailureKind;
using test::python::fake_program;
using test::python::kSystemPython;
using test::python::PyEnv;

TEST(ClassifyPipOutput, FirstMatchingRuleDecides) {
  struct Case {
    std::string output;
    K kind;
    std::string reason;
  } cases[] = {
      {"error: externally-managed-environment\nPermission denied", K::kExternallyManaged,
       "this Python refuses installs outside a venv"},
      {"WARNING: pip is configured with locations that require TLS/SSL, however the ssl module in Python is not "
       "available.",
       K::kSslMissing, "pip in this environment is not usable"},
      {"OSError: [Errno 28] No space left on device", K::kNoSpace, "the disk ran out of space"},
      {"OSError: [WinError 126] vcruntime140_1.dll could not be found", K::kVcRuntimeMissing,
       "a package in it will not load on this machine"},
      {"OSError: [WinError 126] vcruntime140_1.dll could not be found. Access is denied", K::kPermission,
       "pip was not allowed to write the packages"},
      {"ImportError: DLL load failed while importing _C", K::kNativeLoadFailure,
       "a package in it will not load on this machine"},
      {"RuntimeError: CUDA error: no kernel image is available", K::kCardNotSupported,
       "a package in it will not load on this machine"},
      {"ERROR: HTTP error 403 while getting https://x/y.whl", K::kHttp403, "pip could not reach the package index"},
      {"SSLError(...) and a 403 here", K::kSslError, "pip could not reach the package index"},
      {"HTTP 429 Too Many Requests", K::kRateLimited, "pip could not reach the package index"},
      {"ReadTimeoutError: Read timed out.", K::kTimeout, "pip could not reach the package index"},
      {"NewConnectionError: Failed to establish a new connection", K::kConnection,
       "pip could not reach the package index"},
      {"ModuleNotFoundError: No module named 'pip'", K::kPipBroken, "pip in this environment is not usable"},
      {"ERROR: Could not find a version that satisfies the requirement torch", K::kNoMatchingWheel,
       "pip found no installable version for a package it names"},
      {"ERROR: Package 'x' requires a different Python: 3.11.2 not in '>=3.12'", K::kPythonVersionRefused,
       "a package it names refuses this Python version"},
      {"error: got status 403\n", K::kUnrecognised, "pip exited with an error"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_pip_output(c.output), c.kind) << c.output;
    EXPECT_EQ(explain_pip_spawn_failure({"", c.output, true}), c.reason) << c.output;
    EXPECT_EQ(explain_pip_spawn_failure({"", c.output, false}), "pip could not be started");
  }
}

TEST(ExplainPipFailure, TextsCarryTheirAddressesAndSpacing) {
  EXPECT_NE(explain_pip_failure(K::kExternallyManaged, "").find("\n\u2022 Arch:   sudo pacman"), std::string::npos);
  EXPECT_NE(explain_pip_failure(K::kSslMissing, "").find("Check with  python3 -c \"import ssl\"  in a plain"),
            std::string::npos);
  EXPECT_EQ(explain_pip_failure(K::kHttp403, ""),
            "HTTP 403 from pypi.org or pytorch.org. The mirror may be blocked on your network. Try a different "
            "network or VPN, then retry.");
  std::string vc = explain_pip_failure(K::kVcRuntimeMissing, "OSError: [WinError 126] vcruntime140_1.dll not found");
  EXPECT_NE(vc.find("missing on this machine: vcruntime140_1.dll."), std::string::npos);
  EXPECT_NE(vc.find("https://learn.microsoft.com/cpp/windows/latest-supported-vc-redist,"), std::string::npos);
  EXPECT_NE(explain_pip_failure(K::kVcRuntimeMissing, "").find(": VCOMP140.DLL."), std::string::npos);
  EXPECT_EQ(explain_pip_failure(K::kUnrecognised, "anything"), "");
  EXPECT_FALSE(vc_runtime_dll_in_output("vcruntime140_1.dll could not be found. Access is denied"));
}

TEST(PipLineSize, ReadsDownloadingLines) {
  std::pair<std::string, std::optional<uint64_t>> cases[] = {
      {"Downloading torch-2.8.0-cp312-cp312-win_amd64.whl (3.1 GB)", 3100000000ull},
      {"  Downloading x (800 kB)  ", 800000},
      {"Downloading x (12 bytes)", 12},
      {"Downloading x (2 B)", 2},
      {"Downloading x (1.5 MB)", 1500000},
      {"Downloading x (1.2 KB)", std::nullopt},
      {"Downloading x", std::nullopt},
      {"Downloading x (1 2 MB)", std::nullopt},
      {"Downloading x (abc MB)", std::nullopt},
      {"Downloading x (-3 MB)", 0},
      {"Downloading x (nan MB)", 0},
      {"Downloading x (1e30 GB)", UINT64_MAX},
      {"Collecting x (1 MB)", std::nullopt},
  };
  for (const auto& [line, size] : cases) EXPECT_EQ(pip_line_size(line), size) << line;
}

TEST(HandlePipSslFailure, TailKeepsTheEndOrStartsAtTheError) {
  std::string long_output(3000, 'a');
  long_output.replace(0, 5, "start");
  std::string report = handle_pip_ssl_failure(long_output, std::nullopt);
  EXPECT_EQ(report, std::string(400, 'a'));

  std::string with_error = "Collecting x\n[notice] new pip\n\nERROR: first\r\nmore\n";
  std::string expected_tail = "ERROR: first\nmore";
  EXPECT_EQ(handle_pip_ssl_failure(with_error, std::nullopt), expected_tail);

  std::string ssl = "ERROR: Could not fetch: SSLError(bad)\n";
  EXPECT_EQ(handle_pip_ssl_failure(ssl, std::nullopt),
            explain_pip_failure(K::kSslError, ssl) + "\n\n--- pip output ---\nERROR: Could not fetch: SSLError(bad)");
  // Characters, not bytes: the tail never cuts a character in half.
  std::string wide;
  for (int i = 0; i < 500; ++i) wide += "\u00e9";
  EXPECT_EQ(handle_pip_ssl_failure(wide, std::nullopt).size(), 800u);
}

TEST(HandlePipSslFailure, NoticeOnlyOutputStillGivesAReason) {
  EXPECT_EQ(handle_pip_ssl_failure("[notice] A new release of pip is available\n\n  \n", std::nullopt),
            "pip exited with an error");
}

TEST(HandlePipSslFailure, NamesTheInterpreterForMissingPackages) {
  std::string output = "ERROR: Could not find a version that satisfies the requirement torch\n";
  std::string report = handle_pip_ssl_failure(output, std::string(kSystemPython));
  EXPECT_TRUE(report.ends_with("\n\nVelto AI used Python 3.11.2 at /usr/bin/python3.")) << report;
  EXPECT_TRUE(handle_pip_ssl_failure(output, std::string("/nonexistent/python")).ends_with(
      "\n\nVelto AI used /nonexistent/python."));
}

TEST(ProbeSslImport, TellsImportsFailsAndCouldNotRun) {
  PyEnv env;
  EXPECT_EQ(probe_ssl_import(kSystemPython).kind, SslProbe::Kind::kImports);
  fs::path broken = fake_program(env.bin() / "nossl", "echo \"ModuleNotFoundError: No module named '_ssl'\" >&2\nexit 1\n");
  auto fails = probe_ssl_import(broken.string());
  EXPECT_EQ(fails.kind, SslProbe::Kind::kFails);
  EXPECT_EQ(fails.detail, "ModuleNotFoundError: No module named '_ssl'");
  fs::path silent = fake_program(env.bin() / "silent", "exit 1\n");
  EXPECT_EQ(probe_ssl_import(silent.string()).detail, "no ssl module");
  EXPECT_EQ(probe_ssl_import((env.root() / "missing").string()).kind, SslProbe::Kind::kCouldNotRun);

  std::string output = "ssl module in Python is not available\n";
  EXPECT_NE(handle_pip_ssl_failure(output, broken.string()).find("really was built without the ssl module, so pip "
                                                                 "cannot reach pypi.org at all (ModuleNotFoundError"),
            std::string::npos);
  EXPECT_NE(handle_pip_ssl_failure(output, std::string(kSystemPython)).find("imports ssl just fine"),
            std::string::npos);
  EXPECT_NE(handle_pip_ssl_failure(output, std::nullopt).find("could not re-run the interpreter"), std::string::npos);
}

}  // namespace
}  // namespace velto::python
