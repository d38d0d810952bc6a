#include <velmora/update/nyapp_update.h>

#include <velmora/base/oneshot.h>
#include <velmora/base/strings.h>
#include <velmora/update/version.h>

#include <fmt/format.h>

#include <memory>

namespace velmora::update::nyapp {

CheckResult with_foreground_update_timeout(std::string const& label, Check check, std::chrono::milliseconds limit)
{
    auto [sender, receiver] = base::make_oneshot<CheckResult>();
    auto shared = std::make_shared<base::OneShotSender<CheckResult>>(std::move(sender));
    check([shared](CheckResult result) { shared->send(std::move(result)); });
    shared.reset();
    auto const status = receiver.wait_for(limit);
    auto timed_out = [&] {
        return std::unexpected(UpdateError::runtime(
            fmt::format("{} timed out after {}s", label, FOREGROUND_UPDATE_TIMEOUT.count())));
    };
    if (status == base::OneShotStatus::Pending)
        return timed_out();
    auto taken = receiver.take();
    if (!taken)
        return std::unexpected(UpdateError::runtime(label + " ended without an answer"));
    return std::move(*taken);
}

std::expected<void, UpdateError> ensure_runtime_version_compatible(std::string_view app_id, UpdatePackageInfo const& package)
{
    auto compatible = package.ensure_runtime_compatible(SDK_RUNTIME_VERSION, app_id);
    if (!compatible)
        return std::unexpected(compatible.error().to_update_error());
    return {};
}

std::expected<void, UpdateError> ensure_first_install(NyAppUpdateHost& host, std::chrono::milliseconds check_limit)
{
    if (!host.is_ota_managed())
        return {};
    auto installed = host.is_installed();
    if (!installed)
        return std::unexpected(installed.error());
    if (*installed)
        return {};
    if (host.is_bundled_available()) {
        host.register_builtin_bundle();
        return {};
    }
    auto const& app_id = host.app_id();
    if (!host.has_update_provider())
        return std::unexpected(
            UpdateError::unsupported_operation(fmt::format("nyapp '{}' is not installed; remote install unavailable", app_id)));
    auto checked = with_foreground_update_timeout(
        fmt::format("first install update check for {}", app_id),
        [&host](CheckDone done) { host.check_latest_update(std::nullopt, std::move(done)); }, check_limit);
    if (!checked)
        return std::unexpected(checked.error());
    if (!*checked)
        return std::unexpected(UpdateError::resource_not_found(
            fmt::format("nyapp '{}' package not found ({})", app_id, as_str(host.channel()))));
    if (auto compatible = ensure_runtime_version_compatible(app_id, **checked); !compatible)
        return compatible;
    return host.download_update(**checked);
}

std::expected<void, UpdateError> ensure_target_version_ready(NyAppUpdateHost& host, std::string_view target_version,
    std::chrono::milliseconds check_limit)
{
    auto const target = std::string(base::trim(target_version));
    if (target.empty())
        return std::unexpected(UpdateError::invalid_parameter("targetVersion cannot be empty"));
    auto const parsed = Version::parse(target);
    if (!parsed)
        return std::unexpected(
            UpdateError::invalid_parameter(fmt::format("targetVersion must be semantic version: {}", target)));
    auto const& app_id = host.app_id();
    auto const channel = host.channel();

    auto installed = host.is_installed();
    if (!installed)
        return std::unexpected(installed.error());
    std::optional<std::string> installed_version;
    if (*installed) {
        auto version = host.installed_version();
        if (!version)
            return std::unexpected(version.error());
        installed_version = std::move(*version);
    }
    if (installed_version) {
        auto const current_text = std::string(base::trim(*installed_version));
        auto const current = Version::parse(current_text);
        if (current && *parsed < *current)
            return std::unexpected(UpdateError::invalid_parameter(
                fmt::format("targetVersion {} is older than installed {}; downgrades are not supported", target,
                    *installed_version)));
        if (current_text == target) {
            // A draft may be republished under the same version.
            if (!(channel == Channel::Draft && host.is_ota_managed()))
                return {};
        }
    }

    auto checked = with_foreground_update_timeout(
        fmt::format("exact version update check for {}@{}", app_id, target),
        [&host, target](CheckDone done) { host.check_exact_update(target, std::move(done)); }, check_limit);
    if (!checked)
        return std::unexpected(checked.error());
    if (!*checked)
        return std::unexpected(UpdateError::resource_not_found(
            fmt::format("No package available for {}@{} ({})", app_id, target, as_str(channel))));
    auto const& package = **checked;
    if (auto compatible = ensure_runtime_version_compatible(app_id, package); !compatible)
        return compatible;
    if (channel == Channel::Draft) {
        auto checksum = host.installed_checksum();
        if (!checksum)
            return std::unexpected(checksum.error());
        if (package.matches_installed(installed_version, *checksum))
            return {};
    }
    auto pending = host.has_downloaded_update(package.version, package.sha256);
    if (!pending)
        return std::unexpected(pending.error());
    if (*pending)
        return {};
    return host.download_update(package);
}

}
