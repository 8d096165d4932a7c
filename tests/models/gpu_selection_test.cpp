// The visibility variables a child gets for each selection, seen by a real `env` child.
#include "engine/gpu_selection.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "model_fixture.h"
#include "process/child_run.h"

namespace velto::test {
namespace {

using namespace velto::engine;
using Vars = std::map<std::string, std::string>;

const char* const kVisibility[] = {"HIP_VISIBLE_DEVICES", "ROCR_VISIBLE_DEVICES",
                                   "ONEAPI_DEVICE_SELECTOR", "CUDA_DEVICE_ORDER",
                                   "CUDA_VISIBLE_DEVICES"};

class GpuSelectionEnv : public ModelsEnv {
 protected:
  GpuSelectionEnv() {
    fs::create_directories(bin);
    env.set("PATH", bin.string() + ":/usr/bin:/bin");
    for (const char* name : kVisibility) env.set(name, std::nullopt);
  }
  void fake_nvidia_smi(const std::string& uuid_lines) {
    write_file(bin / "nvidia-smi",
               "#!/bin/sh\ncase \"$1\" in\n"
               "  --query-gpu=index,name,memory.total) printf '0, A, 1\\n1, B, 1\\n' ;;\n"
               "  *) printf '" + uuid_lines + "' ;;\nesac\n");
    fs::permissions(bin / "nvidia-smi", fs::perms::owner_all);
  }
  // The visibility variables of an `env` child started with this selection.
  Vars child_vars(const GpuSelection& selection) {
    process::ChildCommand command("env");
    gpu_visibility_env(command, selection);
    auto out = process::wait_child_with_timeout(command, std::chrono::seconds(10));
    EXPECT_TRUE(out.has_value());
    Vars vars;
    std::istringstream lines(out.value_or(""));
    for (std::string line; std::getline(lines, line);) {
      auto eq = line.find('=');
      std::string name = line.substr(0, eq);
      for (const char* wanted : kVisibility) {
        if (name == wanted) vars[name] = line.substr(eq + 1);
      }
    }
    return vars;
  }
  fs::path bin = env.root() / "bin";
};

TEST_F(GpuSelectionEnv, VariablesPerVendor) {
  fake_nvidia_smi("0, GPU-aaa, Disabled\\n1, GPU-bbb, Enabled\\n");
  struct Row {
    GpuSelection selection;
    Vars expected;
  };
  const Row rows[] = {
      {{"auto", {}}, {}},
      {{"auto", {0}}, {}},
      {{"AMD", {0}}, {}},
      {{"amd", {}}, {}},
      {{"amd", {1, 0}}, {{"HIP_VISIBLE_DEVICES", "1,0"}, {"ROCR_VISIBLE_DEVICES", "1,0"}}},
      {{"intel", {0, 2}}, {{"ONEAPI_DEVICE_SELECTOR", "level_zero:0,level_zero:2"}}},
      {{"nvidia", {0}}, {{"CUDA_DEVICE_ORDER", "PCI_BUS_ID"}, {"CUDA_VISIBLE_DEVICES", "GPU-aaa"}}},
      {{"nvidia", {0, 5}}, {{"CUDA_DEVICE_ORDER", "PCI_BUS_ID"}, {"CUDA_VISIBLE_DEVICES", "0,5"}}},
      {{"nvidia", {0, 1}}, {{"CUDA_DEVICE_ORDER", "PCI_BUS_ID"}, {"CUDA_VISIBLE_DEVICES", "0,1"}}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(child_vars(row.selection), row.expected) << row.selection.vendor;
  }
}

TEST_F(GpuSelectionEnv, NvidiaWithoutTheToolUsesNumbersAndNothingIsRemoved) {
  env.set("HIP_VISIBLE_DEVICES", "7");
  EXPECT_EQ(child_vars({"nvidia", {2, 2}}),
            (Vars{{"CUDA_DEVICE_ORDER", "PCI_BUS_ID"}, {"CUDA_VISIBLE_DEVICES", "2,2"},
                  {"HIP_VISIBLE_DEVICES", "7"}}));
}

}  // namespace
}  // namespace velto::test
