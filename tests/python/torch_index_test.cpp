// The PyTorch wheel source choice, with an nvidia-smi stand-in on PATH and
// the stand-in index answering per channel.
#include <gtest/gtest.h>

#include "comfy/torch_index.h"
#include "process/installer_registry.h"
#include "python/pip_runner.h"
#include "python/python_command.h"
#include "python/venv_create.h"
#include "python/run_with_timeout.h"
#include "python/python_fixture.h"

namespace velto::comfy {
namespace {

namespace fs = std::filesystem;
using test::python::fake_program;
using test::python::make_wheels;
using test::python::PyEnv;
using test::python::PypiStandin;

// Runs the choice of PyTorch wheel source against a local index and a scripted nvidia-smi, then
// checks the address, the message and the pip arguments it yields. sources_for replaces the card
// list, both index addresses and the probe limit, so the scripted channels decide the outcome.
// PyEnv has to exist first, because the fake program and the wheels folder live under its root.
// The last test goes further and installs the chosen build into a real environment.
void install_nvidia_smi(PyEnv& env, const std::optional<std::string>& caps, bool fails = false) {
  // The previous case's script goes first, so a case without caps leaves no nvidia-smi in the
  // private bin folder. Removing a path that does not exist is no error.
  fs::remove(env.bin() / "nvidia-smi");
  if (!caps) return;
  // Any other first argument exits 9, so a changed query shows up as a failed probe. With `fails`,
  // the second exit comes before printf and nothing is printed.
  fake_program(env.bin() / "nvidia-smi",
               std::string("[ \"$1\" = \"--query-gpu=compute_cap\" ] || exit 9\n") + (fails ? "exit 9\n" : "") +
                   "printf '%s\\n' \"$NVIDIA_SMI_CAPS\"\n");
  env.set("NVIDIA_SMI_CAPS", *caps);
}

TorchIndexSources sources_for(const PypiStandin& index, engine::GpuVendorSummary cards) {
  TorchIndexSources sources;
  // The cards are captured by value because the callback outlives this function's parameter.
  sources.vendors = [cards] { return cards; };
  sources.pytorch_index = index.base();
  sources.amd_index = index.base() + "/amd";
  sources.probe_limit = std::chrono::milliseconds(1500);
  return sources;
}

TEST(NvidiaComputeCapability, ReadsTheHighestCard) {
  PyEnv env;
  // "8.6\n12.0" must give 12.0, which a comparison as text would get wrong, since "8.6" sorts
  // after "12.0". A bare "9" reads as 9.0, and the "N/A" line before 6.1 is skipped.
  struct Case {
    std::optional<std::string> caps;
    bool fails;
    std::optional<python::ComputeCapability> expected;
  } cases[] = {
      {"8.6\n12.0", false, python::ComputeCapability{12, 0}},
      {"7.5", false, python::ComputeCapability{7, 5}},
      {"9", false, python::ComputeCapability{9, 0}},
      {"N/A\n6.1", false, python::ComputeCapability{6, 1}},
      {"N/A", false, std::nullopt},
      {"8.6", true, std::nullopt},
      {std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    install_nvidia_smi(env, c.caps, c.fails);
    EXPECT_EQ(nvidia_compute_capability(), c.expected) << c.caps.value_or("absent");
  }
}

TEST(ChooseTorchIndex, NvidiaChannelsFollowTheComputeCapability) {
  PyEnv env;
  fs::path wheels = env.root() / "wheels";
  fs::create_directories(wheels);
  // With cu130 and cu128 both out, 7.5 moves on to cu126, while 12.0 stays on cu128 although that
  // channel stalls.
  PypiStandin index(wheels, {{"channels", {{"/whl/cu130", "404"}, {"/whl/cu128", "stall"}}}});
  struct Case {
    std::optional<std::string> caps;
    std::string channel;
    // The Turing border lies above 7.0 and no higher than 7.5: the first gets the "below Turing"
    // text, the second the plain one.
    std::string message_start;
  } cases[] = {
      {"8.6\n12.0", "cu128", "NVIDIA Blackwell GPU detected (compute capability 12.0), installing CUDA PyTorch."},
      {"7.5", "cu126", "NVIDIA GPU detected (compute capability 7.5), installing CUDA PyTorch."},
      {"7.0", "cu126", "NVIDIA GPU detected (compute capability 7.0, below Turing)"},
      {"6.1", "cu126", "NVIDIA GPU detected (compute capability 6.1, below Turing)"},
      {"9", "cu126", "NVIDIA GPU detected (compute capability 9.0), installing CUDA PyTorch."},
      {std::nullopt, "cu126", "NVIDIA GPU detected (the compute capability probe stayed silent)"},
  };
  for (const auto& c : cases) {
    install_nvidia_smi(env, c.caps);
    // Both vendors are reported present, so these cases also show that NVIDIA wins over an AMD
    // card.
    auto choice = choose_torch_index(sources_for(index, {true, true, {"AMD Radeon RX 7900 XTX"}}));
    std::string address = index.base() + "/whl/" + c.channel;
    EXPECT_EQ(choice.index_address, address) << c.caps.value_or("absent");
    EXPECT_TRUE(choice.message.starts_with(c.message_start)) << choice.message;
    EXPECT_TRUE(choice.message.ends_with(" (" + address + ")")) << choice.message;
    std::vector<std::string> args = {"-m", "pip", "install", "--progress-bar", "off", "--no-input", "torch",
                                     "torchvision", "torchaudio", "--index-url", address};
    EXPECT_EQ(choice.pip_args, args);
  }
}

TEST(ChooseTorchIndex, NoChannelAnsweringTakesTheLastCandidate) {
  PyEnv env;
  install_nvidia_smi(env, "8.6");
  fs::path wheels = env.root() / "wheels";
  fs::create_directories(wheels);
  PypiStandin index(wheels, {{"channels", {{"/whl", "404"}}}});
  auto choice = choose_torch_index(sources_for(index, {true, false, {}}));
  EXPECT_EQ(choice.index_address, index.base() + "/whl/cu126");
  // The address is the last argument, so its option is the one before it.
  EXPECT_EQ(choice.pip_args.end()[-2], "--index-url");
}

TEST(ChooseTorchIndex, AmdOnLinuxTakesARocmChannelOrTheProcessorBuild) {
  PyEnv env;
  fs::path wheels = env.root() / "wheels";
  fs::create_directories(wheels);
  engine::GpuVendorSummary amd{false, true, {"AMD Radeon RX 6800 XT"}};
  {
    // The block ends this server before the next one starts with a different script.
    PypiStandin index(wheels, {{"channels", {{"/whl/rocm7.2", "404"}}}});
    auto choice = choose_torch_index(sources_for(index, amd));
    EXPECT_EQ(choice.index_address, index.base() + "/whl/rocm7.1");
    EXPECT_EQ(choice.message,
              "AMD GPU detected, installing the ROCm build of PyTorch for Linux. (" + index.base() + "/whl/rocm7.1)");
  }
  {
    // With the three ROCm channels out, the choice falls to the processor build and the message
    // gives the reason.
    PypiStandin index(wheels,
                      {{"channels", {{"/whl/rocm7.2", "404"}, {"/whl/rocm7.1", "404"}, {"/whl/rocm6.4", "stall"}}}});
    auto choice = choose_torch_index(sources_for(index, amd));
    EXPECT_EQ(choice.index_address, index.base() + "/whl/cpu");
    EXPECT_TRUE(choice.message.starts_with(
        "AMD's ROCm channels for Linux did not answer, installing the processor build of PyTorch. ("));
  }
}

TEST(ChooseTorchIndex, ProcessorBuildWithAndWithoutTheCpuChannel) {
  PyEnv env;
  fs::path wheels = env.root() / "wheels";
  fs::create_directories(wheels);
  {
    PypiStandin index(wheels);
    auto choice = choose_torch_index(sources_for(index, {}));
    EXPECT_EQ(choice.message,
              "No GPU detected, installing the processor build of PyTorch. (" + index.base() + "/whl/cpu)");
    EXPECT_EQ(choice.pip_args.back(), index.base() + "/whl/cpu");
  }
  // Without an answer from the cpu channel no index is named: the message loses its bracketed
  // address and the pip arguments end with the last package.
  PypiStandin index(wheels, {{"channels", {{"/whl/cpu", "stall"}}}});
  auto sources = sources_for(index, {});
  sources.probe_limit = std::chrono::milliseconds(300);
  auto choice = choose_torch_index(sources);
  EXPECT_EQ(choice.message, "No GPU detected, installing the processor build of PyTorch.");
  EXPECT_EQ(choice.index_address, std::nullopt);
  EXPECT_EQ(choice.pip_args.back(), "torchaudio");
}

TEST(RdnaRule, PassesRx7000AndRx9000) {
  // "RX7600" passes without a space, "XRX 7900" fails because RX must start a word, and "RX 12345
  // then RX 7800" passes because the search goes on after a number that does not fit.
  std::pair<const char*, bool> cases[] = {
      {"AMD Radeon RX 7900 XTX", true}, {"AMD Radeon RX 9070 XT", true},  {"AMD Radeon RX 6800 XT", false},
      {"AMD Radeon RX 580", false},     {"AMD Radeon(TM) Graphics", false}, {"Radeon RX7600", true},
      {"Radeon XRX 7900", false},       {"RX 12345 then RX 7800", true},
  };
  for (const auto& [name, passes] : cases) EXPECT_EQ(python::passes_rdna_rule(name), passes) << name;
}

TEST(WindowsAmdChoice, KeepsItsTexts) {
  auto supported = finish_torch_choice(windows_amd_choice({"AMD Radeon RX 7900 XTX"}, true, "https://amd.example"));
  EXPECT_EQ(supported.index_address, "https://amd.example/rocm/whl-multi-arch/");
  EXPECT_EQ(supported.packages[0], "torch[device-all]");
  EXPECT_TRUE(supported.message.starts_with("AMD GPU detected. Installing AMD's own ROCm build"));
  auto silent = windows_amd_choice({"AMD Radeon RX 7900 XTX"}, false, "https://amd.example");
  EXPECT_TRUE(silent.message.starts_with("AMD's Windows ROCm index did not answer. AMD GPU detected, but pytorch.org "
                                         "publishes ROCm wheels for Linux only"));
  // The index answers here, yet the RX 580 gets no address: the card has to pass as well.
  auto old = windows_amd_choice({"AMD Radeon RX 580"}, true, "https://amd.example");
  EXPECT_EQ(old.index_address, std::nullopt);
  EXPECT_TRUE(old.message.starts_with("AMD GPU detected, but pytorch.org"));
}

TEST(ChooseTorchIndex, ThisMachinesProcessorBuildInstallsIntoARealVenv) {
  PyEnv env;
  fs::path wheels = env.root() / "wheels";
  make_wheels(wheels, {"torch==2.9.1", "torchvision==0.24.1", "torchaudio==2.9.1"});
  PypiStandin index(wheels, {{"channels", {{"/whl/cu126", "404"}}}});
  // The card list is not replaced here, so the real machine decides. The ASSERT below ends the
  // test before the slow venv work if another channel is chosen.
  TorchIndexSources sources;
  sources.pytorch_index = index.base();
  auto choice = choose_torch_index(sources);
  ASSERT_EQ(choice.index_address, index.base() + "/whl/cpu") << choice.message;
  auto status = core::make_shared_guarded(core::default_install_status());
  process::InstallerRegistry installers;
  auto made = python::create_venv(env.root(), test::python::kSystemPython, {}, installers);
  ASSERT_TRUE(made) << made.error();
  fs::path python = *made;
  auto result = python::run_pip(choice.pip_args, python.string(), 1, {status, {}, installers});
  ASSERT_TRUE(result) << result.error().message;
  auto command = python::python_command_str(python.string());
  command.args = {"-c", "import torch; print(torch.__version__)"};
  auto run = python::run_with_timeout(command);
  ASSERT_TRUE(run);
  // 2.9.1 is the version given to make_wheels, so this output shows that the wheel went from the
  // index through pip into the new environment.
  EXPECT_EQ(run->stdout_bytes, "2.9.1\n");
}

}  // namespace
}  // namespace velto::comfy
