#pragma once

// The title of the main window.

namespace velmora::ui {

// The main window of the primary instance, created on first start; tests look it up by title.
inline constexpr char const* MAIN_WINDOW_TITLE = "Brevon";

}
