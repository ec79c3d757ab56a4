// Where rendered frames go: numbered PNG files in a folder, or one raw RGBA stream (a file or
// standard output) for an encoder. A file only gets its final name once it is complete, so an
// interrupted render leaves nothing that looks finished.
#ifndef QV_HOST_FRAME_OUTPUT_H
#define QV_HOST_FRAME_OUTPUT_H

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

class FrameOutput {
 public:
  virtual ~FrameOutput() = default;
  // rgba: width x height pixels, top row first, 4 bytes a pixel.
  virtual bool Write(int frameIndex, const uint8_t* rgba, int width, int height, std::string& error) = 0;
  // Gives the output its final name. Without it the destructor removes what was written.
  virtual bool Finish(std::string& error) = 0;
  // Whether frames may be written from several threads at once, in any order.
  virtual bool unordered() const { return false; }
};

// Checks that the target can be written before any frame is drawn. "-" is standard output.
std::unique_ptr<FrameOutput> OpenRawOutput(const std::string& path, std::string& error);
// Frames as folder\frame_000123.png; the folder is made if it is missing.
std::unique_ptr<FrameOutput> OpenPngOutput(const std::string& folder, std::string& error);

#endif
