// Streams script, part five: WritableStream with its default writer and controller. Writes
// run one at a time, in order; close and abort wait for the write in flight, and the writer's
// ready promise carries back-pressure to the producer.

// ---- WritableStream
let writableOf, isWritableStream, makeWritableFacade;
const CLOSE_SENTINEL = ObjectFreeze(ObjectCreate(null));

function convertUnderlyingSink(sink) {
    if (sink === null) return {};
    const context = "Failed to construct 'WritableStream': underlying sink member ";
    const result = {};
    const abort = sink.abort;
    if (abort !== undefined) result.abort = convertCallback(abort, context + "'abort'");
    const close = sink.close;
    if (close !== undefined) result.close = convertCallback(close, context + "'close'");
    const start = sink.start;
    if (start !== undefined) result.start = convertCallback(start, context + "'start'");
    const type = sink.type;
    if (type !== undefined) result.type = type;
    const write = sink.write;
    if (write !== undefined) result.write = convertCallback(write, context + "'write'");
    return result;
}

function newWritableStreamRecord() {
    return { facade: undefined, state: "writable", storedError: undefined, writer: undefined, controller: undefined,
        inFlightWriteRequest: undefined, closeRequest: undefined, inFlightCloseRequest: undefined,
        pendingAbortRequest: undefined, writeRequests: new List(), backpressure: false };
}

