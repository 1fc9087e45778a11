// The patch view: a picture of the patch's JSON, drawn again from it after
// every change (a box for each instance with its audio pins, an SVG path for
// each cable), never a model of its own. Dragging from an output to an input
// lays a cable; dragging a cable's input end moves it, or, dropped on
// nothing, removes it; a focused cable is removed with Delete. Each gesture
// is an edit of the text, handed to `edit` (PatchDocument.edit).
import { PinDatatype, PinDirection } from '../module-host/ModuleHost.mjs';

const SVG = 'http://www.w3.org/2000/svg';
const kBoxWidth = 270;
const kRow = 22;
const kHead = 30;
const kColumnGap = 90;
const kRowGap = 24;

const key = (text) => String(text ?? '').trim().toLowerCase();

/** `instance.pin` as the patch names it: case and outer spaces do not matter. */
export function samePin(a, b) {
  const [ia, ...pa] = String(a ?? '').split('.');
  const [ib, ...pb] = String(b ?? '').split('.');
  return ia === ib && key(pa.join('.')) === key(pb.join('.'));
}

function element(name, attributes = {}, parent = null) {
  const made = document.createElementNS(SVG, name);
  for (const [k, v] of Object.entries(attributes)) made.setAttribute(k, String(v));
  if (parent) parent.append(made);
  return made;
}

/** Columns by cable depth (an instance right of every instance feeding it;
 *  a loop's way back ignored), rows in file order. */
function layout(names, cables) {
  const depth = new Map(names.map((n) => [n, 0]));
  for (let pass = 0; pass < names.length; ++pass) {
    let moved = false;
    for (const cable of cables) {
      const from = String(cable?.from ?? '').split('.')[0];
      const to = String(cable?.to ?? '').split('.')[0];
      if (!depth.has(from) || !depth.has(to) || from === to) continue;
      if (names.indexOf(from) > names.indexOf(to) && depth.get(from) >= depth.get(to)) continue;  // the way back
      if (depth.get(to) <= depth.get(from)) { depth.set(to, depth.get(from) + 1); moved = true; }
    }
    if (!moved) break;
  }
  return depth;
}

export class PatchView {
  /** `svg`: the <svg> to draw in; `pinTables`: module -> pins; `edit(mutate)`. */
  constructor(svg, pinTables, edit) {
    this.svg = svg;
    this.pinTables = pinTables;
    this.edit = edit;
    this.pins = new Map();  // "instance.Pin" -> {x, y, kind}
    svg.addEventListener('pointermove', (event) => this.dragMove(event));
    svg.addEventListener('pointerup', (event) => this.dragEnd(event));
    svg.addEventListener('pointercancel', () => this.dragCancel());
  }

  render(patch) {
    this.patch = patch;
    const names = Object.keys(patch.instances ?? {});
    const cables = Array.isArray(patch.cables) ? patch.cables : [];
    const depth = layout(names, cables);
    const columns = new Map();
    this.svg.replaceChildren();
    this.pins.clear();
    element('title', {}, this.svg).textContent = 'The patch: instances and their cables';
    // The cables beneath the boxes, so that a pin is always under the pointer.
    const wires = element('g', { class: 'cables' }, this.svg);
    const boxes = element('g', {}, this.svg);
    let width = 0;
    let height = 0;
    for (const name of names) {
      const instance = patch.instances[name] ?? {};
      const pins = (this.pinTables[instance.module] ?? []).filter((p) => p.datatype === PinDatatype.Audio);
      const inputs = pins.filter((p) => p.direction !== PinDirection.Out);
      const outputs = pins.filter((p) => p.direction === PinDirection.Out);
      const column = depth.get(name);
      const x = 10 + column * (kBoxWidth + kColumnGap);
      const y = 10 + (columns.get(column) ?? 0);
      const h = kHead + Math.max(inputs.length, outputs.length, 1) * kRow + 6;
      columns.set(column, y - 10 + h + kRowGap);
      width = Math.max(width, x + kBoxWidth + 10);
      height = Math.max(height, y + h + 10);
      const box = element('g', { class: 'instance', 'data-instance': name }, boxes);
      element('rect', { x, y, width: kBoxWidth, height: h, rx: 6 }, box);
      element('text', { x: x + 10, y: y + 20, class: 'instance-name' }, box).textContent =
        `${name} · ${instance.module ?? '?'}`;
      const sourced = instance.inputs ?? {};
      inputs.forEach((pin, i) => {
        const id = `${name}.${pin.name.trim()}`;
        const py = y + kHead + i * kRow + kRow / 2;
        this.pins.set(id, { x, y: py, kind: 'in' });
        const circle = element('circle', { cx: x, cy: py, r: 6, class: 'pin in', 'data-pin': id }, box);
        circle.addEventListener('pointerdown', (event) => this.dragFromInput(event, id));
        const given = Object.entries(sourced).find(([k]) => key(k) === key(pin.name));
        const source = given ? String(typeof given[1] === 'object' ? given[1]?.file ?? '…' : given[1]) : '';
        element('text', { x: x + 12, y: py + 4, class: 'pin-name' }, box).textContent =
          pin.name.trim() + (given ? ` = ${source.length > 10 ? `${source.slice(0, 9)}…` : source}` : '');
      });
      outputs.forEach((pin, i) => {
        const id = `${name}.${pin.name.trim()}`;
        const py = y + kHead + i * kRow + kRow / 2;
        this.pins.set(id, { x: x + kBoxWidth, y: py, kind: 'out' });
        const circle = element('circle', { cx: x + kBoxWidth, cy: py, r: 6, class: 'pin out', 'data-pin': id }, box);
        circle.addEventListener('pointerdown', (event) => this.dragFromOutput(event, id));
        element('text', { x: x + kBoxWidth - 12, y: py + 4, class: 'pin-name', 'text-anchor': 'end' }, box)
          .textContent = pin.name.trim();
      });
    }
    cables.forEach((cable, index) => {
      const from = this.find(cable?.from);
      const to = this.find(cable?.to);
      if (!from || !to) return;
      const path = element('path', { d: this.curve(from, to), class: 'cable', tabindex: 0, role: 'button',
                                     'data-cable': index,
                                     'aria-label': `cable from ${cable.from} to ${cable.to}: Delete removes it` }, wires);
      path.addEventListener('keydown', (event) => {
        if (event.key === 'Delete' || event.key === 'Backspace') {
          event.preventDefault();
          this.removeCable(index);
        }
      });
    });
    this.svg.setAttribute('viewBox', `0 0 ${Math.max(width, 300)} ${Math.max(height, 80)}`);
    this.svg.setAttribute('width', Math.max(width, 300));
    this.svg.setAttribute('height', Math.max(height, 80));
  }

