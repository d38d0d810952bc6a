#pragma once

// The host services download their packages with the shared package download of the transfer
// component, under the name they have always used for it.

#include <velmora/transfer/package_download.h>

namespace velmora::service {

namespace package_download = transfer::package_download;

}
