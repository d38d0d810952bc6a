/*
 * Keeps the shell's view state in two places. Group and side panel values live in a JSON file that
 * is rewritten on every change, while the window frame and sidebar state go through replaceable
 * calls into the core. Both are reached through one process-wide record, so install has to run
 * first; until then getters return nothing or the fallback, and setters do nothing. A restored
 * window frame is checked and then fitted to the screens present now.
 */
#include <velmora/ui/shell/shell_persistence.h>

#include <velmora/base/files/atomic_file.h>
#include <velmora/bridge/shell_exports.h>
#include <velmora/json/lenient.h>
#include <velmora/log/plain.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace velmora::ui::shell {

namespace {

// Either part may be empty, as before install, so each use tests the pointer or the function
// first.
struct Installed {
    std::shared_ptr<UserDefaults> defaults;
    ShellCoreCalls calls;
};

Installed& installed()
{
    static Installed state;
    return state;
}

// Rejects NaN and infinity as well as zero and negative values.
bool finite_positive(double value) { return std::isfinite(value) && value > 0; }

double overlap_area(Rect const& a, Rect const& b)
{
    double width = std::min(a.max_x(), b.max_x()) - std::max(a.x, b.x);
    double height = std::min(a.max_y(), b.max_y()) - std::max(a.y, b.y);
    // Both spans must be positive. Without that test, rectangles apart on both axes, with spans of
    // -10 and -10, would seem to share an area of 100.
    return width > 0 && height > 0 ? width * height : 0;
}

}

UserDefaults::UserDefaults(std::filesystem::path file)
    : m_file(std::move(file))
{
    // A file that is missing, unreadable or not a JSON object leaves the store empty; construction
    // does not fail.
    auto bytes = base::read_file(m_file);
    if (!bytes)
        return;
    auto json = velmora::json::parse_lenient<nlohmann::json>(*bytes);
    if (json.is_discarded() || !json.is_object())
        return;
    for (auto const& [key, value] : json.items()) {
        // The first half of the pair marks a boolean, the second holds the value as a number.
        // Other JSON types are skipped, so they are also absent from the next save.
        if (value.is_boolean())
            m_values[key] = { true, value.get<bool>() ? 1.0 : 0.0 };
        else if (value.is_number())
            m_values[key] = { false, value.get<double>() };
    }
}

std::optional<bool> UserDefaults::boolean(std::string const& key) const
{
    auto found = m_values.find(key);
    // A number stored under this key counts as absent and is not converted.
    if (found == m_values.end() || !found->second.first)
        return std::nullopt;
    return found->second.second != 0;
}

double UserDefaults::number(std::string const& key) const
{
    auto found = m_values.find(key);
    // Zero also means absent or boolean, so a caller that must tell these apart asks has first.
    return found == m_values.end() || found->second.first ? 0 : found->second.second;
}

bool UserDefaults::has(std::string const& key) const { return m_values.contains(key); }

void UserDefaults::set_boolean(std::string const& key, bool value)
{
    m_values[key] = { true, value ? 1.0 : 0.0 };
    save();
}

void UserDefaults::set_number(std::string const& key, double value)
{
    m_values[key] = { false, value };
    save();
}

void UserDefaults::save() const
{
    nlohmann::json json = nlohmann::json::object();
    for (auto const& [key, value] : m_values) {
        if (value.first)
            json[key] = value.second != 0;
        else if (std::isfinite(value.second))
            json[key] = value.second;
    }
    // A bare file name has no parent to create. A failure here is ignored because the write below
    // then fails and logs it.
    if (auto dir = m_file.parent_path(); !dir.empty())
        (void)base::create_private_directories(dir);
    // A failed write only warns; the new value still holds for this run.
    if (auto written = base::write_file_atomically(m_file, json.dump(2)); !written)
        VELMORA_LOG_WARN("NyAppShell", "cannot write {}: {}", m_file.string(), written.error().message());
}

ShellCoreCalls bridge_shell_calls()
{
    return {
        .window_frame = [] { return bridge::shell_window_frame(); },
        .set_window_frame = [](double x, double y, double width, double height, bool maximized) {
            return bridge::shell_set_window_frame(x, y, width, height, maximized);
        },
        .sidebar_chrome = [] { return bridge::shell_sidebar_chrome(); },
        .initial_main_window_size = [](double width, double height) {
            return bridge::shell_initial_main_window_size(width, height);
        },
    };
}

void NyAppShellPersistence::install(std::shared_ptr<UserDefaults> defaults, ShellCoreCalls calls)
{
    installed() = { std::move(defaults), std::move(calls) };
}

std::optional<bool> NyAppShellPersistence::group_collapsed(std::string const& app_id)
{
    auto const& defaults = installed().defaults;
    // An empty result means nothing was stored, which the caller can tell from a stored false.
    return defaults ? defaults->boolean(GROUP_COLLAPSED_KEY + app_id) : std::nullopt;
}

void NyAppShellPersistence::set_group_collapsed(bool collapsed, std::string const& app_id)
{
    if (auto const& defaults = installed().defaults)
        defaults->set_boolean(GROUP_COLLAPSED_KEY + app_id, collapsed);
}

