// The new-tab page's texts, by display language. A language the table lacks reads English.
window.velmoraNewTabStrings = {
  "en": {
    "title": "New Tab",
    "heading": "New Tab",
    "hint": "Type an address or a search in the address bar.",
  },
  "zh-Hans": {
    "title": "新标签页",
    "heading": "新标签页",
    "hint": "在地址栏中输入网址或搜索内容。",
  },
};
