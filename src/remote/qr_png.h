// render_qr_png: a text as a QR code (level M, smallest version, quiet zone
// of 4 modules), drawn as an 8-bit grey PNG of at least 256 x 256 pixels and
// returned as standard base64. Fails with the encoder's text ("data too
// long" when the text does not fit) or the PNG encoder's. Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace velto::remote {

core::Result<std::string> render_qr_png(std::string_view text);

}  // namespace velto::remote
