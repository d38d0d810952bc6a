#pragma once

// The navigation event normaliser: one per native web view, it turns loose engine signals into
// an ordered event stream in which every tracked navigation starts once and ends once, binds
// each committed document to a DocumentGeneration and admits trusted documents.
//
// Lock order: the registry before a normaliser; outputs are delivered outside both locks, on
// the thread whose signal started the drain, never nested.

#include <velmora/webview/events.h>

#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <string>

namespace velmora::webview {

class EventNormalizer {
public:
    // Receives each output, in order, outside the normaliser's lock.
    using Deliver = std::function<void(EventNormalizer const&, NormalizerOutput const&)>;

    EventNormalizer(std::string tag, NativeWebViewId native_id, Deliver deliver);
    ~EventNormalizer();
    EventNormalizer(EventNormalizer const&) = delete;
    EventNormalizer& operator=(EventNormalizer const&) = delete;

    std::string const& tag() const { return m_tag; }
    NativeWebViewId native_id() const { return m_native_id; }

    void submit(NativeSignal const& signal);
    std::optional<DocumentGeneration> document_binding() const;

    // Trusted loads: reserve an intent; bind it to the engine key of the issued load (false
    // when refused: the caller then revokes); revoke it.
    std::optional<TrustedLoadIntent> reserve_trusted_load();
    bool bind_trusted_load(TrustedLoadIntent intent, NativeNavigationKey key);
    void revoke_trusted_load(TrustedLoadIntent intent);
    void clear_trusted_load();

    // Runs `action` while the document generation bound now is `generation`, under the lock.
    bool with_committed_generation(DocumentGeneration generation, std::function<void()> const& action);

private:
    struct State;
    void drain(std::unique_lock<std::mutex>& lock);

    std::string m_tag;
    NativeWebViewId m_native_id;
    Deliver m_deliver;
    mutable std::mutex m_mutex;
    std::unique_ptr<State> m_state;
};

namespace normalizer {

// Begins the normaliser of a native web view under `tag`, replacing one of another native id
// (whose trusted load is cleared). Nothing changes when the registered one has this id.
void begin(std::string const& tag, NativeWebViewId native_id);
std::shared_ptr<EventNormalizer> normalizer_for(std::string const& tag);
// Signals for a tag whose normaliser belongs to another native id are dropped.
void submit(std::string const& tag, NativeWebViewId native_id, NativeSignal const& signal);
std::optional<DocumentGeneration> current_document_binding(NativeWebViewId native_id);
// Removes the tag's normaliser when it was begun for `native_id` and returns it.
std::shared_ptr<EventNormalizer> remove_if_native(std::string const& tag, NativeWebViewId native_id);
// Removes the tag's normaliser, whatever its id.
std::shared_ptr<EventNormalizer> remove(std::string const& tag);
void revoke_trusted_load(std::string const& tag, NativeWebViewId native_id, TrustedLoadIntent intent);

// Installs how outputs of registered normalisers reach their web view's delegate (the handle
// module does this); until then outputs are dropped.
void set_default_delivery(EventNormalizer::Deliver deliver);

}

}
