#pragma once

#include <filesystem>

namespace brevon {

// For tests that drive the real application: once the first mini-app page shows its logic's
// data, writes "page.json" (the page's title and greeting texts, read back from the document)
// and "window.png" (the main window drawn to a file) into `dir`, and logs "First page report
// written". Main thread; gives up silently after a minute.
void report_first_page(std::filesystem::path dir);

}
