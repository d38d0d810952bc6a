// Streams script, last part: piping, the hooks that native code and the other modules use
// (through the registry), and the globals.

// ---- piping
function ReadableStreamPipeTo(source, dest, preventClose, preventAbort, preventCancel, signal) {
    const reader = AcquireReadableStreamDefaultReader(source);
    const writer = AcquireWritableStreamDefaultWriter(dest);
    source.disturbed = true;
    let shuttingDown = false;
    let currentWrite = promiseResolvedWith(undefined);
    const promise = new PromiseRecord();
    let abortAlgorithm;

    if (signal !== undefined) {
        abortAlgorithm = () => {
            const error = ReflectApply(abortSignalReason, signal, []);
            const actions = [];
            if (!preventAbort) actions[actions.length] = () => dest.state === "writable" ? WritableStreamAbort(dest, error) : promiseResolvedWith(undefined);
            if (!preventCancel) actions[actions.length] = () => source.state === "readable" ? ReadableStreamCancel(source, error) : promiseResolvedWith(undefined);
            shutdownWithAnAction(() => {
                const promises = [];
                for (let i = 0; i < actions.length; i++) promises[i] = actions[i]();
                return waitForAll(promises);
            }, true, error);
        };
        if (ReflectApply(abortSignalAborted, signal, [])) {
            abortAlgorithm();
            return promise.promise;
        }
        ReflectApply(addEventListener, signal, ["abort", abortAlgorithm]);
    }

    // Every step waits for the writer to be ready, reads one chunk and starts writing it; the
    // write is not awaited, so that chunks flow while the sink works, up to its high-water mark.
    function pipeStep() {
        if (shuttingDown) return promiseResolvedWith(true);
        return then(writer.readyPromise.promise, () => {
            const read = new PromiseRecord();
            ReadableStreamDefaultReaderRead(reader, {
                chunkSteps: (chunk) => {
                    currentWrite = then(WritableStreamDefaultWriterWrite(writer, chunk), undefined, noop);
                    read.resolve(false);
                },
                closeSteps: () => read.resolve(true),
                errorSteps: (e) => read.reject(e),
            });
            return read.promise;
        });
    }
    function pipeLoop() {
        return new PromiseCtor((resolveLoop, rejectLoop) => {
            const next = (done) => {
                if (done) resolveLoop();
                else then(pipeStep(), next, rejectLoop);
            };
            next(false);
        });
    }

    function waitForWritesToFinish() {
        const oldCurrentWrite = currentWrite;
        return then(currentWrite, () => oldCurrentWrite !== currentWrite ? waitForWritesToFinish() : undefined);
    }
    function isOrBecomesErrored(stream, closedPromise, action) {
        if (stream.state === "errored") action(stream.storedError);
        else upon(closedPromise, undefined, action);
    }
    function isOrBecomesClosed(stream, closedPromise, action) {
        if (stream.state === "closed") action();
        else upon(closedPromise, action, undefined);
    }
    function finalize(isError, error) {
        WritableStreamDefaultWriterRelease(writer);
        ReadableStreamDefaultReaderRelease(reader);
        if (signal !== undefined) ReflectApply(removeEventListener, signal, ["abort", abortAlgorithm]);
        if (isError) promise.reject(error);
        else promise.resolve(undefined);
    }
    function shutdownWithAnAction(action, originalIsError, originalError) {
        if (shuttingDown) return;
        shuttingDown = true;
        const doTheRest = () => {
            upon(action(), () => finalize(originalIsError, originalError), (newError) => finalize(true, newError));
        };
        if (dest.state === "writable" && !WritableStreamCloseQueuedOrInFlight(dest)) upon(waitForWritesToFinish(), doTheRest);
        else doTheRest();
    }
    function shutdown(isError, error) {
        if (shuttingDown) return;
        shuttingDown = true;
        if (dest.state === "writable" && !WritableStreamCloseQueuedOrInFlight(dest))
            upon(waitForWritesToFinish(), () => finalize(isError, error));
        else finalize(isError, error);
    }

    // Errors travel forward (to the destination) and backward (to the source); so does closing.
    isOrBecomesErrored(source, reader.closedPromise.promise, (storedError) => {
        if (!preventAbort) shutdownWithAnAction(() => WritableStreamAbort(dest, storedError), true, storedError);
        else shutdown(true, storedError);
    });
    isOrBecomesErrored(dest, writer.closedPromise.promise, (storedError) => {
        if (!preventCancel) shutdownWithAnAction(() => ReadableStreamCancel(source, storedError), true, storedError);
        else shutdown(true, storedError);
    });
    isOrBecomesClosed(source, reader.closedPromise.promise, () => {
        if (!preventClose) shutdownWithAnAction(() => WritableStreamDefaultWriterCloseWithErrorPropagation(writer));
        else shutdown();
    });
    if (WritableStreamCloseQueuedOrInFlight(dest) || dest.state === "closed") {
        const destClosed = new TypeErrorCtor("the destination writable stream closed before all data could be piped to it");
        if (!preventCancel) shutdownWithAnAction(() => ReadableStreamCancel(source, destClosed), true, destClosed);
        else shutdown(true, destClosed);
    }
    markHandled(pipeLoop());
    return promise.promise;
}

