#pragma once

// The one toast a mini-app window can show: what is on screen and when it goes. A toast of the
// same look (icon, image, mask, position) as the one shown only takes the new title and a new
// end; any other look replaces it. A duration of 0 or less leaves the toast until another look
// replaces it. Toolkit-neutral: the view draws what this says and runs its timer.

#include <velmora/platform/ui_callbacks.h>

#include <optional>
#include <string>

namespace velmora::ui {

class ToastState {
public:
    struct Shown {
        std::string title;
        platform::ToastIcon icon = platform::ToastIcon::None;
        std::optional<std::string> image; // none for an empty image text
        bool mask = false;
        platform::ToastPosition position = platform::ToastPosition::Center;
    };

    enum class Change {
        Retitled, // the shown toast keeps its look and takes the new title
        Replaced, // the shown toast (if any) goes and a new one is shown
    };

    // Shows the toast. The pending auto-hide is replaced: `hide_after` then holds the new
    // delay in seconds, or none when the toast stays.
    Change show(platform::ToastOptions const& options);
    // Forgets the shown toast and its auto-hide.
    void hide();

    std::optional<Shown> const& shown() const { return m_shown; }
    std::optional<double> hide_after() const { return m_hide_after; }

private:
    std::optional<Shown> m_shown;
    std::optional<double> m_hide_after;
};

}
