#include "training/trainer_probe.h"

#include <gtest/gtest.h>

#include "comfy/comfy_test_fixture.h"
#include "training/trainer_texts.h"

namespace velto::training {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::comfy::add_torch;
using test::comfy::json;
using test::comfy::make_venv;
using test::comfy::site_packages;
using test::comfy::write_file;

constexpr const char* kArchs = "ARCHS sm_50 sm_60 sm_70 sm_75 sm_80 sm_86 sm_90\n";

TEST(TrainerProbeReadTest, DecidesInTheFixedOrder) {
  struct Case {
    const char* name;
    bool ok;
    std::string out;
    std::string err;
    std::optional<std::string> vendor;
    TrainerProbeOutcome expected;
  };
  const Case cases[] = {
      {"newer card", true, std::string("TORCH_OK 2.5\nCUDA 1\nCAP 12 0\nNAME RTX 5090\n") + kArchs + "MUSUBI_OK\n",
       "", "NVIDIA", ProbeCardNewerThanBuild{12, 9}},
      {"older card without a name", true, "TORCH_OK 2.5\nCUDA 1\nCAP 6 1\nARCHS sm_70 sm_80 compute_90\n", "",
       "NVIDIA", ProbeCardOlderThanBuild{std::nullopt, 6, 1, 7}},
      {"no usable card", true, "TORCH_OK 2.5\nCUDA 0\nMUSUBI_OK\n", "", "NVIDIA", ProbeNoUsableGpu{"NVIDIA"}},
      {"no card and no vendor", true, "TORCH_OK 2.5\nCUDA 0\nMUSUBI_OK\n", "", std::nullopt, ProbeReady{}},
      {"musubi missing", true, "TORCH_OK 2.5\nCUDA 0\n", "", std::nullopt, ProbeMusubiMissing{}},
      {"one-digit sm ignored, compute counted", true,
       "TORCH_OK 2.5\nCUDA 1\nCAP 10 0\nARCHS sm_9 compute_90\nMUSUBI_OK\n", "", "NVIDIA",
       ProbeCardNewerThanBuild{10, 9}},
      {"a card inside the build", true, std::string("TORCH_OK 2.5\nCUDA 1\nCAP 8 6\n") + kArchs + "MUSUBI_OK\n", "",
       "NVIDIA", ProbeReady{}},
      {"import error", false, "", "Traceback\nModuleNotFoundError: No module named 'torch'\n  \n", "NVIDIA",
       ProbeTorchBroken{"ModuleNotFoundError: No module named 'torch'"}},
      {"exit 0 without TORCH_OK", true, "CUDA 1\n", "", std::nullopt, ProbeTorchBroken{"no detail from python"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_trainer_probe(c.ok, c.out, c.err, c.vendor).outcome, c.expected) << c.name;
  }
}

TEST(TrainerProbeReadTest, MemoryAndCapabilityComeFromTheFirstLines) {
  auto probe = read_trainer_probe(true, "TORCH_OK 2\nCUDA 1\nCAP 8 9\nVRAM_MIB 24564\nCAP 9 0\nVRAM_MIB 1\n", "",
                                  "NVIDIA");
  EXPECT_EQ(probe.vram_mib, 24564u);
  EXPECT_EQ(probe.capability, (std::pair<uint32_t, uint32_t>{8, 9}));
  auto broken = read_trainer_probe(false, "VRAM_MIB lots\nCAP x 1\n", "", std::nullopt);
  EXPECT_EQ(broken.vram_mib, std::nullopt);
  EXPECT_EQ(broken.capability, std::nullopt);
}

TEST(TrainerProbeTextTest, OutcomeSentencesNameTheNumbers) {
  EXPECT_EQ(probe_outcome_text(ProbeReady{}), "");
  EXPECT_NE(probe_outcome_text(ProbeCardNewerThanBuild{12, 9})
                .find("(compute capability 12.x, the build stops at 9.x)"),
            std::string::npos);
  EXPECT_TRUE(probe_outcome_text(ProbeCardOlderThanBuild{std::nullopt, 6, 1, 7})
                  .starts_with("This GPU has compute capability 6.1, and this PyTorch build's kernels start at 7.0"));
  EXPECT_TRUE(probe_outcome_text(ProbeCardOlderThanBuild{"GTX 1080", 6, 1, 7}).starts_with("GTX 1080 has"));
}

TEST(TrainerTextsTest, RefusalsAndFailureTexts) {
  EXPECT_TRUE(compute_capability_floor_text(7, 5, "RTX 2080").value_or("").starts_with(
      "RTX 2080 has compute capability 7.5. Local character training needs at least compute capability 8.0:"));
  EXPECT_EQ(compute_capability_floor_text(8, 0, "A100"), std::nullopt);

  const uint64_t gib = 1ULL << 30;
  auto low = low_disk_space_text("/mnt/t", static_cast<uint64_t>(9.96 * gib), 10);
  ASSERT_TRUE(low);
  EXPECT_TRUE(low->starts_with("The drive holding the trainer folder (/mnt/t) has 10.0 GB free and the trainer "
                               "setup needs about 10 GB before anything is downloaded"));
  EXPECT_EQ(low_disk_space_text("/mnt/t", 10 * gib, 10), std::nullopt);

  EXPECT_EQ(last_log_lines("a\nMoving to /tmp/x\nb\n\nc\n"), "a | b | c");
  EXPECT_EQ(last_log_lines("x\na\nRemoving file or directory y\nb\nc"), "a | b | c");
  EXPECT_EQ(last_log_lines(""), "no detail in the log");

  auto disk = trainer_failure_text("  ", "advice", "pip failed\nOSError: [ERRNO 28] No space left");
  EXPECT_TRUE(disk.starts_with("The drive ran out of room.")) << disk;
  EXPECT_TRUE(disk.ends_with(" Last steps: pip failed | OSError: [ERRNO 28] No space left")) << disk;
  EXPECT_EQ(trainer_failure_text("Head.", "Try again.", "something odd"), "Head. Try again. Last steps: something odd");

  EXPECT_TRUE(is_complete_trainer_message("… Velto AI finds it on its own."));
  EXPECT_TRUE(is_complete_trainer_message(*low));
  EXPECT_FALSE(is_complete_trainer_message(*compute_capability_floor_text(7, 5, "x")));
}

// The real check script in a real venv with the torch stand-in.
class TrainerProbeRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = env_.root() / "trainer";
    python_ = make_venv(root_ / "venv");
  }
  void add_musubi() { write_file(site_packages(root_ / "venv") / "musubi_tuner" / "__init__.py", ""); }

