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
            failedAction: "That did not work"
        },
        "zh-Hans": {
            historyTitle: "历史记录", search: "搜索历史记录", clearAll: "清除历史记录", remove: "删除",
            empty: "暂无内容", today: "今天", yesterday: "昨天", confirmClear: "清除全部浏览历史记录？",
            downloadsTitle: "下载", clearCompleted: "清除已完成", pause: "暂停", resume: "继续",
            retry: "重试", cancel: "取消", open: "打开", reveal: "在文件夹中显示", saveTo: "保存到",
            downloading: "正在下载", paused: "已暂停", completed: "已完成", failed: "失败", removed: "文件已删除",
            failedAction: "操作未成功"
        }
    };
    var language = /^zh(\b|[-_])/i.test(navigator.language || "") ? "zh-Hans" : "en";
    function t(key) { return (TEXTS[language] && TEXTS[language][key]) || TEXTS.en[key] || key; }
    function apply(root) {
        document.documentElement.lang = language;
        (root || document).querySelectorAll("[data-i18n]").forEach(function (el) { el.textContent = t(el.dataset.i18n); });
        (root || document).querySelectorAll("[data-i18n-placeholder]").forEach(function (el) { el.placeholder = t(el.dataset.i18nPlaceholder); });
        (root || document).querySelectorAll("[data-i18n-aria]").forEach(function (el) { el.setAttribute("aria-label", t(el.dataset.i18nAria)); });
    }
    window.browserI18n = Object.freeze({ t: t, apply: apply, language: language });
})();
