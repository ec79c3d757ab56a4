// The few functions of the GDI+ flat interface that the plug-ins call, declared here so that
// nothing of the C++ wrapper classes is pulled in. gdiplus.dll exports them as stdcall C
// functions; a status of 0 (Ok) means success.
#ifndef QV_FRAME_GDIPLUS_FLAT_H
#define QV_FRAME_GDIPLUS_FLAT_H

#include <windows.h>

// Opaque handles: an image (a bitmap when it was decoded from a raster file) and a graphics
// object drawing into a device context.
struct GdipImage;
struct GdipGraphics;

typedef int GdipStatus;
typedef UINT32 GdipArgb;  // alpha in the high byte, blue in the low byte

enum : GdipStatus { GDIP_OK = 0 };
enum : int { GDIP_INTERPOLATION_HIGH_QUALITY = 2 };
enum : int { GDIP_UNIT_PIXEL = 2 };

extern "C" {
GdipStatus WINAPI GdipLoadImageFromFile(const WCHAR* fileName, GdipImage** image);
GdipStatus WINAPI GdipDisposeImage(GdipImage* image);
GdipStatus WINAPI GdipGetImageWidth(GdipImage* image, UINT* width);
GdipStatus WINAPI GdipGetImageHeight(GdipImage* image, UINT* height);
GdipStatus WINAPI GdipBitmapGetPixel(GdipImage* bitmap, INT x, INT y, GdipArgb* colour);
GdipStatus WINAPI GdipCreateFromHDC(HDC dc, GdipGraphics** graphics);
GdipStatus WINAPI GdipDeleteGraphics(GdipGraphics* graphics);
GdipStatus WINAPI GdipSetInterpolationMode(GdipGraphics* graphics, int mode);
GdipStatus WINAPI GdipDrawImageRectRectI(GdipGraphics* graphics, GdipImage* image, INT dstX, INT dstY,
                                         INT dstWidth, INT dstHeight, INT srcX, INT srcY, INT srcWidth,
                                         INT srcHeight, int srcUnit, const void* imageAttributes,
                                         void* abortCallback, void* callbackData);
}

#endif
