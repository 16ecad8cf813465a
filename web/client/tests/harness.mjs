// What the browser tests share: bounded waits, free ports, tarviksrv on a home folder and the
// libmodbus test server as a Modbus TCP device with the test's own connection to it.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The bound of a wait for something that takes moments on an idle machine: generous enough for a
// loaded machine many times slower. A wait ends as soon as its condition holds.
export const WAIT = 60000;

// Polls `check` until it returns a truthy value or `ms` pass; the last value either way.
export async function waitFor(check, ms = WAIT, every = 50) {
  const end = Date.now() + ms;
  for (;;) {
    let value;
    try {
      value = await check();
    } catch (e) {
      value = undefined;
    }
    if (value || Date.now() >= end) return value;
    await sleep(every);
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Status of a GET without credentials, 0 when nothing answers.
export function statusWithoutLogin(port) {
  return new Promise((resolve) => {
    const req = http.get({ host: '127.0.0.1', port, path: '/', timeout: 10000 }, (res) => {
      res.resume();
      resolve(res.statusCode);
    });
    req.on('timeout', () => req.destroy());
    req.on('error', () => resolve(0));
  });
}

// What log_service.txt of `home` holds after its first `from` characters; Windows-1251 read as
// Latin-1, which keeps the ASCII markers looked for.
export function serviceLog(home, from = 0) {
  try {
    return fs.readFileSync(path.join(home, 'log_service.txt'), 'latin1').slice(from);
  } catch {
    return '';
  }
}

export class TServer {
  constructor(program, home) {
    this.output = '';
    this.exited = false;
    this.process = spawn(program, ['--dir', home], { stdio: ['ignore', 'pipe', 'pipe'] });
    const keep = (chunk) => { this.output = (this.output + chunk).slice(-20000); };
    this.process.stdout.on('data', keep);
    this.process.stderr.on('data', keep);
    this.done = new Promise((resolve) => this.process.on('exit', (code, signal) => {
      this.exited = true;
      resolve({ code, signal });
    }));
  }

  async stop() {
    if (this.exited) return;
    this.process.kill('SIGTERM');
    const ended = await Promise.race([this.done, sleep(10000).then(() => null)]);
    if (!ended) {
      this.process.kill('SIGKILL');
      await this.done;
    }
  }
}

// tarviksrv on `home`, once its operators' server listens on webPort; null when that port was
// taken by another process after it was found free (the start logs the failed bind and goes on
// without the server), so that the caller tries another.
export async function startServer(program, home, webPort) {
  const from = serviceLog(home).length;
  const server = new TServer(program, home);
  const outcome = await waitFor(() => {
    if (server.exited) return 'ended';
    const log = serviceLog(home, from);
    if (log.includes('Start_WebServ_main')) return 'taken';
    return log.includes(' Web 2') ? 'listening' : '';
  }, WAIT, 100);
  if (outcome === 'taken') {
    await server.stop();
    return null;
  }
  const up = outcome === 'listening' &&
    (await waitFor(async () => server.exited || (await statusWithoutLogin(webPort)) !== 0, WAIT, 100));
  if (!up || server.exited) {
    await server.stop();
    throw new Error(`tarviksrv did not start:\n${server.output}\n${serviceLog(home, from)}`);
  }
  return server;
}

// The Modbus TCP device: modbus_test_server on a free port of 127.0.0.1, and the test's own
// connection to it as a second master. Addresses are 0-based, as on the wire.
export class TModbusDevice {
  constructor(program) {
    this.output = '';
    this.exited = false;
    this.transaction = 0;
    this.process = spawn(program, ['--tcp'], { stdio: ['ignore', 'pipe', 'pipe'] });
    const keep = (chunk) => { this.output = (this.output + chunk).slice(-20000); };
    this.process.stdout.on('data', keep);
    this.process.stderr.on('data', keep);
    this.done = new Promise((resolve) => this.process.on('exit', () => {
      this.exited = true;
      resolve();
    }));
  }

  // Waits for "READY" and connects; the device's port.
  async start() {
    const ready = await waitFor(() => this.exited || /^READY$/m.test(this.output));
    const port = /^PORT (\d+)$/m.exec(this.output);
    if (!ready || this.exited || !port) throw new Error(`modbus_test_server did not start:\n${this.output}`);
    this.socket = await new Promise((resolve, reject) => {
      const socket = net.connect(Number(port[1]), '127.0.0.1', () => resolve(socket));
      socket.once('error', reject);
    });
    this.socket.on('error', () => {});
    return Number(port[1]);
  }

  // One request, one answer: the PDU of the answer; an exception answer, an answer to another
  // request or none within the wait bound is an error.
  request(fn, address, value) {
    const id = (this.transaction = (this.transaction + 1) & 0xffff);
    const frame = Buffer.alloc(12);
    frame.writeUInt16BE(id, 0);
    frame.writeUInt16BE(6, 4);  // unit id and the PDU
    frame[6] = 1;
    frame[7] = fn;
    frame.writeUInt16BE(address, 8);
    frame.writeUInt16BE(value, 10);
    return new Promise((resolve, reject) => {
      let answer = Buffer.alloc(0);
      const finish = (error, pdu) => {
        clearTimeout(timer);
        this.socket.off('data', onData);
        if (error) reject(error);
        else resolve(pdu);
      };
      const onData = (chunk) => {
        answer = Buffer.concat([answer, chunk]);
        if (answer.length < 7 || answer.length < 6 + answer.readUInt16BE(4)) return;
        const pdu = answer.subarray(7, 6 + answer.readUInt16BE(4));
        if (answer.readUInt16BE(0) !== id) finish(new Error('Modbus answer to another request'));
        else if (pdu[0] !== fn) finish(new Error(`Modbus exception ${pdu[1]} to function ${fn}`));
        else finish(null, pdu);
      };
      const timer = setTimeout(() => finish(new Error(`no Modbus answer to function ${fn}`)), WAIT);
      this.socket.on('data', onData);
      this.socket.write(frame);
    });
  }

  async coil(address) {
    return (await this.request(1, address, 1))[2] & 1;
  }
  async register(address) {
    return (await this.request(3, address, 1)).readUInt16BE(2);
  }
  setCoil(address, on) {
    return this.request(5, address, on ? 0xff00 : 0);
  }
  setRegister(address, value) {
    return this.request(6, address, value);
  }

  async stop() {
    if (this.socket) this.socket.destroy();
    if (this.exited) return;
    this.process.kill('SIGTERM');
    await this.done;
  }
}
