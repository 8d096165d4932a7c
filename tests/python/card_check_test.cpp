// The card answer check and ComfyUI's start check, in a real venv holding the
// torch stand-in (its card.json chooses the card) and a ComfyUI folder of the
// main.py stand-in.
#include <gtest/gtest.h>

#include "python/card_check.h"
#include "python/python_fixture.h"

namespace velto::python {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::python::PyEnv;

// Both tails begin with a space because they are appended directly to a finished sentence.
constexpr const char* kForceCpu =
    " Settings, Hardware, ComfyUI GPU set to Force CPU renders on the processor in the meantime.";
// Expected below only for gfx1200 and gfx1201 devices; the gfx1030 case ends without it.
constexpr const char* kRx9000 =
    " Do not set HSA_OVERRIDE_GFX_VERSION on an RX 9000 card. It hands RDNA 3 code to an RDNA 4 chip, and the one "
    "report of it on this card ended in a hard reset.";

// One venv is shared by the whole suite, while each run replaces the torch package inside it and
// gets a ComfyUI folder of its own. The tests therefore must not run at the same time within one
// process.
class CardAndStartChecks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The folder has to be set first, because the venv is created inside it.
    folder_ = new fs::path(test::make_temp_dir("kh-card"));
    python_ = new fs::path(test::comfy::make_venv(*folder_ / "venv"));
  }
  static void TearDownTestSuite() {
    // With an error code, remove_all reports a failed delete there instead of throwing out of the
    // teardown.
    std::error_code ignored;
    fs::remove_all(*folder_, ignored);
    delete folder_;
    delete python_;
  }

  // What one run leaves behind: the check's result, its log lines and the record written by
  // main.py. The record is null when main.py never ran.
  struct Outcome {
    core::Status status;
    std::vector<std::string> log;
    json record;
  };
  // `card` decides what torch reports and where it fails, `plan` steers how main.py behaves, and
  // `with_main` set to false deletes main.py before the check starts.
  Outcome run(const json& card, const std::string& answer, const json& plan = json::object(), bool with_main = true) {
    // The package of the previous case goes first, so nothing of an earlier card can carry over
    // into this one.
    fs::remove_all(test::comfy::site_packages(*folder_ / "venv") / "torch");
    test::comfy::add_torch(*folder_ / "venv", answer, card);
    // A new folder for each run keeps a record from an earlier case from being taken for this
    // one's.
    fs::path comfy = env.root() / ("comfy-" + std::to_string(++runs));
    test::comfy::make_comfy_folder(comfy, plan);
    if (!with_main) fs::remove(comfy / "main.py");
    auto log = core::make_shared_guarded(core::default_install_status());
    std::atomic<bool> cancel{false};
    CheckContext context{log, cancel, 60s};
    // The checks run while this object is being initialised, so the log and the record can only be
    // filled in afterwards.
    Outcome outcome{run_card_and_start_checks(python_->string(), comfy, context), {}, {}};
    outcome.log = log->snapshot().logs;
    outcome.record = test::comfy::read_json(comfy / "standin-record.json");
    return outcome;
  }

  PyEnv env;
  int runs = 0;
  static fs::path* folder_;
  static fs::path* python_;
};
fs::path* CardAndStartChecks::folder_ = nullptr;
fs::path* CardAndStartChecks::python_ = nullptr;

