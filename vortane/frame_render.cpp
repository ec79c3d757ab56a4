#include "vortane_scene.h"

void RenderVortaneFrame(const PluginRecord&, const TextureSlot*, int32_t) {}
