// The main screen as GDK knows it. Asked from core threads; GDK is touched on the main thread.

#include <velmora/ui/gtk/app/input.h>

#include <velmora/platform/device.h>
#include <velmora/platform/main_thread.h>

#include <gtk/gtk.h>

#include <chrono>
#include <memory>

namespace velmora::ui {

namespace {

// A stuck main loop must not hold a mini-app's logic for long.
constexpr std::chrono::milliseconds MAIN_THREAD_WAIT { 2000 };

std::optional<platform::ScreenInfo> read_main_screen()
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    if (!monitor)
        return std::nullopt;
    // The geometry is in logical pixels already; the scale turns them into device pixels.
    GdkRectangle frame {};
    gdk_monitor_get_geometry(monitor, &frame);
    return platform::ScreenInfo { double(frame.width), double(frame.height), double(gdk_monitor_get_scale_factor(monitor)) };
}

class GtkScreens final : public platform::ScreenService {
public:
    std::optional<platform::ScreenInfo> main_screen() override
    {
        auto answer = std::make_shared<std::optional<platform::ScreenInfo>>();
        auto ran = platform::run_on_main_and_wait([answer] { *answer = read_main_screen(); }, MAIN_THREAD_WAIT);
        if (!ran)
            return std::nullopt;
        return *answer;
    }
};

}

std::shared_ptr<platform::ScreenService> make_gtk_screen_service() { return std::make_shared<GtkScreens>(); }

}
