// The page the browser host serves until the embedded interface is built in.
#pragma once

#include <string_view>

namespace velto::desktop {

inline constexpr std::string_view kPlaceholderPage = R"(<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Velto AI</title>
<style>body{font-family:system-ui,sans-serif;margin:4rem auto;max-width:36rem;color:#222}</style>
</head>
<body>
<h1>Velto AI</h1>
<p>The backend is running. The full interface is not part of this build yet.</p>
</body>
</html>
)";

}  // namespace velto::desktop
