// The Home page's logic: the greeting, the host's facts and the apps a person starts from come
// from here, so the first page a user sees already runs through the logic worker and the page
// bridge.

function greetingFor(hour) {
  if (hour < 5) return "Good night";
  if (hour < 12) return "Good morning";
  if (hour < 18) return "Good afternoon";
  return "Good evening";
}

function hostFact(read) {
  try {
    const value = read();
    return value === undefined || value === null ? "" : String(value);
  } catch (error) {
    return "";
  }
}

__registerPage("pages/home/index.html", {
  data: {
    productName: "Brevon",
    greeting: greetingFor(new Date().getHours()),
    language: "",
    version: "",
    visits: 0,
    installed: [],
    directory: [],
  },

  onLoad() {
    const info = hostFact(() => JSON.stringify(ny.getAppInfo()));
    let version = "";
    try {
      version = JSON.parse(info).version || "";
    } catch (error) {
      version = "";
    }
    this.setData({
      language: hostFact(() => ny.host.displayLanguage.get()),
      version,
    });
    this.loadApps();
  },

  // The installed mini-apps at once; then, when an identity is signed in, they become its app
  // directory and Home shows that directory as the running application answers it.
  async loadApps() {
    const brevon = ny.brevon || {};
    if (typeof brevon.installedApps !== "function") return;
    let installed = [];
    try {
      installed = await brevon.installedApps();
    } catch (error) {
      installed = [];
    }
    this.setData({ installed });
    try {
      await brevon.setApps(installed.map((app) => app.appId));
      this.setData({ directory: await brevon.listApps() });
    } catch (error) {
      this.setData({ directory: [] });
    }
  },

  onShow() {
    this.setData({ greeting: greetingFor(new Date().getHours()), visits: this.data.visits + 1 });
  },
});
