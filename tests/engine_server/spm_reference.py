#!/usr/bin/python3
"""SentencePiece itself (Debian's python3-sentencepiece) as the reference for
the engine's "llama" tokenizer.

  spm_reference.py train PREFIX          -> trains a small BPE model with byte
                                            fallback into PREFIX.model, shaped
                                            like the vocabularies of llama files
  spm_reference.py encode MODEL TEXT...  -> a JSON list: the ids of each TEXT
"""
import json
import sys

import sentencepiece

CORPUS = """The sea was calm in the morning and the harbour was quiet. Fishing boats left before sunrise and came
back in the afternoon with the day's catch. Gulls followed them in, calling over the water, and the market on the
quay opened as soon as the first crates came ashore. By evening the wind had turned and the boats were tied up again.
In 2024 the town counted 1,250 boats; café owners served crème brûlée and naïve tourists paid €4.50 each.
    Indented lines, tabs\tand "quotes" (with brackets) - dashes: semicolons; question? answer!
"""


def train(prefix):
    with open(prefix + ".txt", "w", encoding="utf-8") as corpus:
        corpus.write(CORPUS * 3)
    # Identity normalisation, kept whitespace and split digits, as llama vocabularies are trained.
    sentencepiece.SentencePieceTrainer.train(
        input=prefix + ".txt", model_prefix=prefix, vocab_size=400, model_type="bpe", byte_fallback=True,
        normalization_rule_name="identity", remove_extra_whitespaces=False, split_digits=True,
        hard_vocab_limit=False, character_coverage=1.0, minloglevel=2)


def main():
    if sys.argv[1] == "train":
        train(sys.argv[2])
    else:
        sp = sentencepiece.SentencePieceProcessor(model_file=sys.argv[2])
        print(json.dumps([sp.encode(text) for text in sys.argv[3:]]))


if __name__ == "__main__":
    main()
