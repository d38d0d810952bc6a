// The Home page's logic: what Brevon is, the mini-apps a person starts from, the built-in
// browser and, where the configuration names a cloud server, the account and the updates. The
// page only shows what this logic publishes and asks it to act.

const BROWSER_APP_ID = "app.velmora.browser";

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

// The reason of a failed call: the host's errors keep it in `data.detail`.
function reasonOf(error) {
  if (!error) return "unknown error";
  return (error.data && error.data.detail) || error.message || String(error);
}

function describeIdentity(identity) {
  return {
    tenant: (identity.tenant && (identity.tenant.name || identity.tenant.id)) || "",
    user: (identity.user && identity.user.name) || "",
    active: !!identity.active,
  };
}

// The update the application offers, kept here: its `apply` cannot travel to the page.
let pendingUpdate = null;
// The signed-in identities, in the order the page lists them.
let identities = [];

__registerPage("pages/home/index.html", {
  data: {
    productName: "Brevon",
    greeting: greetingFor(new Date().getHours()),
    language: "",
    version: "",
    visits: 0,
    installed: [],
    directory: [],
    browser: false,
    cloud: false,
    identities: [],
    account: "",
    update: { state: "" },
    status: "",
    // The folder VELMORA_NYAPP_PATH named that the start refused: { folder, reason }.
    devFolder: null,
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
      browser: typeof ny.supports === "function" && ny.supports("app.browser"),
      // The cloud namespace is there only when the configuration names a cloud server.
      cloud: !!(ny.auth && typeof ny.auth.list === "function"),
      devFolder: ny.host.control && ny.host.control.devFolder ? ny.host.control.devFolder.refused() : null,
    });
    this.loadApps();
    if (this.data.cloud) {
      // The directory is the signed-in identity's: read once the identities are known.
      this.loadIdentities().then(() => { if (identities.length) this.loadApps(); });
      this.checkUpdate();
    }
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
    if (!this.data.cloud) return;
    // Signed out, there is no identity whose directory could be shown.
    if (!identities.length) {
      this.setData({ directory: [] });
      return;
    }
    try {
      await brevon.setApps(installed.map((app) => app.appId));
      this.setData({ directory: await brevon.listApps() });
    } catch (error) {
      this.setData({ directory: [] });
    }
  },

  // The page is on screen again (the browser or another view had the window).
  refreshApps() {
    return this.loadApps();
  },

  // The page's periodic look while it is seen: the installed list is read again, and only a
  // change makes Home list anew (with the directory's round trip when signed in).
  async relistIfChanged() {
    const brevon = ny.brevon || {};
    if (typeof brevon.installedApps !== "function") return;
    let installed;
    try {
      installed = await brevon.installedApps();
    } catch (error) {
      return;
    }
    if (JSON.stringify(installed) !== JSON.stringify(this.data.installed)) await this.loadApps();
  },

  async loadIdentities() {
    try {
      identities = await ny.auth.list();
    } catch (error) {
      identities = [];
    }
    this.setData({ identities: identities.map(describeIdentity) });
  },

  async signIn() {
    this.setData({ account: "Signing in\u2026" });
    try {
      await ny.auth.login({});
      this.setData({ account: "" });
    } catch (error) {
      this.setData({ account: "Sign-in failed: " + reasonOf(error) });
    }
    await this.loadIdentities();
    await this.loadApps();
  },

  async signOut(params) {
    const identity = identities[(params && params.index) || 0];
    if (!identity) return;
    try {
      await identity.logout();
      this.setData({ account: "" });
    } catch (error) {
      this.setData({ account: "Sign-out failed: " + reasonOf(error) });
    }
    await this.loadIdentities();
    await this.loadApps();
  },

  async checkUpdate() {
    this.setData({ update: { state: "checking" } });
    try {
      const found = await ny.host.checkUpdate();
      pendingUpdate = found && found.hasUpdate ? found.update : null;
      this.setData({
        update: pendingUpdate
          ? { state: "available", version: pendingUpdate.version || "", notes: pendingUpdate.releaseNotes || "" }
          : { state: "current" },
      });
    } catch (error) {
      pendingUpdate = null;
      this.setData({ update: { state: "failed", reason: reasonOf(error) } });
    }
  },

  async installUpdate() {
    if (!pendingUpdate) return;
    this.setData({ update: Object.assign({}, this.data.update, { state: "installing" }) });
    try {
      await pendingUpdate.apply();
    } catch (error) {
      this.setData({ update: Object.assign({}, this.data.update, { state: "failed", reason: reasonOf(error) }) });
    }
  },

  // The package download of an app being installed or updated, as Home shows its wait.
  async packageDownload(params) {
    const brevon = ny.brevon || {};
    if (typeof brevon.packageDownload !== "function") return null;
    return brevon.packageDownload(String((params && params.appId) || ""));
  },

  async cancelPackageDownload(params) {
    const brevon = ny.brevon || {};
    if (typeof brevon.cancelPackageDownload !== "function") return false;
    return brevon.cancelPackageDownload(String((params && params.appId) || ""));
  },

  // The built-in browser in the main area, on the tab it shows (its start page when it has none).
  async openBrowser() {
    try {
      await ny.shell.openApp(BROWSER_APP_ID);
      this.setData({ status: "" });
    } catch (error) {
      this.setData({ status: "Cannot open the browser: " + reasonOf(error) });
    }
  },

  async openDownloads() {
    try {
      await ny.shell.openBuiltin("downloads");
      this.setData({ status: "" });
    } catch (error) {
      this.setData({ status: "Cannot open the downloads: " + reasonOf(error) });
    }
  },

  onShow() {
    // Back on Home after the first showing: what was installed meanwhile is listed.
    if (this.data.visits > 0) this.loadApps();
    this.setData({ greeting: greetingFor(new Date().getHours()), visits: this.data.visits + 1 });
  },
});
