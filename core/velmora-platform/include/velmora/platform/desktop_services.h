#pragma once

// The desktop services that only the user-interface layer can provide (file dialogs and file
// hand-offs, code scanning, synthetic input, the application's windows and their pictures,
// the screens).
// The user interface installs them once at start-up; until then, and in a process without
// windows, each is null and callers answer that the service is not available.

#include <memory>

namespace velmora::platform {

class AppInput;
class AppScreenshot;
class CodeScanner;
class FileService;
class ScreenService;

struct DesktopServices {
    std::shared_ptr<FileService> files;
    std::shared_ptr<CodeScanner> scanner;
    std::shared_ptr<AppInput> input;
    std::shared_ptr<AppScreenshot> windows;
    std::shared_ptr<ScreenService> screens;
};

// Replaces the installed services; any thread.
void install_desktop_services(DesktopServices services);
// A copy of the installed services; any thread.
DesktopServices desktop_services();

}
