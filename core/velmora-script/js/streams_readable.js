// Streams script, part two: ReadableStream with its default controller and default reader.
// The algorithms keep the names the web's streams standard gives them, so each can be checked
// against it step by step.

// ---- ReadableStream
let readableOf, isReadableStream, makeReadableFacade;

function convertUnderlyingSource(source) {
    if (source === null) return {};
    const context = "Failed to construct 'ReadableStream': underlying source member ";
    const result = {};
    const autoAllocateChunkSize = source.autoAllocateChunkSize;
    if (autoAllocateChunkSize !== undefined)
        result.autoAllocateChunkSize = convertEnforceRangeULL(autoAllocateChunkSize, context + "'autoAllocateChunkSize'");
    const cancel = source.cancel;
    if (cancel !== undefined) result.cancel = convertCallback(cancel, context + "'cancel'");
    const pull = source.pull;
    if (pull !== undefined) result.pull = convertCallback(pull, context + "'pull'");
    const start = source.start;
    if (start !== undefined) result.start = convertCallback(start, context + "'start'");
    const type = source.type;
    if (type !== undefined) {
        const text = StringCtor(type);
        if (text !== "bytes")
            throw new TypeErrorCtor("Failed to construct 'ReadableStream': The provided value '" + text + "' is not a valid enum value of type ReadableStreamType.");
        result.type = text;
    }
    return result;
}

function convertPipeOptions(options, operation) {
    const dictionary = convertDictionary(options, "Failed to execute '" + operation + "' on 'ReadableStream': parameter 2");
    const preventAbort = !!dictionary.preventAbort;
    const preventCancel = !!dictionary.preventCancel;
    const preventClose = !!dictionary.preventClose;
    const signal = dictionary.signal;
    if (signal !== undefined) {
        try { ReflectApply(abortSignalAborted, signal, []); } catch {
            throw new TypeErrorCtor("Failed to execute '" + operation + "' on 'ReadableStream': Failed to read the 'signal' property from 'StreamPipeOptions': Failed to convert value to 'AbortSignal'.");
        }
    }
    return { preventAbort, preventCancel, preventClose, signal };
}

function newReadableStreamRecord() {
    return { facade: undefined, state: "readable", reader: undefined, storedError: undefined, disturbed: false, controller: undefined };
}

