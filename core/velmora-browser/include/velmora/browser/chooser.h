#pragma once

// The file chooser of browser tabs: the page's accepted types become one "Files" filter of
// file name extensions, the platform's open dialog is shown, and the page's picker gets the
// chosen entries or nothing. The chosen files are never opened here.

#include <velmora/platform/file_service.h>
#include <velmora/webview/traits.h>

#include <functional>
#include <string>
#include <vector>

namespace velmora::browser {

// The extensions of the accepted-type texts (each may list several types separated by
// commas): extensions written with or without a dot, and those of the known MIME types and
// groups; sorted, without repeats.
std::vector<std::string> file_chooser_extensions(std::vector<std::string> const& accept);

// Shows the folder dialog ("Choose folder") or the file dialog ("Choose file", with the
// filter when there are extensions) and answers the picker; a cancelled or failed dialog
// answers with no files.
void browser_choose_files(platform::FileService& files, webview::FileChooserRequest const& request,
    std::function<void(webview::FileChooserResult)> done);

}
