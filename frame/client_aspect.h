// The aspect ratio that both scenes' size steps project with.
#ifndef QV_FRAME_CLIENT_ASPECT_H
#define QV_FRAME_CLIENT_ASPECT_H

#include <windows.h>

// Width over height of the window's client area as a 32-bit float; 0 when the area has no
// height or the rectangle cannot be read. Left and top of a client rectangle are 0.
float ClientAspectRatio(HWND window);

#endif
