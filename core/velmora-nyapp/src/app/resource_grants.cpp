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

std::optional<AppResourceGrant> resource_grant_for_privilege(std::string_view id)
{
    for (auto grant : { AppResourceGrant::Downloads, AppResourceGrant::Automation, AppResourceGrant::Host }) {
        if (privilege_id(grant) == id)
            return grant;
    }
    return std::nullopt;
}

}
