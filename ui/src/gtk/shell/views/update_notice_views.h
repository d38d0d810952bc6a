#pragma once

// The host update's two views on GTK: the dark callout the shell lays above the sidebar's
// footer, and the update card with the application's icon, the version, the release notes
// and the choice between Later and restarting into the update (or opening the store). Main
// thread only.

#include <velmora/ui/shell/update_notice.h>

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace velmora::ui::gtk {

// A click is a press and a release inside it; it stays until its owner replaces it.
GtkWidget* make_update_callout(std::string const& app_name, shell::UpdateCalloutState state, std::function<void()> on_click);

// The card centred over `over` while that window is on screen, else in the middle of the
// screen above other windows. The primary choice (Return) runs `on_restart` once; the card
// then closes only when the update opens the store, and its buttons do nothing further. Later
// (Escape) runs `on_later` and closes it. The card is a window the caller destroys to replace.
GtkWidget* make_update_card(shell::UpdateReadyInfo const& info, GtkWindow* over, std::function<void()> on_restart,
    std::function<void()> on_later);

}
