#!/usr/bin/python3
"""A plain numpy reference of the engine's model arithmetic, written apart from
the engine: its own GGUF parser, block dequantisation and forward pass.

  reference_forward.py MODEL.gguf logits TOKEN...       -> every position's logits (float32, raw)
  reference_forward.py MODEL.gguf dequant TENSOR_NAME   -> the tensor's values (float32, raw)
  reference_forward.py MODEL.gguf greedy N TOKEN...     -> N greedily chosen token ids (text)

Raw float32 output goes to standard output.
"""
import struct
import sys

import numpy as np

BLOCKS = {0: (1, 4), 1: (1, 2), 30: (1, 2), 2: (32, 18), 3: (32, 20), 6: (32, 22), 7: (32, 24),
          8: (32, 34), 10: (256, 84), 11: (256, 110), 12: (256, 144), 13: (256, 176), 14: (256, 210)}


def read_gguf(path):
    data = open(path, "rb").read()
    pos = 0

    def take(fmt):
        nonlocal pos
        values = struct.unpack_from("<" + fmt, data, pos)
        pos += struct.calcsize("<" + fmt)
        return values[0] if len(values) == 1 else values

    def string():
        nonlocal pos
        n = take("Q")
        text = data[pos:pos + n]
        pos += n
        return text.decode("utf-8", "replace")

    scalar = {0: "B", 1: "b", 2: "H", 3: "h", 4: "I", 5: "i", 6: "f", 7: "?", 10: "Q", 11: "q", 12: "d"}

    def value(t):
        if t == 8:
            return string()
        if t == 9:
            et, n = take("I"), take("Q")
            return [value(et) for _ in range(n)]
        return take(scalar[t])

    magic, version, n_tensors, n_kv = take("I"), take("I"), take("Q"), take("Q")
    assert magic == 0x46554747 and version in (2, 3)
    meta = {}
    for _ in range(n_kv):
        key = string()
        meta[key] = value(take("I"))
    infos = []
    for _ in range(n_tensors):
        name = string()
        dims = [take("Q") for _ in range(take("I"))]
        infos.append((name, dims, take("I"), take("Q")))
    align = meta.get("general.alignment", 32)
    start = (pos + align - 1) // align * align
    tensors = {}
    for name, dims, ttype, offset in infos:
        count = int(np.prod(dims))
        per, size = BLOCKS[ttype]
        raw = np.frombuffer(data, dtype=np.uint8, count=count // per * size, offset=start + offset)
        tensors[name] = (dims, ttype, raw)
    return meta, tensors


def f16(raw, col):
    return raw[:, col:col + 2].copy().view(np.float16).astype(np.float32)[:, 0:1]


def dequant(ttype, raw, count):
    if ttype == 0:
        return raw.view(np.float32).copy()
    if ttype == 1:
        return raw.view(np.float16).astype(np.float32)
    if ttype == 30:
        return (raw.view(np.uint16).astype(np.uint32) << 16).view(np.float32)
    per, size = BLOCKS[ttype]
    b = raw.reshape(-1, size)
    if ttype == 8:
        return (b[:, 2:].view(np.int8).astype(np.float32) * f16(b, 0)).reshape(-1)
    if ttype in (2, 3, 6, 7):
        has_min = ttype in (3, 7)
        has_high = ttype in (6, 7)
        d = f16(b, 0)
        m = f16(b, 2) if has_min else 0
        at = 4 if has_min else 2
        if has_high:
            qh = b[:, at:at + 4].copy().view(np.uint32)[:, 0:1]
            at += 4
        qs = b[:, at:at + 16].astype(np.int32)
        q = np.concatenate([qs & 15, qs >> 4], axis=1)
        if has_high:
            bits = ((qh >> np.arange(32, dtype=np.uint32)) & 1).astype(np.int32)
            q = q | (bits << 4)
        if has_min:
            return (q.astype(np.float32) * d + m).reshape(-1)
        return ((q - (16 if has_high else 8)).astype(np.float32) * d).reshape(-1)
    if ttype in (12, 13):  # Q4_K, Q5_K
        d, dmin = f16(b, 0), f16(b, 2)
        s = b[:, 4:16].astype(np.int32)
        sc = np.zeros((len(b), 8), np.int32)
        mn = np.zeros((len(b), 8), np.int32)
        for j in range(8):
            if j < 4:
                sc[:, j] = s[:, j] & 63
                mn[:, j] = s[:, j + 4] & 63
            else:
                sc[:, j] = (s[:, j + 4] & 15) | ((s[:, j - 4] >> 6) << 4)
                mn[:, j] = (s[:, j + 4] >> 4) | ((s[:, j] >> 6) << 4)
        if ttype == 12:
            qs = b[:, 16:144].astype(np.int32).reshape(-1, 4, 32)
            q = np.stack([qs & 15, qs >> 4], axis=2).reshape(-1, 8, 32)
        else:
            qh = b[:, 16:48].astype(np.int32)
            qs = b[:, 48:176].astype(np.int32).reshape(-1, 4, 32)
            q = np.stack([qs & 15, qs >> 4], axis=2).reshape(-1, 8, 32)
            high = np.stack([(qh >> j) & 1 for j in range(8)], axis=1)
            q = q + 16 * high
        sc, mn, q = sc.astype(np.float32), mn.astype(np.float32), q.astype(np.float32)
        out = d[:, :, None] * sc[:, :, None] * q - dmin[:, :, None] * mn[:, :, None]
        return out.reshape(-1)
    if ttype == 14:  # Q6_K
        ql = b[:, 0:128].astype(np.int32)
        qh = b[:, 128:192].astype(np.int32)
        sc = b[:, 192:208].view(np.int8).astype(np.float32)
        d = f16(b, 208)
        out = np.zeros((len(b), 256), np.float32)
        for half in range(2):
            l0 = ql[:, 64 * half:64 * half + 32]
            l1 = ql[:, 64 * half + 32:64 * half + 64]
            h = qh[:, 32 * half:32 * half + 32]
            groups = [(l0 & 15) | ((h & 3) << 4), (l1 & 15) | (((h >> 2) & 3) << 4),
                      (l0 >> 4) | (((h >> 4) & 3) << 4), (l1 >> 4) | (((h >> 6) & 3) << 4)]
            for g, q in enumerate(groups):
                e0 = 128 * half + 32 * g
                for part in range(2):
                    scale = sc[:, 8 * half + 2 * g + part:8 * half + 2 * g + part + 1]
                    out[:, e0 + 16 * part:e0 + 16 * part + 16] = d * scale * (q[:, 16 * part:16 * part + 16] - 32).astype(np.float32)
        return out.reshape(-1)
    if ttype == 10:  # Q2_K
        sc = b[:, 0:16].astype(np.int32)
        qs = b[:, 16:80].astype(np.int32)
        d, dmin = f16(b, 80), f16(b, 82)
        out = np.zeros((len(b), 256), np.float32)
        for half in range(2):
            q = qs[:, 32 * half:32 * half + 32]
            for j in range(4):
                vals = (q >> (2 * j)) & 3
                for part in range(2):
                    k = 8 * half + 2 * j + part
                    e0 = 128 * half + 32 * j + 16 * part
                    out[:, e0:e0 + 16] = d * (sc[:, k:k + 1] & 15).astype(np.float32) * \
                        vals[:, 16 * part:16 * part + 16].astype(np.float32) - \
                        dmin * (sc[:, k:k + 1] >> 4).astype(np.float32)
        return out.reshape(-1)
    if ttype == 11:  # Q3_K
        hm = b[:, 0:32].astype(np.int32)
        qs = b[:, 32:96].astype(np.int32)
        raw_sc = b[:, 96:108].astype(np.int32)
        d = f16(b, 108)
        sc = np.zeros((len(b), 16), np.int32)
        for i in range(16):
            low = (raw_sc[:, i] & 15) if i < 8 else (raw_sc[:, i - 8] >> 4)
            high = (raw_sc[:, 8 + i % 4] >> (2 * (i // 4))) & 3
            sc[:, i] = (low | (high << 4)) - 32
        out = np.zeros((len(b), 256), np.float32)
        for half in range(2):
            q = qs[:, 32 * half:32 * half + 32]
            for j in range(4):
                bit = 4 * half + j
                vals = ((q >> (2 * j)) & 3) - np.where((hm >> bit) & 1, 0, 4)
                for part in range(2):
                    k = 8 * half + 2 * j + part
                    e0 = 128 * half + 32 * j + 16 * part
                    out[:, e0:e0 + 16] = d * sc[:, k:k + 1].astype(np.float32) * \
                        vals[:, 16 * part:16 * part + 16].astype(np.float32)
        return out.reshape(-1)
    raise SystemExit("no reference for tensor type %d" % ttype)


class Model:
    def __init__(self, path):
        self.meta, self.raw = read_gguf(path)
        self.arch = self.meta["general.architecture"]

    def get(self, key, default=None):
        return self.meta.get(self.arch + "." + key, default)

    def w(self, name):
        dims, ttype, raw = self.raw[name]
        values = dequant(ttype, raw, int(np.prod(dims))).astype(np.float64)
        return values.reshape(list(reversed(dims))) if len(dims) > 1 else values

    def has(self, name):
        return name in self.raw


def rms(x, w, eps):
    return x / np.sqrt(np.mean(x * x, axis=-1, keepdims=True) + eps) * w


def forward(m, tokens):
    n_embd, n_head = m.get("embedding_length"), m.get("attention.head_count")
    n_kv = m.get("attention.head_count_kv", n_head)
    hd = n_embd // n_head
    rope_dim = m.get("rope.dimension_count", hd)
    eps, base = m.get("attention.layer_norm_rms_epsilon"), m.get("rope.freq_base", 10000.0)
    neox = m.arch in ("qwen2", "qwen3")
    n = len(tokens)
    x = m.w("token_embd.weight")[tokens]
    pos = np.arange(n)[:, None]
    theta = pos * base ** (-2.0 * np.arange(rope_dim // 2) / rope_dim)
    cos, sin = np.cos(theta), np.sin(theta)

    def rope(v):  # v: n x heads x hd
        v = v.copy()
        if neox:
            a, b = v[..., :rope_dim // 2].copy(), v[..., rope_dim // 2:rope_dim].copy()
            v[..., :rope_dim // 2] = a * cos[:, None] - b * sin[:, None]
            v[..., rope_dim // 2:rope_dim] = a * sin[:, None] + b * cos[:, None]
        else:
            a, b = v[..., 0:rope_dim:2].copy(), v[..., 1:rope_dim:2].copy()
            v[..., 0:rope_dim:2] = a * cos[:, None] - b * sin[:, None]
            v[..., 1:rope_dim:2] = a * sin[:, None] + b * cos[:, None]
        return v

    for layer in range(m.get("block_count")):
        p = "blk.%d." % layer
        h = rms(x, m.w(p + "attn_norm.weight"), eps)
        q, k, v = (h @ m.w(p + "attn_%s.weight" % s).T for s in "qkv")
        if m.has(p + "attn_q.bias"):
            q, k, v = q + m.w(p + "attn_q.bias"), k + m.w(p + "attn_k.bias"), v + m.w(p + "attn_v.bias")
        q, k, v = q.reshape(n, n_head, hd), k.reshape(n, n_kv, hd), v.reshape(n, n_kv, hd)
        if m.has(p + "attn_q_norm.weight"):
            q, k = rms(q, m.w(p + "attn_q_norm.weight"), eps), rms(k, m.w(p + "attn_k_norm.weight"), eps)
        q, k = rope(q), rope(k)
        group = n_head // n_kv
        out = np.zeros((n, n_head, hd))
        mask = np.triu(np.full((n, n), -np.inf), 1)
        for head in range(n_head):
            scores = q[:, head] @ k[:, head // group].T / np.sqrt(hd) + mask
            scores = np.exp(scores - scores.max(axis=1, keepdims=True))
            scores /= scores.sum(axis=1, keepdims=True)
            out[:, head] = scores @ v[:, head // group]
        x = x + out.reshape(n, -1) @ m.w(p + "attn_output.weight").T
        h = rms(x, m.w(p + "ffn_norm.weight"), eps)
        g, u = h @ m.w(p + "ffn_gate.weight").T, h @ m.w(p + "ffn_up.weight").T
        x = x + (g / (1 + np.exp(-g)) * u) @ m.w(p + "ffn_down.weight").T
    h = rms(x, m.w("output_norm.weight"), eps)
    out_name = "output.weight" if m.has("output.weight") else "token_embd.weight"
    return h @ m.w(out_name).T


def main():
    m = Model(sys.argv[1])
    mode = sys.argv[2]
    if mode == "dequant":
        dims, ttype, raw = m.raw[sys.argv[3]]
        sys.stdout.buffer.write(dequant(ttype, raw, int(np.prod(dims))).astype(np.float32).tobytes())
    elif mode == "logits":
        tokens = [int(t) for t in sys.argv[3:]]
        sys.stdout.buffer.write(forward(m, tokens).astype(np.float32).tobytes())
    elif mode == "greedy":
        count = int(sys.argv[3])
        tokens = [int(t) for t in sys.argv[4:]]
        answer = []
        for _ in range(count):
            nxt = int(np.argmax(forward(m, tokens)[-1]))
            answer.append(nxt)
            tokens.append(nxt)
        print(" ".join(map(str, answer)))


if __name__ == "__main__":
    main()
