// The outside addresses the Python features name: in the user texts of pip
// failures and as the package indexes of the PyTorch choice.
#pragma once

namespace velto::python {

// Host names that appear in the user texts of pip failures.
inline constexpr const char* kIndexHost = "pypi.org";
inline constexpr const char* kPytorchHost = "pytorch.org";
inline constexpr const char* kPythonHost = "www.python.org";
inline constexpr const char* kRedistPage = "https://learn.microsoft.com/cpp/windows/latest-supported-vc-redist";

// PyTorch's wheel index; its channels are "/whl/<name>" below it.
inline constexpr const char* kPytorchIndex = "https://download.pytorch.org";
// AMD's ROCm wheel index for Windows.
inline constexpr const char* kAmdIndex = "https://repo.radeon.com";
inline constexpr const char* kAmdWindowsChannel = "/rocm/whl-multi-arch/";

// The Python package index's simple interface: one page of files per project.
inline constexpr const char* kSimpleIndex = "https://pypi.org/simple";

}  // namespace velto::python
