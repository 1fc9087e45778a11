// The page's side of patch-worker.mjs: one task in a Worker made for it,
// watched. The Worker tells which library call it is entering; when it says
// nothing for `silence` seconds (a call that does not return), or the whole
// task outlasts `limit` seconds, or the page cancels, the Worker is ended
// and the task fails with a WorkerStopped that says what it was in. The
// page's thread waits on nothing but messages, so it stays usable whatever
// a library does.

/** A task ended by the page: `entering` is the call the Worker was in, when
 *  it had said ({instance, module, call}; instance -1 for a library being
 *  met or described); `why` 'silence' (a call did not return), 'limit' (the
 *  task lasted too long) or 'cancelled'; `seconds` the limit it passed;
 *  `progress` the last frame a render said it had reached (null: none). */
export class WorkerStopped extends Error {
  constructor(why, seconds, entering, progress) {
    super(why === 'cancelled' ? 'cancelled' : `did not ${why === 'silence' ? 'return' : 'finish'} within ${seconds} s`);
    this.name = 'WorkerStopped';
    this.why = why;
    this.seconds = seconds;
    this.entering = entering;
    this.progress = progress;
  }
}

/** The task failed in the Worker: `libraryFault` 'trap' when a library
 *  trapped (the message names it and the call), 'fault' when it handed over
 *  what cannot be read or outgrew its memory (the message names it), false
 *  otherwise. */
export class WorkerFailed extends Error {
  constructor(message, entering, libraryFault) {
    super(message);
    this.name = 'WorkerFailed';
    this.entering = entering;
    this.libraryFault = libraryFault;
  }
}

/** How often the page looks whether the Worker has gone quiet, in ms. */
const kLookEvery = 100;

/** Runs `request` (see patch-worker.mjs). Returns {done, cancel}: `done`
 *  resolves with the task's result; cancel() ends it at once. */
export function runTask(request, { silence, limit = Infinity, onProgress = null }) {
  const worker = new Worker(new URL('./patch-worker.mjs', import.meta.url), { type: 'module' });
  const started = performance.now();
  let heard = started;
  let entering = null;
  let progress = null;
  let finish = null;
  const done = new Promise((resolve, reject) => {
    finish = (error, result) => {
      clearInterval(timer);
      worker.terminate();
      finish = () => {};
      if (error) reject(error); else resolve(result);
    };
  });
  const stopped = (why, seconds) => finish(new WorkerStopped(why, seconds, entering, progress));
  const timer = setInterval(() => {
    const now = performance.now();
    if (now - heard > 1000 * silence) stopped('silence', silence);
    else if (now - started > 1000 * limit) stopped('limit', limit);
  }, kLookEvery);
  worker.onmessage = ({ data }) => {
    heard = performance.now();
    if (data.entering) entering = data.entering;
    else if (data.progress !== undefined) {
      entering = null;  // every call announced so far has returned
      progress = data.progress;
      if (onProgress) onProgress(data.progress);
    } else if (data.error !== undefined) finish(new WorkerFailed(data.error, entering, data.libraryFault));
    else finish(null, data.result);
  };
  worker.onerror = (event) => {
    event.preventDefault();
    finish(new WorkerFailed(event.message || 'the worker could not start', entering, false));
  };
  worker.postMessage(request);
  return { done, cancel: () => stopped('cancelled', null) };
}
