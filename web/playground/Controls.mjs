// The controls of each instance, drawn from the patch text: a slider with
// its range and unit for a level or a number, a switch for an Off/On pin, a
// list for any other enumeration, a momentary button for Gate and a latch
// for Record; the instance's name and its removal beside them. Every control
// is a form element. Moving one edits the text (`edit`) and, while the patch
// plays, sends the change to the audio thread (`send`) as it happens.
import { PinDatatype, PinDirection } from '../module-host/ModuleHost.mjs';
import { samePin } from './PatchView.mjs';

const floatBits = new Float32Array(1);
const intBits = new Int32Array(floatBits.buffer);
const key = (text) => String(text ?? '').trim().toLowerCase();

/** Ranges and units a pin table cannot say: by module and pin. */
const kRanges = {
  'sampler.max sample ms': { min: 1, max: 10000, step: 1, unit: 'ms' },
};
/** An audio input held at a level: ±1 is ±10 V. */
const kLevel = { min: -1, max: 1, step: 0.01 };

const isOffOn = (pin) => pin.datatype === PinDatatype.Enum && pin.items.length === 2 &&
  key(pin.items[0]) === 'off' && key(pin.items[1]) === 'on';
const isGate = (pin) => pin.datatype === PinDatatype.Audio && key(pin.name) === 'gate';
const isRecord = (pin) => pin.datatype === PinDatatype.Audio && key(pin.name) === 'record';

/** The entry of `object` named `name` as the patch matches names. */
function entry(object, name) {
  const found = Object.entries(object ?? {}).find(([k]) => key(k) === key(name));
  return found ? found[1] : undefined;
}
function setEntry(object, name, value) {
  for (const k of Object.keys(object)) if (key(k) === key(name)) delete object[k];
  object[name.trim()] = value;
}

/** The value a setting stands at, as the item index, bit pattern or number the module takes. */
function settingValue(pin, given) {
  if (pin.datatype === PinDatatype.Enum) {
    if (given === undefined) return Number(pin.defaultValue ?? 0);
    if (typeof given === 'number') return given;
    return Math.max(0, pin.items.findIndex((item) => key(item) === key(given)));
  }
  if (pin.datatype === PinDatatype.Bool) {
    if (given === undefined) return Number(pin.defaultValue ?? 0) !== 0 ? 1 : 0;
    return [true, 1, 'on', 'true', '1'].includes(typeof given === 'string' ? key(given) : given) ? 1 : 0;
  }
  return Number(given ?? pin.defaultValue ?? 0);
}

export class Controls {
  constructor(root, { pinTables, edit, send, rename, remove }) {
    Object.assign(this, { root, pinTables, edit, send, rename, remove });
  }

  render(patch, cabled) {
    this.root.replaceChildren();
    Object.entries(patch.instances ?? {}).forEach(([name, instance], index) => {
      const box = document.createElement('fieldset');
      box.append(Object.assign(document.createElement('legend'), { textContent: `${name} (${instance?.module})` }));
      box.append(this.instanceRow(name));
      for (const pin of this.pinTables[instance?.module] ?? []) {
        if (pin.direction === PinDirection.Out) continue;
        const control = this.control(patch, name, index, instance, pin, cabled);
        if (control) box.append(control);
      }
      this.root.append(box);
    });
  }

  instanceRow(name) {
    const row = document.createElement('div');
    row.className = 'row instance-row';
    const label = document.createElement('label');
    const input = Object.assign(document.createElement('input'), { value: name, size: 10, className: 'rename' });
    label.append('Name ', input);
    input.addEventListener('change', () => this.rename(name, input.value.trim(), input));
    const remove = Object.assign(document.createElement('button'), { type: 'button', textContent: `Remove ${name}`,
                                                                     className: 'remove-instance' });
    remove.addEventListener('click', () => this.remove(name));
    row.append(label, remove);
    return row;
  }

