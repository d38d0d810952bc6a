#include <velmora/platform/ui_callbacks.h>
#include <velmora/platform/update_install.h>

namespace velmora::platform {

namespace {

class UiUpdatePresenter final : public UpdatePresenter {
public:
    bool notify_app_update_ready(UpdateReadyInfo const& update) override { return ui_callbacks().notify_app_update_ready(update); }
    bool exit_app() override { return ui_callbacks().exit_app(); }
};

}

std::shared_ptr<UpdatePresenter> ui_update_presenter()
{
    static auto presenter = std::make_shared<UiUpdatePresenter>();
    return presenter;
}

}
