// Streams script, part three: teeing of default streams, async iteration over a ReadableStream
// and ReadableStream.from over sync and async iterables.

// ---- tee
function ReadableStreamTee(stream, cloneForBranch2) {
    if (stream.controller.kind === "byte") return ReadableByteStreamTee(stream);
    return ReadableStreamDefaultTee(stream, cloneForBranch2);
}

function ReadableStreamDefaultTee(stream, cloneForBranch2) {
    const reader = AcquireReadableStreamDefaultReader(stream);
    let reading = false, readAgain = false, canceled1 = false, canceled2 = false;
    let reason1, reason2, branch1, branch2;
    const cancelPromise = new PromiseRecord();
    const pullAlgorithm = () => {
        if (reading) {
            readAgain = true;
            return promiseResolvedWith(undefined);
        }
        reading = true;
        ReadableStreamDefaultReaderRead(reader, {
            chunkSteps: (chunk) => {
                // A microtask, so that a synchronous error from the source shows before the
                // chunk does.
                queueMicrotaskInternal(() => {
                    readAgain = false;
                    const chunk1 = chunk;
                    let chunk2 = chunk;
                    if (!canceled2 && cloneForBranch2) {
                        try {
                            chunk2 = registry.clone.clone(chunk2);
                        } catch (cloneError) {
                            ReadableStreamDefaultControllerError(branch1.controller, cloneError);
                            ReadableStreamDefaultControllerError(branch2.controller, cloneError);
                            cancelPromise.resolve(ReadableStreamCancel(stream, cloneError));
                            return;
                        }
                    }
                    if (!canceled1) ReadableStreamDefaultControllerEnqueue(branch1.controller, chunk1);
                    if (!canceled2) ReadableStreamDefaultControllerEnqueue(branch2.controller, chunk2);
                    reading = false;
                    if (readAgain) pullAlgorithm();
                });
            },
            closeSteps: () => {
                reading = false;
                if (!canceled1) ReadableStreamDefaultControllerClose(branch1.controller);
                if (!canceled2) ReadableStreamDefaultControllerClose(branch2.controller);
                if (!canceled1 || !canceled2) cancelPromise.resolve(undefined);
            },
            errorSteps: () => { reading = false; },
        });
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
    branch1 = CreateReadableStream(startAlgorithm, pullAlgorithm, cancel1Algorithm);
    branch2 = CreateReadableStream(startAlgorithm, pullAlgorithm, cancel2Algorithm);
    upon(reader.closedPromise.promise, undefined, (r) => {
        ReadableStreamDefaultControllerError(branch1.controller, r);
        ReadableStreamDefaultControllerError(branch2.controller, r);
        if (!canceled1 || !canceled2) cancelPromise.resolve(undefined);
    });
    return [branch1, branch2];
}

// ---- async iteration
const END_OF_ITERATION = ObjectFreeze(ObjectCreate(null));
let isStreamIterator;
class ReadableStreamAsyncIterator {
    #state;
    constructor(state) { this.#state = state; }
    next() {
        if (!isStreamIterator(this)) return promiseRejectedWith(illegalInvocation());
        const state = this.#state;
        const nextSteps = () => {
            if (state.isFinished) return promiseResolvedWith({ value: undefined, done: true });
            return then(streamIteratorNext(state), (next) => {
                state.ongoingPromise = undefined;
                if (next === END_OF_ITERATION) {
                    state.isFinished = true;
                    return { value: undefined, done: true };
                }
                return { value: next, done: false };
            }, (reason) => {
                state.ongoingPromise = undefined;
                state.isFinished = true;
                throw reason;
            });
        };
        state.ongoingPromise = state.ongoingPromise !== undefined ? then(state.ongoingPromise, nextSteps, nextSteps) : nextSteps();
        return state.ongoingPromise;
    }
    return(value = undefined) {
        if (!isStreamIterator(this)) return promiseRejectedWith(illegalInvocation());
        const state = this.#state;
        const returnSteps = () => {
            if (state.isFinished) return promiseResolvedWith({ value, done: true });
            state.isFinished = true;
            return streamIteratorReturn(state, value);
        };
        state.ongoingPromise = state.ongoingPromise !== undefined ? then(state.ongoingPromise, returnSteps, returnSteps) : returnSteps();
        return then(state.ongoingPromise, () => ({ value, done: true }));
    }
    static {
        isStreamIterator = (value) => isObject(value) && #state in value;
    }
}
const ReadableStreamAsyncIteratorPrototype = ReadableStreamAsyncIterator.prototype;
Object.setPrototypeOf(ReadableStreamAsyncIteratorPrototype, AsyncIteratorPrototype);
delete ReadableStreamAsyncIteratorPrototype.constructor;
for (const key of ["next", "return"]) {
    const descriptor = getOwnPropertyDescriptor(ReadableStreamAsyncIteratorPrototype, key);
    descriptor.enumerable = true;
    defineProperty(ReadableStreamAsyncIteratorPrototype, key, descriptor);
}
defineProperty(ReadableStreamAsyncIteratorPrototype, Symbol.toStringTag, { value: "ReadableStream AsyncIterator", configurable: true });

function createAsyncIterator(reader, preventCancel) {
    return new ReadableStreamAsyncIterator({ reader, preventCancel, ongoingPromise: undefined, isFinished: false });
}

function streamIteratorNext(state) {
    const reader = state.reader;
    if (reader.stream === undefined) return promiseRejectedWith(new TypeErrorCtor("The iterator's reader was released"));
    const promise = new PromiseRecord();
    ReadableStreamDefaultReaderRead(reader, {
        chunkSteps: (chunk) => promise.resolve(chunk),
        closeSteps: () => {
            ReadableStreamDefaultReaderRelease(reader);
            promise.resolve(END_OF_ITERATION);
        },
        errorSteps: (e) => {
            ReadableStreamDefaultReaderRelease(reader);
            promise.reject(e);
        },
    });
    return promise.promise;
}

function streamIteratorReturn(state, arg) {
    const reader = state.reader;
    if (reader.stream === undefined) return promiseResolvedWith(undefined);
    if (!state.preventCancel) {
        const result = ReadableStreamReaderGenericCancel(reader, arg);
        ReadableStreamDefaultReaderRelease(reader);
        return result;
    }
    ReadableStreamDefaultReaderRelease(reader);
    return promiseResolvedWith(undefined);
}

// ---- ReadableStream.from
function GetMethod(value, key) {
    const method = value[key];
    if (method === undefined || method === null) return undefined;
    if (typeof method !== "function") throw new TypeErrorCtor(StringCtor(key.description ?? key) + " is not a function");
    return method;
}

function GetIteratorFromMethod(value, method) {
    const iterator = ReflectApply(method, value, []);
    if (!isObject(iterator)) throw new TypeErrorCtor("The iterator method did not return an object");
    return { iterator, nextMethod: iterator.next };
}

function AsyncFromSyncIteratorContinuation(result, syncRecord, closeOnRejection) {
    const done = !!result.done;
    let valueWrapper;
    try {
        valueWrapper = promiseResolvedWith(result.value);
    } catch (error) {
        if (!done && closeOnRejection) closeSyncIterator(syncRecord);
        return promiseRejectedWith(error);
    }
    const onRejected = done || !closeOnRejection ? undefined : (error) => { closeSyncIterator(syncRecord); throw error; };
    return then(valueWrapper, (value) => ({ value, done }), onRejected);
}

function closeSyncIterator(syncRecord) {
    try {
        const method = GetMethod(syncRecord.iterator, "return");
        if (method !== undefined) ReflectApply(method, syncRecord.iterator, []);
    } catch { }
}

function CreateAsyncFromSyncIterator(syncRecord) {
    const iterator = ObjectCreate(null);
    iterator.next = (...args) => {
        let result;
        try {
            result = ReflectApply(syncRecord.nextMethod, syncRecord.iterator, args);
            if (!isObject(result)) throw new TypeErrorCtor("The iterator result is not an object");
        } catch (error) {
            return promiseRejectedWith(error);
        }
        return AsyncFromSyncIteratorContinuation(result, syncRecord, true);
    };
    iterator.return = (...args) => {
        let result;
        try {
            const method = GetMethod(syncRecord.iterator, "return");
            if (method === undefined) return promiseResolvedWith({ value: args[0], done: true });
            result = ReflectApply(method, syncRecord.iterator, args);
            if (!isObject(result)) throw new TypeErrorCtor("The iterator result is not an object");
        } catch (error) {
            return promiseRejectedWith(error);
        }
        return AsyncFromSyncIteratorContinuation(result, syncRecord, false);
    };
    return { iterator, nextMethod: iterator.next };
}

function GetAsyncIterator(value) {
    const method = GetMethod(value, SymbolAsyncIterator);
    if (method !== undefined) return GetIteratorFromMethod(value, method);
    const syncMethod = GetMethod(value, SymbolIterator);
    if (syncMethod === undefined) throw new TypeErrorCtor("ReadableStream.from: the argument is not iterable");
    return CreateAsyncFromSyncIterator(GetIteratorFromMethod(value, syncMethod));
}

function ReadableStreamFromIterable(asyncIterable) {
    const iteratorRecord = GetAsyncIterator(asyncIterable);
    let stream;
    const startAlgorithm = () => undefined;
    const pullAlgorithm = () => {
        let nextResult;
        try {
            nextResult = ReflectApply(iteratorRecord.nextMethod, iteratorRecord.iterator, []);
        } catch (error) {
            return promiseRejectedWith(error);
        }
        return then(promiseResolvedWith(nextResult), (iterResult) => {
            if (!isObject(iterResult)) throw new TypeErrorCtor("The promise returned by the iterator's next() must fulfill with an object");
            if (iterResult.done) ReadableStreamDefaultControllerClose(stream.controller);
            else ReadableStreamDefaultControllerEnqueue(stream.controller, iterResult.value);
        });
    };
    const cancelAlgorithm = (reason) => {
        const iterator = iteratorRecord.iterator;
        let returnResult;
        try {
            const returnMethod = GetMethod(iterator, "return");
            if (returnMethod === undefined) return promiseResolvedWith(undefined);
            returnResult = ReflectApply(returnMethod, iterator, [reason]);
        } catch (error) {
            return promiseRejectedWith(error);
        }
        return then(promiseResolvedWith(returnResult), (iterResult) => {
            if (!isObject(iterResult)) throw new TypeErrorCtor("The promise returned by the iterator's return() must fulfill with an object");
        });
    };
    stream = CreateReadableStream(startAlgorithm, pullAlgorithm, cancelAlgorithm, 0);
    return stream;
}
