/*
 * Maps a resource grant to its privilege name; a value outside the listed cases gives an empty
 * view.
 */
#include <velmora/nyapp/app/resource_grants.h>

namespace velmora::nyapp {

std::string_view privilege_id(AppResourceGrant grant)
{
    switch (grant) {
    case AppResourceGrant::Downloads:
        return "downloads";
    case AppResourceGrant::Automation:
        return "automation";
    case AppResourceGrant::Host:
        return "host";
    }
    return {};
}

}