class WritableStream {
    #stream;
    constructor(underlyingSink = undefined, strategy = undefined) {
        if (underlyingSink === INTERNAL) {
            this.#stream = strategy;
            return;
        }
        if (underlyingSink !== undefined && underlyingSink !== null && !isObject(underlyingSink))
            throw new TypeErrorCtor("Failed to construct 'WritableStream': parameter 1 is not an object.");
        const convertedStrategy = convertQueuingStrategy(strategy, "Failed to construct 'WritableStream': parameter 2");
        const sink = underlyingSink === undefined ? null : underlyingSink;
        const dictionary = convertUnderlyingSink(sink);
        if (dictionary.type !== undefined) throw new RangeErrorCtor("Invalid type is specified");
        const stream = newWritableStreamRecord();
        stream.facade = this;
        this.#stream = stream;
        const sizeAlgorithm = ExtractSizeAlgorithm(convertedStrategy);
        const highWaterMark = ExtractHighWaterMark(convertedStrategy, 1);
        SetUpWritableStreamDefaultControllerFromUnderlyingSink(stream, sink, dictionary, highWaterMark, sizeAlgorithm);
    }
    get locked() { return IsWritableStreamLocked(writableOf(this)); }
    abort(reason = undefined) {
        if (!isWritableStream(this)) return promiseRejectedWith(illegalInvocation());
        const stream = this.#stream;
        if (IsWritableStreamLocked(stream)) return promiseRejectedWith(new TypeErrorCtor("Cannot abort a stream that already has a writer"));
        return WritableStreamAbort(stream, reason);
    }
    close() {
        if (!isWritableStream(this)) return promiseRejectedWith(illegalInvocation());
        const stream = this.#stream;
        if (IsWritableStreamLocked(stream)) return promiseRejectedWith(new TypeErrorCtor("Cannot close a stream that already has a writer"));
        if (WritableStreamCloseQueuedOrInFlight(stream)) return promiseRejectedWith(new TypeErrorCtor("Cannot close an already-closing stream"));
        return WritableStreamClose(stream);
    }
    getWriter() { return writerFacade(AcquireWritableStreamDefaultWriter(writableOf(this))); }
    static {
        isWritableStream = (value) => isObject(value) && #stream in value;
        writableOf = (value) => {
            if (!isObject(value) || !(#stream in value)) throw illegalInvocation();
            return value.#stream;
        };
        makeWritableFacade = (stream) => new WritableStream(INTERNAL, stream);
    }
}

function AcquireWritableStreamDefaultWriter(stream) {
    const writer = newWriterRecord();
    SetUpWritableStreamDefaultWriter(writer, stream);
    return writer;
}

function CreateWritableStream(startAlgorithm, writeAlgorithm, closeAlgorithm, abortAlgorithm, highWaterMark = 1, sizeAlgorithm = () => 1) {
    const stream = newWritableStreamRecord();
    stream.facade = makeWritableFacade(stream);
    const controller = newWritableControllerRecord();
    SetUpWritableStreamDefaultController(stream, controller, startAlgorithm, writeAlgorithm, closeAlgorithm, abortAlgorithm, highWaterMark, sizeAlgorithm);
    return stream;
}

function IsWritableStreamLocked(stream) { return stream.writer !== undefined; }

function WritableStreamAbort(stream, reason) {
    if (stream.state === "closed" || stream.state === "errored") return promiseResolvedWith(undefined);
    // Tell the sink at once, through the controller's signal, that it is being aborted.
    // The signal's reason is the abort's reason as given, undefined included.
    signalAbortWithReason(ReflectApply(abortControllerSignal, stream.controller.abortController, []), reason);
    const state = stream.state;
    if (state === "closed" || state === "errored") return promiseResolvedWith(undefined);
    if (stream.pendingAbortRequest !== undefined) return stream.pendingAbortRequest.promise.promise;
    let wasAlreadyErroring = false;
    if (state === "erroring") {
        wasAlreadyErroring = true;
        reason = undefined;
    }
    const promise = new PromiseRecord();
    stream.pendingAbortRequest = { promise, reason, wasAlreadyErroring };
    if (!wasAlreadyErroring) WritableStreamStartErroring(stream, reason);
    return promise.promise;
}

function WritableStreamClose(stream) {
    const state = stream.state;
    if (state === "closed" || state === "errored")
        return promiseRejectedWith(new TypeErrorCtor("The stream (in " + state + " state) is not in the writable state and cannot be closed"));
    const promise = new PromiseRecord();
    stream.closeRequest = promise;
    const writer = stream.writer;
    if (writer !== undefined && stream.backpressure && state === "writable") writer.readyPromise.resolve(undefined);
    WritableStreamDefaultControllerClose(stream.controller);
    return promise.promise;
}

function WritableStreamAddWriteRequest(stream) {
    const promise = new PromiseRecord();
    stream.writeRequests.push(promise);
    return promise.promise;
}

function WritableStreamCloseQueuedOrInFlight(stream) {
    return stream.closeRequest !== undefined || stream.inFlightCloseRequest !== undefined;
}

function WritableStreamDealWithRejection(stream, error) {
    if (stream.state === "writable") {
        WritableStreamStartErroring(stream, error);
        return;
    }
    WritableStreamFinishErroring(stream);
}

function WritableStreamFinishErroring(stream) {
    stream.state = "errored";
    WritableStreamDefaultControllerErrorSteps(stream.controller);
    const storedError = stream.storedError;
    const writeRequests = stream.writeRequests.takeAll();
    for (let i = 0; i < writeRequests.length; i++) writeRequests[i].reject(storedError);
    if (stream.pendingAbortRequest === undefined) {
        WritableStreamRejectCloseAndClosedPromiseIfNeeded(stream);
        return;
    }
    const abortRequest = stream.pendingAbortRequest;
    stream.pendingAbortRequest = undefined;
    if (abortRequest.wasAlreadyErroring) {
        abortRequest.promise.reject(storedError);
        WritableStreamRejectCloseAndClosedPromiseIfNeeded(stream);
        return;
    }
    const promise = WritableStreamDefaultControllerAbortSteps(stream.controller, abortRequest.reason);
    upon(promise, () => {
        abortRequest.promise.resolve(undefined);
        WritableStreamRejectCloseAndClosedPromiseIfNeeded(stream);
    }, (reason) => {
        abortRequest.promise.reject(reason);
        WritableStreamRejectCloseAndClosedPromiseIfNeeded(stream);
    });
}

function WritableStreamFinishInFlightClose(stream) {
    stream.inFlightCloseRequest.resolve(undefined);
    stream.inFlightCloseRequest = undefined;
    if (stream.state === "erroring") {
        stream.storedError = undefined;
        if (stream.pendingAbortRequest !== undefined) {
            stream.pendingAbortRequest.promise.resolve(undefined);
            stream.pendingAbortRequest = undefined;
        }
    }
    stream.state = "closed";
    const writer = stream.writer;
    if (writer !== undefined) writer.closedPromise.resolve(undefined);
}

function WritableStreamFinishInFlightCloseWithError(stream, error) {
    stream.inFlightCloseRequest.reject(error);
    stream.inFlightCloseRequest = undefined;
    if (stream.pendingAbortRequest !== undefined) {
        stream.pendingAbortRequest.promise.reject(error);
        stream.pendingAbortRequest = undefined;
    }
    WritableStreamDealWithRejection(stream, error);
}

function WritableStreamFinishInFlightWrite(stream) {
    stream.inFlightWriteRequest.resolve(undefined);
    stream.inFlightWriteRequest = undefined;
}

function WritableStreamFinishInFlightWriteWithError(stream, error) {
    stream.inFlightWriteRequest.reject(error);
    stream.inFlightWriteRequest = undefined;
    WritableStreamDealWithRejection(stream, error);
}

function WritableStreamHasOperationMarkedInFlight(stream) {
    return stream.inFlightWriteRequest !== undefined || stream.inFlightCloseRequest !== undefined;
}

function WritableStreamMarkCloseRequestInFlight(stream) {
    stream.inFlightCloseRequest = stream.closeRequest;
    stream.closeRequest = undefined;
}

function WritableStreamMarkFirstWriteRequestInFlight(stream) {
    stream.inFlightWriteRequest = stream.writeRequests.shift();
}

function WritableStreamRejectCloseAndClosedPromiseIfNeeded(stream) {
    if (stream.closeRequest !== undefined) {
        stream.closeRequest.reject(stream.storedError);
        stream.closeRequest = undefined;
    }
    const writer = stream.writer;
    if (writer !== undefined) {
        writer.closedPromise.reject(stream.storedError);
        markHandled(writer.closedPromise.promise);
    }
}

function WritableStreamStartErroring(stream, reason) {
    const controller = stream.controller;
    stream.state = "erroring";
    stream.storedError = reason;
    const writer = stream.writer;
    if (writer !== undefined) WritableStreamDefaultWriterEnsureReadyPromiseRejected(writer, reason);
    if (!WritableStreamHasOperationMarkedInFlight(stream) && controller.started) WritableStreamFinishErroring(stream);
}

function WritableStreamUpdateBackpressure(stream, backpressure) {
    const writer = stream.writer;
    if (writer !== undefined && backpressure !== stream.backpressure) {
        if (backpressure) writer.readyPromise = new PromiseRecord();
        else writer.readyPromise.resolve(undefined);
    }
    stream.backpressure = backpressure;
}

// ---- WritableStreamDefaultWriter
function newWriterRecord() {
    return { facade: undefined, stream: undefined, closedPromise: undefined, readyPromise: undefined };
}

function writerFacade(writer) {
    if (writer.facade === undefined) writer.facade = makeWriterFacade(writer);
    return writer.facade;
}

let isWriter, makeWriterFacade;
class WritableStreamDefaultWriter {
    #writer;
    constructor(stream) {
        if (stream === INTERNAL) {
            this.#writer = arguments[1];
            return;
        }
        requireArguments(arguments.length, 1, "WritableStreamDefaultWriter");
        if (!isWritableStream(stream))
            throw new TypeErrorCtor("Failed to construct 'WritableStreamDefaultWriter': parameter 1 is not of type 'WritableStream'.");
        const writer = newWriterRecord();
        writer.facade = this;
        this.#writer = writer;
        SetUpWritableStreamDefaultWriter(writer, writableOf(stream));
    }
    get closed() {
        if (!isWriter(this)) return promiseRejectedWith(illegalInvocation());
        return this.#writer.closedPromise.promise;
    }
    get desiredSize() {
        if (!isWriter(this)) throw illegalInvocation();
        const writer = this.#writer;
        if (writer.stream === undefined) throw new TypeErrorCtor("This writer has been released");
        return WritableStreamDefaultWriterGetDesiredSize(writer);
    }
    get ready() {
        if (!isWriter(this)) return promiseRejectedWith(illegalInvocation());
        return this.#writer.readyPromise.promise;
    }
    abort(reason = undefined) {
        if (!isWriter(this)) return promiseRejectedWith(illegalInvocation());
        const writer = this.#writer;
        if (writer.stream === undefined) return promiseRejectedWith(new TypeErrorCtor("This writer has been released"));
        return WritableStreamAbort(writer.stream, reason);
    }
    close() {
        if (!isWriter(this)) return promiseRejectedWith(illegalInvocation());
        const writer = this.#writer;
        const stream = writer.stream;
        if (stream === undefined) return promiseRejectedWith(new TypeErrorCtor("This writer has been released"));
        if (WritableStreamCloseQueuedOrInFlight(stream)) return promiseRejectedWith(new TypeErrorCtor("Cannot close an already-closing stream"));
        return WritableStreamClose(stream);
    }
    releaseLock() {
        if (!isWriter(this)) throw illegalInvocation();
        const writer = this.#writer;
        if (writer.stream === undefined) return;
        WritableStreamDefaultWriterRelease(writer);
    }
    write(chunk = undefined) {
        if (!isWriter(this)) return promiseRejectedWith(illegalInvocation());
        const writer = this.#writer;
        if (writer.stream === undefined) return promiseRejectedWith(new TypeErrorCtor("This writer has been released"));
        return WritableStreamDefaultWriterWrite(writer, chunk);
    }
    static {
        isWriter = (value) => isObject(value) && #writer in value;
        makeWriterFacade = (writer) => new WritableStreamDefaultWriter(INTERNAL, writer);
    }
}

function SetUpWritableStreamDefaultWriter(writer, stream) {
    if (IsWritableStreamLocked(stream)) throw new TypeErrorCtor("WritableStream is locked to a writer");
    writer.stream = stream;
    stream.writer = writer;
    const state = stream.state;
    if (state === "writable") {
        if (!WritableStreamCloseQueuedOrInFlight(stream) && stream.backpressure) writer.readyPromise = new PromiseRecord();
        else writer.readyPromise = PromiseRecord.resolved(undefined);
        writer.closedPromise = new PromiseRecord();
    } else if (state === "erroring") {
        writer.readyPromise = PromiseRecord.rejected(stream.storedError);
        markHandled(writer.readyPromise.promise);
        writer.closedPromise = new PromiseRecord();
    } else if (state === "closed") {
        writer.readyPromise = PromiseRecord.resolved(undefined);
        writer.closedPromise = PromiseRecord.resolved(undefined);
    } else {
        const storedError = stream.storedError;
        writer.readyPromise = PromiseRecord.rejected(storedError);
        markHandled(writer.readyPromise.promise);
        writer.closedPromise = PromiseRecord.rejected(storedError);
        markHandled(writer.closedPromise.promise);
    }
}

function WritableStreamDefaultWriterCloseWithErrorPropagation(writer) {
    const stream = writer.stream;
    const state = stream.state;
    if (WritableStreamCloseQueuedOrInFlight(stream) || state === "closed") return promiseResolvedWith(undefined);
    if (state === "errored") return promiseRejectedWith(stream.storedError);
    return WritableStreamClose(stream);
}

function WritableStreamDefaultWriterEnsureClosedPromiseRejected(writer, error) {
    if (writer.closedPromise.state === "pending") writer.closedPromise.reject(error);
    else writer.closedPromise = PromiseRecord.rejected(error);
    markHandled(writer.closedPromise.promise);
}

function WritableStreamDefaultWriterEnsureReadyPromiseRejected(writer, error) {
    if (writer.readyPromise.state === "pending") writer.readyPromise.reject(error);
    else writer.readyPromise = PromiseRecord.rejected(error);
    markHandled(writer.readyPromise.promise);
}

function WritableStreamDefaultWriterGetDesiredSize(writer) {
    const stream = writer.stream;
    const state = stream.state;
    if (state === "errored" || state === "erroring") return null;
    if (state === "closed") return 0;
    return WritableStreamDefaultControllerGetDesiredSize(stream.controller);
}

function WritableStreamDefaultWriterRelease(writer) {
    const stream = writer.stream;
    const releasedError = new TypeErrorCtor("Writer was released and can no longer be used to monitor the stream's closedness");
    WritableStreamDefaultWriterEnsureReadyPromiseRejected(writer, releasedError);
    WritableStreamDefaultWriterEnsureClosedPromiseRejected(writer, releasedError);
    stream.writer = undefined;
    writer.stream = undefined;
}

function WritableStreamDefaultWriterWrite(writer, chunk) {
    const stream = writer.stream;
    const controller = stream.controller;
    const chunkSize = WritableStreamDefaultControllerGetChunkSize(controller, chunk);
    if (stream !== writer.stream) return promiseRejectedWith(new TypeErrorCtor("This writer has been released"));
    const state = stream.state;
    if (state === "errored") return promiseRejectedWith(stream.storedError);
    if (WritableStreamCloseQueuedOrInFlight(stream) || state === "closed")
        return promiseRejectedWith(new TypeErrorCtor("The stream is closing or closed and cannot be written to"));
    if (state === "erroring") return promiseRejectedWith(stream.storedError);
    const promise = WritableStreamAddWriteRequest(stream);
    WritableStreamDefaultControllerWrite(controller, chunk, chunkSize);
    return promise;
}

// ---- WritableStreamDefaultController
function newWritableControllerRecord() {
    return { facade: undefined, stream: undefined, queue: undefined, queueTotalSize: 0, abortController: undefined,
        started: false, strategySizeAlgorithm: undefined, strategyHWM: 0, writeAlgorithm: undefined,
        closeAlgorithm: undefined, abortAlgorithm: undefined };
}

let writableControllerOf;
class WritableStreamDefaultController {
    #controller;
    constructor(key = undefined, controller = undefined) {
        if (key !== INTERNAL) throw new TypeErrorCtor("Illegal constructor");
        this.#controller = controller;
    }
    get signal() { return ReflectApply(abortControllerSignal, writableControllerOf(this).abortController, []); }
    error(e = undefined) {
        const controller = writableControllerOf(this);
        if (controller.stream.state !== "writable") return;
        WritableStreamDefaultControllerError(controller, e);
    }
    static {
        writableControllerOf = (value) => {
            if (!isObject(value) || !(#controller in value)) throw illegalInvocation();
            return value.#controller;
        };
    }
}

function WritableStreamDefaultControllerAbortSteps(controller, reason) {
    const result = controller.abortAlgorithm(reason);
    WritableStreamDefaultControllerClearAlgorithms(controller);
    return result;
}

function WritableStreamDefaultControllerErrorSteps(controller) { ResetQueue(controller); }

function SetUpWritableStreamDefaultController(stream, controller, startAlgorithm, writeAlgorithm, closeAlgorithm, abortAlgorithm, highWaterMark, sizeAlgorithm) {
    controller.stream = stream;
    stream.controller = controller;
    ResetQueue(controller);
    controller.abortController = new AbortControllerCtor();
    controller.started = false;
    controller.strategySizeAlgorithm = sizeAlgorithm;
    controller.strategyHWM = highWaterMark;
    controller.writeAlgorithm = writeAlgorithm;
    controller.closeAlgorithm = closeAlgorithm;
    controller.abortAlgorithm = abortAlgorithm;
    controller.facade = new WritableStreamDefaultController(INTERNAL, controller);
    WritableStreamUpdateBackpressure(stream, WritableStreamDefaultControllerGetBackpressure(controller));
    const startResult = startAlgorithm();
    upon(promiseResolvedWith(startResult), () => {
        controller.started = true;
        WritableStreamDefaultControllerAdvanceQueueIfNeeded(controller);
    }, (r) => {
        controller.started = true;
        WritableStreamDealWithRejection(stream, r);
    });
}

function SetUpWritableStreamDefaultControllerFromUnderlyingSink(stream, sink, dictionary, highWaterMark, sizeAlgorithm) {
    const controller = newWritableControllerRecord();
    const facade = () => controller.facade;
    const start = dictionary.start, write = dictionary.write, close = dictionary.close, abort = dictionary.abort;
    const startAlgorithm = start === undefined ? () => undefined : () => ReflectApply(start, sink, [facade()]);
    const writeAlgorithm = (chunk) => promiseCall(write, sink, [chunk, facade()]);
    const closeAlgorithm = () => promiseCall(close, sink, []);
    const abortAlgorithm = (reason) => promiseCall(abort, sink, [reason]);
    SetUpWritableStreamDefaultController(stream, controller, startAlgorithm, writeAlgorithm, closeAlgorithm, abortAlgorithm, highWaterMark, sizeAlgorithm);
}

function WritableStreamDefaultControllerAdvanceQueueIfNeeded(controller) {
    const stream = controller.stream;
    if (!controller.started) return;
    if (stream.inFlightWriteRequest !== undefined) return;
    if (stream.state === "erroring") {
        WritableStreamFinishErroring(stream);
        return;
    }
    if (controller.queue.length === 0) return;
    const value = PeekQueueValue(controller);
    if (value === CLOSE_SENTINEL) WritableStreamDefaultControllerProcessClose(controller);
    else WritableStreamDefaultControllerProcessWrite(controller, value);
}

function WritableStreamDefaultControllerClearAlgorithms(controller) {
    controller.writeAlgorithm = undefined;
    controller.closeAlgorithm = undefined;
    controller.abortAlgorithm = undefined;
    controller.strategySizeAlgorithm = undefined;
}

function WritableStreamDefaultControllerClose(controller) {
    EnqueueValueWithSize(controller, CLOSE_SENTINEL, 0);
    WritableStreamDefaultControllerAdvanceQueueIfNeeded(controller);
}

function WritableStreamDefaultControllerError(controller, error) {
    WritableStreamDefaultControllerClearAlgorithms(controller);
    WritableStreamStartErroring(controller.stream, error);
}

function WritableStreamDefaultControllerErrorIfNeeded(controller, error) {
    if (controller.stream.state === "writable") WritableStreamDefaultControllerError(controller, error);
}

function WritableStreamDefaultControllerGetBackpressure(controller) {
    return WritableStreamDefaultControllerGetDesiredSize(controller) <= 0;
}

function WritableStreamDefaultControllerGetChunkSize(controller, chunk) {
    if (controller.strategySizeAlgorithm === undefined) return 1;
    try {
        return controller.strategySizeAlgorithm(chunk);
    } catch (error) {
        WritableStreamDefaultControllerErrorIfNeeded(controller, error);
        return 1;
    }
}

function WritableStreamDefaultControllerGetDesiredSize(controller) { return controller.strategyHWM - controller.queueTotalSize; }

function WritableStreamDefaultControllerProcessClose(controller) {
    const stream = controller.stream;
    WritableStreamMarkCloseRequestInFlight(stream);
    DequeueValue(controller);
    const sinkClosePromise = controller.closeAlgorithm();
    WritableStreamDefaultControllerClearAlgorithms(controller);
    upon(sinkClosePromise, () => { WritableStreamFinishInFlightClose(stream); },
        (reason) => { WritableStreamFinishInFlightCloseWithError(stream, reason); });
}

function WritableStreamDefaultControllerProcessWrite(controller, chunk) {
    const stream = controller.stream;
    WritableStreamMarkFirstWriteRequestInFlight(stream);
    const sinkWritePromise = controller.writeAlgorithm(chunk);
    upon(sinkWritePromise, () => {
        WritableStreamFinishInFlightWrite(stream);
        const state = stream.state;
        DequeueValue(controller);
        if (!WritableStreamCloseQueuedOrInFlight(stream) && state === "writable")
            WritableStreamUpdateBackpressure(stream, WritableStreamDefaultControllerGetBackpressure(controller));
        WritableStreamDefaultControllerAdvanceQueueIfNeeded(controller);
    }, (reason) => {
        if (stream.state === "writable") WritableStreamDefaultControllerClearAlgorithms(controller);
        WritableStreamFinishInFlightWriteWithError(stream, reason);
    });
}

function WritableStreamDefaultControllerWrite(controller, chunk, chunkSize) {
    try {
        EnqueueValueWithSize(controller, chunk, chunkSize);
    } catch (enqueueError) {
        WritableStreamDefaultControllerErrorIfNeeded(controller, enqueueError);
        return;
    }
    const stream = controller.stream;
    if (!WritableStreamCloseQueuedOrInFlight(stream) && stream.state === "writable")
        WritableStreamUpdateBackpressure(stream, WritableStreamDefaultControllerGetBackpressure(controller));
    WritableStreamDefaultControllerAdvanceQueueIfNeeded(controller);
}