class ReadableStream {
    #stream;
    constructor(underlyingSource = undefined, strategy = undefined) {
        if (underlyingSource === INTERNAL) {
            this.#stream = strategy;
            return;
        }
        if (underlyingSource !== undefined && underlyingSource !== null && !isObject(underlyingSource))
            throw new TypeErrorCtor("Failed to construct 'ReadableStream': parameter 1 is not an object.");
        const convertedStrategy = convertQueuingStrategy(strategy, "Failed to construct 'ReadableStream': parameter 2");
        const source = underlyingSource === undefined ? null : underlyingSource;
        const dictionary = convertUnderlyingSource(source);
        const stream = newReadableStreamRecord();
        stream.facade = this;
        this.#stream = stream;
        if (dictionary.type === "bytes") {
            if (convertedStrategy.size !== undefined)
                throw new RangeErrorCtor("The strategy for a byte stream cannot have a size function");
            const highWaterMark = ExtractHighWaterMark(convertedStrategy, 0);
            SetUpReadableByteStreamControllerFromUnderlyingSource(stream, source, dictionary, highWaterMark);
        } else {
            const sizeAlgorithm = ExtractSizeAlgorithm(convertedStrategy);
            const highWaterMark = ExtractHighWaterMark(convertedStrategy, 1);
            SetUpReadableStreamDefaultControllerFromUnderlyingSource(stream, source, dictionary, highWaterMark, sizeAlgorithm);
        }
    }
    get locked() { return IsReadableStreamLocked(readableOf(this)); }
    cancel(reason = undefined) {
        if (!isReadableStream(this)) return promiseRejectedWith(illegalInvocation());
        const stream = this.#stream;
        if (IsReadableStreamLocked(stream))
            return promiseRejectedWith(new TypeErrorCtor("Cannot cancel a stream that already has a reader"));
        return ReadableStreamCancel(stream, reason);
    }
    getReader(options = undefined) {
        const stream = readableOf(this);
        const dictionary = convertDictionary(options, "Failed to execute 'getReader' on 'ReadableStream': parameter 1");
        const mode = dictionary.mode;
        if (mode === undefined) return readerFacade(AcquireReadableStreamDefaultReader(stream));
        const text = StringCtor(mode);
        if (text !== "byob")
            throw new TypeErrorCtor("Failed to execute 'getReader' on 'ReadableStream': The provided value '" + text + "' is not a valid enum value of type ReadableStreamReaderMode.");
        return readerFacade(AcquireReadableStreamBYOBReader(stream));
    }
    pipeThrough(transform, options = undefined) {
        const stream = readableOf(this);
        requireArguments(arguments.length, 1, "ReadableStream", "pipeThrough");
        const pair = convertDictionary(transform, "Failed to execute 'pipeThrough' on 'ReadableStream': parameter 1");
        const readable = pair.readable;
        if (!isReadableStream(readable))
            throw new TypeErrorCtor("Failed to execute 'pipeThrough' on 'ReadableStream': Failed to read the 'readable' property from 'ReadableWritablePair': The provided value is not of type 'ReadableStream'.");
        const writableFacade = pair.writable;
        if (!isWritableStream(writableFacade))
            throw new TypeErrorCtor("Failed to execute 'pipeThrough' on 'ReadableStream': Failed to read the 'writable' property from 'ReadableWritablePair': The provided value is not of type 'WritableStream'.");
        const converted = convertPipeOptions(options, "pipeThrough");
        if (IsReadableStreamLocked(stream))
            throw new TypeErrorCtor("Failed to execute 'pipeThrough' on 'ReadableStream': Cannot pipe a locked stream");
        const writable = writableOf(writableFacade);
        if (IsWritableStreamLocked(writable))
            throw new TypeErrorCtor("Failed to execute 'pipeThrough' on 'ReadableStream': Cannot pipe to a locked stream");
        const promise = ReadableStreamPipeTo(stream, writable, converted.preventClose, converted.preventAbort,
            converted.preventCancel, converted.signal);
        markHandled(promise);
        return readable;
    }
    pipeTo(destination, options = undefined) {
        let stream, writable, converted;
        try {
            stream = readableOf(this);
            requireArguments(arguments.length, 1, "ReadableStream", "pipeTo");
            if (!isWritableStream(destination))
                throw new TypeErrorCtor("Failed to execute 'pipeTo' on 'ReadableStream': parameter 1 is not of type 'WritableStream'.");
            writable = writableOf(destination);
            converted = convertPipeOptions(options, "pipeTo");
        } catch (error) {
            return promiseRejectedWith(error);
        }
        if (IsReadableStreamLocked(stream))
            return promiseRejectedWith(new TypeErrorCtor("Failed to execute 'pipeTo' on 'ReadableStream': Cannot pipe a locked stream"));
        if (IsWritableStreamLocked(writable))
            return promiseRejectedWith(new TypeErrorCtor("Failed to execute 'pipeTo' on 'ReadableStream': Cannot pipe to a locked stream"));
        return ReadableStreamPipeTo(stream, writable, converted.preventClose, converted.preventAbort,
            converted.preventCancel, converted.signal);
    }
    tee() {
        const branches = ReadableStreamTee(readableOf(this), false);
        return [branches[0].facade, branches[1].facade];
    }
    values(options = undefined) {
        const stream = readableOf(this);
        const dictionary = convertDictionary(options, "Failed to execute 'values' on 'ReadableStream': parameter 1");
        const preventCancel = !!dictionary.preventCancel;
        return createAsyncIterator(AcquireReadableStreamDefaultReader(stream), preventCancel);
    }
    static from(asyncIterable) {
        requireArguments(arguments.length, 1, "ReadableStream", "from");
        return ReadableStreamFromIterable(asyncIterable).facade;
    }
    static {
        isReadableStream = (value) => isObject(value) && #stream in value;
        readableOf = (value) => {
            if (!isObject(value) || !(#stream in value)) throw illegalInvocation();
            return value.#stream;
        };
        makeReadableFacade = (stream) => new ReadableStream(INTERNAL, stream);
    }
}

function CreateReadableStream(startAlgorithm, pullAlgorithm, cancelAlgorithm, highWaterMark = 1, sizeAlgorithm = () => 1) {
    const stream = newReadableStreamRecord();
    stream.facade = makeReadableFacade(stream);
    const controller = newDefaultControllerRecord();
    SetUpReadableStreamDefaultController(stream, controller, startAlgorithm, pullAlgorithm, cancelAlgorithm, highWaterMark, sizeAlgorithm);
    return stream;
}

function CreateReadableByteStream(startAlgorithm, pullAlgorithm, cancelAlgorithm, highWaterMark = 0) {
    const stream = newReadableStreamRecord();
    stream.facade = makeReadableFacade(stream);
    const controller = newByteControllerRecord();
    SetUpReadableByteStreamController(stream, controller, startAlgorithm, pullAlgorithm, cancelAlgorithm, highWaterMark, undefined);
    return stream;
}

function IsReadableStreamLocked(stream) { return stream.reader !== undefined; }

function ReadableStreamCancel(stream, reason) {
    stream.disturbed = true;
    if (stream.state === "closed") return promiseResolvedWith(undefined);
    if (stream.state === "errored") return promiseRejectedWith(stream.storedError);
    ReadableStreamClose(stream);
    const reader = stream.reader;
    if (reader !== undefined && reader.kind === "byob") {
        const readIntoRequests = reader.readIntoRequests.takeAll();
        for (let i = 0; i < readIntoRequests.length; i++) readIntoRequests[i].closeSteps(undefined);
    }
    const sourceCancelPromise = ControllerCancelSteps(stream.controller, reason);
    return then(sourceCancelPromise, noop);
}

function ReadableStreamClose(stream) {
    stream.state = "closed";
    const reader = stream.reader;
    if (reader === undefined) return;
    reader.closedPromise.resolve(undefined);
    if (reader.kind === "default") {
        const readRequests = reader.readRequests.takeAll();
        for (let i = 0; i < readRequests.length; i++) readRequests[i].closeSteps();
    }
}

function ReadableStreamError(stream, e) {
    stream.state = "errored";
    stream.storedError = e;
    const reader = stream.reader;
    if (reader === undefined) return;
    reader.closedPromise.reject(e);
    markHandled(reader.closedPromise.promise);
    if (reader.kind === "default") ReadableStreamDefaultReaderErrorReadRequests(reader, e);
    else ReadableStreamBYOBReaderErrorReadIntoRequests(reader, e);
}

function ReadableStreamAddReadRequest(stream, readRequest) { stream.reader.readRequests.push(readRequest); }
function ReadableStreamFulfillReadRequest(stream, chunk, done) {
    const readRequest = stream.reader.readRequests.shift();
    if (done) readRequest.closeSteps();
    else readRequest.chunkSteps(chunk);
}
function ReadableStreamGetNumReadRequests(stream) { return stream.reader.readRequests.length; }
function ReadableStreamHasDefaultReader(stream) { return stream.reader !== undefined && stream.reader.kind === "default"; }

// ---- controllers: the steps each kind defines
function ControllerCancelSteps(controller, reason) {
    return controller.kind === "default" ? DefaultControllerCancelSteps(controller, reason) : ByteControllerCancelSteps(controller, reason);
}
function ControllerPullSteps(controller, readRequest) {
    if (controller.kind === "default") DefaultControllerPullSteps(controller, readRequest);
    else ByteControllerPullSteps(controller, readRequest);
}
function ControllerReleaseSteps(controller) {
    if (controller.kind === "byte") ByteControllerReleaseSteps(controller);
}

// ---- readers
function newDefaultReaderRecord() {
    return { kind: "default", facade: undefined, stream: undefined, closedPromise: undefined, readRequests: new List() };
}

function readerFacade(reader) {
    if (reader.facade === undefined)
        reader.facade = reader.kind === "default" ? makeDefaultReaderFacade(reader) : makeBYOBReaderFacade(reader);
    return reader.facade;
}

let defaultReaderOf, isDefaultReader, makeDefaultReaderFacade;
class ReadableStreamDefaultReader {
    #reader;
    constructor(stream) {
        if (stream === INTERNAL) {
            this.#reader = arguments[1];
            return;
        }
        requireArguments(arguments.length, 1, "ReadableStreamDefaultReader");
        if (!isReadableStream(stream))
            throw new TypeErrorCtor("Failed to construct 'ReadableStreamDefaultReader': parameter 1 is not of type 'ReadableStream'.");
        const reader = newDefaultReaderRecord();
        reader.facade = this;
        this.#reader = reader;
        SetUpReadableStreamDefaultReader(reader, readableOf(stream));
    }
    get closed() {
        if (!isDefaultReader(this)) return promiseRejectedWith(illegalInvocation());
        return this.#reader.closedPromise.promise;
    }
    cancel(reason = undefined) {
        if (!isDefaultReader(this)) return promiseRejectedWith(illegalInvocation());
        const reader = this.#reader;
        if (reader.stream === undefined) return promiseRejectedWith(new TypeErrorCtor("This reader has been released"));
        return ReadableStreamReaderGenericCancel(reader, reason);
    }
    read() {
        if (!isDefaultReader(this)) return promiseRejectedWith(illegalInvocation());
        const reader = this.#reader;
        if (reader.stream === undefined) return promiseRejectedWith(new TypeErrorCtor("This reader has been released"));
        const promise = new PromiseRecord();
        ReadableStreamDefaultReaderRead(reader, {
            chunkSteps: (chunk) => promise.resolve({ value: chunk, done: false }),
            closeSteps: () => promise.resolve({ value: undefined, done: true }),
            errorSteps: (e) => promise.reject(e),
        });
        return promise.promise;
    }
    releaseLock() {
        if (!isDefaultReader(this)) throw illegalInvocation();
        const reader = this.#reader;
        if (reader.stream === undefined) return;
        ReadableStreamDefaultReaderRelease(reader);
    }
    static {
        isDefaultReader = (value) => isObject(value) && #reader in value;
        defaultReaderOf = (value) => value.#reader;
        makeDefaultReaderFacade = (reader) => new ReadableStreamDefaultReader(INTERNAL, reader);
    }
}

function AcquireReadableStreamDefaultReader(stream) {
    const reader = newDefaultReaderRecord();
    SetUpReadableStreamDefaultReader(reader, stream);
    return reader;
}

function ReadableStreamReaderGenericInitialize(reader, stream) {
    reader.stream = stream;
    stream.reader = reader;
    if (stream.state === "readable") {
        reader.closedPromise = new PromiseRecord();
    } else if (stream.state === "closed") {
        reader.closedPromise = PromiseRecord.resolved(undefined);
    } else {
        reader.closedPromise = PromiseRecord.rejected(stream.storedError);
        markHandled(reader.closedPromise.promise);
    }
}

function ReadableStreamReaderGenericCancel(reader, reason) { return ReadableStreamCancel(reader.stream, reason); }

function ReadableStreamReaderGenericRelease(reader) {
    const stream = reader.stream;
    const released = new TypeErrorCtor("Reader was released and can no longer be used to monitor the stream's closedness");
    if (stream.state === "readable") reader.closedPromise.reject(released);
    else reader.closedPromise = PromiseRecord.rejected(released);
    markHandled(reader.closedPromise.promise);
    ControllerReleaseSteps(stream.controller);
    stream.reader = undefined;
    reader.stream = undefined;
}

function SetUpReadableStreamDefaultReader(reader, stream) {
    if (IsReadableStreamLocked(stream)) throw new TypeErrorCtor("ReadableStream is locked to a reader");
    ReadableStreamReaderGenericInitialize(reader, stream);
    reader.readRequests = new List();
}

function ReadableStreamDefaultReaderRead(reader, readRequest) {
    const stream = reader.stream;
    stream.disturbed = true;
    if (stream.state === "closed") readRequest.closeSteps();
    else if (stream.state === "errored") readRequest.errorSteps(stream.storedError);
    else ControllerPullSteps(stream.controller, readRequest);
}

function ReadableStreamDefaultReaderRelease(reader) {
    ReadableStreamReaderGenericRelease(reader);
    ReadableStreamDefaultReaderErrorReadRequests(reader, new TypeErrorCtor("Reader was released"));
}

function ReadableStreamDefaultReaderErrorReadRequests(reader, e) {
    const readRequests = reader.readRequests.takeAll();
    for (let i = 0; i < readRequests.length; i++) readRequests[i].errorSteps(e);
}

// ---- ReadableStreamDefaultController
function newDefaultControllerRecord() {
    return { kind: "default", facade: undefined, stream: undefined, queue: undefined, queueTotalSize: 0, started: false,
        closeRequested: false, pullAgain: false, pulling: false, strategyHWM: 0, strategySizeAlgorithm: undefined,
        pullAlgorithm: undefined, cancelAlgorithm: undefined };
}

let defaultControllerOf;
class ReadableStreamDefaultController {
    #controller;
    constructor(key = undefined, controller = undefined) {
        if (key !== INTERNAL) throw new TypeErrorCtor("Illegal constructor");
        this.#controller = controller;
    }
    get desiredSize() { return ReadableStreamDefaultControllerGetDesiredSize(defaultControllerOf(this)); }
    close() {
        const controller = defaultControllerOf(this);
        if (!ReadableStreamDefaultControllerCanCloseOrEnqueue(controller))
            throw new TypeErrorCtor("The stream is not in a state that permits close");
        ReadableStreamDefaultControllerClose(controller);
    }
    enqueue(chunk = undefined) {
        const controller = defaultControllerOf(this);
        if (!ReadableStreamDefaultControllerCanCloseOrEnqueue(controller))
            throw new TypeErrorCtor("The stream is not in a state that permits enqueue");
        ReadableStreamDefaultControllerEnqueue(controller, chunk);
    }
    error(e = undefined) { ReadableStreamDefaultControllerError(defaultControllerOf(this), e); }
    static {
        defaultControllerOf = (value) => {
            if (!isObject(value) || !(#controller in value)) throw illegalInvocation();
            return value.#controller;
        };
    }
}

function DefaultControllerCancelSteps(controller, reason) {
    ResetQueue(controller);
    const result = controller.cancelAlgorithm(reason);
    ReadableStreamDefaultControllerClearAlgorithms(controller);
    return result;
}

function DefaultControllerPullSteps(controller, readRequest) {
    const stream = controller.stream;
    if (controller.queue.length > 0) {
        const chunk = DequeueValue(controller);
        if (controller.closeRequested && controller.queue.length === 0) {
            ReadableStreamDefaultControllerClearAlgorithms(controller);
            ReadableStreamClose(stream);
        } else {
            ReadableStreamDefaultControllerCallPullIfNeeded(controller);
        }
        readRequest.chunkSteps(chunk);
    } else {
        ReadableStreamAddReadRequest(stream, readRequest);
        ReadableStreamDefaultControllerCallPullIfNeeded(controller);
    }
}

function ReadableStreamDefaultControllerCallPullIfNeeded(controller) {
    if (!ReadableStreamDefaultControllerShouldCallPull(controller)) return;
    if (controller.pulling) {
        controller.pullAgain = true;
        return;
    }
    controller.pulling = true;
    const pullPromise = controller.pullAlgorithm();
    upon(pullPromise, () => {
        controller.pulling = false;
        if (controller.pullAgain) {
            controller.pullAgain = false;
            ReadableStreamDefaultControllerCallPullIfNeeded(controller);
        }
    }, (e) => { ReadableStreamDefaultControllerError(controller, e); });
}

function ReadableStreamDefaultControllerShouldCallPull(controller) {
    const stream = controller.stream;
    if (!ReadableStreamDefaultControllerCanCloseOrEnqueue(controller)) return false;
    if (!controller.started) return false;
    if (IsReadableStreamLocked(stream) && ReadableStreamGetNumReadRequests(stream) > 0) return true;
    return ReadableStreamDefaultControllerGetDesiredSize(controller) > 0;
}

function ReadableStreamDefaultControllerClearAlgorithms(controller) {
    controller.pullAlgorithm = undefined;
    controller.cancelAlgorithm = undefined;
    controller.strategySizeAlgorithm = undefined;
}

function ReadableStreamDefaultControllerClose(controller) {
    if (!ReadableStreamDefaultControllerCanCloseOrEnqueue(controller)) return;
    const stream = controller.stream;
    controller.closeRequested = true;
    if (controller.queue.length === 0) {
        ReadableStreamDefaultControllerClearAlgorithms(controller);
        ReadableStreamClose(stream);
    }
}

function ReadableStreamDefaultControllerEnqueue(controller, chunk) {
    if (!ReadableStreamDefaultControllerCanCloseOrEnqueue(controller)) return;
    const stream = controller.stream;
    if (IsReadableStreamLocked(stream) && ReadableStreamGetNumReadRequests(stream) > 0) {
        ReadableStreamFulfillReadRequest(stream, chunk, false);
    } else {
        let chunkSize;
        try {
            chunkSize = controller.strategySizeAlgorithm(chunk);
        } catch (error) {
            ReadableStreamDefaultControllerError(controller, error);
            throw error;
        }
        try {
            EnqueueValueWithSize(controller, chunk, chunkSize);
        } catch (error) {
            ReadableStreamDefaultControllerError(controller, error);
            throw error;
        }
    }
    ReadableStreamDefaultControllerCallPullIfNeeded(controller);
}

function ReadableStreamDefaultControllerError(controller, e) {
    const stream = controller.stream;
    if (stream.state !== "readable") return;
    ResetQueue(controller);
    ReadableStreamDefaultControllerClearAlgorithms(controller);
    ReadableStreamError(stream, e);
}

function ReadableStreamDefaultControllerGetDesiredSize(controller) {
    const state = controller.stream.state;
    if (state === "errored") return null;
    if (state === "closed") return 0;
    return controller.strategyHWM - controller.queueTotalSize;
}

function ReadableStreamDefaultControllerHasBackpressure(controller) {
    return !ReadableStreamDefaultControllerShouldCallPull(controller);
}

function ReadableStreamDefaultControllerCanCloseOrEnqueue(controller) {
    return !controller.closeRequested && controller.stream.state === "readable";
}

function SetUpReadableStreamDefaultController(stream, controller, startAlgorithm, pullAlgorithm, cancelAlgorithm, highWaterMark, sizeAlgorithm) {
    controller.stream = stream;
    ResetQueue(controller);
    controller.started = false;
    controller.closeRequested = false;
    controller.pullAgain = false;
    controller.pulling = false;
    controller.strategySizeAlgorithm = sizeAlgorithm;
    controller.strategyHWM = highWaterMark;
    controller.pullAlgorithm = pullAlgorithm;
    controller.cancelAlgorithm = cancelAlgorithm;
    controller.facade = new ReadableStreamDefaultController(INTERNAL, controller);
    stream.controller = controller;
    const startResult = startAlgorithm();
    upon(promiseResolvedWith(startResult), () => {
        controller.started = true;
        ReadableStreamDefaultControllerCallPullIfNeeded(controller);
    }, (r) => { ReadableStreamDefaultControllerError(controller, r); });
}

function SetUpReadableStreamDefaultControllerFromUnderlyingSource(stream, source, dictionary, highWaterMark, sizeAlgorithm) {
    const controller = newDefaultControllerRecord();
    const facade = () => controller.facade;
    const start = dictionary.start, pull = dictionary.pull, cancel = dictionary.cancel;
    const startAlgorithm = start === undefined ? () => undefined : () => ReflectApply(start, source, [facade()]);
    const pullAlgorithm = () => promiseCall(pull, source, [facade()]);
    const cancelAlgorithm = (reason) => promiseCall(cancel, source, [reason]);
    SetUpReadableStreamDefaultController(stream, controller, startAlgorithm, pullAlgorithm, cancelAlgorithm, highWaterMark, sizeAlgorithm);
}
