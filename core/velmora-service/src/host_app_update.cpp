/*
 * Holds one process-wide atomic flag that starts out false.
 */
#include <velmora/service/host_app_update.h>

namespace velmora::service {

std::atomic<bool>& CUSTOM_HOST_UPDATE()
{
    static std::atomic<bool> flag { false };
    return flag;
}

}
