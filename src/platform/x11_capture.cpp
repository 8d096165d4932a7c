#include "platform/x11_capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <memory>

namespace velto::platform {
namespace {

struct Area {
  int x = 0;
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
};

// The primary output's area, or nothing when XRandR does not name one.
bool primary_area(Display* display, Window root, Area& area) {
  int event_base = 0;
  int error_base = 0;
  if (!XRRQueryExtension(display, &event_base, &error_base)) return false;
  const RROutput primary = XRRGetOutputPrimary(display, root);
  if (primary == None) return false;
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
  if (resources == nullptr) return false;
  bool found = false;
  if (XRROutputInfo* output = XRRGetOutputInfo(display, resources, primary)) {
    if (output->crtc != None) {
      if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, output->crtc)) {
        if (crtc->width > 0 && crtc->height > 0) {
          area = {crtc->x, crtc->y, crtc->width, crtc->height};
          found = true;
        }
        XRRFreeCrtcInfo(crtc);
      }
    }
    XRRFreeOutputInfo(output);
  }
  XRRFreeScreenResources(resources);
  return found;
}

int channel_shift(unsigned long mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

}  // namespace

core::Result<RgbImage> capture_primary_screen() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') {
    return core::fail(core::ErrorKind::kUnavailable,
                      "no X display is available to capture (DISPLAY is not set).");
  }
  std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(name), XCloseDisplay);
  if (!display) {
    return core::fail(core::ErrorKind::kUnavailable,
                      "no X display is available to capture (could not open " + std::string(name) + ").");
  }
  const Window root = DefaultRootWindow(display.get());
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display.get(), root, &attributes)) {
    return core::fail(core::ErrorKind::kIo, "the screen size could not be read.");
  }
  Area area{0, 0, static_cast<unsigned>(attributes.width), static_cast<unsigned>(attributes.height)};
  primary_area(display.get(), root, area);
  XImage* image = XGetImage(display.get(), root, area.x, area.y, area.width, area.height, AllPlanes,
                            ZPixmap);
  if (image == nullptr) return core::fail(core::ErrorKind::kIo, "the X server returned no image.");
  RgbImage out;
  out.width = image->width;
  out.height = image->height;
  out.pixels.resize(static_cast<size_t>(out.width) * out.height * 3);
  const int red_shift = channel_shift(image->red_mask);
  const int green_shift = channel_shift(image->green_mask);
  const int blue_shift = channel_shift(image->blue_mask);
  const auto scale = [](unsigned long value, unsigned long mask, int shift) {
    const unsigned long max = mask >> shift;
    return static_cast<char>(max == 0 ? 0 : ((value & mask) >> shift) * 255 / max);
  };
  size_t at = 0;
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      out.pixels[at++] = scale(pixel, image->red_mask, red_shift);
      out.pixels[at++] = scale(pixel, image->green_mask, green_shift);
      out.pixels[at++] = scale(pixel, image->blue_mask, blue_shift);
    }
  }
  XDestroyImage(image);
  return out;
}

}  // namespace velto::platform