function waitForAll(promises) {
    return new PromiseCtor((resolve, reject) => {
        let remaining = promises.length;
        if (remaining === 0) {
            resolve(undefined);
            return;
        }
        for (let i = 0; i < promises.length; i++) {
            then(promises[i], () => {
                if (--remaining === 0) resolve(undefined);
            }, reject);
        }
    });
}

// ---- what other modules and native code use
const BLOB_CHUNK_SIZE = 65536;

// A byte stream over bytes that never change (a Blob's): each pull hands out a copy of the next
// slice, or fills the reader's own buffer.
function streamOfBytes(bytes) {
    let offset = 0;
    const pullAlgorithm = () => {
        const controller = stream.controller;
        const remaining = bytes.length - offset;
        if (remaining === 0) {
            ReadableByteStreamControllerClose(controller);
            if (controller.pendingPullIntos.length > 0) ReadableByteStreamControllerRespond(controller, 0);
            return promiseResolvedWith(undefined);
        }
        const request = ReadableByteStreamControllerGetBYOBRequest(controller);
        if (request !== null) {
            const view = request.view;
            const count = MathMin(remaining, ReflectApply(typedArrayLength, view, []));
            ReflectApply(typedArraySet, view, [new Uint8ArrayCtor(bytes.buffer, bytes.byteOffset + offset, count)]);
            offset += count;
            ReadableByteStreamControllerRespond(controller, count);
        } else {
            const count = MathMin(remaining, BLOB_CHUNK_SIZE);
            const chunk = new Uint8ArrayCtor(count);
            ReflectApply(typedArraySet, chunk, [new Uint8ArrayCtor(bytes.buffer, bytes.byteOffset + offset, count)]);
            offset += count;
            ReadableByteStreamControllerEnqueue(controller, chunk);
        }
        return promiseResolvedWith(undefined);
    };
    const stream = CreateReadableByteStream(() => undefined, pullAlgorithm, () => promiseResolvedWith(undefined));
    return stream.facade;
}

// Chunks that native code can read: ArrayBuffers and views, as a Uint8Array over the same bytes.
function chunkAsBytes(chunk) {
    if (isObject(chunk) && ArrayBufferIsView(chunk))
        return new Uint8ArrayCtor(viewBuffer(chunk), viewByteOffset(chunk), viewByteLength(chunk));
    if (isArrayBuffer(chunk)) return new Uint8ArrayCtor(chunk);
    return undefined;
}

