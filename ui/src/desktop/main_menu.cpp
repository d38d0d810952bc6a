/*
 * Describes the main menu as data, with a label, an action name and a shortcut for each entry, and
 * keeps a flag for whether the status item is shown. Labels are looked up on each call, so a menu
 * built later can differ in language.
 */
#include <velmora/ui/desktop/main_menu.h>

#include <velmora/ui/desktop/l10n.h>

#include <atomic>

namespace velmora::ui {

namespace {

// Atomic, so that one thread may set it while another reads it.
std::atomic<bool> s_status_item_shown = false;

}

std::vector<MainMenuSection> main_menu_sections()
{
    namespace menu = l10n::app_menu;
    // An entry of three empty strings divides groups and names no action. An empty shortcut alone
    // leaves a working entry without a key.
    return {
        { menu::host_app_name(),
            {
                { menu::about(), "app.about", "" },
                { "", "", "" },
                { menu::quit(), "app.quit", "<Control>q" },
            } },
        { menu::edit(),
            {
                { menu::cut(), "app.cut", "<Control>x" },
                { menu::copy(), "app.copy", "<Control>c" },
                { menu::paste(), "app.paste", "<Control>v" },
                { menu::select_all(), "app.select-all", "<Control>a" },
            } },
        { menu::window(),
            {
                { menu::minimize(), "app.minimize", "<Control>m" },
                { menu::zoom(), "app.zoom", "" },
                { "", "", "" },
                { menu::bring_all_to_front(), "app.bring-all-to-front", "" },
            } },
    };
}

bool status_item_shown() { return s_status_item_shown.load(); }
void set_status_item_shown(bool shown) { s_status_item_shown = shown; }

}
