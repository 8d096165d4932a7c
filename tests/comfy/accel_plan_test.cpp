// The acceleration decision against a real venv whose tiny torch answers as
// the fixture says, and an nvidia-smi stand-in on PATH.
#include <gtest/gtest.h>

#include "comfy/accel_plan.h"
#include "comfy_test_fixture.h"
#include "app/app_state.h"

namespace velto::comfy {
using namespace velto::app;
namespace {

namespace fs = std::filesystem;
using test::comfy::Env;

// Compared with plan.cpu_reason as a whole string, so a changed word in the product text has to be
// changed here too.
const std::string kForceCpuReason =
    "ComfyUI GPU is set to Force CPU, so ComfyUI starts with --cpu. Set it back to Auto in Settings > Hardware to use "
    "the card again.";
const std::string kSilentReason =
    "The GPU probe in this ComfyUI environment did not answer, so ComfyUI starts with --cpu for this start and the "
    "probe runs again next time.";
const std::string kNoGpuReason =
    "The PyTorch in this ComfyUI environment reports no usable GPU, so ComfyUI starts with --cpu. Reinstall the "
    "ComfyUI environment from Settings > ComfyUI to rebuild PyTorch for the card Velto AI detects.";

// gtest builds a new fixture object for each test, so each one begins with a fresh AppState and no
// kept probe answers. The probe limits live outside that object, which is why they are saved
// before a test and put back after it.
class Accel : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = comfy_probe_limits();
    ComfyProbeLimits quick = saved_;
    // Room for a slow start on a loaded machine; the hang case shortens it.
    quick.poll = std::chrono::milliseconds(20);
    // 500 polls of 20 ms give a probe about ten seconds to answer.
    quick.torch_polls = 500;
    quick.flash_polls = 500;
    quick.nvidia_smi = std::chrono::milliseconds(2000);
    set_comfy_probe_limits(quick);
  }
  void TearDown() override { set_comfy_probe_limits(saved_); }

  // Declared before the state, so it is destroyed after it.
  Env env;
  app::AppState state{app::AppStateInit{}};
  ComfyProbeLimits saved_;
};

TEST_F(Accel, ModeParsing) {
  EXPECT_EQ(parse_comfy_gpu_mode(" GPU "), ComfyGpuMode::kForceGpu);
  EXPECT_EQ(parse_comfy_gpu_mode("cpu"), ComfyGpuMode::kForceCpu);
  // The whole word has to match: "gpu0" falls back to Auto instead of being read as "gpu". Unknown
  // and empty text also mean Auto, with no error.
  for (const char* text : {"Auto", "", "gpu0"}) EXPECT_EQ(parse_comfy_gpu_mode(text), ComfyGpuMode::kAuto) << text;
}

