/*
 * Checks how one card is chosen for training from a list of detected cards, a saved selection and
 * a visible-devices string, and how that choice becomes environment variables of a child command.
 * The inputs are passed in as plain values, so cards can be made up by a small builder. The pin
 * tests hand a pick to a command that is filled in but not spawned.
 */
#include "training/training_gpu.h"

#include <gtest/gtest.h>

namespace velto::training {
namespace {

engine::GpuInfo card(uint32_t index, std::string vendor, std::optional<uint64_t> memory,
                     std::optional<std::string> uuid = std::nullopt) {
  engine::GpuInfo info;
  info.index = index;
  info.vendor = std::move(vendor);
  info.name = "Card " + std::to_string(index);
  info.memory_mib = memory;
  info.uuid = std::move(uuid);
  return info;
}

TEST(TrainingGpuTest, PicksByTheFirstRuleThatGivesACard) {
  const std::vector<engine::GpuInfo> two = {card(0, "nvidia", 24576, "GPU-aaa"), card(1, "nvidia", 12288, "GPU-bbb")};
  // Same vendor and same memory, so only the tie rule can separate these two.
  const std::vector<engine::GpuInfo> equal = {card(0, "nvidia", 8192), card(1, "nvidia", 8192)};
  const std::vector<engine::GpuInfo> amd_only = {card(0, "amd", 16384)};
  struct Case {
    const char* name;
    std::vector<engine::GpuInfo> cards;
    engine::GpuSelection selection;
    std::optional<std::string_view> visible;
    std::optional<uint32_t> index;  // none: no pick
    std::string_view reason;
  };
  // Selection {1} beats the larger card 0, but {5} matches no card and an amd selection does not
  // fit nvidia cards, so both fall back to memory. With "1,0" both cards are named and 0 wins with
  // 24576 against 12288.
  const Case cases[] = {
      {"most memory", two, {}, std::nullopt, 0, kPickedByMemory},
      {"equal memory goes to the later card", equal, {}, std::nullopt, 1, kPickedByMemory},
      {"the selection wins over memory", two, {"nvidia", {1}}, std::nullopt, 1, kPickedBySelection},
      {"a selection of a missing card is ignored", two, {"nvidia", {5}}, std::nullopt, 0, kPickedByMemory},
      {"another vendor's selection is ignored", two, {"amd", {1}}, std::nullopt, 0, kPickedByMemory},
      {"visible devices: the larger named card", two, {}, "1,0", 0, kPickedByVisibleDevices},
      {"visible devices by uuid", two, {}, " GPU-bbb ", 1, kPickedByVisibleDevices},
      {"visible devices naming an unknown card", two, {}, "7", 7, kPickedByVisibleDevices},
      {"visible devices without usable entries", two, {}, "-1,GPU-zzz,,", 0, kPickedByMemory},
      {"amd only", amd_only, {}, std::nullopt, std::nullopt, ""},
      {"amd only with the variable", amd_only, {}, "+2", 2, kPickedByVisibleDevices},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pick = pick_training_gpu_from(c.cards, c.selection, c.visible);
    // Stops here on a mismatch, so the dereference of c.index below is reached only when both
    // sides hold a value.
    ASSERT_EQ(pick.has_value(), c.index.has_value());
    if (!pick) continue;
    EXPECT_EQ(pick->index, *c.index);
    EXPECT_EQ(pick->reason, c.reason);
  }
}

TEST(TrainingGpuTest, ACardUnknownToDetectionIsNamedByItsIndexAndPinnedByIt) {
  auto pick = pick_training_gpu_from({}, {}, "7");
  ASSERT_TRUE(pick);
  EXPECT_EQ(pick->name, "device 7");
  EXPECT_FALSE(pick->memory_mib);
  process::ChildCommand command("python");
  apply_gpu_pin(command, *pick);
  // CUDA numbers devices fastest first by default, so a bare index is tied to bus order only with
  // this variable set.
  EXPECT_EQ(command.env["CUDA_DEVICE_ORDER"], "PCI_BUS_ID");
  EXPECT_EQ(command.env["CUDA_VISIBLE_DEVICES"], "7");
}

TEST(TrainingGpuTest, ACardWithAUuidIsPinnedByIt) {
  auto pick = pick_training_gpu_from({card(0, "nvidia", 24576, "GPU-aaa")}, {}, std::nullopt);
  ASSERT_TRUE(pick);
  EXPECT_EQ(pick->memory_mib, 24576u);
  process::ChildCommand command("python");
  apply_gpu_pin(command, *pick);
  EXPECT_EQ(command.env["CUDA_VISIBLE_DEVICES"], "GPU-aaa");
}

TEST(TrainingGpuTest, VisibleDevicesKeepTheirOrder) {
  // Entries are trimmed and GPU-aaa resolves to index 0. "x" is no number and 99999999999 exceeds
  // the uint32_t maximum of 4294967295, so both are dropped, while "+4" reads as 4.
  EXPECT_EQ(parse_visible_devices("3, GPU-aaa ,x,+4,99999999999", {card(0, "nvidia", 1, "GPU-aaa")}),
            (std::vector<uint32_t>{3, 0, 4}));
}

}  // namespace
}  // namespace velto::training
