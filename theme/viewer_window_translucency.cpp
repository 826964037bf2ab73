/*
 * Keeps one optional answer that the first query fills from the platform and the setter replaces
 * or clears. A compositor started or stopped later does not change a remembered answer.
 */
#include "theme/viewer_window_translucency.h"

#include <QByteArray>
#include <QGuiApplication>

#ifdef ZORVEL_HAVE_XCB
#include <xcb/xcb.h>

#include <cstdlib>
#endif

namespace {

std::optional<bool> &remembered()
{
    static std::optional<bool> answer;
    return answer;
}

#ifdef ZORVEL_HAVE_XCB
// A compositing manager owns the selection "_NET_WM_CM_S<screen>".
bool x11CompositorRuns()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    const QByteArray name = QByteArrayLiteral("_NET_WM_CM_S0");
    // Waits for the server's reply. The 0 lets the server create the atom if it does not exist
    // yet.
    xcb_intern_atom_reply_t *atom
        = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, name.size(), name.constData()), nullptr);
    if (!atom)
        return false;
    xcb_get_selection_owner_reply_t *owner
        = xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
    // A missing reply counts as no compositor; freeing a null reply does nothing. Both replies
    // belong to the caller.
    const bool runs = owner && owner->owner != XCB_NONE;
    std::free(owner);
    std::free(atom);
    return runs;
}
#endif

bool askPlatform()
{
    if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
#ifdef ZORVEL_HAVE_XCB
        return x11CompositorRuns();
#else
        // Built without xcb there is no way to ask, so the answer is the cautious one.
        return false;
#endif
    }
    return true;
}

} // namespace

bool viewerTranslucentWindowsSupported()
{
    std::optional<bool> &answer = remembered();
    if (!answer)
        answer = askPlatform();
    return *answer;
}

void setViewerTranslucentWindowsOverride(std::optional<bool> supported)
{
    remembered() = supported;
}
