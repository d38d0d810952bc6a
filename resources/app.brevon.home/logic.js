// The Home page's logic: the greeting and the host's facts come from here, so the first page
// a user sees already runs through the logic worker and the page bridge.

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
  },

  onShow() {
    this.setData({ greeting: greetingFor(new Date().getHours()), visits: this.data.visits + 1 });
  },
});
