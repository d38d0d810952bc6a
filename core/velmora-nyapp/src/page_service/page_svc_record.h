#pragma once

// The native record behind a page's `PageSvc` object, which the page work creates and drives:
// its handler table, the session work of its document, the state callbacks waiting for the
// view, its channels and its lifecycle queue.

#include <velmora/nyapp/bridge/page_bridge.h>
#include <velmora/nyapp/page_service/page_service.h>
#include <velmora/nyapp/workers/app_runtime_context.h>
#include <velmora/nyapp/workers/channel_work.h>
#include <velmora/nyapp/workers/page_work.h>
#include <velmora/script/engine/engine.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velmora::nyapp::page_service {

using bridge::SessionWorkId;

inline JSObjectRef as_object(JSContextRef ctx, JSValueRef value)
{
    return value && JSValueIsObject(ctx, value) ? JSValueToObject(ctx, value, nullptr) : nullptr;
}

struct StateCallback {
    std::optional<SessionWorkId> work;
    std::optional<bridge::OutboundContext> outbound;
    script::Protected callback;
};

// The script listeners of one channel; shared with the channel object's `on`.
struct ChannelListeners {
    std::uint64_t data_number = 0;
    std::uint64_t close_number = 0;
    std::uint64_t registrations = 0;
    script::Protected data;
    script::Protected close;
};

struct ChannelEntry {
    std::shared_ptr<ChannelTurns> turns; // its cancellation is the channel's closed signal
    std::optional<bridge::OutboundContext> outbound;
    std::shared_ptr<ChannelListeners> listeners;
    std::uint64_t token = 0;
    std::uint64_t next_seq = 0;
};

class PageSvcRecord;

// The native side of a `PageSvc` script object.
class PageSvcObject final : public script::NativeObject {
public:
    explicit PageSvcObject(std::shared_ptr<PageSvcRecord> record) : record(std::move(record)) { }
    std::shared_ptr<PageSvcRecord> record;
};

class PageSvcRecord final : public PageService, public PageTaskTarget, public ChannelTable,
                            public std::enable_shared_from_this<PageSvcRecord> {
public:
    PageSvcRecord(std::string app_id, std::string path, std::string instance_id, std::shared_ptr<PageLink> link,
        std::weak_ptr<script::Context> context);

    // PageService and PageTaskTarget.
    std::string const& instance_id() const override { return m_instance_id; }
    std::string const& app_id() const override { return m_app_id; }
    std::string const& page_path() const override { return m_path; }
    JSValueRef handler(JSContextRef, std::string_view name) override;
    std::expected<JSValueRef, script::ScriptError> page_object(JSContextRef) override;
    PageLifecycleQueue& lifecycle() override { return m_lifecycle; }
    bool terminated() const override { return m_terminated; }
    bool released() const override { return m_released; }
    bool script_released() const override { return !object; }
    bool document_is_departing() const override { return !link || link->document_is_departing(); }

    void release_js() override;

    // Keeps only the first queued onUnload: a terminated page still owes it.
    void retain_owed_unload();

    bool lifecycle_pending() const { return m_lifecycle.draining || !m_lifecycle.entries.empty(); }

    void mark_terminated(JSContextRef ctx);

    // ChannelTable.
    script::Protected data_handler(JSContextRef ctx, std::string const& key, std::uint64_t token) override;
    script::Protected take_close_handler(JSContextRef, std::string const& key, std::uint64_t token) override;
    void remove_channel_if_token(std::string const& key, std::uint64_t token) override;

    bool session_work_is_active(std::optional<SessionWorkId> work) const;

    std::string m_app_id;
    std::string m_path;
    std::string m_instance_id;
    std::shared_ptr<PageLink> link;
    std::weak_ptr<script::Context> context;

    std::map<std::string, script::Protected> handlers;
    std::set<std::string> stream_handlers;
    script::Protected object; // the page object, empty once released

    // The page state. Everything here runs on the worker's single-threaded loop, and no
    // operation suspends while it holds these fields, so they need no lock of their own.
    std::optional<SessionWorkId> current_work;
    std::optional<SessionWorkId> newest_work;
    std::map<std::uint64_t, StateCallback> callbacks;
    std::map<SessionWorkId, std::shared_ptr<WorkCancellation>> cancellations;
    std::uint64_t revision = 0;
    bool snapshot_owed = false;
    std::map<std::string, ChannelEntry> channels;
    std::uint64_t next_channel_token = 0;

private:
    PageLifecycleQueue m_lifecycle;
    bool m_terminated = false;
    bool m_released = false;
};

}
