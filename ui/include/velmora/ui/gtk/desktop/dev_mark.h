#pragma once

// The development-service mark on the application's main windows.

namespace velmora::ui {

// While the core reports a development-service mark, every main window of the application
// carries it, drawn in its bottom-right corner; windows shown later get it when they appear.
// Main thread; once the core is initialised.
void show_dev_service_mark();

}
