#include "browser_downloads_indicator.h"

#include "gtk/common/core/gobject_ptr.h"

#include <velmora/bridge/browser_exports.h>
#include <velmora/ui/desktop/l10n.h>

#include <string>
#include <vector>

namespace velmora::ui::gtk {

namespace {

using Indicator = std::optional<shell::BrowserDownloadIndicator>;

// Never destroyed: a window's bar may go only as the process exits, after the statics.
nyapp::SubscriberList<Indicator>& watchers()
{
    static auto* list = new nyapp::SubscriberList<Indicator>;
    return *list;
}

// How the last download ended, told in every bar once none runs. It stays until the person
// clicks it: one who looked away while it ended finds it still there.
struct EndShown {
    // The last end the bars took in: told, or passed over as another download still ran.
    std::uint64_t taken = 0;
    Indicator shown;
};

// Never destroyed, as the watchers.
EndShown& end_shown()
{
    static auto* end = new EndShown;
    return *end;
}

shell::BrowserDownloadEnd shell_end(bridge::BrowserDownloadEnd end)
{
    switch (end) {
    case bridge::BrowserDownloadEnd::Completed:
        return shell::BrowserDownloadEnd::Completed;
    case bridge::BrowserDownloadEnd::Failed:
        return shell::BrowserDownloadEnd::Failed;
    case bridge::BrowserDownloadEnd::Paused:
        return shell::BrowserDownloadEnd::Paused;
    case bridge::BrowserDownloadEnd::Canceled:
        return shell::BrowserDownloadEnd::Canceled;
    }
    return shell::BrowserDownloadEnd::Failed;
}

// What the bars show now: the downloads that run; once none does, how the last one ended until
// the person clicked it away; else nothing.
Indicator indicator_now()
{
    auto now = bridge::browser_downloads_now();
    auto& end = end_shown();
    auto const last_serial = now.last_ended ? now.last_ended->serial : 0;
    if (!now.running.empty()) {
        // A download that starts replaces the end, and an end while another runs is not the last.
        end.taken = last_serial;
        end.shown.reset();
        std::vector<shell::BrowserRunningDownload> running;
        for (auto& download : now.running)
            running.push_back({ std::move(download.file_name), download.downloaded_bytes, download.total_bytes });
        return shell::browser_download_indicator(running);
    }
    if (now.last_ended && last_serial != end.taken) {
        end.taken = last_serial;
        end.shown = shell::browser_ended_download_indicator(
            { std::move(now.last_ended->file_name), shell_end(now.last_ended->end), std::move(now.last_ended->reason) },
            l10n::text("ny_browser_download_failed"));
    }
    return end.shown;
}

// The person clicked the end on the way to the downloads page, which shows it: the bars let it go.
void end_told()
{
    auto& end = end_shown();
    if (!end.shown)
        return;
    end.shown.reset();
    watchers().emit(indicator_now());
}

// The characters a running download's line takes in the whole form, and each of the two
// lines of how one ended.
constexpr int RUNNING_CHARS = 36;
constexpr int ENDED_CHARS = 48;

// What one button shows the downloads by; it lives as long as the button's signal handlers.
struct Follower {
    BrowserDownloadsForm form;
    GtkWidget* button = nullptr;
    GtkWidget* label = nullptr;
    GtkWidget* progress = nullptr;
    // The brief form's tooltip: a label whose text follows the download in place, since a
    // tooltip text set anew has the toolkit look for a tooltip again, which starts the delay
    // before one appears over, and a download moves on every block.
    GObjectPtr<GtkWidget> tip;
    // The whole form's tooltip while it tells how a download ended: its text, which gives up its
    // middle to a long name or reason in the bar and, no longer moving, can be the tooltip.
    std::optional<std::string> end_tooltip;
    nyapp::Subscription watch;

    void show(Indicator const& shown)
    {
        if (!shown) {
            gtk_widget_hide(button);
            return;
        }
        if (!tip) {
            auto wanted = shown->ended ? std::optional(shown->text) : std::nullopt;
            if (wanted != end_tooltip) {
                end_tooltip = std::move(wanted);
                gtk_widget_set_tooltip_text(
                    button, end_tooltip ? end_tooltip->c_str() : l10n::text("ny_browser_downloads").c_str());
            }
        }
        auto const& text = form == BrowserDownloadsForm::Brief ? shown->brief : shown->text;
        if (text != gtk_label_get_text(GTK_LABEL(label)))
            gtk_label_set_text(GTK_LABEL(label), text.c_str());
        // How a download ended reads whole on two lines where a running one takes one: the
        // middle a long reason gave up on one line cut into its figure ("Download f… 56 MB must
        // stay free"). The bar keeps its height, which the running form's progress bar took.
        if (form == BrowserDownloadsForm::Whole) {
            bool const ended = shown->ended.has_value();
            gtk_label_set_line_wrap(GTK_LABEL(label), ended);
            gtk_label_set_lines(GTK_LABEL(label), ended ? 2 : -1);
            gtk_label_set_ellipsize(GTK_LABEL(label), ended ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_MIDDLE);
            gtk_label_set_max_width_chars(GTK_LABEL(label), ended ? ENDED_CHARS : RUNNING_CHARS);
        }
        if (tip && shown->text != gtk_label_get_text(GTK_LABEL(tip.get())))
            gtk_label_set_text(GTK_LABEL(tip.get()), shown->text.c_str());
        if (shown->fraction)
            gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress), *shown->fraction);
        gtk_widget_set_visible(progress, shown->fraction.has_value());
        gtk_widget_show(button);
    }
};

