// The global that holds the script runtime's own namespace object, when the runtime defines
// one: sealed before any extension or app code runs.
(function () {
  const name = "__velmora";
  if (!Object.prototype.hasOwnProperty.call(globalThis, name)) return;
  const value = globalThis[name];
  Object.defineProperty(globalThis, name, { value, writable: false, configurable: false });
  Object.freeze(value);
})();
