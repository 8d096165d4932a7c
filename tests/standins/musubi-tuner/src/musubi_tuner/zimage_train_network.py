import os

import _fake

mode = _fake.start("zimage_train_network")
_fake.bar(int(_fake.value("--max_train_steps")))
if mode != "nowrite":
    out = os.path.join(_fake.value("--output_dir"), _fake.value("--output_name") + ".safetensors")
    with open(out, "wb") as f:
        f.write(b"trained")
