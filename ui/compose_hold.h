// Layers whose composition waits until whoever holds them composes them whole.
//
// A window being built redraws each piece up through its panels and the window's own buffer as
// the piece is made; every one of those composes is drawn over again before anything is shown.
// While a layer is held, composing it does nothing and a redraw climbing from inside it stops
// at it. Releasing composes nothing: the holder refreshes each layer it held (children before
// their parents) before the layer is shown. Interface thread only.
#pragma once

#include <vector>

namespace kiv {

class layer;

void hold_composition(const std::vector<layer*>& layers);
void release_composition();
// Holds these layers too, and lets these alone go again; whatever else is held stays held.
void hold_composition_also(const std::vector<layer*>& layers);
void release_composition_of(const std::vector<layer*>& layers);
bool composition_held(const layer* l);

}  // namespace kiv
