// GDI+ started for the life of the object. The player starts GDI+ before it loads a plug-in,
// and so does every host of ours; the plug-ins never start or stop it.
#ifndef QV_HOST_GDIPLUS_SESSION_H
#define QV_HOST_GDIPLUS_SESSION_H

#include <cstdint>

class GdiplusSession {
 public:
  GdiplusSession();
  ~GdiplusSession();
  GdiplusSession(const GdiplusSession&) = delete;
  GdiplusSession& operator=(const GdiplusSession&) = delete;
  bool started() const { return token_ != 0; }

 private:
  uintptr_t token_ = 0;
};

#endif
