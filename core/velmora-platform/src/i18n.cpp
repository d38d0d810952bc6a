#include <velmora/platform/i18n.h>

#include <velmora/base/set_once.h>
#include <velmora/base/strings.h>

namespace velmora::platform {

namespace i18n {

namespace {
base::SetOnce<Localizer>& localizer_slot()
{
    static base::SetOnce<Localizer> LOCALIZER;
    return LOCALIZER;
}
}

bool install_localizer(Localizer localizer)
{
    if (!localizer)
        return false;
    return localizer_slot().set(std::move(localizer));
}

std::string text(std::string_view key, std::string_view fallback)
{
    if (auto const* localizer = localizer_slot().get()) {
        auto answer = (*localizer)(key);
        if (answer && !base::is_blank(*answer))
            return *answer;
    }
    return std::string(fallback);
}

}

}
