// Globals of the standard modules that install on first touch. Parsing and running every module
// in every context costs more than most apps ever use, so each module's globals start as
// accessors on the global object; the first read or write of any of them installs the module
// (after the modules it needs), which replaces the accessors with the module's own properties.
//
// The runtime calls this with `install(index)`, which runs module `index`'s installer, when it
// creates a context, and gets back `add(modulesJson)`, `load(index)` and `original(name)`. `add` puts in the
// accessors of more modules, given in JSON: [name, [indices of the modules it needs],
// [[global, enumerable], ...]], numbered on from those added before; the runtime adds its own
// web globals at creation, in their place among the globals, and the standard modules when the
// context's owner installs them. A module without globals installs only when native code asks
// for it, through `load(index)`.
//
// What scripts see does not change: names, order and enumerability of the globals are the
// module's from the start, and its attributes once touched. A module installs as it would have
// at context creation: the globals it reads while installing are put back to the values they had
// then for the duration (app code may have replaced or removed them meanwhile), and what app
// code did to the module's own globals before the first touch (an assignment, a deletion, a
// redefinition) is applied again once the module is in.
(function (install) {
"use strict";
const modules = [];
const JSONParse = JSON.parse;
const global = globalThis;
const ObjectObject = Object;
const defineProperty = Object.defineProperty, getOwnPropertyDescriptor = Object.getOwnPropertyDescriptor;
const getOwnPropertyNames = Object.getOwnPropertyNames, ObjectCreate = Object.create;
const ReflectGet = Reflect.get, ReflectSet = Reflect.set, ReflectApply = Reflect.apply;

const PENDING = 0, INSTALLING = 1, INSTALLED = 2;
const states = [];
const accessors = ObjectCreate(null); // global name -> { get, set, enumerable, configurable }
const owners = ObjectCreate(null); // global name -> index of its module
// Values of the globals as the modules find them at installation: those of the runtime and the
// engine's core objects as they are now, and each module's own globals as it installed them.
const pristine = ObjectCreate(null);
// Values of a module's globals that could not become properties (the global object was frozen
// or app code fixed the name first); the accessors hand them out.
const kept = ObjectCreate(null);

function remember(name) {
    const descriptor = getOwnPropertyDescriptor(global, name);
    if (descriptor !== undefined && "value" in descriptor)
        pristine[name] = descriptor;
}

// An engine global as the context starts with it: a data property with the attributes of every
// standard global. The global object's descriptor of an engine global costs half as much again
// as reading its value, for each core object of every context.
function rememberStandard(name) {
    const value = global[name];
    if (value !== undefined)
        pristine[name] = { value, writable: true, enumerable: false, configurable: true };
}

function isAccessor(descriptor, name) {
    return descriptor !== undefined && descriptor.get === accessors[name].get;
}

// Puts the globals back as the modules knew them; returns what to undo afterwards.
function enterWindow() {
    const undo = [];
    const names = getOwnPropertyNames(pristine);
    for (let i = 0; i < names.length; i++) {
        const name = names[i];
        const original = pristine[name];
        const current = getOwnPropertyDescriptor(global, name);
        if (current !== undefined && "value" in current && current.value === original.value)
            continue;
        if (current !== undefined && !current.configurable)
            continue;
        undo[undo.length] = { name, descriptor: current };
        defineProperty(global, name, original);
    }
    return undo;
}

function leaveWindow(undo) {
    for (let i = undo.length - 1; i >= 0; i--) {
        const { name, descriptor } = undo[i];
        if (descriptor === undefined)
            delete global[name];
        else
            defineProperty(global, name, descriptor);
    }
}

let windowUndo = null;
// While a module whose globals app code fixed installs, Object.defineProperty leaves those
// names alone and keeps the module's values for the accessors; otherwise it is the engine's.
let skipped = null;
function guardedDefineProperty(object, key, descriptor) {
    if (skipped !== null && object === global && typeof key === "string" && skipped[key] === true) {
        if (descriptor !== null && typeof descriptor === "object" && "value" in descriptor)
            kept[key] = descriptor.value;
        return object;
    }
    return ReflectApply(defineProperty, ObjectObject, [object, key, descriptor]);
}

// Runs the installer with Object.defineProperty as the module must capture it; false when the
// Object constructor is frozen and the installer runs with what is there.
function withDefineProperty(replacement, body) {
    const saved = getOwnPropertyDescriptor(ObjectObject, "defineProperty");
    let swapped = false;
    if (saved !== undefined && saved.value !== replacement && saved.configurable) {
        defineProperty(ObjectObject, "defineProperty", { value: replacement });
        swapped = true;
    }
    try {
        body();
    } finally {
        if (swapped)
            defineProperty(ObjectObject, "defineProperty", saved);
    }
}

function installOne(index) {
    const globals = modules[index][2];
    // What app code did to these names before the first touch, to apply again afterwards.
    const redo = [];
    let fixed = null;
    for (let i = 0; i < globals.length; i++) {
        const name = globals[i][0];
        const current = getOwnPropertyDescriptor(global, name);
        if (current !== undefined && !current.configurable) {
            if (fixed === null)
                fixed = ObjectCreate(null);
            fixed[name] = true;
            continue;
        }
        if (isAccessor(current, name))
            continue;
        redo[redo.length] = { name, descriptor: current };
        defineProperty(global, name, accessors[name]);
    }
    skipped = fixed;
    try {
        withDefineProperty(fixed === null ? defineProperty : guardedDefineProperty, () => install(index));
    } finally {
        skipped = null;
    }
    for (let i = 0; i < globals.length; i++)
        remember(globals[i][0]);
    for (let i = 0; i < redo.length; i++)
        windowUndo[windowUndo.length] = redo[i];
}

function load(index) {
    if (states[index] !== PENDING)
        return;
    const outermost = windowUndo === null;
    if (outermost)
        windowUndo = enterWindow();
    try {
        states[index] = INSTALLING;
        const needs = modules[index][1];
        for (let i = 0; i < needs.length; i++)
            load(needs[i]);
        installOne(index);
        states[index] = INSTALLED;
    } catch (error) {
        states[index] = PENDING;
        throw error;
    } finally {
        if (outermost) {
            const undo = windowUndo;
            windowUndo = null;
            leaveWindow(undo);
        }
    }
}

// The engine calls the accessors of the global object without a receiver when a script names
// the global unqualified; the receiver is the global object then.
function receiver(value) {
    return value === undefined || value === null ? global : value;
}

// The globals remembered as each batch of modules is added: the runtime's own (they follow the
// engine's, from the timers on) and the engine's core objects that app code replaces (polyfills
// do) and the runtime's own bootstrap has already made. Reading the other engine globals would
// make the engine build each of them in every context. A later batch only adds the globals the
// runtime made since: those remembered before keep the values the first batch found.
const CORE = ["Object", "Function", "Array", "String", "Number", "Boolean", "Symbol", "Promise", "Reflect", "JSON",
    "Math", "Error", "TypeError", "RangeError", "Map", "Set", "WeakMap"];

function add(modulesJson) {
    // NB: the first batch comes while the context is made, before any script but the runtime's
    // own has run, so the core objects are still the engine's.
    if (modules.length === 0) {
        for (let i = 0; i < CORE.length; i++)
            rememberStandard(CORE[i]);
    }
    const names = getOwnPropertyNames(global);
    for (let i = names.indexOf("setTimeout"); i >= 0 && i < names.length; i++) {
        if (!(names[i] in pristine))
            remember(names[i]);
    }

    const added = JSONParse(modulesJson);
    for (let a = 0; a < added.length; a++) {
        const index = modules.length;
        modules[index] = added[a];
        states[index] = PENDING;
        const globals = added[a][2];
        for (let i = 0; i < globals.length; i++) {
            const name = globals[i][0], enumerable = globals[i][1];
            const accessor = {
                get() {
                    load(index);
                    if (isAccessor(getOwnPropertyDescriptor(global, name), name))
                        return kept[name];
                    return ReflectGet(global, name, receiver(this));
                },
                set(value) {
                    load(index);
                    if (isAccessor(getOwnPropertyDescriptor(global, name), name))
                        return;
                    ReflectSet(global, name, value, receiver(this));
                },
                enumerable,
                configurable: true,
            };
            // The record is also the descriptor of the accessor property.
            accessors[name] = accessor;
            owners[name] = index;
            defineProperty(global, name, accessor);
        }
    }
}

// The value a module made for one of its globals (installing it), whatever app code did to the
// global since: for the runtime's own scripts that take a class the app may replace. Undefined
// for other names.
function original(name) {
    const index = owners[name];
    if (index === undefined)
        return undefined;
    load(index);
    if (name in kept)
        return kept[name];
    const descriptor = pristine[name];
    return descriptor === undefined ? undefined : descriptor.value;
}

return { add, load, original };
})
