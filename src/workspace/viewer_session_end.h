#pragma once

#include <functional>

class QDialog;
class ZorvelViewerApp;

// Takes part in the desktop session's end (XSMP, through Qt's xcb platform when a session manager
// runs). Before a logout or shutdown with unsaved edits the viewer keeps them as recovery copies, and
// when the session manager lets it interact it asks whether to go on: "Prekliči odjavo" cancels the
// logout and the copies; going on ends the viewer without a second question, the copies kept for the
// next start. Without unsaved edits nothing is asked. One call, after the root exists; UI thread.
void installViewerSessionEnd(ZorvelViewerApp *root);

// The session end's answer for `root`: with unsaved edits it keeps them and, when `mayInteract` (asked
// only then) allows, puts the question to `ask` (the dialog; true when the user goes on with the
// logout). True when the logout is to be cancelled.
bool viewerAnswerSessionEnd(ZorvelViewerApp *root, const std::function<bool()> &mayInteract,
    const std::function<bool(QDialog &)> &ask);
