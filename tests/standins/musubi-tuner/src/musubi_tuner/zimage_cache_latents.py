import _fake

_fake.start("zimage_cache_latents")
print("caching latents", flush=True)
