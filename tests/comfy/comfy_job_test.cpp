// The shared machinery of the ComfyUI install, update and repair jobs: the
// job slot, the texts they share, the status and cancel answers, the disk
// warning and the node-pack install log.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "comfy/comfy_job.h"
#include "comfy/disk_space.h"
#include "comfy/node_install_log.h"

namespace velto::comfy {
namespace {

// The slot belongs to the whole process, since no state object is passed in. A test that left it
// taken would make later jobs in the same run come back as busy.
TEST(ComfyJobSlot, OneJobAtATimeAndReleasedAtEveryEnd) {
  auto first = try_begin_comfy_job(ComfyJobKind::kRepair);
  ASSERT_TRUE(std::holds_alternative<ComfyJobGuard>(first));
  // The running kind is tried too: a second repair is refused just like an install or an update,
  // and the answer names the job that holds the slot, not the one asked for.
  for (auto kind : {ComfyJobKind::kInstall, ComfyJobKind::kRepair, ComfyJobKind::kUpdate}) {
    auto second = try_begin_comfy_job(kind);
    ASSERT_TRUE(std::holds_alternative<ComfyJobBusy>(second));
    EXPECT_EQ(std::get<ComfyJobBusy>(second).running, ComfyJobKind::kRepair);
  }
  {
    // Moving the guard carries the slot along. The emptied guard in "first" lives on to the end of
    // the test, while the slot is freed when "moved" leaves this block.
    ComfyJobGuard moved = std::move(std::get<ComfyJobGuard>(first));
    EXPECT_EQ(running_comfy_job(), ComfyJobKind::kRepair);
  }  // a guard dropped without end_comfy_job still frees the slot
  EXPECT_FALSE(running_comfy_job());
  auto third = try_begin_comfy_job(ComfyJobKind::kUpdate);
  ASSERT_TRUE(std::holds_alternative<ComfyJobGuard>(third));
  end_comfy_job(std::get<ComfyJobGuard>(third));
  // The third guard is still in scope here, so it is end_comfy_job that freed the slot, not the
  // guard's destructor.
  EXPECT_FALSE(running_comfy_job());
}

// In the conflict text the first kind is the job being refused and the second the one already
// running.
TEST(ComfyJobTexts, ConflictNoticeAndFallback) {
  EXPECT_EQ(comfy_job_conflict_text(ComfyJobKind::kInstall, ComfyJobKind::kRepair),
            "Cannot start a ComfyUI installation while a ComfyUI environment repair is running — they share one "
            "ComfyUI folder and would corrupt each other's environment. Wait for the running job to finish (its "
            "progress is in the same panel), then retry.");
  EXPECT_NE(comfy_job_conflict_text(ComfyJobKind::kRepair, ComfyJobKind::kUpdate).find("a ComfyUI update is running"),
            std::string::npos);

  // Without a fallback the text passes through unchanged and the kind is "ok". With one, the
  // folder and the reason are added to the text and the kind turns to "warn".
  auto plain = comfy_job_notice("Install finished. ComfyUI is ready to start.", std::nullopt);
  EXPECT_EQ(plain.notice, "Install finished. ComfyUI is ready to start.");
  EXPECT_EQ(plain.kind, "ok");
  auto warned = comfy_job_notice("Done.", RequirementsFallback{"/c/ComfyUI", "network problem"});
  EXPECT_EQ(warned.kind, "warn");
  EXPECT_EQ(warned.notice,
            "Done. The requirements.txt in /c/ComfyUI could not be used (network problem), so Velto AI checked the "
            "packages it knows about and installed the ones that were missing. Anything that file asks for on top of "
            "that list is not installed.");
  EXPECT_EQ(requirements_fallback_text("/c/ComfyUI", "network problem"),
            "requirements.txt in /c/ComfyUI could not be used (network problem), checking the packages Velto AI "
            "knows about and installing the ones that are missing.");
}

TEST(ComfyJobCommands, StatusAndCancel) {
  core::Guarded<core::InstallStatus> record;
  auto flag = core::make_shared_flag();

  // No job: the flag is raised, the record keeps its status and log.
  record.lock()->status = "complete";
  // The answer is the same whether or not a job runs, so a caller cannot tell from it that there
  // was nothing to cancel.
  EXPECT_EQ(cancel_comfy_job(record, flag).dump(), R"({"status":"cancelling"})");
  EXPECT_TRUE(flag->load());
  EXPECT_EQ(record.snapshot().status, "complete");
  EXPECT_TRUE(record.snapshot().logs.empty());

  // Both statuses count as running, so a cancel moves either to "cancelling" and adds a log line.
  // The reset starts the log afresh, which is why the JSON below holds two lines after two passes,
  // not four.
  for (const char* running : {"installing", "downloading"}) {
    reset_comfy_record(record, running, "Starting ComfyUI installation...");
    cancel_comfy_job(record, flag);
    auto now = record.snapshot();
    EXPECT_EQ(now.status, "cancelling");
    EXPECT_EQ(now.logs.back(), "Cancellation requested. Stopping at the next safe point...");
  }

  {
    // The block ends the lock before the record is read again for the status.
    auto held = record.lock();
    held->notice = "n";
    held->notice_kind = "ok";
    held->download_progress = 5;
    held->download_total = 10;
    held->download_speed = std::numeric_limits<double>::infinity();
  }
  auto status = comfy_install_status_json(record);
  // The dumped text is compared, so the order of the keys is checked as well. JSON has no
  // infinity, and the speed comes out as null.
  EXPECT_EQ(status.dump(),
            R"({"status":"cancelling","logs":["Starting ComfyUI installation...","Cancellation requested. Stopping )"
            R"(at the next safe point..."],"notice":"n","notice_kind":"ok","download_progress":5,)"
            R"("download_total":10,"download_speed":null})");
  record.lock()->download_speed = std::nan("");
  // The library keeps a NaN as a number in memory and writes null only when dumping, so this shows
  // that the value was replaced before that.
  EXPECT_TRUE(comfy_install_status_json(record)["download_speed"].is_null());
  record.lock()->download_speed = 1.5;
  EXPECT_EQ(comfy_install_status_json(record)["download_speed"], 1.5);
}

