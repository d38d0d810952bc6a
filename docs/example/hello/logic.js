// A counter that outlives the app: the page shows the count, its button asks the logic to add
// one, and the logic keeps it in the app's own key-value store and says so in a toast.

__registerPage("pages/main/index.html", {
  data: { count: 0 },

  async onLoad() {
    const stored = await ny.getStorage().get("count", Number);
    this.setData({ count: stored ?? 0 });
  },

  async add(params) {
    const count = this.data.count + ((params && params.by) || 1);
    await ny.getStorage().set("count", count);
    this.setData({ count });
    ny.showToast({ title: "Counted " + count });
    return count;
  },
});
