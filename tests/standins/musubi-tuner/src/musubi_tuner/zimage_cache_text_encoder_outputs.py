import _fake

_fake.start("zimage_cache_text_encoder_outputs")
print("caching text encoder outputs", flush=True)
