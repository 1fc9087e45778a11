// The patch as the page holds it: its JSON text, the one model every view
// draws from and edits through. An edit is a change of the text; undo and
// redo step through the texts it has had.

const kMostSteps = 200;

export class PatchDocument extends EventTarget {
  constructor(text = '') {
    super();
    this.current = text;
    this.past = [];
    this.future = [];
  }

  get text() { return this.current; }

  /** The patch as an object, or {error} when the text is not JSON (the
   *  engine's reader says where; this only tells the views to wait). An
   *  empty text is an empty patch. */
  parse() {
    if (this.current.trim() === '') return { patch: {} };
    try {
      const patch = JSON.parse(this.current);
      if (patch === null || typeof patch !== 'object' || Array.isArray(patch)) {
        return { error: 'a patch is a JSON object' };
      }
      return { patch };
    } catch (error) {
      return { error: error.message };
    }
  }

  /** A new text (typed, loaded, or an edit's); `coalesce` merges it with the
   *  step before, as typing does. */
  replace(text, { origin = 'edit', coalesce = false, record = true } = {}) {
    if (text === this.current) return;
    if (record && !(coalesce && this.lastOrigin === origin && origin === 'typing')) {
      this.past.push(this.current);
      if (this.past.length > kMostSteps) this.past.shift();
      this.future = [];
    }
    this.lastOrigin = origin;
    this.current = text;
    this.dispatchEvent(new CustomEvent('change', { detail: { origin } }));
  }

  /** `mutate(patch)` changes the parsed patch; the text becomes it, indented. */
  edit(mutate) {
    const { patch, error } = this.parse();
    if (error) throw new Error(`the patch text is not JSON yet: ${error}`);
    mutate(patch);
    this.replace(`${JSON.stringify(patch, null, 2)}\n`, { origin: 'edit' });
  }

  get canUndo() { return this.past.length > 0; }
  get canRedo() { return this.future.length > 0; }

  undo() {
    if (!this.canUndo) return;
    this.future.push(this.current);
    this.current = this.past.pop();
    this.lastOrigin = 'undo';
    this.dispatchEvent(new CustomEvent('change', { detail: { origin: 'undo' } }));
  }

  redo() {
    if (!this.canRedo) return;
    this.past.push(this.current);
    this.current = this.future.pop();
    this.lastOrigin = 'redo';
    this.dispatchEvent(new CustomEvent('change', { detail: { origin: 'redo' } }));
  }
}
