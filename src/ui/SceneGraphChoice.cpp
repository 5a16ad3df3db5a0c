/*
 * Probes OpenGL with a throw-away context. When the renderer string names a software rasterizer,
 * it switches Qt Quick to its software backend. A backend chosen through the environment, or the
 * offscreen platform, is left as it is.
 */
#include "SceneGraphChoice.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>

namespace SceneGraphChoice {

namespace {

// The renderer of a throw-away OpenGL context; empty when none can be made.
QByteArray openGLRenderer()
{
    QOpenGLContext context;
    if (!context.create())
        return {};
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    // glGetString needs a current context, so a failure to create the surface or make the context
    // current counts as no renderer.
    if (!surface.isValid() || !context.makeCurrent(&surface))
        return {};
    const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    // A null renderer string becomes empty, and isSoftwareRasterizer() reports false for it.
    QByteArray renderer(name ? name : "");
    context.doneCurrent();
    return renderer;
}

} // namespace

bool isSoftwareRasterizer(const QByteArray& renderer)
{
    // A case-sensitive substring match, so a string that starts with "llvmpipe" and goes on with
    // details still counts.
    for (const char* name : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"}) {
        if (renderer.contains(name))
            return true;
    }
    return false;
}

void apply()
{
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND"))
        return;
    // The offscreen platform always renders in software already.
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        return;
    // An empty renderer, which means no context could be made, keeps the default backend.
    if (isSoftwareRasterizer(openGLRenderer()))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

} // namespace SceneGraphChoice
