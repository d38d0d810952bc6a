#pragma once

// The downloads that run, as every browser bar shows them (the browser view's toolbar and
// compact bar, a docked browser's toolbar and compact bar), and how the last one ended once none
// runs, until a click on the way to the downloads page or the next download lets it go: one watch
// of the core's list for all of them, and the indicator each bar shows it by. Main thread only.

#include <velmora/ui/nyapp/core/subscription.h>
#include <velmora/ui/shell/browser_downloads.h>

#include <gtk/gtk.h>

#include <functional>
#include <optional>

namespace velmora::ui::gtk {

using BrowserDownloadsShown = std::function<void(std::optional<shell::BrowserDownloadIndicator> const&)>;

// `shown` hears what the indicator says now, and again after each change of the downloads that
// run (the core tells of a burst of changes once a turn) and as the told end goes, until the
// subscription is dropped.
nyapp::Subscription watch_browser_downloads(BrowserDownloadsShown shown);

enum class BrowserDownloadsForm {
    // The newest download's name and sizes, for a bar with room (the browser's toolbar).
    Whole,
    // Its percent, or its bytes while no length is known, for a narrow bar (a compact bar, a
    // docked browser's toolbar); the whole text is its tooltip.
    Brief,
};

// Makes `button`, an empty button, the indicator of the downloads that run: `icon` beside the
// text, over a thin bar once the newest download's length is known; then how the last one ended,
// which a click on any bar's indicator lets go; hidden else. Its label and bar are named after
// the button ("<name>-label", "<name>-progress"). It follows the downloads until the button is
// destroyed.
void follow_browser_downloads(GtkWidget* button, GtkWidget* icon, BrowserDownloadsForm form);

// A flat button of a toolbar so made, the toolkit's download icon at `icon_size`.
GtkWidget* browser_downloads_button(char const* name, GtkIconSize icon_size, BrowserDownloadsForm form);

}
