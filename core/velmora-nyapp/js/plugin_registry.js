// Defines `registerPlugin`, `requirePlugin` and `__NY_PLUGIN_REGISTRY__`. Concurrent requires of
// one name share one native load through `loaders`.

(function () {
"use strict";
const registry = Object.create(null);
const loaders = Object.create(null);

function normalise(name) {
    if (typeof name !== "string") throw new Error("requirePlugin: plugin name must be a string");
    const trimmed = name.trim();
    if (trimmed === "") throw new Error("requirePlugin: plugin name is empty");
    return trimmed;
}

function registered(pluginName) {
    if (registry[pluginName]) return registry[pluginName];
    throw new Error(`requirePlugin: plugin did not register API: ${pluginName}`);
}

globalThis.registerPlugin = function registerPlugin(name, api) {
    registry[normalise(name)] = api;
    return api;
};

globalThis.requirePlugin = async function requirePlugin(name) {
    const pluginName = normalise(name);
    if (registry[pluginName]) return registry[pluginName];
    if (loaders[pluginName]) {
        await loaders[pluginName];
        return registered(pluginName);
    }
    const loader = globalThis.__NY_REQUIRE_PLUGIN__;
    if (typeof loader !== "function") throw new Error("requirePlugin: native loader missing");
    const load = Promise.resolve().then(() => loader(pluginName)).finally(() => { delete loaders[pluginName]; });
    loaders[pluginName] = load;
    await load;
    return registered(pluginName);
};

globalThis.__NY_PLUGIN_REGISTRY__ = registry;
})();
