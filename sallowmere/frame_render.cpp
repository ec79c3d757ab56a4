#include "sallowmere_scene.h"

void RenderSallowmereFrame(const PluginRecord&, const TextureSlot*, int32_t) {}