TEST(LowDiskWarning, FiguresAndMatchingMount) {
  // The texts say GB but count in units of 2^30 bytes. The limit is 5 * 2^30 = 5368709120, so
  // 5368709119 still warns although it rounds to "5.0 GB".
  const uint64_t gib = uint64_t{1} << 30;
  struct Case {
    const char* name;
    std::string folder;
    uint64_t available;
    std::optional<std::string> expected;
  } cases[] = {
      {"4.9 GiB free warns", "/home/u/ComfyUI", gib * 49 / 10,
       "⚠ Low disk space on /home: 4.9 GB free of 100.0 GB total. ComfyUI + PyTorch need about 5 GB. Consider "
       "freeing space or choosing a drive with more room before continuing."},
      {"exactly 5 GiB does not", "/home/u/ComfyUI", 5 * gib, std::nullopt},
      {"one byte short still warns", "/home/u/ComfyUI", 5368709119,
       "⚠ Low disk space on /home: 5.0 GB free of 100.0 GB total. ComfyUI + PyTorch need about 5 GB. Consider "
       "freeing space or choosing a drive with more room before continuing."},
      {"the longest prefix wins, not a name that only starts alike", "/homework/ComfyUI", gib, std::nullopt},
      {"no matching mount", "/opt/ComfyUI", gib, std::nullopt},
  };
  for (const auto& c : cases) {
    // The root has 100 GiB free and never warns. "/homework" starts with the letters of "/home"
    // but is not inside it, so it must fall to the root; matched to "/home" with its 1 GiB it
    // would warn.
    std::vector<DiskSpace> disks = {{"/", 100 * gib, 200 * gib}, {"/home", c.available, 100 * gib}};
    // Without the root entry nothing covers /opt, and an unknown disk gives no warning.
    if (std::string(c.name) == "no matching mount") disks = {{"/home", c.available, 100 * gib}};
    EXPECT_EQ(low_disk_warning(c.folder, disks), c.expected) << c.name;
  }
  // The mount point is the fifth field, not the "/mnt1" before it. A space in a path is written
  // there as the octal escape \040 and has to be decoded.
  EXPECT_EQ(mount_points_in("36 35 98:0 /mnt1 /mnt/my\\040disk rw,noatime master:1 - ext3 /dev/root rw\n"
                            "24 1 0:22 / / rw - ext4 /dev/sda1 rw\n"),
            (std::vector<std::string>{"/mnt/my disk", "/"}));
  // This reads the real machine's mounts. The folder need not exist, as some mount above it is
  // enough.
  auto disks = list_disks();
  ASSERT_TRUE(disk_for_folder("/tmp/some/folder", disks));
}

TEST(NodeInstallLog, LinesAreCutAndTheOldestFallOut) {
  // The log is shared by the whole process and may already hold lines, so the dropped count is
  // measured from this snapshot.
  auto before = node_install_log_snapshot();
  std::string long_line(401, 'x');
  push_install_log_line(long_line + "  \n");
  auto after = node_install_log_snapshot();
  EXPECT_EQ(after.lines.back(), std::string(400, 'x') + "…");
  // Exactly 400 characters is within the limit, so no ellipsis is added.
  EXPECT_EQ(node_log_line_text(std::string(400, 'x')), std::string(400, 'x'));
  // Characters, not bytes: 401 two-byte letters keep 400 of them.
  std::string wide;
  for (int i = 0; i < 401; ++i) wide += "é";
  // The 401 letters take 802 bytes, and the 400 that are kept take 800. A cut at 400 bytes would
  // leave only 200 letters.
  EXPECT_EQ(node_log_line_text(wide), wide.substr(0, 800) + "…");

  for (size_t i = 0; i < kNodeLogLines + 1; ++i) push_install_log_line("line " + std::to_string(i));
  auto full = node_install_log_snapshot();
  ASSERT_EQ(full.lines.size(), kNodeLogLines);
  EXPECT_EQ(full.lines.front(), "line 1");
  EXPECT_EQ(full.lines.back(), "line 600");
  // Every line pushed here and before, less the 600 kept.
  EXPECT_EQ(full.dropped, before.dropped + before.lines.size() + 1 + (kNodeLogLines + 1) - kNodeLogLines);
}

}  // namespace
}  // namespace velto::comfy
