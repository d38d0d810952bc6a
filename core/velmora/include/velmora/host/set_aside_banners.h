#pragma once

// The person hears of each damaged file a store of ours set aside: a banner over the desktop
// names the store, how it goes on and where the file as it was is kept. The stores only report
// their copies (base::listen_for_set_asides); this is the desktop's side of it.

#include <velmora/base/files/atomic_file.h>
#include <velmora/platform/banners.h>

namespace velmora::app {

// The banner of one copy, in English or in Chinese.
platform::DesktopBannerShow set_aside_banner(base::SetAsideReport const& report, bool chinese);

// Shows every copy set aside in this process, those of start-up included, once each, on the
// process's banners in the display language.
void tell_of_set_asides();

}
