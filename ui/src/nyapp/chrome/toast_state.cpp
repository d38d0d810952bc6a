/*
 * Holds the toast now shown and the time after which it should hide, and tells the caller whether
 * a new toast needs only a new title or a full replacement.
 */
#include <velmora/ui/nyapp/chrome/toast_state.h>

namespace velmora::ui {

ToastState::Change ToastState::show(platform::ToastOptions const& options)
{
    Shown next { options.title, options.icon, options.image.empty() ? std::nullopt : std::optional(options.image),
        options.mask, options.position };
    // Renewed on both paths below; a duration of zero or less means no timed hiding.
    m_hide_after = options.duration > 0 ? std::optional(options.duration) : std::nullopt;
    if (m_shown && m_shown->icon == next.icon && m_shown->image == next.image && m_shown->mask == next.mask
        && m_shown->position == next.position) {
        m_shown->title = std::move(next.title);
        return Change::Retitled;
    }
    m_shown = std::move(next);
    return Change::Replaced;
}

void ToastState::hide()
{
    m_shown.reset();
    m_hide_after.reset();
}

}
