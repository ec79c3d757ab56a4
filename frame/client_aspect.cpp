/*
 * Queries the window on every call; the zeroed rectangle turns a failed query into 0.
 */
#include "client_aspect.h"

float ClientAspectRatio(HWND window) {
  RECT client = {0, 0, 0, 0};
  GetClientRect(window, &client);
  if (client.bottom == 0) return 0.0f;
  return static_cast<float>(static_cast<double>(client.right) / client.bottom);
}
