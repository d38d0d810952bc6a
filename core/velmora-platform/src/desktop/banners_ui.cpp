#include <velmora/platform/banners.h>
#include <velmora/platform/ui_callbacks.h>

namespace velmora::platform {

namespace {

// Banner panels through the process's user interface. It is looked up at each call, so banners
// shown before the user interface is installed are refused (and end with an error) instead of
// reaching a stale one.
class UiBannerPresenter final : public BannerPresenter {
public:
    bool desktop_banner_show(std::string const& id, std::string const& title, std::string const& body,
        std::vector<DesktopBannerAction> const& actions, std::string const& background, bool dismissible,
        std::string const& source_name, std::string const& source_icon_path) override
    {
        return ui_callbacks().desktop_banner_show(id, title, body, actions, background, dismissible, source_name, source_icon_path);
    }
    void desktop_banner_hide() override { (void)ui_callbacks().desktop_banner_hide(); }
};

}

std::shared_ptr<BannerPresenter> ui_banner_presenter() { return std::make_shared<UiBannerPresenter>(); }

}
