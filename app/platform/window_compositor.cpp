/*
 * Tells whether a compositor is running for the platform Qt chose. Wayland answers yes by name
 * alone, as its display server is the compositor; on xcb the X server is asked who owns the
 * compositing manager selection, and other platforms answer no. The answer is computed once per
 * process, so the first call needs a QGuiApplication already in place.
 */
#include "platform/window_compositor.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <cstdint>
#include <cstdlib>
#include <dlfcn.h>

namespace tarnwick {

namespace {

#if QT_CONFIG(xcb)
// The few XCB calls needed, looked up in the libxcb that the xcb platform plugin has loaded
// rather than linked, so the program needs no XCB development files. The layouts are those of
// the X protocol's replies.
struct Cookie {
    // Passed and returned by value, so its size must match xcb's own cookie structs, which hold a
    // single unsigned int.
    unsigned int sequence;
};
struct AtomReply {
    uint8_t responseType;
    uint8_t pad;
    uint16_t sequence;
    uint32_t length;
    uint32_t atom;
};
struct OwnerReply {
    uint8_t responseType;
    uint8_t pad;
    uint16_t sequence;
    uint32_t length;
    uint32_t owner;
};

bool x11CompositorRuns()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return false;
    // RTLD_NOLOAD gives a handle only if the library is already loaded, but still takes a
    // reference, which the dlclose below returns.
    void* lib = dlopen("libxcb.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (!lib)
        return false;
    using InternAtom = Cookie (*)(void*, uint8_t, uint16_t, const char*);
    using InternAtomReply = AtomReply* (*)(void*, Cookie, void**);
    using SelectionOwner = Cookie (*)(void*, uint32_t);
    using SelectionOwnerReply = OwnerReply* (*)(void*, Cookie, void**);
    auto internAtom = reinterpret_cast<InternAtom>(dlsym(lib, "xcb_intern_atom"));
    auto internAtomReply = reinterpret_cast<InternAtomReply>(dlsym(lib, "xcb_intern_atom_reply"));
    auto owner = reinterpret_cast<SelectionOwner>(dlsym(lib, "xcb_get_selection_owner"));
    auto ownerReply
        = reinterpret_cast<SelectionOwnerReply>(dlsym(lib, "xcb_get_selection_owner_reply"));
    bool runs = false;
    if (internAtom && internAtomReply && owner && ownerReply) {
        void* connection = x11->connection();
        static const char kName[] = "_NET_WM_CM_S0";
        // The name goes as 13 counted bytes, without the final zero. The 0 before it lets the
        // server create a missing atom, so a name nobody has used gives an atom without an owner.
        AtomReply* atom = internAtomReply(
            connection, internAtom(connection, 0, sizeof kName - 1, kName), nullptr);
        if (atom) {
            OwnerReply* reply = ownerReply(connection, owner(connection, atom->atom), nullptr);
            // Owner 0 is X's None: nobody holds the selection, so no compositor runs.
            runs = reply && reply->owner != 0;
            std::free(reply);
            std::free(atom);
        }
    }
    dlclose(lib);
    return runs;
}
#endif

} // namespace

bool windowCompositorRuns()
{
    static const bool runs = [] {
        const QString platform = QGuiApplication::platformName();
        if (platform.startsWith(QLatin1String("wayland")))
            return true;
#if QT_CONFIG(xcb)
        if (platform == QLatin1String("xcb"))
            return x11CompositorRuns();
#endif
        return false;
    }();
    return runs;
}

} // namespace tarnwick
