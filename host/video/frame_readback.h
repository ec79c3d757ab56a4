// Reads each finished frame back from the framebuffer and hands it to the output on threads
// of its own, so that reading and encoding frame N overlap the drawing of frame N + 1: the
// pixels go into a pixel buffer object without waiting, and are mapped a frame later. An
// output of separate files (PNG) is written by several threads; a stream by one, in order.
// GL gives the bottom row first: an RGBA frame has its rows turned over as it is copied out of
// the mapped pixels; a yuv420p one is copied as it is and turned over by its conversion, on the
// writer's thread, so that converting frame N overlaps the drawing of the frames after it.
#ifndef QV_HOST_FRAME_READBACK_H
#define QV_HOST_FRAME_READBACK_H

#include "frame_output.h"
#include "gl_extensions.h"
#include "yuv420p.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FrameReadback {
 public:
  FrameReadback(const GlExtensions& gl, int width, int height, FrameOutput& output);
  ~FrameReadback();
  FrameReadback(const FrameReadback&) = delete;
  FrameReadback& operator=(const FrameReadback&) = delete;

  // Starts reading the frame just drawn into the bound framebuffer. False once the output failed.
  bool Capture(int frameIndex);
  // Waits until every frame captured so far is written; more may be captured after it. False,
  // with the reason, if any write failed.
  bool Flush(std::string& error);
  // Flushes and ends the writers.
  bool Finish(std::string& error);

 private:
  struct Frame {
    int index = 0;
    std::vector<uint8_t> pixels;  // RGBA, top row first; the bottom row first for yuv420p
  };
  void HandOver(int frameIndex, const uint8_t* bottomUp);
  // With pixel buffers: maps the one of the frame captured last, if any, and hands it over.
  void HandOverPending();
  void WriteFrames();

  const GlExtensions& gl_;
  const int width_, height_;
  FrameOutput& output_;
  // For yuv420p: a stream has one writer thread, the only one to use these.
  std::unique_ptr<Yuv420pConverter> yuv_;
  std::vector<uint8_t> yuvFrame_;
  GLuint pixelBuffers_[2] = {0, 0};
  int pendingFrame_ = -1;  // captured into pixelBuffers_[pendingSlot_], not yet handed over
  int pendingSlot_ = 0;
  std::vector<uint8_t> direct_;  // readback buffer when there are no pixel buffers

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Frame> queued_;
  std::vector<Frame> spare_;
  size_t frameCount_ = 0;  // spare_ holds them all when every frame handed over is written
  bool closing_ = false;
  bool failed_ = false;
  std::string error_;
  std::vector<std::thread> writers_;
};

#endif
