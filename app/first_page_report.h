#pragma once

#include <filesystem>

namespace brevon {

// For tests that drive the real application: once the first mini-app page shows its logic's
// data, writes into `dir` what the platform's installed desktop services answer there:
// "services.json" (which of them are installed), "windows.json" (the window list), "input.json"
// (a Tab press delivered through the synthetic input) and "window.png" (the window's picture,
// page included); then "page.json" (the page's title and greeting texts, read back from the
// document; "shownAt": when the frame that shows them was on screen, "framePainted": whether
// that frame came before the wait's fallback, and "navigationAt" and "greetingAt": when the
// document began and when the greeting was in it), and logs "First page report written". Main
// thread; gives up silently after a minute.
void report_first_page(std::filesystem::path dir);

}
