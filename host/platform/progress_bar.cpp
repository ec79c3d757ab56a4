/*
 * Rewrites one line of standard error with a bar, a count, a rate and the time left. The
 * constructor settles once whether to show it and starts the timing; Update limits how often Draw
 * runs, and End wipes the line only after something was drawn.
 */
#include "progress_bar.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {
int64_t Now() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return t.QuadPart;
}
}  // namespace

bool StandardErrorIsTerminal() {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  return error && error != INVALID_HANDLE_VALUE && (GetConsoleMode(error, &mode) || GetFileType(error) == FILE_TYPE_CHAR);
}

ProgressBar::ProgressBar(int total, bool wanted, const char* unit, const char* rate)
    : total_(total), shown_(wanted && total > 0 && StandardErrorIsTerminal()), unit_(unit), rate_(rate) {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  frequency_ = f.QuadPart;
  start_ = lastDraw_ = Now();
}

void ProgressBar::Update(int done) {
  if (!shown_) return;
  const int64_t now = Now();
  // The first draw and one at the total skip the wait; others need an eighth of a second,
  // 1,250,000 ticks at 10,000,000 a second.
  if (done < total_ && drawn_ && now - lastDraw_ < frequency_ / 8) return;
  lastDraw_ = now;
  Draw(done);
}

void ProgressBar::Draw(int done) {
  const double elapsed = double(Now() - start_) / frequency_;
  const int kWidth = 30;
  const int filled = int(double(done) / total_ * kWidth);
  std::string bar(filled, '#');
  bar.resize(kWidth, '.');
  char left[32] = "--:--";
  if (done > 0) {
    // Average time per finished item times those left: 10 of 40 in 5 s leaves 15 s, shown as 0:15.
    const int seconds = int(elapsed / done * (total_ - done) + 0.5);
    snprintf(left, sizeof left, "%d:%02d", seconds / 60, seconds % 60);
  }
  fprintf(stderr, "\r[%s] %s %d/%d  %.1f %s  %s left ", bar.c_str(), unit_, done, total_,
          elapsed > 0 ? done / elapsed : 0.0, rate_, left);
  fflush(stderr);
  drawn_ = true;
}

void ProgressBar::End() {
  if (!shown_ || !drawn_) return;
  fprintf(stderr, "\r%70s\r", "");
  fflush(stderr);
}
