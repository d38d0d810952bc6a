// The workspace's cards as the first frame drawn at a size shows them: the frames its layout
// computes for that size, never those of the size before (at a window's first showing: none, a
// content card of 0x0 with the window's background where the page goes).

#include "gtk/workspace/workspace_view.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using velmora::ui::gtk::GtkWorkspaceOverlay;

namespace {

struct OverlayDraw {
    int width = 0, height = 0;
    GtkAllocation card {};
};

struct OverlayDraws {
    GtkWidget* card;
    std::vector<OverlayDraw> draws;
};

// Each draw of the overlay: its size and where its content card was then.
gboolean record_overlay_draw(GtkWidget* widget, cairo_t*, gpointer data)
{
    auto& seen = *static_cast<OverlayDraws*>(data);
    OverlayDraw draw { gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget), {} };
    gtk_widget_get_allocation(seen.card, &draw.card);
    seen.draws.push_back(draw);
    return FALSE;
}

bool spin_until_drawn(std::function<bool()> const& done, std::chrono::milliseconds limit)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE);
    return done();
}

}

TEST(WorkspaceOverlayGui, TheFirstFrameDrawnAtASizeShowsTheContentCardAtThatSizesFrame)
{
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    auto overlay = std::make_shared<GtkWorkspaceOverlay>();
    // As the shell does: the card inset by a margin from the workspace's bounds.
    constexpr double MARGIN = 6;
    std::weak_ptr<GtkWorkspaceOverlay> weak = overlay;
    overlay->set_resize_handler([weak] {
        if (auto live = weak.lock()) {
            auto const bounds = live->bounds();
            live->set_content_card_frame({ MARGIN, MARGIN, bounds.width - 2 * MARGIN, bounds.height - 2 * MARGIN });
        }
    });
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 600, 400);
    gtk_container_add(GTK_CONTAINER(window), overlay->widget());
    OverlayDraws seen { overlay->content_card(), {} };
    g_signal_connect(overlay->widget(), "draw", G_CALLBACK(record_overlay_draw), &seen);
    gtk_widget_show_all(window);

    auto const drawn_at = [&seen](int width) {
        for (auto const& draw : seen.draws)
            if (draw.width == width)
                return std::optional<OverlayDraw>(draw);
        return std::optional<OverlayDraw>();
    };
    auto const expect_card_fills = [&](OverlayDraw const& draw) {
        EXPECT_EQ(draw.card.width, draw.width - 2 * static_cast<int>(MARGIN)) << "in " << draw.width << "x" << draw.height;
        EXPECT_EQ(draw.card.height, draw.height - 2 * static_cast<int>(MARGIN)) << "in " << draw.width << "x" << draw.height;
    };
    ASSERT_TRUE(spin_until_drawn([&] { return !seen.draws.empty(); }, std::chrono::seconds(10))) << "the window drew nothing";
    expect_card_fills(seen.draws.front());

    // A size it takes later: its first frame drawn at it, too.
    gtk_window_resize(GTK_WINDOW(window), 700, 500);
    ASSERT_TRUE(spin_until_drawn([&] { return drawn_at(700).has_value(); }, std::chrono::seconds(10))) << "no frame at the new size";
    expect_card_fills(*drawn_at(700));

    gtk_widget_destroy(window);
    overlay.reset();
}
