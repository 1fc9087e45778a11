// The timed changes drawn on the patch's length: a lane per pin, a marker
// per change, and the playhead while the patch plays. A marker is a slider:
// dragged, or moved with the arrow keys (10 ms, 100 ms with Shift), it
// edits its change's time in the text.

const SVG = 'http://www.w3.org/2000/svg';
const kLane = 22;
const kLeft = 150;
const kWidth = 720;

function element(name, attributes = {}, parent = null) {
  const made = document.createElementNS(SVG, name);
  for (const [k, v] of Object.entries(attributes)) made.setAttribute(k, String(v));
  if (parent) parent.append(made);
  return made;
}

/** Frames of a change's `at` (frames, or seconds as "1.5s"); null when it is neither. */
export function framesOf(at, rate) {
  if (typeof at === 'number' && Number.isFinite(at)) return at;
  const match = /^\s*(\d+(?:\.\d+)?)\s*s\s*$/.exec(String(at));
  return match ? Math.round(Number(match[1]) * rate) : null;
}

export class TimelineStrip {
  constructor(svg, { edit }) {
    this.svg = svg;
    this.edit = edit;
    this.playhead = null;
  }

  /** `shape`: {rate, length} of the patch as the engine last read it; null hides the strip. */
  render(patch, shape) {
    const focused = this.svg.querySelector('.marker:focus')?.dataset.change;
    this.svg.replaceChildren();
    const changes = Array.isArray(patch.changes) ? patch.changes : [];
    if (!shape || changes.length === 0) {
      this.svg.hidden = true;
      return;
    }
    this.svg.hidden = false;
    const { rate, length } = shape;
    const lanes = [...new Set(changes.map((c) => String(c?.pin ?? '')))];
    const height = lanes.length * kLane + 24;
    this.svg.setAttribute('viewBox', `0 0 ${kLeft + kWidth + 10} ${height}`);
    element('title', {}, this.svg).textContent = 'The timed changes over the patch\'s length';
    const x = (frames) => kLeft + (Math.min(Math.max(frames, 0), length) / length) * kWidth;
    lanes.forEach((pin, lane) => {
      const y = 8 + lane * kLane + kLane / 2;
      element('text', { x: 4, y: y + 4, class: 'lane-name' }, this.svg).textContent = pin;
      element('line', { x1: kLeft, x2: kLeft + kWidth, y1: y, y2: y, class: 'lane' }, this.svg);
    });
    const seconds = length / rate;
    for (let s = 0; s <= seconds + 1e-9; s += seconds > 10 ? 5 : seconds > 4 ? 1 : 0.5) {
      element('text', { x: x(s * rate), y: height - 2, class: 'tick', 'text-anchor': 'middle' }, this.svg)
        .textContent = `${Number(s.toFixed(2))} s`;
    }
    changes.forEach((change, index) => {
      const at = framesOf(change?.at, rate);
      if (at === null) return;
      const y = 8 + lanes.indexOf(String(change?.pin ?? '')) * kLane + kLane / 2;
      const marker = element('circle', {
        cx: x(at), cy: y, r: 7, class: 'marker', tabindex: 0, role: 'slider',
        'aria-label': `change ${index + 1}: ${change.pin} to ${change.value}`,
        'aria-valuemin': 0, 'aria-valuemax': length, 'aria-valuenow': at,
        'aria-valuetext': `${(at / rate).toFixed(3)} s`, 'data-change': index,
      }, this.svg);
      const moveTo = (frames) => this.edit((p) => {
        const clamped = Math.min(Math.max(Math.round(frames), 0), length - 1);
        p.changes[index].at = typeof change.at === 'number' ? clamped : `${(clamped / rate).toFixed(3)}s`;
      });
      marker.addEventListener('keydown', (event) => {
        const step = Math.round(rate * (event.shiftKey ? 0.1 : 0.01));
        const by = { ArrowRight: step, ArrowUp: step, ArrowLeft: -step, ArrowDown: -step }[event.key];
        if (by === undefined) return;
        event.preventDefault();
        moveTo(at + by);
        // The text's edit draws the strip again: the moved marker keeps the focus.
        this.svg.querySelector(`[data-change="${index}"]`)?.focus();
      });
      marker.addEventListener('pointerdown', (event) => {
        event.preventDefault();
        marker.setPointerCapture(event.pointerId);
        const frameAt = (e) => {
          const p = new DOMPoint(e.clientX, e.clientY).matrixTransform(this.svg.getScreenCTM().inverse());
          return ((p.x - kLeft) / kWidth) * length;
        };
        marker.addEventListener('pointermove', (e) => marker.setAttribute('cx', x(frameAt(e))));
        marker.addEventListener('pointerup', (e) => moveTo(frameAt(e)), { once: true });
      });
    });
    this.shape = shape;
    this.playhead = element('line', { x1: kLeft, x2: kLeft, y1: 0, y2: height - 14, class: 'playhead' }, this.svg);
    this.playhead.style.display = 'none';
    if (focused !== undefined) this.svg.querySelector(`[data-change="${focused}"]`)?.focus();
  }

  /** The playhead at patch frame `position`; null hides it. */
  play(position) {
    if (!this.playhead || !this.shape) return;
    if (position === null) {
      this.playhead.style.display = 'none';
      return;
    }
    const px = kLeft + (Math.min(position, this.shape.length) / this.shape.length) * kWidth;
    this.playhead.style.display = '';
    this.playhead.setAttribute('x1', px);
    this.playhead.setAttribute('x2', px);
  }
}