// Each case has to stop at the card stage, before ComfyUI is started. The headline appears only
// where torch found the card and a later call raised an error; a crash, a failed import and a
// missing architecture have texts of their own.
TEST_F(CardAndStartChecks, FailingFirstCallIsExplained) {
  const std::string headline = "torch found the card and then the first call to it failed.\n\n";
  struct Case {
    const char* name;
    // `raise_at` names the step at which torch raises the given message, and `crash_at` the step
    // at which the child dies without one. Device and architecture names are compared by the part
    // before the first colon: gfx1201:sramecc+:xnack- is treated as gfx1201, and a build listing
    // gfx1201:xnack- does carry that card.
    json card;
    // The NVIDIA card has no gfx name, so only the headline and the error are expected, without
    // architecture advice. Its message holds two spaces after the colon and comes out with one.
    std::string expected;
  } cases[] = {
      {"no code for an RX 9000 card",
       {{"available", true}, {"device", "gfx1201:sramecc+:xnack-"}, {"archs", {"gfx1100", "gfx1030"}},
        {"raise_at", "compute"}, {"message", "HIP error: no kernel image is available for execution on the device"}},
       headline + "RuntimeError: HIP error: no kernel image is available for execution on the device\n\n" +
           "Your card reports itself as gfx1201 and this PyTorch build carries gfx1100, gfx1030 and not gfx1201. "
           "That is what this error means: the build has no code for this card. The ROCm index that carries RDNA "
           "and CDNA targets is https://download.pytorch.org/whl/rocm7.2." +
           kRx9000 + kForceCpu},
      {"HIP launch error on the broken ROCm build",
       {{"available", true}, {"device", "gfx1201"}, {"archs", {"gfx1201:xnack-", "gfx1100"}},
        {"version", "2.10.0+rocm7.12.0"}, {"raise_at", "allocate"}, {"message", "HIPERRORINVALIDVALUE on launch"}},
       headline + "RuntimeError: HIPERRORINVALIDVALUE on launch\n\n" +
           "Your card reports itself as gfx1201 and this PyTorch build does carry it (gfx1201:xnack-, gfx1100), so a "
           "missing architecture is not the reason. This error is not a missing architecture. HIP returns it for a "
           "bad launch, and on RDNA 4 it has also come from a kernel that exists and is empty. Two things have fixed "
           "exactly this on an RX 9070 XT: start ComfyUI with --disable-smart-memory, and leave the attention "
           "setting on the PyTorch one rather than split attention. The build installed here is torch "
           "2.10.0+rocm7.12.0, and ROCm 7.12 ships a kernel for gfx1201 that is registered and empty (ROCm/TheRock "
           "issue 5284). torch 2.11.0+rocm7.13.0 is the first build without it." +
           kRx9000 + kForceCpu},
      {"an older card whose build lists nothing",
       {{"available", true}, {"device", "gfx1030"}, {"raise_at", "compute"}, {"message", "out of memory"}},
       headline + "RuntimeError: out of memory\n\nYour card reports itself as gfx1030 and this PyTorch build does "
                  "not say which architectures it carries." + kForceCpu},
      {"an NVIDIA card",
       {{"available", true}, {"name", "NVIDIA GeForce RTX 4090"}, {"raise_at", "allocate"},
        {"message", "CUDA error:  no kernel image is available"}},
       headline + "RuntimeError: CUDA error: no kernel image is available"},
      {"a crash before the end",
       {{"available", true}, {"device", "gfx1100"}, {"crash_at", "compute"}},
       "The check that the card really works did not finish, so Velto AI cannot say this environment starts. Run "
       "Repair environment again, and if it stops here a second time, send the log from this panel."},
      {"torch does not import",
       {{"raise_at", "import"}, {"error", "ImportError"}, {"message", "libtorch_cpu.so: cannot open shared object"}},
       "torch is installed but will not import, so ComfyUI cannot start.\n\nImportError: libtorch_cpu.so: cannot open "
       "shared object"},
      {"one tensor ran on a card the build does not carry",
       {{"available", true}, {"device", "gfx1200"}, {"archs", {"gfx1100"}}},
       "Your card reports itself as gfx1200 and this PyTorch build carries gfx1100 and not gfx1200. One tensor "
       "reached the card anyway, but a render needs kernels this build does not have. The ROCm index that carries "
       "them is https://download.pytorch.org/whl/rocm7.2." +
           std::string(kRx9000)},
  };
  // The last case raises nothing at all. It fails because gfx1200 is not among the build's
  // architectures, even though the single tensor worked.
  for (const auto& c : cases) {
    auto outcome = run(c.card, "cuda");
    ASSERT_FALSE(outcome.status) << c.name;
    EXPECT_EQ(outcome.status.error().message, c.expected) << c.name;
    EXPECT_TRUE(outcome.record.is_null()) << c.name << ": ComfyUI was started";
  }
}

