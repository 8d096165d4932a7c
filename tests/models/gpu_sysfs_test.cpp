// Graphics cards read from a fake kernel card list: the vendors, the names,
// the memory the driver reports, and files that are missing or broken.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "engine/gpu_detect.h"
#include "engine/gpu_sysfs.h"
#include "support/temp_env.h"

namespace velto::test::gpu_sysfs {
namespace {

namespace fs = std::filesystem;
using namespace velto::engine;
using Json = nlohmann::ordered_json;

// A tiny PCI id database in the distributions' format.
constexpr const char* kPciIds =
    "# comment line\r\n"
    "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
    "\t744c  Navi 31 [Radeon RX 7900 XT/7900 XTX/7900M]\n"
    "\t\t1002 0e3b  a subsystem line, never a device\n"
    "8086  Intel Corporation\n"
    "\t0e3b  Not a display device\n"
    "\t46a6  Alder Lake-P GT2 [Iris Xe Graphics]\r\n"
    "10de  NVIDIA Corporation\n"
    "\t2684  AD102 [GeForce RTX 4090]\n"
    "C 03  Display controller\n"
    "\t00  VGA compatible controller\n";

// One card<N> entry: its files, written into a PCI device folder that the
// entry's "device" link points to, as the kernel lays it out.
struct FakeCard {
  std::string entry;
  std::map<std::string, std::string> files;
};

class FakeDrm {
 public:
  explicit FakeDrm(const fs::path& base) : base_(base) {
    fs::create_directories(root());
    std::ofstream(base_ / "pci.ids", std::ios::binary) << kPciIds;
  }
  fs::path root() const { return base_ / "class/drm"; }
  DrmSources sources() const { return {root().string(), {(base_ / "missing.ids").string(), (base_ / "pci.ids").string()}}; }

  void add(const FakeCard& card) {
    fs::path device = base_ / "devices" / ("pci-" + std::to_string(next_++));
    fs::create_directories(device);
    for (const auto& [name, content] : card.files) std::ofstream(device / name, std::ios::binary) << content;
    fs::create_directories(root() / card.entry);
    fs::create_directory_symlink(device, root() / card.entry / "device");
  }
  fs::path device_of(const std::string& entry) const { return fs::read_symlink(root() / entry / "device"); }

