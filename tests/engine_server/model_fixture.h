// Test models written by tests/tools/make_gguf.py into a private folder, and
// the numpy reference of tests/engine_server/reference_forward.py.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velto::test {

// Runs make_gguf.py with `arguments` to write `name` in a fresh temporary
// folder; the test fails (ADD_FAILURE) when the script does.
std::filesystem::path make_model(const std::string& name, const std::vector<std::string>& arguments);

// Runs a command, answers its standard output and stores its exit status.
std::string run_command(const std::vector<std::string>& argv, int* exit_status);

std::filesystem::path model_folder();

}  // namespace velto::test
