/*
 * Passes the desktop's dark or light preference to the bridge's splash.
 */
#include <velmora/ui/gtk/desktop/launch_face.h>

#include "gtk/desktop/services/desktop_settings.h"

#include <velmora/bridge/entry.h>

namespace velmora::ui {

void report_launch_face() { bridge::splash_mark_launch_face(desktop::prefers_dark()); }

}