registry.streams = {
    streamOfBytes,
    streamInfo(value) {
        if (!isReadableStream(value)) return undefined;
        const stream = readableOf(value);
        return [IsReadableStreamLocked(stream), stream.disturbed];
    },
    // The tee a body's clone takes: the second branch gets clones of the chunks, so that what
    // one reader does to a chunk never shows through the other.
    teeCloning(value) {
        if (!isReadableStream(value)) throw new TypeErrorCtor("The value is not a ReadableStream");
        const [first, second] = ReadableStreamTee(readableOf(value), true);
        return [first.facade, second.facade];
    },
    // A byte stream fed by native code: `pull()` may return a promise that settles once the
    // producer answered; the controller record goes only to native code.
    nativeByteStream(pull, cancel, highWaterMark) {
        const stream = CreateReadableByteStream(() => undefined, () => promiseCall(pull, undefined, []),
            (reason) => promiseCall(cancel, undefined, [reason]), highWaterMark);
        return { stream: stream.facade, controller: stream.controller };
    },
    enqueue(controller, bytes) {
        if (controller.closeRequested || controller.stream.state !== "readable") return false;
        ReadableByteStreamControllerEnqueue(controller, bytes);
        return true;
    },
    close(controller) {
        if (controller.closeRequested || controller.stream.state !== "readable") return;
        ReadableByteStreamControllerClose(controller);
        if (controller.pendingPullIntos.length > 0) ReadableByteStreamControllerRespond(controller, 0);
    },
    error(controller, reason) { ReadableByteStreamControllerError(controller, reason); },
    desiredSize(controller) { return ReadableByteStreamControllerGetDesiredSize(controller); },
    // Native readers hold a default reader record.
    acquireReader(value) {
        if (!isReadableStream(value)) throw new TypeErrorCtor("The value is not a ReadableStream");
        return AcquireReadableStreamDefaultReader(readableOf(value));
    },
    read(reader) {
        const promise = new PromiseRecord();
        if (reader.stream === undefined) {
            promise.reject(new TypeErrorCtor("This reader has been released"));
            return promise.promise;
        }
        ReadableStreamDefaultReaderRead(reader, {
            chunkSteps: (chunk) => {
                const bytes = chunkAsBytes(chunk);
                if (bytes !== undefined) {
                    promise.resolve(bytes);
                    return;
                }
                const error = new TypeErrorCtor("The stream gave a chunk that is not an ArrayBuffer or ArrayBufferView");
                markHandled(ReadableStreamCancel(reader.stream, error));
                promise.reject(error);
            },
            closeSteps: () => promise.resolve(undefined),
            errorSteps: (e) => promise.reject(e),
        });
        return promise.promise;
    },
    cancel(reader, reason) {
        if (reader.stream !== undefined) markHandled(ReadableStreamReaderGenericCancel(reader, reason));
    },
    release(reader) {
        if (reader.stream !== undefined) ReadableStreamDefaultReaderRelease(reader);
    },
    // A transform whose chunks native code turns into bytes: `transform(bytes)` and `flush()`
    // return a Uint8Array to pass on, or undefined.
    nativeByteTransform(transform, flush) {
        const enqueueResult = (controller, result) => {
            if (result !== undefined) TransformStreamDefaultControllerEnqueue(controller, result);
        };
        const transformAlgorithm = (controller, chunk) => {
            try {
                const bytes = chunkAsBytes(chunk);
                if (bytes === undefined) throw new TypeErrorCtor("This stream takes only ArrayBuffer or ArrayBufferView chunks");
                enqueueResult(controller, transform(bytes));
                return promiseResolvedWith(undefined);
            } catch (error) {
                return promiseRejectedWith(error);
            }
        };
        const flushAlgorithm = (controller) => {
            try {
                enqueueResult(controller, flush());
                return promiseResolvedWith(undefined);
            } catch (error) {
                return promiseRejectedWith(error);
            }
        };
        return CreateTransformStream(transformAlgorithm, flushAlgorithm, () => promiseResolvedWith(undefined)).facade;
    },
};
registry.platformClasses.push(
    { prototype: ReadableStream.prototype, is: isReadableStream },
    { prototype: WritableStream.prototype, is: isWritableStream },
    { prototype: TransformStream.prototype, is: (value) => { try { transformOf(value); return true; } catch { return false; } } });

// ---- globals
defineProperty(ReadableStream.prototype, SymbolAsyncIterator,
    { value: ReadableStream.prototype.values, writable: true, enumerable: false, configurable: true });
exposeGlobal(ReadableStream, "ReadableStream");
exposeGlobal(ReadableStreamDefaultReader, "ReadableStreamDefaultReader");
exposeGlobal(ReadableStreamBYOBReader, "ReadableStreamBYOBReader");
exposeGlobal(ReadableStreamDefaultController, "ReadableStreamDefaultController");
exposeGlobal(ReadableByteStreamController, "ReadableByteStreamController");
exposeGlobal(ReadableStreamBYOBRequest, "ReadableStreamBYOBRequest");
exposeGlobal(WritableStream, "WritableStream");
exposeGlobal(WritableStreamDefaultWriter, "WritableStreamDefaultWriter");
exposeGlobal(WritableStreamDefaultController, "WritableStreamDefaultController");
exposeGlobal(TransformStream, "TransformStream");
exposeGlobal(TransformStreamDefaultController, "TransformStreamDefaultController");
exposeGlobal(ByteLengthQueuingStrategy, "ByteLengthQueuingStrategy");
exposeGlobal(CountQueuingStrategy, "CountQueuingStrategy");
