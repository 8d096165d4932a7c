// A self-signed certificate for 127.0.0.1, for stand-ins that serve https
// on loopback; the program under test trusts it through KH_TEST_CA_FILE or
// a ca_file of its own.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace velto::test {

struct LoopbackCertificate {
  std::filesystem::path cert;
  std::filesystem::path key;
};

inline LoopbackCertificate make_loopback_certificate(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  LoopbackCertificate made{folder / "cert.pem", folder / "key.pem"};
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
      made.key.string() + "' -out '" + made.cert.string() + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
  return made;
}

}  // namespace velto::test
