/*
 * Moves frames from GL to a FrameOutput through a fixed set of buffers that circulate between
 * spare_, the drawing thread, queued_ and the writers. Capture starts a read and hands over the
 * frame before it, so the newest frame stays pending until the next Capture or a Flush. mutex_
 * guards the two lists and the closing and failure flags, and changed_ wakes both sides. GL calls
 * are made only by the caller's thread, which needs the context current.
 */
#include "frame_readback.h"

#include <cstring>

namespace {
// Compressing a PNG frame takes longer than drawing one; more threads than this gain little
// beside the renderer's own threads.
unsigned WriterCount(const FrameOutput& output) {
  // A stream needs its frames in order, which one writer taking from the front of the queue keeps.
  // Otherwise 6 cores give 2 writers, and an unknown count, reported as 0, gives 1.
  if (!output.unordered()) return 1;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores >= 8 ? 4 : cores >= 4 ? 2 : 1;
}
}  // namespace

FrameReadback::FrameReadback(const GlExtensions& gl, int width, int height, FrameOutput& output)
    : gl_(gl), width_(width), height_(height), output_(output) {
  const size_t bytes = size_t(width) * height * 4;
  if (output.pixels() == FramePixels::kYuv420p) {
    yuv_.reset(new Yuv420pConverter(width, height));
    yuvFrame_.resize(FrameBytes(FramePixels::kYuv420p, width, height));
  }
  if (gl.pixelBuffers()) {
    gl.GenBuffers(2, pixelBuffers_);
    for (GLuint buffer : pixelBuffers_) {
      gl.BindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
      gl.BufferData(GL_PIXEL_PACK_BUFFER, bytes, nullptr, GL_STREAM_READ);
    }
    gl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  } else {
    direct_.resize(bytes);
  }
  const unsigned writers = WriterCount(output);
  // Each writer busy, one frame queued and one being filled; more would only use memory.
  for (unsigned i = 0; i < writers + 2; ++i) {
    spare_.emplace_back();
    spare_.back().pixels.resize(bytes);
  }
  frameCount_ = spare_.size();
  for (unsigned i = 0; i < writers; ++i) writers_.emplace_back(&FrameReadback::WriteFrames, this);
}

FrameReadback::~FrameReadback() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  for (std::thread& writer : writers_) {
    if (writer.joinable()) writer.join();
  }
  // Needs the GL context still current, so this object must go before the window that holds it.
  if (pixelBuffers_[0]) gl_.DeleteBuffers(2, pixelBuffers_);
}

void FrameReadback::HandOver(int frameIndex, const uint8_t* bottomUp) {
  Frame frame;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Drawing is held back here when the writers fall behind. A failure ends the wait too, since
    // buffers dropped with the queue never come back to spare_.
    changed_.wait(lock, [this] { return !spare_.empty() || failed_; });
    if (failed_) return;
    frame = std::move(spare_.back());
    spare_.pop_back();
  }
  if (yuv_) {
    memcpy(frame.pixels.data(), bottomUp, frame.pixels.size());
  } else {
    const size_t stride = size_t(width_) * 4;
    // At height 240, output row 0 is copied from GL's row 239.
    for (int y = 0; y < height_; ++y) memcpy(&frame.pixels[stride * y], bottomUp + stride * (height_ - 1 - y), stride);
  }
  frame.index = frameIndex;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queued_.push_back(std::move(frame));
  }
  changed_.notify_all();
}

bool FrameReadback::Capture(int frameIndex) {
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  if (!pixelBuffers_[0]) {
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, direct_.data());
    HandOver(frameIndex, direct_.data());
  } else {
    // Successive frames alternate between the two buffers, 0, 1, 0, so the new read never lands in
    // the one still to be mapped.
    const int slot = pendingFrame_ < 0 ? 0 : 1 - pendingSlot_;
    gl_.BindBuffer(GL_PIXEL_PACK_BUFFER, pixelBuffers_[slot]);
    // With a pack buffer bound, the null pointer is an offset of 0 into it. The read is started
    // before the older frame is mapped, so it can progress during that wait.
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    HandOverPending();
    pendingFrame_ = frameIndex;
    pendingSlot_ = slot;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return !failed_;
}

void FrameReadback::HandOverPending() {
  if (pendingFrame_ >= 0) {
    gl_.BindBuffer(GL_PIXEL_PACK_BUFFER, pixelBuffers_[pendingSlot_]);
    const void* pixels = gl_.MapBuffer(GL_PIXEL_PACK_BUFFER, GL_READ_ONLY);
    if (pixels) HandOver(pendingFrame_, static_cast<const uint8_t*>(pixels));
    gl_.UnmapBuffer(GL_PIXEL_PACK_BUFFER);
  }
  // Unbound so that a later glReadPixels elsewhere takes its pointer as memory, not as an offset.
  gl_.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  pendingFrame_ = -1;
}

bool FrameReadback::Flush(std::string& error) {
  if (pixelBuffers_[0]) HandOverPending();
  std::unique_lock<std::mutex> lock(mutex_);
  // A frame being written is in neither list, so an empty queue would not prove it done; the full
  // count in spare_ does.
  changed_.wait(lock, [this] { return spare_.size() == frameCount_ || failed_; });
  error = error_;
  return !failed_;
}

bool FrameReadback::Finish(std::string& error) {
  Flush(error);
  std::unique_lock<std::mutex> lock(mutex_);
  closing_ = true;
  lock.unlock();
  changed_.notify_all();
  for (std::thread& writer : writers_) {
    if (writer.joinable()) writer.join();
  }
  error = error_;
  return !failed_;
}

void FrameReadback::WriteFrames() {
  for (;;) {
    Frame frame;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return !queued_.empty() || closing_; });
      // Closing ends a writer only once the queue is empty, so frames already queued are still
      // written.
      if (queued_.empty()) return;
      frame = std::move(queued_.front());
      queued_.pop_front();
    }
    std::string error;
    const uint8_t* pixels = frame.pixels.data();
    if (yuv_) {
      yuv_->ConvertBottomUp(pixels, yuvFrame_.data());
      pixels = yuvFrame_.data();
    }
    const bool written = output_.Write(frame.index, pixels, width_, height_, error);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      spare_.push_back(std::move(frame));
      // Only the first failure's reason is kept, and the frames still waiting are dropped.
      if (!written && !failed_) {
        failed_ = true;
        error_ = error;
        queued_.clear();
      }
    }
    changed_.notify_all();
  }
}
