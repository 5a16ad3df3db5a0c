#pragma once

#include <QByteArray>

// The renderer of the window's scene. Where the only OpenGL is a software
// rasterizer (a virtual display, a machine without a GPU driver), Qt Quick's
// own software renderer is chosen instead: it repaints only the region that
// changed (the pulse of the power button) where OpenGL redraws the whole
// window every frame on the CPU, and it keeps no OpenGL buffers. No screen
// uses shader effects, so both draw the same picture.
namespace SceneGraphChoice {

// Whether an OpenGL renderer string names a software rasterizer.
bool isSoftwareRasterizer(const QByteArray& renderer);

// Chooses the backend for every window made after it; call it once the
// application object exists. A backend the user set through the environment
// is left alone.
void apply();

} // namespace SceneGraphChoice
