// A Float32Array over `length` floats at an address of a WebAssembly memory,
// kept from block to block: it is made again only when the address or the
// length changed, or the memory grew (growing gives the memory a new buffer
// and leaves the old one's views empty). The audio thread takes its views
// through these, so a block makes none.
export class FloatView {
  constructor(memory) {
    this.memory = memory;
    this.buffer = null;
    this.address = -1;
    this.length = -1;
    this.view = null;
  }

  at(address, length) {
    const buffer = this.memory.buffer;
    if (buffer !== this.buffer || address !== this.address || length !== this.length) {
      this.view = new Float32Array(buffer, address, length);
      this.buffer = buffer;
      this.address = address;
      this.length = length;
    }
    return this.view;
  }
}
