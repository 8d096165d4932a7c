// Graphics-card detection: the parsers on captured listings, the tool runner,
// and detect_gpus with stand-in tools first on PATH.
#include "engine/gpu_detect.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "engine/hip_sdk.h"
#include "model_fixture.h"

namespace velto::test {
namespace {

using namespace velto::engine;
using Json = nlohmann::ordered_json;

GpuInfo card(uint32_t index, std::string vendor, std::string name, std::optional<uint64_t> mib,
             std::string source) {
  GpuInfo info;
  info.index = index;
  info.vendor = std::move(vendor);
  info.name = std::move(name);
  info.memory_mib = mib;
  info.source = std::move(source);
  return info;
}

// A private PATH holding only stand-in tools (plus the system folders the
// scripts' own commands need, when asked for).
class GpuTools : public ModelsEnv {
 protected:
  GpuTools() {
    fs::create_directories(bin);
    env.set("PATH", bin.string() + ":/usr/bin:/bin");
    for (const char* name : {"HIP_PATH", "ROCM_PATH", "ProgramFiles", "ProgramW6432", "ProgramFiles(x86)"}) {
      env.set(name, std::nullopt);
    }
  }
  void script(const fs::path& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  }
  void tool(const std::string& name, const std::string& body) { script(bin / name, body); }
  // Detection that sees no kernel card list, so only the stand-in tools count.
  std::vector<GpuInfo> detect_with_tools_only() {
    return detect_gpus(DrmSources{(env.root() / "no-drm").string(), {}});
  }
  fs::path bin = env.root() / "bin";
};

TEST(GpuParsers, DecimalRuleAndVendor) {
  EXPECT_EQ(parse_decimal_u32("+7"), 7u);
  for (const char* bad : {"", "+", "-1", "1 ", "4294967296", "[N/A]"}) {
    EXPECT_EQ(parse_decimal_u32(bad), std::nullopt) << bad;
  }
  const std::pair<const char*, const char*> vendors[] = {
      {"Intel(R) Arc A770 with NVIDIA words", "intel"}, {"AMD Radeon RX 7900", "amd"},
      {"Radeon Pro", "amd"}, {"GeForce GTX 1080", "nvidia"}, {"Quadro RTX 4000", "nvidia"},
      {"Microsoft Basic Display Adapter", "unknown"}};
  for (auto [name, vendor] : vendors) EXPECT_EQ(classify_gpu_vendor(name), vendor) << name;
}

TEST(GpuParsers, NvidiaSmiListings) {
  std::string cards =
      "0, NVIDIA GeForce RTX 4090, 24564\r\n"
      "1, NVIDIA A100, [N/A]\n"
      "x, Broken, 100\n"
      "2, Short\n"
      "3, NVIDIA T4, 15360\n";
  std::string uuids =
      "0, GPU-aaaa, Disabled\n"
      "1, GPU-bbbb, Enabled\n"
      "3, MIG-cccc, Disabled\n"
      "3, GPU-dddd\n";
  auto list = parse_nvidia_smi(cards, uuids);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].uuid, "GPU-aaaa");
  EXPECT_EQ(list[0].memory_mib, 24564u);
  EXPECT_EQ(list[1].memory_mib, std::nullopt);
  EXPECT_EQ(list[1].uuid, std::nullopt);  // MIG on
  EXPECT_EQ(list[2].index, 3u);
  EXPECT_EQ(list[2].uuid, "GPU-dddd");  // a later line replaces the earlier one
}

TEST(GpuParsers, RocmSmiHeaderVariants) {
  struct Row {
    std::string label, listing;
    std::vector<GpuInfo> expected;
  };
  auto amd = [](uint32_t i, std::string name, std::optional<uint64_t> mib,
                std::optional<std::string> arch = std::nullopt) {
    GpuInfo info = card(i, "amd", std::move(name), mib, "rocm-smi");
    info.arch = std::move(arch);
    return info;
  };
  const Row rows[] = {
      {"product name and gfx version",
       "device,Card Series,Card SKU,VRAM Total Memory (B),VRAM Total Used Memory (B),GFX Version\n"
       "card3,Radeon RX 7900 XTX,SKU,25753026560,100,gfx1100\n"
       "cardX,Radeon Pro,SKU,1048575,1,\n",
       {amd(3, "Radeon RX 7900 XTX", 24560, "gfx1100"), amd(1, "Radeon Pro", 0)}},
      {"product column wins over card series",
       "Device,Card series,Card model,Product Name,VRAM Total Memory (B)\n"
       "0,Series,Model,Instinct MI300X,206141652992\n",
       {amd(0, "Instinct MI300X", 196592)}},
      {"no name column, short row",
       "card,VRAM Total Memory (B)\n  \ncard0,1073741824\ncard1\n",
       {amd(0, "AMD GPU", 1024), amd(1, "AMD GPU", std::nullopt)}},
      {"neither index nor memory column", "name,temp\nx,1\n", {}},
  };
  for (const auto& row : rows) EXPECT_EQ(parse_rocm_smi(row.listing), row.expected) << row.label;
}

