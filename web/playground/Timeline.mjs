// The patch's timed changes as an editable table, in the order the file
// lists them: when (frames, or seconds as "1.5s"), which pin, what value.
// Each cell edits the text; the engine's reader judges what was typed.

const asWritten = (text) => (/^-?\d+(\.\d+)?$/.test(text.trim()) ? Number(text) : text.trim());

export class Timeline {
  constructor(table, addButton, { edit }) {
    this.table = table;
    this.edit = edit;
    addButton.addEventListener('click', () => this.edit((patch) => {
      patch.changes = Array.isArray(patch.changes) ? patch.changes : [];
      patch.changes.push({ at: '0s', pin: this.pins[0] ?? '', value: 0 });
    }));
    this.pins = [];
  }

  /** `pins`: every "instance.Pin" a change may name. */
  render(patch, pins) {
    this.pins = pins;
    const body = this.table.tBodies[0];
    body.replaceChildren();
    const changes = Array.isArray(patch.changes) ? patch.changes : [];
    changes.forEach((change, index) => {
      const row = body.insertRow();
      const cell = (field, make) => {
        const td = row.insertCell();
        const input = make();
        input.setAttribute('aria-label', `change ${index + 1}: ${field}`);
        input.dataset.field = field;
        input.addEventListener('change', () => this.edit((p) => {
          p.changes[index][field] = field === 'pin' ? input.value : asWritten(input.value);
        }));
        td.append(input);
      };
      cell('at', () => Object.assign(document.createElement('input'), { value: String(change?.at ?? ''), size: 7 }));
      cell('pin', () => {
        const select = document.createElement('select');
        const options = pins.includes(change?.pin) ? pins : [String(change?.pin ?? ''), ...pins];
        for (const pin of options) select.append(new Option(pin, pin));
        select.value = String(change?.pin ?? '');
        return select;
      });
      cell('value', () => Object.assign(document.createElement('input'), { value: String(change?.value ?? ''), size: 7 }));
      const remove = Object.assign(document.createElement('button'), { type: 'button', textContent: 'Remove' });
      remove.setAttribute('aria-label', `remove change ${index + 1}`);
      remove.addEventListener('click', () => this.edit((p) => {
        p.changes.splice(index, 1);
        if (p.changes.length === 0) delete p.changes;
      }));
      row.insertCell().append(remove);
    });
    this.table.hidden = changes.length === 0;
  }
}
