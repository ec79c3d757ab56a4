#include "sallowmere_scene.h"

void CreateSallowmereScene(const PluginRecord&, TextureSlot*, int32_t) {}

void SizeSallowmereScene(const PluginRecord&) {}