TEST(GpuParsers, RegistryAndWmic) {
  const std::string key = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E968-E325-11CE-BFC1-08002BE10318}";
  std::string desc = key + "\r\n" + key + "\\0000\r\n    DriverDesc    REG_SZ    Intel(R) UHD Graphics 770\r\n\r\n" +
                     key + "\\0000\\Settings\r\n    DriverDesc    REG_SZ    Ignored Settings Value\r\n" +
                     key + "\\0001\r\n    DriverDesc    REG_SZ    AMD Radeon RX 6600\r\n" +
                     key + "\\0002\r\n    DriverDesc    REG_SZ    NVIDIA GeForce RTX 3060\r\n" +
                     key + "\\0003\r\n    DriverDesc    REG_SZ    Intel(R) Arc A380\r\n" +
                     key + "\\0004\r\n    DriverDesc    REG_SZ\r\n";
  std::string mem = key + "\\0000\r\n    HardwareInformation.qwMemorySize    REG_QWORD    0x0\r\n" +
                    key + "\\0001\r\n    HardwareInformation.qwMemorySize    REG_QWORD    0x200000000\r\n" +
                    key + "\\0003\r\n    HardwareInformation.qwMemorySize    REG_BINARY    80000000\r\n";
  auto d = parse_reg_query_values(desc, "DriverDesc");
  EXPECT_EQ(d, (std::vector<RegValue>{{"0000", "Intel(R) UHD Graphics 770"},
                                      {"0001", "AMD Radeon RX 6600"},
                                      {"0002", "NVIDIA GeForce RTX 3060"},
                                      {"0003", "Intel(R) Arc A380"}}));
  auto m = parse_reg_query_values(mem, "HardwareInformation.qwMemorySize");

  auto list = registry_or_wmic_gpus(d, m, std::nullopt, false);
  GpuInfo radeon = card(0, "amd", "AMD Radeon RX 6600", 8192, "registry");
  radeon.note = kAmdWithoutRocmNote;
  radeon.note_severity = "warn";
  EXPECT_EQ(list, (std::vector<GpuInfo>{radeon, card(0, "intel", "Intel(R) UHD Graphics 770", std::nullopt, "registry"),
                                        card(1, "intel", "Intel(R) Arc A380", std::nullopt, "registry")}));
  EXPECT_EQ(registry_or_wmic_gpus(d, m, std::nullopt, true).size(), 2u);  // rocm-smi saw the AMD card

  std::string wmic = "\r\nNode,AdapterRAM,Name\r\nPC,4227858431,Intel(R) Iris Xe\r\nPC,4227858432,Intel Arc\r\n"
                     "PC,1,\r\nPC,,Name\r\nPC,12,NVIDIA RTX\r\nPC,x,AMD Radeon\r\n";
  auto from_wmic = registry_or_wmic_gpus({}, {}, wmic, false);
  ASSERT_EQ(from_wmic.size(), 3u);
  EXPECT_EQ(from_wmic[0].memory_mib, 4031u);
  EXPECT_EQ(from_wmic[1].memory_mib, std::nullopt);
  EXPECT_EQ(from_wmic[1].index, 1u);
  EXPECT_EQ(from_wmic[2].source, "wmic");
  EXPECT_EQ(from_wmic[2].note_severity, "warn");
  EXPECT_TRUE(registry_or_wmic_gpus({}, {}, std::nullopt, false).empty());
}

