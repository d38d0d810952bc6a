// Streams script, part six: TransformStream and its controller. The writable side's writes
// wait while the readable side has back-pressure, so a slow reader slows the writer down.

// ---- TransformStream
function convertTransformer(transformer) {
    if (transformer === null) return {};
    const context = "Failed to construct 'TransformStream': transformer member ";
    const result = {};
    const cancel = transformer.cancel;
    if (cancel !== undefined) result.cancel = convertCallback(cancel, context + "'cancel'");
    const flush = transformer.flush;
    if (flush !== undefined) result.flush = convertCallback(flush, context + "'flush'");
    const readableType = transformer.readableType;
    if (readableType !== undefined) result.readableType = readableType;
    const start = transformer.start;
    if (start !== undefined) result.start = convertCallback(start, context + "'start'");
    const transform = transformer.transform;
    if (transform !== undefined) result.transform = convertCallback(transform, context + "'transform'");
    const writableType = transformer.writableType;
    if (writableType !== undefined) result.writableType = writableType;
    return result;
}

function newTransformStreamRecord() {
    return { facade: undefined, backpressure: undefined, backpressureChangePromise: undefined, controller: undefined,
        readable: undefined, writable: undefined };
}

let transformOf, makeTransformFacade;
class TransformStream {
    #stream;
    constructor(transformer = undefined, writableStrategy = undefined, readableStrategy = undefined) {
        if (transformer === INTERNAL) {
            this.#stream = writableStrategy;
            return;
        }
        if (transformer !== undefined && transformer !== null && !isObject(transformer))
            throw new TypeErrorCtor("Failed to construct 'TransformStream': parameter 1 is not an object.");
        const convertedWritable = convertQueuingStrategy(writableStrategy, "Failed to construct 'TransformStream': parameter 2");
        const convertedReadable = convertQueuingStrategy(readableStrategy, "Failed to construct 'TransformStream': parameter 3");
        const source = transformer === undefined ? null : transformer;
        const dictionary = convertTransformer(source);
        if (dictionary.readableType !== undefined) throw new RangeErrorCtor("Invalid readableType specified");
        if (dictionary.writableType !== undefined) throw new RangeErrorCtor("Invalid writableType specified");
        const readableHighWaterMark = ExtractHighWaterMark(convertedReadable, 0);
        const readableSizeAlgorithm = ExtractSizeAlgorithm(convertedReadable);
        const writableHighWaterMark = ExtractHighWaterMark(convertedWritable, 1);
        const writableSizeAlgorithm = ExtractSizeAlgorithm(convertedWritable);
        const stream = newTransformStreamRecord();
        stream.facade = this;
        this.#stream = stream;
        const startPromise = new PromiseRecord();
        InitializeTransformStream(stream, startPromise.promise, writableHighWaterMark, writableSizeAlgorithm,
            readableHighWaterMark, readableSizeAlgorithm);
        SetUpTransformStreamDefaultControllerFromTransformer(stream, source, dictionary);
        if (dictionary.start !== undefined) startPromise.resolve(ReflectApply(dictionary.start, source, [stream.controller.facade]));
        else startPromise.resolve(undefined);
    }
    get readable() { return transformOf(this).readable.facade; }
    get writable() { return transformOf(this).writable.facade; }
    static {
        transformOf = (value) => {
            if (!isObject(value) || !(#stream in value)) throw illegalInvocation();
            return value.#stream;
        };
        makeTransformFacade = (stream) => new TransformStream(INTERNAL, stream);
    }
}

function InitializeTransformStream(stream, startPromise, writableHighWaterMark, writableSizeAlgorithm, readableHighWaterMark, readableSizeAlgorithm) {
    const startAlgorithm = () => startPromise;
    stream.writable = CreateWritableStream(startAlgorithm,
        (chunk) => TransformStreamDefaultSinkWriteAlgorithm(stream, chunk),
        () => TransformStreamDefaultSinkCloseAlgorithm(stream),
        (reason) => TransformStreamDefaultSinkAbortAlgorithm(stream, reason),
        writableHighWaterMark, writableSizeAlgorithm);
    stream.readable = CreateReadableStream(startAlgorithm,
        () => TransformStreamDefaultSourcePullAlgorithm(stream),
        (reason) => TransformStreamDefaultSourceCancelAlgorithm(stream, reason),
        readableHighWaterMark, readableSizeAlgorithm);
    stream.backpressure = undefined;
    stream.backpressureChangePromise = undefined;
    TransformStreamSetBackpressure(stream, true);
    stream.controller = undefined;
}

function TransformStreamError(stream, e) {
    ReadableStreamDefaultControllerError(stream.readable.controller, e);
    TransformStreamErrorWritableAndUnblockWrite(stream, e);
}

function TransformStreamErrorWritableAndUnblockWrite(stream, e) {
    TransformStreamDefaultControllerClearAlgorithms(stream.controller);
    WritableStreamDefaultControllerErrorIfNeeded(stream.writable.controller, e);
    TransformStreamUnblockWrite(stream);
}

function TransformStreamSetBackpressure(stream, backpressure) {
    if (stream.backpressureChangePromise !== undefined) stream.backpressureChangePromise.resolve(undefined);
    stream.backpressureChangePromise = new PromiseRecord();
    stream.backpressure = backpressure;
}

function TransformStreamUnblockWrite(stream) {
    if (stream.backpressure) TransformStreamSetBackpressure(stream, false);
}

// ---- TransformStreamDefaultController
function newTransformControllerRecord() {
    return { facade: undefined, stream: undefined, transformAlgorithm: undefined, flushAlgorithm: undefined,
        cancelAlgorithm: undefined, finishPromise: undefined };
}

let transformControllerOf;
class TransformStreamDefaultController {
    #controller;
    constructor(key = undefined, controller = undefined) {
        if (key !== INTERNAL) throw new TypeErrorCtor("Illegal constructor");
        this.#controller = controller;
    }
    get desiredSize() {
        const controller = transformControllerOf(this);
        return ReadableStreamDefaultControllerGetDesiredSize(controller.stream.readable.controller);
    }
    enqueue(chunk = undefined) { TransformStreamDefaultControllerEnqueue(transformControllerOf(this), chunk); }
    error(reason = undefined) { TransformStreamDefaultControllerError(transformControllerOf(this), reason); }
    terminate() { TransformStreamDefaultControllerTerminate(transformControllerOf(this)); }
    static {
        transformControllerOf = (value) => {
            if (!isObject(value) || !(#controller in value)) throw illegalInvocation();
            return value.#controller;
        };
    }
}

function SetUpTransformStreamDefaultController(stream, controller, transformAlgorithm, flushAlgorithm, cancelAlgorithm) {
    controller.stream = stream;
    stream.controller = controller;
    controller.transformAlgorithm = transformAlgorithm;
    controller.flushAlgorithm = flushAlgorithm;
    controller.cancelAlgorithm = cancelAlgorithm;
    controller.facade = new TransformStreamDefaultController(INTERNAL, controller);
}

function SetUpTransformStreamDefaultControllerFromTransformer(stream, transformer, dictionary) {
    const controller = newTransformControllerRecord();
    const facade = () => controller.facade;
    const transform = dictionary.transform, flush = dictionary.flush, cancel = dictionary.cancel;
    const transformAlgorithm = transform !== undefined ? (chunk) => promiseCall(transform, transformer, [chunk, facade()])
        : (chunk) => {
            try {
                TransformStreamDefaultControllerEnqueue(controller, chunk);
                return promiseResolvedWith(undefined);
            } catch (error) {
                return promiseRejectedWith(error);
            }
        };
    const flushAlgorithm = () => promiseCall(flush, transformer, [facade()]);
    const cancelAlgorithm = (reason) => promiseCall(cancel, transformer, [reason]);
    SetUpTransformStreamDefaultController(stream, controller, transformAlgorithm, flushAlgorithm, cancelAlgorithm);
}

function TransformStreamDefaultControllerClearAlgorithms(controller) {
    controller.transformAlgorithm = undefined;
    controller.flushAlgorithm = undefined;
    controller.cancelAlgorithm = undefined;
}

function TransformStreamDefaultControllerEnqueue(controller, chunk) {
    const stream = controller.stream;
    const readableController = stream.readable.controller;
    if (!ReadableStreamDefaultControllerCanCloseOrEnqueue(readableController))
        throw new TypeErrorCtor("Readable side is not in a state that permits enqueue");
    try {
        ReadableStreamDefaultControllerEnqueue(readableController, chunk);
    } catch (error) {
        TransformStreamErrorWritableAndUnblockWrite(stream, error);
        throw stream.readable.storedError;
    }
    const backpressure = ReadableStreamDefaultControllerHasBackpressure(readableController);
    if (backpressure !== stream.backpressure) TransformStreamSetBackpressure(stream, true);
}

function TransformStreamDefaultControllerError(controller, e) { TransformStreamError(controller.stream, e); }

function TransformStreamDefaultControllerPerformTransform(controller, chunk) {
    const transformPromise = controller.transformAlgorithm(chunk);
    return then(transformPromise, undefined, (r) => {
        TransformStreamError(controller.stream, r);
        throw r;
    });
}

function TransformStreamDefaultControllerTerminate(controller) {
    const stream = controller.stream;
    ReadableStreamDefaultControllerClose(stream.readable.controller);
    TransformStreamErrorWritableAndUnblockWrite(stream, new TypeErrorCtor("TransformStream terminated"));
}

function TransformStreamDefaultSinkWriteAlgorithm(stream, chunk) {
    const controller = stream.controller;
    if (stream.backpressure) {
        return then(stream.backpressureChangePromise.promise, () => {
            const writable = stream.writable;
            if (writable.state === "erroring") throw writable.storedError;
            return TransformStreamDefaultControllerPerformTransform(controller, chunk);
        });
    }
    return TransformStreamDefaultControllerPerformTransform(controller, chunk);
}

function TransformStreamDefaultSinkAbortAlgorithm(stream, reason) {
    const controller = stream.controller;
    if (controller.finishPromise !== undefined) return controller.finishPromise.promise;
    const readable = stream.readable;
    controller.finishPromise = new PromiseRecord();
    const cancelPromise = controller.cancelAlgorithm(reason);
    TransformStreamDefaultControllerClearAlgorithms(controller);
    upon(cancelPromise, () => {
        if (readable.state === "errored") {
            controller.finishPromise.reject(readable.storedError);
        } else {
            ReadableStreamDefaultControllerError(readable.controller, reason);
            controller.finishPromise.resolve(undefined);
        }
    }, (r) => {
        ReadableStreamDefaultControllerError(readable.controller, r);
        controller.finishPromise.reject(r);
    });
    return controller.finishPromise.promise;
}

function TransformStreamDefaultSinkCloseAlgorithm(stream) {
    const controller = stream.controller;
    if (controller.finishPromise !== undefined) return controller.finishPromise.promise;
    const readable = stream.readable;
    controller.finishPromise = new PromiseRecord();
    const flushPromise = controller.flushAlgorithm();
    TransformStreamDefaultControllerClearAlgorithms(controller);
    upon(flushPromise, () => {
        if (readable.state === "errored") {
            controller.finishPromise.reject(readable.storedError);
        } else {
            ReadableStreamDefaultControllerClose(readable.controller);
            controller.finishPromise.resolve(undefined);
        }
    }, (r) => {
        ReadableStreamDefaultControllerError(readable.controller, r);
        controller.finishPromise.reject(r);
    });
    return controller.finishPromise.promise;
}

function TransformStreamDefaultSourceCancelAlgorithm(stream, reason) {
    const controller = stream.controller;
    if (controller.finishPromise !== undefined) return controller.finishPromise.promise;
    const writable = stream.writable;
    controller.finishPromise = new PromiseRecord();
    const cancelPromise = controller.cancelAlgorithm(reason);
    TransformStreamDefaultControllerClearAlgorithms(controller);
    upon(cancelPromise, () => {
        if (writable.state === "errored") {
            controller.finishPromise.reject(writable.storedError);
        } else {
            WritableStreamDefaultControllerErrorIfNeeded(writable.controller, reason);
            TransformStreamUnblockWrite(stream);
            controller.finishPromise.resolve(undefined);
        }
    }, (r) => {
        WritableStreamDefaultControllerErrorIfNeeded(writable.controller, r);
        TransformStreamUnblockWrite(stream);
        controller.finishPromise.reject(r);
    });
    return controller.finishPromise.promise;
}

function TransformStreamDefaultSourcePullAlgorithm(stream) {
    TransformStreamSetBackpressure(stream, false);
    return stream.backpressureChangePromise.promise;
}

// A transform stream whose algorithms come from this script or native code rather than from
// a transformer object.
function CreateTransformStream(transformAlgorithm, flushAlgorithm, cancelAlgorithm, writableHighWaterMark = 1, readableHighWaterMark = 0) {
    const stream = newTransformStreamRecord();
    stream.facade = makeTransformFacade(stream);
    const startPromise = PromiseRecord.resolved(undefined);
    InitializeTransformStream(stream, startPromise.promise, writableHighWaterMark, () => 1, readableHighWaterMark, () => 1);
    const controller = newTransformControllerRecord();
    SetUpTransformStreamDefaultController(stream, controller, (chunk) => transformAlgorithm(controller, chunk),
        () => flushAlgorithm(controller), cancelAlgorithm);
    return stream;
}