  test::TempEnv env_;
  fs::path root_;
  fs::path python_;
};

TEST_F(TrainerProbeRunTest, OneRowPerOutcome) {
  struct Case {
    const char* name;
    std::string answer;
    json card;
    bool musubi;
    std::optional<std::string> vendor;
    TrainerProbeOutcome expected;
    std::optional<uint64_t> vram;
  };
  const json archs = json::array({"sm_50", "sm_60", "sm_70", "sm_75", "sm_80", "sm_86", "sm_90"});
  const Case cases[] = {
      {"ready", "cuda", {{"capability", {8, 6}}, {"archs", archs}, {"vram_mib", 24576}, {"name", "RTX 3090"}}, true,
       "NVIDIA", ProbeReady{}, 24576},
      {"musubi missing", "cuda", {{"capability", {8, 6}}, {"archs", archs}, {"vram_mib", 8188}}, false, "NVIDIA",
       ProbeMusubiMissing{}, 8188},
      {"newer card", "cuda", {{"capability", {12, 0}}, {"archs", archs}}, true, "NVIDIA",
       ProbeCardNewerThanBuild{12, 9}, 0},
      {"older card", "cuda", {{"capability", {6, 1}}, {"archs", {"sm_70", "sm_80"}}, {"name", "GTX 1080"}}, true,
       "NVIDIA", ProbeCardOlderThanBuild{"GTX 1080", 6, 1, 7}, 0},
      {"no usable gpu", "none", json(), true, "NVIDIA", ProbeNoUsableGpu{"NVIDIA"}, std::nullopt},
      {"processor only machine", "none", json(), true, std::nullopt, ProbeReady{}, std::nullopt},
      {"torch raises at import", "cuda", {{"raise_at", "import"}, {"error", "ImportError"}, {"message", "libcudart"}},
       true, "NVIDIA", ProbeTorchBroken{"ImportError: libcudart"}, std::nullopt},
  };
  for (const auto& c : cases) {
    fs::remove_all(site_packages(root_ / "venv") / "musubi_tuner");
    fs::remove(site_packages(root_ / "venv") / "torch" / "card.json");
    if (c.musubi) add_musubi();
    add_torch(root_ / "venv", c.answer, c.card);
    auto probe = probe_trainer_env(root_, python_, c.vendor, std::nullopt, "first check");
    EXPECT_EQ(probe.outcome, c.expected) << c.name << ": " << probe_outcome_text(probe.outcome);
    EXPECT_EQ(probe.vram_mib, c.vram) << c.name;
  }
}

TEST_F(TrainerProbeRunTest, AMissingInterpreterAndAHangingImportAreTorchBroken) {
  auto missing = probe_trainer_env(root_, root_ / "nowhere" / "python", "NVIDIA", std::nullopt, "after setup");
  ASSERT_TRUE(std::holds_alternative<ProbeTorchBroken>(missing.outcome));
  EXPECT_TRUE(std::get<ProbeTorchBroken>(missing.outcome).detail.starts_with(
      "could not run the trainer python (after setup): "));

  add_torch(root_ / "venv", "hang");
  auto start = std::chrono::steady_clock::now();
  auto hung = probe_trainer_env(root_, python_, "NVIDIA", std::nullopt, "first check", 2000ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_EQ(hung.outcome, TrainerProbeOutcome(ProbeTorchBroken{"the environment check did not finish within 2 seconds"}));
}

}  // namespace
}  // namespace velto::training
