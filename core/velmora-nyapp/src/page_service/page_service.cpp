/*
 * Keeps one page's script values and looks them up by handler name, or by channel key and token. A
 * token that no longer matches finds nothing, so work queued for a replaced channel cannot reach
 * its successor. Ending a page takes two steps: mark_terminated stops it but keeps an owed unload
 * event, and release_js then lets go of the handlers, callbacks, channels and page object.
 */
#include <velmora/nyapp/page_service/page_service.h>

#include "page_service/page_services.h"
#include "page_service/page_svc_record.h"

#include <velmora/script/engine/context.h>

#include <deque>
#include <utility>

namespace velmora::nyapp {

namespace page_service {

PageSvcRecord::PageSvcRecord(std::string app_id, std::string path, std::string instance_id, std::shared_ptr<PageLink> link,
    std::weak_ptr<script::Context> context)
    : m_app_id(std::move(app_id))
    , m_path(std::move(path))
    , m_instance_id(std::move(instance_id))
    , link(std::move(link))
    , context(std::move(context))
{
}

JSValueRef PageSvcRecord::handler(JSContextRef, std::string_view name)
{
    auto found = handlers.find(std::string(name));
    return found == handlers.end() ? nullptr : found->second.get();
}

std::expected<JSValueRef, script::ScriptError> PageSvcRecord::page_object(JSContextRef)
{
    if (!object)
        return std::unexpected(page_service_released());
    return object.get();
}

void PageSvcRecord::release_js()
{
    m_terminated = true;
    m_released = true;
    m_lifecycle.entries.clear();
    callbacks.clear();
    channels.clear();
    handlers.clear();
    object.reset();
}

void PageSvcRecord::retain_owed_unload()
{
    std::deque<PageLifecycleEntry> kept;
    // Stops at the first OnUnload: a queue of A, OnUnload, B, OnUnload is cut down to one
    // OnUnload, so the page unloads at most once.
    for (auto& entry : m_lifecycle.entries)
        if (entry.first == PageLifecycleEvent::OnUnload) {
            kept.push_back(std::move(entry));
            break;
        }
    m_lifecycle.entries = std::move(kept);
}

void PageSvcRecord::mark_terminated(JSContextRef ctx)
{
    m_terminated = true;
    retain_owed_unload();
    // Needs the page object, so it has to run before release_js. A missing hook is passed over and
    // a failing one ignored, so that termination carries on either way.
    if (auto* page = object ? as_object(ctx, object.get()) : nullptr) {
        auto cancel = script::get_property(ctx, page, "_cancelPendingSetData");
        if (cancel && script::is_callable(ctx, *cancel))
            (void)script::call_function(ctx, *cancel, page, {});
    }
}

script::Protected PageSvcRecord::data_handler(JSContextRef ctx, std::string const& key, std::uint64_t token)
{
    auto found = channels.find(key);
    if (found == channels.end() || found->second.token != token || !found->second.listeners->data)
        return {};
    return script::Protected(ctx, found->second.listeners->data.get());
}

script::Protected PageSvcRecord::take_close_handler(JSContextRef, std::string const& key, std::uint64_t token)
{
    auto found = channels.find(key);
    if (found == channels.end() || found->second.token != token)
        return {};
    found->second.listeners->close_number = 0;
    return std::exchange(found->second.listeners->close, script::Protected());
}

void PageSvcRecord::remove_channel_if_token(std::string const& key, std::uint64_t token)
{
    auto found = channels.find(key);
    if (found != channels.end() && found->second.token == token)
        channels.erase(found);
}

bool PageSvcRecord::session_work_is_active(std::optional<SessionWorkId> work) const
{
    // An empty work never counts as active, so callers may dereference it after this returned
    // true.
    return work && current_work && *current_work == *work;
}

}

std::shared_ptr<PageWork> make_page_work(PageServiceOptions options)
{
    return std::make_shared<page_service::PageServices>(std::move(options));
}

}