std::optional<double> NyAppShellPersistence::group_place(std::string const& group_id)
{
    auto const& defaults = installed().defaults;
    // Zero is a valid place, so presence is tested separately and not read from the number.
    if (!defaults || !defaults->has(GROUP_PLACE_KEY + group_id))
        return std::nullopt;
    return defaults->number(GROUP_PLACE_KEY + group_id);
}

void NyAppShellPersistence::set_group_place(double place, std::string const& group_id)
{
    if (auto const& defaults = installed().defaults)
        defaults->set_number(GROUP_PLACE_KEY + group_id, place);
}

std::optional<double> NyAppShellPersistence::aside_size(std::string const& panel_id)
{
    auto const& defaults = installed().defaults;
    double stored = defaults ? defaults->number(ASIDE_SIZE_KEY + panel_id) : 0;
    // Here zero can mean absent, because a panel size has to be positive to be used.
    return stored > 0 ? std::optional(stored) : std::nullopt;
}

void NyAppShellPersistence::set_aside_size(double size, std::string const& panel_id)
{
    if (auto const& defaults = installed().defaults)
        defaults->set_number(ASIDE_SIZE_KEY + panel_id, size);
}

Size NyAppShellPersistence::initial_window_size(Size fallback, Screens const& screens)
{
    auto const& calls = installed().calls;
    // Without a main screen there is nothing to size against, so the fallback is used.
    if (!screens.main_visible_frame || !calls.initial_main_window_size)
        return fallback;
    auto const size = calls.initial_main_window_size(screens.main_visible_frame->width, screens.main_visible_frame->height);
    if (!finite_positive(size.width) || !finite_positive(size.height))
        return fallback;
    return { size.width, size.height };
}

std::optional<RestoredFrame> NyAppShellPersistence::restored_window_frame(Size min_size, Screens const& screens)
{
    auto const& calls = installed().calls;
    if (!calls.window_frame)
        return std::nullopt;
    auto const frame = calls.window_frame();
    if (!frame)
        return std::nullopt;
    // Negative positions are allowed, since a screen can lie to the left of or above the main one.
    // Only the size has to be positive.
    if (!std::isfinite(frame->x) || !std::isfinite(frame->y) || !finite_positive(frame->width) || !finite_positive(frame->height))
        return std::nullopt;
    bool const maximized = frame->maximized;
    Rect saved { frame->x, frame->y, frame->width, frame->height };

    std::optional<Rect> chosen;
    double best = 0;
    for (auto const& visible : screens.visible_frames) {
        double area = overlap_area(visible, saved);
        // Picks the screen that shares the most area with the saved frame; on a tie the earlier
        // one stays. The first screen is taken even with no overlap, which is why the best area is
        // tested again after the loop.
        if (!chosen || area > best) {
            chosen = visible;
            best = area;
        }
    }
    if (!chosen || best <= 0)
        chosen = screens.main_visible_frame;
    // With no screen to fit to, the saved frame is returned as it was.
    if (!chosen)
        return RestoredFrame { saved, maximized };
    auto const& v = *chosen;
    // The minimum size is applied before the screen limit, so the screen wins if it is smaller
    // than the minimum. On a 1000 by 800 screen at the origin, a saved frame at (900, 100) of 600
    // by 500 keeps its size and moves to x 400, where its right edge meets the screen's.
    double w = std::min(v.width, std::max(saved.width, min_size.width));
    double h = std::min(v.height, std::max(saved.height, min_size.height));
    double fx = std::min(v.max_x() - w, std::max(saved.x, v.x));
    double fy = std::min(v.max_y() - h, std::max(saved.y, v.y));
    return RestoredFrame { { fx, fy, w, h }, maximized };
}

std::optional<std::pair<SidebarMode, double>> NyAppShellPersistence::sidebar_state()
{
    auto const& calls = installed().calls;
    if (!calls.sidebar_chrome)
        return std::nullopt;
    auto const chrome = calls.sidebar_chrome();
    // An unusable width discards the mode too, so the pair is restored as a whole or not at all.
    if (!chrome || !finite_positive(chrome->expanded_width))
        return std::nullopt;
    return std::pair { chrome->expanded ? SidebarMode::expanded : SidebarMode::rail, chrome->expanded_width };
}

void NyAppShellPersistence::set_window_frame(Rect const& frame, bool maximized)
{
    // The same test as on restore, so a frame that could not be read back is not stored.
    if (!std::isfinite(frame.x) || !std::isfinite(frame.y) || !finite_positive(frame.width) || !finite_positive(frame.height))
        return;
    if (auto const& calls = installed().calls; calls.set_window_frame)
        calls.set_window_frame(frame.x, frame.y, frame.width, frame.height, maximized);
}

// Gives the static functions an object form, so panel code can work with an instance; it holds no
// sizes itself.
std::optional<double> PersistedPanelSizes::aside_size(std::string const& panel_id) const
{
    return NyAppShellPersistence::aside_size(panel_id);
}

void PersistedPanelSizes::set_aside_size(double size, std::string const& panel_id)
{
    NyAppShellPersistence::set_aside_size(size, panel_id);
}

}
