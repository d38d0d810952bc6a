/*
 * Detects a development session from the environment variable or, failing that, from the recorded
 * URL; a blank variable counts as unset and does not hide the recorded one.
 */
#include <velmora/nyapp/manager/dev_session.h>

#include <velmora/base/set_once.h>
#include <velmora/base/strings.h>

#include <cstdlib>
#include <string>

namespace velmora::nyapp {

namespace {
base::SetOnce<std::string>& recorded_url()
{
    static base::SetOnce<std::string> url;
    return url;
}
}

bool dev_session_active()
{
    if (char const* env = std::getenv("VELMORA_DEV_WS_URL"); env && !base::is_blank(env))
        return true;
    auto const* url = recorded_url().get();
    return url && !base::is_blank(*url);
}

void record_dev_session_url(std::string_view url) { recorded_url().set(std::string(url)); }

}
