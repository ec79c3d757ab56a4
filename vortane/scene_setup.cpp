#include "vortane_scene.h"

void CreateVortaneScene(const PluginRecord&, TextureSlot*, int32_t) {}

void SizeVortaneScene(const PluginRecord&) {}
