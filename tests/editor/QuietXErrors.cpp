// Kept apart from the JUCE headers: Xlib's macros clash with JUCE names.
#include <X11/Xlib.h>

namespace edtest
{
namespace
{
int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

// As an application, JUCE installs an X error handler that ignores protocol errors; a test program
// is no application, so it does the same here. Without a window manager the display lacks atoms
// such as _NET_WM_WINDOW_TYPE, and Xlib's default handler would end the program on the first
// window JUCE decorates with them.
void quietXErrors()
{
    XSetErrorHandler (ignoreXError);
}
} // namespace edtest
