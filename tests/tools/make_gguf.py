#!/usr/bin/python3
"""Writes tiny GGUF model files with random weights for the tests and benchmarks.

  make_gguf.py OUT.gguf [--arch llama|qwen2|qwen3|phi3|gemma2|gemma3|bert|nomic-bert]
               [--type q4_0] [--vocab spm|gpt2|wordpiece] [--spm-model TRAINED.model]
               [--n-embd 64] [--n-layer 2] [--n-head 4] [--n-head-kv 2] [--n-ff 128]
               [--ctx 512] [--seed 1] [--never-ends-early] [--chat-template FILE]
               [--sliding-window N] [--attn-softcap X] [--final-softcap X]
               [--rope-scale X] [--long-rope] [--tied] [--pooling-type mean|cls|last|none|rank]
               [--gguf-version 3] [--corrupt truncate|magic|huge-string|tensor-offset]

"phi3" stores the attention and the gate/up matrices fused, as its files do;
"gemma2"/"gemma3" add the norms after attention and feed-forward and tie the
output matrix to the embeddings; "bert" and "nomic-bert" are encoders for
embeddings with a WordPiece vocabulary.

Every weight matrix is stored in the chosen tensor type; quantised types are
written as random but valid blocks (their dequantised values are the model's
weights). Norm weights stay F32. "--never-ends-early" makes the rows of the
output matrix for the end-of-sequence and other control tokens lose against
every other token, so generation always runs to its token limit.
"""
import argparse
import struct
import sys

import numpy as np

GGUF_MAGIC = 0x46554747
ALIGNMENT = 32

# Metadata value types.
T_UINT8, T_INT8, T_UINT16, T_INT16, T_UINT32, T_INT32, T_FLOAT32, T_BOOL, T_STRING, T_ARRAY, \
    T_UINT64, T_INT64, T_FLOAT64 = range(13)

# Tensor types: number, elements per block, bytes per block.
TENSOR_TYPES = {
    "f32": (0, 1, 4), "f16": (1, 1, 2), "bf16": (30, 1, 2),
    "q4_0": (2, 32, 18), "q4_1": (3, 32, 20), "q5_0": (6, 32, 22), "q5_1": (7, 32, 24),
    "q8_0": (8, 32, 34), "q2_k": (10, 256, 84), "q3_k": (11, 256, 110), "q4_k": (12, 256, 144),
    "q5_k": (13, 256, 176), "q6_k": (14, 256, 210),
}

SPECIAL_SPM = ["<unk>", "<s>", "</s>", "<|im_start|>", "<|im_end|>"]
SPECIAL_GPT2 = ["<|endoftext|>", "<|im_start|>", "<|im_end|>"]
SPECIAL_WORDPIECE = ["[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"]
POOLING_TYPES = {"none": 0, "mean": 1, "cls": 2, "last": 3, "rank": 4}
DECODERS = ["llama", "qwen2", "qwen3", "phi3", "gemma2", "gemma3"]
ENCODERS = ["bert", "nomic-bert"]
WORDS = ("the sea was calm in morning and harbour quiet fishing boats left before sunrise came "
         "back afternoon with day's catch gulls followed them calling over water market on quay "
         "opened as soon first crates ashore by evening wind had turned were tied up again "
         "summarise that passage one short english sentence hello world user assistant system "
         "you are a helpful what is it this of to for 2024 think").split()


def f16_bytes(values):
    return np.asarray(values, dtype=np.float16).tobytes()


