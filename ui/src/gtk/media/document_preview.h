#pragma once

#include <string>

namespace velmora::ui {

// Previews a file inside the application in one shared preview window: images drawn, text
// shown read-only, any other file as its type's icon, name, kind and size. A new preview
// replaces the current one; closing the window (its frame, Escape or Ctrl+W) ends it. Main
// thread only.
class DocumentPreview {
public:
    DocumentPreview() = default;
    DocumentPreview(DocumentPreview const&) = delete;
    DocumentPreview& operator=(DocumentPreview const&) = delete;
    ~DocumentPreview();

    // False, with the current preview left as it is, when no file is at the path.
    bool review(std::string const& path);
    // Ends the current preview, closing its window when asked.
    void finish(bool close_window);
    bool showing() const { return m_window != nullptr; }

private:
    static void on_destroy(void* widget, void* self);
    void* m_window = nullptr;
};

// Hands a file to its default application; false when there is no file or none opened it.
bool open_with_default_application(std::string const& path);

}
