#pragma once

// The records and callbacks exchanged between web views and their owners: page messages, the
// delegate, new-window, navigation, download and file chooser handlers.

#include <velmora/log/log_message.h>
#include <velmora/webview/events.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::webview {

enum class SecurityProfile : unsigned char { StrictDefault, BrowserRelaxed };
enum class WebViewDataMode : unsigned char { ProfileDefault, Ephemeral };
std::string_view profile_name(SecurityProfile profile);
std::string_view data_mode_name(WebViewDataMode mode);

enum class FrameKind : std::uint8_t { Main = 0, Sub = 1 };

struct WebMessageContext {
    std::optional<DocumentGeneration> document_generation;
    std::optional<std::string> frame_url;
    std::string security_origin;
    NativeWebViewId native_id = 0;
    FrameKind frame = FrameKind::Main;
    bool second_flag = false;
};

struct IncomingWebMessage {
    WebMessageContext context;
    std::string body;
};

// Events a web view reports to its owner. Calls arrive on the main thread, except
// handle_post_message, which arrives on a message worker, one message at a time per web view
// (or, for a delegate that takes messages where they are received, on the receiving thread
// while none of the web view's messages waits or is being delivered).
class WebViewDelegate {
public:
    virtual ~WebViewDelegate() = default;
    virtual void on_navigation_event(NavigationEvent const& event) = 0;
    virtual void on_webview_state_change(WebViewStateChange const&) { }
    virtual void on_document_committed(NativeWebViewId, DocumentGeneration, NavigationId) { }
    virtual void on_trusted_document_admitted(TrustedDocumentAdmitted const&) { }
    // `document_shown`: the process ended under a document it showed, not under a load that had
    // not committed yet.
    virtual void on_web_content_process_terminated(NativeWebViewId native_id, bool document_shown) = 0;
    virtual void on_document_restored(NativeWebViewId, std::string const& /*url*/) { }
    virtual void handle_post_message(IncomingWebMessage message) = 0;
    // Whether a message that finds the web view's queue idle may be handled at once on the
    // thread that received it (the main thread) rather than on a message worker. Waking a worker
    // costs a page's call a thread hop, which on an idle core is most of the call's cost on our
    // side; only a delegate whose handling decodes the message and hands it on, without waiting
    // for anything, may say yes, since it then holds up the main loop for that long.
    virtual bool takes_messages_where_received() const { return false; }
    virtual void handle_native_component_message(std::string const&) { }
    virtual void log(log::LogLevel level, std::string const& message) = 0;
};

enum class NewWindowPolicy : unsigned char { LoadInSelf = 0, Cancel = 1 };

// Who set a navigation going: the host's own load (the person's address field and menus, the
// browser's own calls), a step through the view's history (back, forward, reload), or the
// document the view shows (its links and scripts, and every server redirect).
enum class NavigationInitiator : unsigned char { Document, Host, History };

struct NavigationRequest {
    std::string url;
    bool user_gesture = false;
    bool main_frame = false;
    bool third_flag = false;
    NavigationInitiator initiator = NavigationInitiator::Document;
    bool redirect = false;
    // The address of the document the view showed when the navigation was asked for; empty
    // before its first document.
    std::string document_url;
};

struct DownloadRequest {
    std::optional<std::uint64_t> expected_length;
    std::string url;
    std::optional<std::string> user_agent;
    std::optional<std::string> content_disposition;
    std::optional<std::string> mime_type;
    std::optional<std::string> suggested_file_name;
    std::optional<std::string> source_page_url;
    std::optional<std::string> eighth;
};

struct FileChooserRequest {
    std::vector<std::string> accept;
    std::optional<std::string> page_url;
    bool allows_multiple = false;
    bool allows_directories = false;
};

struct FileChooserFile {
    std::optional<std::string> path;
    std::optional<std::string> url;
};

struct FileChooserResult {
    enum class Kind : unsigned char { Cancelled, Failed, Selected };
    Kind kind = Kind::Cancelled;
    std::string message;
    std::vector<FileChooserFile> files;
};

// True when the handler takes the navigation (it is then cancelled in the web view).
using NavigationHandler = std::function<bool(NavigationRequest const&)>;
using NewWindowHandler = std::function<NewWindowPolicy(std::string const& url)>;
using DownloadHandler = std::function<void(DownloadRequest const&)>;
// Gets the request and a completion, or returns false when it offers no chooser. The
// completion may be called on any thread, once.
using FileChooserHandler = std::function<bool(FileChooserRequest const&, std::function<void(FileChooserResult)> done)>;

}