class Writer:
    def __init__(self):
        self.kv = []
        self.tensors = []

    def add(self, key, vtype, value):
        self.kv.append((key, vtype, value))

    def add_tensor(self, name, dims, ttype, data):
        self.tensors.append((name, dims, ttype, data))

    @staticmethod
    def _string(text):
        raw = text.encode("utf-8") if isinstance(text, str) else text
        return struct.pack("<Q", len(raw)) + raw

    def _value(self, vtype, value):
        fmt = {T_UINT8: "<B", T_INT8: "<b", T_UINT16: "<H", T_INT16: "<h", T_UINT32: "<I",
               T_INT32: "<i", T_FLOAT32: "<f", T_BOOL: "<?", T_UINT64: "<Q", T_INT64: "<q",
               T_FLOAT64: "<d"}
        if vtype == T_STRING:
            return self._string(value)
        if vtype == T_ARRAY:
            etype, items = value
            out = struct.pack("<IQ", etype, len(items))
            return out + b"".join(self._value(etype, item) for item in items)
        return struct.pack(fmt[vtype], value)

    def write(self, path, version=3):
        out = bytearray(struct.pack("<IIQQ", GGUF_MAGIC, version, len(self.tensors), len(self.kv)))
        for key, vtype, value in self.kv:
            out += self._string(key) + struct.pack("<I", vtype) + self._value(vtype, value)
        offset = 0
        layout = []
        for name, dims, ttype, data in self.tensors:
            out += self._string(name) + struct.pack("<I", len(dims))
            out += b"".join(struct.pack("<Q", d) for d in dims)
            out += struct.pack("<IQ", TENSOR_TYPES[ttype][0], offset)
            layout.append(offset)
            offset += (len(data) + ALIGNMENT - 1) // ALIGNMENT * ALIGNMENT
        out += b"\0" * ((-len(out)) % ALIGNMENT)
        for (name, dims, ttype, data), start in zip(self.tensors, layout):
            out += data + b"\0" * ((-len(data)) % ALIGNMENT)
        with open(path, "wb") as handle:
            handle.write(out)


def random_blocks(rng, ttype, rows, cols, scale):
    """Random but valid bytes for a rows x cols tensor of a quantised type."""
    _, per_block, block_bytes = TENSOR_TYPES[ttype]
    n_blocks = rows * cols // per_block
    raw = rng.integers(0, 256, size=(n_blocks, block_bytes), dtype=np.uint8)

    def put_f16(column, values):
        raw[:, column:column + 2] = np.frombuffer(
            np.asarray(values, dtype=np.float16).tobytes(), dtype=np.uint8).reshape(n_blocks, 2)

    def positive(divisor):
        return rng.uniform(0.5, 1.5, n_blocks) * scale / divisor

    if ttype == "q8_0":
        put_f16(0, positive(64))
        raw[:, 2:] = rng.integers(-127, 128, size=(n_blocks, 32), dtype=np.int8).view(np.uint8)
    elif ttype == "q4_0":
        put_f16(0, positive(5))
    elif ttype == "q4_1":
        put_f16(0, positive(5)); put_f16(2, -positive(0.15))
    elif ttype == "q5_0":
        put_f16(0, positive(10))
    elif ttype == "q5_1":
        put_f16(0, positive(10)); put_f16(2, -positive(0.07))
    elif ttype == "q2_k":
        put_f16(80, positive(20)); put_f16(82, positive(40))
    elif ttype == "q3_k":
        put_f16(108, positive(100))
    elif ttype == "q4_k":
        put_f16(0, positive(200)); put_f16(2, positive(400))
    elif ttype == "q5_k":
        put_f16(0, positive(400)); put_f16(2, positive(800))
    elif ttype == "q6_k":
        put_f16(208, positive(1000))
    return raw.tobytes()


def dense_bytes(ttype, values):
    values = np.ascontiguousarray(values, dtype=np.float32)
    if ttype == "f32":
        return values.tobytes()
    if ttype == "f16":
        return values.astype(np.float16).tobytes()
    bits = values.view(np.uint32)
    return ((bits + 0x7FFF + ((bits >> 16) & 1)) >> 16).astype(np.uint16).tobytes()


def matrix(rng, ttype, rows, cols, scale, adjust=None):
    """A weight matrix of `rows` rows of `cols` elements in `ttype`."""
    if TENSOR_TYPES[ttype][1] > 1 and cols % TENSOR_TYPES[ttype][1] != 0:
        ttype = "f16"  # rows too short for these blocks stay dense, as real files do
    if ttype in ("f32", "f16", "bf16"):
        values = rng.normal(0, scale, size=(rows, cols)).astype(np.float32)
        if adjust is not None:
            adjust(values)
        return ttype, dense_bytes(ttype, values)
    return ttype, random_blocks(rng, ttype, rows, cols, scale)


