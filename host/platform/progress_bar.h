// A one-line progress bar on standard error, drawn only when that is a terminal: a log or a
// pipe gets no carriage-return noise.
#ifndef QV_HOST_PROGRESS_BAR_H
#define QV_HOST_PROGRESS_BAR_H

#include <cstdint>

class ProgressBar {
 public:
  // unit names what is counted ("frame"), rate what is done a second ("fps").
  ProgressBar(int total, bool wanted, const char* unit = "frame", const char* rate = "fps");
  // done of total; redraws at most a few times a second.
  void Update(int done);
  // Clears the line.
  void End();

 private:
  void Draw(int done);
  const int total_;
  const bool shown_;
  const char* const unit_;
  const char* const rate_;
  int64_t start_ = 0, lastDraw_ = 0, frequency_ = 1;
  bool drawn_ = false;
};

// Whether standard error is a terminal (a Windows console, or a Unix tty through Wine).
bool StandardErrorIsTerminal();

#endif
