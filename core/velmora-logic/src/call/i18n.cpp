/*
 * Turns a message key into text in the language the host displays at that moment. The language
 * comes from the installed provider or, without one, from the host hooks, and is cut down to its
 * primary part, which selects the Chinese or the English texts. The provider and the set of
 * languages already reported are shared by the whole process, each behind its own mutex.
 */
#include <velmora/logic/call/i18n.h>

#include <velmora/base/threads/kept_past_exit.h>
#include <velmora/base/text/strings.h>
#include <velmora/log/plain.h>
#include <velmora/nyapp/app/nyapp_hooks.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>

namespace velmora::logic::i18n {

namespace {

constexpr std::string_view TARGET = "velmora_logic::i18n";

struct ProviderSlot {
    std::mutex mutex;
    std::shared_ptr<std::function<std::string()> const> provider;
};

// Kept past the exit: a worker formats its words through it until it is joined.
ProviderSlot& provider_slot()
{
    static base::KeptPastExit<ProviderSlot> slot;
    return *slot;
}

// Languages without texts of their own are noted once per process, so that a host running
// in, say, French does not log a line for every message it shows.
struct ReportedLanguages {
    std::mutex mutex;
    std::set<std::string> languages;
};

ReportedLanguages& reported_languages()
{
    static base::KeptPastExit<ReportedLanguages> reported;
    return *reported;
}

void report_missing_catalog(std::string const& primary)
{
    auto& reported = reported_languages();
    std::lock_guard lock(reported.mutex);
    if (reported.languages.insert(primary).second)
        VELMORA_LOG_INFO(TARGET, "No built-in `ny.*` strings for `{}`; using en-US.", primary);
}

}

void forget_reported_languages()
{
    auto& reported = reported_languages();
    std::lock_guard lock(reported.mutex);
    reported.languages.clear();
}

void set_display_language_provider(std::function<std::string()> provider)
{
    // An empty function is stored as null, so passing one removes the provider and the host hooks
    // answer again.
    auto shared = provider ? std::make_shared<std::function<std::string()> const>(std::move(provider)) : nullptr;
    auto& slot = provider_slot();
    std::lock_guard lock(slot.mutex);
    slot.provider = std::move(shared);
}

std::string current_display_language()
{
    // The pointer is copied under the lock and called after it is released: the provider may
    // itself use the slot, and the copy keeps it alive if another thread replaces it meanwhile.
    std::shared_ptr<std::function<std::string()> const> provider;
    {
        auto& slot = provider_slot();
        std::lock_guard lock(slot.mutex);
        provider = slot.provider;
    }
    if (provider)
        return (*provider)();
    auto const& hooks = nyapp::nyapp_host_hooks();
    return hooks.display_language ? hooks.display_language() : std::string();
}

std::string t(I18nKey key)
{
    auto tag = current_display_language();
    // "zh_CN" becomes "zh-CN" and is then cut to "zh"; a tag without a hyphen is kept whole.
    std::replace(tag.begin(), tag.end(), '_', '-');
    auto const primary = base::to_ascii_lower(std::string_view(tag).substr(0, tag.find('-')));
    if (primary == "en")
        return std::string(get(key, "en-US"));
    if (primary == "zh")
        return std::string(get(key, "zh-CN"));
    report_missing_catalog(primary);
    return std::string(get(key, "en-US"));
}

}
