import shutil

import _fake

_fake.start("convert_lora")
shutil.copyfile(_fake.value("--input"), _fake.value("--output"))
print("converted", flush=True)