TEST(GpuParsers, HipInfoListingAndMemoryUnits) {
  const std::pair<const char*, std::optional<uint64_t>> units[] = {
      {"1048576", 1}, {"1048575", std::nullopt}, {"23.98 GB", 24556}, {"0.5 MB", std::nullopt},
      {"2 TB", std::nullopt}, {"8 GiB", 8192}, {"2048 KB", 2}, {"1073741824 bytes", 1024},
      {"-5 GB", std::nullopt}, {"nan GB", std::nullopt}};
  for (auto [text, mib] : units) EXPECT_EQ(hip_memory_mib(text), mib) << text;

  std::string listing =
      "--------------------------------------------------------------------------------\n"
      "device#                           0\n"
      "Name:                             AMD Radeon(TM) RX 7900 XTX\n"
      "gcnArchName:                      gfx1100:sramecc-:xnack-\n"
      "totalGlobalMem:                   23.98 GB\n"
      "device#                           x\n"
      "device#                           1\n"
      "totalGlobalMem:                   512 MB\n"
      "device#                           2\n"
      "Name:                             Radeon 780M\n"
      "totalGlobalMem:                   512 MB\n";
  auto devices = parse_hipinfo_listing(listing);
  EXPECT_EQ(devices, (std::vector<HipDevice>{{0, "AMD Radeon(TM) RX 7900 XTX", "gfx1100", 24556},
                                             {2, "Radeon 780M", std::nullopt, 512}}));
}

TEST(GpuParsers, MergeHipDevices) {
  EXPECT_EQ(gpu_name_key("AMD Radeon\u2122 RX 7900 XTX"), gpu_name_key("amd radeon(tm) rx-7900xtx"));
  EXPECT_EQ(hip_sdk_note(std::nullopt, std::nullopt), "A ROCm HIP SDK is installed and can see this card.");
  EXPECT_EQ(hip_sdk_note("6.1", "gfx1100"), "ROCm 6.1 is installed and reports this card as gfx1100.");

  // Name match, then the one-to-one pairing of the last unmatched pair.
  std::vector<GpuInfo> list = {card(0, "amd", "AMD Radeon\u2122 RX 7900 XTX", 24560, "rocm-smi"),
                               card(0, "nvidia", "RTX", 1, "nvidia-smi")};
  GpuInfo reg = card(0, "amd", "AMD Radeon(TM) Graphics", std::nullopt, "registry");
  reg.note = kAmdWithoutRocmNote;
  reg.note_severity = "warn";
  list.push_back(reg);
  std::vector<HipDevice> devices = {{0, "AMD Radeon RX 7900 XTX", "gfx1100", 24556},
                                    {1, "Radeon 780M", "gfx1103", 512}};
  merge_hip_devices(list, devices, "C:\\Program Files\\AMD\\ROCm\\6.1\\");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].arch, "gfx1100");
  EXPECT_EQ(list[0].source, "rocm-smi");
  EXPECT_EQ(list[0].note, "ROCm 6.1 is installed and reports this card as gfx1100.");
  EXPECT_EQ(list[2].arch, "gfx1103");
  EXPECT_EQ(list[2].note_severity, "info");

  // Two unmatched records and one device: nothing paired, the device is appended.
  std::vector<GpuInfo> two = {card(0, "amd", "A", std::nullopt, "registry"),
                              card(1, "amd", "B", std::nullopt, "registry")};
  merge_hip_devices(two, {{4, "", "gfx90a", 512}}, "/opt/rocm");
  ASSERT_EQ(two.size(), 3u);
  GpuInfo appended = card(4, "amd", "AMD GPU", std::nullopt, "hipinfo");
  appended.arch = "gfx90a";
  appended.note = "A ROCm HIP SDK is installed and reports this card as gfx90a.";
  appended.note_severity = "info";
  EXPECT_EQ(two[2], appended);
  EXPECT_EQ(two[0].note, std::nullopt);
}

TEST_F(GpuTools, CandidateRootsAndVersionOrder) {
  fs::path pf = env.root() / "pf";
  for (const char* v : {"5.7", "6.1", "6.1.2", "beta", "alpha"}) fs::create_directories(pf / "AMD/ROCm" / v);
  fs::create_directory_symlink(pf / "AMD/ROCm/6.1", pf / "AMD/ROCm/9.9");  // a link, not a folder
  env.set("ProgramFiles", pf.string());
  env.set("HIP_PATH", " \"" + (env.root() / "hip").string() + "/\" ");
  env.set("ROCM_PATH_6", (pf / "AMD/ROCm/6.1").string());
  std::vector<std::string> roots = hip_candidate_roots();
  std::vector<std::string> expected_tail = {(pf / "AMD/ROCm/6.1.2").string(), (pf / "AMD/ROCm/5.7").string(),
                                            (pf / "AMD/ROCm/alpha").string(), (pf / "AMD/ROCm/beta").string()};
  ASSERT_GE(roots.size(), 2u);
  EXPECT_EQ(roots[0], (env.root() / "hip").string());
  EXPECT_EQ(roots[1], (pf / "AMD/ROCm/6.1").string());
  EXPECT_EQ(std::vector<std::string>(roots.begin() + 2, roots.end()), expected_tail);
}