TEST_F(Accel, DecisionTable) {
  struct Case {
    const char* name;
    std::string mode;
    std::string smi;     // ok, fail, hang
    std::string torch;   // cuda, xpu, none, silent
    bool use_cpu;
    std::optional<std::string> reason;
    bool probed_torch;
    bool warning;
  };
  // Force CPU and a working nvidia-smi in Auto both settle the matter before PyTorch is asked. The
  // fourth row shows it: torch would say "none", yet the card is used and the probe count stays 0.
  // Force GPU does ask, but a "none" there gives a warning and not --cpu.
  const Case cases[] = {
      {"force cpu on a working card", "cpu", "ok", "cuda", true, kForceCpuReason, false, false},
      {"force gpu without a card", "gpu", "fail", "none", false, std::nullopt, true, true},
      {"force gpu with cuda", "gpu", "fail", "cuda", false, std::nullopt, true, false},
      {"auto with working nvidia-smi", "auto", "ok", "none", false, std::nullopt, false, false},
      {"auto, smi exits 9, xpu", "auto", "fail", "xpu", false, std::nullopt, true, false},
      {"auto, smi exits 9, no card", "auto", "fail", "none", true, kNoGpuReason, true, false},
      {"auto, smi hangs, silent probe", "auto", "hang", "silent", true, kNoGpuReason, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own venv, for example venv-autofailxpu, because answers are kept per
    // interpreter path and a shared path would let one row answer for the next.
    auto venv = env.root() / (std::string("venv-") + c.mode + c.smi + c.torch);
    auto python = test::comfy::make_venv(venv);
    auto torch = test::comfy::add_torch(venv, c.torch);
    env.set("NVIDIA_SMI_STANDIN", c.smi);
    state.comfy_gpu_mode.set(c.mode);
    AccelPlan plan = plan_comfy_acceleration(state, python.string());
    EXPECT_EQ(plan.use_cpu, c.use_cpu);
    EXPECT_EQ(plan.cpu_reason, c.reason);
    EXPECT_EQ(test::comfy::probe_count(torch) > 0, c.probed_torch);
    EXPECT_EQ(plan.gpu_warning.has_value(), c.warning);
    // Planning also records its choice in the state, which is where the GPU status command reads
    // startedCpu from.
    EXPECT_EQ(state.comfy_started_cpu.snapshot(), c.use_cpu);
    if (plan.gpu_warning) {
      EXPECT_TRUE(plan.gpu_warning->starts_with("[Velto AI] ComfyUI GPU is set to Force GPU"));
    }
  }
}

TEST_F(Accel, EmptyInterpreterInAutoStartsOnTheProcessorWithoutProbing) {
  auto decision = decide_comfy_cpu(state, "", ComfyGpuMode::kAuto);
  EXPECT_TRUE(decision.use_cpu);
  EXPECT_EQ(decision.probe, TorchProbe::kNoAnswer);
  // The reason is built from the decision's own fields, so this also checks that the two functions
  // fit together.
  EXPECT_EQ(comfy_cpu_reason(ComfyGpuMode::kAuto, decision.nvidia_smi_failed, decision.probe), kSilentReason);
}

TEST_F(Accel, AnswersAreCachedAndAHangingProbeIsNot) {
  auto venv = env.root() / "venv";
  auto python = test::comfy::make_venv(venv).string();
  auto torch = test::comfy::add_torch(venv, "hang");
  ComfyProbeLimits short_limits = comfy_probe_limits();
  // 50 polls of 20 ms end the hanging probe after about one second instead of ten.
  short_limits.torch_polls = 50;
  set_comfy_probe_limits(short_limits);
  EXPECT_EQ(probe_torch_gpu(state, python), TorchProbe::kNoAnswer);
  // The longer limit returns before the next probe, which has to start an interpreter and get a
  // real answer from it.
  short_limits.torch_polls = 500;
  set_comfy_probe_limits(short_limits);
  EXPECT_TRUE(state.comfy_gpu_probe_cache.lock()->empty());
  // The answer changes in place under the same interpreter path. Had the hang been cached for that
  // path, the next call would still say kNoAnswer.
  test::comfy::write_file(torch / "answer.txt", "cuda");
  EXPECT_EQ(probe_torch_gpu(state, python), TorchProbe::kGpu);
  EXPECT_EQ(probe_torch_gpu(state, python), TorchProbe::kGpu);
  EXPECT_EQ(test::comfy::probe_count(torch), 2);  // the hang, then one answer that was kept
}

TEST_F(Accel, FlashAttentionFollowsTheImport) {
  auto with = env.root() / "with";
  auto python_with = test::comfy::make_venv(with).string();
  test::comfy::add_flash_attn(with);
  auto without = env.root() / "without";
  auto python_without = test::comfy::make_venv(without).string();
  // With nvidia-smi working in Auto the plan needs no PyTorch answer, so neither venv is given a
  // torch.
  env.set("NVIDIA_SMI_STANDIN", "ok");
  state.comfy_gpu_mode.set("auto");
  EXPECT_TRUE(plan_comfy_acceleration(state, python_with).use_flash_attention);
  EXPECT_FALSE(plan_comfy_acceleration(state, python_without).use_flash_attention);
  // A mode change empties the PyTorch answers only; flash attention stays known.
  std::filesystem::remove_all(test::comfy::site_packages(with) / "flash_attn");
  // With the package gone from disk a new import would fail, so true can come only from the answer
  // kept by the first plan above.
  EXPECT_TRUE(probe_flash_attn(state, python_with));
}

}  // namespace
}  // namespace velto::comfy
