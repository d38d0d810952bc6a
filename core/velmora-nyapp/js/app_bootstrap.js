// Defines `__registerApp`, `getApp` and the `App` stub of a logic context; the native
// `NyAppSvc` class is taken before app code runs.

(function () {
  let __APP_INSTANCE__ = null;
  const NativeAppSvc = globalThis.NyAppSvc;
  globalThis.__registerApp = function __registerApp(appConfig, handlerNamesJson) {
    if (!appConfig || typeof appConfig !== "object") {
      throw new Error("App registration requires a configuration object");
    }
    const app = {};
    for (const key of Object.keys(appConfig)) {
      app[key] = appConfig[key];
    }
    app.globalData = appConfig.globalData || {};
    new NativeAppSvc(app, handlerNamesJson || "[]");
    __APP_INSTANCE__ = app;
    return app;
  };
  globalThis.getApp = function getApp() {
    if (!__APP_INSTANCE__) {
      console.warn("getApp() called before App() - no app instance available");
      return null;
    }
    return __APP_INSTANCE__;
  };
  globalThis.App = function App() {
    throw new Error("App() should be transformed at build time. Rebuild the logic bundle with the Velmora CLI.");
  };
})();
