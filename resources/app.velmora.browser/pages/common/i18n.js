// The texts of the browser's own pages in English and Simplified Chinese. A page marks its
// labels with data-i18n (text) and data-i18n-placeholder / data-i18n-aria (attributes).
(function () {
    "use strict";
    var TEXTS = {
        en: {
            historyTitle: "History", search: "Search history", clearAll: "Clear history", remove: "Remove",
            empty: "Nothing here yet", today: "Today", yesterday: "Yesterday", confirmClear: "Clear all browsing history?",
            downloadsTitle: "Downloads", clearCompleted: "Clear completed", pause: "Pause", resume: "Resume",
            retry: "Retry", cancel: "Cancel", open: "Open", reveal: "Show in folder", saveTo: "Saving to",
            downloading: "Downloading", paused: "Paused", completed: "Completed", failed: "Failed", removed: "File removed",
            failedAction: "That did not work",
            revealFailed: "The folder could not be shown", revealInstead: "Open this folder in your file manager:",
            bookmarksTitle: "Bookmarks", ungrouped: "Other bookmarks", rename: "Rename", moveTo: "Move to group",
            newGroup: "New group", importHtml: "Import HTML", exportHtml: "Export HTML", pin: "Pin", unpin: "Unpin",
            imported: "Imported", exportedTo: "Exported to", promptTitle: "New title", promptGroup: "Group name",
            settingsTitle: "Settings", downloadFolder: "Download folder", change: "Change", useDefault: "Use default",
            version: "Version", privacyTitle: "Privacy", clearData: "Clear browsing data", timeRange: "Time range",
            lastHour: "Last hour", last24Hours: "Last 24 hours", last7Days: "Last 7 days", last4Weeks: "Last 4 weeks",
            allTime: "All time", history: "Browsing history", cache: "Cached images and files",
            siteData: "Cookies and site data", clear: "Clear", clearedDone: "Cleared", usage: "Stored now",
            historyEntries: "history entries", cacheSites: "sites with cache", siteDataSites: "sites with data",
            cookies: "cookies", thisSite: "This site", clearSite: "Clear this site's data"
        },
        "zh-Hans": {
            historyTitle: "历史记录", search: "搜索历史记录", clearAll: "清除历史记录", remove: "删除",
            empty: "暂无内容", today: "今天", yesterday: "昨天", confirmClear: "清除全部浏览历史记录？",
            downloadsTitle: "下载", clearCompleted: "清除已完成", pause: "暂停", resume: "继续",
            retry: "重试", cancel: "取消", open: "打开", reveal: "在文件夹中显示", saveTo: "保存到",
            downloading: "正在下载", paused: "已暂停", completed: "已完成", failed: "失败", removed: "文件已删除",
            failedAction: "操作未成功",
            revealFailed: "无法显示文件夹", revealInstead: "请在文件管理器中打开此文件夹：",
            bookmarksTitle: "书签", ungrouped: "其他书签", rename: "重命名", moveTo: "移到分组",
            newGroup: "新建分组", importHtml: "导入 HTML", exportHtml: "导出 HTML", pin: "固定", unpin: "取消固定",
            imported: "已导入", exportedTo: "已导出到", promptTitle: "新标题", promptGroup: "分组名称",
            settingsTitle: "设置", downloadFolder: "下载文件夹", change: "更改", useDefault: "使用默认",
            version: "版本", privacyTitle: "隐私", clearData: "清除浏览数据", timeRange: "时间范围",
            lastHour: "过去一小时", last24Hours: "过去 24 小时", last7Days: "过去 7 天", last4Weeks: "过去 4 周",
            allTime: "全部时间", history: "浏览历史记录", cache: "缓存的图片和文件",
            siteData: "Cookie 及网站数据", clear: "清除", clearedDone: "已清除", usage: "当前存储",
            historyEntries: "条历史记录", cacheSites: "个网站有缓存", siteDataSites: "个网站有数据",
            cookies: "个 Cookie", thisSite: "此网站", clearSite: "清除此网站的数据"
        }
    };
    // The host's display language, which the page bridge hands every page (the web view's own
    // language follows the process locale, not the person's choice in the host); the same
    // rule as the new-tab page, so that all of the browser's pages speak one language.
    var cfg = window.__NY_BRIDGE_CFG || {};
    var requested = String(cfg.displayLanguage || navigator.language || "en");
    var language = requested.toLowerCase().indexOf("zh") === 0 ? "zh-Hans" : "en";
    function t(key) { return (TEXTS[language] && TEXTS[language][key]) || TEXTS.en[key] || key; }
    function apply(root) {
        document.documentElement.lang = language;
        (root || document).querySelectorAll("[data-i18n]").forEach(function (el) { el.textContent = t(el.dataset.i18n); });
        (root || document).querySelectorAll("[data-i18n-placeholder]").forEach(function (el) { el.placeholder = t(el.dataset.i18nPlaceholder); });
        (root || document).querySelectorAll("[data-i18n-aria]").forEach(function (el) { el.setAttribute("aria-label", t(el.dataset.i18nAria)); });
    }
    window.browserI18n = Object.freeze({ t: t, apply: apply, language: language });
})();