def bytes_to_unicode():
    keep = list(range(ord("!"), ord("~") + 1)) + list(range(0xA1, 0xAD)) + list(range(0xAE, 0x100))
    chars = keep[:]
    extra = 0
    for b in range(256):
        if b not in keep:
            keep.append(b)
            chars.append(256 + extra)
            extra += 1
    return {b: chr(c) for b, c in zip(keep, chars)}


def spm_vocab():
    tokens, scores, types = [], [], []
    for index, piece in enumerate(SPECIAL_SPM):
        tokens.append(piece); scores.append(0.0); types.append(2 if index == 0 else 3)
    for b in range(256):
        tokens.append("<0x%02X>" % b); scores.append(0.0); types.append(6)
    pieces = []
    for word in WORDS:
        text = "\u2581" + word
        for end in range(2, len(text) + 1):
            pieces.append(text[:end])
        for end in range(2, len(word) + 1):
            pieces.append(word[:end])
    singles = ["\u2581"] + [chr(c) for c in range(ord("a"), ord("z") + 1)] + \
        [chr(c) for c in range(ord("A"), ord("Z") + 1)] + list("0123456789.,!?'\"-:;()")
    seen = set(tokens)
    rank = 0
    for piece in singles + pieces:
        if piece in seen:
            continue
        seen.add(piece)
        tokens.append(piece); scores.append(-float(rank) if len(piece) == 1 else float(len(piece)) - rank * 1e-3)
        types.append(1)
        rank += 1
    return tokens, scores, types


def sentencepiece_vocab(path):
    """The pieces, scores and kinds of a trained SentencePiece model (needs
    Debian's python3-sentencepiece), with its own special token ids."""
    import sentencepiece
    sp = sentencepiece.SentencePieceProcessor(model_file=path)
    tokens, scores, types = [], [], []
    for i in range(sp.get_piece_size()):
        tokens.append(sp.id_to_piece(i))
        scores.append(sp.get_score(i))
        if sp.is_unknown(i):
            types.append(2)
        elif sp.is_control(i):
            types.append(3)
        elif sp.is_byte(i):
            types.append(6)
        elif sp.is_unused(i):
            types.append(5)
        else:
            types.append(1)
    return tokens, scores, types, (sp.bos_id(), sp.eos_id(), sp.unk_id())


def gpt2_vocab():
    byte_chars = bytes_to_unicode()
    tokens = [byte_chars[b] for b in range(256)]
    merges = []
    seen = set(tokens)
    for word in WORDS:
        for text in (word, " " + word):
            symbols = [byte_chars[b] for b in text.encode("utf-8")]
            current = symbols[0]
            for nxt in symbols[1:]:
                merged = current + nxt
                if merged not in seen:
                    merges.append(current + " " + nxt)
                    tokens.append(merged)
                    seen.add(merged)
                current = merged
    types = [1] * len(tokens)
    for special in SPECIAL_GPT2:
        tokens.append(special); types.append(3)
    return tokens, types, merges


