#pragma once

namespace ostrel::platform {

// Whether the window system blends a window's see-through pixels with what
// lies below it. Under X that takes a running compositing manager (the owner
// of the _NET_WM_CM_S<screen> selection): without one, the transparent
// margin of a translucent popup shows black. Other platforms (Wayland, the
// offscreen one) always blend. Asked anew each time: a compositor may come
// and go while the program runs.
bool windowSystemBlendsTranslucency();

}  // namespace ostrel::platform
