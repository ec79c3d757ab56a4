#include "frame_presenter.h"

#include "steady_clock.h"

#include <GL/gl.h>
#include <mmsystem.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

FramePresenter::FramePresenter(HWND window, double fps, int framesAhead)
    : window_(window),
      slot_(1.0 / (fps > 0 ? fps : 60.0)),
      drawnAhead_(framesAhead > 0),
      free_(size_t(std::max(framesAhead, 1))) {
  // The system's default wait granularity (15.6 ms on Windows) is a whole slot at 60 fps.
  timeBeginPeriod(1);
  thread_ = std::thread([this] { PresentLoop(); });
}

FramePresenter::~FramePresenter() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
  timeEndPeriod(1);
}

double FramePresenter::NextShowTime() {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [this] { return !free_.empty(); });
  const double now = SteadySeconds();
  if (!paced_) nextShowAt_ = now + slot_;
  if (drawnAhead_) {
    // A frame that cannot be on time shows the moment it is ready, not one already gone.
    return std::max(nextShowAt_, now);
  }
  // Drawn in its own slot, from the slot's start, and shown once drawn.
  const double slotStart = nextShowAt_ - slot_;
  hold.unlock();
  if (slotStart > now) Sleep(DWORD((slotStart - now) * 1000.0));
  return SteadySeconds();
}

void FramePresenter::Queue(int width, int height) {
  Frame frame;
  {
    std::lock_guard<std::mutex> hold(lock_);
    frame = std::move(free_.back());
    free_.pop_back();
  }
  frame.width = width;
  frame.height = height;
  frame.pixels.resize(size_t(width) * size_t(height) * 4);
  // Rows packed as the buffer holds them, whatever the plug-in packs its own reads by.
  GLint alignment = 4;
  glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  // Waits for the frame's rasterization: the frame is ready once this returns. RGBA is the
  // framebuffer's own order, which llvmpipe copies as it is; any other it converts pixel by
  // pixel, on this thread. The showing thread puts the bytes in a DIB's order.
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, frame.pixels.data());
  glPixelStorei(GL_PACK_ALIGNMENT, alignment);
  const double ready = SteadySeconds();
  {
    std::lock_guard<std::mutex> hold(lock_);
    frame.showAt = drawnAhead_ ? nextShowAt_ : ready;
    if (ready > nextShowAt_) {
      ++late_;
      frame.showAt = ready;
      nextShowAt_ = ready;
    }
    nextShowAt_ += slot_;
    paced_ = true;
    queued_.push_back(std::move(frame));
  }
  changed_.notify_all();
}

void FramePresenter::Break() {
  std::lock_guard<std::mutex> hold(lock_);
  paced_ = false;
}

void FramePresenter::Drop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (Frame& frame : queued_) free_.push_back(std::move(frame));
    queued_.clear();
    paced_ = false;
  }
  changed_.notify_all();
}

void FramePresenter::Drain() {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [this] { return queued_.empty() && !showing_; });
}

std::string FramePresenter::Summary() const {
  std::lock_guard<std::mutex> hold(lock_);
  const double seconds = shown_ > 0 ? lastShown_ + slot_ - firstShown_ : 0;
  char line[120];
  snprintf(line, sizeof line, "%d frames in %.1f s: %.1f fps, %d late", shown_, seconds,
           seconds > 0 ? shown_ / seconds : 0.0, late_);
  return line;
}

namespace {

// RGBA bytes to a 32-bit DIB's BGRA, in place (a DIB with masks for RGBA takes a slow path in
// Wine's GDI): the bytes reversed, then turned so that alpha is last again.
void RgbaToBgra(std::vector<uint8_t>& pixels) {
  uint32_t* pixel = reinterpret_cast<uint32_t*>(pixels.data());
  uint32_t* const end = pixel + pixels.size() / 4;
  for (; pixel != end; ++pixel) {
    const uint32_t abgr = __builtin_bswap32(*pixel);
    *pixel = (abgr >> 8) | (abgr << 24);
  }
}

}  // namespace

void FramePresenter::Show(Frame& frame) const {
  RgbaToBgra(frame.pixels);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = frame.width;
  info.bmiHeader.biHeight = frame.height;  // positive: the bottom row first, as GL reads them
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  RECT client = {};
  GetClientRect(window_, &client);
  HDC dc = GetDC(window_);
  if (!dc) return;
  if (client.right == frame.width && client.bottom == frame.height) {
    SetDIBitsToDevice(dc, 0, 0, DWORD(frame.width), DWORD(frame.height), 0, 0, 0, UINT(frame.height),
                      frame.pixels.data(), &info, DIB_RGB_COLORS);
  } else {
    // Drawn for the size before a resize: stretched over the new one until the next frame.
    SetStretchBltMode(dc, COLORONCOLOR);
    StretchDIBits(dc, 0, 0, client.right, client.bottom, 0, 0, frame.width, frame.height, frame.pixels.data(), &info,
                  DIB_RGB_COLORS, SRCCOPY);
  }
  ReleaseDC(window_, dc);
  GdiFlush();
  // Under Wine a window's pixels reach the display when a thread of the process finds its
  // message queue empty (or every 50 ms of drawing): this thread's is, always.
  MSG message;
  PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
}

void FramePresenter::PresentLoop() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    changed_.wait(hold, [this] { return stopping_ || !queued_.empty(); });
    if (stopping_) return;
    // Left in the queue while it waits for its time, so that a Drop takes it too.
    const double wait = queued_.front().showAt - SteadySeconds();
    if (wait > 0) {
      changed_.wait_for(hold, std::chrono::duration<double>(wait));
      continue;
    }
    Frame frame = std::move(queued_.front());
    queued_.pop_front();
    showing_ = true;
    hold.unlock();
    Show(frame);
    const double shownAt = SteadySeconds();
    hold.lock();
    if (shown_++ == 0) firstShown_ = shownAt;
    lastShown_ = shownAt;
    free_.push_back(std::move(frame));
    showing_ = false;
    changed_.notify_all();
  }
}