def wordpiece_vocab():
    tokens = SPECIAL_WORDPIECE[:]
    types = [3] * len(tokens)
    seen = set(tokens)
    singles = [chr(c) for c in range(ord("a"), ord("z") + 1)] + list("0123456789.,!?'\"-:;()")
    pieces = []
    for word in WORDS:
        pieces.append(word.lower())
        for end in range(1, len(word)):
            pieces.append(word[:end].lower())
            pieces.append("##" + word[end:].lower())
    for piece in singles + ["##" + c for c in singles] + pieces:
        if piece not in seen:
            seen.add(piece)
            tokens.append(piece)
            types.append(1)
    return tokens, types


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out")
    parser.add_argument("--arch", default="llama", choices=DECODERS + ENCODERS)
    parser.add_argument("--type", default="f32", choices=sorted(TENSOR_TYPES))
    parser.add_argument("--value-type", choices=sorted(TENSOR_TYPES),
                        help="attn_v and ffn_down in this type instead, as in the common mixed files (Q4_K_M)")
    parser.add_argument("--mix", choices=["q4_k_m"],
                        help="q4_k_m: Q6_K for the output, the value matrices and half of the down matrices")
    parser.add_argument("--spm-model", help="a trained SentencePiece model file whose vocabulary the file carries")
    parser.add_argument("--vocab", choices=["spm", "gpt2", "wordpiece"],
                        help="spm for decoders and wordpiece for encoders unless given")
    parser.add_argument("--sliding-window", type=int, default=0,
                        help="attention window of the sliding layers (phi3: all, gemma2: even, gemma3: five of six)")
    parser.add_argument("--attn-softcap", type=float, help="gemma2 attention logit soft cap (default 50)")
    parser.add_argument("--final-softcap", type=float, help="gemma2 final logit soft cap (default 30)")
    parser.add_argument("--rope-scale", type=float, default=0, help="linear rope scaling factor (gemma3)")
    parser.add_argument("--long-rope", action="store_true", help="phi3 short and long rope factors")
    parser.add_argument("--pooling-type", choices=list(POOLING_TYPES), default="mean",
                        help="the encoders' stored pooling (written as <arch>.pooling_type)")
    parser.add_argument("--tied", action="store_true", help="no output matrix: the embeddings serve (gemma default)")
    parser.add_argument("--n-embd", type=int, default=64)
    parser.add_argument("--n-layer", type=int, default=2)
    parser.add_argument("--n-head", type=int, default=4)
    parser.add_argument("--n-head-kv", type=int, default=2)
    parser.add_argument("--n-ff", type=int, default=128)
    parser.add_argument("--ctx", type=int, default=512)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--never-ends-early", action="store_true")
    parser.add_argument("--chat-template", help="file holding tokenizer.chat_template")
    parser.add_argument("--name", default="tiny test model")
    parser.add_argument("--gguf-version", type=int, default=3, choices=[2, 3])
    parser.add_argument("--corrupt", choices=["truncate", "magic", "huge-string", "tensor-offset"])
    args = parser.parse_args()
    if args.arch in ENCODERS:
        return write_encoder(args)

    rng = np.random.default_rng(args.seed)
    arch, n_embd, n_ff = args.arch, args.n_embd, args.n_ff
    head_dim = n_embd // args.n_head
    w = Writer()
    w.add("general.architecture", T_STRING, arch)
    w.add("general.name", T_STRING, args.name)
    w.add("general.alignment", T_UINT32, ALIGNMENT)
    w.add(arch + ".context_length", T_UINT32, args.ctx)
    w.add(arch + ".embedding_length", T_UINT32, n_embd)
    w.add(arch + ".block_count", T_UINT32, args.n_layer)
    w.add(arch + ".feed_forward_length", T_UINT32, n_ff)
    w.add(arch + ".attention.head_count", T_UINT32, args.n_head)
    w.add(arch + ".attention.head_count_kv", T_UINT32, args.n_head_kv)
    w.add(arch + ".attention.layer_norm_rms_epsilon", T_FLOAT32, 1e-5)
    w.add(arch + ".rope.freq_base", T_FLOAT32, 1000000.0 if arch == "gemma3" else 10000.0)
    w.add(arch + ".rope.dimension_count", T_UINT32, head_dim)
    gemma = arch in ("gemma2", "gemma3")
    if gemma:
        w.add(arch + ".attention.key_length", T_UINT32, head_dim)
        w.add(arch + ".attention.value_length", T_UINT32, head_dim)
    if arch == "gemma2":
        w.add(arch + ".attn_logit_softcapping", T_FLOAT32, 50.0 if args.attn_softcap is None else args.attn_softcap)
        w.add(arch + ".final_logit_softcapping", T_FLOAT32, 30.0 if args.final_softcap is None else args.final_softcap)
    if args.sliding_window:
        w.add(arch + ".attention.sliding_window", T_UINT32, args.sliding_window)
    if args.rope_scale:
        w.add(arch + ".rope.scaling.type", T_STRING, "linear")
        w.add(arch + ".rope.scaling.factor", T_FLOAT32, args.rope_scale)
    if args.long_rope:
        w.add(arch + ".rope.scaling.original_context_length", T_UINT32, args.ctx // 4)

    args.vocab = args.vocab or "spm"
    if args.vocab == "spm":
        tokens, scores, types = spm_vocab()
        bos, eos, unk = 1, 2, 0
        if args.spm_model:
            tokens, scores, types, (bos, eos, unk) = sentencepiece_vocab(args.spm_model)
        w.add("tokenizer.ggml.model", T_STRING, "llama")
        w.add("tokenizer.ggml.tokens", T_ARRAY, (T_STRING, tokens))
        w.add("tokenizer.ggml.scores", T_ARRAY, (T_FLOAT32, scores))
        w.add("tokenizer.ggml.token_type", T_ARRAY, (T_INT32, types))
        w.add("tokenizer.ggml.bos_token_id", T_UINT32, bos)
        w.add("tokenizer.ggml.eos_token_id", T_UINT32, eos)
        w.add("tokenizer.ggml.unknown_token_id", T_UINT32, unk)
        w.add("tokenizer.ggml.add_bos_token", T_BOOL, True)
        control = [i for i, t in enumerate(types) if t == 3]
    elif args.vocab == "wordpiece":
        raise SystemExit("a WordPiece vocabulary goes with the encoder architectures")
    else:
        tokens, types, merges = gpt2_vocab()
        w.add("tokenizer.ggml.model", T_STRING, "gpt2")
        w.add("tokenizer.ggml.pre", T_STRING, "qwen2" if arch != "llama" else "llama-bpe")
        w.add("tokenizer.ggml.tokens", T_ARRAY, (T_STRING, tokens))
        w.add("tokenizer.ggml.token_type", T_ARRAY, (T_INT32, types))
        w.add("tokenizer.ggml.merges", T_ARRAY, (T_STRING, merges))
        w.add("tokenizer.ggml.eos_token_id", T_UINT32, tokens.index("<|im_end|>"))
        w.add("tokenizer.ggml.bos_token_id", T_UINT32, tokens.index("<|endoftext|>"))
        w.add("tokenizer.ggml.add_bos_token", T_BOOL, False)
        control = [i for i, t in enumerate(types) if t == 3]
    if args.chat_template:
        with open(args.chat_template, encoding="utf-8") as handle:
            w.add("tokenizer.chat_template", T_STRING, handle.read())
    n_vocab = len(tokens)

    def norm(name, size):
        w.add_tensor(name, [size], "f32", (1.0 + rng.normal(0, 0.1, size)).astype(np.float32).tobytes())

    def weight_type(name):
        if args.mix == "q4_k_m" and args.type not in ("f32", "f16", "bf16"):
            # Q6_K for the output, the values and the down matrices of the
            # first and last eighth of the layers and every third between.
            if name == "output.weight" or name.endswith("attn_v.weight"):
                return "q6_k"
            if name.endswith("ffn_down.weight"):
                layer, eighth = int(name.split(".")[1]), args.n_layer // 8
                if layer < eighth or layer >= args.n_layer - eighth or (layer - eighth) % 3 == 2:
                    return "q6_k"
        if args.value_type and name.endswith(("attn_v.weight", "ffn_down.weight")):
            return args.value_type
        return args.type

    def weight(name, rows, cols, scale=0.08, adjust=None):
        ttype, data = matrix(rng, weight_type(name), rows, cols, scale, adjust)
        w.add_tensor(name, [cols, rows], ttype, data)

    def embedding(values):
        if args.never_ends_early:
            values[:, 0] = 4.0  # a steady positive feature the losing rows point against

    def output(values):
        if args.never_ends_early:
            values[:, 0] = 0.0
            for token in control:
                values[token, :] = 0.0
                values[token, 0] = -60.0

    # Matrices that carry "never ends early" stay dense so the losing rows are exact.
    dense = args.type if args.type in ("f32", "f16", "bf16") else "f16"
    saved_type = args.type
    if args.never_ends_early:
        args.type = dense
    weight("token_embd.weight", n_vocab, n_embd, 1.0, embedding)
    args.type = saved_type
    q_out = args.n_head * head_dim
    kv_out = args.n_head_kv * head_dim
    if args.long_rope:
        for which in ("long", "short"):
            w.add_tensor("rope_factors_%s.weight" % which, [head_dim // 2], "f32",
                         rng.uniform(1.0, 4.0, head_dim // 2).astype(np.float32).tobytes())
    for layer in range(args.n_layer):
        p = "blk.%d." % layer
        norm(p + "attn_norm.weight", n_embd)
        if arch == "phi3":
            weight(p + "attn_qkv.weight", q_out + 2 * kv_out, n_embd)
        else:
            weight(p + "attn_q.weight", q_out, n_embd)
            weight(p + "attn_k.weight", kv_out, n_embd)
            weight(p + "attn_v.weight", kv_out, n_embd)
        if arch == "qwen2":
            for part, size in (("q", q_out), ("k", kv_out), ("v", kv_out)):
                w.add_tensor(p + "attn_%s.bias" % part, [size], "f32",
                             rng.normal(0, 0.05, size).astype(np.float32).tobytes())
        if arch in ("qwen3", "gemma3"):
            norm(p + "attn_q_norm.weight", head_dim)
            norm(p + "attn_k_norm.weight", head_dim)
        weight(p + "attn_output.weight", n_embd, q_out, 0.05)
        if gemma:
            norm(p + "post_attention_norm.weight", n_embd)
        norm(p + "ffn_norm.weight", n_embd)
        if arch == "phi3":
            weight(p + "ffn_up.weight", 2 * n_ff, n_embd)  # the gate's rows first, then the up rows
        else:
            weight(p + "ffn_gate.weight", n_ff, n_embd)
            weight(p + "ffn_up.weight", n_ff, n_embd)
        weight(p + "ffn_down.weight", n_embd, n_ff, 0.05)
        if gemma:
            norm(p + "post_ffw_norm.weight", n_embd)
    norm("output_norm.weight", n_embd)
    # Gemma files tie the output to the embeddings; "never ends early" needs its own rows.
    if not ((args.tied or gemma) and not args.never_ends_early):
        if args.never_ends_early:
            args.type = dense
        weight("output.weight", n_vocab, n_embd, 0.3, output)
        args.type = saved_type

    w.write(args.out, args.gguf_version)
    if args.corrupt:
        corrupt(args.out, args.corrupt)


def write_encoder(args):
    """A bert or nomic-bert embedding model: post-norm layers over a WordPiece vocabulary."""
    rng = np.random.default_rng(args.seed)
    arch, n_embd, n_ff = args.arch, args.n_embd, args.n_ff
    head_dim = n_embd // args.n_head
    nomic = arch == "nomic-bert"
    w = Writer()
    w.add("general.architecture", T_STRING, arch)
    w.add("general.name", T_STRING, args.name)
    w.add("general.alignment", T_UINT32, ALIGNMENT)
    w.add(arch + ".context_length", T_UINT32, args.ctx)
    w.add(arch + ".embedding_length", T_UINT32, n_embd)
    w.add(arch + ".block_count", T_UINT32, args.n_layer)
    w.add(arch + ".feed_forward_length", T_UINT32, n_ff)
    w.add(arch + ".attention.head_count", T_UINT32, args.n_head)
    w.add(arch + ".attention.layer_norm_epsilon", T_FLOAT32, 1e-12)
    w.add(arch + ".attention.causal", T_BOOL, False)
    w.add(arch + ".pooling_type", T_UINT32, POOLING_TYPES[args.pooling_type])
    if nomic:
        w.add(arch + ".rope.freq_base", T_FLOAT32, 1000.0)
    tokens, types = wordpiece_vocab()
    w.add("tokenizer.ggml.model", T_STRING, "bert")
    w.add("tokenizer.ggml.tokens", T_ARRAY, (T_STRING, tokens))
    w.add("tokenizer.ggml.token_type", T_ARRAY, (T_INT32, types))
    w.add("tokenizer.ggml.token_type_count", T_UINT32, 2)
    for key, text in (("padding", "[PAD]"), ("unknown", "[UNK]"), ("cls", "[CLS]"), ("seperator", "[SEP]")):
        w.add("tokenizer.ggml.%s_token_id" % key, T_UINT32, tokens.index(text))
    n_vocab = len(tokens)

    def layer_norm(name, size):
        w.add_tensor(name + ".weight", [size], "f32", (1.0 + rng.normal(0, 0.1, size)).astype(np.float32).tobytes())
        w.add_tensor(name + ".bias", [size], "f32", rng.normal(0, 0.1, size).astype(np.float32).tobytes())

    def bias(name, size):
        if not nomic:
            w.add_tensor(name, [size], "f32", rng.normal(0, 0.05, size).astype(np.float32).tobytes())

    def weight(name, rows, cols, scale=0.08):
        ttype, data = matrix(rng, args.type, rows, cols, scale)
        w.add_tensor(name, [cols, rows], ttype, data)

    weight("token_embd.weight", n_vocab, n_embd, 1.0)
    w.add_tensor("token_types.weight", [n_embd, 2], "f32", rng.normal(0, 0.5, (2, n_embd)).astype(np.float32).tobytes())
    if not nomic:
        w.add_tensor("position_embd.weight", [n_embd, args.ctx], "f32",
                     rng.normal(0, 0.5, (args.ctx, n_embd)).astype(np.float32).tobytes())
    layer_norm("token_embd_norm", n_embd)
    for layer in range(args.n_layer):
        p = "blk.%d." % layer
        if nomic:
            weight(p + "attn_qkv.weight", 3 * n_embd, n_embd)
        else:
            for part in "qkv":
                weight(p + "attn_%s.weight" % part, n_embd, n_embd)
                bias(p + "attn_%s.bias" % part, n_embd)
        weight(p + "attn_output.weight", n_embd, n_embd, 0.05)
        bias(p + "attn_output.bias", n_embd)
        layer_norm(p + "attn_output_norm", n_embd)
        weight(p + "ffn_up.weight", n_ff, n_embd)
        bias(p + "ffn_up.bias", n_ff)
        if nomic:
            weight(p + "ffn_gate.weight", n_ff, n_embd)
        weight(p + "ffn_down.weight", n_embd, n_ff, 0.05)
        bias(p + "ffn_down.bias", n_embd)
        layer_norm(p + "layer_output_norm", n_embd)
    w.write(args.out, args.gguf_version)
    if args.corrupt:
        corrupt(args.out, args.corrupt)


def corrupt(path, how):
    with open(path, "rb") as handle:
        data = bytearray(handle.read())
    if how == "truncate":
        data = data[: len(data) * 2 // 3]
    elif how == "magic":
        data[0:4] = b"GGML"
    elif how == "huge-string":
        # The first key's length field claims far more bytes than the file holds.
        data[24:32] = struct.pack("<Q", 1 << 62)
    elif how == "tensor-offset":
        # Point the last tensor's data far past the end of the file.
        marker = b"output.weight"
        at = data.rfind(marker)
        dims_at = at + len(marker)
        n_dims = struct.unpack_from("<I", data, dims_at)[0]
        offset_at = dims_at + 4 + 8 * n_dims + 4
        struct.pack_into("<Q", data, offset_at, 1 << 40)
    with open(path, "wb") as handle:
        handle.write(data)


if __name__ == "__main__":
    sys.exit(main())
