// The status surface's windows in the GTK window host: computer use's
// SurfaceWindows for the main window and the "computer-glow" window, each
// call marshalled to the GTK thread. Positions and sizes are physical pixels
// (GDK's logical ones times the window's scale factor).
#pragma once

#include <memory>

#include "computer/computer_state.h"
#include "computer/surface_windows.h"

namespace velto::desktop {

class WindowHost;
class GtkSurfaceWindows;

// Gives computer use's status surface the host's windows while the GTK loop
// runs. close() when the loop has ended: calls waiting for the GTK thread
// then answer at once (as failed reads), and the surface forgets the windows.
class SurfaceWindowsInstall {
 public:
  SurfaceWindowsInstall(computer::SurfaceState& surface, WindowHost& host);
  ~SurfaceWindowsInstall();
  SurfaceWindowsInstall(const SurfaceWindowsInstall&) = delete;
  SurfaceWindowsInstall& operator=(const SurfaceWindowsInstall&) = delete;
  void close();

 private:
  computer::SurfaceState& surface_;
  std::shared_ptr<GtkSurfaceWindows> windows_;
};

}  // namespace velto::desktop
