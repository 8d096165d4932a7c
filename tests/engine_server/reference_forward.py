#!/usr/bin/python3
"""A plain numpy reference of the engine's model arithmetic, written apart from
the engine: its own GGUF parser, block dequantisation and forward pass.

  reference_forward.py MODEL.gguf logits TOKEN...       -> every position's logits (float32, raw)
  reference_forward.py MODEL.gguf dequant TENSOR_NAME   -> the tensor's values (float32, raw)
  reference_forward.py MODEL.gguf greedy N TOKEN...     -> N greedily chosen token ids (text)
  reference_forward.py MODEL.gguf embed TOKEN...        -> the embedding pooled as the file says, unit length (float32, raw)
  reference_forward.py MODEL.gguf embed-pooled mean|cls|last TOKEN...  -> the same with that pooling

Contexts are taken to be within a model's original length (phi3's short rope
factors apply).

Raw float32 output goes to standard output.
"""
import math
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


def gelu_tanh(x):
    return 0.5 * x * (1 + np.tanh(np.sqrt(2 / np.pi) * (x + 0.044715 * x ** 3)))


def silu(x):
    return x / (1 + np.exp(-x))


def rope_tables(positions, base, rope_dim, factors=None, magnitude=1.0):
    theta = positions[:, None] * base ** (-2.0 * np.arange(rope_dim // 2) / rope_dim)
    if factors is not None:
        theta = theta / factors
    return np.cos(theta) * magnitude, np.sin(theta) * magnitude


def rotate(v, cos, sin, rope_dim, neox):  # v: n x heads x hd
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


def sliding(arch, layer):
    if arch == "phi3":
        return True
    if arch == "gemma2":
        return layer % 2 == 0
    if arch == "gemma3":
        return layer % 6 != 5
    return False


def attend(q, k, v, scale, mask, softcap=None):
    n, n_head, hd = q.shape
    group = n_head // k.shape[1]
    out = np.zeros((n, n_head, hd))
    for head in range(n_head):
        scores = q[:, head] @ k[:, head // group].T * scale
        if softcap:
            scores = softcap * np.tanh(scores / softcap)
        scores = scores + mask
        scores = np.exp(scores - scores.max(axis=1, keepdims=True))
        scores /= scores.sum(axis=1, keepdims=True)
        out[:, head] = scores @ v[:, head // group]
    return out.reshape(n, -1)


def forward(m, tokens):
    arch = m.arch
    n_embd, n_head = m.get("embedding_length"), m.get("attention.head_count")
    n_kv = m.get("attention.head_count_kv", n_head)
    hd = m.get("attention.key_length", n_embd // n_head)
    rope_dim = m.get("rope.dimension_count", hd)
    eps, base = m.get("attention.layer_norm_rms_epsilon"), m.get("rope.freq_base", 10000.0)
    neox = arch != "llama"
    gemma = arch in ("gemma2", "gemma3")
    window = m.get("attention.sliding_window", 0)
    n = len(tokens)
    x = m.w("token_embd.weight")[tokens]
    if gemma:
        x = x * np.sqrt(n_embd)
    pos = np.arange(n)
    factors, magnitude = None, 1.0
    if m.has("rope_factors_short.weight"):
        factors = m.w("rope_factors_short.weight")
        ctx, orig = m.get("context_length"), m.get("rope.scaling.original_context_length")
        magnitude = m.get("rope.scaling.attn_factor", np.sqrt(1 + np.log(ctx / orig) / np.log(orig)))
    scaled = pos / m.get("rope.scaling.factor", 1.0) if m.get("rope.scaling.type") == "linear" else pos
    tables = rope_tables(scaled, base, rope_dim, factors, magnitude)
    local_tables = rope_tables(pos, 10000.0, rope_dim) if arch == "gemma3" else tables
    causal = np.triu(np.full((n, n), -np.inf), 1)
    distance = pos[:, None] - pos[None, :]
    windowed = np.where(distance >= window, -np.inf, causal) if window else causal
    softcap = m.get("attn_logit_softcapping") if arch == "gemma2" else None

    for layer in range(m.get("block_count")):
        p = "blk.%d." % layer
        h = rms(x, m.w(p + "attn_norm.weight"), eps)
        if m.has(p + "attn_qkv.weight"):
            q, k, v = np.split(h @ m.w(p + "attn_qkv.weight").T, [n_head * hd, (n_head + n_kv) * hd], axis=1)
        else:
            q, k, v = (h @ m.w(p + "attn_%s.weight" % s).T for s in "qkv")
        if m.has(p + "attn_q.bias"):
            q, k, v = q + m.w(p + "attn_q.bias"), k + m.w(p + "attn_k.bias"), v + m.w(p + "attn_v.bias")
        q, k, v = q.reshape(n, n_head, hd), k.reshape(n, n_kv, hd), v.reshape(n, n_kv, hd)
        if m.has(p + "attn_q_norm.weight"):
            q, k = rms(q, m.w(p + "attn_q_norm.weight"), eps), rms(k, m.w(p + "attn_k_norm.weight"), eps)
        is_sliding = window and sliding(arch, layer)
        cos, sin = local_tables if is_sliding else tables
        q, k = rotate(q, cos, sin, rope_dim, neox), rotate(k, cos, sin, rope_dim, neox)
        mask = windowed if is_sliding else causal
        out = attend(q, k, v, 1 / np.sqrt(hd), mask, softcap) @ m.w(p + "attn_output.weight").T
        if gemma:
            out = rms(out, m.w(p + "post_attention_norm.weight"), eps)
        x = x + out
        h = rms(x, m.w(p + "ffn_norm.weight"), eps)
        if m.has(p + "ffn_gate.weight"):
            g, u = h @ m.w(p + "ffn_gate.weight").T, h @ m.w(p + "ffn_up.weight").T
        else:  # the gate's rows, then the up rows, in one matrix
            g, u = np.split(h @ m.w(p + "ffn_up.weight").T, 2, axis=1)
        out = ((gelu_tanh(g) if gemma else silu(g)) * u) @ m.w(p + "ffn_down.weight").T
        if gemma:
            out = rms(out, m.w(p + "post_ffw_norm.weight"), eps)
        x = x + out
    h = rms(x, m.w("output_norm.weight"), eps)
    out_name = "output.weight" if m.has("output.weight") else "token_embd.weight"
    logits = h @ m.w(out_name).T
    if arch == "gemma2" and m.get("final_logit_softcapping"):
        cap = m.get("final_logit_softcapping")
        logits = cap * np.tanh(logits / cap)
    return logits


def layer_norm(x, w, b, eps):
    mean = x.mean(axis=-1, keepdims=True)
    var = ((x - mean) ** 2).mean(axis=-1, keepdims=True)
    return (x - mean) / np.sqrt(var + eps) * w + b


POOLING = {1: "mean", 2: "cls", 3: "last"}


def embed(m, tokens, pooling=None):
    """bert / nomic-bert: post-norm bidirectional layers, pooled as the file says
    (or as `pooling` overrides), unit length."""
    n_embd, n_head = m.get("embedding_length"), m.get("attention.head_count")
    hd = n_embd // n_head
    eps = m.get("attention.layer_norm_epsilon")
    n = len(tokens)
    erf = np.vectorize(math.erf)

    def b(name):
        return m.w(name) if m.has(name) else 0.0

    x = m.w("token_embd.weight")[tokens] + m.w("token_types.weight")[0]
    if m.has("position_embd.weight"):
        x = x + m.w("position_embd.weight")[:n]
    x = layer_norm(x, m.w("token_embd_norm.weight"), m.w("token_embd_norm.bias"), eps)
    cos, sin = rope_tables(np.arange(n), m.get("rope.freq_base", 10000.0), hd)
    for layer in range(m.get("block_count")):
        p = "blk.%d." % layer
        if m.has(p + "attn_qkv.weight"):
            q, k, v = np.split(x @ m.w(p + "attn_qkv.weight").T, 3, axis=1)
        else:
            q, k, v = (x @ m.w(p + "attn_%s.weight" % s).T + b(p + "attn_%s.bias" % s) for s in "qkv")
        q, k, v = q.reshape(n, n_head, hd), k.reshape(n, n_head, hd), v.reshape(n, n_head, hd)
        if not m.has("position_embd.weight"):
            q, k = rotate(q, cos, sin, hd, True), rotate(k, cos, sin, hd, True)
        out = attend(q, k, v, 1 / np.sqrt(hd), np.zeros((n, n)))
        out = out @ m.w(p + "attn_output.weight").T + b(p + "attn_output.bias")
        x = layer_norm(x + out, m.w(p + "attn_output_norm.weight"), m.w(p + "attn_output_norm.bias"), eps)
        up = x @ m.w(p + "ffn_up.weight").T + b(p + "ffn_up.bias")
        if m.has(p + "ffn_gate.weight"):
            act = silu(x @ m.w(p + "ffn_gate.weight").T) * up
        else:
            act = 0.5 * up * (1 + erf(up / np.sqrt(2)))
        out = act @ m.w(p + "ffn_down.weight").T + b(p + "ffn_down.bias")
        x = layer_norm(x + out, m.w(p + "layer_output_norm.weight"), m.w(p + "layer_output_norm.bias"), eps)
    pooling = pooling or POOLING[m.get("pooling_type", 1)]
    pooled = {"mean": lambda: x.mean(axis=0), "cls": lambda: x[0], "last": lambda: x[-1]}[pooling]()
    return pooled / np.linalg.norm(pooled)


def main():
    m = Model(sys.argv[1])
    mode = sys.argv[2]
    if mode == "dequant":
        dims, ttype, raw = m.raw[sys.argv[3]]
        sys.stdout.buffer.write(dequant(ttype, raw, int(np.prod(dims))).astype(np.float32).tobytes())
    elif mode == "logits":
        tokens = [int(t) for t in sys.argv[3:]]
        sys.stdout.buffer.write(forward(m, tokens).astype(np.float32).tobytes())
    elif mode == "embed":
        tokens = [int(t) for t in sys.argv[3:]]
        sys.stdout.buffer.write(embed(m, tokens).astype(np.float32).tobytes())
    elif mode == "embed-pooled":
        tokens = [int(t) for t in sys.argv[4:]]
        sys.stdout.buffer.write(embed(m, tokens, sys.argv[3]).astype(np.float32).tobytes())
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
