#include <cerrno>
#include <gtest/gtest.h>

#include "core/errors.h"

namespace velto::core {
namespace {

TEST(ErrorTextTest, OsErrorsGetPlainTextsAndKeepTheirNumber) {
  struct Case {
    int code;
    const char* expected;
  };
  const Case cases[] = {
      {EACCES, "permission denied (os error 13)"},
      {EPERM, "permission denied (os error 1)"},
      {ENOENT, "not found (os error 2)"},
      // errno 32 is a broken pipe here, never the Windows "file in use".
      {EPIPE, "broken pipe (os error 32)"},
      {ENOTDIR, "the operating system refused the operation (os error 20)"},
      {ENOSPC, "the operating system refused the operation (os error 28)"},
      {EADDRINUSE, "address already in use (os error 98)"},
      {ECONNRESET, "connection reset by peer (os error 104)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(os_error_text(c.code), c.expected) << c.code;
    EXPECT_EQ(error_text(os_error(c.code)), c.expected) << c.code;
  }
}

TEST(ErrorTextTest, EmbeddedOsCauseIsReplacedInPlace) {
  Error bind = os_failure("cannot bind 127.0.0.1:8188", EADDRINUSE);
  EXPECT_EQ(bind.message, "cannot bind 127.0.0.1:8188: Address already in use (os error 98)");
  EXPECT_EQ(error_text(bind), "cannot bind 127.0.0.1:8188: address already in use (os error 98)");

  // Deeper in the chain, and embedded twice in the outer sentence.
  Error outer = bind.with_context("engine start failed (" + bind.message + "); again: " +
                                  bind.message);
  EXPECT_EQ(error_text(outer),
            "engine start failed (cannot bind 127.0.0.1:8188: address already in use (os error "
            "98)); again: cannot bind 127.0.0.1:8188: address already in use (os error 98)");
}

TEST(ErrorTextTest, NonOsErrorsKeepTheirText) {
  Error plain = Error::make(ErrorKind::kInvalidArgument, "the model path is empty");
  EXPECT_EQ(error_text(plain), "the model path is empty");
  EXPECT_EQ(os_error_text(plain), "the model path is empty");
  // An older style error that carries a code inside its own sentence.
  Error mixed = Error::make(ErrorKind::kIo, "could not read x: Permission denied", EACCES);
  EXPECT_EQ(error_text(mixed), "could not read x: Permission denied");
}

TEST(ErrorTextTest, FilesystemErrorCodesBecomeOsCauses) {
  Error e = os_failure("cannot create /nowhere", std::make_error_code(std::errc::read_only_file_system));
  EXPECT_EQ(error_text(e),
            "cannot create /nowhere: the operating system refused the operation (os error 30)");
}

TEST(ExplainWinErrorsTest, ChildOutputTable) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"localised sentence then a second sentence",
       "OSError: [WinError 126] Das angegebene Modul wurde nicht gefunden. Error loading "
       "\"c10.dll\" or one of its dependencies.",
       "OSError: [WinError 126] the specified module could not be found. Error loading "
       "\"c10.dll\" or one of its dependencies."},
      {"English system sentence equals the plain text but for case",
       "OSError: [WinError 126] The specified module could not be found. Error loading x",
       "OSError: [WinError 126] The specified module could not be found. Error loading x"},
      {"plain text in other letter case",
       "[WinError 126] THE SPECIFIED MODULE COULD NOT BE FOUND",
       "[WinError 126] THE SPECIFIED MODULE COULD NOT BE FOUND"},
      {"system message of a known code then more text",
       "[WinError 2] The system cannot find the file specified: 'C:\\\\x.exe'",
       "[WinError 2] the file was not found: 'C:\\\\x.exe'"},
      {"code outside the table", "[WinError 999] Etwas ist schiefgegangen. Weiter",
       "[WinError 999] Etwas ist schiefgegangen. Weiter"},
      {"marker without closing bracket", "[WinError 126 Das Modul fehlt",
       "[WinError 126 Das Modul fehlt"},
      {"number beyond 32-bit signed (wraps to 126)", "[WinError 4294967422] Das Modul fehlt",
       "[WinError 4294967422] Das Modul fehlt"},
      {"marker with nothing after it", "[WinError 5]", "[WinError 5]"},
      {"two markers", "[WinError 5] Zugriff verweigert. Danach [WinError 87] Falscher Parameter",
       "[WinError 5] access is denied. Danach [WinError 87] a parameter is incorrect"},
      {"bare 193 message", "ImportError: DLL load failed: %1 is not a valid Win32 application.",
       "ImportError: DLL load failed: the file is not a valid Windows program (32 bit against 64 "
       "bit) (Windows error 193)."},
      {"os error wording from a child", "PermissionError: Permission denied (os error 13)",
       "PermissionError: permission denied (os error 13)"},
      {"os error number beyond 32 bits", "boom (os error 99999999999)",
       "boom (os error 99999999999)"},
      {"nothing to rewrite", "all good", "all good"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(explain_win_errors(c.input), c.expected) << c.name;
  }
}

TEST(ExplainWinErrorsTest, NormalizedSystemMessages) {
  EXPECT_EQ(normalized_system_message(126), "The specified module could not be found");
  EXPECT_EQ(normalized_system_message(193), "%1 is not a valid Win32 application");
  EXPECT_EQ(normalized_system_message(EACCES), "Permission denied");
}

}  // namespace
}  // namespace velto::core