 private:
  fs::path base_;
  int next_ = 0;
};

GpuInfo sysfs_card(uint32_t index, std::string vendor, std::string name, std::optional<uint64_t> mib) {
  GpuInfo info;
  info.index = index;
  info.vendor = std::move(vendor);
  info.name = std::move(name);
  info.memory_mib = mib;
  info.source = "sysfs";
  if (info.vendor == "amd") {
    info.note = kAmdWithoutRocmSysfsNote;
    info.note_severity = "warn";
  }
  return info;
}

TEST(GpuSysfs, PciIdsLookup) {
  EXPECT_EQ(pci_ids_device_name(kPciIds, 0x8086, 0x46a6), "Alder Lake-P GT2 [Iris Xe Graphics]");
  EXPECT_EQ(pci_ids_device_name(kPciIds, 0x1002, 0x744c), "Navi 31 [Radeon RX 7900 XT/7900 XTX/7900M]");
  EXPECT_EQ(pci_ids_device_name(kPciIds, 0x1002, 0x0e3b), std::nullopt);  // only a subsystem line
  EXPECT_EQ(pci_ids_device_name(kPciIds, 0x10de, 0x0000), std::nullopt);  // the class section is not a vendor
  EXPECT_EQ(pci_ids_device_name(kPciIds, 0x1a03, 0x2000), std::nullopt);
  EXPECT_EQ(pci_ids_device_name("", 0x8086, 0x46a6), std::nullopt);
}

TEST(GpuSysfs, CardsFromTheKernelList) {
  const std::string vram_24g = "25753026560\n";
  struct Row {
    std::string label;
    std::vector<FakeCard> cards;
    bool rocm_smi_found_cards;
    std::vector<GpuInfo> expected;
  };
  const Row rows[] = {
      {"Intel integrated: named from the id database, no memory reported",
       {{"card0", {{"vendor", "0x8086\n"}, {"device", "0x46a6\n"}}}},
       false,
       {sysfs_card(0, "intel", "Intel Alder Lake-P GT2 [Iris Xe Graphics]", std::nullopt)}},
      {"AMD without ROCm: the driver's product name and memory, the warning",
       {{"card1", {{"vendor", "0x1002\n"}, {"device", "0x744c\n"}, {"product_name", "AMD Radeon RX 7900 XTX\n"},
                   {"mem_info_vram_total", vram_24g}}}},
       false,
       {sysfs_card(0, "amd", "AMD Radeon RX 7900 XTX", 24560)}},
      {"AMD without a product name takes the database's",
       {{"card0", {{"vendor", "0x1002"}, {"device", "0x744c"}, {"mem_info_vram_total", "536870912"}}}},
       false,
       {sysfs_card(0, "amd", "AMD Navi 31 [Radeon RX 7900 XT/7900 XTX/7900M]", 512)}},
      {"AMD left out when rocm-smi listed cards",
       {{"card0", {{"vendor", "0x1002"}, {"device", "0x744c"}}}},
       true,
       {}},
      {"NVIDIA without nvidia-smi is not listed",
       {{"card0", {{"vendor", "0x10de\n"}, {"device", "0x2684\n"}}}},
       false,
       {}},
      {"no cards", {}, false, {}},
      {"connectors, render nodes and other entries are not cards; card numbers sort as numbers",
       {{"card10", {{"vendor", "0x8086"}, {"device", "0x46a6"}}},
        {"card2-HDMI-A-1", {{"vendor", "0x8086"}}},
        {"renderD128", {{"vendor", "0x8086"}}},
        {"card", {{"vendor", "0x8086"}}},
        {"card2", {{"vendor", "0x1a03"}, {"device", "0x2000"}}},
        {"card3", {{"vendor", "0x8086"}, {"device", "0x9999"}}}},
       false,
       {sysfs_card(0, "unknown", "Display adapter (1a03:2000)", std::nullopt),
        sysfs_card(0, "intel", "Intel graphics (8086:9999)", std::nullopt),
        sysfs_card(1, "intel", "Intel Alder Lake-P GT2 [Iris Xe Graphics]", std::nullopt)}},
      {"garbage in the files",
       {{"card0", {{"vendor", "8086"}}},
        {"card1", {{"vendor", "0x"}}},
        {"card2", {{"vendor", "0x123456"}}},
        {"card3", {{"vendor", "intel"}}},
        {"card4", {{"device", "0x46a6"}}},
        {"card5", {{"vendor", "0x8086"}, {"device", "garbage"}, {"product_name", " \n\t"}}},
        {"card6", {{"vendor", "0x1002"}, {"device", "0x744c"}, {"product_name", "Radeon\n\xff\xfe Pro"},
                   {"mem_info_vram_total", "lots"}}},
        {"card7", {{"vendor", "0x1002"}, {"device", "0x744c"}, {"mem_info_vram_total", "0"}}},
        {"card8", {{"vendor", "0x1002"}, {"device", "0x744c"}, {"mem_info_vram_total", "18446744073709551616"}}}},
       false,
       {sysfs_card(0, "intel", "Intel graphics (8086)", std::nullopt),
        sysfs_card(0, "amd", "Radeon \xef\xbf\xbd\xef\xbf\xbd Pro", std::nullopt),
        sysfs_card(1, "amd", "AMD Navi 31 [Radeon RX 7900 XT/7900 XTX/7900M]", std::nullopt),
        sysfs_card(2, "amd", "AMD Navi 31 [Radeon RX 7900 XT/7900 XTX/7900M]", std::nullopt)}},
  };
  for (const auto& row : rows) {
    TempEnv env;
    FakeDrm drm(env.root());
    for (const auto& card : row.cards) drm.add(card);
    auto got = drm_sysfs_gpus(drm.sources(), row.rocm_smi_found_cards);
    EXPECT_EQ(got, row.expected) << row.label;
    EXPECT_NO_THROW((void)gpu_list_json(got).dump()) << row.label;
  }
}

TEST(GpuSysfs, UnreadableFilesAndAMissingListAreSilent) {
  TempEnv env;
  FakeDrm drm(env.root());
  drm.add({"card0", {{"device", "0x46a6"}}});
  fs::create_directory(drm.device_of("card0") / "vendor");  // a folder where the file should be
  drm.add({"card1", {{"device", "0x46a6"}}});
  ASSERT_EQ(::mkfifo((drm.device_of("card1") / "vendor").c_str(), 0644), 0);  // would block a plain read
  drm.add({"card2", {{"device", "0x46a6"}}});
  fs::create_symlink(env.root() / "nowhere", drm.device_of("card2") / "vendor");
  fs::create_directories(drm.root() / "card3");  // no device link at all
  EXPECT_TRUE(drm_sysfs_gpus(drm.sources(), false).empty());

  DrmSources absent{(env.root() / "no/such/folder").string(), {}};
  EXPECT_TRUE(drm_sysfs_gpus(absent, false).empty());
  // Without any id database the card is still listed, by its ids.
  drm.add({"card4", {{"vendor", "0x8086"}, {"device", "0x46a6"}}});
  DrmSources no_database{drm.root().string(), {}};
  EXPECT_EQ(drm_sysfs_gpus(no_database, false),
            (std::vector<GpuInfo>{sysfs_card(0, "intel", "Intel graphics (8086:46a6)", std::nullopt)}));
}

TEST(GpuSysfs, DetectListsKernelCardsWhenNoToolIsInstalled) {
  TempEnv env;
  env.set("PATH", (env.root() / "empty-bin").string());
  for (const char* name : {"HIP_PATH", "ROCM_PATH", "ProgramFiles", "ProgramW6432", "ProgramFiles(x86)"}) {
    env.set(name, std::nullopt);
  }
  FakeDrm drm(env.root());
  drm.add({"card0", {{"vendor", "0x8086"}, {"device", "0x46a6"}}});
  drm.add({"card1", {{"vendor", "0x1002"}, {"device", "0x744c"}, {"mem_info_vram_total", "17163091968"}}});
  Json got = gpu_list_json(detect_gpus(drm.sources()));
  Json expected = Json::parse(R"([
    {"index":0,"vendor":"intel","name":"Intel Alder Lake-P GT2 [Iris Xe Graphics]","memory_mib":null,
     "source":"sysfs","note":null,"note_severity":null,"arch":null,"uuid":null,"shared_memory_mib":null},
    {"index":0,"vendor":"amd","name":"AMD Navi 31 [Radeon RX 7900 XT/7900 XTX/7900M]","memory_mib":16368,
     "source":"sysfs","note":"Found without ROCm tools, so Velto AI cannot confirm the compute backend. Ollama and ComfyUI can still use the card if their ROCm build is installed.",
     "note_severity":"warn","arch":null,"uuid":null,"shared_memory_mib":null}])");
  EXPECT_EQ(got.dump(), expected.dump());

  // Once rocm-smi lists the AMD card, the kernel's view adds only the Intel one.
  fs::path bin = env.root() / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "rocm-smi") << "#!/bin/sh\necho 'device,Card Series,VRAM Total Memory (B)'\n"
                                     "echo 'card1,AMD Radeon RX 7800 XT,17163091968'\n";
  fs::permissions(bin / "rocm-smi", fs::perms::owner_all);
  env.set("PATH", bin.string() + ":/usr/bin:/bin");
  auto joined = detect_gpus(drm.sources());
  ASSERT_EQ(joined.size(), 2u);
  EXPECT_EQ(joined[0].source, "rocm-smi");
  EXPECT_EQ(joined[1], sysfs_card(0, "intel", "Intel Alder Lake-P GT2 [Iris Xe Graphics]", std::nullopt));
}

}  // namespace
}  // namespace velto::test::gpu_sysfs
