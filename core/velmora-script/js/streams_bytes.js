// Streams script, part four: readable byte streams. The byte controller with its pending
// pull-into descriptors, the BYOB request and reader, and teeing of byte streams. Buffers that
// change hands are transferred (the giver's copy is detached), as the standard requires.

// ---- ReadableByteStreamController
function newByteControllerRecord() {
    return { kind: "byte", facade: undefined, stream: undefined, autoAllocateChunkSize: undefined, byobRequest: null,
        cancelAlgorithm: undefined, closeRequested: false, pullAgain: false, pullAlgorithm: undefined, pulling: false,
        pendingPullIntos: new List(), queue: undefined, queueTotalSize: 0, started: false, strategyHWM: 0 };
}

let byteControllerOf;
class ReadableByteStreamController {
    #controller;
    constructor(key = undefined, controller = undefined) {
        if (key !== INTERNAL) throw new TypeErrorCtor("Illegal constructor");
        this.#controller = controller;
    }
    get byobRequest() {
        const request = ReadableByteStreamControllerGetBYOBRequest(byteControllerOf(this));
        return request === null ? null : request.facade;
    }
    get desiredSize() { return ReadableByteStreamControllerGetDesiredSize(byteControllerOf(this)); }
    close() {
        const controller = byteControllerOf(this);
        if (controller.closeRequested) throw new TypeErrorCtor("The stream has already been closed; do not close it again!");
        if (controller.stream.state !== "readable") throw new TypeErrorCtor("The stream is not in the readable state and cannot be closed");
        if (controller.pendingPullIntos.length > 0 && IsDetachedBuffer(controller.pendingPullIntos.peek().buffer))
            throw new TypeErrorCtor("The BYOB request's buffer has been detached and so the stream cannot be closed");
        ReadableByteStreamControllerClose(controller);
    }
    enqueue(chunk) {
        const controller = byteControllerOf(this);
        requireArguments(arguments.length, 1, "ReadableByteStreamController", "enqueue");
        convertArrayBufferView(chunk, "Failed to execute 'enqueue' on 'ReadableByteStreamController': parameter 1");
        if (viewByteLength(chunk) === 0) throw new TypeErrorCtor("chunk must have non-zero byteLength");
        if (bufferByteLength(viewBuffer(chunk)) === 0) throw new TypeErrorCtor("chunk's buffer must have non-zero byteLength");
        if (controller.closeRequested) throw new TypeErrorCtor("stream is closed or draining");
        if (controller.stream.state !== "readable") throw new TypeErrorCtor("The stream is not in the readable state and cannot be enqueued to");
        ReadableByteStreamControllerEnqueue(controller, chunk);
    }
    error(e = undefined) { ReadableByteStreamControllerError(byteControllerOf(this), e); }
    static {
        byteControllerOf = (value) => {
            if (!isObject(value) || !(#controller in value)) throw illegalInvocation();
            return value.#controller;
        };
    }
}

let byobRequestOf;
class ReadableStreamBYOBRequest {
    #request;
    constructor(key = undefined, request = undefined) {
        if (key !== INTERNAL) throw new TypeErrorCtor("Illegal constructor");
        this.#request = request;
    }
    get view() { return byobRequestOf(this).view; }
    respond(bytesWritten) {
        const request = byobRequestOf(this);
        requireArguments(arguments.length, 1, "ReadableStreamBYOBRequest", "respond");
        const written = convertEnforceRangeULL(bytesWritten, "Failed to execute 'respond' on 'ReadableStreamBYOBRequest': parameter 1");
        if (request.controller === undefined) throw new TypeErrorCtor("This BYOB request has been invalidated");
        if (IsDetachedBuffer(viewBuffer(request.view))) throw new TypeErrorCtor("The BYOB request's buffer has been detached and so cannot be used as a response");
        ReadableByteStreamControllerRespond(request.controller, written);
    }
    respondWithNewView(view) {
        const request = byobRequestOf(this);
        requireArguments(arguments.length, 1, "ReadableStreamBYOBRequest", "respondWithNewView");
        convertArrayBufferView(view, "Failed to execute 'respondWithNewView' on 'ReadableStreamBYOBRequest': parameter 1");
        if (request.controller === undefined) throw new TypeErrorCtor("This BYOB request has been invalidated");
        if (IsDetachedBuffer(viewBuffer(view))) throw new TypeErrorCtor("The given view's buffer has been detached and so cannot be used as a response");
        ReadableByteStreamControllerRespondWithNewView(request.controller, view);
    }
    static {
        byobRequestOf = (value) => {
            if (!isObject(value) || !(#request in value)) throw illegalInvocation();
            return value.#request;
        };
    }
}

function ByteControllerCancelSteps(controller, reason) {
    ReadableByteStreamControllerClearPendingPullIntos(controller);
    ResetQueue(controller);
    const result = controller.cancelAlgorithm(reason);
    ReadableByteStreamControllerClearAlgorithms(controller);
    return result;
}

function ByteControllerPullSteps(controller, readRequest) {
    const stream = controller.stream;
    if (controller.queueTotalSize > 0) {
        ReadableByteStreamControllerFillReadRequestFromQueue(controller, readRequest);
        return;
    }
    const autoAllocateChunkSize = controller.autoAllocateChunkSize;
    if (autoAllocateChunkSize !== undefined) {
        let buffer;
        try {
            buffer = new ArrayBufferCtor(autoAllocateChunkSize);
        } catch (error) {
            readRequest.errorSteps(error);
            return;
        }
        controller.pendingPullIntos.push({ buffer, bufferByteLength: autoAllocateChunkSize, byteOffset: 0,
            byteLength: autoAllocateChunkSize, bytesFilled: 0, minimumFill: 1, elementSize: 1,
            viewConstructor: Uint8ArrayCtor, readerType: "default" });
    }
    ReadableStreamAddReadRequest(stream, readRequest);
    ReadableByteStreamControllerCallPullIfNeeded(controller);
}

function ByteControllerReleaseSteps(controller) {
    if (controller.pendingPullIntos.length === 0) return;
    const first = controller.pendingPullIntos.peek();
    first.readerType = "none";
    controller.pendingPullIntos = new List();
    controller.pendingPullIntos.push(first);
}

function ReadableByteStreamControllerCallPullIfNeeded(controller) {
    if (!ReadableByteStreamControllerShouldCallPull(controller)) return;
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
            ReadableByteStreamControllerCallPullIfNeeded(controller);
        }
    }, (e) => { ReadableByteStreamControllerError(controller, e); });
}

function ReadableByteStreamControllerClearAlgorithms(controller) {
    controller.pullAlgorithm = undefined;
    controller.cancelAlgorithm = undefined;
}

function ReadableByteStreamControllerClearPendingPullIntos(controller) {
    ReadableByteStreamControllerInvalidateBYOBRequest(controller);
    controller.pendingPullIntos = new List();
}

function ReadableByteStreamControllerClose(controller) {
    const stream = controller.stream;
    if (controller.closeRequested || stream.state !== "readable") return;
    if (controller.queueTotalSize > 0) {
        controller.closeRequested = true;
        return;
    }
    if (controller.pendingPullIntos.length > 0) {
        const first = controller.pendingPullIntos.peek();
        if (first.bytesFilled % first.elementSize !== 0) {
            const e = new TypeErrorCtor("Insufficient bytes to fill elements in the given buffer");
            ReadableByteStreamControllerError(controller, e);
            throw e;
        }
    }
    ReadableByteStreamControllerClearAlgorithms(controller);
    ReadableStreamClose(stream);
}

function ReadableByteStreamControllerCommitPullIntoDescriptor(stream, pullIntoDescriptor) {
    let done = false;
    if (stream.state === "closed") done = true;
    const filledView = ReadableByteStreamControllerConvertPullIntoDescriptor(pullIntoDescriptor);
    if (pullIntoDescriptor.readerType === "default") ReadableStreamFulfillReadRequest(stream, filledView, done);
    else ReadableStreamFulfillReadIntoRequest(stream, filledView, done);
}

function ReadableByteStreamControllerConvertPullIntoDescriptor(pullIntoDescriptor) {
    const buffer = TransferArrayBuffer(pullIntoDescriptor.buffer);
    return new pullIntoDescriptor.viewConstructor(buffer, pullIntoDescriptor.byteOffset,
        pullIntoDescriptor.bytesFilled / pullIntoDescriptor.elementSize);
}

function ReadableByteStreamControllerEnqueue(controller, chunk) {
    const stream = controller.stream;
    if (controller.closeRequested || stream.state !== "readable") return;
    const buffer = viewBuffer(chunk);
    const byteOffset = viewByteOffset(chunk);
    const byteLength = viewByteLength(chunk);
    if (IsDetachedBuffer(buffer)) throw new TypeErrorCtor("chunk's buffer is detached and so cannot be enqueued");
    const transferredBuffer = TransferArrayBuffer(buffer);
    if (controller.pendingPullIntos.length > 0) {
        const first = controller.pendingPullIntos.peek();
        if (IsDetachedBuffer(first.buffer)) throw new TypeErrorCtor("The BYOB request's buffer has been detached and so cannot be filled with an enqueued chunk");
        ReadableByteStreamControllerInvalidateBYOBRequest(controller);
        first.buffer = TransferArrayBuffer(first.buffer);
        if (first.readerType === "none") ReadableByteStreamControllerEnqueueDetachedPullIntoToQueue(controller, first);
    }
    if (ReadableStreamHasDefaultReader(stream)) {
        ReadableByteStreamControllerProcessReadRequestsUsingQueue(controller);
        if (ReadableStreamGetNumReadRequests(stream) === 0) {
            ReadableByteStreamControllerEnqueueChunkToQueue(controller, transferredBuffer, byteOffset, byteLength);
        } else {
            if (controller.pendingPullIntos.length > 0) ReadableByteStreamControllerShiftPendingPullInto(controller);
            ReadableStreamFulfillReadRequest(stream, new Uint8ArrayCtor(transferredBuffer, byteOffset, byteLength), false);
        }
    } else if (ReadableStreamHasBYOBReader(stream)) {
        ReadableByteStreamControllerEnqueueChunkToQueue(controller, transferredBuffer, byteOffset, byteLength);
        const filledPullIntos = ReadableByteStreamControllerProcessPullIntoDescriptorsUsingQueue(controller);
        for (let i = 0; i < filledPullIntos.length; i++) ReadableByteStreamControllerCommitPullIntoDescriptor(stream, filledPullIntos[i]);
    } else {
        ReadableByteStreamControllerEnqueueChunkToQueue(controller, transferredBuffer, byteOffset, byteLength);
    }
    ReadableByteStreamControllerCallPullIfNeeded(controller);
}

function ReadableByteStreamControllerEnqueueChunkToQueue(controller, buffer, byteOffset, byteLength) {
    controller.queue.push({ buffer, byteOffset, byteLength });
    controller.queueTotalSize += byteLength;
}

function ReadableByteStreamControllerEnqueueClonedChunkToQueue(controller, buffer, byteOffset, byteLength) {
    let cloneResult;
    try {
        cloneResult = ReflectApply(arrayBufferSlice, buffer, [byteOffset, byteOffset + byteLength]);
    } catch (error) {
        ReadableByteStreamControllerError(controller, error);
        throw error;
    }
    ReadableByteStreamControllerEnqueueChunkToQueue(controller, cloneResult, 0, byteLength);
}

function ReadableByteStreamControllerEnqueueDetachedPullIntoToQueue(controller, pullIntoDescriptor) {
    if (pullIntoDescriptor.bytesFilled > 0)
        ReadableByteStreamControllerEnqueueClonedChunkToQueue(controller, pullIntoDescriptor.buffer,
            pullIntoDescriptor.byteOffset, pullIntoDescriptor.bytesFilled);
    ReadableByteStreamControllerShiftPendingPullInto(controller);
}

function ReadableByteStreamControllerError(controller, e) {
    const stream = controller.stream;
    if (stream.state !== "readable") return;
    ReadableByteStreamControllerClearPendingPullIntos(controller);
    ResetQueue(controller);
    ReadableByteStreamControllerClearAlgorithms(controller);
    ReadableStreamError(stream, e);
}

function ReadableByteStreamControllerFillHeadPullIntoDescriptor(controller, size, pullIntoDescriptor) {
    pullIntoDescriptor.bytesFilled += size;
}

function ReadableByteStreamControllerFillPullIntoDescriptorFromQueue(controller, pullIntoDescriptor) {
    const maxBytesToCopy = MathMin(controller.queueTotalSize, pullIntoDescriptor.byteLength - pullIntoDescriptor.bytesFilled);
    const maxBytesFilled = pullIntoDescriptor.bytesFilled + maxBytesToCopy;
    let totalBytesToCopyRemaining = maxBytesToCopy;
    let ready = false;
    const remainderBytes = maxBytesFilled % pullIntoDescriptor.elementSize;
    const maxAlignedBytes = maxBytesFilled - remainderBytes;
    if (maxAlignedBytes >= pullIntoDescriptor.minimumFill) {
        totalBytesToCopyRemaining = maxAlignedBytes - pullIntoDescriptor.bytesFilled;
        ready = true;
    }
    const queue = controller.queue;
    while (totalBytesToCopyRemaining > 0) {
        const headOfQueue = queue.peek();
        const bytesToCopy = MathMin(totalBytesToCopyRemaining, headOfQueue.byteLength);
        const destStart = pullIntoDescriptor.byteOffset + pullIntoDescriptor.bytesFilled;
        CopyDataBlockBytes(pullIntoDescriptor.buffer, destStart, headOfQueue.buffer, headOfQueue.byteOffset, bytesToCopy);
        if (headOfQueue.byteLength === bytesToCopy) {
            queue.shift();
        } else {
            headOfQueue.byteOffset += bytesToCopy;
            headOfQueue.byteLength -= bytesToCopy;
        }
        controller.queueTotalSize -= bytesToCopy;
        ReadableByteStreamControllerFillHeadPullIntoDescriptor(controller, bytesToCopy, pullIntoDescriptor);
        totalBytesToCopyRemaining -= bytesToCopy;
    }
    return ready;
}

function ReadableByteStreamControllerFillReadRequestFromQueue(controller, readRequest) {
    const entry = controller.queue.shift();
    controller.queueTotalSize -= entry.byteLength;
    ReadableByteStreamControllerHandleQueueDrain(controller);
    readRequest.chunkSteps(new Uint8ArrayCtor(entry.buffer, entry.byteOffset, entry.byteLength));
}

function ReadableByteStreamControllerGetBYOBRequest(controller) {
    if (controller.byobRequest === null && controller.pendingPullIntos.length > 0) {
        const first = controller.pendingPullIntos.peek();
        const view = new Uint8ArrayCtor(first.buffer, first.byteOffset + first.bytesFilled, first.byteLength - first.bytesFilled);
        const request = { facade: undefined, controller, view };
        request.facade = new ReadableStreamBYOBRequest(INTERNAL, request);
        controller.byobRequest = request;
    }
    return controller.byobRequest;
}

function ReadableByteStreamControllerGetDesiredSize(controller) {
    const state = controller.stream.state;
    if (state === "errored") return null;
    if (state === "closed") return 0;
    return controller.strategyHWM - controller.queueTotalSize;
}

function ReadableByteStreamControllerHandleQueueDrain(controller) {
    if (controller.queueTotalSize === 0 && controller.closeRequested) {
        ReadableByteStreamControllerClearAlgorithms(controller);
        ReadableStreamClose(controller.stream);
    } else {
        ReadableByteStreamControllerCallPullIfNeeded(controller);
    }
}

function ReadableByteStreamControllerInvalidateBYOBRequest(controller) {
    if (controller.byobRequest === null) return;
    controller.byobRequest.controller = undefined;
    controller.byobRequest.view = null;
    controller.byobRequest = null;
}

function ReadableByteStreamControllerProcessPullIntoDescriptorsUsingQueue(controller) {
    const filledPullIntos = [];
    while (controller.pendingPullIntos.length > 0) {
        if (controller.queueTotalSize === 0) break;
        const pullIntoDescriptor = controller.pendingPullIntos.peek();
        if (ReadableByteStreamControllerFillPullIntoDescriptorFromQueue(controller, pullIntoDescriptor)) {
            ReadableByteStreamControllerShiftPendingPullInto(controller);
            filledPullIntos[filledPullIntos.length] = pullIntoDescriptor;
        }
    }
    return filledPullIntos;
}

function ReadableByteStreamControllerProcessReadRequestsUsingQueue(controller) {
    const reader = controller.stream.reader;
    while (reader.readRequests.length > 0) {
        if (controller.queueTotalSize === 0) return;
        ReadableByteStreamControllerFillReadRequestFromQueue(controller, reader.readRequests.shift());
    }
}

function ReadableByteStreamControllerPullInto(controller, view, min, readIntoRequest) {
    const stream = controller.stream;
    let elementSize = 1;
    let viewConstructor = DataViewCtor;
    const typed = isTypedArray(view);
    if (typed) {
        viewConstructor = TYPED_ARRAY_CONSTRUCTORS[ReflectApply(typedArrayTag, view, [])];
        elementSize = viewConstructor.BYTES_PER_ELEMENT;
    }
    const minimumFill = min * elementSize;
    const byteOffset = viewByteOffset(view);
    const byteLength = viewByteLength(view);
    let buffer;
    try {
        buffer = TransferArrayBuffer(viewBuffer(view));
    } catch (error) {
        readIntoRequest.errorSteps(error);
        return;
    }
    const pullIntoDescriptor = { buffer, bufferByteLength: bufferByteLength(buffer), byteOffset, byteLength, bytesFilled: 0,
        minimumFill, elementSize, viewConstructor, readerType: "byob" };
    if (controller.pendingPullIntos.length > 0) {
        controller.pendingPullIntos.push(pullIntoDescriptor);
        ReadableStreamAddReadIntoRequest(stream, readIntoRequest);
        return;
    }
    if (stream.state === "closed") {
        readIntoRequest.closeSteps(new viewConstructor(pullIntoDescriptor.buffer, pullIntoDescriptor.byteOffset, 0));
        return;
    }
    if (controller.queueTotalSize > 0) {
        if (ReadableByteStreamControllerFillPullIntoDescriptorFromQueue(controller, pullIntoDescriptor)) {
            const filledView = ReadableByteStreamControllerConvertPullIntoDescriptor(pullIntoDescriptor);
            ReadableByteStreamControllerHandleQueueDrain(controller);
            readIntoRequest.chunkSteps(filledView);
            return;
        }
        if (controller.closeRequested) {
            const e = new TypeErrorCtor("Insufficient bytes to fill elements in the given buffer");
            ReadableByteStreamControllerError(controller, e);
            readIntoRequest.errorSteps(e);
            return;
        }
    }
    controller.pendingPullIntos.push(pullIntoDescriptor);
    ReadableStreamAddReadIntoRequest(stream, readIntoRequest);
    ReadableByteStreamControllerCallPullIfNeeded(controller);
}

function ReadableByteStreamControllerRespond(controller, bytesWritten) {
    const first = controller.pendingPullIntos.peek();
    const state = controller.stream.state;
    if (state === "closed") {
        if (bytesWritten !== 0) throw new TypeErrorCtor("bytesWritten must be 0 when calling respond() on a closed stream");
    } else {
        if (bytesWritten === 0) throw new TypeErrorCtor("bytesWritten must be greater than 0 when calling respond() on a readable stream");
        if (first.bytesFilled + bytesWritten > first.byteLength) throw new RangeErrorCtor("bytesWritten out of range");
    }
    first.buffer = TransferArrayBuffer(first.buffer);
    ReadableByteStreamControllerRespondInternal(controller, bytesWritten);
}

function ReadableByteStreamControllerRespondInClosedState(controller, firstDescriptor) {
    if (firstDescriptor.readerType === "none") ReadableByteStreamControllerShiftPendingPullInto(controller);
    const stream = controller.stream;
    if (ReadableStreamHasBYOBReader(stream)) {
        const filledPullIntos = [];
        while (filledPullIntos.length < ReadableStreamGetNumReadIntoRequests(stream))
            filledPullIntos[filledPullIntos.length] = ReadableByteStreamControllerShiftPendingPullInto(controller);
        for (let i = 0; i < filledPullIntos.length; i++) ReadableByteStreamControllerCommitPullIntoDescriptor(stream, filledPullIntos[i]);
    }
}

function ReadableByteStreamControllerRespondInReadableState(controller, bytesWritten, pullIntoDescriptor) {
    ReadableByteStreamControllerFillHeadPullIntoDescriptor(controller, bytesWritten, pullIntoDescriptor);
    if (pullIntoDescriptor.readerType === "none") {
        ReadableByteStreamControllerEnqueueDetachedPullIntoToQueue(controller, pullIntoDescriptor);
        const filledPullIntos = ReadableByteStreamControllerProcessPullIntoDescriptorsUsingQueue(controller);
        for (let i = 0; i < filledPullIntos.length; i++) ReadableByteStreamControllerCommitPullIntoDescriptor(controller.stream, filledPullIntos[i]);
        return;
    }
    if (pullIntoDescriptor.bytesFilled < pullIntoDescriptor.minimumFill) return;
    ReadableByteStreamControllerShiftPendingPullInto(controller);
    const remainderSize = pullIntoDescriptor.bytesFilled % pullIntoDescriptor.elementSize;
    if (remainderSize > 0) {
        const end = pullIntoDescriptor.byteOffset + pullIntoDescriptor.bytesFilled;
        ReadableByteStreamControllerEnqueueClonedChunkToQueue(controller, pullIntoDescriptor.buffer, end - remainderSize, remainderSize);
    }
    pullIntoDescriptor.bytesFilled -= remainderSize;
    const filledPullIntos = ReadableByteStreamControllerProcessPullIntoDescriptorsUsingQueue(controller);
    ReadableByteStreamControllerCommitPullIntoDescriptor(controller.stream, pullIntoDescriptor);
    for (let i = 0; i < filledPullIntos.length; i++) ReadableByteStreamControllerCommitPullIntoDescriptor(controller.stream, filledPullIntos[i]);
}

function ReadableByteStreamControllerRespondInternal(controller, bytesWritten) {
    const first = controller.pendingPullIntos.peek();
    ReadableByteStreamControllerInvalidateBYOBRequest(controller);
    if (controller.stream.state === "closed") ReadableByteStreamControllerRespondInClosedState(controller, first);
    else ReadableByteStreamControllerRespondInReadableState(controller, bytesWritten, first);
    ReadableByteStreamControllerCallPullIfNeeded(controller);
}

function ReadableByteStreamControllerRespondWithNewView(controller, view) {
    const first = controller.pendingPullIntos.peek();
    const state = controller.stream.state;
    const byteLength = viewByteLength(view);
    if (state === "closed") {
        if (byteLength !== 0) throw new TypeErrorCtor("The view's length must be 0 when calling respondWithNewView() on a closed stream");
    } else if (byteLength === 0) {
        throw new TypeErrorCtor("The view's length must be greater than 0 when calling respondWithNewView() on a readable stream");
    }
    if (first.byteOffset + first.bytesFilled !== viewByteOffset(view)) throw new RangeErrorCtor("The region specified by view does not match byobRequest");
    const buffer = viewBuffer(view);
    if (first.bufferByteLength !== bufferByteLength(buffer)) throw new RangeErrorCtor("The buffer of view has different capacity than byobRequest");
    if (first.bytesFilled + byteLength > first.byteLength) throw new RangeErrorCtor("The region specified by view is larger than byobRequest");
    first.buffer = TransferArrayBuffer(buffer);
    ReadableByteStreamControllerRespondInternal(controller, byteLength);
}

function ReadableByteStreamControllerShiftPendingPullInto(controller) { return controller.pendingPullIntos.shift(); }

function ReadableByteStreamControllerShouldCallPull(controller) {
    const stream = controller.stream;
    if (stream.state !== "readable") return false;
    if (controller.closeRequested) return false;
    if (!controller.started) return false;
    if (ReadableStreamHasDefaultReader(stream) && ReadableStreamGetNumReadRequests(stream) > 0) return true;
    if (ReadableStreamHasBYOBReader(stream) && ReadableStreamGetNumReadIntoRequests(stream) > 0) return true;
    return ReadableByteStreamControllerGetDesiredSize(controller) > 0;
}

function SetUpReadableByteStreamController(stream, controller, startAlgorithm, pullAlgorithm, cancelAlgorithm, highWaterMark, autoAllocateChunkSize) {
    controller.stream = stream;
    controller.pullAgain = false;
    controller.pulling = false;
    controller.byobRequest = null;
    ResetQueue(controller);
    controller.closeRequested = false;
    controller.started = false;
    controller.strategyHWM = highWaterMark;
    controller.pullAlgorithm = pullAlgorithm;
    controller.cancelAlgorithm = cancelAlgorithm;
    controller.autoAllocateChunkSize = autoAllocateChunkSize;
    controller.pendingPullIntos = new List();
    controller.facade = new ReadableByteStreamController(INTERNAL, controller);
    stream.controller = controller;
    const startResult = startAlgorithm();
    upon(promiseResolvedWith(startResult), () => {
        controller.started = true;
        ReadableByteStreamControllerCallPullIfNeeded(controller);
    }, (r) => { ReadableByteStreamControllerError(controller, r); });
}

function SetUpReadableByteStreamControllerFromUnderlyingSource(stream, source, dictionary, highWaterMark) {
    const controller = newByteControllerRecord();
    const facade = () => controller.facade;
    const start = dictionary.start, pull = dictionary.pull, cancel = dictionary.cancel;
    const startAlgorithm = start === undefined ? () => undefined : () => ReflectApply(start, source, [facade()]);
    const pullAlgorithm = () => promiseCall(pull, source, [facade()]);
    const cancelAlgorithm = (reason) => promiseCall(cancel, source, [reason]);
    const autoAllocateChunkSize = dictionary.autoAllocateChunkSize;
    if (autoAllocateChunkSize === 0) throw new TypeErrorCtor("autoAllocateChunkSize must be greater than 0");
    SetUpReadableByteStreamController(stream, controller, startAlgorithm, pullAlgorithm, cancelAlgorithm, highWaterMark, autoAllocateChunkSize);
}

const TYPED_ARRAY_CONSTRUCTORS = ObjectCreate(null);
for (const name of ["Int8Array", "Uint8Array", "Uint8ClampedArray", "Int16Array", "Uint16Array", "Int32Array",
        "Uint32Array", "Float16Array", "Float32Array", "Float64Array", "BigInt64Array", "BigUint64Array"]) {
    if (typeof globalThis[name] === "function") TYPED_ARRAY_CONSTRUCTORS[name] = globalThis[name];
}

// ---- ReadableStreamBYOBReader
function newBYOBReaderRecord() {
    return { kind: "byob", facade: undefined, stream: undefined, closedPromise: undefined, readIntoRequests: new List() };
}

let isBYOBReader, makeBYOBReaderFacade;
class ReadableStreamBYOBReader {
    #reader;
    constructor(stream) {
        if (stream === INTERNAL) {
            this.#reader = arguments[1];
            return;
        }
        requireArguments(arguments.length, 1, "ReadableStreamBYOBReader");
        if (!isReadableStream(stream))
            throw new TypeErrorCtor("Failed to construct 'ReadableStreamBYOBReader': parameter 1 is not of type 'ReadableStream'.");
        const reader = newBYOBReaderRecord();
        reader.facade = this;
        this.#reader = reader;
        SetUpReadableStreamBYOBReader(reader, readableOf(stream));
    }
    get closed() {
        if (!isBYOBReader(this)) return promiseRejectedWith(illegalInvocation());
        return this.#reader.closedPromise.promise;
    }
    cancel(reason = undefined) {
        if (!isBYOBReader(this)) return promiseRejectedWith(illegalInvocation());
        const reader = this.#reader;
        if (reader.stream === undefined) return promiseRejectedWith(new TypeErrorCtor("This reader has been released"));
        return ReadableStreamReaderGenericCancel(reader, reason);
    }
    read(view, options = undefined) {
        if (!isBYOBReader(this)) return promiseRejectedWith(illegalInvocation());
        const reader = this.#reader;
        let min;
        try {
            requireArguments(arguments.length, 1, "ReadableStreamBYOBReader", "read");
            convertArrayBufferView(view, "Failed to execute 'read' on 'ReadableStreamBYOBReader': parameter 1");
            const dictionary = convertDictionary(options, "Failed to execute 'read' on 'ReadableStreamBYOBReader': parameter 2");
            min = dictionary.min === undefined ? 1 : convertEnforceRangeULL(dictionary.min, "Failed to execute 'read' on 'ReadableStreamBYOBReader': member 'min'");
        } catch (error) {
            return promiseRejectedWith(error);
        }
        if (viewByteLength(view) === 0) return promiseRejectedWith(new TypeErrorCtor("view must have non-zero byteLength"));
        const buffer = viewBuffer(view);
        if (bufferByteLength(buffer) === 0) {
            const detached = IsDetachedBuffer(buffer);
            return promiseRejectedWith(new TypeErrorCtor(detached ? "view's buffer has been detached" : "view's buffer must have non-zero byteLength"));
        }
        if (IsDetachedBuffer(buffer)) return promiseRejectedWith(new TypeErrorCtor("view's buffer has been detached"));
        if (min === 0) return promiseRejectedWith(new TypeErrorCtor("options.min must be greater than 0"));
        if (isTypedArray(view)) {
            if (min > ReflectApply(typedArrayLength, view, [])) return promiseRejectedWith(new RangeErrorCtor("options.min must be less than or equal to view's length"));
        } else if (min > viewByteLength(view)) {
            return promiseRejectedWith(new RangeErrorCtor("options.min must be less than or equal to view's byteLength"));
        }
        if (reader.stream === undefined) return promiseRejectedWith(new TypeErrorCtor("This reader has been released"));
        const promise = new PromiseRecord();
        // A result settles the promise one microtask later: resolving with an object looks up
        // its `then`, which app code may have patched onto Object.prototype, and that must not
        // run inside enqueue() or respond() while the controller is between two steps.
        const settle = (result) => queueMicrotaskInternal(() => promise.resolve(result));
        ReadableStreamBYOBReaderRead(reader, view, min, {
            chunkSteps: (chunk) => settle({ value: chunk, done: false }),
            closeSteps: (chunk) => settle({ value: chunk, done: true }),
            errorSteps: (e) => promise.reject(e),
        });
        return promise.promise;
    }
    releaseLock() {
        if (!isBYOBReader(this)) throw illegalInvocation();
        const reader = this.#reader;
        if (reader.stream === undefined) return;
        ReadableStreamBYOBReaderRelease(reader);
    }
    static {
        isBYOBReader = (value) => isObject(value) && #reader in value;
        makeBYOBReaderFacade = (reader) => new ReadableStreamBYOBReader(INTERNAL, reader);
    }
}

function AcquireReadableStreamBYOBReader(stream) {
    const reader = newBYOBReaderRecord();
    SetUpReadableStreamBYOBReader(reader, stream);
    return reader;
}

function SetUpReadableStreamBYOBReader(reader, stream) {
    if (IsReadableStreamLocked(stream)) throw new TypeErrorCtor("ReadableStream is locked to a reader");
    if (stream.controller.kind !== "byte") throw new TypeErrorCtor("Cannot construct a ReadableStreamBYOBReader for a stream not constructed with a byte source");
    ReadableStreamReaderGenericInitialize(reader, stream);
    reader.readIntoRequests = new List();
}

function ReadableStreamBYOBReaderRead(reader, view, min, readIntoRequest) {
    const stream = reader.stream;
    stream.disturbed = true;
    if (stream.state === "errored") readIntoRequest.errorSteps(stream.storedError);
    else ReadableByteStreamControllerPullInto(stream.controller, view, min, readIntoRequest);
}

function ReadableStreamBYOBReaderRelease(reader) {
    ReadableStreamReaderGenericRelease(reader);
    ReadableStreamBYOBReaderErrorReadIntoRequests(reader, new TypeErrorCtor("Reader was released"));
}

function ReadableStreamBYOBReaderErrorReadIntoRequests(reader, e) {
    const readIntoRequests = reader.readIntoRequests.takeAll();
    for (let i = 0; i < readIntoRequests.length; i++) readIntoRequests[i].errorSteps(e);
}

function ReadableStreamAddReadIntoRequest(stream, readIntoRequest) { stream.reader.readIntoRequests.push(readIntoRequest); }
function ReadableStreamFulfillReadIntoRequest(stream, chunk, done) {
    const readIntoRequest = stream.reader.readIntoRequests.shift();
    if (done) readIntoRequest.closeSteps(chunk);
    else readIntoRequest.chunkSteps(chunk);
}
function ReadableStreamGetNumReadIntoRequests(stream) { return stream.reader.readIntoRequests.length; }
function ReadableStreamHasBYOBReader(stream) { return stream.reader !== undefined && stream.reader.kind === "byob"; }

// ---- tee of byte streams: each branch may be read with either kind of reader
function ReadableByteStreamTee(stream) {
    let reader = AcquireReadableStreamDefaultReader(stream);
    let reading = false, readAgainForBranch1 = false, readAgainForBranch2 = false;
    let canceled1 = false, canceled2 = false;
    let reason1, reason2, branch1, branch2;
    const cancelPromise = new PromiseRecord();

    const forwardReaderError = (thisReader) => {
        upon(thisReader.closedPromise.promise, undefined, (r) => {
            if (thisReader !== reader) return;
            ReadableByteStreamControllerError(branch1.controller, r);
            ReadableByteStreamControllerError(branch2.controller, r);
            if (!canceled1 || !canceled2) cancelPromise.resolve(undefined);
        });
    };

    const pullWithDefaultReader = () => {
        if (reader.kind === "byob") {
            ReadableStreamBYOBReaderRelease(reader);
            reader = AcquireReadableStreamDefaultReader(stream);
            forwardReaderError(reader);
        }
        ReadableStreamDefaultReaderRead(reader, {
            chunkSteps: (chunk) => {
                queueMicrotaskInternal(() => {
                    readAgainForBranch1 = false;
                    readAgainForBranch2 = false;
                    const chunk1 = chunk;
                    let chunk2 = chunk;
                    if (!canceled1 && !canceled2) {
                        try {
                            chunk2 = CloneAsUint8Array(chunk);
                        } catch (cloneError) {
                            ReadableByteStreamControllerError(branch1.controller, cloneError);
                            ReadableByteStreamControllerError(branch2.controller, cloneError);
                            cancelPromise.resolve(ReadableStreamCancel(stream, cloneError));
                            return;
                        }
                    }
                    if (!canceled1) ReadableByteStreamControllerEnqueue(branch1.controller, chunk1);
                    if (!canceled2) ReadableByteStreamControllerEnqueue(branch2.controller, chunk2);
                    reading = false;
                    if (readAgainForBranch1) pull1Algorithm();
                    else if (readAgainForBranch2) pull2Algorithm();
                });
            },
            closeSteps: () => {
                reading = false;
                if (!canceled1) ReadableByteStreamControllerClose(branch1.controller);
                if (!canceled2) ReadableByteStreamControllerClose(branch2.controller);
                if (branch1.controller.pendingPullIntos.length > 0) ReadableByteStreamControllerRespond(branch1.controller, 0);
                if (branch2.controller.pendingPullIntos.length > 0) ReadableByteStreamControllerRespond(branch2.controller, 0);
                if (!canceled1 || !canceled2) cancelPromise.resolve(undefined);
            },
            errorSteps: () => { reading = false; },
        });
    };

    const pullWithBYOBReader = (view, forBranch2) => {
        if (reader.kind === "default") {
            ReadableStreamDefaultReaderRelease(reader);
            reader = AcquireReadableStreamBYOBReader(stream);
            forwardReaderError(reader);
        }
        const byobBranch = forBranch2 ? branch2 : branch1;
        const otherBranch = forBranch2 ? branch1 : branch2;
        ReadableStreamBYOBReaderRead(reader, view, 1, {
            chunkSteps: (chunk) => {
                queueMicrotaskInternal(() => {
                    readAgainForBranch1 = false;
                    readAgainForBranch2 = false;
                    const byobCanceled = forBranch2 ? canceled2 : canceled1;
                    const otherCanceled = forBranch2 ? canceled1 : canceled2;
                    if (!otherCanceled) {
                        let clonedChunk;
                        try {
                            clonedChunk = CloneAsUint8Array(chunk);
                        } catch (cloneError) {
                            ReadableByteStreamControllerError(byobBranch.controller, cloneError);
                            ReadableByteStreamControllerError(otherBranch.controller, cloneError);
                            cancelPromise.resolve(ReadableStreamCancel(stream, cloneError));
                            return;
                        }
                        if (!byobCanceled) ReadableByteStreamControllerRespondWithNewView(byobBranch.controller, chunk);
                        ReadableByteStreamControllerEnqueue(otherBranch.controller, clonedChunk);
                    } else if (!byobCanceled) {
                        ReadableByteStreamControllerRespondWithNewView(byobBranch.controller, chunk);
                    }
                    reading = false;
                    if (readAgainForBranch1) pull1Algorithm();
                    else if (readAgainForBranch2) pull2Algorithm();
                });
            },
            closeSteps: (chunk) => {
                reading = false;
                const byobCanceled = forBranch2 ? canceled2 : canceled1;
                const otherCanceled = forBranch2 ? canceled1 : canceled2;
                if (!byobCanceled) ReadableByteStreamControllerClose(byobBranch.controller);
                if (!otherCanceled) ReadableByteStreamControllerClose(otherBranch.controller);
                if (chunk !== undefined) {
                    if (!byobCanceled) ReadableByteStreamControllerRespondWithNewView(byobBranch.controller, chunk);
                    if (!otherCanceled && otherBranch.controller.pendingPullIntos.length > 0)
                        ReadableByteStreamControllerRespond(otherBranch.controller, 0);
                }
                if (!byobCanceled || !otherCanceled) cancelPromise.resolve(undefined);
            },
            errorSteps: () => { reading = false; },
        });
    };

    const pull1Algorithm = () => {
        if (reading) {
            readAgainForBranch1 = true;
            return promiseResolvedWith(undefined);
        }
        reading = true;
        const byobRequest = ReadableByteStreamControllerGetBYOBRequest(branch1.controller);
        if (byobRequest === null) pullWithDefaultReader();
        else pullWithBYOBReader(byobRequest.view, false);
        return promiseResolvedWith(undefined);
    };
    const pull2Algorithm = () => {
        if (reading) {
            readAgainForBranch2 = true;
            return promiseResolvedWith(undefined);
        }
        reading = true;
        const byobRequest = ReadableByteStreamControllerGetBYOBRequest(branch2.controller);
        if (byobRequest === null) pullWithDefaultReader();
        else pullWithBYOBReader(byobRequest.view, true);
        return promiseResolvedWith(undefined);
    };
    const cancel1Algorithm = (reason) => {
        canceled1 = true;
        reason1 = reason;
        if (canceled2) cancelPromise.resolve(ReadableStreamCancel(stream, [reason1, reason2]));
        return cancelPromise.promise;
    };
    const cancel2Algorithm = (reason) => {
        canceled2 = true;
        reason2 = reason;
        if (canceled1) cancelPromise.resolve(ReadableStreamCancel(stream, [reason1, reason2]));
        return cancelPromise.promise;
    };
    const startAlgorithm = () => undefined;
    branch1 = CreateReadableByteStream(startAlgorithm, pull1Algorithm, cancel1Algorithm);
    branch2 = CreateReadableByteStream(startAlgorithm, pull2Algorithm, cancel2Algorithm);
    forwardReaderError(reader);
    return [branch1, branch2];
}
