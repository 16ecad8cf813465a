// A Modbus TCP device for the browser test, on 127.0.0.1: coils and holding registers that the
// test sets (the server polls them) and that the server's commands write (the test reads them).
// Functions 1, 2 (coils), 3, 4 (holding registers), 5, 6, 15 and 16; other functions get the
// exception "illegal function", addresses past the tables "illegal data address".
import net from 'node:net';

const kSize = 100;

export class ModbusPeer {
  constructor() {
    this.coils = new Uint8Array(kSize);
    this.holding = new Uint16Array(kSize);
    this.writes = [];  // {fn, address, values} of every write, in order
    this.server = net.createServer((socket) => this.serve(socket));
    this.sockets = new Set();
  }

  listen() {
    return new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(0, '127.0.0.1', () => resolve(this.server.address().port));
    });
  }

  close() {
    for (const s of this.sockets) s.destroy();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }

  serve(socket) {
    this.sockets.add(socket);
    let buffer = Buffer.alloc(0);
    socket.on('data', (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      while (buffer.length >= 7) {
        const length = buffer.readUInt16BE(4);  // unit id and PDU
        if (length < 2 || length > 254) {
          socket.destroy();
          return;
        }
        if (buffer.length < 6 + length) break;
        const frame = buffer.subarray(0, 6 + length);
        buffer = buffer.subarray(6 + length);
        const pdu = this.answer(frame.subarray(7));
        const head = Buffer.alloc(7);
        frame.copy(head, 0, 0, 4);  // transaction and protocol ids
        head.writeUInt16BE(pdu.length + 1, 4);
        head[6] = frame[6];
        socket.write(Buffer.concat([head, pdu]));
      }
    });
    socket.on('error', () => {});
    socket.on('close', () => this.sockets.delete(socket));
  }

  answer(pdu) {
    const fn = pdu[0];
    const fail = (code) => Buffer.from([fn | 0x80, code]);
    if (pdu.length < 5) return fail(3);
    const address = pdu.readUInt16BE(1);
    const count = pdu.readUInt16BE(3);
    const inRange = (n) => n >= 1 && address + n <= kSize;
    switch (fn) {
      case 1:
      case 2: {
        if (!inRange(count) || count > 2000) return fail(2);
        const bytes = Buffer.alloc(Math.ceil(count / 8));
        for (let i = 0; i < count; ++i) if (this.coils[address + i]) bytes[i >> 3] |= 1 << (i & 7);
        return Buffer.concat([Buffer.from([fn, bytes.length]), bytes]);
      }
      case 3:
      case 4: {
        if (!inRange(count) || count > 125) return fail(2);
        const words = Buffer.alloc(count * 2);
        for (let i = 0; i < count; ++i) words.writeUInt16BE(this.holding[address + i], i * 2);
        return Buffer.concat([Buffer.from([fn, words.length]), words]);
      }
      case 5: {
        if (!inRange(1) || (count !== 0xff00 && count !== 0)) return fail(3);
        this.coils[address] = count === 0xff00 ? 1 : 0;
        this.writes.push({ fn, address, values: [this.coils[address]] });
        return Buffer.from(pdu.subarray(0, 5));
      }
      case 6: {
        if (!inRange(1)) return fail(2);
        this.holding[address] = count;
        this.writes.push({ fn, address, values: [count] });
        return Buffer.from(pdu.subarray(0, 5));
      }
      case 15:
      case 16: {
        const bytes = pdu[5];
        const need = fn === 15 ? Math.ceil(count / 8) : count * 2;
        if (!inRange(count) || bytes !== need || pdu.length < 6 + bytes) return fail(3);
        const values = [];
        for (let i = 0; i < count; ++i) {
          const v = fn === 15 ? (pdu[6 + (i >> 3)] >> (i & 7)) & 1 : pdu.readUInt16BE(6 + i * 2);
          if (fn === 15) this.coils[address + i] = v;
          else this.holding[address + i] = v;
          values.push(v);
        }
        this.writes.push({ fn, address, values });
        return Buffer.from(pdu.subarray(0, 5));
      }
      default:
        return fail(1);
    }
  }
}
