// Classes that keep widgets, and some that only seem to.
#include <velmora/base/threads/thread_checker.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

// Reported: widgets by pointer, in a holder and in a container, with no checker.
class PlantedBar {
public:
    void show();

private:
    GtkWidget* m_root = nullptr;
    GObjectPtr<GtkCssProvider> m_style;
};

class PlantedRows {
    std::map<std::string, GtkWidget*> m_rows;
};

// Reported: a web view, a declaration wrapped over lines, a holder with a deleter, two members on
// one line and a declarator list, however the members are named.
class PlantedTab {
public:
    PlantedTab(WebKitWebView* view)
        : m_view(view)
    {
    }

private:
    GObjectWeak<WebKitWebView> m_view;
};

class PlantedWrapped {
    std::map<std::string,
             std::vector<GtkWidget*>>
        rows;
};

class PlantedDeleter {
    std::unique_ptr<GtkWidget, decltype(&gtk_widget_destroy)> window { nullptr, &gtk_widget_destroy };
};

class PlantedPair {
    int count = 0; GtkWidget* label = nullptr;
    GtkWidget *left, *right;
};

// Reported: widgets kept in a part of the class's own, a struct of public members it holds.
struct PlantedPart {
    GtkWidget* widget = nullptr;
};
class PlantedOwner {
public:
    void add();

private:
    std::vector<PlantedPart> m_parts;
};

// Kept: a checker as a member, or as a base class.
class CheckedBar {
    GtkWidget* m_root = nullptr;
    base::ThreadChecker m_thread;
};

class CheckedPanel final : public Panel,
                           private base::ThreadChecker {
    GtkWidget* m_root = nullptr;
};

class CheckedOwner {
    std::vector<PlantedPart> m_parts;
    base::ThreadChecker m_thread;
};

// Kept: what holds no widget of the toolkit's. A pointer to the project's own view, a record's
// fields, a callback that takes a widget, a toolkit enumeration, a picture.
class GtkOwnView;
class Holder {
    std::shared_ptr<GtkOwnView> m_view;
    std::function<void(GtkWidget*)> m_on_widget;
    GtkOrientation m_orientation;
    GObjectPtr<GdkPixbuf> m_picture;
};
struct Content {
    GtkWindow* window;
};