TEST_F(CardAndStartChecks, StartCheckOutcomes) {
  // A missing card is not a failure: the check goes on and starts ComfyUI in processor mode.
  json cpu = {{"available", false}};
  // The build lists the device's own architecture, so this card passes the comparison that stops
  // the gfx1200 case above.
  json card = {{"available", true}, {"device", "gfx1100"}, {"archs", {"gfx1100"}}, {"version", "2.5.0+rocm6.2"}};
  struct Case {
    const char* name;
    json card;
    json plan;
    bool with_main;
    // No value means the check must succeed; otherwise this is the complete error message. The
    // empty text belongs to the missing main.py, whose message contains a folder path that changes
    // and is checked by its beginning and end instead.
    std::optional<std::string> failure;
    std::vector<std::string> lines;
    // Whether ComfyUI must be started with --cpu, which follows from torch reporting no card. It
    // is not looked at when main.py is gone.
    bool cpu_flag;
  } cases[] = {
      {"no card: processor mode", cpu, json::object(), true, std::nullopt,
       {"Checking that the card really answers...",
        "torch reports no usable card; ComfyUI will run on the processor.",
        "torch in this environment reports no usable card, so ComfyUI will render on the processor. That is slow but "
        "it works.",
        "Running ComfyUI's own start check. This takes a minute.", "ComfyUI starts."},
       true},
      {"a card that answers", card, json::object(), true, std::nullopt,
       {"torch reports a usable card.", "Putting a tensor on the card...", "Running one operation on the card...",
        "The card answered and ran one operation (torch 2.5.0+rocm6.2).", "ComfyUI starts."},
       false},
      {"a ComfyUI without the option", cpu, {{"quick_test", "unknown"}}, true, std::nullopt,
       {"This ComfyUI does not know --quick-test-for-ci, so Velto AI could not run its start check. Start ComfyUI "
        "from Settings to see whether it comes up.",
        "ComfyUI starts."},
       true},
      {"a ComfyUI that fails", cpu, {{"quick_test", "traceback"}}, true,
       "The packages are all there, and ComfyUI still does not start.\n\nRuntimeError: Found no NVIDIA driver on your "
       "system.",
       {}, true},
      {"main.py gone", cpu, json::object(), false, "", {}, false},
  };
  for (const auto& c : cases) {
    auto outcome = run(c.card, "none", c.plan, c.with_main);
    if (c.failure) {
      ASSERT_FALSE(outcome.status) << c.name;
      if (c.with_main) {
        EXPECT_EQ(outcome.status.error().message, *c.failure) << c.name;
      } else {
        EXPECT_TRUE(outcome.status.error().message.starts_with("main.py is gone from ")) << c.name;
        EXPECT_TRUE(outcome.status.error().message.ends_with(", so there is nothing to start.")) << c.name;
      }
    } else {
      ASSERT_TRUE(outcome.status) << c.name << ": " << outcome.status.error().message;
    }
    // Each search resumes where the previous line was found, so the expected lines must appear in
    // this order while other lines may stand between them.
    auto at = outcome.log.begin();
    for (const auto& line : c.lines) {
      at = std::find(at, outcome.log.end(), line);
      ASSERT_NE(at, outcome.log.end()) << c.name << ": " << line;
    }
    if (c.with_main && !outcome.record.is_null()) {
      auto argv = outcome.record["argv"].get<std::vector<std::string>>();
      // A plan without the key yields an empty text, so the option is expected there and in the
      // traceback case. For "unknown" the recorded start must be one without it.
      EXPECT_EQ(std::ranges::find(argv, "--quick-test-for-ci") != argv.end(), c.plan.value("quick_test", "") != "unknown")
          << c.name;
      EXPECT_EQ(std::ranges::find(argv, "--cpu") != argv.end(), c.cpu_flag) << c.name;
    }
  }
}

TEST(CardOutput, ReadingRules) {
  // For RUN_TORCH and RUN_ARCHS the last line wins, so 2.0 replaces 1.0 and "gfx1 gfx2" replaces
  // "a b". Outer and doubled spaces are ignored, and "None" or an empty value leaves the field
  // unset.
  auto output = read_card_output(
      "RUN_VENV 1\nRUN_TORCH 1.0\n  RUN_TORCH 2.0  \nRUN_HIP None\nRUN_AVAILABLE 1\nRUN_ARCHS a b\nRUN_ARCHS  gfx1 "
      "gfx2 \nRUN_DEVICE \nRUN_FAIL device :: first  \nRUN_FAIL later :: second\nRUN_DONE\nshort\n");
  EXPECT_EQ(output.torch_version, "2.0");
  EXPECT_FALSE(output.hip_version);
  EXPECT_TRUE(output.available);
  EXPECT_TRUE(output.done);
  EXPECT_EQ(output.archs, (std::vector<std::string>{"gfx1", "gfx2"}));
  EXPECT_FALSE(output.device);
  // Failures go the other way round: the first RUN_FAIL is kept, since "later" does not replace
  // "device". The " :: " separates the stage from the reason.
  EXPECT_EQ(output.fail_stage, "device");
  EXPECT_EQ(output.fail_reason, "first");
  // Without a separator the whole text becomes the stage and the reason stays empty. Only "1" is
  // shown to mean available; "yes" does not.
  auto bare = read_card_output("RUN_FAIL stage only\nRUN_AVAILABLE yes");
  EXPECT_EQ(bare.fail_stage, "stage only");
  EXPECT_EQ(bare.fail_reason, "");
  EXPECT_FALSE(bare.available);
  // The name is cut at the colon and trimmed. A bare "gfx" is accepted, so the beginning decides
  // and no number has to follow.
  EXPECT_EQ(gfx_arch_of(" gfx90a : sramecc+"), "gfx90a");
  EXPECT_EQ(gfx_arch_of("gfx"), "gfx");
  EXPECT_FALSE(gfx_arch_of("NVIDIA GeForce"));
  EXPECT_FALSE(gfx_arch_of(""));
}

}  // namespace
}  // namespace velto::python
