# Third-party libraries, all from Debian packages (see scripts/bootstrap).
find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(spdlog REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(IDN2 REQUIRED IMPORTED_TARGET libidn2)
# Installer archives (gzip, zstd, xz) unpacked with the secure-extract flags.
pkg_check_modules(VELTO_ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
# The page reader's Content-Encoding decoders: Brotli, gzip/deflate, Zstandard.
pkg_check_modules(VELTO_DECODERS REQUIRED IMPORTED_TARGET libbrotlidec zlib libzstd)
# The remote-access pairing QR code.
pkg_check_modules(VELTO_QRENCODE REQUIRED IMPORTED_TARGET libqrencode)

# Asio and Beast are compiled once (src/net/asio_impl.cpp) instead of in every file.
add_compile_definitions(
  BOOST_ASIO_SEPARATE_COMPILATION
  BOOST_BEAST_SEPARATE_COMPILATION
  BOOST_ASIO_NO_DEPRECATED
  SPDLOG_FMT_EXTERNAL)
# Screen capture (Xlib, XRandR) and PNG encoding.
pkg_check_modules(VELTO_X11 REQUIRED IMPORTED_TARGET x11 xrandr)
find_package(PNG REQUIRED)
# Computer use: XTest input, MIT-SHM and Shape, XRes client pids, the AT-SPI
# interface tree, JPEG screenshots, ICU's Unicode lower case and the XInput 2
# key counter.
pkg_check_modules(VELTO_DESK REQUIRED IMPORTED_TARGET xtst xext xres atspi-2 libjpeg icu-uc xi)
# Character photos: WebP decoding.
pkg_check_modules(VELTO_WEBP REQUIRED IMPORTED_TARGET libwebp)
# The credential store: the Secret Service through libsecret.
pkg_check_modules(VELTO_SECRET REQUIRED IMPORTED_TARGET libsecret-1)
# ComfyUI's extra-model-paths files.
find_package(yaml-cpp REQUIRED)