  /** The control of one input or setting; null for an input a cable, signal or file feeds. */
  control(patch, name, index, instance, pin, cabled) {
    const pinLabel = pin.name.trim();
    const id = `${name}.${pinLabel}`;
    const label = document.createElement('label');
    label.className = 'control';
    const caption = Object.assign(document.createElement('span'), { textContent: pinLabel });
    label.append(caption, ' ');
    if (pin.datatype === PinDatatype.Audio) {
      const given = entry(instance.inputs, pinLabel);
      if ([...cabled].some((c) => samePin(c, id)) || (given !== undefined && typeof given !== 'number')) return null;
      const level = given ?? Number(pin.defaultValue ?? 0) / 10;
      const level$ = (value) => ({ setLevel: { instance: index, pin: pin.index, level: value } });
      const commit = (value) => this.edit((p) => {
        p.instances[name].inputs = p.instances[name].inputs ?? {};
        setEntry(p.instances[name].inputs, pinLabel, value);
      });
      if (isGate(pin)) {
        // Momentary: high while held, by pointer or by Space or Enter.
        const button = Object.assign(document.createElement('button'), { type: 'button', textContent: 'Gate',
                                                                         className: 'gate' });
        button.setAttribute('aria-pressed', 'false');
        button.dataset.pin = id;
        const hold = (down) => {
          if ((button.getAttribute('aria-pressed') === 'true') === down) return;
          button.setAttribute('aria-pressed', String(down));
          this.send(level$(down ? 1 : 0), id);
        };
        button.addEventListener('pointerdown', (e) => { e.preventDefault(); button.setPointerCapture?.(e.pointerId); hold(true); });
        button.addEventListener('pointerup', () => hold(false));
        button.addEventListener('pointercancel', () => hold(false));
        button.addEventListener('keydown', (e) => { if ((e.key === ' ' || e.key === 'Enter') && !e.repeat) { e.preventDefault(); hold(true); } });
        button.addEventListener('keyup', (e) => { if (e.key === ' ' || e.key === 'Enter') hold(false); });
        button.addEventListener('blur', () => hold(false));
        const wrap = document.createElement('span');
        wrap.className = 'control';
        wrap.append(button);
        return wrap;
      }
      if (isRecord(pin)) {
        // Latch: each press turns it over; the patch keeps where it stands.
        const button = Object.assign(document.createElement('button'), { type: 'button', textContent: 'Record',
                                                                         className: 'record' });
        button.setAttribute('aria-pressed', String(level > 0));
        button.dataset.pin = id;
        button.addEventListener('click', () => {
          const on = button.getAttribute('aria-pressed') !== 'true';
          this.send(level$(on ? 1 : 0), id);
          commit(on ? 1 : 0);
        });
        const wrap = document.createElement('span');
        wrap.className = 'control';
        wrap.append(button);
        return wrap;
      }
      const input = Object.assign(document.createElement('input'), { type: 'range', ...kLevel, value: level });
      const shown = document.createElement('output');
      const show = () => { shown.textContent = `${Number(input.value).toFixed(2)} (${(Number(input.value) * 10).toFixed(1)} V)`; };
      show();
      input.setAttribute('aria-valuetext', shown.textContent);
      input.addEventListener('input', () => {
        show();
        input.setAttribute('aria-valuetext', shown.textContent);
        this.send(level$(Number(input.value)), id);
      });
      input.addEventListener('change', () => { show(); this.send(level$(Number(input.value)), id); commit(Number(input.value)); });
      label.append(input, ' ', shown);
      return label;
    }
    const given = entry(instance.settings, pinLabel);
    const value = settingValue(pin, given);
    const message = (v) => ({ setPin: { instance: index, pin: pin.index, value: v } });
    const commitSetting = (v) => this.edit((p) => {
      p.instances[name].settings = p.instances[name].settings ?? {};
      setEntry(p.instances[name].settings, pinLabel, v);
    });
    let input;
    if (isOffOn(pin) || pin.datatype === PinDatatype.Bool) {
      input = Object.assign(document.createElement('input'), { type: 'checkbox', checked: value === 1 });
      input.setAttribute('role', 'switch');
      input.className = 'switch';
      input.addEventListener('change', () => {
        const v = input.checked ? 1 : 0;
        this.send(message(v), id);
        commitSetting(pin.datatype === PinDatatype.Bool ? (input.checked ? 'on' : 'off') : pin.items[v]);
      });
    } else if (pin.datatype === PinDatatype.Enum) {
      input = document.createElement('select');
      pin.items.forEach((item, i) => input.append(new Option(item, String(i))));
      input.value = String(value);
      input.addEventListener('change', () => {
        this.send(message(Number(input.value)), id);
        commitSetting(pin.items[Number(input.value)]);
      });
    } else {
      const range = kRanges[`${key(instance.module)}.${key(pin.name)}`];
      const float = pin.datatype === PinDatatype.Float;
      const bits = (v) => { floatBits[0] = v; return float ? intBits[0] : Math.trunc(v); };
      if (range) {
        input = Object.assign(document.createElement('input'), { type: 'range', min: range.min, max: range.max,
                                                                 step: range.step, value });
        const shown = Object.assign(document.createElement('output'), { textContent: `${value} ${range.unit}` });
        input.setAttribute('aria-valuetext', shown.textContent);
        input.addEventListener('input', () => {
          shown.textContent = `${input.value} ${range.unit}`;
          input.setAttribute('aria-valuetext', shown.textContent);
        });
        label.append(input, ' ', shown);
      } else {
        input = Object.assign(document.createElement('input'), { type: 'number', step: 'any', value });
        label.append(input);
      }
      input.addEventListener('change', () => {
        this.send(message(bits(Number(input.value))), id);
        commitSetting(Number(input.value));
      });
      return label;
    }
    label.append(input);
    return label;
  }
}
