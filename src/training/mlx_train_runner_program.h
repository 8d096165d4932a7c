// MLX_TRAIN_RUNNER_PY: the Mac training child's program
// (src/training/mlx_train_runner/runner.py), kept in the program at build
// time and passed to the interpreter with "-c".
#pragma once

#include <string_view>

namespace velto::training {

extern const std::string_view MLX_TRAIN_RUNNER_PY;

}  // namespace velto::training
