#include <velmora/host/set_aside_banners.h>

#include <velmora/host/display_language.h>
#include <velmora/log/plain.h>
#include <velmora/platform/main_thread.h>

#include <fmt/format.h>

#include <atomic>
#include <string_view>

namespace velmora::app {

namespace {

using base::DamagedStore;

struct Words {
    std::string_view en;
    std::string_view zh;
};

// What the person calls the store.
Words store_words(DamagedStore store)
{
    switch (store) {
    case DamagedStore::AppIndex:
        return { "The list of installed mini-apps was damaged", "已安装小程序的列表已损坏" };
    case DamagedStore::AppStorage:
        return { "A mini-app's saved data was damaged", "小程序保存的数据已损坏" };
    case DamagedStore::Settings:
        return { "The saved settings were damaged", "保存的设置已损坏" };
    case DamagedStore::Cookies:
        return { "The saved cookies were damaged", "保存的 Cookie 已损坏" };
    case DamagedStore::History:
        return { "The browsing history was damaged", "浏览历史已损坏" };
    case DamagedStore::Downloads:
        return { "The download list was damaged", "下载列表已损坏" };
    case DamagedStore::Bookmarks:
        return { "The bookmarks were damaged", "书签已损坏" };
    case DamagedStore::Cache:
        return { "A cache was damaged", "缓存已损坏" };
    case DamagedStore::InstalledApps:
        return { "The folder of installed mini-apps was damaged", "已安装小程序的文件夹已损坏" };
    case DamagedStore::DataLock:
        return { "The data folder's lock file was damaged", "数据文件夹的锁文件已损坏" };
    }
    return { "Saved data was damaged", "保存的数据已损坏" };
}

// The title of a file the store left where it is because brevon may not use it.
Words refused_words(DamagedStore store)
{
    switch (store) {
    case DamagedStore::AppIndex:
        return { "The list of installed mini-apps cannot be used", "无法使用已安装小程序的列表" };
    case DamagedStore::AppStorage:
        return { "A mini-app's saved data cannot be used", "无法使用小程序保存的数据" };
    case DamagedStore::Settings:
        return { "The saved settings cannot be used", "无法使用保存的设置" };
    case DamagedStore::Cookies:
        return { "The saved cookies cannot be used", "无法使用保存的 Cookie" };
    case DamagedStore::History:
        return { "The browsing history cannot be used", "无法使用浏览历史" };
    case DamagedStore::Downloads:
        return { "The download list cannot be used", "无法使用下载列表" };
    case DamagedStore::Bookmarks:
        return { "The bookmarks cannot be used", "无法使用书签" };
    case DamagedStore::Cache:
        return { "A cache cannot be used", "无法使用缓存" };
    case DamagedStore::InstalledApps:
        return { "The folder of installed mini-apps cannot be used", "无法使用已安装小程序的文件夹" };
    case DamagedStore::DataLock:
        return { "The data folder's lock file cannot be used", "无法使用数据文件夹的锁文件" };
    }
    return { "Saved data cannot be used", "无法使用保存的数据" };
}

// How the store went on.
Words outcome_words(base::SetAsideReport const& report)
{
    using base::SetAsideThen;
    switch (report.then) {
    case SetAsideThen::RestKept:
        if (report.store == DamagedStore::Downloads)
            return { "A download that could not be read was taken out; the rest is kept.", "无法读取的一条下载记录已移出，其余保留。" };
        if (report.store == DamagedStore::Bookmarks)
            return { "They were read with the unreadable characters replaced.", "已读取，无法识别的字符已替换。" };
        return { "What could not be read was taken out; the rest is kept.", "无法读取的部分已移出，其余保留。" };
    case SetAsideThen::Rebuilt:
        if (report.store == DamagedStore::AppIndex)
            return { "It was rebuilt from the installed apps.", "已根据已安装的小程序重建。" };
        return { "What it showed was saved again in a fresh file.", "已将显示的内容重新保存到新文件。" };
    case SetAsideThen::StartedFresh:
        break;
    }
    if (report.store == DamagedStore::Settings)
        return { "The defaults are used.", "已改用默认设置。" };
    if (report.store == DamagedStore::Cookies)
        return { "They start empty: sites may ask you to sign in again.", "已重新开始，网站可能需要重新登录。" };
    if (report.store == DamagedStore::Cache || report.store == DamagedStore::DataLock)
        return { "It was made again.", "已重新创建。" };
    return { "It starts empty.", "已重新开始。" };
}

// A banner ends by itself after this: one the person never closed would hold back every
// mini-app's banner behind it.
constexpr std::uint64_t SET_ASIDE_BANNER_MS = 60'000;

void show(base::SetAsideReport const& report)
{
    auto shown = platform::desktop_banners().enqueue_show(set_aside_banner(report, is_chinese(display_language())));
    if (!shown)
        VELMORA_LOG_WARN("velmora::set_aside", "the person could not be told of {}: {}", report.copy.string(),
            shown.error().to_string());
}

}

platform::DesktopBannerShow set_aside_banner(base::SetAsideReport const& report, bool chinese)
{
    static std::atomic<std::uint64_t> next { 1 };
    if (!report.refused.empty()) {
        // Nothing was set aside: the file stays for the person to give back, and the banner
        // says whose it is and the command that does it.
        auto const title = refused_words(report.store);
        platform::DesktopBannerShow banner;
        banner.timeout_ms = SET_ASIDE_BANNER_MS;
        banner.id = fmt::format("velmora-set-aside-{}", next.fetch_add(1));
        banner.title = std::string(chinese ? title.zh : title.en);
        banner.body = chinese ? fmt::format("文件保持原样。{}", report.refused) : fmt::format("The file is left as it is. {}", report.refused);
        return banner;
    }
    auto const store = store_words(report.store);
    auto const outcome = outcome_words(report);
    platform::DesktopBannerShow banner;
    banner.timeout_ms = SET_ASIDE_BANNER_MS;
    banner.id = fmt::format("velmora-set-aside-{}", next.fetch_add(1));
    banner.title = std::string(chinese ? store.zh : store.en);
    banner.body = chinese ? fmt::format("{}原文件保存为 {}", outcome.zh, report.copy.string())
                          : fmt::format("{} The file as it was is kept as {}", outcome.en, report.copy.string());
    return banner;
}

void tell_of_set_asides()
{
    base::listen_for_set_asides([](base::SetAsideReport const& report) {
        // On a later turn of the main loop, where the banner is drawn: a store reports from
        // whatever thread met the damage, which the main thread may itself be waiting for, or
        // from inside the main thread's own work of the moment.
        platform::post_to_main([report] { show(report); });
    });
}

}
