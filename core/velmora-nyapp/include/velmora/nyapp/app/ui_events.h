#pragma once

// The user-interface events of a mini-app's chrome: the user acted on its tab bar, capsule,
// navigation bar buttons, back action or pull-down refresh, and the user-interface layer asks
// the app whether it handled that. The app forwards the event to the handler that the host
// delegate installs; what each event does to the app and its pages is that handler's.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::nyapp {

class NyApp;

// The numbers are what the user-interface layer sends.
enum class NyAppUiEventType : std::uint8_t {
    TabBarClick = 0,     // data: the clicked tab's index, decimal
    CapsuleClick = 1,    // data: the capsule action word, or a "more" item reference
    NavigationClick = 2, // data: the navigation action word
    BackPress = 3,       // data: not used
    PullDownRefresh = 4, // data: the web tag of the page that was pulled
};

// "TabBarClick", "CapsuleClick", ...
std::string_view as_str(NyAppUiEventType type);
// The event type the user-interface layer's number names; none for any other number.
std::optional<NyAppUiEventType> ui_event_type(std::uint8_t number);

enum class NyAppEventOutcome : std::uint8_t {
    NotHandled = 0,
    Handled = 1,
    // Nothing to do (the Home app's back press at its initial route); counts as handled.
    NothingToDo = 2,
};

using NyAppEventResult = std::function<NyAppEventOutcome(NyApp& app, NyAppUiEventType type, std::string const& data)>;

// Installs the handler of the apps' user-interface events, replacing an earlier one.
void install_nyapp_event_result(NyAppEventResult handler);
// The handler in place, so that a test that installs its own can put it back.
NyAppEventResult installed_nyapp_event_result();

// The outcome of one event for the app: the installed handler's, or NotHandled (with a
// warning) while none is installed.
NyAppEventOutcome nyapp_event_result(NyApp& app, NyAppUiEventType type, std::string const& data);

}