TEST_F(GpuTools, DetectJoinsTheStandInTools) {
  tool("nvidia-smi",
       "case \"$1\" in\n"
       "  --query-gpu=index,name,memory.total) echo '0, NVIDIA GeForce RTX 4090, 24564' ;;\n"
       "  --query-gpu=index,uuid,mig.mode.current) echo '0, GPU-1234, Disabled' ;;\n"
       "  *) exit 3 ;;\nesac");
  tool("rocm-smi", "echo 'device,Card Series,VRAM Total Memory (B)'; echo 'card0,AMD Radeon(TM) RX 7900 XTX,25753026560'");
  script(env.root() / "hip/bin/hipInfo",
         "echo 'device# 0'; echo 'Name: AMD Radeon RX 7900 XTX'; echo 'gcnArchName: gfx1100'\n"
         "echo 'device# 1'; echo 'Name: Radeon 780M'; echo 'totalGlobalMem: 512 MB'");
  env.set("HIP_PATH", (env.root() / "hip").string());

  Json got = gpu_list_json(detect_with_tools_only());
  Json expected = Json::parse(R"([
    {"index":0,"vendor":"nvidia","name":"NVIDIA GeForce RTX 4090","memory_mib":24564,"source":"nvidia-smi",
     "note":null,"note_severity":null,"arch":null,"uuid":"GPU-1234","shared_memory_mib":null},
    {"index":0,"vendor":"amd","name":"AMD Radeon(TM) RX 7900 XTX","memory_mib":24560,"source":"rocm-smi",
     "note":"A ROCm HIP SDK is installed and reports this card as gfx1100.","note_severity":"info",
     "arch":"gfx1100","uuid":null,"shared_memory_mib":null},
    {"index":1,"vendor":"amd","name":"Radeon 780M","memory_mib":null,"source":"hipinfo",
     "note":"A ROCm HIP SDK is installed and can see this card.","note_severity":"info",
     "arch":null,"uuid":null,"shared_memory_mib":null}])");
  EXPECT_EQ(got, expected);
  EXPECT_EQ(got.dump(), expected.dump());  // member order too
}

TEST_F(GpuTools, FailingToolsContributeNothing) {
  tool("nvidia-smi", "echo '0, NVIDIA X, 1'; exit 1");
  tool("rocm-smi", "echo 'oops' >&2; exit 2");
  EXPECT_TRUE(detect_with_tools_only().empty());
  env.set("PATH", bin.string() + "-missing");
  EXPECT_TRUE(detect_with_tools_only().empty());
}

TEST_F(GpuTools, AHangingToolIsKilledWithItsChildren) {
  fs::path pid_file = env.root() / "grandchild.pid";
  tool("hang", "sleep 30 & echo $! > '" + pid_file.string() + "'\necho partial\nwait");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run_gpu_tool("hang", {}, std::chrono::milliseconds(1000)), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  std::string pid;
  std::ifstream(pid_file) >> pid;
  ASSERT_FALSE(pid.empty());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  auto alive = [&] {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    std::getline(stat, line);
    // Gone, or a zombie waiting for its reaper.
    return !line.empty() && line.find(") Z ") == std::string::npos;
  };
  while (alive() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_FALSE(alive());
  EXPECT_EQ(run_gpu_tool("sh", {"-c", "echo hi"}), "hi\n");
}

TEST_F(GpuTools, RealRocmSmiWithoutACardContributesNothing) {
  if (!fs::exists("/usr/bin/rocm-smi")) GTEST_SKIP() << "rocm-smi is not installed";
  env.set("PATH", "/usr/bin:/bin");
  EXPECT_EQ(gpu_list_json(detect_with_tools_only()), Json::array());
}

}  // namespace
}  // namespace velto::test