  find(pin) {
    for (const [id, place] of this.pins) if (samePin(id, pin)) return place;
    return null;
  }

  curve(a, b) {
    const bend = Math.max(40, Math.abs(b.x - a.x) / 2);
    return `M ${a.x} ${a.y} C ${a.x + bend} ${a.y}, ${b.x - bend} ${b.y}, ${b.x} ${b.y}`;
  }

  point(event) {
    const matrix = this.svg.getScreenCTM().inverse();
    const p = new DOMPoint(event.clientX, event.clientY).matrixTransform(matrix);
    return { x: p.x, y: p.y };
  }

  dragFromOutput(event, id) {
    event.preventDefault();
    this.startDrag(event, id, null);
  }

  /** An input's cable picked up by its end; an input without one starts nothing. */
  dragFromInput(event, id) {
    const index = (Array.isArray(this.patch.cables) ? this.patch.cables : []).findIndex((c) => samePin(c?.to, id));
    if (index < 0) return;
    event.preventDefault();
    this.startDrag(event, this.patch.cables[index].from, index);
  }

  startDrag(event, from, moving) {
    this.svg.setPointerCapture(event.pointerId);
    const start = this.find(from);
    this.drag = { from, moving, start, path: element('path', { class: 'cable dragging', d: '' }, this.svg) };
    this.dragMove(event);
  }

  dragMove(event) {
    if (!this.drag) return;
    this.drag.path.setAttribute('d', this.curve(this.drag.start, this.point(event)));
  }

  /** The input under the pointer, found by place (the pointer is captured). */
  inputAt(event) {
    const p = this.point(event);
    for (const [id, place] of this.pins) {
      if (place.kind === 'in' && Math.hypot(place.x - p.x, place.y - p.y) <= 12) return id;
    }
    return null;
  }

  dragEnd(event) {
    if (!this.drag) return;
    const { from, moving } = this.drag;
    const to = this.inputAt(event);
    this.dragCancel();
    if (to === null) {
      if (moving !== null) this.removeCable(moving);
      return;
    }
    this.edit((patch) => {
      patch.cables = Array.isArray(patch.cables) ? patch.cables : [];
      // An input takes one cable or one source: the new cable replaces either.
      const kept = patch.cables.filter((c, i) => i !== moving && !samePin(c?.to, to));
      kept.push({ from, to });
      patch.cables = kept;
      const [instance, ...pin] = to.split('.');
      const inputs = patch.instances?.[instance]?.inputs;
      if (inputs) {
        for (const k of Object.keys(inputs)) if (key(k) === key(pin.join('.'))) delete inputs[k];
        if (Object.keys(inputs).length === 0) delete patch.instances[instance].inputs;
      }
    });
  }

  dragCancel() {
    if (!this.drag) return;
    this.drag.path.remove();
    this.drag = null;
  }

  removeCable(index) {
    this.edit((patch) => {
      patch.cables.splice(index, 1);
      if (patch.cables.length === 0) delete patch.cables;
    });
  }
}

/** Renames instance `from` to `to` everywhere the patch names it, keeping its place in the file. */
export function renameInstance(patch, from, to) {
  const rename = (pin) => {
    const [instance, ...rest] = String(pin).split('.');
    return instance === from ? [to, ...rest].join('.') : pin;
  };
  patch.instances = Object.fromEntries(Object.entries(patch.instances).map(([k, v]) => [k === from ? to : k, v]));
  const list = (items) => (Array.isArray(items) ? items : []).filter((item) => item && typeof item === 'object');
  for (const cable of list(patch.cables)) { cable.from = rename(cable.from); cable.to = rename(cable.to); }
  for (const change of list(patch.changes)) change.pin = rename(change.pin);
  if (patch.outputs && typeof patch.outputs === 'object') patch.outputs = Object.fromEntries(Object.entries(patch.outputs).map(([k, v]) => [rename(k), v]));
}

/** Removes instance `name` with every cable, change and output that names it. */
export function removeInstance(patch, name) {
  const of = (pin) => String(pin).split('.')[0] === name;
  delete patch.instances[name];
  if (Array.isArray(patch.cables)) patch.cables = patch.cables.filter((c) => !of(c?.from) && !of(c?.to));
  if (Array.isArray(patch.changes)) patch.changes = patch.changes.filter((c) => !of(c?.pin));
  if (patch.outputs && typeof patch.outputs === 'object') patch.outputs = Object.fromEntries(Object.entries(patch.outputs).filter(([k]) => !of(k)));
  for (const item of ['cables', 'changes']) if (patch[item]?.length === 0) delete patch[item];
}
