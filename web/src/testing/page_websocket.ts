// A small WebSocket client (RFC 6455) over a loopback TCP socket, with the
// callback surface the shell script uses (onopen, onmessage, onclose, send,
// binaryType "arraybuffer"). It sends the headers it is given (the host's own
// origin, the secret's subprotocol), as the page's browser would. Test-only.
import { createHash, randomBytes } from "node:crypto";
import { connect, type Socket } from "node:net";

const GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

export class PageWebSocket {
  binaryType = "arraybuffer";
  onopen: (() => void) | null = null;
  onmessage: ((event: { data: string | ArrayBuffer }) => void) | null = null;
  onclose: (() => void) | null = null;
  private socket: Socket;
  private buffer = Buffer.alloc(0);
  private open = false;
  private closed = false;
  private fragments: Buffer[] = [];
  private fragmentOpcode = 0;

  constructor(address: string, headers: Record<string, string>) {
    const url = new URL(address);
    const key = randomBytes(16).toString("base64");
    const expected = createHash("sha1").update(key + GUID).digest("base64");
    this.socket = connect(Number(url.port), url.hostname);
    this.socket.on("connect", () => {
      const lines = [
        `GET ${url.pathname}${url.search} HTTP/1.1`,
        `Host: ${url.host}`,
        "Connection: Upgrade",
        "Upgrade: websocket",
        "Sec-WebSocket-Version: 13",
        `Sec-WebSocket-Key: ${key}`,
        ...Object.entries(headers).map(([name, value]) => `${name}: ${value}`),
      ];
      this.socket.write(lines.join("\r\n") + "\r\n\r\n");
    });
    this.socket.on("data", (data) => {
      this.buffer = Buffer.concat([this.buffer, data]);
      if (!this.open) {
        const end = this.buffer.indexOf("\r\n\r\n");
        if (end === -1) return;
        const head = this.buffer.subarray(0, end).toString("latin1");
        this.buffer = this.buffer.subarray(end + 4);
        if (!/^HTTP\/1\.1 101/.test(head) || !head.toLowerCase().includes(`sec-websocket-accept: ${expected.toLowerCase()}`)) {
          this.finish();
          return;
        }
        this.open = true;
        this.onopen?.();
      }
      this.readFrames();
    });
    this.socket.on("close", () => this.finish());
    this.socket.on("error", () => this.finish());
  }

  private finish(): void {
    if (this.closed) return;
    this.closed = true;
    this.socket.destroy();
    this.onclose?.();
  }

  private readFrames(): void {
    for (;;) {
      if (this.buffer.length < 2) return;
      const fin = (this.buffer[0] & 0x80) !== 0;
      const opcode = this.buffer[0] & 0x0f;
      let length = this.buffer[1] & 0x7f;
      let offset = 2;
      if (length === 126) {
        if (this.buffer.length < 4) return;
        length = this.buffer.readUInt16BE(2);
        offset = 4;
      } else if (length === 127) {
        if (this.buffer.length < 10) return;
        length = Number(this.buffer.readBigUInt64BE(2));
        offset = 10;
      }
      if (this.buffer.length < offset + length) return;
      const payload = Buffer.from(this.buffer.subarray(offset, offset + length));
      this.buffer = this.buffer.subarray(offset + length);
      if (opcode === 8) {
        this.finish();
        return;
      }
      if (opcode === 9) {
        this.frame(10, payload);
        continue;
      }
      if (opcode === 10) continue;
      if (opcode !== 0) {
        this.fragmentOpcode = opcode;
        this.fragments = [];
      }
      this.fragments.push(payload);
      if (!fin) continue;
      const whole = Buffer.concat(this.fragments);
      this.fragments = [];
      const data = this.fragmentOpcode === 1 ? whole.toString("utf8") : whole.buffer.slice(whole.byteOffset, whole.byteOffset + whole.length);
      this.onmessage?.({ data });
    }
  }

  private frame(opcode: number, payload: Buffer): void {
    const mask = randomBytes(4);
    const length = payload.length;
    const head = length < 126 ? Buffer.from([0x80 | opcode, 0x80 | length]) : length < 65536 ? Buffer.alloc(4) : Buffer.alloc(10);
    if (length >= 126 && length < 65536) {
      head[0] = 0x80 | opcode;
      head[1] = 0x80 | 126;
      head.writeUInt16BE(length, 2);
    } else if (length >= 65536) {
      head[0] = 0x80 | opcode;
      head[1] = 0x80 | 127;
      head.writeBigUInt64BE(BigInt(length), 2);
    }
    const masked = Buffer.alloc(length);
    for (let i = 0; i < length; i++) masked[i] = payload[i] ^ mask[i % 4];
    this.socket.write(Buffer.concat([head, mask, masked]));
  }

  send(text: string): void {
    if (this.open && !this.closed) this.frame(1, Buffer.from(text, "utf8"));
  }

  close(): void {
    if (this.open && !this.closed) this.frame(8, Buffer.alloc(0));
    this.finish();
  }
}
