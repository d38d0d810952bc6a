#pragma once

// The logic runtime's own catalogue of user-facing texts, compiled in for two languages
// (en-US and zh-CN; every other language is served en-US), and `t`, which picks the
// language from the host's current display language.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace velmora::logic::i18n {

// Every text of the catalogue, in its fixed order (the position is the enumerator + 1).
enum class I18nKey : std::uint8_t {
    CommonAbout,
    CommonBack,
    CommonCancel,
    CommonClose,
    CommonConfirm,
    CommonDelete,
    CommonDone,
    CommonExit,
    CommonForward,
    CommonLoading,
    CommonOk,
    CommonRefresh,
    CommonVersion,
    DateLast30Days,
    DateLast7Days,
    DateLastMonth,
    DateLastWeek,
    DateThisMonth,
    DateThisWeek,
    ErrUnknown,             // 1000
    ErrOperationFailed,     // 1001
    ErrInvalidParameter,    // 1002
    ErrResourceNotFound,    // 1003
    ErrInitializationFailed, // 1004
    ErrInternal,            // 1005
    ErrWifiNotInitialized,  // 12000
    ErrWifiSystemError,     // 12001
    ErrWifiPasswordError,   // 12002
    ErrWifiConnectionTimeout, // 12003
    ErrWifiDuplicateRequest, // 12004
    ErrWifiUnsupported,     // 12005
    ErrWifiPermissionDenied, // 12006
    ErrWifiNoResponse,      // 12007
    ErrWifiUserRefused,     // 12008
    ErrWifiDisabled,        // 12009
    ErrWifiNotFound,        // 12010
    ErrUserCancelled,       // 2000
    ErrUserDeclined,        // 2001
    ErrPermissionDenied,    // 3000
    ErrCameraPermissionDenied,
    ErrLocationPermissionDenied,
    ErrMicrophonePermissionDenied,
    ErrPhotoLibraryPermissionDenied,
    ErrStoragePermissionDenied,
    ErrNotificationPermissionDenied,
    ErrBluetoothPermissionDenied,
    ErrClipboardPermissionDenied, // 3008
    ErrServiceUnavailable,  // 4000
    ErrLocationServicesDisabled,
    ErrBluetoothDisabled,
    ErrNfcDisabled,
    ErrFeatureNotEnabled,   // 4004
    ErrNetwork,             // 5000
    ErrNetworkUnavailable,
    ErrRequestTimeout,
    ErrServerError,
    ErrConnectionFailed,    // 5004
    ErrFeatureNotSupported, // 6000
    ErrDeviceNotSupported,
    ErrSystemVersionTooLow, // 6002
    VideoTooShort,
    ChooseImages,
    ChooseMedia,
    ChooseVideos,
    ChooseFile,
    FolderEmptyMessage,
    FolderEmptyTitle,
    FilterAudio,
    FilterImages,
    FilterShowing,
    FilterVideos,
    NoMatchingFilesMessage,
    NoMatchingFilesTitle,
    Folder,
    SelectFile,
    SelectFolder,
    AppUnderMaintenance,
    AppNoLongerAvailable,
    CannotOpenApp,
    ContentNoLongerAvailable,
    AddMoreItems,
    AddMorePhotos,
    AddMoreVideos,
    LimitedPhotoAccess,
    LocationPermissionRationale,
    MediaPermissionRationale,
    NetworkInfoPermissionRationale,
    WifiInfoPermissionRationale,
    Refreshed,
    Refreshing,
    SidebarFull,
    SidebarPins,
    LabelSeparator,
    CollapseSidebar,
    ExpandSidebar,
    Skip,
    CloseTab,
    CloseBelow,
    CloseOthers,
    RenameTab,
    ResetTabName,
    More,
    ChangeTabTitle,
    ClosePane,
    Copy,
    NewTab,
    Paste,
    TerminalReadOnly,
    ResetTerminal,
    Search,
    SplitDown,
    SplitLeft,
    SplitRight,
    SplitUp,
    Terminal,
    OpenStore,
    StoreUpdateMessage,
    StoreUpdateTitle,
    VideoQuality,
    VideoSpeed,
    LoadErrorMessage,
    LoadErrorTitle,
    Retry,
    NavigationRefusedTitle,
    NavigationRefusedMessage,
    PageStoppedTitle,
    PageStoppedMessage,
    NavigationRefusedWebMessage,
    ReadOwnPageTitle,
    ReadLocalFileTitle,
    Allow,
    Deny,
};

inline constexpr std::size_t I18N_KEY_COUNT = 132;

// The key's static text for a language tag: zh-CN when the tag's primary subtag (the text
// before the first "-", ASCII case ignored) is "zh", else en-US. An underscore does not
// separate subtags here.
std::string_view get(I18nKey key, std::string_view language_tag);

// The key's text in the host's current display language. Here "_" separates subtags as "-"
// does, so "zh_TW" is Chinese. A language without texts of its own is served en-US, and the
// first use of each such language is noted once in the log.
std::string t(I18nKey key);

// Where `t` reads the current display language tag. Start-up points it at the host's display
// language service; until then the mini-app host hooks' display language is used. Any thread.
void set_display_language_provider(std::function<std::string()> provider);
std::string current_display_language();
// Forgets which languages were already reported as having no texts of their own, so that the
// next lookup in each reports again. For tests, many of which share one process.
void forget_reported_languages();

}
