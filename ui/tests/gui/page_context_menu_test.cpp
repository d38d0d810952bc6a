// The context menu of a mini-app's page keeps its editing entries in the interface's words with
// no stray separators, while a browser tab's menu is left as the engine made it.

#include "gtk/nyapp/nyapp_gtk.h"

#include <gtest/gtest.h>

#include <optional>

#include <string>
#include <vector>

namespace velmora::ui::nyapp::gtk {
namespace {

WebKitContextMenu* engine_menu()
{
    auto* menu = webkit_context_menu_new();
    for (auto action : { WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_RELOAD })
        webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(action));
    webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
    webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
    for (auto action : { WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
             WEBKIT_CONTEXT_MENU_ACTION_PASTE })
        webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(action));
    webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
    webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT));
    return menu;
}

// Each entry as "-" for a separator, the stock action's number for an engine entry, or its
// title for one of ours.
std::vector<std::string> entries(WebKitContextMenu* menu)
{
    std::vector<std::string> listed;
    for (GList* at = webkit_context_menu_get_items(menu); at; at = at->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(at->data);
        if (webkit_context_menu_item_is_separator(item))
            listed.emplace_back("-");
        else if (auto* action = webkit_context_menu_item_get_gaction(item); action && webkit_context_menu_item_get_stock_action(item) == WEBKIT_CONTEXT_MENU_ACTION_CUSTOM)
            listed.emplace_back(g_action_get_name(action));
        else
            listed.push_back(std::to_string(int(webkit_context_menu_item_get_stock_action(item))));
    }
    return listed;
}

class PageContextMenu : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        m_view = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new()));
        m_page = wrap_web_view(m_view, 1);
    }
    void TearDown() override
    {
        m_page.reset();
        if (m_view)
            g_object_unref(m_view);
    }
    WebKitWebView* m_view = nullptr;
    std::shared_ptr<PageWebView> m_page;
};

}

TEST_F(PageContextMenu, AMiniAppPageKeepsOnlyItsEditingEntries)
{
    m_page->labels.app_id = "app.notes";
    m_page->labels.current_path = "pages/index";
    auto* menu = engine_menu();
    rewrite_page_context_menu(m_view, menu, *m_page);
    // Copy and paste become entries of our own; back, reload, the new window and the inspector
    // go, and so do the separators they leave at the start and the doubled one.
    EXPECT_EQ(entries(menu), (std::vector<std::string> { "velmora-copy", "velmora-paste" }));
    g_object_unref(menu);
}

TEST_F(PageContextMenu, AnInspectablePageKeepsTheInspector)
{
    m_page->labels.app_id = "app.notes";
    m_page->labels.current_path = "pages/index";
    m_page->set_inspectable(true);
    auto* menu = engine_menu();
    rewrite_page_context_menu(m_view, menu, *m_page);
    EXPECT_EQ(entries(menu),
        (std::vector<std::string> { "velmora-copy", "velmora-paste", "-", std::to_string(int(WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT)) }));
    g_object_unref(menu);
}

TEST_F(PageContextMenu, ABrowserTabKeepsTheEnginesMenu)
{
    struct Case {
        std::optional<std::string> app;
        std::optional<std::string> path;
    };
    for (auto const& c : { Case { "app.velmora.browser", "pages/index" }, Case { "app.notes", "/tabs/tab-1" }, Case { "app.notes", std::nullopt } }) {
        m_page->labels.app_id = c.app;
        m_page->labels.current_path = c.path;
        auto* menu = engine_menu();
        auto const before = entries(menu);
        rewrite_page_context_menu(m_view, menu, *m_page);
        EXPECT_EQ(entries(menu), before) << c.app.value_or("-") << " " << c.path.value_or("-");
        g_object_unref(menu);
    }
}

}
