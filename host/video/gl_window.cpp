/*
 * Makes Win32 windows and a GL context for them, and takes them down in the reverse order. There
 * are two shapes: one window that is both shown and drawn into, or a shown window beside a hidden
 * 1x1 one that carries the context. A failed step throws nothing; it leaves context_ null, which
 * ready() reports. Callers give client sizes, which are turned into outer sizes from one shared
 * window style.
 */
#include "gl_window.h"

namespace {

const char kWindowClass[] = "QvGlWindow";

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND:
      return 1;  // every pixel is drawn over: no flicker of the brush
    case WM_GETMINMAXINFO: {
      // The default limits are the screen and the width of the caption; a hidden window that
      // sets a render's projection must keep the client size it was given, however large or small.
      MINMAXINFO* limits = reinterpret_cast<MINMAXINFO*>(lParam);
      limits->ptMaxTrackSize.x = limits->ptMaxTrackSize.y = 32768;
      limits->ptMinTrackSize.x = limits->ptMinTrackSize.y = 1;
      return 0;
    }
    case WM_CLOSE:
      // The owner decides when the window and its context go: a plug-in is destroyed first.
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// A class name can be registered only once per module, and ShownByCopies makes two windows of this
// class, so finding it already there counts as success.
bool RegisterWindowClass(HINSTANCE instance) {
  WNDCLASSA windowClass = {};
  if (GetClassInfoA(instance, kWindowClass, &windowClass)) return true;
  // CS_OWNDC gives each window a DC of its own for life, so dc_ can stay tied to the context.
  windowClass.style = CS_OWNDC | CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
  windowClass.lpszClassName = kWindowClass;
  return RegisterClassA(&windowClass) != 0;
}

// It lacks WS_VISIBLE, so a window starts hidden until ShowWindow.
const DWORD kStyle = WS_OVERLAPPEDWINDOW;

HWND CreateClientWindow(int clientWidth, int clientHeight, const char* title) {
  HINSTANCE instance = GetModuleHandleA(nullptr);
  if (!RegisterWindowClass(instance)) return nullptr;
  // With side and bottom borders of 8 and a top of 31, a 640x480 client becomes {-8, -31, 648,
  // 488}, so the window is made 656x519.
  RECT frame = {0, 0, clientWidth, clientHeight};
  AdjustWindowRect(&frame, kStyle, FALSE);
  return CreateWindowA(kWindowClass, title, kStyle, 0, 0, frame.right - frame.left, frame.bottom - frame.top, nullptr,
                       nullptr, instance, nullptr);
}

bool ChooseFormat(HDC dc) {
  PIXELFORMATDESCRIPTOR format = {};
  format.nSize = sizeof format;
  format.nVersion = 1;
  format.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  format.iPixelType = PFD_TYPE_RGBA;
  format.cColorBits = 32;
  format.cAlphaBits = 8;
  format.cDepthBits = 24;
  format.cStencilBits = 8;
  format.iLayerType = PFD_MAIN_PLANE;
  const int index = ChoosePixelFormat(dc, &format);
  // A window's pixel format can be set only once, and wglCreateContext needs it set beforehand.
  return index != 0 && SetPixelFormat(dc, index, &format);
}

}  // namespace

GlWindow::GlWindow(int clientWidth, int clientHeight, bool visible, const char* title) {
  // Both handles name the same window here; the destructor compares them so as not to destroy it
  // twice.
  window_ = glWindow_ = CreateClientWindow(clientWidth, clientHeight, title);
  if (!window_) return;
  if (visible) ShowWindow(window_, SW_SHOW);
  MakeContext();
}

// The result is never null, even when a window or the context failed: the caller has to ask
// ready().
std::unique_ptr<GlWindow> GlWindow::ShownByCopies(int clientWidth, int clientHeight, const char* title) {
  std::unique_ptr<GlWindow> window(new GlWindow);
  window->window_ = CreateClientWindow(clientWidth, clientHeight, title);
  if (!window->window_) return window;
  ShowWindow(window->window_, SW_SHOW);
  // Nothing is drawn into its own framebuffer: the smallest size does.
  window->glWindow_ = CreateClientWindow(1, 1, title);
  if (window->glWindow_) window->MakeContext();
  return window;
}

// A context that cannot be made current is deleted again, so ready() is true only if that worked
// once. dc_ is kept on every failure, for the destructor to release.
void GlWindow::MakeContext() {
  dc_ = GetDC(glWindow_);
  if (!dc_ || !ChooseFormat(dc_)) return;
  context_ = wglCreateContext(dc_);
  if (context_ && !MakeCurrent()) {
    wglDeleteContext(context_);
    context_ = nullptr;
  }
}

// The context goes before its DC, and the DC before its window. DestroyWindow works only on the
// thread that created the window, so the object must be destroyed there.
GlWindow::~GlWindow() {
  if (context_) {
    if (wglGetCurrentContext() == context_) wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(context_);
  }
  if (dc_) ReleaseDC(glWindow_, dc_);
  if (glWindow_ && glWindow_ != window_) DestroyWindow(glWindow_);
  if (window_) DestroyWindow(window_);
}

bool GlWindow::SetClientSize(int width, int height) {
  RECT frame = {0, 0, width, height};
  AdjustWindowRect(&frame, kStyle, FALSE);
  return SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                      SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE) != FALSE;
}

void GlWindow::SetFullScreen(bool on) {
  if (on == fullScreen_) return;
  if (on) {
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    // GetWindowPlacement fails unless length is set first. If either query fails, the window and
    // fullScreen_ stay untouched.
    windowed_.length = sizeof windowed_;
    if (!GetWindowPlacement(window_, &windowed_) ||
        !GetMonitorInfoA(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &monitor))
      return;
    const RECT& area = monitor.rcMonitor;
    // The whole style is replaced, so WS_VISIBLE has to be given again for a window already on
    // screen.
    SetWindowLongA(window_, GWL_STYLE, LONG(WS_POPUP | WS_VISIBLE));
    SetWindowPos(window_, HWND_TOP, area.left, area.top, area.right - area.left, area.bottom - area.top,
                 SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
  } else {
    SetWindowLongA(window_, GWL_STYLE, LONG(kStyle | WS_VISIBLE));
    SetWindowPlacement(window_, &windowed_);
    // Moves and sizes nothing: SWP_FRAMECHANGED makes Windows apply the new style to the frame.
    SetWindowPos(window_, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
  }
  fullScreen_ = on;
}
