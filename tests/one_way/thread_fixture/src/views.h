// Classes that keep widgets, and some that only seem to.
#include <velmora/base/threads/thread_checker.h>

#include <gtk/gtk.h>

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

struct PlantedRows {
    std::map<std::string, GtkWidget*> m_rows;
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

// Kept: what holds no widget of the toolkit's. A pointer to the project's own view, a record's
// fields, a callback that takes a widget, a toolkit enumeration.
class GtkOwnView;
class Holder {
    std::shared_ptr<GtkOwnView> m_view;
    std::function<void(GtkWidget*)> m_on_widget;
    GtkOrientation m_orientation;
};
struct Content {
    GtkWindow* window;
};
