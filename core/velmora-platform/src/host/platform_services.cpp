#include <velmora/platform/platform.h>
#include <velmora/platform/location_access.h>

#include <mutex>

namespace velmora::platform {

namespace {

std::mutex g_location_mutex;
LocationService g_location_service;

LocationService installed_location_service()
{
    std::lock_guard lock(g_location_mutex);
    return g_location_service;
}

// Offers the update through the platform's own user interface, which need not be the
// process-wide one (tests give each platform its own).
class PlatformUpdatePresenter final : public UpdatePresenter {
public:
    // The process-wide interface when `ui` is null; it lives until the process ends.
    explicit PlatformUpdatePresenter(std::shared_ptr<UiCallbacks> ui)
        : m_ui(std::move(ui))
    {
    }
    bool notify_app_update_ready(UpdateReadyInfo const& update) override { return ui().notify_app_update_ready(update); }
    bool exit_app() override { return ui().exit_app(); }

private:
    UiCallbacks& ui() const { return m_ui ? *m_ui : ui_callbacks(); }
    std::shared_ptr<UiCallbacks> m_ui;
};

}

std::expected<DesktopBannerPending, PlatformError> Platform::show_desktop_banner(
    DesktopBannerShow show, std::optional<DesktopBannerSource> source) const
{
    return desktop_banners().enqueue_show_from(std::move(show), std::move(source));
}

void install_location_service(LocationService service)
{
    std::lock_guard lock(g_location_mutex);
    g_location_service = std::move(service);
}

void Platform::request_location(LocationRequest request, Done<std::string> done) const
{
    if (auto service = installed_location_service()) {
        blocking<std::string>([request, service = std::move(service)] { return service(request); }, std::move(done));
        return;
    }
    GeoClueOptions options;
    if (!m_app_identifier.empty())
        options.desktop_id = m_app_identifier;
    blocking<std::string>([request, options] { return request_location_with_config(request, options); }, std::move(done));
}

bool Platform::installed_from_store() const { return platform::installed_from_store(); }

Result Platform::install_update(
    std::filesystem::path const& root, std::filesystem::path const& package, UpdateReadyInfo const& update) const
{
    return platform::install_update(root, package, update, std::make_shared<PlatformUpdatePresenter>(m_ui));
}

}
