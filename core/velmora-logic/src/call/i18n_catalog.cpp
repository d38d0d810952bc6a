/*
 * Holds the built-in English and Chinese texts and looks one up by key and language tag. The key's
 * numeric value is the row index, so the table and the enum must stay in step, row for row. Only
 * the part of the tag before the first hyphen counts: Chinese selects the second column, and
 * whatever else comes in, an empty tag included, selects the first. The lookup takes no lock and
 * allocates nothing, because the table is constant.
 */
#include <velmora/logic/call/i18n.h>

#include <velmora/base/text/strings.h>

#include <array>

namespace velmora::logic::i18n {

namespace {

// One row of the table. Both members are views onto string literals, which last as long as the
// process, so a text can be handed out without copying it. The English text comes first in each
// row; the two have the same type, so the compiler does not notice a swapped pair.
struct Texts {
    // Also the text for languages that have no column of their own. Markers such as `%1$s` are
    // returned as written; filling them in is left to the caller.
    std::string_view en;
    // Serves every tag whose primary part is "zh", whatever region or script follows it. A marker
    // in the English text has to appear here as well.
    std::string_view zh;
};

// In the order of I18nKey.
constexpr std::array<Texts, I18N_KEY_COUNT> CATALOG { {
    { "About", "关于" },
    { "Back", "返回" },
    { "Cancel", "取消" },
    { "Close", "关闭" },
    { "Confirm", "确定" },
    { "Delete", "删除" },
    { "Done", "完成" },
    { "Exit", "退出" },
    { "Forward", "前进" },
    { "Loading...", "加载中..." },
    { "OK", "确定" },
    { "Refresh", "刷新" },
    { "Version", "版本" },
    { "Last 30 Days", "近30日" },
    { "Last 7 Days", "近7日" },
    { "Last Month", "上月" },
    { "Last Week", "上周" },
    { "This Month", "本月" },
    { "This Week", "本周" },
    { "Unknown error", "未知错误" },
    { "Operation failed", "操作失败" },
    { "Invalid parameter", "参数无效" },
    { "Resource not found", "资源不存在" },
    { "Initialization failed", "初始化失败" },
    { "Internal error", "内部错误" },
    { "Not initialized (call startWifi first)", "未初始化（请先调用 startWifi）" },
    { "System error (internal error)", "系统错误（内部错误）" },
    { "Password error (incorrect WiFi password)", "密码错误（WiFi 密码不正确）" },
    { "Connection timeout", "连接超时" },
    { "Duplicate connection request", "重复的连接请求" },
    { "Requested WiFi capability is not supported on this platform", "当前平台不支持所请求的 WiFi 能力" },
    { "Permission denied", "权限被拒绝" },
    { "User did not respond", "用户未响应" },
    { "User refused connection", "用户拒绝连接" },
    { "WiFi is disabled (Please enable WiFi in system settings)", "WiFi 已关闭（请在系统设置中开启 WiFi）" },
    { "WiFi network not found", "未找到 WiFi 网络" },
    { "User cancelled", "用户取消" },
    { "User declined", "用户拒绝" },
    { "Permission denied", "权限被拒绝" },
    { "Camera permission denied", "相机权限被拒绝" },
    { "Location permission denied", "定位权限被拒绝" },
    { "Microphone permission denied", "麦克风权限被拒绝" },
    { "Photo library permission denied", "相册权限被拒绝" },
    { "Storage permission denied", "存储权限被拒绝" },
    { "Notification permission denied", "通知权限被拒绝" },
    { "Bluetooth permission denied", "蓝牙权限被拒绝" },
    { "Clipboard permission denied", "剪贴板权限被拒绝" },
    { "Service unavailable", "服务不可用" },
    { "Location services disabled", "定位服务未开启" },
    { "Bluetooth disabled", "蓝牙未开启" },
    { "NFC disabled", "NFC未开启" },
    { "Feature not enabled", "功能未开启" },
    { "Network error", "网络错误" },
    { "Network unavailable", "网络不可用" },
    { "Request timeout", "请求超时" },
    { "Server error", "服务器错误" },
    { "Connection failed", "连接失败" },
    { "Feature not supported", "功能不支持" },
    { "Device not supported", "设备不支持" },
    { "System version too low", "系统版本过低" },
    { "Video too short", "拍摄时间过短" },
    { "Choose Images", "选择图片" },
    { "Choose Media", "选择媒体" },
    { "Choose Videos", "选择视频" },
    { "Choose File", "选择文件" },
    { "This folder does not contain any files or subfolders yet.", "此文件夹中还没有任何文件或子文件夹。" },
    { "Nothing here yet", "这里还没有内容" },
    { "Audio", "音频" },
    { "Images", "图片" },
    { "Showing %1$s", "筛选：%1$s" },
    { "Videos", "视频" },
    { "There are no files matching the current filter in this folder.", "此文件夹中没有符合当前筛选条件的文件。" },
    { "No matching files", "没有匹配的文件" },
    { "Folder", "文件夹" },
    { "Select file", "选择文件" },
    { "Select folder", "选择文件夹" },
    { "It's under maintenance. Try again later.", "该小程序正在维护中，请稍后再试。" },
    { "It's no longer available.", "该小程序已停止提供服务。" },
    { "Can't open this mini app", "无法打开此小程序" },
    { "This is no longer available.", "该内容已不可用。" },
    { "Add more\naccessible items", "添加更多\n可访问的项目" },
    { "Add more\naccessible photos", "添加更多\n可访问的照片" },
    { "Add more\naccessible videos", "添加更多\n可访问的视频" },
    { "You have limited photo access. Grant full access in settings.", "你已允许访问部分照片，可在设置中授予完整访问权限。" },
    { "Location permission required for location-based features", "Velmora 需要定位权限以使用基于位置的功能" },
    { "Media permission required to save images and videos to album", "Velmora 需要媒体权限以将图片和视频保存到相册" },
    { "Network info permission required to read connection status", "Velmora 需要网络信息权限以读取连接状态" },
    { "Wi-Fi info permission required to read network status", "Velmora 需要 Wi-Fi 信息权限以读取网络状态" },
    { "Refreshed", "刷新成功" },
    { "Refreshing", "正在刷新" },
    { "The sidebar is full. Unpin an item before adding another.", "侧边栏已满，请先取消固定一项再添加。" },
    { "Sidebar Pins", "侧边栏固定项" },
    { ": ", "：" },
    { "Collapse sidebar", "收起侧边栏" },
    { "Expand sidebar", "展开侧边栏" },
    { "Skip", "跳过" },
    { "Close Tab", "关闭标签页" },
    { "Close Below", "关闭下方标签页" },
    { "Close Others", "关闭其他标签页" },
    { "Rename Tab", "重命名标签页" },
    { "Reset Tab Name", "重置标签页名称" },
    { "More", "更多" },
    { "Change Tab Title…", "更改标签页标题…" },
    { "Close Pane", "关闭窗格" },
    { "Copy", "复制" },
    { "New Tab", "新建标签页" },
    { "Paste", "粘贴" },
    { "Terminal Read-only", "终端只读" },
    { "Reset Terminal", "重置终端" },
    { "Search…", "搜索…" },
    { "Split Down", "向下拆分" },
    { "Split Left", "向左拆分" },
    { "Split Right", "向右拆分" },
    { "Split Up", "向上拆分" },
    { "Terminal", "终端" },
    { "Open store", "打开商店" },
    { "A new version is available. Update it from the store?", "有新版本可用，请前往商店更新。" },
    { "Update available", "发现新版本" },
    { "Quality", "画质" },
    { "Speed", "倍速" },
    { "Check your connection and try again.", "请检查网络连接后重试。" },
    { "Couldn't load this page", "无法打开此页面" },
    { "Retry", "重试" },
    { "This page was not opened", "此页面未打开" },
    { "The site sent this tab on to an address that only you can open:", "该网站试图将此标签页转到只有您才能打开的地址：" },
    { "This page stopped", "此页面已停止" },
    { "The page ended before it could be shown. Retry to open it again.", "此页面在显示前意外结束。请重试以再次打开。" },
    { "The site sent this tab on to an address a web page may not open.", "该网站试图将此标签页转到网页不能打开的地址。" },
    { "Let automation read this page of the browser?", "允许自动化读取浏览器的这个页面？" },
    { "Let automation read this file of this computer?", "允许自动化读取这台电脑上的这个文件？" },
    { "Allow", "允许" },
    { "Deny", "拒绝" },
} };

// Ties the count to the last key: a key added after Deny needs the count, this line and the table
// changed together. Only the enum and the count are compared here, so the position of each row has
// to be checked by eye, above all for the error texts, whose keys are computed by offset from a
// business code.
static_assert(static_cast<std::size_t>(I18nKey::Deny) + 1 == I18N_KEY_COUNT);

// Letter case is ignored because the tag reaches this lookup as the caller wrote it: "ZH-cn"
// selects Chinese just as "zh-CN" does.
bool is_chinese(std::string_view primary)
{
    return base::equals_ignoring_ascii_case(primary, "zh");
}

}

// The returned view stays valid for the life of the process. This lookup does not report a
// language without texts; t does that before it asks for "en-US".
std::string_view get(I18nKey key, std::string_view language_tag)
{
    // "zh-Hans-CN" gives "zh". Without a hyphen, find returns npos and the whole tag is compared,
    // so "zh_CN" would select English; t replaces underscores before it reads the primary part.
    auto const primary = language_tag.substr(0, language_tag.find('-'));
    // The index is not range-checked, so the key must be a real enumerator. This also binds code
    // that computes keys by adding an offset.
    auto const& texts = CATALOG[static_cast<std::size_t>(key)];
    return is_chinese(primary) ? texts.zh : texts.en;
}

}