void give_brief_tooltip(Follower& follower)
{
    follower.tip = GObjectPtr<GtkWidget>::sink(gtk_label_new(nullptr));
    gtk_label_set_line_wrap(GTK_LABEL(follower.tip.get()), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(follower.tip.get()), 70);
    gtk_widget_set_tooltip_text(follower.button, nullptr);
    gtk_widget_set_has_tooltip(follower.button, TRUE);
    g_signal_connect(follower.button, "query-tooltip",
        G_CALLBACK(+[](GtkWidget*, gint, gint, gboolean, GtkTooltip* tooltip, gpointer data) -> gboolean {
            gtk_tooltip_set_custom(tooltip, static_cast<Follower*>(data)->tip.get());
            return TRUE;
        }),
        &follower);
}

}

nyapp::Subscription watch_browser_downloads(BrowserDownloadsShown shown)
{
    // The core keeps one watcher; every bar hears it through the list.
    static bool const watching = [] {
        bridge::watch_browser_running_downloads([] { watchers().emit(indicator_now()); });
        return true;
    }();
    (void)watching;
    shown(indicator_now());
    return watchers().subscribe(std::move(shown));
}

void follow_browser_downloads(GtkWidget* button, GtkWidget* icon, BrowserDownloadsForm form)
{
    auto* follower = new Follower { .form = form, .button = button };
    std::string const name = gtk_widget_get_name(button);
    bool const brief = form == BrowserDownloadsForm::Brief;
    // The look every bar's indicator shares: a thin bar that keeps the bar's height.
    gtk_style_context_add_class(gtk_widget_get_style_context(button), brief ? "velmora-downloads-brief" : "velmora-downloads");
    atk_object_set_name(gtk_widget_get_accessible(button), l10n::text("ny_browser_downloads").c_str());
    GtkWidget* lines = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_widget_set_valign(lines, GTK_ALIGN_CENTER);
    follower->label = gtk_label_new(nullptr);
    gtk_widget_set_name(follower->label, (name + "-label").c_str());
    if (brief) {
        give_brief_tooltip(*follower);
    } else {
        // A long file name gives up its middle; its extension and the progress stay.
        gtk_label_set_ellipsize(GTK_LABEL(follower->label), PANGO_ELLIPSIZE_MIDDLE);
        gtk_label_set_max_width_chars(GTK_LABEL(follower->label), RUNNING_CHARS);
        gtk_label_set_xalign(GTK_LABEL(follower->label), 0);
    }
    follower->progress = gtk_progress_bar_new();
    gtk_widget_set_name(follower->progress, (name + "-progress").c_str());
    gtk_box_pack_start(GTK_BOX(lines), follower->label, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(lines), follower->progress, FALSE, FALSE, 0);
    GtkWidget* face = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, brief ? 4 : 6);
    gtk_box_pack_start(GTK_BOX(face), icon, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(face), lines, FALSE, FALSE, 0);
    gtk_widget_show_all(face);
    gtk_container_add(GTK_CONTAINER(button), face);
    // Shown while a download runs, its bar only for one whose length is known.
    for (auto* hideable : { button, follower->progress }) {
        gtk_widget_set_no_show_all(hideable, TRUE);
        gtk_widget_hide(hideable);
    }
    // A click opens the downloads page, which shows how the download ended: the bars need not.
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer) { end_told(); }), nullptr);
    // The button's handlers go as it is destroyed, the follower with them: no change of the
    // downloads reaches a label or bar that is gone.
    g_signal_connect_data(button, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) { static_cast<Follower*>(data)->watch.reset(); }),
        follower, [](gpointer data, GClosure*) { delete static_cast<Follower*>(data); }, GConnectFlags(0));
    follower->watch = watch_browser_downloads([follower](Indicator const& shown) { follower->show(shown); });
}

GtkWidget* browser_downloads_button(char const* name, GtkIconSize icon_size, BrowserDownloadsForm form)
{
    GtkWidget* button = gtk_button_new();
    gtk_widget_set_name(button, name);
    gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
    gtk_widget_set_focus_on_click(button, FALSE);
    gtk_widget_set_tooltip_text(button, l10n::text("ny_browser_downloads").c_str());
    follow_browser_downloads(button, gtk_image_new_from_icon_name("folder-download-symbolic", icon_size), form);
    return button;
}

}
