// Where rendered frames go: numbered PNG files in a folder, or one raw stream of RGBA or
// yuv420p frames (a file or standard output) for an encoder. A file only gets its final name once it is complete, so an
// interrupted render leaves nothing that looks finished.
#ifndef QV_HOST_FRAME_OUTPUT_H
#define QV_HOST_FRAME_OUTPUT_H

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

// How a frame's pixels are laid out: RGBA, 4 bytes a pixel; or yuv420p (yuv420p.h).
enum class FramePixels { kRgba, kYuv420p };

// Bytes of one frame of this size and layout.
size_t FrameBytes(FramePixels pixels, int width, int height);

class FrameOutput {
 public:
  virtual ~FrameOutput() = default;
  // frame: width x height pixels in pixels()'s layout, top row first.
  virtual bool Write(int frameIndex, const uint8_t* frame, int width, int height, std::string& error) = 0;
  // Gives the output its final name. Without it the destructor removes what was written.
  virtual bool Finish(std::string& error) = 0;
  // Whether frames may be written from several threads at once, in any order.
  virtual bool unordered() const { return false; }
  virtual FramePixels pixels() const { return FramePixels::kRgba; }
};

// Checks that the target can be written before any frame is drawn. "-" is standard output.
std::unique_ptr<FrameOutput> OpenRawOutput(const std::string& path, FramePixels pixels, std::string& error);
// Frames as folder\frame_000123.png; the folder is made if it is missing. The folder is proven
// writable with a file named after this process, so that processes writing into one folder at
// once never open the same file.
std::unique_ptr<FrameOutput> OpenPngOutput(const std::string& folder, std::string& error);

#endif
