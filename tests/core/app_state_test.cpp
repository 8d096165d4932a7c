#include <gtest/gtest.h>

#include "app/app_state.h"
#include "support/temp_env.h"

namespace velto::core {
using namespace velto::app;
namespace {

TEST(AppStateTest, StartsWithTheValuesStartUpRead) {
  test::TempEnv env;
  AppState state(AppStateInit{"/usr/bin/python3", 9000, "box", "http://o:1"});
  EXPECT_EQ(state.comfyui_port.snapshot(), 9000);
  EXPECT_EQ(state.comfyui_host.snapshot(), "box");
  EXPECT_EQ(state.ollama_base.snapshot(), "http://o:1");
  EXPECT_EQ(state.clone_locked_string(), "/usr/bin/python3");
  EXPECT_EQ(state.comfy_gpu_mode.snapshot(), "auto");
  EXPECT_EQ(state.gpu_selection.snapshot().vendor, "auto");
  EXPECT_EQ(state.remote_services.port, 11435);
  EXPECT_EQ(state.python_install->snapshot().status, "idle");
}

TEST(AppStateTest, NoPythonMeansNothingRatherThanAnEmptyPath) {
  test::TempEnv env;
  AppState state(AppStateInit{});
  EXPECT_FALSE(state.clone_locked_string().has_value());
}

TEST(AppStateTest, SlotCopiesShareStatusAndCancel) {
  test::TempEnv env;
  AppState state(AppStateInit{});
  InstallSlot a = state.music_install_slot();
  InstallSlot b = state.music_install_slot();
  a.status->lock()->status = "installing";
  b.cancel->store(true);
  b.generation->fetch_add(1);
  EXPECT_EQ(b.status->snapshot().status, "installing");
  EXPECT_TRUE(a.cancel->load());
  EXPECT_EQ(state.music_install.generation->load(), 1u);
  // A different slot shares nothing.
  EXPECT_EQ(state.video_generation_slot().status->snapshot().status, "idle");
}

}  // namespace
}  // namespace velto::core
